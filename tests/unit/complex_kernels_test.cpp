// Complex and Dual kernels: forms of operands and results, branch cuts and
// signed zeros, the special cases of zero, NaN and unreduced polar values.
#include "numeric/complex_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// acosh(2) = log(2 + sqrt 3), the imaginary size of asin(2) and friends.
constexpr double kAcosh2 = 1.3169578969248166;

Complex C(double re, double im) { return complex_cartesian(re, im); }
Complex P(double r, double t) { return complex_polar(r, t); }

// Tolerance 0 means bit-exact, so the sign of a zero counts.
constexpr double kExact = 0.0;
constexpr double kNear = 1e-12;

// Compares one double against its expected value in one of three ways. A NaN expectation accepts
// any NaN, whatever its sign or payload, and ignores tol. A tol of kExact compares the raw 64-bit
// patterns, so +0 and -0 differ. Any other tol is relative with a floor of 1. For example, want
// 1000 with tol 1e-12 allows an absolute error of 1e-9, and want 0 allows 1e-12.
void expect_part(const char* what, double got, double want, double tol) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << what << ": got " << got;
    } else if (tol == kExact) {
        // bit_cast compares the bit patterns, so -0.0 against 0.0 fails here even though == would
        // call them equal.
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
            << what << ": got " << got << " want " << want
            << (std::signbit(got) ? " (got negative sign)" : "");
    } else {
        // fmax(1, |want|) keeps the bound absolute near zero and relative for large values.
        EXPECT_NEAR(got, want, tol * std::fmax(1.0, std::fabs(want))) << what;
    }
}

// want_im_tol separate, since many results are exact in one part only.
void expect_complex(const std::string& ctx, const Complex& got, int polar,
                    double re, double im, double re_tol, double im_tol) {
    // SCOPED_TRACE attaches ctx to every failure raised below, so a row name shows up in each
    // message.
    SCOPED_TRACE(ctx);
    // The form flag is checked first and exactly, with 1 for polar and 0 for cartesian in every
    // expectation in this file.
    EXPECT_EQ(got.polar, polar);
    expect_part("first", got.re, re, re_tol);
    expect_part("second", got.im, im, im_tol);
}

// memcmp covers the whole struct, padding included. A match therefore also needs both values'
// padding bytes to be equal, not just the flag and the two parts.
void expect_same_bytes(const std::string& ctx, const Complex& got,
                       const Complex& want) {
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
        << ctx << ": got (" << int(got.polar) << ", " << got.re << ", "
        << got.im << ")";
}

// Treats the bytes between the start of the struct and the re field as padding that must be zero.
bool padding_is_zero(const Complex& c) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&c);
    // Starts at byte 1, so byte 0 is never inspected; only bytes 1 up to the offset of re are
    // checked.
    for (size_t k = 1; k < offsetof(Complex, re); ++k)
        if (b[k] != 0) return false;
    return true;
}

}  // namespace

// ---- forms ---------------------------------------------------------------

TEST(ComplexForms, ToPolarAngleRules) {
    // One conversion case: the input, the expected modulus r and angle t, and one tolerance used
    // for both parts.
    struct Row {
        const char* name;
        Complex in;
        double r, t;
        double tol;
    };
    // Worked case: 3+4i has modulus sqrt(9+16) = 5 exactly, and its angle is whatever atan2(4, 3)
    // gives, bit for bit.
    const Row rows[] = {
        {"3+4i", C(3, 4), 5, std::atan2(4.0, 3.0), kExact},
        // Zero modulus always takes angle +0, whatever the zero signs.
        {"-0+0i", C(-0.0, 0.0), 0, 0.0, kExact},
        {"-0-0i", C(-0.0, -0.0), 0, 0.0, kExact},
        // The sign of a zero imaginary part picks the side of the cut.
        {"-1+0i", C(-1, 0.0), 1, kPi, kExact},
        {"-1-0i", C(-1, -0.0), 1, -kPi, kExact},
        // A NaN modulus is not zero: the angle comes from atan2.
        {"NaN", C(kNaN, 0), kNaN, kNaN, kExact},
        // Polar values are kept as stored, not normalised or reduced.
        {"polar -2 at 7", P(-2, 7), -2, 7, kExact},
    };
    // Every row expects a polar result (flag 1), whatever form the input had.
    for (const Row& row : rows) {
        Complex p = complex_to_polar(row.in);
        expect_complex(row.name, p, 1, row.r, row.t, row.tol, row.tol);
    }
}

TEST(ComplexForms, ToCartesianAndRealPart) {
    // cos(pi/2) is not exactly zero in doubles, so the first part is only near 0; with want 0 the
    // kNear bound is 1e-12 absolute.
    expect_complex("polar 2 at pi/2", complex_to_cartesian(P(2, kPi / 2)), 0,
                   0, 2, kNear, kNear);
    // A negative modulus points the other way.
    expect_complex("polar -2 at 0", complex_to_cartesian(P(-2, 0)), 0, -2,
                   -0.0, kExact, kExact);
    // A cartesian input comes back byte for byte, so the -0.0 imaginary part survives.
    expect_same_bytes("cartesian stays", complex_to_cartesian(C(1, -0.0)),
                      C(1, -0.0));
    // For a polar value, the real part is the modulus times cos of the angle, here 2 cos(pi),
    // about -2.
    EXPECT_NEAR(complex_real_part(P(2, kPi)), -2, 1e-15);
    // For a cartesian value, the real part is the stored first part as is.
    EXPECT_EQ(complex_real_part(C(-3, 9)), -3);
}

