/*
 * Follows a block edit through the physics: an edit message changes the global map and queues the
 * solid neighbours as requests, a search cuts an unsupported piece out of the map into a group,
 * and the group falls in a pool until it breaks into particles. Most tests run these stages by
 * hand on their own thread, while the threaded fixture hands the search to a real one. They share
 * the map under map_lock, the pools, the channels and an outbox of sounds and stale columns, all
 * emptied before each fixture test. The line tests and the last test need no global map.
 */
#include "world/blockphysics.h"

#include "world/mapquery.h"
#include "world/effects.h"
#include "world/gamestate.h"
#include "protocol/packets.h"
#include "world/voxelmap.h"
#include "voxelmap_check.h"
#include "test_world.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <map>
#include <set>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr uint32_t GREY = 0x808080;

// Test voxels are placed in world coordinates (x, height, z) with map colours.
void put_block(int x, int height, int z, uint32_t map_color = GREY)
{
    // Takes the lock exclusively, so a caller must not already hold map_lock.
    std::unique_lock hold(map_lock);
    // Map z runs downward and world z is the map's y: height 5 lands in map z 58. Writing straight
    // to the map goes around the edit path, so it leaves no request, sound or stale column behind.
    voxel_map_set_block(&game_map, x, z, 63 - height, map_color);
}

bool solid(int x, int height, int z)
{
    std::shared_lock hold(map_lock);
    return voxel_map_is_solid(&game_map, x, z, 63 - height);
}

uint32_t map_color(int x, int height, int z)
{
    std::shared_lock hold(map_lock);
    // The fourth byte is not part of the colour and is masked off, so tests can compare plain
    // 24-bit values.
    return voxel_map_get_color(&game_map, x, z, 63 - height) & 0xFFFFFF;
}

std::vector<uint32_t> solid_bits()
{
    std::shared_lock hold(map_lock);
    // Returns a copy, so the bitmap can be compared after later edits.
    return game_map.solid;
}

template <typename T>
std::vector<T> drain(channel<T>& c)
{
    std::vector<T> out;
    // The count is read once, so items put in by another thread during the loop stay for the next
    // call.
    for (uint32_t n = c.count(); n > 0; --n)
        out.push_back(c.take());
    return out;
}

// Takes map coordinates, unlike put_block: callers pass world z as y and 63 - height as z. The
// tests use action 0 to build, 1 to destroy, 2 to dig and 3 for a grenade. The message is encoded
// and handed to the receiver as a payload, so decoding is tested too.
void send_edit(uint8_t action, int x, int y, int z, uint8_t player = 0)
{
    packet_block_edit e;
    e.player = player;
    e.action = action;
    e.x = x;
    e.y = y;
    e.z = z;
    block_edit_receive(packet_payload(e));
}

// Both ends are in map coordinates, and both belong to the line.
void send_segment(glm::ivec3 start, glm::ivec3 end, uint8_t player = 0)
{
    packet_block_segment s;
    s.player = player;
    s.start = {start.x, start.y, start.z};
    s.end = {end.x, end.y, end.z};
    block_segment_receive(packet_payload(s));
}

// Every pending request through the search, as the physics thread would take them.
std::vector<falling_block_group> run_pending_searches()
{
    std::vector<falling_block_group> groups;
    for (const block_physics_request& r : drain(block_physics_requests)) {
        falling_block_group g;
        // A successful search removes its piece from the map, so several requests for the same
        // piece give one group. The order of the requests matters for that reason.
        if (block_physics_search(r, g))
            groups.push_back(std::move(g));
    }
    return groups;
}

std::set<std::tuple<int, int, int>> group_cells(falling_block_group& g)
{
    std::set<std::tuple<int, int, int>> cells;
    // The table is walked through remove_if with a predicate that answers false, so each entry is
    // seen and none is removed.
    g.blocks->remove_if([&](const uint32_t& key, uint32_t&) {
        cells.insert({block_key_x(key), block_key_height(key), block_key_z(key)});
        return false;
    });
    return cells;
}

// Taking also empties the list, which is why SetUp calls this and drops the result.
std::vector<stale_columns> take_stale()
{
    std::vector<stale_columns> out;
    block_stale_take(out);
    return out;
}

std::vector<sound_request> take_sounds()
{
    std::vector<sound_request> out;
    // Swapping with an empty vector hands over the sounds and clears the outbox in one step.
    out.swap(block_physics_outbox().sounds);
    return out;
}

uint32_t particle_count()
{
    // The lock is released on return; a test that then reads particles by index takes it again for
    // itself.
    std::scoped_lock hold(particle_pool.lock);
    return particle_pool.count();
}

// The empty map (bottom layer only) and nothing queued.
class BlockPhysics : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The map comes first, so anything its reset leaves in the queues is thrown away by the
        // lines below.
        reset_game_map_empty();
        take_stale();
        take_sounds();
        drain(block_physics_requests);
        drain(block_physics_results);
        empty_pool(falling_block_pool);
        empty_pool(particle_pool);
        // Player 0 is the default sender of the helpers, so blocks built without naming a player
        // get map colour 0x102030.
        players[0].block_color = {0x10, 0x20, 0x30};
    }

    void TearDown() override
    {
        // After each test of this fixture the colour lists must still agree with the bitmap, so an
        // edit that breaks them fails even where the test itself looked at something else.
        std::shared_lock hold(map_lock);
        EXPECT_EQ(voxel_map_check_lists(game_map), "");
    }
};

// --- map_box_test ---

struct box_case {
    const char* what;
    // Lower corner first, then upper corner, each as x, height, z.
    float min_x, min_h, min_z, max_x, max_h, max_z;
    bool touches;
};

