// Surface coordinates and normals of the torus, the profile primitives and
// the patches. Their normals face the side the ray comes from: the torus and
// the extrusion caps as closed primitives (negated on a leaving crossing),
// profile sides and patches by turning the geometric normal against the ray.
#include <cmath>

#include "raytrace/curved.h"
#include "raytrace/scene.h"
#include "raytrace/surface.h"

namespace {

// atan2 gives angles in [−π, π], so multiplying by this and adding 0.5 maps them onto [0, 1]: a
// point on the +x axis gets u = 0.5 on the torus, one on the −x axis u = 1.
constexpr double kInvTwoPi = 0.15915494309;
constexpr double kTwoPi = 6.2831853072;

void set3(double* v, double a, double b, double c) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
}

// One coordinate of the object-space hit point: the ray origin plus t times the direction, along
// that axis.
double along_ray(const Xing* x, int axis) { return x->ray_org[axis] + x->t * x->ray_dir[axis]; }

// A bump needs the normal too, because its frame is built around it.
bool wants_normal(int32_t needs) { return needs & (NEED_NORMAL | NEED_BUMP); }

// A zero-length vector is left as it is instead of being divided by zero.
void make_unit(double* n) {
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0.0)
        for (int i = 0; i < 3; ++i) n[i] /= len;
}

// Turns n against the ray when it points along it.
void face_ray(const Xing* x, double* n) {
    // A positive dot product means n points the same way as the ray; negating it makes it face the
    // side the ray comes from.
    if (n[0] * x->ray_dir[0] + n[1] * x->ray_dir[1] + n[2] * x->ray_dir[2] > 0.0) set3(n, -n[0], -n[1], -n[2]);
}

// ea = (n1, −n0, 0) is horizontal and perpendicular to n. The fmax keeps rounding that pushes n2²
// just above 1 from giving a NaN. At n = (0, 0, ±1) both tangents come out zero.
void tangent_pair(SurfaceFrame& f) {
    const double* n = f.n;
    set3(f.ea, n[1], -n[0], 0.0);
    set3(f.eb, -n[0] * n[2], -n[1] * n[2], std::sqrt(std::fmax(0.0, 1.0 - n[2] * n[2])));
}

// The eye-space normal is always written; the frame is copied only when a bump was asked for and
// the caller passed one, so frame may be null otherwise.
void finish(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame, const SurfaceFrame& f) {
    normal_to_eye(obj, f.n, x->normal);
    if ((needs & NEED_BUMP) && frame) *frame = f;
}

// The profile coordinate of a point a fraction of the way along a segment.
double profile_coordinate(const ProfileSegment* s, double fraction) {
    // The last segment (no next) ends at 1.0. Example: u_start 0.25, next at 0.5, fraction 0.5
    // gives 0.375.
    double next = s->next ? s->next->u_start : 1.0;
    return s->u_start + (next - s->u_start) * fraction;
}

// How far along an arc the angle a lies, as a fraction of its extent.
double arc_fraction(const ProfileSegment* s, double a) {
    // The offset from data[3] is wrapped into [0, 2π] before dividing by data[4], so an angle just
    // below data[3] counts as nearly a full turn, not a negative one.
    double offset = a - s->data[3];
    while (offset < 0.0) offset += kTwoPi;
    while (offset > kTwoPi) offset -= kTwoPi;
    return offset / s->data[4];
}

void extrusion_cap(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame, bool top) {
    // The cap normal is constant, so the hit point is only worked out for coordinates or a bump; z
    // is set to the cap's plane, not taken from the ray.
    if (needs & (NEED_SURFACE_COORDS | NEED_BUMP)) {
        x->local_x = along_ray(x, 0);
        x->local_y = along_ray(x, 1);
        x->local_z = top ? 1.0 : 0.0;
    }
    if (needs & NEED_SURFACE_COORDS) {
        // Example: local_x 0.2 gives u 0.8 on the top cap and 0.2 on the bottom.
        x->param_u = top ? 1.0 - x->local_x : x->local_x;
        x->param_v = x->local_y;
    }
    if (!wants_normal(needs)) return;
    SurfaceFrame f;
    // The top cap faces +z and the bottom −z on an entering crossing; a leaving crossing flips
    // both, so the top gives −1 when leaving.
    double s = (top ? 1.0 : -1.0) * (x->is_entry ? 1.0 : -1.0);
    set3(f.n, 0.0, 0.0, s);
    set3(f.ea, 1.0, 0.0, 0.0);
    set3(f.eb, 0.0, 1.0, 0.0);
    finish(x, obj, needs, frame, f);
}

}  // namespace

// Nothing in x is written when no coordinates, normal or bump are asked for.
void surface_torus(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    if (!(needs & (NEED_SURFACE_COORDS | NEED_NORMAL | NEED_BUMP))) return;
    double px = x->local_x = along_ray(x, 0);
    double py = x->local_y = along_ray(x, 1);
    double pz = x->local_z = along_ray(x, 2);
    double rho = std::sqrt(px * px + py * py);
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = std::atan2(py, px) * kInvTwoPi + 0.5;
        // v is the angle around the tube, measured from the tube centre at radius 1 in the z = 0
        // plane.
        x->param_v = std::atan2(pz, rho - 1.0) * kInvTwoPi + 0.5;
    }
    if (!wants_normal(needs)) return;
    SurfaceFrame f;
    double s = x->is_entry ? 1.0 : -1.0;
    // The hit point minus the nearest point of the unit centre circle, (px/rho, py/rho, 0).
    // Example: p = (1+r, 0, 0) gives (r, 0, 0), made unit (1, 0, 0) on entry.
    set3(f.n, s * px * (1.0 - 1.0 / rho), s * py * (1.0 - 1.0 / rho), s * pz);
    make_unit(f.n);
    tangent_pair(f);
    finish(x, obj, needs, frame, f);
}