TEST(ComplexForms, MadeValuesAndResultsHaveZeroPadding) {
    // Left uninitialised on purpose and then filled with 0xAB. After the three fields are set,
    // only the padding bytes still hold 0xAB.
    Complex garbage;
    std::memset(&garbage, 0xAB, sizeof garbage);
    garbage.polar = 1;
    garbage.re = 2;
    garbage.im = 1;
    // Separate copies are needed because several kernels take a non-const reference and rewrite
    // their operand, which would spoil the input for later checks.
    Complex g1 = garbage, g2 = garbage, g3 = garbage, g4 = garbage;
    // Conversions and fresh results are built from zeroed bytes even when
    // the operand's padding is not zero.
    EXPECT_TRUE(padding_is_zero(complex_to_cartesian(garbage)));
    // The result must have clean padding even though the operand started with 0xAB padding.
    EXPECT_TRUE(padding_is_zero(complex_neg_kernel(g1)));
    EXPECT_TRUE(padding_is_zero(g1));  // converted in place
    EXPECT_TRUE(padding_is_zero(complex_sqrt_kernel(g2)));
    EXPECT_TRUE(padding_is_zero(complex_log_kernel(g3)));
    EXPECT_TRUE(padding_is_zero(complex_asin_kernel(g4)));
    Complex g5 = garbage, g6 = garbage, g7 = garbage;
    EXPECT_TRUE(padding_is_zero(complex_norm_kernel(g5)));  // in place
    EXPECT_TRUE(padding_is_zero(complex_conj_kernel(g6)));  // in place
    EXPECT_TRUE(padding_is_zero(complex_to_polar(g7)));     // form kept
    // The shared constants are checked as well, since later byte compares against C(...) values
    // depend on their padding.
    for (const Complex* k : {&complex_one, &complex_zero, &complex_i,
                             &complex_two, &complex_two_i})
        EXPECT_TRUE(padding_is_zero(*k));
    // Byte equality with a freshly built value shows the constant is cartesian with those exact
    // parts.
    expect_same_bytes("one", complex_one, C(1, 0));
    expect_same_bytes("2i", complex_two_i, C(0, 2));
}

// ---- basic kernels: result form, operand effects ----------------------------

TEST(ComplexKernels, BinaryKernelsFormsAndOperands) {
    using Fn = Complex (*)(Complex&, Complex&);
    // One binary case, with the expected result and the state of both operands after the call, all
    // checked with one tolerance.
    struct Row {
        const char* name;
        Fn fn;
        Complex a, b;
        Complex want;       // result
        Complex a_after;    // operands as the kernel leaves them
        Complex b_after;
        double tol;
    };
    // Worked cases. In polar*cart, b is rewritten to P(1, pi/2); the moduli multiply (2*1 = 2) and
    // the angles add (pi/2 + pi/2 = pi). In cart*polar, b becomes roughly C(0, 2), and i*2i = -2.
    // In polar/cart, the moduli divide (6/3 = 2) and the angles subtract (1 - pi/2). In cart/cart,
    // (1+2i)(3-4i) = 11+2i, and dividing by 25 gives 0.44+0.08i. In polar+cart, a becomes about
    // C(0, 2), and adding 1+1i gives 1+3i.
    const Row rows[] = {
        // The product and quotient follow the first operand's form.
        {"polar*cart", complex_mul_kernel, P(2, kPi / 2), C(0, 1),
         P(2, kPi), P(2, kPi / 2), P(1, kPi / 2), kExact},
        {"cart*polar", complex_mul_kernel, C(0, 1), P(2, kPi / 2),
         C(-2, 0), C(0, 1), C(0, 2), kNear},
        {"angles add unreduced", complex_mul_kernel, P(1, 3), P(1, 4),
         P(1, 7), P(1, 3), P(1, 4), kExact},
        {"negative modulus kept", complex_mul_kernel, P(-2, 0.5), C(3, 0),
         P(-6, 0.5), P(-2, 0.5), P(3, 0), kExact},
        {"cart*cart", complex_mul_kernel, C(1, 2), C(3, 4), C(-5, 10),
         C(1, 2), C(3, 4), kExact},
        {"polar/cart", complex_div_kernel, P(6, 1), C(0, 3),
         P(2, 1 - kPi / 2), P(6, 1), P(3, kPi / 2), kExact},
        {"cart/cart", complex_div_kernel, C(1, 2), C(3, 4), C(0.44, 0.08),
         C(1, 2), C(3, 4), kNear},
        {"cart/polar", complex_div_kernel, C(1, 2), P(5, 0), C(0.2, 0.4),
         C(1, 2), C(5, 0), kNear},
        {"cart/0", complex_div_kernel, C(1, 0), C(0, 0), C(kNaN, kNaN),
         C(1, 0), C(0, 0), kExact},
        // Sums are cartesian and rewrite both operands into cartesian form.
        {"polar+cart", complex_add_kernel, P(2, kPi / 2), C(1, 1), C(1, 3),
         C(0, 2), C(1, 1), kNear},
        {"cart-polar", complex_sub_kernel, C(1, 1), P(2, kPi), C(3, 1),
         C(1, 1), C(-2, 0), kNear},
        {"-0 + -0", complex_add_kernel, C(-0.0, -0.0), C(-0.0, -0.0),
         C(-0.0, -0.0), C(-0.0, -0.0), C(-0.0, -0.0), kExact},
        {"0 - 0", complex_sub_kernel, C(0, -0.0), C(0, 0), C(0, -0.0),
         C(0, -0.0), C(0, 0), kExact},
    };
    for (const Row& row : rows) {
        // These are copies, because kernels may convert their operands in place; the after-states
        // below are checked on these copies.
        Complex a = row.a, b = row.b;
        // Called through the function pointer, so every binary kernel shares the signature
        // Complex(Complex&, Complex&).
        Complex got = row.fn(a, b);
        expect_complex(std::string(row.name) + " result", got,
                       row.want.polar, row.want.re, row.want.im, row.tol,
                       row.tol);
        // Checking operands separately catches a kernel that rewrites an operand's form without
        // changing its value.
        expect_complex(std::string(row.name) + " a", a, row.a_after.polar,
                       row.a_after.re, row.a_after.im, row.tol, row.tol);
        expect_complex(std::string(row.name) + " b", b, row.b_after.polar,
                       row.b_after.re, row.b_after.im, row.tol, row.tol);
    }
}

