#include "base/cell.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

// Built with the sanitizers, a cast of any of these that left int's range would abort here.
TEST(Cell, any_float_gives_a_cell_within_int)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        int truncated, floored;
    } cases[] = {
        {0.0f, 0, 0},
        {2.75f, 2, 2},
        {-2.25f, -2, -3},
        {511.5f, 511, 511},
        {1e10f, 1 << 30, 1 << 30},
        {-1e10f, -(1 << 30), -(1 << 30)},
        {3.4e38f, 1 << 30, 1 << 30},
        {-3.4e38f, -(1 << 30), -(1 << 30)},
        {inf, 1 << 30, 1 << 30},
        {-inf, -(1 << 30), -(1 << 30)},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell_from_float(c.value), c.truncated) << c.value;
        EXPECT_EQ(cell_floor(c.value), c.floored) << c.value;
    }
}

}  // namespace
