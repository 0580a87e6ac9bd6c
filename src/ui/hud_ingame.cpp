#include "ui/hud_ingame.h"

#include "world/blockphysics.h"
#include "world/camera.h"
#include "ui/chat.h"
#include "ui/hud_demo.h"
#include "base/config.h"
#include "world/gamestate.h"
#include "ui/hud.h"
#include "base/log.h"
#include "net/maptransfer.h"
#include "render/matrix.h"
#include "render/model.h"
#include "world/movement.h"
#include "net/network.h"
#include "protocol/packets.h"
#include "render/player_model.h"
#include "audio/sound.h"
#include "render/texture.h"
#include "world/voxelmap.h"
#include "world/weapons.h"
#include "platform/window.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <numbers>
#include <mutex>
#include <shared_mutex>

int hud_menu = HUD_MENU_NONE;
bool exit_prompt = false;
action_flags ingame_actions;

namespace {

constexpr int KEY_ACTION_RELEASE = 0;
constexpr int MOUSE_PRESS = 0;
constexpr int MOUSE_RELEASE = 1;
constexpr int BUTTON_LEFT = 0, BUTTON_MIDDLE = 1, BUTTON_RIGHT = 2;

// One pixel of mouse motion turns by mouse_sensitivity / 5 * 0.002 radians; half that with
// the sight raised.
constexpr float LOOK_SCALE = 0.002f / 5.0f;
constexpr float AIMING_LOOK_FACTOR = 0.5f;
constexpr float ROT_X_MIN = 0.005f, ROT_X_MAX = 3.14f;
constexpr float FULL_TURN = 6.283f;

constexpr int VOLUME_MAX = 10;
constexpr uint8_t TEAM_SPECTATOR = 255;
constexpr int PALETTE_SIDE = 8;
constexpr std::array<uint8_t, 3> PALETTE_MISS_COLOR = {111, 111, 111};
// The offline V key drops the viewer here, in the middle of the map above the ground.
constexpr glm::vec3 OFFLINE_PLACE = {256.0f, 63.0f, 256.0f};

uint8_t chosen_team = 0;  // the team picked before the gun, for the join request
double previous_x = 0, previous_y = 0;
// Capturing the cursor moves it; measuring the first motion from wherever the menus left it
// would swing the view, so entering the game takes the captured cursor's position as the
// origin (or, without a window to ask, the first position reported).
bool previous_known = false;

player_record& me()
{
    return players[local_player_id];
}

bool first_person()
{
    return camera_mode == CAMERA_FIRST_PERSON && hud_menu == HUD_MENU_NONE;
}

bool in_a_team(uint8_t team)
{
    return team == 0 || team == 1;
}

// --- tools ---

void restart_tool_timers()
{
    weapons_restart_tool_timers(me(), hud_ingame_input(), gamestate_now());
}

void switch_tool(uint8_t tool)
{
    me().tool = tool;
    sound_create_local(SOUND_SWITCH);
    restart_tool_timers();
}

bool has_blocks()
{
    return local_counters.blocks > 0;
}

bool has_gun()
{
    return local_counters.clip + local_counters.reserve > 0;
}

bool has_grenades()
{
    return local_counters.grenades > 0;
}

// Towards the user the order runs spade, block, gun, grenade; away from the user it runs
// back, each step skipping what the player has none of.
uint8_t next_tool_towards(uint8_t tool)
{
    switch (tool) {
    case TOOL_SPADE:
        return has_blocks() ? TOOL_BLOCK : has_gun() ? TOOL_GUN : has_grenades() ? TOOL_GRENADE : TOOL_SPADE;
    case TOOL_BLOCK:
        return has_gun() ? TOOL_GUN : has_grenades() ? TOOL_GRENADE : TOOL_SPADE;
    case TOOL_GUN:
        return has_grenades() ? TOOL_GRENADE : TOOL_SPADE;
    default:
        return TOOL_SPADE;
    }
}

uint8_t next_tool_away(uint8_t tool)
{
    switch (tool) {
    case TOOL_SPADE:
        return has_grenades() ? TOOL_GRENADE : TOOL_GUN;
    case TOOL_GUN:
        return has_blocks() ? TOOL_BLOCK : TOOL_SPADE;
    case TOOL_GRENADE:
        return has_gun() ? TOOL_GUN : TOOL_BLOCK;
    default:
        return TOOL_SPADE;
    }
}

void select_tool_key(int binding)
{
    const uint8_t tool = static_cast<uint8_t>(binding - BINDING_TOOL_SPADE);
    if (!first_person() || me().tool == tool)
        return;
    local_counters.previous_tool = me().tool;
    switch_tool(tool);
}

void swap_last_tool()
{
    const uint8_t current = me().tool;
    me().tool = local_counters.previous_tool;
    local_counters.previous_tool = current;
    restart_tool_timers();
}

void reload()
{
    if (!first_person() || me().tool != TOOL_GUN || local_counters.reloading)
        return;
    const int magazine = weapon_magazine_size(me().weapon);
    if (std::min<int>(magazine, local_counters.reserve) <= 0 || magazine - local_counters.clip <= 0)
        return;
    local_counters.reloading = true;
    local_counters.reload_start = gamestate_now();
    constexpr std::array<sound_id, 3> RELOAD_SOUNDS = {SOUND_SEMIRELOAD, SOUND_SMGRELOAD, SOUND_SHOTGUNRELOAD};
    if (me().weapon < RELOAD_SOUNDS.size())
        sound_create_local(RELOAD_SOUNDS[me().weapon]);
    if (network_connected)
        network_send_message(packet_reload{
            .player = local_player_id, .clip = local_counters.clip, .reserve = local_counters.reserve});
}

// --- block colour ---

std::array<uint8_t, 3> unpack_color(uint32_t rgb)
{
    return {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
}

std::array<uint8_t, 3> palette_step(const std::array<uint8_t, 3>& color, int binding)
{
    for (int row = 0; row < PALETTE_SIDE; row++)
        for (int column = 0; column < PALETTE_SIDE; column++) {
            if (unpack_color(texture_palette_color(column, row)) != color)
                continue;
            const auto wrap = [](int v) { return (v + PALETTE_SIDE) % PALETTE_SIDE; };
            const int new_row = wrap(row + (binding == BINDING_COLOR_DOWN) - (binding == BINDING_COLOR_UP));
            const int new_column = wrap(column + (binding == BINDING_COLOR_RIGHT) - (binding == BINDING_COLOR_LEFT));
            return unpack_color(texture_palette_color(new_column, new_row));
        }
    return PALETTE_MISS_COLOR;
}

void move_block_color(int binding)
{
    if (!first_person() || me().tool != TOOL_BLOCK)
        return;
    me().block_color = palette_step(me().block_color, binding);
    network_send_message(packet_block_color{.player = local_player_id, .color = me().block_color});
}

// A block's colour darkened by its damage, a player's block colour, or the sky's.
std::array<uint8_t, 3> sampled_color(const hit_result& hit)
{
    if (hit.kind == HIT_PLAYER)
        return players[hit.player].block_color;
    if (hit.kind != HIT_BLOCK) {
        const glm::vec3 sky = fog_color * 255.0f;
        return {uint8_t(sky.r), uint8_t(sky.g), uint8_t(sky.b)};
    }
    const glm::ivec3 v = hit.voxel;
    uint32_t stored = 0;  // blue in the low byte, as the map keeps it
    {
        std::shared_lock hold(map_lock);
        stored = voxel_map_get_color(&game_map, v.x, v.y, v.z);
    }
    const block_damage_entry* entry = block_damage.lookup(block_key(v.x, int(MAP_SIZE_Z) - 1 - v.z, v.y));
    const float damage = entry ? float(entry->damage) : 0.0f;
    const float shade = (100.0f - damage) / 100.0f * 0.75f + 0.25f;
    const auto channel = [&](int shift) { return uint8_t(float((stored >> shift) & 0xFF) * shade); };
    return {channel(16), channel(8), channel(0)};
}

// The pick raises the block as a switch does but leaves it usable at once.
void sample_block_color()
{
    if (me().tool != TOOL_BLOCK)
        return;
    const float now = gamestate_now();
    me().tool_switch_time = now;
    me().raise_time = now;
    me().raising = 1;
    me().block_color =
        sampled_color(hit_scan({players, game_map}, local_player_id, camera_position, camera_direction(), PICK_RANGE));
    network_send_message(packet_block_color{.player = local_player_id, .color = me().block_color});
}

// --- volume ---

void change_volume(int delta)
{
    settings.volume = std::clamp(settings.volume + delta, 0, VOLUME_MAX);
    sound_set_volume(settings.volume);
    char line[32];
    std::snprintf(line, sizeof line, "Volume: %i", settings.volume);
    chat_add(CHANNEL_CHAT, TEXT_RED, line);
}

// --- menus and the join request ---

void send_join_request(uint8_t team, uint8_t weapon)
{
    network_send_message(packet_player_info{
        .player = local_player_id,
        .team = team,
        .weapon = weapon,
        .tool = TOOL_GUN,
        .score = 0,
        .color = me().block_color,
        .name = settings.name.data(),
    });
}

void choose_team(uint8_t team)
{
    if (!network_connected) {
        hud_menu = HUD_MENU_NONE;
    } else if (network_joined) {
        network_send_message(packet_team_change{.player = local_player_id, .team = team});
        hud_menu = HUD_MENU_NONE;
    } else if (team == TEAM_SPECTATOR) {
        send_join_request(team, me().weapon);
        hud_menu = HUD_MENU_NONE;
    } else {
        chosen_team = team;
        hud_menu = HUD_MENU_GUN;
    }
}

void choose_weapon(uint8_t weapon)
{
    if (network_connected && network_joined)
        network_send_message(packet_change_weapon{.player = local_player_id, .weapon = weapon});
    else if (network_connected)
        send_join_request(chosen_team, weapon);
    hud_menu = HUD_MENU_NONE;
}

void menu_choice(int binding)
{
    const int choice = binding - BINDING_CHOICE_1;
    if (hud_menu == HUD_MENU_TEAM) {
        constexpr std::array<uint8_t, 3> TEAMS = {0, 1, TEAM_SPECTATOR};
        choose_team(TEAMS[choice]);
    } else if (hud_menu == HUD_MENU_GUN) {
        choose_weapon(static_cast<uint8_t>(choice));
    }
}

// The menu key that opened a menu closes it again, as does Escape, unless the player still
// has to pick a side to join.
bool menu_closable()
{
    return !network_connected || network_joined;
}

void menu_key(int binding)
{
    const int opens = binding == BINDING_CHANGE_TEAM ? HUD_MENU_TEAM : HUD_MENU_GUN;
    if (first_person())
        hud_menu = opens;
    else if (hud_menu == opens && menu_closable())
        hud_menu = HUD_MENU_NONE;
}

// --- exit prompt ---

void set_exit_prompt(bool open)
{
    exit_prompt = open;
    window_capture_cursor(!open);
}

void quit_key()
{
    if (hud_menu == HUD_MENU_NONE || (network_connected && !network_joined))
        set_exit_prompt(!exit_prompt);
    else if (menu_closable())
        hud_menu = HUD_MENU_NONE;
}

void leave_game()
{
    network_disconnect();
    hud_change(&hud_serverlist);
}

void yes_key()
{
    if (exit_prompt)
        leave_game();
    else
        chat_start(TYPING_TEAM, "");
}

// --- offline keys: a viewer without a server ---

void offline_key(int binding)
{
    if (network_connected)
        return;
    if (binding >= BINDING_CAMERA_F1 && binding <= BINDING_CAMERA_F4) {
        camera_mode = binding - BINDING_CAMERA_F1;
    } else if (binding == BINDING_SNEAK) {
        log_debug("%f,%f,%f,%f,%f", camera_position.x, camera_position.y, camera_position.z, camera_rot_y,
                  camera_rot_x);
        local_player_place(OFFLINE_PLACE);
    } else if (binding == BINDING_CROUCH) {
        me().alive = !me().alive;
    }
}

void key_released(int binding)
{
    switch (binding) {
    case BINDING_CAMERA_F1 ... BINDING_CAMERA_F4:
    case BINDING_CROUCH:
        offline_key(binding);
        break;
    case BINDING_SNEAK:
        offline_key(binding);
        if (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW)
            follow_view = !follow_view;
        break;
    case BINDING_LAST_TOOL:
        swap_last_tool();
        break;
    case BINDING_DEMO_RECORD:
        hud_demo_toggle_recording();
        break;
    case BINDING_VOLUME_UP:
    case BINDING_VOLUME_DOWN:
        change_volume(binding == BINDING_VOLUME_UP ? 1 : -1);
        break;
    case BINDING_CHAT_COMMAND:
        chat_start(TYPING_GLOBAL, "/");
        break;
    case BINDING_CHAT_GLOBAL:
        chat_start(TYPING_GLOBAL, "");
        break;
    case BINDING_YES:
        yes_key();
        break;
    case BINDING_NO:
        if (exit_prompt)
            set_exit_prompt(false);
        break;
    case BINDING_QUIT:
        quit_key();
        break;
    case BINDING_TOOL_SPADE ... BINDING_TOOL_GRENADE:
        select_tool_key(binding);
        break;
    case BINDING_COLOR_UP ... BINDING_COLOR_RIGHT:
        move_block_color(binding);
        break;
    case BINDING_RELOAD:
        reload();
        break;
    case BINDING_COLOR_SAMPLE:
        sample_block_color();
        break;
    case BINDING_CHANGE_TEAM:
    case BINDING_CHANGE_WEAPON:
        menu_key(binding);
        break;
    case BINDING_CHOICE_1 ... BINDING_CHOICE_3:
        menu_choice(binding);
        break;
    default:
        break;
    }
}

// --- follow camera ---

bool followable(const player_record& p)
{
    const uint8_t own_team = me().team;
    return p.connected && (in_a_team(own_team) ? p.team == own_team : in_a_team(p.team));
}

void follow_nearest()
{
    const int current = followed_player;
    float nearest = std::numeric_limits<float>::max();
    for (int id = 0; id < PLAYER_COUNT; id++) {
        const player_record& p = players[id];
        if (id == current || !p.alive || !followable(p))
            continue;
        const glm::vec3 d = p.position - camera_position;
        const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
        if (distance < nearest) {
            nearest = distance;
            followed_player = id;
        }
    }
}

void follow_next()
{
    constexpr int MAX_STEPS = 2 * PLAYER_COUNT;
    for (int step = 1; step <= MAX_STEPS; step++) {
        const int id = (followed_player + step) % PLAYER_COUNT;
        if (followable(players[id])) {
            followed_player = id;
            return;
        }
    }
}

void camera_click(int button)
{
    if (button == BUTTON_MIDDLE && camera_mode == CAMERA_FOLLOW) {
        follow_nearest();
    } else if (button == BUTTON_RIGHT && (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW)) {
        if (camera_mode == CAMERA_SPECTATOR)
            follow_view = true;
        follow_next();
    }
}

}  // namespace

player_input hud_ingame_input()
{
    player_input input;
    input.held = key_state;
    input.primary = ingame_actions.primary;
    input.secondary = ingame_actions.secondary;
    input.chat_typing = chat_typing != TYPING_OFF;
    input.menu_open = hud_menu != HUD_MENU_NONE;
    input.hold_down_sights = settings.hold_down_sights != 0;
    input.connected = network_connected;
    return input;
}

void hud_ingame_deliver(world_outbox& out)
{
    sound_play_all(out.sounds);
    for (const packet_request& packet : out.packets)
        network_send(packet.id, packet.payload);
    out.packets.clear();
    chat_add_all(out.chat_lines);
}

void hud_ingame_init()
{
    chat_stop();
    exit_prompt = false;
    // A demo's viewer clicks on its timeline; its free camera takes the cursor when chosen.
    window_capture_cursor(!hud_demo_viewing());
    previous_known = window_cursor_position(previous_x, previous_y);
}

void hud_ingame_keyboard(int binding, int action, int ctrl, int)
{
    if (chat_typing) {
        chat_keyboard(binding, action, ctrl);
        return;
    }
    if (hud_demo_viewing() && hud_demo_keyboard(binding, action))
        return;
    if (action == KEY_ACTION_RELEASE)
        key_released(binding);
}

void hud_ingame_mouselocation(double x, double y)
{
    const double dx = x - previous_x, dy = y - previous_y;
    const bool measured = previous_known;
    previous_x = x;
    previous_y = y;
    previous_known = true;
    if (exit_prompt || !measured)
        return;
    const bool aiming = camera_mode == CAMERA_FIRST_PERSON && me().tool == TOOL_GUN &&
                        (me().buttons & BUTTON_BIT_SECONDARY);
    const float k = (aiming ? AIMING_LOOK_FACTOR : 1.0f) * settings.mouse_sensitivity * LOOK_SCALE;
    camera_rot_y -= k * static_cast<float>(dx);
    camera_rot_x += k * static_cast<float>(settings.inverty ? -dy : dy);
    camera_rot_x = std::clamp(camera_rot_x, ROT_X_MIN, ROT_X_MAX);
    if (camera_rot_y < 0)
        camera_rot_y += FULL_TURN;
    else if (camera_rot_y >= FULL_TURN)
        camera_rot_y -= FULL_TURN;
}

void hud_ingame_mouseclick(double x, double y, int button, int action, int)
{
    const bool pressed = action == MOUSE_PRESS;
    if (action != MOUSE_PRESS && action != MOUSE_RELEASE)
        return;
    if (hud_demo_viewing()) {
        hud_demo_mouseclick(x, y, button, action);
        return;
    }
    if (button == BUTTON_LEFT || button == BUTTON_RIGHT) {
        const bool primary = button == BUTTON_LEFT;
        (primary ? ingame_actions.primary : ingame_actions.secondary) = pressed;
        // Sent at once, in their turn with what the keys of the same poll send.
        world_outbox out;
        weapons_action({players, game_map}, me(), hud_ingame_input(), primary, pressed, out);
        hud_ingame_deliver(out);
    }
    if (pressed)
        camera_click(button);
}

void hud_ingame_mousescroll(double yoffset)
{
    if (camera_mode != CAMERA_FIRST_PERSON || yoffset == 0)
        return;
    player_record& p = me();
    if (!p.raising)
        local_counters.previous_tool = p.tool;
    switch_tool(yoffset < 0 ? next_tool_towards(p.tool) : next_tool_away(p.tool));
}

// The render_3D slot, with the 3D overlays below. Leaves the depth range at [0, 0.05] and the
// overlay's matrices set.
static void hud_ingame_render_3D();

void hud_ingame_setup()
{
    hud_ingame.init = hud_ingame_init;
    hud_ingame.input_keyboard = hud_ingame_keyboard;
    hud_ingame.input_mouselocation = hud_ingame_mouselocation;
    hud_ingame.input_mouseclick = hud_ingame_mouseclick;
    hud_ingame.input_mousescroll = hud_ingame_mousescroll;
    hud_ingame.input_touch = [] {};
    hud_ingame.render_3D = hud_ingame_render_3D;
    hud_ingame.render_world = true;
}

// --- 3D overlays ---

namespace {

constexpr float OVERLAY_FOV = 1.2217305f;  // 70 degrees
constexpr float OVERLAY_NEAR = 0.1f;
constexpr float OVERLAY_FAR = 128.0f;
// The slice the first-person model uses too, so the overlay is never hidden by the world.
constexpr double OVERLAY_DEPTH_FAR = 0.05;

// The tools stand 1.5 apart at depth 6, the held one half a unit lower and 1.5 times larger;
// all turn at 57.4 degrees a second. The 0.05 is the held items' voxel size, by which the
// row centres each model on the middle of its box rather than on its grip.
constexpr float TOOL_ROW_LEFT = -2.25f;
constexpr float TOOL_ROW_STEP = 1.5f;
constexpr float TOOL_ROW_Y = -1.5f;
constexpr float TOOL_ROW_HELD_Y = -2.0f;
constexpr float TOOL_ROW_DEPTH = -6.0f;
constexpr float TOOL_ROW_HELD_SCALE = 1.5f;
constexpr float TOOL_ROW_TURN = 57.4f;
constexpr float TOOL_ROW_VOXEL = 0.05f;

// Rifle, SMG and shotgun in the order of the menu's keys.
struct gun_row_entry {
    float x;
    int model;
};
constexpr std::array<gun_row_entry, 3> GUNS = {{{-1.5f, MODEL_SEMI}, {0.0f, MODEL_SMG}, {1.5f, MODEL_SHOTGUN}}};
// A quarter unit higher than a row of still guns would need: turned end-on, a gun's near
// end dips a quarter unit lower on the screen, and each gun's name and its "Press N" prompt
// stand under the whole turn.
constexpr float GUN_ROW_Y = -1.0f;
constexpr float GUN_ROW_DEPTH = -3.25f;
constexpr float OVERLAY_TURN = 90.0f;  // the guns and the objective icon, degrees a second

// The objective icon: 10 units ahead, drawn into a viewport moved left by 0.4 and up by 0.2
// of the window, which puts it near (0.1, 0.7) of the window from its lower-left corner.
constexpr float OBJECTIVE_DEPTH = -10.0f;
constexpr float OBJECTIVE_SHIFT_X = -0.4f;
constexpr float OBJECTIVE_SHIFT_Y = 0.2f;
constexpr float TERRITORY_NEAR_SQUARED = 400.0f;  // 20 units

// The id player_render takes for a record that is no slot.
constexpr int PREVIEW_ID = PLAYER_COUNT;

int tool_row_gun_model(uint8_t weapon)
{
    switch (weapon) {
    case WEAPON_SMG:
        return MODEL_SMG;
    case WEAPON_SHOTGUN:
        return MODEL_SHOTGUN;
    default:
        return MODEL_SEMI;
    }
}

void set_overlay_camera()
{
    glDepthRange(0.0, OVERLAY_DEPTH_FAR);
    matrix_identity(matrix_projection);
    matrix_perspective(matrix_projection, OVERLAY_FOV, static_cast<float>(settings.xres) / settings.yres,
                       OVERLAY_NEAR, OVERLAY_FAR);
    matrix_identity(matrix_view);
    matrix_upload_p();
}

void draw_tool_row(const player_record& p, float now)
{
    const tool_row row = hud_ingame_tool_row(p, local_counters);
    for (int i = 0; i < row.count; i++) {
        const tool_row_entry& e = row.entries[i];
        kv6_model& m = models[e.model];
        if (e.model == MODEL_BLOCK) {
            m.red = p.block_color[0] / 255.0f;
            m.green = p.block_color[1] / 255.0f;
            m.blue = p.block_color[2] / 255.0f;
        }
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, e.x, e.y, TOOL_ROW_DEPTH);
        matrix_rotate(matrix_model, now * TOOL_ROW_TURN, 0.0f, 1.0f, 0.0f);
        matrix_translate(matrix_model, (m.xpivot - m.xsiz / 2) * TOOL_ROW_VOXEL,
                         (m.zpivot - m.zsiz / 2) * TOOL_ROW_VOXEL, (m.ypivot - m.ysiz / 2) * TOOL_ROW_VOXEL);
        if (e.held)
            matrix_scale_uniform(matrix_model, TOOL_ROW_HELD_SCALE);
        matrix_upload();
        kv6_render(m, p.team);
    }
}

// Two figures facing the viewer a little to either side: upright, the spade held still (an
// animation time far in the future), standing at the origin of their own placement.
void draw_side_figures()
{
    player_record figure{};
    figure.orientation = {1.0f, 0.0f, 0.0f};
    figure.shown_orientation = {1.0f, 0.0f, 0.0f};
    figure.tool_animation_time = std::numeric_limits<float>::max();
    figure.alive = 1;
    struct placement {
        float x;
        float turn;
    };
    constexpr std::array<placement, 2> PLACES = {{{-1.4f, -67.5f}, {1.4f, -112.5f}}};
    for (uint8_t team = 0; team < PLACES.size(); team++) {
        figure.team = team;
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, PLACES[team].x, -2.0f, -3.0f);
        matrix_rotate(matrix_model, PLACES[team].turn, 0.0f, 1.0f, 0.0f);
        matrix_upload();
        player_render(figure, PREVIEW_ID);
    }
}

