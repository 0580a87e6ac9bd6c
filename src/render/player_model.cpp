#include "render/player_model.h"

#include "world/camera.h"
#include "base/config.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/model.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

const std::array<hit_box, HIT_BOX_COUNT> hit_boxes = {{
    {2.5f, 2.5f, 0.5f, 6, 6, 6, 0.1f},
    {3.5f, 1.5f, 9.5f, 8, 4, 9, 0.1f},
    {3.5f, 6.5f, 6.5f, 8, 8, 7, 0.1f},
    {1.0f, 1.5f, 12.0f, 3, 5, 12, 0.1f},
    {1.0f, 1.5f, 7.0f, 3, 7, 8, 0.1f},
    {5.5f, -0.5f, 5.5f, 2, 9, 6, 0.1f},
    {-3.5f, 4.25f, 1.5f, 3, 14, 2, 0.1f},
}};

crosshair_target_record crosshair_target;
float local_last_shot_time = 0;

namespace {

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
constexpr std::array<float, 3> WEAPON_KICK = {0.3f, 0.125f, 0.75f};
constexpr std::array<float, 3> WEAPON_SHOT_DELAY = {0.5f, 0.1f, 1.0f};
// Name tags: degrees per radian with the tag's own value of pi, and 64-pixel text shrunk
// to world units.
constexpr float TAG_PI = 3.1415f;
constexpr float TAG_SCALE = 1.0f / 92.0f;
constexpr float TAG_TEXT_SIZE = 64.0f;

bool crouching(const player_record& p)
{
    return p.keys & KEY_BIT_CROUCH;
}

bool sprinting(const player_record& p)
{
    return p.keys & KEY_BIT_SPRINT;
}

bool is_local(int id)
{
    return id == local_player_id;
}

// Normalised, except that a zero vector (a slot that never had an orientation) stays zero
// rather than becoming NaN and taking the whole rig off the screen.
glm::vec3 unit(glm::vec3 v)
{
    const float length = glm::length(v);
    return length > 0.0f ? v / length : v;
}

float frac(float x)
{
    return x - std::trunc(x);
}

float triangle_wave(float f)
{
    return f < 0.5f ? 4.0f * f - 1.0f : 3.0f - 4.0f * f;
}

// What every part of the rig is placed from.
struct rig {
    glm::vec3 d;  // shown orientation, unit
    float length;  // of the orientation; scales the head
    float forward;  // speeds along and across the facing, for the legs
    float sideways;
    float swing;  // walk swing -1 .. 1
    float height;  // of the body base above the view position
    bool crouch;
    bool sprint;
};

rig make_rig(const player_record& p, bool local_height)
{
    const float now = gamestate_now();
    rig r;
    r.d = unit(p.shown_orientation);
    r.length = glm::length(p.orientation);
    const glm::vec3 u = unit(glm::vec3(p.orientation.x, 0.0f, p.orientation.z));
    const float u_squared = u.x * u.x + u.z * u.z;
    r.forward = u_squared > 0.0f ? (u.x * p.velocity.x + u.z * p.velocity.z) / u_squared : 0.0f;
    r.sideways = u.x * p.velocity.z - u.z * p.velocity.x;
    r.crouch = crouching(p);
    r.sprint = sprinting(p);
    const float n = (now - p.walk_time) / (r.sprint ? SPRINT_WALK_PERIOD : WALK_PERIOD);
    r.swing = p.walk_phase ? 2.0f * n - 1.0f : 1.0f - 2.0f * n;
    if (local_height)
        r.height = r.crouch ? LOCAL_HEIGHT_CROUCH : LOCAL_HEIGHT_STAND;
    else
        r.height = r.crouch ? REMOTE_HEIGHT_CROUCH : REMOTE_HEIGHT_STAND;
    return r;
}

void base(const player_record& p, const rig& r)
{
    matrix_translate(matrix_model, p.view_position.x, p.view_position.y + r.height, p.view_position.z);
}

void turn_to(glm::vec3 d)
{
    matrix_point_at(d.x, d.y, d.z);
    matrix_rotate(matrix_model, 90.0f, 0.0f, 1.0f, 0.0f);
}

void turn_flat(const rig& r)
{
    turn_to({r.d.x, 0.0f, r.d.z});
}

void rotate_tool(tool_angles a)
{
    matrix_rotate(matrix_model, a.x, 1.0f, 0.0f, 0.0f);
    matrix_rotate(matrix_model, a.y, 0.0f, 1.0f, 0.0f);
}

void draw(kv6_model& model, int team)
{
    matrix_upload();
    kv6_render(model, team);
}

kv6_model& torso_model(bool crouch)
{
    return models[crouch ? MODEL_PLAYER_TORSO_CROUCH : MODEL_PLAYER_TORSO];
}

kv6_model& leg_model(bool crouch)
{
    return models[crouch ? MODEL_PLAYER_LEG_CROUCH : MODEL_PLAYER_LEG];
}

// Offsets of a leg below the torso: H down, c backwards when crouching (the thighs go
// forward and the feet back). torso_zsiz is the torso's height in voxels of 0.1.
struct leg_offset {
    float h;
    float c;
};

leg_offset leg_position(int torso_zsiz, bool crouch)
{
    leg_offset o{-torso_zsiz * 0.1f, 0.0f};
    if (crouch) {
        o.c = 0.75f * o.h;
        o.h = 0.6f * o.h;
    }
    return o;
}

// Legs swing opposite to each other (side +1 and -1), forwards with the forward speed and
// outwards with the sideways speed.
void swing_leg(const rig& r, float side)
{
    matrix_rotate(matrix_model, 4.0f * r.forward * r.swing * 45.0f * side, 1.0f, 0.0f, 0.0f);
    matrix_rotate(matrix_model, 4.0f * r.sideways * r.swing * 45.0f * side, 0.0f, 0.0f, 1.0f);
}

// --- drawing pieces ---

void draw_name_tag(const player_record& p)
{
    // Text takes none of the models' lighting or texture stage.
    kv6_state_off();
    const float height = crouching(p) ? LOCAL_HEIGHT_CROUCH : LOCAL_HEIGHT_STAND;
    matrix_push(matrix_model);
    matrix_translate(matrix_model, p.position.x, p.view_position.y + height + 1.25f, p.position.z);
    matrix_rotate(matrix_model, camera_rot_y / TAG_PI * 180.0f + 180.0f, 0.0f, 1.0f, 0.0f);
    matrix_rotate(matrix_model, -camera_rot_x / TAG_PI * 180.0f + 90.0f, 1.0f, 0.0f, 0.0f);
    matrix_scale_uniform(matrix_model, TAG_SCALE);
    matrix_upload();
    if (p.team == 0 || p.team == 1) {
        const auto& c = teams[p.team].color;
        glColor3ub(c[0], c[1], c[2]);
    }
    font_select(FONT_FIXEDSYS);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    glDisable(GL_DEPTH_TEST);
    const std::string_view name(p.name.data());
    font_render(-font_length(TAG_TEXT_SIZE, name) / 2.0f, 0.0f, TAG_TEXT_SIZE, name);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    matrix_pop(matrix_model);
    matrix_upload();
}

void draw_dead_body(const player_record& p, const rig& r)
{
    matrix_push(matrix_model);
    matrix_translate(matrix_model, p.position.x, p.position.y + 0.25f, p.position.z);
    turn_flat(r);
    // A body in the water layer bobs.
    if (p.velocity.y < 0.05f && p.position.y < 1.5f)
        matrix_translate(matrix_model, 0.0f, (std::sin(gamestate_now() * 1.5f) - 1.0f) * 0.1f, 0.0f);
    draw(models[MODEL_PLAYER_DEAD], p.team);
    matrix_pop(matrix_model);
}

void draw_head(const player_record& p, const rig& r)
{
    kv6_model& head = models[MODEL_PLAYER_HEAD];
    matrix_push(matrix_model);
    base(p, r);
    matrix_translate(matrix_model, 0.0f, (r.length * head.scale - head.scale) * head.zpivot, 0.0f);
    matrix_scale_uniform(matrix_model, r.length);
    turn_to(r.d);
    draw(head, p.team);
    matrix_pop(matrix_model);
}

void draw_torso(const player_record& p, const rig& r)
{
    matrix_push(matrix_model);
    base(p, r);
    turn_flat(r);
    draw(torso_model(r.crouch), p.team);
    matrix_pop(matrix_model);
}

// The team whose intel P carries (team 1 when both flags name P), or -1.
int carried_intel(int id)
{
    if (game_mode_state.mode != MODE_CTF)
        return -1;
    const ctf_state& ctf = game_mode_state.ctf;
    if ((ctf.intel_flags & 2) && ctf.intel[1].carrier == id)
        return 1;
    if ((ctf.intel_flags & 1) && ctf.intel[0].carrier == id)
        return 0;
    return -1;
}

// The intel rides on the back, drawn at the torso's voxel size.
void draw_carried_intel(const player_record& p, const rig& r, int intel_team)
{
    const kv6_model& t = torso_model(r.crouch);
    kv6_model& intel = models[MODEL_INTEL];
    const float k = r.crouch ? 0.125f : 0.25f;
    matrix_push(matrix_model);
    base(p, r);
    matrix_point_at(-r.d.z, 0.0f, r.d.x);
    matrix_translate(matrix_model, t.scale * (t.xsiz - intel.xsiz) * 0.5f,
                     -t.scale * (t.zpivot - t.zsiz * 0.5f + intel.zsiz * k), t.scale * (t.ypivot + intel.ypivot));
    matrix_scale_uniform(matrix_model, t.scale / intel.scale);
    if (r.crouch)
        matrix_rotate(matrix_model, -45.0f, 1.0f, 0.0f, 0.0f);
    draw(intel, intel_team);
    matrix_pop(matrix_model);
}

void draw_legs(const player_record& p, const rig& r)
{
    const kv6_model& t = torso_model(r.crouch);
    kv6_model& leg = leg_model(r.crouch);
    const leg_offset o = leg_position(t.zsiz, r.crouch);
    for (const float side : {1.0f, -1.0f}) {
        matrix_push(matrix_model);
        base(p, r);
        turn_flat(r);
        matrix_translate(matrix_model, side * (t.xsiz - leg.xsiz) * 0.05f, o.h, o.c);
        swing_leg(r, side);
        draw(leg, p.team);
        matrix_pop(matrix_model);
    }
}

// First-person displacement of the held item: the gun's kick after a shot, the spade's dig
// thrust, the grenade drawn back while its pin is held.
glm::vec3 first_person_offset(const player_record& p, int id)
{
    const float now = gamestate_now();
    if (!is_local(id) || camera_mode != CAMERA_FIRST_PERSON || now - p.tool_use_time < RAISE_SECONDS)
        return {};
    if (p.tool == TOOL_GUN && p.weapon <= WEAPON_SHOTGUN) {
        const float delay = WEAPON_SHOT_DELAY[p.weapon];
        const float since = now - local_last_shot_time;
        if (since < delay) {
            const float loaded = local_counters.clip > 0 ? 1.0f : 0.0f;
            return {0.0f, 0.0f, WEAPON_KICK[p.weapon] * (since - delay) / delay * loaded};
        }
    }
    if (p.tool == TOOL_SPADE && p.tool_animation[1] == 2) {
        const float a = now - p.tool_animation_time;
        if (a <= 1.0f) {
            float k = 0.0f;
            if (a > 0.4f && a <= 0.7f)
                k = (a - 0.4f) / 0.3f * 0.8f;
            else if (a > 0.7f)
                k = (0.3f - (a - 0.7f)) / 0.3f * 0.8f;
            return {0.0f, 0.0f, k};
        }
    }
    if (p.tool == TOOL_GRENADE && (p.buttons & BUTTON_BIT_PRIMARY)) {
        const float v = (now - p.primary_time) * 1.3f;
        return {-v, v, 0.0f};
    }
    return {};
}

void place_third_person_arms(const player_record& p, int id, const rig& r)
{
    matrix_translate(matrix_model, 0.0f, (r.crouch ? 0.1f : 0.0f) - 0.2f, 0.0f);
    turn_to(r.d);
    if (r.sprint && !r.crouch)
        matrix_rotate(matrix_model, 45.0f, 1.0f, 0.0f, 0.0f);
    rotate_tool(p.tool == TOOL_SPADE ? player_tool_angles(p, id) : tool_angles{});
}

void place_first_person_arms(const player_record& p, int id, const rig& r)
{
    const float now = gamestate_now();
    turn_to(r.d);
    matrix_translate(matrix_model, 0.0f, -0.2f, -0.2f);
    const glm::vec3 offset = first_person_offset(p, id);
    const float walk_speed = glm::length(glm::vec2(p.velocity.x, p.velocity.z));
    matrix_translate(matrix_model, offset.x, offset.y,
                     offset.z + 4.0f * walk_speed * triangle_wave(frac(now)) * 0.1f);
    if (r.sprint && !r.crouch)
        matrix_rotate(matrix_model, 45.0f, 1.0f, 0.0f, 0.0f);
    if (now - p.tool_use_time < RAISE_SECONDS)
        matrix_rotate(matrix_model, 45.0f - (now - p.tool_use_time) * 90.0f, 1.0f, 0.0f, 0.0f);
    const bool local_first_person = is_local(id) && camera_mode == CAMERA_FIRST_PERSON;
    if (p.tool == TOOL_SPADE && !local_first_person)
        rotate_tool(player_tool_angles(p, id));
}

// In first person the spade swings about its own pivot rather than the hand.
void swing_first_person_spade(const player_record& p, int id)
{
    const kv6_model& spade = models[MODEL_SPADE];
    const float q = (spade.zpivot - spade.zsiz) * 0.05f;
    matrix_translate(matrix_model, 0.0f, q, 0.0f);
    rotate_tool(player_tool_angles(p, id));
    matrix_translate(matrix_model, 0.0f, -q, 0.0f);
}

void draw_held_item(player_record& p, bool first_person)
{
    switch (p.tool) {
    case TOOL_SPADE:
        draw(models[MODEL_SPADE], p.team);
        break;
    case TOOL_BLOCK: {
        kv6_model& block = models[MODEL_BLOCK];
        block.red = p.block_color[0] / 255.0f;
        block.green = p.block_color[1] / 255.0f;
        block.blue = p.block_color[2] / 255.0f;
        draw(block, p.team);
        break;
    }
    case TOOL_GUN:
        // Aiming in first person looks down the sight: the gun gives way to the scope.
        if (p.weapon <= WEAPON_SHOTGUN && !(first_person && (p.buttons & BUTTON_BIT_SECONDARY)))
            draw(models[MODEL_SEMI + p.weapon], p.team);
        break;
    case TOOL_GRENADE:
        draw(models[MODEL_GRENADE], p.team);
        break;
    default:
        break;
    }
}

void store_muzzle(player_record& p)
{
    glm::vec4 a(0.1f, 0.0f, -0.3f, 1.0f);
    glm::vec4 b(1.1f, 0.0f, -0.3f, 1.0f);
    matrix_vector(matrix_model, a);
    matrix_vector(matrix_model, b);
    p.muzzle_position = glm::vec3(a) / a.w;
    p.muzzle_direction = glm::vec3(a) / a.w - glm::vec3(b) / b.w;
}

void draw_arms_and_item(player_record& p, int id, const rig& r, bool first_person)
{
    matrix_push(matrix_model);
    base(p, r);
    if (first_person)
        place_first_person_arms(p, id, r);
    else
        place_third_person_arms(p, id, r);
    if (!first_person || settings.show_player_arms)
        draw(models[MODEL_PLAYER_ARMS], p.team);
    matrix_translate(matrix_model, -0.34f, 0.0f, 1.0f);
    if (first_person && p.tool == TOOL_SPADE && gamestate_now() - p.tool_use_time >= RAISE_SECONDS)
        swing_first_person_spade(p, id);
    draw_held_item(p, first_person);
    store_muzzle(p);
    matrix_pop(matrix_model);
}

bool first_person_view(int id)
{
    if (is_local(id) && camera_mode == CAMERA_FIRST_PERSON)
        return true;
    return (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_FOLLOW) && follow_view && id == followed_player;
}

// --- hit boxes ---

void test_box(int box, const player_ray& ray, player_hit_result& result, int entry)
{
    const ray_box_result r = ray_box_test(hit_boxes[box], ray);
    if (r.hit) {
        result.hit[entry] = 1;
        result.distance[entry] = r.distance;
    }
}

// --- drawing ---

// The body, or the first-person arms and item, or the dead body.
void draw_models(player_record& p, int id)
{
    const bool first_person = first_person_view(id);
    // Slots have local heights only when they are the local player; the preview's id 256
    // never is.
    const rig r = make_rig(p, is_local(id));
    if (!p.alive) {
        if (!(is_local(id) && camera_mode == CAMERA_FALLING))
            draw_dead_body(p, r);
        return;
    }
    if (!first_person) {
        draw_head(p, r);
        draw_torso(p, r);
        const int intel_team = carried_intel(id);
        if (intel_team >= 0)
            draw_carried_intel(p, r, intel_team);
        draw_legs(p, r);
    }
    draw_arms_and_item(p, id, r, first_person);
}

} // namespace

