/*
 * Checks the tesselator's growing quad buffer, in which a quad has four corners, each with three
 * coordinates, a colour and, if wanted, a normal. Small generators derive these values from a quad
 * number, so one pass can fill the arrays and a later one recompute what they must hold. Further
 * tests pin the current colour and normal, the winding of cube faces, and what clearing and
 * freeing leave behind.
 */
#include "render/tesselator.h"

#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Quad q gets the run from q * 12 to q * 12 + 11, so no two quads share a coordinate and a
// misplaced copy shows. The largest value used here is 299 * 12 + 11 = 3599, well within int16_t.
std::array<int16_t, 12> quad_coords(int quad)
{
    std::array<int16_t, 12> coords;
    for (int k = 0; k < 12; k++)
        coords[k] = int16_t(quad * 12 + k);
    return coords;
}

// The quad number sits above the low byte and the corner number 1 to 4 in it, so quad 2 gives
// 0x201 to 0x204.
std::array<uint32_t, 4> quad_colors(int quad)
{
    return {uint32_t(quad) << 8 | 1u, uint32_t(quad) << 8 | 2u, uint32_t(quad) << 8 | 3u, uint32_t(quad) << 8 | 4u};
}

// The remainder keeps the values in 0 to 127, which int8_t can hold; quads 128 apart share their
// normals.
std::array<int8_t, 12> quad_normals(int quad)
{
    std::array<int8_t, 12> normals;
    for (int k = 0; k < 12; k++)
        normals[k] = int8_t((quad + k) % 128);
    return normals;
}

float coord_at(const tesselator& t, std::size_t index)
{
    return t.vertex_type == VERTEX_FLOAT ? tesselator_vertices_float(t)[index] : tesselator_vertices_int(t)[index];
}

TEST(Tesselator, growth_doubles_the_space_and_keeps_every_earlier_quad)
{
    struct layout {
        int vertex_type;
        int has_normals;
    };
    for (const layout l : {layout{VERTEX_INT, 0}, layout{VERTEX_INT, 1}, layout{VERTEX_FLOAT, 0}, layout{VERTEX_FLOAT, 1}}) {
        SCOPED_TRACE(testing::Message() << "vertex type " << l.vertex_type << " normals " << l.has_normals);
        tesselator t;
        tesselator_create(t, l.vertex_type, l.has_normals);
        EXPECT_EQ(t.quad_space, 128);
        EXPECT_EQ(t.normals == nullptr, l.has_normals == 0);

        constexpr int QUADS = 300;
        for (int q = 0; q < QUADS; q++) {
            tesselator_addi(t, quad_coords(q), quad_colors(q), quad_normals(q));
            // q counts from 0: after q = 127 there are 128 quads, which still fit. The next one
            // forces the doubling to 256, and the 257th the one to 512.
            if (q == 127) {
                EXPECT_EQ(t.quad_space, 128);
            }
            if (q == 128) {
                EXPECT_EQ(t.quad_space, 256);
            }
        }
        EXPECT_EQ(t.quad_space, 512);
        ASSERT_EQ(t.quad_count, unsigned(QUADS));
        // A tesselator without normals must never have grown a normal array.
        EXPECT_EQ(t.normals == nullptr, l.has_normals == 0);

        // Compared only after the last growth, so the earliest quads have been carried through
        // both enlargements.
        for (int q = 0; q < QUADS; q++) {
            const auto coords = quad_coords(q);
            const auto colors = quad_colors(q);
            const auto normals = quad_normals(q);
            for (int k = 0; k < 12; k++)
                ASSERT_EQ(coord_at(t, std::size_t(q) * 12 + k), float(coords[k])) << "quad " << q;
            for (int k = 0; k < 4; k++)
                ASSERT_EQ(t.colors[std::size_t(q) * 4 + k], colors[k]) << "quad " << q;
            for (int k = 0; l.has_normals && k < 12; k++)
                ASSERT_EQ(t.normals[std::size_t(q) * 12 + k], normals[k]) << "quad " << q;
        }
    }
}

