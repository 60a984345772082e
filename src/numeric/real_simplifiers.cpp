/*
 * Folds and prunes the lifted Real operators + - * / ^ while Map expressions are built, and builds
 * the Real nodes that the simplifiers and derivative rules share. Each simplifier first reads both
 * slots through constant_operand. Two constants fold into one Real, and a neutral constant drops
 * out with its reference released. Otherwise make_real_node takes over both operand references as
 * children of a new node written into the first slot. node_kind supplies the evaluator, rule,
 * name, form and arity of each node kind, and fill_simplifier_table hooks the five simplifiers
 * into the table that call_builtin consults.
 */
#include "numeric/real_simplifiers.h"

#include <cmath>
#include <cstring>

#include "core/base_types.h"
#include "core/call_builtin.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/math_functions.h"
#include "numeric/number_operators.h"
#include "numeric/real_derivatives.h"

namespace {

// Overwrites only the type and the value bytes, so any reference the slot held must be released
// before this call.
void set_real(ArgSlot& s, double v) {
    s.type = static_cast<int16_t>(Realtyp);
    write_real(s.value, v);
}

// Moves a Real or Map result (type and bytes) into another slot's buffer.
void move_slot(ArgSlot& to, const ArgSlot& from) {
    // Moving a slot onto itself would change nothing, so it returns at once.
    if (&to == &from) return;
    to.type = from.type;
    // A Map's reference moves with its bytes, with no retain or release, so the source slot must
    // not be released afterwards.
    std::memmove(to.value, from.value, static_cast<size_t>(type_size(from.type)));
}

// The constant Map is the node the built-in `Map` makes from a plain value:
// named "Map", function form, one plain argument that it copies. Its name is
// what identifies it, as in the expression text.
bool is_constant_map(const MapNode* n) {
    // A null node is not constant. A null child in the first child record means the argument is a
    // plain value and not a sub-Map, so args[0] holds the value itself.
    return n && n->argc == 1 && n->operator_form == 0 && std::strcmp(n->display_name, "Map") == 0 &&
           n->children && n->children[0].child == nullptr;
}

// The pieces make_map needs for one Real node kind: the evaluator, the derivative rule, the
// display name, operator form (1) or function form (0), and the argument count.
struct NodeKind {
    BuiltinFn evaluator;
    DerivativeFn rule;
    const char* name;
    unsigned char operator_form;
    int argc;
};

// RealNode::square, like any value not listed in the switch, leaves the switch and gets the
// one-argument, function-form "sqr" node.
NodeKind node_kind(RealNode k) {
    switch (k) {
        case RealNode::sum: return {real_plus, sum_rule, "+", 1, 2};
        case RealNode::difference: return {real_minus, difference_rule, "-", 1, 2};
        case RealNode::product: return {real_times, product_rule, "*", 1, 2};
        case RealNode::quotient: return {real_divide, quotient_rule, "/", 1, 2};
        case RealNode::power: return {real_power, power_rule, "^", 1, 2};
        case RealNode::negation: return {real_unary_minus, negation_rule, "-", 1, 1};
        case RealNode::reciprocal: return {real_reciprocal, reciprocal_rule, "/", 1, 1};
        case RealNode::square: break;
    }
    return {math_sqr, square_rule, "sqr", 0, 1};
}

}  // namespace

// An Int comes back widened to double. A constant Map counts only when its result type and its
// argument type are both Real or both Int; for example, an Int Map(2) gives 2.0. Any other Map is
// treated as a variable operand.
bool constant_operand(const ArgSlot& slot, double* value) {
    if (slot.type == Realtyp) {
        *value = read_real(slot.value);
        return true;
    }
    if (slot.type == Inttyp) {
        *value = read_int(slot.value);
        return true;
    }
    if (slot.type == Maptyp) {
        const MapNode* n = map_node_of(slot.value);
        if (!is_constant_map(n)) return false;
        const ArgSlot& a = n->args[0];
        if (n->result_type == Realtyp && a.type == Realtyp) {
            *value = read_real(a.value);
            return true;
        }
        if (n->result_type == Inttyp && a.type == Inttyp) {
            *value = read_int(a.value);
            return true;
        }
    }
    return false;
}

void release_operand(ArgSlot& slot) { release_value(slot.type, slot.value); }

