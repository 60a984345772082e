// Operators and built-in functions of Oct. Handlers copy their arguments,
// run a kernel and push the result, or write it into the node's buffer when
// they evaluate a Map.
#include "numeric/oct_builtins.h"

#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/type_indices.h"
#include "numeric/oct_kernels.h"

namespace {

ZQ_HANDLER(oct_from_reals) {
    double e[8];
    for (int i = 0; i < 8; ++i) e[i] = load_arg<double>(args[i]);
    Oct o{};
    o.e0 = e[0];
    o.e1 = e[1];
    o.e2 = e[2];
    o.e3 = e[3];
    o.e4 = e[4];
    o.e5 = e[5];
    o.e6 = e[6];
    o.e7 = e[7];
    deliver(ip, Octtyp, result, o);
}

ZQ_HANDLER(oct_abs) { deliver(ip, Realtyp, result, oct_norm(load_arg<Oct>(args[0]))); }

ZQ_HANDLER(oct_re) { deliver(ip, Realtyp, result, load_arg<Oct>(args[0]).e0); }

Oct normalised_copy(Oct o) {
    oct_normalize(o);
    return o;
}

}  // namespace

// The product is not associative, so `*`, `/` and `^` get no fold partners:
// regrouping a Map expression would change its value.
void register_oct_operators() {
    const int O = Octtyp;
    BuiltinFn oplus = kernel_handler<oct_add, &Octtyp>;
    define_operator(true, "-", 999, O, {O}, kernel_handler<oct_negate, &Octtyp>, nullptr);
    define_operator(true, "/", 999, O, {O}, kernel_handler<oct_inverse, &Octtyp>, nullptr);
    define_operator(false, "+", 60, O, {O, O}, oplus, nullptr, TAG_LEFT_FOLD, oplus, TAG_RIGHT_FOLD, oplus);
    define_operator(false, "-", 60, O, {O, O}, kernel_handler<oct_sub, &Octtyp>, nullptr, TAG_LEFT_FOLD, oplus,
                    TAG_RIGHT_FOLD, oplus, TAG_FOLD_SWAPS, nullptr);
    define_operator(false, "*", 70, O, {O, O}, kernel_handler<oct_multiply, &Octtyp>, nullptr);
    define_operator(false, "/", 70, O, {O, O}, kernel_handler<oct_divide, &Octtyp>, nullptr);
    define_operator(false, "^", 80, O, {O, O}, kernel_handler<oct_pow, &Octtyp>, nullptr);
}

void register_oct_functions() {
    const int O = Octtyp, R = Realtyp;
    define_function("oct", O, 8, 8, {R, R, R, R, R, R, R, R}, oct_from_reals, nullptr);
    define_function("abs", R, 1, 1, {O}, oct_abs, nullptr);
    define_function("re", R, 1, 1, {O}, oct_re, nullptr);
    define_function("norm", O, 1, 1, {O}, kernel_handler<normalised_copy, &Octtyp>, nullptr);
    define_function("conj", O, 1, 1, {O}, kernel_handler<oct_conjugate, &Octtyp>, nullptr);
    define_function("sqr", O, 1, 1, {O}, kernel_handler<oct_square, &Octtyp>, nullptr);
    define_function("exp", O, 1, 1, {O}, kernel_handler<oct_exp, &Octtyp>, nullptr);
    define_function("log", O, 1, 1, {O}, kernel_handler<oct_log, &Octtyp>, nullptr);
}
