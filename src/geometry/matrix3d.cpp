/*
 * Implements the 4x4 kernels declared in matrix3d.h: real and complex products and sums,
 * determinants and in-place inversion, mapping of points, directions and planes, line and plane
 * constructions, conversion to and from quaternions and dual quaternions, the frame, mirror and
 * skew constructors, and matrix power, exp and log. The thread-local TrfRegisters tie them
 * together: its affine word decides whether 12 or 16 entries are loaded and whether results get
 * the last row 0 0 0 1 written, and A, B, CA and CB hold copies of the operands so a product may
 * write over one of them. The point, homogeneous and direction mappings read A, so a trf_load must
 * come first. The constructors set affine to 1 themselves and are built from frame_rotation,
 * line_frame_pair and trf_multiply. The matrix functions copy rows into a WorkMatrix4 of complex
 * entries, call the matrix_power kernels with complex_power_flag, and copy the results back.
 */
#include "geometry/matrix3d.h"

#include <cmath>

#include "geometry/matrix_power.h"
#include "numeric/complex_kernels.h"
#include "numeric/quat_kernels.h"

// Zero-initialised per thread, so affine starts at 0: a thread that never sets it works with all
// 16 entries.
thread_local TrfRegisterSet TrfRegisters{};
thread_local Transform* enclosing_transform = nullptr;
thread_local Transform enclosing_transform_base{};
// Passed on by trf_power, trf_exp and trf_log; ctrf_power passes 1 whatever it holds.
uint8_t complex_power_flag = 1;

namespace {

// Entry (r, c) of a 4x4 matrix.
inline double& at(double* m, int r, int c) { return m[4 * r + c]; }
inline double at(const double* m, int r, int c) { return m[4 * r + c]; }

// Twelve entries are rows 0..2 (elements 0..11). In affine mode registers keep stale entries
// 12..15, which no affine path reads.
inline int loaded_count() { return TrfRegisters.affine ? 12 : 16; }

inline void set_last_row_affine(double* m) {
    m[12] = 0.0;
    m[13] = 0.0;
    m[14] = 0.0;
    m[15] = 1.0;
}

inline void set_identity(double* m) {
    // Element 4r + r = 5r is diagonal entry r, so the multiples of 5 (0, 5, 10, 15) are exactly
    // the diagonal.
    for (int i = 0; i < 16; i++) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

inline double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline double length3(const double* a) { return std::sqrt(dot3(a, a)); }

}  // namespace

// ---- loads, products, conversions -------------------------------------------

void trf_load(const double* m) {
    int n = loaded_count();
    for (int i = 0; i < n; i++) TrfRegisters.A[i] = m[i];
}

void trf_load_second(const double* m) {
    int n = loaded_count();
    for (int i = 0; i < n; i++) TrfRegisters.B[i] = m[i];
}

double* trf_multiply(double* dst, const double* p, const double* q) {
    // Both operands are copied into registers before dst is written, which is what lets dst alias
    // p or q.
    trf_load(p);
    trf_load_second(q);
    const double* a = TrfRegisters.A;
    const double* b = TrfRegisters.B;
    if (TrfRegisters.affine) {
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 4; c++) {
                double s = at(a, r, 0) * at(b, 0, c) + at(a, r, 1) * at(b, 1, c) +
                           at(a, r, 2) * at(b, 2, c);
                // With the implicit last row 0 0 0 1 of b, column 3 gets a(r,3)·1 and columns 0..2
                // get a(r,3)·0. Example: translations by 5 and by 2 along x give dst(0,3) = 1·2 +
                // 5 = 7.
                if (c == 3) s = s + at(a, r, 3);
                at(dst, r, c) = s;
            }
        }
        set_last_row_affine(dst);
    } else {
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                at(dst, r, c) = at(a, r, 0) * at(b, 0, c) + at(a, r, 1) * at(b, 1, c) +
                                at(a, r, 2) * at(b, 2, c) + at(a, r, 3) * at(b, 3, c);
            }
        }
    }
    return dst;
}

double* trf_add(double* dst, const double* p, const double* q) {
    int n = loaded_count();
    for (int i = 0; i < n; i++) dst[i] = p[i] + q[i];
    // Adding two last rows 0 0 0 1 would give 0 0 0 2, so the row is rewritten rather than summed;
    // entries 12..15 of p and q are not read.
    if (TrfRegisters.affine) set_last_row_affine(dst);
    return dst;
}

void ctrf_load_pair(const Complex* p, const Complex* q) {
    int n = loaded_count();
    for (int i = 0; i < n; i++) {
        TrfRegisters.CA[i] = p[i];
        TrfRegisters.CB[i] = q[i];
    }
}


