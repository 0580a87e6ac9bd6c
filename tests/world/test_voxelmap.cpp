/*
 * Checks the voxel map: queries and edits, reading and writing of VXL data, streaming, chunk
 * copies and reuse of storage. A map keeps a solid bitmap beside per-chunk colour lists, and much
 * here tests that the two agree: edits keep an entry only on voxels that touch air. The tests
 * build spans by hand or take generated maps, read them, and compare the store directly or after
 * encoding and reading it again. The helpers look into the lists themselves, since the public
 * colour query answers with a default where nothing is stored.
 */
#include "world/voxelmap.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "mapgen.h"
#include "voxelmap_check.h"

namespace {

// Appends one VXL span: the header bytes and then the colour words, little-endian.
void put_span(std::vector<uint8_t>& out, uint8_t n, uint8_t s, uint8_t e, uint8_t a,
              std::initializer_list<uint32_t> colors = {})
{
    // n is the span's length in words, header included, or 0 for a column's last span; s and e
    // bound the top colours and a is where the air above begins. None of it is checked against the
    // colours given, so tests can write spans that contradict themselves.
    out.insert(out.end(), {n, s, e, a});
    for (uint32_t c : colors)
        out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
}

// The colour of the voxel's own entry, straight from its list.
std::optional<uint32_t> entry_of(const voxel_map& m, uint32_t x, uint32_t y, uint32_t z)
{
    // Chunks are 16 x 16 columns, stored row by row, with a partly filled chunk counted as a whole
    // one. On a 512 wide map column (17, 33) is in list 2 * 32 + 1 = 65.
    const voxel_chunk_list& list =
        m.chunks[(y / 16) * ((m.size_x + 15) / 16) + x / 16];
    // A plain scan that relies on no order of the list. No value means no entry, which a default
    // colour from voxel_map_get_color would hide.
    for (uint32_t i = 0; i < list.count; ++i)
        if (list.entries[i].key == voxel_key(x, y, z))
            return list.entries[i].color;
    return std::nullopt;
}

// Counts stored colours, not solid voxels; a buried or bare voxel adds nothing.
size_t total_entries(const voxel_map& m)
{
    size_t n = 0;
    for (const voxel_chunk_list& list : m.chunks)
        n += list.count;
    return n;
}

class VoxelMapEmpty : public testing::Test {
protected:
    // Null data of length 0 asks for the empty map: air over one solid bottom layer.
    void SetUp() override { ASSERT_TRUE(voxel_map_create(&map, 512, 512, 64, nullptr, 0)); }
    voxel_map map;
};

}  // namespace

// --- the empty map and queries ---

