// Operators and built-ins of the 2D geometry module: measuring and building
// lines from points, mapping points, lines and transforms, and the
// constructors of Transform2 values. All matrix work goes through the 2D
// kernels; every handler sets their affine register before it calls them.
#include "geometry/transform2d.h"

#include <cmath>
#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "geometry/projective2d.h"
#include "geometry/transform1.h"
#include "numeric/complex_kernels.h"
#include "numeric/math_functions.h"

Transform2* enclosing_transform2 = nullptr;

namespace {

template <typename T>
T blank() {
    T v;
    std::memset(&v, 0, sizeof v);
    return v;
}

template <typename T>
T arg(const ArgSlot* args, int k) {
    T v;
    std::memcpy(&v, args[k].value, sizeof v);
    return v;
}

double real_arg(const ArgSlot* args, int k) { return read_real(args[k].value); }

template <typename T>
void give(Interpreter* ip, unsigned char* result, int type, const T& v) {
    if (result)
        std::memcpy(result, &v, sizeof v);
    else
        push_value(ip, type, &v);
}

void give_real(Interpreter* ip, unsigned char* result, double x) { give(ip, result, Realtyp, x); }

// A numbered error belongs to direct calls; inside Map evaluation a failing
// handler just leaves its result buffer alone.
void fail(Interpreter* ip, unsigned char* result, int code) {
    if (!result) report_error(ip, code);
}

Real2 make_real2(double x, double y) {
    Real2 v = blank<Real2>();
    v.x = x;
    v.y = y;
    return v;
}

Transform2 identity2() {
    Transform2 t = blank<Transform2>();
    t.m[0] = t.m[4] = t.m[8] = 1.0;
    t.affine = 1;
    return t;
}

// The implicit form of a line with (a, b) of length 1; false for a zero (a, b).
bool unit_coeffs(Line2& l) {
    line2_ensure_implicit(l);
    if (!l.coeffs_unit) l.coeffs_unit = static_cast<uint8_t>(normalize_line_coeffs(l.coeffs));
    return l.coeffs_unit != 0;
}

// The point-direction form with a direction of length 1; false for a zero
// direction.
bool unit_direction(Line2& l) {
    line2_ensure_pointdir(l);
    if (l.direction_unit) return true;
    double len = std::sqrt(l.direction[0] * l.direction[0] + l.direction[1] * l.direction[1]);
    if (len == 0.0) return false;
    l.direction[0] = l.direction[0] / len;
    l.direction[1] = l.direction[1] / len;
    l.direction_unit = 1;
    return true;
}

double signed_distance(Interpreter* ip, unsigned char* result, const Real2& p, Line2& l, bool& ok) {
    ok = unit_coeffs(l);
    if (!ok) {
        fail(ip, result, 157);
        return 0.0;
    }
    return l.coeffs[0] * p.x + l.coeffs[1] * p.y + l.coeffs[2];
}

void parallel_through(Interpreter* ip, unsigned char* result, const Real2& p, Line2 l) {
    if (!unit_coeffs(l)) {
        fail(ip, result, 157);
        return;
    }
    Line2 r = blank<Line2>();
    r.form = 1;
    r.coeffs[0] = l.coeffs[0];
    r.coeffs[1] = l.coeffs[1];
    r.coeffs[2] = -(l.coeffs[0] * p.x + l.coeffs[1] * p.y);
    r.coeffs_unit = 1;
    give(ip, result, Line2typ, r);
}

void perpendicular_through(Interpreter* ip, unsigned char* result, const Real2& p, Line2 l) {
    if (!unit_coeffs(l)) {
        fail(ip, result, 157);
        return;
    }
    Line2 r = blank<Line2>();
    r.form = 0;
    r.point[0] = p.x;
    r.point[1] = p.y;
    r.direction[0] = l.coeffs[0];
    r.direction[1] = l.coeffs[1];
    r.direction_unit = 1;
    give(ip, result, Line2typ, r);
}

// Folds an angle into [-pi/2, pi/2): a line has no sense of direction.
double fold_angle(double a) {
    const double half_pi = math_pi / 2.0;
    return a - std::floor((a + half_pi) / math_pi) * math_pi;
}

double clamp_unit(double x) { return x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x); }

