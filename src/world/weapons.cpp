/*
 * Turns the local player's input, and the button bits of other players, into gunfire, spade work,
 * block building and grenade throws. Presses and releases enter through weapons_action, held
 * buttons through weapons_local_update and weapons_spade_update; each casts a ray or picks a cell,
 * then leaves sounds and packets in the outbox. Block changes go out as requests, and the map is
 * not edited here. The steps share local_counters, the player's tool timers, pin_pulled and
 * block_drag, so a press prepares state that a later update or release consumes. tool_rules_update
 * settles the tool, the raise state and the button bits the others read.
 */
#include "world/weapons.h"

#include "base/cell.h"
#include "world/blockphysics.h"
#include "world/camera.h"
#include "world/effects.h"
#include "world/feedback.h"
#include "base/keybindings.h"
#include "world/movement.h"
#include "world/voxelmap.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <glm/geometric.hpp>

weapon_stats weapon_table(int weapon)
{
    // Against FULL_DAMAGE of 100 a block takes two rifle hits (50 each), three from the SMG (34
    // each, 102 capped to 100) or five shotgun pellets (20 each).
    switch (weapon) {
    case WEAPON_RIFLE:
        return {0.5f, 0.006f, 1, 50, 0.05f, 0.0001f};
    case WEAPON_SMG:
        return {0.1f, 0.012f, 1, 34, 0.0125f, 0.00005f};
    case WEAPON_SHOTGUN:
        return {1.0f, 0.024f, 8, 20, 0.1f, 0.0002f};
    default:
        // An unknown weapon gets zero pellets, so the pellet loop in shoot casts no ray for it.
        return {0, 0, 0, 0, 0, 0};
    }
}

// The start cell has meaning while active is set: secondary_press fills both, secondary_release
// clears active and reads the start.
block_drag_record block_drag;
// The button bits last queued for the server; reported_buttons_change compares against them and
// updates them.
uint8_t reported_buttons = 0;

namespace {

// One generator state serves all bullet spread, so shots re-enacted for other players advance the
// same sequence as the local player's.
uint32_t spread_state = 1;

constexpr float SWITCH_READY_SECONDS = 0.5f;   // a tool is usable this long after a switch
// A switch holds back a held action's next use and locks the new tool while it comes up.
constexpr float HELD_ACTION_DELAY = 0.8f;
constexpr float SWITCH_LOCK = 0.3f;
// While the new tool comes up, a held action is pushed back this far each frame.
constexpr float SWITCH_HELD_ACTION_DELAY = 0.5f;
constexpr float DESTROY_REQUEST_GAP = 5.0f;    // one destroy request per block in this time
constexpr int FULL_DAMAGE = 100;
constexpr float SHELL_SECONDS = 0.5f;
constexpr float MAGAZINE_SECONDS = 2.5f;
constexpr int SHOTGUN_SHELLS = 6;
constexpr float TRACER_SPEED = 8.0f;
constexpr float CASING_SPEED = 3.5f;
constexpr float BLOOD_SPEED = 3.5f;
constexpr float BLOOD_SIZE = 0.4f;
constexpr uint32_t BLOOD_RED = 255;
constexpr float SPADE_RANGE = 4.0f;
constexpr int SPADE_DAMAGE = 50;
constexpr int SPADE_HIT_PART = 4;
constexpr float SPADE_SWING_SECONDS = 0.2f;
constexpr float DIG_SECONDS = 1.0f;
// Compared with a squared distance, so the reach is 5 units.
constexpr float BUILD_REACH_SQUARED = 25.0f;
constexpr float FUSE_SECONDS = 3.0f;
constexpr int MAX_BLOCKS = 50;

enum block_actions : uint8_t { BLOCK_BUILD = 0, BLOCK_DESTROY = 1, BLOCK_DIG = 2 };
enum animation_kinds : uint8_t { ANIMATION_NONE = 0, ANIMATION_SWING = 1, ANIMATION_DIG = 2 };

// Set by a primary press with a ready grenade; cleared by the release or by grenade_hold_check
// when the fuse runs out in the hand, so one press gives at most one grenade.
bool pin_pulled = false;

// A use of the local player's tools: what it works on, the player, what the frame's input
// says and where the use leaves its sounds and messages. Nothing is queued for the server
// while not connected.
struct tool_use {
    const world_scene& scene;
    player_record& me;
    const player_input& input;
    world_outbox& out;

