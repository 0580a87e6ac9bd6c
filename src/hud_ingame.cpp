/*
 * Turns keyboard and mouse input on the in-game screen into tool switches, camera turns, menu
 * steps and messages to the server. The window reaches it through the callbacks that
 * hud_ingame_setup stores in hud_ingame. Keys act on release and go through key_released, unless
 * the chat is being typed, when the chat takes them all. The state shared by the handlers is the
 * open menu, the exit prompt, the held mouse buttons and the last cursor position. Most tool and
 * colour actions apply to the local player's record first and are then reported to the server
 * where a message exists for them.
 */
#include "hud_ingame.h"

#include "blockphysics.h"
#include "camera.h"
#include "chat.h"
#include "config.h"
#include "gamestate.h"
#include "hud.h"
#include "log.h"
#include "movement.h"
#include "network.h"
#include "packets.h"
#include "sound.h"
#include "texture.h"
#include "voxelmap.h"
#include "weapons.h"
#include "window.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <mutex>
#include <shared_mutex>

int hud_menu = HUD_MENU_NONE;
bool exit_prompt = false;
// Which action buttons are down now; it changes on press and on release, so other code can read it
// as a held state.
action_flags ingame_actions;

namespace {

// Binding ids of the key table that the in-game screen reacts to.
enum binding_ids {
    BIND_SNEAK = 5,
    BIND_CROUCH = 6,
    BIND_COLOR_UP = 9,
    BIND_COLOR_DOWN = 10,
    BIND_COLOR_LEFT = 11,
    BIND_COLOR_RIGHT = 12,
    BIND_QUIT = 14,
    BIND_YES = 15,  // Y and Z, for either keyboard layout
    BIND_NO = 16,
    BIND_RELOAD = 17,
    BIND_TOOL_SPADE = 18,
    BIND_TOOL_GRENADE = 21,
    BIND_COLOR_SAMPLE = 22,
    BIND_TYPING_GLOBAL = 23,
    BIND_CAMERA_F1 = 24,
    BIND_CAMERA_F4 = 27,
    BIND_CHANGE_TEAM = 28,
    BIND_CHANGE_WEAPON = 29,
    BIND_VOLUME_UP = 33,
    BIND_VOLUME_DOWN = 34,
    BIND_CHAT_COMMAND = 38,
    BIND_LAST_TOOL = 40,
    BIND_CHOICE_1 = 44,
    BIND_CHOICE_3 = 46,
};

constexpr int KEY_ACTION_RELEASE = 0;
constexpr int MOUSE_PRESS = 0;
constexpr int MOUSE_RELEASE = 1;
constexpr int BUTTON_LEFT = 0, BUTTON_MIDDLE = 1, BUTTON_RIGHT = 2;

constexpr float HELD_ACTION_DELAY = 0.8f;
constexpr float SWITCH_LOCK = 0.3f;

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
    // An open menu counts as not being in first person, which blocks tool keys, reloading and
    // colour moves while it is shown.
    return camera_mode == CAMERA_FIRST_PERSON && hud_menu == HUD_MENU_NONE;
}

bool in_a_team(uint8_t team)
{
    return team == 0 || team == 1;
}

// --- tools ---

void switch_tool(uint8_t tool)
{
    // Does not record the tool being left; callers must store previous_tool beforehand. The timers
    // are restarted last, so a held button cannot act at once with the new tool.
    me().tool = tool;
    sound_create_local(SOUND_SWITCH);
    hud_ingame_restart_tool_timers(gamestate_now());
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
        // Takes the first tool in the order that has something left, and stays on the spade if
        // there is none. With no blocks and an empty gun but one grenade, the answer is the
        // grenade.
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
    // The four tool bindings are consecutive, so 18 to 21 become tools 0 to 3. Renumbering either
    // side breaks this mapping.
    const uint8_t tool = static_cast<uint8_t>(binding - BIND_TOOL_SPADE);
    // Choosing the tool already in hand must do nothing, or previous_tool would become the current
    // tool and the last-tool key would have nothing to return to.
    if (!first_person() || me().tool == tool)
        return;
    local_counters.previous_tool = me().tool;
    switch_tool(tool);
}

void swap_last_tool()
{
    // The two tools trade places, so pressing the key again brings back the first one.
    const uint8_t current = me().tool;
    me().tool = local_counters.previous_tool;
    local_counters.previous_tool = current;
    hud_ingame_restart_tool_timers(gamestate_now());
}

