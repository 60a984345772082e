// Map utilities: constant and print nodes, the conditional Map, transformed
// and rasterised Maps, and the built-ins that look into or edit a node.
#include "maps/map_utilities.h"

#include <cstddef>
#include <cstring>

#include "core/base_types.h"
#include "core/interpreter.h"
#include "core/type_indices.h"
#include "core/typetable.h"

namespace {

// Turns the node into an 8-byte Map value and pushes it, so the caller's reference to the node
// becomes the stack slot's; map_argument_operator therefore retains a child before handing it
// here.
void push_node(Interpreter* ip, MapNode* node) {
    unsigned char value[8];
    store_map_value(value, node);
    push_value(ip, Maptyp, value);
}

// A handle type is a registered type (1 to type_table.count) whose record has a release function;
// map_builtin and maprint_builtin refuse such plain values with 149.
bool is_handle_type(int type) { return type > 0 && type <= type_table.count && type_record(type).release; }

// The type a value stands for: a Map's result type (0 for a null Map), any
// other value's own type.
int standing_type(const ArgSlot& slot) {
    // Example: a Real gives Realtyp, and a Map whose result is Real gives Realtyp too, so condmap
    // and setmap compare values by what they stand for, not by whether they are Maps.
    if (slot.type != Maptyp) return slot.type;
    MapNode* node = map_node_of(slot.value);
    return node ? node->result_type : 0;
}

// Used on error paths where the handler keeps none of its arguments.
void release_arguments(int argc, ArgSlot* args) {
    for (int i = 0; i < argc; ++i) release_value(args[i].type, args[i].value);
}

// The node of a Map argument; a null Map is refused with 228 (the caller
// releases its other arguments).
MapNode* node_argument(ArgSlot& slot, Interpreter* ip) {
    MapNode* node = map_node_of(slot.value);
    if (!node) report_error(ip, 228);
    return node;
}

// Pushes a copy of a value that something else keeps holding: a handle
// value gains the reference the stack slot will own.
void push_held_value(Interpreter* ip, int type, unsigned char* value) {
    // With an error already pending, nothing is retained or pushed.
    if (error_pending(ip)) return;
    retain_value(type, value);
    push_value(ip, type, value);
}

// The coordinate that a trfmap form replaces, by the type of its point.
struct MovedCoordinate {
    int32_t bit;
    unsigned char* field;
    size_t size;
};

// The dependency bit, address and byte size of the MapDomain field that trfmap overwrites. Any
// point type other than Int2 or Real2 is taken as Real3. The address comes from offsetof, so
// callers can save, overwrite and restore the field with memcpy.
MovedCoordinate moved_coordinate(int point_type) {
    auto* domain = reinterpret_cast<unsigned char*>(&MapDomain);
    if (point_type == Int2typ) return {DEP_PIXEL, domain + offsetof(MapDomainRecord, pixel), sizeof(Int2)};
    if (point_type == Real2typ)
        return {DEP_POSITION2, domain + offsetof(MapDomainRecord, position2), sizeof(Real2)};
    return {DEP_POSITION3, domain + offsetof(MapDomainRecord, position3), sizeof(Real3)};
}

}  // namespace

// ---- constant Maps ------------------------------------------------------------------

void constant_map_eval(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    // Copies type_size(result_type) bytes; with no result buffer or no node it does nothing.
    if (result && node) std::memcpy(result, args[0].value, type_size(node->result_type));
}

void constant_map_rule(MapNode*, int, int, int, ArgSlot* slots, Interpreter*) {
    // The derivative of a constant is Real 0.0 whatever bit or component is asked for.
    slots[0].type = static_cast<int16_t>(Realtyp);
    write_real(slots[0].value, 0.0);
}

MapNode* make_constant_map(int type, unsigned char* value, Interpreter* ip) {
    ArgSlot slot{static_cast<int16_t>(type), value};
    // One argument, the constant evaluator, the zero derivative rule and the name "Map".
    return make_map(type, 1, &slot, 0, constant_map_eval, ip, constant_map_rule, "Map", 0);
}

