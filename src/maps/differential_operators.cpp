// Differential operators and their application to Map graphs.
#include "maps/differential_operators.h"

#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/tuple_builtins.h"
#include "core/type_indices.h"
#include "numeric/real_simplifiers.h"

namespace {

void set_real(ArgSlot& s, double v) {
    s.type = static_cast<int16_t>(Realtyp);
    write_real(s.value, v);
}

bool is_map(const ArgSlot& s) { return s.type == Maptyp; }

// The stored count is clamped into 0..8, the most terms any operator here holds, so a negative or
// oversized count never indexes past the terms.
int term_count(const Diffop& d) { return d.count < 0 ? 0 : d.count > 8 ? 8 : d.count; }

// A single differentiation step: the dependency bit selects the coordinate and the axis selects
// its component. D1, D2 and D3 are built from these.
Diffop single_term(int bit, int axis) {
    Diffop d = blank<Diffop>();
    d.count = 1;
    d.terms[0] = {bit, axis};
    return d;
}

// Drops the references held by the first n slots.
void release_slots(ArgSlot* slots, int n) {
    // Each released Map slot is reset to Real 0, so releasing the same slots twice never drops a
    // reference twice.
    for (int i = 0; i < n; ++i)
        if (is_map(slots[i])) {
            release_map_node(map_node_of(slots[i].value));
            set_real(slots[i], 0.0);
        }
}

// Pushes slot 0 (a Real, or a Map whose reference passes on).
void push_slot(Interpreter* ip, ArgSlot& slot) {
    if (is_map(slot))
        push_value(ip, Maptyp, slot.value);
    else
        push_value(ip, Realtyp, slot.value);
}

// The interpreter's argument slots, where the rules compute; `needed` of
// them must exist (the curl uses four). They start as Real 0, so that an
// error path releases only what this operation put there.
ArgSlot* rule_slots(Interpreter* ip, int needed) {
    FunctionCaller& c = ip->caller;
    if (!c.args || c.slot_count < needed) {
        report_error(ip, 228);
        return nullptr;
    }
    for (int i = 0; i < needed; ++i) set_real(c.args[i], 0.0);
    return c.args;
}

// After a simplifier the second slot keeps no reference: forget its bytes.
void forget(ArgSlot& slot) { set_real(slot, 0.0); }

// A Real2 or Real3 node over the first n slots (Reals become plain
// arguments); pushes it, or releases the slots when it cannot be made.
void push_vector(Interpreter* ip, ArgSlot* slots, int n) {
    // If an earlier step failed, the component results are released rather than packed into a
    // vector.
    if (error_pending(ip)) {
        release_slots(slots, n);
        return;
    }
    // The slots become the node's arguments, and constructor_rule is given as its derivative rule.
    MapNode* node = n == 2 ? make_map(Real2typ, 2, slots, 0, real2_constructor, ip, constructor_rule, "real2", 0)
                           : make_map(Real3typ, 3, slots, 0, real3_constructor, ip, constructor_rule, "real3", 0);
    if (!node) {
        release_slots(slots, n);
        return;
    }
    push_value(ip, Maptyp, &node);
}

// Gradient or divergence of m by the n component operators d[0..n-1].
void apply_vector(const Diffop* d, int n, MapNode* m, Interpreter* ip) {
    int type = m ? m->result_type : 0;
    int vector_type = n == 2 ? Real2typ : Real3typ;
    // Only a Real Map (gradient) or a Map of the operator's own vector type (divergence)
    // qualifies. Any other type, or a null Map, gives Real 0.
    if (type != Realtyp && type != vector_type) {
        release_map_node(m);
        double zero = 0.0;
        push_value(ip, Realtyp, &zero);
        return;
    }
    ArgSlot* slots = rule_slots(ip, n + 1);
    if (!slots) {
        release_map_node(m);
        return;
    }
    for (int c = 0; c < n; ++c) {
        // apply_diffop consumes one reference per call, so one is added for each component and the
        // caller's own reference is dropped after the loop. c is passed as the value component,
        // choosing which component of a vector Map d[c] differentiates.
        retain_map_node(m);
        apply_diffop(d[c], m, c, slots + c, ip);
    }
    release_map_node(m);
    if (type == Realtyp) {
        push_vector(ip, slots, n);
        return;
    }
    // Divergence sums the partials. For n = 3, slot 1 first becomes slot 1 + slot 2, then slot 0
    // becomes slot 0 + slot 1, which leaves the sum in slot 0.
    if (!error_pending(ip) && n == 3) {
        simplify_add(slots + 1, ip);
        forget(slots[2]);
    }
    if (!error_pending(ip)) {
        simplify_add(slots, ip);
        forget(slots[1]);
    }
    if (error_pending(ip)) {
        release_slots(slots, n);
        return;
    }
    push_slot(ip, slots[0]);
}

template <typename T>
T operand(const ArgSlot& slot) {
    return load_arg<T>(slot);
}

}  // namespace