void make_real_node(RealNode kind, ArgSlot* operands, ArgSlot* out, Interpreter* ip) {
    NodeKind k = node_kind(kind);
    // The operands as Real node arguments. A Real node reads 8-byte Reals
    // from its argument places, so a plain Int becomes a Real and a Map of
    // Int is read through a conversion node, as a lifted call would.
    alignas(8) unsigned char bytes[2][8] = {};
    // Both argument places start as Real 0 in local 8-byte buffers. Only the first k.argc are
    // filled and passed, so a one-operand node never reads a[1].
    ArgSlot a[2] = {{static_cast<int16_t>(Realtyp), bytes[0]}, {static_cast<int16_t>(Realtyp), bytes[1]}};
    bool failed = false;
    for (int i = 0; i < k.argc; ++i) {
        const ArgSlot& o = operands[i];
        // An Int keeps the Real type of its place and is stored as its Real value, so Int 3
        // becomes Real 3.0.
        if (o.type == Inttyp) {
            write_real(bytes[i], read_int(o.value));
        } else if (o.type == Maptyp) {
            a[i].type = static_cast<int16_t>(Maptyp);
            // Copying the 8 handle bytes moves the operand's reference into the argument.
            std::memcpy(bytes[i], o.value, 8);
            MapNode* child = map_node_of(bytes[i]);
            // An Int-valued child is wrapped in a conversion node that takes the old handle as its
            // argument. After one wrap fails, later operands are still copied so that they can be
            // released, but they are not wrapped and no node is made.
            if (!failed && child && child->result_type == Inttyp) {
                ArgSlot w = {static_cast<int16_t>(Maptyp), bytes[i]};
                MapNode* conv = make_map(Realtyp, 1, &w, 0, convert_int_to_real, ip, nullptr, nullptr, 0);
                // The conversion node's handle replaces the child's handle in the same buffer, so
                // the child is now reachable only through the conversion node.
                if (conv)
                    store_map_value(bytes[i], conv);
                else
                    failed = true;
            }
        } else {
            a[i].type = o.type;
            std::memcpy(bytes[i], o.value, static_cast<size_t>(type_size(o.type)));
        }
    }
    MapNode* node = nullptr;
    if (!failed)
        node = make_map(Realtyp, k.argc, a, 0, k.evaluator, ip, k.rule, k.name, k.operator_form);
    // On failure every argument place is released, including conversion nodes already made, and
    // the result becomes Real 0.
    if (!node) {
        for (int i = 0; i < k.argc; ++i) release_value(a[i].type, a[i].value);
        set_real(*out, 0.0);
        return;
    }
    // *out is written last, which lets it be one of the operand slots, since the operands were
    // already copied into the local buffers.
    out->type = static_cast<int16_t>(Maptyp);
    store_map_value(out->value, node);
}

void make_function_node(BuiltinFn evaluator, DerivativeFn rule, const char* name, MapNode* operand,
                        ArgSlot* out, Interpreter* ip) {
    // The new node holds an extra reference, so the caller keeps its own. When making the node
    // fails, only that extra reference is dropped.
    retain_map_node(operand);
    alignas(8) unsigned char bytes[8];
    store_map_value(bytes, operand);
    ArgSlot a = {static_cast<int16_t>(Maptyp), bytes};
    MapNode* node = make_map(Realtyp, 1, &a, 0, evaluator, ip, rule, name, 0);
    if (!node) {
        release_map_node(operand);
        set_real(*out, 0.0);
        return;
    }
    out->type = static_cast<int16_t>(Maptyp);
    store_map_value(out->value, node);
}

// ---- simplifiers -----------------------------------------------------------------

void simplify_add(ArgSlot* s, Interpreter* ip) {
    double a = 0.0, b = 0.0;
    bool ca = constant_operand(s[0], &a), cb = constant_operand(s[1], &b);
    // For example, 2 + 3 folds to Real 5, m + 2 builds a sum node, and 0 + m or m + 0 leaves m
    // alone.
    if (ca && cb) {
        release_operand(s[0]);
        release_operand(s[1]);
        set_real(s[0], a + b);
    } else if (ca && a == 0.0) {
        release_operand(s[0]);
        // After the zero is released, the Map's bytes and its reference move into the first slot.
        move_slot(s[0], s[1]);
    } else if (cb && b == 0.0) {
        // The first operand already sits in the first slot and is the result, so only the zero is
        // released.
        release_operand(s[1]);
    } else {
        make_real_node(RealNode::sum, s, &s[0], ip);
    }
}

