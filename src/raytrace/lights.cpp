/*
 * Turns a chain of light records into samples (Lsp) seen from one hit point, testing shadows along
 * the way. light_samples sets the shared state a shadow test reads: light_distance,
 * current_sample, ray_origin and ray_direction. shadow_ray_blocked and area_light_visibility then
 * trace the light's tree and pass any crossings to transmission_to_light. That function scales the
 * current sample's colour and intensity for each transmitting surface and medium, or sets
 * shadow_found. An area light repeats this over up to 19 rays aimed across the light's visible
 * disc.
 */
#include "raytrace/lights.h"

#include <array>
#include <cmath>

#include "raytrace/crossings.h"
#include "raytrace/scene.h"
#include "raytrace/secondary.h"
#include "raytrace/shade_eval.h"

namespace {

void init_lsp(void* r) { static_cast<Lsp*>(r)->code = 5; }

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Lsp* new_sample() {
    Lsp* s = static_cast<Lsp*>(take_record(lsp_pool));
    s->next = nullptr;
    s->code = 5;
    s->flags = RECORD_TEMPORARY;
    s->next_sample = nullptr;
    s->cosine = s->intensity = s->radius = 0.0;
    for (int i = 0; i < 3; ++i) s->colour[i] = s->direction[i] = 0.0;
    return s;
}

// Drops the leading crossings closer than 1e-5 (the surface the ray starts
// on).
void drop_near(Xing*& list) {
    // Unlike clip_front, the crossings after the near ones are kept, because every surface up to
    // the light matters.
    while (list && list->t < 1e-5) {
        Xing* n = list->next;
        release_xing(list);
        list = n;
    }
}

// The light's position: a colour node, or a spot standing for its own
// position (returned through `spot`).
void light_position(void* node, Xing* x, const double* w, Slat*& spot, double p[3]) {
    spot = nullptr;
    // A spot wraps the position node in third_arg; the spot itself is handed back for its cone.
    if (node && static_cast<RecordHead*>(node)->code == CODE_SPOT) {
        spot = static_cast<Slat*>(node);
        node = spot->third_arg;
    }
    colour_of(node, x, nullptr, w, p);
}

void light_colour(Slat* light, Xing* x, const double* w, double out[3]) {
    if (light->second_arg)
        colour_of(light->second_arg, x, nullptr, w, out);
    else
        out[0] = out[1] = out[2] = 1.0;
}

// The medium's colour m at y; false when it does not absorb (none, or a
// glowing medium).
bool absorbing(void* medium, Xing* y, const double* w, double m[3]) {
    if (!medium) return false;
    colour_of(medium, y, nullptr, w, m);
    return m[0] >= 0;
}

void* transcol_of(Obj* o) { return o ? o->transcol : nullptr; }

// The slot of a crossing on a shadow ray: every crossing finds one in a
// converted scene.
void* shadow_slot(Xing* y) {
    if (void* s = part_slot(y)) return s;
    if (y->entered_obj) return y->entered_obj->base_shading;
    if (y->left_obj) return y->left_obj->oshad;
    return nullptr;
}

bool shadow_ray_blocked(Obj* tree, const double* w) {
    // Cleared first because shadow_within_slabs may set it when it meets something opaque. A ray
    // that misses the tree's slabs, or meets only its starting surface, is unblocked.
    shadow_found = false;
    primary_ray = false;
    prepare_ray_slabs();
    if (!slab_test(tree)) return false;
    Xing* list = shadow_within_slabs(tree, w);
    if (shadow_found) {
        release_xings(list);
        return true;
    }
    drop_near(list);
    if (!list) return false;
    double copy[3] = {w[0], w[1], w[2]};
    transmission_to_light(list, copy);
    return shadow_found;
}

// ---- fixed tables of the area sampling -----------------------------------------------------

const float kPatternX[19] = {0,     0.866f, 0,      -0.866f, -0.866f, 0,      0.866f, 0.866f, 0.433f, -0.433f,
                             -0.866f, -0.433f, 0.433f, 0.433f, 0,      -0.433f, -0.433f, 0,    0.433f};
// With kPatternX: the centre, then six points at radius 1 at 30° + k·60°, six at radius about
// 0.866 at k·60°, and six at radius 0.5 at 30° + k·60°. The first six samples are the centre and
// five points of the outer ring.
const float kPatternY[19] = {0,     0.5f, 1,     0.5f, -0.5f, -1,     -0.5f, 0,     0.75f, 0.75f,
                             0,     -0.75f, -0.75f, 0.25f, 0.5f, 0.25f, -0.25f, -0.5f, -0.25f};

// a and b are the cosine and sine of a rotation, and j an offset, for each of the 256 counter
// values.
struct AreaTables {
    std::array<float, 256> a, b, j;
};

double five_decimals(double v) { return std::round(v * 100000.0) / 100000.0; }

// The first entries are fixed; the rest come from a linear congruential
// generator (x' = 1103515245·x + 12345 mod 2^31, seed 21): each rotation is
// the cosine and sine of the angle 2π·x/2^31, each offset (x/2^31 − 0.5)
// scaled into −0.49999 … 0.49999, all rounded to five decimals and stored
// as floats. Every build and every run samples alike.
const AreaTables& area_tables() {
    // Built once, on first use, as a function-local static.
    static const AreaTables tables = [] {
        AreaTables t{};
        const double a0[4] = {-0.51387, 0.53453, -0.70223, -0.12470};
        const double b0[4] = {-0.85787, -0.84515, -0.71195, -0.99219};
        const double j0[4] = {-0.01387, 0.32427, 0.19137, -0.03453};
        uint32_t x = 21;
        auto next = [&x] {
            // After 32-bit wraparound the mask still gives the value mod 2^31, since 2^31 divides
            // 2^32.
            x = (1103515245u * x + 12345u) & 0x7FFFFFFFu;
            return x / 2147483648.0;
        };
        for (int i = 0; i < 256; ++i) {
            if (i < 4) {
                t.a[i] = static_cast<float>(a0[i]);
                t.b[i] = static_cast<float>(b0[i]);
                t.j[i] = static_cast<float>(j0[i]);
                continue;
            }
            // Each generated entry draws two values, the angle first and then the offset.
            double angle = 6.283185307179586 * next();
            t.a[i] = static_cast<float>(five_decimals(std::cos(angle)));
            t.b[i] = static_cast<float>(five_decimals(std::sin(angle)));
            t.j[i] = static_cast<float>(five_decimals((next() - 0.5) * 0.99998));
        }
        return t;
    }();
    return tables;
}

}  // namespace

