/*
 * Places the parts of a player's body as matrices and tests rays against boxes fixed in those
 * frames. rig_make condenses a player record and the game clock into facing, speeds, swing and
 * height; the placement functions then multiply their steps onto a matrix that starts as identity
 * and goes through rig_base first. Because each step acts in the frame left by the one before,
 * their order matters. player_hit_test builds such frames and notes hits per entry,
 * player_hit_nearest reduces them to one part, and player_crosshair_test carries the nearest
 * across calls. Clock, camera mode and local shot state are globals, so equal records can give
 * different results over time.
 */
#include "world/hitbox.h"

#include "world/camera.h"
#include "world/movement.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

// Pivots and sizes are in voxels, turned into world units by the last column. Every leg box has
// pivot_z equal to size_z, which puts the frame's origin at the top of the leg, so rig_swing_leg
// turns it about the hip.
const std::array<hit_box, HIT_BOX_COUNT> hit_boxes = {{
    {2.5f, 2.5f, 0.5f, 6, 6, 6, 0.1f},
    {3.5f, 1.5f, 9.5f, 8, 4, 9, 0.1f},
    {3.5f, 6.5f, 6.5f, 8, 8, 7, 0.1f},
    {1.0f, 1.5f, 12.0f, 3, 5, 12, 0.1f},
    {1.0f, 1.5f, 7.0f, 3, 7, 8, 0.1f},
    {5.5f, -0.5f, 5.5f, 2, 9, 6, 0.1f},
    {-3.5f, 4.25f, 1.5f, 3, 14, 2, 0.1f},
}};

namespace {

constexpr double PI = 3.141592653589793;

// Body heights of the eye above the view position: the local player's camera sits higher
// than the heads other players are drawn with. 0x3F4CCCCC is the float just below 0.8.
constexpr float LOCAL_HEIGHT_CROUCH = 1.05f;
constexpr float LOCAL_HEIGHT_STAND = 1.1f;
constexpr float REMOTE_HEIGHT_CROUCH = 0.79999995f;
constexpr float REMOTE_HEIGHT_STAND = 0.85f;
// Seconds of one walk swing; a sprint swings 1.3 times faster.
constexpr float WALK_PERIOD = 0.5f;
constexpr float SPRINT_WALK_PERIOD = 0.3846154f;

// Tool raising and the first-person kick of each weapon, with the weapons' shot delays.
constexpr float RAISE_SECONDS = 0.5f;
// Both tables are indexed by the record's weapon; first_person_offset admits nothing above
// WEAPON_SHOTGUN before it indexes them.
constexpr std::array<float, 3> WEAPON_KICK = {0.3f, 0.125f, 0.75f};
constexpr std::array<float, 3> WEAPON_SHOT_DELAY = {0.5f, 0.1f, 1.0f};

constexpr glm::vec3 X_AXIS = {1.0f, 0.0f, 0.0f};
constexpr glm::vec3 Y_AXIS = {0.0f, 1.0f, 0.0f};
constexpr glm::vec3 Z_AXIS = {0.0f, 0.0f, 1.0f};

// Normalised, except that a zero vector (a slot that never had an orientation) stays zero
// rather than becoming NaN and taking the whole rig off the screen.
glm::vec3 unit(glm::vec3 v)
{
    const float length = glm::length(v);
    return length > 0.0f ? v / length : v;
}

float radians_to_degrees(float radians)
{
    return static_cast<float>(radians * 180.0 / PI);
}

// Each step applies in m's local frame, as the model matrix takes it.
void rig_translate(glm::mat4& m, glm::vec3 offset)
{
    m = glm::translate(m, offset);
}

void rig_rotate(glm::mat4& m, float degrees, glm::vec3 axis)
{
    m = glm::rotate(m, static_cast<float>(degrees / 180.0 * PI), axis);
}

void rig_scale(glm::mat4& m, float s)
{
    m = glm::scale(m, glm::vec3(s, s, s));
}

// Turns m so that its +X axis (the way models face) points along d.
void rig_point_at(glm::mat4& m, glm::vec3 d)
{
    // Normalising keeps d.y within asin's domain. A zero d skips the division, and atan2(0, 0) is
    // 0, so m keeps its heading instead of filling with NaN.
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length != 0.0f)
        d /= length;
    // Heading first, then pitch about the already turned Z axis. For d = (0, 0, 1) atan2 gives 90
    // degrees, and turning by -90 about Y carries +X onto +Z.
    rig_rotate(m, -radians_to_degrees(std::atan2(d.z, d.x)), Y_AXIS);
    if (d.y != 0.0f)
        rig_rotate(m, radians_to_degrees(std::asin(d.y)), Z_AXIS);
}

