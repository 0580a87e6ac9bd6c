#include "render/feedback.h"

#include "base/config.h"
#include "render/matrix.h"
#include "render/model.h"
#include "render/tesselator.h"
#include "world/camera.h"
#include "world/effects.h"
#include "world/feedback.h"
#include "world/gamestate.h"

#include <GL/glew.h>

#include <array>
#include <mutex>

#include <glm/vec3.hpp>

namespace {

tesselator glow_batch;

// Colours are packed with red in the low byte and alpha in the top one.
uint32_t packed(uint32_t rgb, float alpha)
{
    return static_cast<uint32_t>(alpha * 255.0f + 0.5f) << 24 | (rgb & 0xFFFFFF);
}

constexpr uint32_t FLASH_COLOR = 0x80E0FF;  // warm yellow-white
constexpr uint32_t SMOKE_COLOR = 0x3C3C3C;
constexpr uint32_t SPRAY_COLOR = 0xE0D0C0;  // pale, where the grenade went off in water
constexpr float OUTLINE_MARGIN = 0.005f;    // keeps the lines off the faces they run along
constexpr float FLASH_SIZE = 2.5f;
constexpr float MUZZLE_FLASH_SIZE = 0.15f;
constexpr float BARREL_LENGTH = 0.6f;
constexpr float EXPLOSION_RISE = 0.5f;  // the fragments start this far above the grenade too
constexpr float SMOKE_RISE_PER_SECOND = 1.2f;
constexpr float SMOKE_OPACITY = 0.55f;

// The puffs of one cloud, as offsets from its centre and their starting sizes.
struct smoke_puff {
    glm::vec3 offset;
    float size;
};

constexpr std::array<smoke_puff, 6> SMOKE_PUFFS = {{
    {{0.0f, 0.3f, 0.0f}, 1.4f},
    {{0.7f, 0.0f, 0.2f}, 1.0f},
    {{-0.6f, 0.1f, 0.5f}, 1.1f},
    {{0.2f, -0.1f, -0.7f}, 1.0f},
    {{-0.3f, 0.8f, -0.3f}, 0.9f},
    {{0.4f, 0.9f, 0.5f}, 0.8f},
}};

void add_cube(glm::vec3 centre, float size, uint32_t color)
{
    const float h = size / 2.0f;
    tesselator_set_color(glow_batch, color);
    for (int face = CUBE_FACE_LEFT; face <= CUBE_FACE_FRONT; face++)
        tesselator_addf_cube_face(glow_batch, face, centre.x - h, centre.y - h, centre.z - h, size);
}

// Flashes and smoke are self-lit, blended and leave the depth buffer as it was, so that
// what stands behind a cloud still shows through it. The models' lighting and tint stage,
// which a model draw leaves on, is switched off first (kv6_state_off), or its tint would
// colour them.
struct glow_state {
    GLboolean lighting;

    explicit glow_state(bool additive) : lighting(glIsEnabled(GL_LIGHTING))
    {
        glDisable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
    }
    ~glow_state()
    {
        glDepthMask(GL_TRUE);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_BLEND);
        if (lighting)
            glEnable(GL_LIGHTING);
    }
    glow_state(const glow_state&) = delete;
    glow_state& operator=(const glow_state&) = delete;
};

void draw_batch(bool additive)
{
    if (glow_batch.quad_count == 0)
        return;
    kv6_state_off();
    const glow_state state(additive);
    matrix_identity(matrix_model);
    matrix_upload();
    tesselator_draw(glow_batch);
}

