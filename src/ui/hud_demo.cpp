#include "ui/hud_demo.h"

#include "base/keybindings.h"
#include "base/log.h"
#include "base/config.h"
#include "net/demo.h"
#include "net/network.h"
#include "platform/window.h"
#include "render/font.h"
#include "render/hud_batch.h"
#include "render/text_cache.h"
#include "ui/hud_draw.h"
#include "ui/hud_ingame.h"
#include "world/camera.h"
#include "world/gamestate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

constexpr uint32_t SEEK_STEP_MS = 10000;
constexpr int MOUSE_PRESS = 0;
constexpr int BUTTON_LEFT = 0;
constexpr float ROT_X_MIN = 0.005f, ROT_X_MAX = 3.14f;
constexpr float FULL_TURN = 6.2831853f;

// --- recording ---

demo_source joined;
// A recording that ends without being asked to (a full disk) is reported once.
bool recording_watched = false;

void say(std::string_view line)
{
    chat_add(CHANNEL_CHAT, TEXT_RED, line);
}

// The automatic recording of every game says nothing in the chat: a line at each join would
// only repeat the setting. Begun before the connect, its file is made with the game's state.
void start_recording(bool announce)
{
    if (!demo_record_start(joined)) {
        say("Could not record a demo: " + demo_record_error());
        return;
    }
    recording_watched = true;
    // Before the game's state has come the file has no name yet.
    if (announce)
        say(demo_record_path().empty() ? std::string("Recording a demo of this game")
                                       : "Recording demo " + demo_record_path());
}

void stop_recording(bool announce)
{
    if (!demo_is_recording())
        return;
    recording_watched = false;
    demo_record_stop();
    // A recording begun before the connect has no file until the game's state came.
    const std::string path = demo_record_path();
    if (path.empty())
        return;
    log_info("Demo saved as %s", path.c_str());
    if (announce)
        say("Demo saved as " + path);
}

// --- viewing ---

bool viewing = false;
demo_view view = DEMO_VIEW_RECORDER;
int game_camera = CAMERA_OVERVIEW;  // the game's own camera chosen for DEMO_VIEW_GAME
int watched = 0;  // the player shown in DEMO_VIEW_PLAYER
// The recording player's facing as the demo last set it, and as the world's step left it: the
// step eases the player's facing towards the camera's, so only a change the step did not make
// is a new recorded facing.
glm::vec3 recorded_facing{0.0f};
glm::vec3 stepped_facing{0.0f};
// Taken once at the start: the demo's records do not change while it plays.
std::vector<uint32_t> kill_times;
// The frame that opened the demo may have been long (the program's start-up, say); the demo's
// clock starts with the first frame that shows it.
bool first_frame = false;

player_record& recorder()
{
    return players[local_player_id];
}

bool in_a_team(const player_record& p)
{
    return p.team == 0 || p.team == 1;
}

// The free camera looks with the mouse; the other views leave the pointer free for the bar.
void set_view(demo_view v)
{
    view = v;
    window_capture_cursor(v == DEMO_VIEW_FREE);
    if (v == DEMO_VIEW_RECORDER) {
        const player_record& p = recorder();
        camera_mode = p.alive && in_a_team(p) ? CAMERA_FIRST_PERSON : CAMERA_OVERVIEW;
    }
}

// Every connected player but the recording one in turn, then the recording player's own view
// again.
void watch_next_player()
{
    const int start = view == DEMO_VIEW_PLAYER ? watched + 1 : 0;
    for (int id = start; id < PLAYER_COUNT; id++) {
        if (id != local_player_id && players[id].connected && in_a_team(players[id])) {
            watched = id;
            set_view(DEMO_VIEW_PLAYER);
            return;
        }
    }
    set_view(DEMO_VIEW_RECORDER);
}