// Rifle, SMG and shotgun in the order of the menu's keys, each turning about the middle of
// its box.
void draw_gun_row(float now)
{
    const int team = hud_ingame_gun_row_team();
    for (const gun_row_entry& g : GUNS) {
        kv6_model& m = models[g.model];
        const float s = m.scale;
        matrix_identity(matrix_model);
        matrix_translate(matrix_model, g.x, GUN_ROW_Y, GUN_ROW_DEPTH);
        matrix_rotate(matrix_model, now * OVERLAY_TURN, 0.0f, 1.0f, 0.0f);
        matrix_translate(matrix_model, s * (m.xpivot - m.xsiz * 0.5f), s * (m.zpivot - m.zsiz * 0.5f),
                         s * (m.ypivot - m.ysiz * 0.5f));
        matrix_upload();
        kv6_render(m, team);
    }
}

void draw_objective(const objective_icon& icon, float now)
{
    kv6_model& m = models[icon.model];
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, 0.0f, -(m.zsiz * 0.5f + m.zpivot) * m.scale, OBJECTIVE_DEPTH);
    matrix_rotate(matrix_model, now * OVERLAY_TURN, 0.0f, 1.0f, 0.0f);
    matrix_upload();
    glViewport(static_cast<int>(OBJECTIVE_SHIFT_X * settings.xres), static_cast<int>(OBJECTIVE_SHIFT_Y * settings.yres),
               settings.xres, settings.yres);
    kv6_render(m, icon.team);
    glViewport(0, 0, settings.xres, settings.yres);
}

}  // namespace

