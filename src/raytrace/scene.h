// The renderer's records of one prepared scene: one Obj per converted Solid
// node, each with its matrix pair (object to eye space and back) and its
// bounding slabs; the passes that convert a Solid tree into them, name the
// CSG operation governing each object, hide invisible objects, compose the
// matrices and compute the slabs; and the traversal of primary rays.
// Every record comes from the pools and lives for one render.
#pragma once
#include <cstdint>

#include "geometry/transform_values.h"
#include "raytrace/rayalloc.h"

struct SolidNode;

// A 3x4 affine matrix: rows of the linear part and the translation column.
struct Tmat {
    Tmat* next;
    int32_t word0, word1;
    double m[12];
};

struct Obj {
    Obj* next;            // next sibling
    int32_t record_code;  // 0x80000000
    int32_t flags;
    int32_t kind;
    Obj* children;
    Tmat* matrix;          // object to eye space, once composed
    Tmat* inverse_matrix;  // eye space to object space
    int32_t id;            // pre-order number, 0 for the camera object
    SolidNode* source;
    double param;
    float slabs[13][2];    // {max, min} along the slab directions
    Obj* csg_root;
    void* transcol;
    void* refrind;
    void* light;
    void* part_slots[6];
    void* nshad;
    void* base_shading;
    void* oshad;
    Obj* parent;
    void* geometry;        // profile segments or patches of kinds 13 to 25
};

enum ObjFlag : int32_t {
    OBJ_UNHITTABLE = 0x1,
    OBJ_BEHIND_EYE = 0x2,
    OBJ_KEEP_OVERLAY = 0x10,
    OBJ_TRANSMITTING = 0x40000,  // a refraction or glass surface here or below
    OBJ_INVISIBLE = 0x8000000,
};

extern RecordPool obj_pool, tmat_pool;
Obj* new_obj();
Tmat* new_tmat();

// ---- renderer state shared by the passes --------------------------------------------

extern int32_t render_error;
extern int32_t trace_flags;
constexpr int32_t TRACE_DANGLE = 0x800;
extern double eye_dir[3];
extern bool primary_ray;
extern bool first_hit_pending;
// The ray of the shading passes (reflections, refractions, shadows): eye-space
// origin and direction, read by the slab tests and traversals while
// primary_ray is clear.
extern double ray_origin[3], ray_direction[3];

// ---- matrices -------------------------------------------------------------------------

// out = b · a as 4x4 affine matrices; out may be a or b.
void affine_product(double* out, const double* a, const double* b);
// The first three rows of the inverse of t into out; false (out untouched)
// when t is singular.
bool invert_to_tmat(const Transform& t, double* out);
void compose_matrices(Obj* obj);
// The primary ray in the space of an object whose inverse matrix is m:
// origin then direction.
void ray_to_object(const double* m, double out[6]);

// ---- conversion --------------------------------------------------------------------------

// The camera object over the converted scene; null with render_error set
// (302 no left operand or a null scene, 159 a singular transform).
Obj* convert_scene(const Transform& camera, SolidNode* scene);
void clear_csg_roots(Obj* o);
void assign_csg_roots(Obj* o);
void mark_invisible(Obj* o);
void remove_invisible(Obj* o);
void set_parents(Obj* o);
bool is_invisible_attr(const void* nodeat_list);

// ---- slabs -----------------------------------------------------------------------------------

extern const float slab_directions[13][3];
void compute_slabs(Obj* obj);
void combine_slabs(Obj* obj);
// Reciprocal of x as the slab tests use it: 1/x, or ±1e15 near 0.
float guarded_reciprocal(float x);
// Per-ray state of the current ray (the primary ray along eye_dir, or the
// ray of the shading passes): for each direction the reciprocal of the
// ray's component, which bound of a pair the ray meets first, and for a ray
// that does not start at the eye its origin's offset. Filled once per ray so
// that every test is a few loads, multiplies and compares.
// The arrays have room for 16 so that they are filled four at a time; the
// last three entries are never read.
struct RaySlabState {
    float reciprocal[16];
    float offset[16];
    uint8_t near_bound[16];  // 0: the max bound is met first (negative reciprocal); 1: the min
    bool general;            // the ray does not start at the eye
};
extern RaySlabState ray_slabs;

// Per-ray state of the primary ray along eye_dir.
void prepare_ray_slabs();

