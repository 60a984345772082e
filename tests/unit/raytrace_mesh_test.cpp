// Triangle meshes in the ray tracer: triangle planes, the conversion of a
// Poly into a mesh record, its slabs under a scaling and rotating matrix,
// crossings in solid and shell mode, the octree split, and what shading
// gets at a mesh crossing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <vector>

#include "core/lists.h"
#include "core/type_indices.h"
#include "geometry/transform3d_types.h"
#include "meshes/polymesh.h"
#include "raytrace/mesh_prim.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/solid.h"
#include "test_support.h"

namespace {

Poly* make_poly(const std::vector<float>& v, const std::vector<int32_t>& t, bool solid = false) {
    Poly* p = new_poly(static_cast<int32_t>(v.size() / 3), static_cast<int32_t>(t.size() / 3), false, false, nullptr);
    std::memcpy(p->vertices, v.data(), v.size() * sizeof(float));
    std::memcpy(p->triangles, t.data(), t.size() * sizeof(int32_t));
    p->solid = solid;
    return p;
}

// The cube [-0.5, 0.5]^3, faces outward.
Poly* cube_poly(bool solid) {
    return make_poly({-0.5, -0.5, -0.5, 0.5, -0.5, -0.5, 0.5, 0.5, -0.5, -0.5, 0.5, -0.5,
                      -0.5, -0.5, 0.5,  0.5, -0.5, 0.5,  0.5, 0.5, 0.5,  -0.5, 0.5, 0.5},
                     {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                      3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5},
                     solid);
}

// An n x n height field over [-1, 1]^2 at z about -3: two triangles a cell.
Poly* grid_poly(int n) {
    std::vector<float> v;
    std::vector<int32_t> t;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            v.push_back(-1.0f + 2.0f * i / n);
            v.push_back(-1.0f + 2.0f * j / n);
            v.push_back(-3.0f + ((5 * i + 3 * j) % 7 - 3) / 16.0f);
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            int32_t a = i * (n + 1) + j;
            for (int32_t c : {a, a + n + 1, a + n + 2, a, a + n + 2, a + 1}) t.push_back(c);
        }
    return make_poly(v, t);
}

Transform scaled_rotated(double s, double angle, double tx, double ty, double tz) {
    Transform t = identity_transform();
    double c = std::cos(angle), si = std::sin(angle);
    // Rotation about the axis (1, 1, 0)/sqrt 2 would do as well; about y
    // then x keeps the numbers readable.
    double ry[9] = {c, 0, si, 0, 1, 0, -si, 0, c};
    double rx[9] = {1, 0, 0, 0, c, -si, 0, si, c};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += rx[3 * i + k] * ry[3 * k + j];
            t.m[4 * i + j] = s * v;
        }
    t.m[3] = tx;
    t.m[7] = ty;
    t.m[11] = tz;
    return t;
}

Transform moved(double tx, double ty, double tz, double s = 1.0) { return scaled_rotated(s, 0.0, tx, ty, tz); }