void apply_diffop(const Diffop& d, MapNode* r, int c, ArgSlot* slots, Interpreter* ip) {
    const int count = term_count(d);
    if (count == 0) {
        // No term: the operator leaves nothing to differentiate.
        release_map_node(r);
        set_real(slots[0], 0.0);
        return;
    }
    // Each term applies to the previous result. With D1 * D1 on m1, the first rule gives Real 1.0;
    // a second term remains, so the result becomes 0, the derivative of a constant.
    for (int k = 0; k < count; ++k) {
        const DiffopPair& t = d.terms[k];
        // A node without a rule, or without the term's bit in its flags, has derivative 0.
        if (r && r->derivative_rule && (r->dependency_flags & t.bit))
            r->derivative_rule(r, t.bit, t.component, c, slots, ip);
        else
            set_real(slots[0], 0.0);
        // The input reference is consumed at every step, and a Map result becomes the next step's
        // input.
        release_map_node(r);
        r = nullptr;
        if (is_map(slots[0])) {
            r = map_node_of(slots[0].value);
            continue;
        }
        if (k + 1 < count) set_real(slots[0], 0.0);
        break;
    }
}

Diffop compose_diffops(const Diffop& a, const Diffop& b) {
    Diffop r = blank<Diffop>();
    const int nb = term_count(b), na = term_count(a);
    // b's terms come first, so in a * b the operator b acts first. At most 8 terms are kept, and
    // any of a's terms beyond that are dropped.
    for (int k = 0; k < nb; ++k) r.terms[r.count++] = b.terms[k];
    for (int k = 0; k < na && r.count < 8; ++k) r.terms[r.count++] = a.terms[k];
    return r;
}

ZQ_HANDLER(d1_builtin) {
    Diffop d = single_term(DEP_TIME, 0);
    push_value(ip, Diffoptyp, &d);
}

ZQ_HANDLER(d2_builtin) {
    Diffop2 d = {{single_term(DEP_POSITION2, 0), single_term(DEP_POSITION2, 1)}};
    push_value(ip, Diffop2typ, &d);
}

ZQ_HANDLER(d3_builtin) {
    Diffop3 d = {{single_term(DEP_POSITION3, 0), single_term(DEP_POSITION3, 1), single_term(DEP_POSITION3, 2)}};
    push_value(ip, Diffop3typ, &d);
}

ZQ_HANDLER(diffop_compose) {
    Diffop r = compose_diffops(operand<Diffop>(args[0]), operand<Diffop>(args[1]));
    push_value(ip, Diffoptyp, &r);
}

ZQ_HANDLER(diffop2_compose) {
    Diffop2 a = operand<Diffop2>(args[0]), b = operand<Diffop2>(args[1]), r;
    // Composition works component by component: component k of the result is a.d[k] after b.d[k].
    for (int k = 0; k < 2; ++k) r.d[k] = compose_diffops(a.d[k], b.d[k]);
    push_value(ip, Diffop2typ, &r);
}

