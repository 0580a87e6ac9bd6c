#include "world/plausible.h"

#include "world/voxelmap.h"

namespace {

// False for a NaN as well: every comparison with one is false.
bool within(float v, float low, float high)
{
    return v >= low && v <= high;
}

}  // namespace

bool plausible_position(glm::vec3 protocol)
{
    constexpr float h = PLAUSIBLE_MARGIN_HORIZONTAL, v = PLAUSIBLE_MARGIN_VERTICAL;
    return within(protocol.x, -h, float(MAP_SIZE_X) + h) && within(protocol.y, -h, float(MAP_SIZE_Y) + h) &&
           within(protocol.z, -v, float(MAP_SIZE_Z) + v);
}

bool plausible_direction(glm::vec3 d)
{
    constexpr float m = PLAUSIBLE_DIRECTION_MAX;
    return within(d.x, -m, m) && within(d.y, -m, m) && within(d.z, -m, m);
}
