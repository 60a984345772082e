// Operators and built-ins of the 1D map x -> s·x + o, and the time frames of
// its compositions inside Map evaluation.
#include "geometry/transform1.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/print_real.h"
#include "core/tuple_builtins.h"
#include "core/type_indices.h"

Transform1* enclosing_time_transform = nullptr;

namespace {

Transform1 make_t1(double s, double o) {
    Transform1 t;
    std::memset(&t, 0, sizeof t);
    t.scale = s;
    t.offset = o;
    return t;
}

Transform1 t1_arg(const ArgSlot* args, int k) {
    Transform1 t;
    std::memcpy(&t, args[k].value, sizeof t);
    return t;
}

double real_arg(const ArgSlot* args, int k) { return read_real(args[k].value); }

void give_t1(Interpreter* ip, unsigned char* result, const Transform1& t) {
    if (result)
        std::memcpy(result, &t, sizeof t);
    else
        push_value(ip, Transform1typ, &t);
}

void give_real(Interpreter* ip, unsigned char* result, double x) {
    if (result)
        write_real(result, x);
    else
        push_value(ip, Realtyp, &x);
}

// Truncation toward zero into the Int range: NaN gives 0, values beyond the
// range its ends (a plain cast would be undefined there).
int32_t truncate_to_int32(double x) {
    if (std::isnan(x)) return 0;
    double t = std::trunc(x);
    if (t >= 2147483647.0) return INT32_MAX;
    if (t <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

// a∘b: b applied first.
Transform1 compose(const Transform1& a, const Transform1& b) {
    return make_t1(a.scale * b.scale, a.scale * b.offset + a.offset);
}

}  // namespace

void print_transform1(unsigned char* value) {
    Transform1 t;
    std::memcpy(&t, value, sizeof t);
    print_real(t.scale, false, true);
    std::fputs("  ", stdout);
    print_real(t.offset, true, false);
}

void mark_time_operand(MapNode* node) {
    if (!node || node->argc < 2 || !node->children) return;
    ChildEntry& second = node->children[1];
    if (second.child && (second.child->dependency_flags & DEP_TIME)) second.skip = 1;
}

void transform1_invert(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform1 t = t1_arg(args, 0);
    double r = 1.0 / t.scale;
    give_t1(ip, result, make_t1(r, -r * t.offset));
}

void transform1_apply_int(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform1 t = t1_arg(args, 0);
    double x = static_cast<double>(read_int(args[1].value));
    int32_t r = truncate_to_int32(t.scale * x + t.offset);
    if (result)
        write_int(result, r);
    else
        push_value(ip, Inttyp, &r);
}

void transform1_apply_real(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform1 t = t1_arg(args, 0);
    give_real(ip, result, t.scale * real_arg(args, 1) + t.offset);
}

void transform1_power(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform1 t = t1_arg(args, 0);
    double p = real_arg(args, 1);
    if (t.scale == 1.0) {
        give_t1(ip, result, make_t1(1.0, p * t.offset));
        return;
    }
    // The p-th iterate: the fixed point o/(1 - s) stays, distances scale by s^p.
    double s = std::pow(t.scale, p);
    give_t1(ip, result, make_t1(s, (t.offset / (t.scale - 1.0)) * (s - 1.0)));
}

void compose_transform1(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    Transform1 a = t1_arg(args, 0);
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
    give_t1(ip, result, compose(a, t1_arg(args, 1)));
}

void transform1_quotient(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform1 a = t1_arg(args, 0);
    Transform1 b = t1_arg(args, 1);
    double r = 1.0 / b.scale;
    give_t1(ip, result, make_t1(a.scale * r, a.offset + a.scale * (-r * b.offset)));
}

void transform1_make(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_t1(ip, result, make_t1(real_arg(args, 0), real_arg(args, 1)));
}

void transform1_translate(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_t1(ip, result, make_t1(1.0, real_arg(args, 0)));
}

void transform1_scale(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double s = real_arg(args, 0);
    double c = real_arg(args, 1);
    give_t1(ip, result, make_t1(s, (1.0 - s) * c));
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
    define_operator(false, "*", 70, T, {T, T}, compose_transform1, nullptr, TAG_NODE_HOOK, mark_time_operand);
    define_operator(false, "/", 70, T, {T, T}, transform1_quotient, nullptr);
}

void register_transform1_functions() {
    const int T = Transform1typ, R = Realtyp;
    define_function("transf", T, 2, 2, {R, R}, transform1_make, nullptr);
    define_function("translate", T, 1, 1, {R}, transform1_translate, nullptr);
    define_function("scale", T, 2, 2, {R, R}, transform1_scale, nullptr);
}