void ctrf_multiply(Complex* dst, const Complex* p, const Complex* q) {
    ctrf_load_pair(p, q);
    const Complex* a = TrfRegisters.CA;
    const Complex* b = TrfRegisters.CB;
    // Results are gathered here and copied at the end; in affine mode rows 0..2 only are computed
    // and row 3 is filled below.
    Complex out[16] = {};
    int rows = TrfRegisters.affine ? 3 : 4;
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < 4; c++) {
            Complex s = complex_mul_of(a[4 * r], b[c]);
            for (int k = 1; k < rows; k++) s = complex_add_of(s, complex_mul_of(a[4 * r + k], b[4 * k + c]));
            // Same implicit-last-row rule as the real product: only column 3 gains a(r,3).
            if (rows == 3 && c == 3) s = complex_add_of(s, a[4 * r + 3]);
            out[4 * r + c] = s;
        }
    }
    if (rows == 3) {
        for (int c = 0; c < 4; c++) out[12 + c] = c == 3 ? complex_one : complex_zero;
    }
    for (int i = 0; i < 16; i++) dst[i] = out[i];
}

// Copies all 16 entries regardless of the affine word.
void trf_copy(double* dst, const double* src) {
    for (int i = 0; i < 16; i++) dst[i] = src[i];
}

void trf_to_complex(Complex* dst, const double* m) {
    int n = loaded_count();
    // Imaginary parts start at 0; in affine mode row 3 is written 0 0 0 1 rather than copied.
    for (int i = 0; i < n; i++) dst[i] = complex_cartesian(m[i], 0.0);
    if (TrfRegisters.affine) {
        for (int c = 0; c < 4; c++) dst[12 + c] = c == 3 ? complex_one : complex_zero;
    }
}

void trf_from_complex(double* dst, const Complex* c) {
    int n = loaded_count();
    // Imaginary parts are dropped without check.
    for (int i = 0; i < n; i++) dst[i] = complex_real_part(c[i]);
    if (TrfRegisters.affine) set_last_row_affine(dst);
}

// Recursion depth n and about n! terms. Example with n = 2 and rows (a, b), (c, d): i = 0 adds
// a·d, i = 1 subtracts b·c, giving ad − bc. n = 0 (or less) returns 1.
double trf_determinant(int n, const double* m) {
    if (n <= 1) return n == 1 ? m[0] : 1.0;
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        // A zero first-row entry contributes nothing, so its minor is not built.
        if (m[i] == 0.0) continue;
        // The minor is packed into the leading (n−1)x(n−1) block with the same row stride 4 that
        // the recursive call reads.
        double minor[16] = {};
        for (int r = 1; r < n; r++) {
            int cc = 0;
            for (int c = 0; c < n; c++) {
                if (c == i) continue;
                at(minor, r - 1, cc++) = at(m, r, c);
            }
        }
        double term = m[i] * trf_determinant(n - 1, minor);
        sum = (i & 1) ? sum - term : sum + term;
    }
    return sum;
}

// Gauss-Jordan with full pivoting in place: each step picks the largest unused entry, moves it to
// the diagonal by a row exchange and builds the inverse in the same storage; column exchanges are
// undone at the end.
int trf_invert(double* m) {
    int pivot_count[4] = {0, 0, 0, 0};
    int pivot_row[4] = {0, 0, 0, 0};
    int pivot_col[4] = {0, 0, 0, 0};
    for (int step = 0; step < 4; step++) {
        double best = 0.0;
        int row = -1;
        int col = -1;
        for (int j = 0; j < 4; j++) {
            // pivot_count is indexed by column; once a column is used, the row of the same index
            // holds its pivot after the exchange below, so that row is skipped.
            if (pivot_count[j] == 1) continue;
            for (int k = 0; k < 4; k++) {
                if (pivot_count[k] == 0) {
                    double v = std::fabs(at(m, j, k));
                    // The first candidate stands in when no magnitude
                    // compares (all NaN); otherwise the last of equal
                    // magnitudes wins.
                    if (row < 0 || v >= best) {
                        if (v >= best) best = v;
                        row = j;
                        col = k;
                    }
                } else if (pivot_count[k] > 1) {
                    return 0;
                }
            }
        }
        if (row < 0) return 0;
        ++pivot_count[col];
        // Exchanging rows row and col puts the pivot on the diagonal at (col, col).
        if (row != col) {
            for (int l = 0; l < 4; l++) {
                double t = at(m, row, l);
                at(m, row, l) = at(m, col, l);
                at(m, col, l) = t;
            }
        }
        pivot_row[step] = row;
        pivot_col[step] = col;
        double pivot = at(m, col, col);
        if (pivot == 0.0) return 0;
        double inverse = 1.0 / pivot;
        // Setting the pivot slot to 1 before scaling leaves 1/pivot there, the inverse's entry,
        // without extra storage.
        at(m, col, col) = 1.0;
        for (int l = 0; l < 4; l++) at(m, col, l) *= inverse;
        for (int r = 0; r < 4; r++) {
            if (r == col) continue;
            double factor = at(m, r, col);
            // Likewise the zeroed slot ends as −factor/pivot after the subtraction, the matching
            // entry of the inverse.
            at(m, r, col) = 0.0;
            for (int l = 0; l < 4; l++) at(m, r, l) -= at(m, col, l) * factor;
        }
    }
    // A row exchange during elimination acts as a column exchange on the inverse, so these are
    // undone in reverse order of the steps.
    for (int step = 3; step >= 0; step--) {
        int a = pivot_row[step];
        int b = pivot_col[step];
        if (a == b) continue;
        for (int r = 0; r < 4; r++) {
            double t = at(m, r, a);
            at(m, r, a) = at(m, r, b);
            at(m, r, b) = t;
        }
    }
    return 1;
}

