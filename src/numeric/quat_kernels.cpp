/*
 * Implements the Quat and DualQuat kernels. The DualQuat kernels are built on the Quat ones: a
 * DualQuat is q0 + ε·qe with ε² = 0, so its products, inverses and dual-number divisions become
 * sums of Quat products. The normalised flags set by quat_normalize and dualquat_normalize travel
 * through multiply, negate and conjugate, and later kernels take the norm as 1 when a flag is set.
 * Quat pow, sqrt, sin and cos go through quat_exp and quat_log, and dualquat_pow goes through
 * dualquat_exp and dualquat_log. dualquat_log and dualquat_screw share the screw decomposition in
 * screw_parts.
 */
#include "numeric/quat_kernels.h"

#include <cmath>

namespace {

Quat make_quat(double w, double x, double y, double z, uint8_t normalised) {
    Quat q{};
    q.w = w;
    q.x = x;
    q.y = y;
    q.z = z;
    q.normalised = normalised;
    return q;
}

DualQuat make_dualquat(Quat q0, Quat qe, uint8_t dual_normalised) {
    DualQuat d{};
    d.q0 = q0;
    d.qe = qe;
    d.dual_normalised = dual_normalised;
    return d;
}

// A DualQuat with only its two scalar components set, all flags 0.
DualQuat dual_scalar(double re, double du) {
    return make_dualquat(make_quat(re, 0.0, 0.0, 0.0, 0), make_quat(du, 0.0, 0.0, 0.0, 0), 0);
}

Dual make_dual(double a0, double a1) {
    Dual d{};
    d.a0 = a0;
    d.a1 = a1;
    return d;
}

Real3 make_real3(double x, double y, double z, uint8_t unit) {
    Real3 r{};
    r.x = x;
    r.y = y;
    r.z = z;
    r.unit = unit;
    return r;
}

// Euclidean norm, summed in the order x², w², y², z².
double euclid_norm(const Quat& q) {
    return std::sqrt(q.x * q.x + q.w * q.w + q.y * q.y + q.z * q.z);
}

double vector_length(const Quat& q) {
    return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
}

double dot4(const Quat& a, const Quat& b) {
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}

// Unit direction of the vector part of q as a pure, flagged Quat; the i axis
// when q has no vector part. A zero q (whose normalisation is 0/0) also gets
// the i axis, so that the functions built on it stay finite there.
Quat unit_direction(Quat q) {
    // n1 is the norm of the whole q, and q is now scaled to unit length. A q that was already
    // flagged comes back unchanged with n1 = 1. Example: q = (0, 3, 0, 4) gives n1 = 5, then (0,
    // 0.6, 0, 0.8), and n2 = 1.
    const double n1 = quat_normalize(q);
    q.w = 0.0;
    q.normalised = 0;  // the vector part alone is not of norm 1
    // The flag was cleared, so this computes the real length of the vector part, divides by it and
    // flags the result.
    const double n2 = quat_normalize(q);
    // A zero q makes every component NaN after the first division, so n2 is NaN rather than 0 and
    // only the n1 test catches it. A real q such as (2, 0, 0, 0) leaves a zero vector, so n2 is 0.
    if (n2 == 0.0 || n1 == 0.0) return make_quat(0.0, 1.0, 0.0, 0.0, 1);
    return q;
}

// Screw decomposition shared by `dualquat_screw` and `dualquat_log`. With
// `follow_translation` a pure translation takes its axis from the
// translation itself rather than the fixed x axis.
Dual screw_parts(const DualQuat& q, DualQuat& line, bool follow_translation) {
    // The translation t is read as twice the vector part of qe·q0*.
    const Quat p = quat_multiply(q.qe, quat_conjugate(q.q0));
    const double tx = 2.0 * p.x, ty = 2.0 * p.y, tz = 2.0 * p.z;

    Real3 l{};
    // theta is the half rotation angle, and l is the unit axis, or (1, 0, 0) when sin(theta) is at
    // most 1e-6.
    const double theta = quat_angle_axis(q.q0, l);
    double d;
    double mx = 0.0, my = 0.0, mz = 0.0;
    // |w| near 1 means theta is near 0 or pi. There tan(theta) is near 0, so the moment formula
    // below is skipped and the whole translation counts as running along the axis.
    if (std::fabs(std::fabs(q.q0.w) - 1.0) < 1e-5) {
        const double tlen = std::sqrt(tx * tx + ty * ty + tz * tz);
        d = tlen / 2.0;
        // This applies only when quat_angle_axis fell back to its default axis. Example: t = (0,
        // 0, 4) gives tlen = 4, d = 2 and l = (0, 0, 1).
        if (follow_translation && tlen > 0.0 && std::fabs(std::sin(theta)) <= 1e-6) {
            l = make_real3(tx / tlen, ty / tlen, tz / tlen, 0);
        }
    } else {
        // d is half the component of t along l. c = (t + (l×t)/tan theta)/2 is a point on the
        // screw axis, and the moment is m = c × l.
        d = (l.x * tx + l.y * ty + l.z * tz) / 2.0;
        const double lxt_x = l.y * tz - l.z * ty;
        const double lxt_y = l.z * tx - l.x * tz;
        const double lxt_z = l.x * ty - l.y * tx;
        const double tn = std::tan(theta);
        const double cx = (tx + lxt_x / tn) / 2.0;
        const double cy = (ty + lxt_y / tn) / 2.0;
        const double cz = (tz + lxt_z / tn) / 2.0;
        mx = cy * l.z - cz * l.y;
        my = cz * l.x - cx * l.z;
        mz = cx * l.y - cy * l.x;
    }
    line = make_dualquat(make_quat(0.0, l.x, l.y, l.z, 0), make_quat(0.0, mx, my, mz, 0), 0);
    return make_dual(theta, d);
}

}  // namespace

