/*
 * Moves the camera one step at a time and turns its state into a view matrix. camera_update picks
 * a step function by camera_mode; that step works on the shared globals, and camera_view_matrix
 * reads them afterwards, so the step has to run first for the view to match. Death is the one
 * change of mode made here: camera_start_falling launches the camera, step_falling bounces it
 * until it rests, then hands over to the follow mode. The spectator and follow modes both choose
 * their player through follow_target_update and may look through that player's eyes.
 */
#include "world/camera.h"

#include "world/gamestate.h"
#include "base/keybindings.h"
#include "world/input.h"
#include "world/mapquery.h"
#include "world/movement.h"
#include "world/voxelmap.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

int camera_mode = CAMERA_SPECTATOR;
glm::vec3 camera_position{256.0f, 60.0f, 256.0f};
glm::vec3 camera_velocity{0.0f};
float camera_rot_x = 1.79f;
float camera_rot_y = 2.04f;
// Index into the player slots. It must stay in range, since the follow code indexes with it
// directly.
int followed_player = 0;
// In spectator and follow mode, asks for the view from the followed player's eyes; it has effect
// only while that player is alive.
bool follow_view = false;
glm::vec3 spectator_velocity{0.0f};
glm::vec3 death_velocity{0.0f};
float follow_distance = 0.0f;

