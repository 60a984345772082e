/*
 * Implements the 2D kernels on the calling thread's T2Registers. Loads copy six or nine entries
 * into M, N, CM or CN, as the affine flag says. Products and inverses then work from those copies,
 * or from a local copy, so a result may overwrite an operand. Mapping kernels read M as it was
 * last loaded and record their input in the working vector x, y, w. The three constructors at the
 * end set affine to 1 and build each map as a product: a change into a frame tied to the geometry,
 * a simple map in that frame, and the change back.
 */
#include "geometry/projective2d.h"

#include <cmath>

#include "numeric/complex_kernels.h"

// Zero-initialised per thread, so affine reads 0 until a caller sets it.
thread_local T2RegisterSet T2Registers{};

namespace {

// Under affine only the first two rows are copied by the loads, so entries 6 to 8 of M or N keep
// what an earlier load left there; affine kernels never read them.
inline int loaded_count() { return T2Registers.affine ? 6 : 9; }

inline void set_third_row_affine(double* m) {
    m[6] = 0.0;
    m[7] = 0.0;
    m[8] = 1.0;
}

// i % 4 == 0 picks indices 0, 4 and 8, the diagonal of a row-major 3x3 matrix.
inline void set_identity(double* m) {
    for (int i = 0; i < 9; i++) m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

// x' and y' of (x, y, 1) under M, divided by w' unless affine.
inline void map_xy(double x, double y, double& xs, double& ys) {
    // x and y arrive by value, so a caller may pass the same variables as outputs, as
    // t2_apply_point does.
    const double* m = T2Registers.M;
    xs = m[0] * x + m[1] * y + m[2];
    ys = m[3] * x + m[4] * y + m[5];
    if (!T2Registers.affine) {
        double ws = m[6] * x + m[7] * y + m[8];
        xs = xs / ws;
        ys = ys / ws;
    }
}

// Truncation toward zero that stays defined for every double.
int32_t truncate_to_int(double v) {
    // Converting a NaN or out-of-range double to int32_t is undefined, hence these checks. In
    // range the cast truncates: 3.9 gives 3 and -3.9 gives -3.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

void t2_load(const double* m) {
    int n = loaded_count();
    for (int i = 0; i < n; i++) T2Registers.M[i] = m[i];
}

void t2_load_second(const double* m) {
    int n = loaded_count();
    for (int i = 0; i < n; i++) T2Registers.N[i] = m[i];
}

double* t2_multiply(double* dst, const double* p, const double* q) {
    // Both operands are copied before dst is written, which lets dst alias p or q.
    t2_load(p);
    t2_load_second(q);
    const double* a = T2Registers.M;
    const double* b = T2Registers.N;
    // In affine mode b's third row counts as (0, 0, 1), so the third column gains a's translation
    // a[3r+2].
    if (T2Registers.affine) {
        for (int r = 0; r < 2; r++) {
            dst[3 * r] = a[3 * r] * b[0] + a[3 * r + 1] * b[3];
            dst[3 * r + 1] = a[3 * r] * b[1] + a[3 * r + 1] * b[4];
            dst[3 * r + 2] = a[3 * r] * b[2] + a[3 * r + 1] * b[5] + a[3 * r + 2];
        }
        set_third_row_affine(dst);
    } else {
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) {
                dst[3 * r + c] =
                    a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
            }
        }
    }
    return dst;
}

double t2_determinant(int n, const double* a) {
    // Minors are stored in rows of three like the input, hence the index 3*(r-1)+cc. n = 0 gives
    // 1, and zero first-row entries are skipped since their term is 0. For n = 2 the result is
    // a[0]*a[4] - a[1]*a[3].
    if (n <= 1) return n == 1 ? a[0] : 1.0;
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        if (a[i] == 0.0) continue;
        double minor[9] = {};
        for (int r = 1; r < n; r++) {
            int cc = 0;
            for (int c = 0; c < n; c++) {
                if (c == i) continue;
                minor[3 * (r - 1) + cc++] = a[3 * r + c];
            }
        }
        double term = a[i] * t2_determinant(n - 1, minor);
        sum = (i & 1) ? sum - term : sum + term;
    }
    return sum;
}

double t2_cofactor(int n, const double* a, int r, int c) {
    double minor[9] = {};
    int rr = 0;
    for (int i = 0; i < n; i++) {
        if (i == r) continue;
        int cc = 0;
        for (int j = 0; j < n; j++) {
            if (j == c) continue;
            minor[3 * rr + cc++] = a[3 * i + j];
        }
        rr++;
    }
    double det = t2_determinant(n - 1, minor);
    return ((r + c) & 1) ? -det : det;
}

