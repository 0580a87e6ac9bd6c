/*
 * Draws the in-game 2D layer (menus, scoreboard, sights, counters, chat, maps, prompts) by
 * gathering quads and glyphs in one batch and flushing it once per frame. The render hook fills
 * the shared frame metrics, clears the batch and runs the layer, which picks between the loading
 * screen and the game's HUD before adding the demo bar and frame counter. What is added later
 * covers what came before, so the order of calls is the stacking order. A layout check runs the
 * same drawing code with a probe set: text and solid pictures are then recorded as boxes and the
 * batch is thrown away. Positions count from the window's bottom-left, with y naming a top edge.
 * The functions at the end work from their arguments and hold the arithmetic behind progress,
 * sorting, clamping and countdowns.
 */
#include "ui/hud_draw.h"

#include "base/cell.h"
#include "world/camera.h"
#include "ui/chat.h"
#include "base/config.h"
#include "world/effects.h"
#include "render/font.h"
#include "world/gamestate.h"
#include "ui/hud.h"
#include "ui/hud_demo.h"
#include "ui/hud_feedback.h"
#include "render/hud_batch.h"
#include "ui/hud_ingame.h"
#include "base/keybindings.h"
#include "net/maptransfer.h"
#include "net/network.h"
#include "platform/window.h"
#include "render/player_model.h"
#include "audio/sound.h"
#include "render/text_cache.h"
#include "render/texture.h"
#include "world/weapons.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// Binding ids of the key table that this layer reads.

constexpr float PI_APPROX = 3.1415f;      // the turn the markers and indicator use
constexpr float HALF_PI_APPROX = 1.57075f;
constexpr float MESSAGE_SECONDS = 10.0f;  // chat lines fade after this long
// Slots 1 to 6 of a channel are shown; the loops start at 1 and leave slot 0 undrawn.
constexpr int CHAT_VISIBLE_LINES = 6;
constexpr float CHAT_LINE_PITCH = 10;
constexpr float DAMAGE_INDICATOR_SECONDS = 0.5f;
constexpr int COUNTDOWN_BEEP_BELOW = 4;  // the respawn countdown beeps for 3, 2, 1 and 0
// The first health value drawn in white: 30 is red, 31 is not.
constexpr int LOW_HEALTH = 31;
constexpr float MAP_BLOCKS = 512.0f;
constexpr int GRID_BLOCKS = 64;  // one lettered grid cell
constexpr int SPECTATOR_BLOCKS = 50;  // what a followed player is shown to carry
constexpr int SPECTATOR_GRENADES = 3;
constexpr float COUNTER_SIZE = 53;  // the text size of the health counter and the respawn countdown
constexpr float LOGO_WIDTH = 240;  // the controls help's logo, 4:3
constexpr float MINIMAP_CLEARANCE = 152;  // the minimap's left edge (144 sy from the right) and a gap

constexpr const char* CREDITS = "Voxelrift - a client written from scratch; thanks to every server host";

// A row of the controls help: the label, the keys' text while every binding of the row holds
// its default key, and the bindings (0 ends the list) whose keys are named once one is rebound.
struct help_row {
    const char* label;
    const char* keys;
    std::array<int, 4> bindings;
    const char* suffix = "";  // what follows the rebound keys' names
};

constexpr help_row CONTROLS_HELP[] = {
    {"Movement", "W S A D", {BINDING_FORWARD, BINDING_BACKWARD, BINDING_LEFT, BINDING_RIGHT}},
    {"Fire", "L. Mouse", {}},
    {"Gunsight", "R. Mouse", {}},
    {"Weapons", "1-4/Wheel", {BINDING_TOOL_SPADE, BINDING_TOOL_BLOCK, BINDING_TOOL_GUN, BINDING_TOOL_GRENADE}, "/Wheel"},
    {"Reload", "R", {BINDING_RELOAD}},
    {"Jump", "Space", {BINDING_JUMP}},
    {"Crouch", "CTRL", {BINDING_CROUCH}},
    {"Sneak", "V", {BINDING_SNEAK}},
    {"Sprint", "SHIFT", {BINDING_SPRINT}},
    {"View Score", "TAB", {BINDING_VIEW_SCORE}},
    {"Map", "M", {BINDING_VIEW_MAP}},
    {"Change Team", ",", {BINDING_CHANGE_TEAM}},
    {"Change Weapon", ".", {BINDING_CHANGE_WEAPON}},
    {"Global Chat", "T", {BINDING_CHAT_GLOBAL}},
    {"Team Chat", "Y", {}},
    {"Color Select", "Arrow Keys", {BINDING_COLOR_UP, BINDING_COLOR_DOWN, BINDING_COLOR_LEFT, BINDING_COLOR_RIGHT}},
    {"Grab Color", "E", {BINDING_COLOR_SAMPLE}},
    {"Quit", "ESC", {BINDING_QUIT}},
};

// With 18 rows the last one's top is at 393 - 18 * 17 = 87 sy. In the overview draw_scoreboard
// starts the spectators two rows further down, at 51 sy, so a row added to the table moves them as
// well.
constexpr int HELP_ROWS = int(std::size(CONTROLS_HELP));

// Window size and the two scales of the frame being drawn.
struct frame_metrics {
    float w = 800;
    float h = 600;
    float sx = 1;
    float sy = 1;
    float now = 0;
};

// Every helper here reads these metrics, so they must be filled before draw_layer runs. Both ways
// in, ingame_render_2D and hud_draw_layout, do that first.
frame_metrics f;

int frame_rate = 0;

// --- drawing helpers ---

// The frame's quads and glyphs, drawn at its end in the order they were added.
hud_batch batch;

void color(float r, float g, float b, float a = 1.0f)
{
    hud_batch_color(batch, r, g, b, a);
}

// The factor scales the three channels towards black and leaves alpha at 1; the map markers use
// 0.94 for a slightly darker team colour.
void color_rgb(std::array<uint8_t, 3> c, float factor = 1.0f)
{
    color(c[0] / 255.0f * factor, c[1] / 255.0f * factor, c[2] / 255.0f * factor);
}

// Red sits in the lowest byte, then green, then blue: 0x0000FF is pure red. The top byte is
// ignored, so the result is opaque whatever it holds.
void color_packed(uint32_t c)
{
    color_rgb({static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
               static_cast<uint8_t>((c >> 16) & 0xFF)});
}

void color_white()
{
    color(1, 1, 1);
}

// The teams array is indexed only for 0 and 1; any other number, such as the spectators', takes
// white instead of reading past the two teams.
void team_color(int team)
{
    if (team == 0 || team == 1)
        color_rgb(teams[team].color);
    else
        color_white();
}

enum text_align { ALIGN_LEFT, ALIGN_CENTRE, ALIGN_RIGHT };

// Set while a frame is laid out for a layout check: text is then measured with its faces and
// recorded as boxes instead of being drawn.
hud_layout_probe* probe = nullptr;

// Without a probe the face has to be selected before its size is looked up. A null result means
// the text cannot be measured or drawn: text_width then gives 0 and text returns early.
const font_entry* face_entry(int face, float size)
{
    if (probe)
        return probe->faces ? probe->faces(face, size) : nullptr;
    font_select(face);
    return font_find(size);
}

float text_width(float size, std::string_view s, int face = FONT_FIXEDSYS)
{
    const font_entry* font = face_entry(face, size);
    return font ? font_text_width(*font, size, s) : 0.0f;
}

