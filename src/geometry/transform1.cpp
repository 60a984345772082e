// Operators and built-ins of the 1D map x -> s·x + o, and the time frames of
// its compositions inside Map evaluation.
#include "geometry/transform1.h"

#include <cmath>

#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/tuple_builtins.h"
#include "core/type_indices.h"

thread_local Transform1* enclosing_time_transform = nullptr;

namespace {

Transform1 make_t1(double s, double o) {
    Transform1 t = blank<Transform1>();
    t.scale = s;
    t.offset = o;
    return t;
}

// a∘b: b applied first.
Transform1 compose(const Transform1& a, const Transform1& b) {
    // a(b(x)) = a.s·(b.s·x + b.o) + a.o; for a = (2, 1) and b = (3, 4) the result is (6, 9).
    return make_t1(a.scale * b.scale, a.scale * b.offset + a.offset);
}

}  // namespace

void print_transform1(unsigned char* value) {
    Transform1 t = load_value<Transform1>(value);
    const double row[2] = {t.scale, t.offset};
    print_real_row(row, 2);
}

void mark_time_operand(MapNode* node) {
    // Only the second child is marked, and only when its dependency flags include DEP_TIME; nodes
    // with fewer than two children are left alone.
    if (!node || node->argc < 2 || !node->children) return;
    ChildEntry& second = node->children[1];
    if (second.child && (second.child->dependency_flags & DEP_TIME)) second.skip = 1;
}

ZQ_HANDLER(transform1_invert) {
    Transform1 t = load_arg<Transform1>(args[0]);
    // Solves y = s·x + o for x, so (2, 4) gives (0.5, -2).
    double r = 1.0 / t.scale;
    deliver(ip, Transform1typ, result, make_t1(r, -r * t.offset));
}

ZQ_HANDLER(transform1_apply_int) {
    Transform1 t = load_arg<Transform1>(args[0]);
    // The int operand is widened to double, and the result is truncated back through
    // truncate_to_int32.
    double x = static_cast<double>(load_arg<int32_t>(args[1]));
    deliver(ip, Inttyp, result, truncate_to_int32(t.scale * x + t.offset));
}

ZQ_HANDLER(transform1_apply_real) {
    Transform1 t = load_arg<Transform1>(args[0]);
    deliver_real(ip, result, t.scale * load_arg<double>(args[1]) + t.offset);
}

ZQ_HANDLER(transform1_power) {
    Transform1 t = load_arg<Transform1>(args[0]);
    double p = load_arg<double>(args[1]);
    // A scale of 1 has no fixed point, and the general formula divides by s - 1, so p iterates add
    // p·o.
    if (t.scale == 1.0) {
        deliver(ip, Transform1typ, result, make_t1(1.0, p * t.offset));
        return;
    }
    // The p-th iterate: the fixed point o/(1 - s) stays, distances scale by s^p.
    double s = std::pow(t.scale, p);
    // Take s = 2, o = 2, whose fixed point is -2. p = 2 gives scale 4 and offset (2/1)·(4 - 1) =
    // 6, the same as t∘t. std::pow gives NaN for a negative scale with non-integer p.
    deliver(ip, Transform1typ, result, make_t1(s, (t.offset / (t.scale - 1.0)) * (s - 1.0)));
}

ZQ_HANDLER(compose_transform1) {
    Transform1 a = load_arg<Transform1>(args[0]);
    // This runs only as a Map evaluator whose hook marked the second child skip. The child is
    // evaluated into args[1].value before load_arg reads it for the product. The saved frame
    // pointer is restored afterwards, so nested frames unwind in order.
    if (result && node && node->argc >= 2 && node->children && node->children[1].child && node->children[1].skip) {
        // Evaluate the time-dependent operand inside the frame of the
        // enclosing compositions: its local time 0 is the image of 0.
        Transform1* saved = enclosing_time_transform;
        Transform1 e = saved ? *saved : make_t1(1.0, 0.0);
        Transform1 local = compose(e, a);
        enclosing_time_transform = &local;
        MapDomain.local_time = local.offset;
        eval_map(node->children[1].child, args[1].value, ip);
        enclosing_time_transform = saved;
    }
    deliver(ip, Transform1typ, result, compose(a, load_arg<Transform1>(args[1])));
}

ZQ_HANDLER(transform1_quotient) {
    Transform1 a = load_arg<Transform1>(args[0]);
    Transform1 b = load_arg<Transform1>(args[1]);
    // b⁻¹ = (r, -r·b.o) applied before a; a = (2, 1) and b = (4, 8) give (0.5, -3).
    double r = 1.0 / b.scale;
    deliver(ip, Transform1typ, result, make_t1(a.scale * r, a.offset + a.scale * (-r * b.offset)));
}

ZQ_HANDLER(transform1_make) {
    deliver(ip, Transform1typ, result, make_t1(load_arg<double>(args[0]), load_arg<double>(args[1])));
}

ZQ_HANDLER(transform1_translate) {
    deliver(ip, Transform1typ, result, make_t1(1.0, load_arg<double>(args[0])));
}

ZQ_HANDLER(transform1_scale) {
    double s = load_arg<double>(args[0]);
    double c = load_arg<double>(args[1]);
    // (1 - s)·c keeps c fixed, since s·c + (1 - s)·c = c.
    deliver(ip, Transform1typ, result, make_t1(s, (1.0 - s) * c));
}

void register_transform1_operators() {
    const int T = Transform1typ, I = Inttyp, R = Realtyp;
    define_operator(true, "/", 999, T, {T}, transform1_invert, nullptr);
    // The two numbers are laid out like a Real2's, so its component
    // selection serves (0: scale, 1: offset, else error 203).
    define_operator(false, "'", 160, R, {T, I}, real2_component, nullptr);
    define_operator(false, "*", 70, I, {T, I}, transform1_apply_int, nullptr);
    define_operator(false, "*", 70, R, {T, R}, transform1_apply_real, nullptr);
    define_operator(false, "^", 80, T, {T, R}, transform1_power, nullptr);
    // The node hook lets compose_transform1 find a time-dependent second operand already marked
    // skip.
    define_operator(false, "*", 70, T, {T, T}, compose_transform1, nullptr, TAG_NODE_HOOK, mark_time_operand);
    define_operator(false, "/", 70, T, {T, T}, transform1_quotient, nullptr);
}

void register_transform1_functions() {
    const int T = Transform1typ, R = Realtyp;
    define_function("transf", T, 2, 2, {R, R}, transform1_make, nullptr);
    define_function("translate", T, 1, 1, {R}, transform1_translate, nullptr);
    define_function("scale", T, 2, 2, {R, R}, transform1_scale, nullptr);
}