class Mesh : public ::testing::Test {
  protected:
    void SetUp() override {
        test_interpreter();
        pool_tracking = true;
        render_error = 0;
        trace_flags = 0;
        look(0, 0, -1);
    }
    void TearDown() override {
        free_scene();
        for (Poly* p : polys) drop_poly(p);
    }
    // A mesh object with its matrices (object to eye space t) and slabs.
    Obj* mesh_object(Poly* p, const Transform& t) {
        polys.push_back(p);
        Obj* o = new_obj();
        o->kind = 16;
        o->matrix = new_tmat();
        o->inverse_matrix = new_tmat();
        std::memcpy(o->matrix->m, t.m, sizeof o->matrix->m);
        EXPECT_TRUE(invert_to_tmat(t, o->inverse_matrix->m));
        o->part_slots[5] = convert_mesh(p, o);
        compute_slabs(o);
        return o;
    }
    // The primary ray along (x, y, z) made unit.
    void look(double x, double y, double z) {
        double n = std::sqrt(x * x + y * y + z * z);
        eye_dir[0] = x / n;
        eye_dir[1] = y / n;
        eye_dir[2] = z / n;
        primary_ray = true;
        prepare_ray_slabs();
    }
    Xing* cross(Obj* o) {
        double r[6];
        ray_to_object(o->inverse_matrix->m, r);
        return intersect_mesh(o, r, r + 3);
    }
    struct Seen {
        double t;
        int32_t entry, part;
    };
    std::vector<Seen> crossings(Obj* o) {
        std::vector<Seen> out;
        Xing* l = cross(o);
        for (Xing* x = l; x; x = x->next) {
            out.push_back({x->t, x->is_entry, x->part});
            EXPECT_EQ(x->hit_obj, o);
            EXPECT_EQ(x->is_entry ? x->entered_obj : x->left_obj, o);
            EXPECT_NE(x->element, nullptr);
        }
        release_xings(l);
        return out;
    }
    std::vector<Poly*> polys;
};

MeshNode* first_triangle(Obj* o) { return static_cast<MeshRecord*>(o->part_slots[5])->tree->children->children; }

TEST_F(Mesh, TrianglePlanes) {
    struct Case {
        float v[9];
        float n[3], d;
        int32_t proj;
    } cases[] = {
        {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1}, 0, 2},
        {{0, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0}, 0, 0},
        {{0, 2, 1, 1, 2, 1, 0, 2, 0}, {0, 1, 0}, 2, 1},
        // |nx| = |ny|: the y axis; |ny| = |nz|: the z axis.
        {{0, 0, 0, 0, 0, 1, 1, -1, 0}, {0.70710677f, 0.70710677f, 0}, 0, 1},
        {{0, 0, 0, 1, 0, 0, 0, 1, -1}, {0, 0.70710677f, 0.70710677f}, 0, 2},
    };
    for (const Case& c : cases) {
        Poly* p = make_poly(std::vector<float>(c.v, c.v + 9), {0, 1, 2});
        polys.push_back(p);
        MeshNode tri{};
        tri.corner1 = 1;
        tri.corner2 = 2;
        triangle_plane(&tri, *p);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(tri.plane_n[i], c.n[i], 1e-7) << c.proj;
        EXPECT_FLOAT_EQ(tri.plane_d, c.d);
        EXPECT_EQ(tri.proj, c.proj);
    }
    // Collinear corners: no plane.
    Poly* p = make_poly({0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2});
    polys.push_back(p);
    MeshNode tri{};
    tri.corner1 = 1;
    tri.corner2 = 2;
    triangle_plane(&tri, *p);
    EXPECT_FALSE(std::isfinite(tri.plane_n[0]));
    EXPECT_FALSE(std::isfinite(tri.plane_d));
}

TEST_F(Mesh, ConversionKeepsTriangleOrderFlagsAndDropsTrianglesOutsideTheMesh) {
    Poly* p = make_poly({0, 0, -2, 1, 0, -2, 0, 1, -2, 1, 1, -2}, {0, 1, 2, 1, 3, 2, 0, 1, 7, -1, 0, 1}, true);
    Obj* o = mesh_object(p, identity_transform());
    EXPECT_EQ(o->flags & (OBJ_MESH_SOLID | OBJ_MESH_NORMALS), OBJ_MESH_SOLID);
    auto* r = static_cast<MeshRecord*>(o->part_slots[5]);
    EXPECT_EQ(r->poly.vertices, p->vertices);  // shared, not copied
    MeshNode* t = first_triangle(o);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->corner0, 0);
    ASSERT_NE(t->next, nullptr);
    EXPECT_EQ(t->next->corner0, 1);
    EXPECT_EQ(t->next->corner1, 3);
    EXPECT_EQ(t->next->next, nullptr);

    Poly* q = new_poly(3, 1, true, false, nullptr);
    Obj* withnormals = mesh_object(q, identity_transform());
    EXPECT_EQ(withnormals->flags & (OBJ_MESH_SOLID | OBJ_MESH_NORMALS), OBJ_MESH_NORMALS);

    // No vertices: the zero-filled triangle names none, so there is none.
    Poly* empty = new_poly(0, 2, false, false, nullptr);
    Obj* e = mesh_object(empty, identity_transform());
    EXPECT_EQ(first_triangle(e), nullptr);
    EXPECT_EQ(cross(e), nullptr);
    EXPECT_GT(e->slabs[2][1], e->slabs[2][0]);  // empty
}