namespace {

constexpr glm::vec3 OVERVIEW_POSITION = {256.0f, 79.0f, 256.0f};
constexpr float EYE_ABOVE_VIEW = 1.1f;
constexpr float EYE_ABOVE_VIEW_CROUCHED = 1.05f;

constexpr float SPECTATOR_SPEED = 32.0f;  // units per second
// Strafing turns by 1.57 rad, a hair short of a right angle, as the free camera always has.
constexpr float STRAFE_TURN = 1.57f;
// The free camera keeps 0.0025 of its speed per second once no key drives it.
constexpr float SPECTATOR_GLIDE = 0.0025f;
constexpr float CAMERA_BOX_HALF = 0.4f;

// Probes at 0, 0.05, ... 4.95 cover the stretch up to FOLLOW_FAR, so finding no wall there means
// the full distance may be used.
constexpr int FOLLOW_PROBES = 100;
constexpr float FOLLOW_PROBE_SPACING = 0.05f;
constexpr float FOLLOW_PROBE_HALF = 0.2f;
constexpr float FOLLOW_CLEARANCE = 0.1f;
constexpr float FOLLOW_FAR = 5.0f;
constexpr float FOLLOW_BACK_AWAY_SPEED = 8.0f;  // units per second
constexpr float DEAD_BODY_LIFT = 1.0f;

constexpr float DEATH_SPEED = 3.0f;
constexpr float DEATH_GRAVITY = 32.0f;
// Multiplied into the velocity on contact: half the speed is lost and the vertical part is
// reversed, so {0, -4, 2} becomes {0, 2, 1}.
constexpr glm::vec3 DEATH_BOUNCE = {0.5f, -0.5f, 0.5f};
constexpr float DEATH_REST_SPEED = 0.05f;

constexpr uint8_t TEAM_SPECTATOR = 255;
// The overview looks straight down: the view turns a right angle about x.
constexpr float OVERVIEW_PITCH = static_cast<float>(3.141592653589793 / 2.0);
constexpr glm::vec3 UP = {0.0f, 1.0f, 0.0f};

bool box_touches(const voxel_map& map, glm::vec3 centre, float half)
{
    return map_box_test(map, centre.x - half, centre.y - half, centre.z - half, centre.x + half, centre.y + half,
                        centre.z + half);
}

// Tests x and z against the same bound, which relies on the map being square. The edges themselves
// still count as inside.
bool outside_ground(float v)
{
    return v < 0.0f || v > static_cast<float>(MAP_SIZE_X);
}

// Sets the velocity only when some key gives a direction; otherwise the old one is left to glide
// out. The sum is normalised, so diagonal flight is no faster, and scaled by step, making it a
// displacement: at a step of 0.05 s it is 1.6 units long.
void spectator_steer(const player_input& input, float step)
{
    const auto held = [&input](int binding) { return input.holds(binding); };
    const float ry = camera_rot_y;
    glm::vec3 v{0.0f};
    if (held(BINDING_FORWARD))
        v += camera_direction();
    else if (held(BINDING_BACKWARD))
        v -= camera_direction();
    // Strafing ignores the pitch and stays level. At heading 0 the view is towards +z and left is
    // +x.
    if (held(BINDING_LEFT))
        v += glm::vec3(std::sin(ry + STRAFE_TURN), 0.0f, std::cos(ry + STRAFE_TURN));
    else if (held(BINDING_RIGHT))
        v += glm::vec3(std::sin(ry - STRAFE_TURN), 0.0f, std::cos(ry - STRAFE_TURN));
    if (held(BINDING_JUMP))
        v.y += 1.0f;
    else if (held(BINDING_CROUCH))
        v.y -= 1.0f;
    const float length = glm::length(v);
    if (length > 0.0f)
        spectator_velocity = v / length * SPECTATOR_SPEED * step;
}

// Each axis in turn, with the axes settled before it: the box at the candidate point must
// be free, and the camera stays above height 0 and over the map's ground.
void spectator_collide(const voxel_map& map)
{
    // A reference, so an axis zeroed by one test is already still in the next. This lets the
    // camera slide along a wall instead of stopping dead.
    glm::vec3& v = spectator_velocity;
    const glm::vec3 c = camera_position;
    if (outside_ground(c.x + v.x) || box_touches(map, {c.x + v.x, c.y, c.z}, CAMERA_BOX_HALF))
        v.x = 0.0f;
    if (c.y + v.y < 0.0f || box_touches(map, {c.x + v.x, c.y + v.y, c.z}, CAMERA_BOX_HALF))
        v.y = 0.0f;
    if (outside_ground(c.z + v.z) || box_touches(map, c + v, CAMERA_BOX_HALF))
        v.z = 0.0f;
}

// A spectator may follow either side but not another spectator. Being alive is not asked for, so a
// dead player stays a valid target.
bool team_qualifies(const player_record& p, uint8_t local_team)
{
    if (!p.connected)
        return false;
    return local_team == TEAM_SPECTATOR ? p.team != TEAM_SPECTATOR : p.team == local_team;
}

// The point the follow camera circles: the player's position, a dead body's lifted.
glm::vec3 follow_centre(std::span<const player_record> slots)
{
    const player_record& p = slots[followed_player];
    glm::vec3 centre = p.position;
    if (!p.alive)
        centre.y += DEAD_BODY_LIFT;
    return centre;
}

// How far the camera may stand behind the target along the view direction; negative puts
// it in front, looking back, when a wall is right behind the target.
float follow_reach(const voxel_map& map, glm::vec3 centre)
{
    const glm::vec3 d = camera_direction();
    float back = -1.0f, front = -1.0f;
    float distance = 0.0f;
    // Both searches share one walk outwards from the centre: behind, for the first blocked box; in
    // front, for the first free one. A box blocked at 1.0 behind gives a reach of 0.9.
    for (int i = 0; i < FOLLOW_PROBES && (back < 0 || front < 0); i++, distance += FOLLOW_PROBE_SPACING) {
        if (back < 0 && box_touches(map, centre - d * distance, FOLLOW_PROBE_HALF))
            back = std::max(distance - FOLLOW_CLEARANCE, 0.0f);
        if (front < 0 && !box_touches(map, centre + d * distance, FOLLOW_PROBE_HALF))
            front = std::max(distance - FOLLOW_CLEARANCE, 0.0f);
    }
    if (back < 0)
        return FOLLOW_FAR;
    // Zero means the wall is too close for any room behind, so the camera goes in front. If the
    // centre itself is blocked and the first free box is at 0.5, the result is -0.4.
    if (back > 0)
        return back;
    return front < 0 ? -FOLLOW_FAR : -front;
}

bool looking_through_followed(std::span<const player_record> slots)
{
    return follow_view && slots[followed_player].alive;
}

glm::mat4 look_along(glm::vec3 eye, glm::vec3 direction)
{
    return glm::lookAtRH(eye, eye + direction, UP);
}

glm::mat4 look_through_followed(std::span<const player_record> slots)
{
    const glm::vec3 shown = slots[followed_player].shown_orientation;
    const float length = glm::length(shown);
    return look_along(camera_position, length > 0.0f ? shown / length : shown);
}

// --- the steps of the modes ---

// Every mode's step takes the same arguments, whether it needs them or not, so that the
// modes form one table.
void step_overview(float, const player_input&, std::span<player_record>, const voxel_map&)
{
    camera_position = OVERVIEW_POSITION;
    camera_velocity = glm::vec3(0.0f);
}

void step_first_person(float step, const player_input& input, std::span<player_record> slots, const voxel_map& map)
{
    local_player_input(slots[local_player_id], input, map, step);
}

// The order matters: steer, decay, then collide, so that the displacement tested is the one
// applied. While chat is being typed the keys are ignored and the camera glides to a halt.
void step_spectator(float step, const player_input& input, std::span<player_record> slots, const voxel_map& map)
{
    if (!input.chat_typing)
        spectator_steer(input, step);
    // A component of a whole unit or more would keep its speed; a step never gets there.
    for (int axis = 0; axis < 3; axis++)
        if (std::trunc(spectator_velocity[axis]) == 0.0f)
            spectator_velocity[axis] *= std::pow(SPECTATOR_GLIDE, step);
    spectator_collide(map);

    // A living target overrides the free movement. Once the target is dead, the free camera
    // carries on from the last eye position.
    if (follow_view) {
        follow_target_update(slots);
        const player_record& p = slots[followed_player];
        if (p.alive) {
            camera_position = camera_player_eye(p);
            camera_velocity = p.velocity;
            return;
        }
    }
    // No factor of step here, because spectator_velocity already holds the distance for this step.
    camera_position += spectator_velocity;
    camera_velocity = spectator_velocity;
}

void step_follow(float step, const player_input&, std::span<player_record> slots, const voxel_map& map)
{
    follow_target_update(slots);
    const glm::vec3 centre = follow_centre(slots);
    float target = follow_reach(map, centre);
    // Moving out is gradual, moving in is immediate, so a wall never leaves the camera waiting
    // behind it. From 2 towards 5 with a step of 0.05 s, the distance becomes 2.4.
    if (follow_distance <= target)
        target = std::min(follow_distance + FOLLOW_BACK_AWAY_SPEED * step, target);
    follow_distance = target;

    const player_record& p = slots[followed_player];
    camera_position = centre - camera_direction() * follow_distance;
    camera_velocity = p.velocity;
    if (looking_through_followed(slots))
        camera_position = camera_player_eye(p);
}

void step_falling(float step, const player_input&, std::span<player_record>, const voxel_map& map)
{
    glm::vec3 v = death_velocity;
    v.y -= DEATH_GRAVITY * step;
    const glm::vec3 candidate = camera_position + v * step;
    // On contact the camera stays where it was and this step's gravity is dropped; the bounce
    // works on the velocity from before it.
    if (box_touches(map, candidate, CAMERA_BOX_HALF)) {
        death_velocity *= DEATH_BOUNCE;
        if (glm::length(death_velocity) < DEATH_REST_SPEED)
            camera_mode = CAMERA_FOLLOW;
        return;
    }
    death_velocity = v;
    camera_position = candidate;
}

} // namespace