void reload()
{
    if (!first_person() || me().tool != TOOL_GUN || local_counters.reloading)
        return;
    const int magazine = weapon_magazine_size(me().weapon);
    // Refuses when the reserve is empty or the clip is full. A magazine of 10 with 10 in the clip
    // leaves 0 to fill, so no reload starts.
    if (std::min<int>(magazine, local_counters.reserve) <= 0 || magazine - local_counters.clip <= 0)
        return;
    // This flag stops a second reload from restarting the timer. The rounds are not moved here:
    // the message below carries the clip and reserve as they were before the reload.
    local_counters.reloading = true;
    local_counters.reload_start = gamestate_now();
    constexpr std::array<sound_id, 3> RELOAD_SOUNDS = {SOUND_SEMIRELOAD, SOUND_SMGRELOAD, SOUND_SHOTGUNRELOAD};
    // The sounds are indexed by weapon number, so a number outside the table reloads silently.
    if (me().weapon < RELOAD_SOUNDS.size())
        sound_create_local(RELOAD_SOUNDS[me().weapon]);
    if (network_connected)
        network_send_message(packet_reload{
            .player = local_player_id, .clip = local_counters.clip, .reserve = local_counters.reserve});
}

// --- block colour ---

std::array<uint8_t, 3> unpack_color(uint32_t rgb)
{
    // Red sits in the low byte and the narrowing casts drop the higher bits: 0x0A141E becomes 30,
    // 20, 10.
    return {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
}

std::array<uint8_t, 3> palette_step(const std::array<uint8_t, 3>& color, int binding)
{
    for (int row = 0; row < PALETTE_SIDE; row++)
        for (int column = 0; column < PALETTE_SIDE; column++) {
            // The position in the palette is not stored but found again by colour. If a colour
            // occurs twice, the first match in row order is used; a sampled colour that is not in
            // the palette ends at PALETTE_MISS_COLOR.
            if (unpack_color(texture_palette_color(column, row)) != color)
                continue;
            // The side is added first because the remainder of a negative number is negative: -1
            // becomes 7, and 8 becomes 0.
            const auto wrap = [](int v) { return (v + PALETTE_SIDE) % PALETTE_SIDE; };
            const int new_row = wrap(row + (binding == BIND_COLOR_DOWN) - (binding == BIND_COLOR_UP));
            const int new_column = wrap(column + (binding == BIND_COLOR_RIGHT) - (binding == BIND_COLOR_LEFT));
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
        // The components of fog_color must lie between 0 and 1, since converting a float that does
        // not fit the byte is undefined.
        const glm::vec3 sky = fog_color * 255.0f;
        return {uint8_t(sky.r), uint8_t(sky.g), uint8_t(sky.b)};
    }
    const glm::ivec3 v = hit.voxel;
    uint32_t stored = 0;  // blue in the low byte, as the map keeps it
    {
        // The lock covers only the map read; the colour is copied out, so the damage lookup and
        // shading run without it.
        std::shared_lock hold(map_lock);
        stored = voxel_map_get_color(&game_map, v.x, v.y, v.z);
    }
    // Damage is keyed with the height counted from the opposite end and in second place, unlike
    // the voxel. A voxel z of 0 becomes MAP_SIZE_Z - 1.
    const block_damage_entry* entry = block_damage.lookup(block_key(v.x, int(MAP_SIZE_Z) - 1 - v.z, v.y));
    const float damage = entry ? float(entry->damage) : 0.0f;
    // Keeps a quarter of the brightness even at full damage: 0 gives 1, 50 gives 0.625 and 100
    // gives 0.25.
    const float shade = (100.0f - damage) / 100.0f * 0.75f + 0.25f;
    const auto channel = [&](int shift) { return uint8_t(float((stored >> shift) & 0xFF) * shade); };
    // The stored colour has blue lowest, so red is taken from bit 16 to return the channels in
    // red, green, blue order.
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
    // The scan starts from the camera rather than the player's position, so it samples what is at
    // the centre of the view.
    me().block_color = sampled_color(hit_scan(local_player_id, camera_position, camera_direction(), PICK_RANGE));
    network_send_message(packet_block_color{.player = local_player_id, .color = me().block_color});
}

// --- volume ---

void change_volume(int delta)
{
    // Clamped before use, so at either end of the range the key only repeats the same volume line.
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
    // Offline the choice only closes the menu. A joined player asks for a team change. Before
    // joining, a spectator needs no gun and the join request goes out at once, while for the other
    // teams the choice is kept in chosen_team until choose_weapon sends it.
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
    // Before joining, this is the second step of the join and sends the team remembered by
    // choose_team along with the weapon.
    if (network_connected && network_joined)
        network_send_message(packet_change_weapon{.player = local_player_id, .weapon = weapon});
    else if (network_connected)
        send_join_request(chosen_team, weapon);
    hud_menu = HUD_MENU_NONE;
}

void menu_choice(int binding)
{
    // Gives 0 to 2, as key_released passes only the three choice keys; TEAMS is indexed with it
    // unchecked.
    const int choice = binding - BIND_CHOICE_1;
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
    const int opens = binding == BIND_CHANGE_TEAM ? HUD_MENU_TEAM : HUD_MENU_GUN;
    // first_person requires that no menu is open, so the key of one menu cannot replace the other,
    // only close its own.
    if (first_person())
        hud_menu = opens;
    else if (hud_menu == opens && menu_closable())
        hud_menu = HUD_MENU_NONE;
}

// --- exit prompt ---

void set_exit_prompt(bool open)
{
    exit_prompt = open;
    // An open prompt frees the cursor, and closing it captures the cursor again.
    window_capture_cursor(!open);
}

void quit_key()
{
    // While the player still has to join, the menu must stay open, so the key toggles the prompt
    // over it. That leaves a way out of the game without choosing a team. In other cases an open
    // menu is closed first, and the prompt takes another press.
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
    // The same key confirms the prompt or, when none is open, starts a team chat line.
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
    if (binding >= BIND_CAMERA_F1 && binding <= BIND_CAMERA_F4) {
        // F1 to F4 become modes 0 to 3, overview to follow; the falling mode cannot be chosen by
        // key.
        camera_mode = binding - BIND_CAMERA_F1;
    } else if (binding == BIND_SNEAK) {
        log_debug("%f,%f,%f,%f,%f", camera_position.x, camera_position.y, camera_position.z, camera_rot_y,
                  camera_rot_x);
        local_player_place(OFFLINE_PLACE);
    } else if (binding == BIND_CROUCH) {
        me().alive = !me().alive;
    }
}

void key_released(int binding)
{
    switch (binding) {
    // The case ranges rely on the ids in binding_ids being consecutive; a new id placed inside a
    // range would be caught by it.
    case BIND_CAMERA_F1 ... BIND_CAMERA_F4:
    case BIND_CROUCH:
        offline_key(binding);
        break;
    // This key has two independent uses: the offline placement, and switching follow_view in the
    // spectator and follow modes.
    case BIND_SNEAK:
        offline_key(binding);
        if (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW)
            follow_view = !follow_view;
        break;
    case BIND_LAST_TOOL:
        swap_last_tool();
        break;
    case BIND_VOLUME_UP:
    case BIND_VOLUME_DOWN:
        change_volume(binding == BIND_VOLUME_UP ? 1 : -1);
        break;
    case BIND_CHAT_COMMAND:
        chat_start(TYPING_GLOBAL, "/");
        break;
    case BIND_TYPING_GLOBAL:
        chat_start(TYPING_GLOBAL, "");
        break;
    case BIND_YES:
        yes_key();
        break;
    case BIND_NO:
        if (exit_prompt)
            set_exit_prompt(false);
        break;
    case BIND_QUIT:
        quit_key();
        break;
    case BIND_TOOL_SPADE ... BIND_TOOL_GRENADE:
        select_tool_key(binding);
        break;
    case BIND_COLOR_UP ... BIND_COLOR_RIGHT:
        move_block_color(binding);
        break;
    case BIND_RELOAD:
        reload();
        break;
    case BIND_COLOR_SAMPLE:
        sample_block_color();
        break;
    case BIND_CHANGE_TEAM:
    case BIND_CHANGE_WEAPON:
        menu_key(binding);
        break;
    case BIND_CHOICE_1 ... BIND_CHOICE_3:
        menu_choice(binding);
        break;
    default:
        break;
    }
}

// --- follow camera ---

bool followable(const player_record& p)
{
    // A player in team 0 or 1 may follow only that team's members; anyone else may follow players
    // of both teams, but not other spectators.
    const uint8_t own_team = me().team;
    return p.connected && (in_a_team(own_team) ? p.team == own_team : in_a_team(p.team));
}

void follow_nearest()
{
    // Copied because the loop overwrites followed_player as it finds closer candidates. The
    // present target is skipped, so the click moves on to someone else, or changes nothing if
    // nobody qualifies.
    const int current = followed_player;
    float nearest = std::numeric_limits<float>::max();
    for (int id = 0; id < PLAYER_COUNT; id++) {
        const player_record& p = players[id];
        if (id == current || !p.alive || !followable(p))
            continue;
        const glm::vec3 d = p.position - camera_position;
        // The squared distance orders the players just as the true one does, so no square root is
        // needed.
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
        // The modulo wraps past the last slot. Unlike follow_nearest, this walk does not ask
        // whether the player is alive, and it leaves the target as it is when nobody can be
        // followed.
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

void hud_ingame_restart_tool_timers(float now)
{
    player_record& p = me();
    // Only a button that is held has its next action put off. With now at 10 and the primary
    // button down, primary_time becomes 10.8, while tool_use_time is 10.3 whether or not a button
    // is held.
    if (ingame_actions.primary)
        p.primary_time = now + HELD_ACTION_DELAY;
    if (ingame_actions.secondary)
        p.secondary_time = now + HELD_ACTION_DELAY;
    p.tool_switch_time = now;
    p.raise_time = now;
    p.raising = 1;
    p.tool_use_time = now + SWITCH_LOCK;
}

void hud_ingame_init()
{
    chat_stop();
    exit_prompt = false;
    window_capture_cursor(true);
    // Must follow the capture, which moves the cursor. If no position is available, previous_known
    // is false and the first reported motion only sets the origin.
    previous_known = window_cursor_position(previous_x, previous_y);
}

void hud_ingame_keyboard(int binding, int action, int ctrl, int)
{
    // While typing, presses and repeats are passed on too, and no game key acts, so letters in a
    // message do not switch tools or open menus.
    if (chat_typing) {
        chat_keyboard(binding, action, ctrl);
        return;
    }
    if (action == KEY_ACTION_RELEASE)
        key_released(binding);
}

void hud_ingame_mouselocation(double x, double y)
{
    const double dx = x - previous_x, dy = y - previous_y;
    const bool measured = previous_known;
    // The origin is updated even when the motion is ignored, so closing the exit prompt does not
    // turn the view by the whole distance the cursor travelled meanwhile.
    previous_x = x;
    previous_y = y;
    previous_known = true;
    if (exit_prompt || !measured)
        return;
    const bool aiming = camera_mode == CAMERA_FIRST_PERSON && me().tool == TOOL_GUN &&
                        (me().buttons & BUTTON_BIT_SECONDARY);
    // At a sensitivity of 5 a pixel turns by 0.002 radians, so 100 pixels turn by 0.2, or by 0.1
    // when aiming.
    const float k = (aiming ? AIMING_LOOK_FACTOR : 1.0f) * settings.mouse_sensitivity * LOOK_SCALE;
    camera_rot_y -= k * static_cast<float>(dx);
    camera_rot_x += k * static_cast<float>(settings.inverty ? -dy : dy);
    // The limits keep the view just short of straight up and straight down.
    camera_rot_x = std::clamp(camera_rot_x, ROT_X_MIN, ROT_X_MAX);
    // The heading wraps rather than stops; one correction is enough for any motion smaller than a
    // full turn.
    if (camera_rot_y < 0)
        camera_rot_y += FULL_TURN;
    else if (camera_rot_y >= FULL_TURN)
        camera_rot_y -= FULL_TURN;
}

void hud_ingame_mouseclick(double, double, int button, int action, int)
{
    const bool pressed = action == MOUSE_PRESS;
    if (action != MOUSE_PRESS && action != MOUSE_RELEASE)
        return;
    // Both press and release are stored here, whereas the camera reacts to the press alone. The
    // middle button has no held state.
    if (button == BUTTON_LEFT)
        ingame_actions.primary = pressed;
    else if (button == BUTTON_RIGHT)
        ingame_actions.secondary = pressed;
    if (pressed)
        camera_click(button);
}

void hud_ingame_mousescroll(double yoffset)
{
    if (camera_mode != CAMERA_FIRST_PERSON || yoffset == 0)
        return;
    player_record& p = me();
    // While a tool is still being raised, the earlier previous_tool is kept. Scrolling quickly
    // from spade over block to gun thus leaves the spade as the tool to return to, not the block
    // that was only passed.
    if (!p.raising)
        local_counters.previous_tool = p.tool;
    switch_tool(yoffset < 0 ? next_tool_towards(p.tool) : next_tool_away(p.tool));
}

void hud_ingame_setup()
{
    // Has to run before hud_change enters this screen, because a callback that is still null is
    // skipped and the cursor would not be captured.
    hud_ingame.init = hud_ingame_init;
    hud_ingame.input_keyboard = hud_ingame_keyboard;
    hud_ingame.input_mouselocation = hud_ingame_mouselocation;
    hud_ingame.input_mouseclick = hud_ingame_mouseclick;
    hud_ingame.input_mousescroll = hud_ingame_mousescroll;
    hud_ingame.input_touch = [] {};
    hud_ingame.render_world = true;
}
