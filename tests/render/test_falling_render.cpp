/*
 * Checks the meshes built for falling block groups and for damaged blocks by reading back the
 * tesselator's float vertices and packed colours. The first test takes the whole path, from a
 * block put in the map through the physics search to a mesh, while the second hands a key and a
 * damage entry straight to the cube builder. Both free the tesselator themselves.
 */
#include "render/falling_render.h"

#include "test_world.h"
#include "world/voxelmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace {

TEST(FallingRender, group_mesh_shades_each_side_and_sits_around_the_centre)
{
    reset_game_map_empty();
    {
        std::unique_lock hold(map_lock);
        voxel_map_set_block(&game_map, 50, 50, 63 - 10, 0x204060);  // red 0x20, green 0x40, blue 0x60
    }
    falling_block_group g;
    ASSERT_TRUE(block_physics_search({50, 10, 50}, g));
    std::vector<stale_columns> stale;
    block_stale_take(stale);

    tesselator t;
    falling_render_mesh(g, t);
    ASSERT_EQ(t.quad_count, 6u);
    const float* v = tesselator_vertices_float(t);
    // Bottom, top, -z, +z, -x, +x; the cube spans -0.5 .. 0.5 around the centre.
    const uint32_t shades[] = {0xCC302010, 0xCC604020, 0xCC432C16, 0xCC392613, 0xCC56391C, 0xCC4C3319};
    const int axis_of_face[] = {1, 1, 2, 2, 0, 0};
    const float side_of_face[] = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
    // Colours are packed with alpha 0xCC on top, then blue, green and red. A side scales the three
    // and drops the fraction: -z takes 0.7, so blue 0x60 (96) becomes 67, or 0x43.
    for (int q = 0; q < 6; ++q) {
        EXPECT_EQ(t.colors[q * 4], shades[q]) << q;
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(std::abs(v[q * 12 + k]), 0.5f) << q;
        for (int corner = 0; corner < 4; ++corner)
            EXPECT_EQ(v[q * 12 + corner * 3 + axis_of_face[q]], side_of_face[q]) << "face " << q;
    }
    tesselator_free(t);
}

TEST(FallingRender, damage_cube_darkens_with_damage_over_its_cell)
{
    struct damage_case {
        const char* what;
        int32_t damage;
        uint32_t alpha;
    };
    // Alpha is three quarters of 255 scaled by damage out of 100, cut to a whole number: 50 gives
    // 95.6, so 95. Damage past 100 counts as 100.
    const damage_case cases[] = {
        {"full", 100, 191},
        {"half", 50, 95},
        {"beyond full", 250, 191},
        {"none", 0, 0},
    };
    for (const damage_case& c : cases) {
        tesselator t;
        tesselator_create(t, VERTEX_FLOAT, 0);
        falling_render_damage_cube(block_key(40, 6, 41), block_damage_entry{c.damage, 0, 0}, t);
        ASSERT_EQ(t.quad_count, 6u) << c.what;
        for (unsigned k = 0; k < 6 * 4; ++k)
            EXPECT_EQ(t.colors[k], c.alpha << 24) << c.what;
        const float* v = tesselator_vertices_float(t);
        for (int k = 0; k < 6 * 12; k += 3) {
            EXPECT_TRUE(v[k] == 40 || v[k] == 41) << c.what;
            EXPECT_TRUE(v[k + 1] == 6 || v[k + 1] == 7) << c.what;
            EXPECT_TRUE(v[k + 2] == 41 || v[k + 2] == 42) << c.what;
        }
        tesselator_free(t);
    }
}

} // namespace
