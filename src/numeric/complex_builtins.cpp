// Operators and built-in functions of Complex and Dual. Every handler copies
// its arguments before a kernel sees them (kernels convert and overwrite
// their operands), then pushes the result or, as a Map evaluator, writes it
// into the node's buffer.
#include "numeric/complex_builtins.h"

#include <cmath>

#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/type_indices.h"
#include "numeric/complex_kernels.h"
#include "numeric/number_operators.h"
#include "numeric/quat_builtins.h"

namespace {

// kTwoPi is the period by which pcmplx reduces angles.
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// ---- Complex operators with a Real ------------------------------------------------

// Real * Complex keeps the form: a polar value scales its modulus, so a
// negative factor gives a negative modulus.
ZQ_HANDLER(real_times_complex) {
    double a = load_arg<double>(args[0]);
    Complex z = load_arg<Complex>(args[1]);
    // Example: -2 times polar (3, 0.5) gives polar (-6, 0.5), while -2 times Cartesian (1, 2)
    // gives (-2, -4).
    deliver(ip, Complextyp, result,
            z.polar ? complex_polar(a * z.re, z.im) : complex_cartesian(z.re * a, z.im * a));
}

// Follows the same rule as multiplication: a polar value divides only its modulus and keeps its
// angle, while a Cartesian value divides both parts.
ZQ_HANDLER(complex_divided_by_real) {
    Complex z = load_arg<Complex>(args[0]);
    double a = load_arg<double>(args[1]);
    deliver(ip, Complextyp, result,
            z.polar ? complex_polar(z.re / a, z.im) : complex_cartesian(z.re / a, z.im / a));
}

// Scales both parts, so (a0, a1) times a is (a*a0, a*a1); the result is always a Dual.
ZQ_HANDLER(real_times_dual) {
    double a = load_arg<double>(args[0]);
    Dual d = load_arg<Dual>(args[1]);
    deliver(ip, Dualtyp, result, dual_make(d.a0 * a, d.a1 * a));
}

ZQ_HANDLER(dual_divided_by_real) {
    Dual d = load_arg<Dual>(args[0]);
    double a = load_arg<double>(args[1]);
    deliver(ip, Dualtyp, result, dual_make(d.a0 / a, d.a1 / a));
}

// ---- Complex functions ----------------------------------------------------------

ZQ_HANDLER(cmplx_handler) {
    // The first argument is the real part and the second the imaginary part, always in Cartesian
    // form.
    deliver(ip, Complextyp, result, complex_cartesian(load_arg<double>(args[0]), load_arg<double>(args[1])));
}

// A negative modulus is folded into the angle; the angle is reduced with
// fmod, keeping its sign.
ZQ_HANDLER(pcmplx_handler) {
    double r = load_arg<double>(args[0]);
    double t = load_arg<double>(args[1]);
    // Example: pcmplx(-2, 1) gives modulus 2 and angle 1 + pi, about 4.1416; pcmplx(2, 7) reduces
    // 7 to about 0.7168 and pcmplx(2, -7) to about -0.7168, so the angle lies in the open range
    // (-2pi, 2pi).
    if (r < 0.0) t = t + kPi;
    deliver(ip, Complextyp, result, complex_polar(std::fabs(r), std::fmod(t, kTwoPi)));
}

ZQ_HANDLER(complex_re) {
    Complex z = load_arg<Complex>(args[0]);
    // A polar value is converted as r cos theta, so polar (2, pi/3) gives 1.
    deliver(ip, Realtyp, result, z.polar ? z.re * std::cos(z.im) : z.re);
}

ZQ_HANDLER(complex_im) {
    Complex z = load_arg<Complex>(args[0]);
    // A polar value gives r sin theta, the counterpart of re.
    deliver(ip, Realtyp, result, z.polar ? z.re * std::sin(z.im) : z.im);
}

// The stored modulus of a polar value, so a negative one stays negative.
ZQ_HANDLER(complex_abs) {
    Complex z = load_arg<Complex>(args[0]);
    // For a Cartesian value, hypot(3, 4) gives 5 without squaring the parts directly, so large
    // parts do not overflow.
    deliver(ip, Realtyp, result, z.polar ? z.re : std::hypot(z.re, z.im));
}

ZQ_HANDLER(complex_arg) {
    Complex z = load_arg<Complex>(args[0]);
    double a;
    // A polar value returns its stored angle unreduced, which may lie outside atan2's range of
    // (-pi, pi].
    if (z.polar)
        a = z.im;
    else if (z.re == 0.0 && z.im == 0.0)
        a = 0.0;  // also for signed zeros, where atan2 would give +-pi
    else
        a = std::atan2(z.im, z.re);
    deliver(ip, Realtyp, result, a);
}

ZQ_HANDLER(complex_mulpol) {
    Complex a = complex_to_polar(load_arg<Complex>(args[0]));
    Complex b = complex_to_polar(load_arg<Complex>(args[1]));
    double t = load_arg<double>(args[2]);
    // Interpolates in polar form: the modulus geometrically as a.re*(b.re/a.re)^t, the angle
    // linearly; moduli 2 and 8 at t=0.5 give 4, angles 0 and 1 give 0.5, and t=0 and t=1 give a's
    // and b's modulus.
    deliver(ip, Complextyp, result, complex_polar(a.re * std::pow(b.re / a.re, t), a.im + (b.im - a.im) * t));
}

ZQ_HANDLER(complex_mularg) {
    double t = load_arg<double>(args[0]);
    Complex z = complex_to_polar(load_arg<Complex>(args[1]));
    // Multiplies the angle by t and keeps the modulus: t=2 on polar (3, 0.4) gives (3, 0.8); the
    // result is polar whatever form came in.
    deliver(ip, Complextyp, result, complex_polar(z.re, z.im * t));
}

// ---- Dual functions ---------------------------------------------------------------

ZQ_HANDLER(dual_handler) {
    // a0 is taken from the first argument and a1 from the second.
    deliver(ip, Dualtyp, result, dual_make(load_arg<double>(args[0]), load_arg<double>(args[1])));
}

ZQ_HANDLER(dual_re) { deliver(ip, Realtyp, result, load_arg<Dual>(args[0]).a0); }

ZQ_HANDLER(dual_im) { deliver(ip, Realtyp, result, load_arg<Dual>(args[0]).a1); }

// Only the real part a0 is used; the dual part a1 is ignored.
ZQ_HANDLER(dual_abs) { deliver(ip, Realtyp, result, std::fabs(load_arg<Dual>(args[0]).a0)); }

// Called directly with a negative real part there is no Dual root: the
// fallback pushes a DualQuat instead. Inside a Map the kernel's NaNs stand.
ZQ_HANDLER(dual_sqrt) {
    Dual a = load_arg<Dual>(args[0]);
    if (!result && a.a0 < 0.0) {
        // The fallback pushes its own result, so the handler returns without delivering.
        dual_sqrt_negative_fallback(a, ip);
        return;
    }
    deliver(ip, Dualtyp, result, dual_sqrt_kernel(a));
}

}  // namespace