TEST(ComplexKernels, UnaryKernelsFormsAndOperands) {
    using Fn = Complex (*)(Complex&);
    // One unary case, with the result and the state of the operand after the call.
    struct Row {
        const char* name;
        Fn fn;
        Complex in;
        Complex want;
        Complex in_after;
        double tol;
    };
    // The angle of 1+2i. Together with modulus sqrt(5), P(sqrt(5), t12) is the polar form of the
    // cartesian C(1, 2) used in the sin, cos and tan rows.
    const double t12 = std::atan2(2.0, 1.0);
    // Worked angles. exp(7i) becomes 7 - 2pi through fmod. For sqrt_upper(-i), the angle -pi/2 is
    // raised to 3pi/2 and halved to 3pi/4. For sqrt_upper(4-0i), the angle -0 is not moved up, so
    // it halves to -0. For sqrt_upper(P(9, -3)), the angle -3 moves to 2pi - 3 before halving. A
    // reciprocal of zero gives modulus 1/0 = inf with angle -0. neg of a polar value leaves the
    // operand converted to cartesian.
    const Row rows[] = {
        {"neg cart", complex_neg_kernel, C(1, -0.0), C(-1, 0), C(1, -0.0),
         kExact},
        {"neg zero", complex_neg_kernel, C(0, 0), C(-0.0, -0.0), C(0, 0),
         kExact},
        {"neg polar", complex_neg_kernel, P(2, 0), C(-2, -0.0), C(2, 0),
         kExact},
        {"recip cart", complex_recip_kernel, C(0, 2), P(0.5, -kPi / 2),
         P(2, kPi / 2), kExact},
        {"recip negative modulus", complex_recip_kernel, P(-4, 1),
         P(-0.25, -1), P(-4, 1), kExact},
        {"recip zero", complex_recip_kernel, C(0, 0), P(kInf, -0.0), P(0, 0),
         kExact},
        // norm works in place.
        {"norm cart", complex_norm_kernel, C(3, 4), C(0.6, 0.8),
         C(0.6, 0.8), kNear},
        {"norm zero", complex_norm_kernel, C(0, 0), C(kNaN, kNaN),
         C(kNaN, kNaN), kExact},
        {"norm negative modulus", complex_norm_kernel, P(-3, 1), P(1, 1),
         P(1, 1), kExact},
        // exp reduces the angle with fmod: the sign of im is kept.
        {"exp 7i", complex_exp_kernel, C(0, 7), P(1, 7 - kTwoPi), C(0, 7),
         kExact},
        {"exp -7i", complex_exp_kernel, C(0, -7), P(1, -(7 - kTwoPi)),
         C(0, -7), kExact},
        {"exp 1+2i", complex_exp_kernel, C(1, 2), P(std::exp(1.0), 2),
         C(1, 2), kExact},
        {"exp polar", complex_exp_kernel, P(2, kPi / 2), P(1, 2), C(0, 2),
         kNear},
        // log is in place; its angle is atan2's for cartesian operands and
        // the stored one for polar operands.
        {"log -1+0i", complex_log_kernel, C(-1, 0.0), C(0, kPi), C(0, kPi),
         kExact},
        {"log -1-0i", complex_log_kernel, C(-1, -0.0), C(0, -kPi),
         C(0, -kPi), kExact},
        {"log polar 3pi", complex_log_kernel, P(1, 3 * kPi), C(0, 3 * kPi),
         C(0, 3 * kPi), kExact},
        {"log zero", complex_log_kernel, C(0, 0), C(-kInf, 0), C(-kInf, 0),
         kExact},
        {"log 1+2i", complex_log_kernel, C(1, 2),
         C(0.8047189562170503, 1.1071487177940904),
         C(0.8047189562170503, 1.1071487177940904), kNear},
        // sqrt halves the angle: the zero sign decides the side of the cut.
        {"sqrt -4+0i", complex_sqrt_kernel, C(-4, 0.0), P(2, kPi / 2),
         P(2, kPi / 2), kExact},
        {"sqrt -4-0i", complex_sqrt_kernel, C(-4, -0.0), P(2, -kPi / 2),
         P(2, -kPi / 2), kExact},
        {"sqrt unreduced", complex_sqrt_kernel, P(4, 3 * kPi),
         P(2, 1.5 * kPi), P(2, 1.5 * kPi), kExact},
        {"sqrt negative modulus", complex_sqrt_kernel, P(-4, 1),
         P(kNaN, 0.5), P(kNaN, 0.5), kExact},
        // sqrt_upper moves negative angles up by 2pi before halving.
        {"sqrt_upper -i", complex_sqrt_upper_kernel, C(0, -1),
         P(1, 3 * kPi / 4), P(1, 3 * kPi / 4), kNear},
        {"sqrt_upper -4-0i", complex_sqrt_upper_kernel, C(-4, -0.0),
         P(2, kPi / 2), P(2, kPi / 2), kExact},
        {"sqrt_upper 4-0i", complex_sqrt_upper_kernel, C(4, -0.0),
         P(2, -0.0), P(2, -0.0), kExact},
        {"sqrt_upper polar", complex_sqrt_upper_kernel, P(9, -3),
         P(3, (kTwoPi - 3) / 2), P(3, (kTwoPi - 3) / 2), kNear},
        {"conj polar", complex_conj_kernel, P(2, 1), P(2, -1), P(2, -1),
         kExact},
        {"conj cart", complex_conj_kernel, C(1, 0), C(1, -0.0), C(1, -0.0),
         kExact},
        // These work on copies: a polar operand stays polar.
        {"sqr polar", complex_sqr_kernel, P(2, 1), P(4, 2), P(2, 1), kExact},
        {"sqr cart", complex_sqr_kernel, C(1, 2), C(-3, 4), C(1, 2), kExact},
        {"sin", complex_sin_kernel, C(1, 2),
         C(3.165778513216168, 1.9596010414216063), C(1, 2), kNear},
        {"sin polar", complex_sin_kernel, P(std::sqrt(5.0), t12),
         C(3.165778513216168, 1.9596010414216063), P(std::sqrt(5.0), t12),
         kNear},
        {"cos", complex_cos_kernel, C(1, 2),
         C(2.0327230070196656, -3.0518977991518), C(1, 2), kNear},
        {"tan polar", complex_tan_kernel, P(std::sqrt(5.0), t12),
         C(0.0338128260798967, 1.0147936161466335), P(std::sqrt(5.0), t12),
         kNear},
        {"sin 0", complex_sin_kernel, C(0, 0), C(0, 0), C(0, 0), kExact},
        {"cos 0", complex_cos_kernel, C(0, 0), C(1, 0), C(0, 0), kExact},
    };
    // Each row runs on a fresh copy of its input, so in-place kernels cannot affect other rows.
    for (const Row& row : rows) {
        Complex a = row.in;
        Complex got = row.fn(a);
        expect_complex(std::string(row.name) + " result", got,
                       row.want.polar, row.want.re, row.want.im, row.tol,
                       row.tol);
        // For in-place kernels the expected after-state equals the result; for copy-based kernels
        // it equals the input.
        expect_complex(std::string(row.name) + " operand", a,
                       row.in_after.polar, row.in_after.re, row.in_after.im,
                       row.tol, row.tol);
    }
}