// Glyphs that reach below the baseline; stacked chat lines let them touch the line below.
bool descends(char c)
{
    return std::string_view("gjpqyQ_,;()[]{}|/\\@$").find(c) != std::string_view::npos;
}

// The box the glyphs of a line cover, so that neighbours are judged by their ink; the height
// is that of the glyphs that stay above the baseline, when the line has any.
void record_text(const font_entry& font, float x, float y, float size, std::string_view s)
{
    // The box starts inside out, so the first inked glyph sets all four edges through min and max.
    // A line without ink leaves it inside out, and the check at the end then records nothing.
    hud_layout_box box{.left = 1e9f, .bottom = 1e9f, .right = -1e9f, .top = -1e9f, .what = std::string(s)};
    float bottom_all = 1e9f, top_all = -1e9f;
    std::size_t drawn = 0;
    std::vector<char> glyphs;
    // Keeps just the characters that are expected to yield a quad, so that glyphs[drawn] is the
    // character of the quad being visited. The signed cast makes bytes above 127 negative, which
    // drops them too.
    for (char c : s)
        if (static_cast<signed char>(c) >= FONT_FIRST_CHAR)
            glyphs.push_back(c);
    font_text_quads(font, x, y, size, s, [&](const font_quad& q) {
        // A quad without area, such as a space, has no ink to add, but it must still advance the
        // index or later quads would be matched with the wrong characters.
        if (q.left >= q.right || q.bottom >= q.top) {
            drawn++;
            return;
        }
        box.left = std::min(box.left, q.left);
        box.right = std::max(box.right, q.right);
        bottom_all = std::min(bottom_all, q.bottom);
        top_all = std::max(top_all, q.top);
        if (drawn < glyphs.size() && !descends(glyphs[drawn])) {
            box.bottom = std::min(box.bottom, q.bottom);
            box.top = std::max(box.top, q.top);
        }
        drawn++;
    });
    // Still inside out means that every inked glyph descends, as in a line of just "_" or "gg";
    // the full height of the ink is used then.
    if (box.top < box.bottom) {
        box.bottom = bottom_all;
        box.top = top_all;
    }
    if (box.left < box.right)
        probe->boxes.push_back(std::move(box));
}

// A picture that text must keep clear of: recorded by the layout check, drawn by its caller.
void solid_box(float x, float y, float w, float h, const char* what)
{
    // The batch takes a top edge and a height, while the probe's boxes want a bottom edge, hence y
    // - h.
    if (probe)
        probe->boxes.push_back({.left = x, .bottom = y - h, .right = x + w, .top = y, .what = what});
}

void text(float x, float y, float size, std::string_view s, text_align align = ALIGN_LEFT, int face = FONT_FIXEDSYS)
{
    const font_entry* font = face_entry(face, size);
    if (!font)
        return;
    // Both cases turn x into the left end that the drawing needs: a text 100 wide centred at 400
    // starts at 350, right-aligned at 400 it starts at 300.
    if (align == ALIGN_CENTRE)
        x -= font_text_width(*font, size, s) / 2;
    else if (align == ALIGN_RIGHT)
        x -= font_text_width(*font, size, s);
    if (probe)
        record_text(*font, x, y, size, s);
    else
        text_cache_text(batch, *font, x, y, size, s);
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    // Output is cut at 319 characters plus the terminator; vsnprintf does not write past the size
    // it is given.
    std::array<char, 320> buffer{};
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer.data(), buffer.size(), pattern, args);
    va_end(args);
    return buffer.data();
}

void rect(float x, float y, float w, float h)
{
    // Texture name 0 stands for a plain quad in the current colour. The rectangle hangs down from
    // y, so a column standing on a base is passed base + height as its y.
    hud_batch_rect(batch, 0, x, y, w, h);
}

void image(const texture& t, float x, float y, float w, float h)
{
    hud_batch_rect(batch, t.name, x, y, w, h);
}

void image_sector(const texture& t, float x, float y, float w, float h, float u, float v, float du, float dv)
{
    hud_batch_rect(batch, t.name, x, y, w, h, u, v, du, dv);
}

// A size x size quad of t centred at (x, y), turned counter-clockwise by angle.
void marker(const texture& t, float x, float y, float size, float angle)
{
    hud_batch_rotated(batch, t.name, x, y, size, size, angle);
}

bool binding_on(int id)
{
    return key_state[id] != 0;
}

const player_record& local_player()
{
    return players[local_player_id];
}

bool local_is_spectator()
{
    return local_player().team == TEAM_SPECTATOR;
}

bool follow_view_active()
{
    // The spectator camera counts as following only while follow_view is set; with it clear that
    // camera flies free and shows nobody's sight or counters.
    return camera_mode == CAMERA_FOLLOW || (camera_mode == CAMERA_SPECTATOR && follow_view);
}

// The views that show a player's own sight and counters.
bool own_view_shown()
{
    return camera_mode == CAMERA_FIRST_PERSON || follow_view_active();
}

// The player whose view is shown: the followed one in the follow views, else the local one.
int viewed_player()
{
    // The range test protects the callers, which index players with the result; a followed id
    // outside the array falls back to the local player.
    if (follow_view_active() && followed_player >= 0 && followed_player < PLAYER_COUNT)
        return followed_player;
    return local_player_id;
}

int round_trip_ms()
{
    return network_connected ? network_traffic[0].ping : 0;
}

// --- network graph ---

void draw_network_graph()
{
    const float sx = f.sx, sy = f.sy;
    if (map_loading)
        color_white();
    else
        color(0, 0, 0);
    // The outline is the outer square (7 sx, 381 sy, 162 sy) less the inner (8 sx, 380 sy, 160 sy).
    const float left = 7 * sx, top = 381 * sy, outer = 162 * sy;
    const float inner_left = 8 * sx, inner_top = 380 * sy, inner = 160 * sy;
    solid_box(left, top, outer, outer, "network graph");
    // Four strips make the frame: left, right, top, bottom. At scale 1 the outer square spans 7 to
    // 169 across and the inner one 8 to 168, which leaves a line one pixel thick on each side.
    rect(left, top, inner_left - left, outer);
    rect(inner_left + inner, top, left + outer - inner_left - inner, outer);
    rect(left, top, outer, top - inner_top);
    rect(left, inner_top - inner, outer, (inner_top - inner) - (top - outer));

    // The busiest entry sets the scale, so its column just fills the inner height. If there was no
    // traffic at all, most stays 0 and the test in the loop skips the columns instead of dividing
    // by it.
    int most = 0;
    for (const traffic_entry& e : network_traffic)
        most = std::max(most, e.outgoing + e.incoming);
    for (int k = 0; k < TRAFFIC_SECONDS; k++) {
        // The entries are walked backwards, which puts entry 0 in the rightmost column.
        const traffic_entry& e = network_traffic[TRAFFIC_SECONDS - 1 - k];
        const float x = inner_left + 4 * k * sy;
        const float base = 220 * sy;
        if (most > 0) {
            const float total = static_cast<float>(e.outgoing + e.incoming) / most * inner;
            const float in = static_cast<float>(e.incoming) / most * inner;
            // The blue column is the whole traffic and the green one is laid over its lower part,
            // so the blue left visible is the outgoing share. With 100 out, 300 in and a maximum
            // of 400, blue is 160 sy high and green 120, leaving 40 for outgoing.
            color(0, 0, 1);
            rect(x, base + total, 4 * sy, total);
            color(0, 1, 0);
            rect(x, base + in, 4 * sy, in);
        }
        // One unit of height stands for 25 ms and the bar stops at the graph's 160 units: 500 ms
        // gives 20 sy, and from 4000 ms on it stays full.
        const float ping = std::min(e.ping / 25.0f, 160.0f) * sy;
        color(1, 0, 0);
        rect(x, base + ping, 4 * sy, ping);
    }
    // These figures come from entry 1, while round_trip_ms reads entry 0, so the ping shown here
    // may differ from the scoreboard's.
    const traffic_entry& last = network_traffic[1];
    color(0, 0, 1);
    text(inner_left + 80 * sy, 212 * sy, 8 * sy, format("out: %i b/s", last.outgoing), ALIGN_LEFT, FONT_TERMINAL);
    color(0, 1, 0);
    text(inner_left, 212 * sy, 8 * sy, format("in: %i b/s", last.incoming), ALIGN_LEFT, FONT_TERMINAL);
    color(1, 0, 0);
    text(inner_left, 202 * sy, 8 * sy, format("ping: %i", last.ping), ALIGN_LEFT, FONT_TERMINAL);
    color_white();
}

