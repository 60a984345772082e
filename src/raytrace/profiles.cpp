// Extrusions and surfaces of revolution: their crossings with a ray, the
// boxes of their profile segments and their extent along a direction.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "raytrace/calcprim.h"
#include "raytrace/curved.h"
#include "raytrace/scene.h"

namespace {

constexpr double kTwoPi = 6.2831853072;

// Largest curve degree per primitive: an extrusion solves the curve itself,
// a surface of revolution its square.
constexpr int kExtrusionMaxDegree = POLY_MAX_DEGREE;
// A surface of revolution solves a polynomial of twice the curve's degree, so 9 keeps that at 18,
// inside POLY_MAX_DEGREE; it also keeps the 2n + 1 products of intersect_revolution within their
// arrays.
constexpr int kRevolutionMaxDegree = 9;

// Part 0 is the side surface: intersect_extrusion later marks cap crossings with part 1 (bottom)
// or 2 (top). The ray's origin and direction are copied into the crossing itself.
Xing* new_crossing(Obj* obj, ProfileSegment* s, double t, const double o[3], const double d[3]) {
    Xing* x = new_xing();
    x->next = nullptr;
    x->t = t;
    x->hit_obj = obj;
    x->part = 0;
    x->element = s;
    std::memcpy(x->ray_org, o, sizeof x->ray_org);
    std::memcpy(x->ray_dir, d, sizeof x->ray_dir);
    return x;
}

// Inserts x after every crossing whose key is not greater.
void insert_sorted(Xing*& head, Xing* x, double (*key)(const Xing*)) {
    // Equal keys go after those already present, so ties keep their arrival order.
    // intersect_extrusion relies on this when d[2] is 0 and every local_z is the same.
    Xing** at = &head;
    while (*at && key(*at) <= key(x)) at = &(*at)->next;
    x->next = *at;
    *at = x;
}

double by_z(const Xing* x) { return x->local_z; }
double by_t(const Xing* x) { return x->t; }

// Whether an arc crossing at angle a (in [0, 2π)) lies on the arc.
bool on_arc(double a, double start, double extent) {
    // The offset is brought into [0, 2π]. A negative extent runs clockwise from start: with start
    // 0 and extent −π/2, only offsets above 3π/2 count.
    double offset = a - start;
    while (offset < 0.0) offset += kTwoPi;
    while (offset > kTwoPi) offset -= kTwoPi;
    return extent > 0.0 ? offset < extent : offset > extent + kTwoPi;
}

double positive_angle(double y, double x) {
    double a = std::atan2(y, x);
    // Maps atan2's (−π, π] onto [0, 2π), the range on_arc expects.
    return a < 0.0 ? a + kTwoPi : a;
}

// The list must already run along the ray and hold whole pairs. Crossings are then entry, exit,
// entry, ... in that order.
void alternate(Xing* head, Obj* obj) {
    bool enter = true;
    for (Xing* x = head; x; x = x->next, enter = !enter) {
        x->is_entry = enter ? 1 : 0;
        x->entered_obj = enter ? obj : nullptr;
        x->left_obj = enter ? nullptr : obj;
    }
}

// head must be non-null.
void drop_first(Xing*& head) {
    Xing* x = head;
    head = x->next;
    release_xing(x);
}

// Range of a polynomial over [0, 1]: its end values and its values at the
// roots of its derivative there.
void curve_range(int n, const double* c, double& lo, double& hi) {
    // The extremes of a polynomial on [0, 1] lie at its ends or at interior roots of its
    // derivative. The derivative is written into poly_coef, so any caller's contents there are
    // overwritten.
    lo = hi = poly_eval(n, 0.0, c);
    double at_one = poly_eval(n, 1.0, c);
    lo = std::fmin(lo, at_one);
    hi = std::fmax(hi, at_one);
    // Below degree 2 the derivative is constant, so the end values already bound the range.
    if (n < 2) return;
    for (int k = 1; k <= n; ++k) poly_coef[k - 1] = k * c[k];
    int count = poly_roots(n - 1, 0.0, 1.0, 1e-6);
    double roots[POLY_MAX_DEGREE + 1];
    std::memcpy(roots, root_buffer, sizeof(double) * count);
    for (int i = 0; i < count; ++i) {
        double v = poly_eval(n, roots[i], c);
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
    }
}

}  // namespace

