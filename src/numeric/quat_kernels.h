// Arithmetic kernels of Quat and DualQuat values.
//
// All kernels take their inputs by value (the in-place normalisers
// excepted) and return whole, zero-initialised values. The `normalised`
// and `dual_normalised` bytes are caches: a kernel that knows its result
// has norm 1 sets them, and kernels that would divide by the norm take it
// as 1 when they are set, whatever the components hold. No kernel reports
// an error: division by zero yields IEEE infinities and NaNs.
#pragma once
#include "core/tuple_values.h"
#include "numeric/numeric_values.h"

// The identity rigid motion: q0 = 1 (flagged), qe = 0, dual norm 1.
inline constexpr DualQuat dualquat_identity = [] {
    DualQuat d{};
    d.q0.w = 1.0;
    d.q0.normalised = 1;
    d.dual_normalised = 1;
    return d;
}();

// ---- Quat ----------------------------------------------------------------

// Norm as `abs` reports it: 1 when the flag is set, else the Euclidean norm.
double quat_norm(Quat q);
// Divides q by its norm in place and sets the flag; returns the old norm
// (1 without touching q when the flag is already set).
double quat_normalize(Quat& q);
// Hamilton product a·b, a on the left; flagged only when both are.
Quat quat_multiply(Quat a, Quat b);
Quat quat_add(Quat a, Quat b);        // flag 0
Quat quat_sub(Quat a, Quat b);        // flag 0
Quat quat_negate(Quat q);             // flag kept
Quat quat_conjugate(Quat q);          // flag kept
Quat quat_inverse(Quat q);            // conjugate alone when flagged
Quat quat_divide(Quat a, Quat b);     // a·b⁻¹
Quat quat_square(Quat q);             // flag kept
Quat quat_exp(Quat q);                // flagged when w is exactly 0
Quat quat_log(Quat q);
Quat quat_pow(Quat a, Quat b);        // exp(b·log a)
Quat quat_sqrt(Quat q);
Quat quat_sin(Quat q);
Quat quat_cos(Quat q);
// Half rotation angle atan2(|v|, w) of the normalised value, in [0, pi].
double quat_angle(Quat q);
// Half rotation angle; `axis` receives the rotation axis ((1, 0, 0) when
// the sine of the half angle is at most 1e-6), unit flag 0.
double quat_angle_axis(Quat q, Real3& axis);
// Vector part of q*·(0, v)·q: turns v by the inverse of a unit q, and also
// scales it by |q|² when q is not of unit length. Keeps v's unit flag.
Real3 quat_rotate_vector(Quat q, Real3 v);
// (0, axis of quat_angle_axis), flag 0.
Quat quat_axis(Quat q);
// (0, v/|v|) of the normalised value, (0, 1, 0, 0) for a real value; flag 1.
Quat quat_direction(Quat q);
// Spherical interpolation along the shorter arc, for t in any range.
Quat quat_slerp(Quat a, Quat b, double t);
// The rotation about z contained in q (its twist), w never negative.
Quat quat_z_twist(Quat q);

// ---- DualQuat ------------------------------------------------------------

// Dual norm: (1, 0) when dual_normalised is set, else (|q0|, (q0·qe)/|q0|),
// or (|q0|, 0) when |q0| < 1e-8.
Dual dualquat_norm(DualQuat q);
// Divides q in place by its dual norm and sets dual_normalised; returns the
// norm. A norm with both parts at most 1e-8 leaves q unchanged and unflagged.
Dual dualquat_normalize(DualQuat& q);
// q divided by the Dual n; flags unchanged.
DualQuat dualquat_divide_dual(DualQuat q, Dual n);
DualQuat dualquat_add(DualQuat a, DualQuat b);   // all flags 0
DualQuat dualquat_sub(DualQuat a, DualQuat b);   // all flags 0
DualQuat dualquat_negate(DualQuat q);            // flags kept
DualQuat dualquat_multiply(DualQuat a, DualQuat b);
DualQuat dualquat_conjugate(DualQuat q);         // both parts conjugated
DualQuat dualquat_dual_conjugate(DualQuat q);    // (q0, -qe)
DualQuat dualquat_inverse(DualQuat q);
DualQuat dualquat_divide(DualQuat a, DualQuat b);  // a·b⁻¹
DualQuat dualquat_square(DualQuat q);
// Without a rotation part (q0's vector shorter than 1e-8) the result is
// e^w0 (1 + ε qe), so a pure translation keeps its direction.
DualQuat dualquat_exp(DualQuat q);
// Screw logarithm; a pure translation t gives ε(0, t/2).
DualQuat dualquat_log(DualQuat q);
DualQuat dualquat_pow(DualQuat a, DualQuat b);   // exp(b·log a)
// Screw parameters of q (used as it is, not normalised). Returns the dual
// angle (half rotation angle, half translation along the axis); `line`
// receives the screw axis as q0 = (0, l), qe = (0, moment), all flags 0.
// Without rotation (| |q0.w| - 1 | < 1e-5) the moment is 0 and l is the
// axis of quat_angle_axis, so (1, 0, 0) for a pure translation.
Dual dualquat_screw(DualQuat q, DualQuat& line);
