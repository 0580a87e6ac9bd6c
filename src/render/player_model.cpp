#include "render/player_model.h"

#include "base/cell.h"
#include "world/camera.h"
#include "base/config.h"
#include "render/font.h"
#include "render/matrix.h"
#include "render/model.h"
#include "world/hitbox.h"

#include <GL/glew.h>

#include <cmath>
#include <string_view>

namespace {

// Body heights of the name tag above the view position, as the local player's camera has them.
constexpr float TAG_HEIGHT_CROUCH = 1.05f;
constexpr float TAG_HEIGHT_STAND = 1.1f;
// Name tags: degrees per radian with the tag's own value of pi, and 64-pixel text shrunk
// to world units.
constexpr float TAG_PI = 3.1415f;
constexpr float TAG_SCALE = 1.0f / 92.0f;
constexpr float TAG_TEXT_SIZE = 64.0f;

bool crouching(const player_record& p)
{
    return p.keys & KEY_BIT_CROUCH;
}

bool is_local(int id)
{
    return id == local_player_id;
}

void base(const player_record& p, const player_rig& r)
{
    rig_base(matrix_model, p, r);
}

void turn_to(glm::vec3 d)
{
    rig_turn_to(matrix_model, d);
}

void turn_flat(const player_rig& r)
{
    rig_turn_flat(matrix_model, r);
}

void rotate_tool(tool_angles a)
{
    rig_rotate_tool(matrix_model, a);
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

// --- drawing pieces ---

void draw_name_tag(const player_record& p)
{
    // Text takes none of the models' lighting or texture stage.
    kv6_state_off();
    const float height = crouching(p) ? TAG_HEIGHT_CROUCH : TAG_HEIGHT_STAND;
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

void draw_dead_body(const player_record& p, const player_rig& r)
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

void draw_head(const player_record& p, const player_rig& r)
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

void draw_torso(const player_record& p, const player_rig& r)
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
void draw_carried_intel(const player_record& p, const player_rig& r, int intel_team)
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

void draw_legs(const player_record& p, const player_rig& r)
{
    const kv6_model& t = torso_model(r.crouch);
    kv6_model& leg = leg_model(r.crouch);
    const leg_offset o = rig_leg_position(t.zsiz, r.crouch);
    for (const float side : {1.0f, -1.0f}) {
        matrix_push(matrix_model);
        base(p, r);
        turn_flat(r);
        matrix_translate(matrix_model, side * (t.xsiz - leg.xsiz) * 0.05f, o.h, o.c);
        rig_swing_leg(matrix_model, r, side);
        draw(leg, p.team);
        matrix_pop(matrix_model);
    }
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

void draw_held_item(const player_record& p, bool first_person)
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

// The same steps place the muzzle the world computes for the casings (player_muzzle_of).
void draw_arms_and_item(const player_record& p, int id, const player_rig& r, bool first_person)
{
    matrix_push(matrix_model);
    base(p, r);
    if (first_person)
        rig_place_first_person_arms(matrix_model, p, id, r);
    else
        rig_place_third_person_arms(matrix_model, p, id, r);
    if (!first_person || settings.show_player_arms)
        draw(models[MODEL_PLAYER_ARMS], p.team);
    rig_to_held_item(matrix_model);
    if (first_person && p.tool == TOOL_SPADE && !rig_tool_raising(p))
        swing_first_person_spade(p, id);
    draw_held_item(p, first_person);
    matrix_pop(matrix_model);
}

// --- drawing ---

// The body, or the first-person arms and item, or the dead body.
void draw_models(const player_record& p, int id)
{
    const bool first_person = rig_first_person_view(id);
    // Slots have local heights only when they are the local player; the preview's id 256
    // never is.
    const player_rig r = rig_make(p, is_local(id));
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

void player_render(const player_record& p, int id)
{
    kv6_calclight(cell_from_float(p.position.x), cell_from_float(p.position.y), cell_from_float(p.position.z));
    if (camera_mode == CAMERA_SPECTATOR && p.team != TEAM_SPECTATOR && !follow_view)
        draw_name_tag(p);
    kv6_pass_begin();
    draw_models(p, id);
    kv6_pass_end();
}
