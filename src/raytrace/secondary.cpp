/*
 * Traces the rays of the shading passes (reflections, refractions and shadow rays) through the
 * prepared Obj tree in eye space. trace_secondary loads the ray into ray_origin and ray_direction
 * and fills the slab state. It then finds the nearest crossing and applies the medium's absorption
 * or glow, or the haze. Finally it shades the crossing through shade_found, whose surface nodes
 * may call shade_secondary_node and so trace again. Shadow rays take a parallel walk that stops as
 * soon as shadow_found is set, releasing any partial lists. depth_budget and secondary_nesting are
 * changed around each nested shading and restored afterwards, and ray_in_air is set before every
 * trace.
 */
#include "raytrace/secondary.h"

#include <cmath>

#include "raytrace/calcprim.h"
#include "raytrace/crossings.h"
#include "raytrace/lights.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/shade_eval.h"

double ray_origin[3] = {0, 0, 0};
double ray_direction[3] = {0, 0, -1};
// Lowered by each nested shading's step (reflstep or refrstep) while it runs; shade_secondary_node
// stops tracing and returns the neutral colour once it is below 1.
int32_t depth_budget = 8;
// True when the current ray travels outside every object; only then is a kept overlay searched
// like a group, for its nearest hit.
bool ray_in_air = true;
// Depth of shade_found calls in progress; shade_secondary_node stops tracing at kMaxNesting.
int32_t secondary_nesting = 0;