TEST_F(VoxelMapEmpty, has_one_default_coloured_bottom_layer)
{
    // One entry for each of a chunk's 16 x 16 columns.
    for (const voxel_chunk_list& list : map.chunks)
        EXPECT_EQ(list.count, 256u);
    // Mismatches are summed up and checked once, as the loops visit more than 16 million voxels.
    size_t wrong = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            wrong += voxel_map_get_color(&map, x, y, 63) != VOXEL_DEFAULT_COLOR;
            wrong += !entry_of(map, x, y, 63).has_value();
            for (int z = 0; z < 63; ++z)
                wrong += voxel_map_is_solid(&map, x, y, z);
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(VoxelMapEmpty, queries_wrap_horizontally_and_bound_vertically)
{
    // One voxel on the east edge and one on the north edge, so that x -1 and y 512 have something
    // to wrap onto.
    voxel_map_set_block(&map, 511, 5, 10, 0x112233);
    voxel_map_set_block(&map, 3, 0, 20, 0x445566);
    struct query {
        int x, y, z;
        bool solid;
        uint32_t color;
    };
    // Above the map is air and below it is solid. A horizontal position outside wraps for solidity
    // but has no colour, so (-1, 5, 10) is solid through (511, 5, 10) and still answers 0.
    const query cases[] = {
        {511, 5, 10, true, 0x112233},
        {-1, 5, 10, true, 0},  // solid wraps, colour does not
        {3, 512, 20, true, 0},
        {3, 0, 20, true, 0x445566},
        {3, 0, -1, false, 0},
        {3, 0, 64, true, 0},
        {512, 0, 63, true, 0},
        {0, 0, 62, false, 0},  // air
        {0, -5, 63, true, 0},
    };
    for (const query& q : cases) {
        SCOPED_TRACE(testing::Message() << q.x << " " << q.y << " " << q.z);
        EXPECT_EQ(voxel_map_is_solid(&map, q.x, q.y, q.z), q.solid);
        EXPECT_EQ(voxel_map_get_color(&map, q.x, q.y, q.z), q.color);
    }
}

TEST(VoxelMap, null_map_answers_solid_below_the_sky_and_never_exposed)
{
    // With no map at all only the level decides: 0 and below are solid, -1 is sky. Edits do
    // nothing.
    EXPECT_TRUE(voxel_map_is_solid(nullptr, 0, 0, 0));
    EXPECT_FALSE(voxel_map_is_solid(nullptr, 0, 0, -1));
    EXPECT_EQ(voxel_map_get_color(nullptr, 0, 0, 0), 0u);
    EXPECT_FALSE(voxel_map_is_exposed(nullptr, 0, 0, 0));
    EXPECT_FALSE(voxel_map_in_bounds(nullptr, 0, 0, 0));
    voxel_map_set_block(nullptr, 0, 0, 0, 1);
    voxel_map_remove_block(nullptr, 0, 0, 0);
    EXPECT_EQ(voxel_map_write_file(nullptr, "x.vxl"), 0u);
    // Filled beforehand to show that encoding empties the output even when it has nothing to
    // write.
    std::vector<uint8_t> out{1, 2};
    EXPECT_EQ(voxel_map_encode(nullptr, out), 0u);
    EXPECT_TRUE(out.empty());
}

TEST(VoxelMap, sizes_beyond_the_key_limits_are_refused)
{
    // 4096 is the longest side and 256 the greatest height, so two of the sizes are one too large
    // and the other two contain a zero.
    for (const auto& [x, y, z] : {std::array<uint32_t, 3>{0, 4, 4}, {4, 4, 0}, {4097, 4, 4},
                                  {4, 4, 257}}) {
        voxel_map map;
        EXPECT_FALSE(voxel_map_create(&map, x, y, z, nullptr, 0));
        // After a refusal the map has no voxels and answers as the null map does.
        EXPECT_FALSE(voxel_map_in_bounds(&map, 0, 0, 0));
        EXPECT_TRUE(voxel_map_is_solid(&map, 0, 0, 0));
        EXPECT_FALSE(voxel_map_is_exposed(&map, 0, 0, 1));
    }
}

TEST_F(VoxelMapEmpty, column_top_is_the_highest_stored_voxel)
{
    // Smaller z is higher, so of these two 40 is the top. A column with no edits still has its
    // bottom voxel at 63, and a column outside is refused, not wrapped.
    voxel_map_set_block(&map, 7, 9, 40, 0xABCDEF);
    voxel_map_set_block(&map, 7, 9, 41, 0x123456);
    voxel_column_top top{};
    ASSERT_TRUE(voxel_map_column_top(&map, 7, 9, &top));
    EXPECT_EQ(top.z, 40);
    EXPECT_EQ(top.color, 0xABCDEFu);
    ASSERT_TRUE(voxel_map_column_top(&map, 8, 9, &top));
    EXPECT_EQ(top.z, 63);
    EXPECT_FALSE(voxel_map_column_top(&map, 512, 9, &top));
}

// --- edits and the exposure invariant ---

TEST_F(VoxelMapEmpty, bottom_layer_cannot_be_removed)
{
    // The whole bitmap is kept for comparison, so a bit cleared in some other column would show as
    // well.
    const std::vector<uint32_t> before = map.solid;
    voxel_map_remove_block(&map, 10, 10, 63);
    voxel_map_remove_block(&map, 10, 10, 64);
    voxel_map_remove_block(&map, -1, 10, 62);
    EXPECT_EQ(map.solid, before);
    EXPECT_EQ(entry_of(map, 10, 10, 63), VOXEL_DEFAULT_COLOR);
}

TEST_F(VoxelMapEmpty, removing_a_voxel_above_the_bottom_regains_the_bottom_entry)
{
    voxel_map_set_block(&map, 10, 10, 62, 0x00FF00);
    EXPECT_FALSE(entry_of(map, 10, 10, 63).has_value());  // covered from above
    voxel_map_remove_block(&map, 10, 10, 62);
    EXPECT_FALSE(voxel_map_is_solid(&map, 10, 10, 62));
    EXPECT_FALSE(entry_of(map, 10, 10, 62).has_value());
    EXPECT_EQ(entry_of(map, 10, 10, 63), VOXEL_DEFAULT_COLOR);
}

TEST_F(VoxelMapEmpty, a_buried_voxel_comes_back_with_the_default_colour)
{
    voxel_map_set_block(&map, 10, 10, 63, 0x123456);  // repaint the exposed bottom voxel
    // A solid voxel can be repainted in place. The new colour lives only in its entry, so it is
    // lost once the voxel is covered.
    EXPECT_EQ(entry_of(map, 10, 10, 63), 0x123456u);
    voxel_map_set_block(&map, 10, 10, 62, 0x00FF00);
    EXPECT_FALSE(entry_of(map, 10, 10, 63).has_value());
    EXPECT_EQ(voxel_map_get_color(&map, 10, 10, 63), VOXEL_DEFAULT_COLOR);
    voxel_map_set_block(&map, 10, 10, 63, 0x654321);  // enclosed now: stores nothing
    EXPECT_FALSE(entry_of(map, 10, 10, 63).has_value());
    voxel_map_remove_block(&map, 10, 10, 62);
    EXPECT_EQ(entry_of(map, 10, 10, 63), VOXEL_DEFAULT_COLOR);
}

TEST_F(VoxelMapEmpty, removal_opens_horizontal_neighbours_across_the_border)
{
    // A 3 x 3 x 3 pillar centred on x = 0 reaches over the border to x = 511; its centre
    // column is buried below the top layer.
    for (int z = 60; z < 63; ++z)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                voxel_map_set_block(&map, (dx + 512) % 512, 20 + dy, z, 0xAA0000);
    // In the centre column 60 has air above it and keeps an entry, while 61 and 62 are closed in
    // on all six sides.
    EXPECT_FALSE(entry_of(map, 0, 20, 61).has_value());
    EXPECT_EQ(entry_of(map, 511, 20, 61), 0xAA0000u);
    // Opens one side of (0, 20, 61) only. Voxel 62 below it still has solid neighbours all round
    // and must stay without an entry.
    voxel_map_remove_block(&map, 511, 20, 61);
    EXPECT_EQ(entry_of(map, 0, 20, 61), VOXEL_DEFAULT_COLOR);
    EXPECT_FALSE(entry_of(map, 0, 20, 62).has_value());
    voxel_map_set_block(&map, -1, 20, 61, 0xBB0000);  // outside: ignored
    voxel_map_set_block(&map, 511, 20, 61, 0xBB0000);
    EXPECT_FALSE(entry_of(map, 0, 20, 61).has_value());
    EXPECT_EQ(voxel_map_check_lists(map), "");
}

// The batch lookup against the single one: runs that ascend inside a list, a key below the
// last (the walk restarts), keys of other lists in between, air, a buried voxel, a voxel of
// the bottom layer and keys beyond the map's sides and height.
TEST_F(VoxelMapEmpty, batch_colours_equal_single_queries_in_any_order)
{
    // The block spans x 14 to 18 and so lies in two chunks, which meet between 15 and 16. It is
    // three deep in y, which leaves the inner voxels of row 40 enclosed.
    for (int x = 14; x < 19; ++x)
        for (int y = 39; y < 42; ++y)
            for (int z = 58; z < 62; ++z)
                voxel_map_set_block(&map, x, y, z, 0x100000 * (x - 13) + 0x100 * y + z);
    voxel_map_set_block(&map, 15, 41, 60, 0x00ABCD);
    ASSERT_FALSE(entry_of(map, 16, 40, 60).has_value()) << "the fixture buries one voxel";
    const std::vector<std::array<uint32_t, 3>> cells = {
        {14, 40, 58}, {14, 40, 61}, {15, 40, 59}, {15, 40, 61}, {15, 41, 60}, {14, 40, 59},
        {16, 40, 58}, {16, 40, 60}, {17, 40, 5},  {18, 40, 61}, {16, 40, 63}, {16, 40, 59},
        {600, 40, 60}, {16, 600, 60}, {16, 40, 64}, {18, 40, 58}, {0, 0, 63}, {511, 511, 10},
    };
    std::vector<voxel_entry> batch;
    // Each entry goes in with a colour that no cell here has, so one that the batch forgets to
    // write stands out.
    for (const auto& [x, y, z] : cells)
        batch.push_back({voxel_key(x, y, z), 0xDEAD});
    voxel_map_get_colors(&map, batch);
    for (size_t i = 0; i < cells.size(); ++i) {
        const auto& [x, y, z] = cells[i];
        EXPECT_EQ(batch[i].color, voxel_map_get_color(&map, x, y, z)) << x << "," << y << "," << z;
    }
    // Positions 7 and 8 are fixed by the order of cells: (16, 40, 60) and (17, 40, 5). Moving a
    // cell means changing these two.
    EXPECT_EQ(batch[7].color, VOXEL_DEFAULT_COLOR) << "the buried voxel";
    EXPECT_EQ(batch[8].color, 0u) << "air";
}

TEST(VoxelMap, random_edits_keep_entries_exactly_on_exposed_voxels)
{
    // A small map so that edits pile up into buried material, wrap across every border and
    // make the lists grow and shrink through their capacity steps.
    voxel_map map;
    // Two chunks of 16 x 16 columns, 4096 voxels in all, so 6000 edits hit the same places again
    // and again.
    ASSERT_TRUE(voxel_map_create(&map, 16, 32, 8, nullptr, 0));
    std::mt19937 rng(7);
    for (int i = 0; i < 6000; ++i) {
        const int x = int(rng() % 16), y = int(rng() % 32), z = int(rng() % 8);
        // Two edits in three add a voxel, so the map fills up.
        if (rng() % 3 != 0)
            voxel_map_set_block(&map, x, y, z, rng() & 0xFFFFFF);
        else
            voxel_map_remove_block(&map, x, y, z);
        // The full check compares every voxel with its neighbours, so it runs once per thousand
        // edits; the fixed seed makes a failure come back at the same edit.
        if (i % 1000 == 999) {
            ASSERT_EQ(voxel_map_check_exposure(map), "") << "after edit " << i;
        }
    }
    // Removals alone now empty most of the map and make the lists shrink.
    for (int i = 0; i < 4000; ++i)
        voxel_map_remove_block(&map, int(rng() % 16), int(rng() % 32), int(rng() % 8));
    EXPECT_EQ(voxel_map_check_exposure(map), "");
}

// --- reading VXL ---

TEST(VoxelMapRead, spans_describe_air_top_and_bottom_colours)
{
    // One column of 8: air 0-1, top colours 2-3, a bare solid voxel 4, a bottom colour at 5,
    // air at 6, and a last span whose top colour 7 sits on the bottom.
    std::vector<uint8_t> vxl;
    // Four words are a header and three colours. Two belong to the top run 2-3; the third is a
    // bottom colour and is placed by the next span, whose air starts at 6, so it lands on 5.
    put_span(vxl, 4, 2, 3, 0, {0x7F000002, 0x7F000003, 0x7F000005});
    put_span(vxl, 0, 7, 7, 6, {0x7F000007});
    voxel_map map;
    ASSERT_TRUE(voxel_map_create(&map, 1, 1, 8, vxl.data(), vxl.size()));
    const bool solid[8] = {false, false, true, true, true, true, false, true};
    const uint32_t color[8] = {0, 0, 0x7F000002, 0x7F000003, VOXEL_DEFAULT_COLOR, 0x7F000005, 0,
                               0x7F000007};
    for (int z = 0; z < 8; ++z) {
        EXPECT_EQ(voxel_map_is_solid(&map, 0, 0, z), solid[z]) << z;
        EXPECT_EQ(voxel_map_get_color(&map, 0, 0, z), color[z]) << z;
    }
    // Voxels 2, 3, 5 and 7. Voxel 4 answers with the default colour but has no entry.
    EXPECT_EQ(total_entries(map), 4u);
}

TEST(VoxelMapRead, last_span_without_top_colours_starts_the_solid_part)
{
    std::vector<uint8_t> vxl;
    // An end one less than the start means no top colours. With n at 0 the column is then solid
    // from 3 to the bottom.
    put_span(vxl, 0, 3, 2, 0);
    voxel_map map;
    ASSERT_TRUE(voxel_map_create(&map, 1, 1, 8, vxl.data(), vxl.size()));
    for (int z = 0; z < 8; ++z)
        EXPECT_EQ(voxel_map_is_solid(&map, 0, 0, z), z >= 3) << z;
    // Voxel 3 has air above it and still gets no entry: reading stores the colours in the data,
    // and the pass after it looks only sideways.
    EXPECT_EQ(total_entries(map), 0u);
    EXPECT_EQ(voxel_map_get_color(&map, 0, 0, 3), VOXEL_DEFAULT_COLOR);
}

TEST(VoxelMapRead, edge_pass_colours_bare_voxels_facing_air_across_the_border)
{
    // Two columns on a 1 x 2 map: (0,0) is air down to 2, (0,1) solid from 1, neither with
    // colours. Through the wrapped border (0,1) faces air at z = 1 and 2.
    std::vector<uint8_t> vxl;
    // At z 3 both columns are solid, so nothing faces air sideways there and two entries remain.
    put_span(vxl, 0, 3, 2, 0);
    put_span(vxl, 0, 1, 0, 0);
    voxel_map map;
    ASSERT_TRUE(voxel_map_create(&map, 1, 2, 4, vxl.data(), vxl.size()));
    EXPECT_EQ(total_entries(map), 2u);
    EXPECT_EQ(entry_of(map, 0, 1, 1), VOXEL_DEFAULT_COLOR);
    EXPECT_EQ(entry_of(map, 0, 1, 2), VOXEL_DEFAULT_COLOR);
}

TEST(VoxelMapRead, data_ending_early_keeps_what_was_read)
{
    voxel_map empty;
    ASSERT_TRUE(voxel_map_create(&empty, 512, 512, 64, nullptr, 0));
    std::vector<uint8_t> vxl;
    voxel_map_encode(&empty, vxl);
    voxel_map map;
    // The missing byte belongs to the colour of the last column, (511, 511). Reading starts from
    // solid and carves out air, so a column that was not read stays solid from top to bottom and
    // has no entry.
    EXPECT_FALSE(voxel_map_create(&map, 512, 512, 64, vxl.data(), vxl.size() - 1));
    for (int z = 0; z < 64; ++z)
        EXPECT_TRUE(voxel_map_is_solid(&map, 511, 511, z)) << z;
    EXPECT_FALSE(entry_of(map, 511, 511, 63).has_value());
    EXPECT_FALSE(voxel_map_is_solid(&map, 510, 511, 62));
    // The colour comes back with 0x7F as its fourth byte, because the encoder writes that in place
    // of what was stored.
    EXPECT_EQ(entry_of(map, 510, 511, 63), 0x7F000000 | VOXEL_DEFAULT_COLOR);
    EXPECT_EQ(voxel_map_check_lists(map), "");

    EXPECT_FALSE(voxel_map_create(&map, 4, 4, 8, vxl.data(), 3));  // not even a header
}

TEST(VoxelMapRead, malformed_spans_are_rejected_without_damage)
{
    struct bad_file {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Lets a table row build its bytes from several spans in place.
    auto spans = [](auto build) {
        std::vector<uint8_t> v;
        build(v);
        return v;
    };
    // Valid layers are 0 to 7. A bottom run ends just above the next span's air, which is what
    // three rows break: two colours above air at 1 would need layer -1, one above air at 3 would
    // fall on layer 2 of the top run, and one above air at 9 would be layer 8.
    const bad_file cases[] = {
        {"top run below the column", spans([](auto& v) { put_span(v, 0, 7, 8, 0, {1, 2}); })},
        {"start below the column", spans([](auto& v) { put_span(v, 0, 9, 8, 0); })},
        {"negative top run", spans([](auto& v) { put_span(v, 0, 5, 2, 0); })},
        {"span shorter than its top run",
         spans([](auto& v) { put_span(v, 2, 1, 3, 0, {1}); put_span(v, 0, 6, 6, 5, {2}); })},
        {"bottom colours above the top of the map",
         spans([](auto& v) { put_span(v, 4, 1, 1, 0, {1, 2, 3}); put_span(v, 0, 2, 1, 1); })},
        {"bottom colours over the top run",
         spans([](auto& v) { put_span(v, 4, 1, 2, 0, {1, 2, 3}); put_span(v, 0, 4, 4, 3, {4}); })},
        {"bottom colours below the column",
         spans([](auto& v) { put_span(v, 3, 1, 1, 0, {1, 2}); put_span(v, 0, 9, 8, 9); })},
        {"second span climbs back up",
         spans([](auto& v) { put_span(v, 2, 4, 4, 0, {1}); put_span(v, 0, 2, 2, 1, {2}); })},
        {"second span's air reaches back over the first",
         spans([](auto& v) { put_span(v, 2, 4, 4, 0, {1}); put_span(v, 0, 6, 6, 3, {2}); })},
    };
    for (const bad_file& c : cases) {
        SCOPED_TRACE(c.what);
        voxel_map map;
        EXPECT_FALSE(voxel_map_create(&map, 1, 1, 8, c.bytes.data(), c.bytes.size()));
        // The map is left half read, but its lists must still be in order, as a caller may go on
        // to show it.
        EXPECT_EQ(voxel_map_check_lists(map), "");
    }
}

TEST(VoxelMapRead, reports_say_whether_a_file_ended_early_was_malformed_or_had_bytes_left_over)
{
    // Two columns of 8 on a 1 x 2 map: 8 bytes each, the second starting at byte 8.
    std::vector<uint8_t> whole;
    put_span(whole, 0, 3, 3, 0, {1});
    put_span(whole, 0, 4, 4, 0, {2});
    // Changes a copy, so the rows do not affect each other.
    auto with = [&](auto change) {
        std::vector<uint8_t> v = whole;
        change(v);
        return v;
    };
    struct read_case {
        const char* what;
        std::vector<uint8_t> bytes;
        voxel_read_status status;
        size_t columns_read, offset, left_over;
        const char* problem;
    };
    // offset is where the first column that was not read begins, or the end of the last one.
    // Cutting to 10 bytes leaves 2 of the second header, so one column is read and the offset is
    // 8. The message counts columns from 1, columns_read from 0.
    const read_case cases[] = {
        {"whole", whole, VOXEL_READ_COMPLETE, 2, 16, 0, ""},
        {"one byte left over", with([](auto& v) { v.push_back(0); }), VOXEL_READ_LEFT_OVER, 2, 16, 1,
         "has 1 bytes left over after the last column (byte 16); ignoring them"},
        {"a whole map left over", with([&](auto& v) { v.insert(v.end(), whole.begin(), whole.end()); }),
         VOXEL_READ_LEFT_OVER, 2, 16, 16, "has 16 bytes left over after the last column (byte 16); ignoring them"},
        {"cut inside the second header", with([](auto& v) { v.resize(10); }), VOXEL_READ_ENDS_EARLY, 1, 8, 0,
         "ends early, in column 2 of 2 (byte 8); showing what could be read"},
        {"cut inside the first colour", with([](auto& v) { v.resize(6); }), VOXEL_READ_ENDS_EARLY, 0, 0, 0,
         "ends early, in column 1 of 2 (byte 0); showing what could be read"},
        {"shorter than a header", {0, 3, 3}, VOXEL_READ_ENDS_EARLY, 0, 0, 0,
         "ends early, in column 1 of 2 (byte 0); showing what could be read"},
        {"second span below the column", with([](auto& v) { v[9] = 9; v[10] = 9; }), VOXEL_READ_MALFORMED, 1, 8, 0,
         "has a malformed span in column 2 of 2 (byte 8); showing what could be read"},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.what);
        voxel_map map;
        const voxel_map_read_report report = voxel_map_read(&map, 1, 2, 8, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.columns, 2u);
        EXPECT_EQ(report.columns_read, c.columns_read);
        EXPECT_EQ(report.offset, c.offset);
        EXPECT_EQ(report.left_over, c.left_over);
        EXPECT_EQ(voxel_map_read_problem(report), c.problem);
        // Bytes left over do not make a read fail; of these statuses only an early end and a
        // malformed span do.
        EXPECT_EQ(voxel_map_create(&map, 1, 2, 8, c.bytes.data(), c.bytes.size()),
                  c.status == VOXEL_READ_COMPLETE || c.status == VOXEL_READ_LEFT_OVER);
    }
    voxel_map map;
    EXPECT_EQ(voxel_map_read(&map, 0, 2, 8, whole.data(), whole.size()).status, VOXEL_READ_REFUSED);
    // A refused size leaves the map without dimensions, even though it held a 1 x 2 map from
    // nothing before.
    EXPECT_EQ(map.size_x, 0u);
}

TEST(VoxelMapRead, unusual_layouts_survive_a_round_trip)
{
    // Layouts another writer may produce: a column solid from the very top without any
    // colour (no first span with A = 0 can say so), air down to the bottom, a top run cut
    // short by the end of the data, and a span whose colours all sit above the next air.
    struct layout {
        const char* what;
        std::vector<uint8_t> bytes;
        bool complete;
    };
    auto spans = [](auto build) {
        std::vector<uint8_t> v;
        build(v);
        return v;
    };
    // In the second row the last span starts at 8, one past the lowest layer, so the bottom voxel
    // itself is air. In the third, n promises two colours and one is there. In the fourth there is
    // no top run, and the two colours land on 4 and 5, just above the air at 6.
    const layout cases[] = {
        {"bare solid top", spans([](auto& v) { put_span(v, 0, 3, 2, 5); }), true},
        {"air to the bottom", spans([](auto& v) { put_span(v, 2, 1, 1, 0, {9}); put_span(v, 0, 8, 7, 4); }), true},
        {"cut short", spans([](auto& v) { put_span(v, 3, 2, 2, 0, {9}); }), false},
        {"bottom colours only",
         spans([](auto& v) { put_span(v, 3, 2, 1, 0, {7, 8}); put_span(v, 0, 6, 6, 6, {9}); }), true},
    };
    for (const layout& c : cases) {
        SCOPED_TRACE(c.what);
        voxel_map map;
        EXPECT_EQ(voxel_map_create(&map, 1, 1, 8, c.bytes.data(), c.bytes.size()), c.complete);
        std::vector<uint8_t> vxl;
        voxel_map_encode(&map, vxl);
        voxel_map again;
        // Whatever the first read made of the data, the encoder's output has to read completely.
        // Stores are compared and not bytes, since the encoder may describe the same column with
        // other spans.
        ASSERT_TRUE(voxel_map_create(&again, 1, 1, 8, vxl.data(), vxl.size()));
        EXPECT_TRUE(voxel_map_same_store(map, again));
    }
}

TEST(VoxelMapRead, measure_guesses_side_and_height)
{
    voxel_map map;
    ASSERT_TRUE(voxel_map_create(&map, 512, 512, 64, nullptr, 0));
    std::vector<uint8_t> vxl;
    voxel_map_encode(&map, vxl);
    uint32_t side = 0, height = 0;
    ASSERT_TRUE(voxel_map_measure(&side, &height, vxl.data(), vxl.size()));
    EXPECT_EQ(side, 512u);
    EXPECT_EQ(height, 64u);

    // Three columns count as a side of one; a deepest E of 40 needs 64 layers.
    std::vector<uint8_t> small;
    // The side is the whole part of the square root of the column count, so 3 gives 1. The height
    // is a power of two that holds the deepest end: 40 needs more than 32 layers, and 63 in the
    // empty map gives 64 too.
    put_span(small, 0, 10, 9, 0);
    put_span(small, 0, 40, 40, 0, {1});
    put_span(small, 0, 2, 3, 0, {1, 2});
    ASSERT_TRUE(voxel_map_measure(&side, &height, small.data(), small.size()));
    EXPECT_EQ(side, 1u);
    EXPECT_EQ(height, 64u);

    // Too short for one header: this succeeds with no columns and the least height, while null
    // pointers or no data at all fail.
    ASSERT_TRUE(voxel_map_measure(&side, &height, small.data(), 3));
    EXPECT_EQ(side, 0u);
    EXPECT_EQ(height, 1u);
    EXPECT_FALSE(voxel_map_measure(nullptr, &height, small.data(), small.size()));
    EXPECT_FALSE(voxel_map_measure(&side, &height, nullptr, 10));
    EXPECT_FALSE(voxel_map_measure(&side, &height, small.data(), 0));
}

// --- writing VXL ---

TEST_F(VoxelMapEmpty, encodes_every_column_as_one_default_coloured_span)
{
    std::vector<uint8_t> vxl;
    // 512 * 512 columns of 8 bytes: one header and one colour word.
    ASSERT_EQ(voxel_map_encode(&map, vxl), 2097152u);
    // The span has n 0 because it is the column's last, top run 63-63 and air from 0. The colour
    // follows with its low byte first and 0x7F at the end.
    const uint8_t column[8] = {0, 63, 63, 0, 0x28, 0x40, 0x67, 0x7F};
    size_t wrong = 0;
    for (size_t i = 0; i < vxl.size(); ++i)
        wrong += vxl[i] != column[i % 8];
    EXPECT_EQ(wrong, 0u);
}

TEST_F(VoxelMapEmpty, encoding_round_trips_edits_and_forces_the_fourth_byte)
{
    // Floating slabs, a bridge, a tunnel and buried stored runs give every kind of span.
    std::mt19937 rng(11);
    // x runs from 500 over the border to 27, so the block and its entries lie on both edges of the
    // map.
    for (int y = 100; y < 140; ++y)
        for (int x = 0; x < 40; ++x)
            for (int z = 40; z < 63; ++z)
                voxel_map_set_block(&map, (x + 500) % 512, y, z, 0xFF000000u | (rng() & 0xFFFFFF));
    for (int x = 0; x < 40; ++x)
        for (int z = 50; z < 53; ++z)
            voxel_map_remove_block(&map, (x + 500) % 512, 120, z);
    // A row of single voxels with air above and below. The colours here and in the block have
    // fourth bytes other than 0x7F.
    for (int x = 100; x < 140; ++x)
        voxel_map_set_block(&map, x, 300, 30, 0x01ABCDEF);
    // z stays within 40 to 62, so the holes never aim at the bottom layer.
    for (int i = 0; i < 3000; ++i)
        voxel_map_remove_block(&map, (int(rng() % 40) + 500) % 512, 100 + int(rng() % 40),
                               40 + int(rng() % 23));
    ASSERT_EQ(voxel_map_check_exposure(map), "");

    std::vector<uint8_t> vxl;
    voxel_map_encode(&map, vxl);
    voxel_map again;
    ASSERT_TRUE(voxel_map_create(&again, 512, 512, 64, vxl.data(), vxl.size()));
    // The stored fourth bytes differ after the trip, so this comparison has to overlook them.
    // same_content further down does not.
    EXPECT_TRUE(voxel_map_same_store(map, again));
    // Encoding what was read must give the same bytes again, so one pass through the encoder
    // already reaches its final form.
    std::vector<uint8_t> twice;
    voxel_map_encode(&again, twice);
    EXPECT_EQ(twice, vxl);
}

TEST(VoxelMapWrite, file_write_encode_and_stream_give_the_same_bytes)
{
    voxel_map map;
    mapgen_build(&map, 3);
    std::vector<uint8_t> encoded;
    voxel_map_encode(&map, encoded);

    // The process id keeps test runs that go on at the same time from writing to the same file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("voxelmap_test_" + std::to_string(getpid()) + ".vxl");
    ASSERT_EQ(voxel_map_write_file(&map, path.c_str()), encoded.size());
    std::vector<uint8_t> file(std::filesystem::file_size(path));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
    std::filesystem::remove(path);
    EXPECT_EQ(file, encoded);
    // The count goes up while a map is being written out and has to be back at 0 afterwards; an
    // open stream holds it at 1 until it is closed.
    EXPECT_EQ(map.serialisations, 0u);

    for (size_t piece : {512u, 1000u, 8192u}) {
        SCOPED_TRACE(piece);
        voxel_map_stream stream;
        ASSERT_TRUE(voxel_map_stream_open(&stream, &map, piece));
        EXPECT_EQ(map.serialisations, 1u);
        std::vector<uint8_t> streamed, piece_buffer(piece);
        size_t n = 0;
        // A read returns how many bytes it put into the buffer, possibly fewer than fit, and 0 at
        // the end. Only the first n bytes are taken, as the rest may be from an earlier read.
        while ((n = voxel_map_stream_read(&stream, piece_buffer)) != 0) {
            ASSERT_LE(n, piece);
            streamed.insert(streamed.end(), piece_buffer.begin(), piece_buffer.begin() + long(n));
        }
        // The end is lasting: another read gives 0 again.
        EXPECT_EQ(voxel_map_stream_read(&stream, piece_buffer), 0u);
        voxel_map_stream_close(&stream);
        EXPECT_EQ(map.serialisations, 0u);
        EXPECT_EQ(streamed, encoded);
    }
}

TEST(VoxelMap, stream_delivers_its_buffer_after_the_last_column)
{
    // With pieces of 3 bytes per read the buffer runs ahead of the columns: the last column
    // is encoded long before its bytes go out.
    voxel_map small;
    // Four columns of 8 bytes make 32, so a piece of 3 is smaller than one column and no multiple
    // of it fits the total.
    ASSERT_TRUE(voxel_map_create(&small, 2, 2, 4, nullptr, 0));
    voxel_map_stream stream;
    ASSERT_TRUE(voxel_map_stream_open(&stream, &small, 3));
    std::vector<uint8_t> piece(3), streamed;
    while (size_t n = voxel_map_stream_read(&stream, piece))
        streamed.insert(streamed.end(), piece.begin(), piece.begin() + long(n));
    voxel_map_stream_close(&stream);
    std::vector<uint8_t> encoded;
    voxel_map_encode(&small, encoded);
    EXPECT_EQ(streamed, encoded);
    // A piece size of 0 and a null map are refused when opening.
    EXPECT_FALSE(voxel_map_stream_open(&stream, &small, 0));
    EXPECT_FALSE(voxel_map_stream_open(&stream, nullptr, 512));
}

TEST_F(VoxelMapEmpty, file_that_cannot_be_opened_writes_nothing)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "voxelmap_no_such_dir";
    // Clears away what an earlier run may have left, so the parent folder is certain to be missing
    // and opening the file fails.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(voxel_map_write_file(&map, (dir / "map.vxl").c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir));
    // The failing path has to leave the count as it found it, just like a finished write.
    EXPECT_EQ(map.serialisations, 0u);
    EXPECT_EQ(voxel_map_write_file(&map, nullptr), 0u);
}