// ---- Quat ----------------------------------------------------------------

double quat_norm(Quat q) {
    // A set flag wins even when the stored components are not of unit length.
    if (q.normalised) return 1.0;
    return euclid_norm(q);
}

// A zero q returns 0 and is left flagged with NaN components.
double quat_normalize(Quat& q) {
    if (q.normalised) return 1.0;
    const double n = euclid_norm(q);
    q.w /= n;
    q.x /= n;
    q.y /= n;
    q.z /= n;
    q.normalised = 1;
    return n;
}

// The product of two unit quaternions is again unit, which is why the flag survives only when both
// inputs carry it.
Quat quat_multiply(Quat a, Quat b) {
    return make_quat(a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
                     a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                     a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
                     a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
                     (a.normalised && b.normalised) ? 1 : 0);
}

Quat quat_add(Quat a, Quat b) {
    return make_quat(a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z, 0);
}

Quat quat_sub(Quat a, Quat b) {
    return make_quat(a.w - b.w, a.x - b.x, a.y - b.y, a.z - b.z, 0);
}

Quat quat_negate(Quat q) {
    return make_quat(-q.w, -q.x, -q.y, -q.z, q.normalised);
}

Quat quat_conjugate(Quat q) {
    return make_quat(q.w, -q.x, -q.y, -q.z, q.normalised);
}

// n2 is the squared norm. Example: (0, 2, 0, 0) gives n2 = 4 and the inverse (0, -0.5, 0, 0).
Quat quat_inverse(Quat q) {
    if (q.normalised) return quat_conjugate(q);
    const double n2 = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    return make_quat(q.w / n2, -q.x / n2, -q.y / n2, -q.z / n2, 0);
}

Quat quat_divide(Quat a, Quat b) {
    return quat_multiply(a, quat_inverse(b));
}

// Since v×v = 0, the vector part of q·q is 2w·v. The square of a unit value is unit, so the flag
// is kept.
Quat quat_square(Quat q) {
    return make_quat(q.w * q.w - q.x * q.x - q.y * q.y - q.z * q.z,
                     2.0 * q.w * q.x, 2.0 * q.w * q.y, 2.0 * q.w * q.z, q.normalised);
}

// exp(w)·(cos|v| + (v/|v|)·sin|v|). At theta = 0 the vector part is zero, so s only has to stay
// finite. Example: (0, pi/2, 0, 0) gives about (0, 1, 0, 0), flagged.
Quat quat_exp(Quat q) {
    const double b = std::exp(q.w);
    const double theta = vector_length(q);
    const double s = theta > 0.0 ? b * std::sin(theta) / theta : b;
    // exp of a pure quaternion lies on the unit sphere
    return make_quat(b * std::cos(theta), s * q.x, s * q.y, s * q.z, q.w == 0.0 ? 1 : 0);
}