Transform2 transform2_from_reals(const ArgSlot* args, bool affine) {
    Transform2 t = blank<Transform2>();
    int rows = affine ? 2 : 3;
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < rows; r++) t.m[3 * r + c] = real_arg(args, rows * c + r);
    if (affine) {
        t.m[6] = 0.0;
        t.m[7] = 0.0;
        t.m[8] = 1.0;
    }
    t.affine = affine ? 1 : 0;
    return t;
}

Ctransform2 ctransform2_from_complex(const ArgSlot* args, bool affine) {
    Ctransform2 t = blank<Ctransform2>();
    int rows = affine ? 2 : 3;
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < rows; r++) t.m[3 * r + c] = arg<Complex>(args, rows * c + r);
    if (affine) {
        t.m[6] = complex_zero;
        t.m[7] = complex_zero;
        t.m[8] = complex_one;
    }
    t.affine = affine ? 1 : 0;
    return t;
}

}  // namespace

// ---- operators ------------------------------------------------------------------------------

void real2_dot(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 p = arg<Real2>(args, 0), q = arg<Real2>(args, 1);
    give_real(ip, result, p.x * q.x + p.y * q.y);
}

void line2_angle(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Line2 l = arg<Line2>(args, 0), m = arg<Line2>(args, 1);
    if (!unit_coeffs(l) || !unit_coeffs(m)) {
        fail(ip, result, 157);
        return;
    }
    // Rounding can take the product of two unit normals just past 1.
    double a = fold_angle(std::acos(clamp_unit(l.coeffs[0] * m.coeffs[0] + l.coeffs[1] * m.coeffs[1])));
    if (!result && degree_mode) a = a / degree_factor;
    give_real(ip, result, a);
}

void real2_distance(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 p = arg<Real2>(args, 0), q = arg<Real2>(args, 1);
    give_real(ip, result, std::hypot(q.x - p.x, q.y - p.y));
}

void point_line2_distance(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 p = arg<Real2>(args, 0);
    Line2 l = arg<Line2>(args, 1);
    bool ok;
    double d = signed_distance(ip, result, p, l, ok);
    if (ok) give_real(ip, result, d);
}

void line2_point_distance(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Line2 l = arg<Line2>(args, 0);
    Real2 p = arg<Real2>(args, 1);
    bool ok;
    double d = signed_distance(ip, result, p, l, ok);
    if (ok) give_real(ip, result, d);
}

void line2_through_points(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 p = arg<Real2>(args, 0), q = arg<Real2>(args, 1);
    double dx = q.x - p.x, dy = q.y - p.y;
    if (dx == 0.0 && dy == 0.0) {
        fail(ip, result, 157);
        return;
    }
    Line2 l = blank<Line2>();
    l.form = 0;
    l.point[0] = p.x;
    l.point[1] = p.y;
    l.direction[0] = dx;
    l.direction[1] = dy;
    give(ip, result, Line2typ, l);
}

void point_line2_parallel(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    parallel_through(ip, result, arg<Real2>(args, 0), arg<Line2>(args, 1));
}

void point_line2_perpendicular(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    perpendicular_through(ip, result, arg<Real2>(args, 0), arg<Line2>(args, 1));
}

void line2_point_parallel(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    parallel_through(ip, result, arg<Real2>(args, 1), arg<Line2>(args, 0));
}

void line2_point_perpendicular(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    perpendicular_through(ip, result, arg<Real2>(args, 1), arg<Line2>(args, 0));
}

void line2_intersection(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Line2 l = arg<Line2>(args, 0), m = arg<Line2>(args, 1);
    if (!unit_coeffs(l) || !unit_coeffs(m)) {
        fail(ip, result, 157);
        return;
    }
    double a1 = l.coeffs[0], b1 = l.coeffs[1], c1 = l.coeffs[2];
    double a2 = m.coeffs[0], b2 = m.coeffs[1], c2 = m.coeffs[2];
    double d = a1 * b2 - b1 * a2;
    if (d == 0.0) {
        fail(ip, result, 160);
        return;
    }
    give(ip, result, Real2typ, make_real2((b1 * c2 - b2 * c1) / d, (a2 * c1 - a1 * c2) / d));
}