TEST_F(BlockPhysics, box_test_counts_touching_faces_and_nothing_beyond)
{
    // The voxel fills x 100..101, height 10..11, z 200..201; the ground fills height 0..1.
    put_block(100, 10, 200);
    // Intervals are closed: a box that starts at x 101.0 touches the voxel ending there, and one
    // at 101.01 does not. The limits of 1e30 do not fit an int, so the box has to be cut to the
    // map before its sides become cell indices. A NaN side must give no contact.
    const box_case cases[] = {
        {"overlapping", 100.2f, 10.2f, 200.2f, 100.8f, 10.8f, 200.8f, true},
        {"on its +x face", 101.0f, 10.0f, 200.0f, 102.0f, 11.0f, 201.0f, true},
        {"just off its +x face", 101.01f, 10.0f, 200.0f, 102.0f, 11.0f, 201.0f, false},
        {"on its -x face", 99.0f, 10.0f, 200.0f, 100.0f, 11.0f, 201.0f, true},
        {"just off its -x face", 99.0f, 10.0f, 200.0f, 99.99f, 11.0f, 201.0f, false},
        {"on its top", 100.0f, 11.0f, 200.0f, 101.0f, 12.0f, 201.0f, true},
        {"just above its top", 100.0f, 11.01f, 200.0f, 101.0f, 12.0f, 201.0f, false},
        {"on its -z face", 100.0f, 10.0f, 199.0f, 101.0f, 11.0f, 200.0f, true},
        {"just off its +z face", 100.0f, 10.0f, 201.01f, 101.0f, 11.0f, 202.0f, false},
        {"on its corner edge", 101.0f, 11.0f, 201.0f, 102.0f, 12.0f, 202.0f, true},
        {"standing on the ground", 5.2f, 1.0f, 5.2f, 5.8f, 2.8f, 5.8f, true},
        {"hovering over the ground", 5.2f, 1.01f, 5.2f, 5.8f, 2.8f, 5.8f, false},
        {"above the map", 10.0f, 70.0f, 10.0f, 11.0f, 80.0f, 11.0f, false},
        {"across the whole map", -10.0f, -10.0f, -10.0f, 600.0f, 100.0f, 600.0f, true},
        {"outside the map sideways", 600.0f, 0.0f, 600.0f, 700.0f, 5.0f, 700.0f, false},
        {"huge, as a server may send", -1e30f, -1e30f, -1e30f, 1e30f, 1e30f, 1e30f, true},
        {"with a NaN side", std::nanf(""), 1.0f, 5.0f, 6.0f, 2.0f, 6.0f, false},
    };
    for (const box_case& c : cases)
        EXPECT_EQ(map_box_test(game_map, c.min_x, c.min_h, c.min_z, c.max_x, c.max_h, c.max_z), c.touches) << c.what;
}

// --- block_line ---

struct line_case {
    const char* what;
    glm::ivec3 start, end;
    // Cells on the line, both ends included.
    int count;
    glm::ivec3 last;
};

TEST(BlockLine, walks_one_axis_at_a_time_and_stops_at_64_or_the_edge)
{
    // With one step per face the count is the sum of the axis distances plus one: from (10, 10,
    // 10) to (13, 12, 11) that is 3 + 2 + 1 + 1 = 7. A line leaving the map keeps the cells before
    // the border, and one that starts outside yields just its start. In the last row the distance
    // between the ends does not fit an int.
    const line_case cases[] = {
        {"a single cell", {5, 6, 7}, {5, 6, 7}, 1, {5, 6, 7}},
        {"along +x", {0, 0, 0}, {3, 0, 0}, 4, {3, 0, 0}},
        {"along -y", {5, 5, 5}, {5, 2, 5}, 4, {5, 2, 5}},
        {"along +z", {9, 9, 10}, {9, 9, 20}, 11, {9, 9, 20}},
        {"a diagonal", {10, 10, 10}, {13, 12, 11}, 7, {13, 12, 11}},
        {"a steep diagonal down", {40, 40, 60}, {38, 41, 30}, 34, {38, 41, 30}},
        {"longer than 64 cells", {0, 0, 0}, {100, 0, 0}, 64, {63, 0, 0}},
        {"off the +x edge", {510, 3, 3}, {600, 3, 3}, 2, {511, 3, 3}},
        {"off the bottom", {1, 1, 62}, {1, 1, 70}, 2, {1, 1, 63}},
        {"off the -x edge", {1, 4, 4}, {-5, 4, 4}, 2, {0, 4, 4}},
        {"starting outside", {-10, 0, 0}, {10, 0, 0}, 1, {-10, 0, 0}},
        {"between the extremes of the wire", {INT_MIN, INT_MIN, INT_MIN}, {INT_MAX, INT_MAX, INT_MAX}, 1,
         {INT_MIN, INT_MIN, INT_MIN}},
    };
    for (const line_case& c : cases) {
        std::array<glm::ivec3, BLOCK_LINE_MAX> cells{};
        const int n = block_line(c.start, c.end, cells);
        // The lines below index the array by n, so a wrong count ends the test here.
        ASSERT_EQ(n, c.count) << c.what;
        // Without an array the function only counts, and both forms must agree.
        EXPECT_EQ(block_line(c.start, c.end), n) << c.what << ": counting agrees";
        EXPECT_EQ(cells[0], c.start) << c.what;
        EXPECT_EQ(cells[n - 1], c.last) << c.what;
        for (int i = 1; i < n; ++i) {
            // A sum of one rules out diagonal steps, gaps and repeated cells.
            const glm::ivec3 d = glm::abs(cells[i] - cells[i - 1]);
            EXPECT_EQ(d.x + d.y + d.z, 1) << c.what << ": cell " << i << " is one face away";
        }
    }
}

TEST(BlockLine, ties_step_y_before_x_and_z_first_of_all)
{
    // Equal timing on x and y: y moves first; z, when it ties with both, before either.
    std::array<glm::ivec3, BLOCK_LINE_MAX> cells{};
    // Four steps and the start. At each tie y moves first, giving y, x, y, x.
    ASSERT_EQ(block_line({0, 0, 0}, {2, 2, 0}, cells), 5);
    const glm::ivec3 xy[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {2, 2, 0}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cells[i], xy[i]) << i;
    // All three axes tie, so the line moves in z, then y, then x, and reaches the end at cell 3.
    ASSERT_EQ(block_line({0, 0, 0}, {1, 1, 1}, cells), 4);
    EXPECT_EQ(cells[1], glm::ivec3(0, 0, 1));
    EXPECT_EQ(cells[2], glm::ivec3(0, 1, 1));
}

// --- block edits ---

TEST_F(BlockPhysics, build_uses_the_senders_colour_and_recolours_solid_cells)
{
    // SetUp gives a colour to player 0 alone, so this sender's is set here.
    players[4].block_color = {0xAA, 0xBB, 0xCC};
    send_edit(0, 30, 40, 50, 4);
    EXPECT_EQ(map_color(30, 13, 40), 0xAABBCCu) << "stored with blue in the low byte";
    players[4].block_color = {0x01, 0x02, 0x03};
    send_edit(0, 30, 40, 50, 4);
    EXPECT_EQ(map_color(30, 13, 40), 0x010203u);
    EXPECT_EQ(block_physics_requests.count(), 0u) << "building starts no search";
}

