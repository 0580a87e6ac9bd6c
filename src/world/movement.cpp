#include "world/movement.h"

#include "base/cell.h"
#include "world/camera.h"
#include "world/gamestate.h"
#include "base/keybindings.h"
#include "world/mapquery.h"
#include "world/voxelmap.h"

#include <cmath>
#include <mutex>
#include <random>
#include <shared_mutex>

#include <glm/geometric.hpp>

float local_eye_height = 0.0f;

namespace {

constexpr uint8_t KEYS_WALK = KEY_BIT_FORWARD | KEY_BIT_BACKWARD | KEY_BIT_LEFT | KEY_BIT_RIGHT;

constexpr float JUMP_VELOCITY = -0.36f;
// Downward speeds (units per step) at landing that make a sound, and a painful one.
constexpr float LANDING_SPEED = 0.24f;
constexpr float HARD_LANDING_SPEED = 0.58f;
// How long the view takes to catch up with the body after a step-up.
constexpr float STEP_UP_SECONDS = 0.25f;
constexpr float CROUCH_DROP = 0.9f;

constexpr float VERTICAL_DAMPING = 1.0166667f;
constexpr float DAMPING_WADING = 1.1f;
constexpr float DAMPING_AIRBORNE = 1.0166667f;
constexpr float DAMPING_GROUND = 1.0666667f;

// From the eye: the head is 0.45 above it, the feet 2.25 below standing, 1.35 crouched.
// The body's reference level sits halfway, and h reaches from it to either end.
constexpr float REFERENCE_STANDING = 0.9f;
constexpr float REFERENCE_CROUCHED = 0.45f;
constexpr float REACH_STANDING = 1.35f;
constexpr float REACH_CROUCHED = 0.9f;
constexpr float FEET_STANDING = 2.25f;
constexpr float SIDE_LEVEL_SPACING = 0.9f;
constexpr float SIDE_LEVEL_LOWEST = -1.36f;
// The climb test looks at the body lifted by one unit: from 0.35 above the obstacle test's
// level down in steps of 0.9.
constexpr float CLIMB_LEVELS[] = {0.35f, -0.55f, -1.45f, -2.35f};
// Looking down more steeply than this never climbs.
constexpr float CLIMB_MAX_LOOK_DOWN = 0.5f;
// Landing with the eye deeper than this level (feet in the bottom layer) is wading.
constexpr float WADING_LEVEL = 61.0f;

// Horizontal speed (world units per step, squared) above which a step is audible.
constexpr float FOOTSTEP_MIN_SPEED_SQUARED = 0.015625f;
constexpr float STEP_INTERVAL_WALK = 0.5f;
constexpr float STEP_INTERVAL_SPRINT = 0.3846154f;

// Dead bodies: a flat box that keeps 36 % of its speed and turns round at every touch.
constexpr glm::vec3 BODY_HALF_SIZE = {0.35f, 0.075f, 0.35f};
constexpr float BODY_BOUNCE = 0.36f;

// A point in the bottom layer takes the solidity of the layer above it: the bottom layer
// itself never blocks, so on open water players wade in it and only level 64 holds them.
constexpr int LOWEST_ENTERED_LEVEL = static_cast<int>(MAP_SIZE_Z) - 2;

// The local player turns after the camera, keeping 0.7 of the old direction per 1/60 s.
constexpr float ORIENTATION_KEEP = 0.7f;
// Remote players' drawn orientation: old x 0.9^(60 step) + received x 0.1^(60 step).
constexpr float REMOTE_KEEP = 0.9f;
constexpr float REMOTE_TAKE = 0.1f;

struct acceleration_row {
    float straight;
    float diagonal;  // straight / sqrt(2): forward or backward held with left or right
};

constexpr acceleration_row ACCEL_AIRBORNE = {0.0016666668f, 0.0011785114f};
constexpr acceleration_row ACCEL_CROUCHED = {0.0050000004f, 0.003535534f};
constexpr acceleration_row ACCEL_SLOW = {0.008333334f, 0.0058925566f};  // aiming or sneaking
constexpr acceleration_row ACCEL_SPRINT = {0.021666666f, 0.015320647f};
constexpr acceleration_row ACCEL_WALK = {0.016666668f, 0.011785113f};

constexpr sound_id FOOTSTEP_SOUNDS[4] = {SOUND_FOOTSTEP1, SOUND_FOOTSTEP2, SOUND_FOOTSTEP3, SOUND_FOOTSTEP4};
constexpr sound_id WADE_SOUNDS[4] = {SOUND_WADE1, SOUND_WADE2, SOUND_WADE3, SOUND_WADE4};

// What a living step works with besides the player.
struct step_env {
    const voxel_map& map;
    float now;
    movement_voice voice;
    world_outbox& out;
};

// follow: the sound moves with the player (footsteps); otherwise it stays where it was made.
void hear(const step_env& env, const player_record& p, sound_id id, bool follow)
{
    if (env.voice.own)
        env.out.sound_local(id);
    else if (follow)
        env.out.sound_sticky(id, env.voice.slot);
    else
        env.out.sound_at(id, p.position);
}

// --- spaces ---

// The slot's vectors while a living step works on them, in protocol space.
struct body {
    glm::vec3 position;
    glm::vec3 view;
    glm::vec3 velocity;
    glm::vec3 orientation;
    uint8_t keys;
    bool crouched;
};

body body_from_slot(const player_record& p)
{
    return {protocol_from_world(p.position),
            protocol_from_world(p.view_position),
            protocol_direction_from_world(p.velocity),
            protocol_direction_from_world(p.orientation),
            p.keys,
            (p.keys & KEY_BIT_CROUCH) != 0};
}

void body_to_slot(const body& b, player_record& p)
{
    p.position = world_from_protocol(b.position);
    p.view_position = world_from_protocol(b.view);
    p.velocity = world_direction_from_protocol(b.velocity);
}

// --- body tests ---

// Both front corners of the body's leading side at x (or y) = edge, over the side levels
// from the reference level r: h, h - 0.9, ... down to -1.35.
bool side_blocked_x(const voxel_map& m, float edge, float y, float r, float reach)
{
    for (float d = reach; d >= SIDE_LEVEL_LOWEST; d -= SIDE_LEVEL_SPACING)
        if (movement_blocked(m, edge, y - MOVEMENT_HALF_WIDTH, r + d) ||
            movement_blocked(m, edge, y + MOVEMENT_HALF_WIDTH, r + d))
            return true;
    return false;
}

bool side_blocked_y(const voxel_map& m, float x, float edge, float r, float reach)
{
    for (float d = reach; d >= SIDE_LEVEL_LOWEST; d -= SIDE_LEVEL_SPACING)
        if (movement_blocked(m, x - MOVEMENT_HALF_WIDTH, edge, r + d) ||
            movement_blocked(m, x + MOVEMENT_HALF_WIDTH, edge, r + d))
            return true;
    return false;
}

bool climb_free_x(const voxel_map& m, float edge, float y, float r)
{
    for (const float d : CLIMB_LEVELS)
        if (movement_blocked(m, edge, y - MOVEMENT_HALF_WIDTH, r + d) ||
            movement_blocked(m, edge, y + MOVEMENT_HALF_WIDTH, r + d))
            return false;
    return true;
}

bool climb_free_y(const voxel_map& m, float x, float edge, float r)
{
    for (const float d : CLIMB_LEVELS)
        if (movement_blocked(m, x - MOVEMENT_HALF_WIDTH, edge, r + d) ||
            movement_blocked(m, x + MOVEMENT_HALF_WIDTH, edge, r + d))
            return false;
    return true;
}

// The four corners of the body's footprint at one level.
bool corners_blocked(const voxel_map& m, float x, float y, float level)
{
    return movement_blocked(m, x - MOVEMENT_HALF_WIDTH, y - MOVEMENT_HALF_WIDTH, level) ||
           movement_blocked(m, x - MOVEMENT_HALF_WIDTH, y + MOVEMENT_HALF_WIDTH, level) ||
           movement_blocked(m, x + MOVEMENT_HALF_WIDTH, y - MOVEMENT_HALF_WIDTH, level) ||
           movement_blocked(m, x + MOVEMENT_HALF_WIDTH, y + MOVEMENT_HALF_WIDTH, level);
}

// --- living step ---

float acceleration(const player_record& p, const body& b)
{
    const bool diagonal = (b.keys & (KEY_BIT_FORWARD | KEY_BIT_BACKWARD)) && (b.keys & (KEY_BIT_LEFT | KEY_BIT_RIGHT));
    const bool aiming = (p.buttons & BUTTON_BIT_SECONDARY) && p.tool == TOOL_GUN;
    acceleration_row row = ACCEL_WALK;
    if (p.airborne)
        row = ACCEL_AIRBORNE;
    else if (b.crouched)
        row = ACCEL_CROUCHED;
    else if (aiming || (b.keys & KEY_BIT_SNEAK))
        row = ACCEL_SLOW;
    else if (b.keys & KEY_BIT_SPRINT)
        row = ACCEL_SPRINT;
    return diagonal ? row.diagonal : row.straight;
}

// Forward and backward use the orientation as it is, so looking up or down walks slower;
// strafing uses its normalised horizontal part.
void accelerate(const player_record& p, body& b)
{
    const float a = acceleration(p, b);
    const float ox = b.orientation.x, oy = b.orientation.y;
    const float n = std::sqrt(ox * ox + oy * oy);
    if (b.keys & KEY_BIT_FORWARD) {
        b.velocity.x += ox * a;
        b.velocity.y += oy * a;
    }
    if (b.keys & KEY_BIT_BACKWARD) {
        b.velocity.x -= ox * a;
        b.velocity.y -= oy * a;
    }
    // Straight up or down has no sideways direction; such a player does not strafe.
    if (n <= 0.0f)
        return;
    if (b.keys & KEY_BIT_LEFT) {
        b.velocity.x += oy / n * a;
        b.velocity.y -= ox / n * a;
    }
    if (b.keys & KEY_BIT_RIGHT) {
        b.velocity.x -= oy / n * a;
        b.velocity.y += ox / n * a;
    }
}

void apply_damping(const player_record& p, body& b)
{
    b.velocity.z = (b.velocity.z + MOVEMENT_GRAVITY) / VERTICAL_DAMPING;
    float damping = DAMPING_GROUND;
    if (p.wading)
        damping = DAMPING_WADING;
    else if (p.airborne)
        damping = DAMPING_AIRBORNE;
    b.velocity.x /= damping;
    b.velocity.y /= damping;
}

bool may_climb(const body& b)
{
    return !b.crouched && b.orientation.z < CLIMB_MAX_LOOK_DOWN && !(b.keys & KEY_BIT_SPRINT);
}

// Horizontal moves, x first; returns whether the body stepped up onto a ledge.
bool move_horizontally(const voxel_map& m, body& b, float r, float reach)
{
    const float nx = b.position.x + b.velocity.x * MOVEMENT_STEP_SCALE;
    const float ny = b.position.y + b.velocity.y * MOVEMENT_STEP_SCALE;
    bool climb = false;

    const float ex = nx + (b.velocity.x < 0 ? -MOVEMENT_HALF_WIDTH : MOVEMENT_HALF_WIDTH);
    if (!side_blocked_x(m, ex, b.position.y, r, reach)) {
        b.position.x = nx;
    } else if (may_climb(b) && climb_free_x(m, ex, b.position.y, r)) {
        b.position.x = nx;
        climb = true;
    } else {
        b.velocity.x = 0;
    }

    const float ey = ny + (b.velocity.y < 0 ? -MOVEMENT_HALF_WIDTH : MOVEMENT_HALF_WIDTH);
    // When the x move already steps up, a blocked y move keeps its speed for the next step.
    if (!side_blocked_y(m, b.position.x, ey, r, reach)) {
        b.position.y = ny;
    } else if (!climb) {
        if (may_climb(b) && climb_free_y(m, b.position.x, ey, r)) {
            b.position.y = ny;
            climb = true;
        } else {
            b.velocity.y = 0;
        }
    }
    return climb;
}

// Vertical move: the feet when falling or resting, the head when rising, one unit up and
// the head when stepping up. A blocked fall is a landing and settles wading.
void move_vertically(const step_env& env, player_record& p, body& b, float r, float reach, bool climb)
{
    float offset;
    if (climb) {
        b.velocity.x *= 0.5f;
        b.velocity.y *= 0.5f;
        p.landing_time = env.now;
        r -= 1.0f;
        offset = -REACH_STANDING;
    } else {
        offset = b.velocity.z >= 0 ? reach : -reach;
        r += b.velocity.z * MOVEMENT_STEP_SCALE;
    }

    p.airborne = 1;
    if (!corners_blocked(env.map, b.position.x, b.position.y, r + offset)) {
        b.position.z = r - (b.crouched ? REFERENCE_CROUCHED : REFERENCE_STANDING);
        return;
    }
    if (b.velocity.z >= 0) {
        p.airborne = 0;
        p.wading = b.position.z > WADING_LEVEL;
    }
    b.velocity.z = 0;
}

// The view stays one unit low right after a step-up and catches up over 0.25 s.
void smooth_view(const player_record& p, body& b, float now)
{
    b.view = b.position;
    if (now - p.landing_time < STEP_UP_SECONDS && !b.crouched)
        b.view.z += (p.landing_time - now + STEP_UP_SECONDS) * 4.0f;
}

// World space, after the move: the vertical test stopped a fall that was fast enough.
void land(const step_env& env, player_record& p, float fall_speed)
{
    if (p.velocity.y != 0 || fall_speed <= LANDING_SPEED)
        return;
    p.velocity.x *= 0.5f;
    p.velocity.z *= 0.5f;
    if (fall_speed > HARD_LANDING_SPEED)
        hear(env, p, SOUND_FALLHURT, false);
    else
        hear(env, p, p.wading ? SOUND_WATERLAND : SOUND_LAND, false);
}

// World space, after the move.
void footsteps(const step_env& env, player_record& p)
{
    const float now = env.now;
    if (!(p.keys & KEYS_WALK))
        return;
    const float interval = (p.keys & KEY_BIT_SPRINT) ? STEP_INTERVAL_SPRINT : STEP_INTERVAL_WALK;
    const float speed_squared = p.velocity.x * p.velocity.x + p.velocity.z * p.velocity.z;
    if (now - p.footstep_time > interval && !(p.keys & (KEY_BIT_CROUCH | KEY_BIT_SNEAK)) && !p.airborne &&
        speed_squared > FOOTSTEP_MIN_SPEED_SQUARED) {
        const int pick = std::uniform_int_distribution<int>(0, 3)(gamestate_random());
        hear(env, p, p.wading ? WADE_SOUNDS[pick] : FOOTSTEP_SOUNDS[pick], true);
        p.footstep_time = now;
    }
    if (now - p.walk_time > interval) {
        p.walk_time = now;
        p.walk_phase = !p.walk_phase;
    }
}

void move_living(const step_env& env, player_record& p)
{
    body b = body_from_slot(p);

    if (p.jump_request) {
        hear(env, p, p.wading ? SOUND_WATERJUMP : SOUND_JUMP, false);
        p.jump_request = 0;
        b.velocity.z = JUMP_VELOCITY;
    }
    accelerate(p, b);
    apply_damping(p, b);
    const float fall_speed = b.velocity.z;

    const float r = b.position.z + (b.crouched ? REFERENCE_CROUCHED : REFERENCE_STANDING);
    const float reach = b.crouched ? REACH_CROUCHED : REACH_STANDING;
    const bool climb = move_horizontally(env.map, b, r, reach);
    move_vertically(env, p, b, r, reach, climb);
    smooth_view(p, b, env.now);

    body_to_slot(b, p);
    land(env, p, fall_speed);
    footsteps(env, p);
}

// World space: a flat box with gravity that bounces off whatever it touches.
void move_dead(const voxel_map& map, player_record& p)
{
    p.velocity.y -= MOVEMENT_GRAVITY;
    const glm::vec3 c = p.position + p.velocity * MOVEMENT_STEP_SCALE;
    const glm::vec3 lo = c - BODY_HALF_SIZE, hi = c + BODY_HALF_SIZE;
    if (map_box_test(map, lo.x, lo.y, lo.z, hi.x, hi.y, hi.z))
        p.velocity *= glm::vec3(BODY_BOUNCE, -BODY_BOUNCE, BODY_BOUNCE);
    else
        p.position = c;
}

// --- local input ---

void crouch_down(player_record& p)
{
    if (!p.airborne) {
        p.position.y -= CROUCH_DROP;
        p.view_position.y -= CROUCH_DROP;
        local_eye_height -= CROUCH_DROP;
    }
    p.keys |= KEY_BIT_CROUCH;
}

// In the air the legs extend downward if there is room under the body; otherwise the
// body rises by the crouch drop if there is room above the head.
void stand_up(player_record& p, const voxel_map& map)
{
    const glm::vec3 eye = protocol_from_world(p.position);
    if (p.airborne && !corners_blocked(map, eye.x, eye.y, eye.z + FEET_STANDING)) {
        p.keys &= ~KEY_BIT_CROUCH;
    } else if (!corners_blocked(map, eye.x, eye.y, eye.z - REACH_STANDING)) {
        p.position.y += CROUCH_DROP;
        p.view_position.y += CROUCH_DROP;
        local_eye_height += CROUCH_DROP;
        p.keys &= ~KEY_BIT_CROUCH;
    }
}

void take_keys(player_record& p, const player_input& input, const voxel_map& map)
{
    const auto held = [&input](int binding) { return input.holds(binding); };
    p.keys &= ~KEYS_WALK;
    if (held(BINDING_FORWARD))
        p.keys |= KEY_BIT_FORWARD;
    if (held(BINDING_BACKWARD))
        p.keys |= KEY_BIT_BACKWARD;
    if (held(BINDING_LEFT))
        p.keys |= KEY_BIT_LEFT;
    if (held(BINDING_RIGHT))
        p.keys |= KEY_BIT_RIGHT;

    const bool crouched = p.keys & KEY_BIT_CROUCH;
    if (!crouched && held(BINDING_CROUCH))
        crouch_down(p);
    else if (crouched && !held(BINDING_CROUCH))
        stand_up(p, map);

    p.keys &= ~(KEY_BIT_SNEAK | KEY_BIT_JUMP | KEY_BIT_SPRINT);
    if (held(BINDING_SNEAK))
        p.keys |= KEY_BIT_SNEAK;
    if (held(BINDING_JUMP))
        p.keys |= KEY_BIT_JUMP;
    if (held(BINDING_SPRINT))
        p.keys |= KEY_BIT_SPRINT;
    if (held(BINDING_JUMP) && !p.airborne)
        p.jump_request = 1;
}

// The shown orientation eases towards the camera's direction and is kept as computed; the
// orientation is its normalised copy.
void follow_camera_angles(player_record& p, float dt)
{
    const glm::vec3 target = camera_direction();
    const float k = std::pow(ORIENTATION_KEEP, 60.0f * dt);
    p.shown_orientation = p.shown_orientation * k + target * (1.0f - k);
    const float length = glm::length(p.shown_orientation);
    if (length > 0.0f)
        p.orientation = p.shown_orientation / length;
}

} // namespace