void transform2_apply_int2(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform2 t = arg<Transform2>(args, 0);
    Int2 p = arg<Int2>(args, 1);
    T2Registers.affine = t.affine;
    t2_load(t.m);
    t2_apply_int2(p);
    give(ip, result, Int2typ, p);
}

void transform2_apply_real2(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform2 t = arg<Transform2>(args, 0);
    Real2 p = arg<Real2>(args, 1);
    T2Registers.affine = t.affine;
    t2_load(t.m);
    t2_apply_point(p);
    give(ip, result, Real2typ, p);
}

void transform2_apply_line2(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform2 t = arg<Transform2>(args, 0);
    Line2 l = arg<Line2>(args, 1);
    T2Registers.affine = t.affine;
    if (l.form == 0) {
        t2_load(t.m);
        t2_apply_pointdir(l.point, l.direction);
        l.direction_unit = 0;
        give(ip, result, Line2typ, l);
        return;
    }
    // Coefficients map by the transpose of the inverse.
    double inverse[9];
    std::memcpy(inverse, t.m, sizeof inverse);
    if (!t2_invert(inverse)) {
        if (result)
            give(ip, result, Line2typ, l);
        else
            report_error(ip, 159);
        return;
    }
    if (!t2_apply_line(inverse, l.coeffs)) {
        if (result)
            give(ip, result, Line2typ, l);
        else
            report_error(ip, 159);
        return;
    }
    l.coeffs_unit = 1;
    give(ip, result, Line2typ, l);
}

void mark_position_operand(MapNode* node) {
    if (!node || node->argc < 2 || !node->children) return;
    ChildEntry& second = node->children[1];
    if (second.child && (second.child->dependency_flags & DEP_POSITION2)) second.skip = 1;
}

void compose_transform2(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    Transform2 a = arg<Transform2>(args, 0);
    if (result && node && node->argc >= 2 && node->children && node->children[1].child && node->children[1].skip) {
        // Evaluate the position-dependent operand at the image of the origin
        // under the accumulated transform of the enclosing products.
        Transform2* saved = enclosing_transform2;
        Transform2 e = saved ? *saved : identity2();
        Transform2 local = a;
        local.affine = e.affine & a.affine;
        T2Registers.affine = local.affine;
        t2_multiply(local.m, e.m, local.m);
        enclosing_transform2 = &local;
        MapDomain.position2.x = local.m[2];
        MapDomain.position2.y = local.m[5];
        eval_map(node->children[1].child, args[1].value, ip);
        enclosing_transform2 = saved;
    }
    Transform2 b = arg<Transform2>(args, 1);
    Transform2 r = blank<Transform2>();
    r.affine = a.affine & b.affine;
    T2Registers.affine = r.affine;
    t2_multiply(r.m, a.m, b.m);
    give(ip, result, Transform2typ, r);
}

void dtransform2_multiply(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Dtransform2 a = arg<Dtransform2>(args, 0), b = arg<Dtransform2>(args, 1);
    Dtransform2 r = blank<Dtransform2>();
    r.affine = a.affine & b.affine;
    T2Registers.affine = r.affine;
    t2_multiply(r.first, a.first, b.first);
    t2_multiply(r.second, a.second, b.second);
    give(ip, result, Dtransform2typ, r);
}

void ctransform2_multiply(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Ctransform2 a = arg<Ctransform2>(args, 0), b = arg<Ctransform2>(args, 1);
    Ctransform2 r = blank<Ctransform2>();
    r.affine = a.affine & b.affine;
    T2Registers.affine = r.affine;
    ct2_multiply(r.m, a.m, b.m);
    give(ip, result, Ctransform2typ, r);
}

void transform2_invert(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform2 t = arg<Transform2>(args, 0);
    T2Registers.affine = t.affine;
    if (!t2_invert(t.m)) {
        fail(ip, result, 159);
        return;
    }
    give(ip, result, Transform2typ, t);
}

