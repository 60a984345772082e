/*
 * Unit tests for the 2D projective kernels, which work on 3×3 matrices stored as nine doubles in
 * row-major order. The tests multiply and invert matrices, load them into the shared T2Registers
 * and apply them to integer points, real points, point pairs, lines and point-direction pairs, and
 * they cover complex-entry conversions and the mirror, scale and skew constructors. Each test sets
 * T2Registers.affine first. In affine mode the tests require the stored third row to go unread and
 * to act as (0, 0, 1). Expected values come from the local product and image helpers, which do not
 * call the kernels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry/projective2d.h"
#include "numeric/complex_kernels.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Row-major 3×3 matrix: entry (i, j) is m[3i + j].
struct M3 {
    double m[9];
};

// Reference product p·q by the plain triple loop; r starts zeroed so += accumulates, e.g. r.m[1] =
// p0·q1 + p1·q4 + p2·q7.
M3 product(const M3& p, const M3& q) {
    M3 r{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int k = 0; k < 3; k++) r.m[3 * i + j] += p.m[3 * i + k] * q.m[3 * k + j];
    return r;
}

void expect_eq(const M3& got, const M3& want) {
    // Exact per-entry comparison; the failure message names the entry index.
    for (int i = 0; i < 9; i++) EXPECT_EQ(got.m[i], want.m[i]) << "entry " << i;
}

void expect_near(const M3& got, const M3& want, double tol) {
    for (int i = 0; i < 9; i++) EXPECT_NEAR(got.m[i], want.m[i], tol) << "entry " << i;
}

// The image of (x, y) by m, written out independently of the kernels.
void image(const M3& m, bool affine, double x, double y, double& xs, double& ys) {
    xs = m.m[0] * x + m.m[1] * y + m.m[2];
    ys = m.m[3] * x + m.m[4] * y + m.m[5];
    // Affine mode skips the third row, as the kernels are expected to; a w of 0 would give
    // infinities or NaN.
    if (!affine) {
        double w = m.m[6] * x + m.m[7] * y + m.m[8];
        xs /= w;
        ys /= w;
    }
}

Real2 real2(double x, double y) {
    Real2 r{};
    r.x = x;
    r.y = y;
    return r;
}

// kProjective has a nonzero third row, so division by w matters; kAffine's third row is (0, 0, 1).
const M3 kProjective{{2, 1, 1, 0, 1, -1, 0.1, 0.2, 1}};
const M3 kAffine{{2, 1, 1, -0.5, 3, -1, 0, 0, 1}};

class Projective2dKernels : public testing::Test {
protected:
    // The kernels keep mode and loaded matrices in the global T2Registers, so each test starts
    // from a zeroed register set.
    void SetUp() override { T2Registers = T2RegisterSet{}; }
};

// ---- products and inverse ---------------------------------------------------

TEST_F(Projective2dKernels, MultiplyAppliesRightOperandFirst) {
    // (1, 0) is doubled to (2, 0) and then moved to (3, 0), which shows that the right operand
    // acts first; the test also requires t2_multiply to leave its left operand in M and its right
    // one in N.
    M3 move{{1, 0, 1, 0, 1, 0, 0, 0, 1}};
    M3 twice{{2, 0, 0, 0, 2, 0, 0, 0, 1}};
    for (int affine : {0, 1}) {
        T2Registers.affine = affine;
        M3 r{};
        t2_multiply(r.m, move.m, twice.m);
        t2_load(r.m);
        Real2 p = real2(1, 0);
        t2_apply_point(p);
        EXPECT_EQ(p.x, 3.0);  // doubled, then moved
        EXPECT_EQ(T2Registers.M[2], 1.0);  // M keeps the left operand
        EXPECT_EQ(T2Registers.N[0], 2.0);
    }
}

TEST_F(Projective2dKernels, MultiplyAliasedAndAffineShortcut) {
    M3 p{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    M3 q{{2, 0, 1, -1, 3, 1, 0, 2, -2}};
    T2Registers.affine = 0;
    M3 want = product(p, q);
    M3 a = p;
    // The destination aliases the first operand and then the second; the exact match with the
    // reference means inputs must not be overwritten partway through.
    t2_multiply(a.m, a.m, q.m);
    expect_eq(a, want);
    M3 b = q;
    t2_multiply(b.m, p.m, b.m);
    expect_eq(b, want);

    // Affine: the stored third rows are never read.
    M3 pa{{1, 2, 3, 4, 5, 6, kNaN, kNaN, kNaN}};
    M3 qa{{2, 0, 1, -1, 3, 1, kNaN, 7, kNaN}};
    M3 pc = pa, qc = qa;
    // The reference copies replace the NaN third rows with (0, 0, 1); reading any NaN would spread
    // into r and fail the exact comparison.
    pc.m[6] = pc.m[7] = qc.m[6] = qc.m[7] = 0;
    pc.m[8] = qc.m[8] = 1;
    T2Registers.affine = 1;
    M3 r{};
    t2_multiply(r.m, pa.m, qa.m);
    expect_eq(r, product(pc, qc));
}

TEST_F(Projective2dKernels, InvertBothModes) {
    const M3 m{{2, 0, 4, 0, 8, 2, 0, 0, 1}};
    // x' = 2x + 4 inverts to x = 0.5x' − 2, and y' = 8y + 2 inverts to y = 0.125y' − 0.25.
    const M3 want{{0.5, 0, -2, 0, 0.125, -0.25, 0, 0, 1}};
    for (int affine : {1, 0}) {
        T2Registers.affine = affine;
        M3 a = m;
        ASSERT_EQ(t2_invert(a.m), 1);
        expect_eq(a, want);
    }
    T2Registers.affine = 0;
    M3 p = kProjective;
    ASSERT_EQ(t2_invert(p.m), 1);
    // The general projective inverse is checked through its product with the original, to 1e-15.
    expect_near(product(kProjective, p), M3{{1, 0, 0, 0, 1, 0, 0, 0, 1}}, 1e-15);

    // Affine mode reads only the first two rows and leaves the third.
    M3 stale{{2, 0, 4, 0, 8, 2, kNaN, 5, 7}};
    T2Registers.affine = 1;
    ASSERT_EQ(t2_invert(stale.m), 1);
    EXPECT_EQ(stale.m[2], -2.0);
    EXPECT_EQ(stale.m[5], -0.25);
    // The stale third row keeps its 5 after the affine inverse.
    EXPECT_EQ(stale.m[7], 5.0);
}

TEST_F(Projective2dKernels, InvertSingularAndNaN) {
    struct Case {
        M3 m;
        int affine;
    };
    // Rows (1, 2) and (2, 4) are proportional, so the 2×2 determinant is 0 in both modes; 1..9 has
    // a zero 3×3 determinant. A singular input must return 0 and leave the matrix unchanged.
    const Case singular[] = {
        {{{1, 2, 0, 2, 4, 0, 0, 0, 1}}, 1},
        {{{1, 2, 0, 2, 4, 0, 0, 0, 1}}, 0},
        {{{1, 2, 3, 4, 5, 6, 7, 8, 9}}, 0},
    };
    for (const Case& c : singular) {
        T2Registers.affine = c.affine;
        M3 a = c.m;
        EXPECT_EQ(t2_invert(a.m), 0);
        expect_eq(a, c.m);
    }
    // A NaN does not count as singular: the call returns 1 and the NaN reaches the diagonal.
    for (int affine : {0, 1}) {
        T2Registers.affine = affine;
        M3 n{{kNaN, 0, 0, 0, 1, 0, 0, 0, 1}};
        EXPECT_EQ(t2_invert(n.m), 1);
        EXPECT_TRUE(std::isnan(n.m[0]));
        EXPECT_TRUE(std::isnan(n.m[4]));
    }
}

TEST_F(Projective2dKernels, DeterminantAndCofactor) {
    M3 m{{2, -3, 1, 2, 0, -1, 1, 4, 5}};
    // 2(0 + 4) + 3(10 + 1) + 1(8 - 0) = 49
    EXPECT_EQ(t2_determinant(3, m.m), 49.0);
    // Size 2 uses the top-left block: 2·0 − (−3)·2 = 6.
    EXPECT_EQ(t2_determinant(2, m.m), 6.0);
    // Cofactor (0, 1) = −(2·5 − (−1)·1) = −11; cofactor (2, 2) = 2·0 − (−3)·2 = 6.
    EXPECT_EQ(t2_cofactor(3, m.m, 0, 1), -11.0);
    EXPECT_EQ(t2_cofactor(3, m.m, 2, 2), 6.0);
    // An exact 0 is required although row 2 holds a NaN; multiplying a zero by a NaN cofactor
    // would give NaN instead.
    M3 z{{0, 0, 0, kNaN, 1, 2, 3, 4, 5}};
    EXPECT_EQ(t2_determinant(3, z.m), 0.0);
}

// ---- mappings ---------------------------------------------------------------------

TEST_F(Projective2dKernels, MapPoints) {
    M3 half{{0.5, 0, 0, 0, 0.5, 0, 0, 0, 1}};
    M3 neg{{-0.5, 0, 0, 0, -0.5, 0, 0, 0, 1}};
    struct Case {
        const M3* m;
        int affine;
        int x, y;
        int32_t wx, wy;
    };
    const M3 w2{{1, 0, 0, 0, 1, 0, 0, 0, 2}};
    const M3 big{{1e10, 0, 0, 0, -1e10, 0, 0, 0, 1}};
    const M3 nan{{kNaN, 0, 0, 0, 1, 0, 0, 0, 1}};
    // The expected results show truncation toward zero (1.5 → 1, −1.5 → −1, ±3.5 → ±3), saturation
    // at the int32 limits, a NaN coordinate becoming 0 and the other coordinate, y = 5, kept.
    const Case cases[] = {
        {&half, 1, 3, 3, 1, 1},
        {&neg, 1, 3, 3, -1, -1},
        {&w2, 0, 7, -7, 3, -3},
        {&big, 1, 1, 1, INT32_MAX, INT32_MIN},
        {&nan, 1, 1, 5, 0, 5},
    };
    for (const Case& c : cases) {
        T2Registers.affine = c.affine;
        t2_load(c.m->m);
        Int2 p{c.x, c.y};
        t2_apply_int2(p);
        EXPECT_EQ(p.x, c.wx);
        EXPECT_EQ(p.y, c.wy);
    }

    T2Registers.affine = 0;
    t2_load(w2.m);
    Real2 r = real2(3, -5);
    r.unit = 1;
    // w = 2 halves (3, −5) to (1.5, −2.5), and the unit flag is kept. The registers must read x =
    // 3 and w = 1, the homogeneous input, not the w of 2 that the map produces.
    t2_apply_point(r);
    EXPECT_EQ(r.x, 1.5);
    EXPECT_EQ(r.y, -2.5);
    EXPECT_EQ(r.unit, 1);
    EXPECT_EQ(T2Registers.x, 3.0);
    EXPECT_EQ(T2Registers.w, 1.0);
}

TEST_F(Projective2dKernels, PairAndCurrentForTheRenderer) {
    for (int affine : {0, 1}) {
        const M3& m = affine ? kAffine : kProjective;
        T2Registers.affine = affine;
        t2_load(m.m);
        double pts[4] = {0.25, 0.5, 1.0, -0.75};
        double first = 0, second = 0;
        // pts holds two points as (x0, y0, x1, y1); the pair call yields both mapped x values, and
        // t2_apply_current must then return the second point's mapped y, so it has to follow the
        // pair call.
        t2_apply_pair(pts, first, second);
        double x0, y0, x1, y1;
        image(m, affine, 0.25, 0.5, x0, y0);
        image(m, affine, 1.0, -0.75, x1, y1);
        EXPECT_EQ(first, x0);
        EXPECT_EQ(second, x1);
        EXPECT_EQ(t2_apply_current(), y1);
    }
}

// A line (a, b, c) mapped by T is found by passing T⁻¹ to t2_apply_line; a
// point of the line mapped by T must lie on it.
TEST_F(Projective2dKernels, LineImageKeepsIncidence) {
    for (int affine : {0, 1}) {
        const M3& t = affine ? kAffine : kProjective;
        T2Registers.affine = affine;
        M3 inv = t;
        ASSERT_EQ(t2_invert(inv.m), 1);
        double abc[3] = {1, -2, 3};
        // The registers must keep the incoming coefficients (1, −2, 3), and the result is scaled
        // so that a² + b² = 1.
        ASSERT_EQ(t2_apply_line(inv.m, abc), 1);
        EXPECT_EQ(T2Registers.x, 1.0);
        EXPECT_EQ(T2Registers.y, -2.0);
        EXPECT_EQ(T2Registers.w, 3.0);
        EXPECT_NEAR(abc[0] * abc[0] + abc[1] * abc[1], 1.0, 1e-15);
        for (double y : {0.0, 1.0, -4.0, 2.5}) {
            double x = 2 * y - 3;  // on x - 2y + 3 = 0
            double xs, ys;
            image(t, affine, x, y, xs, ys);
            EXPECT_NEAR(abc[0] * xs + abc[1] * ys + abc[2], 0.0, 1e-13);
        }
    }
    // Pulled back through T, the line at infinity (0, 0, 1) becomes the
    // line where w' = 0: T's third row, 0.1x + 0.2y + 1 = 0.
    T2Registers.affine = 0;
    double line[3] = {0, 0, 1};
    ASSERT_EQ(t2_apply_line(kProjective.m, line), 1);
    // n = √0.05, so the expected line is the third row (0.1, 0.2, 1) divided by n.
    double n = std::sqrt(0.1 * 0.1 + 0.2 * 0.2);
    EXPECT_NEAR(line[0], 0.1 / n, 1e-15);
    EXPECT_NEAR(line[1], 0.2 / n, 1e-15);
    EXPECT_NEAR(line[2], 1.0 / n, 1e-14);
    // Under an affine map it stays at infinity: no normalisable image, and
    // the stale third row is not read.
    double far[3] = {0, 0, 1};
    M3 stale{{1, 0, 0, 0, 1, 0, kNaN, kNaN, kNaN}};
    T2Registers.affine = 1;
    // An affine map gives a = b = 0, which cannot be normalised, so the call returns 0 and leaves
    // far unchanged.
    EXPECT_EQ(t2_apply_line(stale.m, far), 0);
    EXPECT_EQ(far[2], 1.0);
}

TEST_F(Projective2dKernels, PointDirectionImageStaysOnTheLine) {
    for (int affine : {0, 1}) {
        const M3& t = affine ? kAffine : kProjective;
        T2Registers.affine = affine;
        t2_load(t.m);
        double p[2] = {1, 2}, d[2] = {0.6, -0.8};
        double p0 = p[0], p1 = p[1];
        // p becomes its image, and d becomes a direction along the image of the line p + s·d.
        t2_apply_pointdir(p, d);
        for (double s : {0.0, 1.0, -3.0, 0.5}) {
            double xs, ys;
            image(t, affine, p0 + s * 0.6, p1 - s * 0.8, xs, ys);
            // (xs, ys) - p is parallel to d.
            EXPECT_NEAR((xs - p[0]) * d[1] - (ys - p[1]) * d[0], 0.0, 1e-13);
        }
        if (affine) {
            // In affine mode d goes through the linear 2×2 part only: (2·0.6 + 1·(−0.8), −0.5·0.6
            // + 3·(−0.8)) = (0.4, −2.7), with no normalisation.
            EXPECT_EQ(d[0], 2 * 0.6 + 1 * -0.8);
            EXPECT_EQ(d[1], -0.5 * 0.6 + 3 * -0.8);
        }
    }
}

// ---- conversions and complex products -----------------------------------------------

TEST_F(Projective2dKernels, ComplexConversionsAndProduct) {
    M3 p{{1, 2, 3, 4, 5, 6, kNaN, 1, kNaN}};
    T2Registers.affine = 1;
    Complex c[9];
    // In affine mode the NaN third row is written out as (0, 0, 1) with zero imaginary parts.
    t2_to_complex(c, p.m);
    EXPECT_EQ(c[4].re, 5.0);
    EXPECT_EQ(c[4].im, 0.0);
    EXPECT_EQ(c[6].re, 0.0);
    EXPECT_EQ(c[8].re, 1.0);
    c[1] = complex_polar(2.0, M_PI);  // -2 held in polar form
    M3 back{};
    // The polar entry must come back as a real value; back.m[8] is 1.
    t2_from_complex(back.m, c);
    EXPECT_NEAR(back.m[1], -2.0, 1e-15);
    EXPECT_EQ(back.m[8], 1.0);

    M3 a{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    M3 b{{2, 0, 1, -1, 3, 1, 0, 2, -2}};
    for (int affine : {0, 1}) {
        T2Registers.affine = affine;
        M3 ar = a, br = b;
        if (affine) {
            ar.m[6] = ar.m[7] = br.m[6] = br.m[7] = 0;
            ar.m[8] = br.m[8] = 1;
        }
        M3 want = product(ar, br);
        Complex ca[9], cb[9];
        // The conversion runs in projective mode so the zeroed third rows are copied as stored;
        // the mode is then restored for the product.
        T2Registers.affine = 0;
        t2_to_complex(ca, ar.m);
        t2_to_complex(cb, br.m);
        T2Registers.affine = affine;
        // Polar form of 1 leaves the value unchanged, so the reference product still holds while
        // the operands mix polar and cartesian forms.
        ca[0] = complex_polar(1.0, 0.0);
        ct2_multiply(cb, ca, cb);  // destination is an operand
        // CM and CN keep their input forms, and every output entry must be cartesian.
        EXPECT_EQ(T2Registers.CM[0].polar, 1);  // the registers keep their forms
        EXPECT_EQ(T2Registers.CN[0].polar, 0);
        for (int i = 0; i < 9; i++) {
            EXPECT_EQ(cb[i].polar, 0) << i;
            EXPECT_NEAR(cb[i].re, want.m[i], 1e-13) << i;
            EXPECT_NEAR(cb[i].im, 0.0, 1e-13) << i;
        }
    }
}

// ---- normalisation -------------------------------------------------------------------

TEST_F(Projective2dKernels, Normalisation) {
    double abc[3] = {3, 4, 10};
    // (3, 4, 10) divided by |(3, 4)| = 5 gives (0.6, 0.8, 2); a zero normal returns 0 and leaves
    // the coefficients unchanged.
    EXPECT_EQ(normalize_line_coeffs(abc), 1);
    EXPECT_DOUBLE_EQ(abc[0], 0.6);
    EXPECT_DOUBLE_EQ(abc[1], 0.8);
    EXPECT_DOUBLE_EQ(abc[2], 2.0);
    double zero[3] = {0, 0, 5};
    EXPECT_EQ(normalize_line_coeffs(zero), 0);
    EXPECT_EQ(zero[2], 5.0);

    Real2 v = real2(3, 4);
    // v is divided by its length 5, and its unit flag stays 0.
    EXPECT_EQ(normalize_real2(v), 1);
    EXPECT_DOUBLE_EQ(v.x, 0.6);
    EXPECT_EQ(v.unit, 0);
    Real2 flagged = real2(3, 4);
    flagged.unit = 1;
    // A set unit flag is trusted: the call returns 1 and leaves (3, 4) unscaled. A zero vector
    // returns 0.
    EXPECT_EQ(normalize_real2(flagged), 1);
    EXPECT_EQ(flagged.x, 3.0);
    Real2 z = real2(0, 0);
    EXPECT_EQ(normalize_real2(z), 0);
}

// ---- constructors ----------------------------------------------------------------------

TEST_F(Projective2dKernels, MirrorScaleSkew) {
    M3 r{};
    T2Registers.affine = 0;
    double y0[3] = {0, 1, 0};
    // Mirroring in the line y = 0 negates y and switches the register mode to affine.
    t2_mirror_line(r.m, y0);
    EXPECT_EQ(T2Registers.affine, 1);
    expect_near(r, M3{{1, 0, 0, 0, -1, 0, 0, 0, 1}}, 0.0);

    double p[2] = {0, 0}, d[2] = {1, 0};
    // Scaling by 3 along the x axis through the origin triples x.
    t2_scale_along_line(r.m, p, d, 3);
    expect_near(r, M3{{3, 0, 0, 0, 1, 0, 0, 0, 1}}, 0.0);

    double v[2] = {0, 0}, q[2] = {1, 0}, dq[2] = {0, 1};
    // v stays fixed and q = (1, 0) goes to q + dq = (1, 1), which gives the shear y += x.
    t2_skew(r.m, v, q, dq);
    expect_near(r, M3{{1, 0, 0, 1, 1, 0, 0, 0, 1}}, 0.0);
    EXPECT_EQ(r.m[8], 1.0);

    // General positions.
    double line[3] = {0.6, 0.8, -2};  // 0.6x + 0.8y = 2
    t2_mirror_line(r.m, line);
    double xs, ys;
    image(r, true, 2, 1, xs, ys);  // on the line: fixed
    EXPECT_NEAR(xs, 2, 1e-15);
    EXPECT_NEAR(ys, 1, 1e-15);
    // The origin lies 2 from the line, so it goes to 2·2·(0.6, 0.8) = (2.4, 3.2).
    image(r, true, 0, 0, xs, ys);  // the origin is 2 from the line
    EXPECT_NEAR(xs, 2.4, 1e-15);
    EXPECT_NEAR(ys, 3.2, 1e-15);

    double pc[2] = {1, 1}, dc[2] = {0.6, 0.8};
    t2_scale_along_line(r.m, pc, dc, 2);
    // Points on the perpendicular (−0.8, 0.6) through p stay put, while p + d goes to p + 2d.
    image(r, true, 1 - 0.8, 1 + 0.6, xs, ys);  // on the fixed perpendicular
    EXPECT_NEAR(xs, 0.2, 1e-15);
    EXPECT_NEAR(ys, 1.6, 1e-15);
    image(r, true, 1.6, 1.8, xs, ys);  // p + d goes to p + 2d
    EXPECT_NEAR(xs, 2.2, 1e-15);
    EXPECT_NEAR(ys, 2.6, 1e-15);

    double vs[2] = {1, 2}, ps[2] = {3, 1}, ds[2] = {-0.5, 2};
    // The skew must fix vs, send ps to ps + ds = (2.5, 3) and keep area, so the determinant is 1.
    t2_skew(r.m, vs, ps, ds);
    image(r, true, 1, 2, xs, ys);
    EXPECT_NEAR(xs, 1, 1e-14);
    EXPECT_NEAR(ys, 2, 1e-14);
    image(r, true, 3, 1, xs, ys);
    EXPECT_NEAR(xs, 2.5, 1e-14);
    EXPECT_NEAR(ys, 3, 1e-14);
    EXPECT_NEAR(t2_determinant(3, r.m), 1.0, 1e-14);
}

}  // namespace