void map_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    int t = args[0].type;
    if (t == Maptyp) {
        // No retain: the argument's reference passes straight to the pushed result.
        push_value(ip, Maptyp, args[0].value);  // a Map stays itself
        return;
    }
    // Other plain values become a constant Map that takes over the value's reference.
    if (is_handle_type(t)) {
        release_value(t, args[0].value);
        report_error(ip, 149);
        return;
    }
    MapNode* node = make_constant_map(t, args[0].value, ip);
    // make_constant_map leaves the value with the caller on failure, so it is released here.
    if (!node) {
        release_value(t, args[0].value);
        return;
    }
    push_node(ip, node);
}

// ---- print nodes ------------------------------------------------------------------------

void print_map_eval(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    int t = args[0].type;
    // Prints only for a registered type that has a print function; a type outside 1 to
    // type_table.count prints nothing, but the value is still copied.
    if (t > 0 && t <= type_table.count)
        if (PrintFn print = type_record(t).print) print(args[0].value);
    if (result && node) std::memcpy(result, args[0].value, type_size(node->result_type));
}

void maprint_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    int t = args[0].type;
    // Maps are let through even if Maptyp is a handle type; only non-Map handle values are
    // refused.
    if (t != Maptyp && is_handle_type(t)) {
        release_value(t, args[0].value);
        report_error(ip, 149);
        return;
    }
    // A null Map stands for no type: make_map refuses it (195).
    MapNode* node = make_map(standing_type(args[0]), 1, args, 0, print_map_eval, ip, nullptr, nullptr, 0);
    if (!node) {
        release_value(t, args[0].value);
        return;
    }
    push_node(ip, node);
}

// ---- conditional Maps ------------------------------------------------------------------------

void condmap_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // Example: a Real then-branch with a Map-of-Real else-branch passes; a Real with an Int gives
    // 176. The condition must stand for Bool, Int or Real (else 147), and that check wins when
    // both fail.
    int k = standing_type(args[0]);
    int then_type = standing_type(args[1]);
    int else_type = standing_type(args[2]);
    if (k != Booltyp && k != Inttyp && k != Realtyp)
        report_error(ip, 147);
    else if (then_type != else_type)
        report_error(ip, 176);
    if (error_pending(ip)) {
        release_arguments(argc, args);
        return;
    }
    MapNode* node = make_map(then_type, 3, args, 0, conditional_map_eval, ip, nullptr, "?:", 1);
    if (!node) {
        release_arguments(argc, args);
        return;
    }
    // The branches are the evaluator's to evaluate, and only the chosen one.
    node->children[1].skip = 1;
    // With both branches skipped, the node's own evaluation does not compute them up front.
    node->children[2].skip = 1;
    push_node(ip, node);
}

void conditional_map_eval(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor,
                          Interpreter* ip) {
    if (!node) return;
    bool then_branch;
    // Example: a Real -0.0 equals 0.0 and picks the else-branch; NaN compares unequal and picks
    // the then-branch.
    if (args[0].type == Realtyp)
        then_branch = !(read_real(args[0].value) == 0.0);  // NaN chooses the then-branch
    else if (args[0].type == Booltyp)
        then_branch = args[0].value[0] != 0;
    else
        then_branch = read_int(args[0].value) != 0;
    int chosen = then_branch ? 1 : 2;
    // A Map branch is evaluated into its own argument slot, so args[chosen].value then holds its
    // current value; a plain branch value is already there.
    if (MapNode* branch = node->children[chosen].child)
        eval_map_node(branch, args[chosen].value, visitor, ip);
    // With no result buffer the node still keeps its argument, so the pushed copy gains its own
    // reference.
    if (result)
        std::memcpy(result, args[chosen].value, type_size(node->result_type));
    else
        push_held_value(ip, node->result_type, args[chosen].value);
}

// ---- transformed Maps ------------------------------------------------------------------------

int trfmap_result_type(int, int16_t* types) { return types[0]; }

