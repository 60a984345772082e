// The 3D geometry types Plane3, Transform, Ctransform and Dtransform: plain
// values with their printers and the conversions between them and the
// numeric types, and the value helpers of the 3D operators and built-ins.
#include "geometry/transform3d_types.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/print_real.h"
#include "core/registrations.h"
#include "core/tuple_builtins.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "geometry/matrix3d.h"
#include "numeric/complex_kernels.h"

// The type indices that register_transform_types sets. They must be assigned before any
// conversion, printer lookup or deliver call uses them.
int Plane3typ, Transformtyp, Ctransformtyp, Dtransformtyp;

// ---- values shared by the operators and built-ins -------------------------------------------

Transform identity_transform() {
    // blank gives a zero-initialised value, so only the four diagonal entries need setting. affine
    // = 1 marks the last row as 0 0 0 1.
    Transform t = blank<Transform>();
    t.m[0] = t.m[5] = t.m[10] = t.m[15] = 1.0;
    t.affine = 1;
    return t;
}

Real3 make_real3(double x, double y, double z) {
    Real3 v = blank<Real3>();
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

// t is measured in multiples of dir, and in units of length only once unit_line has run. For
// example, base (1,0,0), dir (0,2,0) and t = 0.5 give (1,1,0).
Real3 point_on_line(const Reall3& l, double t) {
    return make_real3(l.base[0] + t * l.dir[0], l.base[1] + t * l.dir[1], l.base[2] + t * l.dir[2]);
}

// The unit flag skips the square root on later calls. Direction (3,0,4) has length 5 and becomes
// (0.6,0,0.8). A zero direction leaves the line untouched and unflagged.
bool unit_line(Reall3& l) {
    if (l.unit) return true;
    double len = std::sqrt(l.dir[0] * l.dir[0] + l.dir[1] * l.dir[1] + l.dir[2] * l.dir[2]);
    if (len == 0.0) return false;
    for (double& d : l.dir) d = d / len;
    l.unit = 1;
    return true;
}

// The flag is set only after plane_normalize succeeds, so a plane that failed keeps normalised = 0
// and is tried again on the next call.
bool unit_plane(Plane3& p) {
    if (p.normalised) return true;
    if (!plane_normalize(p)) return false;
    p.normalised = 1;
    return true;
}

void deliver_transform_result(Interpreter* ip, unsigned char* result, const Transform& t,
                              const double* imaginary, bool complex_result) {
    // A real result, or any Map evaluation (non-null result), goes through deliver as a Transform,
    // so the imaginary parts are dropped. imaginary is read only on a direct call with
    // complex_result set.
    if (!complex_result || result) {
        deliver(ip, Transformtyp, result, t);
        return;
    }
    Ctransform c = blank<Ctransform>();
    for (int i = 0; i < 16; i++) c.m[i] = complex_cartesian(t.m[i], imaginary[i]);
    c.affine = 1;
    push_value(ip, Ctransformtyp, &c);
}

// ---- printers -----------------------------------------------------------------------------

void print_transform(unsigned char* value) { print_real_matrix(load_value<Transform>(value).m, 4); }

// Entries may be held in polar form and are printed in cartesian form. The sign is printed apart
// from |im|, so an imaginary part of -2 shows as "re-2i" rather than "re+-2i".
void print_ctransform(unsigned char* value) {
    Ctransform t = load_value<Ctransform>(value);
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            Complex z = complex_to_cartesian(t.m[4 * r + c]);
            print_real(z.re, false, true);
            std::fputs(z.im < 0 ? "-" : "+", stdout);
            print_real(std::fabs(z.im), false, true);
            std::fputs("i ", stdout);
        }
        std::fputs("\n", stdout);
    }
}

void print_dtransform(unsigned char* value) {
    Dtransform t = load_value<Dtransform>(value);
    print_real_matrix(t.first, 4);
    std::fputs("\n", stdout);
    print_real_matrix(t.second, 4);
}

// ---- conversions --------------------------------------------------------------------------

ZQ_HANDLER(plane_to_real4) {
    // Same layout: the coefficients and the normalised flag become the four
    // components and the unit flag.
    deliver(ip, Real4typ, result, load_arg<Real4>(args[0]));
}

ZQ_HANDLER(transform_to_ctransform) {
    Transform t = load_arg<Transform>(args[0]);
    Ctransform c = blank<Ctransform>();
    // The shared TrfRegisters.affine is set to this operand's flag before the kernel runs, as
    // before every trf_ matrix kernel call in this file.
    TrfRegisters.affine = t.affine;
    trf_to_complex(c.m, t.m);
    c.affine = t.affine;
    deliver(ip, Ctransformtyp, result, c);
}