TEST_F(BlockPhysics, destroy_bursts_in_the_blocks_colour_and_queues_its_solid_neighbours)
{
    put_block(20, 5, 20, 0x112233);
    put_block(21, 5, 20);
    put_block(20, 6, 20);
    put_block(20, 4, 20);
    // World height 5 is map z 58; world z is passed as y.
    send_edit(1, 20, 20, 63 - 5);
    EXPECT_FALSE(solid(20, 5, 20));
    // One destroyed block gives eight particles. The count takes the pool's lock itself, so the
    // lock for reading the particles is taken afterwards in a scope of its own.
    ASSERT_EQ(particle_count(), 8u);
    {
        std::scoped_lock hold(particle_pool.lock);
        EXPECT_EQ(particle_pool[0].color, 0x332211u) << "red moves to the low byte";
        EXPECT_EQ(particle_pool[0].position, glm::vec3(20.5f, 5.5f, 20.5f));
    }
    // +x first, then -height (4 is above 2), then +height; the free ones are skipped.
    const auto requests = drain(block_physics_requests);
    // The three checks below index the list, so the test must stop if the size is wrong.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(std::tie(requests[0].x, requests[0].height, requests[0].z), std::make_tuple(21, 5, 20));
    EXPECT_EQ(std::tie(requests[1].x, requests[1].height, requests[1].z), std::make_tuple(20, 4, 20));
    EXPECT_EQ(std::tie(requests[2].x, requests[2].height, requests[2].z), std::make_tuple(20, 6, 20));
}

TEST_F(BlockPhysics, bottom_layer_and_ground_heights_survive_destroy_and_dig)
{
    // Map z 63 is height 0, the layer that no edit removes.
    send_edit(1, 8, 8, 63);
    EXPECT_TRUE(solid(8, 0, 8)) << "destroy on the bottom layer";
    EXPECT_EQ(particle_count(), 0u);

    for (int h = 1; h <= 4; ++h)
        put_block(9, h, 9);
    // A dig takes three voxels in a column, the named one and those above and below it. Here
    // height 1 is spared, so 2 and 3 go.
    send_edit(2, 9, 9, 63 - 2);  // dig at height 2: heights 1, 2, 3
    EXPECT_TRUE(solid(9, 0, 9));
    EXPECT_TRUE(solid(9, 1, 9));
    EXPECT_FALSE(solid(9, 2, 9));
    EXPECT_FALSE(solid(9, 3, 9));
    EXPECT_TRUE(solid(9, 4, 9));
    EXPECT_EQ(particle_count(), 8u) << "one burst, for the middle voxel";
}

TEST_F(BlockPhysics, grenade_clears_the_cube_around_it_above_height_1)
{
    struct blast_case {
        int x, height, z;
    };
    // A blast in the middle, one at height 2 (height 1 stays) and one over the map's corner.
    for (const blast_case b : {blast_case{102, 3, 102}, blast_case{102, 2, 102}, blast_case{0, 3, 0}}) {
        SCOPED_TRACE(b.height);
        // Stands in the corner opposite (0, 0); a blast there that wrapped -1 round to 511 would
        // remove it.
        put_block(511, 3, 511);
        put_block(0, 3, 0);
        // Refills the block each round, since the previous blast left a hole in it.
        for (int x = 100; x < 105; ++x)
            for (int z = 100; z < 105; ++z)
                for (int h = 1; h <= 5; ++h)
                    put_block(x, h, z);
        send_edit(3, b.x, b.z, 63 - b.height);
        for (int x = 99; x < 106; ++x)
            for (int z = 99; z < 106; ++z)
                for (int h = 0; h <= 6; ++h) {
                    // The blast is a cube of three cells a side, cut off below height 2. At height
                    // 2 it covers 1 to 3, of which 2 and 3 are cleared.
                    const bool inside_blast =
                        std::abs(x - b.x) <= 1 && std::abs(z - b.z) <= 1 && std::abs(h - b.height) <= 1 && h > 1;
                    // The bottom layer is solid everywhere, and the block covers 100 to 104 up to
                    // height 5; the loops go one cell further to catch damage outside it.
                    const bool was_solid = h == 0 || (x >= 100 && x < 105 && z >= 100 && z < 105 && h <= 5);
                    EXPECT_EQ(solid(x, h, z), was_solid && !inside_blast) << x << " " << h << " " << z;
                }
        // This voxel is the centre of the third blast, so it is gone in that round and stands in
        // the other two.
        EXPECT_EQ(solid(0, 3, 0), b.x != 0);
        EXPECT_TRUE(solid(511, 3, 511)) << "no cell wraps around the edge";
        // Each cell queues its neighbours as it goes, so a request may name a cell that the
        // blast removed later; the search ignores those. What must be there: every solid
        // voxel beside the cleared cube.
        std::set<std::tuple<int, int, int>> queued;
        // Draining in each round keeps the requests of one blast from satisfying the checks of the
        // next.
        for (const block_physics_request& r : drain(block_physics_requests))
            queued.insert({r.x, r.height, r.z});
        for (int x = b.x - 2; x <= b.x + 2; ++x)
            for (int z = b.z - 2; z <= b.z + 2; ++z)
                for (int h = std::max(b.height - 2, 2); h <= b.height + 2; ++h) {
                    // Counts the axes on which the cell lies beyond the cube. Exactly one means
                    // that it shares a face with a cleared cell; two or three would be an edge or
                    // a corner, which need no request.
                    const int outside = (std::abs(x - b.x) > 1) + (std::abs(z - b.z) > 1) + (std::abs(h - b.height) > 1);
                    if (outside == 1 && x >= 0 && z >= 0 && solid(x, h, z)) {
                        EXPECT_TRUE(queued.count({x, h, z})) << x << " " << h << " " << z;
                    }
                }
    }
    EXPECT_EQ(particle_count(), 0u);
}

TEST_F(BlockPhysics, edits_outside_the_map_change_nothing_and_start_no_search)
{
    put_block(0, 5, 0);
    put_block(511, 5, 511);
    // A copy of the whole bitmap, so a stray write anywhere in the map shows up in the comparison.
    const std::vector<uint32_t> before = solid_bits();
    // One step past each border on each axis, then the extremes of int, where adding or
    // subtracting one would overflow.
    const int outside[][3] = {{-1, 5, 58},      {512, 5, 58},     {5, -1, 58},   {5, 512, 58},
                              {5, 5, -1},       {5, 5, 64},       {INT_MAX, 0, 0}, {INT_MIN, INT_MIN, INT_MIN},
                              {0, 0, INT_MAX}, {511, 511, INT_MIN}};
    for (const auto& c : outside)
        for (uint8_t action = 0; action < 5; ++action)
            send_edit(action, c[0], c[1], c[2]);
    // A line whose start lies outside builds nothing.
    send_segment({-100, 0, 0}, {-1, 0, 0});
    send_segment({600, 600, 600}, {600, 600, 600});
    send_segment({INT_MIN, INT_MIN, INT_MIN}, {INT_MAX, INT_MAX, INT_MAX});
    EXPECT_EQ(solid_bits(), before);
    EXPECT_EQ(block_physics_requests.count(), 0u);
    // Payloads too short for the message are dropped whole.
    const std::vector<uint8_t> cut = {0, 1, 5, 0, 0};
    block_edit_receive(cut);
    block_segment_receive(cut);
    block_edit_receive({});
    EXPECT_EQ(solid_bits(), before);
}