TEST(ComplexKernels, Power) {
    // One power case, z^w, with a single tolerance for both parts.
    struct Row {
        const char* name;
        Complex z, w;
        Complex want;
        double tol;
    };
    // (1+2i)^(0.5-i) = 4.382565059863358 - 1.1243974773611554i
    const double pr = std::hypot(4.382565059863358, -1.1243974773611554);
    const double pt = std::atan2(-1.1243974773611554, 4.382565059863358);
    // A zero base gives 1 when the exponent is also zero, and 0 otherwise. z^0 gives the polar
    // P(1, 0), but the zero-base cases give cartesian results.
    const Row rows[] = {
        {"0^0", C(0, 0), C(0, 0), C(1, 0), kExact},
        {"-0^0", C(-0.0, -0.0), P(0, 3), C(1, 0), kExact},
        {"polar 0 ^ polar 0", P(0, 5), P(0, 1), C(1, 0), kExact},
        // No pole: 0^w is 0 even for a negative real part.
        {"0^-1", C(0, 0), C(-1, 0), C(0, 0), kExact},
        {"0^NaN", C(0, 0), C(kNaN, 0), C(0, 0), kExact},
        {"z^0", C(1, 2), C(0, 0), P(1, 0), kExact},
        {"z^w", C(1, 2), C(0.5, -1), P(pr, pt), kNear},
        // The product w*log z follows w's form; the result is polar anyway.
        {"-1 ^ polar 0.5", C(-1, 0), P(0.5, 0), P(1, kPi / 2), kNear},
        // Worked step by step with w polar: log z turned polar, moduli
        // multiplied and angles added, then exp. The cartesian product
        // gives other last bits.
        {"z ^ polar w", C(1, 2), P(2, 1),
         P(0.37021031032481844, 2.5506853154892903), kExact},
        {"NaN^2", C(kNaN, 0), C(2, 0), P(kNaN, kNaN), kExact},
    };
    for (const Row& row : rows) {
        // Copies are passed because the kernel takes references; the two checks below then prove
        // it leaves both bytewise unchanged.
        Complex z = row.z, w = row.w;
        Complex got = complex_pow_kernel(z, w);
        expect_complex(row.name, got, row.want.polar, row.want.re,
                       row.want.im, row.tol, row.tol);
        expect_same_bytes(std::string(row.name) + " z kept", z, row.z);
        expect_same_bytes(std::string(row.name) + " w kept", w, row.w);
    }
}

// ---- elementary functions ---------------------------------------------------

