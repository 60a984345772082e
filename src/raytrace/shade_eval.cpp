/*
 * Evaluates the shading records attached to a ray's crossing into colours and scalars. shade_node
 * dispatches on a record's code. Constants come back as they stand, diffuse and specular terms sum
 * over light samples and are then scaled by their arguments, and secondary kinds go to
 * shade_secondary_node. Map nodes run through eval_shading_map, which first loads the surface
 * position into MapDomain. Computed results come from temporary_tnd and temporary_snd, so
 * colour_of, scalar_or and shade_crossing hand each one to release_result once its numbers are
 * copied. surface_at fills in a primitive's surface data after intersection and then applies any
 * bump map in the slot chain.
 */
#include "raytrace/shade_eval.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/map.h"
#include "core/startup.h"
#include "core/typetable.h"
#include "core/type_indices.h"
#include "pictures/picture_tape.h"
#include "numeric/numeric_values.h"
#include "raytrace/lights.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/secondary.h"
#include "raytrace/surface.h"

MapVisitor* shading_visitor = nullptr;

namespace {

// Every record here begins with a RecordHead, so its code can be read before the dispatchers know
// which concrete type the pointer holds.
int32_t code_of(const void* r) { return static_cast<const RecordHead*>(r)->code; }

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Tnd* as_tnd(void* r) { return static_cast<Tnd*>(r); }

// An unknown code is reported and answered with the neutral colour, so shading goes on rather than
// stopping.
Tnd* complain_colour(int32_t code) {
    std::printf("not existing triple type %8d\n", code);
    return neutral_colour();
}

// The object-space point of the crossing from its ray.
void object_point(const Xing* x, double p[3]) {
    // t is the ray parameter: origin (0,0,0), direction (1,0,0) and t = 2 give (2,0,0).
    for (int i = 0; i < 3; ++i) p[i] = x->ray_org[i] + x->t * x->ray_dir[i];
}

// m is read as three rows of four, the fourth entry of each row being the translation; an identity
// with m[3] = 5 moves (1,2,3) to (6,2,3).
void affine(const double* m, const double p[3], double out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
}

// A term's sum r times its colour (second argument) and its coefficient
// (first argument), each when present, as a temporary colour.
Tnd* scaled_term(Slat* s, Xing* x, Lsp* samples, const double* w, double (&r)[3]) {
    // The colour factor multiplies channel by channel and the scalar then multiplies all three;
    // with neither present the sum passes through. Example: r = (0.5,0.5,0.5), colour (1,0,0) and
    // k = 2 give (1,0,0).
    if (s->second_arg) {
        double c[3];
        colour_of(s->second_arg, x, samples, w, c);
        for (int i = 0; i < 3; ++i) r[i] *= c[i];
    }
    if (s->first_arg) {
        double k = scalar_or(s->first_arg, x, 1.0);
        for (double& v : r) v *= k;
    }
    return temporary_tnd(r[0], r[1], r[2]);
}

// The diffuse and specular terms; `samples` are the ones the term sums over.
Tnd* diffuse_term(Slat* s, Xing* x, Lsp* samples, const double* w) {
    double r[3] = {0, 0, 0};
    // The third argument, when present, is a base colour the light contributions add onto; a
    // sample of intensity 2, cosine 0.5 and colour (1,1,1) adds (1,1,1).
    if (s->third_arg) colour_of(s->third_arg, x, samples, w, r);
    for (Lsp* l = samples; l; l = l->next_sample)
        for (int i = 0; i < 3; ++i) r[i] += l->intensity * l->cosine * l->colour[i];
    return scaled_term(s, x, samples, w, r);
}

Tnd* specular_term(Slat* s, Xing* x, Lsp* samples, const double* w) {
    double r[3] = {0, 0, 0};
    // Without samples the term is black, and the exponent node is never evaluated.
    if (!samples) return temporary_tnd(0, 0, 0);
    // The exponent defaults to 30 when absent and is clamped to at least 1 below.
    double e = scalar_or(s->third_arg, x, 30.0);
    if (e < 1.0) e = 1.0;
    for (Lsp* l = samples; l; l = l->next_sample) {
        // Samples with a cosine that is not positive, NaN included, add nothing.
        if (!(l->cosine > 0)) continue;
        double R[3];
        // R is the sample direction mirrored about the normal using the stored cosine; its
        // alignment with hit_dir sets the highlight's strength.
        for (int i = 0; i < 3; ++i) R[i] = l->direction[i] - 2.0 * l->cosine * x->normal[i];
        double c = dot(R, x->hit_dir);
        // Alignments at or below 0.2 are cut off. Above it, c = 0.9 with e = 30 weighs the sample
        // by about 0.042 times its intensity.
        if (c > 0.2) {
            double f = std::pow(c, e) * l->intensity;
            for (int i = 0; i < 3; ++i) r[i] += f * l->colour[i];
        }
    }
    return scaled_term(s, x, samples, w, r);
}

}  // namespace

