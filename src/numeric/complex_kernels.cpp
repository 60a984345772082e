// Complex and Dual kernels. The formulas are evaluated term by term in a
// fixed order, with each intermediate in a fixed form, because results on
// and near the branch cuts depend on the signs of zeros that the exact
// sequence of operations produces.
#include "numeric/complex_kernels.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// A fresh value with the same fields: a plain struct copy need not carry
// the (zero) padding bytes along, and == compares them.
Complex fresh(const Complex& a) {
    return a.polar ? complex_polar(a.re, a.im) : complex_cartesian(a.re, a.im);
}

// Converts the operand itself; a value already in the wanted form is left
// untouched, bytes included.
void to_cartesian_in_place(Complex& a) {
    if (a.polar) a = complex_to_cartesian(a);
}

void to_polar_in_place(Complex& a) {
    if (!a.polar) a = complex_to_polar(a);
}

// e^w and e^-w as the exponential forms them: polar, angle reduced by fmod.
void exp_pair(const Complex& w, Complex& p, Complex& n) {
    Complex c = complex_to_cartesian(w);
    p = complex_polar(std::exp(c.re), std::fmod(c.im, kTwoPi));
    n = complex_polar(std::exp(-c.re), std::fmod(-c.im, kTwoPi));
}

// z*z on two copies, so the square keeps z's form.
Complex square_of(const Complex& z) {
    Complex a = z;
    Complex b = z;
    return complex_mul_kernel(a, b);
}

// Binary kernels on copies of their operands.
Complex add(Complex a, Complex b) { return complex_add_kernel(a, b); }
Complex sub(Complex a, Complex b) { return complex_sub_kernel(a, b); }
Complex mul(Complex a, Complex b) { return complex_mul_kernel(a, b); }
Complex div(Complex a, Complex b) { return complex_div_kernel(a, b); }
Complex neg(Complex a) { return complex_neg_kernel(a); }
Complex recip(Complex a) { return complex_recip_kernel(a); }
Complex log_of(Complex a) { return complex_log_kernel(a); }
Complex sqrt_of(Complex a) { return complex_sqrt_kernel(a); }
Complex sqrt_upper_of(Complex a) { return complex_sqrt_upper_kernel(a); }

// -(i * l): the closing step of the inverse circular functions.
Complex neg_i_times(const Complex& l) { return neg(mul(complex_i, l)); }

}  // namespace

// ---- making values ------------------------------------------------------

Complex complex_cartesian(double re, double im) {
    Complex c;
    std::memset(&c, 0, sizeof c);
    c.polar = 0;
    c.re = re;
    c.im = im;
    return c;
}

Complex complex_polar(double modulus, double angle) {
    Complex c;
    std::memset(&c, 0, sizeof c);
    c.polar = 1;
    c.re = modulus;
    c.im = angle;
    return c;
}

Dual dual_make(double a0, double a1) {
    Dual d;
    std::memset(&d, 0, sizeof d);
    d.a0 = a0;
    d.a1 = a1;
    return d;
}

// ---- form conversions ---------------------------------------------------

Complex complex_to_cartesian(const Complex& a) {
    if (!a.polar) return fresh(a);
    return complex_cartesian(a.re * std::cos(a.im), a.re * std::sin(a.im));
}

Complex complex_to_polar(const Complex& a) {
    if (a.polar) return fresh(a);
    double r = std::hypot(a.re, a.im);
    // Only an exact zero modulus takes angle 0; NaN compares unequal.
    double t = (r != 0.0) ? std::atan2(a.im, a.re) : 0.0;
    return complex_polar(r, t);
}

double complex_real_part(const Complex& a) {
    return a.polar ? a.re * std::cos(a.im) : a.re;
}

// ---- Complex kernels ----------------------------------------------------

Complex complex_add_kernel(Complex& a, Complex& b) {
    to_cartesian_in_place(a);
    to_cartesian_in_place(b);
    return complex_cartesian(a.re + b.re, a.im + b.im);
}

Complex complex_sub_kernel(Complex& a, Complex& b) {
    to_cartesian_in_place(a);
    to_cartesian_in_place(b);
    return complex_cartesian(a.re - b.re, a.im - b.im);
}

Complex complex_neg_kernel(Complex& a) {
    to_cartesian_in_place(a);
    return complex_cartesian(-a.re, -a.im);
}

Complex complex_mul_kernel(Complex& a, Complex& b) {
    if (a.polar) {
        to_polar_in_place(b);
        return complex_polar(a.re * b.re, a.im + b.im);
    }
    to_cartesian_in_place(b);
    return complex_cartesian(a.re * b.re - a.im * b.im,
                             a.re * b.im + a.im * b.re);
}

