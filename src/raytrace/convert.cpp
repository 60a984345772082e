// Conversion of a Solid tree into renderer objects, and the passes over the
// object tree that follow it.
#include <cmath>
#include <cstring>

#include "core/base_types.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "geometry/matrix3d.h"
#include "raytrace/mesh_prim.h"
#include "raytrace/scene.h"
#include "raytrace/solid.h"

// Holds the code of the failure that ended a conversion: 159 when a transform has no inverse, 302
// when the scene or a non-leaf node's left child is missing, 313 when a mesh leaf carries no Poly.
int32_t render_error = 0;
int32_t trace_flags = 0;

namespace {

void init_obj_record(void*) {}
// A fresh matrix record starts as the identity in the 3 × 4 row-major layout used here, with the
// translation in elements 3, 7 and 11.
void init_tmat_record(void* r) {
    auto* t = static_cast<Tmat*>(r);
    t->word0 = 10;
    static const double identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    std::memcpy(t->m, identity, sizeof identity);
}

// Reset by convert_scene, so the root is 0. Each child is numbered before its own subtree is
// converted, and a right child only after the left subtree, which gives a preorder numbering.
int32_t next_id = 0;

}  // namespace

RecordPool obj_pool{"OBJ", sizeof(Obj), 10, init_obj_record, nullptr, 0};
RecordPool tmat_pool{"TMAT", sizeof(Tmat), 10, init_tmat_record, nullptr, 0};

Obj* new_obj() {
    auto* o = static_cast<Obj*>(take_record(obj_pool));
    std::memset(o, 0, sizeof *o);
    o->record_code = static_cast<int32_t>(0x80000000u);
    o->kind = 99;
    // Empty slabs until they are computed: no ray reaches the object.
    for (auto& s : o->slabs) {
        s[0] = -1e30f;
        s[1] = 1e30f;
    }
    return o;
}

Tmat* new_tmat() {
    auto* t = static_cast<Tmat*>(take_record(tmat_pool));
    t->word1 = 0;
    return t;
}

// ---- matrices ---------------------------------------------------------------------

void affine_product(double* out, const double* a, const double* b) {
    // Computes b · a with both read as 4 × 4 matrices whose last row is 0 0 0 1, so a point goes
    // through a first and then b. The product is built in r, so out may be a or b, as
    // compose_matrices needs.
    double r[12];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = b[4 * i] * a[j] + b[4 * i + 1] * a[4 + j] + b[4 * i + 2] * a[8 + j];
            if (j == 3) s += b[4 * i + 3];
            r[4 * i + j] = s;
        }
    }
    std::memcpy(out, r, sizeof r);
}

bool invert_to_tmat(const Transform& t, double* out) {
    Transform c = t;
    if (!trf_invert(c.m)) return false;
    std::memcpy(out, c.m, 12 * sizeof(double));
    return true;
}

// Top-down, each child's matrix becomes parent · child and its inverse child⁻¹ · parent⁻¹. A child
// is composed before its own children, so they compose with its finished matrix; a second call
// would apply the parents again.
void compose_matrices(Obj* obj) {
    for (Obj* c = obj->children; c; c = c->next) {
        affine_product(c->matrix->m, c->matrix->m, obj->matrix->m);
        affine_product(c->inverse_matrix->m, obj->inverse_matrix->m, c->inverse_matrix->m);
        compose_matrices(c);
    }
}

// out[0..2] is where m sends the origin, its translation column; out[3..5] is eye_dir through m's
// linear part only, since a direction takes no translation.
void ray_to_object(const double* m, double out[6]) {
    out[0] = m[3];
    out[1] = m[7];
    out[2] = m[11];
    for (int i = 0; i < 3; ++i) out[3 + i] = m[4 * i] * eye_dir[0] + m[4 * i + 1] * eye_dir[1] + m[4 * i + 2] * eye_dir[2];
}

// ---- conversion ---------------------------------------------------------------------

