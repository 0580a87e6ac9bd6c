// Voxel models: the loader against hand-built files and every generated model, the cube
// meshes' faces, shades and merging, the point arrays, the size check and the light level.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "world/camera.h"
#include "world/effects.h"
#include "base/file.h"
#include "world/gamestate.h"
#include "render/model.h"
#include "models.h"
#include "world/voxelmap.h"

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>

namespace {

// --- a small KV6 writer for the fixtures ---

struct test_voxel {
    int x, y, z;  // z in file order: 0 is the top
    uint32_t rgb;  // 0xRRGGBB
    uint8_t faces;
    uint8_t normal = 0;
};

struct test_model {
    int xsiz, ysiz, zsiz;
    float xpivot = 0, ypivot = 0, zpivot = 0;
    std::vector<test_voxel> voxels;  // in file order: x, then y, then file z ascending
};

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putf(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(out, v);
}

std::vector<uint8_t> encode(const test_model& m)
{
    std::vector<uint8_t> out;
    put32(out, KV6_MAGIC);
    put32(out, m.xsiz);
    put32(out, m.ysiz);
    put32(out, m.zsiz);
    putf(out, m.xpivot);
    putf(out, m.ypivot);
    putf(out, m.zpivot);
    put32(out, static_cast<uint32_t>(m.voxels.size()));
    std::vector<uint32_t> xlen(m.xsiz, 0);
    std::vector<uint16_t> ylen(m.xsiz * m.ysiz, 0);
    for (const test_voxel& v : m.voxels) {
        out.insert(out.end(), {static_cast<uint8_t>(v.rgb), static_cast<uint8_t>(v.rgb >> 8),
                               static_cast<uint8_t>(v.rgb >> 16), 128, static_cast<uint8_t>(v.z),
                               static_cast<uint8_t>(v.z >> 8), v.faces, v.normal});
        xlen[v.x]++;
        ylen[v.x * m.ysiz + v.y]++;
    }
    for (const uint32_t n : xlen)
        put32(out, n);
    for (const uint16_t n : ylen)
        out.insert(out.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)});
    return out;
}

constexpr uint8_t ALL_FACES = 63;

kv6_model load(const test_model& m, float scale = 0.1f)
{
    kv6_model model;
    const std::vector<uint8_t> bytes = encode(m);
    kv6_load_bytes(model, bytes, scale);
    return model;
}

struct meshes {
    tesselator colored;
    tesselator team;
};

meshes mesh(const kv6_model& model, kv6_merge_rule rule)
{
    meshes out;
    tesselator_create(out.colored, VERTEX_INT, 1);
    tesselator_create(out.team, VERTEX_INT, 1);
    kv6_build_cubes(model, rule, out.colored, out.team);
    return out;
}

std::array<uint32_t, 3> rgb_bytes(uint32_t tesselator_color)
{
    return {tesselator_color & 0xFF, tesselator_color >> 8 & 0xFF, tesselator_color >> 16 & 0xFF};
}

// Lowest and highest corner of quad q, in model space (x, height, depth).
struct quad_box {
    std::array<int, 3> lo;
    std::array<int, 3> hi;
};

quad_box box_of(const tesselator& t, unsigned q)
{
    const int16_t* v = tesselator_vertices_int(t) + q * 12;
    quad_box b{{v[0], v[1], v[2]}, {v[0], v[1], v[2]}};
    for (int corner = 1; corner < 4; corner++)
        for (int axis = 0; axis < 3; axis++) {
            b.lo[axis] = std::min<int>(b.lo[axis], v[corner * 3 + axis]);
            b.hi[axis] = std::max<int>(b.hi[axis], v[corner * 3 + axis]);
        }
    return b;
}

std::string captured_log(const std::function<void()>& action)
{
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

// --- loading ---

TEST(Model, loader_turns_z_upward_and_gives_each_record_its_column)
{
    // Column (0, 1) holds two voxels, column (1, 0) one; file z 0 is the top of a 3-high model.
    test_model m{2, 2, 3, 1.0f, 0.5f, 2.0f, {}};
    m.voxels = {{0, 1, 0, 0x102030, ALL_FACES, 7}, {0, 1, 2, 0x405060, 1}, {1, 0, 1, 0x708090, 2}};
    const kv6_model model = load(m, 0.25f);
    ASSERT_EQ(model.voxel_count, 3);
    EXPECT_EQ(model.xsiz, 2);
    EXPECT_EQ(model.zsiz, 3);
    EXPECT_FLOAT_EQ(model.zpivot, 1.0f) << "pivot measured upward";
    EXPECT_FLOAT_EQ(model.scale, 0.25f);

    struct expected {
        int x, y, z;
        uint32_t color;
        uint8_t faces;
    };
    const expected want[] = {{0, 1, 2, 0x07102030, ALL_FACES}, {0, 1, 0, 0x00405060, 1}, {1, 0, 1, 0x00708090, 2}};
    for (int i = 0; i < 3; i++) {
        const kv6_voxel& v = model.voxels[i];
        EXPECT_EQ(v.x, want[i].x) << i;
        EXPECT_EQ(v.y, want[i].y) << i;
        EXPECT_EQ(v.z, want[i].z) << i;
        EXPECT_EQ(v.color, want[i].color) << i;
        EXPECT_EQ(v.visfaces, want[i].faces) << i;
    }
}

TEST(Model, data_that_is_no_kv6_file_leaves_an_empty_model)
{
    std::vector<uint8_t> bytes = encode({1, 1, 1, 0, 0, 0, {{0, 0, 0, 0x808080, ALL_FACES}}});
    bytes[0] = 'X';
    kv6_model model;
    const std::string log = captured_log([&] { kv6_load_bytes(model, bytes, 0.1f); });
    EXPECT_NE(log.find("Data not in kv6 format"), std::string::npos) << log;
    EXPECT_EQ(model.voxel_count, 0);
    EXPECT_EQ(model.xsiz + model.ysiz + model.zsiz, 0);
}

TEST(Model, files_that_end_before_their_tables_leave_an_empty_model)
{
    const std::vector<uint8_t> whole = encode({2, 2, 2, 0, 0, 0, {{0, 0, 0, 0x808080, ALL_FACES}}});
    for (const std::size_t length : {std::size_t{3}, std::size_t{20}, std::size_t{32}, whole.size() - 1}) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(length));
        kv6_model model;
        captured_log([&] { kv6_load_bytes(model, part, 0.1f); });
        EXPECT_EQ(model.voxel_count, 0) << length << " bytes";
    }
    // Sizes whose column table would need more than 2^64 bytes.
    std::vector<uint8_t> huge = whole;
    std::fill(huge.begin() + 4, huge.begin() + 12, 0xFF);
    kv6_model model;
    captured_log([&] { kv6_load_bytes(model, huge, 0.1f); });
    EXPECT_EQ(model.voxel_count, 0);
}

