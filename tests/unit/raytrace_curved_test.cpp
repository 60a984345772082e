// The torus, extrusions, surfaces of revolution and patch lists: their
// crossings with rays, the extent of their segments and patches along a
// direction, and their surface coordinates and normals, on hand-built
// profiles and patches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "raytrace/calcprim.h"
#include "raytrace/curved.h"
#include "raytrace/scene.h"
#include "raytrace/surface.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Curved : ::testing::Test {
    Tmat identity{};
    Obj obj{};
    void SetUp() override {
        init_poly_tables();
        pool_tracking = true;
        identity.m[0] = identity.m[5] = identity.m[10] = 1.0;
        obj.matrix = obj.inverse_matrix = &identity;
        obj.param = 1.0;
    }
    void TearDown() override { free_pools(); }
};

struct Seen {
    double t;
    int entry;
    int part;
};

std::vector<Seen> walk(Xing* list) {
    std::vector<Seen> out;
    for (Xing* x = list; x; x = x->next) out.push_back({x->t, x->is_entry, x->part});
    return out;
}

void expect_list(Xing* list, const std::vector<Seen>& want, double tol, const char* what) {
    std::vector<Seen> got = walk(list);
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].t, want[i].t, tol) << what << " crossing " << i;
        EXPECT_EQ(got[i].entry, want[i].entry) << what << " crossing " << i;
        EXPECT_EQ(got[i].part, want[i].part) << what << " crossing " << i;
    }
}

ProfileSegment arc(double cx, double cy, double r, double start, double extent, double u_start = 0) {
    ProfileSegment s{};
    s.seg_type = SEGMENT_ARC;
    s.u_start = u_start;
    double a[5] = {cx, cy, r, start, extent};
    std::memcpy(s.data, a, sizeof a);
    return s;
}

ProfileSegment curve(const std::vector<double>& c1, const std::vector<double>& c2, double u_start = 0) {
    ProfileSegment s{};
    s.seg_type = SEGMENT_CURVE;
    s.degree = static_cast<int32_t>(c1.size()) - 1;
    s.u_start = u_start;
    for (size_t i = 0; i < c1.size(); ++i) {
        s.data[i] = c1[i];
        s.data[c1.size() + i] = c2[i];
    }
    return s;
}

void set_unbounded(Patch& p) {
    for (auto& s : p.slabs) {
        s[0] = 1e30f;
        s[1] = -1e30f;
    }
}

// The slab state of a primary ray along d.
void primary_along(const double d[3]) {
    double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i) eye_dir[i] = d[i] / n;
    primary_ray = true;  // the slab state of a ray from the eye
    prepare_ray_slabs();
}

}  // namespace

// ---- torus ---------------------------------------------------------------------------------

TEST_F(Curved, TorusCrossings) {
    obj.param = 0.25;
    struct Case {
        const char* what;
        double o[3], d[3];
        std::vector<Seen> want;
    } cases[] = {
        {"along x through the centre", {-5, 0, 0}, {1, 0, 0}, {{3.75, 1, 0}, {4.25, 0, 0}, {5.75, 1, 0}, {6.25, 0, 0}}},
        {"direction twice as long", {-5, 0, 0}, {2, 0, 0}, {{1.875, 1, 0}, {2.125, 0, 0}, {2.875, 1, 0}, {3.125, 0, 0}}},
        {"through the hole", {0, 0, -5}, {0, 0, 1}, {}},
        {"outside the bounding sphere", {-5, 0, 1.3}, {1, 0, 0}, {}},
        {"through the tube only, vertically", {1, 0, -3}, {0, 0, 1}, {{2.75, 1, 0}, {3.25, 0, 0}}},
        {"edge-on through the ring's plane", {0, 4, 0}, {0, -1, 0}, {{2.75, 1, 0}, {3.25, 0, 0}, {4.75, 1, 0}, {5.25, 0, 0}}},
    };
    for (auto& c : cases) {
        Xing* x = intersect_torus(&obj, c.o, c.d);
        expect_list(x, c.want, 1e-6, c.what);
        if (x) {
            EXPECT_EQ(x->entered_obj, &obj);
        }
        release_xings(x);
    }
}

TEST_F(Curved, NegativeTorusRatioIsTheSameTorus) {
    // The tube radius enters squared: a ratio of −0.25 draws the torus of
    // 0.25, bounds included (a ray meeting only the outer rim).
    double o[3] = {-5, 0, 0.2}, d[3] = {1, 0, 0};
    obj.param = -0.25;
    std::vector<Seen> negative = walk(intersect_torus(&obj, o, d));
    obj.param = 0.25;
    std::vector<Seen> positive = walk(intersect_torus(&obj, o, d));
    ASSERT_EQ(negative.size(), 4u);
    ASSERT_EQ(positive.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(negative[i].t, positive[i].t);
    double rim[3] = {-5, 1.2, 0};
    obj.param = -0.25;
    EXPECT_EQ(walk(intersect_torus(&obj, rim, d)).size(), 2u);
    obj.kind = 12;
    obj.matrix = &identity;
    compute_slabs(&obj);
    EXPECT_FLOAT_EQ(obj.slabs[0][0], 1.25f);
    EXPECT_FLOAT_EQ(obj.slabs[2][0], 0.25f);
}

TEST_F(Curved, TorusGrazingRayEndsEntering) {
    // A ray tangent to the top of the tube (z = r over the ring) touches it
    // along a double root: an odd count leaves a trailing entering crossing.
    obj.param = 0.25;
    int odd = 0;
    for (double z = 0.25 - 1e-9; z <= 0.25 + 1e-9; z += 2.5e-10) {
        double o[3] = {-5, 0, z}, d[3] = {1, 0, 0};
        std::vector<Seen> got = walk(intersect_torus(&obj, o, d));
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].entry, i % 2 == 0 ? 1 : 0);
        if (got.size() % 2) {
            ++odd;
            EXPECT_EQ(got.back().entry, 1);
        }
    }
    SUCCEED() << odd << " odd counts";
}

