// Solid: the language type of a constructive-solid-geometry scene. A value
// is a pointer to a reference-counted SolidNode: a leaf holds one primitive,
// an inner node combines one or two sub-trees. Every node carries its own
// transform (a plain Transform or a Map yielding one) and lists of shading
// attributes, read by the renderer when it converts a scene.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/zqtypes.h"
#include "geometry/transform_values.h"

struct ListCell;
struct MapNode;
struct MapVisitor;
struct Interpreter;

// Primitive kinds and CSG operations.
enum SolidKind : int32_t {
    SOLID_BALL = 0,
    SOLID_CYLINDER = 1,
    SOLID_CONE = 4,
    SOLID_CUBE = 6,
    SOLID_TORUS = 12,
    SOLID_MESH = 16,
    SOLID_GROUP = 30,
    SOLID_UNION = 31,
    SOLID_SUBTRACT = 32,
    SOLID_INTERSECT = 33,
    SOLID_OVERLAY = 34,
};

constexpr int kNodeAttrCount = 6;  // light, refrind, transcol, oshad, nshad, nodeat
constexpr int kLeafAttrCount = 7;  // the six shading slots and leafat

// The deepest tree the operators build: every walk over a tree recurses.
constexpr int32_t kMaxSolidDepth = 10000;

struct SolidNode {
    int32_t refcount;
    int32_t transform_type;  // 0 none, Transformtyp or Maptyp
    Transform transform;     // inline transform (identity, affine 1, when new)
    MapNode* transform_map;  // the Map when transform_type is Maptyp
    ListCell* node_attrs[kNodeAttrCount];
    int32_t is_leaf;
    int32_t kind;
    SolidNode* left;   // inner node operands; right null for a one-operand group
    SolidNode* right;
    ListCell* leaf_attrs[kLeafAttrCount];
    int32_t depth;     // 1 for a leaf, else 1 + the deeper operand's depth
};

inline SolidNode* solid_node_of(const unsigned char* value) {
    SolidNode* n;
    std::memcpy(&n, value, sizeof n);
    return n;
}

// A new zero-filled node holding the identity; null without memory.
SolidNode* new_solid_node();
void retain_solid(SolidNode* n);
void release_solid_node(SolidNode* n);

// Type-record functions.
void release_solid(unsigned char* value);
void print_solid(unsigned char* value);
void visit_solid(unsigned char* value, MapVisitor* visitor, Interpreter* ip);
void copy_solid(unsigned char* result, unsigned char* value, int depth, int phase, Interpreter* ip);

// Brings every Map transform of the tree up to date for one render: the
// accumulated transform of the levels above is what a position-dependent
// factor is evaluated in (through enclosing_transform).
void refresh_solid_transforms(const Transform& accumulated, SolidNode* node, MapVisitor* visitor,
                              Interpreter* ip);
// The node's transform for the current render: the Map's result after the
// refresh, else the inline transform.
Transform effective_solid_transform(const SolidNode* node);

void register_solid_constants();
void register_solid_operators();
void register_solid_functions();
