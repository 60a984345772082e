// Real powers, exponential and logarithm of 4x4 (affine) matrices through
// their Jordan normal form: A = R·J·L with L = R⁻¹ and f(A) = R·f(J)·L, where
// f of each Jordan block comes from the Taylor coefficients of f at the
// block's eigenvalue.
//
// The functions keep the state of one computation in per-thread storage, so
// work threads run them at the same time without a lock.
#pragma once
#include <cstdint>

// A plain complex pair (no polar form); the arithmetic on it is private to
// the matrix functions.
struct WorkComplex {
    double re;
    double im;
};

// A 4x4 complex matrix, row-major: m[row][column].
struct WorkMatrix4 {
    WorkComplex m[4][4];
};

// Result codes of matrix_power, matrix_exp and matrix_log.
enum : int {
    MATRIX_RESULT_REAL = 1,     // f(A) is real and stands in first
    MATRIX_RESULT_COMPLEX = 2,  // real parts in first, imaginary parts in second
    MATRIX_RESULT_PRODUCT = 3,  // (power in real mode only) f(A) = first·second, both real
};

// The state of the computation in progress (and, after a call, of the last
// one). Exposed for inspection; callers have no need to touch it.
struct MatrixPowerState {
    uint8_t complex_mode;       // 0: negative real eigenvalues of a power get the real treatment
    int32_t negative_count;     // entries used in negative_list
    int32_t negative_list[3];   // diagonal positions holding a negative real eigenvalue
    double negative_value;      // the last such eigenvalue (2x2 Jordan case)
    int32_t jordan_pair_flag;   // a 2x2 Jordan block had a negative real eigenvalue
    int32_t pair_position;      // first diagonal position of that 2x2 block
    WorkMatrix4 pair_matrix;    // second factor of the real treatment
};
extern thread_local MatrixPowerState matrix_power_state;

// A^x. first and second are 16 doubles each, row-major. complex_mode 0 asks
// for a real answer where one exists (code 1 or 3, falling back to a complex
// pass), 1 for the complex principal power (code 1 or 2). Returns 1, 2 or 3;
// second is written only for codes 2 and 3.
// The matrix is taken as affine: its eigenvalues are 1 and those of the
// upper-left 3x3 block.
int matrix_power(double* first, double* second, const WorkMatrix4& a, double x,
                 uint8_t complex_mode);

// exp(A) and log(A) (principal branch per eigenvalue). Return 1 (real, in
// first) or 2 (real parts in first, imaginary parts in second). complex_mode
// is only recorded in the state (callers pass their complex-power flag).
// Both work on the Lie algebra of affine transforms: matrix_log returns a
// generator whose last row is 0 0 0 0, and matrix_exp takes its argument's
// last row as zero whatever is stored there (an affine value keeps 0 0 0 1),
// returning a last row of exactly 0 0 0 1; so exp(log(T)) gives back T,
// translation included.
int matrix_exp(double* first, double* second, const WorkMatrix4& a, uint8_t complex_mode = 1);
int matrix_log(double* first, double* second, const WorkMatrix4& a, uint8_t complex_mode = 1);

// Building blocks, exposed for testing.

// The eigenvalue list (1, r1, r2, r3): r1..r3 are the roots of the
// characteristic cubic of the real parts of the upper-left 3x3 block.
void affine_eigenvalues(WorkComplex out[4], const WorkMatrix4& a);

// z^p on the principal branch; (0, 0) for z = 0; an angle within 1e-12 of 0
// counts as 0, so a positive real z gives a real result.
WorkComplex complex_pow_principal(WorkComplex z, double p);

// Inverse as adjugate over the determinant; returns 0 and leaves x as it is
// when the determinant's modulus is not greater than 0.
int cmatrix_invert(WorkMatrix4& x);

// Real parts of x into out (16 doubles); returns 1 when every element is
// real enough (|im| / d < 1e-6, d = |re|, or d = 1 when |re| < 0.01).
int take_real_parts(double* out, const WorkMatrix4& x);