    template <class T>
    void send(const T& message) const
    {
        // Offline the message is dropped without notice, so callers that also change local state
        // must decide for themselves whether that change should still happen.
        if (input.connected)
            out.packets.push_back({T::id, packet_payload(message)});
    }
};


bool first_person(const player_input& input)
{
    return camera_mode == CAMERA_FIRST_PERSON && !input.menu_open;
}

sound_id shot_sound(int weapon)
{
    // The order must follow the weapon numbers, which index the table directly; numbers above the
    // shotgun fall back to the rifle's sound.
    static constexpr sound_id SOUNDS[] = {SOUND_SEMISHOOT, SOUND_SMGSHOOT, SOUND_SHOTGUNSHOOT};
    return SOUNDS[weapon <= WEAPON_SHOTGUN ? weapon : WEAPON_RIFLE];
}

// World centre of a map cell.
glm::vec3 cell_centre(glm::ivec3 map_cell)
{
    // Map z runs downward and world y upward, and map y becomes world z. Cell (10, 20, 62) has its
    // centre at (10.5, 1.5, 20.5).
    return {static_cast<float>(map_cell.x) + 0.5f, static_cast<float>(63 - map_cell.z) + 0.5f,
            static_cast<float>(map_cell.y) + 0.5f};
}

int cell_height(glm::ivec3 map_cell)
{
    // Layers counted from the bottom of a map 64 high: z = 63 gives 0, z = 62 gives 1. The limits
    // on digging and building are stated in this height.
    return 63 - map_cell.z;
}

glm::vec3 spread_direction(glm::vec3 orientation, float spread)
{
    // Each axis moves by the difference of two draws, which favours small offsets. The difference
    // spans -32767 to 32767, so the offset reaches about twice the spread: 0.012 for a spread of
    // 0.006. Separate statements fix which draw is subtracted, so a given seed repeats the same
    // shots. The result is not normalised.
    for (int axis = 0; axis < 3; ++axis) {
        const float a = static_cast<float>(spread_draw());
        const float b = static_cast<float>(spread_draw());
        orientation[axis] += (a - b) / 16383.0f * spread;
    }
    return orientation;
}

// Blood where the part was hit: raised for the head and arms, lowered for the legs.
void blood_at(const player_record& target, int part)
{
    float rise = 0;
    if (part == BODY_HEAD)
        rise = 1.0f;
    else if (part == BODY_ARMS)
        rise = 0.25f;
    else if (part == BODY_LEGS)
        rise = -1.0f;
    particle_burst(BLOOD_RED, target.view_position + glm::vec3(0, rise, 0), BLOOD_SPEED, BLOOD_SIZE);
}

void player_struck(const world_scene& scene, const hit_result& hit, world_outbox& out)
{
    out.sound_sticky(hit.part == BODY_HEAD ? SOUND_WHACK : SOUND_HITPLAYER, hit.player);
    blood_at(scene.players[hit.player], hit.part);
}

void debris_before(const voxel_map& map, const hit_result& hit)
{
    // The colour comes from the struck voxel, but the debris starts in the cell recorded as
    // previous to it.
    block_debris(effects_voxel_color(map, hit.voxel.x, hit.voxel.y, hit.voxel.z), cell_centre(hit.previous));
}

// Adds damage to the block's entry; true when a destroy request is due. The request time
// is taken whenever the damage is full and the last request is old enough, even for a block
// too low to be destroyed, so such a block is not asked for again within the gap.
bool damage_block(glm::ivec3 voxel, int damage)
{
    const float now = gamestate_now();
    // The key takes world axis order, with height in the middle, not the map's x, y, z.
    const uint32_t key = block_key(voxel.x, cell_height(voxel), voxel.y);
    block_damage_entry* entry = block_damage.lookup(key);
    if (!entry)
        entry = block_damage.insert(key, block_damage_entry{});
    // Capped so that further hits leave the entry at exactly 100, which keeps the comparison below
    // true for each later hit.
    entry->damage = std::min(entry->damage + damage, FULL_DAMAGE);
    entry->last_hit = now;
    if (entry->damage < FULL_DAMAGE || !(now - entry->last_request > DESTROY_REQUEST_GAP))
        return false;
    entry->last_request = now;
    // The two lowest layers yield false even at full damage, so the caller shows debris instead of
    // sending a request.
    return cell_height(voxel) > 1;
}

void send_block_edit(const tool_use& use, uint8_t action, glm::ivec3 cell)
{
    use.send(packet_block_edit{local_player_id, action, cell.x, cell.y, cell.z});
}

void send_pointing(const tool_use& use)
{
    const player_record& me = use.me;
    // Must come before reported_buttons_change, which records the buttons as sent; offline that
    // would suppress the packet once a connection exists.
    if (!use.input.connected)
        return;
    if (reported_buttons_change(me.buttons))
        use.send(packet_buttons{local_player_id, me.buttons});
    // Sent on each call, unlike the buttons. It is the player's own orientation, without the
    // spread of the pellet.
    use.send(packet_orientation{protocol_direction_from_world(me.orientation)});
}

// The hit goes to the server, which decides the damage; the marker shows that it went.
void report_hit(const tool_use& use, const hit_result& hit, uint8_t part)
{
    if (!use.input.connected)
        return;
    use.send(packet_shot_hit{static_cast<uint8_t>(hit.player), part});
    combat_feedback.hit_time = gamestate_now();
}

void recoil(const player_record& me, const weapon_stats& w)
{
    const auto millis = [] { return static_cast<int64_t>(gamestate_now() * 1000.0f); };
    float v = w.vertical_recoil;
    // The clock stands in for a random number: its low nine bits give -255.5 to 255.5 and the next
    // bit may flip the sign. At 1300 ms the low bits are 276, so a coefficient of 0.0001 gives
    // 0.00205, negated because bit 0x200 is clear.
    float h = w.horizontal_recoil * (static_cast<float>(millis() & 0x1FF) - 255.5f);
    if (!(millis() & 0x200))
        h = -h;
    const bool aiming = me.buttons & BUTTON_BIT_SECONDARY;
    constexpr uint8_t MOVE_KEYS = KEY_BIT_FORWARD | KEY_BIT_BACKWARD | KEY_BIT_LEFT | KEY_BIT_RIGHT;
    // Moving without the sights doubles the kick and being airborne doubles it again, up to 4.
    // Crouching halves it on the ground only, so a crouched walk without sights comes back to 1.
    float scale = (me.keys & MOVE_KEYS) && !aiming ? 2.0f : 1.0f;
    if (me.airborne)
        scale *= 2.0f;
    else if (me.keys & KEY_BIT_CROUCH)
        scale *= 0.5f;
    v *= scale;
    h *= scale;
    const float oy = me.orientation.y;
    // The sideways kick fades as the view turns steep: full when level, about 0.59 of it at oy =
    // 0.9, none straight up or down. The fmax keeps a slightly overlong orientation from putting a
    // negative number under the root.
    camera_rot_y += std::sqrt(std::fmax(0.0f, 1.0f - oy * oy * oy * oy)) * h;
    // The clamp holds the angle just inside 0 and pi.
    camera_rot_x = std::clamp(camera_rot_x - v, 0.005f, 3.14f);
    // One turn added or removed is enough for an angle that was in range, since the largest kick
    // in the table is about 0.2 (0.0002 * 255.5 * 4).
    if (camera_rot_y < 0)
        camera_rot_y += 6.283f;
    else if (camera_rot_y > 6.283f)
        camera_rot_y -= 6.283f;
}

}  // namespace