bool usable_segment(const ProfileSegment* s, int max_degree) {
    if (s->seg_type == SEGMENT_ARC) return true;
    return s->seg_type == SEGMENT_CURVE && s->degree >= 1 && s->degree <= max_degree;
}

// Roots are sought on [−0.1, 1.1] rather than [0, 1] so that a root at a segment end is not lost
// to the bracket. Callers filter the parameters themselves. out must hold POLY_MAX_DEGREE + 1
// entries.
int curve_parameter_roots(int n, double value, const double* coefficients, double* out) {
    std::memcpy(poly_coef, coefficients, sizeof(double) * (n + 1));
    poly_coef[0] -= value;
    int count = poly_roots(n, -0.1, 1.1, 1e-6);
    std::memcpy(out, root_buffer, sizeof(double) * count);
    return count;
}

double closest_value(double x, const double* values, int count) {
    // count must be at least 1. If no value lies within 1000 of x, values[0] is returned. On a tie
    // the earlier value wins.
    double best = 1000.0, result = values[0];
    for (int i = 0; i < count; ++i) {
        double dist = std::fabs(values[i] - x);
        if (dist < best) {
            best = dist;
            result = values[i];
        }
    }
    return result;
}

// An arc's data holds its centre (x, y), radius, start angle and signed extent. A curve's data
// holds n + 1 x coefficients followed by n + 1 y coefficients. fold replaces x by |x|, for
// profiles that are revolved.
void segment_box(ProfileSegment* s, bool fold) {
    double lo[2], hi[2];
    if (s->seg_type == SEGMENT_ARC) {
        const double* a = s->data;
        double from = a[3], to = a[3] + a[4];
        if (to < from) std::swap(from, to);
        auto point = [&](double angle, int axis) { return a[axis] + a[2] * (axis == 0 ? std::cos(angle) : std::sin(angle)); };
        for (int axis = 0; axis < 2; ++axis) {
            lo[axis] = std::fmin(point(from, axis), point(to, axis));
            hi[axis] = std::fmax(point(from, axis), point(to, axis));
        }
        // The quarter angles the arc passes.
        for (int m = 0; m < 4; ++m) {
            double q = m * (kTwoPi / 4.0);
            // For example, from = 5.5 and q = 0 give first = 2π ≈ 6.28. If to is 7.0, the arc
            // passes angle 0, and a[0] + radius widens the x range.
            double first = q + std::ceil((from - q) / kTwoPi) * kTwoPi;  // first q + 2πj ≥ from
            if (first > to) continue;
            double c = a[2] * std::cos(q), sn = a[2] * std::sin(q);
            lo[0] = std::fmin(lo[0], a[0] + c);
            hi[0] = std::fmax(hi[0], a[0] + c);
            lo[1] = std::fmin(lo[1], a[1] + sn);
            hi[1] = std::fmax(hi[1], a[1] + sn);
        }
    } else if (usable_segment(s, POLY_MAX_DEGREE)) {
        int n = s->degree;
        curve_range(n, s->data, lo[0], hi[0]);
        curve_range(n, s->data + n + 1, lo[1], hi[1]);
    } else {
        lo[0] = lo[1] = 1e30;  // an empty box: the segment is skipped
        hi[0] = hi[1] = -1e30;
    }
    // Folding: a range wholly at or below 0 is mirrored. A range that straddles 0 becomes [0,
    // max(−lo, hi)].
    if (fold && lo[0] <= hi[0]) {
        if (hi[0] <= 0.0) {
            double l = -hi[0], h = -lo[0];
            lo[0] = l;
            hi[0] = h;
        } else if (lo[0] < 0.0) {
            hi[0] = std::fmax(-lo[0], hi[0]);
            lo[0] = 0.0;
        }
    }
    // The box runs from (lo x, lo y, 0) to (hi x, hi y, 1). The z range 0..1 is the extrusion's
    // height, bounded by the caps.
    s->box[0] = lo[0];
    s->box[1] = lo[1];
    s->box[2] = 0.0;
    s->box[3] = hi[0];
    s->box[4] = hi[1];
    s->box[5] = 1.0;
}

