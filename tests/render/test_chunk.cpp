/*
 * Checks chunk meshes, top-down colours and the order in which chunks are rebuilt and uploaded.
 * Small scenes are set cell by cell in view_fixture, copied into chunk_columns and meshed into a
 * tesselator, whose quads and colours are then compared with values worked out by hand. Generated
 * and damaged maps take the path through voxel_map and cover every chunk with three sets of mesher
 * options. The remaining tests call the scheduling functions directly and need no mesh.
 */
#include "render/chunk.h"
#include "mapgen.h"
#include "world/voxelmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace {

// A hand-made view of the 512 x 512 x 64 map: only the cells a test sets are solid.
class view_fixture {
public:
    // The solid array has one bit per cell in 32-bit words, all clear at the start, so a new
    // fixture is an empty map.
    view_fixture()
    {
        view.size_x = MAP_SIZE_X;
        view.size_y = MAP_SIZE_Y;
        view.size_z = MAP_SIZE_Z;
        view.solid.assign(MAP_SIZE_X * MAP_SIZE_Y * MAP_SIZE_Z / 32, 0);
    }

    // Colours in map order (red in bits 16-23).
    void block(int x, int y, int z, uint32_t color)
    {
        // Sets the solid bit and adds the colour, then sorts again, so that entries are in
        // ascending key order whatever order a test adds blocks in. A second call for the same
        // cell would add a second entry with the same key.
        solid(x, y, z);
        view.entries.push_back({voxel_key(x, y, z), color});
        std::sort(view.entries.begin(), view.entries.end(),
                  [](const voxel_entry& a, const voxel_entry& b) { return a.key < b.key; });
    }

    // A solid cell outside the chunk being meshed needs no entry.
    void solid(int x, int y, int z)
    {
        // z varies fastest, then x, then y. Cell (100, 100, 30) is bit 30 + 64 * (100 + 512 * 100)
        // = 3283230, which is bit 30 of word 102600.
        const uint32_t bit = z + MAP_SIZE_Z * (x + MAP_SIZE_X * y);
        view.solid[bit / 32] |= 1u << (bit % 32);
    }

    // Meshes one chunk, given by chunk indices and not block coordinates, and returns four colours
    // per quad. The quad count and vertices stay in the fixture until the next call replaces them.
    std::vector<uint32_t> quad_colors(int chunk_x, int chunk_y, chunk_mesh_options options, int* height = nullptr)
    {
        tesselator t;
        tesselator_create(t, VERTEX_INT, 0);
        chunk_columns columns;
        chunk_columns_from_view(view, chunk_x, chunk_y, columns);
        const int h = chunk_mesh(columns, options, t);
        if (height)
            *height = h;
        // The results are copied because the tesselator and its buffers end with this function. A
        // quad has 4 colours and 4 * 3 = 12 coordinates.
        std::vector<uint32_t> colors(t.colors.get(), t.colors.get() + t.quad_count * 4);
        quads = t.quad_count;
        vertices.assign(tesselator_vertices_int(t), tesselator_vertices_int(t) + t.quad_count * 12);
        return colors;
    }

    voxel_chunk_view view;
    unsigned quads = 0;
    std::vector<int16_t> vertices;
};

// Mesh colours have red in the lowest byte and full alpha on top, the reverse of the map order
// that block() takes: 0x804020 in the map is rgb(128, 64, 32) here.
constexpr uint32_t rgb(int r, int g, int b)
{
    return 0xFF000000u | b << 16 | g << 8 | r;
}

TEST(ChunkMesh, floating_block_has_six_faces_shaded_per_direction)
{
    view_fixture f;
    f.block(100, 100, 30, 0x804020);
    const std::vector<uint32_t> colors = f.quad_colors(6, 6, {});
    ASSERT_EQ(f.quads, 6u);
    // Each direction has a fixed factor, and the quads come in a fixed order: 128 becomes 112, 80,
    // 96, 96, 128 and 64, which is 0.875, 0.625, 0.75, 0.75, 1 and 0.5. Only the top face keeps
    // the full colour.
    const uint32_t expected[6] = {rgb(112, 56, 28), rgb(80, 40, 20), rgb(96, 48, 24),
                                  rgb(96, 48, 24),  rgb(128, 64, 32), rgb(64, 32, 16)};
    for (int q = 0; q < 6; q++)
        for (int v = 0; v < 4; v++)
            EXPECT_EQ(colors[q * 4 + v], expected[q]) << "face " << q;
}