TEST(Model, a_column_claiming_more_voxels_than_the_file_holds_stops_at_its_last_record)
{
    std::vector<uint8_t> bytes = encode({1, 1, 4, 0, 0, 0, {{0, 0, 0, 0x808080, ALL_FACES}}});
    bytes[bytes.size() - 2] = 200;  // ylen of the only column
    kv6_model model;
    kv6_load_bytes(model, bytes, 0.1f);
    ASSERT_EQ(model.voxel_count, 1);
    EXPECT_EQ(model.voxels[0].z, 3);
}

TEST(Model, a_voxel_outside_the_box_leaves_an_empty_model)
{
    struct box_case {
        const char* what;
        test_model model;
    };
    const box_case cases[] = {
        {"below the bottom", {1, 1, 4, 0, 0, 0, {{0, 0, 4, 0x808080, ALL_FACES}}}},
        {"far below the bottom", {2, 1, 4, 0, 0, 0, {{1, 0, 60000, 0x808080, ALL_FACES}}}},
        // Only the low 16 bits of a size are kept: 65537 columns across make a box 1 wide.
        {"past a size cut to 16 bits", {65537, 1, 4, 0, 0, 0, {{1, 0, 0, 0x808080, ALL_FACES}}}},
        {"in a box cut to no width", {65536, 1, 4, 0, 0, 0, {{0, 0, 0, 0x808080, ALL_FACES}}}},
    };
    for (const box_case& c : cases) {
        SCOPED_TRACE(c.what);
        kv6_model model;
        const std::vector<uint8_t> bytes = encode(c.model);
        const std::string log = captured_log([&] { kv6_load_bytes(model, bytes, 0.1f); });
        EXPECT_NE(log.find("kv6 data places a voxel outside its"), std::string::npos) << log;
        EXPECT_EQ(model.voxel_count, 0);
    }
}

TEST(Model, size_check_empties_a_model_larger_than_its_limit)
{
    struct size_case {
        float limit;
        bool kept;
    };
    for (const size_case c : {size_case{1.2f, true}, size_case{0.61f, true}, size_case{0.55f, false}}) {
        kv6_model model = load({6, 2, 3, 0, 0, 0, {{0, 0, 0, 0x808080, ALL_FACES}}}, 0.1f);
        const std::string log = captured_log([&] { kv6_check_size(model, c.limit); });
        EXPECT_EQ(model.voxel_count, c.kept ? 1 : 0) << c.limit;
        EXPECT_EQ(log.find("Model dimensions too large") != std::string::npos, !c.kept) << c.limit;
    }
}

// Every model the build generates reads back with its generator's sizes, pivots, colours and
// visible faces, and passes the size check of its role.
TEST(Model, every_generated_model_loads_as_it_was_generated)
{
    const std::vector<model_asset> assets = models_generate();
    ASSERT_EQ(assets.size(), static_cast<std::size_t>(MODEL_COUNT));
    for (const model_asset& asset : assets) {
        const std::string path = "run/" + asset.path;
        kv6_model model;
        kv6_load(model, path.c_str(), asset.scale);
        const voxel_grid& grid = asset.shape.grid;
        EXPECT_EQ(model.xsiz, grid.xsiz) << path;
        EXPECT_EQ(model.ysiz, grid.ysiz) << path;
        EXPECT_EQ(model.zsiz, grid.zsiz) << path;
        EXPECT_FLOAT_EQ(model.xpivot, asset.shape.xpivot) << path;
        EXPECT_FLOAT_EQ(model.ypivot, asset.shape.ypivot) << path;
        EXPECT_FLOAT_EQ(model.zpivot, asset.shape.zpivot) << path;
        ASSERT_GT(model.voxel_count, 0) << path;
        for (int i = 0; i < model.voxel_count; i++) {
            const kv6_voxel& v = model.voxels[i];
            ASSERT_TRUE(grid.solid(v.x, v.y, v.z)) << path << " voxel " << i;
            EXPECT_EQ(v.color & 0xFFFFFF, static_cast<uint32_t>(grid.get(v.x, v.y, v.z))) << path;
            EXPECT_EQ(v.visfaces, kv6_visible_faces(grid, v.x, v.y, v.z)) << path;
        }
        if (asset.limit > 0) {
            kv6_check_size(model, asset.limit);
            EXPECT_GT(model.voxel_count, 0) << path << " exceeds its size limit";
        }
    }
}

// --- cube meshes ---