void player_render(player_record& p, int id)
{
    kv6_calclight(static_cast<int>(p.position.x), static_cast<int>(p.position.y), static_cast<int>(p.position.z));
    if (camera_mode == CAMERA_SPECTATOR && p.team != TEAM_SPECTATOR && !follow_view)
        draw_name_tag(p);
    kv6_pass_begin();
    draw_models(p, id);
    kv6_pass_end();
}

tool_angles player_tool_angles(const player_record& p, int id)
{
    const float a = gamestate_now() - p.tool_animation_time;
    const uint8_t kind = p.tool_animation[1];
    tool_angles t;
    if ((kind == 1 && a > 0.2f) || (kind == 2 && a > 1.0f))
        return t;
    if (is_local(id) && camera_mode == CAMERA_FIRST_PERSON) {
        if (kind == 1) {
            t.x = (1.0f - frac(5.0f * a)) * 90.0f;
        } else if (kind == 2) {
            // Lift, hold, then bring down; Y is divided by 0.4 in the last segment too, so it
            // ends at -5.625 degrees.
            if (a <= 0.4f) {
                t.x = 60.0f - (1.0f - frac(2.5f * a)) * 60.0f;
                t.y = -a / 0.4f * 22.5f;
            } else if (a <= 0.7f) {
                t.x = 60.0f;
                t.y = -22.5f;
            } else {
                t.x = (1.0f - frac((a - 0.7f) / 0.3f)) * 60.0f;
                t.y = (a - 0.7f) / 0.4f * 22.5f - 22.5f;
            }
        }
        return t;
    }
    // Others swing between 0 and 60 degrees, fast when hitting, slowly when digging.
    float rate = 0.0f;
    if (p.buttons & BUTTON_BIT_PRIMARY)
        rate = 2.5f;
    else if (p.buttons & BUTTON_BIT_SECONDARY)
        rate = 0.5f;
    else
        return t;
    t.x = (triangle_wave(frac(a * rate)) + 1.0f) * 0.5f * 60.0f;
    return t;
}

