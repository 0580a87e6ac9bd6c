/*
 * Draws falling block groups from cached meshes and rebuilds the damage overlay in the caller's
 * tesselator on each call. For groups, each frame walks the pool under its lock, looks up or
 * builds a display list by group id, and draws it with that group's own model matrix. Drawing
 * marks a cache entry as seen, and the sweep after the walk drops the unmarked ones, so the sweep
 * must come last.
 */
#include "render/falling_render.h"

#include "render/matrix.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t GROUP_FACE_ALPHA = 0xCC;
// 100 damage darkens the cell to alpha 191.
constexpr float DAMAGE_ALPHA_SCALE = 1.9125f;

struct side_look {
    int cube_face;
    float shade;
};

// Indexed by piece_side; light falls from above, so the bottom is darkest.
constexpr std::array<side_look, 6> SIDE_LOOKS = {{
    {CUBE_FACE_BOTTOM, 0.5f},
    {CUBE_FACE_TOP, 1.0f},
    {CUBE_FACE_BACK, 0.7f},
    {CUBE_FACE_FRONT, 0.6f},
    {CUBE_FACE_LEFT, 0.9f},
    {CUBE_FACE_RIGHT, 0.8f},
}};

// Scales the three colour bytes and replaces the top byte with the fixed alpha, so the input's own
// alpha is lost. A channel of 128 at shade 0.7 gives 89.6, truncated to 89. Shades must stay
// within 0 to 1, or a channel would spill into its neighbour.
uint32_t shade_color(uint32_t color, float shade)
{
    const auto channel = [&](int shift) {
        return static_cast<uint32_t>(static_cast<float>(color >> shift & 0xFF) * shade) << shift;
    };
    return channel(0) | channel(8) | channel(16) | GROUP_FACE_ALPHA << 24;
}

struct group_mesh {
    uint32_t id;
    glx_displaylist display;
    bool seen;  // drawn this frame; the others' groups have landed
};

std::vector<group_mesh> meshes;

// The returned reference points into the vector, so it holds only until the next call adds a mesh
// or the sweep erases one.
glx_displaylist& display_of(const falling_block_group& g)
{
    const auto found = std::find_if(meshes.begin(), meshes.end(), [&](const group_mesh& m) { return m.id == g.id; });
    if (found != meshes.end()) {
        found->seen = true;
        return found->display;
    }
    group_mesh& made = meshes.emplace_back(group_mesh{g.id, {}, true});
    tesselator t;
    falling_render_mesh(g, t);
    glx_displaylist_create(made.display, 1, 0);
    tesselator_glx(t, made.display);
    tesselator_free(t);
    return made.display;
}

void release_landed()
{
    std::erase_if(meshes, [](group_mesh& m) {
        if (!m.seen)
            glx_displaylist_destroy(m.display);
        return !m.seen;
    });
    // Clearing the marks makes each surviving entry earn its place again in the next frame's walk.
    for (group_mesh& m : meshes)
        m.seen = false;
}

void draw_group(const falling_block_group& g)
{
    const glx_displaylist& display = display_of(g);
    matrix_model = falling_block_matrix(g);
    matrix_upload();
    // Depth first: the translucent faces then hide the group's own far side.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    // This pass writes depth only. The colour pass repeats the same geometry, so it needs a depth
    // test that accepts equal values, such as GL_LEQUAL.
    glx_displaylist_draw(display, GLX_FLOAT_QUADS);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glx_displaylist_draw(display, GLX_FLOAT_QUADS);
}

} // namespace

void falling_render_mesh(const falling_block_group& g, tesselator& t)
{
    tesselator_create(t, VERTEX_FLOAT, 0);
    for (const piece_face& f : g.faces) {
        const side_look& look = SIDE_LOOKS[f.side];
        tesselator_set_color(t, shade_color(f.color, look.shade));
        // Subtracting the centre puts the mesh around the origin, so the group's matrix alone can
        // turn and place it: a cell at x 10 with centre 11.5 lands at -1.5.
        tesselator_addf_cube_face(t, look.cube_face, static_cast<float>(block_key_x(f.key)) - g.centre.x,
                                  static_cast<float>(block_key_height(f.key)) - g.centre.y,
                                  static_cast<float>(block_key_z(f.key)) - g.centre.z, 1.0f);
    }
}

void falling_render_damage_cube(uint32_t key, const block_damage_entry& entry, tesselator& t)
{
    const int x = block_key_x(key), height = block_key_height(key), z = block_key_z(key);
    // The clamp keeps alpha within its byte before the shift; damage 50 gives 95.
    const auto alpha = static_cast<uint32_t>(static_cast<float>(std::clamp(entry.damage, 0, 100)) * DAMAGE_ALPHA_SCALE);
    tesselator_set_color(t, alpha << 24);
    for (int face = CUBE_FACE_LEFT; face <= CUBE_FACE_FRONT; ++face)
        tesselator_addf_cube_face(t, face, static_cast<float>(x), static_cast<float>(height), static_cast<float>(z),
                                  1.0f);
}

void falling_render_damage_all(tesselator& t, bool greedy)
{
    matrix_identity(matrix_model);
    matrix_upload();
    // A greedy quad spans several cells, and the depth interpolated across it need not equal
    // the overlay cube's exactly, so it gets an offset instead of the equal-depth test.
    if (greedy) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0.0f, -100.0f);
    } else {
        // Only fragments at exactly the depth already drawn pass, so the block faces must be in
        // the depth buffer before this call.
        glDepthFunc(GL_EQUAL);
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    tesselator_clear(t);
    // The table has no iterator; a predicate that keeps every entry visits them in table order.
    block_damage.remove_if([&](const uint32_t& key, const block_damage_entry& entry) {
        falling_render_damage_cube(key, entry, t);
        return false;
    });
    tesselator_draw(t);
    glDisable(GL_BLEND);
    if (greedy)
        glDisable(GL_POLYGON_OFFSET_FILL);
    else
        glDepthFunc(GL_LEQUAL);
}

void falling_render_groups()
{
    matrix_upload();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    matrix_push(matrix_model);
    {
        // Held across the whole walk, since drawing and mesh building read the groups in place.
        std::scoped_lock hold(falling_block_pool.lock);
        for (uint32_t i = 0; i < falling_block_pool.count(); ++i)
            draw_group(falling_block_pool[i]);
    }
    release_landed();
    matrix_pop(matrix_model);
    glDisable(GL_BLEND);
    // Uploads the restored matrix, so later draws don't inherit the last group's placement.
    matrix_upload();
}