// Pitch is measured from straight up, so pi/2 is level. The range kept for camera_rot_x stops
// short of both poles, where the direction would be parallel to UP and look_along would have no
// sideways axis.
glm::vec3 camera_direction()
{
    const float sx = std::sin(camera_rot_x);
    return {std::sin(camera_rot_y) * sx, std::cos(camera_rot_x), std::cos(camera_rot_y) * sx};
}

glm::vec3 camera_player_eye(const player_record& player)
{
    const bool crouched = player.keys & KEY_BIT_CROUCH;
    return player.view_position + glm::vec3(0.0f, crouched ? EYE_ABOVE_VIEW_CROUCHED : EYE_ABOVE_VIEW, 0.0f);
}

void camera_update(float step, const player_input& input, std::span<player_record> slots, const voxel_map& map)
{
    using mode_step = void (*)(float, const player_input&, std::span<player_record>, const voxel_map&);
    // Indexed by camera_modes.
    constexpr std::array<mode_step, 5> MODE_STEPS = {step_overview, step_first_person, step_spectator, step_follow,
                                                     step_falling};
    // A mode outside the table leaves the camera untouched. A new mode needs its entry here in
    // enum order and a case in camera_view_matrix.
    if (camera_mode >= 0 && camera_mode < static_cast<int>(MODE_STEPS.size()))
        MODE_STEPS[camera_mode](step, input, slots, map);
}