// distance means something only when hit is set.
struct ray_box_result {
    bool hit = false;
    float distance = 0;
};

}  // namespace

// --- the rig ---

float rig_frac(float x)
{
    // trunc rounds towards zero, so the sign is kept: 2.25 gives 0.25 and -2.25 gives -0.25.
    return x - std::trunc(x);
}

float rig_triangle_wave(float f)
{
    // Expects f in 0 .. 1: 0 gives -1, 0.25 gives 0, 0.5 gives 1, 0.75 gives 0 again.
    return f < 0.5f ? 4.0f * f - 1.0f : 3.0f - 4.0f * f;
}

player_rig rig_make(const player_record& p, bool local_height)
{
    const float now = gamestate_now();
    player_rig r;
    // The drawn facing comes from shown_orientation, while head size and leg speeds below come
    // from orientation, so the two vectors are not interchangeable.
    r.d = unit(p.shown_orientation);
    r.length = glm::length(p.orientation);
    const glm::vec3 u = unit(glm::vec3(p.orientation.x, 0.0f, p.orientation.z));
    const float u_squared = u.x * u.x + u.z * u.z;
    // Velocity is split by a dot product along the horizontal facing and a cross product across
    // it. Looking straight up or down leaves u zero; the test then avoids 0 / 0 and both speeds
    // become 0.
    r.forward = u_squared > 0.0f ? (u.x * p.velocity.x + u.z * p.velocity.z) / u_squared : 0.0f;
    r.sideways = u.x * p.velocity.z - u.z * p.velocity.x;
    r.crouch = p.keys & KEY_BIT_CROUCH;
    r.sprint = p.keys & KEY_BIT_SPRINT;
    // n is the part of the current swing that has passed, and walk_phase picks its direction.
    // Walking, 0.125 s after walk_time, n is 0.25 and swing is -0.5 or 0.5. n is not clamped, so
    // swing stays within -1 .. 1 only while walk_time is at most one period old.
    const float n = (now - p.walk_time) / (r.sprint ? SPRINT_WALK_PERIOD : WALK_PERIOD);
    r.swing = p.walk_phase ? 2.0f * n - 1.0f : 1.0f - 2.0f * n;
    if (local_height)
        r.height = r.crouch ? LOCAL_HEIGHT_CROUCH : LOCAL_HEIGHT_STAND;
    else
        r.height = r.crouch ? REMOTE_HEIGHT_CROUCH : REMOTE_HEIGHT_STAND;
    return r;
}

leg_offset rig_leg_position(int torso_zsiz, bool crouch)
{
    leg_offset o{-torso_zsiz * 0.1f, 0.0f};
    if (crouch) {
        // c must be taken from the full h before h is shortened. The crouched torso of 7 voxels
        // gives h = -0.7, then c = -0.525 and h = -0.42.
        o.c = 0.75f * o.h;
        o.h = 0.6f * o.h;
    }
    return o;
}

void rig_base(glm::mat4& m, const player_record& p, const player_rig& r)
{
    rig_translate(m, {p.view_position.x, p.view_position.y + r.height, p.view_position.z});
}

void rig_turn_to(glm::mat4& m, glm::vec3 d)
{
    rig_point_at(m, d);
    // The quarter turn brings the local +Z axis onto d, so after this call a positive z offset
    // moves forwards and a negative one backwards.
    rig_rotate(m, 90.0f, Y_AXIS);
}

