// Patch lists: their crossings with a ray (as thin shells or as the closed
// boundary of a solid) and the extent of each patch along a direction.
#include <cmath>
#include <cstring>

#include "raytrace/calcprim.h"
#include "raytrace/curved.h"
#include "raytrace/scene.h"

namespace {

constexpr int kMaxTensor = 16;  // (3 + 1)² coefficients

// The coefficient of u^i in a tensor-product polynomial, as a polynomial in
// v.
void u_coefficient(const double* c, int n, int i, double* out) {
    for (int j = 0; j <= n; ++j) out[j] = c[i * (n + 1) + j];
}

// The tensor-product polynomial w · P of a patch.
void project_patch(const Patch* p, int n, const double w[3], double* out) {
    int size = (n + 1) * (n + 1);
    for (int i = 0; i < size; ++i) out[i] = w[0] * p->coef[i] + w[1] * p->coef[size + i] + w[2] * p->coef[2 * size + i];
}

// The two plane equations F1 and F2 of the ray (a the main axis).
void ray_equations(const Patch* p, int n, const double o[3], const double d[3], int a, int b, int c, double* f1,
                   double* f2) {
    int size = (n + 1) * (n + 1);
    const double* pa = p->coef + a * size;
    const double* pb = p->coef + b * size;
    const double* pc = p->coef + c * size;
    for (int i = 0; i < size; ++i) {
        f1[i] = d[b] * pa[i] - d[a] * pb[i];
        f2[i] = d[c] * pa[i] - d[a] * pc[i];
    }
    f1[0] += -d[b] * o[a] + d[a] * o[b];
    f2[0] += -d[c] * o[a] + d[a] * o[c];
}

// The roots in [0, 1] of a tensor polynomial at a fixed v, as a polynomial
// in u of degree n.
int roots_in_u(const double* f, int n, double v, double* out) {
    for (int i = 0; i <= n; ++i) poly_coef[i] = poly_eval(n, v, f + i * (n + 1));
    int count = poly_roots(n, 0.0, 1.0, 1e-6);
    std::memcpy(out, root_buffer, sizeof(double) * count);
    return count;
}

struct Hit {
    double u, v;
};

// The value of a tensor polynomial and its partial derivatives at (u, v).
void tensor_eval(const double* f, int n, double u, double v, double& value, double& du, double& dv) {
    value = du = dv = 0.0;
    for (int i = n; i >= 0; --i) {
        double row = 0.0, row_dv = 0.0;
        for (int j = n; j >= 0; --j) {
            row_dv = row_dv * v + row;
            row = row * v + f[i * (n + 1) + j];
        }
        du = du * u + value;
        value = value * u + row;
        dv = dv * u + row_dv;
    }
}

// Newton's method on F1 = F2 = 0 from `at`: true when it settles inside
// the patch where both are below `tolerance`; `at` is then the settled
// point, a point of the patch on the ray.
bool settles_on_ray(const double* f1, const double* f2, int n, double tolerance, Hit& at) {
    double u = at.u, v = at.v;
    for (int step = 0; step < 12; ++step) {
        double a, au, av, b, bu, bv;
        tensor_eval(f1, n, u, v, a, au, av);
        tensor_eval(f2, n, u, v, b, bu, bv);
        if (std::fabs(a) <= tolerance && std::fabs(b) <= tolerance) {
            if (u < -1e-6 || u > 1 + 1e-6 || v < -1e-6 || v > 1 + 1e-6) return false;
            at = {u, v};
            return true;
        }
        double det = au * bv - av * bu;
        if (det == 0.0 || !std::isfinite(det)) return false;
        u -= (a * bv - av * b) / det;
        v -= (au * b - a * bu) / det;
        if (!std::isfinite(u) || !std::isfinite(v)) return false;
    }
    return false;
}

// Hits (u, v) of the two equations for one patch, by its type.
int patch_hits(const Patch* p, const double o[3], const double d[3], int a, int b, int c, double tolerance,
               Hit* hits) {
    int n = patch_degree(p->patch_type);
    double f1[kMaxTensor], f2[kMaxTensor];
    ray_equations(p, n, o, d, a, b, c, f1, f2);
    int count = 0;
    // At a v where the two equations share a root, each one's roots in u
    // are candidates. Neither is trusted as it is: one equation can hardly
    // depend on u (its roots then stray or vanish), and a v where the two
    // share a root off [0, 1] (or off the reals) can still hold a root of
    // each close together, far from the ray; and where the resultant is
    // flat its root can be well off. A candidate counts only when Newton's
    // method on (F1, F2) from it settles inside the patch on a point of the
    // ray; that point is the hit, and candidates settling on one point make
    // one hit.
    double scale = std::fmax(std::fabs(o[a]), std::fmax(std::fabs(o[b]), std::fabs(o[c])));
    for (int i = 0; i < 3 * (n + 1) * (n + 1); ++i) scale = std::fmax(scale, std::fabs(p->coef[i]));
    const double on_ray = 1e-9 * std::fmax(scale, 1.0) * std::fabs(d[a]);
    auto pair_up = [&](double v) {
        double us[8];
        int nu = roots_in_u(f1, n, v, us);
        nu += roots_in_u(f2, n, v, us + nu);
        for (int i = 0; i < nu && count < 64; ++i) {
            Hit at{us[i], v};
            if (!settles_on_ray(f1, f2, n, on_ray, at)) continue;
            bool seen = false;
            for (int k = 0; k < count; ++k)
                if (std::fabs(hits[k].u - at.u) < 1e-7 && std::fabs(hits[k].v - at.v) < 1e-7) seen = true;
            if (!seen) hits[count++] = at;
        }
    };
    double vs[POLY_MAX_DEGREE + 1];
    if (n == 2) {
        double A[3][3], B[3][3];
        for (int i = 0; i < 3; ++i) {
            u_coefficient(f1, 2, i, A[i]);
            u_coefficient(f2, 2, i, B[i]);
        }
        double p20[5], p02[5], p21[5], p12[5], p10[5], p01[5], x[5], y[5], z[5], sq[9], prod[9];
        poly_mul(p20, A[2], B[0], 2, 2);
        poly_mul(p02, A[0], B[2], 2, 2);
        poly_mul(p21, A[2], B[1], 2, 2);
        poly_mul(p12, A[1], B[2], 2, 2);
        poly_mul(p10, A[1], B[0], 2, 2);
        poly_mul(p01, A[0], B[1], 2, 2);
        poly_sub(x, p20, p02, 4, 4);
        poly_sub(y, p21, p12, 4, 4);
        poly_sub(z, p10, p01, 4, 4);
        poly_mul_4_4(sq, x, x);
        poly_mul_4_4(prod, y, z);
        poly_sub(poly_coef, sq, prod, 8, 8);
        int nv = poly_roots(8, 0.0, 1.0, tolerance);
        std::memcpy(vs, root_buffer, sizeof(double) * nv);
        for (int i = 0; i < nv; ++i) pair_up(vs[i]);
    } else if (n == 3) {
        double A[4][4], B[4][4];
        for (int i = 0; i < 4; ++i) {
            u_coefficient(f1, 3, i, A[i]);
            u_coefficient(f2, 3, i, B[i]);
        }
        double m[4][4][7];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < i; ++j) {
                double l[7], r[7];
                poly_mul_3_3(l, A[i], B[j]);
                poly_mul_3_3(r, A[j], B[i]);
                poly_sub(m[i][j], l, r, 6, 6);
            }
        // Bezout matrix rows (m10, m20, m30), (m20, m30 + m21, m31),
        // (m30, m31, m32).
        double m3021[7];
        poly_add(m3021, m[3][0], m[2][1], 6, 6);
        double e[3][3][7];
        const double* rows[3][3] = {{m[1][0], m[2][0], m[3][0]}, {m[2][0], m3021, m[3][1]}, {m[3][0], m[3][1], m[3][2]}};
        for (int r = 0; r < 3; ++r)
            for (int s = 0; s < 3; ++s) std::memcpy(e[r][s], rows[r][s], sizeof(double) * 7);
        auto minor = [&](double* out, int r0, int c0, int r1, int c1) {  // e[r0][c0]·e[r1][c1] − e[r0][c1]·e[r1][c0]
            double l[13], rr[13];
            poly_mul_6_6(l, e[r0][c0], e[r1][c1]);
            poly_mul_6_6(rr, e[r0][c1], e[r1][c0]);
            poly_sub(out, l, rr, 12, 12);
        };
        double c0[13], c1[13], c2[13], t0[19], t1[19], t2[19], det[19];
        minor(c0, 1, 1, 2, 2);
        minor(c1, 1, 0, 2, 2);
        minor(c2, 1, 0, 2, 1);
        poly_mul_12_6(t0, c0, e[0][0]);
        poly_mul_12_6(t1, c1, e[0][1]);
        poly_mul_12_6(t2, c2, e[0][2]);
        poly_sub(det, t0, t1, 18, 18);
        poly_add(poly_coef, det, t2, 18, 18);
        int nv = poly_roots(18, 0.0, 1.0, 1e-12);
        std::memcpy(vs, root_buffer, sizeof(double) * nv);
        for (int i = 0; i < nv; ++i) pair_up(vs[i]);
    } else if (n == 1) {
        // The corners projected along the ray onto the plane q_a = o_a: G
        // and H are the b and c offsets from the ray there.
        double g[4], h[4];
        for (int i = 0; i < 4; ++i) {
            g[i] = -f1[i] / d[a];
            h[i] = -f2[i] / d[a];
        }
        // Layout: [0] constant, [1] v, [2] u, [3] u·v.
        poly_coef[0] = g[0] * h[1] - h[0] * g[1];
        poly_coef[1] = g[0] * h[3] + g[2] * h[1] - h[0] * g[3] - h[2] * g[1];
        poly_coef[2] = g[2] * h[3] - h[2] * g[3];
        double us[2], vv[2];
        int nu = poly_roots_low(0.0, 1.0, 1e-12);
        std::memcpy(us, root_buffer, sizeof(double) * nu);
        poly_coef[0] = g[0] * h[2] - h[0] * g[2];
        poly_coef[1] = g[0] * h[3] + g[1] * h[2] - h[0] * g[3] - h[1] * g[2];
        poly_coef[2] = g[1] * h[3] - h[1] * g[3];
        int nvv = poly_roots_low(0.0, 1.0, 1e-12);
        std::memcpy(vv, root_buffer, sizeof(double) * nvv);
        for (int i = 0; i < nu; ++i)
            for (int j = 0; j < nvv; ++j) {
                double u = us[i], v = vv[j];
                double gv = g[0] + g[1] * v + g[2] * u + g[3] * u * v;
                double hv = h[0] + h[1] * v + h[2] * u + h[3] * u * v;
                if (std::fabs(gv) < 1e-6 && std::fabs(hv) < 1e-6) hits[count++] = {u, v};
            }
    }
    return count;
}

