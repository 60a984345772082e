// Triangle meshes in the ray tracer: a private copy of a Poly record with an
// octree over its triangles, bounded along the five slab directions a
// primary ray tests; the crossings of a ray with the mesh, either as the
// boundary of a solid (crossings alternate entering and leaving) or as thin
// shells (each triangle hit gives an entering crossing a hair before the
// face and a leaving one on it); and what shading needs at a crossing.
// Mesh records and octree nodes come from the system allocator and are
// freed with the scene; the vertex, normal, uv and triangle arrays stay the
// Poly's.
#pragma once
#include <cstdint>

#include "meshes/polymesh.h"
#include "raytrace/rayalloc.h"
#include "raytrace/surface.h"

struct Obj;

// An octree node (`is_triangle` 0: `children` is its first child) or a
// triangle node (`is_triangle` 1, no children).
struct MeshNode {
    MeshNode* next;
    MeshNode* children;
    float slabs[5][2];  // {max, min} along slab directions 0 to 4, eye space
    int32_t is_triangle;
    int32_t corner0, corner1, corner2;
    float plane_n[3];  // unit normal of (V1 - V0) x (V2 - V0)
    float plane_d;     // plane_n · V0
    int32_t proj;      // axis of the normal's largest component
};

struct MeshRecord {
    Poly poly;  // the fields of the Poly; the arrays are shared
    MeshNode* tree;
    MeshRecord* next_record;  // every record of the current render
};

// The object flags a mesh sets.
constexpr int32_t OBJ_MESH_SOLID = 0x20;
constexpr int32_t OBJ_MESH_NORMALS = 0x40;

// The mesh record of a kind-16 object: a top node over a second node over
// one triangle node per triangle, in triangle order (a triangle naming a
// vertex outside the mesh gets none), and the object's solid and normal
// flags. Running out of memory ends the process with status 1.
MeshRecord* convert_mesh(const Poly* poly, Obj* obj);
// Frees every mesh record made since the last call, with its octree.
void free_mesh_records();

// A node made with the system allocator; ends the process (status 1) when
// memory runs out.
MeshNode* new_mesh_node();

// Plane normal, plane offset and projection axis of a triangle node.
void triangle_plane(MeshNode* tri, const Poly& mesh);

// Slab pairs 0 to 4 of the node and everything below it, in eye space under
// the object-to-eye matrix m (3x4 rows): the range of d_k · (A p + t) over
// the vertices, A the linear part and t the translation of m. A node
// without children gets empty pairs.
void mesh_node_slabs(MeshNode* node, const Poly& mesh, const double* m);
// The slab rule of a mesh object: directions 0 to 4 from its octree, the
// other eight unbounded; flag 0x2 when the mesh lies behind the eye.
void mesh_object_slabs(Obj* obj);

// The crossings of the object-space ray o + t·d with the mesh of obj.
Xing* intersect_mesh(Obj* obj, const double o[3], const double d[3]);

// The surface routine of mesh crossings: interpolated or plane normal (not
// turned towards the ray), interpolated uv or the hit point's x and y.
void surface_mesh(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);

// The triangle test on its own: true on a hit, with t, the weights of V1
// and V2 and B = plane_n · d.
bool mesh_triangle_hit(const MeshNode* tri, const Poly& mesh, const double o[3], const double d[3], double& t,
                       double& w1, double& w2, double& b);