void rig_turn_flat(glm::mat4& m, const player_rig& r)
{
    // Dropping the y part keeps the body upright while the head and arms, which turn to the full
    // d, pitch with the view.
    rig_turn_to(m, {r.d.x, 0.0f, r.d.z});
}

void rig_rotate_tool(glm::mat4& m, tool_angles a)
{
    rig_rotate(m, a.x, X_AXIS);
    rig_rotate(m, a.y, Y_AXIS);
}

// Forwards with the forward speed and outwards with the sideways speed.
void rig_swing_leg(glm::mat4& m, const player_rig& r, float side)
{
    // The angle grows with both speed and swing: forward 0.25 at swing 1 gives 45 degrees, and a
    // standing player's legs hang straight.
    rig_rotate(m, 4.0f * r.forward * r.swing * 45.0f * side, X_AXIS);
    rig_rotate(m, 4.0f * r.sideways * r.swing * 45.0f * side, Z_AXIS);
}

void rig_place_third_person_arms(glm::mat4& m, const player_record& p, int id, const player_rig& r)
{
    // Done before the turn, so the shoulders drop straight down whatever the pitch: 0.2 standing,
    // 0.1 crouching.
    rig_translate(m, {0.0f, (r.crouch ? 0.1f : 0.0f) - 0.2f, 0.0f});
    rig_turn_to(m, r.d);
    if (r.sprint && !r.crouch)
        rig_rotate(m, 45.0f, X_AXIS);
    rig_rotate_tool(m, p.tool == TOOL_SPADE ? player_tool_angles(p, id) : tool_angles{});
}

namespace {

bool local_first_person(int id)
{
    return id == local_player_id && camera_mode == CAMERA_FIRST_PERSON;
}

// First-person displacement of the held item: the gun's kick after a shot, the spade's dig
// thrust, the grenade drawn back while its pin is held.
glm::vec3 first_person_offset(const player_record& p, int id)
{
    const float now = gamestate_now();
    // A tool still being raised has its own tilt in rig_place_first_person_arms, so no kick,
    // thrust or draw is added to it.
    if (!local_first_person(id) || rig_tool_raising(p))
        return {};
    if (p.tool == TOOL_GUN && p.weapon <= WEAPON_SHOTGUN) {
        const float delay = WEAPON_SHOT_DELAY[p.weapon];
        const float since = now - local_last_shot_time;
        if (since < delay) {
            const float loaded = local_counters.clip > 0 ? 1.0f : 0.0f;
            // The kick is largest right after the shot and fades linearly to 0 at the end of the
            // delay. For weapon 0, 0.25 s after a shot, it is 0.3 * (0.25 - 0.5) / 0.5 = -0.15,
            // which is backwards. An empty clip multiplies it by 0.
            return {0.0f, 0.0f, WEAPON_KICK[p.weapon] * (since - delay) / delay * loaded};
        }
    }
    if (p.tool == TOOL_SPADE && p.tool_animation[1] == 2) {
        const float a = now - p.tool_animation_time;
        if (a <= 1.0f) {
            float k = 0.0f;
            // The thrust is still until 0.4 s, runs out to 0.8 at 0.7 s and returns to 0 at 1 s;
            // at 0.55 s and at 0.85 s it is 0.4.
            if (a > 0.4f && a <= 0.7f)
                k = (a - 0.4f) / 0.3f * 0.8f;
            else if (a > 0.7f)
                k = (0.3f - (a - 0.7f)) / 0.3f * 0.8f;
            return {0.0f, 0.0f, k};
        }
    }
    if (p.tool == TOOL_GRENADE && (p.buttons & BUTTON_BIT_PRIMARY)) {
        // Grows for as long as the button is held, with no upper bound: after 0.5 s v is 0.65.
        const float v = (now - p.primary_time) * 1.3f;
        return {-v, v, 0.0f};
    }
    return {};
}

}  // namespace