// --- chunk views ---

TEST_F(VoxelMapEmpty, chunk_view_sees_all_solids_but_only_its_colours)
{
    voxel_map_set_block(&map, 17, 33, 30, 0x7FABCDEF);
    // Covers the bottom voxel of this column, which drops that one's entry.
    voxel_map_set_block(&map, 17, 34, 62, 0x222222);
    voxel_map_set_block(&map, 100, 200, 10, 0x123456);
    voxel_chunk_view view;
    voxel_map_view_chunk(&map, &view, 20, 40);  // the chunk of columns 16-31 x 32-47
    voxel_map_set_block(&map, 18, 33, 30, 0x111111);  // after the copy: unseen
    // 256 bottom entries, plus the two voxels added in this chunk, less the bottom one now buried.
    // The voxel at (100, 200) belongs to another chunk.
    EXPECT_EQ(view.entries.size(), 257u);

    struct query {
        int x, y, z;
        bool solid;
        uint32_t color;
    };
    // The view differs from the map's own queries in several ways: nothing wraps, the level above
    // the map is solid and not sky, the fourth colour byte is dropped, and a solid voxel without
    // an entry answers 0, not the default.
    const query cases[] = {
        {17, 33, 30, true, 0xABCDEF},
        {17, 34, 63, true, 0},          // buried bottom voxel: no entry, no default
        {16, 32, 63, true, VOXEL_DEFAULT_COLOR},
        {100, 200, 10, true, 0},        // another chunk's colour
        {18, 33, 30, false, 0},
        {17, 33, 29, false, 0},
        {-1, 33, 30, true, 0},          // outside: solid, no wrap
        {512, 33, 30, true, 0},
        {17, 33, -1, true, 0},
        {17, 33, 64, true, 0},
    };
    for (const query& q : cases) {
        SCOPED_TRACE(testing::Message() << q.x << " " << q.y << " " << q.z);
        EXPECT_EQ(voxel_chunk_view_is_solid(&view, q.x, q.y, q.z), q.solid);
        EXPECT_EQ(voxel_chunk_view_get_color(&view, q.x, q.y, q.z), q.color);
    }

    voxel_map_view_chunk(&map, &view, 512, 0);  // outside: the view stays as it was
    EXPECT_EQ(view.entries.size(), 257u);
    // A freed view knows no voxels and answers as a null one does: solid everywhere asked, without
    // colour.
    voxel_chunk_view_free(&view);
    EXPECT_TRUE(voxel_chunk_view_is_solid(&view, 0, 0, 0));
    EXPECT_EQ(voxel_chunk_view_get_color(&view, 16, 32, 63), 0u);
    EXPECT_TRUE(voxel_chunk_view_is_solid(nullptr, 0, 0, 0));
}