// --- hit tests ---

ray_box_result ray_box_test(const hit_box& box, const player_ray& ray)
{
    const glm::mat4 inverse = glm::inverse(matrix_model);
    const glm::vec3 o = glm::vec3(inverse * glm::vec4(ray.origin, 1.0f));
    const glm::vec3 v = glm::vec3(inverse * glm::vec4(ray.direction, 0.0f));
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
    const double t = std::fmax(tmin, 0.0);
    return {t < tmax, static_cast<float>(t * glm::length(v))};
}

void player_hit_test(const player_record& p, int id, const player_ray& ray, player_hit_result& result)
{
    const rig r = make_rig(p, false);
    const hit_box& torso = hit_boxes[r.crouch ? HIT_BOX_TORSO_CROUCH : HIT_BOX_TORSO];
    const int leg = r.crouch ? HIT_BOX_LEG_CROUCH : HIT_BOX_LEG;
    matrix_push(matrix_model);

    matrix_identity(matrix_model);
    base(p, r);
    matrix_translate(matrix_model, 0.0f, (r.length * 0.1f - 0.1f) * 0.5f, 0.0f);
    matrix_scale_uniform(matrix_model, r.length);
    turn_to(r.d);
    test_box(HIT_BOX_HEAD, ray, result, HIT_HEAD);

    matrix_identity(matrix_model);
    base(p, r);
    turn_flat(r);
    test_box(r.crouch ? HIT_BOX_TORSO_CROUCH : HIT_BOX_TORSO, ray, result, HIT_TORSO);

    const leg_offset o = leg_position(torso.size_z, r.crouch);
    const float leg_x = (torso.size_x - hit_boxes[leg].size_x) * 0.05f;
    matrix_push(matrix_model);
    matrix_translate(matrix_model, leg_x, o.h, o.c);
    swing_leg(r, 1.0f);
    test_box(leg, ray, result, HIT_LEG_1);
    matrix_pop(matrix_model);
    matrix_translate(matrix_model, -leg_x, o.h, o.c);
    swing_leg(r, -1.0f);
    test_box(leg, ray, result, HIT_LEG_2);

    matrix_identity(matrix_model);
    base(p, r);
    place_third_person_arms(p, id, r);
    test_box(HIT_BOX_ARMS_A, ray, result, HIT_ARMS);
    matrix_rotate(matrix_model, -45.0f, 0.0f, 1.0f, 0.0f);
    test_box(HIT_BOX_ARMS_B, ray, result, HIT_ARMS);

    matrix_pop(matrix_model);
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
        if (!result.hit[c.entry] || (found && !(result.distance[c.entry] < distance)))
            continue;
        part = c.part;
        distance = result.distance[c.entry];
        found = true;
    }
    return found;
}

void player_crosshair_test(const player_record& p, int id)
{
    const player_ray ray = {camera_position, camera_direction()};
    player_hit_result result;
    player_hit_test(p, id, ray, result);
    int part = BODY_NONE;
    float distance = 0.0f;
    if (player_hit_nearest(result, part, distance) && distance < crosshair_target.distance)
        crosshair_target = {id, part, distance};
}
