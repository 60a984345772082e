/*
 * Tests the 4x4 transform kernels and the complex kernels on row-major matrices of 16 doubles,
 * checking each result against values worked out by hand or against a reference product computed
 * here without the kernels. The kernels share global state: TrfRegisters carries the affine flag
 * and the loaded operands, and complex_power_flag chooses how powers with negative eigenvalues
 * come back. The fixture resets both before each test, so a test must set affine itself before any
 * call that reads it. Helpers build identity, diagonal and translation matrices, lines, planes and
 * points, and compare matrices entry by entry, exactly or within a tolerance, naming the failing
 * entry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry/matrix3d.h"
#include "numeric/complex_kernels.h"

namespace {

// Put into entries that affine mode must not read; any arithmetic on them spreads NaN and fails an
// exact comparison.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Entry (i, j) is m[4 * i + j], so the translation sits in m[3], m[7] and m[11], and the last row
// is m[12..15].
struct Mat {
    double m[16];
};

Mat identity() {
    Mat r{};
    // Row-major diagonal entries are 5 apart: 0, 5, 10, 15.
    for (int i = 0; i < 4; i++) r.m[5 * i] = 1.0;
    return r;
}

Mat diag(double a, double b, double c, double d) {
    Mat r{};
    r.m[0] = a;
    r.m[5] = b;
    r.m[10] = c;
    r.m[15] = d;
    return r;
}

Mat translation(double x, double y, double z) {
    Mat r = identity();
    // The offsets go in the last column, so (1, 1, 1) maps to (1 + x, 1 + y, 1 + z).
    r.m[3] = x;
    r.m[7] = y;
    r.m[11] = z;
    return r;
}

// Plain product, independent of the kernels.
Mat product(const Mat& p, const Mat& q) {
    // Zero-initialised, so the k loop can accumulate; row 0 of translation(1, 0, 0) times diag(2,
    // 2, 2, 1) gives (2, 0, 0, 1).
    Mat r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++) r.m[4 * i + j] += p.m[4 * i + k] * q.m[4 * k + j];
    return r;
}

void expect_near(const Mat& got, const Mat& want, double tol) {
    // Every entry is checked even after a failure, so one run shows all wrong entries.
    for (int i = 0; i < 16; i++) EXPECT_NEAR(got.m[i], want.m[i], tol) << "entry " << i;
}

void expect_eq(const Mat& got, const Mat& want) {
    for (int i = 0; i < 16; i++) EXPECT_EQ(got.m[i], want.m[i]) << "entry " << i;
}

Reall3 line(double px, double py, double pz, double dx, double dy, double dz) {
    // The direction is stored as given, not scaled to unit length.
    Reall3 l{};
    l.base[0] = px;
    l.base[1] = py;
    l.base[2] = pz;
    l.dir[0] = dx;
    l.dir[1] = dy;
    l.dir[2] = dz;
    return l;
}

Plane3 plane(double a, double b, double c, double d) {
    Plane3 p{};
    p.a = a;
    p.b = b;
    p.c = c;
    p.d = d;
    return p;
}

Real3 real3(double x, double y, double z) {
    Real3 r{};
    r.x = x;
    r.y = y;
    r.z = z;
    return r;
}

// Maps the point by m through the registers, in the given mode.
Real3 map_point(const Mat& m, Real3 p, int affine) {
    // The flag is set before loading, because an affine load copies only rows 0..2 into the
    // register.
    TrfRegisters.affine = affine;
    trf_load(m.m);
    trf_apply_point(p);
    return p;
}

// A rigid motion with a scaling: rotation about (2, 3, 6)/7 by 0.9, scaled
// by 1.5, translated by (1, -2, 3).
Mat sample_affine() {
    Quat q{};
    // The half angle 0.45 gives a turn of 0.9; (2, 3, 6)/7 is a unit axis because 4 + 9 + 36 = 49.
    double s = std::sin(0.45);
    q.w = std::cos(0.45);
    q.x = s * 2.0 / 7.0;
    q.y = s * 3.0 / 7.0;
    q.z = s * 6.0 / 7.0;
    Mat r{};
    trf_from_quat(r.m, q);
    // Column 3 is skipped so only the 3x3 block is scaled; the translation is then written over it
    // unscaled.
    for (int i = 0; i < 12; i++)
        if (i % 4 != 3) r.m[i] *= 1.5;
    r.m[3] = 1.0;
    r.m[7] = -2.0;
    r.m[11] = 3.0;
    return r;
}

class Matrix3dKernels : public testing::Test {
protected:
    void SetUp() override {
        // A value-initialised register set, so no loaded matrix or flag carries over from an
        // earlier test.
        TrfRegisters = TrfRegisterSet{};
        complex_power_flag = 1;
    }
    // Tests change complex_power_flag, so it is put back to 1 after each one.
    void TearDown() override { complex_power_flag = 1; }
};

// ---- products -------------------------------------------------------------

TEST_F(Matrix3dKernels, MultiplyAppliesRightOperandFirst) {
    Mat p = translation(1, 0, 0);
    Mat q = diag(2, 2, 2, 1);
    for (int affine : {0, 1}) {
        TrfRegisters.affine = affine;
        Mat pq{};
        Mat qp{};
        // trf_multiply(out, p, q) forms p * q, so q acts on a point first.
        trf_multiply(pq.m, p.m, q.m);
        trf_multiply(qp.m, q.m, p.m);
        // Scale first, then move: (1, 0, 0) -> (2, 0, 0) -> (3, 0, 0).
        EXPECT_EQ(map_point(pq, real3(1, 0, 0), affine).x, 3.0);
        // Move first, then scale: (1, 0, 0) -> (2, 0, 0) -> (4, 0, 0).
        EXPECT_EQ(map_point(qp, real3(1, 0, 0), affine).x, 4.0);
    }
}

TEST_F(Matrix3dKernels, MultiplyFullAndAliased) {
    // All 16 entries are nonzero, so every term of the product counts.
    Mat p{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    Mat q{{2, 0, 1, -1, 3, 1, 0, 2, -2, 4, 1, 0, 1, 1, 1, 1}};
    Mat want = product(p, q);
    TrfRegisters.affine = 0;
    Mat sep{};
    trf_multiply(sep.m, p.m, q.m);
    expect_eq(sep, want);
    Mat a = p;
    // Output aliasing the left operand, then the right, then both: the kernel must read the
    // operands in full before it overwrites them.
    trf_multiply(a.m, a.m, q.m);
    expect_eq(a, want);
    Mat b = q;
    trf_multiply(b.m, p.m, b.m);
    expect_eq(b, want);
    Mat c = p;
    trf_multiply(c.m, c.m, c.m);
    expect_eq(c, product(p, p));
}

// ---- affine mode never reads the last row -----------------------------------

TEST_F(Matrix3dKernels, AffineModeIgnoresStoredLastRow) {
    Mat p{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, kNaN, kNaN, kNaN, kNaN}};
    Mat q{{2, 0, 1, -1, 3, 1, 0, 2, -2, 4, 1, 0, kNaN, 7, kNaN, 9}};
    Mat p1 = p, q1 = q;
    // The reference operands carry the implicit last row (0, 0, 0, 1) that affine mode assumes.
    for (int i = 12; i < 16; i++) p1.m[i] = q1.m[i] = (i == 15) ? 1.0 : 0.0;
    TrfRegisters.affine = 1;

    Mat prod{};
    trf_multiply(prod.m, p.m, q.m);
    expect_eq(prod, product(p1, q1));

    Mat sum{};
    trf_add(sum.m, p.m, q.m);
    for (int i = 0; i < 12; i++) EXPECT_EQ(sum.m[i], p.m[i] + q.m[i]);
    // The sum's last row is written as (0, 0, 0, 1), not summed from the NaN rows.
    EXPECT_EQ(sum.m[12], 0.0);
    EXPECT_EQ(sum.m[15], 1.0);

    Real3 r = map_point(p, real3(1, 1, 1), 1);
    // Each row of p plus its translation: 1 + 2 + 3 + 4 = 10, 5 + 6 + 7 + 8 = 26, 9 + 10 + 11 + 12
    // = 42.
    EXPECT_EQ(r.x, 10.0);
    EXPECT_EQ(r.y, 26.0);
    EXPECT_EQ(r.z, 42.0);

    Real4 h{};
    h.x = 1;
    h.y = 1;
    h.z = 1;
    h.w = 2;
    trf_load(p.m);
    trf_apply_homogeneous(h);
    // 1 + 2 + 3 + 4 * 2 = 14; the implicit last row (0, 0, 0, 1) leaves w at 2.
    EXPECT_EQ(h.x, 14.0);
    EXPECT_EQ(h.w, 2.0);

    Complex c[16];
    trf_to_complex(c, p.m);
    // Conversion in affine mode writes the last row as (0, 0, 0, 1) instead of copying the NaNs.
    EXPECT_EQ(c[15].re, 1.0);
    EXPECT_EQ(c[12].re, 0.0);
    Mat back{};
    // Prefilled with 99 so that any entry the conversion back leaves unwritten shows up.
    for (int i = 0; i < 16; i++) back.m[i] = 99.0;
    trf_from_complex(back.m, c);
    expect_eq(back, p1);
}

TEST_F(Matrix3dKernels, AffineLoadLeavesStaleRegisterRowUnread) {
    // A projective load leaves NaNs in the register's last row; an affine
    // load after it copies rows 0..2 only, and mapping must not see them.
    Mat junk{};
    // All 16 entries are NaN, so any stale value that is read spoils the result.
    for (double& v : junk.m) v = kNaN;
    TrfRegisters.affine = 0;
    trf_load(junk.m);
    trf_load_second(junk.m);
    Mat t = translation(1, 2, 3);
    Real3 r = map_point(t, real3(1, 1, 1), 1);
    EXPECT_EQ(r.x, 2.0);
    EXPECT_EQ(r.y, 3.0);
    EXPECT_EQ(r.z, 4.0);
    double h[4] = {1, 1, 1, 1};
    trf_apply_homogeneous(h);
    EXPECT_EQ(h[3], 1.0);
    // The NaN still in the register proves that the affine load did not overwrite the last row.
    EXPECT_TRUE(std::isnan(TrfRegisters.A[15]));

    Plane3 pl = plane(0, 0, 1, 0);
    Mat m = translation(0, 0, 5);
    // With affine still 1 from map_point, this last row is not read: the result equals that of a
    // clean translation by 5.
    m.m[12] = kNaN;
    m.m[15] = 3.0;
    ASSERT_TRUE(trf_apply_plane(m.m, pl));
    EXPECT_EQ(pl.c, 1.0);
    EXPECT_EQ(pl.d, -5.0);
}

TEST_F(Matrix3dKernels, ProjectiveMappingDividesByW) {
    Mat m = diag(1, 1, 1, 2);
    Real3 r = map_point(m, real3(2, 4, 6), 0);
    // diag(1, 1, 1, 2) gives w = 2, and the point is divided by it: (2, 4, 6) becomes (1, 2, 3).
    EXPECT_EQ(r.x, 1.0);
    EXPECT_EQ(r.y, 2.0);
    EXPECT_EQ(r.z, 3.0);
    double h[4] = {2, 4, 6, 1};
    trf_apply_homogeneous(h);
    // A homogeneous vector keeps its w undivided.
    EXPECT_EQ(h[3], 2.0);
    // Directions ignore the translation and the last row.
    Mat t = translation(5, 6, 7);
    // Scaling x by 2 shows that the 3x3 block is applied while the translation (5, 6, 7) is not
    // added.
    t.m[0] = 2.0;
    TrfRegisters.affine = 0;
    trf_load(t.m);
    Real3 d = real3(1, 1, 1);
    d.unit = 1;
    trf_apply_direction(d);
    EXPECT_EQ(d.x, 2.0);
    EXPECT_EQ(d.y, 1.0);
    EXPECT_EQ(d.unit, 1);
}

// ---- complex products --------------------------------------------------------

TEST_F(Matrix3dKernels, ComplexProductMatchesRealAndKeepsOperands) {
    // With last row (0, 0, 0, 1) the projective and affine products agree, so one reference serves
    // both modes.
    Mat p{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 1}};
    Mat q{{2, 0, 1, -1, 3, 1, 0, 2, -2, 4, 1, 0, 0, 0, 0, 1}};
    Mat want = product(p, q);
    for (int affine : {0, 1}) {
        TrfRegisters.affine = affine;
        Complex cp[16], cq[16], out[16];
        trf_to_complex(cp, p.m);
        trf_to_complex(cq, q.m);
        // A polar entry standing for the same number, 5 at angle 0.
        cp[4] = complex_polar(5.0, 0.0);
        // Mixing a polar entry with rectangular ones checks that forms are converted before they
        // are multiplied.
        ctrf_multiply(out, cp, cq);
        // The registers keep what was loaded, forms included.
        int n = affine ? 12 : 16;
        // In affine mode only the first 12 register entries are checked.
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(TrfRegisters.CA[i].polar, cp[i].polar) << i;
            EXPECT_EQ(TrfRegisters.CA[i].im, cp[i].im) << i;
            EXPECT_EQ(TrfRegisters.CB[i].polar, cq[i].polar) << i;
            EXPECT_EQ(TrfRegisters.CB[i].re, cq[i].re) << i;
            EXPECT_EQ(TrfRegisters.CB[i].im, cq[i].im) << i;
        }
        for (int i = 0; i < 16; i++) {
            // Every output entry comes back in rectangular form, even though an input was polar.
            EXPECT_EQ(out[i].polar, 0) << i;
            EXPECT_NEAR(out[i].re, want.m[i], 1e-12) << i;
            EXPECT_NEAR(out[i].im, 0.0, 1e-12) << i;
        }
    }
}

// ---- inverse and determinant ---------------------------------------------------

TEST_F(Matrix3dKernels, InvertByFullPivoting) {
    // Zero diagonal entries need the pivot search: the entries below are the
    // full-pivoting elimination carried out step by step, and equal -1/14,
    // 3/7, 1/7, -3/14, ... up to rounding.
    Mat m{{0, 2, 1, 3, 1, 0, 0, 1, 4, 1, 2, 0, 0, 0, 1, 1}};
    // The determinant of m is -14, so each entry is a multiple of 1/14; an exact comparison fixes
    // the order of operations.
    Mat want{{-0.07142857142857144, 0.4285714285714286, 0.14285714285714288, -0.21428571428571425,
              0.42857142857142855, -0.5714285714285715, 0.14285714285714288, -0.7142857142857142,
              -0.0714285714285714, -0.5714285714285714, 0.14285714285714285, 0.7857142857142856,
              0.07142857142857141, 0.5714285714285714, -0.14285714285714285,
              0.21428571428571427}};
    Mat inv = m;
    TrfRegisters.affine = 1;  // ignored by the inverse
    // Return 1 means the inverse was written over the argument.
    ASSERT_EQ(trf_invert(inv.m), 1);
    expect_eq(inv, want);
    // Only rounding separates m * inv from the identity.
    expect_near(product(m, inv), identity(), 1e-15);

    // Several entries of magnitude 7: the last one scanned is the pivot,
    // and the rounding of the result shows which one was taken.
    Mat ties{{-3, 3, 7, 3, -1, 7, -1, 7, 7, -3, 1, -1, 5, -1, 2, 7}};
    // Exact comparison: another pivot among the ties rounds differently and fails.
    Mat ties_want{{-0.0026737967914438458, 0.07397504456327984, 0.1853832442067736,
                   -0.0463458110516934, 0.04812834224598931, 0.16844919786096252,
                   0.16310160427807482, -0.1657754010695187, 0.13368983957219252,
                   -0.03208556149732621, 0.0641711229946524, -0.0160427807486631,
                   -0.029411764705882353, -0.019607843137254898, -0.12745098039215685,
                   0.1568627450980392}};
    ASSERT_EQ(trf_invert(ties.m), 1);
    expect_eq(ties, ties_want);

    Mat d = diag(2, 4, 8, 1);
    ASSERT_EQ(trf_invert(d.m), 1);
    // Powers of two invert without rounding, so equality is exact.
    expect_eq(d, diag(0.5, 0.25, 0.125, 1));

    // Swaps coordinates 0 and 1 and coordinates 2 and 3; a product of swaps of disjoint pairs is
    // its own inverse.
    Mat perm{{0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}};
    Mat p = perm;
    ASSERT_EQ(trf_invert(p.m), 1);
    expect_eq(p, perm);
}

TEST_F(Matrix3dKernels, InvertFailsOnlyAtAnExactZeroPivot) {
    // Each case has a label, so a failure names the matrix that caused it.
    struct Case {
        const char* what;
        Mat m;
        int result;
    };
    const Case cases[] = {
        {"second row twice the first: the last pivot is exactly 0",
         {{1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 0, 1}}, 0},
        {"zero matrix: the first pivot is 0", {{}}, 0},
        {"zero column", {{1, 0, 2, 3, 4, 0, 5, 6, 7, 0, 8, 9, 1, 0, 1, 1}}, 0},
        {"tiny but nonzero pivot", diag(1e-300, 1, 1, 1), 1},
        // Equal rows whose elimination leaves a rounding residue instead of
        // an exact 0: no tolerance turns that into a failure.
        {"equal rows with a rounding residue",
         {{1, 3, 5, 7, 1, 3, 5, 7, 2, 0, 1, 0, 0, 1, 0, 3}}, 1},
    };
    for (const Case& c : cases) {
        Mat m = c.m;
        EXPECT_EQ(trf_invert(m.m), c.result) << c.what;
    }
    // A pivot of 1e-300 does not fail, and its reciprocal 1e300 stays finite in double.
    Mat tiny = diag(1e-300, 1, 1, 1);
    trf_invert(tiny.m);
    EXPECT_EQ(tiny.m[0], 1.0 / 1e-300);
}

TEST_F(Matrix3dKernels, Determinant) {
    Mat m{{0, 2, 1, 3, 1, 0, 0, 1, 4, 1, 2, 0, 0, 0, 1, 1}};
    // The first argument takes the leading n x n block of the stride-4 matrix.
    EXPECT_EQ(trf_determinant(4, identity().m), 1.0);
    EXPECT_EQ(trf_determinant(4, m.m), -14.0);
    // Leading 3x3 [[0, 2, 1], [1, 0, 0], [4, 1, 2]]: 0 - 2 * 2 + 1 * 1 = -3; the leading 2x2 [[0,
    // 2], [1, 0]] gives -2.
    EXPECT_EQ(trf_determinant(3, m.m), -3.0);
    EXPECT_EQ(trf_determinant(2, m.m), -2.0);
    Mat z = m;
    z.m[0] = z.m[1] = z.m[2] = z.m[3] = 0.0;
    z.m[5] = kNaN;  // no minor is built, so the NaN below never counts
    EXPECT_EQ(trf_determinant(4, z.m), 0.0);
}

// ---- planes and lines ----------------------------------------------------------

TEST_F(Matrix3dKernels, PlaneNormalizeAndThroughPointLine) {
    // The normal (0, 3, 4) has length 5, so all four coefficients are divided by 5: (0, 0.6, 0.8,
    // 2).
    Plane3 p = plane(0, 3, 4, 10);
    p.normalised = 0;
    ASSERT_TRUE(plane_normalize(p));
    EXPECT_DOUBLE_EQ(p.b, 0.6);
    EXPECT_DOUBLE_EQ(p.c, 0.8);
    EXPECT_DOUBLE_EQ(p.d, 2.0);
    // Normalising leaves the normalised flag as it was.
    EXPECT_EQ(p.normalised, 0);
    Plane3 z = plane(0, 0, 0, 1);
    EXPECT_FALSE(plane_normalize(z));
    // A zero normal fails and leaves the plane unchanged.
    EXPECT_EQ(z.d, 1.0);

    // det[(x, y, z, 1); (0, 0, 5, 1); (1, 0, 5, 1); (1, 1, 5, 1)] = z - 5.
    Plane3 out{};
    // The point (0, 0, 5) and the line through (1, 0, 5) along y span the plane z = 5, and the
    // result comes back as (0, 0, 1, -5), already with a unit normal.
    ASSERT_TRUE(plane_through_point_line(real3(0, 0, 5), line(1, 0, 5, 0, 1, 0), out));
    EXPECT_EQ(out.a, 0.0);
    EXPECT_EQ(out.b, 0.0);
    EXPECT_EQ(out.c, 1.0);
    EXPECT_EQ(out.d, -5.0);
    // A point on the line gives no plane.
    EXPECT_FALSE(plane_through_point_line(real3(1, 7, 5), line(1, 0, 5, 0, 1, 0), out));
}

TEST_F(Matrix3dKernels, PlaneImageKeepsIncidence) {
    Plane3 p = plane(0, 0, 1, 0);
    Mat t = translation(0, 0, 5);
    TrfRegisters.affine = 1;
    // Moving z = 0 up by 5 gives z = 5, written as (0, 0, 1, -5).
    ASSERT_TRUE(trf_apply_plane(t.m, p));
    EXPECT_EQ(p.c, 1.0);
    EXPECT_EQ(p.d, -5.0);

    // A projective map: points of the plane land on the image plane.
    Mat m{{2, 1, 0, 1, 0, 1, 1, -1, 1, 0, 3, 2, 0.1, 0.2, 0, 1}};
    Plane3 q = plane(1, 2, -1, 3);
    Mat copy = m;
    TrfRegisters.affine = 0;
    ASSERT_TRUE(trf_apply_plane(copy.m, q));
    // Four points of x + 2y - z + 3 = 0, checked first by the assertion below.
    const Real3 points[] = {real3(-3, 0, 0), real3(0, 0, 3), real3(1, 1, 6), real3(2, -1, 3)};
    for (Real3 pt : points) {
        ASSERT_NEAR(pt.x + 2 * pt.y - pt.z + 3, 0.0, 1e-12);
        Real3 img = map_point(m, pt, 0);
        EXPECT_NEAR(q.a * img.x + q.b * img.y + q.c * img.z + q.d, 0.0, 1e-12);
    }
    // The image plane comes back with a unit normal.
    EXPECT_NEAR(q.a * q.a + q.b * q.b + q.c * q.c, 1.0, 1e-15);

    Mat singular = diag(1, 1, 0, 1);
    Plane3 r = plane(1, 0, 0, 0);
    // A map that flattens z has no inverse, so the plane has no image and the call fails.
    EXPECT_FALSE(trf_apply_plane(singular.m, r));
}

TEST_F(Matrix3dKernels, LineDistance) {
    struct Case {
        Reall3 l1, l2;
        double want;
    };
    // With s = sqrt(1/2), (s, s, 0) and (-s, s, 0) are unit directions.
    const double s = std::sqrt(0.5);
    // The x axis against the line x = 0, y = 1 along z gives 1; the parallel offset (0, 3, 4)
    // gives 5 in either direction. In the last case the lines lie in the planes z = 0 and z = 2
    // and cross in projection, so they are 2 apart.
    const Case cases[] = {
        {line(0, 0, 0, 1, 0, 0), line(0, 1, 5, 0, 0, 1), 1.0},
        {line(0, 0, 0, 1, 0, 0), line(0, 3, 4, 1, 0, 0), 5.0},   // parallel
        {line(0, 0, 0, 1, 0, 0), line(7, 3, 4, -1, 0, 0), 5.0},  // antiparallel
        {line(1, 1, 0, s, s, 0), line(0, 0, 2, -s, s, 0), 2.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(line_distance(c.l1, c.l2), c.want, 1e-14);
}

TEST_F(Matrix3dKernels, PlaneIntersectionLine) {
    Reall3 out{};
    // x = 1 and y = 2 meet in the vertical line through (1, 2, 0).
    ASSERT_EQ(plane_intersection_line(plane(1, 0, 0, -1), plane(0, 1, 0, -2), out), 1);
    EXPECT_EQ(out.base[0], 1.0);
    EXPECT_EQ(out.base[1], 2.0);
    EXPECT_EQ(out.base[2], 0.0);
    EXPECT_EQ(out.dir[0], 0.0);
    EXPECT_EQ(out.dir[1], 0.0);
    EXPECT_EQ(out.dir[2], 1.0);
    // z = 0 and -z + 3 = 0 are parallel, so the call returns 0.
    EXPECT_EQ(plane_intersection_line(plane(0, 0, 1, 0), plane(0, 0, -1, 3), out), 0);

    // General positions: the line lies in both planes.
    struct Case {
        Plane3 u, w;
    };
    // k and h make (k, k, k) and (h, -h, 0) unit normals.
    const double k = 1.0 / std::sqrt(3.0), h = std::sqrt(0.5);
    const Case cases[] = {
        {plane(k, k, k, -1), plane(h, -h, 0, 0.5)},
        {plane(0, h, h, 2), plane(k, -k, k, -1)},  // first normal without x: exchanged
        {plane(h, 0, h, 1), plane(0.6, 0.8, 0, 3)},
        {plane(0.6, 0.8, 0, 1), plane(0, 0.6, 0.8, -2)},
        // Both normals without z: the line runs along z.
        {plane(0, 1, 0, 1), plane(h, h, 0, -2)},     // exchanged
        {plane(0.6, 0.8, 0, 1), plane(h, -h, 0, 3)},  // eliminated
    };
    for (const Case& c : cases) {
        Reall3 l{};
        ASSERT_EQ(plane_intersection_line(c.u, c.w, l), 1);
        // Three parameters, one negative, check that the whole line lies in both planes and not
        // just its base point.
        for (double t : {0.0, 1.0, -2.5}) {
            double x = l.base[0] + t * l.dir[0], y = l.base[1] + t * l.dir[1],
                   z = l.base[2] + t * l.dir[2];
            EXPECT_NEAR(c.u.a * x + c.u.b * y + c.u.c * z + c.u.d, 0.0, 1e-12);
            EXPECT_NEAR(c.w.a * x + c.w.b * y + c.w.c * z + c.w.d, 0.0, 1e-12);
        }
        // Guards against a zero direction, which would make the checks above pass trivially.
        EXPECT_GT(std::fabs(l.dir[0]) + std::fabs(l.dir[1]) + std::fabs(l.dir[2]), 0.1);
    }
}

TEST_F(Matrix3dKernels, CommonPerpendicular) {
    Reall3 out{};
    // Lines that meet: through the meeting point along d1 x d2.
    ASSERT_NE(line_common_perpendicular(line(0, 0, 0, 1, 0, 0), line(0, 0, 0, 0, 1, 0), out), 0);
    // The x and y axes meet at the origin, and (1, 0, 0) x (0, 1, 0) = (0, 0, 1).
    EXPECT_EQ(out.base[0], 0.0);
    EXPECT_EQ(out.base[1], 0.0);
    EXPECT_EQ(out.base[2], 0.0);
    EXPECT_EQ(out.dir[0], 0.0);
    EXPECT_EQ(out.dir[1], 0.0);
    EXPECT_EQ(out.dir[2], 1.0);
    // Skew lines: from the closest point of the first to that of the second.
    ASSERT_NE(line_common_perpendicular(line(3, 0, 0, 1, 0, 0), line(0, 5, 2, 0, 1, 0), out), 0);
    // The closest points are (0, 0, 0) on the first line and (0, 0, 2) on the second; the
    // direction is their difference, so its length is the distance 2.
    EXPECT_EQ(out.base[0], 0.0);
    EXPECT_EQ(out.base[1], 0.0);
    EXPECT_EQ(out.base[2], 0.0);
    EXPECT_EQ(out.dir[0], 0.0);
    EXPECT_EQ(out.dir[1], 0.0);
    EXPECT_EQ(out.dir[2], 2.0);
    // Parallel within the tolerance.
    double e = 1e-3;
    // The second direction leans by about 1e-3 radians, which counts as parallel, so the call
    // returns 0.
    double n = std::sqrt(1 + e * e);
    EXPECT_EQ(line_common_perpendicular(line(0, 0, 0, 1, 0, 0), line(0, 1, 0, 1 / n, e / n, 0), out),
              0);
}

// ---- rotations -------------------------------------------------------------------

Quat quat(double w, double x, double y, double z) {
    // The normalised flag keeps its value-initialised state here.
    Quat q{};
    q.w = w;
    q.x = x;
    q.y = y;
    q.z = z;
    return q;
}

TEST_F(Matrix3dKernels, QuatRotationTurnsRightHanded) {
    // 90 degrees about z: x onto y, y onto -x.
    Quat q = quat(std::cos(M_PI / 4), 0, 0, std::sin(M_PI / 4));
    // A turn by pi/2 needs the half angle pi/4 in the quaternion.
    Mat r{};
    trf_from_quat(r.m, q);
    Real3 a = map_point(r, real3(1, 0, 0), 1);
    EXPECT_NEAR(a.x, 0.0, 1e-15);
    EXPECT_NEAR(a.y, 1.0, 1e-15);
    Real3 b = map_point(r, real3(0, 1, 0), 1);
    EXPECT_NEAR(b.x, -1.0, 1e-15);
    // The rotation matrix has last row (0, 0, 0, 1) and no translation.
    EXPECT_EQ(r.m[15], 1.0);
    EXPECT_EQ(r.m[3], 0.0);

    // The argument is normalised in place: a scaled quaternion gives the
    // same rotation and comes back with its flag set.
    Quat big = quat(2 * std::cos(M_PI / 4), 0, 0, 2 * std::sin(M_PI / 4));
    // A quaternion twice the length gives the same matrix once normalised.
    Mat r2{};
    trf_from_quat(r2.m, big);
    expect_near(r2, r, 1e-15);
    EXPECT_NEAR(big.w, std::cos(M_PI / 4), 1e-15);
    EXPECT_EQ(big.normalised, 1);
}

TEST_F(Matrix3dKernels, QuatFromRotationRoundTrip) {
    const double s = std::sin(0.3), c = std::cos(0.3);
    // All inputs have w > 0, matching the sign the extraction returns; the case with w = 0.01 is
    // close to a half turn.
    const Quat cases[] = {
        quat(1, 0, 0, 0),
        quat(0.5, 0.5, 0.5, 0.5),
        quat(c, s * 2 / 7, s * 3 / 7, s * 6 / 7),
        quat(0.01, std::sqrt(1 - 0.0001), 0, 0),
        quat(0.2, -0.4, 0.8, std::sqrt(1 - 0.04 - 0.16 - 0.64)),
    };
    for (const Quat& q : cases) {
        Quat in = q;
        Mat r{};
        trf_from_quat(r.m, in);
        Quat out{};
        out.normalised = 0;
        quat_from_rotation(out, r.m);
        EXPECT_NEAR(out.w, q.w, 1e-12);
        EXPECT_NEAR(out.x, q.x, 1e-12);
        EXPECT_NEAR(out.y, q.y, 1e-12);
        EXPECT_NEAR(out.z, q.z, 1e-12);
        // The extraction leaves the normalised flag of its output untouched.
        EXPECT_EQ(out.normalised, 0);
    }
    // Half turns (w = 0) take the later branches.
    struct Half {
        // diag(1, -1, -1) is a half turn about x, so its quaternion is (0, 1, 0, 0); the other two
        // use y and z.
        Mat m;
        Quat want;
    };
    const Half halves[] = {
        {diag(1, -1, -1, 1), quat(0, 1, 0, 0)},
        {diag(-1, 1, -1, 1), quat(0, 0, 1, 0)},
        {diag(-1, -1, 1, 1), quat(0, 0, 0, 1)},
    };
    for (const Half& h : halves) {
        Quat out{};
        quat_from_rotation(out, h.m.m);
        EXPECT_EQ(out.w, h.want.w);
        EXPECT_EQ(out.x, h.want.x);
        EXPECT_EQ(out.y, h.want.y);
        EXPECT_EQ(out.z, h.want.z);
    }
    // Half turn about (1, 1, 0)/sqrt 2: 2nn^T - I.
    Mat m = diag(0, 0, -1, 1);
    m.m[1] = m.m[4] = 1.0;
    Quat out{};
    quat_from_rotation(out, m.m);
    EXPECT_NEAR(out.x, std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(out.y, std::sqrt(0.5), 1e-15);
    EXPECT_EQ(out.w, 0.0);
    EXPECT_EQ(out.z, 0.0);
}

TEST_F(Matrix3dKernels, DualQuatRoundTrip) {
    Mat m = sample_affine();
    for (int i = 0; i < 12; i++)
        if (i % 4 != 3) m.m[i] /= 1.5;  // rigid
    // Writing the translation after the scaling is undone keeps the matrix rigid.
    m.m[3] = 1;
    m.m[7] = 2;
    m.m[11] = 3;
    DualQuat dq{};
    // Preset to 1 so the test can see the conversion clear it.
    dq.dual_normalised = 1;
    dualquat_from_trf(dq, m.m);
    EXPECT_EQ(dq.q0.normalised, 0);
    EXPECT_EQ(dq.qe.normalised, 0);
    EXPECT_EQ(dq.dual_normalised, 0);
    Mat back{};
    trf_from_dualquat(back.m, dq);
    expect_near(back, m, 1e-14);

    // q0 = 1, qe = (0, 1, 2, 3): the translation by twice (1, 2, 3).
    DualQuat t{};
    // With q0 the identity, the translation is twice the vector part of qe.
    t.q0 = quat(1, 0, 0, 0);
    t.q0.normalised = 1;
    t.qe = quat(0, 1, 2, 3);
    Mat tr{};
    trf_from_dualquat(tr.m, t);
    expect_eq(tr, translation(2, 4, 6));
}

// ---- frames, mirror, skew -----------------------------------------------------------

TEST_F(Matrix3dKernels, LineFrames) {
    // p is the point every frame must move the origin to.
    double p[3] = {1, 2, 3};
    struct Case {
        double d[3];
    };
    // Includes both signs of the x axis, the y axis and two unit directions off the axes.
    const Case cases[] = {
        {{1, 0, 0}}, {{-1, 0, 0}}, {{0, 1, 0}}, {{2.0 / 7, -3.0 / 7, 6.0 / 7}}, {{-0.6, 0, 0.8}},
    };
    for (const Case& c : cases) {
        Mat f{}, g{}, f1{};
        TrfRegisters.affine = 0;
        line_frame(f1.m, p, c.d);
        // line_frame sets the register's affine flag to 1.
        EXPECT_EQ(TrfRegisters.affine, 1);
        line_frame_pair(f.m, g.m, p, c.d);
        // line_frame_pair builds the same frame as line_frame, plus its inverse in g.
        expect_eq(f, f1);
        // x axis onto d, origin onto p, a rotation, and g undoes f.
        TrfRegisters.affine = 1;
        trf_load(f.m);
        double x[3] = {1, 0, 0};
        trf_apply_direction(x);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(x[i], c.d[i], 1e-15);
        EXPECT_EQ(f.m[3], 1.0);
        EXPECT_EQ(f.m[11], 3.0);
        // A determinant of 1 shows the 3x3 block is a proper rotation, not a reflection.
        EXPECT_NEAR(trf_determinant(3, f.m), 1.0, 1e-15);
        expect_near(product(f, g), identity(), 1e-14);
    }
    Mat f{};
    double dx[3] = {1, 0, 0};
    line_frame(f.m, p, dx);
    // When d is already the x axis, the frame is just the translation by p.
    expect_eq(f, translation(1, 2, 3));
    double mx[3] = {-1, 0, 0};
    line_frame(f.m, p, mx);
    // For d = -x the frame turns half a turn about z, mapping x to -x while keeping the
    // determinant at 1.
    Mat want = diag(-1, -1, 1, 1);
    want.m[3] = 1;
    want.m[7] = 2;
    want.m[11] = 3;
    expect_eq(f, want);
}

TEST_F(Matrix3dKernels, MirrorPlane) {
    const double h = std::sqrt(0.5);
    Mat m{};
    // (h, h, 0) is a unit normal, so this mirrors in the plane x + y = 0, sending (1, 0, 0) to (0,
    // -1, 0).
    trf_mirror_plane(m.m, plane(h, h, 0, 0));
    Real3 r = map_point(m, real3(1, 0, 0), 1);
    EXPECT_NEAR(r.x, 0.0, 1e-15);
    EXPECT_NEAR(r.y, -1.0, 1e-15);
    EXPECT_NEAR(r.z, 0.0, 1e-15);
    trf_mirror_plane(m.m, plane(0, 0, 1, -1));  // z = 1
    r = map_point(m, real3(0, 0, 3), 1);
    EXPECT_NEAR(r.x, 0.0, 1e-15);
    // z = 3 lies 2 above the plane z = 1, so it maps to 2 below it: z = -1.
    EXPECT_NEAR(r.z, -1.0, 1e-15);
    EXPECT_EQ(m.m[15], 1.0);
}

TEST_F(Matrix3dKernels, Skew) {
    double v[3] = {0, 0, 0}, q[3] = {2, 0, 0}, d[3] = {0, 1, 0};
    Mat m{};
    // The shear fixes v and moves q by d: here y gains 0.5 x, so (2, 0, 0) goes to (2, 1, 0).
    trf_skew(m.m, v, q, d);
    Mat want = identity();
    want.m[4] = 0.5;
    expect_near(m, want, 1e-15);

    double v2[3] = {1, 2, 3}, q2[3] = {2, 2, 4}, d2[3] = {0.5, -1, 2};
    trf_skew(m.m, v2, q2, d2);
    Real3 a = map_point(m, real3(1, 2, 3), 1);
    EXPECT_NEAR(a.x, 1, 1e-14);
    EXPECT_NEAR(a.y, 2, 1e-14);
    EXPECT_NEAR(a.z, 3, 1e-14);
    // q2 = (2, 2, 4) moves by d2 to (2.5, 1, 6), while v2 = (1, 2, 3) stays fixed.
    Real3 b = map_point(m, real3(2, 2, 4), 1);
    EXPECT_NEAR(b.x, 2.5, 1e-14);
    EXPECT_NEAR(b.y, 1.0, 1e-14);
    EXPECT_NEAR(b.z, 6.0, 1e-14);
    // A shear keeps volume, so the 3x3 determinant stays 1.
    EXPECT_NEAR(trf_determinant(3, m.m), 1.0, 1e-14);
}

// ---- powers, exponential, logarithm ---------------------------------------------------

TEST_F(Matrix3dKernels, PowerOfAffineTransforms) {
    Mat second{};
    // Square roots of the diagonal entries: (2, 3, 4).
    Mat d = diag(4, 9, 16, 1);
    ASSERT_EQ(trf_power(d.m, second.m, 0.5), 1);
    expect_near(d, diag(2, 3, 4, 1), 1e-13);

    // A long translation is scaled down for the reduction and back after.
    Mat t = translation(30, 0, 40);
    // Translation (30, 0, 40) of length 50 halves to (15, 0, 20).
    ASSERT_EQ(trf_power(t.m, second.m, 0.5), 1);
    expect_near(t, translation(15, 0, 20), 1e-12);

    Mat a = sample_affine();
    Mat sq = a;
    // Exponent 2 must match the reference square, and exponent 0.5 a root that squares back to a.
    ASSERT_EQ(trf_power(sq.m, second.m, 2.0), 1);
    expect_near(sq, product(a, a), 1e-12);
    Mat root = a;
    ASSERT_EQ(trf_power(root.m, second.m, 0.5), 1);
    expect_near(product(root, root), a, 1e-12);

    // A stored last row is not read.
    Mat junk = diag(4, 9, 16, 1);
    junk.m[12] = kNaN;
    junk.m[15] = 5;
    // Return 1 with a clean result shows that the NaN and the 5 in the last row were not read.
    ASSERT_EQ(trf_power(junk.m, second.m, 0.5), 1);
    expect_near(junk, diag(2, 3, 4, 1), 1e-13);
}

TEST_F(Matrix3dKernels, PowerWithNegativeEigenvalues) {
    // With the flag clear, two different negative eigenvalues come back as
    // two real factors: the moduli's powers, and a quarter turn.
    Mat base = diag(-1, -4, 1, 1);
    // Return 3 means the power comes back as two real factors, in the argument and in the second
    // matrix.
    complex_power_flag = 0;
    Mat first = base, second{};
    ASSERT_EQ(trf_power(first.m, second.m, 0.5), 3);
    // The moduli 1 and 4 give square roots 1 and 2.
    expect_near(first, diag(1, 2, 1, 1), 1e-13);
    EXPECT_NEAR(second.m[0], 0.0, 1e-13);
    EXPECT_NEAR(std::fabs(second.m[1]), 1.0, 1e-13);
    // m[0] near 0 and m[1] = -m[4] of modulus 1 make a quarter turn in the xy plane.
    EXPECT_NEAR(second.m[1] + second.m[4], 0.0, 1e-13);
    EXPECT_EQ(second.m[10], 1.0);

    // With the flag set the power is complex, F + iS, and its square is the
    // transform; the translation makes both parts go through the scaling of
    // the translation column.
    complex_power_flag = 1;
    // The translation ties the translation column into both parts, so both pass through its
    // scaling.
    base.m[3] = 3;
    base.m[7] = 2;
    Mat re = base, im{};
    // Return 2 means a complex power, with F in re and S in im.
    ASSERT_EQ(trf_power(re.m, im.m, 0.5), 2);
    Mat rr = product(re, re), ii = product(im, im), ri = product(re, im), ir = product(im, re);
    for (int i = 0; i < 16; i++) {
        // (F + iS)^2 = F^2 - S^2 + i(FS + SF), so the real part must be the transform and the
        // imaginary part must vanish.
        EXPECT_NEAR(rr.m[i] - ii.m[i], base.m[i], 1e-12) << i;
        EXPECT_NEAR(ri.m[i] + ir.m[i], 0.0, 1e-12) << i;
    }
}

TEST_F(Matrix3dKernels, LogAndExpOfAffineTransforms) {
    Mat second{};
    // log of a translation is its generator: t in the last column, zeros
    // elsewhere, the last row included.
    Mat t = translation(1, 2, 3);
    // Return 1 means a real logarithm written over the argument.
    ASSERT_EQ(trf_log(t.m, second.m), 1);
    Mat gen{};
    gen.m[3] = 1;
    gen.m[7] = 2;
    gen.m[11] = 3;
    expect_near(t, gen, 1e-14);
    // The generator's last row is all zeros, not (0, 0, 0, 1).
    for (int i = 12; i < 16; i++) EXPECT_EQ(t.m[i], 0.0);
    ASSERT_EQ(trf_exp(t.m, second.m), 1);
    expect_near(t, translation(1, 2, 3), 1e-14);
    // exp writes the last row back as (0, 0, 0, 1).
    EXPECT_EQ(t.m[15], 1.0);

    Mat zero{};
    ASSERT_EQ(trf_exp(zero.m, second.m), 1);
    expect_near(zero, identity(), 1e-15);
    EXPECT_EQ(zero.m[15], 1.0);

    Mat id = identity();
    ASSERT_EQ(trf_log(id.m, second.m), 1);
    // log of the identity is the zero matrix.
    expect_near(id, Mat{}, 1e-15);

    // exp(log T) = T with rotation, scaling and translation together.
    Mat a = sample_affine();
    Mat l = a;
    ASSERT_EQ(trf_log(l.m, second.m), 1);
    Mat half = l;
    // Halving the whole generator, its zero last row included, halves the rotation angle, the log
    // of the scale and the translation together.
    for (double& v : half.m) v *= 0.5;
    Mat e = l;
    ASSERT_EQ(trf_exp(e.m, second.m), 1);
    expect_near(e, a, 1e-12);
    // and exp(log(T)/2) is the square root.
    ASSERT_EQ(trf_exp(half.m, second.m), 1);
    expect_near(product(half, half), a, 1e-12);
}

TEST_F(Matrix3dKernels, ComplexPower) {
    Complex c[16];
    Mat d = diag(-4, 9, 1, 1);
    // In affine mode the conversion gives c[15] = 1, so the last diagonal entry has root 1.
    TrfRegisters.affine = 1;
    trf_to_complex(c, d.m);
    // The polar entry checks that the power accepts mixed forms.
    c[5] = complex_polar(9.0, 0.0);
    // Return 2 here means at least one entry came back complex: the root of -4 is 2i.
    ASSERT_EQ(ctrf_power(c, 0.5), 2);
    for (int i = 0; i < 16; i++) EXPECT_EQ(c[i].polar, 0) << i;
    EXPECT_NEAR(c[0].re, 0.0, 1e-12);
    EXPECT_NEAR(c[0].im, 2.0, 1e-12);
    // 9 in polar form gives 3 in rectangular form.
    EXPECT_NEAR(c[5].re, 3.0, 1e-12);
    EXPECT_NEAR(c[5].im, 0.0, 1e-12);
    EXPECT_NEAR(c[10].re, 1.0, 1e-12);
}

}  // namespace
