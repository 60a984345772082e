// Operators and built-in functions of Quat and DualQuat. Handlers copy their
// arguments, run a kernel and push the result, or write it into the node's
// buffer when they evaluate a Map.
#include "numeric/quat_builtins.h"

#include "core/builtins.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "numeric/handler_io.h"
#include "numeric/quat_kernels.h"

namespace {

Quat make_quat(double w, double x, double y, double z) {
    Quat q{};
    q.w = w;
    q.x = x;
    q.y = y;
    q.z = z;
    return q;
}

// ---- generic shapes -------------------------------------------------------------

template <Quat (*K)(Quat)>
ZQ_HANDLER(quat_unary_handler) {
    deliver(ip, Quattyp, result, K(load_arg<Quat>(args[0])));
}

template <Quat (*K)(Quat, Quat)>
ZQ_HANDLER(quat_two_arg_handler) {
    deliver(ip, Quattyp, result, K(load_arg<Quat>(args[0]), load_arg<Quat>(args[1])));
}

template <DualQuat (*K)(DualQuat)>
ZQ_HANDLER(dualquat_unary_handler) {
    deliver(ip, DualQuattyp, result, K(load_arg<DualQuat>(args[0])));
}

template <DualQuat (*K)(DualQuat, DualQuat)>
ZQ_HANDLER(dualquat_two_arg_handler) {
    deliver(ip, DualQuattyp, result, K(load_arg<DualQuat>(args[0]), load_arg<DualQuat>(args[1])));
}

template <Dual (*K)(DualQuat)>
ZQ_HANDLER(dualquat_to_dual_handler) {
    deliver(ip, Dualtyp, result, K(load_arg<DualQuat>(args[0])));
}

template <Quat (*K)(DualQuat)>
ZQ_HANDLER(dualquat_to_quat_handler) {
    deliver(ip, Quattyp, result, K(load_arg<DualQuat>(args[0])));
}

template <double (*K)(Quat)>
ZQ_HANDLER(quat_to_real_handler) {
    deliver(ip, Realtyp, result, K(load_arg<Quat>(args[0])));
}

// ---- kernels of the built-ins that are not in quat_kernels.h ------------------------

Quat normalised_copy(Quat q) {
    quat_normalize(q);
    return q;
}

Quat unflagged(Quat q) {
    q.normalised = 0;
    return q;
}

double real_part(Quat q) { return q.w; }

Quat part_q0(DualQuat d) { return d.q0; }
Quat part_qe(DualQuat d) { return d.qe; }

DualQuat dual_normalised_copy(DualQuat d) {
    dualquat_normalize(d);
    return d;
}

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

ZQ_HANDLER(quat_from_real_real3) {
    Real3 v = load_arg<Real3>(args[1]);
    deliver(ip, Quattyp, result, make_quat(load_arg<double>(args[0]), v.x, v.y, v.z));
}

ZQ_HANDLER(quat_im) {
    Quat q = load_arg<Quat>(args[0]);
    Real3 v{};
    v.x = q.x;
    v.y = q.y;
    v.z = q.z;
    deliver(ip, Real3typ, result, v);
}

ZQ_HANDLER(dualquat_from_duals) {
    Dual d[4];
    for (int i = 0; i < 4; ++i) d[i] = load_arg<Dual>(args[i]);
    DualQuat q{};
    q.q0 = make_quat(d[0].a0, d[1].a0, d[2].a0, d[3].a0);
    q.qe = make_quat(d[0].a1, d[1].a1, d[2].a1, d[3].a1);
    deliver(ip, DualQuattyp, result, q);
}

ZQ_HANDLER(dualquat_from_quats) {
    DualQuat q{};
    q.q0 = load_arg<Quat>(args[0]);
    q.qe = load_arg<Quat>(args[1]);
    deliver(ip, DualQuattyp, result, q);
}

}  // namespace