void transform2_divide(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform2 a = arg<Transform2>(args, 0), b = arg<Transform2>(args, 1);
    T2Registers.affine = b.affine;
    if (!t2_invert(b.m)) {
        fail(ip, result, 159);
        return;
    }
    Transform2 r = blank<Transform2>();
    r.affine = a.affine & b.affine;
    T2Registers.affine = r.affine;
    t2_multiply(r.m, a.m, b.m);
    give(ip, result, Transform2typ, r);
}

void transform2_column(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform2 t = arg<Transform2>(args, 0);
    uint32_t i = static_cast<uint32_t>(read_int(args[1].value));
    if (i > 2) {
        fail(ip, result, 203);
        return;
    }
    Real2 v = make_real2(t.m[i], t.m[3 + i]);
    if (!t.affine) {
        v.x = v.x / t.m[6 + i];
        v.y = v.y / t.m[6 + i];
    }
    give(ip, result, Real2typ, v);
}

void real2_cross(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 p = arg<Real2>(args, 0), q = arg<Real2>(args, 1);
    give_real(ip, result, p.x * q.y - p.y * q.x);
}

void real2_invert_map(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 v = arg<Real2>(args, 0);
    double s = v.x;
    v.x = 1.0 / s;
    v.y = -v.y / s;
    give(ip, result, Real2typ, v);
}

// ---- built-ins ------------------------------------------------------------------------------

void line2_point_at(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Line2 l = arg<Line2>(args, 0);
    double t = real_arg(args, 1);
    line2_ensure_pointdir(l);
    give(ip, result, Real2typ, make_real2(l.point[0] + t * l.direction[0], l.point[1] + t * l.direction[1]));
}

void transform2_from_9(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give(ip, result, Transform2typ, transform2_from_reals(args, false));
}

void transform2_from_6(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give(ip, result, Transform2typ, transform2_from_reals(args, true));
}

void transform2_from_columns(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform2 t = identity2();
    for (int c = 0; c < 3; c++) {
        Real2 v = arg<Real2>(args, c);
        t.m[c] = v.x;
        t.m[3 + c] = v.y;
    }
    give(ip, result, Transform2typ, t);
}

void ctransform2_from_9(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give(ip, result, Ctransform2typ, ctransform2_from_complex(args, false));
}

void ctransform2_from_6(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give(ip, result, Ctransform2typ, ctransform2_from_complex(args, true));
}

void dtransform2_from_pair(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform2 a = arg<Transform2>(args, 0), b = arg<Transform2>(args, 1);
    Dtransform2 d = blank<Dtransform2>();
    std::memcpy(d.first, a.m, sizeof d.first);
    std::memcpy(d.second, b.m, sizeof d.second);
    d.affine = (a.affine && b.affine) ? 1 : 0;
    give(ip, result, Dtransform2typ, d);
}

void real2_hypot(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 v = arg<Real2>(args, 0);
    give_real(ip, result, std::sqrt(v.x * v.x + v.y * v.y));
}

void real2_norm(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 v = arg<Real2>(args, 0);
    if (!normalize_real2(v)) {
        fail(ip, result, 291);
        return;
    }
    give(ip, result, Real2typ, v);
}

void line2_norm(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Line2 l = arg<Line2>(args, 0);
    bool ok = true;
    if (l.form != 0) {
        if (!l.coeffs_unit) {
            l.coeffs_unit = static_cast<uint8_t>(normalize_line_coeffs(l.coeffs));
            ok = l.coeffs_unit != 0;
        }
    } else if (!l.direction_unit) {
        double len = std::sqrt(l.direction[0] * l.direction[0] + l.direction[1] * l.direction[1]);
        if (len == 0.0) {
            ok = false;
        } else {
            l.direction[0] = l.direction[0] / len;
            l.direction[1] = l.direction[1] / len;
            l.direction_unit = 1;
        }
    }
    if (!ok) {
        // As a Map evaluator the line is written as it stands.
        if (result)
            give(ip, result, Line2typ, arg<Line2>(args, 0));
        else
            report_error(ip, 157);
        return;
    }
    give(ip, result, Line2typ, l);
}

