// Matrix power, exponential and logarithm through the Jordan normal form.
//
// The input is an affine 4x4 matrix, so one eigenvalue is known (the last
// row's) and the other three are the roots of the characteristic cubic of
// the upper-left 3x3 block, found in closed form. The Jordan form is reached
// by similarity transforms applied to W while the left transform L and the
// right transform R = L⁻¹ are accumulated beside it: every step keeps
// A = R·W·L, so f(A) = R·f(W)·L once W is in Jordan form.
#include "geometry/matrix_power.h"

#include <cmath>

thread_local MatrixPowerState matrix_power_state{};

namespace {

using Cx = WorkComplex;

const Cx kZero{0.0, 0.0};
const Cx kOne{1.0, 0.0};

// Entries below this modulus are taken as rounding noise of the input.
constexpr double kNoise = 1e-6;
// Below this, entries, pivots and eigenvalue differences count as zero.
constexpr double kTiny = 1e-12;
// Diagonal entries this close are one eigenvalue.
constexpr double kMerge = 3e-12;
constexpr double kPi = 3.14159265358979323846;

inline Cx cx_add(Cx a, Cx b) { return Cx{a.re + b.re, a.im + b.im}; }
inline Cx cx_sub(Cx a, Cx b) { return Cx{a.re - b.re, a.im - b.im}; }
inline Cx cx_mul(Cx a, Cx b) {
    return Cx{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Cx cx_div(Cx a, Cx b) {
    double d = b.re * b.re + b.im * b.im;
    return Cx{(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}
inline Cx cx_neg(Cx a) { return Cx{-a.re, -a.im}; }
inline Cx cx_scale(double s, Cx a) { return Cx{s * a.re, s * a.im}; }
inline double cx_abs(Cx a) { return std::sqrt(a.re * a.re + a.im * a.im); }
inline bool cx_is_zero(Cx a) { return a.re == 0.0 && a.im == 0.0; }

WorkMatrix4 identity4() {
    WorkMatrix4 m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = kOne;
    return m;
}

// X := P·X
void cmatrix_left_multiply(const WorkMatrix4& p, WorkMatrix4& x) {
    WorkMatrix4 t{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            Cx s = kZero;
            for (int k = 0; k < 4; ++k) s = cx_add(s, cx_mul(p.m[r][k], x.m[k][c]));
            t.m[r][c] = s;
        }
    x = t;
}

// X := X·Q
void cmatrix_right_multiply(WorkMatrix4& x, const WorkMatrix4& q) {
    WorkMatrix4 t{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            Cx s = kZero;
            for (int k = 0; k < 4; ++k) s = cx_add(s, cx_mul(x.m[r][k], q.m[k][c]));
            t.m[r][c] = s;
        }
    x = t;
}

// Laplace expansion along the first of the given rows; zero entries of that
// row contribute nothing and their minors are not built.
Cx determinant_of(const WorkMatrix4& m, const int* rows, const int* cols, int n) {
    if (n == 1) return m.m[rows[0]][cols[0]];
    Cx sum = kZero;
    for (int i = 0; i < n; ++i) {
        Cx e = m.m[rows[0]][cols[i]];
        if (cx_is_zero(e)) continue;
        int sub_cols[4] = {0, 0, 0, 0};
        for (int k = 0, s = 0; k < n; ++k)
            if (k != i) sub_cols[s++] = cols[k];
        Cx t = cx_mul(e, determinant_of(m, rows + 1, sub_cols, n - 1));
        sum = (i % 2 == 0) ? cx_add(sum, t) : cx_sub(sum, t);
    }
    return sum;
}

Cx cmatrix_determinant(const WorkMatrix4& m) {
    static const int all[4] = {0, 1, 2, 3};
    return determinant_of(m, all, all, 4);
}

// Signed cofactor of entry (i, j).
Cx cmatrix_cofactor(const WorkMatrix4& m, int i, int j) {
    int rows[3] = {0, 0, 0};
    int cols[3] = {0, 0, 0};
    for (int k = 0, s = 0; k < 4; ++k)
        if (k != i) rows[s++] = k;
    for (int k = 0, s = 0; k < 4; ++k)
        if (k != j) cols[s++] = k;
    Cx d = determinant_of(m, rows, cols, 3);
    return ((i + j) % 2 == 0) ? d : cx_neg(d);
}

// ---- similarity transforms on (W, L, R) ----

struct Reduction {
    WorkMatrix4 w;  // brought to Jordan form, then replaced by f of it
    WorkMatrix4 l;  // accumulated left transform
    WorkMatrix4 r;  // accumulated right transform, the inverse of l
};

void swap_index_pair(Reduction& red, int a, int b) {
    for (int k = 0; k < 4; ++k) {
        Cx t = red.w.m[a][k];
        red.w.m[a][k] = red.w.m[b][k];
        red.w.m[b][k] = t;
        t = red.l.m[a][k];
        red.l.m[a][k] = red.l.m[b][k];
        red.l.m[b][k] = t;
    }
    for (int k = 0; k < 4; ++k) {
        Cx t = red.w.m[k][a];
        red.w.m[k][a] = red.w.m[k][b];
        red.w.m[k][b] = t;
        t = red.r.m[k][a];
        red.r.m[k][a] = red.r.m[k][b];
        red.r.m[k][b] = t;
    }
}

// Row a += m·row b; column b −= m·column a.
void add_multiple_similarity(Reduction& red, int a, int b, Cx m) {
    for (int k = 0; k < 4; ++k) {
        red.w.m[a][k] = cx_add(red.w.m[a][k], cx_mul(m, red.w.m[b][k]));
        red.l.m[a][k] = cx_add(red.l.m[a][k], cx_mul(m, red.l.m[b][k]));
    }
    for (int k = 0; k < 4; ++k) {
        red.w.m[k][b] = cx_sub(red.w.m[k][b], cx_mul(m, red.w.m[k][a]));
        red.r.m[k][b] = cx_sub(red.r.m[k][b], cx_mul(m, red.r.m[k][a]));
    }
}

// Row a times s; column a divided by s.
void scale_index_similarity(Reduction& red, int a, Cx s) {
    for (int k = 0; k < 4; ++k) {
        red.w.m[a][k] = cx_mul(red.w.m[a][k], s);
        red.l.m[a][k] = cx_mul(red.l.m[a][k], s);
    }
    for (int k = 0; k < 4; ++k) {
        red.w.m[k][a] = cx_div(red.w.m[k][a], s);
        red.r.m[k][a] = cx_div(red.r.m[k][a], s);
    }
}

// ---- eigenvectors for the deflation ----

// Sum of b[row][m]·v[m] for m in [from, to].
Cx row_dot(const Cx (*b)[4], int row, const Cx* v, int from, int to) {
    Cx s = kZero;
    for (int m = from; m <= to; ++m) s = cx_add(s, cx_mul(b[row][m], v[m]));
    return s;
}

// Subtracts factor times the pivot row k from row r over the columns after
// k and returns the new largest modulus of row r over those columns.
double row_eliminate(Cx (*b)[4], int n, int k, int r) {
    Cx f = b[r][k];
    double largest = 0.0;
    for (int c = k + 1; c < n; ++c) {
        b[r][c] = cx_sub(b[r][c], cx_mul(f, b[k][c]));
        double a = cx_abs(b[r][c]);
        if (a > largest) largest = a;
    }
    b[r][k] = kZero;
    return largest;
}

// Gaussian elimination with complete pivoting on row-scaled moduli, leaving a
// unit upper triangle in the leading rows. Stops when the remaining rows are
// negligible; perm records which original column stands at each position.
void rank_revealing_lu(Cx (*b)[4], int n, int* perm) {
    double weight[4] = {0.0, 0.0, 0.0, 0.0};
    double largest[4] = {0.0, 0.0, 0.0, 0.0};
    for (int r = 0; r < n; ++r) {
        double sum = 0.0;
        for (int c = 0; c < n; ++c) {
            double a = cx_abs(b[r][c]);
            sum += a;
            if (a > largest[r]) largest[r] = a;
        }
        weight[r] = 1.0 / sum;
        perm[r] = r;
    }
    for (int k = 0; k < n; ++k) {
        int pr = k;
        double best = weight[k] * largest[k];
        for (int r = k + 1; r < n; ++r) {
            double wv = weight[r] * largest[r];
            if (wv > best) {
                best = wv;
                pr = r;
            }
        }
        if (!(best >= kTiny)) break;
        int pc = k;
        double pa = cx_abs(b[pr][k]);
        for (int c = k + 1; c < n; ++c) {
            double a = cx_abs(b[pr][c]);
            if (a > pa) {
                pa = a;
                pc = c;
            }
        }
        if (pr != k) {
            for (int c = 0; c < n; ++c) {
                Cx t = b[k][c];
                b[k][c] = b[pr][c];
                b[pr][c] = t;
            }
            double t = weight[k];
            weight[k] = weight[pr];
            weight[pr] = t;
            t = largest[k];
            largest[k] = largest[pr];
            largest[pr] = t;
        }
        if (pc != k) {
            for (int r = 0; r < n; ++r) {
                Cx t = b[r][k];
                b[r][k] = b[r][pc];
                b[r][pc] = t;
            }
            int t = perm[k];
            perm[k] = perm[pc];
            perm[pc] = t;
        }
        Cx pivot = b[k][k];
        for (int c = k + 1; c < n; ++c) b[k][c] = cx_div(b[k][c], pivot);
        b[k][k] = kOne;
        for (int r = k + 1; r < n; ++r) largest[r] = row_eliminate(b, n, k, r);
    }
}

// A vector spanning (part of) the null space of the n x n matrix b, scaled so
// that its component of largest modulus, at position *pos, is 1.
void null_vector(Cx (*b)[4], int n, Cx* v, int* pos) {
    bool any = false;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            if (cx_abs(b[r][c]) < kNoise) b[r][c] = kZero;
            if (!cx_is_zero(b[r][c])) any = true;
        }
    if (!any) {
        for (int k = 0; k < n; ++k) v[k] = kZero;
        v[0] = kOne;
        *pos = 0;
        return;
    }
    // Zero rows carry no equation; a copy of another row keeps the null space
    // and gives every row a finite scale weight.
    bool zero_row[4] = {false, false, false, false};
    int last_nonzero = 0;
    for (int r = 0; r < n; ++r) {
        zero_row[r] = true;
        for (int c = 0; c < n; ++c)
            if (!cx_is_zero(b[r][c])) zero_row[r] = false;
        if (!zero_row[r]) last_nonzero = r;
    }
    for (int r = 0; r < n; ++r)
        if (zero_row[r])
            for (int c = 0; c < n; ++c) b[r][c] = b[last_nonzero][c];

    int perm[4] = {0, 1, 2, 3};
    rank_revealing_lu(b, n, perm);

    Cx u[4] = {kZero, kZero, kZero, kZero};
    u[n - 1] = kOne;
    for (int k = n - 2; k >= 0; --k)
        u[k] = cx_neg(cx_add(b[k][n - 1], row_dot(b, k, u, k + 1, n - 2)));
    for (int k = 0; k < n; ++k) v[perm[k]] = u[k];

    int imax = 0;
    double amax = cx_abs(v[0]);
    for (int k = 1; k < n; ++k) {
        double a = cx_abs(v[k]);
        if (a > amax) {
            amax = a;
            imax = k;
        }
    }
    Cx big = v[imax];
    for (int k = 0; k < n; ++k) v[k] = cx_div(v[k], big);
    *pos = imax;
}

// The n x n basis change S with S·v = e0, embedded at the trailing block of
// the 4x4 identity starting at (j, j).
WorkMatrix4 deflation_basis(const Cx* v, int n, int i, int j) {
    WorkMatrix4 s = identity4();
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) s.m[j + r][j + c] = kZero;
    for (int r = 0; r < n; ++r) {
        s.m[j + r][j + i] = v[(i + r) % n];
        if (r >= 1) s.m[j + r][j + (i + r) % n] = Cx{-1.0, 0.0};
    }
    return s;
}

// Deflates the eigenvalues one by one: after step j column j is eig[j]·e_j
// below the diagonal, so W ends upper triangular.
void triangularize_by_deflation(Reduction& red, const Cx* eig) {
    for (int j = 0; j < 3; ++j) {
        int n = 4 - j;
        Cx b[4][4] = {};
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) b[r][c] = red.w.m[j + r][j + c];
        for (int k = 0; k < n; ++k) b[k][k] = cx_sub(b[k][k], eig[j]);
        Cx v[4] = {kZero, kZero, kZero, kZero};
        int pos = 0;
        null_vector(b, n, v, &pos);
        WorkMatrix4 s = deflation_basis(v, n, pos, j);
        WorkMatrix4 s_inv = s;
        cmatrix_invert(s_inv);
        cmatrix_left_multiply(s, red.w);
        cmatrix_right_multiply(red.w, s_inv);
        if (j == 0) {
            red.l = s;
            red.r = s_inv;
        } else {
            cmatrix_left_multiply(s, red.l);
            cmatrix_right_multiply(red.r, s_inv);
        }
    }
    for (int r = 1; r < 4; ++r)
        for (int c = 0; c < r; ++c) red.w.m[r][c] = kZero;
}

// Makes the strictly upper part of the run [c, e) of equal eigenvalues a set
// of Jordan chains with links of exactly 1 on the superdiagonal.
void jordan_chains(Reduction& red, int c, int e) {
    if (e - c <= 1) return;
    jordan_chains(red, c, e - 1);
    WorkMatrix4& w = red.w;
    int n = e - 1;

    // An entry in column n above a link can be pushed off through the link.
    for (int k = c; k <= e - 3; ++k)
        if (cx_abs(w.m[k][k + 1]) > kTiny && cx_abs(w.m[k][n]) > kTiny)
            add_multiple_similarity(red, k + 1, n, w.m[k][n]);

    // The longest chain ending in a nonzero entry of column n takes n.
    int best_row = c;
    int best_len = 0;
    for (int j = c; j <= n - 1; ++j) {
        int len = 0;
        int row = j;
        int col = n;
        while (row >= c && cx_abs(w.m[row][col]) > kTiny) {
            ++len;
            col = row;
            --row;
        }
        if (len > best_len) {
            best_len = len;
            best_row = j;
        }
    }
    if (best_len == 0) return;
    int bb = best_row;

    // Clear the other entries of column n against that chain, walking up
    // both chains in step.
    for (int b = c; b <= n - 1; ++b) {
        if (b == bb) continue;
        int row_b = b;
        int row_c = bb;
        int col = n;
        while (row_b >= c && row_b != col && row_c >= 0) {
            Cx h = w.m[row_b][col];
            if (!(cx_abs(h) > kTiny)) break;
            Cx r = w.m[row_c][col];
            // A chain that has run out leaves nothing to clear against.
            if (cx_is_zero(r)) break;
            add_multiple_similarity(red, row_b, row_c, cx_neg(cx_div(h, r)));
            col = row_c;
            --row_b;
            --row_c;
        }
    }

    for (int p = n - 1; p >= bb + 1; --p) swap_index_pair(red, p, p + 1);

    Cx z = w.m[bb][bb + 1];
    if (cx_abs(cx_sub(z, kOne)) > kTiny) scale_index_similarity(red, bb + 1, z);
}

void zero_noise(WorkMatrix4& w) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (cx_abs(w.m[r][c]) < kNoise) w.m[r][c] = kZero;
}

void merge_neighbouring_eigenvalues(WorkMatrix4& w) {
    for (int i = 0; i < 3; ++i)
        if (cx_abs(cx_sub(w.m[i + 1][i + 1], w.m[i][i])) < kMerge) w.m[i + 1][i + 1] = w.m[i][i];
}

// Whether the decoupling has left an entry between two positions that are
// not in one run of equal neighbouring diagonal entries: two equal
// eigenvalues apart on the diagonal, coupled.
bool coupled_across_runs(const WorkMatrix4& w) {
    for (int i = 0; i < 3; ++i) {
        bool same_run = true;
        for (int j = i + 1; j < 4; ++j) {
            if (!(cx_abs(cx_sub(w.m[j][j], w.m[j - 1][j - 1])) < kTiny)) same_run = false;
            if (!same_run && cx_abs(w.m[i][j]) > kTiny) return true;
        }
    }
    return false;
}

// The deflation lays the eigenvalues on the diagonal in list order, and the
// closed-form roots come in an order of their own (smallest, largest,
// middle), so an eigenvalue of the 3x3 block equal to the known one, or two
// equal roots, can stand apart on the diagonal. The decoupling leaves the
// entry between them, and the Jordan block they form (a translation along
// an unscaled axis, for one) would be missed by the runs of neighbours: f
// would leave that entry as it is. Each diagonal entry equal to an earlier
// one is moved next to it, the order otherwise kept; W stays upper
// triangular, since only equal eigenvalues are still coupled.
void group_equal_eigenvalues(Reduction& red) {
    WorkMatrix4& w = red.w;
    int placed = 0;
    while (placed < 4) {
        int lead = placed++;
        for (int k = placed; k < 4; ++k) {
            if (!(cx_abs(cx_sub(w.m[k][k], w.m[lead][lead])) < kMerge)) continue;
            for (int m = k; m > placed; --m) swap_index_pair(red, m - 1, m);
            ++placed;
        }
    }
    merge_neighbouring_eigenvalues(w);
}

void jordan_reduce(Reduction& red, const Cx* eig) {
    WorkMatrix4& w = red.w;
    zero_noise(w);
    triangularize_by_deflation(red, eig);
    zero_noise(w);
    merge_neighbouring_eigenvalues(w);

    // Entries between distinct eigenvalues are removed by a similarity.
    for (int i = 2; i >= 0; --i)
        for (int j = i + 1; j < 4; ++j) {
            Cx diff = cx_sub(w.m[i][i], w.m[j][j]);
            if (cx_abs(w.m[i][j]) > kTiny && cx_abs(diff) > kTiny) {
                add_multiple_similarity(red, i, j, cx_div(w.m[i][j], diff));
                w.m[i][j] = kZero;
            }
        }
    if (coupled_across_runs(w)) group_equal_eigenvalues(red);

    int c = 0;
    while (c < 4) {
        int e = c + 1;
        while (e < 4 && cx_abs(cx_sub(w.m[e][e], w.m[e - 1][e - 1])) < kTiny) ++e;
        jordan_chains(red, c, e);
        c = e;
    }
}

// Roots of the cubic closer than this, relative to the 3x3 block's norm, are
// taken as one multiple root.
constexpr double kRootCluster = 1e-5;

// p(z) = z³ + a·z² + b·z + c and its derivative.
Cx cubic_at(Cx z, double a, double b, double c) {
    Cx p = cx_add(z, Cx{a, 0.0});
    p = cx_add(cx_mul(p, z), Cx{b, 0.0});
    return cx_add(cx_mul(p, z), Cx{c, 0.0});
}
Cx cubic_slope_at(Cx z, double a, double b) {
    Cx p = cx_add(cx_scale(3.0, z), Cx{2.0 * a, 0.0});
    return cx_add(cx_mul(p, z), Cx{b, 0.0});
}

// Newton steps on the cubic while they make |p| smaller.
Cx polish_root(Cx z, double a, double b, double c) {
    double size = cx_abs(cubic_at(z, a, b, c));
    for (int k = 0; k < 100 && size > 0.0; ++k) {
        Cx slope = cubic_slope_at(z, a, b);
        if (cx_is_zero(slope)) break;
        Cx next = cx_sub(z, cx_div(cubic_at(z, a, b, c), slope));
        double next_size = cx_abs(cubic_at(next, a, b, c));
        if (!(next_size < size)) break;
        z = next;
        size = next_size;
    }
    return z;
}

// The closed form splits a double root by about the square root, and a
// triple root by about the cube root, of the rounding error (1e-8 and 1e-5
// of the scale), far apart for the merge of equal eigenvalues; the
// decoupling would then divide by that difference. Roots that lie this
// close together are one multiple root. Its value comes from the sum of the
// roots, -a, less the simple root polished by Newton steps (a root of a
// well-separated pair or triple is found to the last bits that way, a
// multiple one is not): real for a real multiple root that the closed form
// split into a complex pair. When no roots lie together they are left
// exactly as computed.
void join_split_roots(Cx* roots, double a, double b, double c, double norm) {
    if (!(norm > 0.0)) return;
    const double tolerance = kRootCluster * norm;
    bool together[3] = {false, false, false};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (cx_abs(cx_sub(roots[i], roots[j])) < tolerance) together[i] = together[j] = true;
    int count = together[0] + together[1] + together[2];
    if (count < 2) return;
    Cx rest{-a, 0.0};
    for (int k = 0; k < 3; ++k)
        if (!together[k]) {
            roots[k] = polish_root(roots[k], a, b, c);
            rest = cx_sub(rest, roots[k]);
        }
    Cx multiple = cx_scale(1.0 / count, rest);
    if (std::fabs(multiple.im) < tolerance) multiple.im = 0.0;
    for (int k = 0; k < 3; ++k)
        if (together[k]) roots[k] = multiple;
}

// The cubic's roots, with `first` as the known eigenvalue of the last row.
void eigenvalues_with(Cx out[4], const WorkMatrix4& m, Cx first) {
    double w00 = m.m[0][0].re, w01 = m.m[0][1].re, w02 = m.m[0][2].re;
    double w10 = m.m[1][0].re, w11 = m.m[1][1].re, w12 = m.m[1][2].re;
    double w20 = m.m[2][0].re, w21 = m.m[2][1].re, w22 = m.m[2][2].re;
    double a = -(w00 + w11 + w22);
    double beta = w00 * w11 + w00 * w22 + w11 * w22 - w01 * w10 - w02 * w20 - w12 * w21;
    double det = w00 * (w11 * w22 - w12 * w21) - w01 * (w10 * w22 - w12 * w20) +
                 w02 * (w10 * w21 - w11 * w20);
    double gamma = -det;
    double q = (a * a - 3.0 * beta) / 9.0;
    double rc = (2.0 * a * a * a - 9.0 * a * beta + 27.0 * gamma) / 54.0;
    double q3 = q * q * q;
    double third = a / 3.0;
    out[0] = first;
    if (q3 > rc * rc) {
        double ratio = rc / std::sqrt(q3);
        if (ratio > 1.0) ratio = 1.0;
        if (ratio < -1.0) ratio = -1.0;
        double theta = std::acos(ratio);
        double s = -2.0 * std::sqrt(q);
        out[1] = Cx{s * std::cos(theta / 3.0) - third, 0.0};
        out[2] = Cx{s * std::cos((theta + 2.0 * kPi) / 3.0) - third, 0.0};
        out[3] = Cx{s * std::cos((theta - 2.0 * kPi) / 3.0) - third, 0.0};
    } else {
        double cc = std::pow(std::sqrt(rc * rc - q3) + std::fabs(rc), 0.333333333333333);
        if (rc < 0.0) cc = -cc;
        double d = (cc == 0.0) ? 0.0 : q / (-cc);
        double re = -(d - cc) / 2.0 - third;
        double im = (std::sqrt(3.0) / 2.0) * (-cc - d);
        out[1] = Cx{(d - cc) - third, 0.0};
        out[2] = Cx{re, im};
        out[3] = Cx{re, -im};
    }
    double norm = 0.0;
    for (int r = 0; r < 3; ++r) {
        double row = std::fabs(m.m[r][0].re) + std::fabs(m.m[r][1].re) + std::fabs(m.m[r][2].re);
        if (row > norm) norm = row;
    }
    join_split_roots(out + 1, a, beta, gamma, norm);
}

// ---- f of one Jordan block [a, e) ----

void copy_down_toeplitz(WorkMatrix4& w, int a, int e) {
    for (int r = a + 1; r < e; ++r)
        for (int c = r; c < e; ++c) w.m[r][c] = w.m[r - 1][c - 1];
}

void jordan_power_block(WorkMatrix4& w, int a, int e, double x) {
    MatrixPowerState& st = matrix_power_state;
    Cx lambda = w.m[a][a];
    w.m[a][a] = complex_pow_principal(lambda, x);
    if (st.complex_mode == 0 && lambda.re < 0.0 && std::fabs(lambda.im) < kTiny) {
        if (st.negative_count < 3) st.negative_list[st.negative_count++] = a;
        if (e - a == 2) {
            if (st.negative_count < 3) st.negative_list[st.negative_count++] = a + 1;
            st.negative_value = lambda.re;
            st.pair_position = a;
            w.m[a][a + 1] = kZero;
            w.m[a + 1][a + 1] = w.m[a][a];
            st.jordan_pair_flag = 1;
            return;
        }
    }
    for (int g = 1; g <= e - a - 1; ++g) {
        double num = 1.0;
        double fact = 1.0;
        for (int k = 0; k < g; ++k) {
            num *= x - k;
            fact *= k + 1;
        }
        w.m[a][a + g] = cx_scale(num / fact, complex_pow_principal(lambda, x - g));
    }
    copy_down_toeplitz(w, a, e);
}

void jordan_exp_block(WorkMatrix4& w, int a, int e) {
    Cx lambda = w.m[a][a];
    double m = std::exp(lambda.re);
    Cx ex{m * std::cos(lambda.im), m * std::sin(lambda.im)};
    w.m[a][a] = ex;
    if (e - a > 1) w.m[a][a + 1] = ex;
    if (e - a > 2) w.m[a][a + 2] = cx_scale(0.5, ex);
    if (e - a > 3) {
        Cx h = cx_scale(0.5, ex);
        w.m[a][a + 3] = Cx{h.re / 3.0, h.im / 3.0};
    }
    copy_down_toeplitz(w, a, e);
}

void jordan_log_block(WorkMatrix4& w, int a, int e) {
    Cx lambda = w.m[a][a];
    double rho = std::hypot(lambda.re, lambda.im);
    double phi = std::atan2(lambda.im, lambda.re);
    w.m[a][a] = Cx{std::log(rho), phi};
    if (e - a > 1) w.m[a][a + 1] = Cx{std::cos(-phi) / rho, std::sin(-phi) / rho};
    if (e - a > 2) {
        double r2 = rho * rho;
        w.m[a][a + 2] = Cx{-0.5 * std::cos(-2.0 * phi) / r2, -0.5 * std::sin(-2.0 * phi) / r2};
    }
    if (e - a > 3) {
        double r3 = 3.0 * rho * rho * rho;
        w.m[a][a + 3] = Cx{std::cos(-3.0 * phi) / r3, std::sin(-3.0 * phi) / r3};
    }
    copy_down_toeplitz(w, a, e);
}

// Calls f(a, e) for each Jordan block: a run of positions joined by links
// (superdiagonal entries with real part above 0.5).
template <class F>
void for_each_jordan_block(const WorkMatrix4& w, F f) {
    int a = 0;
    while (a < 4) {
        int e = a + 1;
        while (e < 4 && w.m[e - 1][e].re > 0.5) ++e;
        f(a, e);
        a = e;
    }
}

void imaginary_parts(double* out, const WorkMatrix4& x) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * r + c] = x.m[r][c].im;
}

