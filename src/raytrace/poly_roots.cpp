#include "raytrace/poly_roots.h"

#include <cmath>

double poly_coef[POLY_MAX_DEGREE + 1];
double root_buffer[POLY_MAX_DEGREE + 1];
int32_t root_count;
double half_powers[POLY_MAX_DEGREE + 1];
double binomial_table[POLY_MAX_DEGREE + 1][POLY_MAX_DEGREE + 1];

namespace {

constexpr int kMaxLevels = 64;

// The right halves of the isolation, shared by every level (a level reads
// its input completely before it recurses).
double shift_buffer[POLY_MAX_DEGREE + 1];
// The polynomial of poly_roots moved onto the unit interval.
double work_poly[POLY_MAX_DEGREE + 1];
double start_powers[POLY_MAX_DEGREE + 1];
double deriv_poly[POLY_MAX_DEGREE + 1];
// Whether the isolating interval ending at root_buffer[i] changes sign
// over its length (an odd count of roots in it). Only an interval left
// when the halving stops can hold an even count.
bool interval_odd[POLY_MAX_DEGREE + 1];

// Stores the right end (1 in the current interval's own coordinates) of an
// isolating interval; no room is left only for a count no polynomial of
// degree 19 can reach.
void store_interval(int changes) {
    if (root_count >= POLY_MAX_DEGREE) return;
    ++root_count;
    root_buffer[root_count] = 1.0;
    interval_odd[root_count] = (changes & 1) != 0;
}

// One level of the isolation for degree N (compile-time for the unrolled
// degrees; the generic routine passes its degree at run time through n).
template <int N>
void isolate_level(const double* c, int n, int level) {
    constexpr int kTop = N > 0 ? N : POLY_MAX_DEGREE;
    if (N > 0) n = N;
    // q(y) = (1 + y)^n · c(1/(1 + y)): its positive roots are the roots of
    // c in (0, 1). Count its sign changes, zero counting as positive.
    int changes = 0;
    bool positive = true;
#pragma GCC unroll 20
    for (int i = 0; i <= kTop; ++i) {
        if (i > n) break;
        double q = 0.0;
#pragma GCC unroll 20
        for (int k = 0; k <= kTop; ++k) {
            if (k < i || k > n) continue;
            q += c[n - k] * binomial_table[k][i];
        }
        bool pos = q >= 0.0;
        if (i > 0 && pos != positive) ++changes;
        positive = pos;
    }
    if (changes == 0) return;
    if (changes == 1 || level >= kMaxLevels) {
        store_interval(changes);
        return;
    }
    // Left half: c(x/2).
    double left[POLY_MAX_DEGREE + 1];
#pragma GCC unroll 20
    for (int k = 0; k <= kTop; ++k) {
        if (k > n) break;
        left[k] = c[k] * half_powers[k];
    }
    int first = root_count;
    isolate_level<N>(left, n, level + 1);
    for (int i = first + 1; i <= root_count; ++i) root_buffer[i] *= 0.5;
    // Right half: c((x + 1)/2) = left(x + 1).
#pragma GCC unroll 20
    for (int k = 0; k <= kTop; ++k) {
        if (k > n) break;
        double s = 0.0;
#pragma GCC unroll 20
        for (int l = 0; l <= kTop; ++l) {
            if (l < k || l > n) continue;
            s += left[l] * binomial_table[l][k];
        }
        shift_buffer[k] = s;
    }
    first = root_count;
    isolate_level<N>(shift_buffer, n, level + 1);
    for (int i = first + 1; i <= root_count; ++i) root_buffer[i] = (root_buffer[i] + 1.0) * 0.5;
}

template <int NA, int NB>
void mul_fixed(double* dst, const double* a, const double* b) {
    for (int k = 0; k <= NA + NB; ++k) dst[k] = 0.0;
    for (int i = 0; i <= NA; ++i)
        for (int j = 0; j <= NB; ++j) dst[i + j] += a[i] * b[j];
}

// The real roots of poly_coef for degree 0, 1 or 2 (the degree-2 rules).
int low_degree_roots(int n, double lo, double hi) {
    double* c = poly_coef;
    if (n == 2 && c[2] == 0.0) n = 1;
    if (n <= 0) return 0;
    if (n == 1) {
        if (c[1] == 0.0) return 0;
        double r = -c[0] / c[1];
        root_buffer[0] = r;
        return lo <= r && r <= hi ? 1 : 0;
    }
    double h = c[1] / 2.0;
    c[1] = h;
    double disc = h * h - c[0] * c[2];
    if (disc <= 0.0) return 0;  // a double root counts as none
    double s = std::sqrt(disc);
    double r1 = (-h - s) / c[2], r2 = (s - h) / c[2];
    int count = 0;
    if (lo <= r1 && r1 <= hi) root_buffer[count++] = r1;
    if (lo <= r2 && r2 <= hi) root_buffer[count++] = r2;
    return count;
}

}  // namespace

void init_poly_tables() {
    half_powers[0] = 1.0;
    for (int k = 1; k <= POLY_MAX_DEGREE; ++k) half_powers[k] = half_powers[k - 1] * 0.5;
    for (auto& row : binomial_table)
        for (double& e : row) e = 1.0;
    for (int n = 2; n <= POLY_MAX_DEGREE; ++n)
        for (int k = 1; k <= n - 1; ++k) binomial_table[n][k] = binomial_table[n - 1][k - 1] + binomial_table[n - 1][k];
}

double poly_eval(int n, double x, const double* c) {
    if (n < 0) return 0.0;
    double r = c[n];
    for (int k = n - 1; k >= 0; --k) r = r * x + c[k];
    return r;
}