void quat_linpol(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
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
    BuiltinFn qplus = quat_two_arg_handler<quat_add>;
    BuiltinFn qtimes = quat_two_arg_handler<quat_multiply>;
    BuiltinFn dplus = dualquat_two_arg_handler<dualquat_add>;
    BuiltinFn dtimes = dualquat_two_arg_handler<dualquat_multiply>;

    define_operator(true, "-", 999, Q, {Q}, quat_unary_handler<quat_negate>, nullptr);
    define_operator(true, "/", 999, Q, {Q}, quat_unary_handler<quat_inverse>, nullptr);
    define_operator(false, "+", 60, Q, {Q, Q}, qplus, nullptr, TAG_LEFT_FOLD, qplus, TAG_RIGHT_FOLD, qplus);
    define_operator(false, "-", 60, Q, {Q, Q}, quat_two_arg_handler<quat_sub>, nullptr, TAG_LEFT_FOLD, qplus,
                    TAG_RIGHT_FOLD, qplus, TAG_FOLD_SWAPS, nullptr);
    define_operator(false, "*", 70, Q, {Q, Q}, qtimes, nullptr, TAG_LEFT_FOLD, qtimes, TAG_RIGHT_FOLD, qtimes);
    define_operator(false, "/", 70, Q, {Q, Q}, quat_two_arg_handler<quat_divide>, nullptr);
    define_operator(false, "^", 80, Q, {Q, Q}, quat_two_arg_handler<quat_pow>, nullptr);
    define_operator(false, "*", 70, Real3typ, {Q, Real3typ}, quat_rotate, nullptr);

    define_operator(true, "-", 999, DQ, {DQ}, dualquat_unary_handler<dualquat_negate>, nullptr);
    define_operator(true, "/", 999, DQ, {DQ}, dualquat_unary_handler<dualquat_inverse>, nullptr);
    define_operator(false, "+", 60, DQ, {DQ, DQ}, dplus, nullptr, TAG_LEFT_FOLD, dplus, TAG_RIGHT_FOLD, dplus);
    define_operator(false, "-", 60, DQ, {DQ, DQ}, dualquat_two_arg_handler<dualquat_sub>, nullptr,
                    TAG_LEFT_FOLD, dplus, TAG_RIGHT_FOLD, dplus, TAG_FOLD_SWAPS, nullptr);
    define_operator(false, "*", 70, DQ, {DQ, DQ}, dtimes, nullptr, TAG_LEFT_FOLD, dtimes, TAG_RIGHT_FOLD, dtimes);
    define_operator(false, "/", 70, DQ, {DQ, DQ}, dualquat_two_arg_handler<dualquat_divide>, nullptr);
    define_operator(false, "^", 80, DQ, {DQ, DQ}, dualquat_two_arg_handler<dualquat_pow>, nullptr);
}

void register_quat_functions() {
    const int Q = Quattyp, DQ = DualQuattyp, R = Realtyp, D = Dualtyp;
    auto unary = [Q](const char* name, BuiltinFn h) { define_function(name, Q, 1, 1, {Q}, h, nullptr); };
    auto dq_unary = [DQ](const char* name, BuiltinFn h) { define_function(name, DQ, 1, 1, {DQ}, h, nullptr); };

    define_function("quat", Q, 4, 4, {R, R, R, R}, quat_from_reals, nullptr);
    define_function("quat", Q, 2, 2, {R, Real3typ}, quat_from_real_real3, nullptr);
    define_function("abs", R, 1, 1, {Q}, quat_to_real_handler<quat_norm>, nullptr);
    define_function("arg", R, 1, 1, {Q}, quat_to_real_handler<quat_angle>, nullptr);
    unary("axis", quat_unary_handler<quat_axis>);
    unary("argq", quat_unary_handler<quat_direction>);
    define_function("re", R, 1, 1, {Q}, quat_to_real_handler<real_part>, nullptr);
    define_function("im", Real3typ, 1, 1, {Q}, quat_im, nullptr);
    unary("norm", quat_unary_handler<normalised_copy>);
    unary("conj", quat_unary_handler<quat_conjugate>);
    unary("sqr", quat_unary_handler<quat_square>);
    unary("exp", quat_unary_handler<quat_exp>);
    unary("log", quat_unary_handler<quat_log>);
    unary("sin", quat_unary_handler<quat_sin>);
    unary("cos", quat_unary_handler<quat_cos>);
    unary("sqrt", quat_unary_handler<quat_sqrt>);
    define_function("linpol", Q, 3, 3, {Q, Q, R}, quat_linpol, nullptr);
    unary("unnorm", quat_unary_handler<unflagged>);
    unary("zpart", quat_unary_handler<quat_z_twist>);
    define_function("dualquat", DQ, 4, 4, {D, D, D, D}, dualquat_from_duals, nullptr);
    define_function("dualquat", DQ, 2, 2, {Q, Q}, dualquat_from_quats, nullptr);
    define_function("Q0", Q, 1, 1, {DQ}, dualquat_to_quat_handler<part_q0>, nullptr);
    define_function("Qe", Q, 1, 1, {DQ}, dualquat_to_quat_handler<part_qe>, nullptr);
    define_function("abs", D, 1, 1, {DQ}, dualquat_to_dual_handler<dualquat_norm>, nullptr);
    dq_unary("norm", dualquat_unary_handler<dual_normalised_copy>);
    dq_unary("conj", dualquat_unary_handler<dualquat_conjugate>);
    dq_unary("dconj", dualquat_unary_handler<dualquat_dual_conjugate>);
    dq_unary("sqr", dualquat_unary_handler<dualquat_square>);
    dq_unary("exp", dualquat_unary_handler<dualquat_exp>);
    dq_unary("log", dualquat_unary_handler<dualquat_log>);
    define_function("arg", D, 1, 1, {DQ}, dualquat_to_dual_handler<screw_angle>, nullptr);
    dq_unary("axis", dualquat_unary_handler<screw_line>);
}
