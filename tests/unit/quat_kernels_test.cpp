/*
 * Unit tests for the quaternion and dual-quaternion kernels: Hamilton product, inverse and
 * division, norms, exp, log, pow, sqrt, sin and cos, angle and axis extraction, vector rotation,
 * slerp, twist about z, and the screw parameters, exp and log of dual quaternions. Alongside
 * values, the tests fix how each operation treats the normalised and dual_normalised flags: which
 * operations keep, set or clear them. They also require that a set flag is believed without
 * checking, so a flagged (2, 0, 0, 0) counts as norm 1. Q, V and DQ build zero-initialised values
 * with chosen flags, and the Near helpers compare each component with an absolute tolerance and
 * print both values on failure. kScrew is the shared motion for the dual-quaternion tests.
 */
#include "numeric/quat_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

const double kPi = 3.14159265358979323846;
const double kR = std::sqrt(0.5);  // cos 45° = sin 45°

// Value-initialised first so that any field not set here is zero; the flag defaults to clear.
Quat Q(double w, double x, double y, double z, uint8_t flag = 0) {
    Quat q{};
    q.w = w;
    q.x = x;
    q.y = y;
    q.z = z;
    q.normalised = flag;
    return q;
}

Real3 V(double x, double y, double z, uint8_t unit = 0) {
    Real3 v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.unit = unit;
    return v;
}

DualQuat DQ(Quat q0, Quat qe, uint8_t flag = 0) {
    DualQuat d{};
    d.q0 = q0;
    d.qe = qe;
    d.dual_normalised = flag;
    return d;
}

// Rigid motion "translate by t" as a dual quaternion.
DualQuat translation(double tx, double ty, double tz) {
    // Identity rotation with dual part ½(0, t); a rotation r would need ½(0, t)·r.
    return DQ(Q(1, 0, 0, 0), Q(0, tx / 2, ty / 2, tz / 2));
}

std::string str(const Quat& q) {
    // Appended one at a time: "literal" + std::string&& trips a false
    // -Wrestrict inside GCC 12's string headers.
    std::string s = "(";
    // std::to_string prints six decimals, enough to show a mismatch but not full precision.
    for (double v : {q.w, q.x, q.y}) s += std::to_string(v) + ", ";
    s += std::to_string(q.z);
    s += ")";
    return s;
}

bool close(double a, double b, double tol) {
    // Absolute tolerance, inclusive; a NaN on either side always fails.
    return std::fabs(a - b) <= tol;
}

::testing::AssertionResult QuatNear(const Quat& q, const Quat& e, double tol = 1e-12) {
    if (close(q.w, e.w, tol) && close(q.x, e.x, tol) && close(q.y, e.y, tol) && close(q.z, e.z, tol))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << str(q) << " is not near " << str(e);
}

