// Built-in functions of the 3D geometry module.
#include "geometry/transform3d_builtins.h"

#include <cmath>
#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/interpreter.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "geometry/matrix3d.h"
#include "numeric/complex_kernels.h"
#include "numeric/math_functions.h"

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

void fail(Interpreter* ip, unsigned char* result, int code) {
    if (!result) report_error(ip, code);
}

Real3 make_real3(double x, double y, double z) {
    Real3 v = blank<Real3>();
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

Transform identity4() {
    Transform t = blank<Transform>();
    t.m[0] = t.m[5] = t.m[10] = t.m[15] = 1.0;
    t.affine = 1;
    return t;
}

double length3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

bool unit_line(Reall3& l) {
    if (l.unit) return true;
    double len = length3(l.dir);
    if (len == 0.0) return false;
    for (double& d : l.dir) d = d / len;
    l.unit = 1;
    return true;
}

bool unit_plane(Plane3& p) {
    if (p.normalised) return true;
    if (!plane_normalize(p)) return false;
    p.normalised = 1;
    return true;
}

Transform transform_from_reals(const ArgSlot* args, bool affine) {
    Transform t = blank<Transform>();
    int rows = affine ? 3 : 4;
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < rows; r++) t.m[4 * r + c] = real_arg(args, rows * c + r);
    if (affine) t.m[15] = 1.0;
    t.affine = affine ? 1 : 0;
    return t;
}

Ctransform ctransform_from_complex(const ArgSlot* args, bool affine) {
    Ctransform t = blank<Ctransform>();
    int rows = affine ? 3 : 4;
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < rows; r++) t.m[4 * r + c] = arg<Complex>(args, rows * c + r);
    if (affine)
        for (int c = 0; c < 4; c++) t.m[12 + c] = c == 3 ? complex_one : complex_zero;
    t.affine = affine ? 1 : 0;
    return t;
}

// exp and log share their result handling: a complex result is a
// Ctransform on direct calls and its real part inside Map evaluation.
void give_matrix_function(Interpreter* ip, unsigned char* result, Transform& t, const double* second, int code) {
    if (code <= 1 || result) {
        give(ip, result, Transformtyp, t);
        return;
    }
    Ctransform c = blank<Ctransform>();
    for (int i = 0; i < 16; i++) c.m[i] = complex_cartesian(t.m[i], second[i]);
    c.affine = 1;
    push_value(ip, Ctransformtyp, &c);
}

}  // namespace

void plane_from_coefficients(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Plane3 p = blank<Plane3>();
    p.a = real_arg(args, 0);
    p.b = real_arg(args, 1);
    p.c = real_arg(args, 2);
    p.d = real_arg(args, 3);
    if (!plane_normalize(p)) {
        fail(ip, result, 158);
        return;
    }
    p.normalised = 1;
    give(ip, result, Plane3typ, p);
}

void line3_point_at(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Reall3 l = arg<Reall3>(args, 0);
    double t = real_arg(args, 1);
    give(ip, result, Real3typ,
         make_real3(l.base[0] + t * l.dir[0], l.base[1] + t * l.dir[1], l.base[2] + t * l.dir[2]));
}

void transform_from_16(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give(ip, result, Transformtyp, transform_from_reals(args, false));
}

void transform_from_12(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give(ip, result, Transformtyp, transform_from_reals(args, true));
}

void transform_from_columns(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform t = identity4();
    for (int c = 0; c < 4; c++) {
        Real3 v = arg<Real3>(args, c);
        t.m[c] = v.x;
        t.m[4 + c] = v.y;
        t.m[8 + c] = v.z;
    }
    give(ip, result, Transformtyp, t);
}

void ctransform_from_16(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give(ip, result, Ctransformtyp, ctransform_from_complex(args, false));
}

void ctransform_from_12(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give(ip, result, Ctransformtyp, ctransform_from_complex(args, true));
}