// --- generated maps ---

namespace {

struct span_census {
    size_t columns_with_several_spans = 0;
    size_t spans_with_bottom_colours = 0;
};

// Walks from header to header without building a map. The data must be well formed: a last span
// with its end two below its start would not move the position on.
span_census count_spans(const std::vector<uint8_t>& vxl)
{
    span_census census;
    for (size_t p = 0, spans = 1; p + 3 < vxl.size(); ++spans) {
        const uint8_t n = vxl[p], s = vxl[p + 1], e = vxl[p + 2];
        if (n == 0) {
            // spans numbers the spans within the current column. Setting it to 0 here lets the
            // loop's increment start the next column at 1.
            census.columns_with_several_spans += spans > 1;
            spans = 0;
            // A last span has no length of its own, so it is the header plus one word per top
            // colour: 63 to 63 gives 4 * 2 = 8 bytes.
            p += 4 * size_t(e - s + 2);
        } else {
            // n - 1 colours follow the header; those beyond the top run are bottom colours.
            census.spans_with_bottom_colours += n - 1 > e - s + 1;
            p += 4 * size_t(n);
        }
    }
    return census;
}

class VoxelMapGenerated : public testing::TestWithParam<uint32_t> {};

}  // namespace

TEST_P(VoxelMapGenerated, round_trips_through_the_encoder)
{
    const std::vector<uint8_t> vxl = mapgen_generate(GetParam());
    EXPECT_GT(vxl.size(), 2000000u);
    EXPECT_LT(vxl.size(), 3200000u);
    const span_census census = count_spans(vxl);
    // These two counts make sure the generated map has overhangs at all; plain terrain would pass
    // the round trip and prove little.
    EXPECT_GT(census.columns_with_several_spans, 5000u);  // houses, bridges, tunnels
    EXPECT_GT(census.spans_with_bottom_colours, 2000u);

    voxel_map map;
    ASSERT_TRUE(voxel_map_create(&map, 512, 512, 64, vxl.data(), vxl.size()));
    std::vector<uint8_t> again;
    voxel_map_encode(&map, again);
    // Equal bytes, not just an equal store: the generator writes in the same form as the encoder.
    EXPECT_TRUE(again == vxl);

    // Dig and build through the structures, then round-trip the edited map.
    std::mt19937 rng(GetParam());
    for (int i = 0; i < 20000; ++i) {
        // z reaches from 20 to 63, so some edits aim at the bottom layer, which can be repainted
        // but not removed.
        const int x = int(rng() % 512), y = int(rng() % 512), z = 20 + int(rng() % 44);
        if (rng() % 2)
            voxel_map_remove_block(&map, x, y, z);
        else
            voxel_map_set_block(&map, x, y, z, 0xC0000000u | (rng() & 0xFFFFFF));
    }
    voxel_map_encode(&map, again);
    voxel_map reloaded;
    ASSERT_TRUE(voxel_map_create(&reloaded, 512, 512, 64, again.data(), again.size()));
    EXPECT_TRUE(voxel_map_same_store(map, reloaded));
}

