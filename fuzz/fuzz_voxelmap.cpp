// Reads any bytes as a VXL map sized the way a file opened from disk is measured, then
// checks that the colour lists stay sorted on solid voxels and that the map's encoding
// reads back into the same store.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t side = 0, height = 0;
    if (!voxel_map_measure(&side, &height, data, size))
        return 0;
    // Capped below the game's 512 to keep thousands of runs a second; nothing in the store
    // depends on the size beyond the key limits.
    side = std::clamp<uint32_t>(side, 1, 128);
    voxel_map map;
    const bool complete = voxel_map_create(&map, side, side, height, data, size);
    if (std::string what = voxel_map_check_lists(map); !what.empty())
        fail("after reading", what);

    std::vector<uint8_t> vxl;
    voxel_map_encode(&map, vxl);
    voxel_map again;
    if (!voxel_map_create(&again, side, side, height, vxl.data(), vxl.size()))
        fail("re-reading", "its own encoding was refused");
    if (std::string what = voxel_map_check_lists(again); !what.empty())
        fail("after re-reading", what);
    // A map cut short missed its edge pass, which the re-read makes up for.
    if (complete && !voxel_map_same_store(map, again))
        fail("round trip", "the encoding reads back into a different map");
    return 0;
}