TEST(ChunkMesh, sunlight_darkens_only_the_per_block_mesher)
{
    view_fixture f;
    f.block(100, 100, 30, 0x804020);
    f.solid(100, 99, 29);  // overhang one step towards -y, one layer up
    const std::vector<uint32_t> per_block = f.quad_colors(6, 6, {});
    // The top face is the fifth: 128 * 109 / 127 = 109.
    EXPECT_EQ(per_block[4 * 4], rgb(109, 54, 27));
    // The greedy mesher must still give the top face its full 128, 64, 32 under the same overhang.
    // The colour is searched for, so the test does not depend on the order of the greedy quads.
    const std::vector<uint32_t> greedy = f.quad_colors(6, 6, {.greedy = true});
    EXPECT_NE(std::find(greedy.begin(), greedy.end(), rgb(128, 64, 32)), greedy.end());
}

TEST(ChunkMesh, top_layer_block_draws_its_top_and_bottom_layer_block_has_no_bottom)
{
    // z grows downwards: layer 0 is the top of the map and 63 the bottom. A block in layer 0 shows
    // its top face although no cell lies above it, while the face under layer 63 is left out. The
    // height is counted from the bottom, so a block at 63 gives 1.
    view_fixture top;
    top.block(10, 10, 0, 0x808080);
    top.quad_colors(0, 0, {});
    EXPECT_EQ(top.quads, 6u);

    view_fixture bottom;
    bottom.block(10, 10, 63, 0x808080);
    int height = 0;
    bottom.quad_colors(0, 0, {}, &height);
    EXPECT_EQ(bottom.quads, 5u);
    EXPECT_EQ(height, 1);
}

TEST(ChunkMesh, ambient_occlusion_treats_below_the_map_as_solid)
{
    view_fixture f;
    f.block(10, 10, 63, 0x808080);
    const std::vector<uint32_t> colors = f.quad_colors(0, 0, {.ambient_occlusion = true});
    ASSERT_EQ(f.quads, 5u);
    // The -Z face: vertices 1 and 4 are its lower corners (render Y = 0).
    const int16_t* v = f.vertices.data();
    // The face shade comes first, 128 * 0.875 = 112. Corners at Y = 0 touch the solid ground below
    // the map and are halved to 56, while the upper two stay at 112. The Y coordinate decides
    // which is which, so the vertex order does not matter here.
    for (int i = 0; i < 4; i++) {
        const bool lower = v[i * 3 + 1] == 0;
        const int expected = static_cast<int>(static_cast<int>(128 * 0.875f) * (lower ? 0.5f : 1.0f));
        EXPECT_EQ(colors[i] & 0xFF, static_cast<uint32_t>(expected)) << "vertex " << i;
    }
}