TEST_F(BlockPhysics, segment_fills_only_free_cells_and_at_most_64)
{
    put_block(10, 20, 5, 0x445566);
    // Asks for 201 cells and gets the first 64, x 0 to 63.
    send_segment({0, 5, 63 - 20}, {200, 5, 63 - 20});
    for (int x = 0; x < 64; ++x)
        EXPECT_TRUE(solid(x, 20, 5)) << x;
    EXPECT_FALSE(solid(64, 20, 5));
    EXPECT_EQ(map_color(10, 20, 5), 0x445566u) << "a solid cell of a line keeps its colour";
    EXPECT_EQ(map_color(11, 20, 5), 0x102030u);

    // The same solid cell was passed over as part of a longer line; start equal to end makes it
    // count as a single build.
    send_segment({10, 5, 63 - 20}, {10, 5, 63 - 20});
    EXPECT_EQ(map_color(10, 20, 5), 0x102030u) << "a one-cell segment recolours";
    EXPECT_EQ(block_physics_requests.count(), 0u);
}

// --- the floating-piece search ---

TEST_F(BlockPhysics, bridge_without_its_support_falls_as_one_group_above_height_1)
{
    // A pillar at x 10 (heights 1 .. 5) carries a bridge at height 5 out to x 20, which also
    // rests on a voxel at height 1 through nothing: only the pillar holds it.
    for (int h = 1; h <= 5; ++h)
        put_block(10, h, 10, 0x0000FF);
    for (int x = 11; x <= 20; ++x)
        put_block(x, 5, 10, 0x00FF00);
    // Heights 2 to 4 above it are air, so it does not touch the bridge.
    put_block(15, 1, 10);
    // Cutting height 3 queues two voxels: height 2, which still stands on height 1, and height 4,
    // which now hangs from the bridge.
    send_edit(1, 10, 10, 63 - 3);
    auto groups = run_pending_searches();
    ASSERT_EQ(groups.size(), 1u) << "every later request finds the piece gone";
    falling_block_group& g = groups[0];

    // The stump at height 4 and the eleven cells at height 5, twelve in all.
    std::set<std::tuple<int, int, int>> expected = {{10, 4, 10}};
    for (int x = 10; x <= 20; ++x)
        expected.insert({x, 5, 10});
    EXPECT_EQ(group_cells(g), expected);
    EXPECT_EQ(g.block_count, 12);
    for (const auto& [x, h, z] : expected)
        EXPECT_FALSE(solid(x, h, z)) << x << " " << h;
    EXPECT_TRUE(solid(10, 1, 10));
    EXPECT_TRUE(solid(10, 2, 10));
    EXPECT_TRUE(solid(15, 1, 10));
    // The pillar was stored as map colour 0x0000FF, so red and blue have changed places.
    EXPECT_EQ(*g.blocks->lookup(block_key(10, 4, 10)), 0xFF0000u) << "colours in the program's order";

    // Centre: mean of x (10 * 2 + 11 + ... + 20 = 175) / 12, height (4 + 55) / 12, z 10, each + 0.5.
    EXPECT_FLOAT_EQ(g.centre.x, 175.0f / 12 + 0.5f);
    EXPECT_FLOAT_EQ(g.centre.y, 59.0f / 12 + 0.5f);
    EXPECT_FLOAT_EQ(g.centre.z, 10.5f);
    // A group starts where it was cut out: position is where its centre is now, centre is where it
    // was in the map.
    EXPECT_EQ(g.position, g.centre);
    // 12 cubes with 11 shared faces between them.
    EXPECT_EQ(g.faces.size(), 12u * 6 - 2 * 11);
}

// --- a found piece against the map it left ---

using cell = std::tuple<int, int, int>;  // world x, height, z

struct piece_shape {
    const char* what;
    std::vector<cell> cells;
    // The cell named in the request; it must be one of the piece's own.
    cell start;
};

// Both corners are included, so (0, 20, 509) to (2, 22, 511) gives 27 cells.
std::vector<cell> box_cells(cell low, cell high)
{
    std::vector<cell> cells;
    for (int x = std::get<0>(low); x <= std::get<0>(high); ++x)
        for (int h = std::get<1>(low); h <= std::get<1>(high); ++h)
            for (int z = std::get<2>(low); z <= std::get<2>(high); ++z)
                cells.push_back({x, h, z});
    return cells;
}

// Pieces that cross the borders of colour lists and of the map, bury voxels (default
// colour) and reach the top layer.
std::vector<piece_shape> piece_shapes()
{
    std::vector<piece_shape> shapes;
    shapes.push_back({"a slab over four colour lists", box_cells({10, 5, 28}, {21, 5, 35}), {12, 5, 30}});
    // Two voxels on top of the slab keep the piece from being a plain box.
    shapes.back().cells.push_back({16, 6, 32});
    shapes.back().cells.push_back({16, 7, 32});
    // The search starts from the centre, whose six neighbours are all solid, and must spread from
    // there to the map's corner.
    shapes.push_back({"a solid cube in a corner of the map", box_cells({0, 20, 509}, {2, 22, 511}), {1, 21, 510}});
    // Starts at height 63, the top layer, so looking upward leaves the map at the first step.
    shapes.push_back({"a column up to the top with an arm", box_cells({100, 40, 100}, {100, 63, 100}), {100, 63, 100}});
    for (int x = 101; x < 104; ++x)
        shapes.back().cells.push_back({x, 50, 100});
    shapes.push_back({"one voxel on the far edge", {{511, 30, 0}}, {511, 30, 0}});
    return shapes;
}