TEST(Model, one_voxel_gives_six_faces_shaded_up_down_back_front_left_right)
{
    const kv6_model model = load({1, 1, 1, 0, 0, 0, {{0, 0, 0, 0x804020, ALL_FACES}}});
    meshes m = mesh(model, KV6_MERGE_NONE);
    ASSERT_EQ(m.colored.quad_count, 6u);
    EXPECT_EQ(m.team.quad_count, 0u);
    const std::array<std::array<uint32_t, 3>, 6> want = {
        {{128, 64, 32}, {76, 38, 19}, {121, 60, 30}, {115, 57, 28}, {108, 54, 27}, {102, 51, 25}}};
    // Face planes: up at height 1, down at 0, -y at depth 0, +y at depth 1, -x at x 0, +x at 1.
    const std::array<std::pair<int, int>, 6> plane = {{{1, 1}, {1, 0}, {2, 0}, {2, 1}, {0, 0}, {0, 1}}};
    for (unsigned q = 0; q < 6; q++) {
        for (int corner = 0; corner < 4; corner++)
            EXPECT_EQ(rgb_bytes(m.colored.colors[q * 4 + corner]), want[q]) << "quad " << q;
        EXPECT_EQ(m.colored.colors[q * 4] >> 24, 0u) << "alpha byte";
        const quad_box b = box_of(m.colored, q);
        EXPECT_EQ(b.lo[plane[q].first], plane[q].second) << "quad " << q;
        EXPECT_EQ(b.hi[plane[q].first], plane[q].second) << "quad " << q;
    }
}