// ---- mapping by the loaded matrix A ---------------------------------------

void trf_apply_point(double* p) {
    // Outside affine mode the result is divided by the homogeneous w. Example: identity A with
    // a[14] = 1 gives ws = z + 1, so (2, 4, 1) maps to (1, 2, 0.5); ws = 0 gives infinities or
    // NaNs.
    const double* a = TrfRegisters.A;
    double x = p[0], y = p[1], z = p[2];
    double xs = a[0] * x + a[1] * y + a[2] * z + a[3];
    double ys = a[4] * x + a[5] * y + a[6] * z + a[7];
    double zs = a[8] * x + a[9] * y + a[10] * z + a[11];
    if (!TrfRegisters.affine) {
        double ws = a[12] * x + a[13] * y + a[14] * z + a[15];
        xs = xs / ws;
        ys = ys / ws;
        zs = zs / ws;
    }
    p[0] = xs;
    p[1] = ys;
    p[2] = zs;
}

void trf_apply_point(Real3& p) {
    double v[3] = {p.x, p.y, p.z};
    trf_apply_point(v);
    p.x = v[0];
    p.y = v[1];
    p.z = v[2];
}

void trf_apply_homogeneous(double* v) {
    const double* a = TrfRegisters.A;
    double x = v[0], y = v[1], z = v[2], w = v[3];
    for (int r = 0; r < 3; r++) {
        v[r] = a[4 * r] * x + a[4 * r + 1] * y + a[4 * r + 2] * z + a[4 * r + 3] * w;
    }
    // In affine mode v[3] is kept, which equals the row 0 0 0 1 times v; no division happens in
    // either mode.
    if (!TrfRegisters.affine) v[3] = a[12] * x + a[13] * y + a[14] * z + a[15] * w;
}

void trf_apply_homogeneous(Real4& v) {
    double t[4] = {v.x, v.y, v.z, v.w};
    trf_apply_homogeneous(t);
    v.x = t[0];
    v.y = t[1];
    v.z = t[2];
    v.w = t[3];
}

void trf_apply_direction(double* v) {
    const double* a = TrfRegisters.A;
    double x = v[0], y = v[1], z = v[2];
    // Translation column and last row are ignored and there is no perspective division, even
    // outside affine mode.
    for (int r = 0; r < 3; r++) v[r] = a[4 * r] * x + a[4 * r + 1] * y + a[4 * r + 2] * z;
}

void trf_apply_direction(Real3& v) {
    double t[3] = {v.x, v.y, v.z};
    trf_apply_direction(t);
    v.x = t[0];
    v.y = t[1];
    v.z = t[2];
}

// ---- planes and lines ------------------------------------------------------

bool plane_normalize(Plane3& plane) {
    double len = std::sqrt(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c);
    if (len == 0.0) return false;
    plane.a = plane.a / len;
    plane.b = plane.b / len;
    plane.c = plane.c / len;
    // d is divided too, so the set of points stays the same and d becomes the signed distance of
    // the origin.
    plane.d = plane.d / len;
    return true;
}

