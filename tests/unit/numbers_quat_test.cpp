// Quat and DualQuat as language types: operators and built-ins called
// directly and as Map evaluators, the flag caches, conversions, printers and
// the fold options of the registered operators.
#include <cmath>

#include "core/tuple_values.h"
#include "numbers_test_support.h"
#include "numeric/complex_kernels.h"
#include "numeric/numeric_values.h"
#include "numeric/quat_kernels.h"

using namespace numbers_test;
using NumbersQuat = NumbersTest;

namespace {

const double kPi = std::acos(-1.0);

// The flag lands in normalised as given and nothing checks that the parts have unit norm, so
// flagged non-unit values show where operations rely on the flag.
Quat q_of(double w, double x, double y, double z, uint8_t flag = 0) {
    Quat q{};
    q.w = w;
    q.x = x;
    q.y = y;
    q.z = z;
    q.normalised = flag;
    return q;
}
Arg quat(double w, double x, double y, double z, uint8_t flag = 0) { return arg(Quattyp, q_of(w, x, y, z, flag)); }
Arg real3(double x, double y, double z, uint8_t unit = 0) {
    Real3 v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.unit = unit;
    return arg(Real3typ, v);
}
// Only dual_normalised takes the flag; q0 and qe keep whatever flags they carry.
Arg dualquat(Quat q0, Quat qe, uint8_t flag = 0) {
    DualQuat d{};
    d.q0 = q0;
    d.qe = qe;
    d.dual_normalised = flag;
    return arg(DualQuattyp, d);
}

// A failed type ASSERT returns from this helper only, so the test goes on; the flag is compared
// exactly, the parts within tol.
void expect_quat(const Result& r, double w, double x, double y, double z, int flag, double tol = 1e-12) {
    ASSERT_EQ(r.type, Quattyp);
    Quat q = r.as<Quat>();
    EXPECT_NEAR(q.w, w, tol);
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
    EXPECT_EQ(q.normalised, flag);
}

void expect_parts(const Quat& q, double w, double x, double y, double z, double tol = 1e-12) {
    EXPECT_NEAR(q.w, w, tol);
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
}

}  // namespace

TEST_F(NumbersQuat, ProductsAndTheirOrder) {
    // Hamilton product: w = 5 − 12 − 21 − 32 = −60 and x = 1·6 + 2·5 + 3·8 − 4·7 = 12; swapping
    // factors flips the cross-product terms, so x becomes 20.
    expect_quat(call_operator("*", {quat(1, 2, 3, 4), quat(5, 6, 7, 8)}), -60, 12, 30, 24, 0);
    expect_quat(call_operator("*", {quat(5, 6, 7, 8), quat(1, 2, 3, 4)}), -60, 20, 14, 32, 0);
    // Flags: a product is flagged only when both factors are.
    expect_quat(call_operator("*", {quat(0, 1, 0, 0, 1), quat(0, 0, 1, 0, 1)}), 0, 0, 0, 1, 1);
    expect_quat(call_operator("*", {quat(0, 1, 0, 0, 1), quat(0, 0, 1, 0)}), 0, 0, 0, 1, 0);
    // A sum is unflagged even when both terms are flagged, while negation keeps the flag.
    expect_quat(call_operator("+", {quat(1, 0, 0, 0, 1), quat(0, 1, 0, 0, 1)}), 1, 1, 0, 0, 0);
    expect_quat(call_operator("-", {quat(1, 2, 3, 4, 1)}), -1, -2, -3, -4, 1);
    // A flagged Quat is inverted by conjugation alone, whatever its norm.
    expect_quat(call_operator("/", {quat(2, 0, 0, 0, 1)}), 2, 0, 0, 0, 1);
    // Unflagged, the inverse divides the conjugate by |q|², so 1/2 gives 0.5; j / i = j · (−i) =
    // k.
    expect_quat(call_operator("/", {quat(2, 0, 0, 0)}), 0.5, 0, 0, 0, 0);
    expect_quat(call_operator("/", {quat(0, 0, 1, 0), quat(0, 1, 0, 0)}), 0, 0, 0, 1, 0);
}