bool movement_blocked(const voxel_map& map, float x, float y, float level)
{
    if (x < 0 || x >= MAP_SIZE_X || y < 0 || y >= MAP_SIZE_Y)
        return true;
    if (level < 0)
        return false;
    int z = cell_from_float(level);
    if (z == static_cast<int>(MAP_SIZE_Z) - 1)
        z = LOWEST_ENTERED_LEVEL;
    else if (z >= static_cast<int>(MAP_SIZE_Z))
        return true;
    // map_lock guards the game map against the block-physics worker; another map only
    // pays for a lock nobody else takes.
    std::shared_lock hold(map_lock);
    return voxel_map_is_solid(&map, cell_from_float(x), cell_from_float(y), z);
}

void player_move_step(player_record& p, const voxel_map& map, float now, movement_voice voice, world_outbox& out)
{
    if (p.alive)
        move_living({map, now, voice, out}, p);
    else
        move_dead(map, p);
}

// One clock reading for the whole tick: every slot steps at the same instant.
void players_move_step(std::span<player_record> slots, int local_slot, bool first_person, const voxel_map& map,
                       world_outbox& out)
{
    const float now = gamestate_now();
    for (int slot = 0; slot < static_cast<int>(slots.size()); slot++) {
        player_record& p = slots[slot];
        if (!p.connected)
            continue;
        const bool local = slot == local_slot;
        player_move_step(p, map, now, {slot, local && first_person}, out);
        if (local && p.alive)
            local_eye_height = p.view_position.y;
    }
}

void local_player_input(player_record& p, const player_input& input, const voxel_map& map, float dt)
{
    p.alive = 1;
    p.connected = 1;
    local_eye_height = p.view_position.y - 0.4f * p.velocity.y;

    if (input.chat_typing) {
        p.keys = 0;
        p.buttons = 0;
    } else {
        take_keys(p, input, map);
    }
    camera_position = camera_player_eye(p);

    follow_camera_angles(p, dt);
    camera_velocity = p.velocity;
}

void remote_orientation_smooth(std::span<player_record> slots, int local_slot, float step)
{
    const float keep = std::pow(REMOTE_KEEP, 60.0f * step);
    const float take = std::pow(REMOTE_TAKE, 60.0f * step);
    for (int slot = 0; slot < static_cast<int>(slots.size()); slot++) {
        player_record& p = slots[slot];
        if (p.connected && slot != local_slot)
            p.shown_orientation = p.shown_orientation * keep + p.orientation * take;
    }
}

void local_player_place(glm::vec3 position)
{
    player_record& p = players[local_player_id];
    player_reset(p);
    p.position = position;
    p.view_position = position;
    local_eye_height = position.y;
}