namespace {

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Sum of absolute values; callers test !(sum > 0), so a NaN weight also counts as spent.
double weight_sum(const double* w) { return std::fabs(w[0]) + std::fabs(w[1]) + std::fabs(w[2]); }

bool dangle() { return (trace_flags & TRACE_DANGLE) != 0; }

// ---- traversal of the shading rays ---------------------------------------------------------

Xing* primitive_crossings(Obj* obj) {
    // Kinds with no routine produce no crossings.
    IntersectFn f = intersection_routine(obj->kind);
    if (!f) return nullptr;
    const double* m = obj->inverse_matrix->m;
    double o[3], d[3];
    for (int r = 0; r < 3; ++r) {
        // The affine map carries o + t·d to ray_origin + t·ray_direction, so the t the routine
        // returns is also the eye-space parameter. The direction gets no translation and is not
        // renormalised.
        o[r] = m[4 * r] * ray_origin[0] + m[4 * r + 1] * ray_origin[1] + m[4 * r + 2] * ray_origin[2] + m[4 * r + 3];
        d[r] = m[4 * r] * ray_direction[0] + m[4 * r + 1] * ray_direction[1] + m[4 * r + 2] * ray_direction[2];
    }
    return f(obj, o, d);
}

using Walk = Xing* (*)(Obj*, const double*);

// Adapts secondary_intersect to the Walk signature; it ignores the weight.
Xing* secondary_walk(Obj* o, const double*) { return secondary_intersect(o); }

// Union and overlay nodes: children merged in order. `slab` tells whether
// this walk tests a child's slabs (the shadow walk lets each child test its
// own).
Xing* merge_children(Obj* obj, MergeOp op, Walk walk, const double* w, bool shadow) {
    Xing* result = nullptr;
    bool any = false;
    for (Obj* c = obj->children; c; c = c->next) {
        if (c->flags & OBJ_UNHITTABLE) continue;
        if (!shadow && !slab_test(c)) continue;
        Xing* l = walk(c, w);
        // In shadow mode a blocker found by any child ends the merge: the partial result is
        // released and the child's list is returned as it is.
        if (shadow && shadow_found) {
            release_xings(result);
            return l;
        }
        if (!l) continue;
        if (!any) {
            result = l;
            any = true;
        } else {
            // The first non-empty list becomes the result, and each later one is merged into it by
            // op.
            merge_lists(op, dangle(), l, result);
        }
    }
    return result;
}

Xing* difference(Obj* obj, Walk walk, const double* w, bool shadow) {
    Obj* first = obj->children;
    // The first child is the minuend, so an unhittable or missing first child leaves nothing to
    // subtract from.
    if (!first || (first->flags & OBJ_UNHITTABLE)) return nullptr;
    Xing* result = walk(first, w);
    if (shadow && shadow_found) return result;
    // Stops early once a merge has emptied the result.
    for (Obj* c = first->next; c && result; c = c->next) {
        if (c->flags & OBJ_UNHITTABLE) continue;
        if (!shadow && !slab_test(c)) continue;
        Xing* l = walk(c, w);
        if (shadow && shadow_found) {
            release_xings(result);
            return l;
        }
        if (l) merge_lists(MergeOp::Difference, dangle(), l, result);
    }
    return result;
}

Xing* intersection(Obj* obj, Walk walk, const double* w, bool shadow) {
    Xing* result = nullptr;
    bool first = true;
    for (Obj* c = obj->children; c; c = c->next) {
        // An unhittable child counts as a miss, so it empties the whole intersection.
        Xing* l = (c->flags & OBJ_UNHITTABLE) ? nullptr : walk(c, w);
        if (shadow && shadow_found) {
            release_xings(result);
            return l;
        }
        if (!l) {
            release_xings(result);
            return nullptr;
        }
        if (first) {
            result = l;
            first = false;
        } else {
            merge_lists(MergeOp::Intersection, dangle(), l, result);
            // Disjoint lists merge to nothing, and no later child can restore a crossing.
            if (!result) return nullptr;
        }
    }
    return result;
}

Xing* csg_node(Obj* obj, Walk walk, const double* w, bool shadow) {
    // Kind 30 (groups) is handled by the callers; any kind other than 31 to 34 yields no
    // crossings.
    switch (obj->kind) {
        case 31: return merge_children(obj, MergeOp::Union, walk, w, shadow);
        case 32: return difference(obj, walk, w, shadow);
        case 33: return intersection(obj, walk, w, shadow);
        case 34: return merge_children(obj, MergeOp::Overlay, walk, w, shadow);
        default: return nullptr;
    }
}

// A group under a shadow ray: opaque children first, since any of them
// before the light ends the search; then the children that let light
// through, filtering the sample or gathering their crossings. Children are
// slab-tested here, inline, before the call, since most of them miss.
Xing* shadow_group(Obj* group, const double* w) {
    for (Obj* c = group->children; c; c = c->next) {
        if (c->flags & (OBJ_UNHITTABLE | OBJ_TRANSMITTING)) continue;
        if (!slab_test(c)) continue;
        Xing* l = shadow_within_slabs(c, w);
        if (shadow_found) return l;
        if (!l) continue;
        // Drops crossings behind the origin; the first remaining one blocks the light only if it
        // is nearer than light_distance.
        clip_front(l);
        if (!l) continue;
        double t = l->t;
        release_xing(l);
        if (t < light_distance) {
            shadow_found = true;
            return nullptr;
        }
    }
    Xing* gathered = nullptr;
    Xing* last = nullptr;
    for (Obj* c = group->children; c; c = c->next) {
        if (!(c->flags & OBJ_TRANSMITTING) || (c->flags & OBJ_UNHITTABLE)) continue;
        if (!slab_test(c)) {
            last = nullptr;  // a miss is an empty list
            continue;
        }
        Xing* l = shadow_within_slabs(c, w);
        if (shadow_found) {
            release_xings(gathered);
            return l;
        }
        // When crossings are collected, every transmitting child's list is sorted into one list
        // instead of filtering the sample.
        if (collect_crossings) {
            if (l) gathered = sorted_merge(gathered, l);
            continue;
        }
        // Drops crossings within 1e-5 of the origin, so the surface the ray starts from does not
        // filter it again.
        while (l && l->t < 1e-5) {
            Xing* n = l->next;
            release_xing(l);
            l = n;
        }
        if (l) {
            transmission_to_light(l, w);
            if (shadow_found) return l;
        }
        last = l;
    }
    return collect_crossings ? gathered : last;
}

// Shades a crossing of a secondary ray (the order the camera sample uses).
Tnd* shade_found(Xing* y, const double origin[3], const double direction[3], const double* w, int32_t step) {
    // Part slot, shading slot and surface in that order, as the camera sample does, since each
    // step reads what the previous one set.
    y->slot = part_slot(y);
    void* slot = find_shading_slot(y);
    surface_at(y, y->hit_obj, slot, slot ? static_cast<RecordHead*>(slot)->flags : 0);
    // Nested nodes reached through shade_crossing see the reduced budget and the raised nesting;
    // both are restored before returning.
    depth_budget -= step;
    ++secondary_nesting;
    for (int i = 0; i < 3; ++i) {
        // The hit point is computed in eye space from t, which primitive_crossings keeps in
        // eye-space units.
        y->hit_point[i] = origin[i] + y->t * direction[i];
        y->hit_dir[i] = direction[i];
    }
    Lsp* samples = nullptr;
    if (y->hit_obj && y->hit_obj->light) light_samples(samples, y->hit_obj->light, y, w);
    Tnd* colour = shade_crossing(slot, y, samples, w);
    release_samples(samples);
    --secondary_nesting;
    depth_budget += step;
    return colour;
}

}  // namespace