TEST(ComplexElementary, BranchValuesAndSignedZeros) {
    using Fn = Complex (*)(Complex&);
    // Each row carries the expected form and separate tolerances, so one part can be exact, such
    // as a signed zero, while the other is approximate.
    struct Row {
        const char* name;
        Fn fn;
        Complex in;
        int polar;
        double re, im;
        double re_tol, im_tol;
    };
    // Used as the real part of atanh(2) and atanh(-2), and as the imaginary part of atan(2i).
    const double h3 = 0.5 * std::log(3.0);  // atanh(1/2)
    // asinh(1) in closed form, expected for asinh at 1 and for acosech at 1.
    const double asinh1 = std::log(1 + std::sqrt(2.0));
    const Row rows[] = {
        {"asin 2", complex_asin_kernel, C(2, 0), 0, kPi / 2, -kAcosh2,
         kNear, kNear},
        {"asin -2", complex_asin_kernel, C(-2, 0), 0, -kPi / 2, kAcosh2,
         kNear, kNear},
        // On the cut, asin does not depend on the sign of the zero.
        {"asin 2-0i", complex_asin_kernel, C(2, -0.0), 0, kPi / 2, -kAcosh2,
         kNear, kNear},
        {"acos 2", complex_acos_kernel, C(2, 0), 0, -0.0, -kAcosh2, kExact,
         kNear},
        {"acos -2", complex_acos_kernel, C(-2, 0), 0, kPi, kAcosh2, kNear,
         kNear},
        {"atan 1", complex_atan_kernel, C(1, 0), 0, kPi / 4, -0.0, kNear,
         kExact},
        {"atan 2i", complex_atan_kernel, C(0, 2), 0, kPi / 2, h3, kNear,
         kNear},
        {"asinh 1", complex_asinh_kernel, C(1, 0), 0, asinh1, 0.0, kNear,
         kExact},
        {"asinh -1", complex_asinh_kernel, C(-1, 0), 0, -asinh1, -0.0, kNear,
         kExact},
        {"acosh 0.5", complex_acosh_kernel, C(0.5, 0), 0, 0, kPi / 3, kNear,
         kNear},
        // log(z + sqrt(z^2 - 1)) with the principal root: for Re z < 0 this
        // lands on the branch with a negative real part.
        {"acosh -2", complex_acosh_kernel, C(-2, 0), 0, -kAcosh2, kPi, kNear,
         kNear},
        {"atanh 2", complex_atanh_kernel, C(2, 0), 0, h3, -kPi / 2, kNear,
         kNear},
        {"atanh -2", complex_atanh_kernel, C(-2, 0), 0, -h3, kPi / 2, kNear,
         kNear},
        // 2/0: NaN parts, not an infinity.
        {"atanh 1", complex_atanh_kernel, C(1, 0), 0, kNaN, kNaN, kExact,
         kExact},
        {"asec 0.5", complex_asec_kernel, C(0.5, 0), 0, -0.0, -kAcosh2,
         kExact, kNear},
        {"asec -0.5", complex_asec_kernel, C(-0.5, 0), 0, kPi, kAcosh2,
         kNear, kNear},
        {"asec 2", complex_asec_kernel, C(2, 0), 0, kPi / 3, 0, kNear, kNear},
        {"acosec 0.5", complex_acosec_kernel, C(0.5, 0), 0, kPi / 2,
         -kAcosh2, kNear, kNear},
        {"acosec -0.5", complex_acosec_kernel, C(-0.5, 0), 0, -kPi / 2,
         -kAcosh2, kNear, kNear},
        {"asech 2", complex_asech_kernel, C(2, 0), 0, 0, kPi / 3, kNear,
         kNear},
        {"acosech 1", complex_acosech_kernel, C(1, 0), 0, asinh1, 0.0, kNear,
         kExact},
        {"sinh", complex_sinh_kernel, C(1, 2), 0, -0.4890562590412937,
         1.4031192506220405, kNear, kNear},
        {"cosh", complex_cosh_kernel, C(1, 2), 0, -0.64214812471552,
         1.0686074213827783, kNear, kNear},
        {"tanh", complex_tanh_kernel, C(1, 2), 0, 1.16673625724092,
         -0.24345820118572534, kNear, kNear},
        // The reciprocal functions answer in polar form.
        {"sec 0", complex_sec_kernel, C(0, 0), 1, 1, -0.0, kExact, kExact},
        {"cosec 0", complex_cosec_kernel, C(0, 0), 1, kInf, -0.0, kExact,
         kExact},
        {"sech", complex_sech_kernel, C(1, 2), 1,
         1 / std::hypot(-0.64214812471552, 1.0686074213827783),
         -std::atan2(1.0686074213827783, -0.64214812471552), kNear, kNear},
        {"cosech", complex_cosech_kernel, C(1, 2), 1,
         1 / std::hypot(-0.4890562590412937, 1.4031192506220405),
         -std::atan2(1.4031192506220405, -0.4890562590412937), kNear, kNear},
    };
    // The input is copied because the kernels take a non-const reference.
    for (const Row& row : rows) {
        Complex z = row.in;
        Complex got = row.fn(z);
        expect_complex(row.name, got, row.polar, row.re, row.im, row.re_tol,
                       row.im_tol);
    }
}