void choose_camera(int binding)
{
    switch (binding) {
    case BINDING_CAMERA_F1:
        game_camera = CAMERA_OVERVIEW;
        set_view(DEMO_VIEW_GAME);
        break;
    case BINDING_CAMERA_F2:
        set_view(DEMO_VIEW_RECORDER);
        break;
    case BINDING_CAMERA_F3:
        spectator_velocity = glm::vec3(0.0f);
        set_view(DEMO_VIEW_FREE);
        break;
    case BINDING_CAMERA_F4:
        game_camera = CAMERA_FOLLOW;
        followed_player = local_player_id;
        set_view(DEMO_VIEW_GAME);
        break;
    default:
        break;
    }
}

void seek_by(int steps)
{
    demo_play_seek(hud_demo_seek_target(demo_play_time_ms(), demo_play_length_ms(), steps));
}

// Keys that act in a demo as in a game: the exit prompt and the volume.
bool left_to_the_game(int binding)
{
    switch (binding) {
    case BINDING_QUIT:
    case BINDING_YES:
    case BINDING_NO:
    case BINDING_VOLUME_UP:
    case BINDING_VOLUME_DOWN:
        return true;
    default:
        return false;
    }
}

// --- the timeline bar ---

// In HUD pixels at 600 lines, from the bottom-left: the track runs along the bottom edge,
// under the big counters' digits and clear of the palette in the bottom-right corner; the
// time stands at the left below the chat.
constexpr float TRACK_BOTTOM = 2.0f;
constexpr float TRACK_HEIGHT = 4.0f;
constexpr float TRACK_LEFT = 11.0f;
constexpr float TRACK_RIGHT_CLEARANCE = 72.0f;
constexpr float TRACK_GRAB = 6.0f;  // a click this far off the track still seeks
constexpr float KILL_MARK_WIDTH = 2.0f;
constexpr float KILL_MARK_REACH = 2.0f;  // above and below the track
constexpr float LABEL_SIZE = 10.0f;
constexpr float LABEL_TOP = 22.0f;
constexpr float HINT_SIZE = 8.0f;
constexpr float HINT_TOP = 130.0f;  // right-aligned above the counters and the palette
constexpr float HINT_PITCH = 10.0f;
constexpr float REASON_SIZE = 16.0f;

struct bar_painter {
    hud_batch& batch;
    const demo_bar_frame& f;
    hud_layout_probe* probe;

    const font_entry* face(float size) const
    {
        if (probe)
            return probe->faces ? probe->faces(FONT_FIXEDSYS, size) : nullptr;
        font_select(FONT_FIXEDSYS);
        return font_find(size);
    }

    // x is the left end, or the right end when right_aligned, or the middle when centred.
    void text(float x, float top, float size, std::string_view s, int align) const
    {
        const font_entry* font = face(size);
        if (!font)
            return;
        const float width = font_text_width(*font, size, s);
        x -= align == 0 ? 0.0f : align > 0 ? width : width / 2;
        if (!probe) {
            text_cache_text(batch, *font, x, top, size, s);
            return;
        }
        hud_layout_box box{.left = 1e9f, .bottom = 1e9f, .right = -1e9f, .top = -1e9f, .what = std::string(s)};
        font_text_quads(*font, x, top, size, s, [&box](const font_quad& q) {
            if (q.left >= q.right || q.bottom >= q.top)
                return;
            box.left = std::min(box.left, q.left);
            box.right = std::max(box.right, q.right);
            box.bottom = std::min(box.bottom, q.bottom);
            box.top = std::max(box.top, q.top);
        });
        if (box.left < box.right)
            probe->boxes.push_back(std::move(box));
    }

    void rect(float left, float bottom, float right, float top) const
    {
        if (!probe)
            hud_batch_rect(batch, 0, left, top, right - left, top - bottom);
    }
};

float share_of(uint32_t ms, uint32_t length_ms)
{
    return length_ms == 0 ? 0.0f : std::min(1.0f, static_cast<float>(ms) / static_cast<float>(length_ms));
}