RecordPool lsp_pool{"LSP", sizeof(Lsp), 10, init_lsp, nullptr, 0};
bool shadow_found = false;
double light_distance = 0.0;
Lsp* current_sample = nullptr;
bool collect_crossings = false;
uint32_t area_call_counter = 0;

const float* area_table_a() { return area_tables().a.data(); }
const float* area_table_b() { return area_tables().b.data(); }
const float* area_table_j() { return area_tables().j.data(); }

void release_samples(Lsp* list) {
    while (list) {
        Lsp* n = list->next_sample;
        release_result(list);
        list = n;
    }
}

// theta is the angle between the spot's axis (fourth_arg) and −L, the direction from the light to
// the point, as a fraction of π. The clamp keeps acos defined under rounding. width (default 0.5)
// is the cone's half-angle in the same units and e (default 1e-6) is the exponent. For example,
// width 0.5, a point 45° off axis and e 1 give theta 0.25 and cos(π/4) ≈ 0.707. With the default e
// the factor is close to 1 anywhere inside the cone.
double spot_factor(const double L[3], Slat* spot, const double* w) {
    double a[3];
    colour_of(spot->fourth_arg, nullptr, nullptr, w, a);
    double q = std::fmax(-1.0, std::fmin(1.0, dot(a, L)));
    double theta = std::acos(-q) / 3.141592653589793;
    double width = scalar_or(spot->first_arg, nullptr, 0.5);
    double e = scalar_or(spot->second_arg, nullptr, 1e-6);
    if (theta / width < 1.0) return std::pow(std::cos(theta / width * 3.141592653589793 / 2.0), e);
    return 0.0;
}

