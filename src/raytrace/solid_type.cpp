/*
 * Implements the Solid language type over reference-counted SolidNode trees: allocation and
 * release, printing, visiting and two-phase copying for the type table, the per-render refresh of
 * Map transforms, and registration of its constants, operators and functions. Operator handlers
 * take over the references of their operands, then build or modify a node and push it back as a
 * Solid. On failure they release what they took and report an error instead of pushing. A
 * transform factor stays an inline Transform while both sides are plain; otherwise the node's
 * transform becomes a product Map. refresh_solid_transforms evaluates these Maps top-down, each in
 * the transform accumulated from the levels above it.
 */
#include <cstdio>
#include <cstdlib>

#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "geometry/matrix3d.h"
#include "geometry/transform3d_operators.h"
#include "geometry/transform3d_types.h"
#include "raytrace/solid.h"

// Set by register_solid_type; register_solid_operators and register_solid_functions read it when
// they run, so the type has to be registered before them.
int Solidtyp;

// ---- nodes ---------------------------------------------------------------------

SolidNode* new_solid_node() {
    // calloc leaves every attribute slot and operand null, transform_type 0 and is_leaf 0, so a
    // new node is an inner node without operands until a caller fills it.
    auto* n = static_cast<SolidNode*>(std::calloc(1, sizeof(SolidNode)));
    if (!n) return nullptr;
    n->refcount = 1;
    n->transform = identity_transform();
    n->depth = 1;
    return n;
}

void retain_solid(SolidNode* n) {
    if (n) ++n->refcount;
}

static void release_list_handle(ListCell*& c) {
    if (c) release_cell(c);
    c = nullptr;
}

// At zero references a leaf frees its attribute lists and an inner node releases both operands
// recursively, then the Map transform and node attributes go; make_csg refuses trees deeper than
// kMaxSolidDepth, which bounds this recursion for the trees it builds.
void release_solid_node(SolidNode* n) {
    if (!n || --n->refcount > 0) return;
    if (n->is_leaf) {
        for (auto& c : n->leaf_attrs) release_list_handle(c);
    } else {
        release_solid_node(n->left);
        release_solid_node(n->right);
    }
    if (n->transform_type == Maptyp) release_map_node(n->transform_map);
    for (auto& c : n->node_attrs) release_list_handle(c);
    std::free(n);
}

void release_solid(unsigned char* value) { release_solid_node(solid_node_of(value)); }

static const char* operation_symbol(int32_t kind) {
    switch (kind) {
        case SOLID_GROUP: return " + ";
        case SOLID_UNION: return " ++ ";
        case SOLID_SUBTRACT: return " - ";
        case SOLID_INTERSECT: return " * ";
        case SOLID_OVERLAY: return " +- ";
        default: return " X ";
    }
}

static const char* primitive_name(int32_t kind) {
    switch (kind) {
        case SOLID_BALL: return "bal";
        case SOLID_CYLINDER: return "cyl";
        case SOLID_CONE: return "con";
        case SOLID_CUBE: return "cub";
        case SOLID_TORUS: return "tor";
        case SOLID_MESH: return "mesh";
        default: return "bla";
    }
}

// Shows only the CSG shape: a union of a ball and a cube prints "( bal ++ cub )" and a one-operand
// group "( bal )"; transforms and attributes are not printed.
static void print_tree(const SolidNode* n) {
    if (!n) return;
    if (n->is_leaf) {
        std::fputs(primitive_name(n->kind), stdout);
        return;
    }
    std::fputs("( ", stdout);
    print_tree(n->left);
    if (n->right) {
        std::fputs(operation_symbol(n->kind), stdout);
        print_tree(n->right);
    }
    std::fputs(" )", stdout);
}

void print_solid(unsigned char* value) {
    print_tree(solid_node_of(value));
    std::fputs("\n", stdout);
}

static void visit_list_slot(ListCell* c, MapVisitor* visitor, Interpreter* ip) {
    unsigned char v[8];
    std::memcpy(v, &c, sizeof c);
    visit_list_value(v, visitor, ip);
}

