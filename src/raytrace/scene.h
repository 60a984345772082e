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
// Per-ray state of the primary ray along eye_dir.
void prepare_ray_slabs();
bool slab_test(const Obj* obj);
Xing* slab_entry(Obj* obj);
// The same test on a bare array of pairs: 13 (patches) or 5 (mesh octree
// nodes); a primary ray uses directions 0 to 4 of either.
bool slab_test_array5(const float (*pairs)[2]);
bool slab_test_array13(const float (*pairs)[2]);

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

// Everything a preparation made: the objects, matrices and crossings.
void free_scene();
