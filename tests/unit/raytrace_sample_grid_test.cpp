// The sampling levels the renderer takes from the two level indices of the
// `resolution` setting, for every Int an index may hold.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "raytrace/render.h"

namespace {

struct LevelCase {
    int32_t coarse_index, fine_index;
    int32_t coarse_step, fine_step;
};

TEST(SampleGrid, LevelIndicesOfAnyIntGiveStepsWithinTheSixLevels) {
    const LevelCase cases[] = {
        {0, 0, 8, 8},                    // the pixel level
        {3, 0, 64, 8},                   // the default
        {3, 3, 64, 64},
        {2, -2, 32, 2},
        {-3, -3, 1, 1},
        {9, 0, 64, 8},                   // above the top level
        {-9, -9, 1, 1},                  // below the bottom level
        {3, -3, 8, 1},                   // the finest level keeps the coarse one at the pixel
        {3, -2, 32, 2},
        {INT32_MAX, 0, 64, 8},
        {INT32_MAX - 2, INT32_MAX - 3, 64, 64},
        {INT32_MAX, INT32_MIN, 8, 1},
        {INT32_MIN, INT32_MIN, 1, 1},
    };
    const RenderState saved = rs;
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coarse_index << ", " << c.fine_index);
        rs = RenderState{};
        rs.coarse_level_index = c.coarse_index;
        rs.fine_level_index = c.fine_index;
        set_up_sample_grid();
        EXPECT_EQ(rs.coarse_step, c.coarse_step);
        EXPECT_EQ(rs.fine_step, c.fine_step);
    }
    rs = saved;
}

}  // namespace