// Reports each List and Map of the tree: a leaf's attribute slots or both subtrees, then the
// node's Map transform, then its node attribute slots; null slots are handed to visit_list_value
// as well.
static void visit_tree(SolidNode* n, MapVisitor* visitor, Interpreter* ip) {
    if (!n) return;
    if (n->is_leaf) {
        for (ListCell* c : n->leaf_attrs) visit_list_slot(c, visitor, ip);
    } else {
        visit_tree(n->left, visitor, ip);
        visit_tree(n->right, visitor, ip);
    }
    if (n->transform_type == Maptyp && n->transform_map) {
        unsigned char v[8];
        store_map_value(v, n->transform_map);
        visit_map_value(v, visitor, ip);
    }
    for (ListCell* c : n->node_attrs) visit_list_slot(c, visitor, ip);
}

void visit_solid(unsigned char* value, MapVisitor* visitor, Interpreter* ip) {
    visit_tree(solid_node_of(value), visitor, ip);
}

// ---- copies ----------------------------------------------------------------------

static ListCell* copy_list_slot(ListCell* c, int depth, Interpreter* ip) {
    // With depth 0 the list is shared by adding a reference; otherwise it is copied through the
    // type table at depth 1, phase 0, and its links are fixed later by relink_tree.
    if (!c) return nullptr;
    unsigned char v[8], r[8];
    std::memcpy(v, &c, sizeof c);
    if (depth) {
        copy_typed_value(Listtyp, r, v, 1, 0, ip);
        return list_value(r);
    }
    retain_cell(c);
    return c;
}

static SolidNode* copy_tree(const SolidNode* n, int depth, Interpreter* ip) {
    if (!n) return nullptr;
    auto* c = static_cast<SolidNode*>(std::malloc(sizeof(SolidNode)));
    if (!c) {
        // A node that cannot be allocated reports 166 and becomes a null subtree in the copy.
        report_error(ip, 166);
        return nullptr;
    }
    *c = *n;
    c->refcount = 1;
    c->left = c->right = nullptr;
    for (auto& a : c->node_attrs) a = nullptr;
    for (auto& a : c->leaf_attrs) a = nullptr;
    c->transform_map = nullptr;
    // Shallow copies share the Map by reference, deep copies copy it.
    if (n->transform_type == Maptyp) {
        if (depth) {
            c->transform_map = copy_map(n->transform_map, 1, ip);
        } else {
            retain_map_node(n->transform_map);
            c->transform_map = n->transform_map;
        }
    }
    for (int i = 0; i < kNodeAttrCount; ++i) c->node_attrs[i] = copy_list_slot(n->node_attrs[i], depth, ip);
    if (n->is_leaf) {
        for (int i = 0; i < kLeafAttrCount; ++i) c->leaf_attrs[i] = copy_list_slot(n->leaf_attrs[i], depth, ip);
    } else {
        c->left = copy_tree(n->left, depth, ip);
        c->right = copy_tree(n->right, depth, ip);
    }
    return c;
}

// The second phase of a deep copy: the copied Maps and Lists relink their
// parts that point back into the copied graph.
static void relink_tree(SolidNode* n, Interpreter* ip) {
    if (!n) return;
    if (n->transform_type == Maptyp && n->transform_map) relink_map_copy(n->transform_map, ip);
    auto relink = [ip](ListCell* c) {
        if (c) relink_list_copy(c, ip);
    };
    for (ListCell* c : n->node_attrs) relink(c);
    if (n->is_leaf) {
        for (ListCell* c : n->leaf_attrs) relink(c);
    } else {
        relink_tree(n->left, ip);
        relink_tree(n->right, ip);
    }
}

void copy_solid(unsigned char* result, unsigned char* value, int depth, int phase, Interpreter* ip) {
    // Phase 0 builds the copy; a later phase relinks only deep copies, because a shallow copy
    // shares its Lists and Maps.
    if (phase == 0) {
        SolidNode* c = copy_tree(solid_node_of(value), depth, ip);
        std::memcpy(result, &c, sizeof c);
    } else if (depth) {
        relink_tree(solid_node_of(result), ip);
    }
}

