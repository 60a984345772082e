// ODE-driven values.
#include "maps/ode_values.h"

#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/type_indices.h"
#include "maps/coordinate_maps.h"

thread_local Real3 ode_velocity = {};

namespace {

// All bits but the sign bit; this replaces the outer visitor's mask while an integrand is
// evaluated.
constexpr int32_t kEveryBit = 0x7FFFFFFF;

// Ode nodes are recognized by their evaluator, so order and velocity reject any other Map.
OdeState* ode_state(MapNode* node) {
    if (!node || node->evaluator != ode_eval || !node->private_block) return nullptr;
    return reinterpret_cast<OdeState*>(node->private_block);
}

struct Vec {
    double v[3];
};

Vec vec_of(const Real3& r) { return Vec{{r.x, r.y, r.z}}; }

// The integrand roles of a node: the acceleration and the velocity field.
struct Integrands {
    MapNode* acceleration = nullptr;
    MapNode* velocity = nullptr;
};

// First order: child 0 is the velocity field. Second order: child 0 is the acceleration, and child
// 1, given only by ode (a, f, x0, u0), is the velocity field.
Integrands integrands(MapNode* node, const OdeState& st) {
    Integrands r;
    MapNode* c0 = node->argc > 0 ? node->children[0].child : nullptr;
    MapNode* c1 = node->argc > 1 ? node->children[1].child : nullptr;
    if (st.first_order) {
        r.velocity = c0;
    } else {
        r.acceleration = c0;
        r.velocity = c1;
    }
    return r;
}

// The cached values of shared nodes are kept by the coordinates of MapDomain
// only; v3 reads the velocity, which a step changes while the position may
// stay. Every node that reads the 3D position is made to recompute.
void invalidate_position_caches(MapNode* node, int depth) {
    // The depth limit bounds the recursion through the children.
    if (!node || depth > kMaxMapDepth) return;
    if (node->dependency_flags & DEP_POSITION3) {
        const unsigned char* now = reinterpret_cast<const unsigned char*>(&MapDomain.position3);
        unsigned char* snap = reinterpret_cast<unsigned char*>(&node->domain_snapshot.position3);
        // Each snapshot byte becomes the complement of the current one (0x00 becomes 0xFF), so the
        // snapshot can never match the position and the cached value is not reused.
        for (size_t i = 0; i < sizeof(Real3); ++i) snap[i] = static_cast<unsigned char>(~now[i]);
    }
    for (int i = 0; i < node->argc; ++i) invalidate_position_caches(node->children[i].child, depth + 1);
}

Vec evaluate_integrand(MapNode* m, MapVisitor* outer, Interpreter* ip) {
    Real3 value{};
    invalidate_position_caches(m, 0);
    if (!outer) {
        eval_map(m, reinterpret_cast<unsigned char*>(&value), ip);
        return vec_of(value);
    }
    // A copy, so the outer visitor's mask is left unchanged.
    MapVisitor v = *outer;
    v.mask = kEveryBit;
    // A zero return leads to running the evaluator directly and reading m->result_buffer.
    if (eval_map_if_needed(m, reinterpret_cast<unsigned char*>(&value), &v, ip) == 0) {
        run_map_evaluator(m, &v, ip);
        std::memcpy(&value, m->result_buffer, sizeof value);
    }
    return vec_of(value);
}

struct Derivatives {
    Vec dx, dv;
};

Derivatives ode_derivatives(const Integrands& in, const Vec& p, const Vec& v, unsigned char unit, bool backward,
                            MapVisitor* visitor, Interpreter* ip) {
    const double h = 1.0 / frame_rate;
    // The caller's position is restored below, so each stage leaves MapDomain as it found it.
    const Real3 saved = MapDomain.position3;
    Real3 position{};
    position.x = p.v[0];
    position.y = p.v[1];
    position.z = p.v[2];
    position.unit = unit;
    std::memcpy(position.pad_, saved.pad_, sizeof position.pad_);
    MapDomain.position3 = position;
    ode_velocity.x = v.v[0];
    ode_velocity.y = v.v[1];
    ode_velocity.z = v.v[2];
    ode_velocity.unit = unit;
    Derivatives d{};
    if (in.acceleration) d.dv = evaluate_integrand(in.acceleration, visitor, ip);
    // With no velocity field, the position moves by the current velocity. With no acceleration, dv
    // stays zero.
    d.dx = in.velocity ? evaluate_integrand(in.velocity, visitor, ip) : v;
    // Scaled to one frame's increment: v = (1, 0, 0) at frame_rate 25 gives dx = (0.04, 0, 0).
    for (int k = 0; k < 3; ++k) {
        d.dx.v[k] *= h;
        d.dv.v[k] *= h;
    }
    MapDomain.position3 = saved;
    // Backward steps negate both increments, so the integration runs in reverse.
    if (backward)
        for (int k = 0; k < 3; ++k) {
            d.dx.v[k] = -d.dx.v[k];
            d.dv.v[k] = -d.dv.v[k];
        }
    return d;
}

// a + s·b
Vec add_scaled(const Vec& a, const Vec& b, double s) {
    return Vec{{a.v[0] + b.v[0] * s, a.v[1] + b.v[1] * s, a.v[2] + b.v[2] * s}};
}

void ode_step(MapNode* node, OdeState& st, bool backward, MapVisitor* visitor, Interpreter* ip) {
    const Integrands in = integrands(node, st);
    const double t0 = MapDomain.time;
    const double h = 1.0 / frame_rate;
    const unsigned char unit = st.position.unit;
    Vec p = vec_of(st.position), v = vec_of(st.velocity);
    Derivatives d1 = ode_derivatives(in, p, v, unit, backward, visitor, ip);
    // A method of 0 or below gets Euler: one stage.
    if (st.method <= 0) {
        p = add_scaled(p, d1.dx, 1.0);
        v = add_scaled(v, d1.dv, 1.0);
    } else if (st.method == 1) {
        // Heun: the second stage is taken at the Euler-predicted point one frame later, and the
        // two increments are averaged.
        MapDomain.time = t0 + h;
        Derivatives d2 = ode_derivatives(in, add_scaled(p, d1.dx, 1.0), add_scaled(v, d1.dv, 1.0), unit, backward,
                                         visitor, ip);
        for (int k = 0; k < 3; ++k) {
            p.v[k] += (d1.dx.v[k] + d2.dx.v[k]) / 2;
            v.v[k] += (d1.dv.v[k] + d2.dv.v[k]) / 2;
        }
    } else {
        // Runge–Kutta: two midpoint stages and one end stage, weighted 1, 2, 2, 1 over 6.
        MapDomain.time = t0 + h / 2;
        Derivatives d2 = ode_derivatives(in, add_scaled(p, d1.dx, 0.5), add_scaled(v, d1.dv, 0.5), unit, backward,
                                         visitor, ip);
        Derivatives d3 = ode_derivatives(in, add_scaled(p, d2.dx, 0.5), add_scaled(v, d2.dv, 0.5), unit, backward,
                                         visitor, ip);
        MapDomain.time = t0 + h;
        Derivatives d4 = ode_derivatives(in, add_scaled(p, d3.dx, 1.0), add_scaled(v, d3.dv, 1.0), unit, backward,
                                         visitor, ip);
        for (int k = 0; k < 3; ++k) {
            p.v[k] += (d1.dx.v[k] + 2 * d2.dx.v[k] + 2 * d3.dx.v[k] + d4.dx.v[k]) / 6;
            v.v[k] += (d1.dv.v[k] + 2 * d2.dv.v[k] + 2 * d3.dv.v[k] + d4.dv.v[k]) / 6;
        }
    }
    // The stages moved the time, so it is restored before the state is written.
    MapDomain.time = t0;
    st.position.x = p.v[0];
    st.position.y = p.v[1];
    st.position.z = p.v[2];
    st.velocity.x = v.v[0];
    st.velocity.y = v.v[1];
    st.velocity.z = v.v[2];
}

// Example: 5 gives 2 and -1 gives 0.
int32_t clamp_method(int32_t k) { return k < 0 ? 0 : k > 2 ? 2 : k; }

void push_node(Interpreter* ip, MapNode* node) { push_value(ip, Maptyp, &node); }

ZQ_HANDLER(v3_eval) {
    // Delivers the velocity set by the ode stage in progress on this thread; the value starts at
    // zero.
    if (result) std::memcpy(result, &ode_velocity, sizeof ode_velocity);
}

ZQ_HANDLER(v3_builtin) {
    MapNode* n = make_map(Real3typ, 0, nullptr, 0, v3_eval, ip, nullptr, "v3", 0);
    if (!n) return;
    // DEP_POSITION3 lets invalidate_position_caches reach v3 nodes, so they recompute at each
    // stage.
    n->dependency_flags = DEP_POSITION3;
    push_node(ip, n);
}

// ode (f, x0 [, k]), ode (a, x0, u0 [, k]), ode (a, f, x0, u0 [, k]):
// `maps` Map arguments, then the point(s), then the optional method.
void make_ode(int argc, ArgSlot* args, int maps, bool first_order, Interpreter* ip) {
    for (int i = 0; i < maps; ++i) {
        MapNode* m = map_node_of(args[i].value);
        // Each Map argument must yield Real3; otherwise every Map argument is released and error
        // 228 is reported.
        if (!m || m->result_type != Real3typ) {
            for (int j = 0; j < maps; ++j) release_map(args[j].value);
            report_error(ip, 228);
            return;
        }
    }
    const int points = first_order ? 1 : 2;
    OdeState st{};
    st.initial_position = load_arg<Real3>(args[maps]);
    if (!first_order) st.initial_velocity = load_arg<Real3>(args[maps + 1]);
    // The method is taken from the argument after the points, clamped to 0..2, and defaults to 1
    // (Heun).
    st.method = argc > maps + points ? clamp_method(read_int(args[maps + points].value)) : 1;
    st.first_order = first_order ? 1 : 0;
    MapNode* n = make_map(Real3typ, maps, args, sizeof(OdeState), ode_eval, ip, nullptr, nullptr, 0);
    if (!n) {
        for (int j = 0; j < maps; ++j) release_map(args[j].value);
        return;
    }
    // The children are marked skip; ode_derivatives evaluates them itself at each stage's
    // position.
    for (int i = 0; i < maps; ++i) n->children[i].skip = 1;
    // DEP_POSITION3 is cleared and DEP_FRAME set on the ode node.
    n->dependency_flags = (n->dependency_flags & ~DEP_POSITION3) | DEP_FRAME;
    std::memcpy(n->private_block, &st, sizeof st);
    // Copies the initial values into the current ones, at frame 0.
    reset_ode(n);
    push_node(ip, n);
}

// The three forms differ in how many Map arguments come before the points and in whether there is
// a velocity point.
ZQ_HANDLER(ode_first_order) { make_ode(argc, args, 1, true, ip); }
ZQ_HANDLER(ode_second_order) { make_ode(argc, args, 1, false, ip); }
ZQ_HANDLER(ode_second_order_field) { make_ode(argc, args, 2, false, ip); }

// Returns -1 for a Map that is not an ode node. With a second argument the clamped method is
// stored first and then returned.
ZQ_HANDLER(order_builtin) {
    MapNode* m = map_node_of(args[0].value);
    int32_t r = -1;
    if (OdeState* st = ode_state(m)) {
        if (argc > 1) st->method = clamp_method(read_int(args[1].value));
        r = st->method;
    }
    release_map(args[0].value);
    push_value(ip, Inttyp, &r);
}

// Delivers the velocity stored in the wrapped ode node's state.
ZQ_HANDLER(velocity_eval) {
    MapNode* m = node && node->argc > 0 ? node->children[0].child : nullptr;
    OdeState* st = ode_state(m);
    if (result && st) std::memcpy(result, &st->velocity, sizeof st->velocity);
}

ZQ_HANDLER(velocity_builtin) {
    MapNode* m = map_node_of(args[0].value);
    // Only ode nodes are accepted; anything else is released and error 228 is reported.
    if (!ode_state(m)) {
        release_map(args[0].value);
        report_error(ip, 228);
        return;
    }
    MapNode* n = make_map(Real3typ, 1, args, 0, velocity_eval, ip, nullptr, nullptr, 0);
    if (!n) {
        release_map(args[0].value);
        return;
    }
    push_node(ip, n);
}

}  // namespace