TEST_F(Curved, TorusOfHugeRatioFinishes) {
    // Tube radius 1e10: the quartic's roots nearly coincide in double
    // precision; the isolation and the brackets must still end.
    obj.param = 1e10;
    for (int i = 0; i < 50; ++i) {
        double o[3] = {0.1 * i, 0.03 * i, 5}, d[3] = {0.01 * i, 0.02, -1};
        std::vector<Seen> got = walk(intersect_torus(&obj, o, d));
        EXPECT_LE(got.size(), 4u);
    }
}

TEST_F(Curved, TorusSurface) {
    obj.param = 0.25;
    struct Case {
        double p[3];
        double d[3];
        bool entry;
        double u, v, n[3];
    } cases[] = {
        {{1.25, 0, 0}, {-1, 0, 0}, true, 0.5, 0.5, {1, 0, 0}},    // outer equator
        {{0.75, 0, 0}, {1, 0, 0}, true, 0.5, 1.0, {-1, 0, 0}},    // inner equator
        {{0.75, 0, 0}, {-1, 0, 0}, false, 0.5, 1.0, {1, 0, 0}},   // leaving: inward
        {{0, 1, 0.25}, {0, 0, -1}, true, 0.75, 0.75, {0, 0, 1}},  // top of the tube
    };
    for (auto& c : cases) {
        Xing x{};
        x.t = 2;
        x.is_entry = c.entry;
        for (int i = 0; i < 3; ++i) {
            x.ray_dir[i] = c.d[i];
            x.ray_org[i] = c.p[i] - 2 * c.d[i];
        }
        surface_routine(12)(&x, &obj, NEED_SURFACE_COORDS | NEED_NORMAL, nullptr);
        EXPECT_NEAR(x.param_u, c.u, 1e-9);
        EXPECT_NEAR(x.param_v, c.v, 1e-9);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x.normal[i], c.n[i], 1e-9) << i;
    }
}

// ---- extrusions ------------------------------------------------------------------------------

TEST_F(Curved, ExtrusionOfTheUnitCircle) {
    ProfileSegment circle = arc(0, 0, 1, 0, 2 * kPi);
    obj.kind = 13;
    obj.geometry = &circle;
    segment_box(&circle, false);
    struct Case {
        const char* what;
        double o[3], d[3];
        std::vector<Seen> want;
    } cases[] = {
        {"side to side", {-3, 0, 0.3}, {1, 0, 0.1}, {{2, 1, 0}, {4, 0, 0}}},
        {"steep from below: both caps", {0, 0.2, -1}, {0.1, 0, 1}, {{1, 1, 1}, {2, 0, 2}}},
        {"level at mid height", {3, 0, 0.5}, {-1, 0, 0}, {{2, 1, 0}, {4, 0, 0}}},
        {"downwards", {-3, 0, 0.7}, {1, 0, -0.1}, {{2, 1, 0}, {4, 0, 0}}},
        {"down through both caps", {0, 0, 2}, {0.1, 0, -1}, {{1, 1, 2}, {2, 0, 1}}},
        {"parallel to the axis", {0, 0, 2}, {0, 0, -1}, {}},
        {"above the top", {-3, 0, 1.5}, {1, 0, 0}, {}},
        {"below the bottom", {-3, 0, -0.5}, {1, 0, 0}, {}},
    };
    for (auto& c : cases) {
        Xing* x = intersect_extrusion(&obj, c.o, c.d);
        expect_list(x, c.want, 1e-9, c.what);
        release_xings(x);
    }
    // The crossing record of the first case.
    double o[3] = {-3, 0, 0.3}, d[3] = {1, 0, 0.1};
    Xing* x = intersect_extrusion(&obj, o, d);
    ASSERT_TRUE(x && x->next);
    EXPECT_NEAR(x->param_u, kPi, 1e-9);
    EXPECT_NEAR(x->next->param_u, 0.0, 1e-9);
    EXPECT_NEAR(x->local_z, 0.5, 1e-12);
    EXPECT_NEAR(x->next->local_z, 0.7, 1e-12);
    EXPECT_EQ(x->element, &circle);
    release_xings(x);
}