Complex complex_div_kernel(Complex& a, Complex& b) {
    if (a.polar) {
        to_polar_in_place(b);
        return complex_polar(a.re / b.re, a.im - b.im);
    }
    to_cartesian_in_place(b);
    double q = b.im * b.im + b.re * b.re;
    return complex_cartesian((a.im * b.im + a.re * b.re) / q,
                             (a.im * b.re - a.re * b.im) / q);
}

Complex complex_recip_kernel(Complex& a) {
    to_polar_in_place(a);
    return complex_polar(1.0 / a.re, -a.im);
}

Complex complex_norm_kernel(Complex& a) {
    if (a.polar) {
        // The angle is kept as it is, also for a negative modulus.
        a.re = 1.0;
    } else {
        double h = std::hypot(a.re, a.im);
        a.re = a.re / h;
        a.im = a.im / h;
    }
    return fresh(a);
}

Complex complex_exp_kernel(Complex& a) {
    to_cartesian_in_place(a);
    return complex_polar(std::exp(a.re), std::fmod(a.im, kTwoPi));
}

Complex complex_log_kernel(Complex& a) {
    to_polar_in_place(a);
    // The imaginary part is the stored angle, not reduced: a polar operand
    // keeps its winding.
    a = complex_cartesian(std::log(a.re), a.im);
    return fresh(a);
}

namespace {
bool is_nonzero(const Complex& z) {
    // NaN parts compare unequal to zero and so count as non-zero.
    if (z.polar) return z.re != 0.0;
    return z.re != 0.0 || z.im != 0.0;
}
}  // namespace

Complex complex_pow_kernel(Complex& z, Complex& w) {
    Complex zc = z;
    Complex wc = w;
    if (is_nonzero(zc)) {
        Complex l = complex_log_kernel(zc);
        Complex p = complex_mul_kernel(wc, l);  // follows w's form
        return complex_exp_kernel(p);
    }
    return is_nonzero(wc) ? complex_cartesian(0.0, 0.0)
                          : complex_cartesian(1.0, 0.0);
}

Complex complex_sqr_kernel(Complex& a) { return square_of(a); }

Complex complex_sqrt_kernel(Complex& a) {
    to_polar_in_place(a);
    a = complex_polar(std::sqrt(a.re), a.im / 2.0);
    return fresh(a);
}

Complex complex_sqrt_upper_kernel(Complex& a) {
    to_polar_in_place(a);
    double t = a.im;
    if (t < 0.0) t = t + kTwoPi;
    a = complex_polar(std::sqrt(a.re), t / 2.0);
    return fresh(a);
}

Complex complex_sin_kernel(Complex& a) {
    Complex iz = mul(complex_i, a);
    Complex p{}, n{};
    exp_pair(iz, p, n);
    return div(sub(p, n), complex_two_i);
}

Complex complex_cos_kernel(Complex& a) {
    Complex iz = mul(complex_i, a);
    Complex p{}, n{};
    exp_pair(iz, p, n);
    return div(add(p, n), complex_two);
}

Complex complex_tan_kernel(Complex& a) {
    Complex ac = a;
    Complex as = a;
    Complex c = complex_cos_kernel(ac);
    Complex s = complex_sin_kernel(as);
    return complex_div_kernel(s, c);
}

Complex complex_conj_kernel(Complex& a) {
    a.im = -a.im;
    return fresh(a);
}

// ---- Complex elementary functions --------------------------------------

Complex complex_sinh_kernel(Complex& z) {
    Complex p{}, n{};
    exp_pair(z, p, n);
    return div(sub(p, n), complex_two);
}

Complex complex_cosh_kernel(Complex& z) {
    Complex p{}, n{};
    exp_pair(z, p, n);
    return div(add(p, n), complex_two);
}

Complex complex_tanh_kernel(Complex& z) {
    Complex zc = z;
    Complex zs = z;
    Complex c = complex_cosh_kernel(zc);
    Complex s = complex_sinh_kernel(zs);
    return complex_div_kernel(s, c);
}

Complex complex_asin_kernel(Complex& z) {
    Complex s = sqrt_of(sub(complex_one, square_of(z)));
    Complex t = add(mul(complex_i, z), s);
    return neg_i_times(log_of(t));
}

Complex complex_acos_kernel(Complex& z) {
    Complex s = sqrt_upper_of(sub(square_of(z), complex_one));
    Complex t = add(z, s);
    return neg_i_times(log_of(t));
}

Complex complex_atan_kernel(Complex& z) {
    Complex iz = mul(complex_i, z);
    Complex a = sub(complex_one, iz);
    Complex b = add(complex_one, iz);
    Complex l = log_of(div(b, a));
    Complex v = neg_i_times(l);
    return div(v, complex_two);
}

Complex complex_asinh_kernel(Complex& z) {
    // Evaluated on the right half plane and mirrored, so that
    // asinh(-z) = -asinh(z) holds bit for bit.
    double d = complex_real_part(z);
    if (d < 0.0) z = complex_neg_kernel(z);
    Complex s = sqrt_of(add(square_of(z), complex_one));
    Complex l = log_of(add(z, s));
    return d < 0.0 ? neg(l) : l;
}