void main_axes(const double d[3], int& a, int& b, int& c) {
    double x = std::fabs(d[0]), y = std::fabs(d[1]), z = std::fabs(d[2]);
    if (x > y && x > z) a = 0;
    else if (y >= x && y > z) a = 1;
    else a = 2;
    b = a == 0 ? 1 : 0;
    c = a == 2 ? 1 : 2;
}

Xing* new_crossing(Obj* obj, Patch* p, bool enter, double t, const Hit& h, int32_t part, const double o[3],
                   const double d[3]) {
    Xing* x = primitive_crossing(obj, enter, t, part, o, d);
    x->element = p;
    x->param_u = h.u;
    x->param_v = h.v;
    return x;
}

void insert_by_t(Xing*& head, Xing* x) {
    Xing** at = &head;
    while (*at && (*at)->t <= x->t) at = &(*at)->next;
    x->next = *at;
    *at = x;
}

bool faces_ray(const Patch* p, double u, double v, const double d[3]) {
    double pu[3], pv[3];
    patch_partials(p, u, v, pu, pv);
    double n[3] = {pu[1] * pv[2] - pu[2] * pv[1], pu[2] * pv[0] - pu[0] * pv[2], pu[0] * pv[1] - pu[1] * pv[0]};
    return n[0] * d[0] + n[1] * d[1] + n[2] * d[2] >= 0.0;
}