// ---- temporaries -----------------------------------------------------------------------

Tnd* temporary_tnd(double x, double y, double z) {
    // The code and the temporary flag are set on every take, because release_result routes the
    // record back to its pool by them.
    Tnd* t = new_tnd(x, y, z);
    t->code = CODE_COLOUR;
    t->flags = RECORD_TEMPORARY;
    return t;
}

Snd* temporary_snd(double value) {
    Snd* s = new_snd(value);
    s->code = CODE_SCALAR;
    s->flags = RECORD_TEMPORARY;
    return s;
}

void release_result(void* record) {
    auto* h = static_cast<RecordHead*>(record);
    // Tree constants lack the flag and null is ignored, so any evaluation result may be passed
    // here. Clearing the flag keeps a record that new_tnd or new_snd later takes as a constant
    // from being seen as temporary.
    if (!h || !(h->flags & RECORD_TEMPORARY)) return;
    h->flags = 0;
    // Each code goes back to its own pool; a record with any other code is left where it is.
    if (h->code == CODE_COLOUR)
        give_back_record(tnd_pool, h);
    else if (h->code == CODE_SCALAR)
        give_back_record(snd_pool, h);
    else if (h->code == 5)
        give_back_record(lsp_pool, h);
}

// ---- Map nodes ---------------------------------------------------------------------------

void eval_shading_map(Slat* node, Xing* x, unsigned char* buf, const double* point) {
    // buf is zeroed first, so a node without a Map, or a result shorter than 32 bytes, reads as
    // zeros in the rest.
    MapNode* m = node->map;
    std::memset(buf, 0, 32);
    if (!m) return;
    // The 3D position is loaded only for Maps that depend on it. An explicit point wins; otherwise
    // the hit point is taken into the owner object's space through its inverse matrix, or used as
    // is when there is none.
    if (m->dependency_flags & DEP_POSITION3) {
        double p[3];
        if (point) {
            std::memcpy(p, point, sizeof p);
        } else {
            auto* owner = static_cast<Obj*>(node->third_arg);
            if (owner && owner->inverse_matrix)
                affine(owner->inverse_matrix->m, x->hit_point, p);
            else
                std::memcpy(p, x->hit_point, sizeof p);
        }
        MapDomain.position3.x = p[0];
        MapDomain.position3.y = p[1];
        MapDomain.position3.z = p[2];
    }
    // The surface parameters go into the shared MapDomain every time, because the Map reads its
    // position from there rather than from an argument.
    MapDomain.position2.x = x->param_u;
    MapDomain.position2.y = x->param_v;
    // When eval_map_if_needed does not fill buf, the Map is run in full and at most 32 bytes of
    // its result are copied.
    if (!eval_map_if_needed(m, buf, shading_visitor, renderer_interpreter)) {
        run_map_evaluator(m, shading_visitor, renderer_interpreter);
        int size = type_size(m->result_type);
        std::memcpy(buf, m->result_buffer, size < 32 ? size : 32);
    }
}

// ---- the evaluators ------------------------------------------------------------------------

Snd* scalar_node_value(void* node, Xing* x) {
    // A scalar constant is returned itself. A scalar Map yields a new temporary, and any other
    // code prints a message and yields a temporary zero, so the caller always gets a record to
    // release.
    int32_t code = code_of(node);
    if (code == CODE_SCALAR) return static_cast<Snd*>(node);
    if (code == CODE_SCALAR_MAP) {
        unsigned char buf[32];
        eval_shading_map(static_cast<Slat*>(node), x, buf);
        double v;
        std::memcpy(&v, buf, sizeof v);
        return temporary_snd(v);
    }
    std::printf("not existing single type %8d\n", code);
    return temporary_snd(0.0);
}