// --- loading screen ---

// Draws a bar_w x bar_h bar at (x, y): the first share p in front, the rest in back.
void progress_bar(float x, float y, float w, float h, float p, std::array<uint8_t, 3> back,
                  std::array<uint8_t, 3> front)
{
    // The two parts meet at x + p * w without overlapping: p = 0.25 of a 440 wide bar gives 110 in
    // front and 330 in back. p must lie within 0 to 1 or one part gets a negative width;
    // hud_map_progress keeps to that range.
    color_rgb(back);
    image(texture_white, x + p * w, y, (1 - p) * w, h);
    color_rgb(front);
    image(texture_white, x, y, p * w, h);
    color_white();
}

void draw_loading_screen()
{
    const float sy = f.sy;
    const float splash_h = 0.7f * f.h;
    const float splash_w = splash_h * 4.0f / 3.0f;
    image(texture_splash, (f.w - splash_w) / 2, 560 * sy, splash_w, splash_h);

    // The expected size may still be 0, for which hud_map_progress gives an empty bar. The label
    // divides whole numbers, so 1535 bytes read as 1KB.
    const uint32_t received = maptransfer_received();
    const uint32_t total = maptransfer_expected();
    const float bar_w = 440 * sy;
    progress_bar((f.w - bar_w) / 2, f.h / 4, bar_w, 20 * sy, hud_map_progress(received, total), {68, 68, 68},
                 {255, 255, 50});

    color_rgb({69, 69, 69});
    text(f.w / 2, 130 * sy, 27 * sy,
         format("Loading Map %iKB/%iKB", static_cast<int>(received / 1024), static_cast<int>(total / 1024)),
         ALIGN_CENTRE);
    color(1, 1, 0);
    text(0, 8 * sy, 8 * sy, CREDITS, ALIGN_LEFT, FONT_TERMINAL);
    color_white();
}

// --- team and gun menus ---

// Each gun's name just under the space its model turns in.
void draw_gun_names()
{
    const float size = 18 * f.sy;
    color_white();
    for (int gun = 0; gun < 3; gun++) {
        // The box comes from the same function that places the turning model, so the names keep
        // their place under the models at any window size.
        const overlay_box box = hud_ingame_gun_box(gun, f.w, f.h);
        solid_box(box.left, box.top, box.right - box.left, box.top - box.bottom, "gun model");
        const std::string_view name = weapon_name(gun);
        text((box.left + box.right) / 2, box.bottom - 2 * f.sy, size, name, ALIGN_CENTRE);
    }
}

void draw_menu_prompts()
{
    const float y = 61 * f.sy, size = 18 * f.sy;
    color(1, 0, 0);
    if (hud_menu == HUD_MENU_TEAM) {
        for (int t = 0; t < 2; t++) {
            // The name is a string_view and need not end in a zero byte, so it is printed with
            // %.*s and an explicit length that must be an int.
            const std::string_view name = team_name(t);
            text(f.w * (t == 0 ? 0.25f : 0.75f), y, size,
                 format("Press %i to join %.*s", t + 1, static_cast<int>(name.size()), name.data()), ALIGN_CENTRE);
        }
        text(f.w / 2, y, size, "Press 3 to spectate", ALIGN_CENTRE);
    } else if (hud_menu == HUD_MENU_GUN) {
        for (int gun = 0; gun < 3; gun++)
            text(f.w * (gun + 1) / 4, y, size, format("Press %i to select", gun + 1), ALIGN_CENTRE);
        draw_gun_names();
    }
    color_white();
}

// --- scoreboard ---

float help_row_top(int row)
{
    return (393 - 18 * row) * f.sy;
}

bool ctf_mode()
{
    return game_mode_state.mode == MODE_CTF;
}

bool carries_intel(int id)
{
    // A team's bit in intel_flags means that its intel is being carried. The carrier is looked at
    // only with the bit set; draw_ctf_markers uses the position only with it clear.
    const ctf_state& ctf = game_mode_state.ctf;
    for (int t = 0; t < 2; t++)
        if ((ctf.intel_flags & (1 << t)) && ctf.intel[t].carrier == id)
            return true;
    return false;
}

int territories_owned(int team)
{
    const tc_state& tc = game_mode_state.tc;
    int owned = 0;
    // The count is capped at the array's capacity so that a larger value in the game's state
    // cannot lead the loop past the last territory.
    for (int i = 0; i < std::min<int>(tc.count, TERRITORY_MAX); i++)
        owned += tc.territories[i].team == team;
    return owned;
}

// The overview's logo holds the middle LOGO_WIDTH sy of the window's top.
bool label_meets_logo(float left, float right)
{
    // An overlap test of two spans. In an 800 by 600 window the logo covers 280 to 520: a label
    // from 500 to 560 meets it, one that starts exactly at 520 does not.
    const float half_logo = LOGO_WIDTH / 2 * f.sy;
    return camera_mode == CAMERA_OVERVIEW && left < f.w / 2 + half_logo && right > f.w / 2 - half_logo;
}

// A team's label stands left of its score, or right of it where the logo would cover it.
void draw_team_scores()
{
    const float sy = f.sy;
    for (int t = 0; t < 2; t++) {
        const float x = f.w * (t == 0 ? 0.25f : 0.75f);
        const std::string score = ctf_mode()
                                      ? format("%i-%i", game_mode_state.ctf.score[t], game_mode_state.ctf.capture_limit)
                                      : format("%i-%i", territories_owned(t), game_mode_state.tc.count);
        color_rgb(teams[t].color);
        text(x, 487 * sy, 53 * sy, score, ALIGN_CENTRE);
        // The score is centred on x, so half its width gives both edges a label can hang on. At
        // 800 by 600 team 0's left-hand label ends at or before 200, clear of the logo; team 1's
        // ends near 600 and, with a long name, can run under it.
        const float half_score = text_width(53 * sy, score) / 2;
        const std::string_view name = team_name(t);
        if (label_meets_logo(x - half_score - text_width(18 * sy, name), x - half_score))
            text(x + half_score, 460 * sy, 18 * sy, name);
        else
            text(x - half_score, 460 * sy, 18 * sy, name, ALIGN_RIGHT);
    }
}

