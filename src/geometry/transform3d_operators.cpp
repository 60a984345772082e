// Operators of the 3D geometry module. Matrix work goes through the 3D
// kernels; every handler sets their affine register from its operands
// before calling a kernel that reads it.
#include "geometry/transform3d_operators.h"

#include <cmath>
#include <cstring>

#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "geometry/matrix3d.h"
#include "geometry/transform3d_types.h"
#include "numeric/complex_kernels.h"
#include "numeric/math_functions.h"

namespace {

// Dot product of two three-element arrays, used by the angle, distance and intersection helpers
// below.
double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Folds an angle into [-pi/2, pi/2): the angle of unoriented lines and planes.
double fold_angle(double a) {
    const double half_pi = math_pi / 2.0;
    // Subtracts the whole number of pi steps that brings a into the interval. Example: a = 2 gives
    // floor((2 + 1.571) / 3.142) = 1, so the result is 2 − pi ≈ −1.142. a = pi/2 exactly gives
    // −pi/2, because the upper end is open.
    return a - std::floor((a + half_pi) / math_pi) * math_pi;
}

// acos of a product of unit vectors, which rounding can take just past ±1.
double unit_acos(double x) { return std::acos(x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x)); }

// Converts radians to degrees only on direct calls, when result is null and degree_mode is on. Map
// evaluation gets the radians that acos produced.
void give_angle(Interpreter* ip, unsigned char* result, double a) {
    if (!result && degree_mode) a = a / degree_factor;
    deliver_real(ip, result, a);
}

// a·b, or a + b with trf_add for the kernel, affine when both are.
Transform combine(const Transform& a, const Transform& b, double* (*kernel)(double*, const double*, const double*)) {
    Transform r = blank<Transform>();
    r.affine = a.affine & b.affine;
    // The register is set from both operands before the kernel, which reads it. The result is
    // affine only if both operands are.
    TrfRegisters.affine = r.affine;
    kernel(r.m, a.m, b.m);
    return r;
}

// Both operands must pass their unit checks, else error 157. The angle to the plane is pi/2 minus
// the angle to its normal. Example: a line lying in the plane has dot product 0 and acos pi/2, so
// the result is 0.
void angle_line_plane(Interpreter* ip, unsigned char* result, Reall3 l, Plane3 p) {
    if (!unit_line(l) || !unit_plane(p)) {
        report_if_direct(ip, result, 157);
        return;
    }
    double n[3] = {p.a, p.b, p.c};
    give_angle(ip, result, fold_angle(math_pi / 2.0 - unit_acos(dot3(l.dir, n))));
}