void transform2_det(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform2 t = arg<Transform2>(args, 0);
    give_real(ip, result, t2_determinant(3, t.m));
}

void transform2_translate_vector(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 v = arg<Real2>(args, 0);
    Transform2 t = identity2();
    t.m[2] = v.x;
    t.m[5] = v.y;
    give(ip, result, Transform2typ, t);
}

void transform2_translate_xy(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform2 t = identity2();
    t.m[2] = real_arg(args, 0);
    t.m[5] = real_arg(args, 1);
    give(ip, result, Transform2typ, t);
}

void transform2_scale_about(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double s = real_arg(args, 0);
    Real2 c = arg<Real2>(args, 1);
    Transform2 t = identity2();
    t.m[0] = s;
    t.m[4] = s;
    t.m[2] = (1.0 - s) * c.x;
    t.m[5] = (1.0 - s) * c.y;
    give(ip, result, Transform2typ, t);
}

void transform2_scale_along(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double s = real_arg(args, 0);
    Line2 l = arg<Line2>(args, 1);
    if (!unit_direction(l)) {
        fail(ip, result, 157);
        return;
    }
    Transform2 t = identity2();
    t2_scale_along_line(t.m, l.point, l.direction, s);
    t.affine = 1;
    give(ip, result, Transform2typ, t);
}

void transform2_rotate(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double alpha = real_arg(args, 0);
    Real2 c = arg<Real2>(args, 1);
    if (!result && degree_mode) alpha = alpha * degree_factor;
    Transform2 t = identity2();
    t.m[0] = std::cos(alpha);
    t.m[1] = -std::sin(alpha);
    t.m[3] = std::sin(alpha);
    t.m[4] = std::cos(alpha);
    T2Registers.affine = 1;
    t2_load(t.m);
    Real2 image = c;
    t2_apply_point(image);
    t.m[2] = c.x - image.x;
    t.m[5] = c.y - image.y;
    give(ip, result, Transform2typ, t);
}

void transform2_skew(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 v = arg<Real2>(args, 0);
    Line2 l = arg<Line2>(args, 1);
    line2_ensure_pointdir(l);
    double vp[2] = {v.x, v.y};
    Transform2 t = identity2();
    t2_skew(t.m, vp, l.point, l.direction);
    t.affine = 1;
    give(ip, result, Transform2typ, t);
}

void transform2_mirror_point(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 p = arg<Real2>(args, 0);
    Transform2 t = identity2();
    t.m[0] = -1.0;
    t.m[4] = -1.0;
    t.m[2] = 2.0 * p.x;
    t.m[5] = 2.0 * p.y;
    give(ip, result, Transform2typ, t);
}

void transform2_mirror_line(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Line2 l = arg<Line2>(args, 0);
    if (!unit_coeffs(l)) {
        fail(ip, result, 157);
        return;
    }
    Transform2 t = identity2();
    t2_mirror_line(t.m, l.coeffs);
    t.affine = 1;
    give(ip, result, Transform2typ, t);
}

void real2_linpol(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 a = arg<Real2>(args, 0), b = arg<Real2>(args, 1);
    double t = real_arg(args, 2);
    give(ip, result, Real2typ, make_real2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t));
}

// ---- registration ---------------------------------------------------------------------------