void draw_score_column(int team, float x, float top)
{
    const float sy = f.sy;
    // hud_scoreboard_column takes an array of exactly 256 bytes, so this compiles only while
    // PLAYER_COUNT is 256. A slot number then still fits in a byte.
    std::array<uint8_t, PLAYER_COUNT> ids{};
    const int count = hud_scoreboard_column(players, team, ids);
    for (int k = 0; k < count; k++) {
        const int id = ids[k];
        const player_record& p = players[id];
        const float y = top - 18 * k * sy;
        // A crowded column runs past the bottom edge; rows whose top is below it show nothing.
        if (y <= 0)
            break;
        if (id == local_player_id)
            color(1, 1, 0);
        else if (p.alive)
            color_white();
        else
            color(0.6f, 0.6f, 0.6f);
        const std::string_view name(p.name.data());
        text(x, y, 18 * sy, name, ALIGN_RIGHT);
        text(x + 8.82f * sy, y, 18 * sy, format("#%i", id));
        // Spectators are listed with name and number but no score.
        if (team == 0 || team == 1)
            text(x + 44.1f * sy, y, 18 * sy, format("%i", p.score));
        if (ctf_mode() && carries_intel(id)) {
            image(texture_intel, x - text_width(18 * sy, name) - 27 * sy, y, 18 * sy, 18 * sy);
        }
    }
    color_white();
}

void draw_scoreboard()
{
    if (network_connected && network_joined) {
        color(1, 0, 0);
        text(f.w / 2, 0.92f * f.h, 8 * f.sy, format("PING: %ims", round_trip_ms()), ALIGN_CENTRE, FONT_TERMINAL);
    }
    draw_team_scores();
    const float top = 427 * f.sy;
    draw_score_column(0, f.w / 4, top);
    // The overview's middle holds the logo and the controls help, its spectators stand below
    // them; the gun menu fills that middle as far as its prompts at the bottom.
    if (camera_mode != CAMERA_OVERVIEW)
        draw_score_column(TEAM_SPECTATOR, f.w / 2, top);
    else if (hud_menu != HUD_MENU_GUN)
        draw_score_column(TEAM_SPECTATOR, f.w / 2, help_row_top(HELP_ROWS + 1));
    draw_score_column(1, 3 * f.w / 4, top);
    color_white();
}

// --- follow views ---


// The respawn countdown's figure while a follow view shows it, else -1.
int respawn_countdown_shown()
{
    if (!follow_view_active())
        return -1;
    return hud_respawn_countdown(f.now, local_counters.death_time, local_counters.respawn_delay);
}

std::string countdown_text(int n)
{
    return format("INSERT COIN:%i", n);
}

// Raised above the health counter whenever that counter is drawn beneath it.
float countdown_top()
{
    const bool above_counters = follow_view || !local_is_spectator();
    return (above_counters ? 2 : 1) * COUNTER_SIZE * f.sy;
}

void draw_follow_texts()
{
    const float sy = f.sy;
    // The name is given only for somebody else's view, and the range test comes before players is
    // indexed.
    if (followed_player != local_player_id && followed_player >= 0 && followed_player < PLAYER_COUNT) {
        const player_record& p = players[followed_player];
        team_color(p.team);
        text(f.w / 2, f.h / 4, 8 * sy, p.name.data(), ALIGN_CENTRE, FONT_TERMINAL);
    }
    color(1, 1, 0);
    text(f.w / 2, f.h, 18 * sy, "Click to switch players", ALIGN_CENTRE);

    const int n = respawn_countdown_shown();
    if (n >= 0) {
        color(1, 0, 0);
        text(f.w / 2, countdown_top(), COUNTER_SIZE * sy, countdown_text(n), ALIGN_CENTRE);
        // This runs every frame while the figure stands for a whole second. hud_countdown_beep
        // stores the figure in countdown_shown, so each one sounds once rather than once per
        // frame.
        if (const int beep = hud_countdown_beep(n, local_counters.countdown_shown))
            sound_create_local(beep == 1 ? SOUND_BEEP1 : SOUND_BEEP2);
    }
    color_white();
}

// --- sight, crosshair and damage ---

// The local player's shots are timed by the weapons module; others' by their records.
float last_shot_time(int id)
{
    return id == local_player_id ? local_last_shot_time : players[id].shot_time;
}

const texture& sight_texture(int weapon)
{
    switch (weapon) {
    case WEAPON_SMG: return texture_zoom_smg;
    case WEAPON_SHOTGUN: return texture_zoom_shotgun;
    default: return texture_zoom_semi;
    }
}

bool sight_raised(const player_record& p)
{
    // Sprinting lowers the sight even with the secondary button held, and a dead player has none;
    // draw_crosshair then shows the plain target.
    return p.tool == TOOL_GUN && (p.buttons & BUTTON_BIT_SECONDARY) && p.alive && !(p.keys & KEY_BIT_SPRINT);
}

void draw_sight(int id)
{
    const player_record& p = players[id];
    const texture& t = sight_texture(p.weapon);
    const float z = hud_sight_zoom(f.now - last_shot_time(id), weapon_table(p.weapon).shot_delay);
    const float h = z * f.h;
    // The width follows the picture's proportions at the zoomed height. A texture without height
    // is treated as square, which avoids dividing by zero.
    const float w = t.height > 0 ? h * t.width / t.height : h;
    const float x = (f.w - w) / 2;
    // Keeps the enlarged sight centred on the window: with z = 1.2 and 600 lines it is 720 high,
    // its top at 660 and its bottom at -60.
    const float top = f.h * (0.5f * z + 0.5f);
    image(t, x, top, w, h);
    // The strips repeat the sight's outermost columns out to the screen edges.
    const float column = t.width > 0 ? 1.0f / t.width : 0.0f;
    image_sector(t, 0, top, x, h, 0, 0, column, 1);
    image_sector(t, x + w, top, f.w - (x + w), h, 1 - column, 0, column, 1);
}

void draw_crosshair(int id)
{
    if (sight_raised(players[id]))
        draw_sight(id);
    else
        image(texture_target, (f.w - 16) / 2, (f.h + 16) / 2, 16, 16);
}

void draw_damage_indicator(int viewed)
{
    // The damage record belongs to the local player alone, so nothing is shown while another
    // player is being watched, nor once half a second has gone by.
    if (viewed != local_player_id || f.now - local_counters.damage_time > DAMAGE_INDICATOR_SECONDS)
        return;
    const glm::vec3 o = local_player().orientation;
    const glm::vec2 source = local_counters.damage_source;
    // The second angle points from the source to the camera, and adding half a turn reverses it
    // towards the source. Facing +x with the source straight ahead gives 0 - 3.14 + 3.14, about 0,
    // so the marker stays unturned. damage_source is a ground position, its y being the world's z.
    const float angle = std::atan2(o.z, o.x) -
                        std::atan2(camera_position.z - source.y, camera_position.x - source.x) + PI_APPROX;
    color_white();
    marker(texture_indicator, f.w / 2, f.h / 2, 200, angle);
}

// --- health, tools and palette ---

void draw_health(const player_record& p, bool self)
{
    const float sy = f.sy;
    // Exact health is taken for the local player only; anybody else reads 100 while alive and 0
    // when dead.
    int health = p.alive ? 100 : 0;
    if (self && p.alive)
        health = local_counters.health;
    if (health < LOW_HEALTH)
        color(1, 0, 0);
    else
        color_white();
    text(f.w / 2, COUNTER_SIZE * sy, COUNTER_SIZE * sy, format("%i", health), ALIGN_RIGHT);
    color_white();
    image(texture_health, f.w / 2, 44 * sy, 32 * sy, 32 * sy);
    solid_box(f.w / 2, 44 * sy, 32 * sy, 32 * sy, "health icon");
}