uint32_t spread_draw()
{
    // A linear congruential step that relies on unsigned wraparound. Bits 16 to 30 are returned,
    // giving 0 to 32767; from state 1 the new state is 2745024 and the draw is 41.
    spread_state = spread_state * 214013u + 2531011u;
    return (spread_state >> 16) & 0x7FFF;
}

void spread_seed(uint32_t state)
{
    spread_state = state;
}

bool reported_buttons_change(uint8_t buttons)
{
    // A change is recorded as it is reported, so a second call with the same bits returns false.
    // Call it only when the packet is really going out.
    if (buttons == reported_buttons)
        return false;
    reported_buttons = buttons;
    return true;
}

namespace {

void shoot(const tool_use& use)
{
    // Fires without looking at the clip or the shot delay; gun_update checks both before the call
    // and takes the round afterwards.
    player_record& me = use.me;
    const weapon_stats w = weapon_table(me.weapon);
    float spread = w.spread;
    if (me.buttons & BUTTON_BIT_SECONDARY)
        spread *= 0.5f;
    // Sights and crouching combine, taking the rifle from 0.006 to 0.0015. The shotgun gains from
    // its sights but not from crouching.
    if ((me.keys & KEY_BIT_CROUCH) && me.weapon != WEAPON_SHOTGUN)
        spread *= 0.5f;
    const glm::vec3 eye = camera_player_eye(me);
    for (int pellet = 0; pellet < w.pellets; ++pellet) {
        const glm::vec3 direction = spread_direction(me.orientation, spread);
        const hit_result hit = hit_scan(use.scene, local_player_id, eye, direction, PICK_RANGE);
        // Queued before the pellet's hit or block request, so the server receives the aim and
        // buttons ahead of what they led to.
        send_pointing(use);
        if (hit.kind == HIT_BLOCK) {
            // Pellets of one shot add up on the same block: the fifth shotgun pellet can bring it
            // to 100 and send the request, while those after it fall within the request gap and
            // make debris.
            if (damage_block(hit.voxel, w.block_damage))
                send_block_edit(use, BLOCK_DESTROY, hit.voxel);
            else
                debris_before(use.scene.map, hit);
        } else if (hit.kind == HIT_PLAYER) {
            player_struck(use.scene, hit, use.out);
            report_hit(use, hit, static_cast<uint8_t>(hit.part));
        }
        tracer_create(use.scene, me.weapon, eye, direction * TRACER_SPEED + me.velocity);
    }
    recoil(me, w);
    use.out.sound_local(shot_sound(me.weapon));
    casing_eject(me.weapon, me.muzzle_position, me.muzzle_direction * CASING_SPEED, me.orientation);
}

void reload_progress(const player_record& me, float now, world_outbox& out)
{
    // Both kinds of reload measure from reload_start. The shotgun restarts it for each shell, so
    // shells already loaded are kept if the reload is broken off; other weapons move their rounds
    // in one step at the end.
    local_counters_record& lc = local_counters;
    if (me.weapon == WEAPON_SHOTGUN) {
        if (now - lc.reload_start >= SHELL_SECONDS) {
            // An empty reserve ends the reload too: there is no shell left to load.
            if (lc.reserve > 0 && lc.clip < SHOTGUN_SHELLS) {
                --lc.reserve;
                ++lc.clip;
                out.sound_local(SOUND_COCK);
            }
            lc.reload_start = now;
            if (lc.clip >= SHOTGUN_SHELLS || lc.reserve == 0)
                lc.reloading = false;
        }
    } else if (now - lc.reload_start >= MAGAZINE_SECONDS) {
        const int magazine = weapon_magazine_size(me.weapon);
        // Moves what is missing from the magazine, limited by the reserve: with a magazine of 10,
        // a clip of 4 and a reserve of 3, three rounds move, leaving 7 and 0. The lower bound of 0
        // stops a clip above the magazine size from feeding rounds back.
        const int moved = std::max(0, std::min({static_cast<int>(lc.reserve), magazine, magazine - lc.clip}));
        lc.reserve = static_cast<uint8_t>(lc.reserve - moved);
        lc.clip = static_cast<uint8_t>(lc.clip + moved);
        lc.reloading = false;
    }
}

void gun_update(const tool_use& use, float now)
{
    player_record& me = use.me;
    local_counters_record& lc = local_counters;
    // A reload advances whichever tool is held, and no shot is fired in a call that began with one
    // running.
    if (lc.reloading) {
        reload_progress(me, now, use.out);
        if (me.tool == TOOL_GUN) {
            // Stamped again on each call during the reload, so the gun becomes usable half a
            // second after the reload's last step rather than at once.
            me.tool_switch_time = me.raise_time = now;
            me.raising = 1;
        }
        return;
    }
    // A held primary button keeps firing through here, spaced by the shot delay; primary_press
    // itself does not shoot.
    if (now - me.tool_switch_time < SWITCH_READY_SECONDS || !use.input.primary || me.tool != TOOL_GUN ||
        lc.clip == 0)
        return;
    if (now - local_last_shot_time >= weapon_table(me.weapon).shot_delay) {
        shoot(use);
        if (lc.clip > 0)
            --lc.clip;
        local_last_shot_time = now;
    }
}

// A free cell a block may go into: above the two lowest layers, within reach, and not where
// the camera (the player's head) or the cell under it is.
bool buildable(glm::ivec3 cell)
{
    if (cell_height(cell) <= 1)
        return false;
    const glm::vec3 to_cell = cell_centre(cell) - camera_position;
    // Measured from the camera to the cell's centre; a distance of exactly 5 is already too far.
    if (!(glm::dot(to_cell, to_cell) < BUILD_REACH_SQUARED))
        return false;
    // The inverse of cell_centre's axis change. With the camera at height 2.6 its cell has z = 61,
    // and adding 1 to z names the cell beneath, z = 62, because z grows downward.
    const glm::ivec3 camera_cell = {cell_floor(camera_position.x), cell_floor(camera_position.z),
                                    63 - cell_floor(camera_position.y)};
    return cell != camera_cell && cell != camera_cell + glm::ivec3(0, 0, 1);
}

// Single placement, both ends of a drag and the click target all choose their cell here, so what
// is indicated and what is built follow the same rules.
std::optional<glm::ivec3> buildable_pick(const voxel_map& map)
{
    const auto picked = camera_pick(map);
    if (picked && buildable(picked->voxel))
        return picked->voxel;
    return std::nullopt;
}

// The block a swing of the spade would strike: what spade_swing hits, when it is a block.
std::optional<glm::ivec3> spade_target(const world_scene& scene)
{
    const hit_result hit = player_hit_scan(scene, local_player_id, SPADE_RANGE);
    // The same height limit as spade_swing. A block at height 1 counts as a target, although
    // damage_block does not ask for its destruction.
    if (hit.kind == HIT_BLOCK && cell_height(hit.voxel) > 0)
        return hit.voxel;
    return std::nullopt;
}

void block_place(const tool_use& use, float now)
{
    player_record& me = use.me;
    if (!use.input.primary || me.tool != TOOL_BLOCK || now - me.tool_use_time < SWITCH_READY_SECONDS ||
        local_counters.blocks == 0)
        return;
    if (const auto cell = buildable_pick(use.scene.map)) {
        // The timer restarts only when a cell was found, so holding the button over an unsuitable
        // spot tries again on the next call, while successful placements are half a second apart.
        me.tool_use_time = now;
        // The block is paid for when the request is made, without waiting for the server's answer.
        --local_counters.blocks;
        send_block_edit(use, BLOCK_BUILD, *cell);
    }
}

// The payload goes out and comes back through the same handler as other players' grenades.
void grenade_release(const tool_use& use, glm::vec3 position, glm::vec3 velocity, float fuse)
{
    packet_grenade_thrown packet;
    packet.player = local_player_id;
    packet.fuse = fuse;
    // The packet uses map axes: world (10, 5, 20) becomes (10, 20, 58). The velocity takes its own
    // conversion because a direction has no 63 offset.
    packet.position = {position.x, position.z, 63.0f - position.y};
    packet.velocity = protocol_direction_from_world(velocity);
    use.send(packet);
    grenade_add_thrown(packet, use.scene.players[local_player_id].team);
    // The count stops at zero instead of wrapping.
    if (local_counters.grenades > 0)
        --local_counters.grenades;
}

void grenade_hold_check(const tool_use& use, float now)
{
    player_record& me = use.me;
    // Exactly three seconds is not yet past the fuse; a release at that moment is handled by
    // primary_release with a fuse of 0.
    if (!pin_pulled || !use.input.primary || me.tool != TOOL_GRENADE || now - me.primary_time <= FUSE_SECONDS)
        return;
    // Held past its fuse: it falls at the feet and goes off there.
    grenade_release(use, me.position, glm::vec3(0), 0.0f);
    me.primary_time = now;
    me.tool_use_time = now;
    // Without this the later button release would throw a second grenade.
    pin_pulled = false;
}

bool grenade_ready(const player_record& me, float now)
{
    return me.tool == TOOL_GRENADE && now - me.tool_use_time >= SWITCH_READY_SECONDS && local_counters.grenades > 0;
}

void primary_press(const tool_use& use)
{
    player_record& me = use.me;
    const float now = gamestate_now();
    local_counters_record& lc = local_counters;
    if (me.tool == TOOL_GUN) {
        // Pressing fire breaks off a shotgun reload. Zeroed timers make the half-second checks
        // count from time 0, so the gun need not wait as it would after a completed reload, and an
        // empty one can report RELOAD in this same press.
        if (lc.reloading && me.weapon == WEAPON_SHOTGUN) {
            lc.reloading = false;
            me.tool_use_time = me.tool_switch_time = 0;
            me.raising = 0;
        }
        if (lc.clip == 0 && now - me.tool_use_time >= SWITCH_READY_SECONDS) {
            use.out.sound_local(SOUND_EMPTY);
            centre_message_show("RELOAD", TEXT_RED, 0.4f);
        }
    } else if (grenade_ready(me, now)) {
        use.out.sound_local(SOUND_PIN);
        // The fuse burns from this moment, while the grenade is still in the hand.
        me.primary_time = now;
        pin_pulled = true;
    }
}

void primary_release(const tool_use& use)
{
    // The pin is cleared before any check, so a release with the menu open or another tool in hand
    // discards the throw instead of leaving it pending.
    const bool pulled = pin_pulled;
    pin_pulled = false;
    const float now = gamestate_now();
    player_record& me = use.me;
    if (!pulled || !first_person(use.input) || !grenade_ready(me, now))
        return;
    // The time in the hand is taken off the fuse: held for 1.2 seconds, it flies with 1.8 left.
    // With nothing left it is released at the eye without velocity and with a fuse of 0.
    const float fuse = FUSE_SECONDS - (now - me.primary_time);
    const glm::vec3 eye = camera_player_eye(me);
    if (fuse > 0)
        grenade_release(use, eye, me.orientation + me.velocity, fuse);
    else
        grenade_release(use, eye, glm::vec3(0), 0.0f);
    me.tool_use_time = now;
}

void secondary_press(const tool_use& use)
{
    player_record& me = use.me;
    const float now = gamestate_now();
    if (me.tool == TOOL_BLOCK && now - me.tool_use_time >= SWITCH_READY_SECONDS) {
        if (const auto cell = buildable_pick(use.scene.map)) {
            // Nothing is sent yet; secondary_release picks the other end and sends the whole line.
            block_drag.active = true;
            block_drag.start = *cell;
        }
    }
    const bool sprinting = use.input.holds(BINDING_SPRINT);
    // In toggle mode the sight lives in this bit of me.buttons, which held_buttons carries over
    // from one update to the next. Raising or sprinting blocks the toggle.
    if (me.tool == TOOL_GUN && !use.input.hold_down_sights && !me.raising && !sprinting)
        me.buttons ^= BUTTON_BIT_SECONDARY;
}

void secondary_release(const tool_use& use)
{
    const bool dragging = block_drag.active;
    // Cleared ahead of the checks, so a refused release cannot leave a drag active for a later
    // one.
    block_drag.active = false;
    if (!dragging || !first_person(use.input) || use.me.tool != TOOL_BLOCK)
        return;
    const auto end = buildable_pick(use.scene.map);
    if (!end)
        return;
    const int count = block_line(block_drag.start, *end);
    // A line is sent whole or not at all: 12 cells with 10 blocks in stock send nothing and leave
    // the count at 10. The tool timer below restarts in either case.
    if (count <= local_counters.blocks) {
        use.send(packet_block_segment{local_player_id,
                                  {block_drag.start.x, block_drag.start.y, block_drag.start.z},
                                  {end->x, end->y, end->z}});
        local_counters.blocks = static_cast<uint8_t>(local_counters.blocks - count);
    }
    use.me.tool_use_time = gamestate_now();
}

}  // namespace