// A mesh moved, scaled and rotated is bounded by the eye-space range of its
// vertices in the five directions, unbounded in the other eight.
TEST_F(Mesh, SlabsAreTheEyeSpaceRangeOfTheVertices) {
    Transform t = scaled_rotated(2.5, 0.7, 0.3, -0.2, -6);
    Poly* p = cube_poly(true);
    Obj* o = mesh_object(p, t);
    for (int k = 0; k < 13; ++k) {
        if (k >= 5) {
            EXPECT_EQ(o->slabs[k][0], 1e30f) << k;
            EXPECT_EQ(o->slabs[k][1], -1e30f) << k;
            continue;
        }
        double lo = 1e300, hi = -1e300;
        for (int v = 0; v < 8; ++v) {
            const float* pv = p->vertices + 3 * v;
            double s = 0;
            for (int i = 0; i < 3; ++i) {
                double e = t.m[4 * i] * pv[0] + t.m[4 * i + 1] * pv[1] + t.m[4 * i + 2] * pv[2] + t.m[4 * i + 3];
                s += slab_directions[k][i] * e;
            }
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        EXPECT_NEAR(o->slabs[k][0], hi, 1e-5) << k;
        EXPECT_NEAR(o->slabs[k][1], lo, 1e-5) << k;
    }
    // A ray towards a point near a corner, far outside the range the
    // object-space vertices would give, still finds the cube.
    double e[3];
    for (int i = 0; i < 3; ++i) e[i] = (t.m[4 * i] + t.m[4 * i + 1] + t.m[4 * i + 2]) * 0.45 + t.m[4 * i + 3];
    ASSERT_GT(std::fabs(e[0] - 0.3), 0.6);
    look(e[0], e[1], e[2]);
    EXPECT_FALSE(crossings(o).empty());
    // Behind the eye: flag 0x2.
    Obj* behind = mesh_object(cube_poly(true), moved(0, 0, 5));
    EXPECT_TRUE(behind->flags & OBJ_BEHIND_EYE);
}

TEST_F(Mesh, SolidModeAlternatesAndClosesAnOddCount) {
    Obj* cube = mesh_object(cube_poly(true), moved(0, 0, -3, 2));
    look(0.05, 0.13, -1);  // off the face diagonals
    auto s = crossings(cube);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NEAR(s[0].t * -eye_dir[2], 2.0, 1e-12);
    EXPECT_NEAR(s[1].t * -eye_dir[2], 4.0, 1e-12);
    EXPECT_EQ(s[0].entry, 1);
    EXPECT_EQ(s[1].entry, 0);
    EXPECT_EQ(s[0].part, 0);
    EXPECT_EQ(s[1].part, 0);

    // A ray through the edge two triangles share finds both: two crossings
    // at the same t, entering and leaving; a third triangle behind makes
    // the count odd.
    Poly* quad = make_poly({-1, -0.5f, -2, 1, -1, -2, 1, 0.5f, -2, -1, 1, -2, -2, -2, -3, 2, -2, -3, 0, 2, -3},
                           {0, 1, 2, 0, 2, 3}, true);
    Obj* two = mesh_object(quad, identity_transform());
    look(0.25, 0.125, -1);
    s = crossings(two);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].t, s[1].t);
    EXPECT_EQ(s[0].entry, 1);
    EXPECT_EQ(s[1].entry, 0);
    Poly* three = make_poly(std::vector<float>(quad->vertices, quad->vertices + 21), {0, 1, 2, 0, 2, 3, 4, 5, 6}, true);
    Obj* odd = mesh_object(three, identity_transform());
    s = crossings(odd);
    ASSERT_EQ(s.size(), 4u);
    std::vector<int32_t> alternation = {s[0].entry, s[1].entry, s[2].entry, s[3].entry};
    EXPECT_EQ(alternation, (std::vector<int32_t>{1, 0, 1, 0}));
    EXPECT_EQ(s[0].t, s[1].t);
    EXPECT_NEAR(s[2].t * -eye_dir[2], 3.0, 1e-12);
    EXPECT_EQ(s[3].t, s[2].t + 1e-10);

    // One triangle marked solid: the crossing is closed 1e-10 beyond.
    look(0.05, 0.1, -1);
    Obj* one = mesh_object(make_poly({-1, -1, -2, 1, -1, -2, 0, 1, -2}, {0, 1, 2}, true), identity_transform());
    Xing* l = cross(one);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->next, nullptr);
    EXPECT_EQ(l->is_entry, 1);
    EXPECT_EQ(l->next->is_entry, 0);
    EXPECT_EQ(l->next->t, l->t + 1e-10);
    EXPECT_EQ(l->next->element, l->element);
    EXPECT_EQ(l->next->param_u, l->param_u);
    EXPECT_EQ(l->next->param_v, l->param_v);
    EXPECT_EQ(l->next->next, nullptr);
    release_xings(l);
}