void surface_extrusion_side(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    if (!(needs & (NEED_SURFACE_COORDS | NEED_NORMAL | NEED_BUMP))) return;
    auto* seg = static_cast<const ProfileSegment*>(x->element);
    bool arc = seg->seg_type == SEGMENT_ARC;
    x->local_x = along_ray(x, 0);
    x->local_y = along_ray(x, 1);
    // local_z is not set here; v is read from the value the crossing already holds.
    double s = x->param_u;  // arc angle or curve parameter
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = profile_coordinate(seg, arc ? arc_fraction(seg, s) : s);
        x->param_v = arc ? x->local_z : 1.0 - x->local_z;
    }
    if (!wants_normal(needs)) return;
    SurfaceFrame f;
    if (arc) {
        // This points from the hit point toward (data[0], data[1]) in the plane; face_ray below
        // fixes the sign, so the raw direction does not matter.
        set3(f.n, seg->data[0] - x->local_x, seg->data[1] - x->local_y, 0.0);
    } else {
        int n = seg->degree;
        // Built from the derivative values of the two coefficient runs, data[0..n] and
        // data[n+1..], swapped with one negated, so it is perpendicular to the curve's tangent.
        set3(f.n, -poly_deriv_eval(n, s, seg->data + n + 1), poly_deriv_eval(n, s, seg->data), 0.0);
    }
    face_ray(x, f.n);
    make_unit(f.n);
    // ea lies in the profile plane, perpendicular to n; eb runs along the extrusion axis.
    set3(f.ea, f.n[1], -f.n[0], 0.0);
    set3(f.eb, 0.0, 0.0, 1.0);
    finish(x, obj, needs, frame, f);
}

void surface_extrusion_z0(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    extrusion_cap(x, obj, needs, frame, false);
}

void surface_extrusion_z1(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    extrusion_cap(x, obj, needs, frame, true);
}

void surface_revolution(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    if (!(needs & (NEED_SURFACE_COORDS | NEED_NORMAL | NEED_BUMP))) return;
    auto* seg = static_cast<const ProfileSegment*>(x->element);
    bool arc = seg->seg_type == SEGMENT_ARC;
    double px = x->local_x = along_ray(x, 0);
    double py = x->local_y = along_ray(x, 1);
    double rho = std::sqrt(px * px + py * py);
    double profile_param = x->param_u;  // arc angle or curve parameter
    // An arc crossing holds its height above the arc's centre; a curve
    // crossing gets its height from the ray.
    double height = arc ? x->local_z : along_ray(x, 2);
    SurfaceFrame f;
    if (arc) {
        double ring = seg->data[0];
        // The arc normal runs from the point at radius ring, at the arc centre's height and the
        // hit's azimuth, to the hit point; local_z then becomes the absolute height.
        set3(f.n, px * (1.0 - ring / rho), py * (1.0 - ring / rho), height);
        x->local_z = height + seg->data[1];
    } else {
        int n = seg->degree;
        const double* rc = seg->data;
        const double* zc = seg->data + n + 1;
        double dz = poly_deriv_eval(n, profile_param, zc);
        // The sign of the radius polynomial at the parameter chooses the sign of the radial part;
        // face_ray orients the result afterwards anyway.
        double g = poly_eval(n, profile_param, rc) >= 0.0 ? -dz : dz;
        set3(f.n, g * px, g * py, poly_deriv_eval(n, profile_param, rc) * rho);
        x->local_z = height;
    }
    if (needs & NEED_SURFACE_COORDS) {
        double fraction = arc ? arc_fraction(seg, profile_param) : profile_param;
        x->param_v = profile_coordinate(seg, fraction);
        // Unlike the torus there is no 0.5 shift, so u lies in [−0.5, 0.5]: a point on the −y axis
        // gives −0.25.
        x->param_u = std::atan2(py, px) * kInvTwoPi;
    }
    if (!wants_normal(needs)) return;
    face_ray(x, f.n);
    make_unit(f.n);
    tangent_pair(f);
    finish(x, obj, needs, frame, f);
}

void surface_patch(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame) {
    auto* p = static_cast<const Patch*>(x->element);
    // With no element or a patch type of degree 0, the crossing is left untouched.
    if (!p || patch_degree(p->patch_type) == 0) return;
    if (!(needs & (NEED_SURFACE_COORDS | NEED_NORMAL | NEED_BUMP))) return;
    x->local_x = along_ray(x, 0);
    x->local_y = along_ray(x, 1);
    x->local_z = along_ray(x, 2);
    double pu[3], pv[3];
    // param_u/v still hold the patch's own parameters here; the partials must be taken before they
    // are rescaled below.
    patch_partials(p, x->param_u, x->param_v, pu, pv);
    if (needs & NEED_SURFACE_COORDS) {
        x->param_u = p->u_offset + p->u_scale * x->param_u;
        x->param_v = p->v_offset + p->v_scale * x->param_v;
    }
    if (!wants_normal(needs)) return;
    SurfaceFrame f;
    // The cross product pv × pu; face_ray decides the final direction, so the operand order only
    // fixes the raw sign.
    set3(f.n, pv[1] * pu[2] - pv[2] * pu[1], pv[2] * pu[0] - pv[0] * pu[2], pv[0] * pu[1] - pv[1] * pu[0]);
    face_ray(x, f.n);
    make_unit(f.n);
    // The bump tangents are the unit partial derivatives, which need not be perpendicular to each
    // other or to n.
    set3(f.ea, pu[0], pu[1], pu[2]);
    set3(f.eb, pv[0], pv[1], pv[2]);
    make_unit(f.ea);
    make_unit(f.eb);
    finish(x, obj, needs, frame, f);
}