void draw_block_outline()
{
    if (!settings.block_outline || !outlined_block)
        return;
    // Map cell (x, z, 63 - height) to the world box it fills.
    const glm::vec3 lo = glm::vec3(outlined_block->x, 63 - outlined_block->z, outlined_block->y) - OUTLINE_MARGIN;
    const glm::vec3 hi = lo + 1.0f + 2.0f * OUTLINE_MARGIN;
    kv6_state_off();
    const GLboolean lighting = glIsEnabled(GL_LIGHTING);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(2.0f);
    matrix_identity(matrix_model);
    matrix_upload();
    glColor4f(0.0f, 0.0f, 0.0f, 0.75f);
    glBegin(GL_LINES);
    for (int axis = 0; axis < 3; axis++) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        for (int corner = 0; corner < 4; corner++) {
            glm::vec3 a = lo;
            a[u] = corner & 1 ? hi[u] : lo[u];
            a[v] = corner & 2 ? hi[v] : lo[v];
            glm::vec3 b = a;
            b[axis] = hi[axis];
            glVertex3f(a.x, a.y, a.z);
            glVertex3f(b.x, b.y, b.z);
        }
    }
    glEnd();
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glLineWidth(1.0f);
    glDisable(GL_BLEND);
    if (lighting)
        glEnable(GL_LIGHTING);
}

void add_explosion_flash(const explosion_record& e, float age)
{
    const float strength = feedback_fade(age, EXPLOSION_FLASH_SECONDS);
    if (strength > 0.0f)
        add_cube(e.position + glm::vec3(0.0f, EXPLOSION_RISE, 0.0f), FLASH_SIZE * (1.5f - strength),
                 packed(FLASH_COLOR, strength));
}

void add_explosion_smoke(const explosion_record& e, float age)
{
    const float thickness = feedback_fade(age, EXPLOSION_SECONDS);
    if (thickness <= 0.0f)
        return;
    const float growth = 1.0f + age;
    const glm::vec3 centre = e.position + glm::vec3(0.0f, EXPLOSION_RISE + SMOKE_RISE_PER_SECOND * age, 0.0f);
    const uint32_t color = packed(e.in_water ? SPRAY_COLOR : SMOKE_COLOR, SMOKE_OPACITY * thickness);
    for (const smoke_puff& puff : SMOKE_PUFFS)
        add_cube(centre + puff.offset * growth, puff.size * growth, color);
}

// Reads each record's age once; both passes must see the same explosions.
void draw_explosions()
{
    if (!settings.explosion_smoke)
        return;
    const float now = gamestate_now();
    tesselator_clear(glow_batch);
    {
        std::scoped_lock hold(explosion_pool.lock);
        for (uint32_t i = 0; i < explosion_pool.count(); i++)
            add_explosion_smoke(explosion_pool[i], now - explosion_pool[i].created);
    }
    draw_batch(false);
    tesselator_clear(glow_batch);
    {
        std::scoped_lock hold(explosion_pool.lock);
        for (uint32_t i = 0; i < explosion_pool.count(); i++)
            add_explosion_flash(explosion_pool[i], now - explosion_pool[i].created);
    }
    draw_batch(true);
}

// The world's muzzle record is where the casings leave, at the gun's breech, and its
// direction is theirs; the flash stands a barrel's length ahead of it along the aim.
void add_muzzle_flash(const player_record& p, float since_shot)
{
    const float strength = feedback_fade(since_shot, MUZZLE_FLASH_SECONDS);
    if (strength > 0.0f)
        add_cube(p.muzzle_position + p.orientation * BARREL_LENGTH, MUZZLE_FLASH_SIZE * strength,
                 packed(FLASH_COLOR, strength));
}

bool holds_gun(const player_record& p)
{
    return p.connected && p.alive && (p.team == 0 || p.team == 1) && p.tool == TOOL_GUN;
}

void draw_remote_muzzle_flashes()
{
    if (!settings.muzzle_flash)
        return;
    const float now = gamestate_now();
    tesselator_clear(glow_batch);
    for (int id = 0; id < PLAYER_COUNT; id++)
        if (id != local_player_id && holds_gun(players[id]))
            add_muzzle_flash(players[id], now - players[id].shot_time);
    draw_batch(true);
}

}  // namespace

void feedback_init()
{
    tesselator_create(glow_batch, VERTEX_FLOAT, 0);
}

void feedback_draw_world()
{
    draw_block_outline();
    draw_explosions();
    draw_remote_muzzle_flashes();
}

void feedback_draw_local_flash()
{
    const player_record& me = players[local_player_id];
    if (!settings.muzzle_flash || !holds_gun(me))
        return;
    tesselator_clear(glow_batch);
    add_muzzle_flash(me, gamestate_now() - local_last_shot_time);
    draw_batch(true);
}
