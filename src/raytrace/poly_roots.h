// Polynomials in one variable (c[k] the coefficient of x^k) and in two
// (tensor products, c[i·(n + 1) + j] the coefficient of u^i·v^j), and the
// real roots of a polynomial of degree up to 19 within an interval.
//
// The roots are isolated by Descartes' rule of signs under repeated halving
// of the unit interval and then refined by Newton steps guarded by
// bisection. Everything works in fixed process-wide buffers and allocates
// nothing: a caller fills `poly_coef`, calls `poly_roots` and copies the
// roots it needs out of `root_buffer` before it fills `poly_coef` again.
// One render at a time uses them.
#pragma once
#include <cstdint>

constexpr int POLY_MAX_DEGREE = 19;

extern double poly_coef[POLY_MAX_DEGREE + 1];
// During isolation entry 0 holds the interval start and entries 1 to
// root_count the right ends of the isolating intervals; afterwards the
// roots in ascending order.
extern double root_buffer[POLY_MAX_DEGREE + 1];
extern int32_t root_count;
extern double half_powers[POLY_MAX_DEGREE + 1];      // 2^-k
extern double binomial_table[POLY_MAX_DEGREE + 1][POLY_MAX_DEGREE + 1];

// Fills half_powers and binomial_table; called once at start-up.
void init_poly_tables();

double poly_eval(int n, double x, const double* c);
double poly_deriv_eval(int n, double x, const double* c);
double poly2_eval(int n, double u, double v, const double* c);

// dst = a·b (dst is cleared first and must differ from both operands).
void poly_mul(double* dst, const double* a, const double* b, int na, int nb);
void poly_mul_3_3(double* dst, const double* a, const double* b);
void poly_mul_4_4(double* dst, const double* a, const double* b);
void poly_mul_6_6(double* dst, const double* a, const double* b);
void poly_mul_12_6(double* dst, const double* a, const double* b);
// a ± b up to the larger degree; dst may be either operand.
void poly_add(double* dst, const double* a, const double* b, int na, int nb);
void poly_sub(double* dst, const double* a, const double* b, int na, int nb);

// Appends to root_buffer the right ends of intervals of [0, 1] that each
// hold one root of c (the caller sets root_count). Halving stops after 64
// levels: an interval still showing two or more sign changes then counts as
// one root.
void isolate_roots(const double* c, int n);
// The same for fixed degrees, with the loops unrolled; same values, same
// order.
void isolate_roots_3(const double* c);
void isolate_roots_4(const double* c);
void isolate_roots_8(const double* c);
void isolate_roots_18(const double* c);

// The roots of poly_coef (degree n) in [lo, hi], to `tolerance`, into the
// first entries of root_buffer; returns their count. Degree 0, negative or
// above 19: none. Degree 2: a double root counts as none, and the roots come
// in descending order when the leading coefficient is negative.
int poly_roots(int n, double lo, double hi, double tolerance);
// As poly_roots for the first three entries of poly_coef after dropping
// leading coefficients below 1e-9 in magnitude (down to degree 0). The
// tolerance is not used.
int poly_roots_low(double lo, double hi, double tolerance);