// quat_normalize works on the local copy. n is its old norm, and it is 1 when the input is
// flagged. A negative real value takes the i axis: (-4, 0, 0, 0) gives (ln 4, pi, 0, 0).
Quat quat_log(Quat q) {
    const double n = quat_normalize(q);
    const double vlen = vector_length(q);
    const double theta = std::atan2(vlen, q.w);
    Quat r{};
    if (vlen > 0.0) {
        const double f = theta / vlen;
        r = make_quat(0.0, q.x * f, q.y * f, q.z * f, 0);
    } else {
        r = make_quat(0.0, theta, 0.0, 0.0, 0);
    }
    // The scalar part is set last because both make_quat branches put 0 there.
    r.w = std::log(n);
    return r;
}

Quat quat_pow(Quat a, Quat b) {
    return quat_exp(quat_multiply(b, quat_log(a)));
}

// The real factor 0.5 commutes with every quaternion, so the order of the product does not matter.
Quat quat_sqrt(Quat q) {
    return quat_exp(quat_multiply(make_quat(0.5, 0.0, 0.0, 0.0, 0), quat_log(q)));
}

Quat quat_sin(Quat q) {
    // This is the complex formula sin z = (e^{iz} - e^{-iz})/(2i) with u in place of i. u is
    // parallel to q's vector part, so it commutes with q.
    const Quat u = unit_direction(q);
    const Quat diff = quat_sub(quat_exp(quat_multiply(u, q)), quat_exp(quat_multiply(quat_negate(u), q)));
    const Quat two_u = make_quat(2.0 * u.w, 2.0 * u.x, 2.0 * u.y, 2.0 * u.z, 0);
    Quat r = quat_multiply(diff, quat_inverse(two_u));
    r.normalised = 0;
    return r;
}

Quat quat_cos(Quat q) {
    // This is the cosine analogue (e^{-uq} + e^{uq})/2, using the same unit direction u.
    const Quat u = unit_direction(q);
    const Quat sum = quat_add(quat_exp(quat_multiply(quat_negate(u), q)), quat_exp(quat_multiply(u, q)));
    Quat r = quat_multiply(sum, quat_inverse(make_quat(2.0, 0.0, 0.0, 0.0, 0)));
    r.normalised = 0;
    return r;
}

// Normalising first keeps w in [-1, 1], so atan2 returns the half angle in [0, pi].
double quat_angle(Quat q) {
    quat_normalize(q);
    return std::atan2(vector_length(q), q.w);
}

double quat_angle_axis(Quat q, Real3& axis) {
    quat_normalize(q);
    const double theta = std::atan2(vector_length(q), q.w);
    const double s = std::sin(theta);
    // For a unit q, sin(theta) equals |v|, so dividing by it gives a unit axis.
    if (std::fabs(s) > 1e-6) {
        axis = make_real3(q.x / s, q.y / s, q.z / s, 0);
    } else {
        axis = make_real3(1.0, 0.0, 0.0, 0);
    }
    return theta;
}

Real3 quat_rotate_vector(Quat q, Real3 v) {
    const Quat p = make_quat(0.0, v.x, v.y, v.z, 0);
    const Quat r = quat_multiply(quat_multiply(quat_conjugate(q), p), q);
    return make_real3(r.x, r.y, r.z, v.unit);
}

Quat quat_axis(Quat q) {
    Real3 a{};
    quat_angle_axis(q, a);
    return make_quat(0.0, a.x, a.y, a.z, 0);
}

Quat quat_direction(Quat q) {
    return unit_direction(q);
}