ZQ_HANDLER(transform_to_dtransform) {
    Transform t = load_arg<Transform>(args[0]);
    Dtransform d = blank<Dtransform>();
    std::memcpy(d.first, t.m, sizeof d.first);
    // second is the identity, so first·second equals t and converting back with
    // dtransform_to_transform returns t.
    std::memcpy(d.second, identity_transform().m, sizeof d.second);
    d.affine = t.affine;
    deliver(ip, Dtransformtyp, result, d);
}

ZQ_HANDLER(dtransform_to_ctransform) {
    Dtransform d = load_arg<Dtransform>(args[0]);
    double p[16];
    TrfRegisters.affine = d.affine;
    // The pair is collapsed to its product first·second before the entries are made complex.
    trf_multiply(p, d.first, d.second);
    Ctransform c = blank<Ctransform>();
    trf_to_complex(c.m, p);
    c.affine = d.affine;
    deliver(ip, Ctransformtyp, result, c);
}

ZQ_HANDLER(quat_to_transform) {
    Quat q = load_arg<Quat>(args[0]);
    Transform t = blank<Transform>();
    trf_from_quat(t.m, q);
    t.affine = 1;
    deliver(ip, Transformtyp, result, t);
}

ZQ_HANDLER(transform_to_quat) {
    Transform t = load_arg<Transform>(args[0]);
    Quat q = blank<Quat>();
    quat_from_rotation(q, t.m);
    // The flag is cleared so the quaternion read from the rotation block is not assumed to have
    // length 1.
    q.normalised = 0;
    deliver(ip, Quattyp, result, q);
}

ZQ_HANDLER(dtransform_to_transform) {
    Dtransform d = load_arg<Dtransform>(args[0]);
    Transform t = blank<Transform>();
    TrfRegisters.affine = d.affine;
    trf_multiply(t.m, d.first, d.second);
    t.affine = d.affine;
    deliver(ip, Transformtyp, result, t);
}

ZQ_HANDLER(ctransform_to_transform) {
    Ctransform c = load_arg<Ctransform>(args[0]);
    Transform t = blank<Transform>();
    TrfRegisters.affine = c.affine;
    trf_from_complex(t.m, c.m);
    t.affine = c.affine;
    deliver(ip, Transformtyp, result, t);
}

ZQ_HANDLER(real3_to_dualquat) {
    Real3 v = load_arg<Real3>(args[0]);
    DualQuat q = blank<DualQuat>();
    // The real part (1,0,0,0) has length 1, hence normalised = 1. qe.w stays 0 from blank.
    q.q0.w = 1.0;
    q.q0.normalised = 1;
    q.qe.x = v.x;
    q.qe.y = v.y;
    q.qe.z = v.z;
    deliver(ip, DualQuattyp, result, q);
}

ZQ_HANDLER(dualquat_to_transform) {
    DualQuat q = load_arg<DualQuat>(args[0]);
    Transform t = blank<Transform>();
    trf_from_dualquat(t.m, q);
    t.affine = 1;
    deliver(ip, Transformtyp, result, t);
}

ZQ_HANDLER(transform_to_dualquat) {
    Transform t = load_arg<Transform>(args[0]);
    DualQuat q = blank<DualQuat>();
    dualquat_from_trf(q, t.m);
    deliver(ip, DualQuattyp, result, q);
}

void register_transform_types() {
    // Plane3 reuses the Real4 printer because the layouts match.
    Plane3typ = register_type("Plane3", sizeof(Plane3), nullptr, print_real4, nullptr, nullptr, false);
    Transformtyp = register_type("Transform", sizeof(Transform), nullptr, print_transform, nullptr, nullptr, false);
    Ctransformtyp =
        register_type("Ctransform", sizeof(Ctransform), nullptr, print_ctransform, nullptr, nullptr, false);
    Dtransformtyp =
        register_type("Dtransform", sizeof(Dtransform), nullptr, print_dtransform, nullptr, nullptr, false);
    // Each add_conversion names the target type first, then the source, then the handler. For
    // example, this row turns a Plane3 into a Real4.
    add_conversion(Real4typ, Plane3typ, plane_to_real4, 0);
    add_conversion(Ctransformtyp, Transformtyp, transform_to_ctransform, 1);
    add_conversion(Dtransformtyp, Transformtyp, transform_to_dtransform, 1);
    add_conversion(Ctransformtyp, Dtransformtyp, dtransform_to_ctransform, 1);
    add_conversion(Transformtyp, Quattyp, quat_to_transform, 1);
    add_conversion(Quattyp, Transformtyp, transform_to_quat, 1);
    add_conversion(Transformtyp, Dtransformtyp, dtransform_to_transform, 0);
    add_conversion(Transformtyp, Ctransformtyp, ctransform_to_transform, 0);
    add_conversion(DualQuattyp, Real3typ, real3_to_dualquat, 1);
    add_conversion(Transformtyp, DualQuattyp, dualquat_to_transform, 1);
    add_conversion(DualQuattyp, Transformtyp, transform_to_dualquat, 1);
}