// Run from the mouse handler rather than from the frame: a click shorter than a frame
// arrives as a press and a release in the same poll, and the frame would see neither.
void weapons_action(const world_scene& scene, player_record& me, const player_input& input, bool primary, bool pressed,
                    world_outbox& out)
{
    // Only presses are refused here. Releases must get through to clear the pulled pin and the
    // drag even when the menu opened in between.
    if (pressed && !first_person(input))
        return;
    const tool_use use{scene, me, input, out};
    if (primary)
        pressed ? primary_press(use) : primary_release(use);
    else
        pressed ? secondary_press(use) : secondary_release(use);
}

void weapons_local_update(const world_scene& scene, player_record& me, const player_input& input, world_outbox& out)
{
    if (!first_person(input))
        return;
    const tool_use use{scene, me, input, out};
    // One clock reading serves all three steps. Each tests for its own tool, so at most one of
    // them acts on the held button, though gun_update also advances a reload under another tool.
    const float now = gamestate_now();
    gun_update(use, now);
    block_place(use, now);
    grenade_hold_check(use, now);
}

void weapons_shoot(const world_scene& scene, player_record& me, const player_input& input, world_outbox& out)
{
    // Fires at once: no clip, delay, tool or camera check, and neither the clip nor the last shot
    // time changes.
    shoot({scene, me, input, out});
}

