#include "numeric/real_derivatives.h"

#include <cstdint>
#include <cstring>

#include "core/base_types.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/math_functions.h"
#include "numeric/number_operators.h"
#include "numeric/real_simplifiers.h"

namespace {

// Two operand slots with buffers of their own, for the simplifier calls and
// partial terms of a rule. Results are Reals or Maps: 8 bytes each.
struct Pair {
    alignas(8) unsigned char bytes[2][8] = {};
    ArgSlot s[2];
    Pair() {
        s[0] = {static_cast<int16_t>(Realtyp), bytes[0]};
        s[1] = {static_cast<int16_t>(Realtyp), bytes[1]};
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
};

void set_real(ArgSlot& s, double v) {
    s.type = static_cast<int16_t>(Realtyp);
    write_real(s.value, v);
}

void set_map(ArgSlot& s, MapNode* n) {
    s.type = static_cast<int16_t>(Maptyp);
    store_map_value(s.value, n);
}

// Moves a Real or Map (type and bytes) into another slot.
void move_slot(ArgSlot& to, const ArgSlot& from) {
    if (&to == &from) return;
    to.type = from.type;
    std::memmove(to.value, from.value, static_cast<size_t>(type_size(from.type)));
}

bool is_map(const ArgSlot& s) { return s.type == Maptyp; }

// The value of a derivative that is not a Map.
double real_of(const ArgSlot& s) {
    if (s.type == Inttyp) return read_int(s.value);
    return read_real(s.value);
}

bool is_real_equal(const ArgSlot& s, double v) { return !is_map(s) && real_of(s) == v; }

// A Map result with one more reference, or a Real, into a slot.
void put_retained(ArgSlot& s, MapNode* n) {
    retain_map_node(n);
    set_map(s, n);
}

// The node's child at a position, or null for a plain argument.
MapNode* child_at(const MapNode* node, int i) {
    if (!node || i >= node->argc || !node->children) return nullptr;
    return node->children[i].child;
}

// The value of the node's plain argument at a position.
double plain_at(const MapNode* node, int i) {
    const ArgSlot& a = node->args[i];
    if (a.type == Inttyp) return read_int(a.value);
    return read_real(a.value);
}

// A factor of a product term: a Map (a child, or a derivative Map) or a value
// (a plain argument, or a Real derivative).
struct Factor {
    MapNode* map;
    double value;
};

Factor argument_factor(const MapNode* node, int i) {
    MapNode* c = child_at(node, i);
    return c ? Factor{c, 0.0} : Factor{nullptr, plain_at(node, i)};
}

Factor slot_factor(const ArgSlot& s) {
    return is_map(s) ? Factor{map_node_of(s.value), 0.0} : Factor{nullptr, real_of(s)};
}

// x*y with the constant shortcuts of the product rule: two values multiply;
// a value 0 against a Map gives 0, a value 1 gives the Map; otherwise a
// product node (x, y), each Map gaining a reference.
void product_term(Factor x, Factor y, ArgSlot& out, Interpreter* ip) {
    if (!x.map && !y.map) {
        set_real(out, x.value * y.value);
        return;
    }
    if (!x.map || !y.map) {
        double v = x.map ? y.value : x.value;
        MapNode* m = x.map ? x.map : y.map;
        if (v == 0.0) {
            set_real(out, 0.0);
            return;
        }
        if (v == 1.0) {
            put_retained(out, m);
            return;
        }
    }
    Pair p;
    if (x.map)
        put_retained(p.s[0], x.map);
    else
        set_real(p.s[0], x.value);
    if (y.map)
        put_retained(p.s[1], y.map);
    else
        set_real(p.s[1], y.value);
    make_real_node(RealNode::product, p.s, &out, ip);
}

// Whether slots[1] may be written. The interpreter's argument slots end
// after maxpars entries; arrays of other callers are taken to be deep enough.
// A graph whose chain of second operands runs past the end is refused with
// error 228 rather than written past the slots.
bool second_slot_available(ArgSlot* slots, Interpreter* ip) {
    if (!ip || !ip->caller.args || ip->caller.slot_count <= 0) return true;
    auto begin = reinterpret_cast<uintptr_t>(ip->caller.args);
    auto end = reinterpret_cast<uintptr_t>(ip->caller.args + ip->caller.slot_count);
    auto p = reinterpret_cast<uintptr_t>(slots);
    if (p < begin || p >= end) return true;
    if (p + sizeof(ArgSlot) < end) return true;
    report_error(ip, 228);
    set_real(slots[0], 0.0);
    return false;
}

void additive_rule(bool subtract, MapNode* node, int bit, int component, int value_component,
                   ArgSlot* slots, Interpreter* ip) {
    if (!second_slot_available(slots, ip)) return;
    child_derivative(node, 0, bit, component, value_component, &slots[0], ip);
    child_derivative(node, 1, bit, component, value_component, &slots[1], ip);
    bool r0 = !is_map(slots[0]), r1 = !is_map(slots[1]);
    if (r0 && r1) {
        double a = real_of(slots[0]), b = real_of(slots[1]);
        set_real(slots[0], subtract ? a - b : a + b);
    } else if (r0 && real_of(slots[0]) == 0.0) {
        if (subtract)
            make_real_node(RealNode::negation, &slots[1], &slots[0], ip);
        else
            move_slot(slots[0], slots[1]);
    } else if (r1 && real_of(slots[1]) == 0.0) {
        // da stays in slot 0.
    } else if (subtract) {
        simplify_subtract(slots, ip);
    } else {
        simplify_add(slots, ip);
    }
}

}  // namespace

void child_derivative(MapNode* node, int position, int bit, int component, int value_component,
                      ArgSlot* slot, Interpreter* ip) {
    MapNode* c = child_at(node, position);
    if (c && c->derivative_rule && (c->dependency_flags & bit))
        c->derivative_rule(c, bit, component, value_component, slot, ip);
    else
        set_real(*slot, 0.0);
}

// ---- operators --------------------------------------------------------------------

void negation_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                   Interpreter* ip) {
    child_derivative(node, 0, bit, component, value_component, &slots[0], ip);
    if (is_map(slots[0]))
        make_real_node(RealNode::negation, &slots[0], &slots[0], ip);
    else
        set_real(slots[0], real_negate(real_of(slots[0])));
}

