// The pure pieces of the GL module: the matrix helpers of the drawing paths,
// the projection of a view, the mirror kernels and the View defaults.
#include <gtest/gtest.h>

#include <cmath>

#include "gl/gl_builtins.h"
#include "gl/gl_matrices.h"
#include "gl/windows.h"

namespace {

// Row-major matrix whose entry at row r and column c is 4r + c + 1, so every entry is distinct and
// a transposition shows. It is marked non-affine.
Transform numbered() {
    Transform t{};
    for (int i = 0; i < 16; ++i) t.m[i] = i + 1;
    t.affine = 0;
    return t;
}

// Ones on the diagonal, at m[0], m[5], m[10] and m[15], marked affine.
Transform identity() {
    Transform t{};
    for (int i = 0; i < 4; ++i) t.m[5 * i] = 1.0;
    t.affine = 1;
    return t;
}

// The output is column-major, so out[4c + r] holds row r, column c. For example, out[1] is row 1,
// column 0, which holds 5.
TEST(GlMatrices, TransformToGlTransposesIntoColumnMajorFloats) {
    float out[16];
    transform_to_gl(out, numbered());
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out[4 * c + r], static_cast<float>(4 * r + c + 1)) << r << "," << c;
}

TEST(GlMatrices, ScaledTransformScalesOnlyTheLinearPart) {
    float out[16];
    transform_to_gl_scaled(out, numbered(), 2.0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Only the upper-left 3×3 block is multiplied by the factor. The translation column
            // and the bottom row keep their values: for example, entry (0,3), which is 4, stays 4.
            float want = static_cast<float>(4 * r + c + 1) * (r < 3 && c < 3 ? 2.0f : 1.0f);
            EXPECT_EQ(out[4 * c + r], want) << r << "," << c;
        }
}

TEST(GlMatrices, GlFromDoubleKeepsTheOrder) {
    double in[16];
    for (int i = 0; i < 16; ++i) in[i] = 0.1 * i;
    float out[16];
    // The output follows the input element by element with no transposition, unlike
    // transform_to_gl.
    gl_from_double(out, in);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], static_cast<float>(0.1 * i));
}

TEST(GlMatrices, MultiplyIsColumnMajorAndMayOverwriteAnOperand) {
    // a translates by (1, 2, 3), b scales by 2: a x b scales first.
    float a[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    float b[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    float ab[16];
    gl_multiply(ab, a, b);
    // In column-major layout the translation sits in elements 12 to 14. In a×b the scale b acts
    // first, so the translation (1, 2, 3) comes through unscaled.
    const float want_ab[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ab[i], want_ab[i]) << i;
    // b x a scales the translation too; the product lands in a.
    gl_multiply(a, b, a);
    const float want_ba[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 4, 6, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], want_ba[i]) << i;
}

TEST(GlMatrices, MultiplyAgreesWithTheRowMajorProductOfTransforms) {
    Transform p = numbered();
    Transform q = numbered();
    // q's entries are 16 − i, reversed from p's, so the product has no symmetry that could hide a
    // swapped operand order.
    for (int i = 0; i < 16; ++i) q.m[i] = 17 - q.m[i];
    float fp[16], fq[16], out[16];
    transform_to_gl(fp, p);
    transform_to_gl(fq, q);
    // Multiplying the transposed matrices in column-major layout must give the transpose of the
    // row-major product p·q, which the inner loop computes directly in double precision.
    gl_multiply(out, fp, fq);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += p.m[4 * r + k] * q.m[4 * k + c];
            EXPECT_EQ(out[4 * c + r], static_cast<float>(s)) << r << "," << c;
        }
}

// index selects an entry of the column-major double[16] that view_projection writes.
struct ProjectionCase {
    bool ortho;
    double zoom, aspect, n, f;
    int index;
    double want;
};

TEST(GlMatrices, ViewProjectionEntries) {
    // Perspective with zoom 1 and aspect 2: entry 0 is zoom/aspect = 0.5, entry 10 is
    // −(f+n)/(f−n), entry 14 is −2fn/(f−n), and entry 11 is −1. Orthographic with n = 1 and f = 3:
    // entry 10 is −2/(f−n) = −1, entry 14 is −(f+n)/(f−n) = −2, and entry 15 is 1.
    const ProjectionCase cases[] = {
        // zoom 1 in perspective: a 90 degree vertical field of view
        {false, 1.0, 2.0, 0.3, 100.0, 0, 0.5},
        {false, 1.0, 2.0, 0.3, 100.0, 5, 1.0},
        {false, 1.0, 2.0, 0.3, 100.0, 10, -(100.3) / 99.7},
        {false, 1.0, 2.0, 0.3, 100.0, 11, -1.0},
        {false, 1.0, 2.0, 0.3, 100.0, 14, -2.0 * 100.0 * 0.3 / 99.7},
        {false, 1.0, 2.0, 0.3, 100.0, 15, 0.0},
        {false, 2.0, 1.0, 1.0, 3.0, 5, 2.0},
        // orthographic: zoom 2 maps y = 0.5 to the top edge (clip y 1)
        {true, 2.0, 1.0, 1.0, 3.0, 5, 2.0},
        {true, 2.0, 2.0, 1.0, 3.0, 0, 1.0},
        {true, 2.0, 1.0, 1.0, 3.0, 10, -1.0},
        {true, 2.0, 1.0, 1.0, 3.0, 11, 0.0},
        {true, 2.0, 1.0, 1.0, 3.0, 14, -2.0},
        {true, 2.0, 1.0, 1.0, 3.0, 15, 1.0},
    };
    for (const ProjectionCase& c : cases) {
        double p[16];
        view_projection(p, c.ortho, c.zoom, c.aspect, c.n, c.f);
        EXPECT_NEAR(p[c.index], c.want, 1e-12) << (c.ortho ? "ortho" : "perspective") << " zoom " << c.zoom
                                               << " entry " << c.index;
    }
}