// Off the axes the branch choices show: sqrt_upper against the principal
// root in acos and asec, the sign flips for Re z < 0, asec's [0, 2pi).
// Expected values come from the closed formulas with principal sqrt and log.
TEST(ComplexElementary, OffAxisBranches) {
    using Fn = Complex (*)(Complex&);
    // One off-axis point (x, y) and the expected cartesian result for one kernel.
    struct Row {
        const char* name;
        Fn fn;
        double x, y;
        double re, im;
    };
    // The rows come in conjugate pairs per function (0.5 with -0.5 and +0.5, then -0.7 with +0.4
    // and -0.4), so a sign slip at a branch choice fails on one of the pair.
    const Row rows[] = {
        {"asin", complex_asin_kernel, 0.5, -0.5,
         0.45227844715119064, -0.5306375309525179},
        {"acos", complex_acos_kernel, 0.5, -0.5,
         1.1185178796437059, 0.5306375309525178},
        {"atan", complex_atan_kernel, 0.5, -0.5,
         0.5535743588970452, -0.4023594781085251},
        {"asinh", complex_asinh_kernel, 0.5, -0.5,
         0.5306375309525179, -0.45227844715119064},
        {"acosh", complex_acosh_kernel, 0.5, -0.5,
         0.5306375309525179, -1.118517879643706},
        {"atanh", complex_atanh_kernel, 0.5, -0.5,
         0.4023594781085251, -0.5535743588970452},
        {"asec", complex_asec_kernel, 0.5, -0.5,
         0.9045568943023813, -1.0612750619050357},
        {"acosec", complex_acosec_kernel, 0.5, -0.5,
         0.666239432492515, 1.0612750619050357},
        {"asech", complex_asech_kernel, 0.5, -0.5,
         1.0612750619050357, 0.9045568943023813},
        {"acosech", complex_acosech_kernel, 0.5, -0.5,
         1.0612750619050357, 0.6662394324925153},
        {"asin", complex_asin_kernel, 0.5, 0.5,
         0.4522784471511907, 0.5306375309525178},
        {"acos", complex_acos_kernel, 0.5, 0.5,
         1.118517879643706, -0.5306375309525179},
        {"atan", complex_atan_kernel, 0.5, 0.5,
         0.5535743588970452, 0.4023594781085251},
        {"asinh", complex_asinh_kernel, 0.5, 0.5,
         0.5306375309525179, 0.45227844715119064},
        {"acosh", complex_acosh_kernel, 0.5, 0.5,
         0.5306375309525179, 1.118517879643706},
        {"atanh", complex_atanh_kernel, 0.5, 0.5,
         0.4023594781085251, 0.5535743588970452},
        {"asec", complex_asec_kernel, 0.5, 0.5,
         0.9045568943023815, 1.0612750619050357},
        {"acosec", complex_acosec_kernel, 0.5, 0.5,
         0.6662394324925153, -1.0612750619050357},
        {"asech", complex_asech_kernel, 0.5, 0.5,
         1.0612750619050357, -0.9045568943023813},
        {"acosech", complex_acosech_kernel, 0.5, 0.5,
         1.0612750619050357, -0.6662394324925153},
        {"asin", complex_asin_kernel, -0.7, 0.4,
         -0.6728437421520389, 0.4914513634673894},
        {"acos", complex_acos_kernel, -0.7, 0.4,
         2.2436400689469354, -0.49145136346738955},
        {"atan", complex_atan_kernel, -0.7, 0.4,
         -0.6629088318340163, 0.26465173851360263},
        {"asinh", complex_asinh_kernel, -0.7, 0.4,
         -0.6845537669693974, 0.32746795378726296},
        {"acosh", complex_acosh_kernel, -0.7, 0.4,
         -0.4914513634673894, -2.2436400689469354},
        {"atanh", complex_atanh_kernel, -0.7, 0.4,
         -0.6253589879348026, 0.5791929425987546},
        {"asec", complex_asec_kernel, -0.7, 0.4,
         2.4543526576971724, 0.8600125827918161},
        {"acosec", complex_acosec_kernel, -0.7, 0.4,
         -0.8835563309022761, -0.8600125827918158},
        {"asech", complex_asech_kernel, -0.7, 0.4,
         0.8600125827918158, -2.454352657697173},
        {"acosech", complex_acosech_kernel, -0.7, 0.4,
         -0.9995033984177574, -0.4103752707168756},
        {"asin", complex_asin_kernel, -0.7, -0.4,
         -0.6728437421520388, -0.49145136346738955},
        {"acos", complex_acos_kernel, -0.7, -0.4,
         2.2436400689469354, 0.4914513634673894},
        {"atan", complex_atan_kernel, -0.7, -0.4,
         -0.6629088318340163, -0.2646517385136026},
        {"asinh", complex_asinh_kernel, -0.7, -0.4,
         -0.6845537669693974, -0.32746795378726296},
        {"acosh", complex_acosh_kernel, -0.7, -0.4,
         -0.4914513634673894, 2.2436400689469354},
        {"atanh", complex_atanh_kernel, -0.7, -0.4,
         -0.6253589879348026, -0.5791929425987546},
        {"asec", complex_asec_kernel, -0.7, -0.4,
         2.454352657697173, -0.8600125827918158},
        {"acosec", complex_acosec_kernel, -0.7, -0.4,
         -0.8835563309022759, 0.8600125827918161},
        {"asech", complex_asech_kernel, -0.7, -0.4,
         0.8600125827918158, 2.454352657697173},
        {"acosech", complex_acosech_kernel, -0.7, -0.4,
         -0.9995033984177574, 0.4103752707168756},
    };
    // Each point runs twice, once cartesian and once converted to polar. The answer must match in
    // both forms and always come back cartesian.
    for (const Row& row : rows) {
        for (int polar = 0; polar < 2; ++polar) {
            Complex z = C(row.x, row.y);
            if (polar) z = complex_to_polar(z);
            Complex got = row.fn(z);
            // The 1e-12 tolerances pass through expect_part, so they are relative to the expected
            // part with a floor of 1.
            expect_complex(std::string(row.name) + " at " +
                               std::to_string(row.x) + "," +
                               std::to_string(row.y) + (polar ? " polar" : ""),
                           got, 0, row.re, row.im, 1e-12, 1e-12);
        }
    }
}