void reciprocal_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                     Interpreter* ip) {
    child_derivative(node, 0, bit, component, value_component, &slots[0], ip);
    if (is_real_equal(slots[0], 0.0)) {
        set_real(slots[0], 0.0);
        return;
    }
    // (1/u)^2 as a square node of this very node.
    Pair p;
    retain_map_node(node);
    set_map(p.s[1], node);
    make_real_node(RealNode::square, &p.s[1], &p.s[1], ip);
    if (is_real_equal(slots[0], 1.0)) {
        make_real_node(RealNode::negation, &p.s[1], &slots[0], ip);
        return;
    }
    move_slot(p.s[0], slots[0]);
    simplify_multiply(p.s, ip);
    make_real_node(RealNode::negation, &p.s[0], &slots[0], ip);
}

void sum_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
              Interpreter* ip) {
    additive_rule(false, node, bit, component, value_component, slots, ip);
}

void difference_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                     Interpreter* ip) {
    additive_rule(true, node, bit, component, value_component, slots, ip);
}

void product_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                  Interpreter* ip) {
    if (!second_slot_available(slots, ip)) return;
    child_derivative(node, 0, bit, component, value_component, &slots[0], ip);
    child_derivative(node, 1, bit, component, value_component, &slots[1], ip);
    Pair t;
    product_term(argument_factor(node, 0), slot_factor(slots[1]), t.s[0], ip);  // u*dv
    product_term(slot_factor(slots[0]), argument_factor(node, 1), t.s[1], ip);  // du*v
    release_operand(slots[0]);
    release_operand(slots[1]);
    bool r0 = !is_map(t.s[0]), r1 = !is_map(t.s[1]);
    if (r0 && r1)
        set_real(slots[0], real_of(t.s[0]) + real_of(t.s[1]));
    else if (r0 && real_of(t.s[0]) == 0.0)
        move_slot(slots[0], t.s[1]);
    else if (r1 && real_of(t.s[1]) == 0.0)
        move_slot(slots[0], t.s[0]);
    else
        make_real_node(RealNode::sum, t.s, &slots[0], ip);
}

void quotient_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                   Interpreter* ip) {
    if (!second_slot_available(slots, ip)) return;
    child_derivative(node, 0, bit, component, value_component, &slots[0], ip);
    child_derivative(node, 1, bit, component, value_component, &slots[1], ip);
    Pair t;
    product_term(slot_factor(slots[0]), argument_factor(node, 1), t.s[0], ip);  // du*v
    product_term(argument_factor(node, 0), slot_factor(slots[1]), t.s[1], ip);  // u*dv
    release_operand(slots[0]);
    release_operand(slots[1]);
    // Numerator into t.s[0].
    bool r0 = !is_map(t.s[0]), r1 = !is_map(t.s[1]);
    if (r0 && r1)
        set_real(t.s[0], real_of(t.s[0]) - real_of(t.s[1]));
    else if (r0 && real_of(t.s[0]) == 0.0)
        make_real_node(RealNode::negation, &t.s[1], &t.s[0], ip);
    else if (r1 && real_of(t.s[1]) == 0.0)
        ;  // T1 is the numerator
    else
        make_real_node(RealNode::difference, t.s, &t.s[0], ip);
    // Denominator into t.s[1].
    if (MapNode* v = child_at(node, 1)) {
        retain_map_node(v);
        set_map(t.s[1], v);
        make_real_node(RealNode::square, &t.s[1], &t.s[1], ip);
    } else {
        double c = plain_at(node, 1);
        set_real(t.s[1], c * c);
    }
    make_real_node(RealNode::quotient, t.s, &slots[0], ip);
}

