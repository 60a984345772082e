/*
 * Turns a polygon mesh into a ray-traceable object and answers the tracer's questions about it.
 * convert_mesh copies the Poly record, builds a tree (a top node over a second node over one leaf
 * per valid triangle) and stores each leaf's plane, chaining the record into a file-wide list.
 * mesh_object_slabs must run next: it fills every node's eye-space slab bounds bottom up, and
 * intersect_mesh reads them to skip children with slab_test_array5. intersect_mesh walks the tree,
 * as a solid or as shells, to build crossings that carry the triangle and its barycentric weights;
 * surface_mesh then turns those weights into uv and normals.
 */
#include "raytrace/mesh_prim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/startup.h"
#include "raytrace/calcprim.h"
#include "raytrace/crossings.h"
#include "raytrace/scene.h"

namespace {

// Head of every record made by convert_mesh, newest first; free_mesh_records walks it and leaves
// it null.
MeshRecord* all_records = nullptr;

[[noreturn]] void out_of_memory() {
    std::printf("NO MEMORY ALLOCATION OF POLYGONS !!\n");
    std::fflush(stdout);
    zq_exit(1);
}

void free_mesh_tree(MeshNode* n) {
    while (n) {
        MeshNode* next = n->next;
        free_mesh_tree(n->children);
        std::free(n);
        n = next;
    }
}

// Each pair becomes {max -1e30, min 1e30}, an inverted range, so the first max/min taken against a
// child or vertex replaces it outright.
void empty_pairs(float (*s)[2], int count) {
    for (int k = 0; k < count; ++k) {
        s[k][0] = -1e30f;
        s[k][1] = 1e30f;
    }
}

// Vertex i is the three floats starting at 3·i; the size_t cast keeps 3·i from overflowing int.
const float* vertex(const Poly& mesh, int32_t i) { return mesh.vertices + 3 * static_cast<size_t>(i); }

// The two axes of the barycentric test for each projection axis.
constexpr int proj_axes[3][2] = {{1, 2}, {2, 0}, {0, 1}};

// The triangle node goes in element and the weights of V1 and V2 in param_u/param_v; surface_mesh
// reads both back.
Xing* mesh_crossing(Obj* obj, bool enter, double t, int32_t part, const MeshNode* tri, double w1, double w2,
                    const double o[3], const double d[3]) {
    Xing* x = primitive_crossing(obj, enter, t, part, o, d);
    x->element = const_cast<MeshNode*>(tri);
    x->param_u = w1;
    x->param_v = w2;
    return x;
}

struct Walk {
    Obj* obj;
    const Poly* mesh;
    const double* o;
    const double* d;
};

// Inserts x before the first crossing of the list with an equal or greater t.
void insert_sorted(Xing*& list, Xing* x) {
    Xing** link = &list;
    while (*link && (*link)->t < x->t) link = &(*link)->next;
    x->next = *link;
    *link = x;
}

// Each triangle hit is made an entering crossing here; intersect_mesh relabels the whole sorted
// list afterwards, so only the t order built by insert_sorted matters.
Xing* solid_walk(const Walk& w, const MeshNode* node) {
    if (node->is_triangle) {
        double t, w1, w2, b;
        if (!mesh_triangle_hit(node, *w.mesh, w.o, w.d, t, w1, w2, b)) return nullptr;
        return mesh_crossing(w.obj, true, t, 0, node, w1, w2, w.o, w.d);
    }
    Xing* result = nullptr;
    for (const MeshNode* c = node->children; c; c = c->next) {
        if (!slab_test_array5(c->slabs)) continue;
        Xing* l = solid_walk(w, c);
        while (l) {
            Xing* next = l->next;
            insert_sorted(result, l);
            l = next;
        }
    }
    return result;
}

Xing* shell_walk(const Walk& w, const MeshNode* node) {
    if (node->is_triangle) {
        double t, w1, w2, b;
        if (!mesh_triangle_hit(node, *w.mesh, w.o, w.d, t, w1, w2, b)) return nullptr;
        // The pair's parts follow the sign of b = n·d. With normal (0,0,1) and d (0,0,-1), b is
        // -1, so the entering crossing gets part 0 and the leaving one part 1; with b > 0 they
        // swap.
        Xing* in = mesh_crossing(w.obj, true, t - 1e-4, b > 0.0 ? 1 : 0, node, w1, w2, w.o, w.d);
        in->next = mesh_crossing(w.obj, false, t, b > 0.0 ? 0 : 1, node, w1, w2, w.o, w.d);
        return in;
    }
    Xing* result = nullptr;
    bool tolerant = (trace_flags & TRACE_DANGLE) != 0;
    for (const MeshNode* c = node->children; c; c = c->next) {
        if (!slab_test_array5(c->slabs)) continue;
        Xing* l = shell_walk(w, c);
        if (!l) continue;
        // The first non-empty child list is taken as it stands; each later one is unioned into it,
        // with merge_lists told whether TRACE_DANGLE is set.
        if (!result)
            result = l;
        else
            merge_lists(MergeOp::Union, tolerant, l, result);
    }
    return result;
}

}  // namespace