// The points cover a positive real value, a point far off the axis, a tiny 1e-300 imaginary part,
// and a polar operand.
TEST(ComplexElementary, AsinhIsOddExactlyAndMayNegateItsOperand) {
    const Complex points[] = {C(1, 0), C(0.3, -2.5), C(2, 1e-300),
                              P(2, 0.5)};
    for (const Complex& p : points) {
        Complex pos = p;
        // neg returns -z and also leaves pos converted to cartesian. From here on pos is the
        // reference for every byte comparison.
        Complex neg = complex_neg_kernel(pos);  // pos is now cartesian
        // asinh gets its own copy so that pos stays unchanged as the reference.
        Complex pos_copy = pos;
        Complex a = complex_asinh_kernel(pos_copy);
        // neg has a negative real part, so this call goes through the path that negates its
        // operand.
        Complex b = complex_asinh_kernel(neg);
        // Bit-exact: asinh(-z) must be the exact negation of asinh(z) in both parts, signed zeros
        // included.
        expect_complex("asinh(-z)", b, 0, -a.re, -a.im, kExact, kExact);
        // The operand with the negative real part is left negated.
        expect_same_bytes("operand negated", neg, pos);
        // With a positive real part, the operand is left alone.
        expect_same_bytes("operand kept", pos_copy, pos);
    }
    // A polar operand with a negative real part becomes cartesian.
    Complex z = P(2, kPi);
    complex_asinh_kernel(z);
    EXPECT_EQ(z.polar, 0);
    EXPECT_NEAR(z.re, 2, 1e-15);
}

// Covers the hyperbolic, inverse and reciprocal kernels that must not touch their operand.
TEST(ComplexElementary, OperandsAreLeftAlone) {
    using Fn = Complex (*)(Complex&);
    const Fn fns[] = {
        complex_sinh_kernel,  complex_cosh_kernel,   complex_tanh_kernel,
        complex_asin_kernel,  complex_acos_kernel,   complex_atan_kernel,
        complex_asinh_kernel, complex_acosh_kernel,  complex_atanh_kernel,
        complex_sec_kernel,   complex_cosec_kernel,  complex_sech_kernel,
        complex_cosech_kernel, complex_asec_kernel,  complex_acosec_kernel,
        complex_asech_kernel, complex_acosech_kernel,
    };
    // Polar with a positive real part, so that any stray conversion of the
    // operand would show.
    const Complex in = P(1.5, 0.7);
    // asinh passes here only because the real part of P(1.5, 0.7) is positive; with a negative
    // real part it would negate its operand, as the test above shows.
    for (size_t k = 0; k < std::size(fns); ++k) {
        Complex z = in;
        fns[k](z);
        // The index stands in for the kernel name, so a failure shows the position in fns.
        expect_same_bytes("kernel #" + std::to_string(k), z, in);
    }
}

// Every inverse undoes its forward function off the cuts, for polar and
// cartesian operands alike; asec keeps its real part in [0, 2pi).
TEST(ComplexElementary, InversesRoundTrip) {
    using Fn = Complex (*)(Complex&);
    // Pairs an inverse kernel with the forward kernel that should undo it.
    struct Pair {
        const char* name;
        Fn inverse, forward;
    };
    const Pair pairs[] = {
        {"asin", complex_asin_kernel, complex_sin_kernel},
        {"acos", complex_acos_kernel, complex_cos_kernel},
        {"atan", complex_atan_kernel, complex_tan_kernel},
        {"asinh", complex_asinh_kernel, complex_sinh_kernel},
        {"acosh", complex_acosh_kernel, complex_cosh_kernel},
        {"atanh", complex_atanh_kernel, complex_tanh_kernel},
        {"asec", complex_asec_kernel, complex_sec_kernel},
        {"acosec", complex_acosec_kernel, complex_cosec_kernel},
        {"asech", complex_asech_kernel, complex_sech_kernel},
        {"acosech", complex_acosech_kernel, complex_cosech_kernel},
    };
    // No imaginary value is zero, so every point lies off the real axis; with 4 real parts, 2
    // imaginary parts and 2 forms, that gives 16 runs per pair.
    const double res[] = {-1.7, -0.3, 0.4, 2.2};
    const double ims[] = {-1.1, 0.6};
    for (const Pair& pair : pairs) {
        for (double x : res) {
            for (double y : ims) {
                for (int polar = 0; polar < 2; ++polar) {
                    Complex z = C(x, y);
                    if (polar) z = complex_to_polar(z);
                    // The inverse gets a copy because asinh may negate its operand, and z must
                    // survive for the messages.
                    Complex zc = z;
                    Complex w = pair.inverse(zc);
                    // Every inverse answers in cartesian form, even for a polar operand.
                    EXPECT_EQ(w.polar, 0) << pair.name;
                    if (pair.inverse == complex_asec_kernel) {
                        EXPECT_GE(w.re, 0.0) << x << "," << y;
                        EXPECT_LT(w.re, kTwoPi) << x << "," << y;
                    }
                    // Forward results such as sec and cosec come back polar, so they are converted
                    // before their parts are compared.
                    Complex back = complex_to_cartesian(pair.forward(w));
                    SCOPED_TRACE(std::string(pair.name) + " at " +
                                 std::to_string(x) + "," + std::to_string(y) +
                                 (polar ? " polar" : ""));
                    // EXPECT_NEAR is absolute here: 1e-10 against the original x and y.
                    EXPECT_NEAR(back.re, x, 1e-10);
                    EXPECT_NEAR(back.im, y, 1e-10);
                }
            }
        }
    }
}

// ---- Dual -------------------------------------------------------------------

namespace {
// Compares both parts of a Dual with expect_part, so the same NaN, exact and relative rules apply.
void expect_dual(const std::string& ctx, const Dual& got, double a0,
                 double a1, double tol) {
    SCOPED_TRACE(ctx);
    expect_part("a0", got.a0, a0, tol);
    expect_part("a1", got.a1, a1, tol);
}
}  // namespace

