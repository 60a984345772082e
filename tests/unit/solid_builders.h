// Solid scene trees built by hand in ray-tracer unit tests.
#pragma once
#include <cstdint>

#include "raytrace/solid.h"

// A primitive leaf of `kind` at the identity transform.
inline SolidNode* solid_leaf(int32_t kind) {
    SolidNode* n = new_solid_node();
    n->is_leaf = 1;
    n->kind = kind;
    return n;
}

// A node of `kind` (a CSG operation or a group) over two subtrees.
inline SolidNode* solid_op(int32_t kind, SolidNode* l, SolidNode* r) {
    SolidNode* n = new_solid_node();
    n->kind = kind;
    n->left = l;
    n->right = r;
    return n;
}

inline SolidNode* solid_group(SolidNode* l, SolidNode* r) { return solid_op(SOLID_GROUP, l, r); }