double scalar_or(void* node, Xing* x, double absent) {
    if (!node) return absent;
    // The value is copied before the release, since a temporary record goes back to its pool
    // there.
    Snd* s = scalar_node_value(node, x);
    double v = s->value;
    release_result(s);
    return v;
}

void colour_of(void* node, Xing* x, Lsp* samples, const double* weight, double out[3]) {
    // The channels are copied before the release, so the caller is left holding no record.
    Tnd* t = shade_node(node, x, samples, weight);
    out[0] = t->x;
    out[1] = t->y;
    out[2] = t->z;
    release_result(t);
}

Tnd* shade_node(void* node, Xing* x, Lsp* samples, const double* weight) {
    // A null node shades as the neutral colour.
    if (!node) return neutral_colour();
    int32_t code = code_of(node);
    auto* s = static_cast<Slat*>(node);
    switch (code) {
        case CODE_COLOUR: return as_tnd(node);
        case CODE_DIFFUSE:
        case CODE_SPECULAR: {
            // A term with lights of its own sums over those instead.
            Lsp* own = nullptr;
            if (s->fourth_arg) {
                light_samples(own, s->fourth_arg, x, weight);
                samples = own;
            }
            Tnd* r = code == CODE_DIFFUSE ? diffuse_term(s, x, samples, weight) : specular_term(s, x, samples, weight);
            // own is released only when it was built here; the caller's samples are never released
            // by this case.
            if (s->fourth_arg) release_samples(own);
            return r;
        }
        case CODE_REFLECT:
        case CODE_REFRACT:
        case CODE_GLASS: return shade_secondary_node(s, x, samples, weight);
        case CODE_COLOUR_MAP: {
            unsigned char buf[32];
            eval_shading_map(s, x, buf);
            double c[3];
            std::memcpy(c, buf, sizeof c);
            return temporary_tnd(c[0], c[1], c[2]);
        }
        // A bump map adds no colour; it acts through surface_at instead.
        case CODE_BUMP_MAP: return temporary_tnd(0, 0, 0);
        default: return complain_colour(code);
    }
}

void* part_slot(const Xing* x) {
    // A part outside 0..5, or a crossing without a hit object, gives no slot.
    if (!x->hit_obj || x->part < 0 || x->part > 5) return nullptr;
    return x->hit_obj->part_slots[x->part];
}

void* find_shading_slot(Xing* x) {
    // The order of the tests sets precedence: explicit slot, then the entered object's base
    // shading, then the left object's oshad, then the hit object's part slot.
    if (x->slot) return x->slot;
    if (x->entered_obj) return x->entered_obj->base_shading;
    if (x->left_obj) return x->left_obj->oshad;
    if (x->hit_obj) return part_slot(x);
    // As the pools' failures: the render cannot go on.
    std::printf("NO SHADE FOUND !!\n");
    zq_exit(1);
}

Tnd* shade_crossing(void* slot, Xing* x, Lsp* samples, const double* weight) {
    // A missing slot prints a message and shades as a dim grey of 0.1 per channel, so the pixel is
    // still drawn.
    if (!slot) {
        std::printf("NO SHADE ON SURFACE !\n");
        return temporary_tnd(0.1, 0.1, 0.1);
    }
    Tnd* r = shade_node(slot, x, samples, weight);
    // A constant first result is copied into a temporary, so the sums below never change a
    // constant of the tree.
    if (!(r->flags & RECORD_TEMPORARY)) r = temporary_tnd(r->x, r->y, r->z);
    // Every further record of the chain is added channel by channel: (0.2,0.1,0) plus
    // (0.1,0.1,0.1) gives (0.3,0.2,0.1).
    for (void* n = static_cast<RecordHead*>(slot)->next; n; n = static_cast<RecordHead*>(n)->next) {
        Tnd* t = shade_node(n, x, samples, weight);
        r->x += t->x;
        r->y += t->y;
        r->z += t->z;
        release_result(t);
    }
    return r;
}

