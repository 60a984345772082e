// Operators and built-ins of the 2D geometry module: measuring and building
// lines from points, mapping points, lines and transforms, and the
// constructors of Transform2 values. All matrix work goes through the 2D
// kernels; every handler sets their affine register before it calls them.
#include "geometry/transform2d.h"

#include <cmath>
#include <cstring>

#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "geometry/projective2d.h"
#include "geometry/transform1.h"
#include "numeric/complex_kernels.h"
#include "numeric/math_functions.h"

// Null stands for identity_transform2(). compose_transform2 points it at its own local while it
// evaluates a skipped operand, and restores it afterwards.
thread_local Transform2* enclosing_transform2 = nullptr;

namespace {

Real2 make_real2(double x, double y) {
    Real2 v = blank<Real2>();
    v.x = x;
    v.y = y;
    return v;
}

// The implicit form of a line with (a, b) of length 1; false for a zero (a, b).
bool unit_coeffs(Line2& l) {
    // line2_ensure_implicit fills the coefficients first. coeffs_unit records a finished
    // normalisation so it is not repeated, and stays 0 for a zero (a, b). Every caller passes a
    // copy, so operands are not changed.
    line2_ensure_implicit(l);
    if (!l.coeffs_unit) l.coeffs_unit = static_cast<uint8_t>(normalize_line_coeffs(l.coeffs));
    return l.coeffs_unit != 0;
}

// The point-direction form with a direction of length 1; false for a zero
// direction.
bool unit_direction(Line2& l) {
    // Same caching as unit_coeffs, applied to the direction of the point-direction form.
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
    // With a unit normal, a·x + b·y + c is the signed distance, positive on the side (a, b) points
    // to. On failure only error 157 is reported and 0 returned; ok tells the caller not to
    // deliver.
    ok = unit_coeffs(l);
    if (!ok) {
        report_if_direct(ip, result, 157);
        return 0.0;
    }
    return l.coeffs[0] * p.x + l.coeffs[1] * p.y + l.coeffs[2];
}

void parallel_through(Interpreter* ip, unsigned char* result, const Real2& p, Line2 l) {
    // l is a copy and is normalised here. Keeping the normal and setting c = -(a·px + b·py) puts p
    // on the new line, stored in the coefficient form (form 1).
    if (!unit_coeffs(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    Line2 r = blank<Line2>();
    r.form = 1;
    r.coeffs[0] = l.coeffs[0];
    r.coeffs[1] = l.coeffs[1];
    r.coeffs[2] = -(l.coeffs[0] * p.x + l.coeffs[1] * p.y);
    r.coeffs_unit = 1;
    deliver(ip, Line2typ, result, r);
}

// The unit normal of l becomes the direction of a new point-direction line through p, so that line
// is perpendicular to l and its direction is already unit.
void perpendicular_through(Interpreter* ip, unsigned char* result, const Real2& p, Line2 l) {
    if (!unit_coeffs(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    Line2 r = blank<Line2>();
    r.form = 0;
    r.point[0] = p.x;
    r.point[1] = p.y;
    r.direction[0] = l.coeffs[0];
    r.direction[1] = l.coeffs[1];
    r.direction_unit = 1;
    deliver(ip, Line2typ, result, r);
}

// Folds an angle into [-pi/2, pi/2): a line has no sense of direction.
double fold_angle(double a) {
    const double half_pi = math_pi / 2.0;
    // acos may give 2.0; floor((2.0 + π/2)/π) = 1 folds it to 2.0 - π ≈ -1.14, while -π/2 stays as
    // it is.
    return a - std::floor((a + half_pi) / math_pi) * math_pi;
}

double clamp_unit(double x) { return x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x); }

// a·b (b applied first), affine when both are.
Transform2 product2(const Transform2& a, const Transform2& b) {
    Transform2 r = blank<Transform2>();
    // The flag is set before t2_multiply because its loads copy six or nine entries according to
    // it.
    r.affine = a.affine & b.affine;
    T2Registers.affine = r.affine;
    t2_multiply(r.m, a.m, b.m);
    return r;
}

Transform2 transform2_from_reals(const ArgSlot* args, bool affine) {
    Transform2 t = blank<Transform2>();
    load_matrix_columns(t.m, 3, args, affine, 0.0, 1.0);
    t.affine = affine ? 1 : 0;
    return t;
}

Ctransform2 ctransform2_from_complex(const ArgSlot* args, bool affine) {
    Ctransform2 t = blank<Ctransform2>();
    load_matrix_columns(t.m, 3, args, affine, complex_zero, complex_one);
    t.affine = affine ? 1 : 0;
    return t;
}

}  // namespace

// ---- operators ------------------------------------------------------------------------------

ZQ_HANDLER(real2_dot) {
    Real2 p = load_arg<Real2>(args[0]), q = load_arg<Real2>(args[1]);
    deliver_real(ip, result, p.x * q.x + p.y * q.y);
}

ZQ_HANDLER(line2_angle) {
    Line2 l = load_arg<Line2>(args[0]), m = load_arg<Line2>(args[1]);
    // Unit normals make the dot product the cosine of the angle between the lines.
    if (!unit_coeffs(l) || !unit_coeffs(m)) {
        report_if_direct(ip, result, 157);
        return;
    }
    // Rounding can take the product of two unit normals just past 1.
    double a = fold_angle(std::acos(clamp_unit(l.coeffs[0] * m.coeffs[0] + l.coeffs[1] * m.coeffs[1])));
    // The result is divided by degree_factor only for a direct call (result null) with degree_mode
    // on.
    if (!result && degree_mode) a = a / degree_factor;
    deliver_real(ip, result, a);
}

ZQ_HANDLER(real2_distance) {
    Real2 p = load_arg<Real2>(args[0]), q = load_arg<Real2>(args[1]);
    // std::hypot avoids overflow in the squared differences.
    deliver_real(ip, result, std::hypot(q.x - p.x, q.y - p.y));
}

ZQ_HANDLER(point_line2_distance) {
    Real2 p = load_arg<Real2>(args[0]);
    Line2 l = load_arg<Line2>(args[1]);
    bool ok;
    double d = signed_distance(ip, result, p, l, ok);
    if (ok) deliver_real(ip, result, d);
}

ZQ_HANDLER(line2_point_distance) {
    Line2 l = load_arg<Line2>(args[0]);
    Real2 p = load_arg<Real2>(args[1]);
    bool ok;
    // Same as the point-first form, with the operands in the other order.
    double d = signed_distance(ip, result, p, l, ok);
    if (ok) deliver_real(ip, result, d);
}

ZQ_HANDLER(line2_through_points) {
    Real2 p = load_arg<Real2>(args[0]), q = load_arg<Real2>(args[1]);
    // The direction q - p is kept unnormalised.
    double dx = q.x - p.x, dy = q.y - p.y;
    if (dx == 0.0 && dy == 0.0) {
        report_if_direct(ip, result, 157);
        return;
    }
    Line2 l = blank<Line2>();
    l.form = 0;
    l.point[0] = p.x;
    l.point[1] = p.y;
    l.direction[0] = dx;
    l.direction[1] = dy;
    deliver(ip, Line2typ, result, l);
}

ZQ_HANDLER(point_line2_parallel) {
    parallel_through(ip, result, load_arg<Real2>(args[0]), load_arg<Line2>(args[1]));
}

ZQ_HANDLER(point_line2_perpendicular) {
    perpendicular_through(ip, result, load_arg<Real2>(args[0]), load_arg<Line2>(args[1]));
}

ZQ_HANDLER(line2_point_parallel) {
    parallel_through(ip, result, load_arg<Real2>(args[1]), load_arg<Line2>(args[0]));
}

ZQ_HANDLER(line2_point_perpendicular) {
    perpendicular_through(ip, result, load_arg<Real2>(args[1]), load_arg<Line2>(args[0]));
}

ZQ_HANDLER(line2_intersection) {
    Line2 l = load_arg<Line2>(args[0]), m = load_arg<Line2>(args[1]);
    if (!unit_coeffs(l) || !unit_coeffs(m)) {
        report_if_direct(ip, result, 157);
        return;
    }
    double a1 = l.coeffs[0], b1 = l.coeffs[1], c1 = l.coeffs[2];
    double a2 = m.coeffs[0], b2 = m.coeffs[1], c2 = m.coeffs[2];
    // Cramer's rule on a1·x + b1·y = -c1 and a2·x + b2·y = -c2. d exactly 0 means parallel or
    // equal lines and gives error 160. x = 1 as (1, 0, -1) and y = 2 as (0, 1, -2) give d = 1 and
    // the point (1, 2).
    double d = a1 * b2 - b1 * a2;
    if (d == 0.0) {
        report_if_direct(ip, result, 160);
        return;
    }
    deliver(ip, Real2typ, result, make_real2((b1 * c2 - b2 * c1) / d, (a2 * c1 - a1 * c2) / d));
}

ZQ_HANDLER(transform2_apply_int2) {
    Transform2 t = load_arg<Transform2>(args[0]);
    Int2 p = load_arg<Int2>(args[1]);
    // The flag is set before t2_load so that the right number of entries is copied.
    T2Registers.affine = t.affine;
    t2_load(t.m);
    t2_apply_int2(p);
    deliver(ip, Int2typ, result, p);
}

ZQ_HANDLER(transform2_apply_real2) {
    Transform2 t = load_arg<Transform2>(args[0]);
    Real2 p = load_arg<Real2>(args[1]);
    T2Registers.affine = t.affine;
    t2_load(t.m);
    t2_apply_point(p);
    deliver(ip, Real2typ, result, p);
}

ZQ_HANDLER(transform2_apply_line2) {
    Transform2 t = load_arg<Transform2>(args[0]);
    Line2 l = load_arg<Line2>(args[1]);
    T2Registers.affine = t.affine;
    // A point-direction line maps its point and its direction; the map may change the direction's
    // length, so direction_unit is cleared.
    if (l.form == 0) {
        t2_load(t.m);
        t2_apply_pointdir(l.point, l.direction);
        l.direction_unit = 0;
        deliver(ip, Line2typ, result, l);
        return;
    }
    // Coefficients map by the transpose of the inverse.
    double inverse[9];
    std::memcpy(inverse, t.m, sizeof inverse);
    // For a singular transform, a Map evaluator receives the line unchanged, while a direct call
    // reports error 159.
    if (!t2_invert(inverse)) {
        if (result)
            deliver(ip, Line2typ, result, l);
        else
            report_error(ip, 159);
        return;
    }
    // The same fallback applies when the mapped (a, b) is zero and normalisation fails.
    if (!t2_apply_line(inverse, l.coeffs)) {
        if (result)
            deliver(ip, Line2typ, result, l);
        else
            report_error(ip, 159);
        return;
    }
    l.coeffs_unit = 1;
    deliver(ip, Line2typ, result, l);
}

void mark_position_operand(MapNode* node) {
    // Works like mark_time_operand, but for a second operand whose flags include DEP_POSITION2.
    if (!node || node->argc < 2 || !node->children) return;
    ChildEntry& second = node->children[1];
    if (second.child && (second.child->dependency_flags & DEP_POSITION2)) second.skip = 1;
}

ZQ_HANDLER(compose_transform2) {
    Transform2 a = load_arg<Transform2>(args[0]);
    // This runs only as a Map evaluator with the second child marked skip. t2_multiply loads
    // before it writes, so local.m may be both source and destination of E·a. Its entries m[2] and
    // m[5] become the position at which the child is evaluated into args[1].value, which load_arg
    // then reads for the product.
    if (result && node && node->argc >= 2 && node->children && node->children[1].child && node->children[1].skip) {
        // Evaluate the position-dependent operand at the image of the origin
        // under the accumulated transform of the enclosing products.
        Transform2* saved = enclosing_transform2;
        Transform2 e = saved ? *saved : identity_transform2();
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
    deliver(ip, Transform2typ, result, product2(a, load_arg<Transform2>(args[1])));
}

ZQ_HANDLER(dtransform2_multiply) {
    Dtransform2 a = load_arg<Dtransform2>(args[0]), b = load_arg<Dtransform2>(args[1]);
    Dtransform2 r = blank<Dtransform2>();
    // Both halves are multiplied separately under one flag, the and of both values' flags.
    r.affine = a.affine & b.affine;
    T2Registers.affine = r.affine;
    t2_multiply(r.first, a.first, b.first);
    t2_multiply(r.second, a.second, b.second);
    deliver(ip, Dtransform2typ, result, r);
}

ZQ_HANDLER(ctransform2_multiply) {
    Ctransform2 a = load_arg<Ctransform2>(args[0]), b = load_arg<Ctransform2>(args[1]);
    Ctransform2 r = blank<Ctransform2>();
    r.affine = a.affine & b.affine;
    T2Registers.affine = r.affine;
    ct2_multiply(r.m, a.m, b.m);
    deliver(ip, Ctransform2typ, result, r);
}

ZQ_HANDLER(transform2_invert) {
    Transform2 t = load_arg<Transform2>(args[0]);
    T2Registers.affine = t.affine;
    // t is a copy; a determinant of exactly 0 gives error 159.
    if (!t2_invert(t.m)) {
        report_if_direct(ip, result, 159);
        return;
    }
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(transform2_divide) {
    Transform2 a = load_arg<Transform2>(args[0]), b = load_arg<Transform2>(args[1]);
    // a / b = a·b⁻¹. b is inverted in its own affine mode, then product2 resets the flag to the
    // and of both values' flags.
    T2Registers.affine = b.affine;
    if (!t2_invert(b.m)) {
        report_if_direct(ip, result, 159);
        return;
    }
    deliver(ip, Transform2typ, result, product2(a, b));
}

ZQ_HANDLER(transform2_column) {
    Transform2 t = load_arg<Transform2>(args[0]);
    // The cast turns a negative index into a huge one, so -1 becomes 4294967295 and fails the test
    // just as 3 does.
    uint32_t i = static_cast<uint32_t>(load_arg<int32_t>(args[1]));
    if (i > 2) {
        report_if_direct(ip, result, 203);
        return;
    }
    Real2 v = make_real2(t.m[i], t.m[3 + i]);
    // A projective value's column is read as a homogeneous point divided by its third-row entry,
    // so column 2 is the image of the origin.
    if (!t.affine) {
        v.x = v.x / t.m[6 + i];
        v.y = v.y / t.m[6 + i];
    }
    deliver(ip, Real2typ, result, v);
}

ZQ_HANDLER(real2_cross) {
    Real2 p = load_arg<Real2>(args[0]), q = load_arg<Real2>(args[1]);
    // The z component of the 3D cross product, twice the signed area of the triangle 0, p, q.
    deliver_real(ip, result, p.x * q.y - p.y * q.x);
}

ZQ_HANDLER(real2_invert_map) {
    Real2 v = load_arg<Real2>(args[0]);
    // Reads the Real2 as the 1D map (scale, offset) and inverts it as transform1_invert does: (2,
    // 4) gives (0.5, -2).
    double s = v.x;
    v.x = 1.0 / s;
    v.y = -v.y / s;
    deliver(ip, Real2typ, result, v);
}

// ---- built-ins ------------------------------------------------------------------------------

ZQ_HANDLER(line2_point_at) {
    Line2 l = load_arg<Line2>(args[0]);
    double t = load_arg<double>(args[1]);
    // t counts in lengths of the stored direction, which need not be unit: t = 1 gives point +
    // direction.
    line2_ensure_pointdir(l);
    deliver(ip, Real2typ, result, make_real2(l.point[0] + t * l.direction[0], l.point[1] + t * l.direction[1]));
}

ZQ_HANDLER(transform2_from_9) {
    deliver(ip, Transform2typ, result, transform2_from_reals(args, false));
}

ZQ_HANDLER(transform2_from_6) {
    deliver(ip, Transform2typ, result, transform2_from_reals(args, true));
}

ZQ_HANDLER(transform2_from_columns) {
    // Each Real2 fills one column of the first two rows; the third row stays as
    // identity_transform2() gives it.
    Transform2 t = identity_transform2();
    for (int c = 0; c < 3; c++) {
        Real2 v = load_arg<Real2>(args[c]);
        t.m[c] = v.x;
        t.m[3 + c] = v.y;
    }
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(ctransform2_from_9) {
    deliver(ip, Ctransform2typ, result, ctransform2_from_complex(args, false));
}

ZQ_HANDLER(ctransform2_from_6) {
    deliver(ip, Ctransform2typ, result, ctransform2_from_complex(args, true));
}

ZQ_HANDLER(dtransform2_from_pair) {
    Transform2 a = load_arg<Transform2>(args[0]), b = load_arg<Transform2>(args[1]);
    Dtransform2 d = blank<Dtransform2>();
    std::memcpy(d.first, a.m, sizeof d.first);
    std::memcpy(d.second, b.m, sizeof d.second);
    // One affine flag covers both halves and is set only when both transforms are affine.
    d.affine = (a.affine && b.affine) ? 1 : 0;
    deliver(ip, Dtransform2typ, result, d);
}

ZQ_HANDLER(real2_hypot) {
    Real2 v = load_arg<Real2>(args[0]);
    // A plain square root of the sum of squares, unlike the std::hypot behind the ~ operator.
    deliver_real(ip, result, std::sqrt(v.x * v.x + v.y * v.y));
}

ZQ_HANDLER(real2_norm) {
    Real2 v = load_arg<Real2>(args[0]);
    if (!normalize_real2(v)) {
        report_if_direct(ip, result, 291);
        return;
    }
    deliver(ip, Real2typ, result, v);
}

ZQ_HANDLER(line2_norm) {
    Line2 l = load_arg<Line2>(args[0]);
    // The primary form is normalised; the other is left as it is.
    bool ok = l.form != 0 ? unit_coeffs(l) : unit_direction(l);
    // The ensure call may already have converted l, so the failure path reloads the argument to
    // deliver it unchanged.
    if (!ok) {
        // As a Map evaluator the line is written as it stands.
        if (result)
            deliver(ip, Line2typ, result, load_arg<Line2>(args[0]));
        else
            report_error(ip, 157);
        return;
    }
    deliver(ip, Line2typ, result, l);
}

ZQ_HANDLER(transform2_det) {
    Transform2 t = load_arg<Transform2>(args[0]);
    // Always the full 3x3 expansion, reading the stored third row whatever the affine flag says.
    deliver_real(ip, result, t2_determinant(3, t.m));
}

ZQ_HANDLER(transform2_translate_vector) {
    Real2 v = load_arg<Real2>(args[0]);
    Transform2 t = identity_transform2();
    t.m[2] = v.x;
    t.m[5] = v.y;
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(transform2_translate_xy) {
    Transform2 t = identity_transform2();
    t.m[2] = load_arg<double>(args[0]);
    t.m[5] = load_arg<double>(args[1]);
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(transform2_scale_about) {
    double s = load_arg<double>(args[0]);
    Real2 c = load_arg<Real2>(args[1]);
    Transform2 t = identity_transform2();
    t.m[0] = s;
    t.m[4] = s;
    // s = 2 with c = (1, 1) gives the translation (-1, -1), and (1, 1) maps to itself.
    t.m[2] = (1.0 - s) * c.x;
    t.m[5] = (1.0 - s) * c.y;
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(transform2_scale_along) {
    double s = load_arg<double>(args[0]);
    Line2 l = load_arg<Line2>(args[1]);
    // t2_scale_along_line needs a unit direction; a zero direction gives error 157.
    if (!unit_direction(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    Transform2 t = identity_transform2();
    t2_scale_along_line(t.m, l.point, l.direction, s);
    // The constructor sets only the register's affine flag, so the value's own flag is set here.
    t.affine = 1;
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(transform2_rotate) {
    double alpha = load_arg<double>(args[0]);
    Real2 c = load_arg<Real2>(args[1]);
    // The angle is multiplied by degree_factor only for a direct call (result null) with
    // degree_mode on.
    if (!result && degree_mode) alpha = alpha * degree_factor;
    Transform2 t = identity_transform2();
    t.m[0] = std::cos(alpha);
    t.m[1] = -std::sin(alpha);
    t.m[3] = std::sin(alpha);
    t.m[4] = std::cos(alpha);
    T2Registers.affine = 1;
    t2_load(t.m);
    Real2 image = c;
    t2_apply_point(image);
    // The translation c - R·c keeps c fixed. For α = π/2 and c = (1, 0), R·c = (0, 1) and the
    // translation is (1, -1), which maps c back to itself.
    t.m[2] = c.x - image.x;
    t.m[5] = c.y - image.y;
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(transform2_skew) {
    Real2 v = load_arg<Real2>(args[0]);
    Line2 l = load_arg<Line2>(args[1]);
    // v stays fixed, and the line's point moves to point + direction.
    line2_ensure_pointdir(l);
    double vp[2] = {v.x, v.y};
    Transform2 t = identity_transform2();
    t2_skew(t.m, vp, l.point, l.direction);
    t.affine = 1;
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(transform2_mirror_point) {
    Real2 p = load_arg<Real2>(args[0]);
    Transform2 t = identity_transform2();
    t.m[0] = -1.0;
    t.m[4] = -1.0;
    // x maps to 2p - x, a half turn about p.
    t.m[2] = 2.0 * p.x;
    t.m[5] = 2.0 * p.y;
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(transform2_mirror_line) {
    Line2 l = load_arg<Line2>(args[0]);
    // t2_mirror_line needs (a, b) of length 1; a zero (a, b) gives error 157.
    if (!unit_coeffs(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    Transform2 t = identity_transform2();
    t2_mirror_line(t.m, l.coeffs);
    t.affine = 1;
    deliver(ip, Transform2typ, result, t);
}

ZQ_HANDLER(real2_linpol) {
    Real2 a = load_arg<Real2>(args[0]), b = load_arg<Real2>(args[1]);
    double t = load_arg<double>(args[2]);
    // t = 0 gives a and t = 1 gives b; any other t moves along the same line beyond them.
    deliver(ip, Real2typ, result, make_real2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t));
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
    // The node hook lets compose_transform2 find a position-dependent second operand already
    // marked skip.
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
    // The one-operand "/" on a Real2 inverts it as a 1D map.
    define_operator(true, "/", 999, P, {P}, real2_invert_map, nullptr);
}

void register_line2_functions() {
    const int R = Realtyp, P = Real2typ, L = Line2typ, T = Transform2typ, C = Ctransform2typ;
    const int D = Dtransform2typ, X = Complextyp;
    define_function("linepnt", P, 2, 2, {L, R}, line2_point_at, nullptr);
    // "transf" is told apart by argument count and types: nine or six reals, nine or six complex
    // numbers, three Real2 columns, or two transforms.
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