// Both inputs are normalised copies. b is flipped when it lies farther from a than -b does, which
// keeps the interpolation on the shorter arc.
Quat quat_slerp(Quat a, Quat b, double t) {
    quat_normalize(a);
    quat_normalize(b);
    const double dw = a.w - b.w, dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    const double sw = a.w + b.w, sx = a.x + b.x, sy = a.y + b.y, sz = a.z + b.z;
    const double dist_minus = std::sqrt(dw * dw + dx * dx + dy * dy + dz * dz);
    const double dist_plus = std::sqrt(sw * sw + sx * sx + sy * sy + sz * sz);
    // q and -q are the same rotation: take the one on a's side
    if (dist_minus > dist_plus) b = quat_negate(b);
    const double c = dot4(a, b);
    double s0, s1;
    // When c is almost 1, sin(theta) is near 0 and the weights would divide by it, so plain linear
    // weights are used instead. Both branches give a at t = 0 and b at t = 1.
    if (c < 0.99999999) {
        const double theta = std::acos(c);
        const double st = std::sin(theta);
        s0 = std::sin((1.0 - t) * theta) / st;
        s1 = std::sin(t * theta) / st;
    } else {
        s0 = 1.0 - t;
        s1 = t;
    }
    return make_quat(s0 * a.w + s1 * b.w, s0 * a.x + s1 * b.x, s0 * a.y + s1 * b.y, s0 * a.z + s1 * b.z, 1);
}

Quat quat_z_twist(Quat q) {
    quat_normalize(q);
    // c is the sine of the half twist angle, z/|(w, z)|. Example: (0.6, 0, 0, 0.8) gives c = 0.8
    // and returns itself, while (-0.6, 0, 0, -0.8) is flipped to the same result.
    double c = q.z * std::sqrt(1.0 / (q.z * q.z + q.w * q.w));
    // q and -q are one rotation; read the twist from the representative with
    // w >= 0 (and z >= 0 when w is 0) so both give the same value.
    if (q.w < 0.0 || (q.w == 0.0 && q.z < 0.0)) c = -c;
    // rounding may carry |c| just past 1, which would make the square root NaN
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    return make_quat(std::sqrt(1.0 - c * c), 0.0, 0.0, c, 1);
}

// ---- DualQuat ------------------------------------------------------------

Dual dualquat_norm(DualQuat q) {
    // |q|² = |q0|² + 2ε(q0·qe), so the dual part of the norm is (q0·qe)/|q0|. Below 1e-8 that
    // division is skipped.
    if (q.dual_normalised) return make_dual(1.0, 0.0);
    const double n = q.q0.normalised ? 1.0 : euclid_norm(q.q0);
    if (n < 1e-8) return make_dual(n, 0.0);
    return make_dual(n, dot4(q.q0, q.qe) / n);
}

Dual dualquat_normalize(DualQuat& q) {
    if (q.dual_normalised) return make_dual(1.0, 0.0);
    const Dual n = dualquat_norm(q);
    // The result stays unflagged here, and dualquat_exp reads that missing flag as "no rotation
    // part".
    if (std::fabs(n.a0) <= 1e-8 && std::fabs(n.a1) <= 1e-8) return n;
    // The flag is set after the division because dualquat_divide_dual copies q's old flag.
    q = dualquat_divide_dual(q, n);
    q.dual_normalised = 1;
    return n;
}

// (c + εe)/(a + εb) = c/a + ε(a·e - b·c)/a². Example: a = 2, b = 1, c = (2, 0, 0, 0), e = 0 gives
// r0 = (1, 0, 0, 0) and re = (-0.5, 0, 0, 0).
DualQuat dualquat_divide_dual(DualQuat q, Dual n) {
    const double a = n.a0, b = n.a1;
    const double a2 = a * a;
    const Quat& c = q.q0;
    const Quat& e = q.qe;
    const Quat r0 = make_quat(c.w / a, c.x / a, c.y / a, c.z / a, c.normalised);
    const Quat re = make_quat((a * e.w - b * c.w) / a2, (a * e.x - b * c.x) / a2,
                              (a * e.y - b * c.y) / a2, (a * e.z - b * c.z) / a2, e.normalised);
    return make_dualquat(r0, re, q.dual_normalised);
}

DualQuat dualquat_add(DualQuat a, DualQuat b) {
    return make_dualquat(quat_add(a.q0, b.q0), quat_add(a.qe, b.qe), 0);
}

DualQuat dualquat_sub(DualQuat a, DualQuat b) {
    return make_dualquat(quat_sub(a.q0, b.q0), quat_sub(a.qe, b.qe), 0);
}

DualQuat dualquat_negate(DualQuat q) {
    return make_dualquat(quat_negate(q.q0), quat_negate(q.qe), q.dual_normalised);
}