// Gives the range of w·p over the extruded segment. For an arc this comes from the corners of its
// box, so segment_box must have run first and the range may be wider than exact. For a curve the
// projection is an exact polynomial.
bool extrusion_support(const ProfileSegment* s, const double w[3], double& lo, double& hi) {
    if (!usable_segment(s, kExtrusionMaxDegree)) return false;
    if (s->seg_type == SEGMENT_ARC) {
        lo = 1e300;
        hi = -1e300;
        for (int c = 0; c < 4; ++c) {
            double v = w[0] * s->box[c & 1 ? 3 : 0] + w[1] * s->box[c & 2 ? 4 : 1];
            lo = std::fmin(lo, v);
            hi = std::fmax(hi, v);
        }
    } else {
        int n = s->degree;
        double p[POLY_MAX_DEGREE + 1];
        for (int k = 0; k <= n; ++k) p[k] = w[0] * s->data[k] + w[1] * s->data[n + 1 + k];
        curve_range(n, p, lo, hi);
    }
    // z spans 0..1, so the w[2]·z term can add anything from 0 to w[2].
    double l = lo, h = hi;
    lo = std::fmin(l, l + w[2]);
    hi = std::fmax(h, h + w[2]);
    return true;
}

// A profile point (r, z) swept around the axis gives w·p = r·(w0 cosθ + w1 sinθ) + w2·z. The first
// term reaches ±e·r, so both signs are tried.
bool revolution_support(const ProfileSegment* s, const double w[3], double& lo, double& hi) {
    if (!usable_segment(s, kRevolutionMaxDegree)) return false;
    double e = std::sqrt(w[0] * w[0] + w[1] * w[1]);
    lo = 1e300;
    hi = -1e300;
    for (double sign : {-1.0, 1.0}) {
        if (s->seg_type == SEGMENT_ARC) {
            for (int c = 0; c < 4; ++c) {
                double v = sign * e * s->box[c & 1 ? 3 : 0] + w[2] * s->box[c & 2 ? 4 : 1];
                lo = std::fmin(lo, v);
                hi = std::fmax(hi, v);
            }
        } else {
            int n = s->degree;
            double p[POLY_MAX_DEGREE + 1], l, h;
            for (int k = 0; k <= n; ++k) p[k] = sign * e * s->data[k] + w[2] * s->data[n + 1 + k];
            curve_range(n, p, l, h);
            lo = std::fmin(lo, l);
            hi = std::fmax(hi, h);
        }
    }
    return true;
}