TEST(Model, team_voxels_mesh_white_apart_and_draw_tinted_by_the_team)
{
    const kv6_model model = load({1, 1, 1, 0, 0, 0, {{0, 0, 0, 0x000000, ALL_FACES}}});
    meshes m = mesh(model, KV6_MERGE_NONE);
    EXPECT_EQ(m.colored.quad_count, 0u);
    ASSERT_EQ(m.team.quad_count, 6u);
    const std::array<uint32_t, 6> want = {255, 153, 242, 229, 216, 204};
    for (unsigned q = 0; q < 6; q++)
        EXPECT_EQ(rgb_bytes(m.team.colors[q * 4]), (std::array<uint32_t, 3>{want[q], want[q], want[q]})) << q;

    teams[1].color = {200, 100, 0};
    const auto tint = kv6_team_tint(1);
    EXPECT_FLOAT_EQ(tint[0], 150.0f / 255.0f);
    EXPECT_FLOAT_EQ(tint[1], 75.0f / 255.0f);
    EXPECT_FLOAT_EQ(tint[2], 0.0f);
    EXPECT_EQ(kv6_team_tint(KV6_NO_TEAM), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
}

TEST(Model, colorized_models_mesh_their_coloured_voxels_white)
{
    kv6_model model = load({1, 1, 1, 0, 0, 0, {{0, 0, 0, 0x804020, KV6_VISIBLE_UP}}});
    model.colorize = 1;
    meshes m = mesh(model, KV6_MERGE_NONE);
    ASSERT_EQ(m.colored.quad_count, 1u);
    EXPECT_EQ(rgb_bytes(m.colored.colors[0]), (std::array<uint32_t, 3>{255, 255, 255}));
}

TEST(Model, faces_carry_the_voxels_normal_in_render_axes)
{
    // Entry 255 is the file's +z (downward): (0, -128, 0) in render space.
    const kv6_model model = load({1, 1, 1, 0, 0, 0, {{0, 0, 0, 0x804020, KV6_VISIBLE_UP, 255}}});
    meshes m = mesh(model, KV6_MERGE_NONE);
    ASSERT_EQ(m.colored.quad_count, 1u);
    for (int corner = 0; corner < 4; corner++) {
        EXPECT_EQ(m.colored.normals[corner * 3 + 0], 0);
        EXPECT_EQ(m.colored.normals[corner * 3 + 1], -128);
        EXPECT_EQ(m.colored.normals[corner * 3 + 2], 0);
    }
    // Entry 0 lies near the file's -z pole, pointing up.
    EXPECT_GT(kv6_render_normal(0)[1], 120);
}

// Two voxels side by side along x: which faces may join decides between one quad for each
// of the four long faces and one per voxel.
TEST(Model, neighbours_along_x_merge_by_colour_and_by_normal_as_the_rule_says)
{
    struct merge_case {
        const char* name;
        kv6_merge_rule rule;
        uint32_t second_rgb;
        uint8_t second_normal;
        bool merged;
    };
    const merge_case cases[] = {
        {"same look: equal colour and normal", KV6_MERGE_SAME_LOOK, 0x804020, 7, true},
        {"same look: equal colour, other normal", KV6_MERGE_SAME_LOOK, 0x804020, 8, false},
        {"same look: other colour", KV6_MERGE_SAME_LOOK, 0x804021, 7, false},
        {"same colour: equal colour and normal", KV6_MERGE_SAME_COLOR, 0x804020, 7, true},
        {"same colour: equal colour, other normal", KV6_MERGE_SAME_COLOR, 0x804020, 8, true},
        {"same colour: other colour", KV6_MERGE_SAME_COLOR, 0x804021, 7, false},
        {"no merging", KV6_MERGE_NONE, 0x804020, 7, false},
    };
    for (const merge_case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr uint8_t shared = ALL_FACES & ~KV6_VISIBLE_POS_X;
        const kv6_model model = load({2, 1, 1, 0, 0, 0,
                                      {{0, 0, 0, 0x804020, shared, 7},
                                       {1, 0, 0, c.second_rgb, ALL_FACES & ~KV6_VISIBLE_NEG_X, c.second_normal}}});
        meshes m = mesh(model, c.rule);
        ASSERT_EQ(m.colored.quad_count, c.merged ? 6u : 10u);
        if (!c.merged)
            continue;
        // Up, down, -y and +y span x 0..2 with the first voxel's normal; the end faces stay
        // one voxel.
        const auto normal = kv6_render_normal(7);
        for (unsigned q = 0; q < 4; q++) {
            const quad_box b = box_of(m.colored, q);
            EXPECT_EQ(b.lo[0], 0) << "quad " << q;
            EXPECT_EQ(b.hi[0], 2) << "quad " << q;
            for (int corner = 0; corner < 4; corner++)
                EXPECT_TRUE(std::equal(normal.begin(), normal.end(), &m.colored.normals[(q * 4 + corner) * 3]))
                    << "quad " << q;
        }
    }
}

TEST(Model, merging_covers_a_two_by_two_plate_with_one_quad)
{
    test_model m{1, 2, 2, 0, 0, 0, {}};
    for (int y = 0; y < 2; y++)
        for (int z = 0; z < 2; z++)
            m.voxels.push_back({0, y, z, 0x336699, KV6_VISIBLE_NEG_X});
    for (const kv6_merge_rule rule : {KV6_MERGE_SAME_LOOK, KV6_MERGE_SAME_COLOR}) {
        meshes out = mesh(load(m), rule);
        ASSERT_EQ(out.colored.quad_count, 1u) << "rule " << rule;
        const quad_box b = box_of(out.colored, 0);
        EXPECT_EQ(b.lo, (std::array<int, 3>{0, 0, 0})) << "rule " << rule;
        EXPECT_EQ(b.hi, (std::array<int, 3>{0, 2, 2})) << "rule " << rule;
    }
}

TEST(Model, greedy_merging_takes_no_partial_rows)
{
    // An L of three voxels in the x-y plane: the up faces cannot form one rectangle, so the
    // row that only half matches is left for later quads and every face is drawn once.
    test_model m{2, 2, 1, 0, 0, 0, {}};
    m.voxels = {{0, 0, 0, 0x336699, KV6_VISIBLE_UP}, {0, 1, 0, 0x336699, KV6_VISIBLE_UP},
                {1, 0, 0, 0x336699, KV6_VISIBLE_UP}};
    meshes out = mesh(load(m), KV6_MERGE_SAME_COLOR);
    ASSERT_EQ(out.colored.quad_count, 2u);
    int area = 0;
    for (unsigned q = 0; q < 2; q++) {
        const quad_box b = box_of(out.colored, q);
        area += (b.hi[0] - b.lo[0]) * (b.hi[2] - b.lo[2]);
    }
    EXPECT_EQ(area, 3);
}

// --- points ---

// The plane a quad lies in: which axis of model space (x, height, depth) and where.
std::pair<int, int> plane_of(const tesselator& t, unsigned q)
{
    const quad_box b = box_of(t, q);
    for (int axis = 0; axis < 3; axis++)
        if (b.lo[axis] == b.hi[axis])
            return {axis, b.lo[axis]};
    return {-1, 0};
}

// An L of three voxels in two colours with a team voxel on top: ordered face by face, each run
// must hold exactly the quads of its face, the same quads the voxel order gives.
TEST(Model, face_ordered_cubes_hold_the_same_quads_in_one_run_per_face)
{
    const kv6_model model = load({2, 2, 2, 0, 0, 0,
                                  {{0, 0, 0, 0, ALL_FACES & ~KV6_VISIBLE_DOWN},
                                   {0, 0, 1, 0x804020, ALL_FACES & ~KV6_VISIBLE_UP & ~KV6_VISIBLE_POS_X},
                                   {1, 0, 1, 0x804020, ALL_FACES & ~KV6_VISIBLE_NEG_X & ~KV6_VISIBLE_POS_Y},
                                   {1, 1, 1, 0x204080, ALL_FACES & ~KV6_VISIBLE_NEG_Y}}});
    // The axis and the side of each face's plane: up, down, -y, +y, -x, +x.
    const std::array<int, KV6_FACE_COUNT> axis = {1, 1, 2, 2, 0, 0};
    for (const kv6_merge_rule rule : {KV6_MERGE_NONE, KV6_MERGE_SAME_LOOK, KV6_MERGE_SAME_COLOR}) {
        SCOPED_TRACE(rule);
        meshes by_voxel = mesh(model, rule);
        meshes by_face;
        tesselator_create(by_face.colored, VERTEX_INT, 1);
        tesselator_create(by_face.team, VERTEX_INT, 1);
        kv6_face_runs colored_runs{}, team_runs{};
        kv6_build_cubes_by_face(model, rule, by_face.colored, by_face.team, colored_runs, team_runs);
        EXPECT_EQ(by_face.colored.quad_count, by_voxel.colored.quad_count);
        EXPECT_EQ(by_face.team.quad_count, by_voxel.team.quad_count);
        EXPECT_EQ(colored_runs[0], 0);
        EXPECT_EQ(colored_runs[KV6_FACE_COUNT], static_cast<int>(by_face.colored.quad_count * 4));
        EXPECT_EQ(team_runs[KV6_FACE_COUNT], static_cast<int>(by_face.team.quad_count * 4));
        for (int face = 0; face < KV6_FACE_COUNT; face++)
            for (int v = colored_runs[face]; v < colored_runs[face + 1]; v += 4)
                EXPECT_EQ(plane_of(by_face.colored, static_cast<unsigned>(v / 4)).first, axis[face])
                    << "face " << face;
        // Team voxel: five faces, one per face run except down.
        for (int face = 0; face < KV6_FACE_COUNT; face++)
            EXPECT_EQ(team_runs[face + 1] - team_runs[face], face == KV6_DOWN ? 0 : 4) << "team face " << face;
    }
}

// A voxel with all six faces turned by 90 degrees about the height axis, doubled and moved:
// the batch holds the up and +x quads only, at their corners' places, with the colours of
// their faces and normals turned along.
TEST(Model, a_batch_holds_the_faces_toward_the_eye_placed_by_the_matrix)
{
    kv6_model model = load({1, 1, 1, 0, 0, 0, {{0, 0, 0, 0x804020, ALL_FACES, 7}}});
    kv6_build_cube_geometry(model, KV6_MERGE_NONE);
    const glm::mat4 matrix = {{0, 0, -2, 0}, {0, 2, 0, 0}, {2, 0, 0, 0}, {10, 20, 30, 1}};
    kv6_batch batch;
    const uint8_t facing = 1 << KV6_UP | 1 << KV6_POS_X;
    kv6_batch_append(batch, model.quads, model.face_runs, facing, matrix);
    ASSERT_EQ(batch.colors.size(), 8u);
    ASSERT_EQ(batch.positions.size(), 24u);
    ASSERT_EQ(batch.normals.size(), 24u);
    const auto at = [&](std::size_t v) {
        return glm::vec3(batch.positions[3 * v], batch.positions[3 * v + 1], batch.positions[3 * v + 2]);
    };
    for (std::size_t v = 0; v < 4; v++) {
        EXPECT_FLOAT_EQ(at(v).y, 22.0f) << "the up face lies at height 1, doubled";
        EXPECT_EQ(batch.colors[v], model.quads.colors[model.face_runs[KV6_UP] + v]);
    }
    for (std::size_t v = 4; v < 8; v++)
        EXPECT_FLOAT_EQ(at(v).z, 28.0f) << "+x turns to -z: x 1 doubled, from 30";
    EXPECT_NE(batch.colors[0], batch.colors[4]) << "up and +x faces are shaded apart";
    const auto n = kv6_render_normal(7);
    const glm::vec3 turned = glm::normalize(glm::vec3(n[2], n[1], -n[0]));
    const glm::vec3 got = glm::normalize(glm::vec3(batch.normals[0], batch.normals[1], batch.normals[2]));
    EXPECT_NEAR(glm::dot(got, turned), 1.0f, 1e-5f);
    kv6_batch_append(batch, model.quads, model.face_runs, 0, matrix);
    EXPECT_EQ(batch.colors.size(), 8u) << "no face, nothing added";
}

// --- what to draw ---

// Every voxel of a w x d x h box (z upward), each with the faces on the box's outside, in
// the file's order; colour picks each voxel's colour by its upward z and x.
test_model solid_box(int w, int d, int h, const std::function<uint32_t(int x, int z)>& colour)
{
    test_model m{w, d, h, 0, 0, 0, {}};
    for (int x = 0; x < w; x++)
        for (int y = 0; y < d; y++)
            for (int file_z = 0; file_z < h; file_z++) {
                const int z = h - 1 - file_z;
                uint8_t faces = 0;
                faces |= x == 0 ? KV6_VISIBLE_NEG_X : 0;
                faces |= x == w - 1 ? KV6_VISIBLE_POS_X : 0;
                faces |= y == 0 ? KV6_VISIBLE_NEG_Y : 0;
                faces |= y == d - 1 ? KV6_VISIBLE_POS_Y : 0;
                faces |= z == h - 1 ? KV6_VISIBLE_UP : 0;
                faces |= z == 0 ? KV6_VISIBLE_DOWN : 0;
                if (faces)
                    m.voxels.push_back({x, y, file_z, colour(x, z), faces});
            }
    return m;
}

TEST(Model, the_coarse_level_halves_the_model_and_keeps_its_place_and_look)
{
    test_model block = solid_box(2, 2, 2, [](int x, int z) { return x == 0 && z == 0 ? 0x0000FFu : 0xFF0000u; });
    block.xpivot = 1.0f;
    block.zpivot = 2.0f;  // from the top: 0 upward
    const kv6_model one = kv6_coarsen(load(block, 0.1f));
    ASSERT_EQ(one.voxel_count, 1) << "a 2 x 2 x 2 block is one voxel";
    EXPECT_EQ(one.voxels[0].visfaces, ALL_FACES);
    EXPECT_EQ(one.voxels[0].color & 0xFFFFFF, 0xFF0000u) << "the colour of most faces";
    EXPECT_FLOAT_EQ(one.scale, 0.2f);
    EXPECT_FLOAT_EQ(one.xpivot, 0.5f);
    EXPECT_FLOAT_EQ(one.zpivot, 0.0f);
    EXPECT_EQ(kv6_box_of(one).lo, kv6_box_of(load(block, 0.1f)).lo) << "the same box in world units";

    // Odd sizes round up; the faces between the halves are hidden.
    const kv6_model bar = kv6_coarsen(load(solid_box(3, 1, 1, [](int, int) { return 0x102030u; })));
    ASSERT_EQ(bar.voxel_count, 2);
    EXPECT_EQ(bar.xsiz, 2);
    EXPECT_EQ(bar.voxels[0].visfaces, ALL_FACES & ~KV6_VISIBLE_POS_X);
    EXPECT_EQ(bar.voxels[1].visfaces, ALL_FACES & ~KV6_VISIBLE_NEG_X);

    const kv6_model team = kv6_coarsen(load(solid_box(2, 2, 2, [](int x, int) { return x ? 0u : 0x102030u; })));
    ASSERT_EQ(team.voxel_count, 1);
    EXPECT_EQ(team.voxels[0].color & 0xFFFFFF, 0x102030u) << "a tie keeps the first voxel's colour";
    const kv6_model all_team = kv6_coarsen(load(solid_box(2, 2, 2, [](int, int) { return 0u; })));
    EXPECT_EQ(all_team.voxels[0].color & 0xFFFFFF, 0u) << "team voxels stay team voxels";
}

// A column of eight stores its top and bottom voxels only: the six between are inside it, so
// the coarse column is solid through and shows no face inside.
TEST(Model, the_coarse_level_fills_what_lies_between_stored_voxels)
{
    test_model column{1, 1, 8, 0, 0, 0, {}};
    const uint8_t sides = KV6_VISIBLE_NEG_X | KV6_VISIBLE_POS_X | KV6_VISIBLE_NEG_Y | KV6_VISIBLE_POS_Y;
    column.voxels = {{0, 0, 0, 0x804020, static_cast<uint8_t>(sides | KV6_VISIBLE_UP)},
                     {0, 0, 7, 0x804020, static_cast<uint8_t>(sides | KV6_VISIBLE_DOWN)}};
    const kv6_model coarse = kv6_coarsen(load(column));
    ASSERT_EQ(coarse.voxel_count, 4);
    for (int i = 0; i < coarse.voxel_count; i++) {
        const uint8_t faces = coarse.voxels[i].visfaces;
        EXPECT_EQ(faces & sides, sides) << i;
        EXPECT_EQ((faces & KV6_VISIBLE_UP) != 0, i == 0) << "only the top shows its up face, " << i;
        EXPECT_EQ((faces & KV6_VISIBLE_DOWN) != 0, i == 3) << "only the bottom shows its down face, " << i;
    }
}

TEST(Model, a_model_too_large_to_halve_gets_an_empty_coarse_level)
{
    const kv6_model huge = load({64, 1, 65535, 0, 0, 0, {{0, 0, 0, 0x804020, ALL_FACES}}});
    ASSERT_EQ(huge.voxel_count, 1);
    EXPECT_EQ(kv6_coarsen(huge).voxel_count, 0);
    kv6_model empty;
    EXPECT_EQ(kv6_coarsen(empty).voxel_count, 0);
}

// An eye at the origin looking down -z with a 90 degree view from 0.1 to 100.
TEST(Model, boxes_wholly_outside_the_view_are_not_drawn)
{
    const float n = 0.1f, f = 100.0f;
    const glm::mat4 clip = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -(f + n) / (f - n), -1}, {0, 0, -2 * f * n / (f - n), 0}};
    struct box_case {
        const char* name;
        kv6_box box;
        bool in_view;
    };
    const box_case cases[] = {
        {"ahead", {{-1, -1, -11}, {1, 1, -9}}, true},
        {"behind the eye", {{-1, -1, 9}, {1, 1, 11}}, false},
        {"wholly left of the view", {{-30, -1, -11}, {-12, 1, -9}}, false},
        {"across the left edge", {{-30, -1, -11}, {-9, 1, -9}}, true},
        {"beyond the far plane", {{-1, -1, -120}, {1, 1, -101}}, false},
        {"around the eye", {{-1, -1, -1}, {1, 1, 1}}, true},
    };
    for (const box_case& c : cases)
        EXPECT_EQ(kv6_box_in_view(clip, c.box), c.in_view) << c.name;
    const glm::mat4 broken(std::nanf(""));
    EXPECT_TRUE(kv6_box_in_view(broken, cases[1].box)) << "a broken matrix culls nothing";
}