::testing::AssertionResult DualQuatNear(const DualQuat& q, const DualQuat& e, double tol = 1e-12) {
    // Both parts are checked so that the failure message can show each of them.
    auto a = QuatNear(q.q0, e.q0, tol);
    auto b = QuatNear(q.qe, e.qe, tol);
    if (a && b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "q0 " << str(q.q0) << " vs " << str(e.q0) << "; qe " << str(q.qe)
                                         << " vs " << str(e.qe);
}

::testing::AssertionResult Real3Near(const Real3& v, double x, double y, double z, double tol = 1e-12) {
    if (close(v.x, x, tol) && close(v.y, y, tol) && close(v.z, z, tol)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << v.x << ", " << v.y << ", " << v.z << ") is not near (" << x
                                         << ", " << y << ", " << z << ")";
}

// ---- Quat arithmetic -------------------------------------------------------

TEST(QuatMultiply, HamiltonProductInBothOrders) {
    struct Case {
        Quat a, b, expect;
    } cases[] = {
        {Q(1, 2, 3, 4), Q(5, 6, 7, 8), Q(-60, 12, 30, 24)},
        {Q(5, 6, 7, 8), Q(1, 2, 3, 4), Q(-60, 20, 14, 32)},
        {Q(0, 1, 0, 0), Q(0, 0, 1, 0), Q(0, 0, 0, 1)},   // i·j = k
        {Q(0, 0, 1, 0), Q(0, 1, 0, 0), Q(0, 0, 0, -1)},  // j·i = −k
        {Q(0, 0, 1, 0), Q(0, 0, 0, 1), Q(0, 1, 0, 0)},   // j·k = i
        {Q(0, 0, 0, 1), Q(0, 1, 0, 0), Q(0, 0, 1, 0)},   // k·i = j
        {Q(0, 0, 0, 1), Q(0, 0, 0, 1), Q(-1, 0, 0, 0)},  // k·k = −1
    };
    for (const auto& c : cases) {
        Quat r = quat_multiply(c.a, c.b);
        // Integer inputs give exact results, so exact equality is used.
        EXPECT_EQ(r.w, c.expect.w);
        EXPECT_EQ(r.x, c.expect.x);
        EXPECT_EQ(r.y, c.expect.y);
        EXPECT_EQ(r.z, c.expect.z);
    }
}

TEST(QuatMultiply, FlagOnlyWhenBothOperandsFlagged) {
    // The product and quotient are flagged only when both operands are.
    EXPECT_EQ(quat_multiply(Q(1, 0, 0, 0, 1), Q(0, 1, 0, 0, 1)).normalised, 1);
    EXPECT_EQ(quat_multiply(Q(1, 0, 0, 0, 1), Q(0, 1, 0, 0, 0)).normalised, 0);
    EXPECT_EQ(quat_multiply(Q(1, 0, 0, 0, 0), Q(0, 1, 0, 0, 1)).normalised, 0);
    EXPECT_EQ(quat_divide(Q(1, 0, 0, 0, 1), Q(0, 1, 0, 0, 1)).normalised, 1);
    EXPECT_EQ(quat_divide(Q(1, 0, 0, 0, 1), Q(0, 1, 0, 0, 0)).normalised, 0);
}

TEST(QuatNormalize, DividesByNormAndSetsFlag) {
    Quat q = Q(1, 2, 3, 4);
    const double n = std::sqrt(30.0);
    // quat_normalize returns the norm before scaling: |(1,2,3,4)| = √30.
    EXPECT_DOUBLE_EQ(quat_normalize(q), n);
    EXPECT_TRUE(QuatNear(q, Q(1 / n, 2 / n, 3 / n, 4 / n)));
    EXPECT_EQ(q.normalised, 1);
    EXPECT_DOUBLE_EQ(quat_norm(Q(1, 2, 3, 4)), n);
}

TEST(QuatNormalize, FlagIsTrustedWithoutLooking) {
    Quat q = Q(2, 0, 0, 0, 1);
    // A flagged value is not examined: normalize returns 1 without scaling, norm reports 1, and
    // the inverse is the bare conjugate with the flag kept, not the true inverse.
    EXPECT_EQ(quat_normalize(q), 1.0);
    EXPECT_EQ(q.w, 2.0);
    EXPECT_EQ(quat_norm(q), 1.0);
    // a flagged value is inverted by conjugation alone
    EXPECT_TRUE(QuatNear(quat_inverse(Q(2, 1, 0, 0, 1)), Q(2, -1, 0, 0)));
    EXPECT_EQ(quat_inverse(Q(2, 1, 0, 0, 1)).normalised, 1);
}

TEST(QuatNormalize, ZeroBecomesNaNWithFlag) {
    Quat q = Q(0, 0, 0, 0);
    // Zero returns norm 0, and the 0/0 components become NaN, yet the flag is still set.
    EXPECT_EQ(quat_normalize(q), 0.0);
    EXPECT_TRUE(std::isnan(q.w) && std::isnan(q.x) && std::isnan(q.y) && std::isnan(q.z));
    EXPECT_EQ(q.normalised, 1);
}

TEST(QuatArithmetic, InverseDivideSquare) {
    const Quat a = Q(1, 2, 3, 4), b = Q(0.5, -1, 2, 0.25);
    const Quat inv = quat_inverse(a);
    // The inverse is the conjugate over |q|² = 30, and it is not flagged.
    EXPECT_TRUE(QuatNear(inv, Q(1 / 30.0, -2 / 30.0, -3 / 30.0, -4 / 30.0)));
    EXPECT_EQ(inv.normalised, 0);
    EXPECT_TRUE(QuatNear(quat_multiply(a, inv), Q(1, 0, 0, 0)));
    // (a / b)·b = a: the inverse stands on the right
    EXPECT_TRUE(QuatNear(quat_multiply(quat_divide(a, b), b), a));
    const Quat sq = quat_square(Q(1, 2, 3, 4, 1));
    // (1,2,3,4)²: w = 1 − 4 − 9 − 16 = −28, vector 2·1·(2,3,4) = (4,6,8); the flag is kept.
    EXPECT_TRUE(QuatNear(sq, Q(-28, 4, 6, 8)));
    EXPECT_EQ(sq.normalised, 1);
}

TEST(QuatArithmetic, AddSubNegateConjugateFlags) {
    const Quat a = Q(1, 2, 3, 4, 1), b = Q(5, 6, 7, 8, 1);
    // Add and sub clear the flag even when both operands are flagged; negate and conjugate keep
    // it.
    EXPECT_TRUE(QuatNear(quat_add(a, b), Q(6, 8, 10, 12)));
    EXPECT_EQ(quat_add(a, b).normalised, 0);
    EXPECT_TRUE(QuatNear(quat_sub(a, b), Q(-4, -4, -4, -4)));
    EXPECT_EQ(quat_sub(a, b).normalised, 0);
    EXPECT_TRUE(QuatNear(quat_negate(a), Q(-1, -2, -3, -4)));
    EXPECT_EQ(quat_negate(a).normalised, 1);
    EXPECT_TRUE(QuatNear(quat_conjugate(a), Q(1, -2, -3, -4)));
    EXPECT_EQ(quat_conjugate(a).normalised, 1);
}

// ---- Quat elementary functions ---------------------------------------------

TEST(QuatExpLog, Values) {
    // e^q = e^w (cos|v| + sin|v| v/|v|)
    const Quat e = quat_exp(Q(0.5, 0.3, -0.2, 0.4));
    EXPECT_TRUE(QuatNear(e, Q(1.415378520708599, 0.4710541825552866, -0.3140361217035244, 0.6280722434070488)));
    EXPECT_EQ(e.normalised, 0);
    // log q = log|q| + acos(w/|q|) v/|v|
    const Quat l = quat_log(Q(1, 2, 3, 4));
    EXPECT_TRUE(QuatNear(l, Q(1.7005986908310777, 0.515190292664085, 0.7727854389961275, 1.03038058532817)));
    EXPECT_EQ(l.normalised, 0);
    // exp must undo log to 1e-12.
    EXPECT_TRUE(QuatNear(quat_exp(l), Q(1, 2, 3, 4), 1e-12));
}

TEST(QuatExpLog, PureAndRealArguments) {
    const Quat e0 = quat_exp(Q(0, 0, 0, 0));
    // A zero real part gives e^0 = 1 as the scale, and the tests require these results flagged;
    // the general value above, scaled by e^0.5, is not flagged.
    EXPECT_TRUE(QuatNear(e0, Q(1, 0, 0, 0)));
    EXPECT_EQ(e0.normalised, 1);
    const Quat ez = quat_exp(Q(0, 0, 0, kPi / 4));
    EXPECT_TRUE(QuatNear(ez, Q(kR, 0, 0, kR)));
    EXPECT_EQ(ez.normalised, 1);
    // a negative real has its angle on the i axis
    EXPECT_TRUE(QuatNear(quat_log(Q(-2, 0, 0, 0)), Q(std::log(2.0), kPi, 0, 0)));
    EXPECT_TRUE(QuatNear(quat_log(Q(2, 0, 0, 0)), Q(std::log(2.0), 0, 0, 0)));
    // a flagged value is taken as of norm 1
    EXPECT_TRUE(QuatNear(quat_log(Q(2, 0, 0, 0, 1)), Q(0, 0, 0, 0)));
}

TEST(QuatExpLog, PowAndSqrt) {
    // q³: q² = (−28,4,6,8), then w = −28 − (8 + 18 + 32) = −86 and vector −28·(2,3,4) + (4,6,8) =
    // (−52,−78,−104); the cross term vanishes because the vector parts are parallel.
    EXPECT_TRUE(QuatNear(quat_pow(Q(1, 2, 3, 4), Q(3, 0, 0, 0)), Q(-86, -52, -78, -104), 1e-10));
    // k² = −1, and √k is the 45° value (cos 45°, 0, 0, sin 45°).
    EXPECT_TRUE(QuatNear(quat_pow(Q(0, 0, 0, 1), Q(2, 0, 0, 0)), Q(-1, 0, 0, 0)));
    const Quat s = quat_sqrt(Q(1, 2, 3, 4));
    EXPECT_TRUE(QuatNear(s, Q(1.7996146219471076, 0.5556745248702426, 0.8335117873053639, 1.1113490497404852)));
    EXPECT_TRUE(QuatNear(quat_multiply(s, s), Q(1, 2, 3, 4), 1e-12));
    EXPECT_TRUE(QuatNear(quat_sqrt(Q(0, 0, 0, 1)), Q(kR, 0, 0, kR)));
}

TEST(QuatSinCos, GeneralValue) {
    // sin q = sin w cosh|v| + cos w sinh|v| v/|v|, cos q = cos w cosh|v| − sin w sinh|v| v/|v|
    const Quat q = Q(0.5, 0.3, -0.2, 0.4);
    const Quat s = quat_sin(q);
    const Quat c = quat_cos(q);
    EXPECT_TRUE(QuatNear(s, Q(0.5506385529385214, 0.27618550660273006, -0.1841236710684867, 0.3682473421369734)));
    EXPECT_TRUE(QuatNear(c, Q(1.0079371102554753, -0.15088082991584006, 0.10058721994389339, -0.20117443988778677)));
    EXPECT_EQ(s.normalised, 0);
    EXPECT_EQ(c.normalised, 0);
    // a flagged argument of another length still uses the unit direction of v
    const Quat sf = quat_sin(Q(0.5, 0.3, -0.2, 0.4, 1));
    EXPECT_TRUE(QuatNear(sf, s));
}

TEST(QuatSinCos, RealAndZeroArguments) {
    // A real argument must give vector parts of exactly 0.
    const Quat s1 = quat_sin(Q(1, 0, 0, 0));
    EXPECT_NEAR(s1.w, std::sin(1.0), 1e-15);
    EXPECT_EQ(s1.x, 0.0);
    EXPECT_EQ(s1.y, 0.0);
    EXPECT_EQ(s1.z, 0.0);
    EXPECT_TRUE(QuatNear(quat_cos(Q(1, 0, 0, 0)), Q(std::cos(1.0), 0, 0, 0), 1e-15));
    // the zero quaternion has no direction to normalise; sin 0 = 0, cos 0 = 1
    const Quat s0 = quat_sin(Q(0, 0, 0, 0));
    const Quat c0 = quat_cos(Q(0, 0, 0, 0));
    // A tolerance of 0 demands exact values.
    EXPECT_TRUE(QuatNear(s0, Q(0, 0, 0, 0), 0.0));
    EXPECT_TRUE(QuatNear(c0, Q(1, 0, 0, 0), 0.0));
}

// ---- angles, axes, rotation --------------------------------------------------

TEST(QuatAngleAxis, HalfAngleAndAxis) {
    const double c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
    Real3 axis = V(9, 9, 9, 1);
    // For 2·(cos 30°, 0, sin 30°, 0) the call returns the half angle π/6, not the rotation angle,
    // and it writes the unit y axis with axis.unit cleared.
    EXPECT_NEAR(quat_angle_axis(Q(2 * c30, 0, 2 * s30, 0), axis), kPi / 6, 1e-15);
    EXPECT_TRUE(Real3Near(axis, 0, 1, 0));
    EXPECT_EQ(axis.unit, 0);
    EXPECT_NEAR(quat_angle(Q(2 * c30, 0, 2 * s30, 0)), kPi / 6, 1e-15);
    // no rotation axis: the x axis stands in
    EXPECT_EQ(quat_angle_axis(Q(-3, 0, 0, 0), axis), kPi);
    EXPECT_TRUE(Real3Near(axis, 1, 0, 0, 0.0));
    // Half angle atan2(1e-7, 1) ≈ 1e-7.
    EXPECT_NEAR(quat_angle_axis(Q(1, 1e-7, 0, 0), axis), 1e-7, 1e-20);
    EXPECT_TRUE(Real3Near(axis, 1, 0, 0, 0.0));
}

TEST(QuatAngleAxis, AxisAndDirectionDifferOnRealValues) {
    const Quat dir = quat_direction(Q(1, 0, 0, 0));
    // On a real value both calls give i, but only direction sets the flag.
    EXPECT_TRUE(QuatNear(dir, Q(0, 1, 0, 0), 0.0));
    EXPECT_EQ(dir.normalised, 1);
    const Quat ax = quat_axis(Q(1, 0, 0, 0));
    EXPECT_TRUE(QuatNear(ax, Q(0, 1, 0, 0), 0.0));
    EXPECT_EQ(ax.normalised, 0);
    // on a real rotation both give the unit axis
    EXPECT_TRUE(QuatNear(quat_direction(Q(3, 0, 0, -4)), Q(0, 0, 0, -1)));
    EXPECT_TRUE(QuatNear(quat_axis(Q(3, 0, 0, -4)), Q(0, 0, 0, -1)));
    // a tiny vector part: axis falls back, direction normalises it
    EXPECT_TRUE(QuatNear(quat_axis(Q(1, 0, 1e-9, 0)), Q(0, 1, 0, 0), 0.0));
    EXPECT_TRUE(QuatNear(quat_direction(Q(1, 0, 1e-9, 0)), Q(0, 0, 1, 0), 0.0));
}

TEST(QuatRotateVector, TurnsByTheInverseAndScalesByNormSquared) {
    struct Case {
        Quat q;
        Real3 v;
        double x, y, z;
    } cases[] = {
        {Q(0, 0, 0, 1), V(1, 0, 0), -1, 0, 0},
        {Q(kR, 0, 0, kR), V(1, 0, 0), 0, -1, 0},  // inverse of +90° about z
        {Q(kR, kR, 0, 0), V(0, 1, 0), 0, 0, -1},  // inverse of +90° about x
        {Q(0, 0, 0, 2), V(1, 0, 0), -4, 0, 0},    // not unit: scaled by |q|²
        {Q(1, 0, 0, 0), V(1, 2, 3), 1, 2, 3},
    };
    for (const auto& c : cases) EXPECT_TRUE(Real3Near(quat_rotate_vector(c.q, c.v), c.x, c.y, c.z, 1e-15));
    // The result's unit flag follows the vector's flag and not the quaternion's.
    EXPECT_EQ(quat_rotate_vector(Q(0, 0, 0, 1), V(1, 0, 0, 1)).unit, 1);
    EXPECT_EQ(quat_rotate_vector(Q(0, 0, 0, 1, 1), V(1, 0, 0, 0)).unit, 0);
}

// ---- slerp and twist ---------------------------------------------------------

TEST(QuatSlerp, InterpolatesAlongTheShorterArc) {
    const double c22 = std::cos(kPi / 8), s22 = std::sin(kPi / 8);
    // a and b are not unit, yet every result is unit and flagged, so the ends are normalised
    // first. The half-angle path 0 → 45° gives 22.5° at t = 0.5 and 90° at t = 2.
    const Quat a = Q(2, 0, 0, 0);
    const Quat b = Q(3 * kR, 0, 0, 3 * kR);
    const Quat nb = quat_negate(b);
    struct Case {
        Quat a, b;
        double t;
        Quat expect;
    } cases[] = {
        {a, b, 0.0, Q(1, 0, 0, 0)},
        {a, b, 1.0, Q(kR, 0, 0, kR)},
        {a, b, 0.5, Q(c22, 0, 0, s22)},
        {a, b, 2.0, Q(0, 0, 0, 1)},  // t outside [0, 1] extrapolates
        {a, nb, 0.5, Q(c22, 0, 0, s22)},
        {a, nb, 1.0, Q(kR, 0, 0, kR)},  // the negated end lies nearer to a
    };
    for (const auto& c : cases) {
        const Quat r = quat_slerp(c.a, c.b, c.t);
        EXPECT_TRUE(QuatNear(r, c.expect, 1e-15)) << "t = " << c.t;
        EXPECT_EQ(r.normalised, 1);
    }
}

TEST(QuatSlerp, NearlyEqualEndsInterpolateLinearly) {
    const double n = std::sqrt(30.0);
    const Quat r = quat_slerp(Q(1, 2, 3, 4), Q(1, 2, 3, 4), 0.5);
    // Identical ends give the normalised end.
    EXPECT_TRUE(QuatNear(r, Q(1 / n, 2 / n, 3 / n, 4 / n), 1e-15));
    EXPECT_EQ(r.normalised, 1);
}

TEST(QuatZTwist, TwistAboutZ) {
    const double a = 0.6, b = 0.35;  // half angles about z and x
    // q = rot_z · rot_x
    const Quat q = Q(std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a) * std::sin(b),
                     std::sin(a) * std::cos(b));
    const Quat twist = Q(std::cos(a), 0, 0, std::sin(a));
    struct Case {
        Quat q, expect;
    } cases[] = {
        {q, twist},
        {quat_negate(q), twist},  // −q is the same rotation
        {Q(-std::cos(a), 0, 0, -std::sin(a)), twist},
        {Q(-std::cos(a), 0, 0, std::sin(a)), Q(std::cos(a), 0, 0, -std::sin(a))},
        {Q(0, 0.6, 0, 0.8), Q(0, 0, 0, 1)},   // half turn about z
        {Q(0, -0.6, 0, -0.8), Q(0, 0, 0, 1)},
        {Q(0, 0.2, 0, 2.3), Q(0, 0, 0, 1)},   // rounding puts the sine just above 1
        {Q(3, 4, 0, 0), Q(1, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        const Quat r = quat_z_twist(c.q);
        EXPECT_TRUE(QuatNear(r, c.expect, 1e-15)) << str(c.q);
        EXPECT_EQ(r.normalised, 1);
    }
}

TEST(QuatZTwist, NoWAndNoZGivesNaN) {
    // With neither w nor z there is no twist angle: w and z come out NaN, and the flag is still
    // set.
    const Quat r = quat_z_twist(Q(0, 1, 0, 0));
    EXPECT_TRUE(std::isnan(r.w));
    EXPECT_TRUE(std::isnan(r.z));
    EXPECT_EQ(r.normalised, 1);
}

// ---- DualQuat ----------------------------------------------------------------

// A screw motion: 90° about the z axis through (1, 0, 0), then 2 along z.
// Real part r = (cos 45°, 0, 0, sin 45°); dual part ½(0, T)·r with the
// translation T = (1, −1, 2).
const DualQuat kScrew = DQ(Q(kR, 0, 0, kR), Q(-kR, 0, -kR, kR));

TEST(DualQuatArithmetic, ProductComposesMotions) {
    const DualQuat rot = DQ(Q(kR, 0, 0, kR), Q(0, 0, 0, 0));
    // Translation·rotation applies the rotation first and then the translation (1, −1, 2), which
    // reproduces kScrew.
    const DualQuat r = dualquat_multiply(translation(1, -1, 2), rot);
    EXPECT_TRUE(DualQuatNear(r, kScrew, 1e-15));
    EXPECT_EQ(r.qe.normalised, 0);
    // flags: q0 by the Quat rule, dual flag when both have it
    const DualQuat f = dualquat_multiply(DQ(Q(1, 0, 0, 0, 1), Q(0, 1, 0, 0, 1), 1), DQ(Q(1, 0, 0, 0, 1), Q(0, 0, 0, 0), 1));
    EXPECT_EQ(f.q0.normalised, 1);
    EXPECT_EQ(f.qe.normalised, 0);
    EXPECT_EQ(f.dual_normalised, 1);
    EXPECT_EQ(dualquat_multiply(f, DQ(Q(1, 0, 0, 0, 1), Q(0, 0, 0, 0), 0)).dual_normalised, 0);
}

TEST(DualQuatArithmetic, AddSubNegateConjugates) {
    const DualQuat a = DQ(Q(1, 2, 3, 4, 1), Q(5, 6, 7, 8, 1), 1);
    const DualQuat b = DQ(Q(1, 1, 1, 1, 1), Q(2, 2, 2, 2, 1), 1);
    // Add and sub clear all three flags; negate keeps all three.
    const DualQuat s = dualquat_add(a, b);
    EXPECT_TRUE(DualQuatNear(s, DQ(Q(2, 3, 4, 5), Q(7, 8, 9, 10))));
    EXPECT_EQ(s.q0.normalised + s.qe.normalised + s.dual_normalised, 0);
    const DualQuat d = dualquat_sub(a, b);
    EXPECT_TRUE(DualQuatNear(d, DQ(Q(0, 1, 2, 3), Q(3, 4, 5, 6))));
    EXPECT_EQ(d.q0.normalised + d.qe.normalised + d.dual_normalised, 0);
    const DualQuat n = dualquat_negate(a);
    EXPECT_TRUE(DualQuatNear(n, DQ(Q(-1, -2, -3, -4), Q(-5, -6, -7, -8))));
    EXPECT_EQ(n.q0.normalised + n.qe.normalised + n.dual_normalised, 3);
    // The conjugate conjugates both parts and keeps the dual flag; the dual conjugate negates the
    // whole dual part.
    EXPECT_TRUE(DualQuatNear(dualquat_conjugate(a), DQ(Q(1, -2, -3, -4), Q(5, -6, -7, -8))));
    EXPECT_EQ(dualquat_conjugate(a).dual_normalised, 1);
    EXPECT_TRUE(DualQuatNear(dualquat_dual_conjugate(a), DQ(Q(1, 2, 3, 4), Q(-5, -6, -7, -8))));
}

TEST(DualQuatArithmetic, InverseDivideSquare) {
    const DualQuat q = DQ(Q(1, 2, 3, 4), Q(0.5, -1, 2, 0.25));
    const DualQuat one = DQ(Q(1, 0, 0, 0), Q(0, 0, 0, 0));
    // The inverse must work on both sides.
    EXPECT_TRUE(DualQuatNear(dualquat_multiply(q, dualquat_inverse(q)), one));
    EXPECT_TRUE(DualQuatNear(dualquat_multiply(dualquat_inverse(q), q), one));
    const DualQuat b = DQ(Q(0.5, 1, -1, 2), Q(3, 0.5, 1, -2));
    EXPECT_TRUE(DualQuatNear(dualquat_multiply(dualquat_divide(q, b), b), q, 1e-12));
    EXPECT_TRUE(DualQuatNear(dualquat_square(q), dualquat_multiply(q, q)));
    // dual-normalised: both parts conjugated and nothing else
    const DualQuat inv = dualquat_inverse(DQ(Q(2, 0, 0, 0), Q(0, 1, 0, 0), 1));
    // With the dual flag set, the inverse only conjugates both parts and does not divide by the
    // norm.
    EXPECT_TRUE(DualQuatNear(inv, DQ(Q(2, 0, 0, 0), Q(0, -1, 0, 0)), 0.0));
}

TEST(DualQuatNorm, DualNormAndNormalisation) {
    const Dual n = dualquat_norm(DQ(Q(1, 2, 3, 4), Q(0.5, -1, 2, 0.25)));
    // a0 = |q0| = √30 and a1 = q0·qe / |q0| = (0.5 − 2 + 6 + 1)/√30 = 5.5/√30.
    EXPECT_DOUBLE_EQ(n.a0, std::sqrt(30.0));
    EXPECT_DOUBLE_EQ(n.a1, 5.5 / std::sqrt(30.0));
    // flags are trusted: q0's flag makes |q0| 1, the dual flag makes the norm (1, 0)
    const Dual f = dualquat_norm(DQ(Q(2, 0, 0, 0, 1), Q(3, 0, 0, 0)));
    // With the q0 flag, |q0| counts as 1, so a1 = q0·qe = 2·3 = 6.
    EXPECT_EQ(f.a0, 1.0);
    EXPECT_EQ(f.a1, 6.0);
    const Dual g = dualquat_norm(DQ(Q(2, 0, 0, 0), Q(3, 0, 0, 0), 1));
    // The dual flag gives (1, 0) without looking at the parts.
    EXPECT_EQ(g.a0, 1.0);
    EXPECT_EQ(g.a1, 0.0);
    // a q0 below 1e-8 has no dual part
    const Dual t = dualquat_norm(DQ(Q(1e-9, 0, 0, 0), Q(5, 0, 0, 0)));
    EXPECT_EQ(t.a0, 1e-9);
    EXPECT_EQ(t.a1, 0.0);

    DualQuat q = DQ(Q(1, 2, 3, 4), Q(0.5, -1, 2, 0.25));
    const Dual old = dualquat_normalize(q);
    // normalize returns the norm before scaling, sets only the dual flag, and leaves a norm of (1,
    // 0) once the flag is cleared and the norm recomputed.
    EXPECT_DOUBLE_EQ(old.a0, std::sqrt(30.0));
    EXPECT_EQ(q.dual_normalised, 1);
    EXPECT_EQ(q.q0.normalised, 0);  // only the dual flag is set
    q.dual_normalised = 0;
    const Dual again = dualquat_norm(q);
    EXPECT_NEAR(again.a0, 1.0, 1e-15);
    EXPECT_NEAR(again.a1, 0.0, 1e-15);
}

TEST(DualQuatNorm, TinyRealPartIsLeftAlone) {
    DualQuat q = DQ(Q(1e-9, 0, 0, 0), Q(5, 0, 0, 0));
    const Dual n = dualquat_normalize(q);
    // A real part below 1e-8 is left as is and not flagged; a flagged value returns (1, 0) and is
    // not scaled.
    EXPECT_EQ(n.a0, 1e-9);
    EXPECT_EQ(q.q0.w, 1e-9);
    EXPECT_EQ(q.qe.w, 5.0);
    EXPECT_EQ(q.dual_normalised, 0);
    DualQuat flagged = DQ(Q(2, 0, 0, 0), Q(1, 0, 0, 0), 1);
    const Dual m = dualquat_normalize(flagged);
    EXPECT_EQ(m.a0, 1.0);
    EXPECT_EQ(m.a1, 0.0);
    EXPECT_EQ(flagged.q0.w, 2.0);
}

TEST(DualQuatNorm, DivideByDual) {
    // (c + εe)/(a + εb) = c/a + ε(a·e − b·c)/a²
    const DualQuat r = dualquat_divide_dual(DQ(Q(2, 4, 6, 8, 1), Q(1, 0, 3, 0), 1), Dual{2.0, 1.0});
    // (2,4,6,8)/2 = (1,2,3,4), and (2·(1,0,3,0) − 1·(2,4,6,8))/4 = (0,−1,0,−2); both flags are
    // kept.
    EXPECT_TRUE(DualQuatNear(r, DQ(Q(1, 2, 3, 4), Q(0, -1, 0, -2)), 0.0));
    EXPECT_EQ(r.q0.normalised, 1);
    EXPECT_EQ(r.dual_normalised, 1);
}

TEST(DualQuatScrew, RotationAboutOffsetAxis) {
    DualQuat line{};
    const Dual angle = dualquat_screw(kScrew, line);
    // a0 is the half angle π/4, and a1 = 1 is half of the slide of 2 along z.
    EXPECT_NEAR(angle.a0, kPi / 4, 1e-15);
    EXPECT_NEAR(angle.a1, 1.0, 1e-15);
    // axis z through (1, 0, 1): moment (1, 0, 1) × (0, 0, 1) = (0, −1, 0)
    EXPECT_TRUE(DualQuatNear(line, DQ(Q(0, 0, 0, 1), Q(0, 0, -1, 0)), 1e-15));
    // The returned axis line has every flag clear.
    EXPECT_EQ(line.q0.normalised + line.qe.normalised + line.dual_normalised, 0);
}

TEST(DualQuatScrew, PureTranslationReportsTheXAxis) {
    struct Case {
        double tx, ty, tz;
    } cases[] = {{2, 0, 0}, {0, 3, 0}, {1, -2, 2}};
    for (const auto& c : cases) {
        DualQuat line{};
        const Dual angle = dualquat_screw(translation(c.tx, c.ty, c.tz), line);
        // A pure translation gives a0 = 0 and a1 = |t|/2, and it reports the x axis with zero
        // moment whatever the direction of t.
        EXPECT_EQ(angle.a0, 0.0);
        EXPECT_NEAR(angle.a1, std::sqrt(c.tx * c.tx + c.ty * c.ty + c.tz * c.tz) / 2, 1e-15);
        EXPECT_TRUE(DualQuatNear(line, DQ(Q(0, 1, 0, 0), Q(0, 0, 0, 0)), 0.0));
    }
}

TEST(DualQuatExpLog, ScrewMotionRoundTrip) {
    // log = (0, θl) + ε(0, θm + d·l) with θ = π/4, d = 1, l = z, m = (0, −1, 0)
    const DualQuat l = dualquat_log(kScrew);
    EXPECT_TRUE(DualQuatNear(l, DQ(Q(0, 0, 0, kPi / 4), Q(0, 0, -kPi / 4, 1)), 1e-15));
    EXPECT_EQ(l.q0.normalised + l.qe.normalised + l.dual_normalised, 0);
    const DualQuat e = dualquat_exp(l);
    EXPECT_TRUE(DualQuatNear(e, kScrew, 1e-15));
    EXPECT_EQ(e.q0.normalised + e.qe.normalised + e.dual_normalised, 0);
}

TEST(DualQuatExpLog, NonUnitValueRoundTrip) {
    // scaled by the dual number (2, 0.5): log adds (log 2, 0.25) to the scalar parts
    const DualQuat q = dualquat_multiply(DQ(Q(2, 0, 0, 0), Q(0.5, 0, 0, 0)), kScrew);
    const DualQuat l = dualquat_log(q);
    // Scaling by the dual number (2, 0.5) adds (log 2, 0.5/2 = 0.25) to the two scalar parts.
    EXPECT_TRUE(DualQuatNear(l, DQ(Q(std::log(2.0), 0, 0, kPi / 4), Q(0.25, 0, -kPi / 4, 1)), 1e-15));
    EXPECT_TRUE(DualQuatNear(dualquat_exp(l), q, 1e-14));
}

TEST(DualQuatExpLog, PowMatchesRepeatedProduct) {
    const DualQuat two = DQ(Q(2, 0, 0, 0), Q(0, 0, 0, 0));
    // Exponent 2 must match the repeated product, and the half power squared must give kScrew
    // back.
    EXPECT_TRUE(DualQuatNear(dualquat_pow(kScrew, two), dualquat_multiply(kScrew, kScrew), 1e-14));
    const DualQuat half = dualquat_pow(kScrew, DQ(Q(0.5, 0, 0, 0), Q(0, 0, 0, 0)));
    EXPECT_TRUE(DualQuatNear(dualquat_multiply(half, half), kScrew, 1e-14));
}

TEST(DualQuatExpLog, PureTranslationKeepsItsDirection) {
    struct Case {
        double tx, ty, tz;
    } cases[] = {{2, 0, 0}, {0, 3, 0}, {0, 0, -3}, {1, -2, 2}};
    for (const auto& c : cases) {
        const DualQuat t = translation(c.tx, c.ty, c.tz);
        const DualQuat l = dualquat_log(t);
        EXPECT_TRUE(DualQuatNear(l, DQ(Q(0, 0, 0, 0), Q(0, c.tx / 2, c.ty / 2, c.tz / 2)), 1e-15));
        EXPECT_TRUE(DualQuatNear(dualquat_exp(l), t, 1e-15));
        // −t is the same motion with a full turn about the translation
        const DualQuat nt = dualquat_negate(t);
        EXPECT_TRUE(DualQuatNear(dualquat_exp(dualquat_log(nt)), nt, 1e-15));
        // Real exponents scale the translation: the half power halves it, the square doubles it.
        const DualQuat half = dualquat_pow(t, DQ(Q(0.5, 0, 0, 0), Q(0, 0, 0, 0)));
        EXPECT_TRUE(DualQuatNear(half, translation(c.tx / 2, c.ty / 2, c.tz / 2), 1e-15));
        const DualQuat twice = dualquat_pow(t, DQ(Q(2, 0, 0, 0), Q(0, 0, 0, 0)));
        EXPECT_TRUE(DualQuatNear(twice, translation(2 * c.tx, 2 * c.ty, 2 * c.tz), 1e-15));
    }
}

TEST(DualQuatExpLog, ExpWithoutRotationPart) {
    // exp(w0 + ε(we + V)) = e^w0 (1 + ε(we + V))
    const double e = std::exp(1.0);
    const DualQuat r = dualquat_exp(DQ(Q(1, 0, 0, 0, 1), Q(2, 0, 3, 0), 1));
    // The input flags do not shortcut exp: the result is e·(1 + ε(2, 0, 3, 0)) with every flag
    // clear, and exp of zero is exactly the identity.
    EXPECT_TRUE(DualQuatNear(r, DQ(Q(e, 0, 0, 0), Q(2 * e, 0, 3 * e, 0)), 1e-15));
    EXPECT_EQ(r.q0.normalised + r.qe.normalised + r.dual_normalised, 0);
    EXPECT_TRUE(DualQuatNear(dualquat_exp(DQ(Q(0, 0, 0, 0), Q(0, 0, 0, 0))), DQ(Q(1, 0, 0, 0), Q(0, 0, 0, 0)), 0.0));
}

TEST(DualQuatConstants, Identity) {
    EXPECT_TRUE(DualQuatNear(dualquat_identity, DQ(Q(1, 0, 0, 0), Q(0, 0, 0, 0)), 0.0));
    // The identity constant has q0 and the dual flag set but not qe's flag.
    EXPECT_EQ(dualquat_identity.q0.normalised, 1);
    EXPECT_EQ(dualquat_identity.qe.normalised, 0);
    EXPECT_EQ(dualquat_identity.dual_normalised, 1);
}

}  // namespace