TEST(Tesselator, simple_adds_replicate_the_current_colour_and_normal)
{
    tesselator t;
    tesselator_create(t, VERTEX_FLOAT, 1);
    tesselator_set_color(t, 0xFF204080u);
    tesselator_set_normal(t, 0, -128, 127);
    tesselator_addi_simple(t, quad_coords(1));
    // The first and last values have fractions that a detour through int16_t would drop; both are
    // exact in binary, so equality is a fair check.
    const std::array<float, 12> floats = {0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11.75f};
    tesselator_addf_simple(t, floats);
    // Given no normals, a tesselator that keeps them takes the current one.
    tesselator_set_normal(t, 5, 6, 7);
    tesselator_addi(t, quad_coords(2), quad_colors(2));

    ASSERT_EQ(t.quad_count, 3u);
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(t.colors[k], 0xFF204080u);
    const std::array<int8_t, 3> first_normal = {0, -128, 127};
    const std::array<int8_t, 3> last_normal = {5, 6, 7};
    // The first two quads hold 24 normal components, stored before the current normal changed; the
    // later call must not alter them.
    for (int k = 0; k < 24; k++)
        EXPECT_EQ(t.normals[k], first_normal[k % 3]) << k;
    for (int k = 24; k < 36; k++)
        EXPECT_EQ(t.normals[k], last_normal[k % 3]) << k;
    // Quad 1 takes coordinates 12 to 23; index 24 opens quad 2, whose integer input must arrive as
    // a float.
    EXPECT_EQ(tesselator_vertices_float(t)[12], 0.5f);
    EXPECT_EQ(tesselator_vertices_float(t)[23], 11.75f);
    EXPECT_EQ(tesselator_vertices_float(t)[24], 24.0f);
}

TEST(Tesselator, cube_faces_wind_counter_clockwise_seen_from_outside)
{
    struct face_case {
        int face;
        glm::vec3 outward;
        glm::vec3 first_vertex;
    };
    // Cube from (1, 2, 3) to (3, 4, 5); unknown faces fall back to -X.
    const face_case cases[] = {
        {CUBE_FACE_LEFT, {-1, 0, 0}, {1, 2, 3}},  {CUBE_FACE_RIGHT, {1, 0, 0}, {3, 2, 3}},
        {CUBE_FACE_BOTTOM, {0, -1, 0}, {1, 2, 3}}, {CUBE_FACE_TOP, {0, 1, 0}, {1, 4, 3}},
        {CUBE_FACE_BACK, {0, 0, -1}, {1, 2, 3}},   {CUBE_FACE_FRONT, {0, 0, 1}, {1, 2, 5}},
        {7, {-1, 0, 0}, {1, 2, 3}},                {-1, {-1, 0, 0}, {1, 2, 3}},
    };
    for (const face_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "face " << c.face);
        tesselator t;
        tesselator_create(t, VERTEX_FLOAT, 0);
        tesselator_addf_cube_face(t, c.face, 1, 2, 3, 2);
        ASSERT_EQ(t.quad_count, 1u);
        const float* v = tesselator_vertices_float(t);
        std::array<glm::vec3, 4> corners;
        for (int i = 0; i < 4; i++)
            corners[i] = {v[i * 3], v[i * 3 + 1], v[i * 3 + 2]};
        EXPECT_EQ(corners[0], c.first_vertex);
        for (int i = 0; i < 4; i++) {
            // Every corner lies on the face's plane, and each turn of the outline is
            // counter-clockwise around the outward direction.
            const glm::vec3 centre(2, 3, 4);
            EXPECT_FLOAT_EQ(glm::dot(corners[i] - centre, c.outward), 1.0f) << "corner " << i;
            // The cross product of two successive edges points towards the viewer who sees them
            // turn counter-clockwise. On the front face, (1, 2, 5) to (3, 2, 5) to (3, 4, 5) gives
            // edges (2, 0, 0) and (0, 2, 0), whose product (0, 0, 4) normalizes to +Z.
            const glm::vec3 turn = glm::cross(corners[(i + 1) % 4] - corners[i], corners[(i + 2) % 4] - corners[(i + 1) % 4]);
            EXPECT_EQ(glm::normalize(turn), c.outward) << "corner " << i;
        }
    }
}

TEST(Tesselator, clear_keeps_the_arrays_and_free_starts_over)
{
    tesselator t;
    tesselator_create(t, VERTEX_INT, 0);
    for (int q = 0; q < 200; q++)
        tesselator_addi_simple(t, quad_coords(q));
    const void* arrays = t.vertices.get();
    tesselator_clear(t);
    EXPECT_EQ(t.quad_count, 0u);
    EXPECT_EQ(t.quad_space, 256);
    EXPECT_EQ(t.vertices.get(), arrays);

    tesselator_free(t);
    EXPECT_EQ(t.vertices, nullptr);
    EXPECT_EQ(t.colors, nullptr);
    // Adding after a free needs no new create call: space starts at 128 again and the vertex type
    // still holds, as 3 * 12 = 36 is read back as an integer.
    tesselator_addi_simple(t, quad_coords(3));
    EXPECT_EQ(t.quad_space, 128);
    EXPECT_EQ(tesselator_vertices_int(t)[0], 36);
}

} // namespace