void trfmap_node_hook(MapNode* node) {
    // Nodes with fewer than two arguments are left untouched.
    if (!node || node->argc < 2) return;
    MovedCoordinate moved = moved_coordinate(node->args[1].type);
    MapNode* m = node->children[0].child;
    // Only the Real2 form of a Map that reads pixels is wrapped; Int2 and Real3 forms use m as it
    // is.
    if (m && moved.bit == DEP_POSITION2 && (m->dependency_flags & DEP_PIXEL)) {
        // A raster read at a 2D position: resample it. The hook has no
        // interpreter to report on; a wrapper that cannot be made leaves the
        // child null, which the evaluator reads as zeros.
        unsigned char value[8];
        store_map_value(value, m);
        wrap_raster_resample(value, nullptr);
        m = map_node_of(value);
        node->children[0].child = m;
    }
    node->children[0].skip = 1;
    MapNode* point = node->children[1].child;
    int32_t m_flags = m ? m->dependency_flags : 0;
    int32_t point_flags = point ? point->dependency_flags : 0;
    // Example: for a Real2 point, m's DEP_POSITION2 bit is dropped, because the node supplies that
    // coordinate, and all of p's flags are added.
    node->dependency_flags = (m_flags & ~moved.bit) | point_flags;
}

void trfmap_builtin(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor,
                    Interpreter* ip) {
    MovedCoordinate moved = moved_coordinate(args[1].type);
    // Sized for Real3, the largest of the three moved fields.
    unsigned char saved[sizeof(Real3)];
    if (result && node) {
        // Evaluator of a transformed Map: p's value is in argument 1.
        MapNode* m = node->children[0].child;
        int size = type_size(node->result_type);
        if (!m) {
            std::memset(result, 0, size);
            return;
        }
        int32_t saved_mask = visitor ? visitor->mask : 0;
        // The moved bit stays in the visitor's mask only while m is evaluated; the old mask is put
        // back afterwards.
        if (visitor) visitor->mask |= moved.bit;
        std::memcpy(saved, moved.field, moved.size);
        std::memcpy(moved.field, args[1].value, moved.size);
        if (!eval_map_if_needed(m, nullptr, visitor, ip)) run_map_evaluator(m, visitor, ip);
        // The domain field is restored before returning, so nodes evaluated later see the
        // coordinate unchanged.
        std::memcpy(moved.field, saved, moved.size);
        if (visitor) visitor->mask = saved_mask;
        std::memcpy(result, m->result_buffer, size);
        return;
    }
    // Called directly with a plain point: evaluate m's whole graph there.
    MapNode* m = node_argument(args[0], ip);
    if (!m) return;
    std::memcpy(saved, moved.field, moved.size);
    std::memcpy(moved.field, args[1].value, moved.size);
    eval_map(m, nullptr, ip);
    std::memcpy(moved.field, saved, moved.size);
    push_held_value(ip, m->result_type, m->result_buffer);
    release_map(args[0].value);
}

// ---- rasterised Maps ------------------------------------------------------------------------------

void realm_point_builtin(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    Int2 p;
    std::memcpy(&p, args[0].value, sizeof p);
    // Example: pixel (3, 5) in a node of raster size (10, 20) gives (0.3, 0.25); a direct call
    // divides by (1, 1) and gives (3.0, 5.0).
    Int2 size = result && node ? node->raster_size : Int2{1, 1};
    Real2 r{};
    r.x = p.x / static_cast<double>(size.x);
    r.y = p.y / static_cast<double>(size.y);
    if (result)
        std::memcpy(result, &r, sizeof r);
    else
        push_value(ip, Real2typ, &r);
}

void realm_map_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapNode* m = map_node_of(args[0].value);
    // Only a Map whose result is Real is accepted; a null Map or any other result type gives 228.
    if (!m || m->result_type != Realtyp) {
        release_arguments(argc, args);
        report_error(ip, 228);
        return;
    }
    Int2 size;
    std::memcpy(&size, args[1].value, sizeof size);
    MapNode* node = make_map(Realtyp, 1, args, 0, rasterised_map_eval, ip, nullptr, nullptr, 0);
    if (!node) {
        release_arguments(argc, args);
        return;
    }
    // The node now depends on the pixel instead of position2, since its evaluator derives
    // position2 from the pixel.
    node->dependency_flags = (node->dependency_flags & ~DEP_POSITION2) | DEP_PIXEL;
    node->raster_size = size;
    // The child is read at the pixel's position, which only the evaluator sets.
    node->children[0].skip = 1;
    push_node(ip, node);
}