// At 400 pixels per unit at distance 1, a voxel of 0.1 covers 1.5 pixels at 26.7 units.
TEST(Model, the_coarse_level_is_drawn_where_voxels_shrink_below_a_pixel_and_a_half)
{
    const kv6_model body = load({8, 4, 9, 4, 2, 0, {{0, 0, 0, 0x804020, ALL_FACES}}}, 0.1f);
    const kv6_model gun = load({2, 30, 8, 1, 15, 0, {{0, 0, 0, 0x804020, ALL_FACES}}}, 0.05f);
    struct level_case {
        const char* name;
        const kv6_model& model;
        glm::vec3 eye;
        bool coarse;
    };
    // The body's box runs from -0.4 to 0.4 across and 0 to 0.9 upward.
    const level_case cases[] = {
        {"near", body, {0, 0.5f, 20}, false},
        {"past the distance", body, {0, 0.5f, 28}, true},
        {"measured from the nearest side", body, {27.0f, 0.5f, 0}, false},
        {"inside the box", body, {0, 0.5f, 0}, false},
        {"a smaller voxel goes coarse sooner", gun, {0, 0.5f, 20}, true},
    };
    for (const level_case& c : cases)
        EXPECT_EQ(kv6_draw_coarse(c.model, c.eye, 400.0f), c.coarse) << c.name;
}