void rig_place_first_person_arms(glm::mat4& m, const player_record& p, int id, const player_rig& r)
{
    const float now = gamestate_now();
    // Turning comes before all the offsets, so they follow the view, pitch included.
    rig_turn_to(m, r.d);
    rig_translate(m, {0.0f, -0.2f, -0.2f});
    const glm::vec3 offset = first_person_offset(p, id);
    const float walk_speed = glm::length(glm::vec2(p.velocity.x, p.velocity.z));
    // The walk sway runs on a one-second cycle of the game clock and scales with horizontal speed,
    // so it vanishes at rest; a speed of 0.25 moves the arms by at most 0.1 either way.
    rig_translate(m, {offset.x, offset.y, offset.z + 4.0f * walk_speed * rig_triangle_wave(rig_frac(now)) * 0.1f});
    if (r.sprint && !r.crouch)
        rig_rotate(m, 45.0f, X_AXIS);
    // Starts at 45 degrees and reaches 0 after 0.5 s, just as RAISE_SECONDS ends the raise, so
    // there is no jump.
    if (rig_tool_raising(p))
        rig_rotate(m, 45.0f - (now - p.tool_use_time) * 90.0f, X_AXIS);
    // The local player's own spade is left unturned here since it swings about its own pivot after
    // the hand; a followed player's spade takes its angles at the arms.
    if (p.tool == TOOL_SPADE && !local_first_person(id))
        rig_rotate_tool(m, player_tool_angles(p, id));
}

void rig_to_held_item(glm::mat4& m)
{
    rig_translate(m, {-0.34f, 0.0f, 1.0f});
}

bool rig_first_person_view(int id)
{
    if (local_first_person(id))
        return true;
    return (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW) && follow_view && id == followed_player;
}

bool rig_tool_raising(const player_record& p)
{
    return gamestate_now() - p.tool_use_time < RAISE_SECONDS;
}

player_record rig_local_shown(const player_record& p)
{
    // Works on a copy, so the shared record keeps its true view position.
    player_record shown = p;
    shown.view_position.y = local_eye_height;
    return shown;
}

namespace {

// The first-person spade swings about its own pivot after the hand; no muzzle of a spade is
// ever read, so the swing, which needs the spade model's size, is left out here.
player_muzzle muzzle_of_shown(const player_record& p, int id)
{
    const player_rig r = rig_make(p, id == local_player_id);
    glm::mat4 m(1.0f);
    rig_base(m, p, r);
    if (rig_first_person_view(id))
        rig_place_first_person_arms(m, p, id, r);
    else
        rig_place_third_person_arms(m, p, id, r);
    rig_to_held_item(m);
    // Two points one unit apart on the item's local X axis are carried into the world. These steps
    // only move and turn, so their difference, pointing to local -X, is of unit length.
    const glm::vec4 a = m * glm::vec4(0.1f, 0.0f, -0.3f, 1.0f);
    const glm::vec4 b = m * glm::vec4(1.1f, 0.0f, -0.3f, 1.0f);
    const glm::vec3 at = glm::vec3(a) / a.w;
    return {at, at - glm::vec3(b) / b.w};
}

}  // namespace

player_muzzle player_muzzle_of(const player_record& p, int id)
{
    if (id == local_player_id)
        return muzzle_of_shown(rig_local_shown(p), id);
    return muzzle_of_shown(p, id);
}