// Points map by M, so a plane row π maps to π·M⁻¹ (π·M⁻¹·M·p = π·p = 0). Example: translation by
// (0, 0, 5) takes (0, 0, 1, 0) to (0, 0, 1, −5), the plane z = 5.
bool trf_apply_plane(double* m, Plane3& plane) {
    // An affine matrix's last row is 0 0 0 1 whatever the storage holds.
    if (TrfRegisters.affine) set_last_row_affine(m);
    if (!trf_invert(m)) return false;
    // In affine mode only rows 0..2 are loaded, so the loop never reads a[12..15] then and adds pd
    // at column 3 as the implicit row 0 0 0 1 would.
    trf_load(m);
    const double* a = TrfRegisters.A;
    double pa = plane.a, pb = plane.b, pc = plane.c, pd = plane.d;
    double out[4];
    for (int j = 0; j < 4; j++) {
        double s = pa * a[j] + pb * a[4 + j] + pc * a[8 + j];
        if (TrfRegisters.affine) {
            if (j == 3) s = s + pd;
        } else {
            s = s + pd * a[12 + j];
        }
        out[j] = s;
    }
    plane.a = out[0];
    plane.b = out[1];
    plane.c = out[2];
    plane.d = out[3];
    return plane_normalize(plane);
}

// Example: p = (0, 0, 1) with line base origin, direction (1, 0, 0): the minors give (0, −1, 0,
// 0), the plane y = 0. Collinear points make all four minors 0 and normalising fails.
bool plane_through_point_line(const Real3& p, const Reall3& line, Plane3& out) {
    // Rows (P, 1), (Q, 1), (Q + D, 1); coefficient i is the signed 3x3 minor
    // without column i, i.e. the expansion of det[(x, y, z, 1); rows] = 0.
    double rows[3][4] = {
        {p.x, p.y, p.z, 1.0},
        {line.base[0], line.base[1], line.base[2], 1.0},
        {line.base[0] + line.dir[0], line.base[1] + line.dir[1], line.base[2] + line.dir[2], 1.0},
    };
    double coeff[4];
    for (int i = 0; i < 4; i++) {
        double minor[16] = {};
        for (int r = 0; r < 3; r++) {
            int cc = 0;
            for (int c = 0; c < 4; c++) {
                if (c == i) continue;
                at(minor, r, cc++) = rows[r][c];
            }
        }
        double det = trf_determinant(3, minor);
        coeff[i] = (i & 1) ? -det : det;
    }
    // Starting from out keeps its other fields; out is assigned only after normalising succeeds,
    // so a failure leaves it unchanged.
    Plane3 result = out;
    result.a = coeff[0];
    result.b = coeff[1];
    result.c = coeff[2];
    result.d = coeff[3];
    if (!plane_normalize(result)) return false;
    out = result;
    return true;
}