// A face as the cell it belongs to and its outward direction.
std::tuple<cell, cell> face_cell(const piece_face& f)
{
    // Indexed by the face's side number: 0 and 1 are down and up, 2 and 3 are -z and +z, 4 and 5
    // are -x and +x.
    constexpr int outward[6][3] = {{0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}};
    const auto& [dx, dh, dz] = outward[f.side];
    return {{block_key_x(f.key), block_key_height(f.key), block_key_z(f.key)}, {dx, dh, dz}};
}

TEST_F(BlockPhysics, found_piece_carries_the_maps_colours_and_only_its_outer_faces)
{
    const int sides[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const piece_shape& shape : piece_shapes()) {
        // Gives each shape an empty map and empty queues, as if it were a test of its own.
        SetUp();
        const std::set<cell> cells(shape.cells.begin(), shape.cells.end());
        for (const auto& [x, h, z] : cells)
            put_block(x, h, z, 0x010203 * static_cast<uint32_t>(x + 3 * h + 7 * z));
        std::map<cell, uint32_t> colours;  // the program's order: red in the low byte
        for (const auto& [x, h, z] : cells) {
            // Read back from the map before the search rather than computed again, because a
            // buried voxel has no entry and reports the default colour instead of the one it was
            // given.
            const uint32_t c = map_color(x, h, z);
            // Green stays while red and blue swap: 0x112233 becomes 0x332211.
            colours[{x, h, z}] = (c & 0x00FF00) | (c & 0xFF) << 16 | c >> 16;
        }
        std::set<std::tuple<cell, cell>> outer_faces;
        for (const auto& [x, h, z] : cells)
            for (const auto& [dx, dh, dz] : sides)
                if (!cells.contains({x + dx, h + dh, z + dz}))
                    outer_faces.insert({{x, h, z}, {dx, dh, dz}});

        falling_block_group g;
        const auto& [sx, sh, sz] = shape.start;
        // The cells checked below exist only after a successful search, so a failure ends the
        // test.
        ASSERT_TRUE(block_physics_search({sx, sh, sz}, g)) << shape.what;
        EXPECT_EQ(group_cells(g), cells) << shape.what;
        EXPECT_EQ(g.block_count, static_cast<int32_t>(cells.size())) << shape.what;
        for (const auto& [c, colour] : colours) {
            const auto& [x, h, z] = c;
            const uint32_t* found = g.blocks->lookup(block_key(x, h, z));
            ASSERT_NE(found, nullptr) << shape.what;
            EXPECT_EQ(*found, colour) << shape.what << " at " << x << "," << h << "," << z;
            EXPECT_FALSE(solid(x, h, z)) << shape.what;
        }
        // Whole numbers of this size add up in double without rounding, which allows the exact
        // comparison with the group's centre.
        glm::dvec3 sum(0);
        for (const auto& [x, h, z] : cells)
            sum += glm::dvec3(x, h, z);
        EXPECT_EQ(g.centre, glm::vec3(sum / static_cast<double>(cells.size()) + 0.5)) << shape.what;

        std::set<std::tuple<cell, cell>> found_faces;
        for (const piece_face& f : g.faces) {
            // The insertion reports false for a face that is already in the set; comparing the
            // sets afterwards could not show such a repeat.
            EXPECT_TRUE(found_faces.insert(face_cell(f)).second) << shape.what << ": a face twice";
            EXPECT_EQ(f.color, colours[std::get<0>(face_cell(f))]) << shape.what;
        }
        EXPECT_EQ(found_faces, outer_faces) << shape.what;
    }
}

TEST_F(BlockPhysics, requests_on_the_ground_or_gone_or_outside_are_ignored)
{
    for (int h = 1; h <= 3; ++h)
        put_block(30, h, 30);
    // A block of 60 x 60 x 8 voxels standing on the ground, so a search from its top has many
    // cells to spread through before it can settle the matter.
    for (int x = 200; x < 260; ++x)
        for (int z = 200; z < 260; ++z)
            for (int h = 1; h <= 8; ++h)
                put_block(x, h, z);
    // In order: height 1, the bottom layer, air, the top of the standing pillar, the top of the
    // large block, then beyond the map on -x, on +x and above.
    const block_physics_request ignored[] = {{30, 1, 30}, {30, 0, 30}, {31, 5, 30}, {30, 3, 30},
                                             {230, 8, 230}, {-1, 5, 30}, {512, 5, 30}, {30, 70, 30}};
    for (const block_physics_request& r : ignored) {
        falling_block_group g;
        EXPECT_FALSE(block_physics_search(r, g)) << r.x << " " << r.height << " " << r.z;
    }
    // A refused search must leave what it looked at in place.
    EXPECT_TRUE(solid(30, 3, 30));
    EXPECT_TRUE(solid(230, 8, 230));
}

// --- falling groups ---

// One voxel of the given colour whose centre is at position.
falling_block_group single_voxel_group(glm::vec3 position, float velocity_y, int spin = 0)
{
    falling_block_group g;
    g.blocks = std::make_unique<block_color_table>(8, hash_int32, compare_int32);
    g.blocks->insert(block_key(7, 9, 7), 0x123456);
    g.block_count = 1;
    // The centre of the voxel keyed (7, 9, 7). The voxel is drawn and tested at its offset from
    // here added to position, so the key may be anywhere.
    g.centre = glm::vec3(7.5f, 9.5f, 7.5f);
    g.position = position;
    g.velocity = glm::vec3(0.2f, velocity_y, 0.4f);
    g.spin = spin;
    return g;
}

