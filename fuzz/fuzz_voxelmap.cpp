// Reads any bytes as a VXL map, then checks that the colour lists stay sorted on solid voxels
// and that the map's encoding reads back into the same store. The first three bytes choose
// the sizes: most inputs build maps of at most 32 x 32 columns, so that thousands run a
// second and the search reaches the spans' corners; with the top bit of the first byte set
// the rest is sized the way a file opened from disk is measured.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../tests/voxelmap_check.h"
#include "world/voxelmap.h"

namespace {

[[noreturn]] void fail(const char* stage, const std::string& what)
{
    std::fprintf(stderr, "voxel map %s: %s\n", stage, what.c_str());
    std::abort();
}

struct map_sizes {
    uint32_t x, y, z;
};

// False when the input is too short to choose sizes or to measure.
bool choose_sizes(const uint8_t* data, size_t size, map_sizes& sizes)
{
    if (size < 3)
        return false;
    if (data[0] & 0x80) {
        uint32_t side = 0, height = 0;
        if (!voxel_map_measure(&side, &height, data + 3, size - 3))
            return false;
        // Capped far below the game's 512 to keep the runs fast; nothing in the store depends
        // on the size beyond the key limits.
        side = std::clamp<uint32_t>(side, 1, 64);
        sizes = {side, side, height};
        return true;
    }
    sizes = {1 + (data[0] & 31u), 1 + (data[1] & 31u), 1 + uint32_t{data[2]}};
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    map_sizes sizes{};
    if (!choose_sizes(data, size, sizes))
        return 0;
    data += 3;
    size -= 3;
    voxel_map map;
    const voxel_map_read_report report = voxel_map_read(&map, sizes.x, sizes.y, sizes.z, data, size);
    const bool complete = report.status == VOXEL_READ_COMPLETE || report.status == VOXEL_READ_LEFT_OVER;
    if (report.offset + report.left_over > size || (report.status == VOXEL_READ_COMPLETE) != (complete && report.left_over == 0))
        fail("reading", "the report does not add up: " + voxel_map_read_problem(report));
    if (std::string what = voxel_map_check_lists(map); !what.empty())
        fail("after reading", what);

    std::vector<uint8_t> vxl;
    voxel_map_encode(&map, vxl);
    voxel_map again;
    if (voxel_map_read(&again, sizes.x, sizes.y, sizes.z, vxl.data(), vxl.size()).status != VOXEL_READ_COMPLETE)
        fail("re-reading", "its own encoding was not read exactly to its end");
    if (std::string what = voxel_map_check_lists(again); !what.empty())
        fail("after re-reading", what);
    // A map cut short missed its edge pass, which the re-read makes up for.
    if (complete && !voxel_map_same_store(map, again))
        fail("round trip", "the encoding reads back into a different map");
    return 0;
}