// ---- transforms during a render --------------------------------------------------

Transform effective_solid_transform(const SolidNode* n) {
    // The Map's result buffer holds this render's transform only after refresh_solid_transforms
    // has evaluated it.
    if (n->transform_type == Maptyp && n->transform_map)
        return load_value<Transform>(n->transform_map->result_buffer);
    return n->transform;
}

void refresh_solid_transforms(const Transform& accumulated, SolidNode* n, MapVisitor* visitor,
                              Interpreter* ip) {
    if (!n) return;
    // While this node's Map is evaluated, enclosing_transform points at the transform of the
    // levels above, which does not yet include the node's own; the previous pointer is restored
    // afterwards.
    Transform* saved = enclosing_transform;
    enclosing_transform_base = accumulated;
    enclosing_transform = &enclosing_transform_base;
    if (n->transform_type == Maptyp && n->transform_map) {
        MapNode* m = n->transform_map;
        // When eval_map_if_needed reports false, the evaluator is run directly.
        if (!eval_map_if_needed(m, nullptr, visitor, ip)) run_map_evaluator(m, visitor, ip);
    }
    enclosing_transform = saved;
    // A leaf passes nothing down, so its own transform is never folded into an accumulated one
    // here.
    if (n->is_leaf) return;
    Transform e = effective_solid_transform(n);
    Transform next = accumulated;
    // The product is affine only when both factors are, and TrfRegisters.affine is set before
    // trf_multiply as apply_factor also does; with accumulated A and node transform E, both
    // operands receive A·E.
    next.affine = accumulated.affine & e.affine;
    TrfRegisters.affine = next.affine;
    trf_multiply(next.m, accumulated.m, e.m);
    refresh_solid_transforms(next, n->left, visitor, ip);
    refresh_solid_transforms(next, n->right, visitor, ip);
}

// ---- constants ----------------------------------------------------------------------

void register_solid_constants() {
    // Static, so the addresses handed to register_constant outlive the call. The kind names follow
    // SolidKind (spol is 16, the mesh kind), light to leafat are the attribute slot indices 0 to
    // 6, and some names share a value, such as sbal and light.
    static const struct {
        const char* name;
        int32_t value;
    } constants[] = {
        {"sbal", 0},        {"scyl", 1},         {"scon", 4},          {"scub", 6},          {"stor", 12},
        {"spol", 16},       {"sgrp", 30},        {"suni", 31},         {"ssub", 32},         {"ssec", 33},
        {"sovl", 34},       {"light", 0},        {"refrind", 1},       {"transcol", 2},      {"oshad", 3},
        {"nshad", 4},       {"nodeat", 5},       {"leafat", 6},        {"diffrefl", 540},    {"specrefl", 1052},
        {"reflect", 1564},  {"refract", 2076},   {"lspoint", 3592},    {"lspoint0", 3593},   {"lspoint1", 3594},
        {"lspoint2", 3592}, {"lspointsh", 4104}, {"lspointsh0", 4105}, {"lspointsh1", 4106}, {"lspointsh2", 4104},
        {"lsambient", 8980}, {"refractx", 5},    {"trnsclr", 6},       {"bumpmap", 7},       {"lspot", 8},
        {"glass", 9},       {"nonvisible", 10},  {"blrange", 100},     {"bldecay", 101},     {"blrelease", 102},
        {"blweight", 103},  {"blattack", 104},
    };
    for (const auto& c : constants) register_constant(c.name, Inttyp, &c.value);
}

// ---- operators ------------------------------------------------------------------------