tool_angles player_tool_angles(const player_record& p, int id)
{
    const float a = gamestate_now() - p.tool_animation_time;
    const uint8_t kind = p.tool_animation[1];
    tool_angles t;
    // A hit lasts 0.2 s and a dig 1 s; after that the angles are zero, even with the button still
    // down.
    if ((kind == 1 && a > 0.2f) || (kind == 2 && a > 1.0f))
        return t;
    if (local_first_person(id)) {
        if (kind == 1) {
            // Falls from 90 degrees towards 0 over the 0.2 s of the hit; at 0.1 s it is 45.
            t.x = (1.0f - rig_frac(5.0f * a)) * 90.0f;
        } else if (kind == 2) {
            // Lift, hold, then bring down; Y is divided by 0.4 in the last segment too, so it
            // ends at -5.625 degrees.
            if (a <= 0.4f) {
                // Amounts to 60 times the elapsed part of the lift: at 0.2 s x is 30 and y is
                // -11.25.
                t.x = 60.0f - (1.0f - rig_frac(2.5f * a)) * 60.0f;
                t.y = -a / 0.4f * 22.5f;
            } else if (a <= 0.7f) {
                t.x = 60.0f;
                t.y = -22.5f;
            } else {
                t.x = (1.0f - rig_frac((a - 0.7f) / 0.3f)) * 60.0f;
                t.y = (a - 0.7f) / 0.4f * 22.5f - 22.5f;
            }
        }
        return t;
    }
    // Others swing between 0 and 60 degrees, fast when hitting, slowly when digging.
    float rate = 0.0f;
    // The held button, not the animation kind, sets the pace, and primary wins when both are down.
    // At 2.5 a full swing takes 0.4 s, so 0.1 s in, the wave is 0 and the angle 30 degrees.
    if (p.buttons & BUTTON_BIT_PRIMARY)
        rate = 2.5f;
    else if (p.buttons & BUTTON_BIT_SECONDARY)
        rate = 0.5f;
    else
        return t;
    t.x = (rig_triangle_wave(rig_frac(a * rate)) + 1.0f) * 0.5f * 60.0f;
    return t;
}

// --- ray tests ---

namespace {

// The ray against a box placed by frame.
ray_box_result ray_box_test(const hit_box& box, const glm::mat4& frame, const player_ray& ray)
{
    // Moving the ray into the box's frame makes the box axis-aligned. The direction gets w = 0 so
    // that the frame's translation does not touch it.
    const glm::mat4 inverse = glm::inverse(frame);
    const glm::vec3 o = glm::vec3(inverse * glm::vec4(ray.origin, 1.0f));
    const glm::vec3 v = glm::vec3(inverse * glm::vec4(ray.direction, 0.0f));
    // The box's z is vertical but the frame's vertical axis is Y, hence the swapped order. The
    // standing torso, with pivot_z 9.5 and size_z 9, spans Y from about -0.95 to -0.05.
    const std::array<double, 3> lo = {-box.pivot_x * box.scale, -box.pivot_z * box.scale, -box.pivot_y * box.scale};
    const std::array<double, 3> hi = {(box.size_x - box.pivot_x) * box.scale, (box.size_z - box.pivot_z) * box.scale,
                                      (box.size_y - box.pivot_y) * box.scale};
    double tmin = 0.0;
    double tmax = 0.0;
    for (int axis = 0; axis < 3; axis++) {
        // A zero component gives infinities, or NaN on the slab's boundary, which fmin and
        // fmax pass over.
        const double t1 = (lo[axis] - o[axis]) / static_cast<double>(v[axis]);
        const double t2 = (hi[axis] - o[axis]) / static_cast<double>(v[axis]);
        if (axis == 0) {
            tmin = std::fmin(t1, t2);
            tmax = std::fmax(t1, t2);
        } else {
            tmin = std::fmax(tmin, std::fmin(tmax, std::fmin(t1, t2)));
            tmax = std::fmin(tmax, std::fmax(tmin, std::fmax(t1, t2)));
        }
    }
    // Clamping to 0 makes a ray that starts inside the box hit at distance 0. A box wholly behind
    // has a negative tmax and misses, and so does a mere graze where t equals tmax.
    const double t = std::fmax(tmin, 0.0);
    return {t < tmax, static_cast<float>(t * glm::length(v))};
}

void test_box(int box, const glm::mat4& frame, const player_ray& ray, player_hit_result& result, int entry)
{
    // A miss writes nothing, so what another box left in the same entry stays; the two arm boxes
    // share HIT_ARMS.
    const ray_box_result r = ray_box_test(hit_boxes[box], frame, ray);
    if (r.hit) {
        result.hit[entry] = 1;
        result.distance[entry] = r.distance;
    }
}

}  // namespace