Tnd* background_colour() {
    // Only the primary ray sees the background, taken from its map when enabled and present, else
    // the fixed colour; every other ray sees the neutral colour.
    if (!primary_ray) return neutral_colour();
    if (rs.use_background_map && rs.background_map) {
        double c[3];
        background_map_colour(c);
        return temporary_tnd(c[0], c[1], c[2]);
    }
    return temporary_tnd(rs.background.x, rs.background.y, rs.background.z);
}

Tnd* neutral_colour() { return temporary_tnd(rs.neutral.x, rs.neutral.y, rs.neutral.z); }

// ---- bump maps -------------------------------------------------------------------------------

int32_t bump_offset(double& a, double& b, double& c, void* chain, Xing* x, Obj* obj) {
    // a and b are zeroed on entry so every return leaves them defined; c is written only for a
    // Real3 result.
    a = b = 0.0;
    Slat* bump = nullptr;
    // Only the first bump map in the chain counts.
    for (void* n = chain; n; n = static_cast<RecordHead*>(n)->next)
        if (code_of(n) == CODE_BUMP_MAP) {
            bump = static_cast<Slat*>(n);
            break;
        }
    if (!bump || !bump->map) return 0;
    double p[3], where[3];
    object_point(x, p);
    auto* owner = static_cast<Obj*>(bump->third_arg);
    // For a bump owned by another object, the point goes into eye space through obj's matrix and
    // then into the owner's space through its inverse. Otherwise the object-space point is used
    // unchanged.
    if (owner && owner != obj && owner->inverse_matrix && obj->matrix) {
        double eye[3];
        affine(obj->matrix->m, p, eye);
        affine(owner->inverse_matrix->m, eye, where);
    } else {
        std::memcpy(where, p, sizeof where);
    }
    unsigned char buf[32];
    eval_shading_map(bump, x, buf, where);
    // A Real3 result is an absolute vector and returns 1. A Complex result gives a tangent pair,
    // read as modulus and angle when polar: re = 2 and im = π/2 give (0, 2).
    if (bump->map->result_type == Real3typ) {
        double v[3];
        std::memcpy(v, buf, sizeof v);
        a = v[0];
        b = v[1];
        c = v[2];
        return 1;
    }
    if (bump->map->result_type == Complextyp) {
        Complex z;
        std::memcpy(&z, buf, sizeof z);
        if (z.polar) {
            a = z.re * std::cos(z.im);
            b = z.re * std::sin(z.im);
        } else {
            a = z.re;
            b = z.im;
        }
    }
    return 0;
}

// The first kind of the family whose intersection routine serves `kind`:
// the parts of a crossing count from there, so that a kind intersected as a
// cylinder, cone, cube, extrusion or patch list gets that shape's surfaces.
static int32_t surface_base_kind(int32_t kind) {
    // Kinds 22 to 25 pair up by clearing the low bit, so 23 gives 22 and 25 gives 24; any kind not
    // listed is its own base.
    if (kind == 0 || (kind >= 26 && kind < 50)) return 0;
    if (kind >= 1 && kind <= 3) return 1;
    if (kind == 4 || kind == 5) return 4;
    if (kind >= 6 && kind <= 11) return 6;
    if (kind >= 13 && kind <= 15) return 13;
    if (kind >= 22 && kind <= 25) return kind & ~1;
    return kind;
}

void surface_at(Xing* x, Obj* obj, void* chain, int32_t needs) {
    // The routine index is the family base plus the part, so part 2 of a kind between 6 and 11
    // uses routine 8. Without an object or a routine nothing is computed.
    SurfaceFn f = obj ? surface_routine(surface_base_kind(obj->kind) + x->part) : nullptr;
    if (!f) return;
    SurfaceFrame frame;
    f(x, obj, needs, &frame);
    if (needs & NEED_BUMP) {
        // c starts at zero because bump_offset writes it only for an absolute vector; the frame
        // filled by the surface routine is what apply_bump orients the offset with.
        double a, b, c = 0.0;
        bool absolute = bump_offset(a, b, c, chain, x, obj) == 1;
        apply_bump(x, obj, frame, a, b, c, absolute);
    }
}