overlay_plan hud_ingame_overlay_plan(int camera_mode, bool map_loading, bool raising, int menu)
{
    if (map_loading)
        return {};
    return {
        .tool_row = camera_mode == CAMERA_FIRST_PERSON && raising,
        .side_figures = menu == HUD_MENU_TEAM,
        .gun_row = menu == HUD_MENU_GUN,
        .objective = true,
    };
}

uint8_t hud_ingame_overlay_buttons(const player_record& p, int camera_mode)
{
    const bool sprinting = p.keys & KEY_BIT_SPRINT;
    if (camera_mode == CAMERA_FIRST_PERSON && (sprinting || p.raising))
        return p.buttons & ~BUTTON_BIT_SECONDARY;
    return p.buttons;
}

tool_row hud_ingame_tool_row(const player_record& p, const local_counters_record& counters)
{
    const std::array<bool, 4> available = {
        true,
        counters.blocks > 0,
        counters.clip + counters.reserve > 0,
        counters.grenades > 0,
    };
    const std::array<int, 4> tool_models = {MODEL_SPADE, MODEL_BLOCK, tool_row_gun_model(p.weapon), MODEL_GRENADE};
    tool_row row;
    for (uint8_t k = 0; k < available.size(); k++) {
        if (!available[k])
            continue;
        const bool held = p.tool == k;
        row.entries[row.count++] = {
            .tool = k,
            .model = tool_models[k],
            .x = TOOL_ROW_LEFT + TOOL_ROW_STEP * k,
            .y = held ? TOOL_ROW_HELD_Y : TOOL_ROW_Y,
            .held = held,
        };
    }
    return row;
}

