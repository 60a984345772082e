// Surface coordinates and normals of the quadric-like primitives at a chosen
// crossing: each face's (u, v), the normal facing the side the ray comes
// from, the normal transform into eye space, and the work skipped when the
// needs word does not ask for it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "raytrace/scene.h"
#include "raytrace/shading.h"
#include "raytrace/surface.h"

namespace {

struct Fixture {
    Tmat inverse{};
    Obj obj{};
    Fixture() {
        inverse.m[0] = inverse.m[5] = inverse.m[10] = 1.0;
        obj.inverse_matrix = &inverse;
    }
};

// A crossing at object-space point p reached along d (t = 2).
Xing crossing_at(const double p[3], const double d[3], bool entry, int32_t part = 0) {
    Xing x;
    std::memset(&x, 0, sizeof x);
    x.t = 2.0;
    x.is_entry = entry ? 1 : 0;
    x.part = part;
    for (int i = 0; i < 3; ++i) {
        x.ray_dir[i] = d[i];
        x.ray_org[i] = p[i] - 2.0 * d[i];
    }
    x.local_x = x.local_y = x.local_z = 77.0;  // what the routine must not read
    x.normal[0] = x.normal[1] = x.normal[2] = 55.0;
    return x;
}

void expect_vec(const double* got, double x, double y, double z, const char* what) {
    EXPECT_NEAR(got[0], x, 1e-9) << what;
    EXPECT_NEAR(got[1], y, 1e-9) << what;
    EXPECT_NEAR(got[2], z, 1e-9) << what;
}

}  // namespace

TEST(SurfaceRoutines, TableByKindPlusPart) {
    EXPECT_EQ(surface_routine(0), &surface_ball);
    EXPECT_EQ(surface_routine(1), &surface_cylinder_side);
    EXPECT_EQ(surface_routine(2), &surface_cap_z0);
    EXPECT_EQ(surface_routine(3), &surface_cap_z1);
    EXPECT_EQ(surface_routine(4), &surface_cone_side);
    EXPECT_EQ(surface_routine(5), &surface_cap_z1);  // the cone's cap
    EXPECT_EQ(surface_routine(6), &surface_cube_x0);
    EXPECT_EQ(surface_routine(11), &surface_cube_z1);
    EXPECT_EQ(surface_routine(26), &surface_ball);
    EXPECT_EQ(surface_routine(55), &surface_ball);
    for (int32_t i : {-1, 19, 20, 21, 56, 1000}) EXPECT_EQ(surface_routine(i), nullptr) << i;
}

// Each face's surface coordinates and outward normal for an entering ray; a
// leaving ray at the same point gets the opposite normal and the same (u, v).
TEST(SurfaceRoutines, CoordinatesAndNormalsPerFace) {
    struct Case {
        const char* what;
        int32_t index;
        double p[3];        // hit point (cube faces: the in-face coordinates are given as the intersection stores them)
        double u, v;
        double n[3];        // outward normal
    };
    const double k = 0.70710678118;
    const Case cases[] = {
        {"ball +x", 0, {1, 0, 0}, 0.5, 0.5, {1, 0, 0}},
        {"ball pole", 0, {0, 0, 1}, 0.5, 1.0, {0, 0, 1}},
        {"ball -x", 0, {-1, 0, 0}, 1.0, 0.5, {-1, 0, 0}},
        {"ball +y", 0, {0, 1, 0}, 0.75, 0.5, {0, 1, 0}},
        {"ball -y low", 0, {0, -0.6, -0.8}, 0.25, std::atan2(-0.8, 0.6) / M_PI + 0.5, {0, -0.6, -0.8}},
        {"cylinder side", 1, {0, 1, 0.3}, 0.75, 0.3, {0, 1, 0}},
        {"cylinder bottom", 2, {0.5, -0.5, 0}, 0.25, 0.25, {0, 0, -1}},
        {"cylinder top", 3, {0.5, -0.5, 1}, 0.75, 0.25, {0, 0, 1}},
        {"cone side", 4, {0.5, 0, 0.5}, 0.5, 0.5, {k, 0, -k}},
        {"cone cap", 5, {-0.2, 0.6, 1}, 0.4, 0.8, {0, 0, 1}},
        {"cube x0", 6, {0, 0.3, 0.2}, 0.2, 0.3, {-1, 0, 0}},
        {"cube x1", 7, {1, 0.3, 0.2}, 0.8, 0.3, {1, 0, 0}},
        {"cube y0", 8, {0.3, 0, 0.6}, 0.3, 0.6, {0, -1, 0}},
        {"cube y1", 9, {0.3, 1, 0.6}, 0.7, 0.6, {0, 1, 0}},
        {"cube z0", 10, {0.1, 0.9, 0}, 0.9, 0.9, {0, 0, -1}},
        {"cube z1", 11, {0.1, 0.9, 1}, 0.1, 0.9, {0, 0, 1}},
    };
    const double d[3] = {0.3, -0.2, 0.5};
    for (const Case& c : cases) {
        for (bool entry : {true, false}) {
            Fixture f;
            Xing x = crossing_at(c.p, d, entry);
            if (c.index >= 6) {  // cube faces: in-face coordinates from the intersection
                x.local_x = c.p[0];
                x.local_y = c.p[1];
                x.local_z = c.p[2];
            }
            if (c.index == 1 || c.index == 4) x.local_z = c.p[2];  // sides: z from the intersection
            surface_routine(c.index)(&x, &f.obj, NEED_SURFACE_COORDS | NEED_NORMAL, nullptr);
            EXPECT_NEAR(x.param_u, c.u, 1e-9) << c.what;
            EXPECT_NEAR(x.param_v, c.v, 1e-9) << c.what;
            double s = entry ? 1.0 : -1.0;
            expect_vec(x.normal, s * c.n[0], s * c.n[1], s * c.n[2], c.what);
            expect_vec(&x.local_x, c.p[0], c.p[1], c.p[2], c.what);
        }
    }
}

