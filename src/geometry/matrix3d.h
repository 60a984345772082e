// Numeric core of the 3D geometry: plain functions on 4x4 real and complex
// matrices, points, directions, planes and lines.
//
// A real matrix is 16 doubles, row-major (entry (r, c) is element 4r + c),
// acting on column vectors: a point p maps to M·(p, 1), so columns 0..2 are
// the images of the axes and column 3 the translation; P·Q applies Q first.
// A complex matrix is 16 Complex values in the same order. A plane is
// (a, b, c, d) meaning a·x + b·y + c·z + d = 0; a line is a point and a
// direction (a Reall3 read as base, dir).
//
// The kernels compute from the per-thread registers TrfRegisters. Its
// `affine` word is an input of every kernel that reads it: the caller sets
// it (from the operand's affine word, or the and of both operands' words)
// before the call. In affine mode the last row of every matrix is taken as
// 0 0 0 1: it is never read, and results get it written exactly.
//
// Kernels that the comments mark "in place" overwrite caller storage; a
// caller that needs the operand afterwards passes a copy. Every test for
// zero is an exact comparison. No kernel raises an error: failures come back
// through the results, and degenerate inputs give IEEE infinities and NaNs.
//
// The registers and enclosing_transform belong to the calling thread, so
// work threads run the kernels at the same time; complex_power_flag is a
// process-wide setting that the kernels only read.
#pragma once
#include <cstdint>
#include "core/tuple_values.h"
#include "geometry/transform_values.h"
#include "numeric/numeric_values.h"

struct TrfRegisterSet {
    int32_t affine;  // nonzero: loads copy rows 0..2 only, results get the last row 0 0 0 1
    double A[16];    // first loaded real matrix
    double B[16];    // second loaded real matrix
    Complex CA[16];  // loaded complex matrices
    Complex CB[16];
};
extern thread_local TrfRegisterSet TrfRegisters;

// The Transform enclosing the Map evaluation in progress (null stands for
// the identity), and a storage that callers can point it at.
extern thread_local Transform* enclosing_transform;
extern thread_local Transform enclosing_transform_base;

// How a real power with complex eigenvalues comes back (see trf_power).
// Starts as 1.
extern uint8_t complex_power_flag;

// ---- loads, products, conversions ----------------------------------------

void trf_load(const double* m);         // A := m (12 or 16 entries by affine)
void trf_load_second(const double* m);  // B := m (12 or 16 entries by affine)
// dst := p·q; loads p into A and q into B first, so dst may be p or q.
double* trf_multiply(double* dst, const double* p, const double* q);
// dst := p + q entrywise; dst may be p or q.
double* trf_add(double* dst, const double* p, const double* q);
void ctrf_load_pair(const Complex* p, const Complex* q);  // CA := p, CB := q
// dst := p·q over complex numbers (every entry cartesian); dst may be p or q.
void ctrf_multiply(Complex* dst, const Complex* p, const Complex* q);
void trf_copy(double* dst, const double* src);  // all 16 entries
void trf_to_complex(Complex* dst, const double* m);    // (m(i), 0), cartesian
void trf_from_complex(double* dst, const Complex* c);  // real parts

// Determinant of the leading n x n block (row stride 4), Laplace expansion
// along the first row.
double trf_determinant(int n, const double* m);
// Inverts m in place by Gauss-Jordan elimination with full pivoting (all 16
// entries, whatever `affine` says). 1 on success; 0 when a pivot is exactly
// 0, and m is then partly overwritten.
int trf_invert(double* m);

// ---- mapping by the loaded matrix A ---------------------------------------

void trf_apply_point(double* p);  // p (3 doubles) := image of the point, in place
void trf_apply_point(Real3& p);   // the same; the unit flag is left as it is
void trf_apply_homogeneous(double* v);  // v (4 doubles) := A·v; affine: w kept
void trf_apply_homogeneous(Real4& v);
void trf_apply_direction(double* v);  // v (3 doubles) := 3x3 block of A times v
void trf_apply_direction(Real3& v);

// ---- planes and lines ------------------------------------------------------
// The plane kernels change the four coefficients only, never `normalised`.

// Maps the plane by m: inverts m in place (m is overwritten; affine: its
// last row is first set to 0 0 0 1), loads the inverse and takes the row
// vector plane·m⁻¹, then normalises. False when m is singular or the image
// has a zero normal.
bool trf_apply_plane(double* m, Plane3& plane);
// Divides the plane by the length of (a, b, c); false (plane unchanged)
// when that length is exactly 0.
bool plane_normalize(Plane3& plane);
// The plane through p, q and q + d for the line (q, d), normalised; false
// when the three points are collinear.
bool plane_through_point_line(const Real3& p, const Reall3& line, Plane3& out);
// Distance between two lines with unit directions.
double line_distance(const Reall3& l1, const Reall3& l2);
// Intersection line of two planes with unit normals into out.base/out.dir
// (out.unit untouched). 0 when the planes are parallel within 1e-4.
int plane_intersection_line(const Plane3& p1, const Plane3& p2, Reall3& out);
// Common perpendicular of two lines with unit directions: from the closest
// point of l1 towards the closest point of l2 (direction not normalised);
// for lines that meet, the line through the meeting point along d1 × d2.
// 0 when the lines are parallel within 1e-4. out.unit untouched.
int line_common_perpendicular(const Reall3& l1, const Reall3& l2, Reall3& out);

// ---- rotations and rigid motions --------------------------------------------

// Rotation matrix of q (all 16 entries). q is normalised in place.
void trf_from_quat(double* dst, Quat& q);
// Quaternion of the rotation block of m; writes w, x, y, z only.
Quat& quat_from_rotation(Quat& dst, const double* m);
// Rigid transform of q (all 16 entries). q is normalised in place.
void trf_from_dualquat(double* dst, DualQuat& q);
// Dual quaternion of the rigid transform m; all three flags of dst are 0.
DualQuat& dualquat_from_trf(DualQuat& dst, const double* m);

// ---- constructors (all set TrfRegisters.affine to 1) -------------------------

// F = [R | p] with R taking the x axis onto the unit direction d.
void line_frame(double* dst, const double* p, const double* d);
// f as line_frame, g its inverse [Rᵀ | −Rᵀ·p].
void line_frame_pair(double* f, double* g, const double* p, const double* d);
// Reflection in a normalised plane.
void trf_mirror_plane(double* dst, const Plane3& plane);
// The volume-preserving skew that keeps v and takes q to q + d.
void trf_skew(double* dst, const double* v, const double* q, const double* d);

// ---- matrix functions of affine transforms -------------------------------------
// These read rows 0..2 of m only: the last row is taken as 0 0 0 1 (0 0 0 0
// for the generator handed to trf_exp). Results go into m in place; `second`
// (16 doubles) receives the second result matrix when the code is above 1.

// m := m^x. Codes: 1 real power in m; 2 (complex_power_flag set) real parts
// in m, imaginary parts in second; 3 (flag clear) the power is m·second.
int trf_power(double* m, double* second, double x);
// exp of the generator m; its result has the last row 0 0 0 1 exactly.
// Code 1 real, 2 complex (imaginary parts in second).
int trf_exp(double* m, double* second);
// The generator log m; its result has the last row 0 0 0 0 exactly, so that
// trf_exp gives m back. Code 1 real, 2 complex (imaginary parts in second).
int trf_log(double* m, double* second);
// c := c^x over complex numbers (complex mode forced on), every entry
// written back cartesian. Returns the code of the power (1 or 2).
int ctrf_power(Complex* c, double x);