void register_line2_operators() {
    const int R = Realtyp, I = Inttyp, P = Real2typ, L = Line2typ, T = Transform2typ;
    const int C = Ctransform2typ, D = Dtransform2typ, N = Int2typ;
    define_operator(false, "*", 70, R, {P, P}, real2_dot, nullptr);
    define_operator(false, "^", 80, R, {L, L}, line2_angle, nullptr);
    define_operator(false, "~", 80, R, {P, P}, real2_distance, nullptr);
    define_operator(false, "~", 80, R, {P, L}, point_line2_distance, nullptr);
    define_operator(false, "~", 80, R, {L, P}, line2_point_distance, nullptr);
    define_operator(false, "|+", 90, L, {P, P}, line2_through_points, nullptr);
    define_operator(false, "||", 100, L, {P, L}, point_line2_parallel, nullptr);
    define_operator(false, "|_", 100, L, {P, L}, point_line2_perpendicular, nullptr);
    define_operator(false, "||", 100, L, {L, P}, line2_point_parallel, nullptr);
    define_operator(false, "|_", 100, L, {L, P}, line2_point_perpendicular, nullptr);
    define_operator(false, "|*", 110, P, {L, L}, line2_intersection, nullptr);
    define_operator(false, "*", 70, N, {T, N}, transform2_apply_int2, nullptr);
    define_operator(false, "*", 70, P, {T, P}, transform2_apply_real2, nullptr);
    define_operator(false, "*", 70, L, {T, L}, transform2_apply_line2, nullptr);
    define_operator(false, "*", 70, T, {T, T}, compose_transform2, nullptr, TAG_CLASS, 1, TAG_NODE_HOOK,
                    mark_position_operand);
    define_operator(false, "*", 70, D, {D, D}, dtransform2_multiply, nullptr, TAG_CLASS, 1);
    define_operator(false, "*", 70, C, {C, C}, ctransform2_multiply, nullptr, TAG_CLASS, 1);
    define_operator(true, "/", 999, T, {T}, transform2_invert, nullptr);
    define_operator(false, "/", 70, T, {T, T}, transform2_divide, nullptr);
    define_operator(false, "'", 160, P, {T, I}, transform2_column, nullptr);
    // The Real2 read as the 1D map (scale, offset), as Transform1 * Real.
    define_operator(false, "*", 70, R, {P, R}, transform1_apply_real, nullptr);
    define_operator(false, "**", 75, R, {P, P}, real2_cross, nullptr);
    define_operator(true, "/", 999, P, {P}, real2_invert_map, nullptr);
}

void register_line2_functions() {
    const int R = Realtyp, P = Real2typ, L = Line2typ, T = Transform2typ, C = Ctransform2typ;
    const int D = Dtransform2typ, X = Complextyp;
    define_function("linepnt", P, 2, 2, {L, R}, line2_point_at, nullptr);
    define_function("transf", T, 9, 9, {R, R, R, R, R, R, R, R, R}, transform2_from_9, nullptr);
    define_function("transf", T, 6, 6, {R, R, R, R, R, R}, transform2_from_6, nullptr);
    define_function("transf", T, 3, 3, {P, P, P}, transform2_from_columns, nullptr);
    define_function("transf", C, 9, 9, {X, X, X, X, X, X, X, X, X}, ctransform2_from_9, nullptr);
    define_function("transf", C, 6, 6, {X, X, X, X, X, X}, ctransform2_from_6, nullptr);
    define_function("transf", D, 2, 2, {T, T}, dtransform2_from_pair, nullptr);
    define_function("hypot", R, 1, 1, {P}, real2_hypot, nullptr);
    define_function("norm", P, 1, 1, {P}, real2_norm, nullptr);
    define_function("norm", L, 1, 1, {L}, line2_norm, nullptr);
    define_function("det", R, 1, 1, {T}, transform2_det, nullptr);
    define_function("translate", T, 1, 1, {P}, transform2_translate_vector, nullptr);
    define_function("translate", T, 2, 2, {R, R}, transform2_translate_xy, nullptr);
    define_function("scale", T, 2, 2, {R, P}, transform2_scale_about, nullptr);
    define_function("scale", T, 2, 2, {R, L}, transform2_scale_along, nullptr);
    define_function("rotate", T, 2, 2, {R, P}, transform2_rotate, nullptr);
    define_function("skew", T, 2, 2, {P, L}, transform2_skew, nullptr);
    define_function("mirror", T, 1, 1, {P}, transform2_mirror_point, nullptr);
    define_function("mirror", T, 1, 1, {L}, transform2_mirror_line, nullptr);
    define_function("linpol", P, 3, 3, {P, P, R}, real2_linpol, nullptr);
}