// Linear interpolation of Cartesian parts after converting both ends, so polar and Cartesian
// inputs mix; t=0.25 between 0 and 4+8i gives 1+2i, and t outside [0,1] extrapolates.
ZQ_HANDLER(complex_linpol) {
    Complex a = complex_to_cartesian(load_arg<Complex>(args[0]));
    Complex b = complex_to_cartesian(load_arg<Complex>(args[1]));
    double t = load_arg<double>(args[2]);
    deliver(ip, Complextyp, result, complex_cartesian(a.re + (b.re - a.re) * t, a.im + (b.im - a.im) * t));
}

// Each call gives true with one operand type for a prefix form and false with two for an infix
// form, then the symbol, precedence, result type, operand types, handler and tag-handler pairs.
// Prefix 999 binds above ^ at 80, * and / at 70, and + and - at 60.
void register_complex_operators() {
    const int C = Complextyp, D = Dualtyp, R = Realtyp;
    // Built once because + and * use them as their own fold handlers and as the fold handlers of -
    // and /.
    BuiltinFn cplus = kernel_handler<complex_add_kernel, &Complextyp>;
    BuiltinFn ctimes = kernel_handler<complex_mul_kernel, &Complextyp>;
    BuiltinFn dplus = kernel_handler<dual_add_kernel, &Dualtyp>;
    BuiltinFn dtimes = kernel_handler<dual_mul_kernel, &Dualtyp>;

    define_operator(true, "-", 999, C, {C}, kernel_handler<complex_neg_kernel, &Complextyp>, nullptr);
    define_operator(true, "/", 999, C, {C}, kernel_handler<complex_recip_kernel, &Complextyp>, nullptr);
    // The Real-scaled forms name real_times only for the fold on the Real operand's side: left for
    // Real * Complex, right for Complex / Real.
    define_operator(false, "*", 70, C, {R, C}, real_times_complex, nullptr, TAG_LEFT_FOLD, real_times);
    define_operator(false, "/", 70, C, {C, R}, complex_divided_by_real, nullptr, TAG_RIGHT_FOLD, real_times);
    define_operator(false, "+", 60, C, {C, C}, cplus, nullptr, TAG_LEFT_FOLD, cplus, TAG_RIGHT_FOLD, cplus);
    // Subtraction folds through the addition handler and division through multiplication, each
    // also tagged TAG_FOLD_SWAPS; + and * carry no such tag.
    define_operator(false, "-", 60, C, {C, C}, kernel_handler<complex_sub_kernel, &Complextyp>, nullptr,
                    TAG_LEFT_FOLD, cplus, TAG_RIGHT_FOLD, cplus, TAG_FOLD_SWAPS, nullptr);
    define_operator(false, "*", 70, C, {C, C}, ctimes, nullptr, TAG_LEFT_FOLD, ctimes, TAG_RIGHT_FOLD, ctimes);
    define_operator(false, "/", 70, C, {C, C}, kernel_handler<complex_div_kernel, &Complextyp>, nullptr,
                    TAG_LEFT_FOLD, ctimes, TAG_RIGHT_FOLD, ctimes, TAG_FOLD_SWAPS, nullptr);
    // ^ lists only a right fold, through complex multiplication.
    define_operator(false, "^", 80, C, {C, C}, kernel_handler<complex_pow_kernel, &Complextyp>, nullptr,
                    TAG_RIGHT_FOLD, ctimes);

    // The Dual operators mirror the Complex ones, with the same precedences and fold tags.
    define_operator(true, "-", 999, D, {D}, kernel_handler<dual_neg_kernel, &Dualtyp>, nullptr);
    define_operator(true, "/", 999, D, {D}, kernel_handler<dual_recip_kernel, &Dualtyp>, nullptr);
    define_operator(false, "*", 70, D, {R, D}, real_times_dual, nullptr, TAG_LEFT_FOLD, real_times);
    define_operator(false, "/", 70, D, {D, R}, dual_divided_by_real, nullptr, TAG_RIGHT_FOLD, real_times);
    define_operator(false, "+", 60, D, {D, D}, dplus, nullptr, TAG_LEFT_FOLD, dplus, TAG_RIGHT_FOLD, dplus);
    define_operator(false, "-", 60, D, {D, D}, kernel_handler<dual_sub_kernel, &Dualtyp>, nullptr,
                    TAG_LEFT_FOLD, dplus, TAG_RIGHT_FOLD, dplus, TAG_FOLD_SWAPS, nullptr);
    define_operator(false, "*", 70, D, {D, D}, dtimes, nullptr, TAG_LEFT_FOLD, dtimes, TAG_RIGHT_FOLD, dtimes);
    define_operator(false, "/", 70, D, {D, D}, kernel_handler<dual_div_kernel, &Dualtyp>, nullptr,
                    TAG_LEFT_FOLD, dtimes, TAG_RIGHT_FOLD, dtimes, TAG_FOLD_SWAPS, nullptr);
}

