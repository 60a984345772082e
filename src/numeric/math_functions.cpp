/*
 * Real math built-ins: plain double kernels, the handlers that wrap them for the interpreter, and
 * their registration under names and argument types. Each handler reads its Real arguments from
 * the slots, then either writes the result into the Map result buffer or, on a direct call (null
 * buffer), pushes it. Only direct calls read the global degree_mode flag, which converts angles in
 * or out. Only direct calls switch to a Complex kernel when the argument lies outside the real
 * domain, pushing a Complex instead of a Real. Some names, such as abs and hypot, are registered
 * more than once with different argument types or counts.
 */
#include "numeric/math_functions.h"

#include <cmath>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/interpreter.h"
#include "core/type_indices.h"
#include "numeric/complex_kernels.h"
#include "numeric/real_derivatives.h"

// Set by the degree built-in; nonzero makes direct calls of the circular functions take, and their
// inverses give, degrees. Handlers read it only when result is null, so Map evaluation always
// works in radians.
unsigned char degree_mode = 0;

// ---- kernels -------------------------------------------------------------------

int32_t int_abs(int32_t x) {
    // Negates through unsigned arithmetic, so the most negative value maps back to itself instead
    // of overflowing a signed negation; -5 gives 5.
    return x < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(x)) : x;
}

// Built on floor, so a negative input still lands in [0, 1): -1.25 - floor(-1.25) = -1.25 + 2 =
// 0.75.
double real_fract(double x) { return x - std::floor(x); }

double real_clamp(double x) {
    if (x < 0.0) return 0.0;
    if (x > 1.0) return 1.0;
    return x;
}

double real_sqr(double x) { return x * x; }

// Odd by construction: the sign is taken off before the logarithm.
double real_asinh(double x) {
    // -0.0 is not below zero and takes s = 1; x = -2 gives -1 * log(2 + sqrt 5) = -1.4436.
    double s = x < 0.0 ? -1.0 : 1.0;
    return s * std::log(std::fabs(x) + std::sqrt(x * x + 1.0));
}

// Defined for x >= 1; below that sqrt gets a negative and gives NaN, which math_acosh avoids on
// direct calls by switching to the Complex kernel.
double real_acosh(double x) { return std::log(std::sqrt(x * x - 1.0) + x); }

// x = 1 divides by zero and gives +inf; |x| > 1 takes the log of a negative and gives NaN.
double real_atanh(double x) { return 0.5 * std::log((x + 1.0) / (1.0 - x)); }

double real_sec(double x) { return 1.0 / std::cos(x); }

double real_cosec(double x) { return 1.0 / std::sin(x); }

double real_asec(double x) {
    // atan of sqrt(x*x - 1) lies in [0, pi/2); negative x is mirrored to pi - theta, so x = -2
    // gives pi - pi/3 = 2pi/3.
    double theta = std::atan(std::sqrt(x * x - 1.0));
    return x < 0.0 ? math_pi - theta : theta;
}

double real_acosec(double x) {
    // The result is in (0, pi/2] for positive x and negated for negative x: x = 2 gives atan2(1,
    // sqrt 3) = pi/6, x = -2 gives -pi/6.
    double theta = std::atan2(1.0, std::sqrt(x * x - 1.0));
    return x < 0.0 ? -theta : theta;
}

double real_sech(double x) { return 1.0 / std::cosh(x); }

double real_cosech(double x) { return 1.0 / std::sinh(x); }

// Real only on (0, 1]; x = 1 gives log 1 - log 1 = 0.
double real_asech(double x) { return std::log(1.0 + std::sqrt(1.0 - x * x)) - std::log(x); }

double real_acosech(double x) {
    double s = x < 0.0 ? -1.0 : 1.0;
    // Odd through s; x = -1 gives -(log(1 + sqrt 2) - log 1) = -0.8814, and x = 0 gives log 2 -
    // log 0 = +inf.
    return s * (std::log(1.0 + std::sqrt(x * x + 1.0)) - std::log(std::fabs(x)));
}

double real_sinc(double x) {
    double y = math_pi * x;
    // The y == 0 case returns the limit 1 instead of 0/0; x = 0.5 gives sin(pi/2)/(pi/2) = 0.6366.
    return y == 0.0 ? 1.0 : std::sin(y) / y;
}