void draw_track(const bar_painter& paint, const demo_track& t, const demo_bar_state& s)
{
    const float sy = paint.f.sy;
    const float played = t.left + (t.right - t.left) * share_of(s.time_ms, s.length_ms);
    hud_batch_color(paint.batch, 0.3f, 0.3f, 0.3f, 0.8f);
    paint.rect(played, t.bottom, t.right, t.top);
    hud_batch_color(paint.batch, 1, 1, 1, 0.9f);
    paint.rect(t.left, t.bottom, played, t.top);
    hud_batch_color(paint.batch, 1, 0.15f, 0.1f);
    for (const uint32_t kill : s.kills_ms) {
        const float x = t.left + (t.right - t.left) * share_of(kill, s.length_ms);
        paint.rect(x - KILL_MARK_WIDTH * sy / 2, t.bottom - KILL_MARK_REACH * sy, x + KILL_MARK_WIDTH * sy / 2,
                   t.top + KILL_MARK_REACH * sy);
    }
    if (paint.probe)
        paint.probe->boxes.push_back({.left = t.left, .bottom = t.bottom - KILL_MARK_REACH * sy, .right = t.right,
                                      .top = t.top + KILL_MARK_REACH * sy, .what = "demo timeline"});
}

std::string speed_text(float speed)
{
    char text[16];
    std::snprintf(text, sizeof text, speed < 1.0f ? "%.2gx" : "%.0fx", static_cast<double>(speed));
    return text;
}

std::string key_name(int binding)
{
    const key_binding* b = key_binding_find(binding);
    std::string name = b ? window_key_name(b->key) : "";
    if (name.empty() && b && b->key > ' ' && b->key < 127)
        name = static_cast<char>(b->key);
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The playback keys, named as they are bound now; shown while the demo is paused.
void draw_hints(const bar_painter& paint)
{
    const float sy = paint.f.sy, right = paint.f.w - TRACK_LEFT * sy;
    const std::string lines[] = {
        key_name(BINDING_DEMO_PAUSE) + " play/pause  " + key_name(BINDING_DEMO_SLOWER) + "/" +
            key_name(BINDING_DEMO_FASTER) + " speed",
        key_name(BINDING_DEMO_BACK) + "/" + key_name(BINDING_DEMO_AHEAD) + " 10 s  click bar: seek",
        "F1 overview F2 own view F3 free F4 follow",
        "click: next player",
    };
    float top = HINT_TOP * sy;
    hud_batch_color(paint.batch, 1, 1, 0.6f);
    for (const std::string& line : lines) {
        paint.text(right, top, HINT_SIZE * sy, line, 1);
        top -= HINT_PITCH * sy;
    }
}

} // namespace

// --- recording ---

void hud_demo_game_joining(std::string_view address, std::string_view name)
{
    stop_recording(false);
    joined = {.server_address = std::string(address), .server_name = std::string(name)};
    if (settings.record_demos)
        start_recording(false);
}

void hud_demo_toggle_recording()
{
    if (viewing || !network_connected)
        return;
    if (demo_is_recording())
        stop_recording(true);
    else
        start_recording(true);
}

void hud_demo_watch_recording()
{
    demo_record_update();
    if (!recording_watched || demo_is_recording())
        return;
    recording_watched = false;
    const std::string error = demo_record_error();
    say("Demo recording stopped: " + (error.empty() ? std::string("the file could not be written") : error));
}

void hud_demo_game_left()
{
    stop_recording(false);
    if (viewing) {
        demo_play_close();
        viewing = false;
    }
}

// --- playback ---

void hud_demo_open(const std::string& path)
{
    hud_demo_game_left();
    viewing = true;
    if (demo_play_open(path))
        log_info("Playing demo %s", path.c_str());
    else
        log_warn("Demo %s cannot be played: %s", path.c_str(), demo_play_stop_reason().c_str());
    recorded_facing = stepped_facing = glm::vec3(0.0f);
    kill_times = demo_play_kill_times_ms();
    first_frame = true;
    hud_menu = HUD_MENU_NONE;
    set_view(DEMO_VIEW_RECORDER);
}

bool hud_demo_viewing()
{
    return viewing;
}

player_input hud_demo_input(const player_input& live)
{
    player_input input;
    input.hold_down_sights = live.hold_down_sights;
    input.local_played_back = true;
    if (view == DEMO_VIEW_RECORDER && camera_mode == CAMERA_FIRST_PERSON)
        input.held = hud_demo_held_keys(recorder().keys);
    else if (view == DEMO_VIEW_FREE)
        input.held = live.held;
    return input;
}