// The search starts at the current player, so a target that still qualifies is kept; to move on,
// followed_player must be advanced beforehand. With 4 slots and 3 followed, the order is 3, 0, 1,
// 2.
void follow_target_update(std::span<const player_record> slots)
{
    const uint8_t team = slots[local_player_id].team;
    const int count = static_cast<int>(slots.size());
    for (int i = 0; i < count; i++) {
        const int id = (followed_player + i) % count;
        if (team_qualifies(slots[id], team)) {
            followed_player = id;
            return;
        }
    }
}

void camera_start_falling(std::span<const player_record> slots, int killer)
{
    camera_mode = CAMERA_FALLING;
    // A camera 4 units along +x from the killer flies off at {3, 0, 0}.
    const glm::vec3 away = killer == local_player_id ? camera_position : camera_position - slots[killer].position;
    const float length = glm::length(away);
    // Killed exactly where the killer stands: no direction to fly off in, only gravity.
    death_velocity = length > 0.0f ? away / length * DEATH_SPEED : glm::vec3(0.0f);
    // Prepares the follow mode that comes after the fall: it circles the player's own body and
    // backs away from distance zero.
    followed_player = local_player_id;
    follow_distance = 0.0f;
}

glm::mat4 camera_view_matrix(std::span<const player_record> slots)
{
    switch (camera_mode) {
    case CAMERA_OVERVIEW:
        // The world is shifted first and then turned, bringing straight down onto -z. look_along
        // cannot serve here, as its direction would be parallel to UP.
        return glm::translate(glm::rotate(glm::mat4(1.0f), OVERVIEW_PITCH, {1.0f, 0.0f, 0.0f}), -camera_position);
    case CAMERA_FIRST_PERSON:
        return look_along(camera_position, camera_direction());
    case CAMERA_SPECTATOR:
        return looking_through_followed(slots) ? look_through_followed(slots)
                                               : look_along(camera_position, camera_direction());
    case CAMERA_FOLLOW: {
        if (looking_through_followed(slots))
            return look_through_followed(slots);
        const glm::vec3 centre = follow_centre(slots);
        // Aims at the centre rather than along the view direction, so a negative distance turns
        // the camera round to look back at the target.
        return glm::lookAtRH(centre - camera_direction() * follow_distance, centre, UP);
    }
    case CAMERA_FALLING:
        // The tumbling view keeps to the dead player's orientation, not to the camera angles.
        return look_along(camera_position, slots[local_player_id].orientation);
    default:
        return glm::mat4(1.0f);
    }
}
