#include "raytrace/calcprim.h"
#include "raytrace/mesh_prim.h"

#include <cmath>
#include <cstring>

Xing* primitive_crossing(Obj* obj, bool enter, double t, int32_t part, const double o[3], const double d[3]) {
    Xing* x = new_xing();
    x->next = nullptr;
    x->is_entry = enter ? 1 : 0;
    x->t = t;
    x->left_obj = enter ? nullptr : obj;
    x->entered_obj = enter ? obj : nullptr;
    x->hit_obj = obj;
    x->part = part;
    std::memcpy(x->ray_org, o, sizeof x->ray_org);
    std::memcpy(x->ray_dir, d, sizeof x->ray_dir);
    return x;
}

namespace {

Xing* pair(Xing* in, Xing* out) {
    in->next = out;
    out->next = nullptr;
    return in;
}

}  // namespace

Xing* intersect_nothing(Obj*, const double*, const double*) { return nullptr; }

Xing* intersect_ball(Obj* obj, const double o[3], const double d[3]) {
    double b = o[0] * d[0] + o[1] * d[1] + o[2] * d[2];
    double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    double c = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - 1.0;
    double disc = b * b - a * c;
    if (!(disc > 0.0)) return nullptr;
    double s = std::sqrt(disc);
    return pair(primitive_crossing(obj, true, (-b - s) / a, 0, o, d), primitive_crossing(obj, false, (s - b) / a, 0, o, d));
}

Xing* intersect_cylinder(Obj* obj, const double o[3], const double d[3]) {
    double a = d[0] * d[0] + d[1] * d[1];
    double b = o[0] * d[0] + o[1] * d[1];
    double c = o[0] * o[0] + o[1] * o[1] - 1.0;
    double disc = b * b - a * c;
    if (!(disc > 0.0)) return nullptr;  // also a ray along the axis
    double s = std::sqrt(disc);
    double t1 = (-b - s) / a, t2 = (s - b) / a;
    double z1 = o[2] + t1 * d[2], z2 = o[2] + t2 * d[2];
    double t_bottom = -o[2] / d[2], t_top = (1.0 - o[2]) / d[2];
    bool in1 = z1 >= 0.0 && z1 <= 1.0, in2 = z2 >= 0.0 && z2 <= 1.0;
    auto side = [&](bool enter, double t, double z) {
        Xing* x = primitive_crossing(obj, enter, t, 0, o, d);
        x->local_z = z;
        return x;
    };
    if (in1) {
        Xing* in = side(true, t1, z1);
        Xing* out = in2 ? side(false, t2, z2)
                        : d[2] > 0.0 ? primitive_crossing(obj, false, t_top, 2, o, d) : primitive_crossing(obj, false, t_bottom, 1, o, d);
        return pair(in, out);
    }
    if (in2) {
        Xing* in = d[2] > 0.0 ? primitive_crossing(obj, true, t_bottom, 1, o, d) : primitive_crossing(obj, true, t_top, 2, o, d);
        return pair(in, side(false, t2, z2));
    }
    if ((z1 < 0.0 && z2 > 1.0) || (z1 > 1.0 && z2 < 0.0)) {
        if (d[2] > 0.0)
            return pair(primitive_crossing(obj, true, t_bottom, 1, o, d), primitive_crossing(obj, false, t_top, 2, o, d));
        return pair(primitive_crossing(obj, true, t_top, 2, o, d), primitive_crossing(obj, false, t_bottom, 1, o, d));
    }
    return nullptr;
}

Xing* intersect_cone(Obj* obj, const double o[3], const double d[3]) {
    double a = d[0] * d[0] + d[1] * d[1] - d[2] * d[2];
    double b = o[0] * d[0] + o[1] * d[1] - o[2] * d[2];
    double c = o[0] * o[0] + o[1] * o[1] - o[2] * o[2];
    double disc = b * b - a * c;
    if (!(disc > 0.0)) return nullptr;
    double s = std::sqrt(disc);
    double t1 = (-b - s) / a, t2 = (s - b) / a;
    double z1 = o[2] + t1 * d[2], z2 = o[2] + t2 * d[2];
    bool in1 = z1 >= 0.0 && z1 <= 1.0;
    bool in2 = z2 > 0.0 && z2 <= 1.0;  // the apex counts for the first root only
    auto side = [&](bool enter, double t, double z) {
        Xing* x = primitive_crossing(obj, enter, t, 0, o, d);
        x->local_z = z;
        return x;
    };
    if (in1 && in2) return pair(side(true, t1, z1), side(false, t2, z2));
    if (!in1 && !in2) return nullptr;
    double t = in1 ? t1 : t2, z = in1 ? z1 : z2;
    double t_cap = (1.0 - o[2]) / d[2];
    if (d[2] > 0.0) return pair(side(true, t, z), primitive_crossing(obj, false, t_cap, 1, o, d));
    return pair(primitive_crossing(obj, true, t_cap, 1, o, d), side(false, t, z));
}

