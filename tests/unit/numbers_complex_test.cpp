// Complex and Dual as language types: the handlers of their operators and
// built-ins (called directly and as Map evaluators), conversions, printers.
#include <cmath>

#include "numbers_test_support.h"
#include "numeric/complex_kernels.h"
#include "numeric/numeric_values.h"
#include "numeric/quat_kernels.h"

using namespace numbers_test;
using NumbersComplex = NumbersTest;

namespace {

const double kPi = std::acos(-1.0);

Arg cart(double re, double im) { return arg(Complextyp, complex_cartesian(re, im)); }
Arg polar(double r, double t) { return arg(Complextyp, complex_polar(r, t)); }
Arg dual(double a0, double a1) { return arg(Dualtyp, dual_make(a0, a1)); }

// form is the stored polar flag, 0 for cartesian and 1 for polar. An ASSERT failure here leaves
// only this helper, and the calling test goes on.
void expect_complex(const Result& r, int form, double a, double b) {
    ASSERT_EQ(r.type, Complextyp);
    Complex c = r.as<Complex>();
    EXPECT_EQ(c.polar, form);
    EXPECT_NEAR(c.re, a, 1e-12);
    EXPECT_NEAR(c.im, b, 1e-12);
}

// Records a failure on a wrong type but still reads the bytes as a double.
double as_real(const Result& r) {
    EXPECT_EQ(r.type, Realtyp);
    return r.as<double>();
}

}  // namespace

// The polar form is part of the value: pcmplx folds a negative modulus into
// the angle, a Real factor may make it negative again, and abs/arg report
// what is stored.
TEST_F(NumbersComplex, PolarFormsAndTheirParts) {
    Result p = call_function("pcmplx", {real(-2), real(0)});
    // Modulus −2 at angle 0 becomes modulus 2 at angle π.
    expect_complex(p, 1, 2, kPi);
    EXPECT_DOUBLE_EQ(as_real(call_function("abs", {arg(Complextyp, p.as<Complex>())})), 2);
    EXPECT_DOUBLE_EQ(as_real(call_function("arg", {arg(Complextyp, p.as<Complex>())})), kPi);
    // The angle is reduced with fmod and keeps its sign.
    expect_complex(call_function("pcmplx", {real(1), real(-7)}), 1, 1, std::fmod(-7.0, 2 * kPi));

    Result scaled = call_operator("*", {real(-1), polar(2, 1)});
    // A Real factor scales the stored modulus, so −1 times modulus 2 leaves modulus −2 with the
    // angle unchanged, and abs reports that −2.
    expect_complex(scaled, 1, -2, 1);
    EXPECT_DOUBLE_EQ(as_real(call_function("abs", {arg(Complextyp, scaled.as<Complex>())})), -2);
    expect_complex(call_operator("/", {polar(6, 1), real(3)}), 1, 2, 1);
    expect_complex(call_operator("*", {real(2), cart(1, 1)}), 0, 2, 2);
    expect_complex(call_operator("/", {cart(2, 4), real(2)}), 0, 1, 2);

    struct Case { Arg z; double re, im, abs, arg; };
    const Case cases[] = {
        {cart(0, 0), 0, 0, 0, 0},
        {cart(-0.0, -0.0), -0.0, -0.0, 0, 0},  // no -pi from the signed zeros
        {cart(-1, 0), -1, 0, 1, kPi},
        {cart(3, 4), 3, 4, 5, std::atan2(4.0, 3.0)},
        {polar(2, kPi / 2), 2 * std::cos(kPi / 2), 2, 2, kPi / 2},
    };
    // The polar row expects re = 2·cos(π/2), a tiny nonzero value, because π/2 is not exact in a
    // double.
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(as_real(call_function("re", {c.z})), c.re);
        EXPECT_DOUBLE_EQ(as_real(call_function("im", {c.z})), c.im);
        EXPECT_DOUBLE_EQ(as_real(call_function("abs", {c.z})), c.abs);
        EXPECT_DOUBLE_EQ(as_real(call_function("arg", {c.z})), c.arg);
    }
}

TEST_F(NumbersComplex, FunctionsKeepTheFormsTheKernelsGive) {
    // norm divides by the modulus and keeps the form: 3 + 4i becomes 0.6 + 0.8i, and polar(5, 1)
    // becomes polar(1, 1).
    expect_complex(call_function("norm", {cart(3, 4)}), 0, 0.6, 0.8);
    expect_complex(call_function("norm", {polar(5, 1)}), 1, 1, 1);
    // mularg multiplies the angle by the Real: 2 · 1 = 2.
    expect_complex(call_function("mularg", {real(2), polar(1, 1)}), 1, 1, 2);
    expect_complex(call_function("mulpol", {cart(1, 0), cart(4, 0), real(0.5)}), 1, 2, 0);
    // linpol interpolates linearly and answers in cartesian form even from a polar start: halfway
    // from 2i to 2 is 1 + i.
    expect_complex(call_function("linpol", {cart(0, 0), cart(2, 2), real(0.5)}), 0, 1, 1);
    expect_complex(call_function("linpol", {polar(2, kPi / 2), cart(2, 0), real(0.5)}), 0, 1, 1);
    // Both zero powers give 1, including 0^0, but 0^0 comes back cartesian while (1 + 2i)^0 comes
    // back polar.
    expect_complex(call_operator("^", {cart(0, 0), cart(0, 0)}), 0, 1, 0);
    expect_complex(call_operator("^", {cart(1, 2), cart(0, 0)}), 1, 1, 0);
    // A polar operand makes the product polar: 2i · i = −2, which is modulus 2 at angle π.
    expect_complex(call_operator("*", {polar(2, kPi / 2), cart(0, 1)}), 1, 2, kPi);
    expect_complex(call_function("sqrt", {cart(-4, 0)}), 1, 2, kPi / 2);
    expect_complex(call_function("log", {cart(-1, 0)}), 0, 0, kPi);
    // The angle 7 is reduced by one turn to 7 − 2π ≈ 0.717.
    expect_complex(call_function("exp", {cart(0, 7)}), 1, 1, 7 - 2 * kPi);
    expect_complex(call_function("asin", {cart(2, 0)}), 0, kPi / 2, -1.3169578969248166);
    expect_complex(call_operator("-", {cart(1, 2)}), 0, -1, -2);
    // Unary / is the reciprocal: modulus 1/4, angle negated.
    expect_complex(call_operator("/", {polar(4, 1)}), 1, 0.25, -1);
}