double line_distance(const Reall3& l1, const Reall3& l2) {
    const double* p1 = l1.base;
    const double* d1 = l1.dir;
    const double* p2 = l2.base;
    const double* d2 = l2.dir;
    // With unit directions g is the cosine of the angle between the lines.
    double g = dot3(d1, d2);
    double diff[3];
    // The test is exact, so nearly parallel lines take this branch with g·g − 1 close to 0.
    // Example: base origin along x and base (0, 0, 3) along y give g = 0, t1 = t2 = 0 and distance
    // 3.
    if (std::fabs(g) != 1.0) {
        double p12[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
        double p21[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
        double h = dot3(d1, p12);
        double l = dot3(d2, p21);
        double t1 = (l * g + h) / (g * g - 1.0);
        double t2 = (h * g + l) / (g * g - 1.0);
        for (int i = 0; i < 3; i++) diff[i] = (p2[i] + t2 * d2[i]) - (p1[i] + t1 * d1[i]);
    } else {
        double p12[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
        double h = dot3(d2, p12);
        for (int i = 0; i < 3; i++) diff[i] = p2[i] + h * d2[i] - p1[i];
    }
    return length3(diff);
}

int plane_intersection_line(const Plane3& p1, const Plane3& p2, Reall3& out) {
    double u[3] = {p1.a, p1.b, p1.c};
    double e = p1.d;
    double w[3] = {p2.a, p2.b, p2.c};
    double f = p2.d;
    // Rejects normals whose cosine is within 1e-4 of +1 or −1, both same and opposite orientation.
    if (std::fabs(1.0 - std::fabs(dot3(u, w))) < 1e-4) return 0;

    auto exchange = [&]() {
        for (int i = 0; i < 3; i++) {
            double t = u[i];
            u[i] = w[i];
            w[i] = t;
        }
        double t = e;
        e = f;
        f = t;
    };
    // Removes axis j from plane 2 by subtracting a multiple of plane 1.
    auto eliminate = [&](int j) {
        if (w[j] == 0.0) return;
        // The caller has exchanged the planes when needed so that u[j] is nonzero here.
        double factor = w[j] / u[j];
        for (int i = 0; i < 3; i++) {
            if (i != j) w[i] = w[i] - factor * u[i];
        }
        w[j] = 0.0;
        f = f - factor * e;
    };

    double point[3] = {0.0, 0.0, 0.0};
    double dir[3] = {0.0, 0.0, 0.0};
    int axis = -1;
    for (int i = 0; i < 3; i++) {
        // An axis absent from both normals is the line's direction; the two other axes j and k are
        // solved from the planes.
        if (u[i] == 0.0 && w[i] == 0.0) {
            axis = i;
            break;
        }
    }
    if (axis >= 0) {
        int j = axis == 0 ? 1 : 0;
        int k = axis == 2 ? 1 : 2;
        // Example: z = 0 (0, 0, 1, 0) and x = 1 (1, 0, 0, −1): axis 1, j = 0, k = 2; exchanging
        // puts x = 1 first, and the line is (1, 0, 0) along (0, 1, 0).
        if (u[j] == 0.0) exchange();
        eliminate(j);
        dir[axis] = 1.0;
        point[axis] = 0.0;
        point[k] = -f / w[k];
        point[j] = -(point[k] * u[k] + e) / u[j];
    } else {
        if (u[0] == 0.0) exchange();
        eliminate(0);
        // This direction is orthogonal to u and to the reduced w = (0, w[1], w[2]); it is not
        // normalised.
        dir[0] = -(u[1] * w[2] - w[1] * u[2]) / u[0];
        dir[1] = w[2];
        dir[2] = -w[1];
        // The larger of |w[1]| and |w[2]| becomes the divisor; 3 − m is the other of axes 1 and 2,
        // set to 0.
        int m = std::fabs(w[1]) > std::fabs(w[2]) ? 1 : 2;
        point[3 - m] = 0.0;
        point[m] = -f / w[m];
        point[0] = -(point[m] * u[m] + e) / u[0];
    }
    for (int i = 0; i < 3; i++) {
        out.base[i] = point[i];
        out.dir[i] = dir[i];
    }
    return 1;
}

int line_common_perpendicular(const Reall3& l1, const Reall3& l2, Reall3& out) {
    const double* p1 = l1.base;
    const double* d1 = l1.dir;
    const double* p2 = l2.base;
    const double* d2 = l2.dir;
    double g = dot3(d1, d2);
    // Same 1e-4 parallel test as plane_intersection_line.
    if (std::fabs(1.0 - std::fabs(g)) < 1e-4) return 0;
    double p12[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
    double p21[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    double h = dot3(d1, p12);
    double l = dot3(d2, p21);
    double t1 = (l * g + h) / (g * g - 1.0);
    double t2 = (h * g + l) / (g * g - 1.0);
    double c1[3], c2[3], diff[3];
    for (int i = 0; i < 3; i++) {
        c1[i] = p1[i] + t1 * d1[i];
        c2[i] = p2[i] + t2 * d2[i];
        diff[i] = c2[i] - c1[i];
    }
    // Exact test: lines that nearly meet keep the short segment between the closest points as
    // direction.
    if (length3(diff) == 0.0) {
        // The lines meet: the perpendicular runs through the meeting point
        // along d1 × d2, the line common to the two normal planes there.
        Plane3 n1{};
        n1.a = d1[0];
        n1.b = d1[1];
        n1.c = d1[2];
        // d1 and d2 are unit by precondition, which plane_intersection_line needs of the normals.
        n1.d = -dot3(d1, c1);
        Plane3 n2{};
        n2.a = d2[0];
        n2.b = d2[1];
        n2.c = d2[2];
        n2.d = -dot3(d2, c2);
        return plane_intersection_line(n1, n2, out);
    }
    for (int i = 0; i < 3; i++) {
        out.base[i] = c1[i];
        out.dir[i] = diff[i];
    }
    return 1;
}

// ---- rotations and rigid motions --------------------------------------------

void trf_from_quat(double* dst, Quat& q) {
    // Normalised first so that the formulas below give a rotation.
    quat_normalize(q);
    double w = q.w, x = q.x, y = q.y, z = q.z;
    dst[0] = 1.0 - 2.0 * y * y - 2.0 * z * z;
    dst[1] = 2.0 * (x * y - w * z);
    dst[2] = 2.0 * (x * z + w * y);
    dst[3] = 0.0;
    dst[4] = 2.0 * (x * y + w * z);
    dst[5] = 1.0 - 2.0 * x * x - 2.0 * z * z;
    dst[6] = 2.0 * (y * z - w * x);
    dst[7] = 0.0;
    dst[8] = 2.0 * (x * z - w * y);
    dst[9] = 2.0 * (y * z + w * x);
    dst[10] = 1.0 - 2.0 * x * x - 2.0 * y * y;
    dst[11] = 0.0;
    set_last_row_affine(dst);
}

// For a unit quaternion (trace + 1)/4 = w². Near 180° (w² ≤ 6e-8) w is taken as 0 and x², then y²,
// come from the diagonal, avoiding division by a tiny root. Example: identity gives w = 1, x = y =
// z = 0. Only the 3x3 block is read.
Quat& quat_from_rotation(Quat& dst, const double* m) {
    const double threshold = 6e-8;
    double w, x, y, z;
    double s = (at(m, 0, 0) + 1.0 + at(m, 1, 1) + at(m, 2, 2)) * 0.25;
    if (s > threshold) {
        w = std::sqrt(s);
        x = (at(m, 2, 1) - at(m, 1, 2)) / (4.0 * w);
        y = (at(m, 0, 2) - at(m, 2, 0)) / (4.0 * w);
        z = (at(m, 1, 0) - at(m, 0, 1)) / (4.0 * w);
    } else {
        w = 0.0;
        // With w = 0, m(1,1) + m(2,2) = −2x², so this is x².
        s = -0.5 * (at(m, 1, 1) + at(m, 2, 2));
        if (s > threshold) {
            x = std::sqrt(s);
            y = at(m, 1, 0) / (2.0 * x);
            z = at(m, 2, 0) / (2.0 * x);
        } else {
            x = 0.0;
            s = 0.5 * (1.0 - at(m, 2, 2));
            if (s > threshold) {
                y = std::sqrt(s);
                z = at(m, 2, 1) / (2.0 * y);
            } else {
                y = 0.0;
                // Fallback when w, x and y all vanish: the half-turn about z.
                z = 1.0;
            }
        }
    }
    dst.w = w;
    dst.x = x;
    dst.y = y;
    dst.z = z;
    return dst;
}

void trf_from_dualquat(double* dst, DualQuat& q) {
    dualquat_normalize(q);
    trf_from_quat(dst, q.q0);
    // The translation is the vector part of 2·qe·q0*, written into column 3 after the rotation
    // block.
    Quat t = quat_multiply(q.qe, quat_conjugate(q.q0));
    dst[3] = 2.0 * t.x;
    dst[7] = 2.0 * t.y;
    dst[11] = 2.0 * t.z;
}

DualQuat& dualquat_from_trf(DualQuat& dst, const double* m) {
    Quat q0{};
    quat_from_rotation(q0, m);
    // qe = ½·(0, t)·q0. Example: translation (2, 4, 6) with identity rotation gives qe = (0, 1, 2,
    // 3), and trf_from_dualquat returns 2·(1, 2, 3).
    double t[3] = {0.5 * m[3], 0.5 * m[7], 0.5 * m[11]};
    double v[3] = {q0.x, q0.y, q0.z};
    double w = q0.w;
    // (0, t)·q0 = (−t·v, w·t + t × v)
    Quat qe{};
    qe.w = -dot3(t, v);
    qe.x = w * t[0] + (t[1] * v[2] - t[2] * v[1]);
    qe.y = w * t[1] + (t[2] * v[0] - t[0] * v[2]);
    qe.z = w * t[2] + (t[0] * v[1] - t[1] * v[0]);
    dst.q0 = q0;
    dst.q0.normalised = 0;
    dst.qe = qe;
    dst.qe.normalised = 0;
    dst.dual_normalised = 0;
    return dst;
}

// ---- constructors ------------------------------------------------------------

namespace {

// The rotation block of a line frame (or, with transpose set, of its
// inverse), written into the 3x3 block of dst; the rest of dst is the
// identity.
void frame_rotation(double* dst, const double* d, bool transpose) {
    // d must be unit. Near +x the frame is the identity; near −x it is the half-turn about z (x →
    // −x, y → −y), which is its own transpose.
    if (1.0 - d[0] < 1e-5) {
        set_identity(dst);
        return;
    }
    if (d[0] + 1.0 < 1e-5) {
        set_identity(dst);
        dst[0] = -1.0;
        dst[5] = -1.0;
        return;
    }
    // With cos θ = d[0], c = cos²(θ/2) and e = sin(θ/2)/|(d[1], d[2])|, so q is already unit.
    // Example: d = (0, 1, 0) gives the quarter-turn about z, taking x onto y.
    double c = 0.5 * d[0] + 0.5;
    double w = std::sqrt(c);
    double e = std::sqrt((1.0 - c) / (d[1] * d[1] + d[2] * d[2]));
    // The half-angle rotation about x × d; its conjugate gives Rᵀ.
    Quat q{};
    q.w = w;
    q.x = 0.0;
    q.y = transpose ? d[2] * e : -d[2] * e;
    q.z = transpose ? -d[1] * e : d[1] * e;
    trf_from_quat(dst, q);
}

}  // namespace

void line_frame(double* dst, const double* p, const double* d) {
    // Set before the loads and products that follow, and left set for the caller's later kernels.
    TrfRegisters.affine = 1;
    double frame[16];
    frame_rotation(frame, d, false);
    frame[3] = p[0];
    frame[7] = p[1];
    frame[11] = p[2];
    trf_copy(dst, frame);
}

void line_frame_pair(double* f, double* g, const double* p, const double* d) {
    TrfRegisters.affine = 1;
    double frame[16];
    double inverse[16];
    frame_rotation(frame, d, false);
    frame[3] = p[0];
    frame[7] = p[1];
    frame[11] = p[2];
    frame_rotation(inverse, d, true);
    // frame_rotation leaves column 3 zero, so applying it as a point yields Rᵀ·p; the translation
    // is written only after that.
    trf_load(inverse);
    double t[3] = {p[0], p[1], p[2]};
    trf_apply_point(t);
    inverse[3] = -t[0];
    inverse[7] = -t[1];
    inverse[11] = -t[2];
    trf_copy(f, frame);
    trf_copy(g, inverse);
}

void trf_mirror_plane(double* dst, const Plane3& plane) {
    double n[3] = {plane.a, plane.b, plane.c};
    // For a unit normal −d·n is the plane's point nearest the origin.
    double p0[3] = {-plane.d * n[0], -plane.d * n[1], -plane.d * n[2]};
    double f[16];
    double g[16];
    line_frame_pair(f, g, p0, n);
    // Negating column 0 (elements 0, 4, 8) makes f·g flip the local x axis, the normal component.
    // Example: plane x − 2 = 0 maps (5, 0, 0) to (−1, 0, 0).
    f[0] = -f[0];
    f[4] = -f[4];
    f[8] = -f[8];
    trf_multiply(dst, f, g);
}

void trf_skew(double* dst, const double* v, const double* q, const double* d) {
    TrfRegisters.affine = 1;
    double u[3] = {q[0] - v[0], q[1] - v[1], q[2] - v[2]};
    // q equal to v leaves g = 0 and the divisions below give infinities or NaNs.
    double g = length3(u);
    if (g != 0.0) {
        u[0] = u[0] / g;
        u[1] = u[1] / g;
        u[2] = u[2] / g;
    }
    double f[16];
    double gi[16];
    line_frame_pair(f, gi, v, u);
    // Scale the frame so that its unit x point is q.
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) at(f, r, c) *= g;
        // f scaled its rotation columns by g, so its inverse is gi with whole rows 0..2
        // (translation included) divided by g.
        for (int c = 0; c < 4; c++) at(gi, r, c) /= g;
    }
    double t[3] = {q[0] + d[0], q[1] + d[1], q[2] + d[2]};
    trf_load(gi);
    trf_apply_point(t);
    // t is q + d in frame coordinates; phi turns it about the local x axis into the local x-y
    // plane, where it is (s, h, 0).
    double phi = std::atan2(t[2], t[1]);
    double h = std::hypot(t[1], t[2]);
    double s = t[0];

    double rot[16];
    double rot_back[16];
    double k[16];
    set_identity(rot);
    rot[5] = std::cos(phi);
    rot[6] = -std::sin(phi);
    rot[9] = std::sin(phi);
    rot[10] = std::cos(phi);
    set_identity(rot_back);
    rot_back[5] = std::cos(-phi);
    rot_back[6] = -std::sin(-phi);
    rot_back[9] = std::sin(-phi);
    rot_back[10] = std::cos(-phi);
    set_identity(k);
    k[0] = s;
    k[4] = h;
    // k maps (1, 0, 0) to (s, h, 0) and has determinant s·(1/s) = 1; s = 0 gives an infinity.
    // Example: v origin, q = (1, 0, 0), d = (0, 1, 0) gives s = h = 1, phi = 0, the shear y += x.
    k[5] = 1.0 / s;

    double r[16];
    // dst = f·rot·k·rot_back·gi; r may be an operand because trf_multiply loads before writing.
    trf_multiply(r, f, rot);
    trf_multiply(r, r, k);
    trf_multiply(r, r, rot_back);
    trf_multiply(dst, r, gi);
}

// ---- matrix functions of affine transforms -------------------------------------

namespace {

// Rows 0..2 of m as complex numbers (re, 0) and the last row `last`.
void to_work_matrix(WorkMatrix4& w, const double* m, const double* last) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            w.m[r][c].re = r < 3 ? at(m, r, c) : last[c];
            w.m[r][c].im = 0.0;
        }
    }
}

const double affine_last_row[4] = {0.0, 0.0, 0.0, 1.0};
const double generator_last_row[4] = {0.0, 0.0, 0.0, 0.0};

}  // namespace

