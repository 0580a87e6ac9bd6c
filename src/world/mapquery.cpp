#include "world/mapquery.h"

#include "world/voxelmap.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace {

// One cell of margin on each side, clamped to the map; the upper bound is exclusive. The
// clamping happens before the conversion, as positions from a server may be huge; a box
// with a NaN side covers nothing.
void cell_range(float low, float high, int limit, int& from, int& to)
{
    if (std::isnan(low) || std::isnan(high)) {
        from = to = 0;
        return;
    }
    from = static_cast<int>(std::clamp(std::floor(double{low}) - 1, 0.0, double(limit)));
    to = static_cast<int>(std::clamp(std::ceil(double{high}) + 1, 0.0, double(limit)));
}

bool solid_at(const voxel_map& map, int x, int height, int z)
{
    std::shared_lock hold(map_lock);
    return voxel_map_is_solid(&map, x, z, static_cast<int>(MAP_SIZE_Z) - 1 - height);
}

} // namespace

bool map_box_test(const voxel_map& map, float min_x, float min_height, float min_z, float max_x, float max_height,
                  float max_z)
{
    int x0, x1, h0, h1, z0, z1;
    cell_range(min_x, max_x, MAP_SIZE_X, x0, x1);
    cell_range(min_height, max_height, MAP_SIZE_Z, h0, h1);
    cell_range(min_z, max_z, MAP_SIZE_Y, z0, z1);
    for (int x = x0; x < x1; x++)
        for (int z = z0; z < z1; z++)
            for (int h = h0; h < h1; h++)
                if (x + 1 >= min_x && x <= max_x && h + 1 >= min_height && h <= max_height && z + 1 >= min_z &&
                    z <= max_z && solid_at(map, x, h, z))
                    return true;
    return false;
}