// Every hit of the ray with the patches of obj, as crossings at the hit
// (shell: with an entering crossing 1e-4 before it).
Xing* patch_crossings(Obj* obj, const double o[3], const double d[3], bool shell) {
    int a, b, c;
    main_axes(d, a, b, c);
    Xing* head = nullptr;
    for (auto* p = static_cast<Patch*>(obj->geometry); p; p = p->next) {
        if (patch_degree(p->patch_type) == 0 || !slab_test_array13(p->slabs)) continue;
        Hit hits[64];
        int n = patch_hits(p, o, d, a, b, c, shell ? 1e-14 : 1e-12, hits);
        int deg = patch_degree(p->patch_type);
        int size = (deg + 1) * (deg + 1);
        for (int i = 0; i < n; ++i) {
            double t = (poly2_eval(deg, hits[i].u, hits[i].v, p->coef + a * size) - o[a]) / d[a];
            if (shell) {
                int32_t front = faces_ray(p, hits[i].u, hits[i].v, d) ? 0 : 1;
                insert_by_t(head, new_crossing(obj, p, true, t - 1e-4, hits[i], front, o, d));
                insert_by_t(head, new_crossing(obj, p, false, t, hits[i], 1 - front, o, d));
            } else {
                insert_by_t(head, new_crossing(obj, p, true, t, hits[i], 0, o, d));
            }
        }
    }
    return head;
}

}  // namespace

