// Bounding slabs: every object's extent along 13 fixed directions in eye
// space, combined up the CSG tree, and the per-ray tests against them.
#include <algorithm>
#include <cmath>

#include "raytrace/curved.h"
#include "raytrace/mesh_prim.h"
#include "raytrace/scene.h"

namespace {
// kA·kA·2 and kB·kB·3 both come to 1 within float rounding, so all 13 directions are unit length
// and a slab is a true distance along its direction.
constexpr float kA = 0.70710677f, kB = 0.57735026f;

enum Shape { NONE, BALL, CYLINDER, CONE, CUBE, TORUS, GEOMETRY };

// Kinds 0 and 26 to 28 share the ball formula; any kind not listed, such as 14, gets NONE.
Shape shape_of(int32_t kind) {
    if (kind == 0 || (kind >= 26 && kind <= 28)) return BALL;
    if (kind >= 1 && kind <= 3) return CYLINDER;
    if (kind == 4 || kind == 5) return CONE;
    if (kind >= 6 && kind <= 11) return CUBE;
    if (kind == 12) return TORUS;
    if (kind == 13 || kind == 18 || kind == 22 || kind == 24) return GEOMETRY;  // profiles and patches
    return NONE;
}

// Each slab is the object's support along d: w = Mᵀ·d is d in the object's own frame, f is the
// translation projected on d, and the shape's range of w·p is shifted by f. Slot 0 holds the
// maximum and slot 1 the minimum, so slot 1 above slot 0 means empty.
void primitive_slabs(Obj* o) {
    Shape shape = shape_of(o->kind);
    const double* m = o->matrix->m;
    for (int k = 0; k < 13; ++k) {
        // NONE writes the same empty ordering as a GEOMETRY failure.
        if (shape == NONE) {
            o->slabs[k][0] = -1e30f;
            o->slabs[k][1] = 1e30f;
            continue;
        }
        double d[3] = {slab_directions[k][0], slab_directions[k][1], slab_directions[k][2]};
        double w[3];
        for (int j = 0; j < 3; ++j) w[j] = m[j] * d[0] + m[4 + j] * d[1] + m[8 + j] * d[2];
        double f = d[0] * m[3] + d[1] * m[7] + d[2] * m[11];
        double e = std::sqrt(w[0] * w[0] + w[1] * w[1]);
        double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        double lo = 0, hi = 0;
        switch (shape) {
            case BALL: lo = -len; hi = len; break;
            // Unit-radius cylinder from z 0 to 1: w = (0.6, 0.8, 2) gives e = 1, lo = -1, hi = 3.
            case CYLINDER: lo = std::min(0.0, w[2]) - e; hi = std::max(0.0, w[2]) + e; break;
            case CONE: lo = std::min(0.0, w[2] - e); hi = std::max(0.0, w[2] + e); break;
            case CUBE:
                // Corner 0 is the origin, so lo and hi start at 0 and the loop tries the seven
                // other unit-cube corners.
                lo = hi = 0;
                for (int c = 1; c < 8; ++c) {
                    double v = (c & 1 ? w[0] : 0) + (c & 2 ? w[1] : 0) + (c & 4 ? w[2] : 0);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                break;
            case TORUS: hi = e + len * std::fabs(o->param); lo = -hi; break;
            case GEOMETRY:
                if (!geometry_support(o, k, w, f, lo, hi)) {
                    lo = 1e30;  // no geometry: an empty pair
                    hi = -1e30;
                }
                break;
            case NONE: break;
        }
        o->slabs[k][0] = static_cast<float>(hi + f);
        o->slabs[k][1] = static_cast<float>(lo + f);
    }
    // Direction 2 is +z: when even the smallest z extent is above 0 the object is flagged, so a
    // NONE shape with slot 1 at 1e30 is always flagged.
    if (o->slabs[2][1] > 0.0f) o->flags |= OBJ_BEHIND_EYE;
}

bool is_csg_kind(int32_t kind) { return kind >= 30 && kind <= 49; }

// Kind 32 keeps the first operand's slabs, kind 33 narrows to the overlap (smaller maximum, larger
// minimum), other CSG kinds widen to the enclosing range.
void merge_slab_pair(Obj* node, const float (*b)[2]) {
    for (int k = 0; k < 13; ++k) {
        if (node->kind == 32) break;
        if (node->kind == 33) {
            node->slabs[k][0] = std::min(node->slabs[k][0], b[k][0]);
            node->slabs[k][1] = std::max(node->slabs[k][1], b[k][1]);
        } else {
            node->slabs[k][0] = std::max(node->slabs[k][0], b[k][0]);
            node->slabs[k][1] = std::min(node->slabs[k][1], b[k][1]);
        }
    }
}

}  // namespace

const float slab_directions[13][3] = {
    {1, 0, 0},    {0, 1, 0},    {0, 0, 1},     {kA, kA, 0},  {kA, -kA, 0},  {kA, 0, kA},   {kA, 0, -kA},
    {0, kA, kA},  {0, kA, -kA}, {kB, kB, kB},  {kB, -kB, kB}, {-kB, kB, kB}, {-kB, -kB, kB},
};

// CSG nodes only recurse here; their own slabs come from combine_slabs, which must run afterwards.
void compute_slabs(Obj* obj) {
    if (obj->kind == 16) {
        mesh_object_slabs(obj);
        return;
    }
    if (!is_csg_kind(obj->kind)) {
        primitive_slabs(obj);
        return;
    }
    for (Obj* c = obj->children; c; c = c->next) compute_slabs(c);
}

void combine_slabs(Obj* obj) {
    if (!is_csg_kind(obj->kind)) return;
    for (Obj* c = obj->children; c; c = c->next) combine_slabs(c);
    if (Obj* first = obj->children) {
        // The 26 floats are all 13 pairs; the first child starts the range and the others merge
        // onto it. A CSG node without children keeps its earlier slabs.
        std::copy(&first->slabs[0][0], &first->slabs[0][0] + 26, &obj->slabs[0][0]);
        for (Obj* c = first->next; c; c = c->next) merge_slab_pair(obj, c->slabs);
    }
    if (obj->slabs[2][1] > 0.0f) obj->flags |= OBJ_BEHIND_EYE;
    // Any direction whose overlap is empty means no ray can hit the intersection.
    if (obj->kind == 33)
        for (auto& s : obj->slabs)
            if (s[1] >= s[0]) obj->flags |= OBJ_UNHITTABLE;
}

float guarded_reciprocal(float x) {
    if (x > 1e-30f || x < -1e-30f) return 1.0f / x;
    // Near zero the sign is kept at 1e15 magnitude; 0 and -0.0 both give +1e15, as neither is
    // below 0.
    return x < 0.0f ? -1e15f : 1e15f;
}

RaySlabState ray_slabs{};

namespace {

// The slab directions by component, as doubles (exactly the float values),
// padded to 16 so that the per-ray loops run in whole vectors.
struct DirectionColumns {
    double x[16], y[16], z[16];
    DirectionColumns() : x{}, y{}, z{} {
        for (int k = 0; k < 13; ++k) {
            x[k] = slab_directions[k][0];
            y[k] = slab_directions[k][1];
            z[k] = slab_directions[k][2];
        }
    }
};
const DirectionColumns columns;

// The per-ray values of n directions from the ray's components along them:
// reciprocals (guarded near 0) and which bound comes first. Every lane is
// computed and the guarded value chosen afterwards, so the loop has no
// branches.
template <int N>
void fill_reciprocals(const float (&dot)[N], RaySlabState& s) {
    for (int k = 0; k < N; ++k) {
        // A zero lane gives an infinite q here; the select below discards it.
        const float q = 1.0f / dot[k];
        const float guard = dot[k] < 0.0f ? -1e15f : 1e15f;
        s.reciprocal[k] = dot[k] > 1e-30f || dot[k] < -1e-30f ? q : guard;
    }
    // 0 for a negative reciprocal, 1 otherwise.
    for (int k = 0; k < N; ++k) s.near_bound[k] = s.reciprocal[k] < 0.0f ? 0 : 1;
}

}  // namespace

void prepare_ray_slabs() {
    RaySlabState& s = ray_slabs;
    s.general = !primary_ray;
    const DirectionColumns& c = columns;
    // A primary ray prepares only the first 8 directions from eye_dir and sets no offsets; lanes 8
    // to 15 keep earlier values.
    if (!s.general) {
        const double v0 = eye_dir[0], v1 = eye_dir[1], v2 = eye_dir[2];
        float dot[8];
        for (int k = 0; k < 8; ++k) dot[k] = static_cast<float>(c.x[k] * v0 + c.y[k] * v1 + c.z[k] * v2);
        fill_reciprocals(dot, s);
        return;
    }
    const double v0 = ray_direction[0], v1 = ray_direction[1], v2 = ray_direction[2];
    const double o0 = ray_origin[0], o1 = ray_origin[1], o2 = ray_origin[2];
    float dot[16];
    // The zero-direction padding lanes get reciprocal +1e15 and offset 0.
    for (int k = 0; k < 16; ++k) {
        dot[k] = static_cast<float>(c.x[k] * v0 + c.y[k] * v1 + c.z[k] * v2);
        s.offset[k] = static_cast<float>(c.x[k] * o0 + c.y[k] * o1 + c.z[k] * o2);
    }
    fill_reciprocals(dot, s);
}