objective_icon hud_ingame_objective(const player_record& p, uint8_t id, const game_mode_record& mode)
{
    if (mode.mode == MODE_CTF) {
        // Only the enemy intel can be carried; bit t of the flags says team t's intel is.
        if (!in_a_team(p.team))
            return {};
        const int enemy = 1 - p.team;
        const ctf_state& ctf = mode.ctf;
        if ((ctf.intel_flags & (1 << enemy)) && ctf.intel[enemy].carrier == id)
            return {.shown = true, .model = MODEL_INTEL, .team = enemy};
        return {};
    }
    if (mode.mode == MODE_TC) {
        const tc_state& tc = mode.tc;
        for (int i = 0; i < std::min<int>(tc.count, TERRITORY_MAX); i++) {
            const glm::vec3 d = world_from_protocol(tc.territories[i].position) - p.position;
            if (d.x * d.x + d.y * d.y + d.z * d.z <= TERRITORY_NEAR_SQUARED)
                return {.shown = true, .model = MODEL_COMMAND_POST, .team = tc.territories[i].team};
        }
    }
    return {};
}

int hud_ingame_gun_row_team()
{
    return network_joined ? me().team : chosen_team;
}

static void hud_ingame_render_3D()
{
    set_overlay_camera();
    player_record& p = me();
    p.buttons = hud_ingame_overlay_buttons(p, camera_mode);
    const overlay_plan plan = hud_ingame_overlay_plan(camera_mode, map_loading, p.raising, hud_menu);
    const float now = gamestate_now();
    if (plan.tool_row)
        draw_tool_row(p, now);
    if (plan.side_figures)
        draw_side_figures();
    if (plan.gun_row)
        draw_gun_row(now);
    if (!plan.objective)
        return;
    const objective_icon icon = hud_ingame_objective(p, local_player_id, game_mode_state);
    if (icon.shown)
        draw_objective(icon, now);
}