void start_reduction(Reduction& red, const WorkMatrix4& a) {
    red.w = a;
    red.l = identity4();
    red.r = identity4();
}

// W := R·W·L, back from Jordan coordinates.
void back_transform(const Reduction& red, WorkMatrix4& x) {
    cmatrix_left_multiply(red.r, x);
    cmatrix_right_multiply(x, red.l);
}

}  // namespace

WorkComplex complex_pow_principal(WorkComplex z, double p) {
    double mod = cx_abs(z);
    if (!(mod > 0.0)) return kZero;
    double m = std::pow(mod, p);
    double angle = p * std::atan2(z.im, z.re);
    if (std::fabs(angle) <= kTiny) return Cx{m, 0.0};
    return Cx{m * std::cos(angle), m * std::sin(angle)};
}

void affine_eigenvalues(WorkComplex out[4], const WorkMatrix4& a) {
    eigenvalues_with(out, a, kOne);
}

int cmatrix_invert(WorkMatrix4& x) {
    Cx det = cmatrix_determinant(x);
    if (!(cx_abs(det) > 0.0)) return 0;
    WorkMatrix4 inv{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) inv.m[j][i] = cx_div(cmatrix_cofactor(x, i, j), det);
    x = inv;
    return 1;
}

int take_real_parts(double* out, const WorkMatrix4& x) {
    int real = 1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            Cx e = x.m[r][c];
            out[4 * r + c] = e.re;
            double d = std::fabs(e.re) < 0.01 ? 1.0 : std::fabs(e.re);
            if (!(std::fabs(e.im) / d < 1e-6)) real = 0;
        }
    return real;
}