void dtransform_from_pair(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform p = arg<Transform>(args, 0), q = arg<Transform>(args, 1);
    Dtransform d = blank<Dtransform>();
    std::memcpy(d.first, p.m, sizeof d.first);
    std::memcpy(d.second, q.m, sizeof d.second);
    d.affine = (p.affine && q.affine) ? 1 : 0;
    give(ip, result, Dtransformtyp, d);
}

void real3_hypot(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real3 v = arg<Real3>(args, 0);
    give_real(ip, result, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
}

void real3_norm(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real3 v = arg<Real3>(args, 0);
    if (!v.unit) {
        double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (len == 0.0) {
            fail(ip, result, 291);
            return;
        }
        v.x = v.x / len;
        v.y = v.y / len;
        v.z = v.z / len;
    }
    give(ip, result, Real3typ, v);
}

void line3_norm(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Reall3 l = arg<Reall3>(args, 0);
    if (!unit_line(l)) {
        fail(ip, result, 157);
        return;
    }
    give(ip, result, Reall3typ, l);
}

void plane3_norm(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Plane3 p = arg<Plane3>(args, 0);
    if (!unit_plane(p)) {
        fail(ip, result, 157);
        return;
    }
    give(ip, result, Plane3typ, p);
}

void transform_det(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform t = arg<Transform>(args, 0);
    give_real(ip, result, trf_determinant(4, t.m));
}

void transform_exp(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform t = arg<Transform>(args, 0);
    double second[16] = {};
    int code = trf_exp(t.m, second);
    give_matrix_function(ip, result, t, second, code);
}

void transform_log(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform t = arg<Transform>(args, 0);
    double second[16] = {};
    int code = trf_log(t.m, second);
    give_matrix_function(ip, result, t, second, code);
}

void transform_striptrans(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform t = arg<Transform>(args, 0);
    t.m[3] = t.m[7] = t.m[11] = 0.0;
    t.m[12] = t.m[13] = t.m[14] = 0.0;
    t.m[15] = 1.0;
    give(ip, result, Transformtyp, t);
}

void transform_translate_vector(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real3 v = arg<Real3>(args, 0);
    Transform t = identity4();
    t.m[3] = v.x;
    t.m[7] = v.y;
    t.m[11] = v.z;
    give(ip, result, Transformtyp, t);
}

void transform_translate_xyz(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform t = identity4();
    t.m[3] = real_arg(args, 0);
    t.m[7] = real_arg(args, 1);
    t.m[11] = real_arg(args, 2);
    give(ip, result, Transformtyp, t);
}

void transform_scale_about(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double s = real_arg(args, 0);
    Real3 c = arg<Real3>(args, 1);
    Transform t = identity4();
    t.m[0] = t.m[5] = t.m[10] = s;
    t.m[3] = (1.0 - s) * c.x;
    t.m[7] = (1.0 - s) * c.y;
    t.m[11] = (1.0 - s) * c.z;
    give(ip, result, Transformtyp, t);
}

void transform_scale_along(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double s = real_arg(args, 0);
    Reall3 l = arg<Reall3>(args, 1);
    if (!unit_line(l)) {
        fail(ip, result, 157);
        return;
    }
    TrfRegisters.affine = 1;
    double f[16], g[16];
    line_frame_pair(f, g, l.base, l.dir);
    for (int c = 0; c < 4; c++) g[c] = g[c] * s;
    Transform t = identity4();
    TrfRegisters.affine = 1;
    trf_multiply(t.m, f, g);
    give(ip, result, Transformtyp, t);
}

void transform_rotate(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double angle = real_arg(args, 0);
    Reall3 l = arg<Reall3>(args, 1);
    if (!unit_line(l)) {
        fail(ip, result, 157);
        return;
    }
    if (!result && degree_mode) angle = angle * degree_factor;
    Quat q = blank<Quat>();
    double s = std::sin(angle / 2.0);
    q.w = std::cos(angle / 2.0);
    q.x = s * l.dir[0];
    q.y = s * l.dir[1];
    q.z = s * l.dir[2];
    Transform t = identity4();
    trf_from_quat(t.m, q);
    // Keep the axis point fixed: translation p − R·p.
    TrfRegisters.affine = 1;
    trf_load(t.m);
    double p[3] = {l.base[0], l.base[1], l.base[2]};
    trf_apply_point(p);
    t.m[3] = l.base[0] - p[0];
    t.m[7] = l.base[1] - p[1];
    t.m[11] = l.base[2] - p[2];
    give(ip, result, Transformtyp, t);
}

void transform_skew(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real3 v = arg<Real3>(args, 0);
    Reall3 l = arg<Reall3>(args, 1);
    double vp[3] = {v.x, v.y, v.z};
    Transform t = identity4();
    trf_skew(t.m, vp, l.base, l.dir);
    give(ip, result, Transformtyp, t);
}

void transform_mirror_point(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real3 c = arg<Real3>(args, 0);
    Transform t = identity4();
    t.m[0] = t.m[5] = t.m[10] = -1.0;
    t.m[3] = 2.0 * c.x;
    t.m[7] = 2.0 * c.y;
    t.m[11] = 2.0 * c.z;
    give(ip, result, Transformtyp, t);
}

void transform_mirror_line(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Reall3 l = arg<Reall3>(args, 0);
    if (!unit_line(l)) {
        fail(ip, result, 157);
        return;
    }
    double f[16], g[16];
    line_frame_pair(f, g, l.base, l.dir);
    // A half-turn in the frame: y and z reversed, x along the line kept.
    for (int r = 0; r < 3; r++) {
        f[4 * r + 1] = -f[4 * r + 1];
        f[4 * r + 2] = -f[4 * r + 2];
    }
    Transform t = identity4();
    TrfRegisters.affine = 1;
    trf_multiply(t.m, f, g);
    give(ip, result, Transformtyp, t);
}

void transform_mirror_plane(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Plane3 p = arg<Plane3>(args, 0);
    if (!unit_plane(p)) {
        fail(ip, result, 157);
        return;
    }
    Transform t = identity4();
    trf_mirror_plane(t.m, p);
    give(ip, result, Transformtyp, t);
}

void transform_of_line(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Reall3 l = arg<Reall3>(args, 0);
    bool scaled = !l.unit;
    double len = scaled ? length3(l.dir) : 1.0;
    if (!unit_line(l)) {
        fail(ip, result, 157);
        return;
    }
    Transform t = identity4();
    line_frame(t.m, l.base, l.dir);
    if (scaled) {
        // The x axis maps onto the direction as given, y and z onto vectors
        // of the same length.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) t.m[4 * r + c] = t.m[4 * r + c] * len;
    }
    give(ip, result, Transformtyp, t);
}

void real3_linpol(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real3 a = arg<Real3>(args, 0), b = arg<Real3>(args, 1);
    double t = real_arg(args, 2);
    give(ip, result, Real3typ, make_real3(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t));
}

void transform_linpol(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform a = arg<Transform>(args, 0), b = arg<Transform>(args, 1);
    double t = real_arg(args, 2);
    int32_t w = a.affine & b.affine;
    if (w == 0) {
        fail(ip, result, 165);
        return;
    }
    TrfRegisters.affine = 1;
    Transform a0 = a;
    if (!trf_invert(a.m)) {
        fail(ip, result, 159);
        return;
    }
    // (B·A⁻¹)^t·A: the step from A to B, taken t times.
    double p[16], s[16] = {};
    trf_multiply(p, b.m, a.m);
    int code = trf_power(p, s, t);
    if (code < 1) {
        fail(ip, result, 165);
        return;
    }
    TrfRegisters.affine = 1;
    if (code == 3) trf_multiply(p, p, s);
    Transform r = blank<Transform>();
    trf_multiply(r.m, p, a0.m);
    r.affine = w;
    give(ip, result, Transformtyp, r);
}

void cmplmatpow(int argc, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    if (argc >= 1) complex_power_flag = read_bool(args[0].value) ? 1 : 0;
    unsigned char flag = complex_power_flag;
    if (result)
        *result = flag;
    else
        push_value(ip, Booltyp, &flag);
}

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
    define_function("cmplmatpow", B, 0, 1, {B}, cmplmatpow, nullptr, TAG_NO_LIFT);
}