int patch_degree(int32_t patch_type) {
    switch (patch_type) {
        case PATCH_BIQUADRATIC: return 2;
        case PATCH_BICUBIC: return 3;
        case PATCH_BILINEAR: return 1;
        default: return 0;
    }
}

void patch_partials(const Patch* p, double u, double v, double pu[3], double pv[3]) {
    int n = patch_degree(p->patch_type);
    int size = (n + 1) * (n + 1);
    for (int axis = 0; axis < 3; ++axis) {
        const double* c = p->coef + axis * size;
        double du = 0.0, dv = 0.0;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j) {
                double k = c[i * (n + 1) + j];
                if (i > 0) du += i * k * std::pow(u, i - 1) * std::pow(v, j);
                if (j > 0) dv += j * k * std::pow(u, i) * std::pow(v, j - 1);
            }
        pu[axis] = du;
        pv[axis] = dv;
    }
}

int biquadratic_faces_ray(double u, double v, const double* coef, const double d[3]) {
    Patch p{};
    p.patch_type = PATCH_BIQUADRATIC;
    std::memcpy(p.coef, coef, sizeof(double) * 27);
    return faces_ray(&p, u, v, d) ? 1 : 0;
}

int bicubic_faces_ray(double u, double v, const double* coef, const double d[3]) {
    Patch p{};
    p.patch_type = PATCH_BICUBIC;
    std::memcpy(p.coef, coef, sizeof(double) * 48);
    return faces_ray(&p, u, v, d) ? 1 : 0;
}

Xing* intersect_patch_shell(Obj* obj, const double o[3], const double d[3]) {
    if (!obj->geometry) return nullptr;
    return patch_crossings(obj, o, d, true);
}

Xing* intersect_patch_solid(Obj* obj, const double o[3], const double d[3]) {
    if (!obj->geometry) return nullptr;
    Xing* head = patch_crossings(obj, o, d, false);
    bool enter = true;
    Xing* last = nullptr;
    for (Xing* x = head; x; x = x->next, enter = !enter) {
        x->is_entry = enter ? 1 : 0;
        x->entered_obj = enter ? obj : nullptr;
        x->left_obj = enter ? nullptr : obj;
        last = x;
    }
    if (last && last->is_entry) {
        // An odd count: the solid is closed just beyond the last hit.
        Hit h{last->param_u, last->param_v};
        last->next = new_crossing(obj, static_cast<Patch*>(last->element), false, last->t + 1e-10, h, 0, o, d);
    }
    return head;
}

// ---- extent along a direction ----------------------------------------------------------

namespace {

void widen(double v, double& lo, double& hi) {
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
}

void corners(const double* q, int n, double& lo, double& hi) {
    lo = 1e300;
    hi = -1e300;
    for (int c = 0; c < 4; ++c) widen(poly2_eval(n, c & 1 ? 1.0 : 0.0, c & 2 ? 1.0 : 0.0, q), lo, hi);
}

// The extremes of q along the four edges: the roots in [0, 1] of each
// edge polynomial's derivative.
void edges(const double* q, int n, double& lo, double& hi) {
    for (int edge = 0; edge < 4; ++edge) {
        double fixed = edge & 1 ? 1.0 : 0.0;
        bool along_v = edge < 2;  // u fixed
        double e[4];
        for (int k = 0; k <= n; ++k) {
            double s = 0.0;
            for (int m = n; m >= 0; --m) s = s * fixed + (along_v ? q[m * (n + 1) + k] : q[k * (n + 1) + m]);
            e[k] = s;
        }
        for (int k = 1; k <= n; ++k) poly_coef[k - 1] = k * e[k];
        int count = poly_roots(n - 1, 0.0, 1.0, 1e-6);
        double r[3];
        std::memcpy(r, root_buffer, sizeof(double) * count);
        for (int i = 0; i < count; ++i)
            widen(along_v ? poly2_eval(n, fixed, r[i], q) : poly2_eval(n, r[i], fixed, q), lo, hi);
    }
}

// Partial derivatives of a tensor polynomial in u and in v, each as a
// matrix of coefficients [i][j] of u^i v^j.
void partial_matrices(const double* q, int n, double du[4][4], double dv[4][4]) {
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            du[i][j] = dv[i][j] = 0.0;
            if (i < n) du[i][j] = (i + 1) * q[(i + 1) * (n + 1) + j];
            if (j < n) dv[i][j] = (j + 1) * q[i * (n + 1) + j + 1];
        }
}