// Each call gives the name, result type, two equal counts matching the number of operand types,
// those types, and the handler.
void register_complex_functions() {
    const int C = Complextyp, D = Dualtyp, R = Realtyp;
    // unary and dual_unary register a one-operand function whose result type is the same as its
    // operand type.
    auto unary = [C](const char* name, BuiltinFn h) { define_function(name, C, 1, 1, {C}, h, nullptr); };
    auto dual_unary = [D](const char* name, BuiltinFn h) { define_function(name, D, 1, 1, {D}, h, nullptr); };

    define_function("cmplx", C, 2, 2, {R, R}, cmplx_handler, nullptr);
    define_function("pcmplx", C, 2, 2, {R, R}, pcmplx_handler, nullptr);
    // re, im, abs, conj, sqr, sqrt, exp, log, sin, cos and tan are defined again below for Dual,
    // each time with its own operand type.
    define_function("re", R, 1, 1, {C}, complex_re, nullptr);
    define_function("im", R, 1, 1, {C}, complex_im, nullptr);
    define_function("abs", R, 1, 1, {C}, complex_abs, nullptr);
    define_function("arg", R, 1, 1, {C}, complex_arg, nullptr);
    unary("conj", kernel_handler<complex_conj_kernel, &Complextyp>);
    unary("sqr", kernel_handler<complex_sqr_kernel, &Complextyp>);
    unary("sqrt", kernel_handler<complex_sqrt_kernel, &Complextyp>);
    unary("norm", kernel_handler<complex_norm_kernel, &Complextyp>);
    unary("exp", kernel_handler<complex_exp_kernel, &Complextyp>);
    unary("log", kernel_handler<complex_log_kernel, &Complextyp>);
    unary("sin", kernel_handler<complex_sin_kernel, &Complextyp>);
    unary("cos", kernel_handler<complex_cos_kernel, &Complextyp>);
    unary("tan", kernel_handler<complex_tan_kernel, &Complextyp>);
    unary("asin", kernel_handler<complex_asin_kernel, &Complextyp>);
    unary("acos", kernel_handler<complex_acos_kernel, &Complextyp>);
    unary("atan", kernel_handler<complex_atan_kernel, &Complextyp>);
    unary("sinh", kernel_handler<complex_sinh_kernel, &Complextyp>);
    unary("cosh", kernel_handler<complex_cosh_kernel, &Complextyp>);
    unary("tanh", kernel_handler<complex_tanh_kernel, &Complextyp>);
    unary("asinh", kernel_handler<complex_asinh_kernel, &Complextyp>);
    unary("acosh", kernel_handler<complex_acosh_kernel, &Complextyp>);
    unary("atanh", kernel_handler<complex_atanh_kernel, &Complextyp>);
    unary("sec", kernel_handler<complex_sec_kernel, &Complextyp>);
    unary("cosec", kernel_handler<complex_cosec_kernel, &Complextyp>);
    unary("asec", kernel_handler<complex_asec_kernel, &Complextyp>);
    unary("acosec", kernel_handler<complex_acosec_kernel, &Complextyp>);
    unary("sech", kernel_handler<complex_sech_kernel, &Complextyp>);
    unary("cosech", kernel_handler<complex_cosech_kernel, &Complextyp>);
    unary("asech", kernel_handler<complex_asech_kernel, &Complextyp>);
    unary("acosech", kernel_handler<complex_acosech_kernel, &Complextyp>);
    // linpol and mulpol take the two end values first and the real parameter last; mularg takes
    // its real factor first.
    define_function("linpol", C, 3, 3, {C, C, R}, complex_linpol, nullptr);
    define_function("mulpol", C, 3, 3, {C, C, R}, complex_mulpol, nullptr);
    define_function("mularg", C, 2, 2, {R, C}, complex_mularg, nullptr);

    define_function("dual", D, 2, 2, {R, R}, dual_handler, nullptr);
    dual_unary("conj", kernel_handler<dual_conj_kernel, &Dualtyp>);
    define_function("re", R, 1, 1, {D}, dual_re, nullptr);
    define_function("im", R, 1, 1, {D}, dual_im, nullptr);
    define_function("abs", R, 1, 1, {D}, dual_abs, nullptr);
    dual_unary("sqr", kernel_handler<dual_sqr_kernel, &Dualtyp>);
    // The only Dual function with its own handler instead of a kernel_handler, because of the
    // negative-root fallback.
    dual_unary("sqrt", dual_sqrt);
    dual_unary("exp", kernel_handler<dual_exp_kernel, &Dualtyp>);
    dual_unary("log", kernel_handler<dual_log_kernel, &Dualtyp>);
    dual_unary("sin", kernel_handler<dual_sin_kernel, &Dualtyp>);
    dual_unary("cos", kernel_handler<dual_cos_kernel, &Dualtyp>);
    dual_unary("tan", kernel_handler<dual_tan_kernel, &Dualtyp>);
}