// The handlers move the camera as they did in the game (a spawn, a death); only the recording
// player's view goes along with them.
void hud_demo_before_step()
{
    // The viewer cannot answer the team and gun menus that a game's start opens.
    hud_menu = HUD_MENU_NONE;
    switch (view) {
    case DEMO_VIEW_RECORDER:
        if (camera_mode == CAMERA_FIRST_PERSON) {
            if (recorder().orientation != stepped_facing)
                recorded_facing = recorder().orientation;
            const camera_angles look = hud_demo_angles_along(recorded_facing);
            camera_rot_x = look.rot_x;
            camera_rot_y = look.rot_y;
        }
        break;
    case DEMO_VIEW_PLAYER:
        camera_mode = CAMERA_SPECTATOR;
        follow_view = true;
        break;
    case DEMO_VIEW_FREE:
        camera_mode = CAMERA_SPECTATOR;
        follow_view = false;
        break;
    case DEMO_VIEW_GAME:
        camera_mode = game_camera;
        break;
    }
}

// The free camera's follow view keeps to the local player's team; a demo's viewer may watch
// anybody, so the watched player is put back after the step.
void hud_demo_after_step()
{
    stepped_facing = recorder().orientation;
    if (view != DEMO_VIEW_PLAYER)
        return;
    const player_record& p = players[watched];
    if (!p.connected) {
        watch_next_player();
        return;
    }
    followed_player = watched;
    if (p.alive)
        camera_position = camera_player_eye(p);
}

void hud_demo_update(double frame_seconds)
{
    if (viewing)
        demo_play_update(first_frame ? 0.0 : frame_seconds);
    first_frame = false;
}

bool hud_demo_keyboard(int binding, int action)
{
    if (left_to_the_game(binding))
        return false;
    const bool pressed = action == WINDOW_PRESS;
    switch (binding) {
    case BINDING_DEMO_PAUSE:
        if (pressed)
            demo_play_set_paused(!demo_play_paused());
        break;
    case BINDING_DEMO_SLOWER:
    case BINDING_DEMO_FASTER:
        if (pressed)
            demo_play_set_speed(hud_demo_speed_step(demo_play_speed(), binding == BINDING_DEMO_FASTER ? 1 : -1));
        break;
    case BINDING_DEMO_BACK:
    case BINDING_DEMO_AHEAD:
        if (pressed || action == WINDOW_REPEAT)
            seek_by(binding == BINDING_DEMO_AHEAD ? 1 : -1);
        break;
    case BINDING_CAMERA_F1 ... BINDING_CAMERA_F4:
        if (pressed)
            choose_camera(binding);
        break;
    default:
        break;
    }
    return true;
}

void hud_demo_mouseclick(double x, double y, int button, int action)
{
    if (action != MOUSE_PRESS || button != BUTTON_LEFT)
        return;
    const demo_bar_frame frame{.w = static_cast<float>(settings.xres), .h = static_cast<float>(settings.yres),
                               .sy = settings.yres / 600.0f};
    if (const auto target = hud_demo_track_time(frame, x, y, demo_play_length_ms()))
        demo_play_seek(*target);
    else
        watch_next_player();
}

// --- the timeline bar ---

demo_bar_state hud_demo_bar_now()
{
    return {
        .time_ms = demo_play_time_ms(),
        .length_ms = demo_play_length_ms(),
        .kills_ms = kill_times,
        .paused = demo_play_paused(),
        .speed = demo_play_speed(),
        .stop_reason = demo_play_stop_reason(),
        .view = view,
    };
}

demo_track hud_demo_track(const demo_bar_frame& f)
{
    const float left = TRACK_LEFT * f.sy;
    const float right = std::max(left, f.w - TRACK_RIGHT_CLEARANCE * f.sy);
    return {.left = left, .bottom = TRACK_BOTTOM * f.sy, .right = right, .top = (TRACK_BOTTOM + TRACK_HEIGHT) * f.sy};
}