// ε² = 0 drops the qe·qe term. Quat products do not commute, so a stays on the left in both cross
// terms.
DualQuat dualquat_multiply(DualQuat a, DualQuat b) {
    const Quat q0 = quat_multiply(a.q0, b.q0);
    const Quat qe = quat_add(quat_multiply(a.qe, b.q0), quat_multiply(a.q0, b.qe));
    return make_dualquat(q0, qe, (a.dual_normalised && b.dual_normalised) ? 1 : 0);
}

DualQuat dualquat_conjugate(DualQuat q) {
    return make_dualquat(quat_conjugate(q.q0), quat_conjugate(q.qe), q.dual_normalised);
}

DualQuat dualquat_dual_conjugate(DualQuat q) {
    return make_dualquat(q.q0, quat_negate(q.qe), q.dual_normalised);
}

DualQuat dualquat_inverse(DualQuat q) {
    const DualQuat c = dualquat_conjugate(q);
    if (q.dual_normalised) return c;
    const Quat& p = q.q0;
    const double n2 = p.normalised ? 1.0 : p.w * p.w + p.x * p.x + p.y * p.y + p.z * p.z;
    // The inverse is the conjugate divided by |q0|² + 2ε(q0·qe).
    return dualquat_divide_dual(c, make_dual(n2, 2.0 * dot4(q.q0, q.qe)));
}

DualQuat dualquat_divide(DualQuat a, DualQuat b) {
    return dualquat_multiply(a, dualquat_inverse(b));
}

DualQuat dualquat_square(DualQuat q) {
    const Quat q0 = quat_square(q.q0);
    const Quat qe = quat_add(quat_multiply(q.qe, q.q0), quat_multiply(q.q0, q.qe));
    return make_dualquat(q0, qe, q.dual_normalised);
}

// The scalar part w0 + ε·we commutes with everything, so exp is e^{w0}(1 + ε·we) times exp of the
// pure part u.
DualQuat dualquat_exp(DualQuat q) {
    const double w0 = q.q0.w;
    const double we = q.qe.w;
    const double ew = std::exp(w0);
    DualQuat u = q;
    u.q0.w = 0.0;
    u.qe.w = 0.0;
    // Both flags are cleared so that dualquat_normalize measures the pure part instead of
    // returning 1.
    u.q0.normalised = 0;
    u.dual_normalised = 0;
    const Dual n = dualquat_normalize(u);
    if (!u.dual_normalised) {
        // No rotation part: exp(w0 + ε(we + V)) = e^w0 (1 + ε(we + V)), so
        // a pure translation keeps its dual vector part.
        return make_dualquat(make_quat(ew, 0.0, 0.0, 0.0, 0),
                             make_quat(we * ew, ew * q.qe.x, ew * q.qe.y, ew * q.qe.z, 0), 0);
    }
    // u is now unit, and (a, b) is its dual angle. This uses cos(a + εb) = cos a - εb·sin a and
    // sin(a + εb) = sin a + εb·cos a.
    const double a = n.a0, b = n.a1;
    DualQuat r = dualquat_multiply(u, dual_scalar(std::sin(a), b * std::cos(a)));
    r.q0.w += std::cos(a);
    r.qe.w += -b * std::sin(a);
    r.q0.normalised = 0;
    r.qe.normalised = 0;
    r.dual_normalised = 0;
    return dualquat_multiply(dual_scalar(ew, we * ew), r);
}

DualQuat dualquat_log(DualQuat q) {
    // This uses ln(a + εb) = ln a + ε·b/a, added to the scalar part after the screw line is scaled
    // by the dual angle.
    const Dual n = dualquat_normalize(q);
    DualQuat line{};
    const Dual angle = screw_parts(q, line, true);
    DualQuat r = dualquat_multiply(line, dual_scalar(angle.a0, angle.a1));
    r.q0.w += std::log(n.a0);
    r.qe.w += n.a1 / n.a0;
    r.q0.normalised = 0;
    r.qe.normalised = 0;
    r.dual_normalised = 0;
    return r;
}

DualQuat dualquat_pow(DualQuat a, DualQuat b) {
    // b multiplies log a from the left.
    return dualquat_exp(dualquat_multiply(b, dualquat_log(a)));
}

Dual dualquat_screw(DualQuat q, DualQuat& line) {
    // Without follow_translation, a pure translation keeps the default axis (1, 0, 0).
    return screw_parts(q, line, false);
}