// q * v turns v by the inverse of q (the conjugate, so a non-unit q also
// scales by |q|²) and keeps v's unit byte.
TEST_F(NumbersQuat, RotationOfAReal3) {
    const double c = std::cos(kPi / 4), s = std::sin(kPi / 4);
    struct Case { Arg q; Arg v; double x, y, z; int unit; };
    // Half-angle π/4 about z is a quarter turn, and the inverse sends x to −y; in the third case
    // |q|² = 30 scales |v| = √14 to √12600 = 30·√14.
    const Case cases[] = {
        {quat(0, 0, 0, 1), real3(1, 0, 0), -1, 0, 0, 0},
        {quat(c, 0, 0, s), real3(1, 0, 0, 1), 0, -1, 0, 1},
        {quat(1, 2, 3, 4), real3(1, 2, 3), 50, 68, 74, 0},
    };
    for (const Case& k : cases) {
        Result r = call_operator("*", {k.q, k.v});
        ASSERT_EQ(r.type, Real3typ);
        Real3 v = r.as<Real3>();
        EXPECT_NEAR(v.x, k.x, 1e-12);
        EXPECT_NEAR(v.y, k.y, 1e-12);
        EXPECT_NEAR(v.z, k.z, 1e-12);
        EXPECT_EQ(v.unit, k.unit);
    }
}

TEST_F(NumbersQuat, ElementaryFunctions) {
    // exp of 0 and of a pure imaginary Quat give unit results and are flagged; exp(1) has norm e
    // and is not.
    expect_quat(call_function("exp", {quat(0, 0, 0, 0)}), 1, 0, 0, 0, 1);
    expect_quat(call_function("exp", {quat(0, kPi / 2, 0, 0)}), std::cos(kPi / 2), 1, 0, 0, 1);
    expect_quat(call_function("exp", {quat(1, 0, 0, 0)}), std::exp(1.0), 0, 0, 0, 0);
    // log puts ln|q| in w and the angle along the imaginary direction: ln 2 with π in x for −2, ln
    // 3 with π/2 in y for 3j.
    expect_quat(call_function("log", {quat(-2, 0, 0, 0)}), std::log(2.0), kPi, 0, 0, 0);
    expect_quat(call_function("log", {quat(2, 0, 0, 0)}), std::log(2.0), 0, 0, 0, 0);
    expect_quat(call_function("log", {quat(0, 0, 3, 0)}), std::log(3.0), 0, kPi / 2, 0, 0);
    expect_quat(call_function("sin", {quat(1, 0, 0, 0)}), std::sin(1.0), 0, 0, 0, 0);
    expect_quat(call_function("sin", {quat(0, 0, 0, 0)}), 0, 0, 0, 0, 0);
    expect_quat(call_function("cos", {quat(0, 0, 0, 0)}), 1, 0, 0, 0, 0);
    // sqrt(−4) = 2i; squaring the flagged 1 + 2i + 3j + 4k keeps the flag, with w = 1 − 4 − 9 − 16
    // = −28 and each imaginary part doubled.
    expect_quat(call_function("sqrt", {quat(-4, 0, 0, 0)}), 0, 2, 0, 0, 0);
    expect_quat(call_function("sqr", {quat(1, 2, 3, 4, 1)}), 1 - 4 - 9 - 16, 4, 6, 8, 1);
    // 2·log k has w exactly 0, so the exponential is flagged.
    expect_quat(call_operator("^", {quat(0, 0, 0, 1), quat(2, 0, 0, 0)}), -1, 0, 0, 0, 1);
}