// calloc leaves next, children and is_triangle zero, so a new node is an empty inner node until
// the caller marks it.
MeshNode* new_mesh_node() {
    auto* n = static_cast<MeshNode*>(std::calloc(1, sizeof(MeshNode)));
    if (!n) out_of_memory();
    empty_pairs(n->slabs, 5);
    return n;
}

void triangle_plane(MeshNode* tri, const Poly& mesh) {
    const float* a = vertex(mesh, tri->corner0);
    const float* b = vertex(mesh, tri->corner1);
    const float* c = vertex(mesh, tri->corner2);
    double e1[3], e2[3];
    for (int i = 0; i < 3; ++i) {
        e1[i] = static_cast<double>(b[i]) - a[i];
        e2[i] = static_cast<double>(c[i]) - a[i];
    }
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    double s = 1.0 / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& v : n) v *= s;
    for (int i = 0; i < 3; ++i) tri->plane_n[i] = static_cast<float>(n[i]);
    tri->plane_d = static_cast<float>(n[0] * a[0] + n[1] * a[1] + n[2] * a[2]);
    double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    // The largest |component| wins; x needs to beat both strictly, and ties then go to y, else z.
    // n = (0.6, 0.6, 0.53) gives 1.
    tri->proj = (ax > ay && ax > az) ? 0 : (ay >= ax && ay > az) ? 1 : 2;
}

// The Poly is copied field by field, so its arrays stay shared. Leaves are appended through tail,
// which keeps them in triangle order.
MeshRecord* convert_mesh(const Poly* poly, Obj* obj) {
    auto* r = static_cast<MeshRecord*>(std::calloc(1, sizeof(MeshRecord)));
    if (!r) out_of_memory();
    r->poly = *poly;
    r->next_record = all_records;
    all_records = r;
    r->tree = new_mesh_node();
    MeshNode* second = new_mesh_node();
    r->tree->children = second;
    MeshNode** tail = &second->children;
    for (int32_t i = 0; i < poly->triangle_count; ++i) {
        const int32_t* c = poly->triangles + 3 * static_cast<size_t>(i);
        // A triangle naming a vertex the mesh does not hold has no place.
        if (std::min({c[0], c[1], c[2]}) < 0 || std::max({c[0], c[1], c[2]}) >= poly->vertex_count) continue;
        MeshNode* t = new_mesh_node();
        t->is_triangle = 1;
        t->corner0 = c[0];
        t->corner1 = c[1];
        t->corner2 = c[2];
        triangle_plane(t, r->poly);
        *tail = t;
        tail = &t->next;
    }
    if (poly->has_normals && poly->normals) obj->flags |= OBJ_MESH_NORMALS;
    if (poly->solid) obj->flags |= OBJ_MESH_SOLID;
    return r;
}

void free_mesh_records() {
    while (all_records) {
        MeshRecord* next = all_records->next_record;
        free_mesh_tree(all_records->tree);
        std::free(all_records);
        all_records = next;
    }
}