// Each sample is pushed on the front of out, so samples come in reverse chain order.
void light_samples(Lsp*& out, void* chain, Xing* x, const double* W) {
    for (void* n = chain; n; n = static_cast<RecordHead*>(n)->next) {
        auto* light = static_cast<Slat*>(n);
        int32_t code = light->code;
        // Code 0xdc00 takes no direction and no shadow; its sample is marked by cosine −1 and a
        // negated intensity.
        if (code == 0xdc00) {
            Lsp* s = new_sample();
            s->cosine = -1.0;
            light_colour(light, x, W, s->colour);
            s->intensity = -scalar_or(light->first_arg, x, 1.0);
            s->next_sample = out;
            out = s;
            continue;
        }
        // Codes 0xa000, 0xcc00 and 0xd000 cast shadows; 0x9c00, 0xc400 and 0xc800 do not. 0x9c00
        // and 0xa000 fall off with d², 0xc800 and 0xd000 with d, and the other two not at all. Any
        // other code is skipped.
        bool shadows = code == 0xa000 || code == 0xcc00 || code == 0xd000;
        if (!shadows && code != 0x9c00 && code != 0xc400 && code != 0xc800) continue;
        Lsp* s = new_sample();
        Slat* spot;
        double p[3], v[3];
        light_position(light->third_arg, x, W, spot, p);
        for (int i = 0; i < 3; ++i) v[i] = p[i] - x->hit_point[i];
        s->cosine = dot(v, x->normal);
        // A light on or behind the surface's tangent plane, or a NaN cosine, gives no sample.
        if (!(s->cosine > 0)) {
            release_result(s);
            continue;
        }
        double d = std::sqrt(dot(v, v));
        // Shared with transmission_to_light and area_light_visibility, which read it rather than
        // take a parameter.
        light_distance = d;
        for (int i = 0; i < 3; ++i) s->direction[i] = v[i] / d;
        light_colour(light, x, W, s->colour);
        s->intensity = scalar_or(light->first_arg, x, 1.0);
        bool keep = true;
        if (shadows) {
            current_sample = s;
            s->radius = scalar_or(light->radius, x, 0.0);
            for (int i = 0; i < 3; ++i) ray_direction[i] = s->direction[i];
        }
        if (spot) s->intensity *= spot_factor(s->direction, spot, W);
        if (code == 0xc800 || code == 0xd000) s->intensity /= d;
        if (code == 0x9c00 || code == 0xa000) s->intensity /= d * d;
        if (shadows) {
            double ws[3];
            double sum = 0;
            for (int i = 0; i < 3; ++i) {
                ws[i] = s->intensity * W[i] * s->colour[i];
                sum += std::fabs(ws[i]);
            }
            // A light whose weighted contribution is zero, for example outside a spot's cone, is
            // kept without casting any shadow ray.
            if (sum > 0.0) {
                for (int i = 0; i < 3; ++i) ray_origin[i] = x->hit_point[i];
                // A light with no fourth_arg tree is never shadowed. A point light casts one ray;
                // a light with a positive radius is sampled as a sphere.
                auto* tree = static_cast<Obj*>(light->fourth_arg);
                // A radius not above 0 (or NaN) is a point light.
                if (!(s->radius > 0.0))
                    keep = !tree || !shadow_ray_blocked(tree, W);
                else
                    keep = !tree || area_light_visibility(1.0 / d, tree, W, ws) == 1;
            }
        }
        if (!keep) {
            release_result(s);
            continue;
        }
        // The cosine was taken with the unnormalised v, so dividing by d measures it against the
        // unit direction.
        s->cosine /= d;
        s->next_sample = out;
        out = s;
    }
}

