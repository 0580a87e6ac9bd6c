// The in-game 2D layer: everything drawn over the 3D view while a game is loaded or played
// (loading screen, scoreboard, sights, counters, palette, chat areas, maps, frame counter).
// Main thread only. Reads game state; of it, writes only the value the respawn countdown
// last beeped for (in local_counters). Owns nothing beyond the frame's quads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

struct player_record;
struct capture_progress_record;
struct font_entry;

// Installs the in-game screen's render_2D; called once from game_init.
void hud_draw_init();

// The frame counter's figure (the integer part of 1 / dt of the last frame), set by the frame
// loop once a frame.
void hud_draw_set_frame_rate(int fps);

// One text line or picture of a laid-out frame: window pixels, y upward, and what it shows.
struct hud_layout_box {
    float left, bottom, right, top;
    std::string what;
};

// A frame laid out without a window: the faces to measure with (null for an unknown face) and
// the boxes that the frame drew, in drawing order.
struct hud_layout_probe {
    std::function<const font_entry*(int face, float size)> faces;
    std::vector<hud_layout_box> boxes;
};

// Lays out the frame that the current game state would draw at these scales and `now`,
// recording its text and pictures instead of drawing them; plays the countdown's beeps as a
// drawn frame would.
void hud_draw_layout(hud_layout_probe& probe, float scalex, float scaley, float now);

// --- pure parts ---

// Share of the map received, 0..1; 0 while the announced size is below one byte.
float hud_map_progress(uint32_t received, uint32_t total);

// Territory capture progress at `now`: the reported progress advanced by rate per 20 s.
float hud_capture_progress(const capture_progress_record& capture, float now);

// The scoreboard column of `team` (0, 1, or anything else for the spectators): the ids of
// the connected players on it, highest score first. Returns how many were written.
int hud_scoreboard_column(std::span<const player_record> slots, int team, std::array<uint8_t, 256>& out);

// The (column, row) of a block colour in the palette, or nothing when it is none of its 64.
std::optional<std::array<int, 2>> hud_palette_find(std::array<uint8_t, 3> color);

// The minimap shows a 128 x 128 block window; objective markers outside it stick to its edge.
constexpr float MINIMAP_BLOCKS = 128.0f;
glm::vec2 hud_minimap_clamp(glm::vec2 offset);
bool hud_minimap_inside(glm::vec2 offset);

// Scale of the gun sight `since_shot` seconds after a shot: 1.25 at the shot, back to 1
// after one shot delay.
float hud_sight_zoom(float since_shot, float shot_delay);

// The respawn countdown to show, or -1 once the respawn delay has passed.
int hud_respawn_countdown(float now, float death_time, int respawn_delay);

// The beep due when the countdown shows n and `shown` holds the value last beeped for (255
// after each death, so that every death's countdown beeps afresh): 1 for "wav/beep1.wav" at
// n = 1, 2 for "wav/beep2.wav" at 3, 2 and 0, or 0 for none; `shown` then holds n.
int hud_countdown_beep(int n, uint8_t& shown);