double poly_deriv_eval(int n, double x, const double* c) {
    if (n < 1) return 0.0;
    double r = n * c[n];
    for (int k = n - 1; k >= 1; --k) r = r * x + k * c[k];
    return r;
}

double poly2_eval(int n, double u, double v, const double* c) {
    double r = 0.0;
    for (int i = n; i >= 0; --i) r = r * u + poly_eval(n, v, c + i * (n + 1));
    return r;
}

void poly_mul(double* dst, const double* a, const double* b, int na, int nb) {
    for (int k = 0; k <= na + nb; ++k) dst[k] = 0.0;
    for (int i = 0; i <= na; ++i)
        for (int j = 0; j <= nb; ++j) dst[i + j] += a[i] * b[j];
}

void poly_mul_3_3(double* dst, const double* a, const double* b) { mul_fixed<3, 3>(dst, a, b); }
void poly_mul_4_4(double* dst, const double* a, const double* b) { mul_fixed<4, 4>(dst, a, b); }
void poly_mul_6_6(double* dst, const double* a, const double* b) { mul_fixed<6, 6>(dst, a, b); }
void poly_mul_12_6(double* dst, const double* a, const double* b) { mul_fixed<12, 6>(dst, a, b); }

void poly_add(double* dst, const double* a, const double* b, int na, int nb) {
    int n = na > nb ? na : nb;
    for (int k = 0; k <= n; ++k) {
        if (k <= na && k <= nb) dst[k] = a[k] + b[k];
        else if (k <= na) dst[k] = a[k];
        else dst[k] = b[k];
    }
}

void poly_sub(double* dst, const double* a, const double* b, int na, int nb) {
    int n = na > nb ? na : nb;
    for (int k = 0; k <= n; ++k) {
        if (k <= na && k <= nb) dst[k] = a[k] - b[k];
        else if (k <= na) dst[k] = a[k];
        else dst[k] = -b[k];
    }
}

void isolate_roots(const double* c, int n) {
    if (n < 0 || n > POLY_MAX_DEGREE) return;
    isolate_level<0>(c, n, 0);
}
void isolate_roots_3(const double* c) { isolate_level<3>(c, 3, 0); }
void isolate_roots_4(const double* c) { isolate_level<4>(c, 4, 0); }
void isolate_roots_8(const double* c) { isolate_level<8>(c, 8, 0); }
void isolate_roots_18(const double* c) { isolate_level<18>(c, 18, 0); }

int poly_roots(int n, double lo, double hi, double tolerance) {
    if (n <= 2) return low_degree_roots(n, lo, hi);
    if (n > POLY_MAX_DEGREE) return 0;
    const double* c = poly_coef;
    root_buffer[0] = lo;
    root_count = 0;
    const double* target = c;
    double scale = hi - lo;
    bool moved = !(lo == 0.0 && hi == 1.0);
    if (moved) {
        // w(x) = c(lo + scale·x)
        start_powers[0] = 1.0;
        for (int k = 1; k <= n; ++k) start_powers[k] = start_powers[k - 1] * lo;
        for (int m = 0; m <= n; ++m) {
            if (lo == 0.0) {
                work_poly[m] = c[m];
                continue;
            }
            double s = 0.0;
            for (int k = m; k <= n; ++k) s += c[k] * binomial_table[k][m] * start_powers[k - m];
            work_poly[m] = s;
        }
        if (scale != 0.0) {
            double p = 1.0;
            for (int k = 0; k <= n; ++k) {
                work_poly[k] *= p;
                p *= scale;
            }
        }
        target = work_poly;
    }
    switch (n) {
        case 3: isolate_roots_3(target); break;
        case 4: isolate_roots_4(target); break;
        case 8: isolate_roots_8(target); break;
        case 18: isolate_roots_18(target); break;
        default: isolate_roots(target, n); break;
    }
    if (moved)
        for (int i = 1; i <= root_count; ++i) root_buffer[i] = lo + scale * root_buffer[i];

    // Refinement on the given polynomial: each bracket holds one sign
    // change (an interval left by the level limit may hold none).
    for (int k = 1; k <= n; ++k) deriv_poly[k - 1] = k * c[k];
    bool sign = poly_eval(n, lo, c) >= 0.0;
    int count = root_count;
    for (int m = 0; m < count; ++m) {
        double a = root_buffer[m], b = root_buffer[m + 1];
        double mid = (a + b) / 2.0;
        double root = mid;
        int newton_steps = 0;
        bool found = false;
        while (b - a > tolerance) {
            double x = mid;
            while (newton_steps < 20) {
                ++newton_steps;
                double next = x - poly_eval(n, x, c) / poly_eval(n - 1, x, deriv_poly);
                if (!(next >= a && next <= b)) break;  // also an undefined step
                if (std::fabs(next - x) < tolerance) {
                    root = next;
                    found = true;
                    break;
                }
                x = next;
            }
            if (found) break;
            if ((poly_eval(n, mid, c) >= 0.0) == sign) a = mid;
            else b = mid;
            mid = (a + b) / 2.0;
            root = mid;
            // A bracket one double wide but wider than the tolerance
            // cannot shrink further.
            if (mid == a || mid == b) break;
        }
        bool odd = interval_odd[m + 1];
        root_buffer[m] = root;
        if (odd) sign = !sign;
    }
    return count;
}

int poly_roots_low(double lo, double hi, double) {
    int n = 2;
    while (n > 0 && std::fabs(poly_coef[n]) < 1e-9) --n;
    return low_degree_roots(n, lo, hi);
}