void simplify_subtract(ArgSlot* s, Interpreter* ip) {
    double a = 0.0, b = 0.0;
    bool ca = constant_operand(s[0], &a), cb = constant_operand(s[1], &b);
    if (ca && cb) {
        release_operand(s[0]);
        release_operand(s[1]);
        set_real(s[0], a - b);
    } else if (ca && a == 0.0) {
        release_operand(s[0]);
        // 0 - m becomes a negation node over the second slot, written into the first.
        make_real_node(RealNode::negation, &s[1], &s[0], ip);
    } else if (cb && b == 0.0) {
        release_operand(s[1]);
    } else {
        make_real_node(RealNode::difference, s, &s[0], ip);
    }
}

void simplify_multiply(ArgSlot* s, Interpreter* ip) {
    double a = 0.0, b = 0.0;
    bool ca = constant_operand(s[0], &a), cb = constant_operand(s[1], &b);
    if (ca && cb) {
        release_operand(s[0]);
        release_operand(s[1]);
        set_real(s[0], a * b);
        return;
    }
    // 0 * m releases both operands and gives Real 0, whatever m is. 1 * m moves m into the first
    // slot.
    if (ca && (a == 0.0 || a == 1.0)) {
        release_operand(s[0]);
        if (a == 0.0) {
            release_operand(s[1]);
            set_real(s[0], 0.0);
        } else {
            move_slot(s[0], s[1]);
        }
        return;
    }
    // m * 0 gives Real 0. m * 1 leaves m where it already sits.
    if (cb && (b == 0.0 || b == 1.0)) {
        release_operand(s[1]);
        if (b == 0.0) {
            release_operand(s[0]);
            set_real(s[0], 0.0);
        }
        return;
    }
    make_real_node(RealNode::product, s, &s[0], ip);
}

void simplify_divide(ArgSlot* s, Interpreter* ip) {
    double a = 0.0, b = 0.0;
    bool ca = constant_operand(s[0], &a), cb = constant_operand(s[1], &b);
    if (ca && cb) {
        release_operand(s[0]);
        release_operand(s[1]);
        set_real(s[0], a / b);
    } else if (ca && a == 1.0) {
        release_operand(s[0]);
        make_real_node(RealNode::reciprocal, &s[1], &s[0], ip);
    } else if (cb && b == 1.0) {
        release_operand(s[1]);
    } else {
        make_real_node(RealNode::quotient, s, &s[0], ip);
    }
}

void simplify_power(ArgSlot* s, Interpreter* ip) {
    double a = 0.0, b = 0.0;
    bool ca = constant_operand(s[0], &a), cb = constant_operand(s[1], &b);
    if (ca && cb) {
        release_operand(s[0]);
        release_operand(s[1]);
        set_real(s[0], std::pow(a, b));
        return;
    }
    // 0 ^ m and 1 ^ m fold to the base itself, 0 or 1, and the exponent Map is released.
    if (ca && (a == 0.0 || a == 1.0)) {
        release_operand(s[0]);
        release_operand(s[1]);
        set_real(s[0], a);
        return;
    }
    // m ^ 0 gives Real 1. m ^ 1 leaves m in the first slot.
    if (cb && (b == 0.0 || b == 1.0)) {
        release_operand(s[1]);
        if (b == 0.0) {
            release_operand(s[0]);
            set_real(s[0], 1.0);
        }
        return;
    }
    make_real_node(RealNode::power, s, &s[0], ip);
}

// ---- operator pieces ------------------------------------------------------------

void mark_second_operand_lazy(MapNode* node) {
    // Sets the skip mark on the second child record. A node with fewer than two arguments or no
    // child records is left unchanged.
    if (node && node->argc >= 2 && node->children) node->children[1].skip = 1;
}

// The table is indexed by the operator's evaluator function. Only these five entries are set here.
void fill_simplifier_table() {
    simplifier_table[real_plus] = simplify_add;
    simplifier_table[real_minus] = simplify_subtract;
    simplifier_table[real_times] = simplify_multiply;
    simplifier_table[real_divide] = simplify_divide;
    simplifier_table[real_power] = simplify_power;
}