namespace {

bool armed_player(const player_record& p)
{
    return p.connected && p.alive && (p.team == 0 || p.team == 1);
}

void spade_swing(const tool_use& use, int id, bool local)
{
    const hit_result hit = player_hit_scan(use.scene, id, SPADE_RANGE);
    // A block of the bottom layer fails this test and ends in the last branch, sounding like a
    // miss.
    if (hit.kind == HIT_BLOCK && cell_height(hit.voxel) > 0) {
        use.out.sound_at(SOUND_HITGROUND, cell_centre(hit.voxel));
        // The local test comes first, so other players' swings leave no damage entries and show
        // debris only. Two local swings of 50 bring a block to 100.
        if (local && damage_block(hit.voxel, SPADE_DAMAGE)) {
            send_block_edit(use, BLOCK_DESTROY, hit.voxel);
            // Gains one block up to the limit: 12 becomes 13, and 50 becomes 49 + 1, still 50.
            local_counters.blocks = static_cast<uint8_t>(std::min<int>(local_counters.blocks, MAX_BLOCKS - 1) + 1);
        } else {
            debris_before(use.scene.map, hit);
        }
    } else if (hit.kind == HIT_PLAYER) {
        player_struck(use.scene, hit, use.out);
        if (local)
            report_hit(use, hit, SPADE_HIT_PART);
    } else {
        use.out.sound_sticky(SOUND_WOOSH, id);
    }
}

void spade_dig(const tool_use& use, int id, bool local)
{
    const hit_result hit = player_hit_scan(use.scene, id, SPADE_RANGE);
    // Digging needs height 2 or more, one layer above what a swing may strike. Anything else,
    // including a player in the way, gives the miss sound.
    if (hit.kind == HIT_BLOCK && cell_height(hit.voxel) > 1) {
        use.out.sound_at(SOUND_HITGROUND, cell_centre(hit.voxel));
        if (local)
            send_block_edit(use, BLOCK_DIG, hit.voxel);
    } else {
        use.out.sound_sticky(SOUND_WHACK, id);
    }
}

void spade_update(const tool_use& use, int id, float now)
{
    player_record& p = use.scene.players[id];
    const bool primary = p.buttons & BUTTON_BIT_PRIMARY;
    const bool secondary = p.buttons & BUTTON_BIT_SECONDARY;
    uint8_t& kind = p.tool_animation[1];
    if (!primary && !secondary) {
        // Letting go of a dig zeroes the timer, so the next action need not wait out the old one.
        // After a swing the timer stays, which keeps quick clicks to the swing interval.
        if (kind == ANIMATION_DIG)
            p.tool_animation_time = 0;
        kind = ANIMATION_NONE;
    }
    const bool local = id == local_player_id;
    // With both buttons held the swing wins: it resets the shared timer before the dig's test
    // below, so that test sees no time elapsed.
    if (primary && now - p.tool_animation_time > SPADE_SWING_SECONDS) {
        spade_swing(use, id, local);
        kind = ANIMATION_SWING;
        p.tool_animation_time = now;
    }
    if (secondary && now - p.tool_animation_time > DIG_SECONDS) {
        // The first pass only marks the dig and starts the timer; the dig itself comes on a later
        // pass, over a second on. Begun at t = 10, it lands just after t = 11 if the button stays
        // down.
        if (kind == ANIMATION_DIG)
            spade_dig(use, id, local);
        kind = ANIMATION_DIG;
        p.tool_animation_time = now;
    }
}

}  // namespace