const texture& ammo_icon(int weapon)
{
    switch (weapon) {
    case WEAPON_SMG: return texture_ammo_smg;
    case WEAPON_SHOTGUN: return texture_ammo_shotgun;
    default: return texture_ammo_semi;
    }
}

void draw_tool_counter(const player_record& p, bool self)
{
    const float sy = f.sy;
    const texture* icon = &texture_block;
    std::string label;
    float offset = 0;
    color(1, 1, 0);
    switch (p.tool) {
    case TOOL_GUN: {
        const int clip = self ? local_counters.clip : p.clip;
        const int reserve = self ? local_counters.reserve : p.reserve;
        label = format("%i-%i", clip, reserve);
        // The colour set last applies to the label drawn after the switch, so an empty clip turns
        // the yellow count red.
        if (clip == 0)
            color(1, 0, 0);
        icon = &ammo_icon(p.weapon);
        break;
    }
    case TOOL_GRENADE:
        label = format("%i", self ? local_counters.grenades : SPECTATOR_GRENADES);
        icon = &texture_grenade;
        break;
    case TOOL_BLOCK:
        // The palette takes the right-hand 64 sy while blocks are held, so the counter moves left
        // by that much. In an 800 wide window the icon spans 692 to 724 and the palette starts at
        // 736. The count itself is shared with the default case, which covers the other tools.
        offset = 64 * sy;
        [[fallthrough]];
    default:
        label = format("%i", self ? local_counters.blocks : SPECTATOR_BLOCKS);
        break;
    }
    const float icon_x = f.w - 44 * sy - offset;
    text(icon_x, 53 * sy, 53 * sy, label, ALIGN_RIGHT);
    color_white();
    image(*icon, icon_x, 44 * sy, 32 * sy, 32 * sy);
    solid_box(icon_x, 44 * sy, 32 * sy, 32 * sy, "tool icon");
}

void draw_palette(const player_record& p)
{
    const float sy = f.sy;
    if (const auto cell = hud_palette_find(p.block_color)) {
        // The shade flips between black and white every quarter of a second, so the frame shows
        // against any colour.
        const float shade = static_cast<int>(4 * f.now) % 2 ? 1.0f : 0.0f;
        color(shade, shade, shade);
        // The square sits one unit left of and above its cell and is drawn before the palette
        // picture. For column 2, row 1 at 800 by 600 it starts at (751, 57), the cell at (752,
        // 56).
        rect(f.w + (8 * (*cell)[0] - 65) * sy, (65 - 8 * (*cell)[1]) * sy, 8 * sy, 8 * sy);
    }
    color_white();
    image(texture_palette, f.w - 64 * sy, 64 * sy, 64 * sy, 64 * sy);
    solid_box(f.w - 64 * sy, 64 * sy, 64 * sy, 64 * sy, "palette");
}

// The counters are hidden from a spectator, the palette of a followed player is not.
void draw_player_status(int viewed)
{
    const player_record& p = players[viewed];
    const bool self = viewed == local_player_id;
    if (!local_is_spectator()) {
        draw_health(p, self);
        draw_tool_counter(p, self);
    }
    if (p.tool == TOOL_BLOCK)
        draw_palette(p);
}

// --- controls help ---