void transmission_to_light(Xing*& list, const double* w) {
    // S is the sample that light_samples published, and it is scaled in place.
    double d = light_distance;
    Lsp* S = current_sample;
    // Anything opaque before the light blocks it.
    for (Xing* y = list; y && y->t < d; y = y->next) {
        void* slot = shadow_slot(y);
        if (!slot || !(static_cast<RecordHead*>(slot)->flags & SLOT_TRANSMITS)) {
            shadow_found = true;
            release_xings(list);
            list = nullptr;
            return;
        }
    }
    double prev = 0.0;
    // The first segment's medium is the object the first crossing leaves; each later segment's
    // medium is the object its ending crossing leaves.
    void* medium = list ? transcol_of(list->left_obj) : nullptr;
    Xing* y = list;
    bool inside = true;  // the light lies before the crossing the walk stopped at
    for (; y && y->t < d; y = y->next) {
        y->slot = part_slot(y);
        void* slot = shadow_slot(y);
        for (int i = 0; i < 3; ++i) {
            y->hit_point[i] = ray_origin[i] + y->t * ray_direction[i];
            y->hit_dir[i] = ray_direction[i];
        }
        int32_t needs = slot ? static_cast<RecordHead*>(slot)->flags >> 1 : 0;
        surface_at(y, y->hit_obj, slot, needs);
        Slat* n = nullptr;
        // The first refract or glass record in the slot chain decides; a transmitting surface
        // without one still blocks.
        for (void* k = slot; k; k = static_cast<RecordHead*>(k)->next) {
            int32_t code = static_cast<RecordHead*>(k)->code;
            if (code == CODE_REFRACT || code == CODE_GLASS) {
                n = static_cast<Slat*>(k);
                break;
            }
        }
        if (!n) {
            shadow_found = true;
            release_xings(list);
            list = nullptr;
            return;
        }
        if (n->second_arg) {
            double c[3];
            colour_of(n->second_arg, y, nullptr, w, c);
            for (int i = 0; i < 3; ++i) S->colour[i] *= c[i];
        }
        double m[3];
        if (absorbing(medium, y, w, m))
            for (int i = 0; i < 3; ++i) S->colour[i] *= std::exp(2.302585093 * (prev - y->t) * m[i]);
        if (n->code == CODE_REFRACT && n->first_arg) S->intensity *= scalar_or(n->first_arg, y, 1.0);
        if (n->code == CODE_GLASS) {
            double c = std::fabs(dot(ray_direction, y->normal));
            double F = fresnel_reflectance(c, refraction_ratio(y));
            if (!n->first_arg) {
                S->intensity *= 1.0 - F;
            } else {
                double k = scalar_or(n->first_arg, y, 0.0);
                // With k below 1 the factor is (1 − F)(1 − k); for example, F 0.04 and k 0.5 keep
                // 0.48. A k of 1 or more blocks all light.
                S->intensity *= k < 1.0 ? 1.0 - (F * (1.0 - k) + k) : 0.0;
            }
        }
        prev = y->t;
        if (!y->next) {
            inside = false;  // beyond the last crossing, in air
            break;
        }
        medium = transcol_of(y->next->left_obj);
    }
    // If the walk stopped at a crossing at or past the light, the light lies inside that
    // crossing's left object, and absorption runs from prev to d. y's hit point is set because the
    // medium's colour is read there. If no crossing comes before the light, the whole span from 0
    // to d uses the first crossing's medium.
    if (inside && y) {
        for (int i = 0; i < 3; ++i) y->hit_point[i] = ray_origin[i] + y->t * ray_direction[i];
        double m[3];
        if (absorbing(medium, y, w, m))
            for (int i = 0; i < 3; ++i) S->colour[i] *= std::exp(2.302585093 * (prev - d) * m[i]);
    }
    release_xings(list);
    list = nullptr;
}

// For a unit D, e1 and e2 are unit vectors perpendicular to D and to each other, with e2 = e1 × D.
// With D along ±x they are the y and z axes.
void area_light_basis(const float D[3], float e1[3], float e2[3]) {
    float m = std::sqrt(D[1] * D[1] + D[2] * D[2]);
    if (m == 0.0f) {
        e1[0] = 0, e1[1] = 1, e1[2] = 0;
        e2[0] = 0, e2[1] = 0, e2[2] = 1;
        return;
    }
    e1[0] = 0, e1[1] = D[2] / m, e1[2] = -D[1] / m;
    e2[0] = m, e2[1] = -D[0] * D[1] / m, e2[2] = -D[0] * D[2] / m;
}