void weapons_spade_update(const world_scene& scene, const player_input& input, world_outbox& out)
{
    // The local player's record fills the me field even while other players are handled;
    // spade_update looks up the acting player by id instead.
    const tool_use use{scene, scene.players[local_player_id], input, out};
    const float now = gamestate_now();
    for (int id = 0; id < static_cast<int>(scene.players.size()); ++id) {
        const player_record& p = scene.players[id];
        if (armed_player(p) && p.tool == TOOL_SPADE && now - p.tool_use_time >= SWITCH_READY_SECONDS)
            spade_update(use, id, now);
    }
}

namespace {

// Our own player's gunfire is re-enacted only while a demo plays it back. Its rounds then
// count on the local counters and its shots on the local last-shot time, as the live gun
// kept them: the HUD's ammunition, the first-person kick and the muzzle flash read those.
bool round_taken(player_record& p, int id)
{
    // The local player's rounds are in local_counters, everyone else's in their own record. An
    // empty clip refuses the shot and changes nothing.
    if (id == local_player_id) {
        if (local_counters.clip == 0)
            return false;
        --local_counters.clip;
        return true;
    }
    if (p.clip <= 0)
        return false;
    --p.clip;
    return true;
}

float& last_shot_time(player_record& p, int id)
{
    // Returned by reference so that gunfire_step can both test the time and store the new one in
    // the right place.
    return id == local_player_id ? local_last_shot_time : p.shot_time;
}

void gunfire_step(const world_scene& scene, int id, float now, world_outbox& out)
{
    player_record& p = scene.players[id];
    const weapon_stats w = weapon_table(p.weapon);
    float& shot_time = last_shot_time(p, id);
    // The order matters: round_taken removes a round, so it may run only once the delay has
    // passed.
    if (!(now - shot_time > w.shot_delay) || !round_taken(p, id))
        return;
    out.sound_sticky(shot_sound(p.weapon), id);
    // One ray with the table's full spread stands for the shot, whatever the pellet count, sights
    // or stance. It produces sound and effects, with no packets and no block damage.
    const glm::vec3 direction = spread_direction(p.orientation, w.spread);
    const glm::vec3 eye = camera_player_eye(p);
    const hit_result hit = hit_scan(scene, id, eye, direction, PICK_RANGE);
    tracer_create(scene, p.weapon, eye, direction * TRACER_SPEED + p.velocity);
    casing_eject(p.weapon, p.muzzle_position, p.muzzle_direction * CASING_SPEED, p.orientation);
    if (hit.kind == HIT_BLOCK)
        debris_before(scene.map, hit);
    else if (hit.kind == HIT_PLAYER)
        player_struck(scene, hit, out);
    shot_time = now;
}

}  // namespace