TEST(GlMirrors, QuatMirrors) {
    // Components are w = 1, x = 2, y = 3, z = 4, with the normalised flag cleared.
    const Quat q{1, 2, 3, 4, 0, {}};
    struct Case {
        int axis;
        double w, x, y, z;
    } cases[] = {{0, 1, 2, -3, -4}, {1, 1, -2, 3, -4}, {2, 2, 1, -4, -3}};
    for (const Case& c : cases) {
        Quat r = mirror_quat(q, c.axis);
        EXPECT_EQ(r.w, c.w) << c.axis;
        EXPECT_EQ(r.x, c.x) << c.axis;
        EXPECT_EQ(r.y, c.y) << c.axis;
        EXPECT_EQ(r.z, c.z) << c.axis;
    }
    Quat normalised = q;
    normalised.normalised = 1;
    // The normalised flag passes through the mirror unchanged.
    EXPECT_EQ(mirror_quat(normalised, 2).normalised, 1);
}

TEST(GlMirrors, TransformMirrorsFlipTheirEntriesAndKeepTheTranslation) {
    // Row-major indices negated for each axis. The translation entries 3, 7 and 11 appear in no
    // list, so they never flip.
    const int flipped[3][4] = {{1, 2, 4, 8}, {1, 4, 6, 9}, {1, 5, 8, 10}};
    Transform t = numbered();
    t.affine = 1;
    for (int axis = 0; axis < 3; ++axis) {
        Transform r = mirror_transform(t, axis);
        for (int i = 0; i < 16; ++i) {
            bool flips = false;
            for (int f : flipped[axis]) flips = flips || f == i;
            EXPECT_EQ(r.m[i], flips ? -t.m[i] : t.m[i]) << "axis " << axis << " entry " << i;
        }
        EXPECT_EQ(r.affine, 1);
        // Mirroring twice on the same axis restores every entry.
        Transform twice = mirror_transform(r, axis);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(twice.m[i], t.m[i]);
    }
    Transform z = mirror_transform(identity(), 2);
    // On the identity, axis 2 negates the diagonal entries 5 and 10.
    const double diag[4] = {1, -1, -1, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(z.m[5 * i], diag[i]);
}

TEST(GlViews, DisplayThrottleOf17MillisecondsAcrossTheClocksWrap) {
    struct Case {
        uint32_t now, last;
        bool due;
    } cases[] = {
        {1000, 990, false},  // a second redisplay 10 ms after a drawing waits
        {1016, 1000, false}, {1017, 1000, true}, {5000, 1000, true},
        {5, 0xFFFFFFF8u, false},  // 13 ms across the wrap
        {9, 0xFFFFFFF8u, true},   // 17 ms across the wrap
    };
    // The elapsed time is the unsigned difference now − last, so a wrap of the clock still gives
    // small values: 5 − 0xFFFFFFF8 is 13 ms, and 9 − 0xFFFFFFF8 is 17 ms. A display is due only
    // once at least 17 ms have passed: 16 ms is not enough, 17 ms is.
    for (const Case& c : cases) EXPECT_EQ(display_due(c.now, c.last), c.due) << c.now << " after " << c.last;
}

TEST(GlViews, NewViewsHaveTheDefaults) {
    Window w;
    EXPECT_EQ(w.refcount, 1);
    EXPECT_EQ(w.camera_kind, 0);
    EXPECT_EQ(w.camera.affine, 1);
    for (int i = 0; i < 16; ++i) {
        // The camera and both float matrices start as the identity; i % 5 == 0 picks the diagonal
        // indices 0, 5, 10 and 15.
        EXPECT_EQ(w.camera.m[i], i % 5 == 0 ? 1.0 : 0.0);
        EXPECT_EQ(w.projection[i], i % 5 == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(w.modelview[i], i % 5 == 0 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(w.zoom, 1.0);
    EXPECT_EQ(w.near, 0.3);
    EXPECT_EQ(w.far, 100.0);
    EXPECT_EQ(w.depth_test, 1);
    EXPECT_EQ(w.multisample, 1);
    EXPECT_EQ(w.clear_color.x, 0.0);
    EXPECT_EQ(w.clear_color.w, 1.0);
    EXPECT_EQ(w.clear_mask, 0x4100u);
    EXPECT_EQ(w.cull_mode, 0x405u);
    EXPECT_EQ(w.offset_factor, 2.5f);
    EXPECT_EQ(w.offset_units, 10.0f);
    EXPECT_EQ(w.glut_id, -1);
    EXPECT_EQ(w.display_list, nullptr);
    // Every callback name starts empty.
    for (auto& name : w.callback_names) EXPECT_EQ(name[0], 0);
}

}  // namespace
