// The pure Real kernels of the math library (what a Map evaluation of each
// function computes). Expected values were computed independently.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "numeric/math_functions.h"

namespace {

// NaN input used to check that clamp, acos_unit and J0 pass NaN through rather than mapping it
// into a range or a loop.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
// Expected value where a kernel ends at infinity, e.g. acosech(0) and J0 once its terms overflow.
const double inf = std::numeric_limits<double>::infinity();

// One table row: a label printed on failure, the kernel's result (computed when the table is
// built), the expected value and an absolute tolerance.
struct Case {
    const char* what;
    double got;
    double want;
    double tolerance;  // 0: exact
};

// Exact rows demand bit-for-bit equality, which suits results a double holds exactly (fract(2.5) =
// 0.5). The others use an absolute bound, which fits the values of order 1 used here but would not
// scale to very large or tiny results.
void check(const Case& c) {
    if (c.tolerance == 0.0)
        EXPECT_EQ(c.got, c.want) << c.what;
    else
        EXPECT_NEAR(c.got, c.want, c.tolerance) << c.what;
}

// The rows pin conventions. fract(-0.25) is 0.75, so fract subtracts the floor rather than
// truncating. linpol(2, 4, 0.25) = 2 + 0.25·(4 − 2) = 2.5. mulpol interpolates geometrically:
// 1·(4/1)^0.5 = 2 and 2·(18/2)^0.5 = 6. vsin(0.25) = 1 shows the v-functions take their argument
// in whole turns. Both signed zeros give vatan2 a result of 0.
TEST(MathKernels, ElementaryTable) {
    const Case cases[] = {
        {"fract(-0.25)", real_fract(-0.25), 0.75, 0},
        {"fract(2.5)", real_fract(2.5), 0.5, 0},
        {"clamp(-1)", real_clamp(-1.0), 0.0, 0},
        {"clamp(2)", real_clamp(2.0), 1.0, 0},
        {"clamp(0.3)", real_clamp(0.3), 0.3, 0},
        {"sqr(-3)", real_sqr(-3.0), 9.0, 0},
        {"acosh(2)", real_acosh(2.0), 1.3169578969248166, 1e-15},
        {"atanh(0.5)", real_atanh(0.5), 0.5493061443340549, 1e-15},
        {"asec(2)", real_asec(2.0), 1.0471975511965976, 1e-15},
        {"asec(-2)", real_asec(-2.0), 2.0943951023931957, 1e-15},
        {"acosec(2)", real_acosec(2.0), 0.5235987755982989, 1e-15},
        {"acosec(-2)", real_acosec(-2.0), -0.5235987755982989, 1e-15},
        {"sech(0)", real_sech(0.0), 1.0, 0},
        {"cosech(1)", real_cosech(1.0), 0.8509181282393216, 1e-15},
        {"asech(1)", real_asech(1.0), 0.0, 0},
        {"asech(0.5)", real_asech(0.5), 1.3169578969248166, 1e-15},
        {"acosech(1)", real_acosech(1.0), 0.8813735870195429, 1e-15},
        {"acosech(-1)", real_acosech(-1.0), -0.8813735870195429, 1e-15},
        {"acosech(0)", real_acosech(0.0), inf, 0},
        {"sinc(0)", real_sinc(0.0), 1.0, 0},
        {"sinc(0.5)", real_sinc(0.5), 0.6366197723675814, 1e-15},
        {"sinc(1)", real_sinc(1.0), 0.0, 1e-15},
        {"vsin(0.25)", real_vsin(0.25), 1.0, 0},
        {"vcos(0.5)", real_vcos(0.5), 0.0, 0},
        {"vtan(0.5)", real_vtan(0.5), 0.0, 0},
        {"vatan(0)", real_vatan(0.0), 0.5, 0},
        {"vatan2(0, 0)", real_vatan2(0.0, 0.0), 0.0, 0},
        {"vatan2(-0, -0)", real_vatan2(-0.0, -0.0), 0.0, 0},
        {"vatan2(0, -1)", real_vatan2(0.0, -1.0), 1.0, 0},
        {"vatan2(1, 0)", real_vatan2(1.0, 0.0), 0.75, 0},
        {"hypot(1, 2, 2)", real_hypot3(1.0, 2.0, 2.0), 3.0, 0},
        {"linpol(2, 4, 0.25)", real_linpol(2.0, 4.0, 0.25), 2.5, 0},
        {"mulpol(1, 4, 0.5)", real_mulpol(1.0, 4.0, 0.5), 2.0, 0},
        {"mulpol(2, 18, 0.5)", real_mulpol(2.0, 18.0, 0.5), 6.0, 1e-15},
    };
    // EXPECT_* does not stop the test, so every row is checked even after one fails.
    for (const Case& c : cases) check(c);
    // NaN is checked apart from the table because it never compares equal, not even to itself.
    EXPECT_TRUE(std::isnan(real_clamp(nan_value)));
    EXPECT_EQ(int_abs(-5), 5);
    // INT32_MIN has no positive int32 counterpart, so int_abs returns it unchanged.
    EXPECT_EQ(int_abs(INT32_MIN), INT32_MIN);  // wraps
}

// Negating the input must negate the output bit for bit. Agreement with std::asinh only needs a
// relative bound. At 1e-300 that bound is about 1e-315, so the added 1e-300 gives it a floor.
TEST(MathKernels, AsinhIsOddByConstruction) {
    for (double x : {1e-300, 0.7, 3.0, 1e10}) {
        EXPECT_EQ(real_asinh(-x), -real_asinh(x)) << x;
        EXPECT_NEAR(real_asinh(x), std::asinh(x), 1e-15 * std::fabs(std::asinh(x)) + 1e-300) << x;
    }
    // -0.0 == 0.0, so this accepts either signed zero.
    EXPECT_EQ(real_asinh(0.0), 0.0);
}

// 1.0000000000000002 is the double just above 1. Dot products that round a step past ±1 give the
// ends of acos's range instead of NaN, while in-range values and NaN match std::acos.
TEST(MathKernels, AcosOfUnitDotProductsIsClamped) {
    EXPECT_EQ(acos_unit(1.0000000000000002), 0.0);
    EXPECT_EQ(acos_unit(-1.0000000000000002), std::acos(-1.0));
    EXPECT_EQ(acos_unit(0.5), std::acos(0.5));
    EXPECT_TRUE(std::isnan(acos_unit(nan_value)));
}

// The expected values are equal at ±x and exceed 1 at x = 2, so the series grows with |x| rather
// than oscillating.
TEST(MathKernels, J0SeriesAndItsEnd) {
    EXPECT_EQ(real_J0(0.0), 1.0);
    EXPECT_NEAR(real_J0(2.0), 2.27958530233607, 1e-14);
    EXPECT_EQ(real_J0(-2.0), real_J0(2.0));
    // Past |x| of about 800 the terms overflow; the series stops at infinity
    // instead of looping.
    EXPECT_EQ(real_J0(1000.0), inf);
    // Infinite and NaN inputs end at inf and NaN, like the overflow case above, rather than
    // running the series forever.
    EXPECT_EQ(real_J0(inf), inf);
    EXPECT_TRUE(std::isnan(real_J0(nan_value)));
}

// The time is reduced to its fraction of a period of 1: 3.0 acts as 0, 1.55 as 0.55 and -0.05 as
// 0.95. Over the phases 0–0.5, 0.5–0.6, 0.6–0.9 and 0.9–1 the output falls from 1 to -1, stays at
// -1, rises to 1, then stays at 1. So 0.55 gives -1 and 0.75 is midway up, giving 0.
TEST(MathKernels, Cycl4Phases) {
    const Case cases[] = {
        {"falling, t = 0.25", real_cycl4(0.25, 0.5, 0.6, 0.9), 0.0, 1e-15},
        {"start of period", real_cycl4(3.0, 0.5, 0.6, 0.9), 1.0, 0},
        {"low, t = 0.55", real_cycl4(1.55, 0.5, 0.6, 0.9), -1.0, 0},
        {"rising, t = 0.75", real_cycl4(0.75, 0.5, 0.6, 0.9), 0.0, 1e-15},
        {"high, t = 0.95", real_cycl4(-0.05, 0.5, 0.6, 0.9), 1.0, 0},
    };
    for (const Case& c : cases) check(c);
}

// Knots are (x, y) pairs flattened into one array, passed with its element count. 0.5 lies between
// (0, 10) and (1, 20), giving 15. 1.5 lies between (1, 10) and (2, 30), giving 20. Inputs outside
// the knots take the end values, and a trailing unpaired element is ignored.
TEST(MathKernels, ListpolPiecewiseLinear) {
    const double two[] = {0, 10, 1, 20};
    const double three[] = {0, 0, 1, 10, 2, 30};
    const double odd[] = {0, 10, 1, 20, 99};
    const double one[] = {0, 10};
    const Case cases[] = {
        {"between", real_listpol(0.5, two, 4), 15.0, 0},
        {"below first knot", real_listpol(-1, two, 4), 10.0, 0},
        {"on first knot", real_listpol(0, two, 4), 10.0, 0},
        {"past last knot", real_listpol(2, two, 4), 20.0, 0},
        {"second segment", real_listpol(1.5, three, 6), 20.0, 0},
        {"on inner knot", real_listpol(1, three, 6), 10.0, 0},
        {"one point", real_listpol(5, one, 2), 10.0, 0},
        {"unpaired value ignored", real_listpol(0.5, odd, 5), 15.0, 0},
    };
    for (const Case& c : cases) check(c);
}

}  // namespace