TEST_F(Curved, ExtrusionArcsAndCurves) {
    // Half circles closed by the line x = 0 from y = 1 to y = −1: the right
    // half from −90° over 180°, the left half given clockwise from 270°
    // by −180°.
    ProfileSegment right = arc(0, 0, 1, -kPi / 2, kPi), left = arc(0, 0, 1, 1.5 * kPi, -kPi);
    ProfileSegment line = curve({0, 0}, {1, -2});
    obj.kind = 13;
    double o[3] = {-3, 0.5, 0.5}, d[3] = {1, 0, 0};
    double xs = std::sqrt(0.75);
    segment_box(&line, false);
    for (ProfileSegment* s : {&right, &left}) {
        segment_box(s, false);
        s->next = &line;
        obj.geometry = s;
        Xing* x = intersect_extrusion(&obj, o, d);
        if (s == &right) {
            expect_list(x, {{3, 1, 0}, {3 + xs, 0, 0}}, 1e-9, "right half");
            ASSERT_TRUE(x && x->next);
            EXPECT_EQ(x->next->element, &right);
            EXPECT_NEAR(x->param_u, 0.25, 1e-9);  // the line's parameter
        } else {
            expect_list(x, {{3 - xs, 1, 0}, {3, 0, 0}}, 1e-9, "left half");
            ASSERT_TRUE(x);
            EXPECT_EQ(x->element, &left);
        }
        release_xings(x);
    }
    // An open profile (one arc alone) leaves one crossing, which goes.
    right.next = nullptr;
    obj.geometry = &right;
    EXPECT_EQ(intersect_extrusion(&obj, o, d), nullptr);
    // The unit square as four line segments (degree 1) and a parabola
    // y = 1 − x² closing it from above.
    ProfileSegment bottom = curve({-1, 2}, {0, 0}), top = curve({1, -2, 0}, {0, 0, 1});
    top.data[3] = 0, top.data[4] = 0, top.data[5] = 0;  // y(s) = 1 − (1 − 2s)² = 4s − 4s²
    top.data[3] = 0, top.data[4] = 4, top.data[5] = -4;
    bottom.next = &top;
    segment_box(&bottom, false);
    segment_box(&top, false);
    EXPECT_NEAR(top.box[4], 1.0, 1e-9);
    obj.geometry = &bottom;
    double o2[3] = {0.5, -1, 0.5}, d2[3] = {0, 1, 0};
    Xing* x = intersect_extrusion(&obj, o2, d2);
    expect_list(x, {{1, 1, 0}, {1.75, 0, 0}}, 1e-9, "line and parabola");
    release_xings(x);
}

TEST_F(Curved, ProfileCurveDegreesOutsideTheSolverAreSkipped) {
    // Degree 0 and 20 segments are skipped like unknown types, as in slabs.
    ProfileSegment wide{}, flat{}, other{};
    wide.seg_type = flat.seg_type = SEGMENT_CURVE;
    wide.degree = 20;
    flat.degree = 0;
    other.seg_type = 7;
    double w[3] = {1, 0, 0}, lo, hi;
    for (ProfileSegment* s : {&wide, &flat, &other}) {
        EXPECT_FALSE(extrusion_support(s, w, lo, hi));
        EXPECT_FALSE(revolution_support(s, w, lo, hi));
    }
    ProfileSegment ten = curve(std::vector<double>(11, 0.1), std::vector<double>(11, 0.1));
    EXPECT_TRUE(extrusion_support(&ten, w, lo, hi));
    EXPECT_FALSE(revolution_support(&ten, w, lo, hi));
    obj.kind = 13;
    obj.geometry = &wide;
    double o[3] = {-3, 0, 0.5}, d[3] = {1, 0, 0};
    EXPECT_EQ(intersect_extrusion(&obj, o, d), nullptr);
}

TEST_F(Curved, SegmentBoxes) {
    struct Case {
        const char* what;
        ProfileSegment s;
        bool fold;
        double lo[2], hi[2];
    } cases[] = {
        {"quarter arc 0..90°", arc(1, 2, 1, 0, kPi / 2), false, {1, 2}, {2, 3}},
        {"arc past 90° and 180°", arc(0, 0, 2, kPi / 4, kPi), false, {-2, -std::sqrt(2.0)}, {std::sqrt(2.0), 2}},
        {"clockwise arc", arc(0, 0, 1, 0, -kPi / 2), false, {0, -1}, {1, 0}},
        {"arc across 360°", arc(0, 0, 1, 1.5 * kPi, kPi), false, {0, -1}, {1, 1}},
        {"parabola", curve({-1, 2, 0}, {0, 4, -4}), false, {-1, 0}, {1, 1}},
        {"radius across 0 folded", curve({-1, 3}, {0, 1}), true, {0, 0}, {2, 1}},
        {"negative radius folded", curve({-3, 1}, {0, 1}), true, {2, 0}, {3, 1}},
    };
    for (auto& c : cases) {
        segment_box(&c.s, c.fold);
        EXPECT_NEAR(c.s.box[0], c.lo[0], 1e-9) << c.what;
        EXPECT_NEAR(c.s.box[1], c.lo[1], 1e-9) << c.what;
        EXPECT_NEAR(c.s.box[3], c.hi[0], 1e-9) << c.what;
        EXPECT_NEAR(c.s.box[4], c.hi[1], 1e-9) << c.what;
        EXPECT_EQ(c.s.box[2], 0.0);
        EXPECT_EQ(c.s.box[5], 1.0);
    }
}