int t2_invert(double* m) {
    if (T2Registers.affine) {
        t2_load(m);
        const double* a = T2Registers.M;
        // The inverse of [A | t] is [A⁻¹ | -A⁻¹·t], using the 2x2 determinant. A pure translation
        // (2, 3) gives i02 = -2 and i12 = -3.
        double det = a[4] * a[0] - a[3] * a[1];
        if (det == 0.0) return 0;
        double i00 = a[4] / det;
        double i01 = -a[1] / det;
        double i10 = -a[3] / det;
        double i11 = a[0] / det;
        double i02 = (a[1] * a[5] - a[2] * a[4]) / det;
        double i12 = (a[2] * a[3] - a[5] * a[0]) / det;
        m[0] = i00;
        m[1] = i01;
        m[2] = i02;
        m[3] = i10;
        m[4] = i11;
        m[5] = i12;
        return 1;
    }
    // The cofactors read the copy while m is overwritten. m[i][j] takes the cofactor at (j, i),
    // which transposes the adjugate as inversion needs.
    double copy[9];
    for (int i = 0; i < 9; i++) copy[i] = m[i];
    double det = t2_determinant(3, copy);
    if (det == 0.0) return 0;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) m[3 * i + j] = t2_cofactor(3, copy, j, i) / det;
    }
    return 1;
}

// ---- mapping by the loaded matrix M ---------------------------------------

void t2_apply_int2(Int2& p) {
    T2Registers.x = p.x;
    T2Registers.y = p.y;
    T2Registers.w = 1.0;
    double xs, ys;
    map_xy(T2Registers.x, T2Registers.y, xs, ys);
    p.x = truncate_to_int(xs);
    p.y = truncate_to_int(ys);
}

void t2_apply_point(double* p) {
    T2Registers.x = p[0];
    T2Registers.y = p[1];
    T2Registers.w = 1.0;
    map_xy(p[0], p[1], p[0], p[1]);
}

void t2_apply_point(Real2& p) {
    double v[2] = {p.x, p.y};
    t2_apply_point(v);
    p.x = v[0];
    p.y = v[1];
}

void t2_apply_pointdir(double* p, double* d) {
    // In affine mode the direction takes only the linear part, without translation.
    if (T2Registers.affine) {
        const double* m = T2Registers.M;
        t2_apply_point(p);
        double dx = d[0], dy = d[1];
        d[0] = m[0] * dx + m[1] * dy;
        d[1] = m[3] * dx + m[4] * dy;
        return;
    }
    // A projective map is not linear on directions, so the direction becomes the difference of the
    // images of p and p + d; its length changes. The working vector ends as p + d before mapping.
    double q[2] = {p[0] + d[0], p[1] + d[1]};
    t2_apply_point(p);
    t2_apply_point(q);
    d[0] = q[0] - p[0];
    d[1] = q[1] - p[1];
}

int t2_apply_line(const double* t, double* abc) {
    t2_load(t);
    const double* m = T2Registers.M;
    double a = abc[0], b = abc[1], c = abc[2];
    T2Registers.x = a;
    T2Registers.y = b;
    T2Registers.w = c;
    if (T2Registers.affine) {
        // Each new coefficient is a column of M dotted with (a, b, c), i.e. Mᵀ·abc. Under affine
        // the implied third row (0, 0, 1) leaves just c in the last one.
        abc[0] = m[0] * a + m[3] * b;
        abc[1] = m[1] * a + m[4] * b;
        abc[2] = m[2] * a + m[5] * b + c;
    } else {
        abc[0] = m[0] * a + m[3] * b + m[6] * c;
        abc[1] = m[1] * a + m[4] * b + m[7] * c;
        abc[2] = m[2] * a + m[5] * b + m[8] * c;
    }
    return normalize_line_coeffs(abc);
}

void t2_apply_pair(const double* pts, double& first, double& second) {
    // The y' of both points is computed and discarded.
    double ys;
    map_xy(pts[0], pts[1], first, ys);
    map_xy(pts[2], pts[3], second, ys);
    T2Registers.x = pts[2];
    T2Registers.y = pts[3];
    T2Registers.w = 1.0;
}

double t2_apply_current() {
    double xs, ys;
    map_xy(T2Registers.x, T2Registers.y, xs, ys);
    return ys;
}

// ---- conversions and complex products ----------------------------------------

void t2_to_complex(Complex* dst, const double* m) {
    int n = loaded_count();
    for (int i = 0; i < n; i++) dst[i] = complex_cartesian(m[i], 0.0);
    if (T2Registers.affine) {
        dst[6] = complex_zero;
        dst[7] = complex_zero;
        dst[8] = complex_one;
    }
}

void t2_from_complex(double* dst, const Complex* c) {
    int n = loaded_count();
    for (int i = 0; i < n; i++) dst[i] = complex_real_part(c[i]);
    if (T2Registers.affine) set_third_row_affine(dst);
}

void ct2_load_pair(const Complex* p, const Complex* q) {
    int n = loaded_count();
    for (int i = 0; i < n; i++) {
        T2Registers.CM[i] = p[i];
        T2Registers.CN[i] = q[i];
    }
}