TEST(DualKernels, BinaryKernels) {
    using Fn = Dual (*)(Dual&, Dual&);
    // A binary dual case with the expected parts a0 and a1; both operands must come back
    // unchanged.
    struct Row {
        const char* name;
        Fn fn;
        Dual a, b;
        double a0, a1;
    };
    // Worked cases. mul: (1+2e)(3+4e) gives 3 and 1*4 + 2*3 = 10. div: (3+10e)/(3+4e) gives 1 and
    // (10*3 - 3*4)/9 = 2. div by 0: 1/0 = inf, and (1*0 - 1*1)/0 = -inf.
    const Row rows[] = {
        {"add", dual_add_kernel, {1, 2}, {3, 4}, 4, 6},
        {"sub", dual_sub_kernel, {1, 2}, {3, 4}, -2, -2},
        {"mul", dual_mul_kernel, {1, 2}, {3, 4}, 3, 10},
        {"div", dual_div_kernel, {3, 10}, {3, 4}, 1, 2},
        {"div by 0", dual_div_kernel, {1, 1}, {0, 1}, kInf, -kInf},
    };
    for (const Row& row : rows) {
        Dual a = row.a, b = row.b;
        // Every expectation is bit-exact; the worked values are all exactly representable.
        expect_dual(row.name, row.fn(a, b), row.a0, row.a1, kExact);
        expect_dual(std::string(row.name) + " a kept", a, row.a.a0,
                    row.a.a1, kExact);
        expect_dual(std::string(row.name) + " b kept", b, row.b.a0,
                    row.b.a1, kExact);
    }
}

TEST(DualKernels, UnaryKernelsAndInPlaceOnes) {
    using Fn = Dual (*)(Dual&);
    // in_place marks kernels that also write the result into their operand; the others must leave
    // it unchanged.
    struct Row {
        const char* name;
        Fn fn;
        Dual in;
        double a0, a1;
        bool in_place;
        double tol;
    };
    // Worked cases. sqrt(4+e) is 2 with dual part 1/(2*2) = 0.25. recip(2+4e) is 0.5 with -4/4 =
    // -1. sqr(3+2e) is 9 with 2*3*2 = 12. log(2+3e) has dual part 3/2 = 1.5. At 0, sqrt gives a
    // dual part of 0, not infinity.
    const Row rows[] = {
        {"neg", dual_neg_kernel, {0, 1}, -0.0, -1, false, kExact},
        {"recip", dual_recip_kernel, {2, 4}, 0.5, -1, false, kExact},
        {"sqr", dual_sqr_kernel, {3, 2}, 9, 12, false, kExact},
        {"sqrt", dual_sqrt_kernel, {4, 1}, 2, 0.25, true, kExact},
        {"sqrt at 0", dual_sqrt_kernel, {0, 5}, 0, 0, true, kExact},
        // Below the 1e-8 threshold the dual part is dropped.
        {"sqrt tiny", dual_sqrt_kernel, {1e-17, 5}, std::sqrt(1e-17), 0,
         true, kExact},
        {"sqrt negative", dual_sqrt_kernel, {-4, 1}, kNaN, kNaN, true,
         kExact},
        {"exp", dual_exp_kernel, {0, 3}, 1, 3, true, kExact},
        {"log", dual_log_kernel, {2, 3}, std::log(2.0), 1.5, true, kExact},
        {"sin", dual_sin_kernel, {0, 2}, 0, 2, false, kExact},
        {"cos", dual_cos_kernel, {0, 2}, 1, -0.0, false, kExact},
        {"tan", dual_tan_kernel, {0, 3}, 0, 3, false, kExact},
        {"conj", dual_conj_kernel, {1, 2}, 1, -2, true, kExact},
    };
    for (const Row& row : rows) {
        Dual a = row.in;
        expect_dual(row.name, row.fn(a), row.a0, row.a1, row.tol);
        // For in-place kernels the operand must equal the result; otherwise it must be
        // bit-identical to the input.
        if (row.in_place)
            expect_dual(std::string(row.name) + " in place", a, row.a0,
                        row.a1, row.tol);
        else
            expect_dual(std::string(row.name) + " kept", a, row.in.a0,
                        row.in.a1, kExact);
    }
}

// The dual part carries the derivative: f(x + e) = f(x) + f'(x) e.
TEST(DualKernels, DualPartIsTheDerivative) {
    using Fn = Dual (*)(Dual&);
    // d is not 1, so each kernel must scale the derivative by the incoming dual part: the expected
    // a1 is f'(x)*d.
    const double x = 0.7, d = 1.5;
    struct Row {
        const char* name;
        Fn fn;
        double f, df;
    };
    // cos and sin at x are shared by the sin, cos and tan rows; tan's derivative is 1/cos^2.
    const double c = std::cos(x), s = std::sin(x);
    const Row rows[] = {
        {"exp", dual_exp_kernel, std::exp(x), std::exp(x)},
        {"log", dual_log_kernel, std::log(x), 1 / x},
        {"sqrt", dual_sqrt_kernel, std::sqrt(x), 0.5 / std::sqrt(x)},
        {"sqr", dual_sqr_kernel, x * x, 2 * x},
        {"recip", dual_recip_kernel, 1 / x, -1 / (x * x)},
        {"sin", dual_sin_kernel, s, c},
        {"cos", dual_cos_kernel, c, -s},
        {"tan", dual_tan_kernel, std::tan(x), 1 / (c * c)},
    };
    for (const Row& row : rows) {
        // A fresh operand each time, since several dual kernels work in place.
        Dual a = dual_make(x, d);
        // kNear is relative here, as with every tolerance passed through expect_part.
        expect_dual(row.name, row.fn(a), row.f, row.df * d, kNear);
    }
}
