// The real-number printing rule. Expected texts were worked out by hand and
// with an independent script of the same rule over Python's C-style
// formatting.
#include "core/print_real.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Saves and restores the two process-wide settings.
class PrintRealTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_digits_ = print_digits;
        saved_threshold_ = zero_threshold;
    }
    void TearDown() override {
        print_digits = saved_digits_;
        zero_threshold = saved_threshold_;
    }
    void use(int32_t digits, double threshold) {
        print_digits = digits;
        zero_threshold = threshold;
    }
    int32_t saved_digits_ = 0;
    double saved_threshold_ = 0;
};

struct Case {
    int32_t digits;
    double threshold;
    double x;
    const char* plain;   // no flags
    const char* padded;  // pad flag
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const Case kCases[] = {
    // Defaults: 5 digits, zero below 1e-05.
    {5, 1e-5, 1.0, " 1.0", " 1.0    "},
    {5, 1e-5, 123.456, " 123.46", " 123.46 "},
    {5, 1e-5, 0.01, " 0.01", " 0.01   "},
    {5, 1e-5, 0.1, " 0.1", " 0.1    "},
    {5, 1e-5, 0.001, " 1.0000e-003", " 1.0000e-003"},
    {5, 1e-5, 1e6, " 1.0000e+006", " 1.0000e+006"},
    {5, 1e-5, -2.5, "-2.5", "-2.5    "},
    {5, 1e-5, -0.012345, "-0.01235", "-0.01235"},
    {5, 1e-5, 99999.0, " 99999.0", " 99999.0"},
    {5, 1e-5, 99999.5, " 100000.0", " 100000.0"},  // rounds past d digits, stays fixed
    {5, 1e-5, 100000.0, " 100000.0", " 100000.0"},
    {5, 1e-5, 100001.0, " 1.0000e+005", " 1.0000e+005"},
    {5, 1e-5, -123456.0, "-1.2346e+005", "-1.2346e+005"},
    {5, 1e-5, 12345.678, " 12346.0", " 12346.0"},
    {5, 1e-5, 1e300, " 1.0000e+300", " 1.0000e+300"},
    // The zero threshold: below it (either sign) and zero itself print " 0.0";
    // the threshold value itself is printed.
    {5, 1e-5, 1e-6, " 0.0", " 0.0    "},
    {5, 1e-5, -9.99999e-6, " 0.0", " 0.0    "},
    {5, 1e-5, 0.0, " 0.0", " 0.0    "},
    {5, 1e-5, -0.0, " 0.0", " 0.0    "},
    {5, 1e-5, 1e-5, " 1.0000e-005", " 1.0000e-005"},
    {5, 1e-5, -1e-5, "-1.0000e-005", "-1.0000e-005"},
    // Non-numbers keep the sign column and get the same padding.
    {5, 1e-5, kNaN, " nan", " nan    "},
    {5, 1e-5, -kNaN, " nan", " nan    "},
    {5, 1e-5, kInf, " inf", " inf    "},
    {5, 1e-5, -kInf, "-inf", "-inf    "},
    // prpr(1): no digits, everything below 1 is zero; the exponent form then
    // has the formatter's default precision.
    {0, 1.0, 0.5, " 0.0", " 0.0"},
    {0, 1.0, -0.99, " 0.0", " 0.0"},
    {0, 1.0, 1.0, " 1.0", " 1.0"},
    {0, 1.0, -1.0, "-1.0", "-1.0"},
    {0, 1.0, 1.5, " 1.500000e+000", " 1.500000e+000"},
    {0, 1.0, 10.0, " 1.000000e+001", " 1.000000e+001"},
    {0, 1.0, kInf, " inf", " inf"},
    // prpr(0): sixteen digits, no zero threshold; the longest texts.
    {16, 0.0, 1.0 / 3.0, " 0.3333333333333333", " 0.3333333333333333"},
    {16, 0.0, -1.0 / 3.0, "-0.3333333333333333", "-0.3333333333333333"},
    {16, 0.0, 1e-8, " 0.00000001", " 0.00000001        "},
    {16, 0.0, 1e-9, " 1.000000000000000e-009", " 1.000000000000000e-009"},
    {16, 0.0, 1e-300, " 1.000000000000000e-300", " 1.000000000000000e-300"},
    {16, 0.0, 5e-324, " 4.940656458412465e-324", " 4.940656458412465e-324"},
    {16, 0.0, 1.7976931348623157e308, " 1.797693134862316e+308", " 1.797693134862316e+308"},
    {16, 0.0, -1.7976931348623157e308, "-1.797693134862316e+308", "-1.797693134862316e+308"},
    {16, 0.0, 9007199254740992.0, " 9007199254740992.0", " 9007199254740992.0"},
    {16, 0.0, 1e16, " 10000000000000000.0", " 10000000000000000.0"},
    {16, 0.0, 1e17, " 1.000000000000000e+017", " 1.000000000000000e+017"},
    {16, 0.0, -2.5, "-2.5", "-2.5               "},
    // prpr(0.01): two digits.
    {2, 0.01, 0.005, " 0.0", " 0.0 "},
    {2, 0.01, 3.14159, " 3.1", " 3.1 "},
    {2, 0.01, 0.05, " 0.05", " 0.05"},
    {2, 0.01, -0.0999, "-0.1", "-0.1 "},
    {2, 0.01, 99.6, " 100.0", " 100.0"},
    {2, 0.01, 123.0, " 1.2e+002", " 1.2e+002"},
    // Odd digit counts: the lower bound -(d / 2) truncates (7 -> -3).
    {3, 0.001, 999.9, " 1000.0", " 1000.0"},
    {7, 1e-7, 0.0009, " 0.0009", " 0.0009   "},
    {7, 1e-7, 0.00009, " 9.000000e-005", " 9.000000e-005"},
    {7, 1e-7, 1234567.4, " 1234567.0", " 1234567.0"},
    {7, 1e-7, 12345678.0, " 1.234568e+007", " 1.234568e+007"},
};

TEST_F(PrintRealTest, FormatsTableOfValues) {
    for (const Case& c : kCases) {
        use(c.digits, c.threshold);
        SCOPED_TRACE(::testing::Message() << "d=" << c.digits << " z=" << c.threshold
                                          << " x=" << c.x);
        EXPECT_EQ(format_real(c.x, false, false), c.plain);
        EXPECT_EQ(format_real(c.x, false, true), c.padded);
        EXPECT_EQ(format_real(c.x, true, false), std::string(c.plain) + "\n");
        EXPECT_EQ(format_real(c.x, true, true), std::string(c.padded) + "\n");
        EXPECT_LE(format_real(c.x, false, false).size(), 23u);
    }
}

TEST_F(PrintRealTest, PrintWritesTheTextOnStdout) {
    use(5, 1e-5);
    ::testing::internal::CaptureStdout();
    print_real(123.456, true, true);
    print_real(0.001, false, false);
    print_real(-2.5, true, false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), " 123.46 \n 1.0000e-003-2.5\n");
}

TEST_F(PrintRealTest, SetPrintPrecisionSetsDigitsAndThreshold) {
    struct PrecisionCase {
        double x;
        double threshold;
        int32_t digits;
    };
    const PrecisionCase cases[] = {
        {1e-5, 1e-5, 5},  // the defaults belong together
        {1.0, 1.0, 0},
        {5.0, 1.0, 0},    // clamped to 1
        {0.5, 0.5, 0},
        {0.3, 0.3, 1},
        {0.07, 0.07, 1},
        {0.03, 0.03, 2},
        {0.01, 0.01, 2},
        {1e-7, 1e-7, 7},
        {1e-15, 1e-15, 15},
        {2e-16, 2e-16, 16},
        {1e-16, 1e-16, 16},  // at the limit: 16 without the logarithm
        {0.0, 0.0, 16},
        {-3.0, 0.0, 16},     // clamped to 0
        {kNaN, 0.0, 16},     // NaN counts as 0
    };
    for (const PrecisionCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x=" << c.x);
        use(-1, -1.0);
        set_print_precision(c.x);
        EXPECT_EQ(zero_threshold, c.threshold);
        EXPECT_EQ(print_digits, c.digits);
    }
}

}  // namespace