void player_hit_test(const player_record& p, int id, const player_ray& ray, player_hit_result& result)
{
    // The remote heights are used for every id, the local player included, so the boxes match the
    // body as others see it.
    const player_rig r = rig_make(p, false);
    const hit_box& torso = hit_boxes[r.crouch ? HIT_BOX_TORSO_CROUCH : HIT_BOX_TORSO];
    const int leg = r.crouch ? HIT_BOX_LEG_CROUCH : HIT_BOX_LEG;

    glm::mat4 head(1.0f);
    rig_base(head, p, r);
    // Lifts the head by half its extra size before scaling, in unscaled units: length 1 gives 0
    // and length 2 gives 0.05.
    rig_translate(head, {0.0f, (r.length * 0.1f - 0.1f) * 0.5f, 0.0f});
    rig_scale(head, r.length);
    rig_turn_to(head, r.d);
    test_box(HIT_BOX_HEAD, head, ray, result, HIT_HEAD);

    glm::mat4 body(1.0f);
    rig_base(body, p, r);
    rig_turn_flat(body, r);
    test_box(r.crouch ? HIT_BOX_TORSO_CROUCH : HIT_BOX_TORSO, body, ray, result, HIT_TORSO);

    const leg_offset o = rig_leg_position(torso.size_z, r.crouch);
    // Half the width difference in voxels of 0.1 sets each leg flush with the torso's side: (8 -
    // 3) * 0.05 = 0.25.
    const float leg_x = (torso.size_x - hit_boxes[leg].size_x) * 0.05f;
    // Each leg starts from a copy of the body frame, so it inherits the flat turn and one leg's
    // swing does not reach the other.
    glm::mat4 leg_1 = body;
    rig_translate(leg_1, {leg_x, o.h, o.c});
    rig_swing_leg(leg_1, r, 1.0f);
    test_box(leg, leg_1, ray, result, HIT_LEG_1);
    glm::mat4 leg_2 = body;
    rig_translate(leg_2, {-leg_x, o.h, o.c});
    rig_swing_leg(leg_2, r, -1.0f);
    test_box(leg, leg_2, ray, result, HIT_LEG_2);

    glm::mat4 arms(1.0f);
    rig_base(arms, p, r);
    rig_place_third_person_arms(arms, p, id, r);
    test_box(HIT_BOX_ARMS_A, arms, ray, result, HIT_ARMS);
    // Turns the frame box A was tested in, so this must come after that test.
    rig_rotate(arms, -45.0f, Y_AXIS);
    test_box(HIT_BOX_ARMS_B, arms, ray, result, HIT_ARMS);
}

bool player_hit_nearest(const player_hit_result& result, int& part, float& distance)
{
    struct candidate {
        int entry;
        int part;
    };
    static constexpr std::array<candidate, HIT_ENTRY_COUNT> ORDER = {{
        {HIT_ARMS, BODY_ARMS},
        {HIT_LEG_1, BODY_LEGS},
        {HIT_LEG_2, BODY_LEGS},
        {HIT_TORSO, BODY_TORSO},
        {HIT_HEAD, BODY_HEAD},
    }};
    bool found = false;
    for (const candidate c : ORDER) {
        // found guards the first comparison, when distance holds nothing of ours yet. On equal
        // distances the part listed earlier stays: arms and torso both at 3.0 give arms. With no
        // hit, part and distance are left untouched.
        if (!result.hit[c.entry] || (found && !(result.distance[c.entry] < distance)))
            continue;
        part = c.part;
        distance = result.distance[c.entry];
        found = true;
    }
    return found;
}

void player_crosshair_test(const player_record& p, int id, const player_ray& ray, crosshair_target_record& target)
{
    // A fresh result for each call keeps one player's hits from leaking into the next one's test.
    player_hit_result result;
    player_hit_test(p, id, ray, result);
    int part = BODY_NONE;
    float distance = 0.0f;
    if (player_hit_nearest(result, part, distance) && distance < target.distance)
        target = {id, part, distance};
}