ZQ_HANDLER(diffop3_compose) {
    Diffop3 a = operand<Diffop3>(args[0]), b = operand<Diffop3>(args[1]), r;
    for (int k = 0; k < 3; ++k) r.d[k] = compose_diffops(a.d[k], b.d[k]);
    push_value(ip, Diffop3typ, &r);
}

// The operands are copied out of the argument slots first: the rules write
// their results and scratch into those very slots.
ZQ_HANDLER(diffop_apply) {
    Diffop d = operand<Diffop>(args[0]);
    MapNode* m = map_node_of(args[1].value);
    ArgSlot* slots = rule_slots(ip, 1);
    if (!slots) {
        release_map_node(m);
        return;
    }
    apply_diffop(d, m, 0, slots, ip);
    if (error_pending(ip)) {
        release_slots(slots, 1);
        return;
    }
    push_slot(ip, slots[0]);
}

ZQ_HANDLER(diffop2_apply) {
    Diffop2 d = operand<Diffop2>(args[0]);
    apply_vector(d.d, 2, map_node_of(args[1].value), ip);
}

ZQ_HANDLER(diffop3_apply) {
    Diffop3 d = operand<Diffop3>(args[0]);
    apply_vector(d.d, 3, map_node_of(args[1].value), ip);
}

ZQ_HANDLER(diffop3_curl) {
    Diffop3 d = operand<Diffop3>(args[0]);
    MapNode* m = map_node_of(args[1].value);
    if (!m || m->result_type != Real3typ) {
        release_map_node(m);
        double zero = 0.0;
        push_value(ip, Realtyp, &zero);
        return;
    }
    ArgSlot* slots = rule_slots(ip, 4);
    if (!slots) {
        release_map_node(m);
        return;
    }
    // Output k: (operator a for component b) - (operator b for component a).
    static const int pairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (int k = 0; k < 3 && !error_pending(ip); ++k) {
        const int a = pairs[k][0], b = pairs[k][1];
        retain_map_node(m);
        apply_diffop(d.d[a], m, b, slots + k, ip);
        retain_map_node(m);
        apply_diffop(d.d[b], m, a, slots + k + 1, ip);
        if (!error_pending(ip)) {
            simplify_subtract(slots + k, ip);
            forget(slots[k + 1]);
        }
    }
    release_map_node(m);
    if (error_pending(ip)) {
        release_slots(slots, 4);
        return;
    }
    push_vector(ip, slots, 3);
}

void register_diffop_operators() {
    const int M = Maptyp, D = Diffoptyp, D2 = Diffop2typ, D3 = Diffop3typ;
    define_operator(false, "*", 70, D, {D, D}, diffop_compose, nullptr, TAG_NO_LIFT);
    define_operator(false, "*", 70, D2, {D2, D2}, diffop2_compose, nullptr, TAG_NO_LIFT);
    define_operator(false, "*", 70, D3, {D3, D3}, diffop3_compose, nullptr, TAG_NO_LIFT);
    define_operator(false, "*", 70, M, {D, M}, diffop_apply, nullptr, TAG_NO_LIFT);
    define_operator(false, "*", 70, M, {D3, M}, diffop3_apply, nullptr, TAG_NO_LIFT);
    define_operator(false, "*", 70, M, {D2, M}, diffop2_apply, nullptr, TAG_NO_LIFT);
    // "**" binds tighter than "*" (75 against 70). Unlike the other operators here, it is
    // registered without TAG_NO_LIFT.
    define_operator(false, "**", 75, M, {D3, M}, diffop3_curl, nullptr);
}

void register_diffop_functions() {
    define_function("D1", Diffoptyp, 0, 0, nullptr, d1_builtin, nullptr, TAG_NO_LIFT);
    define_function("D2", Diffop2typ, 0, 0, nullptr, d2_builtin, nullptr, TAG_NO_LIFT);
    define_function("D3", Diffop3typ, 0, 0, nullptr, d3_builtin, nullptr, TAG_NO_LIFT);
}
