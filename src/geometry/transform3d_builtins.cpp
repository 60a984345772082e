// Built-in functions of the 3D geometry module.
#include "geometry/transform3d_builtins.h"

#include <cmath>
#include <cstring>

#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "geometry/matrix3d.h"
#include "geometry/transform3d_types.h"
#include "numeric/complex_kernels.h"
#include "numeric/math_functions.h"

namespace {

double length3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Builds a Transform from Real arguments through load_matrix_columns, which reads 16 entries or,
// with affine set, 12. The 0.0 and 1.0 are the real zero and one it is handed, where the complex
// twin below hands it complex_zero and complex_one. The affine flag is stored as 1 or 0 so that
// later kernels can read it.
Transform transform_from_reals(const ArgSlot* args, bool affine) {
    Transform t = blank<Transform>();
    load_matrix_columns(t.m, 4, args, affine, 0.0, 1.0);
    t.affine = affine ? 1 : 0;
    return t;
}

// Complex twin of transform_from_reals. It loads the columns the same way into a Ctransform, using
// complex zero and one, and stores the same affine flag.
Ctransform ctransform_from_complex(const ArgSlot* args, bool affine) {
    Ctransform t = blank<Ctransform>();
    load_matrix_columns(t.m, 4, args, affine, complex_zero, complex_one);
    t.affine = affine ? 1 : 0;
    return t;
}

}  // namespace

// If plane_normalize fails, the result stays unwritten and a direct call raises error 158. The
// normalised flag is set only after normalising succeeds, so any Plane3 built here that carries
// the flag has gone through plane_normalize.
ZQ_HANDLER(plane_from_coefficients) {
    Plane3 p = blank<Plane3>();
    p.a = load_arg<double>(args[0]);
    p.b = load_arg<double>(args[1]);
    p.c = load_arg<double>(args[2]);
    p.d = load_arg<double>(args[3]);
    if (!plane_normalize(p)) {
        report_if_direct(ip, result, 158);
        return;
    }
    p.normalised = 1;
    deliver(ip, Plane3typ, result, p);
}

// The line goes to point_on_line as loaded, with no unit_line step, so the parameter is measured
// along the stored direction.
ZQ_HANDLER(line3_point_at) {
    Reall3 l = load_arg<Reall3>(args[0]);
    double t = load_arg<double>(args[1]);
    deliver(ip, Real3typ, result, point_on_line(l, t));
}

// Sixteen Reals, and the matrix is not marked affine.
ZQ_HANDLER(transform_from_16) {
    deliver(ip, Transformtyp, result, transform_from_reals(args, false));
}

// Twelve Reals, and the matrix is marked affine.
ZQ_HANDLER(transform_from_12) {
    deliver(ip, Transformtyp, result, transform_from_reals(args, true));
}

// Entries are stored row by row at m[4*r + c], so each Real3 fills column c of the top three rows.
// Column 3 is the translation, and the bottom row stays as identity_transform() left it. Example:
// (1,0,0), (0,1,0), (0,0,1), (5,6,7) gives a pure translation by (5,6,7).
ZQ_HANDLER(transform_from_columns) {
    Transform t = identity_transform();
    for (int c = 0; c < 4; c++) {
        Real3 v = load_arg<Real3>(args[c]);
        t.m[c] = v.x;
        t.m[4 + c] = v.y;
        t.m[8 + c] = v.z;
    }
    deliver(ip, Transformtyp, result, t);
}

ZQ_HANDLER(ctransform_from_16) {
    deliver(ip, Ctransformtyp, result, ctransform_from_complex(args, false));
}

ZQ_HANDLER(ctransform_from_12) {
    deliver(ip, Ctransformtyp, result, ctransform_from_complex(args, true));
}

// Copies all 16 entries of each operand into the two halves without combining them. The pair
// counts as affine only when both transforms are.
ZQ_HANDLER(dtransform_from_pair) {
    Transform p = load_arg<Transform>(args[0]), q = load_arg<Transform>(args[1]);
    Dtransform d = blank<Dtransform>();
    std::memcpy(d.first, p.m, sizeof d.first);
    std::memcpy(d.second, q.m, sizeof d.second);
    d.affine = (p.affine && q.affine) ? 1 : 0;
    deliver(ip, Dtransformtyp, result, d);
}