TEST(ChunkMesh, greedy_merges_equal_neighbours_and_splits_where_colour_breaks)
{
    view_fixture pair;
    pair.block(10, 10, 30, 0x808080);
    pair.block(11, 10, 30, 0x808080);
    pair.quad_colors(0, 0, {.greedy = true});
    ASSERT_EQ(pair.quads, 6u);
    // Top, bottom and the two long sides merge into quads 2 wide in x. The two end faces have no
    // extent in x and are not counted, which leaves 4 of 6.
    int long_quads = 0;
    for (unsigned q = 0; q < pair.quads; q++) {
        int16_t min_x = 999, max_x = -999;
        for (int i = 0; i < 4; i++) {
            min_x = std::min(min_x, pair.vertices[q * 12 + i * 3]);
            max_x = std::max(max_x, pair.vertices[q * 12 + i * 3]);
        }
        long_quads += max_x - min_x == 2;
    }
    EXPECT_EQ(long_quads, 4);

    // A wall two high along x; column 11 has a different upper cell. The -Z face
    // then takes column 10 full height, column 11's lower cell and its upper cell alone.
    view_fixture wall;
    // Layer z fills render heights 63 - z to 64 - z, so z = 30 spans 33 to 34 and z = 29 spans 34
    // to 35.
    wall.block(10, 10, 30, 0x808080);
    wall.block(10, 10, 29, 0x808080);
    wall.block(11, 10, 30, 0x808080);
    wall.block(11, 10, 29, 0x404040);
    wall.quad_colors(0, 0, {.greedy = true});
    std::vector<std::tuple<int, int, int, int>> back_faces;  // x0, x1, y0, y1 of quads on the plane Z = 10
    for (unsigned q = 0; q < wall.quads; q++) {
        const int16_t* v = &wall.vertices[q * 12];
        // Map y becomes render Z, so this keeps only quads that lie wholly in the plane at y = 10;
        // the opposite side of the wall is at 11.
        if (v[2] != 10 || v[5] != 10 || v[8] != 10 || v[11] != 10)
            continue;
        back_faces.emplace_back(std::min({v[0], v[3], v[6], v[9]}), std::max({v[0], v[3], v[6], v[9]}),
                                std::min({v[1], v[4], v[7], v[10]}), std::max({v[1], v[4], v[7], v[10]}));
    }
    std::sort(back_faces.begin(), back_faces.end());
    // The lower cells of both columns have the same colour but do not merge, because column 10 has
    // already grown to its full height, 33 to 35. The mesher extends a quad upwards before it
    // extends it sideways.
    const std::vector<std::tuple<int, int, int, int>> expected = {{10, 11, 33, 35}, {11, 12, 33, 34}, {11, 12, 34, 35}};
    EXPECT_EQ(back_faces, expected);
}

// Height 1 is the minimum even without blocks, the same lower bound that misplaced_in_all_meshes
// checks.
TEST(ChunkMesh, empty_chunk_has_height_one_and_no_quads)
{
    view_fixture f;
    int height = 0;
    f.quad_colors(3, 3, {}, &height);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(f.quads, 0u);
}

TEST(ChunkTopColors, topmost_block_wins_and_grid_lines_are_white)
{
    // Chunk (4, 4) starts at block (64, 64), so (65, 65) is index 1 * 16 + 1. There z = 20 lies
    // above z = 40 and its colour wins, although it was not added last. Block (64, 70) is index 6
    // * 16 + 0, on a grid line, where white replaces the block's colour.
    view_fixture f;
    f.block(65, 65, 20, 0x112233);
    f.block(65, 65, 40, 0x445566);
    f.block(64, 70, 20, 0x112233);
    chunk_top_colors top{};
    chunk_columns columns;
    chunk_columns_from_view(f.view, 4, 4, columns);
    chunk_fill_top_colors(columns, top);
    EXPECT_EQ(top[1 * 16 + 1], rgb(0x11, 0x22, 0x33));
    EXPECT_EQ(top[6 * 16 + 0], 0xFFFFFFFFu);
}

// Workers copy only the columns within the meshers' reach; on a generated map with
// terrain, houses, bridges and tunnels every mesh must equal the one from a full view.
TEST(ChunkMesh, copied_columns_mesh_exactly_like_a_full_view)
{
    voxel_map map;
    const std::vector<uint8_t> bytes = mapgen_generate(11);
    ASSERT_TRUE(voxel_map_create(&map, 512, 512, 64, bytes.data(), bytes.size()));
    // Flattens vertices, colours and height into one vector, so that a single comparison covers
    // the whole mesh, including the order of its quads.
    const auto mesh_bytes = [](const chunk_columns& columns, chunk_mesh_options options) {
        tesselator t;
        tesselator_create(t, VERTEX_INT, 0);
        const int height = chunk_mesh(columns, options, t);
        std::vector<int32_t> out(tesselator_vertices_int(t), tesselator_vertices_int(t) + t.quad_count * 12);
        out.insert(out.end(), t.colors.get(), t.colors.get() + t.quad_count * 4);
        out.push_back(height);
        return out;
    };
    // Differences are counted and checked once after the loops, so a fault that hits many chunks
    // gives one failure and not thousands.
    int differing = 0;
    for (int cy = 0; cy < CHUNK_GRID; cy++)
        for (int cx = 0; cx < CHUNK_GRID; cx++) {
            voxel_chunk_view view;
            // This call takes block coordinates, whereas chunk_columns_from_view and
            // chunk_columns_copy take chunk indices.
            voxel_map_view_chunk(&map, &view, cx * CHUNK_SIZE, cy * CHUNK_SIZE);
            chunk_columns full, copied;
            chunk_columns_from_view(view, cx, cy, full);
            chunk_columns_copy(map, cx, cy, copied);
            for (const chunk_mesh_options options : {chunk_mesh_options{}, chunk_mesh_options{.greedy = true},
                                                     chunk_mesh_options{.ambient_occlusion = true}})
                differing += mesh_bytes(full, options) != mesh_bytes(copied, options);
        }
    EXPECT_EQ(differing, 0);
    voxel_map_free(&map);
}