int trf_power(double* m, double* second, double x) {
    // Scale the translation down first (a similarity with diag(1, 1, 1, D)):
    // it keeps a long translation from swamping the Jordan reduction.
    double len = std::sqrt(m[3] * m[3] + m[7] * m[7] + m[11] * m[11]);
    // len + exp(−len) is at least 1, so the division is defined. Example: translation length 10
    // scales by about 10.0000454.
    double scale = len + std::exp(-len);
    m[3] = m[3] / scale;
    m[7] = m[7] / scale;
    m[11] = m[11] / scale;
    WorkMatrix4 w{};
    to_work_matrix(w, m, affine_last_row);
    double first[16] = {};
    double imag[16] = {};
    int code = matrix_power(first, imag, w, x, complex_power_flag);
    for (int i = 0; i < 16; i++) m[i] = first[i];
    // The power commutes with the diagonal similarity, so scaling the result's translation back
    // gives the power of the original m.
    m[3] = m[3] * scale;
    m[7] = m[7] * scale;
    m[11] = m[11] * scale;
    if (code > 1 && second != nullptr) {
        for (int i = 0; i < 16; i++) second[i] = imag[i];
        second[3] = second[3] * scale;
        second[7] = second[7] * scale;
        second[11] = second[11] * scale;
    }
    return code;
}

