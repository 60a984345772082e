// Operators and built-in functions of Quat and DualQuat. Handlers copy their
// arguments, run a kernel and push the result, or write it into the node's
// buffer when they evaluate a Map.
#include "numeric/quat_builtins.h"

#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "numeric/quat_kernels.h"

namespace {

// Starting from {} leaves the normalised flag and pad_ at zero, so every Quat built here is
// unflagged.
Quat make_quat(double w, double x, double y, double z) {
    Quat q{};
    q.w = w;
    q.x = x;
    q.y = y;
    q.z = z;
    return q;
}

// ---- kernels of the built-ins that are not in quat_kernels.h ------------------------

Quat normalised_copy(Quat q) {
    quat_normalize(q);
    return q;
}

// Only the cache flag is cleared; the components stay exactly as they are.
Quat unflagged(Quat q) {
    q.normalised = 0;
    return q;
}

double real_part(Quat q) { return q.w; }

// Each part is returned whole, together with its own normalised flag.
Quat part_q0(DualQuat d) { return d.q0; }
Quat part_qe(DualQuat d) { return d.qe; }

DualQuat dual_normalised_copy(DualQuat d) {
    dualquat_normalize(d);
    return d;
}

// line is a zeroed DualQuat passed as dualquat_screw's second argument; here only the call's
// returned Dual is kept, while screw_line keeps that argument instead. arg and axis therefore each
// run dualquat_screw on their own.
Dual screw_angle(DualQuat d) {
    DualQuat line{};
    return dualquat_screw(d, line);
}

DualQuat screw_line(DualQuat d) {
    DualQuat line{};
    dualquat_screw(d, line);
    return line;
}

// ---- handlers with other shapes ----------------------------------------------------

ZQ_HANDLER(quat_rotate) {
    deliver(ip, Real3typ, result, quat_rotate_vector(load_arg<Quat>(args[0]), load_arg<Real3>(args[1])));
}

ZQ_HANDLER(quat_from_reals) {
    deliver(ip, Quattyp, result,
            make_quat(load_arg<double>(args[0]), load_arg<double>(args[1]), load_arg<double>(args[2]),
                      load_arg<double>(args[3])));
}

// w comes from args[0] and the vector part from args[1], in the same order as the operand list {R,
// Real3}.
ZQ_HANDLER(quat_from_real_real3) {
    Real3 v = load_arg<Real3>(args[1]);
    deliver(ip, Quattyp, result, make_quat(load_arg<double>(args[0]), v.x, v.y, v.z));
}

// Drops w and the flag; only the vector part is returned.
ZQ_HANDLER(quat_im) {
    Quat q = load_arg<Quat>(args[0]);
    Real3 v{};
    v.x = q.x;
    v.y = q.y;
    v.z = q.z;
    deliver(ip, Real3typ, result, v);
}

// Each Dual supplies one component to both parts: a0 goes to q0 and a1 to qe. For example, a first
// argument of (1, 2) gives q0.w = 1 and qe.w = 2, and every flag stays 0.
ZQ_HANDLER(dualquat_from_duals) {
    Dual d[4];
    for (int i = 0; i < 4; ++i) d[i] = load_arg<Dual>(args[i]);
    DualQuat q{};
    q.q0 = make_quat(d[0].a0, d[1].a0, d[2].a0, d[3].a0);
    q.qe = make_quat(d[0].a1, d[1].a1, d[2].a1, d[3].a1);
    deliver(ip, DualQuattyp, result, q);
}

// The two parts keep whatever flags their arguments carry, while dual_normalised stays 0.
ZQ_HANDLER(dualquat_from_quats) {
    DualQuat q{};
    q.q0 = load_arg<Quat>(args[0]);
    q.qe = load_arg<Quat>(args[1]);
    deliver(ip, DualQuattyp, result, q);
}

}  // namespace