void ct2_multiply(Complex* dst, const Complex* p, const Complex* q) {
    ct2_load_pair(p, q);
    const Complex* a = T2Registers.CM;
    const Complex* b = T2Registers.CN;
    // Operands already sit in CM and CN, and the product is built in out, so dst may be p or q.
    // With two rows, the third column adds a's translation, as the real affine product does.
    Complex out[9] = {};
    int rows = T2Registers.affine ? 2 : 3;
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < 3; c++) {
            Complex s = complex_mul_of(a[3 * r], b[c]);
            for (int k = 1; k < rows; k++) s = complex_add_of(s, complex_mul_of(a[3 * r + k], b[3 * k + c]));
            if (rows == 2 && c == 2) s = complex_add_of(s, a[3 * r + 2]);
            out[3 * r + c] = s;
        }
    }
    if (rows == 2) {
        out[6] = complex_zero;
        out[7] = complex_zero;
        out[8] = complex_one;
    }
    for (int i = 0; i < 9; i++) dst[i] = out[i];
}

// ---- normalisation ---------------------------------------------------------------

int normalize_line_coeffs(double* abc) {
    // c is divided too, so the line stays the same and c becomes the origin's signed distance: (3,
    // 4, 10) gives (0.6, 0.8, 2).
    double len = std::sqrt(abc[0] * abc[0] + abc[1] * abc[1]);
    if (len == 0.0) return 0;
    abc[0] = abc[0] / len;
    abc[1] = abc[1] / len;
    abc[2] = abc[2] / len;
    return 1;
}

int normalize_real2(Real2& v) {
    if (v.unit) return 1;
    double len = std::sqrt(v.x * v.x + v.y * v.y);
    if (len == 0.0) return 0;
    v.x = v.x / len;
    v.y = v.y / len;
    return 1;
}

// ---- constructors -------------------------------------------------------------------

void t2_scale_along_line(double* dst, const double* p, const double* d, double s) {
    T2Registers.affine = 1;
    // f sends frame coordinates (u, v) to p + u·d + v·(-dy, dx). sc sends a point to (s·d·(x - p),
    // (-dy, dx)·(x - p)). With p = (0, 0), d = (1, 0) and s = 2 the product maps (x, y) to (2x,
    // y). Both need d of length 1.
    double px = p[0], py = p[1], dx = d[0], dy = d[1];
    // From the line's frame back to the plane.
    double f[9] = {dx, -dy, px, dy, dx, py, 0.0, 0.0, 1.0};
    // Into the frame, the along-line coordinate scaled by s.
    double sc[9] = {s * dx, s * dy, -s * (px * dx + py * dy),
                    -dy,    dx,     px * dy - py * dx,
                    0.0,    0.0,    1.0};
    t2_multiply(dst, f, sc);
}

void t2_skew(double* dst, const double* v, const double* p, const double* d) {
    T2Registers.affine = 1;
    double vx = v[0], vy = v[1];
    double ux = p[0] - vx, uy = p[1] - vy;
    double g = std::sqrt(ux * ux + uy * uy);
    if (g != 0.0) {
        ux = ux / g;
        uy = uy / g;
    }
    // A: a frame with origin v in which p lies at (1, 0); B its inverse.
    double a[9] = {ux / g,  uy / g, -(ux * vx + uy * vy) / g,
                   -uy / g, ux / g, (uy * vx - ux * vy) / g,
                   0.0,     0.0,    1.0};
    double b[9] = {ux * g, -uy * g, vx, uy * g, ux * g, vy, 0.0, 0.0, 1.0};
    // A sends v to the origin, p to (1, 0) and q to (s, t). K = [[s, 0], [t, 1/s]] fixes the
    // origin, sends (1, 0) to (s, t) and has determinant 1, so areas are kept. B·K·A then carries
    // this back to the plane.
    double q[2] = {p[0] + d[0], p[1] + d[1]};
    t2_load(a);
    t2_apply_point(q);
    double s = q[0], t = q[1];
    double k[9];
    set_identity(k);
    k[0] = s;
    k[3] = t;
    k[4] = 1.0 / s;
    double bk[9];
    t2_multiply(bk, b, k);
    t2_multiply(dst, bk, a);
}

void t2_mirror_line(double* dst, const double* abc) {
    T2Registers.affine = 1;
    double a = abc[0], b = abc[1], c = abc[2];
    // y sends a point to (u = a·x + b·y + c, w along the line); x rebuilds it from (-u, w) around
    // the foot -c·(a, b). For x - 1 = 0, given as (1, 0, -1), (3, 5) gives u = 2, w = 5 and maps
    // to (-1, 5).
    double x[9] = {-a, -b, -a * c, -b, a, -b * c, 0.0, 0.0, 1.0};
    double y[9] = {a, b, c, -b, a, 0.0, 0.0, 0.0, 1.0};
    t2_multiply(dst, x, y);
}