// Vertices outside their chunk's box (or a height beyond the map) over every chunk and mesher.
int misplaced_in_all_meshes(const voxel_map& map)
{
    const int map_height = static_cast<int>(MAP_SIZE_Z);
    int misplaced = 0;
    for (int cy = 0; cy < CHUNK_GRID; cy++)
        for (int cx = 0; cx < CHUNK_GRID; cx++) {
            chunk_columns columns;
            chunk_columns_copy(map, cx, cy, columns);
            for (const chunk_mesh_options options : {chunk_mesh_options{}, chunk_mesh_options{.greedy = true},
                                                     chunk_mesh_options{.ambient_occlusion = true}}) {
                tesselator t;
                tesselator_create(t, VERTEX_INT, 0);
                const int height = chunk_mesh(columns, options, t);
                misplaced += height < 1 || height > map_height;
                const int16_t* v = tesselator_vertices_int(t);
                for (uint32_t i = 0; i < t.quad_count * 4; i++, v += 3) {
                    // Both ends are inclusive because vertices are corners, not cells: chunk 0
                    // covers blocks 0 to 15 and its far faces lie at 16. The components are map x,
                    // height and map y.
                    const bool inside = v[0] >= cx * CHUNK_SIZE && v[0] <= (cx + 1) * CHUNK_SIZE && v[1] >= 0 &&
                                        v[1] <= map_height && v[2] >= cy * CHUNK_SIZE &&
                                        v[2] <= (cy + 1) * CHUNK_SIZE;
                    misplaced += !inside;
                }
            }
        }
    return misplaced;
}

// A damaged map file is reported by its reader and what it holds still meshes: every
// vertex stays in its chunk and nothing reads outside the map (the sanitizer build watches).
TEST(ChunkMesh, maps_read_from_damaged_files_mesh_inside_their_chunks)
{
    const std::vector<uint8_t> whole = mapgen_generate(5);
    std::vector<uint8_t> random(300000);
    // A fixed seed gives the same bytes on every run. The top byte of the state is used because
    // the low bits of such a generator repeat after short periods.
    uint32_t state = 12345;
    for (uint8_t& byte : random) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"truncated", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 3)},
        {"random", random},
        {"cut inside a span", std::vector<uint8_t>(whole.begin(), whole.begin() + 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        voxel_map map;
        // Create returns false for each of these inputs, yet it leaves a map that can be meshed
        // and has to be freed, so the test goes on after the failure.
        EXPECT_FALSE(voxel_map_create(&map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(misplaced_in_all_meshes(map), 0);
        voxel_map_free(&map);
    }
}

TEST(ChunkSchedule, rebuild_posts_rings_from_the_centre)
{
    // The order has 1088 entries for 1024 different chunks. The first ring shows why: its 4 chunks
    // are all corners and each appears twice. With 4 repeated corners in each of 16 rings, 1024 +
    // 64 = 1088.
    const auto order = chunk_rebuild_order();
    ASSERT_EQ(order.size(), 1088u);
    const std::vector<std::pair<int, int>> first_ring = {{15, 15}, {15, 16}, {15, 15}, {16, 15},
                                                         {16, 15}, {16, 16}, {15, 16}, {16, 16}};
    EXPECT_TRUE(std::equal(first_ring.begin(), first_ring.end(), order.begin()));
    EXPECT_EQ(std::set(order.begin(), order.end()).size(), 1024u);
}

// Why an edit at row 7 of a chunk must remesh the next chunk as well.
TEST(ChunkSchedule, overhang_shade_reaches_nine_rows_into_the_next_chunk)
{
    // Both views have the same block in the first row of chunk (0, 1). The extra cell is nine rows
    // before it, 16 - 7, and nine layers above it, 30 - 21, inside chunk (0, 0), yet it changes
    // the colours in chunk (0, 1).
    view_fixture open, shaded;
    for (view_fixture* f : {&open, &shaded})
        f->block(5, 16, 30, 0x808080);
    shaded.solid(5, 7, 21);
    EXPECT_NE(open.quad_colors(0, 1, {}), shaded.quad_colors(0, 1, {}));
}

// The vectors are compared in order, so the edited chunk has to come first. Neighbours wrap around
// the map: x = 0 also marks chunk 31. Row 6 + 9 = 15 stays in its chunk, row 7 + 9 = 16 reaches
// the next, and row 503 is row 7 of chunk 31, so it wraps to chunk 0. Ambient occlusion adds the
// diagonal chunk, as the two cases at (16, 16) show.
TEST(ChunkSchedule, edits_on_borders_mark_neighbours)
{
    struct edit_case {
        int x, y;
        bool ao;
        std::vector<std::pair<int, int>> expected;
    };
    const edit_case cases[] = {
        {5, 5, false, {{0, 0}}},
        {0, 5, false, {{0, 0}, {31, 0}}},
        {511, 5, false, {{31, 0}, {0, 0}}},
        {16, 16, false, {{1, 1}, {0, 1}, {1, 0}}},
        {16, 16, true, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}},
        {0, 0, true, {{0, 0}, {31, 0}, {0, 31}}},
        {31, 47, true, {{1, 2}, {2, 2}, {1, 3}, {2, 3}}},
        // The overhang shade reaches nine rows on: from row 7 of a chunk into the next one.
        {5, 6, false, {{0, 0}}},
        {5, 7, false, {{0, 0}, {0, 1}}},
        {5, 503, false, {{0, 31}, {0, 0}}},
    };
    for (const edit_case& c : cases)
        EXPECT_EQ(chunk_affected_by(c.x, c.y, c.ao), c.expected) << c.x << "," << c.y << " ao " << c.ao;
}

} // namespace