// A polynomial in u of degree up to 19 (coefficients beyond the degree
// zero).
struct UPoly {
    double c[POLY_MAX_DEGREE + 1] = {};
};

UPoly mul(const UPoly& a, const UPoly& b) {
    UPoly r;
    for (int i = 0; i <= POLY_MAX_DEGREE; ++i)
        for (int j = 0; i + j <= POLY_MAX_DEGREE; ++j) r.c[i + j] += a.c[i] * b.c[j];
    return r;
}

// Determinant of a small matrix of polynomials in u by cofactors.
UPoly determinant(UPoly m[5][5], int size, int* cols) {
    if (size == 1) return m[0][cols[0]];
    UPoly total;
    int rest[5];
    for (int k = 0; k < size; ++k) {
        int r = 0;
        for (int j = 0; j < size; ++j)
            if (j != k) rest[r++] = cols[j];
        // Rows below the first: shift the matrix view by one row.
        UPoly sub[5][5];
        for (int i = 1; i < size; ++i)
            for (int j = 0; j < 5; ++j) sub[i - 1][j] = m[i][j];
        UPoly term = mul(m[0][cols[k]], determinant(sub, size - 1, rest));
        for (int i = 0; i <= POLY_MAX_DEGREE; ++i) total.c[i] += (k & 1 ? -term.c[i] : term.c[i]);
    }
    return total;
}

}  // namespace

void bilinear_support(const Patch* p, int, const double w[3], double& lo, double& hi) {
    double q[4];
    project_patch(p, 1, w, q);
    corners(q, 1, lo, hi);
}

void biquadratic_support(const Patch* p, int, const double w[3], double& lo, double& hi) {
    double q[9];
    project_patch(p, 2, w, q);
    corners(q, 2, lo, hi);
    edges(q, 2, lo, hi);
    // Inside: ∂P/∂v = α(u) + 2β(u)·v = 0 gives v = −α/(2β); put into
    // ∂P/∂u = γ0 + γ1·v + γ2·v², times 4β²: 4β²γ0 − 2αβγ1 + α²γ2 (degree 5).
    double alpha[3], beta[3], gamma[3][2];
    for (int i = 0; i < 3; ++i) {
        alpha[i] = q[i * 3 + 1];
        beta[i] = q[i * 3 + 2];
    }
    for (int j = 0; j < 3; ++j) {
        gamma[j][0] = q[3 + j];
        gamma[j][1] = 2.0 * q[6 + j];
    }
    double bb[5], ab[5], aa[5], t0[6], t1[6], t2[6], s[6];
    poly_mul(bb, beta, beta, 2, 2);
    poly_mul(ab, alpha, beta, 2, 2);
    poly_mul(aa, alpha, alpha, 2, 2);
    poly_mul(t0, bb, gamma[0], 4, 1);
    poly_mul(t1, ab, gamma[1], 4, 1);
    poly_mul(t2, aa, gamma[2], 4, 1);
    for (int k = 0; k <= 5; ++k) s[k] = 4.0 * t0[k] - 2.0 * t1[k] + t2[k];
    std::memcpy(poly_coef, s, sizeof s);
    int count = poly_roots(5, 0.0, 1.0, 1e-6);
    double us[5];
    std::memcpy(us, root_buffer, sizeof(double) * count);
    for (int i = 0; i < count; ++i) {
        double u = us[i];
        double v = -poly_eval(2, u, alpha) / (2.0 * poly_eval(2, u, beta));
        if (v >= 0.0 && v <= 1.0) widen(poly2_eval(2, u, v, q), lo, hi);
    }
}