Complex complex_acosh_kernel(Complex& z) {
    Complex s = sqrt_of(sub(square_of(z), complex_one));
    return log_of(add(z, s));
}

Complex complex_atanh_kernel(Complex& z) {
    Complex a = sub(complex_one, z);
    Complex b = add(complex_one, z);
    Complex l = log_of(div(b, a));
    return div(l, complex_two);
}

Complex complex_sec_kernel(Complex& z) {
    Complex c = z;
    return recip(complex_cos_kernel(c));
}

Complex complex_cosec_kernel(Complex& z) {
    Complex c = z;
    return recip(complex_sin_kernel(c));
}

Complex complex_sech_kernel(Complex& z) {
    Complex c = z;
    return recip(complex_cosh_kernel(c));
}

Complex complex_cosech_kernel(Complex& z) {
    Complex c = z;
    return recip(complex_sinh_kernel(c));
}

Complex complex_asec_kernel(Complex& z) {
    Complex s = sqrt_upper_of(sub(complex_one, square_of(z)));
    if (complex_real_part(z) < 0.0) s = neg(s);
    Complex t = add(complex_one, s);
    Complex q = complex_to_polar(div(t, z));
    // Angle brought into [0, 2pi), so the real part of the result is too.
    double th = q.im;
    if (th < 0.0) th = th + kTwoPi;
    Complex l = complex_cartesian(std::log(q.re), th);
    return neg_i_times(l);
}

Complex complex_acosec_kernel(Complex& z) {
    Complex s = sqrt_of(sub(square_of(z), complex_one));
    if (complex_real_part(z) < 0.0) s = neg(s);
    Complex t = add(complex_i, s);
    Complex q = div(t, z);
    return neg_i_times(log_of(q));
}

Complex complex_asech_kernel(Complex& z) {
    Complex s = sqrt_of(sub(complex_one, square_of(z)));
    Complex t = add(complex_one, s);
    return log_of(div(t, z));
}

Complex complex_acosech_kernel(Complex& z) {
    Complex s = sqrt_of(add(complex_one, square_of(z)));
    if (complex_real_part(z) < 0.0) s = neg(s);
    Complex t = add(complex_one, s);
    return log_of(div(t, z));
}

// ---- Dual kernels -------------------------------------------------------

Dual dual_add_kernel(Dual& a, Dual& b) {
    return dual_make(a.a0 + b.a0, a.a1 + b.a1);
}

Dual dual_sub_kernel(Dual& a, Dual& b) {
    return dual_make(a.a0 - b.a0, a.a1 - b.a1);
}

Dual dual_neg_kernel(Dual& a) { return dual_make(-a.a0, -a.a1); }

Dual dual_mul_kernel(Dual& a, Dual& b) {
    return dual_make(a.a0 * b.a0, b.a0 * a.a1 + a.a0 * b.a1);
}

Dual dual_div_kernel(Dual& a, Dual& b) {
    return dual_make(a.a0 / b.a0, (b.a0 * a.a1 - a.a0 * b.a1) / (b.a0 * b.a0));
}

Dual dual_recip_kernel(Dual& a) {
    return dual_make(1.0 / a.a0, -a.a1 / (a.a0 * a.a0));
}

Dual dual_exp_kernel(Dual& a) {
    double x = std::exp(a.a0);
    a.a0 = x;
    a.a1 = x * a.a1;
    return a;
}

Dual dual_log_kernel(Dual& a) {
    double l = std::log(a.a0);
    a.a1 = a.a1 / a.a0;
    a.a0 = l;
    return a;
}

Dual dual_sqr_kernel(Dual& a) {
    return dual_make(a.a0 * a.a0, 2.0 * a.a0 * a.a1);
}

Dual dual_sqrt_kernel(Dual& a) {
    double s = std::sqrt(a.a0);
    // Near zero the derivative blows up; it is dropped instead.
    a.a1 = (s < 1e-8) ? 0.0 : a.a1 * 0.5 / s;
    a.a0 = s;
    return a;
}

Dual dual_sin_kernel(Dual& a) {
    return dual_make(std::sin(a.a0), a.a1 * std::cos(a.a0));
}

Dual dual_cos_kernel(Dual& a) {
    return dual_make(std::cos(a.a0), -(a.a1 * std::sin(a.a0)));
}

Dual dual_tan_kernel(Dual& a) {
    double c = std::cos(a.a0);
    double s = std::sin(a.a0);
    return dual_make(s / c, (c * a.a1 * c + s * a.a1 * s) / (c * c));
}

Dual dual_conj_kernel(Dual& a) {
    a.a1 = -a.a1;
    return a;
}