TEST_F(BlockPhysics, falling_group_bounces_unless_the_bounce_is_slow_and_then_shatters)
{
    constexpr float step = 1.0f / 60;
    struct bounce_case {
        const char* what;
        float height;  // of the voxel's centre; the ground fills 0 .. 1
        float velocity_y;
        bool finished;
    };
    // At 0.9 the voxel reaches from 0.4 to 1.4 and overlaps the ground, whose top is 1. Whether it
    // bounces on or breaks is then decided by the speed.
    const bounce_case cases[] = {
        {"in the air", 5.5f, -1.0f, false},
        {"fast into the ground", 0.9f, -1.0f, false},
        {"slowly into the ground", 0.9f, -0.05f, true},
    };
    for (const bounce_case& c : cases) {
        SCOPED_TRACE(c.what);
        falling_block_group g = single_voxel_group({20.5f, c.height, 20.5f}, c.velocity_y, 2);
        // Particles are not cleared between the rows, so new ones are found from this index on.
        const uint32_t particles_before = particle_count();
        world_outbox out;
        EXPECT_EQ(falling_block_step(g, step, game_map, out), c.finished);
        if (c.height < 1) {
            ASSERT_EQ(out.sounds.size(), 1u) << "a bounce, also the last one";
            EXPECT_EQ(out.sounds[0].id, SOUND_BOUNCE);
            EXPECT_EQ(out.sounds[0].position, glm::vec3(20.5f, c.height, 20.5f));
        } else {
            EXPECT_TRUE(out.sounds.empty());
        }
        // Gravity comes first and takes 1 unit per second from the velocity: -1 becomes about
        // -1.017 before the move is tried.
        const float vy = c.velocity_y - step;
        if (c.finished) {
            EXPECT_FALSE(g.blocks) << "released";
            // Two fragments for the group's one voxel.
            ASSERT_EQ(particle_count(), particles_before + 2);
            std::scoped_lock hold(particle_pool.lock);
            const particle_record& p = particle_pool[particles_before];
            EXPECT_EQ(p.position, glm::vec3(20.5f, 0.9f, 20.5f));
            EXPECT_EQ(p.color, 0x123456u);
            EXPECT_EQ(p.kind, PARTICLE_CUBE);
            EXPECT_GE(p.size, 0.25f);
            EXPECT_LE(p.size, 0.4f);
            EXPECT_NEAR(glm::length(p.velocity), 2.5f, 1e-4f);
        } else if (c.height < 1) {
            // The vertical speed is reversed and cut to 85 percent, about 0.864 here; sideways
            // speed is cut by the same factor but keeps its direction.
            EXPECT_FLOAT_EQ(g.velocity.y, -0.85f * vy);
            EXPECT_FLOAT_EQ(g.velocity.x, 0.85f * 0.2f);
            EXPECT_EQ(g.position.y, c.height) << "a bounce does not move the group";
            // The spin goes from 2 to 3. Bit 0 gives the sense of angle_x and bit 1 that of
            // angle_y, so x turns the other way after the bounce and y goes on as before.
            EXPECT_EQ(g.spin, 3);
            EXPECT_FLOAT_EQ(g.angle_x, 75 * step) << "bit 0 now set";
            EXPECT_FLOAT_EQ(g.angle_y, 75 * step);
            EXPECT_EQ(particle_count(), particles_before);
        } else {
            EXPECT_FLOAT_EQ(g.velocity.y, vy);
            // A velocity of 1 moves the group 32 units a second: 32 / 60 * -1.017 takes it from
            // 5.5 to about 4.96.
            EXPECT_FLOAT_EQ(g.position.y, c.height + 32 * step * vy);
            EXPECT_FLOAT_EQ(g.position.x, 20.5f + 32 * step * 0.2f);
            EXPECT_FLOAT_EQ(g.angle_x, -75 * step);
            EXPECT_FLOAT_EQ(g.angle_y, 75 * step);
        }
    }
}

TEST_F(BlockPhysics, found_groups_join_the_pool_fall_and_land_within_seconds)
{
    // Four voxels hanging in the air, a piece that needs no cut to be found floating.
    for (int x = 60; x < 64; ++x)
        put_block(x, 12, 60);
    falling_block_group g;
    ASSERT_TRUE(block_physics_search({60, 12, 60}, g));
    // The group is moved into the channel; the next update takes it from there into the pool.
    block_physics_results.put(std::move(g));

    constexpr float step = 1.0f / 60;
    int steps = 0;
    bool joined = false;
    // One outbox serves all the steps, so the sounds pile up in the order they were made.
    world_outbox frame;
    // At most 1800 steps, thirty seconds of play, so a group that never lands fails the test
    // instead of hanging it.
    for (; steps < 60 * 30; ++steps) {
        falling_block_update(step, game_map, frame);
        // Taken after the update has returned and released at the end of each round, so the update
        // never runs with the lock held here.
        std::scoped_lock hold(falling_block_pool.lock);
        // The pool is empty before the group joins as well as after it lands; this flag tells the
        // two apart.
        joined = joined || falling_block_pool.count() == 1;
        if (joined && falling_block_pool.count() == 0)
            break;
    }
    EXPECT_TRUE(joined);
    EXPECT_LT(steps, 60 * 30) << "landed";
    EXPECT_EQ(block_physics_results.count(), 0u);
    EXPECT_EQ(particle_count(), 8u) << "two fragments per voxel";
    {
        std::scoped_lock hold(particle_pool.lock);
        for (uint32_t i = 0; i < particle_pool.count(); ++i)
            EXPECT_LT(particle_pool[i].position.y, 5.0f) << "fragments start on the ground";
    }
    EXPECT_TRUE(take_sounds().empty()) << "the groups' sounds go to the caller's outbox";
    const std::vector<sound_request>& sounds = frame.sounds;
    ASSERT_GE(sounds.size(), 2u);
    EXPECT_EQ(sounds[0].id, SOUND_DEBRIS) << "on joining, where the piece was";
    // The mean of x 60 to 63 is 61.5, and half a voxel more gives 62.
    EXPECT_EQ(sounds[0].position, glm::vec3(62.0f, 12.5f, 60.5f));
    for (std::size_t i = 1; i < sounds.size(); ++i)
        EXPECT_EQ(sounds[i].id, SOUND_BOUNCE) << i;
}

// Pieces broken off faster than they fall: the pool holds the newest, the older ones are
// released without landing.
TEST_F(BlockPhysics, a_flood_of_groups_keeps_the_newest_within_the_limit)
{
    const uint32_t flood = 3 * FALLING_GROUP_LIMIT;
    for (uint32_t i = 0; i < flood; ++i) {
        // The search took this voxel out in the previous round, so it is put back to break off
        // again.
        put_block(60, 12, 60);
        falling_block_group g;
        ASSERT_TRUE(block_physics_search({60, 12, 60}, g));
        block_physics_results.put(std::move(g));
        world_outbox frame;
        // With a step of zero nothing falls or lands, so groups can leave the pool through the
        // limit alone.
        falling_block_update(0.0f, game_map, frame);
    }
    std::scoped_lock hold(falling_block_pool.lock);
    const uint32_t count = falling_block_pool.count();
    EXPECT_LE(count, FALLING_GROUP_LIMIT);
    // Making room may drop several old groups at once, so the pool can end up to an eighth below
    // the limit.
    EXPECT_GE(count, FALLING_GROUP_LIMIT - FALLING_GROUP_LIMIT / 8);
    uint32_t oldest = UINT32_MAX, newest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        oldest = std::min(oldest, falling_block_pool[i].id);
        newest = std::max(newest, falling_block_pool[i].id);
    }
    // Ids follow the order of the groups, so a span as long as the count means that none is
    // missing in between.
    EXPECT_EQ(newest - oldest + 1, count) << "the kept groups are the last ones found";
}