// Plain length with no unit step, so the zero vector gives 0 rather than an error.
ZQ_HANDLER(real3_hypot) {
    Real3 v = load_arg<Real3>(args[0]);
    deliver_real(ip, result, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
}

// A vector already flagged unit is delivered unchanged; any other vector is divided by its length.
// Example: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A zero length cannot be divided by,
// so it raises 291 on a direct call and writes nothing under Map evaluation.
ZQ_HANDLER(real3_norm) {
    Real3 v = load_arg<Real3>(args[0]);
    if (!v.unit) {
        double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (len == 0.0) {
            report_if_direct(ip, result, 291);
            return;
        }
        v.x = v.x / len;
        v.y = v.y / len;
        v.z = v.z / len;
    }
    deliver(ip, Real3typ, result, v);
}

// Delivers the line as it stands after unit_line has been applied to it. If unit_line refuses the
// line, error 157 is raised.
ZQ_HANDLER(line3_norm) {
    Reall3 l = load_arg<Reall3>(args[0]);
    if (!unit_line(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    deliver(ip, Reall3typ, result, l);
}

// Same steps as line3_norm, for planes, using unit_plane and error 157.
ZQ_HANDLER(plane3_norm) {
    Plane3 p = load_arg<Plane3>(args[0]);
    if (!unit_plane(p)) {
        report_if_direct(ip, result, 157);
        return;
    }
    deliver(ip, Plane3typ, result, p);
}

// Uses all 16 entries. For a matrix whose bottom row is 0, 0, 0, 1, this equals the determinant of
// the upper 3x3 block.
ZQ_HANDLER(transform_det) {
    Transform t = load_arg<Transform>(args[0]);
    deliver_real(ip, result, trf_determinant(4, t.m));
}

// second is zeroed so that it holds defined values whatever trf_exp writes into it. A returned
// code above 1 is passed on as the flag that makes deliver_transform_result use second together
// with t.
ZQ_HANDLER(transform_exp) {
    Transform t = load_arg<Transform>(args[0]);
    double second[16] = {};
    int code = trf_exp(t.m, second);
    deliver_transform_result(ip, result, t, second, code > 1);
}

// Same steps as transform_exp, with trf_log as the kernel.
ZQ_HANDLER(transform_log) {
    Transform t = load_arg<Transform>(args[0]);
    double second[16] = {};
    int code = trf_log(t.m, second);
    deliver_transform_result(ip, result, t, second, code > 1);
}

// Clears the translation column and the bottom row and puts 1 in the corner, keeping only the
// upper 3x3 block. The affine flag stays as loaded.
ZQ_HANDLER(transform_striptrans) {
    Transform t = load_arg<Transform>(args[0]);
    t.m[3] = t.m[7] = t.m[11] = 0.0;
    t.m[12] = t.m[13] = t.m[14] = 0.0;
    t.m[15] = 1.0;
    deliver(ip, Transformtyp, result, t);
}

// Identity matrix with the vector placed in the translation column m[3], m[7], m[11].
ZQ_HANDLER(transform_translate_vector) {
    Real3 v = load_arg<Real3>(args[0]);
    Transform t = identity_transform();
    t.m[3] = v.x;
    t.m[7] = v.y;
    t.m[11] = v.z;
    deliver(ip, Transformtyp, result, t);
}

// Same as transform_translate_vector, with the three offsets given as separate Reals.
ZQ_HANDLER(transform_translate_xyz) {
    Transform t = identity_transform();
    t.m[3] = load_arg<double>(args[0]);
    t.m[7] = load_arg<double>(args[1]);
    t.m[11] = load_arg<double>(args[2]);
    deliver(ip, Transformtyp, result, t);
}

// Scaling by s about centre c maps x to s·x + (1 − s)·c, so c stays fixed. Example: s = 2 and c =
// (1, 0, 0) give x' = 2x − 1 on the first axis, so the point 1 stays at 1 and 0 moves to −1.
ZQ_HANDLER(transform_scale_about) {
    double s = load_arg<double>(args[0]);
    Real3 c = load_arg<Real3>(args[1]);
    Transform t = identity_transform();
    t.m[0] = t.m[5] = t.m[10] = s;
    t.m[3] = (1.0 - s) * c.x;
    t.m[7] = (1.0 - s) * c.y;
    t.m[11] = (1.0 - s) * c.z;
    deliver(ip, Transformtyp, result, t);
}

// The line must be accepted by unit_line, else error 157. line_frame_pair gives the frame pair f
// and g. Multiplying the first row of g (entries 0 to 3, offset included) by s makes the product
// f·diag(s,1,1,1)·g, which scales only the frame coordinate along the line. The affine register is
// set to 1 before line_frame_pair and again before trf_multiply, which overwrites t.m.
ZQ_HANDLER(transform_scale_along) {
    double s = load_arg<double>(args[0]);
    Reall3 l = load_arg<Reall3>(args[1]);
    if (!unit_line(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    TrfRegisters.affine = 1;
    double f[16], g[16];
    line_frame_pair(f, g, l.base, l.dir);
    for (int c = 0; c < 4; c++) g[c] = g[c] * s;
    Transform t = identity_transform();
    TrfRegisters.affine = 1;
    trf_multiply(t.m, f, g);
    deliver(ip, Transformtyp, result, t);
}

// The quaternion cos(a/2) + sin(a/2)·dir is a rotation only when the direction is unit, hence the
// unit_line check first. Degrees are converted to radians only when result is null, the direct
// call, matching give_angle in the operators.
ZQ_HANDLER(transform_rotate) {
    double angle = load_arg<double>(args[0]);
    Reall3 l = load_arg<Reall3>(args[1]);
    if (!unit_line(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    if (!result && degree_mode) angle = angle * degree_factor;
    Quat q = blank<Quat>();
    double s = std::sin(angle / 2.0);
    q.w = std::cos(angle / 2.0);
    q.x = s * l.dir[0];
    q.y = s * l.dir[1];
    q.z = s * l.dir[2];
    Transform t = identity_transform();
    trf_from_quat(t.m, q);
    // Keep the axis point fixed: translation p − R·p.
    TrfRegisters.affine = 1;
    // trf_load must come before trf_apply_point, which applies the loaded matrix to p in place.
    // Example: a half-turn about the z axis through (1, 0, 0) sends p to (−1, 0, 0), so the
    // translation becomes (2, 0, 0) and (1, 0, 0) maps to itself.
    trf_load(t.m);
    double p[3] = {l.base[0], l.base[1], l.base[2]};
    trf_apply_point(p);
    t.m[3] = l.base[0] - p[0];
    t.m[7] = l.base[1] - p[1];
    t.m[11] = l.base[2] - p[2];
    deliver(ip, Transformtyp, result, t);
}

// The line goes to trf_skew as loaded, without a unit_line check. The vector is copied into a
// plain array for the kernel.
ZQ_HANDLER(transform_skew) {
    Real3 v = load_arg<Real3>(args[0]);
    Reall3 l = load_arg<Reall3>(args[1]);
    double vp[3] = {v.x, v.y, v.z};
    Transform t = identity_transform();
    trf_skew(t.m, vp, l.base, l.dir);
    deliver(ip, Transformtyp, result, t);
}

// Point reflection x' = 2c − x, built from a diagonal of −1 and a translation of 2c. Example: c =
// (1, 2, 3) sends the origin to (2, 4, 6).
ZQ_HANDLER(transform_mirror_point) {
    Real3 c = load_arg<Real3>(args[0]);
    Transform t = identity_transform();
    t.m[0] = t.m[5] = t.m[10] = -1.0;
    t.m[3] = 2.0 * c.x;
    t.m[7] = 2.0 * c.y;
    t.m[11] = 2.0 * c.z;
    deliver(ip, Transformtyp, result, t);
}

// The line must be accepted by unit_line, else error 157.
ZQ_HANDLER(transform_mirror_line) {
    Reall3 l = load_arg<Reall3>(args[0]);
    if (!unit_line(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    double f[16], g[16];
    line_frame_pair(f, g, l.base, l.dir);
    // A half-turn in the frame: y and z reversed, x along the line kept.
    for (int r = 0; r < 3; r++) {
        f[4 * r + 1] = -f[4 * r + 1];
        f[4 * r + 2] = -f[4 * r + 2];
    }
    // As in transform_scale_along, t starts from identity and trf_multiply overwrites t.m with
    // f·g, under an affine register of 1.
    Transform t = identity_transform();
    TrfRegisters.affine = 1;
    trf_multiply(t.m, f, g);
    deliver(ip, Transformtyp, result, t);
}

// unit_plane must accept the plane before trf_mirror_plane builds the reflection into t.m;
// otherwise error 157 is raised.
ZQ_HANDLER(transform_mirror_plane) {
    Plane3 p = load_arg<Plane3>(args[0]);
    if (!unit_plane(p)) {
        report_if_direct(ip, result, 157);
        return;
    }
    Transform t = identity_transform();
    trf_mirror_plane(t.m, p);
    deliver(ip, Transformtyp, result, t);
}

// scaled and len are taken before unit_line, from the flag and direction as loaded. A line already
// flagged unit gives len 1 and skips the rescaling.
ZQ_HANDLER(transform_of_line) {
    Reall3 l = load_arg<Reall3>(args[0]);
    bool scaled = !l.unit;
    double len = scaled ? length3(l.dir) : 1.0;
    if (!unit_line(l)) {
        report_if_direct(ip, result, 157);
        return;
    }
    Transform t = identity_transform();
    // line_frame writes the frame of the line after unit_line. The rescaling below leaves the
    // translation column alone, so the origin still maps to the base point. Example: direction (0,
    // 0, 2) gives len 2, and the x axis maps onto (0, 0, 2).
    line_frame(t.m, l.base, l.dir);
    if (scaled) {
        // The x axis maps onto the direction as given, y and z onto vectors
        // of the same length.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) t.m[4 * r + c] = t.m[4 * r + c] * len;
    }
    deliver(ip, Transformtyp, result, t);
}

// Linear interpolation a + (b − a)·t. t = 0 gives a, t = 1 gives b and t = 0.5 the midpoint;
// values outside 0 to 1 extrapolate along the same line.
ZQ_HANDLER(real3_linpol) {
    Real3 a = load_arg<Real3>(args[0]), b = load_arg<Real3>(args[1]);
    double t = load_arg<double>(args[2]);
    deliver(ip, Real3typ, result, make_real3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t));
}

ZQ_HANDLER(transform_linpol) {
    Transform a = load_arg<Transform>(args[0]), b = load_arg<Transform>(args[1]);
    double t = load_arg<double>(args[2]);
    int32_t w = a.affine & b.affine;
    if (w == 0) {
        report_if_direct(ip, result, 165);
        return;
    }
    TrfRegisters.affine = 1;
    Transform a0 = a;
    if (!trf_invert(a.m)) {
        report_if_direct(ip, result, 159);
        return;
    }
    // (B·A⁻¹)^t·A: the step from A to B, taken t times.
    double p[16], s[16] = {};
    trf_multiply(p, b.m, a.m);
    // A code below 1 raises error 165. With code 3, s is folded into p before the final multiply.
    // The affine register is set to 1 again before the multiplies that follow trf_power. Check: t
    // = 0 should give the identity for p and so A; t = 1 gives B·A⁻¹·A = B.
    int code = trf_power(p, s, t);
    if (code < 1) {
        report_if_direct(ip, result, 165);
        return;
    }
    TrfRegisters.affine = 1;
    if (code == 3) trf_multiply(p, p, s);
    Transform r = blank<Transform>();
    trf_multiply(r.m, p, a0.m);
    r.affine = w;
    deliver(ip, Transformtyp, result, r);
}

ZQ_HANDLER(cmplmatpow) {
    // With one argument, complex_power_flag becomes 1 for any nonzero Bool and 0 otherwise; with
    // no argument the flag is only read. Either way the current value is delivered, so a setting
    // call returns the new value.
    if (argc >= 1) complex_power_flag = load_arg<unsigned char>(args[0]) ? 1 : 0;
    unsigned char flag = complex_power_flag;
    deliver(ip, Booltyp, result, flag);
}

// Overloads of one name differ in argument count or types. "transf" has six forms, told apart by
// 16 or 12 Reals, 16 or 12 Complex, four Real3 or two Transforms.
void register_transform_functions() {
    const int R = Realtyp, V = Real3typ, L = Reall3typ, P = Plane3typ, T = Transformtyp;
    const int C = Ctransformtyp, D = Dtransformtyp, X = Complextyp, B = Booltyp;
    int16_t reals16[17], reals12[13], complex16[17], complex12[13];
    for (int i = 0; i < 16; i++) {
        reals16[i] = static_cast<int16_t>(R);
        complex16[i] = static_cast<int16_t>(X);
    }
    for (int i = 0; i < 12; i++) {
        reals12[i] = static_cast<int16_t>(R);
        complex12[i] = static_cast<int16_t>(X);
    }
    // The long type lists are arrays that end with a 0 entry after their last type; the short
    // lists use initialiser lists instead.
    reals16[16] = complex16[16] = reals12[12] = complex12[12] = 0;

    define_function("plane", P, 4, 4, {R, R, R, R}, plane_from_coefficients, nullptr);
    define_function("linepnt", V, 2, 2, {L, R}, line3_point_at, nullptr);
    define_function("transf", T, 16, 16, reals16, transform_from_16, nullptr);
    define_function("transf", T, 12, 12, reals12, transform_from_12, nullptr);
    define_function("transf", T, 4, 4, {V, V, V, V}, transform_from_columns, nullptr);
    define_function("transf", C, 16, 16, complex16, ctransform_from_16, nullptr);
    define_function("transf", C, 12, 12, complex12, ctransform_from_12, nullptr);
    define_function("transf", D, 2, 2, {T, T}, dtransform_from_pair, nullptr);
    define_function("hypot", R, 1, 1, {V}, real3_hypot, nullptr);
    define_function("norm", V, 1, 1, {V}, real3_norm, nullptr);
    define_function("norm", L, 1, 1, {L}, line3_norm, nullptr);
    define_function("norm", P, 1, 1, {P}, plane3_norm, nullptr);
    define_function("det", R, 1, 1, {T}, transform_det, nullptr);
    define_function("exp", T, 1, 1, {T}, transform_exp, nullptr);
    define_function("log", T, 1, 1, {T}, transform_log, nullptr);
    define_function("striptrans", T, 1, 1, {T}, transform_striptrans, nullptr);
    define_function("translate", T, 1, 1, {V}, transform_translate_vector, nullptr);
    define_function("translate", T, 3, 3, {R, R, R}, transform_translate_xyz, nullptr);
    define_function("scale", T, 2, 2, {R, V}, transform_scale_about, nullptr);
    define_function("scale", T, 2, 2, {R, L}, transform_scale_along, nullptr);
    define_function("rotate", T, 2, 2, {R, L}, transform_rotate, nullptr);
    define_function("skew", T, 2, 2, {V, L}, transform_skew, nullptr);
    define_function("mirror", T, 1, 1, {V}, transform_mirror_point, nullptr);
    define_function("mirror", T, 1, 1, {L}, transform_mirror_line, nullptr);
    define_function("mirror", T, 1, 1, {P}, transform_mirror_plane, nullptr);
    define_function("trfof", T, 1, 1, {L}, transform_of_line, nullptr);
    define_function("linpol", V, 3, 3, {V, V, R}, real3_linpol, nullptr);
    define_function("linpol", T, 3, 3, {T, T, R}, transform_linpol, nullptr);
    // cmplmatpow accepts 0 to 1 arguments and is the only registration here given TAG_NO_LIFT.
    define_function("cmplmatpow", B, 0, 1, {B}, cmplmatpow, nullptr, TAG_NO_LIFT);
}