bool is_invisible_attr(const void* list) {
    // The first list element that starts with the integer 10 and has a second value decides. A
    // Bool gives its value, a Map gives its Bool result, and any other value gives false. Later
    // entries are not read.
    for (auto* c = static_cast<const ListCell*>(list); c; c = c->next) {
        if (c->element_type != Listtyp) continue;
        const ListCell* inner = list_value(cell_element(const_cast<ListCell*>(c)));
        if (!inner || inner->element_type != Inttyp) continue;
        int32_t code;
        std::memcpy(&code, cell_element(const_cast<ListCell*>(inner)), sizeof code);
        if (code != 10 || !inner->next) continue;
        ListCell* v = inner->next;
        if (v->element_type == Booltyp) return cell_element(v)[0] != 0;
        if (v->element_type == Maptyp) {
            MapNode* m = map_node_of(cell_element(v));
            return m && m->result_type == Booltyp && m->result_buffer[0] != 0;
        }
        return false;
    }
    return false;
}

namespace {

// A true invisible carries an ancestor's flag down, so every descendant of an invisible node is
// flagged too. A false return ends the whole conversion, with render_error set and o only partly
// filled.
bool convert_node(SolidNode* n, Obj* o, bool invisible) {
    o->source = n;
    o->light = n->node_attrs[0];
    o->refrind = n->node_attrs[1];
    o->transcol = n->node_attrs[2];
    o->nshad = o->base_shading = n->node_attrs[4];
    o->oshad = n->node_attrs[3];
    o->kind = n->kind;
    Transform t = effective_solid_transform(n);
    o->matrix = new_tmat();
    o->matrix->next = nullptr;
    std::memcpy(o->matrix->m, t.m, sizeof o->matrix->m);
    o->inverse_matrix = new_tmat();
    o->inverse_matrix->next = nullptr;
    if (!invert_to_tmat(t, o->inverse_matrix->m)) {
        render_error = 159;
        return false;
    }
    o->flags = 0;
    if (invisible || is_invisible_attr(n->node_attrs[5])) {
        o->flags |= OBJ_INVISIBLE;
        invisible = true;
    }
    if (!n->is_leaf) {
        if (!n->left) {
            render_error = 302;
            return false;
        }
        Obj* l = new_obj();
        l->id = next_id++;
        o->children = l;
        if (!convert_node(n->left, l, invisible)) return false;
        if (n->right) {
            Obj* r = new_obj();
            r->id = next_id++;
            l->next = r;
            if (!convert_node(n->right, r, invisible)) return false;
        }
        return true;
    }
    // param is 1.0 unless the node is a torus whose leaf attribute 6 is a Real, an Int, or a Map
    // with a Real or Int result.
    o->param = 1.0;
    if (n->kind == SOLID_TORUS) {
        const ListCell* c = n->leaf_attrs[6];
        if (c && c->element_type == Realtyp)
            std::memcpy(&o->param, cell_element(const_cast<ListCell*>(c)), sizeof(double));
        else if (c && c->element_type == Inttyp)
            o->param = read_int(cell_element(const_cast<ListCell*>(c)));
        else if (c && c->element_type == Maptyp) {
            MapNode* m = map_node_of(cell_element(const_cast<ListCell*>(c)));
            if (m && m->result_type == Realtyp) std::memcpy(&o->param, m->result_buffer, sizeof(double));
            if (m && m->result_type == Inttyp) o->param = read_int(m->result_buffer);
        }
    }
    for (int i = 0; i < 5; ++i) o->part_slots[i] = n->leaf_attrs[i];
    // Slot 5 holds leaf attribute 5 only for a cube or kind 50; a mesh replaces it with its
    // converted mesh.
    o->part_slots[5] = n->kind == SOLID_CUBE || n->kind == 50 ? n->leaf_attrs[5] : nullptr;
    if (n->kind == SOLID_MESH) {
        // A mesh needs a Poly as the first element of its own data.
        const ListCell* c = n->leaf_attrs[6];
        void* poly = nullptr;
        if (c && c->element_type == Polytyp) std::memcpy(&poly, cell_element(const_cast<ListCell*>(c)), sizeof poly);
        if (!poly) {
            render_error = 313;
            return false;
        }
        o->part_slots[5] = convert_mesh(static_cast<const Poly*>(poly), o);
    }
    if (n->kind == 29) o->kind = 19;
    return true;
}

}  // namespace