// Unlike the handlers above, this one is outside the anonymous namespace. It takes the two Quats
// and the Real parameter in that order.
ZQ_HANDLER(quat_linpol) {
    deliver(ip, Quattyp, result,
            quat_slerp(load_arg<Quat>(args[0]), load_arg<Quat>(args[1]), load_arg<double>(args[2])));
}

// The operand would become the DualQuat (a0, 0, 0, 0) + e (a1, 0, 0, 0); that
// value is of no use as a root, so the identity stands in for it.
void dual_sqrt_negative_fallback(Dual, Interpreter* ip) { push_value(ip, DualQuattyp, &dualquat_identity); }

// `/` and `^` get no fold partners: neither is associative, and a folded Map
// expression must give what the direct call gives.
void register_quat_operators() {
    const int Q = Quattyp, DQ = DualQuattyp;
    // Each handler is built once and used both as the operator and as its own fold partners.
    BuiltinFn qplus = kernel_handler<quat_add, &Quattyp>;
    BuiltinFn qtimes = kernel_handler<quat_multiply, &Quattyp>;
    BuiltinFn dplus = kernel_handler<dualquat_add, &DualQuattyp>;
    BuiltinFn dtimes = kernel_handler<dualquat_multiply, &DualQuattyp>;

    define_operator(true, "-", 999, Q, {Q}, kernel_handler<quat_negate, &Quattyp>, nullptr);
    define_operator(true, "/", 999, Q, {Q}, kernel_handler<quat_inverse, &Quattyp>, nullptr);
    define_operator(false, "+", 60, Q, {Q, Q}, qplus, nullptr, TAG_LEFT_FOLD, qplus, TAG_RIGHT_FOLD, qplus);
    define_operator(false, "-", 60, Q, {Q, Q}, kernel_handler<quat_sub, &Quattyp>, nullptr, TAG_LEFT_FOLD, qplus,
                    TAG_RIGHT_FOLD, qplus, TAG_FOLD_SWAPS, nullptr);
    // Quaternion multiplication is associative, so "*" gets fold partners here, unlike the Oct
    // "*".
    define_operator(false, "*", 70, Q, {Q, Q}, qtimes, nullptr, TAG_LEFT_FOLD, qtimes, TAG_RIGHT_FOLD, qtimes);
    define_operator(false, "/", 70, Q, {Q, Q}, kernel_handler<quat_divide, &Quattyp>, nullptr);
    define_operator(false, "^", 80, Q, {Q, Q}, kernel_handler<quat_pow, &Quattyp>, nullptr);
    // A second "*" overload, told apart from Q * Q by its operand list {Q, Real3}.
    define_operator(false, "*", 70, Real3typ, {Q, Real3typ}, quat_rotate, nullptr);

    // The DualQuat rows repeat the Quat rows with the same symbols, precedences and fold partners.
    define_operator(true, "-", 999, DQ, {DQ}, kernel_handler<dualquat_negate, &DualQuattyp>, nullptr);
    define_operator(true, "/", 999, DQ, {DQ}, kernel_handler<dualquat_inverse, &DualQuattyp>, nullptr);
    define_operator(false, "+", 60, DQ, {DQ, DQ}, dplus, nullptr, TAG_LEFT_FOLD, dplus, TAG_RIGHT_FOLD, dplus);
    define_operator(false, "-", 60, DQ, {DQ, DQ}, kernel_handler<dualquat_sub, &DualQuattyp>, nullptr,
                    TAG_LEFT_FOLD, dplus, TAG_RIGHT_FOLD, dplus, TAG_FOLD_SWAPS, nullptr);
    define_operator(false, "*", 70, DQ, {DQ, DQ}, dtimes, nullptr, TAG_LEFT_FOLD, dtimes, TAG_RIGHT_FOLD, dtimes);
    define_operator(false, "/", 70, DQ, {DQ, DQ}, kernel_handler<dualquat_divide, &DualQuattyp>, nullptr);
    define_operator(false, "^", 80, DQ, {DQ, DQ}, kernel_handler<dualquat_pow, &DualQuattyp>, nullptr);
}

