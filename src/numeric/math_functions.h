// The library of Real functions: absolute value, rounding, powers,
// exponential and logarithm, circular and hyperbolic functions with their
// inverses and reciprocals, normalised waveforms, Bessel functions and
// interpolations.
//
// Each handler works in two settings. Called directly (no result buffer) it
// pushes its result, converts angles when degree mode is on, and switches to
// a Complex result for an argument outside the real domain. Called as the
// evaluator of a Map node it writes into the result buffer, always works in
// radians and gives NaN (or an infinity) outside the real domain.
#pragma once
#include <cstdint>

#include "core/zqtypes.h"

// Degree mode: direct calls of sin cos tan sec cosec take degrees, direct
// calls of asin acos atan atan2 asec acosec return degrees. Set only by the
// built-in `degree`; false at start-up.
extern unsigned char degree_mode;
// Degrees to radians.
inline constexpr double degree_factor = 0.017453292519943295;
inline constexpr double math_pi = 3.141592653589793;

// ---- pure kernels (what a Map evaluation computes) ----------------------

int32_t int_abs(int32_t x);  // wraps: INT32_MIN stays
double real_fract(double x);  // x - floor(x)
double real_clamp(double x);  // 0 below 0, 1 above 1, else x (NaN stays)
double real_sqr(double x);
double real_asinh(double x);
double real_acosh(double x);
double real_atanh(double x);
double real_sec(double x);
double real_cosec(double x);
double real_asec(double x);
double real_acosec(double x);
double real_sech(double x);
double real_cosech(double x);
double real_asech(double x);
double real_acosech(double x);
double real_sinc(double x);
double real_vsin(double x);
double real_vcos(double x);
double real_vtan(double x);
double real_vatan(double x);
double real_vatan2(double y, double x);  // exactly 0 at the origin
double real_hypot3(double a, double b, double c);
// The series sum of ((x/2)^k / k!)^2; stops once the sum is no longer finite.
double real_J0(double x);
double real_linpol(double a, double b, double t);
double real_mulpol(double a, double b, double t);
double real_cycl4(double x, double p1, double p2, double p3);
// values = X0, Y0, X1, Y1, ...; count values (an odd last one is ignored).
double real_listpol(double x, const double* values, int count);
// The angle whose cosine is a dot product of unit vectors. Rounding can put
// such a product just outside [-1, 1], where acos would give NaN: it is
// clamped first (NaN stays NaN). Not for the language's acos, whose domain
// switch must see the argument as it is.
double acos_unit(double dot);

// ---- handlers (BuiltinFn shape) ---------------------------------------------
#define ZQ_MATH_HANDLER(name)                                                           \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, \
              MapVisitor* visitor, Interpreter* ip)
ZQ_MATH_HANDLER(math_abs_int);
ZQ_MATH_HANDLER(math_degree);
ZQ_MATH_HANDLER(math_abs);
ZQ_MATH_HANDLER(math_floor);
ZQ_MATH_HANDLER(math_fract);
ZQ_MATH_HANDLER(math_clamp);
ZQ_MATH_HANDLER(math_sqr);
ZQ_MATH_HANDLER(math_sqrt);
ZQ_MATH_HANDLER(math_exp);
ZQ_MATH_HANDLER(math_log);
ZQ_MATH_HANDLER(math_sin);
ZQ_MATH_HANDLER(math_cos);
ZQ_MATH_HANDLER(math_tan);
ZQ_MATH_HANDLER(math_asin);
ZQ_MATH_HANDLER(math_acos);
ZQ_MATH_HANDLER(math_atan);
ZQ_MATH_HANDLER(math_sinh);
ZQ_MATH_HANDLER(math_cosh);
ZQ_MATH_HANDLER(math_tanh);
ZQ_MATH_HANDLER(math_asinh);
ZQ_MATH_HANDLER(math_acosh);
ZQ_MATH_HANDLER(math_atanh);
ZQ_MATH_HANDLER(math_sec);
ZQ_MATH_HANDLER(math_cosec);
ZQ_MATH_HANDLER(math_asec);
ZQ_MATH_HANDLER(math_acosec);
ZQ_MATH_HANDLER(math_sech);
ZQ_MATH_HANDLER(math_cosech);
ZQ_MATH_HANDLER(math_asech);
ZQ_MATH_HANDLER(math_acosech);
ZQ_MATH_HANDLER(math_sinc);
ZQ_MATH_HANDLER(math_vsin);
ZQ_MATH_HANDLER(math_vcos);
ZQ_MATH_HANDLER(math_vtan);
ZQ_MATH_HANDLER(math_vatan);
ZQ_MATH_HANDLER(math_hypot);
ZQ_MATH_HANDLER(math_atan2);
ZQ_MATH_HANDLER(math_vatan2);
ZQ_MATH_HANDLER(math_jn);
ZQ_MATH_HANDLER(math_J0);
ZQ_MATH_HANDLER(math_hypot3);
ZQ_MATH_HANDLER(math_linpol);
ZQ_MATH_HANDLER(math_mulpol);
ZQ_MATH_HANDLER(math_cycl4);
ZQ_MATH_HANDLER(math_listpol);
#undef ZQ_MATH_HANDLER

// Registers the functions in their fixed order (start-up calls it right
// after register_number_operators).
void register_math_functions();