// One period per unit of x, scaled into [0, 1]: x = 0.25 gives (1 + 1)/2 = 1, x = 0.75 gives 0.
double real_vsin(double x) { return (std::sin(2.0 * math_pi * x) + 1.0) / 2.0; }

double real_vcos(double x) { return (std::cos(2.0 * math_pi * x) + 1.0) / 2.0; }

// x = 0.5 gives tan 0 = 0; towards x = 0 and x = 1 the argument nears -pi/2 and pi/2, and the
// result grows without bound.
double real_vtan(double x) { return std::tan((x - 0.5) * math_pi); }

// Maps the whole line into (0, 1); x = 0 gives 0.5.
double real_vatan(double x) { return std::atan(x) / math_pi + 0.5; }

double real_vatan2(double y, double x) {
    // The origin returns 0, not the 0.5 that atan2(0, 0) = 0 would give below. Elsewhere the angle
    // in [-pi, pi] becomes [0, 1]: y = 0, x = -1 gives pi/(2pi) + 0.5 = 1.
    if (x == 0.0 && y == 0.0) return 0.0;
    return std::atan2(y, x) / (2.0 * math_pi) + 0.5;
}

double real_hypot3(double a, double b, double c) { return std::sqrt(b * b + a * a + c * c); }

// Sums the series over k of ((x/2)^k / k!)^2, every term positive, with each term built from the
// previous one. x = 2 gives 1 + 1 + 0.25 + 0.0278 + 0.0017 + ... = 2.2795.
double real_J0(double x) {
    double term = 1.0;
    double sum = 1.0;
    double k = 1.0;
    do {
        double q = (x / 2.0) / k;
        term = term * (q * q);
        k = k + 1.0;
        sum = sum + term;
        // Past |x| of about 800 the terms overflow: inf >= inf * 1e-21 would
        // never end the loop.
    } while (term >= sum * 1e-21 && std::isfinite(sum));
    return sum;
}

// t is not clamped, so it extrapolates: a = 2, b = 4, t = 1.5 gives 5.
double real_linpol(double a, double b, double t) { return a + (b - a) * t; }

// Geometric interpolation: a = 2, b = 8, t = 0.5 gives 2 * 4^0.5 = 4; a = 0 divides by zero.
double real_mulpol(double a, double b, double t) { return a * std::pow(b / a, t); }

double real_cycl4(double x, double p1, double p2, double p3) {
    double t = x - std::floor(x);
    if (t < p1) return std::cos(math_pi * t / p1);
    if (t < p2) return -1.0;
    if (t < p3) return std::cos(math_pi + math_pi * (t - p2) / (p3 - p2));
    return 1.0;
}

// v holds count/2 pairs (x, y) in ascending x; an odd trailing value is ignored. x before the
// first pair gives its y, past the last pair gives the last y, and otherwise the two neighbours
// are interpolated: pairs (0, 0) and (1, 10) give 2.5 at x = 0.25.
double real_listpol(double x, const double* v, int count) {
    int n = count / 2;
    if (n < 1) return 0.0;
    if (x <= v[0]) return v[1];
    for (int i = 1; i <= n - 1; ++i) {
        double xi = v[2 * i];
        if (x <= xi) {
            double x0 = v[2 * i - 2];
            double f = (x - x0) / (xi - x0);
            return (1.0 - f) * v[2 * i - 1] + f * v[2 * i + 1];
        }
    }
    return v[2 * (n - 1) + 1];
}

// Clamping keeps a dot product that rounding pushed just past ±1 in the domain of acos, so
// 1.0000000002 gives 0 rather than NaN.
double acos_unit(double dot) {
    if (dot > 1.0) dot = 1.0;
    if (dot < -1.0) dot = -1.0;
    return std::acos(dot);
}

// ---- handlers ------------------------------------------------------------------