Obj* convert_scene(const Transform& camera, SolidNode* scene) {
    next_id = 0;
    Obj* root = new_obj();
    root->id = next_id++;
    root->matrix = new_tmat();
    root->inverse_matrix = new_tmat();
    root->matrix->next = root->inverse_matrix->next = nullptr;
    // The root keeps the camera's inverse as its matrix and the camera as its inverse, so
    // compose_matrices carries the camera into every object.
    if (!invert_to_tmat(camera, root->matrix->m)) {
        render_error = 159;
        return nullptr;
    }
    std::memcpy(root->inverse_matrix->m, camera.m, sizeof root->inverse_matrix->m);
    root->kind = SOLID_GROUP;
    if (!scene) {
        // A render needs a scene node.
        render_error = 302;
        return nullptr;
    }
    Obj* child = new_obj();
    child->id = next_id++;
    root->children = child;
    if (!convert_node(scene, child, false)) return nullptr;
    return root;
}

// Needed before assign_csg_roots runs again, because that pass fills csg_root only where it is
// still null.
void clear_csg_roots(Obj* o) {
    o->csg_root = nullptr;
    for (Obj* c = o->children; c; c = c->next) clear_csg_roots(c);
}

void assign_csg_roots(Obj* o) {
    int32_t k = o->kind;
    if (k == SOLID_GROUP) {
        for (Obj* c = o->children; c; c = c->next) assign_csg_roots(c);
        return;
    }
    // Groups pass through without a root, so each topmost non-group object starts its own CSG tree
    // and all its descendants share it.
    if (!o->csg_root) o->csg_root = o;
    if (k < SOLID_UNION || k > SOLID_OVERLAY) return;
    bool first = true;
    for (Obj* c = o->children; c; c = c->next) {
        c->csg_root = o->csg_root;
        bool group = c->kind == SOLID_GROUP, overlay = c->kind == SOLID_OVERLAY;
        // Relabelled before recursing, so the recursion sees a union. A group under any CSG node
        // becomes a union. An overlay stays an overlay only as the first child of a subtraction or
        // intersection, or under another overlay.
        if (k == SOLID_UNION && (group || overlay)) c->kind = SOLID_UNION;
        if ((k == SOLID_SUBTRACT || k == SOLID_INTERSECT) && (first ? group : group || overlay)) c->kind = SOLID_UNION;
        if (k == SOLID_OVERLAY && group) c->kind = SOLID_UNION;
        first = false;
        assign_csg_roots(c);
    }
}

static bool is_csg(int32_t kind) { return kind >= 30 && kind <= 40; }

// Works bottom-up, so a CSG node (kinds 30 to 40) with no children, or whose children all ended up
// invisible, is flagged in turn. Leaves keep the flag that conversion gave them.
void mark_invisible(Obj* o) {
    bool visible_child = false;
    for (Obj* c = o->children; c; c = c->next) {
        mark_invisible(c);
        if (!(c->flags & OBJ_INVISIBLE)) visible_child = true;
    }
    if (is_csg(o->kind) && !visible_child) o->flags |= OBJ_INVISIBLE;
}

// Flagged children are unlinked without being released and without visiting their subtrees; o
// itself is never tested.
void remove_invisible(Obj* o) {
    Obj** link = &o->children;
    while (*link) {
        if ((*link)->flags & OBJ_INVISIBLE) {
            *link = (*link)->next;
        } else {
            remove_invisible(*link);
            link = &(*link)->next;
        }
    }
}

void set_parents(Obj* o) {
    for (Obj* c = o->children; c; c = c->next) {
        c->parent = o;
        set_parents(c);
    }
}

void free_scene() {
    free_mesh_records();
    free_pools();
}