void power_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                Interpreter* ip) {
    MapNode* u = child_at(node, 0);
    if (child_at(node, 1) || !u || plain_at(node, 1) == 0.0) {
        set_real(slots[0], 0.0);
        return;
    }
    double w = plain_at(node, 1);
    child_derivative(node, 0, bit, component, value_component, &slots[0], ip);
    Pair f;  // F = w * du
    if (!is_map(slots[0])) {
        set_real(f.s[0], w * real_of(slots[0]));
    } else {
        set_real(f.s[0], w);
        move_slot(f.s[1], slots[0]);
        simplify_multiply(f.s, ip);
    }
    Pair p;  // u ^ (w - 1)
    put_retained(p.s[0], u);
    set_real(p.s[1], w - 1.0);
    simplify_power(p.s, ip);
    move_slot(f.s[1], p.s[0]);
    simplify_multiply(f.s, ip);
    move_slot(slots[0], f.s[0]);
}

// ---- functions ----------------------------------------------------------------------

namespace {

// The common start of the function rules: du of the only child into slot 0.
// False (slot 0 = Real 0) when the node has no child or du is the Real 0.
bool function_prologue(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                       Interpreter* ip, MapNode** u) {
    *u = child_at(node, 0);
    if (!*u) {
        set_real(slots[0], 0.0);
        return false;
    }
    child_derivative(node, 0, bit, component, value_component, &slots[0], ip);
    if (is_real_equal(slots[0], 0.0)) {
        set_real(slots[0], 0.0);
        return false;
    }
    return true;
}

// slot 0 = du * (the Map or Real in `factor`), by simplify_multiply.
void multiply_du(ArgSlot* slots, ArgSlot& factor, Interpreter* ip) {
    Pair p;
    move_slot(p.s[0], slots[0]);
    move_slot(p.s[1], factor);
    simplify_multiply(p.s, ip);
    move_slot(slots[0], p.s[0]);
}

}  // namespace

void square_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                 Interpreter* ip) {
    MapNode* u;
    if (!function_prologue(node, bit, component, value_component, slots, ip, &u)) return;
    if (is_real_equal(slots[0], 0.5)) {
        put_retained(slots[0], u);
        return;
    }
    Pair p;
    if (!is_map(slots[0])) {
        set_real(p.s[0], 2.0 * real_of(slots[0]));
    } else {
        move_slot(p.s[0], slots[0]);
        set_real(p.s[1], 2.0);
        simplify_multiply(p.s, ip);
    }
    put_retained(p.s[1], u);
    simplify_multiply(p.s, ip);
    move_slot(slots[0], p.s[0]);
}

void exponential_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                      Interpreter* ip) {
    MapNode* u;
    if (!function_prologue(node, bit, component, value_component, slots, ip, &u)) return;
    if (is_real_equal(slots[0], 1.0)) {
        put_retained(slots[0], node);
        return;
    }
    Pair p;
    put_retained(p.s[1], node);
    multiply_du(slots, p.s[1], ip);
}

void logarithm_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                    Interpreter* ip) {
    MapNode* u;
    if (!function_prologue(node, bit, component, value_component, slots, ip, &u)) return;
    Pair p;
    put_retained(p.s[1], u);
    if (is_real_equal(slots[0], 1.0)) {
        make_real_node(RealNode::reciprocal, &p.s[1], &slots[0], ip);
        return;
    }
    move_slot(p.s[0], slots[0]);
    simplify_divide(p.s, ip);
    move_slot(slots[0], p.s[0]);
}

void sine_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
               Interpreter* ip) {
    MapNode* u;
    if (!function_prologue(node, bit, component, value_component, slots, ip, &u)) return;
    Pair p;
    make_function_node(math_cos, cosine_rule, "cos", u, &p.s[1], ip);
    if (is_real_equal(slots[0], 1.0))
        move_slot(slots[0], p.s[1]);
    else
        multiply_du(slots, p.s[1], ip);
}

void cosine_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                 Interpreter* ip) {
    MapNode* u;
    if (!function_prologue(node, bit, component, value_component, slots, ip, &u)) return;
    Pair p;
    make_function_node(math_sin, sine_rule, "sin", u, &p.s[1], ip);
    make_real_node(RealNode::negation, &p.s[1], &p.s[1], ip);
    if (is_real_equal(slots[0], 1.0))
        move_slot(slots[0], p.s[1]);
    else
        multiply_du(slots, p.s[1], ip);
}

void tangent_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                  Interpreter* ip) {
    MapNode* u;
    if (!function_prologue(node, bit, component, value_component, slots, ip, &u)) return;
    // 1 + tan(u)^2
    Pair p;
    set_real(p.s[0], 1.0);
    make_function_node(math_tan, tangent_rule, "tan", u, &p.s[1], ip);
    make_real_node(RealNode::square, &p.s[1], &p.s[1], ip);
    simplify_add(p.s, ip);
    if (is_real_equal(slots[0], 1.0))
        move_slot(slots[0], p.s[0]);
    else
        multiply_du(slots, p.s[0], ip);
}