namespace {

// One face of the unit cube: axis K, the face at 0 or at 1, its part code.
// `base` is -o[K] / d[K], shared by the two faces of an axis. Adds the
// crossing to `first`, or returns the finished pair at the second face.
template <int K, bool AtOne, int32_t Part>
inline Xing* cube_face(Obj* obj, const double o[3], const double d[3], double base, Xing*& first) {
    double t = base;
    if (AtOne) t += 1.0 / d[K];
    double p[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i)
        if (i != K) p[i] = o[i] + t * d[i];
    bool ok;
    // Half-open ranges: every edge point belongs to one face, every
    // corner to a z face.
    switch (Part) {
        case 4:
        case 5: ok = p[0] >= 0.0 && p[0] <= 1.0 && p[1] >= 0.0 && p[1] <= 1.0; break;
        case 2: ok = p[0] >= 0.0 && p[0] < 1.0 && p[2] > 0.0 && p[2] < 1.0; break;
        case 3: ok = p[0] > 0.0 && p[0] <= 1.0 && p[2] > 0.0 && p[2] < 1.0; break;
        case 0: ok = p[1] > 0.0 && p[1] <= 1.0 && p[2] > 0.0 && p[2] < 1.0; break;
        default: ok = p[1] >= 0.0 && p[1] < 1.0 && p[2] > 0.0 && p[2] < 1.0; break;
    }
    if (!ok) return nullptr;
    bool enter = AtOne ? d[K] < 0.0 : d[K] > 0.0;
    Xing* x = primitive_crossing(obj, enter, t, Part, o, d);
    if (K != 0) x->local_x = p[0];
    if (K != 1) x->local_y = p[1];
    if (K != 2) x->local_z = p[2];
    if (!first) {
        first = x;
        return nullptr;
    }
    Xing* in = first->is_entry ? first : x;
    return pair(in, in == first ? x : first);
}

}  // namespace

Xing* intersect_cube(Obj* obj, const double o[3], const double d[3]) {
    // Faces in test order z, y, x, each at 0 then at 1; the walk ends at
    // the second face met. Each face is its own instance, so its range test
    // and which coordinates it computes are fixed when compiled.
    Xing* first = nullptr;
    double base = -o[2] / d[2];
    if (Xing* r = cube_face<2, false, 4>(obj, o, d, base, first)) return r;
    if (Xing* r = cube_face<2, true, 5>(obj, o, d, base, first)) return r;
    base = -o[1] / d[1];
    if (Xing* r = cube_face<1, false, 2>(obj, o, d, base, first)) return r;
    if (Xing* r = cube_face<1, true, 3>(obj, o, d, base, first)) return r;
    base = -o[0] / d[0];
    if (Xing* r = cube_face<0, false, 0>(obj, o, d, base, first)) return r;
    if (Xing* r = cube_face<0, true, 1>(obj, o, d, base, first)) return r;
    if (!first) return nullptr;
    // One face only: the ray touches an edge or a corner; both crossings
    // carry that face.
    Xing* out = new_xing();
    *out = *first;
    first->is_entry = 1;
    first->entered_obj = obj;
    first->left_obj = nullptr;
    out->is_entry = 0;
    out->entered_obj = nullptr;
    out->left_obj = obj;
    return pair(first, out);
}

IntersectFn intersection_routine(int32_t kind) {
    if (kind < 0 || kind >= 50) return intersect_nothing;
    if (kind == 0 || kind >= 26) return intersect_ball;
    if (kind <= 3) return intersect_cylinder;
    if (kind <= 5) return intersect_cone;
    if (kind <= 11) return intersect_cube;
    if (kind == 12) return intersect_torus;
    if (kind <= 15) return intersect_extrusion;
    if (kind == 16) return intersect_mesh;
    if (kind == 18) return intersect_revolution;
    if (kind == 22 || kind == 23) return intersect_patch_shell;
    if (kind == 24 || kind == 25) return intersect_patch_solid;
    return intersect_nothing;  // 17 and 19 to 21 have no shape of their own
}