// Re-enacts gunfire from the recorded primary bit, skipping the player named by left_out;
// gunfire_step spaces the shots, so a bit that stays set fires repeatedly.
void weapons_remote_gunfire(const world_scene& scene, int left_out, world_outbox& out)
{
    const float now = gamestate_now();
    for (int id = 0; id < static_cast<int>(scene.players.size()); ++id) {
        player_record& p = scene.players[id];
        if (id == left_out || !armed_player(p))
            continue;
        // The reload that our own recorded player asked for, in whichever camera the viewer
        // watches; no shot leaves a gun that is being reloaded.
        if (id == local_player_id && local_counters.reloading)
            reload_progress(p, now, out);
        else if (p.tool == TOOL_GUN && (p.buttons & BUTTON_BIT_PRIMARY))
            gunfire_step(scene, id, now, out);
    }
}

void weapons_switch_hold(player_record& p, float now)
{
    if (!(now - p.tool_switch_time < TOOL_SWITCH_SECONDS))
        return;
    // Moved to the present on each call during the switch, so the half-second readiness checks
    // count from the last such call, not from the switch itself.
    p.tool_use_time = now;
    if (p.buttons & BUTTON_BIT_PRIMARY)
        p.primary_time = now + SWITCH_HELD_ACTION_DELAY;
    if (p.buttons & BUTTON_BIT_SECONDARY)
        p.secondary_time = now + SWITCH_HELD_ACTION_DELAY;
}