// These run under the prefix Seeds/, apart from the plain tests of the same suite name below.
INSTANTIATE_TEST_SUITE_P(Seeds, VoxelMapGenerated, testing::Values(1u, 2u, 77u));

TEST(VoxelMapGenerated, maps_keep_colours_exactly_on_exposed_voxels)
{
    voxel_map map;
    mapgen_build(&map, 5);
    EXPECT_EQ(voxel_map_check_exposure(map), "");
}

TEST(VoxelMapGenerated, seed_decides_the_map)
{
    const std::vector<uint8_t> nine = mapgen_generate(9);
    EXPECT_TRUE(mapgen_generate(9) == nine);
    EXPECT_FALSE(mapgen_generate(10) == nine);
}

// --- storage kept across maps ---

namespace {

// name ends up in the test's name, and vxl holds the bytes to read at the given size.
struct reuse_case {
    const char* name;
    uint32_t size_x, size_y, size_z;
    std::vector<uint8_t> vxl;  // empty: the empty map
};

// A small map of a height whose bitmap ends inside a word, with a few columns built up.
std::vector<uint8_t> odd_height_map()
{
    voxel_map m;
    // 20 * 20 * 3 is 1200 voxels, no multiple of 32. The sides are no multiple of 16 either, so
    // the outer chunks are only partly filled.
    voxel_map_create(&m, 20, 20, 3, nullptr, 0);
    for (int i = 0; i < 20; ++i)
        voxel_map_set_block(&m, i, (i * 7) % 20, i % 2, 0x7F102030u + uint32_t(i));
    std::vector<uint8_t> vxl;
    voxel_map_encode(&m, vxl);
    return vxl;
}

// keep has to lie below the real length; resize would otherwise append zero bytes.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t keep)
{
    bytes.resize(keep);
    return bytes;
}

// Bitmap and entries alike, colours to the last bit.
bool same_content(const voxel_map& a, const voxel_map& b)
{
    if (a.size_x != b.size_x || a.size_y != b.size_y || a.size_z != b.size_z || a.solid != b.solid ||
        a.chunks.size() != b.chunks.size())
        return false;
    for (size_t i = 0; i < a.chunks.size(); ++i) {
        // Entries are compared by position, so the order within a list counts as well.
        const voxel_chunk_list &la = a.chunks[i], &lb = b.chunks[i];
        if (la.count != lb.count)
            return false;
        for (uint32_t k = 0; k < la.count; ++k)
            if (la.entries[k].key != lb.entries[k].key || la.entries[k].color != lb.entries[k].color)
                return false;
    }
    return true;
}

class VoxelMapReuse : public testing::TestWithParam<reuse_case> {};

}  // namespace