void register_quat_functions() {
    const int Q = Quattyp, DQ = DualQuattyp, R = Realtyp, D = Dualtyp;
    // Each helper fixes the result and operand type to Q or DQ, with exactly one argument.
    auto unary = [Q](const char* name, BuiltinFn h) { define_function(name, Q, 1, 1, {Q}, h, nullptr); };
    auto dq_unary = [DQ](const char* name, BuiltinFn h) { define_function(name, DQ, 1, 1, {DQ}, h, nullptr); };

    // "quat" is overloaded by arity: four Reals here, or a Real and a Real3 in the next row.
    define_function("quat", Q, 4, 4, {R, R, R, R}, quat_from_reals, nullptr);
    define_function("quat", Q, 2, 2, {R, Real3typ}, quat_from_real_real3, nullptr);
    // The second template argument matches the declared result type, so abs and arg deliver Reals
    // from Quat operands.
    define_function("abs", R, 1, 1, {Q}, kernel_handler<quat_norm, &Realtyp>, nullptr);
    define_function("arg", R, 1, 1, {Q}, kernel_handler<quat_angle, &Realtyp>, nullptr);
    unary("axis", kernel_handler<quat_axis, &Quattyp>);
    unary("argq", kernel_handler<quat_direction, &Quattyp>);
    define_function("re", R, 1, 1, {Q}, kernel_handler<real_part, &Realtyp>, nullptr);
    define_function("im", Real3typ, 1, 1, {Q}, quat_im, nullptr);
    unary("norm", kernel_handler<normalised_copy, &Quattyp>);
    unary("conj", kernel_handler<quat_conjugate, &Quattyp>);
    unary("sqr", kernel_handler<quat_square, &Quattyp>);
    unary("exp", kernel_handler<quat_exp, &Quattyp>);
    unary("log", kernel_handler<quat_log, &Quattyp>);
    unary("sin", kernel_handler<quat_sin, &Quattyp>);
    unary("cos", kernel_handler<quat_cos, &Quattyp>);
    unary("sqrt", kernel_handler<quat_sqrt, &Quattyp>);
    define_function("linpol", Q, 3, 3, {Q, Q, R}, quat_linpol, nullptr);
    unary("unnorm", kernel_handler<unflagged, &Quattyp>);
    unary("zpart", kernel_handler<quat_z_twist, &Quattyp>);
    define_function("dualquat", DQ, 4, 4, {D, D, D, D}, dualquat_from_duals, nullptr);
    define_function("dualquat", DQ, 2, 2, {Q, Q}, dualquat_from_quats, nullptr);
    define_function("Q0", Q, 1, 1, {DQ}, kernel_handler<part_q0, &Quattyp>, nullptr);
    define_function("Qe", Q, 1, 1, {DQ}, kernel_handler<part_qe, &Quattyp>, nullptr);
    // abs of a DualQuat gives a Dual rather than a Real, declared as D and delivered as &Dualtyp.
    define_function("abs", D, 1, 1, {DQ}, kernel_handler<dualquat_norm, &Dualtyp>, nullptr);
    dq_unary("norm", kernel_handler<dual_normalised_copy, &DualQuattyp>);
    dq_unary("conj", kernel_handler<dualquat_conjugate, &DualQuattyp>);
    dq_unary("dconj", kernel_handler<dualquat_dual_conjugate, &DualQuattyp>);
    dq_unary("sqr", kernel_handler<dualquat_square, &DualQuattyp>);
    dq_unary("exp", kernel_handler<dualquat_exp, &DualQuattyp>);
    dq_unary("log", kernel_handler<dualquat_log, &DualQuattyp>);
    define_function("arg", D, 1, 1, {DQ}, kernel_handler<screw_angle, &Dualtyp>, nullptr);
    dq_unary("axis", kernel_handler<screw_line, &DualQuattyp>);
}