void weapons_restart_tool_timers(player_record& p, const player_input& input, float now)
{
    if (input.primary)
        p.primary_time = now + HELD_ACTION_DELAY;
    if (input.secondary)
        p.secondary_time = now + HELD_ACTION_DELAY;
    // The gun waits on tool_switch_time, blocks and grenades on tool_use_time, which is set 0.3
    // ahead. A switch at t = 10 readies the gun at 10.5 and the others at 10.8, unless a later
    // call moves the timers.
    p.tool_switch_time = now;
    p.raise_time = now;
    p.raising = 1;
    p.tool_use_time = now + SWITCH_LOCK;
}

namespace {

uint8_t held_buttons(const player_record& me, const player_input& input, bool sprinting)
{
    // Built afresh from the input, except for the toggled sight. In hold mode the sight drops
    // while the gun is raised or the player sprints, and returns by itself if the button is still
    // down.
    uint8_t buttons = input.primary ? BUTTON_BIT_PRIMARY : 0;
    if (me.tool != TOOL_GUN)
        buttons |= input.secondary ? BUTTON_BIT_SECONDARY : 0;
    else if (input.hold_down_sights)
        buttons |= input.secondary && !me.raising && !sprinting ? BUTTON_BIT_SECONDARY : 0;
    else
        buttons |= me.buttons & BUTTON_BIT_SECONDARY;  // the sight, toggled by the presses
    return buttons;
}

}  // namespace

void tool_rules_update(player_record& me, const player_input& input)
{
    local_counters_record& lc = local_counters;
    const auto switch_to = [&](uint8_t tool, uint8_t previous) {
        me.tool = tool;
        lc.previous_tool = previous;
        weapons_restart_tool_timers(me, input, gamestate_now());
    };
    // The three checks run in order so that one call can fall through all of them: with no
    // grenades, ammunition or blocks a grenade holder ends on the spade, with the block tool as
    // previous_tool.
    if (me.tool == TOOL_GRENADE && lc.grenades == 0)
        switch_to(TOOL_GUN, TOOL_GRENADE);
    if (me.tool == TOOL_GUN && lc.clip + lc.reserve == 0)
        switch_to(TOOL_BLOCK, TOOL_GUN);
    if (me.tool == TOOL_BLOCK && lc.blocks == 0)
        switch_to(TOOL_SPADE, TOOL_BLOCK);

    const float now = gamestate_now();
    const bool sprinting = input.holds(BINDING_SPRINT);
    if (sprinting) {
        // Renewed on each update of a sprint, so the gun stays unready until half a second after
        // the sprint ends.
        me.tool_switch_time = now;
    } else if (now - me.tool_switch_time < 0.4f && !me.raising) {
        // Starts the raise once a sprint has just ended. The 0.4 second window is shorter than the
        // 0.5 second raise, so when the raise finishes the stamp is too old to start another.
        me.raise_time = now;
        me.raising = 1;
    }
    if (me.raising && now - me.raise_time >= SWITCH_READY_SECONDS)
        me.raising = 0;

    // Comes after the raise state is settled, because held_buttons reads it. During playback the
    // bits are left alone, so the viewer's input does not overwrite them.
    if (!input.local_played_back)
        me.buttons = held_buttons(me, input, sprinting);
}

std::optional<glm::ivec3> weapons_click_target(const world_scene& scene, const player_record& me)
{
    if (!me.alive || !(me.team == 0 || me.team == 1))
        return std::nullopt;
    // Uses the same pickers as the clicks themselves; a gun, a grenade or an empty block stock has
    // no target.
    if (me.tool == TOOL_BLOCK && local_counters.blocks > 0)
        return buildable_pick(scene.map);
    if (me.tool == TOOL_SPADE)
        return spade_target(scene);
    return std::nullopt;
}