namespace {

inline double arg(ArgSlot* args, int i) { return read_real(args[i].value); }

// Writes into the node's result buffer, or pushes when called directly.
inline void put_real(double v, unsigned char* result, Interpreter* ip) {
    if (result)
        write_real(result, v);
    else
        push_value(ip, Realtyp, &v);
}

// A direct call outside the real domain: the Complex function of (x, 0).
void push_complex(double x, Complex (*kernel)(Complex&), Interpreter* ip) {
    // The Real becomes (x, 0) before the kernel runs; sqrt(-4) goes to polar (4, pi) and comes
    // back as polar (2, pi/2).
    Complex z = complex_cartesian(x, 0.0);
    Complex r = kernel(z);
    push_value(ip, Complextyp, &r);
}

// Angles of direct calls in degree mode.
inline double angle_in(double a, unsigned char* result) {
    // Only a direct call (result null) in degree mode multiplies by degree_factor; angle_out
    // divides by it under the same test.
    return (!result && degree_mode) ? a * degree_factor : a;
}
inline double angle_out(double a, unsigned char* result) {
    return (!result && degree_mode) ? a / degree_factor : a;
}

}  // namespace

#define MATH_HANDLER(name)                                                                 \
    void name([[maybe_unused]] int argc, ArgSlot* args, unsigned char* result,             \
              [[maybe_unused]] MapNode* node, [[maybe_unused]] MapVisitor* visitor,        \
              Interpreter* ip)

// A function of one Real without direct-call behaviour.
#define MATH_PLAIN(name, expr)                                                             \
    MATH_HANDLER(name) {                                                                   \
        double x = arg(args, 0);                                                           \
        put_real(expr, result, ip);                                                        \
    }

MATH_HANDLER(math_abs_int) {
    // Keeps the Int type, so the result is written or pushed as an Int, not a Real.
    int32_t v = int_abs(read_int(args[0].value));
    if (result)
        write_int(result, v);
    else
        push_value(ip, Inttyp, &v);
}

MATH_HANDLER(math_degree) {
    // With an argument the flag is set first, so the value returned is always the flag after the
    // update; with no argument the call only reports it.
    if (argc >= 1) degree_mode = read_bool(args[0].value);
    unsigned char v = degree_mode;
    if (result)
        *result = v;
    else
        push_value(ip, Booltyp, &v);
}

// These have no domain switch: outside their real domain they give the IEEE NaN or infinity of the
// kernel on every call.
MATH_PLAIN(math_abs, std::fabs(x))
MATH_PLAIN(math_floor, std::floor(x))
MATH_PLAIN(math_fract, real_fract(x))
MATH_PLAIN(math_clamp, real_clamp(x))
MATH_PLAIN(math_sqr, real_sqr(x))
MATH_PLAIN(math_exp, std::exp(x))
MATH_PLAIN(math_sinh, std::sinh(x))
MATH_PLAIN(math_cosh, std::cosh(x))
MATH_PLAIN(math_tanh, std::tanh(x))
MATH_PLAIN(math_asinh, real_asinh(x))
MATH_PLAIN(math_sech, real_sech(x))
MATH_PLAIN(math_cosech, real_cosech(x))
MATH_PLAIN(math_acosech, real_acosech(x))
MATH_PLAIN(math_sinc, real_sinc(x))
MATH_PLAIN(math_vsin, real_vsin(x))
MATH_PLAIN(math_vcos, real_vcos(x))
MATH_PLAIN(math_vtan, real_vtan(x))
MATH_PLAIN(math_vatan, real_vatan(x))
MATH_PLAIN(math_J0, real_J0(x))

// A function of one Real that switches to the Complex kernel, on direct
// calls, when the argument is outside the real domain.
#define MATH_DOMAIN(name, outside, real_expr, kernel)                                     \
    MATH_HANDLER(name) {                                                                   \
        double x = arg(args, 0);                                                           \
        if (!result && (outside)) {                                                        \
            push_complex(x, kernel, ip);                                                   \
            return;                                                                        \
        }                                                                                  \
        put_real(real_expr, result, ip);                                                   \
    }

MATH_DOMAIN(math_sqrt, x < 0.0, std::sqrt(x), complex_sqrt_kernel)
MATH_DOMAIN(math_log, x < 0.0, std::log(x), complex_log_kernel)
MATH_DOMAIN(math_acosh, x < 1.0, real_acosh(x), complex_acosh_kernel)
MATH_DOMAIN(math_atanh, std::fabs(x) >= 1.0, real_atanh(x), complex_atanh_kernel)
MATH_DOMAIN(math_asech, x <= 0.0 || x > 1.0, real_asech(x), complex_asech_kernel)