// The name a key shows in the help: the window library's (or its fixed) name in capitals,
// else the character of a printable key.
std::string help_key_name(int key)
{
    std::string name = window_key_name(key);
    if (name.empty() && key > ' ' && key < 127)
        name = static_cast<char>(key);
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The row's own text while its keys are the defaults, so that the table reads as designed.
std::string help_keys(const help_row& row)
{
    bool rebound = false;
    std::string names;
    for (int id : row.bindings) {
        const key_binding* binding = id ? key_binding_find(id) : nullptr;
        if (!binding)
            continue;
        // One changed key is enough to name all of the row's keys: with forward moved to Z, the
        // movement row reads "Z S A D". A row without bindings cannot become rebound and keeps its
        // own text.
        rebound |= binding->key != binding->default_key;
        if (!names.empty())
            names += ' ';
        names += help_key_name(binding->key);
    }
    return rebound ? names + row.suffix : row.keys;
}

void draw_controls_help()
{
    const float sy = f.sy;
    const float logo_w = LOGO_WIDTH * sy, logo_h = LOGO_WIDTH * 0.75f * sy;
    image(texture_splash, (f.w - logo_w) / 2, 599 * sy, logo_w, logo_h);
    solid_box((f.w - logo_w) / 2, 599 * sy, logo_w, logo_h, "logo");
    // The table reaches down into the row of the gun menu's models, which it would hide.
    if (hud_menu == HUD_MENU_GUN)
        return;
    color(1, 1, 0);
    text(f.w / 2, 420 * sy, 27 * sy, "CONTROLS", ALIGN_CENTRE);
    const float keys_x = f.w / 2 + text_width(18 * sy, " ");
    int i = 0;
    for (const help_row& row : CONTROLS_HELP) {
        const float y = help_row_top(i++);
        text(f.w / 2, y, 18 * sy, row.label, ALIGN_RIGHT);
        text(keys_x, y, 18 * sy, help_keys(row));
    }
    color_white();
}

// --- chat ---

bool line_visible(const text_line& line, bool typing)
{
    // An empty slot stays hidden. While the player types, older lines come back whatever their
    // age.
    return line.text[0] && (typing || f.now - line.time < MESSAGE_SECONDS);
}

// How far right a chat line whose top is at y may reach: short of the window's edge and of the
// big counters at the bottom middle, whose band it shares.
float chat_line_limit(float y)
{
    const float sy = f.sy, line_bottom = y - CHAT_LINE_PITCH * sy;
    const auto shares_band = [&](float top) { return line_bottom < top && y > top - COUNTER_SIZE * sy; };
    float limit = f.w - 11 * sy;
    if (const int n = respawn_countdown_shown(); n >= 0 && shares_band(countdown_top()))
        limit = std::min(limit, f.w / 2 - text_width(COUNTER_SIZE * sy, countdown_text(n)) / 2);
    // The room kept is that of "100" whatever the health is, so the point where chat lines are cut
    // does not jump as the number of digits changes.
    if (own_view_shown() && !local_is_spectator() && shares_band(COUNTER_SIZE * sy))
        limit = std::min(limit, f.w / 2 - text_width(COUNTER_SIZE * sy, "100"));
    return limit - 8 * sy;
}

// The longest part of s that fits in width, its start (or, for the line being typed, its end
// with the cursor) kept and the cut marked.
std::string chat_fit(std::string_view s, float width, bool keep_end)
{
    const float size = 8 * f.sy;
    if (text_width(size, s, FONT_TERMINAL) <= width)
        return std::string(s);
    const auto cut = [&](std::size_t n) {
        return keep_end ? ".." + std::string(s.substr(s.size() - n)) : std::string(s.substr(0, n)) + "..";
    };
    // A binary search between a length taken to fit and one known not to, which relies on the
    // width growing with the length. The early return has ruled out the whole text, so fails may
    // start at its size. If not even one character fits, the result is the two dots alone.
    std::size_t fits = 0, fails = s.size();
    while (fails - fits > 1) {
        const std::size_t n = (fits + fails) / 2;
        (text_width(size, cut(n), FONT_TERMINAL) <= width ? fits : fails) = n;
    }
    return cut(fits);
}

void draw_chat_shadow(bool typing)
{
    const float sy = f.sy;
    float widest = 0;
    int last = 0;
    for (int i = 1; i <= CHAT_VISIBLE_LINES; i++) {
        const text_line& line = text_channel[CHANNEL_CHAT][i];
        if (!line_visible(line, typing))
            continue;
        const float y = 0.15f * f.h - CHAT_LINE_PITCH * (i - 1) * sy;
        // The line is measured after the same cut that chat_text makes, with the same 11 sy left
        // margin; if the two differed, the shadow would not match the text drawn over it.
        widest = std::max(widest, text_width(8 * sy, chat_fit(line.text.data(), chat_line_limit(y) - 11 * sy, false),
                                             FONT_TERMINAL));
        last = i;
    }
    if (last == 0 && !typing)
        return;
    // Typing adds two rows above the chat, the channel's name and the input line. With three lines
    // at 600 lines the shadow spans 96 to 60 normally and 116 to 60 while typing, so its lower
    // edge stays put.
    if (typing) {
        widest = std::max(widest, f.w / 2);
        last += 2;
    }
    const float y0 = (typing ? 26 : 6) * sy;
    color(0, 0, 0, 0.5f);
    rect(3 * sy, 0.15f * f.h + y0, widest + 16 * sy, 10 * last * sy + 6 * sy);
    color_white();
}

void chat_text(float y, std::string_view s, bool keep_end = false)
{
    const float x = 11 * f.sy;
    text(x, y, 8 * f.sy, chat_fit(s, chat_line_limit(y) - x, keep_end), ALIGN_LEFT, FONT_TERMINAL);
}

void draw_channel(int channel, float top, bool typing)
{
    const float sy = f.sy;
    for (int i = 1; i <= CHAT_VISIBLE_LINES; i++) {
        const text_line& line = text_channel[channel][i];
        if (!line_visible(line, typing))
            continue;
        color_packed(line.color);
        chat_text(top - CHAT_LINE_PITCH * (i - 1) * sy, line.text.data());
    }
    color_white();
}

void draw_chat()
{
    const bool typing = chat_typing != 0;
    if (settings.chat_shadow)
        draw_chat_shadow(typing);
    if (typing) {
        color_white();
        text(11 * f.sy, 0.15f * f.h + 20 * f.sy, 8 * f.sy, chat_typing == TYPING_TEAM ? "Team:" : "Global:", ALIGN_LEFT,
             FONT_TERMINAL);
        // The end is kept when the input is too long, so the cursor and the latest characters
        // remain in sight.
        chat_text(0.15f * f.h + 10 * f.sy, std::string(chat_input()) + "_", true);
    }
    draw_channel(CHANNEL_CHAT, 0.15f * f.h, typing);
    // The kill feed is passed false, so its old lines keep fading out even while the player types.
    draw_channel(CHANNEL_KILLFEED, f.h - 22 * f.sy, false);
}

// --- territory capture ---

void territory_color(int team)
{
    if (team == 0 || team == 1)
        color_rgb(teams[team].color);
    else
        color(0, 0, 0);
}

void draw_capture_bar()
{
    // A territory number at or past the limit means that there is no capture to show, and it must
    // be ruled out before the array is indexed on the next line.
    if (game_mode_state.mode != MODE_TC || capture_progress.territory >= TERRITORY_MAX)
        return;
    const auto& territory = game_mode_state.tc.territories[capture_progress.territory];
    const float p = hud_capture_progress(capture_progress, f.now);
    const glm::vec3 me = local_player().position;
    const float dx = me.x - territory.position.x;
    const float dy = me.z - territory.position.y;
    // The bar is hidden when the team already owns the territory, when the capture is complete,
    // and from 20 blocks away on (400 is 20 squared): 12 blocks by 16 blocks is just out of reach.
    // The territory's y is compared with the world's z.
    if (capture_progress.team == territory.team || p >= 1 || dx * dx + dy * dy >= 400)
        return;
    const float w = 440 * f.sy;
    const float x = (f.w - w) / 2;
    // The estimate is unbounded, and a value below 0 would give one of the two parts a negative
    // width.
    const float clamped = std::clamp(p, 0.0f, 1.0f);
    territory_color(territory.team);
    image(texture_white, x + clamped * w, f.h / 4, (1 - clamped) * w, 20 * f.sy);
    territory_color(capture_progress.team);
    image(texture_white, x, f.h / 4, clamped * w, 20 * f.sy);
    color_white();
}

// --- maps ---

// Where map points land on screen: the big map shows all 512 blocks, the minimap a
// 128-block window around the camera.
struct map_view {
    bool big;
    glm::vec2 origin;  // screen position of map point (0, 0), or of the window's corner
    glm::vec2 corner;  // map point at the minimap window's corner
};

enum marker_rule { MARKER_HIDE_OUTSIDE, MARKER_CLAMP };

bool map_screen(const map_view& view, glm::vec2 point, marker_rule rule, glm::vec2& out)
{
    // Map y grows downwards and screen y upwards, hence the subtraction. With the camera at (256,
    // 256) the minimap's corner is (192, 192), so the point (200, 200) lands 8 sy right of and 8
    // sy below the origin. The big map ignores the rule. When the result is false, out is left as
    // it was.
    glm::vec2 offset = point;
    if (!view.big) {
        offset = point - view.corner;
        if (rule == MARKER_CLAMP)
            offset = hud_minimap_clamp(offset);
        else if (!hud_minimap_inside(offset))
            return false;
    }
    out = {view.origin.x + offset.x * f.sy, view.origin.y - offset.y * f.sy};
    return true;
}

void map_marker(const map_view& view, const texture& t, glm::vec2 point, marker_rule rule, float angle = 0)
{
    glm::vec2 at;
    if (map_screen(view, point, rule, at))
        marker(t, at.x, at.y, 12 * f.sy, angle);
}

// The overview is drawn opaque: every map column has a block (the bottom layer cannot be
// removed), so each meshed chunk leaves only opaque texels; one not meshed yet shows black.
void draw_big_map_frame(const map_view& view)
{
    const float sy = f.sy;
    color_white();
    hud_batch_copy(batch, map_overview_texture.name, map_overview_texture.width, map_overview_texture.height,
                   view.origin.x, view.origin.y, 512 * sy, 512 * sy);
    for (int k = 0; k < 8; k++) {
        const char letter[2] = {static_cast<char>('A' + k), 0};
        const char digit[2] = {static_cast<char>('1' + k), 0};
        text(view.origin.x + (32 + 64 * k) * sy, view.origin.y + 8 * sy, 8 * sy, letter, ALIGN_CENTRE, FONT_TERMINAL);
        text(view.origin.x - 8 * sy, view.origin.y - (28 + 64 * k) * sy, 8 * sy, digit, ALIGN_CENTRE, FONT_TERMINAL);
    }
}

void draw_minimap_frame(const map_view& view)
{
    const float sy = f.sy;
    // The cell is named like the big map's edges, a letter along x and a digit along z: a camera
    // at x = 130, z = 70 is in column 2 and row 1, counted from 0, which reads "C2".
    const char cell[3] = {static_cast<char>('A' + cell_from_float(camera_position.x / GRID_BLOCKS)),
                          static_cast<char>('1' + cell_from_float(camera_position.z / GRID_BLOCKS)), 0};
    if (local_is_spectator())
        color(0, 0, 0);
    else
        color_rgb(teams[local_player().team & 1].color);
    text(f.w - 79 * sy, 456 * sy, 20 * sy, cell, ALIGN_CENTRE);
    color(0, 0, 0);
    // A black square of 130 sy behind the 128 sy picture, offset by one, leaves a thin border on
    // all sides.
    rect(f.w - 144 * sy, 586 * sy, 130 * sy, 130 * sy);
    solid_box(f.w - 144 * sy, 586 * sy, 130 * sy, 130 * sy, "minimap");
    color_white();
    const float span = MINIMAP_BLOCKS / MAP_BLOCKS;
    hud_batch_texel_rect(batch, HUD_TEXELS_OPAQUE, map_overview_texture.name, view.origin.x, view.origin.y, 128 * sy,
                         128 * sy, view.corner.x / MAP_BLOCKS, view.corner.y / MAP_BLOCKS, span, span);
}

void draw_tracers(const map_view& view)
{
    color_white();
    // The lock is held over the whole loop, so the count and the records read under it belong
    // together; it is released when the function returns.
    std::scoped_lock hold(tracer_pool.lock);
    for (uint32_t i = 0; i < tracer_pool.count(); i++) {
        const tracer_record& t = tracer_pool[i];
        glm::vec2 at;
        if (map_screen(view, {t.position.x, t.position.z}, MARKER_HIDE_OUTSIDE, at))
            marker(texture_tracer, at.x, at.y, 15 * f.sy, -HALF_PI_APPROX - std::atan2(t.velocity.z, t.velocity.x));
    }
}

void draw_ctf_markers(const map_view& view)
{
    const ctf_state& ctf = game_mode_state.ctf;
    for (int t = 0; t < 2; t++) {
        if (!(ctf.intel_flags & (1 << t))) {
            color_rgb(teams[t].color);
            map_marker(view, texture_intel, {ctf.intel[t].position.x, ctf.intel[t].position.y}, MARKER_CLAMP);
        }
        const glm::vec3 base = ctf.base[t];
        // A base at (0, 0) is taken as not placed and gets no marker.
        if (base.x > 0 || base.y > 0) {
            glm::vec2 at;
            // With clamping, map_screen succeeds for every point, so at is set without the result
            // being tested.
            map_screen(view, {base.x, base.y}, MARKER_CLAMP, at);
            color_rgb(teams[t].color, 0.94f);
            rect(at.x - 6 * f.sy, at.y + 6 * f.sy, 12 * f.sy, 12 * f.sy);
            color_white();
            map_marker(view, texture_medical, {base.x, base.y}, MARKER_CLAMP);
        }
    }
    color_white();
}

void draw_tc_markers(const map_view& view)
{
    const tc_state& tc = game_mode_state.tc;
    for (int i = 0; i < std::min<int>(tc.count, TERRITORY_MAX); i++) {
        const auto& territory = tc.territories[i];
        if (territory.team == 0 || territory.team == 1)
            color_rgb(teams[territory.team].color, 0.94f);
        else
            color(0, 0, 0);
        map_marker(view, texture_command, {territory.position.x, territory.position.y}, MARKER_CLAMP);
    }
    color_white();
}

void draw_player_markers(const map_view& view)
{
    const int own_team = local_player().team;
    for (int id = 0; id < PLAYER_COUNT; id++) {
        const player_record& p = players[id];
        // The local player is left out here because the cyan marker at the end stands for the
        // viewer, placed by the camera's position and not by the player's record.
        if (id == local_player_id || !p.connected || !p.alive)
            continue;
        const bool shown = camera_mode == CAMERA_SPECTATOR ? p.team != TEAM_SPECTATOR : p.team == own_team;
        // The second test is needed for a local spectator in other camera modes: own_team would
        // then match the other spectators, who are not to appear on the map.
        if (!shown || p.team == TEAM_SPECTATOR)
            continue;
        color_rgb(teams[p.team & 1].color);
        map_marker(view, texture_player, {p.position.x, p.position.z}, MARKER_HIDE_OUTSIDE,
                   -std::atan2(p.orientation.z, p.orientation.x) - HALF_PI_APPROX);
    }
    color(0, 1, 1);
    map_marker(view, texture_player, {camera_position.x, camera_position.z}, MARKER_HIDE_OUTSIDE,
               camera_rot_y + PI_APPROX);
    color_white();
}

void draw_maps()
{
    const float sy = f.sy;
    map_view view;
    view.big = binding_on(BINDING_VIEW_MAP);
    // Half a window back from the camera on both axes, which keeps the camera in the minimap's
    // centre.
    view.corner = {camera_position.x - MINIMAP_BLOCKS / 2, camera_position.z - MINIMAP_BLOCKS / 2};
    if (view.big) {
        view.origin = {(f.w - 513 * sy) / 2, 556.5f * sy};
        draw_big_map_frame(view);
    } else {
        view.origin = {f.w - 143 * sy, 585 * sy};
        draw_minimap_frame(view);
    }
    draw_tracers(view);
    if (ctf_mode())
        draw_ctf_markers(view);
    else
        draw_tc_markers(view);
    draw_player_markers(view);
}

// --- messages and counters ---

constexpr const char* BODY_PART_NAMES[] = {"torso", "head", "arms", "legs"};

// Names the teammate (anybody, for a spectator) under the crosshair and the part aimed at.
void draw_name_tag()
{
    const hit_result hit = player_hit_scan({players, game_map}, local_player_id, settings.render_distance);
    // The part indexes BODY_PART_NAMES, which has four entries, so anything outside 0 to 3 is
    // turned away along with hits on blocks or on slots out of range. A new body part needs a name
    // there and a wider limit here.
    if (hit.kind != HIT_PLAYER || hit.player < 0 || hit.player >= PLAYER_COUNT || hit.part < 0 || hit.part > 3)
        return;
    const player_record& p = players[hit.player];
    if (!local_is_spectator() && p.team != local_player().team)
        return;
    team_color(p.team);
    text(f.w / 2, 0.2f * f.h, 8 * f.sy, format("%s's %s", p.name.data(), BODY_PART_NAMES[hit.part]), ALIGN_CENTRE,
         FONT_TERMINAL);
    color_white();
}

void draw_exit_prompt()
{
    color(1, 0, 0);
    text(f.w / 2, f.h / 2 + 53 * f.sy, 53 * f.sy, "EXIT GAME? Y/N", ALIGN_CENTRE);
    // The application clock starts with the program.
    const int played = static_cast<int>(f.now);
    // Right-aligned against the minimap's left edge rather than the window's, which the minimap holds.
    const float right = camera_mode == CAMERA_OVERVIEW ? f.w : f.w - MINIMAP_CLEARANCE * f.sy;
    text(right, f.h, 27 * f.sy, format("Playing for %im%is", played / 60, played % 60), ALIGN_RIGHT);
    color_white();
}

void draw_centre_message()
{
    if (f.now - centre_message.start >= centre_message.duration)
        return;
    color_packed(centre_message.color);
    text(f.w / 2, f.h / 2, 53 * f.sy, centre_message.text.data(), ALIGN_CENTRE);
    color_white();
}

// The network graph's own figures end at 190 sy; the counter goes below them while it is shown.
void draw_frame_counter(bool below_graph)
{
    const float sy = f.sy;
    const float top = below_graph ? std::min(0.33f * f.h, 186 * sy) : 0.33f * f.h;
    color_white();
    text(11 * sy, top, 20 * sy, format("%ims", round_trip_ms()));
    text(11 * sy, top - 20 * sy, 20 * sy, format("%i", frame_rate));
}

// --- the layer ---

// Sight, damage direction, health and tools: what the viewed player's own eyes would show.
void draw_view_overlays()
{
    const int viewed = viewed_player();
    draw_crosshair(viewed);
    draw_damage_indicator(viewed);
    draw_player_status(viewed);
}

void draw_game_hud()
{
    // Drawn first so that everything else lies over it; the exit prompt and the centre message
    // come last and cover the rest. The overview shows the controls help in place of the chat and
    // has no maps.
    hud_feedback_draw(batch, {.w = f.w, .h = f.h, .sy = f.sy, .now = f.now});
    draw_menu_prompts();
    if (binding_on(BINDING_VIEW_SCORE) || camera_mode == CAMERA_OVERVIEW)
        draw_scoreboard();
    if (follow_view_active())
        draw_follow_texts();
    if (own_view_shown())
        draw_view_overlays();
    if (camera_mode == CAMERA_OVERVIEW)
        draw_controls_help();
    else
        draw_chat();
    draw_capture_bar();
    if (camera_mode != CAMERA_OVERVIEW)
        draw_maps();
    if (camera_mode == CAMERA_FIRST_PERSON)
        draw_name_tag();
    if (exit_prompt)
        draw_exit_prompt();
    draw_centre_message();
}

void draw_layer()
{
    const bool graph = binding_on(BINDING_NETWORK_STATS);
    if (graph)
        draw_network_graph();
    if (map_loading) {
        draw_loading_screen();
    } else {
        // Hiding the HUD leaves the function altogether, so the demo bar and the frame counter go
        // too. The network graph is already in the batch by then, and the loading screen ignores
        // this key.
        if (binding_on(BINDING_HIDE_HUD))
            return;
        draw_game_hud();
    }
    if (hud_demo_viewing())
        hud_demo_draw(batch, {.w = f.w, .h = f.h, .sy = f.sy}, hud_demo_bar_now(), probe);
    if (settings.show_fps)
        draw_frame_counter(graph);
}

void ingame_render_2D(ui_context*, float scalex, float scaley)
{
    f = {.w = 800 * scalex, .h = 600 * scaley, .sx = scalex, .sy = scaley, .now = gamestate_now()};
    // The local player's model is left out for a spectator, and in first person while a menu is
    // open.
    hud_ingame.render_localplayer = !local_is_spectator() && (hud_menu == HUD_MENU_NONE || camera_mode != CAMERA_FIRST_PERSON);
    hud_batch_clear(batch);
    text_cache_frame();
    draw_layer();
    hud_batch_draw(batch);
}

} // namespace