int matrix_power(double* first, double* second, const WorkMatrix4& a, double x,
                 uint8_t complex_mode) {
    MatrixPowerState& st = matrix_power_state;
    st.complex_mode = complex_mode;
    st.jordan_pair_flag = 0;
    int pair_marker = 1;
    for (;;) {
        st.negative_count = 0;
        Reduction red;
        start_reduction(red, a);
        Cx eig[4];
        affine_eigenvalues(eig, red.w);
        jordan_reduce(red, eig);
        for_each_jordan_block(red.w, [&](int s, int e) { jordan_power_block(red.w, s, e, x); });

        if (st.complex_mode == 0) {
            WorkMatrix4& w = red.w;
            if (st.jordan_pair_flag) {
                st.pair_matrix = identity4();
                st.pair_matrix.m[st.pair_position][st.pair_position + 1] =
                    Cx{x / st.negative_value, 0.0};
                pair_marker = 2;
            }
            if (st.negative_count == 2) {
                int p = st.negative_list[0];
                int q = st.negative_list[1];
                if (cx_abs(cx_sub(w.m[p][p], w.m[q][q])) < kTiny) {
                    // A double negative eigenvalue: its power c ± i·s becomes
                    // the real rotation-scaling block.
                    double cr = w.m[p][p].re;
                    double s = w.m[p][p].im;
                    w.m[p][p] = Cx{cr, 0.0};
                    w.m[q][q] = Cx{cr, 0.0};
                    w.m[q][p] = Cx{s, 0.0};
                    w.m[p][q] = Cx{-s, 0.0};
                } else {
                    // Two different ones: moduli here, the half-turn powers as
                    // a rotation in the second factor.
                    w.m[p][p] = Cx{cx_abs(w.m[p][p]), 0.0};
                    w.m[q][q] = Cx{cx_abs(w.m[q][q]), 0.0};
                    double cs = std::cos(kPi * x);
                    double sn = std::sin(kPi * x);
                    st.pair_matrix = identity4();
                    st.pair_matrix.m[p][p] = Cx{cs, 0.0};
                    st.pair_matrix.m[q][q] = Cx{cs, 0.0};
                    st.pair_matrix.m[p][q] = Cx{-sn, 0.0};
                    st.pair_matrix.m[q][p] = Cx{sn, 0.0};
                    pair_marker = 2;
                }
            }
        }

        back_transform(red, red.w);
        if (pair_marker == 2) back_transform(red, st.pair_matrix);

        int real = take_real_parts(first, red.w);
        if (!real) {
            if (st.complex_mode == 0) {
                st.complex_mode = 1;
                continue;
            }
            imaginary_parts(second, red.w);
            return MATRIX_RESULT_COMPLEX;
        }
        if (st.complex_mode == 0 && pair_marker == 2) {
            if (take_real_parts(second, st.pair_matrix)) return MATRIX_RESULT_PRODUCT;
            st.complex_mode = 1;
            continue;
        }
        if (pair_marker == 2) {
            // A real power found only in the complex pass, after the real
            // pass had asked for a second factor: report it as complex with
            // its (negligible) imaginary parts.
            imaginary_parts(second, red.w);
            return MATRIX_RESULT_COMPLEX;
        }
        return MATRIX_RESULT_REAL;
    }
}