// Children are sorted by slab entry. The search stops once the best hit lies before the next
// entry, because no later child can be nearer. Example: entries 2, 5 and 9 with a hit at 4 in the
// first child: the loop breaks at 5.
Xing* secondary_nearest_in_group(Obj* group) {
    Xing* entries = nullptr;
    for (Obj* c = group->children; c; c = c->next) {
        if (c->flags & OBJ_UNHITTABLE) continue;
        Xing* e = slab_entry(c);
        if (!e) continue;
        Xing** link = &entries;
        while (*link && (*link)->t < e->t) link = &(*link)->next;
        e->next = *link;
        *link = e;
    }
    Xing* best = nullptr;
    double best_t = 1e30;
    for (Xing* e = entries; e; e = e->next) {
        if (best_t < e->t) break;
        Xing* n = secondary_intersect(e->entered_obj);
        clip_front(n);
        if (!n) continue;
        if (n->t < best_t) {
            if (best) release_xing(best);
            best = n;
            best_t = n->t;
        } else {
            release_xing(n);
        }
    }
    release_xings(entries);
    return best;
}

Xing* secondary_intersect(Obj* obj) {
    int32_t k = obj->kind;
    // Kinds 0 to 29 are primitives and 30 is a group; a kept overlay is searched like a group only
    // while the ray is in air.
    if (k >= 0 && k < 30) return primitive_crossings(obj);
    if (k == 30 || (k == 34 && (obj->flags & OBJ_KEEP_OVERLAY) && ray_in_air)) return secondary_nearest_in_group(obj);
    return csg_node(obj, secondary_walk, nullptr, false);
}

Xing* shadow_within_slabs(Obj* obj, const double* w) {
    int32_t k = obj->kind;
    if (k >= 0 && k < 30) return primitive_crossings(obj);
    if (k == 30) return shadow_group(obj, w);
    return csg_node(obj, shadow_intersect, w, true);
}

Xing* shadow_intersect(Obj* obj, const double* w) {
    // Tests the slabs itself, which is why merge_children skips the slab test in shadow mode.
    if (!slab_test(obj)) return nullptr;
    return shadow_within_slabs(obj, w);
}

// ---- Fresnel and the indices ---------------------------------------------------------------------

double fresnel_reflectance(double c, double n) {
    // An index below 1 is inverted, so both sides of a surface give the same value. Subtracting
    // 0.999999999 rather than 1 keeps the root's argument positive when c is 0 and m is 1.
    // Example: c = 1, n = 1.5 gives s = 1.5, r = 0.2 and reflectance 0.04.
    double m = n < 1.0 ? 1.0 / n : n;
    double s = std::sqrt(c * c + m * m - 0.999999999);
    double r = (s - c) / (s + c);
    return r * r;
}

double refraction_ratio(Xing* x) {
    // A missing side or a missing refrind counts as index 1. Example: entering index 1.5 from air
    // gives 1.5, and leaving it gives 1/1.5.
    auto index = [x](Obj* o) { return scalar_or(o->refrind, x, 1.0); };
    Obj* E = x->entered_obj;
    Obj* L = x->left_obj;
    if (E && L) return index(E) / index(L);
    if (E) return index(E);
    if (L) return 1.0 / index(L);
    return 1.0;
}