// --- block damage ---

TEST_F(BlockPhysics, damage_expires_ten_seconds_after_the_last_hit_or_with_its_block)
{
    const float now = 100.0f;
    struct damage_case {
        const char* what;
        bool block;
        float age;
        bool expired;
    };
    const damage_case cases[] = {
        {"fresh", true, 0.0f, false},
        {"nearly ten seconds old", true, 9.5f, false},
        {"too old", true, 10.5f, true},
        {"block gone", false, 0.0f, true},
    };
    // SetUp does not clear the damage table, so entries from elsewhere are removed first.
    block_damage.remove_if([](const uint32_t&, const block_damage_entry&) { return true; });
    std::set<uint32_t> live;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const damage_case& c = cases[i];
        // Each case has a column of its own, so the missing block of one does not touch the
        // others.
        const uint32_t key = block_key(40 + i, 6, 41);
        if (c.block)
            put_block(40 + i, 6, 41);
        const block_damage_entry e{50, now - c.age, 0};
        // The rule is checked by itself before the sweep below applies it to the table.
        EXPECT_EQ(block_damage_expired(key, e, now), c.expired) << c.what;
        block_damage.insert(key, e);
        if (!c.expired)
            live.insert(key);
    }
    block_damage_expire(now);
    std::set<uint32_t> left;
    // Answering true notes each remaining key and empties the table for later tests in the same
    // step.
    block_damage.remove_if([&](const uint32_t& key, const block_damage_entry&) {
        left.insert(key);
        return true;
    });
    EXPECT_EQ(left, live);
}

// --- what the edits leave for the layers above ---

TEST_F(BlockPhysics, edits_queue_their_columns_and_a_piece_as_one_batch)
{
    put_block(70, 5, 80);
    send_edit(1, 70, 80, 63 - 5);                 // destroy
    send_edit(0, 71, 80, 63 - 5);                 // build
    send_segment({72, 80, 63 - 5}, {73, 80, 63 - 5});
    send_edit(1, 600, 80, 63 - 5);                // outside: nothing
    // Three hanging voxels in three columns, placed straight into the map, so that the search
    // alone reports them.
    for (int x = 90; x < 93; ++x)
        put_block(x, 9, 90);
    falling_block_group g;
    ASSERT_TRUE(block_physics_search({90, 9, 90}, g));

    using column = std::array<int, 2>;
    const std::vector<stale_columns> stale = take_stale();
    // One each for the destroy and the build, two for the line and one for the piece; the edit
    // outside the map adds none.
    ASSERT_EQ(stale.size(), 5u);
    const column singles[] = {{70, 80}, {71, 80}, {73, 80}, {72, 80}};
    for (std::size_t i = 0; i < std::size(singles); ++i) {
        EXPECT_FALSE(stale[i].batch) << i;
        EXPECT_EQ(stale[i].columns, std::vector<column>{singles[i]}) << i << ": the line is built from its end";
    }
    EXPECT_TRUE(stale[4].batch);
    // Compared as a set, since the order of the columns within a batch does not matter.
    EXPECT_EQ(std::set<column>(stale[4].columns.begin(), stale[4].columns.end()),
              (std::set<column>{{90, 90}, {91, 90}, {92, 90}}));
    EXPECT_TRUE(take_stale().empty()) << "taken once";
}

TEST_F(BlockPhysics, building_sounds_once_where_it_built_unless_the_cell_was_solid)
{
    send_edit(0, 30, 40, 63 - 13);
    send_edit(0, 30, 40, 63 - 13);  // recolouring a solid cell
    send_segment({10, 5, 63 - 20}, {13, 5, 63 - 20});
    send_edit(1, 30, 40, 63 - 13);  // destroying is silent here
    const std::vector<sound_request> sounds = take_sounds();
    // Four edits, two sounds: the first build and the line.
    ASSERT_EQ(sounds.size(), 2u);
    for (const sound_request& s : sounds) {
        EXPECT_EQ(s.id, SOUND_BUILD);
        EXPECT_EQ(s.place, sound_place::at_position);
    }
    EXPECT_EQ(sounds[0].position, glm::vec3(30.5f, 13.5f, 40.5f));
    // The cells run from x 10 to 13, so the line spans 10 to 14 and its middle is 12.
    EXPECT_EQ(sounds[1].position, glm::vec3(12.0f, 20.5f, 5.5f)) << "a line sounds from its middle";
}

// --- the physics thread ---

// The thread runs on channels of its own here, so the other tests keep the global request
// channel to themselves. Like the program's, they live until the process ends.
class BlockPhysicsThreaded : public BlockPhysics {
protected:
    static channel<block_physics_request>& requests()
    {
        // Never deleted, because the detached thread may still wait on it while static objects are
        // being destroyed.
        static auto& c = *new channel<block_physics_request>(16);
        return c;
    }
    static channel<falling_block_group>& results()
    {
        static auto& c = *new channel<falling_block_group>(16);
        static std::once_flag started;
        // The first call to results() starts the one thread that all tests of this fixture share.
        // It is detached and never joined, so both channels have to outlive it.
        std::call_once(started, [] { std::thread(block_physics_thread, std::ref(requests()), std::ref(c)).detach(); });
        return c;
    }