int matrix_exp(double* first, double* second, const WorkMatrix4& a, uint8_t complex_mode) {
    matrix_power_state.complex_mode = complex_mode;
    Reduction red;
    start_reduction(red, a);
    // The argument is the generator of an affine transform: its last row is
    // zero whatever is stored there (an affine value keeps 0 0 0 1), so that
    // exp of a logarithm gives back the transform with its translation.
    for (int c = 0; c < 4; ++c) red.w.m[3][c] = kZero;
    Cx eig[4];
    eigenvalues_with(eig, red.w, kZero);
    jordan_reduce(red, eig);
    for_each_jordan_block(red.w, [&](int s, int e) { jordan_exp_block(red.w, s, e); });
    back_transform(red, red.w);
    for (int c = 0; c < 4; ++c) red.w.m[3][c] = (c == 3) ? kOne : kZero;
    if (take_real_parts(first, red.w)) return MATRIX_RESULT_REAL;
    imaginary_parts(second, red.w);
    return MATRIX_RESULT_COMPLEX;
}

int matrix_log(double* first, double* second, const WorkMatrix4& a, uint8_t complex_mode) {
    matrix_power_state.complex_mode = complex_mode;
    Reduction red;
    start_reduction(red, a);
    Cx eig[4];
    affine_eigenvalues(eig, red.w);
    jordan_reduce(red, eig);
    for_each_jordan_block(red.w, [&](int s, int e) { jordan_log_block(red.w, s, e); });
    back_transform(red, red.w);
    // The generator of an affine transform has a zero last row.
    for (int c = 0; c < 4; ++c) red.w.m[3][c] = kZero;
    if (take_real_parts(first, red.w)) return MATRIX_RESULT_REAL;
    imaginary_parts(second, red.w);
    return MATRIX_RESULT_COMPLEX;
}