void hud_draw_init()
{
    hud_ingame.render_2D = ingame_render_2D;
}

void hud_draw_set_frame_rate(int fps)
{
    frame_rate = fps;
}

// Pictures still go into the batch during a layout, because only text and solid boxes look at the
// probe; the last clear discards them and nothing is drawn. The probe must be reset before
// returning, or the next real frame would record into the caller's object. The time is passed in,
// so fading and blinking can be repeated exactly.
void hud_draw_layout(hud_layout_probe& out, float scalex, float scaley, float now)
{
    f = {.w = 800 * scalex, .h = 600 * scaley, .sx = scalex, .sy = scaley, .now = now};
    out.boxes.clear();
    hud_batch_clear(batch);
    probe = &out;
    draw_layer();
    probe = nullptr;
    hud_batch_clear(batch);
}

// --- pure parts ---

float hud_map_progress(uint32_t received, uint32_t total)
{
    if (total < 1)
        return 0.0f;
    return std::min(1.0f, static_cast<float>(received) / static_cast<float>(total));
}

float hud_capture_progress(const capture_progress_record& capture, float now)
{
    // Carries the last known progress forward at its rate: 0.2 received 3 seconds ago with a rate
    // of 2 gives 0.2 + 3 * 2 * 0.05 = 0.5. The result is not limited to 0..1; draw_capture_bar
    // does that.
    return capture.progress + (now - capture.receipt_time) * capture.rate * 0.05f;
}

