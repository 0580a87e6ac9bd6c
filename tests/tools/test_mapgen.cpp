// The generator's open styles: whole readable maps with the zlib ratio that such maps have,
// each with the shape its name promises.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <vector>

#include "mapgen.h"

namespace {

double zlib_ratio(const std::vector<uint8_t>& raw)
{
    libdeflate_compressor* packer = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(packer, raw.size()));
    const size_t n = libdeflate_zlib_compress(packer, raw.data(), raw.size(), packed.data(), packed.size());
    libdeflate_free_compressor(packer);
    return double(raw.size()) / double(n);
}

struct ground_range {
    int highest = 64, lowest = -1;  // z of the highest and the lowest column top
    int tall_columns = 0;           // columns whose solid part is more than 20 voxels deep
};

ground_range measure_ground(const voxel_map& map)
{
    ground_range g;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            int z = 0;
            while (!voxel_map_is_solid(&map, x, y, z))
                ++z;
            g.highest = std::min(g.highest, z);
            g.lowest = std::max(g.lowest, z);
            g.tall_columns += z < 63 - 20;
        }
    return g;
}

struct style_case {
    mapgen_style style;
    int min_relief, max_relief;  // lowest - highest column top
    int min_tall, max_tall;
};

class MapgenStyle : public testing::TestWithParam<style_case> {};

}  // namespace

TEST_P(MapgenStyle, makes_a_whole_map_of_its_shape_and_ratio)
{
    const style_case& c = GetParam();
    const std::vector<uint8_t> vxl = mapgen_generate_style(c.style, 3);
    voxel_map map;
    ASSERT_TRUE(voxel_map_create(&map, 512, 512, 64, vxl.data(), vxl.size()));
    const double ratio = zlib_ratio(vxl);
    EXPECT_GE(ratio, 4.0);
    EXPECT_LE(ratio, 7.0);
    const ground_range g = measure_ground(map);
    EXPECT_GE(g.lowest - g.highest, c.min_relief);
    EXPECT_LE(g.lowest - g.highest, c.max_relief);
    EXPECT_GE(g.tall_columns, c.min_tall);
    EXPECT_LE(g.tall_columns, c.max_tall);
    EXPECT_TRUE(mapgen_generate_style(c.style, 3) == vxl);
    EXPECT_FALSE(mapgen_generate_style(c.style, 4) == vxl);
}

// The wall crosses the whole map, one to three voxels thick.
INSTANTIATE_TEST_SUITE_P(Styles, MapgenStyle,
                         testing::Values(style_case{mapgen_style::hills, 20, 42, 1000, 250000},
                                         style_case{mapgen_style::flat, 0, 0, 0, 0},
                                         style_case{mapgen_style::wall, 12, 24, 512, 3 * 512}));
