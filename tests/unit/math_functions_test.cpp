// The math handlers in their two settings: called directly (degree mode,
// Complex results outside the real domain, pushed on the stack) and as Map
// evaluators (radians, NaN outside the domain, written into the buffer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "core/interpreter.h"
#include "core/stacks.h"
#include "core/type_indices.h"
#include "numeric/complex_kernels.h"
#include "numeric/math_functions.h"
#include "test_support.h"

namespace {

// Double closest to pi, used for the expected radian results.
const double pi = 3.141592653589793;

// Value the handler left on the operand stack; only the field that matches type is set, and the
// others stay zero.
struct Pushed {
    int type = 0;
    double real = 0;
    int32_t integer = 0;
    unsigned char boolean = 0;
    Complex complex{};
};

class MathFunctions : public testing::Test {
protected:
    // degree_mode is global; SetUp and TearDown both clear it so that no test starts in degrees.
    void SetUp() override {
        ip = test_interpreter();
        ip->driver.error = 0;
        reset_test_stacks(ip);
        degree_mode = 0;
    }
    void TearDown() override {
        degree_mode = 0;
        reset_test_stacks(ip);
    }

    // Slots over Real arguments (an Int first argument when int_first).
    void fill(std::initializer_list<double> xs, bool int_first) {
        // Each slot points at its own 8-byte buffer. At most 11 values fit, as many as the longest
        // listpol call in OtherHandlers.
        int i = 0;
        for (double x : xs) {
            slots[i].value = buffers[i];
            if (i == 0 && int_first) {
                slots[i].type = static_cast<int16_t>(Inttyp);
                // Truncates toward zero; -2147483648.0 converts exactly to INT32_MIN.
                int32_t n = static_cast<int32_t>(x);
                std::memcpy(buffers[i], &n, 4);
            } else {
                slots[i].type = static_cast<int16_t>(Realtyp);
                std::memcpy(buffers[i], &x, 8);
            }
            ++i;
        }
        argc = i;
    }

    // A null result buffer is the direct-call setting, in which the handler pushes its result onto
    // the stack.
    Pushed direct(BuiltinFn f, std::initializer_list<double> xs, bool int_first = false) {
        fill(xs, int_first);
        f(argc, slots, nullptr, nullptr, nullptr, ip);
        Pushed p;
        // Exactly one operand must be pushed; with any other count the zero-filled Pushed is
        // returned.
        EXPECT_EQ(operand_count(ip->stacks), 1u);
        if (operand_count(ip->stacks) != 1) return p;
        ValueDescriptor d = top_descriptor(ip->stacks);
        unsigned char* v = stack_address(ip->stacks, OPAND, d.offset);
        p.type = d.type;
        if (p.type == Realtyp) std::memcpy(&p.real, v, 8);
        if (p.type == Inttyp) std::memcpy(&p.integer, v, 4);
        if (p.type == Booltyp) p.boolean = *v;
        if (p.type == Complextyp) std::memcpy(&p.complex, v, sizeof(Complex));
        // Both stack tops go back to their bases so that the next call starts on an empty stack.
        for (int i = 0; i < 2; ++i) ip->stacks[i].top = ip->stacks[i].base;
        return p;
    }

    // Passing a result buffer selects the Map setting: the handler writes there and pushes
    // nothing. The buffer is zero-filled, so a handler that writes nothing reads as 0.
    double in_map(BuiltinFn f, std::initializer_list<double> xs, bool int_first = false) {
        fill(xs, int_first);
        alignas(8) unsigned char result[8] = {};
        f(argc, slots, result, nullptr, nullptr, ip);
        EXPECT_EQ(operand_count(ip->stacks), 0u);
        double r;
        std::memcpy(&r, result, 8);
        return r;
    }