void rasterised_map_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip) {
    if (!node) return;
    MapNode* child = node->children[0].child;
    int32_t saved_mask = visitor ? visitor->mask : 0;
    if (visitor) visitor->mask |= DEP_POSITION2;
    Real2 position{};
    // Example: pixel (4, 2) with raster size (8, 8) sets position2 to (0.5, 0.25) before the child
    // is evaluated.
    position.x = MapDomain.pixel.x / static_cast<double>(node->raster_size.x);
    position.y = MapDomain.pixel.y / static_cast<double>(node->raster_size.y);
    MapDomain.position2 = position;  // left as set: callers may read it afterwards
    if (child)
        eval_map_node(child, result, visitor, ip);
    else if (result)
        std::memset(result, 0, type_size(node->result_type));
    // The mask is restored; MapDomain.position2 is not.
    if (visitor) visitor->mask = saved_mask;
}

// ---- looking into nodes --------------------------------------------------------------------------------

void evalmap_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapNode* m = node_argument(args[0], ip);
    if (!m) return;
    // The value is pushed before release_map, because releasing the last reference could otherwise
    // drop the node whose result_buffer is being read.
    eval_map(m, nullptr, ip);
    push_held_value(ip, m->result_type, m->result_buffer);
    release_map(args[0].value);
}

void pars_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapNode* m = node_argument(args[0], ip);
    if (!m) return;
    // Read before the release, for the same reason as in evalmap.
    int32_t n = m->argc;
    release_map(args[0].value);
    push_value(ip, Inttyp, &n);
}

void typeofmap_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapNode* m = node_argument(args[0], ip);
    if (!m) return;
    int32_t t = m->result_type;
    release_map(args[0].value);
    push_value(ip, Inttyp, &t);
}

void idep_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapNode* m = node_argument(args[0], ip);
    if (!m) return;
    // With a second argument the flags are set first, so the returned flags are those just set.
    if (argc > 1) set_map_dependency_flags(m, read_int(args[1].value));
    int32_t flags = m->dependency_flags;
    release_map(args[0].value);
    push_value(ip, Inttyp, &flags);
}

void map_argument_operator(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapNode* m = map_node_of(args[0].value);
    int32_t i = read_int(args[1].value);
    // The index must lie in 0 to argc - 1; otherwise, or for a null Map, the Map is released and
    // 267 raised.
    if (!m || i < 0 || i >= m->argc) {
        release_map(args[0].value);
        report_error(ip, 267);
        return;
    }
    // A Map argument is pushed as its child node with a new reference; a plain argument is pushed
    // as a retained copy of the stored value.
    if (MapNode* child = m->children[i].child) {
        retain_map_node(child);
        push_node(ip, child);
    } else {
        push_held_value(ip, m->args[i].type, m->args[i].value);
    }
    release_map(args[0].value);
}

void setmap_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapNode* m = map_node_of(args[0].value);
    // Without a third argument, argument 0 is replaced.
    int32_t i = argc > 2 ? read_int(args[2].value) : 0;
    int code = 0;
    if (!m)
        code = 228;
    else if (i < 0 || i >= m->argc)
        code = 267;
    else if (standing_type(args[1]) != m->args[i].type)
        code = 228;
    if (code) {
        release_value(args[1].type, args[1].value);
        release_map(args[0].value);
        report_error(ip, code);
        return;
    }
    MapNode* child = args[1].type == Maptyp ? map_node_of(args[1].value) : nullptr;
    set_map_argument(m, i, args[1], ip);
    // Refusal is detected by the child slot not holding the new node after the call.
    if (child && m->children[i].child != child) {
        // Refused (the new child would have m below it: error raised); the
        // value is still ours.
        release_map(args[1].value);
        release_map(args[0].value);
        return;
    }
    // m itself is returned, its argument's reference moving to the stack.
    push_value(ip, Maptyp, args[0].value);  // the reference passes on
}

void islikemap_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapNode* a = map_node_of(args[0].value);
    MapNode* b = map_node_of(args[1].value);
    // Alike means the same evaluator function; a null Map on either side gives false.
    unsigned char like = a && b && a->evaluator == b->evaluator;
    release_map(args[0].value);
    release_map(args[1].value);
    push_value(ip, Booltyp, &like);
}

void isequalmap_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // Compares node identity, so two null Maps compare equal.
    unsigned char same = map_node_of(args[0].value) == map_node_of(args[1].value);
    release_map(args[0].value);
    release_map(args[1].value);
    push_value(ip, Booltyp, &same);
}
