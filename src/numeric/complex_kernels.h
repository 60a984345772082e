// Arithmetic kernels of the Complex and Dual numbers, and the Complex
// elementary functions built from them.
//
// Every kernel takes its operands by reference and may overwrite them:
// an operand that a kernel converts to the other form is stored back in
// that form, and the kernels marked "in place" also leave their result in
// the operand. A caller that needs an operand afterwards passes a copy.
// Only the in-place kernels (and complex_asinh_kernel, which may leave its
// operand negated) change the number an operand stands for.
//
// A Complex keeps its form: polar values are neither normalised nor reduced
// (the modulus may be negative, the angle anywhere), and the form of each
// result is fixed per kernel. No kernel reports an error; division by zero,
// logarithms of zero and the like give IEEE infinities and NaNs.
#pragma once
#include "numeric/numeric_values.h"

// ---- making values (every byte, padding included, is set) -------------

Complex complex_cartesian(double re, double im);
Complex complex_polar(double modulus, double angle);
Dual dual_make(double a0, double a1);

// ---- constants (cartesian) ----------------------------------------------

inline constexpr Complex complex_one = {0, {}, 1.0, 0.0};
inline constexpr Complex complex_zero = {0, {}, 0.0, 0.0};
inline constexpr Complex complex_i = {0, {}, 0.0, 1.0};
inline constexpr Complex complex_two = {0, {}, 2.0, 0.0};
inline constexpr Complex complex_two_i = {0, {}, 0.0, 2.0};

// ---- form conversions ---------------------------------------------------

// Polar (r, t) becomes (r cos t, r sin t); a cartesian value is returned
// unchanged.
Complex complex_to_cartesian(const Complex& a);
// Cartesian (x, y) becomes (hypot(x, y), atan2(y, x)), the angle 0 when the
// modulus is 0 (a NaN modulus counts as non-zero); a polar value is returned
// unchanged, its angle as stored.
Complex complex_to_polar(const Complex& a);
// The real part: r cos t for a polar value.
double complex_real_part(const Complex& a);

// ---- Complex kernels ----------------------------------------------------

Complex complex_add_kernel(Complex& a, Complex& b);   // cartesian; both to cartesian
Complex complex_sub_kernel(Complex& a, Complex& b);   // cartesian; both to cartesian
Complex complex_neg_kernel(Complex& a);               // cartesian; a to cartesian
Complex complex_mul_kernel(Complex& a, Complex& b);   // a's form; b to a's form
Complex complex_div_kernel(Complex& a, Complex& b);   // a's form; b to a's form
Complex complex_recip_kernel(Complex& a);             // polar; a to polar
Complex complex_norm_kernel(Complex& a);              // a's form; in place
Complex complex_exp_kernel(Complex& a);               // polar, angle fmod 2pi; a to cartesian
Complex complex_log_kernel(Complex& a);               // cartesian; in place
Complex complex_pow_kernel(Complex& z, Complex& w);   // 0^0 = 1, 0^w = 0; else polar
Complex complex_sqr_kernel(Complex& a);               // a's form
Complex complex_sqrt_kernel(Complex& a);              // polar, principal; in place
Complex complex_sqrt_upper_kernel(Complex& a);        // polar, angle in [0, pi) for cartesian a; in place
Complex complex_sin_kernel(Complex& a);               // cartesian
Complex complex_cos_kernel(Complex& a);               // cartesian
Complex complex_tan_kernel(Complex& a);               // cartesian
Complex complex_conj_kernel(Complex& a);              // a's form; in place

// A product and a sum that leave their operands as they were: the kernels may
// store an operand back in another form, so these work on copies (the matrix
// registers keep what was loaded).
inline Complex complex_mul_of(Complex a, Complex b) { return complex_mul_kernel(a, b); }
inline Complex complex_add_of(Complex a, Complex b) { return complex_add_kernel(a, b); }

// ---- Complex elementary functions (operand left unchanged, except that
// complex_asinh_kernel may leave it negated) -------------------------------

Complex complex_sinh_kernel(Complex& z);     // cartesian
Complex complex_cosh_kernel(Complex& z);     // cartesian
Complex complex_tanh_kernel(Complex& z);     // cartesian
Complex complex_asin_kernel(Complex& z);     // cartesian
Complex complex_acos_kernel(Complex& z);     // cartesian
Complex complex_atan_kernel(Complex& z);     // cartesian
Complex complex_asinh_kernel(Complex& z);    // cartesian, odd exactly
Complex complex_acosh_kernel(Complex& z);    // cartesian
Complex complex_atanh_kernel(Complex& z);    // cartesian
Complex complex_sec_kernel(Complex& z);      // polar
Complex complex_cosec_kernel(Complex& z);    // polar
Complex complex_sech_kernel(Complex& z);     // polar
Complex complex_cosech_kernel(Complex& z);   // polar
Complex complex_asec_kernel(Complex& z);     // cartesian, real part in [0, 2pi)
Complex complex_acosec_kernel(Complex& z);   // cartesian
Complex complex_asech_kernel(Complex& z);    // cartesian
Complex complex_acosech_kernel(Complex& z);  // cartesian

// ---- Dual kernels (a0 + a1 e, e^2 = 0) ------------------------------------

Dual dual_add_kernel(Dual& a, Dual& b);
Dual dual_sub_kernel(Dual& a, Dual& b);
Dual dual_neg_kernel(Dual& a);
Dual dual_mul_kernel(Dual& a, Dual& b);
Dual dual_div_kernel(Dual& a, Dual& b);
Dual dual_recip_kernel(Dual& a);
Dual dual_exp_kernel(Dual& a);    // in place
Dual dual_log_kernel(Dual& a);    // in place
Dual dual_sqr_kernel(Dual& a);
Dual dual_sqrt_kernel(Dual& a);   // in place; dual part 0 when sqrt(a0) < 1e-8
Dual dual_sin_kernel(Dual& a);
Dual dual_cos_kernel(Dual& a);
Dual dual_tan_kernel(Dual& a);
Dual dual_conj_kernel(Dual& a);   // in place