namespace {

SolidNode* arg_node(const ArgSlot& a) { return solid_node_of(a.value); }

void push_solid(Interpreter* ip, SolidNode* n) { push_value(ip, Solidtyp, &n); }

// A new CSG node over the operands (their references pass into it).
void make_csg(Interpreter* ip, int32_t kind, SolidNode* left, SolidNode* right) {
    // Operands of depth 3 and 5 give 6; a null operand counts as depth 0.
    int32_t depth = 1 + std::max(left ? left->depth : 0, right ? right->depth : 0);
    // A tree past kMaxSolidDepth is refused like a failed allocation: both operands are released,
    // 166 is reported and nothing is pushed.
    SolidNode* n = depth > kMaxSolidDepth ? nullptr : new_solid_node();
    if (!n) {
        release_solid_node(left);
        release_solid_node(right);
        report_error(ip, 166);
        return;
    }
    n->kind = kind;
    n->left = left;
    n->right = right;
    n->depth = depth;
    push_solid(ip, n);
}

ZQ_HANDLER(solid_group1) { make_csg(ip, SOLID_GROUP, arg_node(args[0]), nullptr); }
template <int32_t K>
ZQ_HANDLER(solid_csg) {
    make_csg(ip, K, arg_node(args[0]), arg_node(args[1]));
}

ZQ_HANDLER(solid_select) {
    SolidNode* n = arg_node(args[0]);
    bool b = load_arg<unsigned char>(args[1]) != 0;
    SolidNode* r = n;
    // On an inner node, true picks the right operand when there is one and otherwise the left,
    // false always the left; a leaf or null selects itself.
    if (n && !n->is_leaf) r = b && n->right ? n->right : n->left;
    // Retain before release: if n holds the only reference, releasing it first would free r along
    // with it.
    retain_solid(r);
    release_solid_node(n);
    push_solid(ip, r);
}

// A product Map of two transform factors (each a Map or a plain Transform,
// given as argument slots); the references of Map factors pass into it.
MapNode* product_map(ArgSlot first, ArgSlot second, Interpreter* ip) {
    ArgSlot slots[2] = {first, second};
    // The two factor slots give the product in the order passed; mark_position3_operand is applied
    // to every product made here.
    MapNode* m = make_map(Transformtyp, 2, slots, 0, compose_transform, ip, nullptr, "*", 1);
    if (m) mark_position3_operand(m);
    return m;
}

// Applies the factor (a Transform, or a Map of one, whose reference passes
// in) to n: after n's own transform when `after`, else before it.
void apply_factor(Interpreter* ip, SolidNode* n, ArgSlot factor, bool after) {
    // Three cases: a node without a transform stores the factor as is, two plain Transforms are
    // multiplied into the inline transform, and a Map on either side makes the old transform an
    // operand of a product Map. The node is changed in place and pushed again.
    bool factor_is_map = factor.type == Maptyp;
    if (n->transform_type == 0) {
        if (factor_is_map) {
            n->transform_map = map_node_of(factor.value);
            n->transform_type = Maptyp;
        } else {
            n->transform = load_value<Transform>(factor.value);
            n->transform_type = Transformtyp;
        }
        push_solid(ip, n);
        return;
    }
    if (n->transform_type == Transformtyp && !factor_is_map) {
        Transform t = load_value<Transform>(factor.value);
        Transform r = n->transform;
        r.affine = t.affine & n->transform.affine;
        TrfRegisters.affine = r.affine;
        // after puts the factor on the left, so T * S gives T·old and S * T gives old·T, matching
        // the written order.
        if (after)
            trf_multiply(r.m, t.m, n->transform.m);
        else
            trf_multiply(r.m, n->transform.m, t.m);
        n->transform = r;
        push_solid(ip, n);
        return;
    }
    // A Map on either side: the node's transform becomes the product Map.
    unsigned char old_map[8];
    ArgSlot old;
    // A Map transform goes in as its pointer so its reference moves into the product; a plain one
    // as the address of the inline transform.
    if (n->transform_type == Maptyp) {
        store_map_value(old_map, n->transform_map);
        old = ArgSlot{static_cast<int16_t>(Maptyp), old_map};
    } else {
        old = ArgSlot{static_cast<int16_t>(Transformtyp), reinterpret_cast<unsigned char*>(&n->transform)};
    }
    MapNode* m = after ? product_map(factor, old, ip) : product_map(old, factor, ip);
    // When no product Map is made, the factor Map and the node are released and nothing is pushed.
    if (!m) {
        if (factor_is_map) release_map_node(map_node_of(factor.value));
        release_solid_node(n);
        return;
    }
    n->transform_map = m;
    n->transform_type = Maptyp;
    push_solid(ip, n);
}

ZQ_HANDLER(transform_times_solid) {
    apply_factor(ip, arg_node(args[1]), args[0], true);
}
ZQ_HANDLER(solid_times_transform) {
    apply_factor(ip, arg_node(args[0]), args[1], false);
}

// The Map factor as a Map of Transform: converted when it yields another type.
MapNode* transform_map_of(MapNode* m, Interpreter* ip) {
    // A Map already yielding Transform is used itself, and a null m comes back null. Otherwise the
    // first conversion to Transform from the Map's result type wraps it in a one-operand Map; with
    // no such conversion 149 is reported and null returned.
    if (!m || m->result_type == Transformtyp) return m;
    for (ConversionNode* c = type_record(Transformtyp).conversions; c; c = c->next) {
        if (c->source != m->result_type || !c->convert) continue;
        unsigned char v[8];
        store_map_value(v, m);
        ArgSlot slot{static_cast<int16_t>(Maptyp), v};
        return make_map(Transformtyp, 1, &slot, 0, c->convert, ip, nullptr, nullptr, 0);
    }
    report_error(ip, 149);
    return nullptr;
}

void map_factor(Interpreter* ip, SolidNode* n, MapNode* m, bool after) {
    MapNode* t = transform_map_of(m, ip);
    // A null result, including for a null Map, releases both arguments and pushes nothing.
    if (!t) {
        release_map_node(m);
        release_solid_node(n);
        return;
    }
    unsigned char v[8];
    store_map_value(v, t);
    apply_factor(ip, n, ArgSlot{static_cast<int16_t>(Maptyp), v}, after);
}

ZQ_HANDLER(map_times_solid) { map_factor(ip, arg_node(args[1]), map_node_of(args[0].value), true); }
ZQ_HANDLER(solid_times_map) { map_factor(ip, arg_node(args[0]), map_node_of(args[1].value), false); }

// ---- built-ins ------------------------------------------------------------------------

ZQ_HANDLER(solid_prim) {
    SolidNode* n = new_solid_node();
    if (!n) {
        report_error(ip, 166);
        return;
    }
    n->is_leaf = 1;
    // The kind is stored without a check; print_solid shows a kind it does not name as "bla".
    n->kind = load_arg<int32_t>(args[0]);
    push_solid(ip, n);
}

ZQ_HANDLER(solid_transform_of) {
    SolidNode* n = arg_node(args[0]);
    // A Map transform is pushed as the Map itself with a reference of its own, though trfof is
    // registered with a Transform result; a plain node gives its inline transform and a null node
    // the identity.
    if (n && n->transform_type == Maptyp) {
        MapNode* m = n->transform_map;
        retain_map_node(m);
        release_solid_node(n);
        push_value(ip, Maptyp, &m);
        return;
    }
    Transform t = n ? n->transform : identity_transform();
    release_solid_node(n);
    push_value(ip, Transformtyp, &t);
}

// The attribute slot `i` of n, or null after raising 178 or 179.
ListCell** attribute_slot(Interpreter* ip, SolidNode* n, int32_t i, bool leaf) {
    // The index is checked before the node: 6 is a valid leaf slot but raises 178 as a node slot,
    // and a leaf slot asked of an inner node raises 179.
    if (i < 0 || i >= (leaf ? kLeafAttrCount : kNodeAttrCount)) {
        report_error(ip, 178);
        return nullptr;
    }
    if (!n) {
        report_error(ip, 179);
        return nullptr;
    }
    if (!leaf) return &n->node_attrs[i];
    if (!n->is_leaf) {
        report_error(ip, 179);
        return nullptr;
    }
    return &n->leaf_attrs[i];
}

template <bool Leaf>
ZQ_HANDLER(solid_get_attr) {
    SolidNode* n = arg_node(args[0]);
    ListCell** slot = attribute_slot(ip, n, load_arg<int32_t>(args[1]), Leaf);
    ListCell* c = slot ? *slot : nullptr;
    // Taking the list's reference before the node is released keeps it alive when n was its last
    // owner; after an error nothing is pushed.
    if (slot) retain_cell(c);
    release_solid_node(n);
    if (slot) push_list(ip, c);
}

template <bool Leaf>
ZQ_HANDLER(solid_put_attr) {
    SolidNode* n = arg_node(args[0]);
    ListCell* c = list_value(args[2].value);
    ListCell** slot = attribute_slot(ip, n, load_arg<int32_t>(args[1]), Leaf);
    if (!slot) {
        if (c) release_cell(c);
        release_solid_node(n);
        return;
    }
    // The slot takes over the argument's reference and the old list is released; the node itself
    // is modified in place.
    if (*slot) release_cell(*slot);
    *slot = c;
    push_solid(ip, n);
}

}  // namespace

