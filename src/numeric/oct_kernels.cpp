/*
 * Implements the octonion kernels by copying an Oct's eight components into an array, working on
 * the array and rebuilding the value with make_oct, which sets the normalised flag explicitly for
 * each result. Multiplication splits each operand into two Quats and combines them with the Quat
 * kernels. Inverse, divide, exp, log and pow are built from these and from each other. The flag
 * short-cuts norm, normalize and inverse, so their results follow the flag rather than the
 * components when it is set.
 */
#include "numeric/oct_kernels.h"

#include <cmath>

#include "numeric/quat_kernels.h"

namespace {

// Starting from {} zeroes pad_, so two results with equal components and flag are also equal byte
// for byte.
Oct make_oct(const double (&e)[8], int32_t normalised) {
    Oct o{};
    o.e0 = e[0];
    o.e1 = e[1];
    o.e2 = e[2];
    o.e3 = e[3];
    o.e4 = e[4];
    o.e5 = e[5];
    o.e6 = e[6];
    o.e7 = e[7];
    o.normalised = normalised;
    return o;
}

void components(const Oct& o, double (&e)[8]) {
    e[0] = o.e0;
    e[1] = o.e1;
    e[2] = o.e2;
    e[3] = o.e3;
    e[4] = o.e4;
    e[5] = o.e5;
    e[6] = o.e6;
    e[7] = o.e7;
}

Quat make_quat(double w, double x, double y, double z) {
    Quat q{};
    q.w = w;
    q.x = x;
    q.y = y;
    q.z = z;
    return q;
}

// Norm summed in the order e1², e0², e2², ..., e7², like the Quat norm.
double euclid_norm(const Oct& o) {
    return std::sqrt(o.e1 * o.e1 + o.e0 * o.e0 + o.e2 * o.e2 + o.e3 * o.e3 + o.e4 * o.e4 +
                     o.e5 * o.e5 + o.e6 * o.e6 + o.e7 * o.e7);
}

// Norm of the imaginary part (the real part counted as 0).
double imaginary_length(const Oct& o) {
    return std::sqrt(o.e1 * o.e1 + o.e2 * o.e2 + o.e3 * o.e3 + o.e4 * o.e4 + o.e5 * o.e5 +
                     o.e6 * o.e6 + o.e7 * o.e7);
}

}  // namespace

double oct_norm(Oct o) {
    if (o.normalised) return 1.0;
    return euclid_norm(o);
}

// Every component is divided by the same n; for (3, 4, 0, …) n is 5, o becomes (0.6, 0.8, 0, …)
// and 5 is returned.
double oct_normalize(Oct& o) {
    if (o.normalised) return 1.0;
    const double n = euclid_norm(o);
    double e[8];
    components(o, e);
    for (double& c : e) c /= n;
    o = make_oct(e, 1);
    return n;
}

Oct oct_add(Oct a, Oct b) {
    double x[8], y[8];
    components(a, x);
    components(b, y);
    for (int i = 0; i < 8; ++i) x[i] += y[i];
    return make_oct(x, 0);
}

Oct oct_sub(Oct a, Oct b) {
    double x[8], y[8];
    components(a, x);
    components(b, y);
    for (int i = 0; i < 8; ++i) x[i] -= y[i];
    return make_oct(x, 0);
}

Oct oct_negate(Oct o) {
    double e[8];
    components(o, e);
    for (double& c : e) c = -c;
    return make_oct(e, o.normalised);
}

Oct oct_conjugate(Oct o) {
    double e[8];
    components(o, e);
    for (int i = 1; i < 8; ++i) e[i] = -e[i];
    return make_oct(e, o.normalised);
}

// The result is flagged only when both operands are, because the norm of an octonion product is
// the product of the two norms.
Oct oct_multiply(Oct a, Oct b) {
    // (p, q)·(r, s) = (p·r − s·q*, p*·s + r·q)
    const Quat p = make_quat(a.e0, a.e1, a.e2, a.e3);
    const Quat q = make_quat(a.e4, a.e5, a.e6, a.e7);
    const Quat r = make_quat(b.e0, b.e1, b.e2, b.e3);
    const Quat s = make_quat(b.e4, b.e5, b.e6, b.e7);
    const Quat lo = quat_sub(quat_multiply(p, r), quat_multiply(s, quat_conjugate(q)));
    const Quat hi = quat_add(quat_multiply(quat_conjugate(p), s), quat_multiply(r, q));
    const double e[8] = {lo.w, lo.x, lo.y, lo.z, hi.w, hi.x, hi.y, hi.z};
    return make_oct(e, (a.normalised && b.normalised) ? 1 : 0);
}

// Computes conj(o) / |o|² with all eight squares summed; for (2, 0, …) n2 is 4 and the result is
// (0.5, 0, …).
Oct oct_inverse(Oct o) {
    if (o.normalised) return oct_conjugate(o);
    double e[8];
    components(o, e);
    double n2 = 0.0;
    for (double c : e) n2 += c * c;
    e[0] = e[0] / n2;
    for (int i = 1; i < 8; ++i) e[i] = -e[i] / n2;
    return make_oct(e, 0);
}

Oct oct_divide(Oct a, Oct b) {
    return oct_multiply(a, oct_inverse(b));
}

// Gives (e0² − |v|², 2·e0·v); for e1 = 1 alone, re is −1 and every other component is 0. The flag
// is kept since |o²| = |o|².
Oct oct_square(Oct o) {
    double e[8];
    components(o, e);
    double re = e[0] * e[0];
    for (int i = 1; i < 8; ++i) re -= e[i] * e[i];
    const double twice = 2.0 * e[0];
    for (int i = 1; i < 8; ++i) e[i] = twice * e[i];
    e[0] = re;
    return make_oct(e, o.normalised);
}

// Computes e^e0·(cos θ + v·sin θ/θ). When θ is 0, s falls back to b, which is the limit of b·sin
// θ/θ and avoids 0/0.
Oct oct_exp(Oct o) {
    const double b = std::exp(o.e0);
    const double theta = imaginary_length(o);
    const double s = theta > 0.0 ? b * std::sin(theta) / theta : b;
    double e[8];
    components(o, e);
    for (int i = 1; i < 8; ++i) e[i] = s * e[i];
    e[0] = b * std::cos(theta);
    // exp of a purely imaginary octonion lies on the unit sphere
    return make_oct(e, o.e0 == 0.0 ? 1 : 0);
}

// o is a by-value copy, so normalising it leaves the caller's value untouched; n keeps the old
// norm for the real part. For a negative real such as −2, n is 2, y is 0, θ is π, and the result
// is (ln 2, π, 0, …).
Oct oct_log(Oct o) {
    const double n = oct_normalize(o);
    const double y = imaginary_length(o);
    const double theta = std::atan2(y, o.e0);
    double e[8];
    components(o, e);
    if (y > 0.0) {
        const double f = theta / y;
        for (int i = 1; i < 8; ++i) e[i] = e[i] * f;
    } else {
        e[1] = theta;
    }
    e[0] = std::log(n);
    return make_oct(e, 0);
}

// b is multiplied on the left of log a; the product does not commute, so swapping the operands
// changes the result.
Oct oct_pow(Oct a, Oct b) {
    return oct_exp(oct_multiply(b, oct_log(a)));
}