TEST(Model, only_faces_that_can_turn_towards_the_eye_are_drawn)
{
    const kv6_model model = load({4, 6, 8, 0, 0, 0, {{0, 0, 0, 0x804020, ALL_FACES}}});
    const auto bit = [](int face) { return static_cast<uint8_t>(1 << face); };
    const uint8_t all = 63;
    struct eye_case {
        const char* name;
        glm::vec3 eye;  // voxel units: x, height, depth
        uint8_t faces;
    };
    const eye_case cases[] = {
        {"inside the box", {2, 4, 3}, all},
        {"far along +x", {100, 4, 3}, static_cast<uint8_t>(all & ~bit(KV6_NEG_X))},
        {"far along -x", {-100, 4, 3}, static_cast<uint8_t>(all & ~bit(KV6_POS_X))},
        {"high above", {2, 50, 3}, static_cast<uint8_t>(all & ~bit(KV6_DOWN))},
        {"below", {2, -50, 3}, static_cast<uint8_t>(all & ~bit(KV6_UP))},
        {"behind in depth", {2, 4, -9}, static_cast<uint8_t>(all & ~bit(KV6_POS_Y))},
        {"before in depth", {2, 4, 90}, static_cast<uint8_t>(all & ~bit(KV6_NEG_Y))},
        {"on a far corner", {9, 20, 30}, static_cast<uint8_t>(bit(KV6_UP) | bit(KV6_POS_Y) | bit(KV6_POS_X))},
        // An up face of the lowest layer lies at height 1: an eye just above it still sees it.
        {"just above the lowest up face", {-5, 1.01f, 3}, static_cast<uint8_t>(all & ~bit(KV6_POS_X))},
        {"level with the lowest up face", {-5, 1.0f, 3}, static_cast<uint8_t>(all & ~bit(KV6_POS_X) & ~bit(KV6_UP))},
    };
    for (const eye_case& c : cases)
        EXPECT_EQ(kv6_faces_toward(model, c.eye), c.faces) << c.name;
}