int hud_scoreboard_column(std::span<const player_record> slots, int team, std::array<uint8_t, 256>& out)
{
    const bool spectators = team != 0 && team != 1;
    int count = 0;
    for (std::size_t id = 0; id < slots.size() && id < out.size(); id++) {
        const player_record& p = slots[id];
        // Any team other than 0 and 1 asks for everybody outside those two, whatever number their
        // record holds.
        const bool on_team = spectators ? p.team != 0 && p.team != 1 : p.team == team;
        if (p.connected && on_team)
            out[count++] = static_cast<uint8_t>(id);
    }
    // Highest score first; the stable sort keeps equal scores in slot order, so tied rows do not
    // swap from frame to frame. Slots 3, 5 and 9 with 10, 20 and 10 points come out as 5, 3, 9.
    std::stable_sort(out.begin(), out.begin() + count,
                     [&](uint8_t a, uint8_t b) { return slots[a].score > slots[b].score; });
    return count;
}

std::optional<std::array<int, 2>> hud_palette_find(std::array<uint8_t, 3> color)
{
    // Packed with red lowest, as color_packed reads it: (0x10, 0x20, 0x30) becomes 0x302010. The
    // result is column then row, and the first match counts if a colour occurs twice. Without a
    // match draw_palette leaves out the frame.
    const uint32_t packed = color[0] | color[1] << 8 | color[2] << 16;
    for (int r = 0; r < PALETTE_ROWS; r++)
        for (int c = 0; c < PALETTE_COLUMNS; c++)
            if (texture_palette_color(c, r) == packed)
                return std::array<int, 2>{c, r};
    return std::nullopt;
}

glm::vec2 hud_minimap_clamp(glm::vec2 offset)
{
    // A point outside the window moves to its nearest edge: (-10, 60) becomes (0, 60), so the
    // marker stays on the rim and still shows the direction.
    return {std::clamp(offset.x, 0.0f, MINIMAP_BLOCKS), std::clamp(offset.y, 0.0f, MINIMAP_BLOCKS)};
}

bool hud_minimap_inside(glm::vec2 offset)
{
    return offset.x > 0 && offset.x < MINIMAP_BLOCKS && offset.y > 0 && offset.y < MINIMAP_BLOCKS;
}

float hud_sight_zoom(float since_shot, float shot_delay)
{
    // A shot makes the sight jump to 1.25 times its size, and it shrinks back evenly over the shot
    // delay: 1.125 halfway, 1 at the end and after. shot_delay is a divisor and must be above
    // zero.
    return std::max(1.0f, 1.0f + 0.25f * (1.0f - since_shot / shot_delay));
}

int hud_countdown_beep(int n, uint8_t& shown)
{
    // Silent for a figure already sounded and for those from 4 up; these leave shown untouched.
    // Otherwise the figure is stored and 1 gets its own sound number, the others 2.
    if (n == shown || n < 0 || n >= COUNTDOWN_BEEP_BELOW)
        return 0;
    shown = static_cast<uint8_t>(n);
    return n == 1 ? 1 : 2;
}

int hud_respawn_countdown(float now, float death_time, int respawn_delay)
{
    // Whole seconds passed are taken off the delay: with a delay of 5, 0.4 seconds after the death
    // shows 5 and 4.9 shows 1. Past the delay the result is -1, which callers take as no
    // countdown.
    const float since = now - death_time;
    if (since > static_cast<float>(respawn_delay))
        return -1;
    return respawn_delay - static_cast<int>(since);
}