    // Waits (at most five seconds) until the thread has posted n groups.
    static bool wait_for_results(uint32_t n)
    {
        // The steady clock is not moved by changes to the system time, so the limit holds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (results().count() < n)
            if (std::chrono::steady_clock::now() > until)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
};

TEST_F(BlockPhysicsThreaded, platform_on_a_cut_pillar_is_posted_once_while_the_map_is_read)
{
    // Asking for the results channel is what starts the thread, before the first request is put.
    auto& out = results();
    for (int h = 1; h <= 6; ++h)
        put_block(300, h, 300);
    for (int x = 295; x < 306; ++x)
        for (int z = 295; z < 306; ++z)
            put_block(x, 7, z);
    send_edit(1, 300, 300, 63 - 2);
    // The edit wrote to the global channel; its requests are passed on by hand to the thread's
    // own.
    const auto queued = drain(block_physics_requests);
    ASSERT_FALSE(queued.empty());
    // Every neighbour of the cut, twice over: the first search removes the piece.
    for (int round = 0; round < 2; ++round)
        for (const block_physics_request& r : queued)
            requests().put(r);
    // Meanwhile the main thread keeps querying the map that the thread is editing.
    for (int i = 0; i < 200 && out.count() == 0; ++i)
        map_box_test(game_map, 294, 6, 294, 306, 8, 306);
    ASSERT_TRUE(wait_for_results(1));
    falling_block_group g = out.take();
    // Pillar heights 3 to 6 and a platform of 11 x 11.
    EXPECT_EQ(g.block_count, 4 + 121);
    // The box covers heights 3.5 to 7.5, where the piece was; the stump left below ends at height
    // 2.
    EXPECT_FALSE(map_box_test(game_map, 294.5f, 3.5f, 294.5f, 305.5f, 7.5f, 305.5f));
    EXPECT_TRUE(solid(300, 1, 300));
    // Leaves the thread time for the remaining requests, so a second group would have appeared by
    // now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(out.count(), 0u) << "the later requests found nothing";
}

// The game ends with the searching thread at work: ending the process (the exit handlers and
// the destructors of every global) must not pull the map out from under it. The child
// process exits once the thread has taken the search of a wide platform; a sanitizer's
// report of a read of freed memory may come too late to change the exit code, so the
// child's output is checked as well.
TEST_F(BlockPhysicsThreaded, the_process_may_end_while_a_search_runs)
{
    // In this style the child runs the test binary afresh up to this statement. A plain fork would
    // copy the calling thread alone, without the physics thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The platform has 120 x 120 voxels to keep the search busy. The loop waits until the request
    // channel is empty, so the thread has taken its work when exit runs; after 1000 short sleeps
    // it goes on regardless.
    EXPECT_EXIT(
        {
            for (int h = 1; h <= 6; ++h)
                put_block(256, h, 256);
            for (int x = 196; x < 316; ++x)
                for (int z = 196; z < 316; ++z)
                    put_block(x, 7, z);
            send_edit(1, 256, 256, 63 - 2);
            results();  // starts the thread
            for (const block_physics_request& r : drain(block_physics_requests))
                requests().put(r);
            for (int i = 0; i < 1000 && requests().count() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Sanitizer")));
}

} // namespace

// --- removing a piece at once ---

// A solid 5 x 5 x 5 cube whose inner voxels are buried (no colour entry); the batch takes
// out a tunnel and a buried voxel next to it, a cell twice, air and cells outside the map.
// On each border of the map a lone voxel touches, across the border only, a buried one.
// Whatever the order, the map must end as removing the cells one by one leaves it.
TEST(PieceRemoval, batch_leaves_the_map_as_removals_one_by_one_do)
{
    constexpr int SIDE = 64;
    // The lone voxel and its buried neighbour on the far side of a border.
    const std::array<std::array<int, 3>, 2> across[] = {
        {{{0, 10, 51}, {SIDE - 1, 10, 51}}},
        {{{SIDE - 1, 20, 51}, {0, 20, 51}}},
        {{{30, 0, 51}, {30, SIDE - 1, 51}}},
        {{{40, SIDE - 1, 51}, {40, 0, 51}}},
    };
    // Surrounds the buried voxel on all sides but one and leaves that side to the lone voxel.
    // Coordinates wrap, so the +x neighbour of (63, 10, 51) is (0, 10, 51), which is the lone
    // voxel and is skipped.
    const auto bury = [&](voxel_map& m, std::array<int, 3> lone, std::array<int, 3> buried) {
        const int offsets[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (const auto& d : offsets) {
            const int x = (buried[0] + d[0] + SIDE) % SIDE, y = (buried[1] + d[1] + SIDE) % SIDE;
            if (x != lone[0] || y != lone[1] || buried[2] + d[2] != lone[2])
                voxel_map_set_block(&m, x, y, buried[2] + d[2], 0x445566);
        }
        voxel_map_set_block(&m, buried[0], buried[1], buried[2], 0x778899);
        // Set last: it closes the final open side, and the buried voxel then loses its colour
        // entry.
        voxel_map_set_block(&m, lone[0], lone[1], lone[2], 0xAABBCC);
    };
    const auto fill = [&](voxel_map& m) {
        voxel_map_create(&m, SIDE, SIDE, MAP_SIZE_Z, nullptr, 0);
        for (int x = 10; x < 15; ++x)
            for (int y = 10; y < 15; ++y)
                for (int z = 50; z < 55; ++z)
                    voxel_map_set_block(&m, x, y, z, 0x102030 + x * 0x10000 + y * 0x100 + z);
        for (const auto& [lone, buried] : across)
            bury(m, lone, buried);
    };
    std::vector<std::array<int, 3>> cells;
    // The tunnel runs through the cube from top to bottom, so its walls become exposed and need
    // entries.
    for (int z = 50; z < 55; ++z)
        cells.push_back({12, 12, z});
    cells.push_back({13, 12, 52});
    cells.push_back({12, 12, 52});
    cells.push_back({30, 30, 30});
    cells.push_back({-1, 5, 52});
    cells.push_back({12, 12, MAP_SIZE_Z - 1});
    for (const auto& pair : across)
        cells.push_back(pair[0]);

    voxel_map batch{}, single{};
    fill(batch);
    fill(single);
    // Makes sure the setup did bury these voxels; otherwise removing the lone ones would open
    // nothing.
    for (const auto& [lone, buried] : across)
        ASSERT_EQ(voxel_map_get_color(&single, buried[0], buried[1], buried[2]), VOXEL_DEFAULT_COLOR)
            << "no entry while buried";
    voxel_map_remove_blocks(&batch, cells);
    // The reference: the same cells in the same order, with the lists brought up to date after
    // each one.
    for (const auto& [x, y, z] : cells)
        voxel_map_remove_block(&single, x, y, z);

    EXPECT_EQ(voxel_map_check_lists(batch), "");
    std::vector<uint8_t> batch_file, single_file;
    // Comparing the encoded maps covers every column, including the voxels opened across the
    // borders.
    voxel_map_encode(&batch, batch_file);
    voxel_map_encode(&single, single_file);
    EXPECT_EQ(batch_file, single_file) << "the colour entries of opened voxels";
    // Goes over the cube and one cell around it voxel by voxel, so that a difference is reported
    // with its place.
    for (int x = 9; x < 16; ++x)
        for (int y = 9; y < 16; ++y)
            for (int z = 49; z < static_cast<int>(MAP_SIZE_Z); ++z) {
                ASSERT_EQ(voxel_map_is_solid(&batch, x, y, z), voxel_map_is_solid(&single, x, y, z))
                    << x << "," << y << "," << z;
                ASSERT_EQ(voxel_map_get_color(&batch, x, y, z), voxel_map_get_color(&single, x, y, z))
                    << x << "," << y << "," << z;
            }
    voxel_map_free(&batch);
    voxel_map_free(&single);
}
