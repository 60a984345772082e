/*
 * Computes what shading needs at a crossing of a primitive: the local hit point, the surface
 * parameters u and v and the unit eye-space normal, each only when the needs bits ask for it. A
 * routine takes the point as ray_org + t·ray_dir for the axes it uses and builds an object-space
 * frame whose normal faces the side the ray comes in from, negated on an exit. finish turns that
 * normal into eye space and, with NEED_BUMP, copies the frame out so apply_bump can tilt the
 * normal later. surface_routine picks the routine for a surface index.
 */
#include "raytrace/surface.h"

#include <cmath>

#include "raytrace/mesh_prim.h"
#include "raytrace/scene.h"

namespace {

constexpr double inv_two_pi = 0.15915494309;
constexpr double inv_pi = 0.31830988618;
constexpr double inv_sqrt2 = 0.70710678118;

void set3(double* v, double a, double b, double c) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
}

double coordinate(const Xing* x, int axis) {
    return x->ray_org[axis] + x->t * x->ray_dir[axis];
}

// The hit point from the ray, for the axes whose bit is set in `axes`.
void hit_from_ray(Xing* x, int axes) {
    // Bit 1 is x, 2 is y, 4 is z: axes 3 sets x and y only.
    if (axes & 1) x->local_x = coordinate(x, 0);
    if (axes & 2) x->local_y = coordinate(x, 1);
    if (axes & 4) x->local_z = coordinate(x, 2);
}

// T1 and T2 of a normal that is taken as unit length; the square root is
// held at 0 for a normal that is slightly longer than 1 (the ball's normal is
// the hit point, not renormalised).
void tangent_pair(const double* n, SurfaceFrame* f) {
    // For n = (1, 0, 0) this gives ea = (0, -1, 0) and eb = (0, 0, 1).
    set3(f->ea, n[1], -n[0], 0.0);
    set3(f->eb, -n[0] * n[2], -n[1] * n[2], std::sqrt(std::fmax(0.0, 1.0 - n[2] * n[2])));
}

// Steps 2 and 3 of every routine once the object-space normal (facing the
// incoming side) and its tangents are known.
void finish(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame, const SurfaceFrame& f) {
    // The normal is always written; the frame is copied only when a bump is requested and a frame
    // pointer is given.
    normal_to_eye(obj, f.n, x->normal);
    if ((needs & NEED_BUMP) && frame) *frame = f;
}

bool wants_normal(int32_t needs) { return needs & (NEED_NORMAL | NEED_BUMP); }

// A cap or cube face: fixed outward axis `n` and tangents, negated axis when
// the crossing leaves the object.
void flat_face(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame, const double n[3], const double ea[3],
               const double eb[3]) {
    if (!wants_normal(needs)) return;
    SurfaceFrame f;
    double s = x->is_entry ? 1.0 : -1.0;
    set3(f.n, s * n[0], s * n[1], s * n[2]);
    set3(f.ea, ea[0], ea[1], ea[2]);
    set3(f.eb, eb[0], eb[1], eb[2]);
    finish(x, obj, needs, frame, f);
}

}  // namespace

void normal_to_eye(const Obj* obj, const double n[3], double out[3]) {
    // Multiplies n by the transpose of the inverse's 3×3 part, which keeps normals perpendicular
    // under non-uniform scaling, then divides by the length.
    const double* m = obj->inverse_matrix->m;
    double e[3];
    for (int j = 0; j < 3; ++j) e[j] = m[j] * n[0] + m[4 + j] * n[1] + m[8 + j] * n[2];
    double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    for (int j = 0; j < 3; ++j) out[j] = e[j] / len;
}

void apply_bump(Xing* x, const Obj* obj, const SurfaceFrame& f, double a, double b, double c, bool absolute) {
    double n[3];
    // Absolute adds (a, b, c) to the stored normal; otherwise a and b move it along ea and eb and
    // c is unused. Relative a = 0.1 on the z1 cap frame gives (0.1, 0, 1) before normalising.
    if (absolute) {
        set3(n, f.n[0] + a, f.n[1] + b, f.n[2] + c);
    } else {
        for (int i = 0; i < 3; ++i) n[i] = f.n[i] + a * f.ea[i] + b * f.eb[i];
    }
    normal_to_eye(obj, n, x->normal);
}