// Chunk (x, y) of the grid is index y * 32 + x; its centre is at 16 x + 8, 16 y + 8.
TEST(ChunkUpload, nearest_chunks_go_first_measured_across_the_wrap)
{
    // In the first case the camera is at the centre of chunk 66 = 2 * 32 + 2, so its distance is
    // 0; chunk 0 is 32 away on each axis and chunk 165 is 48. In the last, x = -8 is the same
    // place as 504, the centre of chunk 31, and chunks 0 and 30 tie at 16, so the lower index goes
    // first.
    struct order_case {
        const char* what;
        float camera_x, camera_z;
        std::vector<int> waiting, expected;
    };
    const order_case cases[] = {
        {"the camera's own chunk, then outwards", 40, 40, {0, 165, 33, 66}, {66, 33, 0, 165}},
        // Chunks 31 and 992 lie beside chunk 0 where the map is drawn again; ties by index.
        {"across the map's edge", 8, 8, {2, 992, 31, 1}, {1, 31, 992, 2}},
        {"a camera beyond the edge", -8, 8, {2, 30, 0, 31}, {31, 0, 30, 2}},
    };
    for (const order_case& c : cases) {
        std::vector<int> order = c.waiting;
        chunk_upload_order(order, c.camera_x, c.camera_z);
        EXPECT_EQ(order, c.expected) << c.what;
    }
}

TEST(ChunkUpload, a_frame_uploads_while_under_budget_and_always_one)
{
    // With nothing uploaded yet the answer is yes even at 0.010 s spent of a 0.003 s budget, so
    // each frame makes progress. After that the time spent must be strictly below the budget:
    // 0.0029 fits and exactly 0.003 does not. The number of uploads alone sets no limit in these
    // cases.
    struct budget_case {
        int uploaded;
        double spent;
        bool fits;
    };
    const budget_case cases[] = {{0, 0.010, true}, {1, 0.0, true}, {40, 0.0029, true}, {40, 0.003, false},
                                 {40, 0.020, false}};
    for (const budget_case& c : cases)
        EXPECT_EQ(chunk_upload_fits(c.uploaded, c.spent, 0.003), c.fits) << c.uploaded << " uploads, " << c.spent << " s";
}
