// The 3D geometry types Plane3, Transform, Ctransform and Dtransform: plain
// values with their printers and the conversions between them and the
// numeric types.
#include "geometry/transform3d_types.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/interpreter.h"
#include "core/print_real.h"
#include "core/registrations.h"
#include "core/tuple_builtins.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "geometry/matrix3d.h"
#include "numeric/complex_kernels.h"

int Plane3typ, Transformtyp, Ctransformtyp, Dtransformtyp;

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

template <typename T>
void give(Interpreter* ip, unsigned char* result, int type, const T& v) {
    if (result)
        std::memcpy(result, &v, sizeof v);
    else
        push_value(ip, type, &v);
}

const double kIdentity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void print_matrix4(const double* m) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 3; c++) {
            print_real(m[4 * r + c], false, true);
            std::fputs("  ", stdout);
        }
        print_real(m[4 * r + 3], true, false);
    }
}

}  // namespace

// ---- printers -----------------------------------------------------------------------------

void print_transform(unsigned char* value) {
    Transform t = blank<Transform>();
    std::memcpy(&t, value, sizeof t);
    print_matrix4(t.m);
}

void print_ctransform(unsigned char* value) {
    Ctransform t = blank<Ctransform>();
    std::memcpy(&t, value, sizeof t);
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
    Dtransform t = blank<Dtransform>();
    std::memcpy(&t, value, sizeof t);
    print_matrix4(t.first);
    std::fputs("\n", stdout);
    print_matrix4(t.second);
}

// ---- conversions --------------------------------------------------------------------------

void plane_to_real4(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // Same layout: the coefficients and the normalised flag become the four
    // components and the unit flag.
    Real4 v = blank<Real4>();
    std::memcpy(&v, args[0].value, sizeof v);
    give(ip, result, Real4typ, v);
}

void transform_to_ctransform(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform t = arg<Transform>(args, 0);
    Ctransform c = blank<Ctransform>();
    TrfRegisters.affine = t.affine;
    trf_to_complex(c.m, t.m);
    c.affine = t.affine;
    give(ip, result, Ctransformtyp, c);
}

void transform_to_dtransform(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform t = arg<Transform>(args, 0);
    Dtransform d = blank<Dtransform>();
    std::memcpy(d.first, t.m, sizeof d.first);
    std::memcpy(d.second, kIdentity4, sizeof d.second);
    d.affine = t.affine;
    give(ip, result, Dtransformtyp, d);
}

void dtransform_to_ctransform(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Dtransform d = arg<Dtransform>(args, 0);
    double p[16];
    TrfRegisters.affine = d.affine;
    trf_multiply(p, d.first, d.second);
    Ctransform c = blank<Ctransform>();
    trf_to_complex(c.m, p);
    c.affine = d.affine;
    give(ip, result, Ctransformtyp, c);
}

void quat_to_transform(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Quat q = arg<Quat>(args, 0);
    Transform t = blank<Transform>();
    trf_from_quat(t.m, q);
    t.affine = 1;
    give(ip, result, Transformtyp, t);
}

void transform_to_quat(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform t = arg<Transform>(args, 0);
    Quat q = blank<Quat>();
    quat_from_rotation(q, t.m);
    q.normalised = 0;
    give(ip, result, Quattyp, q);
}

void dtransform_to_transform(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Dtransform d = arg<Dtransform>(args, 0);
    Transform t = blank<Transform>();
    TrfRegisters.affine = d.affine;
    trf_multiply(t.m, d.first, d.second);
    t.affine = d.affine;
    give(ip, result, Transformtyp, t);
}

void ctransform_to_transform(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Ctransform c = arg<Ctransform>(args, 0);
    Transform t = blank<Transform>();
    TrfRegisters.affine = c.affine;
    trf_from_complex(t.m, c.m);
    t.affine = c.affine;
    give(ip, result, Transformtyp, t);
}

void real3_to_dualquat(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real3 v = arg<Real3>(args, 0);
    DualQuat q = blank<DualQuat>();
    q.q0.w = 1.0;
    q.q0.normalised = 1;
    q.qe.x = v.x;
    q.qe.y = v.y;
    q.qe.z = v.z;
    give(ip, result, DualQuattyp, q);
}

void dualquat_to_transform(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    DualQuat q = arg<DualQuat>(args, 0);
    Transform t = blank<Transform>();
    trf_from_dualquat(t.m, q);
    t.affine = 1;
    give(ip, result, Transformtyp, t);
}

void transform_to_dualquat(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Transform t = arg<Transform>(args, 0);
    DualQuat q = blank<DualQuat>();
    dualquat_from_trf(q, t.m);
    give(ip, result, DualQuattyp, q);
}

void register_transform_types() {
    Plane3typ = register_type("Plane3", sizeof(Plane3), nullptr, print_real4, nullptr, nullptr, false);
    Transformtyp = register_type("Transform", sizeof(Transform), nullptr, print_transform, nullptr, nullptr, false);
    Ctransformtyp =
        register_type("Ctransform", sizeof(Ctransform), nullptr, print_ctransform, nullptr, nullptr, false);
    Dtransformtyp =
        register_type("Dtransform", sizeof(Dtransform), nullptr, print_dtransform, nullptr, nullptr, false);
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