void ode_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip) {
    OdeState* st = ode_state(node);
    if (!st) return;
    // Example: stored frame 2 with target 5 steps frames 3, 4, 5; target 3 from 5 steps frames 4
    // and 3 backward.
    const int32_t target = MapDomain.frame_index;
    if (target != st->frame) {
        const double saved_time = MapDomain.time;
        const int32_t saved_frame = MapDomain.frame_index;
        const bool backward = target < st->frame;
        // In 64 bits: the frames may run up to the ends of the Int range.
        for (int64_t f = int64_t{st->frame} + (backward ? -1 : 1);; f += backward ? -1 : 1) {
            // Each step sees its own frame and time, so the integrands can depend on them.
            MapDomain.frame_index = static_cast<int32_t>(f);
            MapDomain.time = static_cast<double>(f) / frame_rate;
            ode_step(node, *st, backward, visitor, ip);
            if (f == target) break;
        }
        // The caller's frame and time are restored, and the state is marked as belonging to the
        // target.
        MapDomain.time = saved_time;
        MapDomain.frame_index = saved_frame;
        st->frame = target;
    }
    if (result) std::memcpy(result, &st->position, sizeof st->position);
}

// Back to frame 0 with the initial position and velocity.
void reset_ode(MapNode* node, MapVisitor*) {
    OdeState* st = ode_state(node);
    if (!st) return;
    st->frame = 0;
    st->position = st->initial_position;
    st->velocity = st->initial_velocity;
}

void register_ode_functions() {
    const int M = Maptyp, I = Inttyp, R3 = Real3typ;
    // All of these are registered with TAG_NO_LIFT. The ode overloads differ by argument count
    // (2-3, 3-4, 4-5) and types.
    define_function("v3", M, 0, 0, nullptr, v3_builtin, nullptr, TAG_NO_LIFT);
    define_function("ode", M, 2, 3, {M, R3, I}, ode_first_order, nullptr, TAG_NO_LIFT);
    define_function("ode", M, 3, 4, {M, R3, R3, I}, ode_second_order, nullptr, TAG_NO_LIFT);
    define_function("ode", M, 4, 5, {M, M, R3, R3, I}, ode_second_order_field, nullptr, TAG_NO_LIFT);
    define_function("order", I, 1, 1, {M}, order_builtin, nullptr, TAG_NO_LIFT);
    define_function("order", I, 2, 2, {M, I}, order_builtin, nullptr, TAG_NO_LIFT);
    define_function("velocity", M, 1, 1, {M}, velocity_builtin, nullptr, TAG_NO_LIFT);
}