int32_t area_light_visibility(double inv, Obj* tree, const double* W, const double* ws) {
    Lsp* S = current_sample;
    double d = light_distance;
    float R = static_cast<float>(S->radius);
    // On or inside the light's sphere there is no cone to sample: the light
    // is seen whole.
    if (!(R < d)) return 1;
    // s is the sine of the cone's half-angle. r and h are the radius and distance of the circle
    // where rays from the point touch the sphere, so sample rays aim across that disc. For
    // example, R 1 and d 2 give s 0.5, r ≈ 0.866 and h 1.5.
    float s = R * static_cast<float>(inv);
    float r = R * std::sqrt(1.0f - s * s);
    float h = static_cast<float>(d) - s * R;
    float D[3] = {static_cast<float>(ray_direction[0]), static_cast<float>(ray_direction[1]),
                  static_cast<float>(ray_direction[2])};
    float e1[3], e2[3];
    area_light_basis(D, e1, e2);
    // Advances once per call modulo 256, so successive calls take a new rotation (k0) and jitter
    // (k1) in a fixed sequence.
    uint32_t k0 = area_call_counter;
    area_call_counter = (area_call_counter + 1) & 255;
    uint32_t k1 = area_call_counter;
    const float *A = area_table_a(), *B = area_table_b(), *J = area_table_j();
    collect_crossings = true;
    primary_ray = false;
    double I0 = S->intensity, C0[3] = {S->colour[0], S->colour[1], S->colour[2]};
    double sum_i = 0, sum_c[3] = {0, 0, 0};
    int blocked = 0, lit = 0;
    int32_t result = 1;
    for (int i = 0; i < 19; ++i) {
        // Jittered by half a table offset, with the two axes read 128 entries apart, then mapped
        // by the cosine–sine pair at k0, a map that keeps lengths.
        float u = kPatternX[i] + J[k1] / 2, v = kPatternY[i] + J[(k1 + 128) & 255] / 2;
        float a = r * (u * A[k0] + v * B[k0]);
        float b = r * (u * B[k0] - v * A[k0]);
        for (int c = 0; c < 3; ++c) ray_direction[c] = D[c] + (a * e1[c] + b * e2[c]) / h;
        shadow_found = false;
        prepare_ray_slabs();
        // A ray that misses the slabs, or meets only its starting surface, counts as neither
        // blocked nor lit and reaches the light unchanged.
        if (slab_test(tree)) {
            Xing* list = shadow_within_slabs(tree, W);
            if (shadow_found) {
                release_xings(list);
                ++blocked;
            } else {
                drop_near(list);
                if (list) {
                    double copy[3] = {ws[0], ws[1], ws[2]};
                    transmission_to_light(list, copy);
                    if (shadow_found) {
                        ++blocked;
                    } else {
                        ++lit;
                        sum_i += S->intensity;
                        for (int c = 0; c < 3; ++c) sum_c[c] += S->colour[c];
                    }
                    // transmission_to_light scales S in place, so each sample starts again from
                    // the light's own values.
                    S->intensity = I0;
                    for (int c = 0; c < 3; ++c) S->colour[c] = C0[c];
                }
            }
        }
        // After six samples: all six blocked drops the light, and none touching anything keeps it
        // unchanged. All six passing through transmitting surfaces takes their mean. Mixed results
        // go on to all 19 samples.
        if (i == 5) {
            if (blocked == 6) {
                result = 0;
                break;
            }
            if (blocked == 0 && lit == 0) break;
            if (blocked == 0 && lit == 6) {
                S->intensity = sum_i / 6;
                for (int c = 0; c < 3; ++c) S->colour[c] = sum_c[c] / 6;
                break;
            }
        }
        if (i == 18) {
            if (lit > 0) {
                // Clear and blocked samples count at the original values, and the blocked share
                // then dims only the intensity. For example, 5 blocked, 4 lit averaging half of I0
                // and 10 clear give (15 + 2)/19 · I0 ≈ 0.895 · I0, which times 14/19 is about
                // 0.659 · I0.
                S->intensity = ((19 - lit) * I0 + sum_i) / 19;
                for (int c = 0; c < 3; ++c) S->colour[c] = ((19 - lit) * C0[c] + sum_c[c]) / 19;
            }
            S->intensity *= (19.0 - blocked) / 19.0;
        }
    }
    collect_crossings = false;
    return result;
}