void surface_ball(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    // With none of the three bits set nothing is computed, not even the hit point.
    if (!(needs & (NEED_SURFACE_COORDS | NEED_NORMAL | NEED_BUMP))) return;
    hit_from_ray(x, 7);
    double px = x->local_x, py = x->local_y, pz = x->local_z;
    if (needs & NEED_SURFACE_COORDS) {
        // atan2 over 2π plus 0.5 maps the angle to [0, 1]: (0, 1, 0) gives 0.75 and (-1, 0, 0)
        // gives 1; v is latitude over π plus 0.5, so (0, 0, 1) gives 1.
        x->param_u = std::atan2(py, px) * inv_two_pi + 0.5;
        x->param_v = std::atan2(pz, std::sqrt(px * px + py * py)) * inv_pi + 0.5;
    }
    if (!wants_normal(needs)) return;
    SurfaceFrame f;
    double s = x->is_entry ? 1.0 : -1.0;
    // On the unit ball the hit point is itself the outward normal.
    set3(f.n, s * px, s * py, s * pz);
    tangent_pair(f.n, &f);
    finish(x, obj, needs, frame, f);
}

void surface_cylinder_side(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    if (!(needs & (NEED_SURFACE_COORDS | NEED_NORMAL | NEED_BUMP))) return;
    hit_from_ray(x, 3);
    double px = x->local_x, py = x->local_y;
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = std::atan2(py, px) * inv_two_pi + 0.5;
        // v is the height along the axis, unscaled.
        x->param_v = x->local_z;
    }
    if (!wants_normal(needs)) return;
    SurfaceFrame f;
    double s = x->is_entry ? 1.0 : -1.0;
    set3(f.n, s * px, s * py, 0.0);
    set3(f.ea, py, -px, 0.0);
    set3(f.eb, 0.0, 0.0, 1.0);
    finish(x, obj, needs, frame, f);
}

void surface_cap_z0(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    // The cap's normal is fixed, so the hit point is needed only for coordinates or a bump, and z
    // is set to the cap plane exactly instead of from the ray.
    if (needs & (NEED_SURFACE_COORDS | NEED_BUMP)) {
        hit_from_ray(x, 3);
        x->local_z = 0.0;
    }
    if (needs & NEED_SURFACE_COORDS) {
        // u runs mirrored on this cap: x = 1 gives u = 0, while on the z1 cap it gives 1.
        x->param_u = 0.5 - x->local_x / 2.0;
        x->param_v = (x->local_y + 1.0) / 2.0;
    }
    static const double n[3] = {0, 0, -1}, ea[3] = {1, 0, 0}, eb[3] = {0, 1, 0};
    flat_face(x, obj, needs, frame, n, ea, eb);
}

void surface_cap_z1(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    if (needs & (NEED_SURFACE_COORDS | NEED_BUMP)) {
        hit_from_ray(x, 3);
        x->local_z = 1.0;
    }
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = (x->local_x + 1.0) / 2.0;
        x->param_v = (x->local_y + 1.0) / 2.0;
    }
    static const double n[3] = {0, 0, 1}, ea[3] = {1, 0, 0}, eb[3] = {0, 1, 0};
    flat_face(x, obj, needs, frame, n, ea, eb);
}

