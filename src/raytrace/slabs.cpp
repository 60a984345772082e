// Bounding slabs: every object's extent along 13 fixed directions in eye
// space, combined up the CSG tree, and the per-ray tests against them.
#include <algorithm>
#include <cmath>

#include "raytrace/curved.h"
#include "raytrace/mesh_prim.h"
#include "raytrace/scene.h"

namespace {
constexpr float kA = 0.70710677f, kB = 0.57735026f;

// Per-ray state: reciprocals and their signs for the five directions a
// primary ray tests, or for all thirteen with the origin's offsets for any
// other ray.
float ray_reciprocal[13];
bool ray_sign[13];
float ray_offset[13];
bool general_ray = false;

enum Shape { NONE, BALL, CYLINDER, CONE, CUBE, TORUS, GEOMETRY };

Shape shape_of(int32_t kind) {
    if (kind == 0 || (kind >= 26 && kind <= 28)) return BALL;
    if (kind >= 1 && kind <= 3) return CYLINDER;
    if (kind == 4 || kind == 5) return CONE;
    if (kind >= 6 && kind <= 11) return CUBE;
    if (kind == 12) return TORUS;
    if (kind == 13 || kind == 18 || kind == 22 || kind == 24) return GEOMETRY;  // profiles and patches
    return NONE;
}

void primitive_slabs(Obj* o) {
    Shape shape = shape_of(o->kind);
    const double* m = o->matrix->m;
    for (int k = 0; k < 13; ++k) {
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
            case CYLINDER: lo = std::min(0.0, w[2]) - e; hi = std::max(0.0, w[2]) + e; break;
            case CONE: lo = std::min(0.0, w[2] - e); hi = std::max(0.0, w[2] + e); break;
            case CUBE:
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
    if (o->slabs[2][1] > 0.0f) o->flags |= OBJ_BEHIND_EYE;
}

bool is_csg_kind(int32_t kind) { return kind >= 30 && kind <= 49; }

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
        std::copy(&first->slabs[0][0], &first->slabs[0][0] + 26, &obj->slabs[0][0]);
        for (Obj* c = first->next; c; c = c->next) merge_slab_pair(obj, c->slabs);
    }
    if (obj->slabs[2][1] > 0.0f) obj->flags |= OBJ_BEHIND_EYE;
    if (obj->kind == 33)
        for (auto& s : obj->slabs)
            if (s[1] >= s[0]) obj->flags |= OBJ_UNHITTABLE;
}

float guarded_reciprocal(float x) {
    if (x > 1e-30f || x < -1e-30f) return 1.0f / x;
    return x < 0.0f ? -1e15f : 1e15f;
}

void prepare_ray_slabs() {
    general_ray = !primary_ray;
    const double* v = general_ray ? ray_direction : eye_dir;
    for (int k = 0; k < (general_ray ? 13 : 5); ++k) {
        const float* d = slab_directions[k];
        float dot = static_cast<float>(d[0] * v[0] + d[1] * v[1] + d[2] * v[2]);
        ray_reciprocal[k] = guarded_reciprocal(dot);
        ray_sign[k] = ray_reciprocal[k] < 0.0f;
        if (general_ray)
            ray_offset[k] = static_cast<float>(d[0] * ray_origin[0] + d[1] * ray_origin[1] + d[2] * ray_origin[2]);
    }
}

// The ray parameter where the current ray enters a slab set, or false when
// it misses. A primary ray tests five directions; any other ray `count`
// directions with its origin's offsets, and with `behind` also misses a set
// that lies wholly behind its origin.
static bool slab_walk(const float (*slabs)[2], float& entry, int count = 5, bool behind = false) {
    float nearest = -3.4e38f, farthest = 3.4e38f;
    if (general_ray) {
        for (int k = 0; k < count; ++k) {
            float r = ray_reciprocal[k];
            float near_k = (ray_sign[k] ? slabs[k][0] : slabs[k][1]) - ray_offset[k];
            float far_k = (ray_sign[k] ? slabs[k][1] : slabs[k][0]) - ray_offset[k];
            nearest = std::max(nearest, near_k * r);
            farthest = std::min(farthest, far_k * r);
            if (nearest > farthest || (behind && farthest < 0.0f)) return false;
        }
        entry = nearest;
        return true;
    }
    for (int k = 0; k < 5; ++k) {
        float r = ray_reciprocal[k];
        float near_k = r * (ray_sign[k] ? slabs[k][0] : slabs[k][1]);
        float far_k = r * (ray_sign[k] ? slabs[k][1] : slabs[k][0]);
        nearest = std::max(nearest, near_k);
        farthest = std::min(farthest, far_k);
        if (nearest > farthest) return false;
    }
    entry = nearest;
    return true;
}

// Directions an object is tested along by a ray that does not start at the
// eye: quadric-like primitives are bounded well by nine, CSG nodes are
// tested coarsely by the axes.
static int object_directions(const Obj* obj) {
    if (obj->kind >= 0 && obj->kind <= 11) return 9;
    if (obj->kind >= 30 && obj->kind <= 34) return 3;
    return 13;
}

bool slab_test(const Obj* obj) {
    float t;
    return slab_walk(obj->slabs, t, object_directions(obj), true);
}

bool slab_test_array5(const float (*pairs)[2]) {
    float t;
    return slab_walk(pairs, t, 5);
}

bool slab_test_array13(const float (*pairs)[2]) {
    float t;
    return slab_walk(pairs, t, 13);
}

Xing* slab_entry(Obj* obj) {
    float t;
    if (!slab_walk(obj->slabs, t, object_directions(obj), true)) return nullptr;
    Xing* x = new_xing();
    x->t = t;
    x->entered_obj = obj;
    x->next = nullptr;
    return x;
}
