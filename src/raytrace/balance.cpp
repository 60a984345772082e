/*
 * Prepares a scene's object tree for tracing. It marks which objects transmit light through their
 * shading records, lifts nested CSG nodes of the same kind into their parent, and turns kind 31
 * and 34 nodes whose children don't overlap into kind 30. It also regroups child lists of three or
 * more entries into octant nodes by their bounding slabs. The octant split works the same way on
 * object lists and mesh node lists through the template split_list, which takes the making,
 * dropping and recursing steps as callables. has_overlap reads OBJ_TRANSMITTING, so
 * mark_transmitting has to run before simplify_unions.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "raytrace/mesh_prim.h"

#include "raytrace/scene.h"
#include "raytrace/shading.h"

namespace {

// A null slot counts as not transmitting; a record whose head carries OBJ_TRANSMITTING does.
bool slot_transmits(const void* slot) {
    return slot && (static_cast<const RecordHead*>(slot)->flags & OBJ_TRANSMITTING);
}

}  // namespace

// For a CSG node (kinds 30 to 49) the result is the OR over all children, and every child is
// visited so each one's flag is set or cleared. A leaf transmits when one of its part slots or its
// three shading records does; the result is OBJ_TRANSMITTING or 0.
int32_t mark_transmitting(Obj* o) {
    if (o->kind >= 30 && o->kind <= 49) {
        int32_t result = 0;
        for (Obj* c = o->children; c; c = c->next) result |= mark_transmitting(c);
        if (result)
            o->flags |= OBJ_TRANSMITTING;
        else
            o->flags &= ~OBJ_TRANSMITTING;
        return result;
    }
    // Kinds 6 and 50 have six part slots, the others five.
    int parts = (o->kind == 6 || o->kind == 50) ? 6 : 5;
    for (int i = 0; i < parts; ++i)
        if (slot_transmits(o->part_slots[i])) {
            o->flags |= OBJ_TRANSMITTING;
            return OBJ_TRANSMITTING;
        }
    for (const void* s : {o->nshad, o->base_shading, o->oshad})
        if (slot_transmits(s)) {
            o->flags |= OBJ_TRANSMITTING;
            return OBJ_TRANSMITTING;
        }
    return 0;
}

// ---- reshaping ------------------------------------------------------------------------------

namespace {

constexpr int32_t kAttributeFlags = 0x1f00000;
constexpr int kMaxSplitDepth = 50;

bool is_csg(int32_t kind) { return kind >= 30 && kind <= 49; }

// slabs[k][0] is the upper and slabs[k][1] the lower bound along direction k. The boxes are apart
// when, along any of the 13 directions, one lower bound lies above the other upper bound.
bool separated(const Obj* q, const Obj* r) {
    for (int k = 0; k < 13; ++k)
        if (r->slabs[k][1] > q->slabs[k][0] || q->slabs[k][1] > r->slabs[k][0]) return true;
    return false;
}

// The cell of a split: the largest extent along the axes and the centre.
struct Cell {
    float size, x, y, z;
};

Cell cell_of(const float (*s)[2]) {
    Cell c;
    // For example, slabs x [4,0], y [2,-2], z [1,1] give size 4 and centre (2,0,1).
    c.size = std::max({s[0][0] - s[0][1], s[1][0] - s[1][1], s[2][0] - s[2][1]});
    c.x = (s[0][0] + s[0][1]) / 2;
    c.y = (s[1][0] + s[1][1]) / 2;
    c.z = (s[2][0] + s[2][1]) / 2;
    return c;
}

// Whether a member spans the cell at its level, else the octant it falls in.
template <class Node>
int octant_of(const Node* s, const Cell& c) {
    const auto& b = s->slabs;
    // A member at least as large as the cell along all three axes spans it and stays in the list
    // at this level.
    if (b[0][0] - b[0][1] >= c.size && b[1][0] - b[1][1] >= c.size && b[2][0] - b[2][1] >= c.size) return -1;
    int k = 0;
    if ((b[0][0] + b[0][1]) / 2 > c.x) k |= 1;
    if ((b[1][0] + b[1][1]) / 2 > c.y) k |= 2;
    if ((b[2][0] + b[2][1]) / 2 > c.z) k |= 4;
    return k;
}

Cell sub_cell(const Cell& c, int k) {
    float q = c.size / 4;
    // For example, a cell of size 8 centred at the origin gives, for octant 5 (x and z high), size
    // 4 at (2,-2,2).
    return {c.size / 2, c.x + (k & 1 ? q : -q), c.y + (k & 2 ? q : -q), c.z + (k & 4 ? q : -q)};
}

// Spreads the entries of a child list over octant nodes; `fixed` entries at
// the front keep their place (the minuend of a subtraction, the first entry
// of a mesh node). make_node gives a new octant node, drop_node takes back
// one that got a single member.
// Octants go in after the fixed entry when `insert_after_fixed`, else at the
// front of the list; `made` sees every octant node that keeps its members.
template <class Node, class Make, class Drop, class Made, class Recurse>
void split_list(Node*& children, bool fixed_first, bool insert_after_fixed, int depth, const Cell& cell,
                Make make_node, Drop drop_node, Made made, Recurse recurse) {
    int count = 0;
    for (Node* c = children; c; c = c->next) ++count;
    // Lists of fewer than three entries are left as they are.
    if (count < 3) return;
    Node** insert_at = insert_after_fixed && fixed_first ? &children->next : &children;
    Node* members[8] = {};
    Node* nodes[8] = {};
    Node** link = fixed_first ? &children->next : &children;
    // Each member that doesn't span the cell is unlinked and pushed onto its octant's list, so
    // members end up in reverse order. The octant node is made when its first member arrives.
    while (Node* s = *link) {
        int k = octant_of(s, cell);
        if (k < 0) {
            link = &s->next;
            continue;
        }
        *link = s->next;
        if (!nodes[k]) nodes[k] = make_node();
        s->next = members[k];
        members[k] = s;
    }
    Node* octants[8];
    int made_count = 0;
    for (int k = 0; k < 8; ++k) {
        if (!nodes[k]) continue;
        Node* entry;
        // An octant with a single member puts that member back and its node is dropped. Only nodes
        // with two or more members are passed to made and split further, down to kMaxSplitDepth
        // levels.
        if (members[k]->next) {
            entry = nodes[k];
            entry->children = members[k];
            made(entry);
            octants[made_count++] = entry;
        } else {
            entry = members[k];
            drop_node(nodes[k]);
        }
        entry->next = *insert_at;
        *insert_at = entry;
        if (entry == nodes[k] && depth + 1 <= kMaxSplitDepth) recurse(depth + 1, entry, sub_cell(cell, k));
    }
    // Everything went into one octant: that octant's list takes its place.
    if (children && !children->next)
        for (int i = 0; i < made_count; ++i)
            if (children == octants[i]) {
                Node* only = children;
                children = only->children;
                only->children = nullptr;
                drop_node(only);
                break;
            }
}

void split_cell_of_obj(int depth, Obj* o, const Cell& cell) {
    // In a subtraction the first child (the minuend) keeps its place, and octants of the later
    // children get kind 31. Any other kind gives its octants its own kind.
    bool subtraction = o->kind == 32;
    int32_t octant_kind = subtraction ? 31 : o->kind;
    split_list<Obj>(
        o->children, subtraction, true, depth, cell,
        [&] {
            Obj* n = new_obj();
            n->kind = octant_kind;
            // The matrices are composed by now; an octant shares its
            // parent's so that every object has a pair.
            n->matrix = o->matrix;
            n->inverse_matrix = o->inverse_matrix;
            return n;
        },
        [](Obj* n) { give_back_record(obj_pool, n); },
        [](Obj* n) {
            // The tolerant group search ranks children by id: an octant
            // ranks as its first-converted member.
            n->id = n->children->id;
            for (const Obj* c = n->children; c; c = c->next) n->id = std::min(n->id, c->id);
        },
        [](int d, Obj* n, const Cell& c) { split_cell_of_obj(d, n, c); });
}

void split_cell_of_mesh(int depth, MeshNode* node, const Cell& cell) {
    split_list<MeshNode>(
        node->children, true, false, depth, cell, [] { return new_mesh_node(); }, [](MeshNode* n) { std::free(n); },
        [](MeshNode*) {},
        [](int d, MeshNode* n, const Cell& c) { split_cell_of_mesh(d, n, c); });
}

}  // namespace

// Returns 1 as soon as a child flagged OBJ_TRANSMITTING has a slab box that meets another child's
// box. Returns 0 otherwise, including when there are no children.
int32_t has_overlap(const Obj* o) {
    for (const Obj* q = o->children; q; q = q->next) {
        if (!(q->flags & OBJ_TRANSMITTING)) continue;
        for (const Obj* r = o->children; r; r = r->next)
            if (r != q && !separated(q, r)) return 1;
    }
    return 0;
}

void simplify_unions(Obj* o) {
    if (!is_csg(o->kind)) return;
    // A kind 31 or 34 node becomes kind 30 unless it transmits and has overlapping children. In
    // that case a kind 31 node and its subtree stay untouched, while a kind 34 node gets
    // OBJ_KEEP_OVERLAY and its children are still visited. CSG kinds other than 30 stop the walk.
    if (o->kind == 31 || o->kind == 34) {
        if ((o->flags & OBJ_TRANSMITTING) && has_overlap(o)) {
            if (o->kind == 31) return;
            o->flags |= OBJ_KEEP_OVERLAY;
        } else {
            o->kind = 30;
        }
    } else if (o->kind != 30) {
        return;
    }
    for (Obj* c = o->children; c; c = c->next) simplify_unions(c);
}

// Each later sibling of `kind` that has children and no attribute flags is unlinked, and its
// children go to the end of the list. The loop reaches them there too, so deeper levels merge as
// well; `first` itself is never examined.
void merge_like_siblings(Obj* first, int32_t kind) {
    Obj* last = first;
    while (last->next) last = last->next;
    Obj* prev = first;
    while (Obj* s = prev->next) {
        // A leaf made with a CSG kind has no children to give: it stays.
        if (s->kind == kind && !(s->flags & kAttributeFlags) && s->children) {
            prev->next = s->next;
            if (last == s) last = prev;
            last->next = s->children;
            while (last->next) last = last->next;
            s->children = nullptr;
            continue;
        }
        prev = s;
    }
}

void flatten(Obj* p) {
    for (; p; p = p->next) {
        Obj* first = p->children;
        if (p->kind >= 30 && p->kind <= 33 && first && !(first->flags & kAttributeFlags)) {
            // While the first child has p's kind, no attribute flags and children, it is replaced
            // by its children, with its old siblings following them.
            while ((first = p->children) && first->kind == p->kind && !(first->flags & kAttributeFlags) &&
                   first->children) {
                Obj* tail = first->children;
                while (tail->next) tail = tail->next;
                tail->next = first->next;
                p->children = first->children;
                first->children = nullptr;
            }
            // Subtractions are skipped here, since their later children are subtrahends.
            if (p->kind != 32 && p->children && p->children->next) merge_like_siblings(p->children, p->kind);
        }
        flatten(p->children);
    }
}

// Takes the cell as separate values and splits from the given depth.
void split_group_cell(int depth, Obj* o, float size, float x, float y, float z) {
    split_cell_of_obj(depth, o, {size, x, y, z});
}

void split_mesh_cell(int depth, MeshNode* node, float size, float x, float y, float z) {
    split_cell_of_mesh(depth, node, {size, x, y, z});
}

// Works bottom up and splits the children of o but not o itself. Kinds 33 and 34 keep their lists.
void split_groups(Obj* o) {
    for (Obj* p = o->children; p; p = p->next) {
        split_groups(p);
        // A kind 16 object with a mesh record in slot 5 has its mesh tree split too.
        if (p->kind == 16 && p->part_slots[5]) split_mesh_tree(static_cast<MeshRecord*>(p->part_slots[5])->tree);
        float bounds[3][2];
        // A subtraction's cell is the box around its subtrahends, leaving out the minuend. For
        // example, subtrahends with x [3,1] and [5,2] give x [5,1].
        if (p->kind == 32) {
            for (auto& b : bounds) {
                b[0] = -1e30f;
                b[1] = 1e30f;
            }
            if (p->children)
                for (const Obj* c = p->children->next; c; c = c->next)
                    for (int k = 0; k < 3; ++k) {
                        bounds[k][0] = std::max(bounds[k][0], c->slabs[k][0]);
                        bounds[k][1] = std::min(bounds[k][1], c->slabs[k][1]);
                    }
        } else {
            std::memcpy(bounds, p->slabs, sizeof bounds);
        }
        if (p->kind != 33 && p->kind != 34) split_cell_of_obj(0, p, cell_of(bounds));
    }
}

void split_mesh_tree(MeshNode* node) {
    for (MeshNode* p = node->children; p; p = p->next) {
        split_mesh_tree(p);
        // Triangles are leaves. Every other mesh node has its children split inside its own slab
        // box.
        if (!p->is_triangle) split_cell_of_mesh(0, p, cell_of(p->slabs));
    }
}