    Interpreter* ip = nullptr;
    // Aligned to 8 so that each buffer can hold a double.
    alignas(8) unsigned char buffers[11][8] = {};
    ArgSlot slots[11] = {};
    int argc = 0;
};

// Compares bytes, so a kernel result with NaN parts matches itself, which == on doubles would not.
bool same_bytes(const Complex& a, const Complex& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(MathFunctions, DegreeModeOnlyForDirectCalls) {
    // Degree mode stays on for the whole loop, and in_map must ignore it.
    degree_mode = 1;
    struct {
        const char* what;
        BuiltinFn f;
        std::initializer_list<double> args;
        double direct, map;
    } cases[] = {
        {"sin 90", math_sin, {90}, 1.0, 0.8939966636005579},
        {"cos 60", math_cos, {60}, 0.5000000000000001, std::cos(60.0)},
        {"tan 45", math_tan, {45}, std::tan(45 * 0.017453292519943295), std::tan(45.0)},
        {"sec 60", math_sec, {60}, 1.9999999999999996, 1 / std::cos(60.0)},
        {"cosec 30", math_cosec, {30}, 1 / std::sin(30 * 0.017453292519943295), 1 / std::sin(30.0)},
        {"asin 1", math_asin, {1}, 90.0, pi / 2},
        {"acos 0", math_acos, {0}, 90.0, pi / 2},
        {"atan2 1 1", math_atan2, {1, 1}, 45.0, pi / 4},
        {"asec 2", math_asec, {2}, std::atan(std::sqrt(3.0)) / 0.017453292519943295, std::atan(std::sqrt(3.0))},
        {"acosec -1", math_acosec, {-1}, -90.0, -pi / 2},
        // Functions that do not take angles ignore the mode.
        {"sinh 1", math_sinh, {1}, std::sinh(1.0), std::sinh(1.0)},
        {"vsin 0.25", math_vsin, {0.25}, 1.0, 1.0},
    };
    // sin 90 shows the split: the direct call reads 90 degrees and gives 1.0, while the Map form
    // reads 90 radians and gives 0.8939966636005579. Inverse functions convert the result instead,
    // so asin 1 gives 90 directly and pi/2 in a Map.
    for (auto& c : cases) {
        Pushed p = direct(c.f, c.args);
        EXPECT_EQ(p.type, Realtyp) << c.what;
        EXPECT_EQ(p.real, c.direct) << c.what;
        EXPECT_EQ(in_map(c.f, c.args), c.map) << c.what;
    }
    // With the mode off, direct calls give the radian values as well.
    degree_mode = 0;
    EXPECT_EQ(direct(math_sin, {90}).real, 0.8939966636005579);
    EXPECT_EQ(direct(math_asin, {1}).real, pi / 2);
}

TEST_F(MathFunctions, DegreeBuiltin) {
    // With no arguments, degree pushes the current mode as a Bool (0 here).
    fill({}, false);
    math_degree(0, slots, nullptr, nullptr, nullptr, ip);
    ValueDescriptor d = top_descriptor(ip->stacks);
    EXPECT_EQ(d.type, Booltyp);
    EXPECT_EQ(*stack_address(ip->stacks, OPAND, d.offset), 0);
    // Drops the first result before the next call.
    ip->stacks[0].top = ip->stacks[1].top = 0;
    unsigned char t = 1;
    slots[0] = {static_cast<int16_t>(Booltyp), &t};
    // A Bool argument sets the mode, and the pushed Bool reports the new value.
    math_degree(1, slots, nullptr, nullptr, nullptr, ip);
    d = top_descriptor(ip->stacks);
    EXPECT_EQ(*stack_address(ip->stacks, OPAND, d.offset), 1);
    EXPECT_EQ(degree_mode, 1);
}

// Outside the real domain a direct call pushes the Complex kernel's value
// of (x, 0), never converted to degrees; a Map evaluation gives the real
// formula's NaN or infinity. At the domain's edge and for NaN the real
// formula holds in both settings.
TEST_F(MathFunctions, ComplexFallbackOutsideTheDomain) {
    struct {
        const char* what;
        BuiltinFn f;
        double x;
        // The expected Complex kernel, or null when the result stays Real.
        Complex (*kernel)(Complex&);  // null: a Real result
    } cases[] = {
        {"sqrt -4", math_sqrt, -4, complex_sqrt_kernel},
        {"sqrt 0", math_sqrt, 0, nullptr},
        {"sqrt -0", math_sqrt, -0.0, nullptr},
        {"log -1", math_log, -1, complex_log_kernel},
        {"log 0", math_log, 0, nullptr},
        {"asin 1.5", math_asin, 1.5, complex_asin_kernel},
        {"asin -1", math_asin, -1, nullptr},
        {"acos -2", math_acos, -2, complex_acos_kernel},
        {"acos 1", math_acos, 1, nullptr},
        {"acosh 0.5", math_acosh, 0.5, complex_acosh_kernel},
        {"acosh 1", math_acosh, 1, nullptr},
        {"atanh 1", math_atanh, 1, complex_atanh_kernel},
        {"atanh -3", math_atanh, -3, complex_atanh_kernel},
        {"atanh 0.5", math_atanh, 0.5, nullptr},
        {"asec 0.5", math_asec, 0.5, complex_asec_kernel},
        {"asec -1", math_asec, -1, nullptr},
        {"acosec 0", math_acosec, 0, complex_acosec_kernel},
        {"acosec 1", math_acosec, 1, nullptr},
        {"asech 0", math_asech, 0, complex_asech_kernel},
        {"asech 1.5", math_asech, 1.5, complex_asech_kernel},
        {"asech 1", math_asech, 1, nullptr},
        {"sqrt NaN", math_sqrt, std::numeric_limits<double>::quiet_NaN(), nullptr},
        {"asin NaN", math_asin, std::numeric_limits<double>::quiet_NaN(), nullptr},
    };
    for (auto& c : cases) {
        // Degrees are on for the Complex cases, so any conversion would show in the compared
        // bytes; they are off for the Real cases, where the direct and Map values must agree.
        degree_mode = c.kernel ? 1 : 0;  // degrees must not touch a Complex result
        Pushed p = direct(c.f, {c.x});
        double m = in_map(c.f, {c.x});
        if (c.kernel) {
            EXPECT_EQ(p.type, Complextyp) << c.what;
            // The expectation is the kernel applied to (x, 0); the kernel takes a non-const
            // reference, which is why z is a named variable.
            Complex z = complex_cartesian(c.x, 0.0);
            EXPECT_TRUE(same_bytes(p.complex, c.kernel(z))) << c.what;
            // A Map result has no Complex form, so the real formula's NaN or infinity is kept.
            EXPECT_TRUE(std::isnan(m) || std::isinf(m)) << c.what << " in a Map: " << m;
        } else {
            EXPECT_EQ(p.type, Realtyp) << c.what;
            // A NaN input gives NaN in both settings, and == alone cannot match two NaNs.
            EXPECT_TRUE(p.real == m || (std::isnan(p.real) && std::isnan(m))) << c.what;
        }
    }
}

TEST_F(MathFunctions, FallbackValues) {
    // sqrt -4 comes back in polar form: re holds 2 and im holds pi/2.
    Pushed p = direct(math_sqrt, {-4});
    EXPECT_EQ(p.complex.polar, 1);
    EXPECT_EQ(p.complex.re, 2.0);
    EXPECT_NEAR(p.complex.im, pi / 2, 1e-15);
    // log -1 comes back in cartesian form: re 0 and im pi.
    p = direct(math_log, {-1});
    EXPECT_EQ(p.complex.polar, 0);
    EXPECT_EQ(p.complex.re, 0.0);
    EXPECT_EQ(p.complex.im, pi);
    // atanh 1 gives NaN parts in a direct call, while the Map form keeps the real formula's
    // +infinity.
    p = direct(math_atanh, {1});
    EXPECT_TRUE(std::isnan(p.complex.re) && std::isnan(p.complex.im));
    EXPECT_EQ(in_map(math_atanh, {1}), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(in_map(math_sqrt, {-4})));
    // log 0 lies on the domain's edge, so it stays Real at -infinity.
    EXPECT_EQ(direct(math_log, {0}).real, -std::numeric_limits<double>::infinity());
}

TEST_F(MathFunctions, OtherHandlers) {
    // An Int argument of INT32_MIN: abs returns INT32_MIN unchanged, still as an Int.
    Pushed p = direct(math_abs_int, {-2147483648.0}, true);
    EXPECT_EQ(p.type, Inttyp);
    EXPECT_EQ(p.integer, INT32_MIN);
    // jn takes the order as its Int first argument, then x; order 0 at x = 0 gives 1.
    EXPECT_EQ(direct(math_jn, {0, 0}, true).real, 1.0);
    EXPECT_NEAR(direct(math_jn, {1, 1}, true).real, 0.440050585744934, 1e-15);
    EXPECT_NEAR(in_map(math_jn, {2, 3}, true), 0.486091260585891, 1e-15);
    EXPECT_EQ(direct(math_J0, {0}).real, 1.0);
    EXPECT_EQ(direct(math_hypot, {3, 4}).real, 5.0);
    EXPECT_EQ(direct(math_hypot3, {2, 1, 2}).real, 3.0);
    // listpol takes x followed by (x, y) pairs and interpolates between them: at 0.5, between
    // (0,10) and (1,20), it gives 15. The unpaired trailing 99 does not change the result.
    EXPECT_EQ(direct(math_listpol, {0.5, 0, 10, 1, 20, 99}).real, 15.0);
    // With a single pair, x = 5 lies outside it and the pair's y, 10, is returned.
    EXPECT_EQ(in_map(math_listpol, {5, 0, 10}), 10.0);
    // x = 6.5 falls between (3,3) and (10,100): 3 + (6.5 - 3) / 7 * 97 = 51.5.
    EXPECT_EQ(direct(math_listpol, {6.5, 0, 0, 1, 1, 2, 2, 3, 3, 10, 100}).real, 51.5);
    EXPECT_EQ(direct(math_cycl4, {1.55, 0.5, 0.6, 0.9}).real, -1.0);
    EXPECT_EQ(direct(math_vatan2, {0, -1}).real, 1.0);
    // sinc at 0 gives the limit value 1.
    EXPECT_EQ(direct(math_sinc, {0}).real, 1.0);
    // fract measures from the floor: -1.25 - (-2) = 0.75, matching floor -2 on the next line.
    EXPECT_EQ(direct(math_fract, {-1.25}).real, 0.75);
    EXPECT_EQ(direct(math_floor, {-1.25}).real, -2.0);
    EXPECT_EQ(direct(math_abs, {-1.25}).real, 1.25);
}

}  // namespace