// The eye-space normal is normalise(Mᵀ n) with M the inverse matrix's linear
// part; a shear tells Mᵀ from M.
TEST(SurfaceRoutines, NormalTransformUsesTheTranspose) {
    struct Case {
        const char* what;
        double m[9];
        double n[3];
        double want[3];
    };
    const double r5 = 1.0 / std::sqrt(5.0);
    const Case cases[] = {
        {"shear x", {1, 0.5, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0}, {2 * r5, r5, 0}},
        {"shear y", {1, 0.5, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 0}, {0, 1, 0}},
        {"stretched x", {0.5, 0, 0, 0, 1, 0, 0, 0, 1}, {std::sqrt(0.5), std::sqrt(0.5), 0}, {r5, 2 * r5, 0}},
        {"rotation", {0, 1, 0, -1, 0, 0, 0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        Tmat t{};
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < 3; ++j) t.m[4 * r + j] = c.m[3 * r + j];
        t.m[3] = 5.0;  // the translation plays no part
        Obj o{};
        o.inverse_matrix = &t;
        double out[3];
        normal_to_eye(&o, c.n, out);
        expect_vec(out, c.want[0], c.want[1], c.want[2], c.what);
    }
}

// Only what the needs word asks for is written: no hit point for a flat
// normal, no normal for surface coordinates alone, nothing at all for 0.
TEST(SurfaceRoutines, WorkFollowsTheNeedsWord) {
    const double p[3] = {0.5, -0.5, 1}, d[3] = {0, 0, 1};
    Fixture f;
    Xing x = crossing_at(p, d, true);
    surface_cap_z1(&x, &f.obj, NEED_NORMAL, nullptr);
    expect_vec(x.normal, 0, 0, 1, "cap normal");
    EXPECT_EQ(x.local_x, 77.0);
    EXPECT_EQ(x.param_u, 0.0);

    x = crossing_at(p, d, true);
    surface_ball(&x, &f.obj, NEED_SURFACE_COORDS, nullptr);
    EXPECT_EQ(x.normal[0], 55.0);
    EXPECT_EQ(x.local_x, 0.5);

    x = crossing_at(p, d, true);
    for (int32_t i = 0; i < 6; ++i) surface_routine(i)(&x, &f.obj, 0, nullptr);
    EXPECT_EQ(x.local_x, 77.0);
    EXPECT_EQ(x.normal[0], 55.0);
    EXPECT_EQ(x.param_u, 0.0);
}

// The bump frame: tangents of each routine, a zero offset leaving the normal
// alone, a pair moving it along the tangents, an absolute vector added.
TEST(SurfaceRoutines, BumpFrameAndOffsets) {
    const double d[3] = {-1, 0.1, 0};
    struct Case {
        const char* what;
        int32_t index;
        double p[3];
        bool entry;
        double n[3], ea[3], eb[3];
    };
    const double k = 0.70710678118;
    const Case cases[] = {
        {"ball equator", 0, {1, 0, 0}, true, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {"ball leaving", 0, {0, 1, 0}, false, {0, -1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {"cylinder side", 1, {1, 0, 0.5}, true, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {"cap z0 leaving", 2, {0, 0, 0}, false, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {"cone side", 4, {0.5, 0, 0.5}, true, {k, 0, -k}, {0, -k, 0}, {0.5, 0, k}},
        {"cube x1", 7, {1, 0.5, 0.5}, true, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"cube y0 leaving", 8, {0.5, 0, 0.5}, false, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Fixture f;
        Xing x = crossing_at(c.p, d, c.entry);
        x.local_x = c.p[0];
        x.local_y = c.p[1];
        x.local_z = c.p[2];
        SurfaceFrame fr;
        surface_routine(c.index)(&x, &f.obj, NEED_BUMP, &fr);
        expect_vec(fr.n, c.n[0], c.n[1], c.n[2], c.what);
        expect_vec(fr.ea, c.ea[0], c.ea[1], c.ea[2], c.what);
        expect_vec(fr.eb, c.eb[0], c.eb[1], c.eb[2], c.what);
        double before[3] = {x.normal[0], x.normal[1], x.normal[2]};
        apply_bump(&x, &f.obj, fr, 0, 0, 0, true);
        expect_vec(x.normal, before[0], before[1], before[2], c.what);
        apply_bump(&x, &f.obj, fr, 0, 0, 99, false);  // c is not read for a pair
        expect_vec(x.normal, before[0], before[1], before[2], c.what);
        apply_bump(&x, &f.obj, fr, 0.5, -0.25, 0, false);
        double want[3], len = 0;
        for (int i = 0; i < 3; ++i) {
            want[i] = fr.n[i] + 0.5 * fr.ea[i] - 0.25 * fr.eb[i];
            len += want[i] * want[i];
        }
        len = std::sqrt(len);
        expect_vec(x.normal, want[0] / len, want[1] / len, want[2] / len, c.what);
    }
    Fixture f;
    const double p[3] = {0, 0, 1};
    Xing x = crossing_at(p, d, true);
    SurfaceFrame fr;
    surface_cap_z1(&x, &f.obj, NEED_BUMP, &fr);
    apply_bump(&x, &f.obj, fr, 0.0, 1.0, -0.5, true);
    expect_vec(x.normal, 0, 1 / std::sqrt(1.25), 0.5 / std::sqrt(1.25), "absolute");
}

// A hit point a little outside the unit ball (rounding of the ray) gives a
// finite T2: the square root is held at 0, the normal not renormalised.
TEST(SurfaceRoutines, BallTangentAtThePoleStaysFinite) {
    Fixture f;
    const double p[3] = {0, 0, 1.0000001}, d[3] = {0, 0, -1};
    Xing x = crossing_at(p, d, true);
    SurfaceFrame fr;
    surface_ball(&x, &f.obj, NEED_BUMP | NEED_SURFACE_COORDS, &fr);
    EXPECT_EQ(fr.eb[2], 0.0);
    EXPECT_TRUE(std::isfinite(fr.eb[0]) && std::isfinite(fr.eb[1]));
    EXPECT_NEAR(fr.n[2], 1.0000001, 1e-12);
    EXPECT_NEAR(x.param_v, 1.0, 1e-9);
    expect_vec(x.normal, 0, 0, 1, "pole");
}

// The transmitting flag: a primitive gains it from any of its slots that
// lets light through, a CSG node holds it exactly while a child has it.
TEST(MarkTransmitting, FlagFollowsTheSlots) {
    RecordHead opaque{nullptr, 0x8414, 0};
    RecordHead glass{nullptr, 0x8414, OBJ_TRANSMITTING};
    struct Case {
        const char* what;
        int32_t kind;
        int slot;  // 0..5 part slots, 6 nshad, 7 base_shading, 8 oshad
        int32_t want;
    };
    const Case cases[] = {
        {"ball part 0", 0, 0, OBJ_TRANSMITTING},   {"cylinder cap", 1, 2, OBJ_TRANSMITTING},
        {"cube part 5", 6, 5, OBJ_TRANSMITTING},   {"ball part 5 ignored", 0, 5, 0},
        {"nshad", 4, 6, OBJ_TRANSMITTING},         {"base shading", 0, 7, OBJ_TRANSMITTING},
        {"oshad", 0, 8, OBJ_TRANSMITTING},
    };
    for (const Case& c : cases) {
        Obj leaf{};
        leaf.kind = c.kind;
        leaf.base_shading = &opaque;
        void** slots[9] = {&leaf.part_slots[0], &leaf.part_slots[1], &leaf.part_slots[2],
                           &leaf.part_slots[3], &leaf.part_slots[4], &leaf.part_slots[5],
                           &leaf.nshad,         &leaf.base_shading,  &leaf.oshad};
        *slots[c.slot] = &glass;
        Obj group{};
        group.kind = 31;
        group.flags = OBJ_TRANSMITTING;
        Obj other{};
        other.kind = 0;
        other.base_shading = &opaque;
        group.children = &other;
        other.next = &leaf;
        EXPECT_EQ(mark_transmitting(&group), c.want) << c.what;
        EXPECT_EQ(group.flags & OBJ_TRANSMITTING, c.want) << c.what;
        EXPECT_EQ(leaf.flags & OBJ_TRANSMITTING, c.want) << c.what;
        EXPECT_EQ(other.flags & OBJ_TRANSMITTING, 0) << c.what;
    }
    // A primitive keeps a flag it already has (only CSG nodes are cleared).
    Obj kept{};
    kept.flags = OBJ_TRANSMITTING;
    EXPECT_EQ(mark_transmitting(&kept), 0);
    EXPECT_EQ(kept.flags, OBJ_TRANSMITTING);
}