TEST_F(NumbersQuat, NormsAnglesAndAxes) {
    auto real_of = [](const Result& r) {
        EXPECT_EQ(r.type, Realtyp);
        return r.as<double>();
    };
    EXPECT_EQ(real_of(call_function("abs", {quat(3, 0, 4, 0, 1)})), 1);  // the cache answers
    // unnorm clears the flag and keeps the parts, so abs then computes 5.
    Result plain = call_function("unnorm", {quat(3, 0, 4, 0, 1)});
    expect_quat(plain, 3, 0, 4, 0, 0);
    EXPECT_EQ(real_of(call_function("abs", {arg(Quattyp, plain.as<Quat>())})), 5);
    // norm divides an unflagged Quat by 5 but returns a flagged one unchanged.
    expect_quat(call_function("norm", {quat(3, 0, 4, 0)}), 0.6, 0, 0.8, 0, 1);
    expect_quat(call_function("norm", {quat(3, 0, 4, 0, 1)}), 3, 0, 4, 0, 1);

    // For a real Quat argq and axis both give i, argq flagged and axis not; argq(1 + 2k) is the
    // unit direction k.
    expect_quat(call_function("argq", {quat(1, 0, 0, 0)}), 0, 1, 0, 0, 1);
    expect_quat(call_function("axis", {quat(1, 0, 0, 0)}), 0, 1, 0, 0, 0);
    expect_quat(call_function("argq", {quat(1, 0, 0, 2)}), 0, 0, 0, 1, 1);
    // w = 1 and imaginary length 1 give the angle π/4.
    EXPECT_NEAR(real_of(call_function("arg", {quat(1, 0, 0, 1)})), kPi / 4, 1e-15);
    EXPECT_EQ(real_of(call_function("re", {quat(7, 1, 2, 3)})), 7);
    // im returns a Real3 with unit byte 0 even from a flagged Quat; quat(Real, Real3) drops the
    // Real3's unit byte.
    Result im = call_function("im", {quat(7, 1, 2, 3, 1)});
    ASSERT_EQ(im.type, Real3typ);
    EXPECT_EQ(im.as<Real3>().y, 2);
    EXPECT_EQ(im.as<Real3>().unit, 0);
    expect_quat(call_function("quat", {real(1), real3(2, 3, 4, 1)}), 1, 2, 3, 4, 0);
    expect_quat(call_function("conj", {quat(1, 2, 3, 4, 1)}), 1, -2, -3, -4, 1);
}

TEST_F(NumbersQuat, SlerpAndZTwist) {
    // Norms 2 and 3, yet results are unit and flagged: t = 0 gives 1, t = 1 gives k, t = 0.5 gives
    // (1 + k)/√2.
    const Arg a = quat(2, 0, 0, 0), b = quat(0, 0, 0, 3);
    expect_quat(call_function("linpol", {a, b, real(0)}), 1, 0, 0, 0, 1);
    expect_quat(call_function("linpol", {a, b, real(1)}), 0, 0, 0, 1, 1);
    const double h = std::sqrt(0.5);
    expect_quat(call_function("linpol", {a, b, real(0.5)}), h, 0, 0, h, 1);
    // b's negative lies nearer to a: the short arc is taken.
    expect_quat(call_function("linpol", {a, quat(-1, 0, 0, 0), real(1)}), 1, 0, 0, 0, 1);
    expect_quat(call_function("linpol", {a, a, real(0.5)}), 1, 0, 0, 0, 1);

    // The twist about z, the same for q and -q.
    const double c = std::cos(0.3), s = std::sin(0.3);
    // cos 0.3 + k sin 0.3 is all twist about z, so it comes back unchanged.
    expect_quat(call_function("zpart", {quat(c, 0, 0, s)}), c, 0, 0, s, 1);
    expect_quat(call_function("zpart", {quat(-c, 0, 0, -s)}), c, 0, 0, s, 1);
    // i has no part about z; the twist comes out NaN in w and z yet still flagged.
    Quat nan_twist = call_function("zpart", {quat(0, 1, 0, 0)}).as<Quat>();
    EXPECT_TRUE(std::isnan(nan_twist.w));
    EXPECT_TRUE(std::isnan(nan_twist.z));
    EXPECT_EQ(nan_twist.normalised, 1);
}