// The profile lies in x–y and is extruded along z from 0 to 1. Crossings are first collected in
// height order, then trimmed by the caps, put in ray order and paired.
Xing* intersect_extrusion(Obj* obj, const double o[3], const double d[3]) {
    auto* list = static_cast<ProfileSegment*>(obj->geometry);
    if (!list || (d[0] == 0.0 && d[1] == 0.0)) return nullptr;
    // The projected line: x-major (y as a function of x) or y-major. Axis
    // a is the independent one.
    bool x_major = std::fabs(d[0]) > std::fabs(d[1]);
    // Taking the axis along which d moves most keeps |k| ≤ 1. It also makes d[a] non-zero, which
    // the division below needs.
    int a = x_major ? 0 : 1, b = 1 - a;
    double k = d[b] / d[a];
    Xing* head = nullptr;
    for (ProfileSegment* s = list; s; s = s->next) {
        if (!usable_segment(s, kExtrusionMaxDegree)) continue;
        // These are the projected line's b values at the box's two a edges. If both lie beyond the
        // same b side, the line misses the box.
        double b1 = o[b] + k * (s->box[a] - o[a]);
        double b2 = o[b] + k * (s->box[3 + a] - o[a]);
        if ((b1 < s->box[b] && b2 < s->box[b]) || (b1 > s->box[3 + b] && b2 > s->box[3 + b])) continue;
        double roots[POLY_MAX_DEGREE + 1];
        int count;
        if (s->seg_type == SEGMENT_ARC) {
            const double* arc = s->data;
            double ox = o[0] - arc[0], oy = o[1] - arc[1];
            // |o + t·d − centre|² = radius² in x–y. poly_roots sends degree 2 to low_degree_roots,
            // which ignores the 0.1 tolerance; a tangent ray gives no roots.
            poly_coef[0] = ox * ox + oy * oy - arc[2] * arc[2];
            poly_coef[1] = 2.0 * (d[0] * ox + d[1] * oy);
            poly_coef[2] = d[0] * d[0] + d[1] * d[1];
            count = poly_roots(2, -1e30, 1e30, 0.1);
            std::memcpy(roots, root_buffer, sizeof(double) * count);
            for (int i = 0; i < count; ++i) {
                double t = roots[i];
                double x = o[0] + t * d[0], y = o[1] + t * d[1];
                double angle = positive_angle(y - arc[1], x - arc[0]);
                if (!on_arc(angle, arc[3], arc[4])) continue;
                Xing* c = new_crossing(obj, s, t, o, d);
                c->local_x = x;
                c->local_y = y;
                c->param_u = angle;
                c->local_z = o[2] + t * d[2];
                insert_sorted(head, c, by_z);
            }
        } else {
            int n = s->degree;
            // On the projected line, b = o[b] + k·(a − o[a]). Putting the curve into it gives
            // cb(s) − k·ca(s) − o[b] + k·o[a] = 0 for s in [0, 1].
            const double* ca = s->data + (a == 0 ? 0 : n + 1);  // the independent coordinate
            const double* cb = s->data + (b == 0 ? 0 : n + 1);
            for (int i = 0; i <= n; ++i) poly_coef[i] = cb[i] - k * ca[i];
            poly_coef[0] += -o[b] + k * o[a];
            count = poly_roots(n, 0.0, 1.0, 1e-5);
            std::memcpy(roots, root_buffer, sizeof(double) * count);
            for (int i = 0; i < count; ++i) {
                // t is recovered from the independent coordinate alone, since d[a] is never 0
                // here.
                double t = (poly_eval(n, roots[i], ca) - o[a]) / d[a];
                Xing* c = new_crossing(obj, s, t, o, d);
                c->param_u = roots[i];
                c->local_z = o[2] + t * d[2];
                insert_sorted(head, c, by_z);
            }
        }
    }
    // The caps: spans below the bottom and above the top go; a span that
    // reaches past a cap ends on it.
    while (head && head->next && head->next->local_z <= 0.0) {
        // In height order each pair bounds a span inside the solid. A pair whose upper end is at
        // or below 0 lies wholly under the bottom.
        drop_first(head);
        drop_first(head);
    }
    // A crossing left on its own has no partner and goes.
    if (head && !head->next) drop_first(head);
    // The walk moves a pair at a time. The first pair starting at or above 1, or an odd leftover,
    // begins the part that is released. For example, heights −0.5, −0.2, 0.3, 1.4 keep 0.3 and
    // 1.4; 1.4 is then moved onto the top cap at t = (1 − o[2]) / d[2].
    Xing** at = &head;
    while (*at && (*at)->next && (*at)->local_z < 1.0) at = &(*at)->next->next;
    release_xings(*at);
    *at = nullptr;
    if (head) {
        if (head->local_z < 0.0) {
            head->part = 1;
            head->local_z = 0.0;
            // This is the ray's meeting with the plane z = 0.
            head->t = -o[2] / d[2];
        }
        Xing* last = head;
        while (last->next) last = last->next;
        if (last->local_z > 1.0) {
            last->part = 2;
            last->local_z = 1.0;
            last->t = (1.0 - o[2]) / d[2];
        }
    }
    // When d[2] ≠ 0, z changes monotonically along the ray, so height order is t order, reversed
    // when the ray descends. A level ray has equal heights, so it is sorted by t again.
    if (d[2] < 0.0) {
        Xing* reversed = nullptr;
        while (head) {
            Xing* x = head;
            head = x->next;
            x->next = reversed;
            reversed = x;
        }
        head = reversed;
    } else if (d[2] == 0.0) {
        Xing* sorted = nullptr;
        while (head) {
            Xing* x = head;
            head = x->next;
            insert_sorted(sorted, x, by_t);
        }
        head = sorted;
    }
    // By this point the list has an even count and runs by increasing t.
    alternate(head, obj);
    return head;
}