TEST_F(NumbersComplex, ConversionsWithRealAndInt) {
    expect_complex(convert(Complextyp, integer(1)), 0, 1, 0);
    expect_complex(convert(Complextyp, real(2.5)), 0, 2.5, 0);
    // Complex to Int keeps the real part, truncated toward zero; a NaN real part gives 0.
    EXPECT_EQ(convert(Inttyp, cart(2.7, 5)).as<int32_t>(), 2);
    EXPECT_EQ(convert(Inttyp, cart(-2.7, 5)).as<int32_t>(), -2);  // toward zero
    EXPECT_EQ(convert(Inttyp, cart(NAN, 0)).as<int32_t>(), 0);
    // A polar value converts through its real part, 2·cos π ≈ −2.
    EXPECT_NEAR(convert(Realtyp, polar(2, kPi)).as<double>(), -2, 1e-15);
    EXPECT_EQ(conversion_class(Complextyp, Realtyp), 0);
    EXPECT_EQ(conversion_class(Realtyp, Complextyp), 1);
    EXPECT_EQ(conversion_class(Dualtyp, Inttyp), 0);
    EXPECT_EQ(conversion_class(Realtyp, Dualtyp), -1);  // nothing converts out of Dual
    Dual d = convert(Dualtyp, integer(3)).as<Dual>();
    EXPECT_EQ(d.a0, 3);
    EXPECT_EQ(d.a1, 0);
}

TEST_F(NumbersComplex, DualArithmeticAndSqrtFallback) {
    auto dual_of = [](const Result& r) {
        EXPECT_EQ(r.type, Dualtyp);
        return r.as<Dual>();
    };
    // Dual division: (3 + 10e)/(3 + 4e) = 1 + (10·3 − 3·4)/9 e = 1 + 2e.
    Dual q = dual_of(call_operator("/", {dual(3, 10), dual(3, 4)}));
    EXPECT_DOUBLE_EQ(q.a0, 1);
    EXPECT_DOUBLE_EQ(q.a1, 2);
    // sqrt(4 + e) = 2 + 1/(2·2) e = 2 + 0.25e.
    Dual s = dual_of(call_function("sqrt", {dual(4, 1)}));
    EXPECT_DOUBLE_EQ(s.a0, 2);
    EXPECT_DOUBLE_EQ(s.a1, 0.25);
    // abs(−3 + e) is 3, the size of the real part alone.
    EXPECT_DOUBLE_EQ(as_real(call_function("abs", {dual(-3, 1)})), 3);
    Dual m = dual_of(call_operator("*", {real(2), dual(1, -3)}));
    EXPECT_EQ(m.a0, 2);
    EXPECT_EQ(m.a1, -6);

    // Called directly, a negative real part yields the DualQuat identity;
    // inside a Map the kernel's value stands.
    Overload* o = exact_overload(function_chain("sqrt"), {dual(-4, 1)});
    ASSERT_NE(o, nullptr);
    Result direct = call_direct(o->handler, {dual(-4, 1)});
    ASSERT_EQ(direct.type, DualQuattyp);
    DualQuat id = dualquat_identity;
    EXPECT_EQ(std::memcmp(direct.bytes.data(), &id, sizeof id), 0);
    Dual in_map;
    // The Map call supplies a result buffer the size of one Dual, and the kernel's NaN real part
    // is left there.
    std::vector<unsigned char> b = call_map(o->handler, {dual(-4, 1)}, sizeof(Dual));
    std::memcpy(&in_map, b.data(), sizeof in_map);
    EXPECT_TRUE(std::isnan(in_map.a0));
}

TEST_F(NumbersComplex, Printers) {
    struct Case { Arg v; const char* text; };
    const Case cases[] = {
        {cart(1, -2), " 1.0 - 2.0 i\n"},
        {cart(1.5, 0), " 1.5 + 0.0 i\n"},
        {polar(2, kPi / 2), " 0.0 + 2.0 i\n"},  // shown in cartesian form
        {polar(-2, 0), "-2.0 + 0.0 i\n"},
        {dual(1, -2), " 1.0 - 2.0 e\n"},
        {dual(-0.5, 3), "-0.5 + 3.0 e\n"},
    };
    // Each value prints with one decimal, a leading space for a non-negative real part, the sign
    // of the second part, then i or e and a newline.
    for (const Case& c : cases) EXPECT_EQ(printed(c.v), c.text);
}