TEST_F(Curved, ProfileSlabs) {
    // The extruded unit circle and the torus-like revolved circle along
    // every slab direction, against sampled points.
    ProfileSegment circle = arc(0, 0, 1, 0, 2 * kPi);
    ProfileSegment tube = arc(1, 0.5, 0.25, 0, 2 * kPi);
    ProfileSegment wall = curve({1, 0, 0.5}, {0, 1, 0});  // r = 1 + s²/2, z = s
    Obj ext = obj, rev = obj, wal = obj;
    ext.kind = 13;
    ext.geometry = &circle;
    rev.kind = 18;
    rev.geometry = &tube;
    wal.kind = 18;
    wal.geometry = &wall;
    Tmat m{};
    m.m[0] = 2, m.m[5] = 1, m.m[10] = 1, m.m[3] = 3, m.m[11] = -5;  // stretch x, move
    for (Obj* o : {&ext, &rev, &wal}) {
        o->matrix = &m;
        compute_slabs(o);
    }
    for (int k = 0; k < 13; ++k) {
        const float* d = slab_directions[k];
        double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        for (int i = 0; i <= 200; ++i)
            for (int j = 0; j <= 40; ++j) {
                double a = 2 * kPi * i / 200, b = j / 40.0, phi = 2 * kPi * j / 40;
                double pts[3][3] = {{std::cos(a), std::sin(a), b},
                                    {(1 + 0.25 * std::cos(phi)) * std::cos(a), (1 + 0.25 * std::cos(phi)) * std::sin(a),
                                     0.5 + 0.25 * std::sin(phi)},
                                    {(1 + b * b / 2) * std::cos(a), (1 + b * b / 2) * std::sin(a), b}};
                for (int s = 0; s < 3; ++s) {
                    double e[3] = {2 * pts[s][0] + 3, pts[s][1], pts[s][2] - 5};
                    double v = d[0] * e[0] + d[1] * e[1] + d[2] * e[2];
                    lo[s] = std::fmin(lo[s], v);
                    hi[s] = std::fmax(hi[s], v);
                }
            }
        Obj* objs[3] = {&ext, &rev, &wal};
        for (int s = 0; s < 3; ++s) {
            // Bounds hold every sampled point and stay close (arcs use their
            // box, so the extruded circle may be wider along diagonals).
            EXPECT_GE(objs[s]->slabs[k][0], hi[s] - 1e-5) << s << " k " << k;
            EXPECT_LE(objs[s]->slabs[k][1], lo[s] + 1e-5) << s << " k " << k;
            EXPECT_LE(objs[s]->slabs[k][0] - hi[s], 1.0) << s << " k " << k;
        }
    }
    // No geometry: empty pairs.
    Obj none = obj;
    none.kind = 13;
    compute_slabs(&none);
    for (auto& s : none.slabs) EXPECT_GT(s[1], s[0]);
}

// ---- surfaces of revolution -------------------------------------------------------------

TEST_F(Curved, RevolutionCrossings) {
    ProfileSegment tube = arc(1, 0, 0.25, 0, 2 * kPi);
    segment_box(&tube, true);
    obj.kind = 18;
    obj.geometry = &tube;
    double o[3] = {-5, 0, 0}, d[3] = {1, 0, 0};
    Xing* x = intersect_revolution(&obj, o, d);
    expect_list(x, {{3.75, 1, 0}, {4.25, 0, 0}, {5.75, 1, 0}, {6.25, 0, 0}}, 1e-9, "revolved circle");
    release_xings(x);

    // A cylinder wall r = 1 for 0 ≤ z ≤ 1 as a line segment (r(s) = 1,
    // z(s) = s): steep rays use the squared equation, level ones the walk
    // along the line.
    ProfileSegment wall = curve({1, 0}, {0, 1});
    segment_box(&wall, true);
    obj.geometry = &wall;
    struct Case {
        const char* what;
        double o[3], d[3];
        std::vector<Seen> want;
    } cases[] = {
        {"oblique", {-3, 0, 0.2}, {1, 0, 0.1}, {{2, 1, 0}, {4, 0, 0}}},
        {"level", {-3, 0, 0.5}, {1, 0, 0}, {{2, 1, 0}, {4, 0, 0}}},
        {"nearly level", {-3, 0, 0.5}, {1, 0, 0.0005}, {{2, 1, 0}, {4, 0, 0}}},
        {"above the wall", {-3, 0, 1.5}, {1, 0, 0}, {}},
        {"parallel to the axis", {0.5, 0, -1}, {0, 0, 1}, {}},
    };
    for (auto& c : cases) {
        x = intersect_revolution(&obj, c.o, c.d);
        expect_list(x, c.want, 1e-6, c.what);
        release_xings(x);
    }
}