void hud_demo_draw(hud_batch& batch, const demo_bar_frame& frame, const demo_bar_state& state, hud_layout_probe* probe)
{
    const bar_painter paint{batch, frame, probe};
    const float sy = frame.sy;
    draw_track(paint, hud_demo_track(frame), state);
    std::string label = hud_demo_time_text(state.time_ms) + " / " + hud_demo_time_text(state.length_ms) + "  " +
                        speed_text(state.speed);
    if (state.paused)
        label += "  paused";
    hud_batch_color(batch, 1, 1, 1);
    paint.text(TRACK_LEFT * sy, LABEL_TOP * sy, LABEL_SIZE * sy, label, 0);
    if (state.paused)
        draw_hints(paint);
    if (!state.stop_reason.empty()) {
        hud_batch_color(batch, 1, 0.2f, 0.2f);
        paint.text(frame.w / 2, 0.3f * frame.h, REASON_SIZE * sy, state.stop_reason, -1);
    }
    hud_batch_color(batch, 1, 1, 1);
}

// --- pure parts ---

std::optional<uint32_t> hud_demo_track_time(const demo_bar_frame& frame, double x, double y, uint32_t length_ms)
{
    const demo_track t = hud_demo_track(frame);
    const float grab = TRACK_GRAB * frame.sy;
    const double up = frame.h - y;
    if (x < t.left - grab || x > t.right + grab || up < t.bottom - grab || up > t.top + grab || t.right <= t.left)
        return std::nullopt;
    const double share = std::clamp((x - t.left) / (t.right - t.left), 0.0, 1.0);
    return static_cast<uint32_t>(std::lround(share * length_ms));
}

uint32_t hud_demo_seek_target(uint32_t time_ms, uint32_t length_ms, int steps)
{
    const int64_t target = int64_t(time_ms) + int64_t(steps) * SEEK_STEP_MS;
    return static_cast<uint32_t>(std::clamp<int64_t>(target, 0, length_ms));
}

float hud_demo_speed_step(float speed, int steps)
{
    // From the listed speed nearest to the current one, so that any value steps onto the list.
    const auto nearest = std::min_element(DEMO_SPEEDS.begin(), DEMO_SPEEDS.end(), [speed](float a, float b) {
        return std::abs(std::log2(a / speed)) < std::abs(std::log2(b / speed));
    });
    const int at = speed > 0 ? static_cast<int>(nearest - DEMO_SPEEDS.begin()) : 0;
    return DEMO_SPEEDS[std::clamp(at + steps, 0, static_cast<int>(DEMO_SPEEDS.size()) - 1)];
}

std::string hud_demo_time_text(uint32_t ms)
{
    const uint32_t seconds = ms / 1000;
    char text[24];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

std::array<int, KEY_STATE_COUNT> hud_demo_held_keys(uint8_t keys)
{
    constexpr std::pair<uint8_t, int> BITS[] = {
        {KEY_BIT_FORWARD, BINDING_FORWARD}, {KEY_BIT_BACKWARD, BINDING_BACKWARD}, {KEY_BIT_LEFT, BINDING_LEFT},
        {KEY_BIT_RIGHT, BINDING_RIGHT},     {KEY_BIT_JUMP, BINDING_JUMP},         {KEY_BIT_CROUCH, BINDING_CROUCH},
        {KEY_BIT_SNEAK, BINDING_SNEAK},     {KEY_BIT_SPRINT, BINDING_SPRINT},
    };
    std::array<int, KEY_STATE_COUNT> held{};
    for (const auto& [bit, binding] : BITS)
        held[binding] = (keys & bit) != 0;
    return held;
}

camera_angles hud_demo_angles_along(glm::vec3 d)
{
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length <= 0.0f)
        return {camera_rot_x, camera_rot_y};
    float heading = std::atan2(d.x, d.z);
    if (heading < 0)
        heading += FULL_TURN;
    return {std::clamp(std::acos(std::clamp(d.y / length, -1.0f, 1.0f)), ROT_X_MIN, ROT_X_MAX), heading};
}
