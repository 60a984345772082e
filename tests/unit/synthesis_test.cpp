// The sine table of the synthesis module and its interpolated reading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sound/synthesis.h"

TEST(SineTable, FilledByAddingTheSinglePrecisionStep) {
    fill_sine_table();
    EXPECT_EQ(sine_table[0], 0.0f);
    EXPECT_EQ(sine_table[512], 1.0f);
    EXPECT_EQ(sine_table[1024], 0.0f);
    EXPECT_EQ(sine_table[1536], -1.0f);
    EXPECT_EQ(sine_table[2048], 0.0f);
    float angle = 0.0f;
    for (int k = 1; k < 512; ++k) {
        angle += 0.0030679617f;
        float v = std::sin(angle);
        ASSERT_EQ(sine_table[k], v) << k;
        ASSERT_EQ(sine_table[1024 - k], v) << k;
        ASSERT_EQ(sine_table[1024 + k], -v) << k;
        ASSERT_EQ(sine_table[2048 - k], -v) << k;
    }
    // The accumulated angle drifts from k times the step, and the table
    // keeps the drift: most entries differ from a sine of k steps at once.
    int drifted = 0;
    for (int k = 1; k < 512; ++k) drifted += sine_table[k] != std::sin(k * 0.0030679617f);
    EXPECT_GT(drifted, 400);
}

TEST(SineTable, Reading) {
    fill_sine_table();
    struct Case {
        double p, want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0.0, 0.0},
        {0.25, 1.0},
        {-0.25, -1.0},
        {1.5, 0.0},
        {3.0 / 2048, sine_table[3]},
        {2.5 / 2048, (sine_table[2] + sine_table[3]) / 2},
        {2047.5 / 2048, sine_table[2047] / 2},  // entry 2048 as the right neighbour
        {-1e-20, 0.0},                          // rounds up to a whole period: entry 2048 alone
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(table_sine(c.p), c.want) << c.p;
    for (double p : {nan, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(std::isnan(table_sine(p))) << p;
}