void distance_point_line(Interpreter* ip, unsigned char* result, const Real3& q, Reall3 l) {
    if (!unit_line(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    // t = dir·(q − base) is the parameter of the foot of the perpendicular, valid because dir is
    // unit. e runs from q to that foot. Example: a line through the origin along x and q = (3, 4,
    // 0) give t = 3, foot (3, 0, 0), e = (0, −4, 0) and distance 4.
    double qp[3] = {q.x - l.base[0], q.y - l.base[1], q.z - l.base[2]};
    double t = dot3(l.dir, qp);
    double qv[3] = {q.x, q.y, q.z};
    double e[3];
    for (int i = 0; i < 3; i++) e[i] = l.base[i] + t * l.dir[i] - qv[i];
    deliver_real(ip, result, std::sqrt(dot3(e, e)));
}

void distance_point_plane(Interpreter* ip, unsigned char* result, const Real3& q, Plane3 p) {
    if (!unit_plane(p)) {
        report_if_direct(ip, result, 157);
        return;
    }
    // The result is signed, not an absolute value: it is positive on the side the normal points
    // to. Example: the plane z = 1 as (0, 0, 1, −1) gives 2 for (0, 0, 3) and −1 for the origin.
    deliver_real(ip, result, p.a * q.x + p.b * q.y + p.c * q.z + p.d);
}

// Two failures are told apart: 157 when unit_line refuses the line, and 158 when
// plane_through_point_line fails. Only a plane that was actually built is flagged normalised.
void plane_of_point_line(Interpreter* ip, unsigned char* result, const Real3& q, Reall3 l) {
    if (!unit_line(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    Plane3 p = blank<Plane3>();
    if (!plane_through_point_line(q, l, p)) {
        report_if_direct(ip, result, 158);
        return;
    }
    p.normalised = 1;
    deliver(ip, Plane3typ, result, p);
}

void parallel_line(Interpreter* ip, unsigned char* result, const Real3& q, Reall3 l) {
    if (!unit_line(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    // Keeps the direction of the line after unit_line and moves its base to q.
    l.base[0] = q.x;
    l.base[1] = q.y;
    l.base[2] = q.z;
    deliver(ip, Reall3typ, result, l);
}

void perpendicular_plane(Interpreter* ip, unsigned char* result, const Real3& q, Reall3 l) {
    if (!unit_line(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    Plane3 p = blank<Plane3>();
    // The unit direction becomes the normal, and d is chosen so that q satisfies a·x + b·y + c·z +
    // d = 0. The plane is flagged normalised because its normal came through unit_line.
    p.a = l.dir[0];
    p.b = l.dir[1];
    p.c = l.dir[2];
    p.d = -(p.a * q.x + p.b * q.y + p.c * q.z);
    p.normalised = 1;
    deliver(ip, Plane3typ, result, p);
}

void parallel_plane(Interpreter* ip, unsigned char* result, const Real3& q, Plane3 p) {
    if (!unit_plane(p)) {
        report_if_direct(ip, result, 157);
        return;
    }
    // Keeps the normal and recomputes d so that the plane passes through q.
    p.d = -(p.a * q.x + p.b * q.y + p.c * q.z);
    deliver(ip, Plane3typ, result, p);
}

void perpendicular_line(Interpreter* ip, unsigned char* result, const Real3& q, Plane3 p) {
    if (!unit_plane(p)) {
        report_if_direct(ip, result, 157);
        return;
    }
    Reall3 l = blank<Reall3>();
    l.base[0] = q.x;
    l.base[1] = q.y;
    l.base[2] = q.z;
    // The plane's normal after unit_plane becomes the direction, which is why the line is flagged
    // unit.
    l.dir[0] = p.a;
    l.dir[1] = p.b;
    l.dir[2] = p.c;
    l.unit = 1;
    deliver(ip, Reall3typ, result, l);
}

void meet_line_plane(Interpreter* ip, unsigned char* result, Reall3 l, Plane3 p) {
    if (!unit_line(l) || !unit_plane(p)) {
        report_if_direct(ip, result, 157);
        return;
    }
    double n[3] = {p.a, p.b, p.c};
    // e is zero when the line runs parallel to the plane, whether it lies in the plane or apart
    // from it. There is then no single meeting point, so error 160 is raised.
    double e = dot3(n, l.dir);
    if (e == 0.0) {
        report_if_direct(ip, result, 160);
        return;
    }
    // t solves n·(base + t·dir) + d = 0. Example: the plane z = 1 and the line from the origin
    // along (0, 0, 1) give e = 1, t = 1 and the point (0, 0, 1).
    double t = -(dot3(n, l.base) + p.d) / e;
    deliver(ip, Real3typ, result, point_on_line(l, t));
}

}  // namespace

// ---- vectors -----------------------------------------------------------------------------

ZQ_HANDLER(real3_dot) {
    Real3 a = load_arg<Real3>(args[0]), b = load_arg<Real3>(args[1]);
    deliver_real(ip, result, a.x * b.x + a.y * b.y + a.z * b.z);
}

ZQ_HANDLER(real3_cross) {
    Real3 a = load_arg<Real3>(args[0]), b = load_arg<Real3>(args[1]);
    // Cross product, component by component. Example: (1, 0, 0) ** (0, 1, 0) gives (0, 0, 1).
    deliver(ip, Real3typ, result, make_real3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x));
}

ZQ_HANDLER(real4_dot) {
    Real4 a = load_arg<Real4>(args[0]), b = load_arg<Real4>(args[1]);
    // Four-component dot product of two Real4 values, including w.
    deliver_real(ip, result, a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
}

// ---- angles and distances ------------------------------------------------------------------

ZQ_HANDLER(line_line_angle) {
    Reall3 l = load_arg<Reall3>(args[0]), m = load_arg<Reall3>(args[1]);
    if (!unit_line(l) || !unit_line(m)) {
        report_if_direct(ip, result, 157);
        return;
    }
    // The angle is not folded, so it runs from 0 to pi and depends on orientation. Example:
    // opposite directions give pi.
    give_angle(ip, result, unit_acos(dot3(l.dir, m.dir)));
}

ZQ_HANDLER(line_plane_angle) {
    angle_line_plane(ip, result, load_arg<Reall3>(args[0]), load_arg<Plane3>(args[1]));
}

ZQ_HANDLER(plane_line_angle) {
    // Operand order differs between the two angle handlers; both pass the line first and the plane
    // second to the helper.
    angle_line_plane(ip, result, load_arg<Reall3>(args[1]), load_arg<Plane3>(args[0]));
}

ZQ_HANDLER(plane_plane_angle) {
    Plane3 p = load_arg<Plane3>(args[0]), q = load_arg<Plane3>(args[1]);
    if (!unit_plane(p) || !unit_plane(q)) {
        report_if_direct(ip, result, 157);
        return;
    }
    // The angle is folded because a plane's normal can point either way. Example: normals with dot
    // product −1 give acos pi, which fold_angle maps to 0.
    give_angle(ip, result, fold_angle(unit_acos(p.a * q.a + p.b * q.b + p.c * q.c)));
}

ZQ_HANDLER(point_point_distance) {
    Real3 a = load_arg<Real3>(args[0]), b = load_arg<Real3>(args[1]);
    double d[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    deliver_real(ip, result, std::sqrt(dot3(d, d)));
}

ZQ_HANDLER(point_line_distance) {
    distance_point_line(ip, result, load_arg<Real3>(args[0]), load_arg<Reall3>(args[1]));
}

ZQ_HANDLER(line_point_distance) {
    // Operands are swapped so that distance_point_line always gets the point first.
    distance_point_line(ip, result, load_arg<Real3>(args[1]), load_arg<Reall3>(args[0]));
}

ZQ_HANDLER(point_plane_distance) {
    distance_point_plane(ip, result, load_arg<Real3>(args[0]), load_arg<Plane3>(args[1]));
}

ZQ_HANDLER(plane_point_distance) {
    // Operands are swapped so that distance_point_plane always gets the point first.
    distance_point_plane(ip, result, load_arg<Real3>(args[1]), load_arg<Plane3>(args[0]));
}

ZQ_HANDLER(line_line_distance) {
    Reall3 l = load_arg<Reall3>(args[0]), m = load_arg<Reall3>(args[1]);
    if (!unit_line(l) || !unit_line(m)) {
        report_if_direct(ip, result, 157);
        return;
    }
    // Both lines must pass unit_line before line_distance is called, else error 157.
    deliver_real(ip, result, line_distance(l, m));
}

// ---- incidence -------------------------------------------------------------------------------

ZQ_HANDLER(line_through_points) {
    Real3 a = load_arg<Real3>(args[0]), b = load_arg<Real3>(args[1]);
    Reall3 l = blank<Reall3>();
    l.base[0] = a.x;
    l.base[1] = a.y;
    l.base[2] = a.z;
    l.dir[0] = b.x - a.x;
    l.dir[1] = b.y - a.y;
    l.dir[2] = b.z - a.z;
    // The base is a, and the direction b − a is left at its own length. Equal points leave no
    // direction, so error 157 is raised.
    if (l.dir[0] == 0.0 && l.dir[1] == 0.0 && l.dir[2] == 0.0) {
        report_if_direct(ip, result, 157);
        return;
    }
    deliver(ip, Reall3typ, result, l);
}

ZQ_HANDLER(plane_through_point_and_line) {
    plane_of_point_line(ip, result, load_arg<Real3>(args[0]), load_arg<Reall3>(args[1]));
}

ZQ_HANDLER(point_line_parallel) {
    parallel_line(ip, result, load_arg<Real3>(args[0]), load_arg<Reall3>(args[1]));
}

ZQ_HANDLER(point_line_perpendicular) {
    perpendicular_plane(ip, result, load_arg<Real3>(args[0]), load_arg<Reall3>(args[1]));
}

ZQ_HANDLER(line_point_plane) {
    // Operands are swapped so that plane_of_point_line gets the point first; the checks and errors
    // are the same.
    plane_of_point_line(ip, result, load_arg<Real3>(args[1]), load_arg<Reall3>(args[0]));
}

ZQ_HANDLER(line_point_parallel) {
    parallel_line(ip, result, load_arg<Real3>(args[1]), load_arg<Reall3>(args[0]));
}

ZQ_HANDLER(line_point_perpendicular) {
    perpendicular_plane(ip, result, load_arg<Real3>(args[1]), load_arg<Reall3>(args[0]));
}

ZQ_HANDLER(point_plane_parallel) {
    parallel_plane(ip, result, load_arg<Real3>(args[0]), load_arg<Plane3>(args[1]));
}

ZQ_HANDLER(point_plane_perpendicular) {
    perpendicular_line(ip, result, load_arg<Real3>(args[0]), load_arg<Plane3>(args[1]));
}

ZQ_HANDLER(plane_point_parallel) {
    parallel_plane(ip, result, load_arg<Real3>(args[1]), load_arg<Plane3>(args[0]));
}

ZQ_HANDLER(plane_point_perpendicular) {
    perpendicular_line(ip, result, load_arg<Real3>(args[1]), load_arg<Plane3>(args[0]));
}

ZQ_HANDLER(common_perpendicular) {
    Reall3 l = load_arg<Reall3>(args[0]), m = load_arg<Reall3>(args[1]);
    Reall3 r = blank<Reall3>();
    // Any of the three failures, including a failed unit check, raises 161 here rather than 157.
    // The unit flag is then cleared on the result.
    if (!unit_line(l) || !unit_line(m) || !line_common_perpendicular(l, m, r)) {
        report_if_direct(ip, result, 161);
        return;
    }
    r.unit = 0;
    deliver(ip, Reall3typ, result, r);
}

ZQ_HANDLER(line_plane_intersection) {
    meet_line_plane(ip, result, load_arg<Reall3>(args[0]), load_arg<Plane3>(args[1]));
}

ZQ_HANDLER(plane_line_intersection) {
    meet_line_plane(ip, result, load_arg<Reall3>(args[1]), load_arg<Plane3>(args[0]));
}

ZQ_HANDLER(plane_plane_intersection) {
    Plane3 p = load_arg<Plane3>(args[0]), q = load_arg<Plane3>(args[1]);
    if (!unit_plane(p) || !unit_plane(q)) {
        report_if_direct(ip, result, 157);
        return;
    }
    Reall3 l = blank<Reall3>();
    // Error 160 is raised when plane_intersection_line finds no line. The resulting line is not
    // flagged unit.
    if (!plane_intersection_line(p, q, l)) {
        report_if_direct(ip, result, 160);
        return;
    }
    l.unit = 0;
    deliver(ip, Reall3typ, result, l);
}

// ---- transforms ------------------------------------------------------------------------------

ZQ_HANDLER(transform_apply_point) {
    Transform t = load_arg<Transform>(args[0]);
    Real3 p = load_arg<Real3>(args[1]);
    // The register is set from the transform, then trf_load runs before trf_apply_point, which
    // maps p in place. The unit flag is cleared because the image need not have length 1.
    TrfRegisters.affine = t.affine;
    trf_load(t.m);
    trf_apply_point(p);
    p.unit = 0;
    deliver(ip, Real3typ, result, p);
}

ZQ_HANDLER(transform_apply_homogeneous) {
    Transform t = load_arg<Transform>(args[0]);
    Real4 v = load_arg<Real4>(args[1]);
    // Same order as transform_apply_point: set the register, load the matrix, then map the four
    // components in place.
    TrfRegisters.affine = t.affine;
    trf_load(t.m);
    trf_apply_homogeneous(v);
    v.unit = 0;
    deliver(ip, Real4typ, result, v);
}

ZQ_HANDLER(transform_apply_line) {
    Transform t = load_arg<Transform>(args[0]);
    Reall3 l = load_arg<Reall3>(args[1]);
    TrfRegisters.affine = t.affine;
    trf_load(t.m);
    // The base is moved as a point and the direction through trf_apply_direction. The unit flag is
    // cleared because the transform may change the direction's length.
    trf_apply_point(l.base);
    trf_apply_direction(l.dir);
    l.unit = 0;
    deliver(ip, Reall3typ, result, l);
}

ZQ_HANDLER(transform_apply_plane) {
    Transform t = load_arg<Transform>(args[0]);
    Plane3 p = load_arg<Plane3>(args[1]);
    TrfRegisters.affine = t.affine;
    // trf_apply_plane takes the matrix directly, with no trf_load. Failure raises error 159;
    // success flags the plane normalised.
    if (!trf_apply_plane(t.m, p)) {
        report_if_direct(ip, result, 159);
        return;
    }
    p.normalised = 1;
    deliver(ip, Plane3typ, result, p);
}

void mark_position3_operand(MapNode* node) {
    // Node hook of compose_transform. It flags the second child skip when that child's
    // dependency_flags include DEP_POSITION3. It does nothing for a missing node, fewer than two
    // operands or no child table.
    if (!node || node->argc < 2 || !node->children) return;
    ChildEntry& second = node->children[1];
    if (second.child && (second.child->dependency_flags & DEP_POSITION3)) second.skip = 1;
}

ZQ_HANDLER(compose_transform) {
    Transform a = load_arg<Transform>(args[0]);
    // This handler evaluates the second child itself only under Map evaluation (result set), and
    // only when mark_position3_operand has flagged that child skip.
    if (result && node && node->argc >= 2 && node->children && node->children[1].child && node->children[1].skip) {
        // Evaluate the position-dependent operand at the origin of the
        // accumulated transform, so that each level of a scene hierarchy
        // sees its own world position.
        Transform* saved = enclosing_transform;
        // g is the transform of the enclosing level, or identity at the top level. local = g·a is
        // this level's accumulated transform, affine only when both are.
        Transform g = saved ? *saved : identity_transform();
        Transform local = a;
        local.affine = a.affine & g.affine;
        TrfRegisters.affine = local.affine;
        trf_multiply(local.m, g.m, local.m);
        // enclosing_transform points at local on this call's stack, so it must be restored after
        // the child is evaluated and before returning. Nested compose calls see local as their g.
        enclosing_transform = &local;
        // The child reads its world position from the translation column of local.
        MapDomain.position3.x = local.m[3];
        MapDomain.position3.y = local.m[7];
        MapDomain.position3.z = local.m[11];
        if (visitor)
            eval_map_node(node->children[1].child, args[1].value, visitor, ip);
        else
            eval_map(node->children[1].child, args[1].value, ip);
        enclosing_transform = saved;
    }
    // The child's value is written to args[1].value before load_arg reads it here, so the
    // evaluation above must come first.
    deliver(ip, Transformtyp, result, combine(a, load_arg<Transform>(args[1]), trf_multiply));
}

ZQ_HANDLER(transform_sum) {
    // Entrywise sum through trf_add, marked affine only when both operands are.
    deliver(ip, Transformtyp, result, combine(load_arg<Transform>(args[0]), load_arg<Transform>(args[1]), trf_add));
}

ZQ_HANDLER(dtransform_multiply) {
    Dtransform a = load_arg<Dtransform>(args[0]), b = load_arg<Dtransform>(args[1]);
    Dtransform r = blank<Dtransform>();
    r.affine = a.affine & b.affine;
    TrfRegisters.affine = r.affine;
    // Each half is multiplied with its own counterpart: first with first, second with second.
    trf_multiply(r.first, a.first, b.first);
    trf_multiply(r.second, a.second, b.second);
    deliver(ip, Dtransformtyp, result, r);
}

ZQ_HANDLER(ctransform_multiply) {
    Ctransform a = load_arg<Ctransform>(args[0]), b = load_arg<Ctransform>(args[1]);
    Ctransform r = blank<Ctransform>();
    r.affine = a.affine & b.affine;
    TrfRegisters.affine = r.affine;
    // Same pattern as the real product, using the complex kernel ctrf_multiply.
    ctrf_multiply(r.m, a.m, b.m);
    deliver(ip, Ctransformtyp, result, r);
}

ZQ_HANDLER(ctransform_power) {
    Ctransform c = load_arg<Ctransform>(args[0]);
    double x = load_arg<double>(args[1]);
    // Only affine complex transforms are accepted. Error 165 is raised if the transform is not
    // affine or if ctrf_power returns below 1; otherwise c.m is raised to the power in place.
    if (!c.affine || ctrf_power(c.m, x) < 1) {
        report_if_direct(ip, result, 165);
        return;
    }
    deliver(ip, Ctransformtyp, result, c);
}

ZQ_HANDLER(transform_power) {
    Transform t = load_arg<Transform>(args[0]);
    double x = load_arg<double>(args[1]);
    if (!t.affine) {
        report_if_direct(ip, result, 165);
        return;
    }
    double second[16] = {};
    // Codes 1 and 2 go to deliver_transform_result, with 2 selecting the two-matrix form. Code 3
    // is combined into t·second for Map evaluation, while a direct call pushes both matrices as a
    // Dtransform pair. Any other code raises error 165.
    int code = trf_power(t.m, second, x);
    if (code == 1 || code == 2) {
        deliver_transform_result(ip, result, t, second, code == 2);
    } else if (code == 3) {
        if (result) {
            TrfRegisters.affine = 1;
            trf_multiply(t.m, t.m, second);
            deliver(ip, Transformtyp, result, t);
            return;
        }
        Dtransform d = blank<Dtransform>();
        std::memcpy(d.first, t.m, sizeof d.first);
        std::memcpy(d.second, second, sizeof d.second);
        d.affine = 1;
        push_value(ip, Dtransformtyp, &d);
    } else {
        report_if_direct(ip, result, 165);
    }
}

ZQ_HANDLER(transform_invert) {
    Transform t = load_arg<Transform>(args[0]);
    // trf_invert overwrites t.m with the inverse and returns false when it cannot invert, which
    // raises error 159.
    if (!trf_invert(t.m)) {
        report_if_direct(ip, result, 159);
        return;
    }
    deliver(ip, Transformtyp, result, t);
}

ZQ_HANDLER(transform_divide) {
    Transform a = load_arg<Transform>(args[0]), b = load_arg<Transform>(args[1]);
    // Computes a·b⁻¹: b is inverted in place first, then combined with a.
    if (!trf_invert(b.m)) {
        report_if_direct(ip, result, 159);
        return;
    }
    deliver(ip, Transformtyp, result, combine(a, b, trf_multiply));
}

ZQ_HANDLER(transform_column) {
    Transform t = load_arg<Transform>(args[0]);
    // Casting to uint32_t turns a negative index into a large value, so the single test i > 3
    // rejects both ends with error 203. Example: −1 becomes 4294967295.
    uint32_t i = static_cast<uint32_t>(load_arg<int32_t>(args[1]));
    if (i > 3) {
        report_if_direct(ip, result, 203);
        return;
    }
    Real3 v = make_real3(t.m[i], t.m[4 + i], t.m[8 + i]);
    // Columns of a non-affine matrix are divided by their bottom-row entry m[12 + i]. Example:
    // column 3 of translate(5, 6, 7) is affine and comes out as (5, 6, 7).
    if (!t.affine) {
        v.x = v.x / t.m[12 + i];
        v.y = v.y / t.m[12 + i];
        v.z = v.z / t.m[12 + i];
    }
    deliver(ip, Real3typ, result, v);
}

// ---- registration ------------------------------------------------------------------------------

void register_transform_operators() {
    const int R = Realtyp, I = Inttyp, V = Real3typ, H = Real4typ, L = Reall3typ, P = Plane3typ;
    const int T = Transformtyp, C = Ctransformtyp, D = Dtransformtyp;
    // "*" binds at 70 and "+" at 60. "/" is registered twice: with true, one operand and
    // precedence 999 for inversion, and with false and two operands at 70 for division.
    define_operator(false, "*", 70, R, {V, V}, real3_dot, nullptr);
    define_operator(false, "**", 75, V, {V, V}, real3_cross, nullptr);
    define_operator(false, "*", 70, R, {H, H}, real4_dot, nullptr);
    define_operator(false, "^", 80, R, {L, L}, line_line_angle, nullptr);
    define_operator(false, "^", 80, R, {L, P}, line_plane_angle, nullptr);
    define_operator(false, "^", 80, R, {P, L}, plane_line_angle, nullptr);
    define_operator(false, "^", 80, R, {P, P}, plane_plane_angle, nullptr);
    define_operator(false, "~", 80, R, {V, V}, point_point_distance, nullptr);
    define_operator(false, "~", 80, R, {V, L}, point_line_distance, nullptr);
    define_operator(false, "~", 80, R, {L, V}, line_point_distance, nullptr);
    define_operator(false, "~", 80, R, {V, P}, point_plane_distance, nullptr);
    define_operator(false, "~", 80, R, {P, V}, plane_point_distance, nullptr);
    define_operator(false, "~", 80, R, {L, L}, line_line_distance, nullptr);
    define_operator(false, "|+", 90, L, {V, V}, line_through_points, nullptr);
    define_operator(false, "|+", 90, P, {V, L}, plane_through_point_and_line, nullptr);
    define_operator(false, "||", 100, L, {V, L}, point_line_parallel, nullptr);
    define_operator(false, "|_", 100, P, {V, L}, point_line_perpendicular, nullptr);
    define_operator(false, "|+", 90, P, {L, V}, line_point_plane, nullptr);
    define_operator(false, "||", 100, L, {L, V}, line_point_parallel, nullptr);
    define_operator(false, "|_", 100, P, {L, V}, line_point_perpendicular, nullptr);
    define_operator(false, "||", 100, P, {V, P}, point_plane_parallel, nullptr);
    define_operator(false, "|_", 100, L, {V, P}, point_plane_perpendicular, nullptr);
    define_operator(false, "||", 100, P, {P, V}, plane_point_parallel, nullptr);
    define_operator(false, "|_", 100, L, {P, V}, plane_point_perpendicular, nullptr);
    define_operator(false, "|_", 100, L, {L, L}, common_perpendicular, nullptr);
    define_operator(false, "|*", 110, V, {L, P}, line_plane_intersection, nullptr);
    define_operator(false, "|*", 110, V, {P, L}, plane_line_intersection, nullptr);
    define_operator(false, "|*", 110, L, {P, P}, plane_plane_intersection, nullptr);
    define_operator(false, "*", 70, V, {T, V}, transform_apply_point, nullptr);
    // Plane3 converts to Real4 (class 0), so the plane image must come
    // before the homogeneous image or a plane would be mapped as a point.
    define_operator(false, "*", 70, P, {T, P}, transform_apply_plane, nullptr);
    define_operator(false, "*", 70, H, {T, H}, transform_apply_homogeneous, nullptr);
    define_operator(false, "*", 70, L, {T, L}, transform_apply_line, nullptr);
    // compose_transform is the only operator given TAG_NODE_HOOK. Its hook is
    // mark_position3_operand, which sets the skip flag that compose_transform tests.
    define_operator(false, "*", 70, T, {T, T}, compose_transform, nullptr, TAG_CLASS, 1, TAG_NODE_HOOK,
                    mark_position3_operand);
    define_operator(false, "+", 60, T, {T, T}, transform_sum, nullptr);
    define_operator(false, "*", 70, D, {D, D}, dtransform_multiply, nullptr, TAG_CLASS, 1);
    define_operator(false, "*", 70, C, {C, C}, ctransform_multiply, nullptr, TAG_CLASS, 1);
    define_operator(false, "^", 80, C, {C, R}, ctransform_power, nullptr);
    define_operator(false, "^", 80, T, {T, R}, transform_power, nullptr);
    define_operator(true, "/", 999, T, {T}, transform_invert, nullptr);
    define_operator(false, "/", 70, T, {T, T}, transform_divide, nullptr);
    define_operator(false, "'", 160, V, {T, I}, transform_column, nullptr);
}