Xing* intersect_revolution(Obj* obj, const double o[3], const double d[3]) {
    auto* list = static_cast<ProfileSegment*>(obj->geometry);
    // A ray parallel to the axis has no nearest approach in the projection:
    // it is given no crossings rather than undefined ones.
    if (!list || (d[0] == 0.0 && d[1] == 0.0)) return nullptr;
    // The projected line is parametrised by sigma, its distance from the point p nearest the axis:
    // t = t0 + h·sigma, the radius² is e + sigma², and the height is z0 + f·sigma.
    double inv = 1.0 / (d[0] * d[0] + d[1] * d[1]);
    double t0 = -(o[0] * d[0] + o[1] * d[1]) * inv;
    double h = std::sqrt(inv);
    double px = o[0] + t0 * d[0], py = o[1] + t0 * d[1];
    double ux = h * d[0], uy = h * d[1];
    double e = px * px + py * py;
    double z0 = o[2] + t0 * d[2];
    double f = d[2] * h;
    double g = f * f;
    // Where g ≤ 1 this is (z − z0)² − g·(r² − e); otherwise it is that divided by g. Either way
    // neither coefficient exceeds 1.
    double sa = g > 1.0 ? 1.0 : g, sb = g > 1.0 ? 1.0 / g : 1.0;
    Xing* head = nullptr;
    auto add = [&](ProfileSegment* s, double sigma, double param) {
        Xing* c = new_crossing(obj, s, t0 + h * sigma, o, d);
        c->param_u = param;
        insert_sorted(head, c, by_t);
        return c;
    };
    for (ProfileSegment* s = list; s; s = s->next) {
        if (!usable_segment(s, kRevolutionMaxDegree)) continue;
        double rmin = s->box[0], zmin = s->box[1], rmax = s->box[3], zmax = s->box[4];
        // A line staying farther from the axis than rmax never reaches the segment.
        if (e > rmax * rmax) continue;
        bool test = false;
        // If the line passes inside rmin, it is within that radius over heights z0 ± l1.
        if (rmin * rmin > e) {
            double l1 = std::fabs(f) * std::sqrt(rmin * rmin - e);
            // The segment's whole height range falls where the line is inside rmin, so it cannot
            // be reached.
            if (zmin > z0 - l1 && z0 + l1 > zmax) continue;
            // If the line crosses the inner cylinder within the segment's heights, the
            // outer-cylinder check below is skipped.
            test = (zmin < z0 - l1 && z0 - l1 < zmax) || (zmin < z0 + l1 && z0 + l1 < zmax);
        }
        if (!test) {
            double l2 = std::fabs(f) * std::sqrt(rmax * rmax - e);
            if (z0 - l2 > zmax || zmin > z0 + l2) continue;
        }
        double roots[POLY_MAX_DEGREE + 1];
        int n = s->degree;
        const double* rc = s->data;
        const double* zc = s->data + n + 1;
        if (s->seg_type == SEGMENT_ARC) {
            const double* arc = s->data;
            double ring = arc[0], R = arc[2];
            double dd = z0 - arc[1];
            // The profile circle has centre (ring, arc[1]) and radius R. (ρ − ring)² + w² = R²
            // with ρ² = e + σ² is squared to remove ρ, giving (a2σ² + a1σ + a0)² = 4·ring²·(e +
            // σ²), a quartic in sigma.
            double a2 = 1.0 + g, a1 = 2.0 * dd * f, a0 = e + dd * dd + ring * ring - R * R;
            poly_coef[0] = a0 * a0 - 4.0 * ring * ring * e;
            poly_coef[1] = 2.0 * a1 * a0;
            poly_coef[2] = a1 * a1 + 2.0 * a2 * a0 - 4.0 * ring * ring;
            poly_coef[3] = 2.0 * a2 * a1;
            poly_coef[4] = a2 * a2;
            // A hit's radius is at most |ring| + |R|, which bounds |sigma|.
            double range = std::fabs(R) + std::fabs(ring);
            int count = poly_roots(4, -range, range, 1e-10);
            std::memcpy(roots, root_buffer, sizeof(double) * count);
            for (int i = 0; i < count; ++i) {
                double sigma = roots[i];
                double x = px + ux * sigma, y = py + uy * sigma, w = dd + f * sigma;
                // This is the angle of the hit around the profile circle's centre. local_z stores
                // the height relative to that centre.
                double angle = positive_angle(w, std::sqrt(x * x + y * y) - ring);
                if (!on_arc(angle, arc[3], arc[4])) continue;
                Xing* c = add(s, sigma, angle);
                c->local_x = x;
                c->local_y = y;
                c->local_z = w;
            }
        } else if (std::fabs(f) >= 0.001) {
            // b·(z(s) − Z0)² − a·(r(s)² − E), of degree 2n.
            double r2[2 * kRevolutionMaxDegree + 1], z2[2 * kRevolutionMaxDegree + 1];
            poly_mul(r2, rc, rc, n, n);
            poly_mul(z2, zc, zc, n, n);
            double ez = -2.0 * sb * z0;
            // This expands to sb·(z(s) − z0)² − sa·(r(s)² − e), with the constant term reducing to
            // sa·e + sb·z0².
            for (int k = 0; k <= 2 * n; ++k) poly_coef[k] = sb * z2[k] - sa * r2[k];
            for (int k = 0; k <= n; ++k) poly_coef[k] += ez * zc[k];
            poly_coef[0] += sa * e - sb * z0 * z0 - ez * z0;
            int count = poly_roots(2 * n, 0.0, 1.0, 1e-6);
            std::memcpy(roots, root_buffer, sizeof(double) * count);
            // Here sigma follows from the height, (z(s) − z0)/f, which is why f must not be near
            // zero.
            for (int i = 0; i < count; ++i) add(s, (poly_eval(n, roots[i], zc) - z0) / f, roots[i]);
        } else {
            // A nearly level ray: from each curve point at the ray's height
            // walk along the line until the radius settles.
            int candidates = curve_parameter_roots(n, z0, zc, roots);
            // roots is a separate copy because the calls below overwrite root_buffer.
            for (int j = 0; j < candidates; ++j) {
                double rho = std::fabs(poly_eval(n, roots[j], rc));
                // The line reaches radius rho only when rho² exceeds e.
                if (!(rho * rho > e)) continue;
                for (double side : {-1.0, 1.0}) {
                    double sigma = side * std::sqrt(rho * rho - e);
                    double previous = rho, hit = 0.0;
                    bool ok = false;
                    // Each step finds the curve points at the ray's current height, keeps the one
                    // nearest the starting parameter and moves sigma to that point's radius. It
                    // stops once the radius changes by at most 1e-6, or after 21 steps with the
                    // last estimate kept.
                    for (int step = 0; step < 21; ++step) {
                        double params[POLY_MAX_DEGREE + 1];
                        int np = curve_parameter_roots(n, z0 + f * sigma, zc, params);
                        if (np == 0) {
                            ok = false;
                            break;
                        }
                        hit = closest_value(roots[j], params, np);
                        double c = std::fabs(poly_eval(n, hit, rc));
                        if (c * c <= e) {
                            ok = false;
                            break;
                        }
                        sigma = side * std::sqrt(c * c - e);
                        ok = true;
                        bool settled = std::fabs(c - previous) <= 1e-6;
                        previous = c;
                        if (settled) break;
                    }
                    // Parameters from the widened search are kept only strictly inside (0, 1).
                    if (ok && hit > 0.0 && hit < 1.0) add(s, sigma, hit);
                }
            }
        }
    }
    // Crossings were inserted by t, so entries and exits alternate along the ray.
    alternate(head, obj);
    return head;
}