// ---- the nodes ------------------------------------------------------------------------------------

Tnd* trace_secondary(Obj* tree, const double origin[3], const double direction[3], const double* weight,
                     int32_t step, Xing* from) {
    // Clearing primary_ray makes the slab tests use ray_origin and ray_direction, which
    // prepare_ray_slabs reads next.
    primary_ray = false;
    for (int i = 0; i < 3; ++i) {
        ray_origin[i] = origin[i];
        ray_direction[i] = direction[i];
    }
    prepare_ray_slabs();
    if (!tree || !slab_test(tree)) return background_colour();
    Xing* y = secondary_intersect(tree);
    clip_front(y);
    if (!y) return background_colour();
    double t = y->t;
    double w[3] = {weight[0], weight[1], weight[2]};
    enum { NONE, ABSORB, GLOW, HAZE } effect = NONE;
    double f[3] = {1, 1, 1};
    double h = 1.0;
    // The medium the ray travels through is the object it leaves at the crossing.
    Obj* M = y->left_obj;
    if (M && M->transcol) {
        double m[3];
        colour_of(M->transcol, from, nullptr, w, m);
        // A non-negative first component is absorption per unit length in decades: the factor is
        // exp(-ln10·t·m) = 10^(-t·m). Example: t = 2, m = 0.5 gives 0.1. Scaling the weight first
        // lets deeper rays see their reduced contribution.
        if (m[0] >= 0) {
            effect = ABSORB;
            for (int i = 0; i < 3; ++i) {
                f[i] = std::exp(-2.302585093 * t * m[i]);
                w[i] *= f[i];
            }
            // Nothing left to shade, so the neutral colour is returned, filtered.
            if (!(weight_sum(w) > 0.0)) {
                release_xing(y);
                Tnd* n = neutral_colour();
                n->x *= f[0];
                n->y *= f[1];
                n->z *= f[2];
                return n;
            }
        } else {
            // A negative first component is a glow: -t·m is added to the colour after shading.
            effect = GLOW;
            for (int i = 0; i < 3; ++i) f[i] = -t * m[i];
        }
    } else if (!M && rs.haze_distance < 1000000.0) {
        effect = HAZE;
        // Same decades law over haze_distance; the colour is then blended towards haze_colour by 1
        // - h.
        h = std::exp(-2.302585093 * t / rs.haze_distance);
        for (double& v : w) v *= h;
        if (!(weight_sum(w) > 0.0)) {
            release_xing(y);
            return temporary_tnd(rs.haze_colour.x, rs.haze_colour.y, rs.haze_colour.z);
        }
    }
    Tnd* colour = shade_found(y, origin, direction, w, step);
    switch (effect) {
        case HAZE:
            colour->x = h * colour->x + (1 - h) * rs.haze_colour.x;
            colour->y = h * colour->y + (1 - h) * rs.haze_colour.y;
            colour->z = h * colour->z + (1 - h) * rs.haze_colour.z;
            break;
        case ABSORB:
            colour->x *= f[0];
            colour->y *= f[1];
            colour->z *= f[2];
            break;
        case GLOW:
            colour->x += f[0];
            colour->y += f[1];
            colour->z += f[2];
            break;
        case NONE: break;
    }
    release_xing(y);
    return colour;
}