namespace slab_detail {
// The ray parameter where the current ray enters the first K pairs, or false
// when it misses them; Behind also misses pairs wholly behind the origin.
// The bounds are taken in direction order.
template <int K, bool General, bool Behind>
inline bool walk(const float (*slabs)[2], float& entry) {
    const RaySlabState& s = ray_slabs;
    float nearest = -3.4e38f, farthest = 3.4e38f;
#pragma GCC unroll 13
    for (int k = 0; k < K; ++k) {
        const int n = s.near_bound[k];
        const float a = slabs[k][n], b = slabs[k][n ^ 1];
        float near_k, far_k;
        if constexpr (General) {
            near_k = (a - s.offset[k]) * s.reciprocal[k];
            far_k = (b - s.offset[k]) * s.reciprocal[k];
        } else {
            near_k = s.reciprocal[k] * a;
            far_k = s.reciprocal[k] * b;
        }
        nearest = nearest < near_k ? near_k : nearest;
        farthest = far_k < farthest ? far_k : farthest;
        // The nearest only grows and the farthest only shrinks, so a miss
        // seen at one direction stays a miss: the test runs after groups of
        // directions rather than after each: once after the three axes,
        // which reject most objects, and once at the end. That saves most
        // of the hard-to-predict branches and decides the same.
        if ((k == 2 || k == K - 1) && (nearest > farthest || (Behind && farthest < 0.0f))) return false;
    }
    entry = nearest;
    return true;
}

// Directions an object is tested along by a ray that does not start at the
// eye: quadric-like primitives are bounded well by nine, CSG nodes are
// tested coarsely by the axes. A primary ray tests five.
inline bool object_walk(const Obj* obj, float& entry) {
    if (!ray_slabs.general) return walk<5, false, false>(obj->slabs, entry);
    const int32_t kind = obj->kind;
    if (kind >= 0 && kind <= 11) return walk<9, true, true>(obj->slabs, entry);
    if (kind >= 30 && kind <= 34) return walk<3, true, true>(obj->slabs, entry);
    return walk<13, true, true>(obj->slabs, entry);
}
}  // namespace slab_detail

inline bool slab_test(const Obj* obj) {
    float t;
    return slab_detail::object_walk(obj, t);
}
// A new crossing from the pool at the ray's entry into obj's slabs, with
// entered_obj = obj, or null when the ray misses them.
inline Xing* slab_entry(Obj* obj) {
    float t;
    if (!slab_detail::object_walk(obj, t)) return nullptr;
    Xing* x = new_xing();
    x->t = t;
    x->entered_obj = obj;
    x->next = nullptr;
    return x;
}
// The same test on a bare array of pairs: 13 (patches) or 5 (mesh octree
// nodes); a primary ray uses directions 0 to 4 of either.
inline bool slab_test_array5(const float (*pairs)[2]) {
    float t;
    return ray_slabs.general ? slab_detail::walk<5, true, false>(pairs, t) : slab_detail::walk<5, false, false>(pairs, t);
}
inline bool slab_test_array13(const float (*pairs)[2]) {
    float t;
    return ray_slabs.general ? slab_detail::walk<13, true, false>(pairs, t) : slab_detail::walk<5, false, false>(pairs, t);
}

// ---- balancing -------------------------------------------------------------------------------

// Sets or clears OBJ_TRANSMITTING over a CSG subtree (a primitive only gains
// it, from a slot whose flags let light through); returns the flag or 0.
int32_t mark_transmitting(Obj* o);
// 1 when a transmitting child's slabs meet another child's in every direction.
int32_t has_overlap(const Obj* o);
// Unions and overlays that need no CSG bookkeeping (opaque, or transmitting
// parts that do not touch) become groups; a kept overlay gets flag 0x10.
void simplify_unions(Obj* o);
// For o and each following sibling: nested groups, unions, subtractions and
// intersections of the same kind without attributes become one node.
void flatten(Obj* o);
void merge_like_siblings(Obj* first, int32_t kind);
// Splits the children of every group, union and subtraction under o (the
// subtrahends of a subtraction) and the triangles of every mesh into octants
// of two or more, down to 50 levels.
void split_groups(Obj* o);
// One cell of a split: o's children (but a subtraction's first) that do not
// span the cell of the given size go to the octant of their centre.
void split_group_cell(int depth, Obj* o, float size, float x, float y, float z);
struct MeshNode;
void split_mesh_tree(MeshNode* node);
void split_mesh_cell(int depth, MeshNode* node, float size, float x, float y, float z);

// ---- traversal ----------------------------------------------------------------------------------

Xing* csg_intersect(Obj* obj);
// The same walks for the rays of the shading passes (secondary.cpp).
Xing* secondary_intersect(Obj* obj);
Xing* secondary_nearest_in_group(Obj* group);
Xing* shadow_intersect(Obj* obj, const double* weight);
// The same for an object whose slabs the ray is known to meet.
Xing* shadow_within_slabs(Obj* obj, const double* weight);

// Everything a preparation made: the objects, matrices and crossings.
void free_scene();