TEST_F(Mesh, ShellModeEntersJustBeforeEachFacePartBySide) {
    Obj* cube = mesh_object(cube_poly(false), moved(0, 0, -3, 2));
    look(0.05, 0.13, -1);
    auto s = crossings(cube);
    ASSERT_EQ(s.size(), 4u);
    double t_front = 2.0 / -eye_dir[2], t_back = 4.0 / -eye_dir[2];
    // The front face is met from outside (part 0 entering), the back face
    // from behind its outward normal (part 1 entering).
    struct Want {
        double t;
        int32_t entry, part;
    } want[] = {{t_front - 1e-4, 1, 0}, {t_front, 0, 1}, {t_back - 1e-4, 1, 1}, {t_back, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(s[i].t, want[i].t, 1e-12) << i;
        EXPECT_EQ(s[i].entry, want[i].entry) << i;
        EXPECT_EQ(s[i].part, want[i].part) << i;
    }
}

TEST_F(Mesh, TriangleTestEdgeCases) {
    Poly* p = make_poly({0, 0, -2, 1, 0, -2, 0, 1, -2, 0, 0, -3, 0, 1, -3}, {0, 1, 2, 0, 3, 4});
    polys.push_back(p);
    Obj* o = mesh_object(make_poly({0, 0, -2, 1, 0, -2, 0, 1, -2}, {0, 1, 2}), identity_transform());
    MeshNode* tri = first_triangle(o);
    double t, w1, w2, b;
    const double origin[3] = {0, 0, 0};
    struct Case {
        double d[3];
        bool hit;
        double w1, w2;
    } cases[] = {
        {{0, 0, -1}, true, 0, 0},          // exactly on V0
        {{0.25, 0, -1}, true, 0.5, 0},     // on the edge V0 V1
        {{0.125, 0.125, -1}, true, 0.25, 0.25},
        {{0.5, 0.5, -2}, true, 0.5, 0.5},  // on the edge V1 V2
        {{0.6, 0.6, -2}, false, 0, 0},
        {{-0.01, 0.2, -1}, false, 0, 0},
        {{1, 0, 0}, false, 0, 0},          // parallel to the plane
    };
    for (const Case& c : cases) {
        bool hit = mesh_triangle_hit(tri, static_cast<MeshRecord*>(o->part_slots[5])->poly, origin, c.d, t, w1, w2, b);
        EXPECT_EQ(hit, c.hit) << c.d[0] << " " << c.d[1];
        if (hit && c.hit) {
            EXPECT_DOUBLE_EQ(w1, c.w1);
            EXPECT_DOUBLE_EQ(w2, c.w2);
        }
    }
    // A ray in the plane of a triangle (x = 0) never hits it.
    MeshNode side{};
    side.corner1 = 3;
    side.corner2 = 4;
    triangle_plane(&side, *p);
    const double along[3] = {0, 0.1, -1};
    EXPECT_FALSE(mesh_triangle_hit(&side, *p, origin, along, t, w1, w2, b));
}

// Splitting the triangle list into octants changes no crossing.
TEST_F(Mesh, OctreeSplitKeepsEveryCrossing) {
    Obj* o = mesh_object(grid_poly(8), scaled_rotated(1.2, 0.3, 0.1, 0, 0.4));
    auto trace_all = [&] {
        std::vector<double> ts;
        for (int y = -12; y <= 12; ++y)
            for (int x = -12; x <= 12; ++x) {
                look(x / 20.0, y / 20.0, -1);
                for (const Seen& s : crossings(o)) ts.push_back(s.t);
                ts.push_back(-1);
            }
        return ts;
    };
    std::vector<double> before = trace_all();
    MeshRecord* r = static_cast<MeshRecord*>(o->part_slots[5]);
    split_mesh_tree(r->tree);
    compute_slabs(o);
    std::vector<double> after = trace_all();
    EXPECT_EQ(before, after);
    EXPECT_GT(std::count(before.begin(), before.end(), -1.0), 0);
    // Every octree node below the second holds two entries or more, and
    // every triangle is still there once.
    int triangles = 0;
    std::function<void(MeshNode*, int)> walk = [&](MeshNode* n, int depth) {
        int entries = 0;
        for (MeshNode* c = n->children; c; c = c->next) {
            ++entries;
            if (c->is_triangle)
                ++triangles;
            else
                walk(c, depth + 1);
        }
        if (depth >= 2) {
            EXPECT_GE(entries, 2);
        }
    };
    walk(r->tree, 0);
    EXPECT_EQ(triangles, 128);
    MeshNode* second = r->tree->children;
    int octants = 0;
    for (MeshNode* c = second->children; c; c = c->next) octants += !c->is_triangle;
    EXPECT_GT(octants, 0);
}

TEST_F(Mesh, SmallMeshesAreNotSplit) {
    for (int count : {1, 2}) {
        std::vector<int32_t> t = {0, 1, 2, 1, 3, 2};
        t.resize(3 * count);
        Obj* o = mesh_object(make_poly({0, 0, -2, 1, 0, -2, 0, 1, -2, 1, 1, -2}, t), identity_transform());
        MeshRecord* r = static_cast<MeshRecord*>(o->part_slots[5]);
        split_mesh_tree(r->tree);
        int n = 0;
        for (MeshNode* c = r->tree->children->children; c; c = c->next) {
            EXPECT_TRUE(c->is_triangle);
            ++n;
        }
        EXPECT_EQ(n, count);
    }
}

TEST_F(Mesh, SurfaceNormalIsNotTurnedAndCoordinatesInterpolate) {
    // A triangle facing +z, seen from the front and from behind.
    Poly* p = new_poly(3, 1, true, true, nullptr);
    const float v[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    std::memcpy(p->vertices, v, sizeof v);
    p->triangles[0] = 0;
    p->triangles[1] = 1;
    p->triangles[2] = 2;
    const float n[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    std::memcpy(p->normals, n, sizeof n);
    const float uv[6] = {0, 0, 1, 0, 0.5f, 1};
    std::memcpy(p->uv, uv, sizeof uv);
    Obj* plain = mesh_object(make_poly(std::vector<float>(v, v + 9), {0, 1, 2}), moved(0, 0, -3));
    Obj* smooth = mesh_object(p, moved(0, 0, -3));
    Obj* back = mesh_object(make_poly(std::vector<float>(v, v + 9), {0, 1, 2}), moved(0, 0, 3));

    look(0.01, 0.02, -1);
    Xing* front = cross(plain);
    ASSERT_NE(front, nullptr);
    surface_mesh(front, plain, NEED_NORMAL | NEED_SURFACE_COORDS, nullptr);
    EXPECT_NEAR(front->normal[2], 1.0, 1e-12);
    // No uv: the object-space x and y of the hit (1e-4 before the face).
    EXPECT_NEAR(front->param_u, 0.03, 2e-6);
    EXPECT_NEAR(front->param_v, 0.06, 3e-6);
    release_xings(front);

    look(0.01, 0.02, 1);
    Xing* behind = cross(back);
    ASSERT_NE(behind, nullptr);
    surface_mesh(behind, back, NEED_NORMAL, nullptr);
    EXPECT_NEAR(behind->normal[2], 1.0, 1e-12);  // the same side as from the front
    release_xings(behind);

    // Vertex normals and uv by barycentric weights: straight at V0 gives
    // V0's normal and uv; at the midpoint of V1 V2 the mean of theirs.
    look(-1, -1, -3);
    Xing* at_v0 = cross(smooth);
    ASSERT_NE(at_v0, nullptr);
    surface_mesh(at_v0, smooth, NEED_NORMAL | NEED_SURFACE_COORDS, nullptr);
    EXPECT_NEAR(at_v0->normal[2], 1.0, 1e-9);
    EXPECT_NEAR(at_v0->param_u, 0.0, 1e-9);
    EXPECT_NEAR(at_v0->param_v, 0.0, 1e-9);
    release_xings(at_v0);
    look(0.5, 0, -3);
    Xing* mid = cross(smooth);
    ASSERT_NE(mid, nullptr);
    surface_mesh(mid, smooth, NEED_NORMAL | NEED_SURFACE_COORDS, nullptr);
    EXPECT_NEAR(mid->normal[0], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(mid->normal[1], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(mid->param_u, 0.75, 1e-6);
    EXPECT_NEAR(mid->param_v, 0.5, 1e-6);
    release_xings(mid);
}

// Through the whole preparation: a Poly in the leaf's own data, or 313.
TEST_F(Mesh, PreparedSceneFromASolidLeaf) {
    SolidNode* n = new_solid_node();
    n->is_leaf = 1;
    n->kind = SOLID_MESH;
    Obj* root = prepare_scene(identity_transform(), n);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(render_error, 313);
    free_scene();
    render_error = 0;

    Poly* p = cube_poly(true);
    unsigned char v[8];
    std::memcpy(v, &p, sizeof p);
    n->leaf_attrs[6] = new_list_cell(Polytyp, v, nullptr, test_interpreter());
    root = prepare_scene(moved(0, 0, 3), n);
    ASSERT_NE(root, nullptr);
    Obj* m = root->children;
    EXPECT_EQ(m->kind, 16);
    EXPECT_TRUE(m->flags & OBJ_MESH_SOLID);
    ASSERT_NE(m->part_slots[5], nullptr);
    EXPECT_EQ(static_cast<MeshRecord*>(m->part_slots[5])->poly.vertices, p->vertices);
    // The camera at z = 3: the cube's front face lies 2.5 ahead.
    look(0.01, 0.02, -1);
    Xing* l = csg_intersect(m);
    ASSERT_NE(l, nullptr);
    EXPECT_NEAR(l->t * -eye_dir[2], 2.5, 1e-12);
    release_xings(l);
    free_scene();
    release_solid_node(n);
}

}  // namespace