// The map freed last lends its storage to the next one: whatever it held must not show
// through, whether the new map reads whole, stops early or is the empty one, and whether
// the previous one was a full map or the empty one (whose lists lie packed).
TEST_P(VoxelMapReuse, a_map_in_reused_storage_equals_one_in_new_storage)
{
    const reuse_case& c = GetParam();
    // An empty vector may return a pointer that is not null, and null is what asks for the empty
    // map.
    const uint8_t* data = c.vxl.empty() ? nullptr : c.vxl.data();
    for (const bool previous_empty : {false, true}) {
        voxel_map previous;
        if (previous_empty)
            voxel_map_create(&previous, 512, 512, 64, nullptr, 0);
        else
            mapgen_build(&previous, 1);
        // Freed before the next map is created, so that its storage is there to be taken.
        voxel_map_free(&previous);
        voxel_map reused;
        const bool reused_read = voxel_map_create(&reused, c.size_x, c.size_y, c.size_z, data, c.vxl.size());
        voxel_map fresh;  // the storage is taken, so this one starts from nothing
        const bool fresh_read = voxel_map_create(&fresh, c.size_x, c.size_y, c.size_z, data, c.vxl.size());
        // The cut files make both reads fail, so the two results are compared with each other and
        // not with true.
        EXPECT_EQ(reused_read, fresh_read) << previous_empty;
        EXPECT_TRUE(same_content(reused, fresh)) << previous_empty;
        EXPECT_EQ(voxel_map_check_lists(reused), "") << previous_empty;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, VoxelMapReuse,
    testing::Values(reuse_case{"whole", 512, 512, 64, mapgen_generate(2)},
                    reuse_case{"cut_short", 512, 512, 64, cut(mapgen_generate(2), 1200000)},
                    reuse_case{"empty", 512, 512, 64, {}}, reuse_case{"odd_height", 20, 20, 3, odd_height_map()},
                    reuse_case{"odd_height_cut_short", 20, 20, 3, cut(odd_height_map(), 300)}),
    [](const testing::TestParamInfo<reuse_case>& info) { return std::string(info.param.name); });