TEST_F(Curved, ProfileSurfaces) {
    // Extrusion side of the unit circle in two segments: u runs along the
    // profile by the segments' starts.
    ProfileSegment upper = arc(0, 0, 1, 0, kPi, 0.5);
    Xing x{};
    x.element = &upper;
    x.t = 2;
    x.is_entry = 1;
    x.param_u = kPi / 2;  // the top of the circle
    x.local_z = 0.25;
    double o[3] = {0, 3, 0.25}, d[3] = {0, -1, 0};
    std::memcpy(x.ray_org, o, sizeof o);
    std::memcpy(x.ray_dir, d, sizeof d);
    surface_routine(13)(&x, &obj, NEED_SURFACE_COORDS | NEED_NORMAL, nullptr);
    EXPECT_NEAR(x.param_u, 0.75, 1e-9);
    EXPECT_NEAR(x.param_v, 0.25, 1e-9);
    EXPECT_NEAR(x.normal[1], 1.0, 1e-9);  // turned against the ray

    // A curve side: the parabola x = 1 − 2s, y = 4s − 4s² at its top
    // (s = 0.5) seen from above; n = (−y′, x′, 0) = (0, −2, 0) turned
    // against the ray; v = 1 − local_z.
    ProfileSegment arch = curve({1, -2, 0}, {0, 4, -4}, 0.2);
    Xing cx{};
    cx.element = &arch;
    cx.t = 1;
    cx.is_entry = 1;
    cx.param_u = 0.5;
    cx.local_z = 0.3;
    double ao[3] = {0, 2, 0.3}, ad[3] = {0, -1, 0};
    std::memcpy(cx.ray_org, ao, sizeof ao);
    std::memcpy(cx.ray_dir, ad, sizeof ad);
    SurfaceFrame frame;
    surface_extrusion_side(&cx, &obj, NEED_SURFACE_COORDS | NEED_BUMP, &frame);
    EXPECT_NEAR(cx.param_u, 0.6, 1e-12);
    EXPECT_NEAR(cx.param_v, 0.7, 1e-12);
    EXPECT_NEAR(cx.normal[1], 1.0, 1e-12);
    EXPECT_NEAR(frame.ea[0], 1.0, 1e-12);  // (n_y, −n_x, 0)
    EXPECT_NEAR(frame.eb[2], 1.0, 1e-12);

    // Extrusion caps: bottom (u, v) = (x, y), top (1 − x, y).
    Xing cap{};
    cap.t = 1;
    cap.is_entry = 1;
    double co[3] = {0.25, 0.5, -1}, cd[3] = {0, 0, 1};
    std::memcpy(cap.ray_org, co, sizeof co);
    std::memcpy(cap.ray_dir, cd, sizeof cd);
    surface_routine(14)(&cap, &obj, NEED_SURFACE_COORDS | NEED_NORMAL, nullptr);
    EXPECT_NEAR(cap.param_u, 0.25, 1e-12);
    EXPECT_NEAR(cap.param_v, 0.5, 1e-12);
    EXPECT_NEAR(cap.normal[2], -1.0, 1e-12);
    cap.is_entry = 0;
    surface_routine(15)(&cap, &obj, NEED_SURFACE_COORDS | NEED_NORMAL, nullptr);
    EXPECT_NEAR(cap.param_u, 0.75, 1e-12);
    EXPECT_NEAR(cap.normal[2], -1.0, 1e-12);  // leaving through the top

    // Revolution of a tube arc: the normal points from the tube's centre
    // circle, and local_z becomes the height.
    ProfileSegment tube = arc(1, 0.5, 0.25, 0, 2 * kPi, 0.0);
    obj.kind = 18;
    obj.geometry = &tube;
    segment_box(&tube, true);
    double ro[3] = {-5, 0, 0.5}, rd[3] = {1, 0, 0};
    Xing* hits = intersect_revolution(&obj, ro, rd);
    ASSERT_TRUE(hits);
    surface_routine(18)(hits, &obj, NEED_SURFACE_COORDS | NEED_NORMAL, nullptr);
    EXPECT_NEAR(hits->local_z, 0.5, 1e-9);
    EXPECT_NEAR(hits->normal[0], -1.0, 1e-9);
    EXPECT_NEAR(hits->param_u, 0.5, 1e-9);  // atan2(0, -1.25) / 2π
    EXPECT_NEAR(hits->param_v, 0.0, 1e-9);  // the outer side: angle 0
    ASSERT_TRUE(hits->next);
    surface_routine(18)(hits->next, &obj, NEED_SURFACE_COORDS | NEED_NORMAL, nullptr);
    EXPECT_NEAR(hits->next->param_v, 0.5, 1e-9);  // the inner side: angle π
    EXPECT_NEAR(hits->next->normal[0], -1.0, 1e-9);  // leaving towards the hole, faces back
    release_xings(hits);

    // A revolved line r = 1 + s, z = s (a cone frustum): the normal
    // (−z′ x, −z′ y, r′ ρ) points out and down.
    ProfileSegment cone = curve({1, 1}, {0, 1});
    Xing c{};
    c.element = &cone;
    c.t = 1;
    c.is_entry = 1;
    c.param_u = 0.5;
    double po[3] = {-2.5, 0, 0.5}, pd[3] = {1, 0, 0};
    std::memcpy(c.ray_org, po, sizeof po);
    std::memcpy(c.ray_dir, pd, sizeof pd);
    surface_revolution(&c, &obj, NEED_SURFACE_COORDS | NEED_NORMAL, nullptr);
    EXPECT_NEAR(c.normal[0], -std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(c.normal[2], -std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(c.param_v, 0.5, 1e-12);
}

// ---- patches --------------------------------------------------------------------------------

namespace {

// The square 0 ≤ x, y ≤ 1 at z = 0.5 with x = u, y = v, as a bilinear
// patch.
Patch flat_bilinear() {
    Patch p{};
    p.patch_type = PATCH_BILINEAR;
    p.u_scale = p.v_scale = 1;
    double c[12] = {0, 0, 1, 0, /* y */ 0, 1, 0, 0, /* z */ 0.5, 0, 0, 0};
    std::memcpy(p.coef, c, sizeof c);
    set_unbounded(p);
    return p;
}

// A biquadratic or bicubic patch x = u, y = v, z = h(u, v) given by its
// height coefficients.
Patch height_patch(int n, const std::vector<double>& height) {
    Patch p{};
    p.patch_type = n == 2 ? PATCH_BIQUADRATIC : PATCH_BICUBIC;
    p.u_scale = p.v_scale = 1;
    int size = (n + 1) * (n + 1);
    p.coef[1 * (n + 1)] = 1;           // x = u
    p.coef[size + 1] = 1;              // y = v
    for (int i = 0; i < size; ++i) p.coef[2 * size + i] = height[i];
    set_unbounded(p);
    return p;
}

}  // namespace

TEST_F(Curved, BilinearPatchShellAndSolid) {
    Patch p = flat_bilinear();
    obj.kind = 22;
    obj.geometry = &p;
    double o[3] = {0.25, 0.5, 0}, d[3] = {0, 0, 1};
    Xing* x = intersect_patch_shell(&obj, o, d);
    expect_list(x, {{0.4999, 1, 0}, {0.5, 0, 1}}, 1e-12, "shell");
    ASSERT_TRUE(x);
    EXPECT_NEAR(x->param_u, 0.25, 1e-12);
    EXPECT_NEAR(x->param_v, 0.5, 1e-12);
    EXPECT_EQ(x->element, &p);
    release_xings(x);
    // From above, the patch faces away from the ray: parts swap.
    double o2[3] = {0.25, 0.5, 1}, d2[3] = {0, 0, -1};
    x = intersect_patch_shell(&obj, o2, d2);
    expect_list(x, {{0.4999, 1, 1}, {0.5, 0, 0}}, 1e-12, "shell from above");
    release_xings(x);
    // A solid made of one patch: the hit is closed 1e-10 beyond.
    x = intersect_patch_solid(&obj, o, d);
    expect_list(x, {{0.5, 1, 0}, {0.5 + 1e-10, 0, 0}}, 1e-15, "solid, odd count");
    ASSERT_TRUE(x && x->next);
    EXPECT_EQ(x->next->element, &p);
    EXPECT_EQ(x->next->param_u, x->param_u);
    release_xings(x);
    // Missing the square.
    double o3[3] = {1.5, 0.5, 0};
    EXPECT_EQ(intersect_patch_shell(&obj, o3, d), nullptr);
}

TEST_F(Curved, PatchOutsideTheRaysSlabsIsSkipped) {
    Patch p = flat_bilinear();
    obj.kind = 24;
    obj.geometry = &p;
    double o[3] = {0.25, 0.5, 0}, d[3] = {0, 0, 1};
    primary_along(d);
    // Slabs of a patch far off the ray's line.
    for (int k = 0; k < 13; ++k) {
        p.slabs[k][0] = 101;
        p.slabs[k][1] = 100;
    }
    p.slabs[2][0] = -100;
    p.slabs[2][1] = -101;
    EXPECT_EQ(intersect_patch_solid(&obj, o, d), nullptr);
    set_unbounded(p);
    Xing* x = intersect_patch_solid(&obj, o, d);
    EXPECT_NE(x, nullptr);
    release_xings(x);
}

TEST_F(Curved, CurvedPatchesAgainstTheirHeights) {
    // z = 0.2 + 0.5·u² + 0.3·u·v − 0.4·v² (biquadratic) and
    // z = 0.1 + u³ − 0.5·v³ + 0.7·u·v² (bicubic).
    std::vector<double> q(9, 0.0), c(16, 0.0);
    q[0] = 0.2, q[2 * 3] = 0.5, q[1 * 3 + 1] = 0.3, q[2] = -0.4;
    c[0] = 0.1, c[3 * 4] = 1, c[3] = -0.5, c[1 * 4 + 2] = 0.7;
    Patch quad = height_patch(2, q), cubic = height_patch(3, c);
    obj.kind = 24;
    for (Patch* p : {&quad, &cubic}) {
        int n = patch_degree(p->patch_type), size = (n + 1) * (n + 1);
        obj.geometry = p;
        for (double u : {0.1, 0.37, 0.8})
            for (double v : {0.15, 0.5, 0.93}) {
                double h = poly2_eval(n, u, v, p->coef + 2 * size);
                // A slanted ray through (u, v, h).
                double d[3] = {0.1, -0.05, 1}, o[3] = {u - 0.1 * 3, v + 0.05 * 3, h - 3};
                Xing* x = intersect_patch_solid(&obj, o, d);
                ASSERT_TRUE(x) << n << " " << u << " " << v;
                EXPECT_NEAR(x->t, 3.0, 1e-6) << n;
                EXPECT_NEAR(x->param_u, u, 1e-5) << n;
                EXPECT_NEAR(x->param_v, v, 1e-5) << n;
                release_xings(x);
            }
        // Faces: N = Pu × Pv points up (+z) for these patches.
        double up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
        int (*faces)(double, double, const double*, const double*) =
            n == 2 ? biquadratic_faces_ray : bicubic_faces_ray;
        EXPECT_EQ(faces(0.5, 0.5, p->coef, up), 1);
        EXPECT_EQ(faces(0.5, 0.5, p->coef, down), 0);
    }
}

TEST_F(Curved, PatchSlabsHoldThePatch) {
    std::vector<double> q(9, 0.0), c(16, 0.0);
    // Interior extremes: a bump in the middle of each.
    q[0] = 0, q[1 * 3] = 2, q[2 * 3] = -2, q[1] = 2, q[2] = -2;  // z = 2u − 2u² + 2v − 2v², top 1 at the centre
    // z = 8uv(1−u)(1−v) + 0.3u³v³ − 0.2u³: cubic in both.
    c[0] = 0, c[1 * 4 + 1] = 8, c[2 * 4 + 1] = -8, c[1 * 4 + 2] = -8, c[2 * 4 + 2] = 8, c[3 * 4 + 3] = 0.3,
    c[3 * 4] = -0.2;
    Patch quad = height_patch(2, q), cubic = height_patch(3, c), flat = flat_bilinear();
    for (Patch* p : {&quad, &cubic, &flat}) {
        Obj o = obj;
        o.kind = 22;
        o.geometry = p;
        compute_slabs(&o);
        int n = patch_degree(p->patch_type), size = (n + 1) * (n + 1);
        for (int k = 0; k < 13; ++k) {
            const float* d = slab_directions[k];
            double lo = 1e9, hi = -1e9;
            for (int i = 0; i <= 100; ++i)
                for (int j = 0; j <= 100; ++j) {
                    double u = i / 100.0, v = j / 100.0, val = 0;
                    for (int a = 0; a < 3; ++a) val += d[a] * poly2_eval(n, u, v, p->coef + a * size);
                    lo = std::fmin(lo, val);
                    hi = std::fmax(hi, val);
                }
            EXPECT_NEAR(p->slabs[k][0], hi, 1e-4) << n << " k " << k;
            EXPECT_NEAR(p->slabs[k][1], lo, 1e-4) << n << " k " << k;
            EXPECT_EQ(o.slabs[k][0], p->slabs[k][0]);
        }
    }
    // No patches, or only patches of unknown type: empty.
    Patch odd{};
    odd.patch_type = 9;
    Obj o = obj;
    o.kind = 24;
    compute_slabs(&o);
    for (auto& s : o.slabs) EXPECT_GT(s[1], s[0]);
    o.geometry = &odd;
    compute_slabs(&o);
    for (auto& s : o.slabs) EXPECT_GT(s[1], s[0]);
}

TEST_F(Curved, PatchSurface) {
    Patch p = flat_bilinear();
    p.u_offset = 1, p.u_scale = 2, p.v_offset = -1, p.v_scale = 0.5;
    Xing x{};
    x.element = &p;
    x.t = 0.5;
    x.is_entry = 1;
    x.param_u = 0.25;
    x.param_v = 0.5;
    double o[3] = {0.25, 0.5, 0}, d[3] = {0, 0, 1};
    std::memcpy(x.ray_org, o, sizeof o);
    std::memcpy(x.ray_dir, d, sizeof d);
    SurfaceFrame f;
    surface_routine(22)(&x, &obj, NEED_SURFACE_COORDS | NEED_NORMAL | NEED_BUMP, &f);
    EXPECT_NEAR(x.param_u, 1.5, 1e-12);
    EXPECT_NEAR(x.param_v, -0.75, 1e-12);
    // Pv × Pu = (0, 0, −1): already against the ray.
    EXPECT_NEAR(x.normal[2], -1.0, 1e-12);
    EXPECT_NEAR(f.ea[0], 1.0, 1e-12);
    EXPECT_NEAR(f.eb[1], 1.0, 1e-12);
    EXPECT_NEAR(x.local_z, 0.5, 1e-12);
    // From above the normal turns up; a patch of unknown type is left alone.
    double o2[3] = {0.25, 0.5, 1}, d2[3] = {0, 0, -1};
    std::memcpy(x.ray_org, o2, sizeof o2);
    std::memcpy(x.ray_dir, d2, sizeof d2);
    x.param_u = 0.25;
    x.param_v = 0.5;
    surface_routine(25)(&x, &obj, NEED_NORMAL, nullptr);
    EXPECT_NEAR(x.normal[2], 1.0, 1e-12);
    p.patch_type = 9;
    x.normal[2] = 42;
    surface_routine(24)(&x, &obj, NEED_NORMAL, nullptr);
    EXPECT_EQ(x.normal[2], 42);
}

TEST_F(Curved, TwoPatchesAsShellsAndAsASolid) {
    // Floor z = 0.2 and ceiling z = 0.8 over the unit square, one bilinear
    // patch each (both with N = +z).
    Patch floor = flat_bilinear(), ceiling = flat_bilinear();
    floor.coef[8] = 0.2;
    ceiling.coef[8] = 0.8;
    floor.next = &ceiling;
    obj.geometry = &floor;
    double o[3] = {0.5, 0.5, 0}, d[3] = {0, 0, 1};
    Xing* x = intersect_patch_solid(&obj, o, d);
    expect_list(x, {{0.2, 1, 0}, {0.8, 0, 0}}, 1e-12, "solid");
    release_xings(x);
    x = intersect_patch_shell(&obj, o, d);
    expect_list(x, {{0.1999, 1, 0}, {0.2, 0, 1}, {0.7999, 1, 0}, {0.8, 0, 1}}, 1e-12, "shells");
    release_xings(x);
    // Patches of unknown type contribute nothing.
    floor.patch_type = ceiling.patch_type = 6;
    EXPECT_EQ(intersect_patch_solid(&obj, o, d), nullptr);
}

TEST_F(Curved, CurvedPatchCrossingsLieOnTheRay) {
    // A pillow between a wavy floor near z = 0.2 and a wavy ceiling near
    // z = 0.8 (x = u, y = v), crossed by random steep rays from below: each
    // must meet the floor once, entering, and the ceiling once, leaving, and
    // every reported crossing must be a patch point on the ray. Then random
    // rays of every direction through the floor alone, as a shell: no
    // crossing off the ray.
    std::mt19937 gen(31);
    std::uniform_real_distribution<double> wave(-0.04, 0.04), unit(0.0, 1.0), tilt(-0.25, 0.25);
    for (int n : {2, 3}) {
        int size = (n + 1) * (n + 1);
        std::vector<double> low(size), high(size);
        for (int i = 0; i < size; ++i) low[i] = wave(gen), high[i] = wave(gen);
        low[0] += 0.2;
        high[0] += 0.8;
        Patch floor = height_patch(n, low), ceiling = height_patch(n, high);
        floor.next = &ceiling;
        auto off_ray = [&](const Xing* x, const double o[3], const double d[3]) {
            const auto* p = static_cast<const Patch*>(x->element);
            double worst = 0;
            for (int a = 0; a < 3; ++a) {
                double on_patch = poly2_eval(n, x->param_u, x->param_v, p->coef + a * size);
                worst = std::fmax(worst, std::fabs(o[a] + x->t * d[a] - on_patch));
            }
            return worst;
        };
        int wrong_count = 0, wrong_order = 0, off = 0;
        for (int k = 0; k < 20000; ++k) {
            double x0 = 0.3 + 0.4 * unit(gen), y0 = 0.3 + 0.4 * unit(gen);
            double d[3] = {tilt(gen), tilt(gen), 1.0};
            double o[3] = {x0 - 1.5 * d[0], y0 - 1.5 * d[1], -1.5};
            obj.geometry = &floor;
            Xing* list = intersect_patch_solid(&obj, o, d);
            std::vector<Seen> got = walk(list);
            if (got.size() != 2) {
                ++wrong_count;
            } else if (got[0].entry != 1 || got[1].entry != 0 || list->element != &floor ||
                       list->next->element != &ceiling) {
                ++wrong_order;
            }
            for (Xing* x = list; x; x = x->next)
                if (off_ray(x, o, d) > 1e-5) ++off;
            release_xings(list);
        }
        EXPECT_EQ(wrong_count, 0) << "degree " << n;
        EXPECT_EQ(wrong_order, 0) << "degree " << n;
        EXPECT_EQ(off, 0) << "degree " << n;
        floor.next = nullptr;
        off = 0;
        int hits = 0;
        for (int k = 0; k < 20000; ++k) {
            double at[3] = {unit(gen), unit(gen), 0.2 + 0.1 * (unit(gen) - 0.5)};
            double d[3] = {unit(gen) - 0.5, unit(gen) - 0.5, unit(gen) - 0.5};
            double o[3] = {at[0] - 2 * d[0], at[1] - 2 * d[1], at[2] - 2 * d[2]};
            obj.geometry = &floor;
            Xing* list = intersect_patch_shell(&obj, o, d);
            for (Xing* x = list; x; x = x->next) {
                if (x->is_entry) continue;  // the entering twin stands 1e-4 before
                ++hits;
                if (off_ray(x, o, d) > 1e-5) ++off;
            }
            release_xings(list);
        }
        EXPECT_EQ(off, 0) << "degree " << n;
        EXPECT_GT(hits, 5000) << "degree " << n;
    }
}

TEST_F(Curved, RevolutionCurveDegreeLimit) {
    // r(s) = 1 + s^10·0 (degree 10 on paper): its square would pass the
    // solver's degree, so the segment is skipped; degree 9 is kept.
    std::vector<double> r(11, 0.0), z(11, 0.0);
    r[0] = 1, z[1] = 1;
    ProfileSegment ten = curve(r, z), nine = curve(std::vector<double>(r.begin(), r.end() - 1),
                                                   std::vector<double>(z.begin(), z.end() - 1));
    obj.kind = 18;
    double o[3] = {-3, 0, 0.2}, d[3] = {1, 0, 0.1};
    for (ProfileSegment* s : {&ten, &nine}) {
        segment_box(s, true);
        obj.geometry = s;
        Xing* x = intersect_revolution(&obj, o, d);
        if (s == &ten) {
            EXPECT_EQ(x, nullptr);
        } else {
            expect_list(x, {{2, 1, 0}, {4, 0, 0}}, 1e-6, "degree 9");
        }
        release_xings(x);
    }
}

TEST_F(Curved, PrimaryRaysThroughSlabsAndDispatch) {
    // Each primitive placed in eye space so that the primary ray along −z
    // meets it; its slabs are computed from its geometry and the ray is
    // taken into object space by the traversal. The extrusion and the
    // revolved tube lie on their side (object z along eye x).
    ProfileSegment circle = arc(0, 0, 1, 0, 2 * kPi), tube = arc(1, 0.5, 0.25, 0, 2 * kPi);
    Patch square = flat_bilinear();
    struct Case {
        int32_t kind;
        void* geometry;
        bool on_side;
        double t;
    } cases[] = {{13, &circle, true, 4.0}, {18, &tube, true, 3.75}, {24, &square, false, 4.5}};
    for (auto& c : cases) {
        Tmat m{}, inv{};
        if (c.on_side) {
            double fwd[12] = {0, 0, 1, -0.5, 0, 1, 0, 0, -1, 0, 0, -5};
            double back[12] = {0, 0, -1, -5, 0, 1, 0, 0, 1, 0, 0, 0.5};
            std::memcpy(m.m, fwd, sizeof fwd);
            std::memcpy(inv.m, back, sizeof back);
        } else {
            double fwd[12] = {1, 0, 0, -0.25, 0, 1, 0, -0.5, 0, 0, 1, -5};
            double back[12] = {1, 0, 0, 0.25, 0, 1, 0, 0.5, 0, 0, 1, 5};
            std::memcpy(m.m, fwd, sizeof fwd);
            std::memcpy(inv.m, back, sizeof back);
        }
        Obj o{};
        o.kind = c.kind;
        o.geometry = c.geometry;
        o.matrix = &m;
        o.inverse_matrix = &inv;
        compute_slabs(&o);
        double ahead[3] = {0, 0, -1};
        primary_along(ahead);
        EXPECT_TRUE(slab_test(&o)) << c.kind;
        Xing* x = csg_intersect(&o);
        ASSERT_TRUE(x) << c.kind;
        EXPECT_NEAR(x->t, c.t, 1e-6) << c.kind;
        EXPECT_EQ(x->is_entry, 1);
        release_xings(x);
        // A ray well to the side misses the slabs.
        double aside[3] = {0.6, 0, -1};
        primary_along(aside);
        EXPECT_FALSE(slab_test(&o)) << c.kind;
    }
}