int trf_exp(double* m, double* second) {
    // The matrix functions read the generator's last row as zeros and give
    // the exponential the last row 0 0 0 1.
    WorkMatrix4 w{};
    to_work_matrix(w, m, generator_last_row);
    double first[16] = {};
    double imag[16] = {};
    int code = matrix_exp(first, imag, w, complex_power_flag);
    // Only rows 0..2 are copied; row 3 is written exactly.
    for (int i = 0; i < 12; i++) m[i] = first[i];
    set_last_row_affine(m);
    if (code > 1 && second != nullptr) {
        for (int i = 0; i < 12; i++) second[i] = imag[i];
        for (int i = 12; i < 16; i++) second[i] = 0.0;
    }
    return code;
}

int trf_log(double* m, double* second) {
    WorkMatrix4 w{};
    to_work_matrix(w, m, affine_last_row);
    double first[16] = {};
    double imag[16] = {};
    int code = matrix_log(first, imag, w, complex_power_flag);
    for (int i = 0; i < 12; i++) m[i] = first[i];
    // Zero last row, the generator shape trf_exp reads.
    for (int i = 12; i < 16; i++) m[i] = 0.0;
    if (code > 1 && second != nullptr) {
        for (int i = 0; i < 12; i++) second[i] = imag[i];
        for (int i = 12; i < 16; i++) second[i] = 0.0;
    }
    return code;
}

int ctrf_power(Complex* c, double x) {
    WorkMatrix4 w{};
    for (int r = 0; r < 4; r++) {
        for (int k = 0; k < 4; k++) {
            if (r < 3) {
                // Entries are brought to cartesian form first; row 3 is the affine last row
                // whatever the affine word holds, and no translation scaling is done.
                Complex v = complex_to_cartesian(c[4 * r + k]);
                w.m[r][k].re = v.re;
                w.m[r][k].im = v.im;
            } else {
                w.m[r][k].re = affine_last_row[k];
                w.m[r][k].im = 0.0;
            }
        }
    }
    double first[16] = {};
    double imag[16] = {};
    int code = matrix_power(first, imag, w, x, 1);
    // For code 1 the imaginary parts are written as 0 rather than read from imag.
    for (int i = 0; i < 16; i++) c[i] = complex_cartesian(first[i], code == 1 ? 0.0 : imag[i]);
    return code;
}