TEST(Model, points_sit_at_scaled_voxel_centres_with_team_voxels_last)
{
    test_model m{2, 1, 2, 1.0f, 0.0f, 2.0f, {}};
    m.voxels = {{0, 0, 1, 0x000000, ALL_FACES}, {1, 0, 0, 0x112233, ALL_FACES}};
    const kv6_points p = kv6_build_points(load(m, 0.5f));
    ASSERT_EQ(p.color_count, 1);
    ASSERT_EQ(p.team_count, 1);
    // Coloured voxel x 1, y 0, upward z 1, pivot (1, 0, upward 0): centre (0.25, 0.75, 0.25).
    EXPECT_FLOAT_EQ(p.positions[0], 0.25f);
    EXPECT_FLOAT_EQ(p.positions[1], 0.75f);
    EXPECT_FLOAT_EQ(p.positions[2], 0.25f);
    EXPECT_EQ(p.colors[0], 0xFF332211u) << "red, green, blue, 255 in memory order";
    EXPECT_FLOAT_EQ(p.positions[3], -0.25f);
    EXPECT_FLOAT_EQ(p.positions[4], 0.25f);
}

// One point with a chosen normal and colour, appended as each look makes it: the matrix
// places it and turns its normal towards or away from the light, a tint replaces its colour,
// and fog takes over with the distance across the ground.
TEST(Model, a_point_batch_places_lights_tints_and_fogs_each_point)
{
    const auto one_point = [](std::array<int8_t, 3> normal) {
        kv6_points p;
        p.positions.reset(static_cast<float*>(std::malloc(3 * sizeof(float))));
        p.colors.reset(static_cast<uint32_t*>(std::malloc(sizeof(uint32_t))));
        p.normals.reset(static_cast<int8_t*>(std::malloc(3)));
        std::copy_n(std::array<float, 3>{1.0f, 2.0f, 3.0f}.data(), 3, p.positions.get());
        p.colors[0] = 0xFF204080u;  // red 0x80, green 0x40, blue 0x20
        std::copy(normal.begin(), normal.end(), p.normals.get());
        p.color_count = 1;
        return p;
    };
    const std::array<int8_t, 3> toward_light = {0, -90, 90};
    const std::array<int8_t, 3> away = {0, 90, -90};
    // Half a turn about x, then 10 units along x: (1, 2, 3) goes to (11, -2, -3).
    const glm::mat4 half_turn = {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {10, 0, 0, 1}};
    struct point_case {
        const char* name;
        std::array<int8_t, 3> normal;
        kv6_point_look look;
        glm::vec3 place;
        uint32_t color;
    };
    const glm::mat4 none(1.0f);
    const point_case cases[] = {
        {"facing the light: its own colour", toward_light, {none}, {1, 2, 3}, 0xFF204080u},
        {"facing away: half of it", away, {none}, {1, 2, 3}, 0xFF102040u},
        {"turned towards the light by the matrix", away, {half_turn}, {11, -2, -3}, 0xFF204080u},
        {"a normal of length 0: half", {0, 0, 0}, {none}, {1, 2, 3}, 0xFF102040u},
        {"a tint in place of the colour", away, {.matrix = none, .tint = std::array<float, 4>{1.0f, 0.5f, 0.0f, 1.0f}},
         {1, 2, 3}, 0xFF004080u},
        // 5 units across the ground from (4, 7): (1, 3) is 3 and 4 away.
        {"fog halfway", toward_light,
         {.matrix = none, .fog_color = {0, 1, 1}, .camera_ground = {4, 7}, .fog_per_unit = 0.1f}, {1, 2, 3},
         0xFF90A040u},
        {"fog all the way", toward_light,
         {.matrix = none, .fog_color = {0, 1, 1}, .camera_ground = {4, 7}, .fog_per_unit = 0.5f}, {1, 2, 3},
         0xFFFFFF00u},
    };
    for (const point_case& c : cases) {
        const kv6_points p = one_point(c.normal);
        kv6_point_look look = c.look;
        look.size = 7.0f;
        kv6_point_batch batch;
        kv6_point_batch_append(batch, p, 0, 1, look);
        ASSERT_EQ(batch.colors.size(), 1u) << c.name;
        EXPECT_EQ(glm::vec3(batch.positions[0], batch.positions[1], batch.positions[2]), c.place) << c.name;
        EXPECT_EQ(batch.colors[0], c.color) << c.name << std::hex << " got " << batch.colors[0];
        EXPECT_FLOAT_EQ(batch.sizes[0], 7.0f) << c.name;
    }
    kv6_point_batch batch;
    const kv6_points p = one_point(toward_light);
    kv6_point_batch_append(batch, p, 0, 1, {none});
    kv6_point_batch_append(batch, p, 0, 0, {half_turn});
    EXPECT_EQ(batch.colors.size(), 1u) << "no point, nothing added";
}