// Circular functions: the argument in degrees on direct calls in degree mode.
#define MATH_ANGLE_IN(name, expr)                                                          \
    MATH_HANDLER(name) {                                                                   \
        double x = angle_in(arg(args, 0), result);                                         \
        put_real(expr, result, ip);                                                        \
    }

MATH_ANGLE_IN(math_sin, std::sin(x))
MATH_ANGLE_IN(math_cos, std::cos(x))
MATH_ANGLE_IN(math_tan, std::tan(x))
MATH_ANGLE_IN(math_sec, real_sec(x))
MATH_ANGLE_IN(math_cosec, real_cosec(x))

// Inverse circular functions: the result in degrees on direct calls in
// degree mode; a Complex result outside the domain is never converted.
#define MATH_ANGLE_OUT(name, outside, real_expr, kernel)                                  \
    MATH_HANDLER(name) {                                                                   \
        double x = arg(args, 0);                                                           \
        if (!result && (outside)) {                                                        \
            push_complex(x, kernel, ip);                                                   \
            return;                                                                        \
        }                                                                                  \
        put_real(angle_out(real_expr, result), result, ip);                                \
    }

MATH_ANGLE_OUT(math_asin, std::fabs(x) > 1.0, std::asin(x), complex_asin_kernel)
MATH_ANGLE_OUT(math_acos, std::fabs(x) > 1.0, std::acos(x), complex_acos_kernel)
MATH_ANGLE_OUT(math_asec, std::fabs(x) < 1.0, real_asec(x), complex_asec_kernel)
MATH_ANGLE_OUT(math_acosec, std::fabs(x) < 1.0, real_acosec(x), complex_acosec_kernel)

MATH_HANDLER(math_atan) { put_real(angle_out(std::atan(arg(args, 0)), result), result, ip); }

MATH_HANDLER(math_hypot) { put_real(std::hypot(arg(args, 0), arg(args, 1)), result, ip); }

// Arguments are taken as (y, x), in atan2 order; only the result is converted to degrees.
MATH_HANDLER(math_atan2) {
    put_real(angle_out(std::atan2(arg(args, 0), arg(args, 1)), result), result, ip);
}

MATH_HANDLER(math_vatan2) { put_real(real_vatan2(arg(args, 0), arg(args, 1)), result, ip); }

// The Int order comes first and the Real argument second, passed to the POSIX jn.
MATH_HANDLER(math_jn) { put_real(::jn(read_int(args[0].value), arg(args, 1)), result, ip); }

MATH_HANDLER(math_hypot3) {
    put_real(real_hypot3(arg(args, 0), arg(args, 1), arg(args, 2)), result, ip);
}

MATH_HANDLER(math_linpol) {
    put_real(real_linpol(arg(args, 0), arg(args, 1), arg(args, 2)), result, ip);
}

MATH_HANDLER(math_mulpol) {
    put_real(real_mulpol(arg(args, 0), arg(args, 1), arg(args, 2)), result, ip);
}

MATH_HANDLER(math_cycl4) {
    put_real(real_cycl4(arg(args, 0), arg(args, 1), arg(args, 2), arg(args, 3)), result, ip);
}

MATH_HANDLER(math_listpol) {
    // Ten slots fit the registered maximum of 11 arguments: x plus up to 10 list values, that is
    // five pairs.
    double v[10] = {};
    int count = argc - 1;
    if (count > 10) count = 10;
    for (int i = 0; i < count; ++i) v[i] = arg(args, i + 1);
    put_real(real_listpol(arg(args, 0), v, count), result, ip);
}

// ---- registration --------------------------------------------------------------