void mesh_node_slabs(MeshNode* node, const Poly& mesh, const double* m) {
    if (node->is_triangle) {
        const float* v[3] = {vertex(mesh, node->corner0), vertex(mesh, node->corner1), vertex(mesh, node->corner2)};
        for (int k = 0; k < 5; ++k) {
            double d[3] = {slab_directions[k][0], slab_directions[k][1], slab_directions[k][2]};
            double w[3];
            // w is Aᵀd, so w·p equals d·(A p), and adding f = d·t gives d·(A p + t). With d =
            // (0,0,1), A = I, t = (0,0,5) and vertex z values 1, 2, 3, the stored pair is {8, 6}.
            for (int j = 0; j < 3; ++j) w[j] = m[j] * d[0] + m[4 + j] * d[1] + m[8 + j] * d[2];
            double f = d[0] * m[3] + d[1] * m[7] + d[2] * m[11];
            double lo = 1e300, hi = -1e300;
            for (const float* p : v) {
                double s = w[0] * p[0] + w[1] * p[1] + w[2] * p[2];
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            node->slabs[k][0] = static_cast<float>(hi + f);
            node->slabs[k][1] = static_cast<float>(lo + f);
        }
        return;
    }
    // Each child's slabs are computed by the recursive call before they are read, and the node's
    // pairs are then widened to cover all of them.
    empty_pairs(node->slabs, 5);
    for (MeshNode* c = node->children; c; c = c->next) {
        mesh_node_slabs(c, mesh, m);
        for (int k = 0; k < 5; ++k) {
            node->slabs[k][0] = std::max(node->slabs[k][0], c->slabs[k][0]);
            node->slabs[k][1] = std::min(node->slabs[k][1], c->slabs[k][1]);
        }
    }
}

void mesh_object_slabs(Obj* obj) {
    auto* r = static_cast<MeshRecord*>(obj->part_slots[5]);
    // All thirteen pairs are first set to the unbounded {1e30, -1e30}; only the first five are
    // then narrowed.
    for (auto& s : obj->slabs) {
        s[0] = 1e30f;
        s[1] = -1e30f;
    }
    if (!r) {
        empty_pairs(obj->slabs, 5);
    } else {
        mesh_node_slabs(r->tree, r->poly, obj->matrix->m);
        std::memcpy(obj->slabs, r->tree->slabs, sizeof r->tree->slabs);
    }
    // A positive minimum along slab direction 2 means the whole mesh is on that side.
    if (obj->slabs[2][1] > 0.0f) obj->flags |= OBJ_BEHIND_EYE;
}

bool mesh_triangle_hit(const MeshNode* tri, const Poly& mesh, const double o[3], const double d[3], double& t,
                       double& w1, double& w2, double& b) {
    const double n[3] = {tri->plane_n[0], tri->plane_n[1], tri->plane_n[2]};
    b = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    // With b = 0 (ray parallel to the plane), t is infinite or NaN. The negated range checks below
    // then reject it, because every comparison with NaN is false.
    t = (tri->plane_d - (n[0] * o[0] + n[1] * o[1] + n[2] * o[2])) / b;
    int ia = proj_axes[tri->proj][0], ib = proj_axes[tri->proj][1];
    const float* v0 = vertex(mesh, tri->corner0);
    const float* v1 = vertex(mesh, tri->corner1);
    const float* v2 = vertex(mesh, tri->corner2);
    double pa = o[ia] + t * d[ia], pb = o[ib] + t * d[ib];
    double du1 = static_cast<double>(v1[ia]) - v0[ia], dv1 = static_cast<double>(v1[ib]) - v0[ib];
    double du2 = static_cast<double>(v2[ia]) - v0[ia], dv2 = static_cast<double>(v2[ib]) - v0[ib];
    double pu = pa - v0[ia], pv = pb - v0[ib];
    if (du1 != 0.0) {
        // Solves p − V0 = w1(V1 − V0) + w2(V2 − V0) in the two projected axes. For V0 (0,0), V1
        // (1,0), V2 (0,1) and p (0.25, 0.5): w2 = 0.5, w1 = 0.25, the sum is 0.75, so it is a hit.
        w2 = (du1 * pv - dv1 * pu) / (dv2 * du1 - du2 * dv1);
        if (!(w2 >= 0.0 && w2 <= 1.0)) return false;
        w1 = (pu - w2 * du2) / du1;
    } else {
        // With du1 = 0 the first axis reduces to pu = w2·du2, so w2 comes out directly.
        w2 = pu / du2;
        if (!(w2 >= 0.0 && w2 <= 1.0)) return false;
        w1 = (pv - w2 * dv2) / dv1;
    }
    return w1 >= 0.0 && w1 + w2 <= 1.0;
}

Xing* intersect_mesh(Obj* obj, const double o[3], const double d[3]) {
    auto* r = static_cast<MeshRecord*>(obj->part_slots[5]);
    if (!r) return nullptr;
    Walk w{obj, &r->poly, o, d};
    if (!(obj->flags & OBJ_MESH_SOLID)) return shell_walk(w, r->tree);
    // The sorted hits alternate, starting with entering. Hits at t 1, 2, 4 become enter, leave,
    // enter, and a closing leave is then added at 4 + 1e-10.
    Xing* list = solid_walk(w, r->tree);
    if (!list) return nullptr;
    bool enter = true;
    Xing* last = nullptr;
    for (Xing* x = list; x; x = x->next) {
        x->part = 0;
        x->is_entry = enter ? 1 : 0;
        x->entered_obj = enter ? obj : nullptr;
        x->left_obj = enter ? nullptr : obj;
        enter = !enter;
        last = x;
    }
    if (!enter) {
        // An odd count: close the solid just beyond the last crossing.
        last->next = mesh_crossing(obj, false, last->t + 1e-10, 0, static_cast<MeshNode*>(last->element),
                                   last->param_u, last->param_v, o, d);
    }
    return list;
}

void surface_mesh(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    const auto* r = static_cast<const MeshRecord*>(obj->part_slots[5]);
    const auto* tri = static_cast<const MeshNode*>(x->element);
    if (!r || !tri || !(needs & (NEED_SURFACE_COORDS | NEED_NORMAL | NEED_BUMP))) return;
    const Poly& mesh = r->poly;
    // The weights must be read here, before the uv step below overwrites param_u and param_v. b0
    // is the weight of V0.
    double b1 = x->param_u, b2 = x->param_v, b0 = 1.0 - b1 - b2;
    const int32_t c[3] = {tri->corner0, tri->corner1, tri->corner2};
    const double beta[3] = {b0, b1, b2};
    if (needs & NEED_SURFACE_COORDS) {
        if (mesh.has_uv && mesh.uv) {
            double u = 0, v = 0;
            for (int i = 0; i < 3; ++i) {
                u += beta[i] * mesh.uv[2 * static_cast<size_t>(c[i])];
                v += beta[i] * mesh.uv[2 * static_cast<size_t>(c[i]) + 1];
            }
            x->param_u = u;
            x->param_v = v;
        } else {
            // Without uv, the object-space hit point stands in, and its x and y become the surface
            // coordinates.
            x->local_x = x->ray_org[0] + x->t * x->ray_dir[0];
            x->local_y = x->ray_org[1] + x->t * x->ray_dir[1];
            x->local_z = x->ray_org[2] + x->t * x->ray_dir[2];
            x->param_u = x->local_x;
            x->param_v = x->local_y;
        }
    }
    if (!(needs & (NEED_NORMAL | NEED_BUMP))) return;
    SurfaceFrame f;
    if ((obj->flags & OBJ_MESH_NORMALS) && mesh.normals) {
        for (int j = 0; j < 3; ++j) {
            f.n[j] = 0.0;
            for (int i = 0; i < 3; ++i) f.n[j] += beta[i] * mesh.normals[3 * static_cast<size_t>(c[i]) + j];
        }
    } else {
        for (int j = 0; j < 3; ++j) f.n[j] = tri->plane_n[j];
    }
    double len = std::sqrt(f.n[0] * f.n[0] + f.n[1] * f.n[1] + f.n[2] * f.n[2]);
    for (double& v : f.n) v /= len;
    // ea = (ny, −nx, 0) is perpendicular to n and to eb but is not normalised, and it is zero when
    // n is (0,0,±1).
    f.ea[0] = f.n[1];
    f.ea[1] = -f.n[0];
    f.ea[2] = 0.0;
    f.eb[0] = -f.n[0] * f.n[2];
    f.eb[1] = -f.n[1] * f.n[2];
    f.eb[2] = std::sqrt(std::fmax(0.0, 1.0 - f.n[2] * f.n[2]));
    // x->normal receives the eye-space normal; the local frame is copied out only when bump data
    // is wanted and frame is given.
    normal_to_eye(obj, f.n, x->normal);
    if ((needs & NEED_BUMP) && frame) *frame = f;
}
