// The player's side of demos: recording every game or at a key, with the chat telling what
// became of it; and while a demo plays, the viewer's keys, cameras and the timeline bar at the
// bottom of the window. Main thread only. Owns the viewing state (the camera chosen, whom it
// shows) and the server the current game was joined on.
#pragma once

#include "world/input.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

struct hud_batch;
struct hud_layout_probe;

// --- recording ---

// A game is about to be joined: remembered for the recordings of this game, and recorded
// from the connect on when the "record demos" setting is on (a connection that fails leaves
// no file).
void hud_demo_game_joining(std::string_view address, std::string_view name);

// The record key: starts a recording of the game in progress or stops the one running, with a
// chat line naming the file.
void hud_demo_toggle_recording();

// Once a frame: flushes the recording, and when it stopped by itself (a full disk) says why
// in one chat line.
void hud_demo_watch_recording();

// The game or the demo is left: the recording is closed, the playback too.
void hud_demo_game_left();

// --- playback ---

// Plays the demo file at path from its start, in the recording player's view. A file that
// cannot be played at all still counts as opened: the screen then shows why.
void hud_demo_open(const std::string& path);

// A demo has been opened and not left.
bool hud_demo_viewing();

// The viewer's cameras: the recording player's own view, the first-person view of any other
// player, the free camera, and the game's own overview and follow camera.
enum demo_view { DEMO_VIEW_RECORDER, DEMO_VIEW_PLAYER, DEMO_VIEW_FREE, DEMO_VIEW_GAME };

// What the world gets as the frame's input while a demo plays: the recording player's keys
// in its own view, the viewer's movement keys for the free camera, otherwise nothing. No
// button and no menu ever reaches the world, so the tools do nothing of their own; the
// recording player's buttons stay as recorded and its gunfire is re-enacted from them.
player_input hud_demo_input(const player_input& live);

// Before the world's step: turns the camera to where the recording player looked.
// After it: puts the camera in the eyes of the player being watched.
void hud_demo_before_step();
void hud_demo_after_step();

// Advances the demo's clock by the frame's length (see demo_play_update); the first frame
// after the demo opened shows its start.
void hud_demo_update(double frame_seconds);

// The in-game screen's key and click while a demo plays. A key is taken (true) unless it
// works as in a game (the exit prompt, the volume); every click is taken. action: the window
// system's code (0 release, 1 press, 2 repeat) for keys, 0 press / 1 release for mouse
// buttons; x, y are window pixels from the top-left.
bool hud_demo_keyboard(int binding, int action);
void hud_demo_mouseclick(double x, double y, int button, int action);

// --- the timeline bar ---

// What the bar shows.
struct demo_bar_state {
    uint32_t time_ms = 0;
    uint32_t length_ms = 0;
    std::vector<uint32_t> kills_ms;
    bool paused = false;
    float speed = 1.0f;
    std::string stop_reason;  // empty while the demo plays well
    demo_view view = DEMO_VIEW_RECORDER;
};

// The bar as the demo stands now.
demo_bar_state hud_demo_bar_now();

// The frame being drawn: the window size in pixels and the HUD's vertical scale.
struct demo_bar_frame {
    float w;
    float h;
    float sy;
};

// The track that the time runs along, in window pixels from the bottom-left.
struct demo_track {
    float left, bottom, right, top;
};
demo_track hud_demo_track(const demo_bar_frame& frame);

// Adds the bar to batch; with a probe, records its texts and pictures there instead.
void hud_demo_draw(hud_batch& batch, const demo_bar_frame& frame, const demo_bar_state& state,
                   hud_layout_probe* probe = nullptr);

// --- pure parts ---

// The demo time under a click at x, y (window pixels from the top-left), or none when the
// click misses the track (with a few pixels to spare round it).
std::optional<uint32_t> hud_demo_track_time(const demo_bar_frame& frame, double x, double y, uint32_t length_ms);

// Ten seconds a step either way, held inside the demo.
uint32_t hud_demo_seek_target(uint32_t time_ms, uint32_t length_ms, int steps);

// The playback speeds, slowest first; a step moves to the neighbour, stopping at either end.
constexpr std::array<float, 6> DEMO_SPEEDS = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
float hud_demo_speed_step(float speed, int steps);

// "m:ss", or "h:mm:ss" from an hour on.
std::string hud_demo_time_text(uint32_t ms);

// The bindings that make the world's player step produce these key bits (the bits of
// PacketInputData) again.
std::array<int, KEY_STATE_COUNT> hud_demo_held_keys(uint8_t keys);

// The camera's angles (from straight up, heading) that look along a direction.
struct camera_angles {
    float rot_x;
    float rot_y;
};
camera_angles hud_demo_angles_along(glm::vec3 direction);