void surface_cone_side(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    if (!(needs & (NEED_SURFACE_COORDS | NEED_NORMAL | NEED_BUMP))) return;
    hit_from_ray(x, 3);
    double px = x->local_x, py = x->local_y, pz = x->local_z;
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = std::atan2(py, px) * inv_two_pi + 0.5;
        x->param_v = pz;
    }
    if (!wants_normal(needs)) return;
    SurfaceFrame f;
    double s = x->is_entry ? inv_sqrt2 : -inv_sqrt2;
    // Cone x²+y² = z²: the gradient (x, y, -z) over √2·z is unit length on the surface; entering
    // at (0.5, 0, 0.5) gives (0.7071, 0, -0.7071).
    set3(f.n, s * (px / pz), s * (py / pz), -s);
    set3(f.ea, f.n[1], -f.n[0], 0.0);
    set3(f.eb, inv_sqrt2 * f.n[0], inv_sqrt2 * f.n[1], inv_sqrt2);
    finish(x, obj, needs, frame, f);
}

// Cube faces: the two in-face coordinates come from the intersection, only
// the fixed one is set here.
void surface_cube_x0(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    x->local_x = 0.0;
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = x->local_z;
        x->param_v = x->local_y;
    }
    static const double n[3] = {-1, 0, 0}, ea[3] = {0, 0, 1}, eb[3] = {0, 1, 0};
    flat_face(x, obj, needs, frame, n, ea, eb);
}

void surface_cube_x1(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    x->local_x = 1.0;
    if (needs & NEED_SURFACE_COORDS) {
        // Faces x1, y1 and z0 mirror u to 1 minus the coordinate, so u runs the other way across
        // the opposite face.
        x->param_u = 1.0 - x->local_z;
        x->param_v = x->local_y;
    }
    static const double n[3] = {1, 0, 0}, ea[3] = {0, 0, 1}, eb[3] = {0, 1, 0};
    flat_face(x, obj, needs, frame, n, ea, eb);
}

void surface_cube_y0(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    x->local_y = 0.0;
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = x->local_x;
        x->param_v = x->local_z;
    }
    static const double n[3] = {0, -1, 0}, ea[3] = {1, 0, 0}, eb[3] = {0, 0, 1};
    flat_face(x, obj, needs, frame, n, ea, eb);
}

void surface_cube_y1(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    x->local_y = 1.0;
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = 1.0 - x->local_x;
        x->param_v = x->local_z;
    }
    static const double n[3] = {0, 1, 0}, ea[3] = {1, 0, 0}, eb[3] = {0, 0, 1};
    flat_face(x, obj, needs, frame, n, ea, eb);
}

void surface_cube_z0(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    x->local_z = 0.0;
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = 1.0 - x->local_x;
        x->param_v = x->local_y;
    }
    static const double n[3] = {0, 0, -1}, ea[3] = {1, 0, 0}, eb[3] = {0, 1, 0};
    flat_face(x, obj, needs, frame, n, ea, eb);
}

void surface_cube_z1(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    x->local_z = 1.0;
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = x->local_x;
        x->param_v = x->local_y;
    }
    static const double n[3] = {0, 0, 1}, ea[3] = {1, 0, 0}, eb[3] = {0, 1, 0};
    flat_face(x, obj, needs, frame, n, ea, eb);
}

SurfaceFn surface_routine(int32_t index) {
    // Index 5 reuses surface_cap_z1, like index 3.
    static const SurfaceFn low[12] = {surface_ball,    surface_cylinder_side, surface_cap_z0,  surface_cap_z1,
                                      surface_cone_side, surface_cap_z1,     surface_cube_x0, surface_cube_x1,
                                      surface_cube_y0, surface_cube_y1,       surface_cube_z0, surface_cube_z1};
    if (index >= 0 && index < 12) return low[index];
    switch (index) {
        case 12: return surface_torus;
        case 13: return surface_extrusion_side;
        case 14: return surface_extrusion_z0;
        case 15: return surface_extrusion_z1;
        case 16: case 17: return surface_mesh;
        case 18: return surface_revolution;
        case 22: case 23: case 24: case 25: return surface_patch;
        default: break;
    }
    // Indices 26 to 55 all use the ball routine; 19 to 21 and anything outside 0 to 55 return
    // null.
    if (index >= 26 && index <= 55) return surface_ball;
    return nullptr;
}