Tnd* shade_secondary_node(Slat* node, Xing* X, Lsp* samples, const double* W) {
    Lsp* own = nullptr;
    // A node's own light samples replace the inherited ones for this node only and are released at
    // the end.
    if (node->fourth_arg) {
        light_samples(own, node->fourth_arg, X, W);
        samples = own;
    }
    bool glass = node->code == CODE_GLASS;
    double w[3] = {W[0], W[1], W[2]};
    // The filter colour c and strength k scale the weight before tracing and the traced colour
    // afterwards. For glass the first argument is a reflectance mix rather than a strength.
    double c[3] = {1, 1, 1}, k = 1.0;
    if (node->second_arg) {
        colour_of(node->second_arg, X, samples, w, c);
        for (int i = 0; i < 3; ++i) w[i] *= c[i];
    }
    if (!glass && node->first_arg) {
        k = scalar_or(node->first_arg, X, 1.0);
        for (double& v : w) v *= k;
    }
    Tnd* traced;
    if (depth_budget < 1 || secondary_nesting >= kMaxNesting || !(weight_sum(w) > 0.0)) {
        traced = neutral_colour();
    } else {
        Obj* E = X->entered_obj;
        Obj* L = X->left_obj;
        Obj* in_air = static_cast<Obj*>(node->third_arg);
        // A ray that stays inside an object searches only its CSG tree; one going out into air
        // searches the tree of the third argument.
        Obj* inside = X->hit_obj ? X->hit_obj->csg_root : nullptr;
        const double* D = X->hit_dir;
        const double* N = X->normal;
        double cDN = dot(D, N);
        double mirror[3];
        // D mirrored about the normal N.
        for (int i = 0; i < 3; ++i) mirror[i] = D[i] - 2.0 * cDN * N[i];
        if (node->code == CODE_REFLECT) {
            ray_in_air = !L;
            Obj* tree = L ? inside : in_air;
            if (tree && (tree->flags & OBJ_UNHITTABLE))
                traced = background_colour();
            else
                traced = trace_secondary(tree, X->hit_point, mirror, w, rs.reflstep, X);
        } else {
            double eta = refraction_ratio(X);
            double kk = cDN * cDN + eta * eta - 1.0;
            double T[3];
            // kk of 0 or less is total internal reflection: there is no transmitted direction T,
            // and a non-glass node traces the mirror ray instead.
            if (kk > 0) {
                double s = std::sqrt(kk);
                if (cDN < 0) s = -s;
                for (int i = 0; i < 3; ++i) T[i] = (D[i] + (s - cDN) * N[i]) / eta;
            }
            if (!glass) {
                if (kk > 0) {
                    ray_in_air = !E;
                    traced = trace_secondary(E ? inside : in_air, X->hit_point, T, w, rs.refrstep, X);
                } else {
                    ray_in_air = !L;
                    traced = trace_secondary(L ? inside : in_air, X->hit_point, mirror, w, rs.reflstep, X);
                }
            } else {
                double R = 1.0;
                if (kk > 0) {
                    // The cosine is taken on the side of the denser medium.
                    double cF = 1.0 / eta < 1.0 ? std::fabs(cDN) : std::fabs(dot(T, N));
                    double F = fresnel_reflectance(cF, 1.0 / eta);
                    R = F;
                    if (node->first_arg) {
                        double m = scalar_or(node->first_arg, X, 0.0);
                        // m raises the Fresnel value towards full reflection. Example: F = 0.04
                        // and m = 0.5 give R = 0.52; m of 1 or more gives 1.
                        R = m < 1.0 ? F * (1.0 - m) + m : 1.0;
                    }
                }
                double wt[3], wr[3];
                for (int i = 0; i < 3; ++i) {
                    // The weight is split between the transmitted and reflected rays by R; each
                    // ray is traced only if its share is non-zero, and the two colours are blended
                    // by the same R.
                    wt[i] = w[i] * (1.0 - R);
                    wr[i] = w[i] * R;
                }
                Tnd* ct;
                if (kk > 0 && weight_sum(wt) > 0.0) {
                    ray_in_air = !E;
                    ct = trace_secondary(E ? inside : in_air, X->hit_point, T, wt, rs.refrstep, X);
                } else {
                    ct = neutral_colour();
                }
                Tnd* cr;
                if (weight_sum(wr) > 0.0) {
                    ray_in_air = !L;
                    cr = trace_secondary(L ? inside : in_air, X->hit_point, mirror, wr, rs.reflstep, X);
                } else {
                    cr = neutral_colour();
                }
                traced = temporary_tnd((1 - R) * ct->x + R * cr->x, (1 - R) * ct->y + R * cr->y,
                                       (1 - R) * ct->z + R * cr->z);
                release_result(ct);
                release_result(cr);
            }
        }
    }
    if (node->second_arg) {
        traced->x *= c[0];
        traced->y *= c[1];
        traced->z *= c[2];
    }
    if (!glass && node->first_arg) {
        traced->x *= k;
        traced->y *= k;
        traced->z *= k;
    }
    if (node->fourth_arg) release_samples(own);
    return traced;
}