TEST(Model, octants_are_the_eyes_that_see_one_face_of_each_pair)
{
    const auto bit = [](int face) { return static_cast<uint8_t>(1 << face); };
    EXPECT_EQ(kv6_octant_of(bit(KV6_UP) | bit(KV6_NEG_Y) | bit(KV6_NEG_X)), 0);
    EXPECT_EQ(kv6_octant_of(bit(KV6_DOWN) | bit(KV6_POS_Y) | bit(KV6_POS_X)), 7);
    EXPECT_EQ(kv6_octant_of(bit(KV6_UP) | bit(KV6_DOWN) | bit(KV6_POS_Y) | bit(KV6_POS_X)), -1) << "level with it";
    EXPECT_EQ(kv6_octant_of(bit(KV6_UP) | bit(KV6_POS_X)), -1) << "no face of a pair";
}

// A 2 x 1 x 1 bar whose -x voxel (coloured) shows only its -x face and whose +x voxel (team)
// only its +x face: each octant's run holds the one voxel on its side.
TEST(Model, an_octants_point_run_leaves_out_voxels_whose_faces_all_turn_away)
{
    test_model m{2, 1, 1, 0, 0, 0, {}};
    m.voxels = {{0, 0, 0, 0x112233, KV6_VISIBLE_NEG_X}, {1, 0, 0, 0x000000, KV6_VISIBLE_POS_X}};
    const kv6_model model = load(m);
    kv6_point_runs colored{}, team{};
    const kv6_points p = kv6_build_points_by_octant(model, colored, team);
    for (int octant = 0; octant < KV6_OCTANT_COUNT; octant++) {
        const bool plus_x = octant & 4;
        const auto at = static_cast<std::size_t>(1 + octant);
        EXPECT_EQ(colored[at + 1] - colored[at], plus_x ? 0 : 1) << "octant " << octant;
        EXPECT_EQ(team[at + 1] - team[at], plus_x ? 1 : 0) << "octant " << octant;
    }
    EXPECT_EQ(colored[1], 1) << "every voxel first";
    EXPECT_EQ(p.color_count, colored.back());
    EXPECT_EQ(p.team_count, team.back());
    // The team part follows the coloured one; the +x voxel's centre is at x 1.5 voxels.
    EXPECT_FLOAT_EQ(p.positions[3 * static_cast<std::size_t>(p.color_count)], 0.15f);
}

// --- light and world objects ---

TEST(Model, light_level_darkens_under_nearer_overhangs)
{
    voxel_map_free(&game_map);
    ASSERT_TRUE(voxel_map_create(&game_map, 512, 512, 64, nullptr, 0));
    EXPECT_FLOAT_EQ(kv6_light_level(10, 20, 10), 0.5f) << "open sky";
    EXPECT_FLOAT_EQ(kv6_light_level(-1, 20, 10), 0.5f);
    EXPECT_FLOAT_EQ(kv6_light_level(10, 64, 10), 0.5f);
    // Cell k = 1 above-behind world (10, 20, 10): map column (10, 9), layer 63 - 20 - 1.
    voxel_map_set_block(&game_map, 10, 9, 42, 0x808080);
    EXPECT_FLOAT_EQ(kv6_light_level(10, 20, 10), (127 - 18) / 127.0f * 0.5f);
    voxel_map_set_block(&game_map, 10, 1, 34, 0x808080);  // k = 9
    EXPECT_FLOAT_EQ(kv6_light_level(10, 20, 10), (127 - 18 - 2) / 127.0f * 0.5f);
    voxel_map_free(&game_map);
    voxel_map_create(&game_map, 512, 512, 64, nullptr, 0);
}

double particle_clock()
{
    return 50.0;
}

TEST(Model, cube_particles_add_a_shrinking_cube_to_the_batch_within_the_render_distance)
{
    gamestate_set_clock(particle_clock);
    camera_position = {100.0f, 40.0f, 100.0f};
    struct particle_case {
        const char* name;
        glm::vec3 position;
        float age;
        unsigned quads;
        float edge;
    };
    const particle_case cases[] = {
        {"new", {110.0f, 30.0f, 100.0f}, 0.0f, 6, 0.2f},
        {"a second old", {110.0f, 30.0f, 100.0f}, 1.0f, 6, 0.1f},
        {"beyond the render distance", {100.0f + 129.0f, 30.0f, 100.0f}, 0.0f, 0, 0.0f},
    };
    for (const particle_case& c : cases) {
        particle_record p;
        p.position = c.position;
        p.kind = PARTICLE_CUBE;
        p.size = 0.2f;
        p.created = 50.0f - c.age;
        p.color = 0x00336699;
        tesselator batch;
        tesselator_create(batch, VERTEX_FLOAT, 0);
        particle_render(p, batch);
        ASSERT_EQ(batch.quad_count, c.quads) << c.name;
        if (c.quads == 0)
            continue;
        EXPECT_EQ(batch.colors[0], 0x00336699u) << c.name;
        float low = 1e9f, high = -1e9f;
        for (unsigned v = 0; v < batch.quad_count * 4; v++) {
            low = std::min(low, tesselator_vertices_float(batch)[v * 3]);
            high = std::max(high, tesselator_vertices_float(batch)[v * 3]);
        }
        EXPECT_NEAR(high - low, c.edge, 1e-5f) << c.name;
        EXPECT_NEAR((high + low) / 2.0f, c.position.x, 1e-4f) << c.name;
    }
}

} // namespace