TEST_F(NumbersQuat, DualQuatBuiltins) {
    auto dq_of = [](const Result& r) {
        EXPECT_EQ(r.type, DualQuattyp);
        return r.as<DualQuat>();
    };
    // Two Quats become q0 and qe with every flag cleared; four Duals give their a0 parts to q0 and
    // their a1 parts to qe.
    DualQuat d = dq_of(call_function("dualquat", {quat(1, 0, 0, 0), quat(0, 1, 2, 3)}));
    expect_parts(d.q0, 1, 0, 0, 0);
    expect_parts(d.qe, 0, 1, 2, 3);
    EXPECT_EQ(d.q0.normalised + d.qe.normalised + d.dual_normalised, 0);
    DualQuat e = dq_of(call_function("dualquat", {arg(Dualtyp, dual_make(1, 5)), arg(Dualtyp, dual_make(2, 6)),
                                                  arg(Dualtyp, dual_make(3, 7)), arg(Dualtyp, dual_make(4, 8))}));
    expect_parts(e.q0, 1, 2, 3, 4);
    expect_parts(e.qe, 5, 6, 7, 8);
    // Q0 keeps q0's flag and Qe returns qe as stored.
    expect_quat(call_function("Q0", {dualquat(q_of(1, 0, 0, 0, 1), q_of(0, 1, 0, 0))}), 1, 0, 0, 0, 1);
    expect_quat(call_function("Qe", {dualquat(q_of(1, 0, 0, 0, 1), q_of(0, 1, 0, 0))}), 0, 1, 0, 0, 0);

    // A translation by (2, 0, 0): half angle 0, half translation 1.
    const Arg shift = dualquat(q_of(1, 0, 0, 0), q_of(0, 1, 0, 0));
    // arg gives the Dual of half angle 0 and half translation 1; axis gives the line along i with
    // zero moment.
    Result angle = call_function("arg", {shift});
    ASSERT_EQ(angle.type, Dualtyp);
    EXPECT_NEAR(angle.as<Dual>().a0, 0, 1e-15);
    EXPECT_NEAR(angle.as<Dual>().a1, 1, 1e-15);
    DualQuat line = dq_of(call_function("axis", {shift}));
    expect_parts(line.q0, 0, 1, 0, 0);
    expect_parts(line.qe, 0, 0, 0, 0);

    // With q0 = 1e-9 the dual part of abs comes out as 0.
    Result small = call_function("abs", {dualquat(q_of(1e-9, 0, 0, 0), q_of(1, 0, 0, 0))});
    ASSERT_EQ(small.type, Dualtyp);
    EXPECT_EQ(small.as<Dual>().a1, 0);
    // norm divides both parts by 2, the magnitude of q0, and sets dual_normalised; the identity
    // sum below is unflagged.
    DualQuat n = dq_of(call_function("norm", {dualquat(q_of(2, 0, 0, 0), q_of(0, 2, 0, 0))}));
    expect_parts(n.q0, 1, 0, 0, 0);
    expect_parts(n.qe, 0, 1, 0, 0);
    EXPECT_EQ(n.dual_normalised, 1);
    DualQuat dc = dq_of(call_function("dconj", {dualquat(q_of(1, 2, 3, 4), q_of(5, 6, 7, 8))}));
    expect_parts(dc.qe, -5, -6, -7, -8);
    DualQuat sum = dq_of(call_operator("+", {arg(DualQuattyp, dualquat_identity), arg(DualQuattyp, dualquat_identity)}));
    EXPECT_EQ(sum.q0.normalised + sum.dual_normalised, 0);
}