void bicubic_support(const Patch* p, int, const double w[3], double& lo, double& hi) {
    double q[16];
    project_patch(p, 3, w, q);
    corners(q, 3, lo, hi);
    edges(q, 3, lo, hi);
    // Inside: the u where ∂P/∂u and ∂P/∂v, as polynomials in v, share a root
    // (their Sylvester resultant vanishes).
    double du[4][4], dv[4][4];
    partial_matrices(q, 3, du, dv);
    auto coef_in_u = [](double m[4][4], int j) {  // coefficient of v^j as a polynomial in u
        UPoly r;
        for (int i = 0; i < 4; ++i) r.c[i] = m[i][j];
        return r;
    };
    UPoly f[4], g[3];
    for (int j = 0; j < 4; ++j) f[j] = coef_in_u(du, j);
    for (int j = 0; j < 3; ++j) g[j] = coef_in_u(dv, j);
    // The Sylvester matrix of their actual degrees in v (a patch of lower
    // degree would make the resultant of the full degrees vanish).
    auto degree_in_v = [](const UPoly* p, int top) {
        for (int j = top; j >= 0; --j)
            for (double x : p[j].c)
                if (x != 0.0) return j;
        return -1;
    };
    int df = degree_in_v(f, 3), dg = degree_in_v(g, 2);
    if (df < 1 || dg < 1) return;  // extremes only on lines that reach the edges
    int size = df + dg;
    UPoly syl[5][5];
    for (int r = 0; r < dg; ++r)
        for (int j = 0; j <= df; ++j) syl[r][r + j] = f[df - j];
    for (int r = 0; r < df; ++r)
        for (int j = 0; j <= dg; ++j) syl[dg + r][r + j] = g[dg - j];
    int cols[5] = {0, 1, 2, 3, 4};
    UPoly res = determinant(syl, size, cols);
    int degree = POLY_MAX_DEGREE;
    while (degree > 0 && res.c[degree] == 0.0) --degree;
    std::memcpy(poly_coef, res.c, sizeof(double) * (degree + 1));
    int count = poly_roots(degree, 0.0, 1.0, 1e-8);
    double us[POLY_MAX_DEGREE + 1];
    std::memcpy(us, root_buffer, sizeof(double) * count);
    for (int i = 0; i < count; ++i) {
        double u = us[i], a[4], b[4], ra[3], rb[3];
        for (int j = 0; j < 4; ++j) a[j] = poly_eval(3, u, f[j].c);
        for (int j = 0; j < 3; ++j) b[j] = poly_eval(3, u, g[j].c);
        std::memcpy(poly_coef, a, sizeof a);
        int na = poly_roots(3, 0.0, 1.0, 1e-6);
        std::memcpy(ra, root_buffer, sizeof(double) * na);
        std::memcpy(poly_coef, b, sizeof b);
        int nb = poly_roots(2, 0.0, 1.0, 1e-6);
        std::memcpy(rb, root_buffer, sizeof(double) * nb);
        for (int x = 0; x < nb; ++x)
            for (int y = 0; y < na; ++y)
                if (std::fabs(rb[x] - ra[y]) < 0.001) {
                    widen(poly2_eval(3, u, rb[x], q), lo, hi);
                    break;
                }
    }
}

bool geometry_support(Obj* obj, int k, const double w[3], double f, double& lo, double& hi) {
    bool any = false;
    lo = 1e300;
    hi = -1e300;
    auto add = [&](double l, double h) {
        any = true;
        lo = std::fmin(lo, l);
        hi = std::fmax(hi, h);
    };
    if (obj->kind == 13 || obj->kind == 18) {
        bool revolution = obj->kind == 18;
        for (auto* s = static_cast<ProfileSegment*>(obj->geometry); s; s = s->next) {
            if (k == 0) segment_box(s, revolution);
            double l, h;
            if (revolution ? revolution_support(s, w, l, h) : extrusion_support(s, w, l, h)) add(l, h);
        }
        return any;
    }
    for (auto* p = static_cast<Patch*>(obj->geometry); p; p = p->next) {
        double l = 1e30, h = -1e30;  // an unknown type stays empty
        switch (p->patch_type) {
            case PATCH_BILINEAR: bilinear_support(p, k, w, l, h); break;
            case PATCH_BIQUADRATIC: biquadratic_support(p, k, w, l, h); break;
            case PATCH_BICUBIC: bicubic_support(p, k, w, l, h); break;
            default: break;
        }
        p->slabs[k][0] = static_cast<float>(h + f);
        p->slabs[k][1] = static_cast<float>(l + f);
        if (l <= h) add(l, h);
    }
    return any;
}