overlay_box hud_ingame_gun_box(int gun, float width, float height)
{
    const gun_row_entry& g = GUNS[std::clamp(gun, 0, 2)];
    const kv6_model& m = models[g.model];
    const float half_width = 0.5f * m.scale * float(m.xsiz);
    const float half_length = 0.5f * m.scale * float(m.ysiz);
    const float half_height = 0.5f * m.scale * float(m.zsiz);
    const float focal = 1.0f / std::tan(OVERLAY_FOV / 2);
    const float aspect = height > 0 ? width / height : 1.0f;
    overlay_box box{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    const auto extend = [&](float x, float y, float depth) {
        const float sx = (focal / aspect * x / depth + 1) / 2 * width, sy = (focal * y / depth + 1) / 2 * height;
        box = {std::min(box.left, sx), std::min(box.bottom, sy), std::max(box.right, sx), std::max(box.top, sy)};
    };
    // The corners of the model's box over a whole turn about its middle: a gun turned
    // end-on brings its near end lowest and furthest out, broadside it is widest.
    constexpr int TURN_STEPS = 180;
    for (int step = 0; step < TURN_STEPS; step++) {
        const float turn = 2 * std::numbers::pi_v<float> * float(step) / TURN_STEPS;
        const float c = std::cos(turn), s = std::sin(turn);
        for (const float across : {-half_width, half_width})
            for (const float along : {-half_length, half_length}) {
                const float x = g.x + across * c + along * s, depth = -GUN_ROW_DEPTH - across * s + along * c;
                extend(x, GUN_ROW_Y - half_height, depth);
                extend(x, GUN_ROW_Y + half_height, depth);
            }
    }
    return box;
}