// A pure translation keeps its direction through log, exp and pow.
TEST_F(NumbersQuat, DualQuatTranslationPowers) {
    const Arg shift = dualquat(q_of(1, 0, 0, 0), q_of(0, 0, 1, 0));  // translation by (0, 2, 0)
    // log of a pure translation has zero q0 and keeps qe = (0, 0, 1, 0); exp brings the shift
    // back.
    DualQuat l = call_function("log", {shift}).as<DualQuat>();
    expect_parts(l.q0, 0, 0, 0, 0);
    expect_parts(l.qe, 0, 0, 1, 0);
    DualQuat back = call_function("exp", {arg(DualQuattyp, l)}).as<DualQuat>();
    expect_parts(back.q0, 1, 0, 0, 0);
    expect_parts(back.qe, 0, 0, 1, 0);
    // Raising to the real 2 (q0.w = 2, qe zero) doubles qe, a translation by (0, 4, 0).
    DualQuat twice = call_operator("^", {shift, dualquat(q_of(2, 0, 0, 0), q_of(0, 0, 0, 0))}).as<DualQuat>();
    expect_parts(twice.q0, 1, 0, 0, 0);
    expect_parts(twice.qe, 0, 0, 2, 0);
}

TEST_F(NumbersQuat, Conversions) {
    // Modulus 2 at angle π/2 gives w = 2 cos(π/2) and x = 2; an Int goes to w.
    expect_quat(convert(Quattyp, arg(Complextyp, complex_polar(2, kPi / 2))), 2 * std::cos(kPi / 2), 2, 0, 0, 0);
    expect_quat(convert(Quattyp, integer(-3)), -3, 0, 0, 0, 0);
    // To Int, w is cut toward zero, −2.5 to −2; to Complex, w and x form a cartesian value.
    EXPECT_EQ(convert(Inttyp, quat(-2.5, 1, 0, 0)).as<int32_t>(), -2);
    Complex c = convert(Complextyp, quat(1, 2, 3, 4)).as<Complex>();
    EXPECT_EQ(c.polar, 0);
    EXPECT_EQ(c.re, 1);
    EXPECT_EQ(c.im, 2);
    EXPECT_EQ(conversion_class(Quattyp, Complextyp), 0);
    EXPECT_EQ(conversion_class(Complextyp, Quattyp), 1);

    // A flagged Quat becomes q0 with its flag and dual_normalised 0; a Dual (2, 3) puts 2 in q0.w
    // and 3 in qe.w; a Complex fills q0's w and x.
    DualQuat from_quat = convert(DualQuattyp, quat(0, 1, 0, 0, 1)).as<DualQuat>();
    EXPECT_EQ(from_quat.q0.normalised, 1);
    EXPECT_EQ(from_quat.dual_normalised, 0);
    DualQuat from_dual = convert(DualQuattyp, arg(Dualtyp, dual_make(2, 3))).as<DualQuat>();
    expect_parts(from_dual.q0, 2, 0, 0, 0);
    expect_parts(from_dual.qe, 3, 0, 0, 0);
    DualQuat from_complex = convert(DualQuattyp, arg(Complextyp, complex_cartesian(1, 2))).as<DualQuat>();
    expect_parts(from_complex.q0, 1, 2, 0, 0);
}

TEST_F(NumbersQuat, Printers) {
    // One part per line, 1e6 in exponent form with three exponent digits; a DualQuat prints q0 and
    // qe side by side, one row per part.
    EXPECT_EQ(printed(quat(1, -2, 0.5, 1e6)), " 1.0\n-2.0\n 0.5\n 1.0000e+006\n");
    DualQuat d{};
    d.q0 = q_of(1, 0, -2, 0.5);
    d.qe = q_of(0, 3, 0, -1);
    EXPECT_EQ(printed(arg(DualQuattyp, d)),
              " 1.0     0.0\n 0.0     3.0\n-2.0     0.0\n 0.5    -1.0\n");
}
