// Float coordinates to integer cells for any finite value. Any thread; owns nothing.
#pragma once

#include <algorithm>
#include <cmath>

// Casting a float outside int's range is undefined, and positions from outside may hold any
// finite value: the value is held within +-2^30, far outside any map and with room left for
// the offsets callers add to a cell. A NaN gives 0. Truncates toward zero, as the cast does.
inline int cell_from_float(float v)
{
    constexpr float LIMIT = 1073741824.0f;
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -LIMIT, LIMIT));
}

// The cell that holds v: rounded down, not toward zero.
inline int cell_floor(float v)
{
    return cell_from_float(std::floor(v));
}
