// Numeric core of the 2D geometry: 3x3 projective and affine matrices,
// points, point-direction pairs and line coefficients.
//
// A real matrix is 9 doubles, row-major (m00 m01 m02, m10 m11 m12, m20 m21
// m22), acting on column vectors (x, y, 1): a point maps to (x'/w', y'/w');
// P·Q applies Q first. A complex matrix is 9 Complex values in the same
// order. A line is (a, b, c) meaning a·x + b·y + c = 0.
//
// The kernels work on the per-thread register set T2Registers: a caller
// sets `affine` (from the operand's flag, or the and of both operands'
// flags), loads a matrix and maps as many points as it needs. Any kernel
// that loads overwrites M, N or the working vector, so a caller that mixes
// loads and mappings reloads after calling anything that loads. In affine
// mode the third row of every matrix is taken as (0, 0, 1): it is never
// read, results get it written exactly, and mappings skip the division.
//
// Kernels that the comments mark "in place" overwrite caller storage. Every
// test for zero is an exact comparison. No kernel raises an error.
//
// T2Registers belongs to the calling thread: work threads run the kernels at
// the same time without a lock.
#pragma once
#include <cstdint>
#include "core/tuple_values.h"
#include "numeric/numeric_values.h"

struct T2RegisterSet {
    int32_t affine;  // set by the caller before each use; no kernel loads it
    double M[9];     // the loaded matrix
    double N[9];     // second operand of t2_multiply
    // Working vector: the last point given to a mapping kernel (w is 1 after
    // a point mapping; the line kernel leaves the coefficient c in it).
    double x, y, w;
    Complex CM[9];  // operands of ct2_multiply
    Complex CN[9];
};
extern thread_local T2RegisterSet T2Registers;

void t2_load(const double* m);         // M := m (six entries under affine)
void t2_load_second(const double* m);  // N := m (six entries under affine)
// dst := p·q; loads p into M and q into N first, so dst may be p or q.
// Leaves M holding p.
double* t2_multiply(double* dst, const double* p, const double* q);
// Inverts m in place; 1, or 0 when the determinant is exactly 0 (m is then
// unchanged). A NaN determinant counts as nonzero. Affine mode loads m into
// M and leaves its third row as stored.
int t2_invert(double* m);
// Determinant of the leading n x n block of a matrix in rows of three
// doubles, by Laplace expansion along the first row.
double t2_determinant(int n, const double* a);
// (−1)^(r+c) times the determinant of a without row r and column c.
double t2_cofactor(int n, const double* a, int r, int c);

// ---- mapping by the loaded matrix M ---------------------------------------

// Maps the point in place; the results are truncated toward zero (NaN
// becomes 0, values beyond the Int range saturate).
void t2_apply_int2(Int2& p);
void t2_apply_point(double* p);  // p (2 doubles) in place
void t2_apply_point(Real2& p);   // in place; the unit flag is left as it was
// Maps a point-direction pair (2 doubles each) in place.
void t2_apply_pointdir(double* p, double* d);
// Loads t into M and replaces abc (in place) by Mᵀ·abc, normalised; returns
// the result of normalize_line_coeffs. To map a line by a transform, pass
// the inverse transform.
int t2_apply_line(const double* t, double* abc);
// With the loaded M: first := x' of (pts[0], pts[1]), second := x' of
// (pts[2], pts[3]), each divided by its w' unless affine. The working vector
// becomes (pts[2], pts[3], 1).
void t2_apply_pair(const double* pts, double& first, double& second);
// y' of the working vector under M, divided by its w' unless affine.
double t2_apply_current();

// ---- conversions and complex products ----------------------------------------

void t2_to_complex(Complex* dst, const double* m);    // (m(i), 0), cartesian
void t2_from_complex(double* dst, const Complex* c);  // real parts
void ct2_load_pair(const Complex* p, const Complex* q);  // CM := p, CN := q
// dst := p·q over complex numbers (entries cartesian); dst may be p or q.
void ct2_multiply(Complex* dst, const Complex* p, const Complex* q);

// ---- normalisation ---------------------------------------------------------------

// Divides abc (in place) by the length of (a, b) and returns 1; returns 0
// and changes nothing when that length is exactly 0.
int normalize_line_coeffs(double* abc);
// 1 at once when the unit flag is set; otherwise divides v (in place) by its
// length and returns 1, or returns 0 for length exactly 0. Never sets the flag.
int normalize_real2(Real2& v);

// ---- constructors (all set T2Registers.affine to 1) -------------------------------

// Scaling by s along the unit direction d, keeping fixed the line through p
// perpendicular to d.
void t2_scale_along_line(double* dst, const double* p, const double* d, double s);
// The area-preserving skew that keeps v and maps p to p + d.
void t2_skew(double* dst, const double* v, const double* p, const double* d);
// Reflection about the normalised line abc.
void t2_mirror_line(double* dst, const double* abc);