void register_solid_operators() {
    const int S = Solidtyp, T = Transformtyp, M = Maptyp;
    // Only the one-operand + passes true first. Intersection * is registered at 70, above the 60
    // of +, ++, +- and -, and the same * also covers the four factor combinations, told apart by
    // operand types.
    define_operator(true, "+", 999, S, {S}, solid_group1, nullptr, TAG_NO_LIFT);
    define_operator(false, "+", 60, S, {S, S}, solid_csg<SOLID_GROUP>, nullptr, TAG_NO_LIFT);
    define_operator(false, "++", 60, S, {S, S}, solid_csg<SOLID_UNION>, nullptr, TAG_NO_LIFT);
    define_operator(false, "+-", 60, S, {S, S}, solid_csg<SOLID_OVERLAY>, nullptr, TAG_NO_LIFT);
    define_operator(false, "-", 60, S, {S, S}, solid_csg<SOLID_SUBTRACT>, nullptr, TAG_NO_LIFT);
    define_operator(false, "*", 70, S, {S, S}, solid_csg<SOLID_INTERSECT>, nullptr, TAG_NO_LIFT);
    define_operator(false, "'", 160, S, {S, Booltyp}, solid_select, nullptr, TAG_NO_LIFT);
    define_operator(false, "*", 70, S, {T, S}, transform_times_solid, nullptr, TAG_NO_LIFT);
    define_operator(false, "*", 70, S, {S, T}, solid_times_transform, nullptr, TAG_NO_LIFT);
    define_operator(false, "*", 70, S, {M, S}, map_times_solid, nullptr, TAG_NO_LIFT);
    define_operator(false, "*", 70, S, {S, M}, solid_times_map, nullptr, TAG_NO_LIFT);
}

void register_solid_functions() {
    const int S = Solidtyp, I = Inttyp, L = Listtyp;
    define_function("prim", S, 1, 1, {I}, solid_prim, nullptr, TAG_NO_LIFT);
    define_function("trfof", Transformtyp, 1, 1, {S}, solid_transform_of, nullptr, TAG_NO_LIFT);
    define_function("getnatr", L, 2, 2, {S, I}, solid_get_attr<false>, nullptr, TAG_NO_LIFT);
    define_function("getlatr", L, 2, 2, {S, I}, solid_get_attr<true>, nullptr, TAG_NO_LIFT);
    define_function("putnatr", S, 3, 3, {S, I, L}, solid_put_attr<false>, nullptr, TAG_NO_LIFT);
    define_function("putlatr", S, 3, 3, {S, I, L}, solid_put_attr<true>, nullptr, TAG_NO_LIFT);
}

void register_solid_type() {
    // The 8-byte value is the SolidNode pointer that solid_node_of reads.
    Solidtyp = register_type("Solid", 8, release_solid, print_solid, visit_solid, copy_solid, false);
}