void register_math_functions() {
    const int R = Realtyp;
    // abs is registered twice, for Int here and for Real below; each entry has its own handler.
    define_function("abs", Inttyp, 1, 1, {Inttyp}, math_abs_int, nullptr);
    define_function("degree", Booltyp, 0, 1, {Booltyp}, math_degree, nullptr, TAG_NO_LIFT);
    define_function("abs", R, 1, 1, {R}, math_abs, nullptr);
    define_function("floor", R, 1, 1, {R}, math_floor, nullptr);
    define_function("fract", R, 1, 1, {R}, math_fract, nullptr);
    define_function("clamp", R, 1, 1, {R}, math_clamp, nullptr);
    // Only sqr, exp, log, sin, cos and tan pass a rule from real_derivatives.h and a display name;
    // every other function passes nullptr.
    define_function("sqr", R, 1, 1, {R}, math_sqr, square_rule, TAG_DISPLAY_NAME, "sqr");
    define_function("sqrt", R, 1, 1, {R}, math_sqrt, nullptr);
    define_function("exp", R, 1, 1, {R}, math_exp, exponential_rule, TAG_DISPLAY_NAME, "exp");
    define_function("log", R, 1, 1, {R}, math_log, logarithm_rule, TAG_DISPLAY_NAME, "log");
    define_function("sin", R, 1, 1, {R}, math_sin, sine_rule, TAG_DISPLAY_NAME, "sin");
    define_function("cos", R, 1, 1, {R}, math_cos, cosine_rule, TAG_DISPLAY_NAME, "cos");
    define_function("tan", R, 1, 1, {R}, math_tan, tangent_rule, TAG_DISPLAY_NAME, "tan");
    define_function("asin", R, 1, 1, {R}, math_asin, nullptr);
    define_function("acos", R, 1, 1, {R}, math_acos, nullptr);
    define_function("atan", R, 1, 1, {R}, math_atan, nullptr);
    define_function("sinh", R, 1, 1, {R}, math_sinh, nullptr);
    define_function("cosh", R, 1, 1, {R}, math_cosh, nullptr);
    define_function("tanh", R, 1, 1, {R}, math_tanh, nullptr);
    define_function("asinh", R, 1, 1, {R}, math_asinh, nullptr);
    define_function("acosh", R, 1, 1, {R}, math_acosh, nullptr);
    define_function("atanh", R, 1, 1, {R}, math_atanh, nullptr);
    define_function("sec", R, 1, 1, {R}, math_sec, nullptr);
    define_function("cosec", R, 1, 1, {R}, math_cosec, nullptr);
    define_function("asec", R, 1, 1, {R}, math_asec, nullptr);
    define_function("acosec", R, 1, 1, {R}, math_acosec, nullptr);
    define_function("sech", R, 1, 1, {R}, math_sech, nullptr);
    define_function("cosech", R, 1, 1, {R}, math_cosech, nullptr);
    define_function("asech", R, 1, 1, {R}, math_asech, nullptr);
    define_function("acosech", R, 1, 1, {R}, math_acosech, nullptr);
    define_function("sinc", R, 1, 1, {R}, math_sinc, nullptr);
    define_function("vsin", R, 1, 1, {R}, math_vsin, nullptr);
    define_function("vcos", R, 1, 1, {R}, math_vcos, nullptr);
    define_function("vtan", R, 1, 1, {R}, math_vtan, nullptr);
    define_function("vatan", R, 1, 1, {R}, math_vatan, nullptr);
    define_function("hypot", R, 2, 2, {R, R}, math_hypot, nullptr);
    define_function("atan2", R, 2, 2, {R, R}, math_atan2, nullptr);
    define_function("vatan2", R, 2, 2, {R, R}, math_vatan2, nullptr);
    // J takes an Int order before the Real argument, matching math_jn.
    define_function("J", R, 2, 2, {Inttyp, R}, math_jn, nullptr);
    define_function("J0", R, 1, 1, {R}, math_J0, nullptr);
    // A second hypot with three arguments, next to the two-argument one above.
    define_function("hypot", R, 3, 3, {R, R, R}, math_hypot3, nullptr);
    define_function("linpol", R, 3, 3, {R, R, R}, math_linpol, nullptr);
    define_function("mulpol", R, 3, 3, {R, R, R}, math_mulpol, nullptr);
    define_function("cycl4", R, 4, 4, {R, R, R, R}, math_cycl4, nullptr);
    // From 3 to 11 arguments: x and 2 to 10 values, so one to five (x, y) pairs.
    define_function("listpol", R, 3, 11, {R, R, R, R, R, R, R, R, R, R, R}, math_listpol, nullptr);
}
