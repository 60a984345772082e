// The types Multvec2 and Multvec3: registration, printers and the
// conversions into them (nothing converts out of a multivector).
#include "core/handler_io.h"
#include "core/print_real.h"
#include "core/registrations.h"
#include "core/tuple_builtins.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/complex_kernels.h"
#include "numeric/multivector_builtins.h"
#include "numeric/multivector_kernels.h"
#include "numeric/numeric_values.h"

// Both indices start at zero until register_multvec2_type and register_multvec3_type assign them.
// The operator and constructor registrations read them, so those must run afterwards.
int Multvec2typ, Multvec3typ;

namespace {

// Argument order follows the slot layout: scalar, e1, e2, e12.
Multvec2 mv2(double s, double e1, double e2, double e12) { return Multvec2{{s, e1, e2, e12}}; }

Multvec3 mv3_scalar(double s) { return Multvec3{{s, 0, 0, 0, 0, 0, 0, 0}}; }

ZQ_HANDLER(real_to_multvec2) { deliver(ip, Multvec2typ, result, mv2(load_arg<double>(args[0]), 0, 0, 0)); }

// The Int is widened to double exactly, so 5 becomes {5, 0, 0, 0}.
ZQ_HANDLER(int_to_multvec2) { deliver(ip, Multvec2typ, result, mv2(load_arg<int32_t>(args[0]), 0, 0, 0)); }

// The complex numbers are the even part of the plane's algebra, e12 playing i.
ZQ_HANDLER(complex_to_multvec2) {
    // re and im are read only after complex_to_cartesian. For example, 3+4i becomes {3, 0, 0, 4}.
    Complex c = complex_to_cartesian(load_arg<Complex>(args[0]));
    deliver(ip, Multvec2typ, result, mv2(c.re, 0, 0, c.im));
}

ZQ_HANDLER(real2_to_multvec2) {
    Real2 v = load_arg<Real2>(args[0]);
    // A Real2 becomes a pure vector: (1, 2) gives {0, 1, 2, 0}.
    deliver(ip, Multvec2typ, result, mv2(0, v.x, v.y, 0));
}

ZQ_HANDLER(real_to_multvec3) { deliver(ip, Multvec3typ, result, mv3_scalar(load_arg<double>(args[0]))); }

ZQ_HANDLER(int_to_multvec3) { deliver(ip, Multvec3typ, result, mv3_scalar(load_arg<int32_t>(args[0]))); }

ZQ_HANDLER(real3_to_multvec3) {
    Real3 v = load_arg<Real3>(args[0]);
    deliver(ip, Multvec3typ, result, Multvec3{{0, v.x, v.y, v.z, 0, 0, 0, 0}});
}

// The rotor of a quaternion: i, j, k are the bivectors e23, e31, e12.
ZQ_HANDLER(quat_to_multvec3) {
    Quat q = load_arg<Quat>(args[0]);
    // Slots 4, 5 and 6 hold e12, e23 and e31, so k (q.z) goes to slot 4, i (q.x) to slot 5 and j
    // (q.y) to slot 6.
    deliver(ip, Multvec3typ, result, Multvec3{{q.w, 0, 0, 0, q.z, q.x, q.y, 0}});
}

}  // namespace

void print_multvec2(unsigned char* value) {
    Multvec2 m = load_value<Multvec2>(value);
    // e1 and e2 are copied into a contiguous array because print_real_row takes an array and a
    // count.
    const double vector[2] = {m.slot[1], m.slot[2]};
    print_real(m.slot[0], true, false);
    print_real_row(vector, 2);
    print_real(m.slot[3], true, false);
}

void print_multvec3(unsigned char* value) {
    Multvec3 m = load_value<Multvec3>(value);
    print_real(m.slot[0], true, false);
    for (int line = 0; line < 2; ++line) {
        // Vectors e1 e2 e3; bivectors e23 e31 e12.
        const int order[2][3] = {{1, 2, 3}, {5, 6, 4}};
        const double row[3] = {m.slot[order[line][0]], m.slot[order[line][1]], m.slot[order[line][2]]};
        print_real_row(row, 3);
    }
    print_real(m.slot[7], true, false);
}

void register_multvec2_type() {
    Multvec2typ = register_type("Multvec2", sizeof(Multvec2), nullptr, print_multvec2, nullptr, nullptr, false);
    add_conversion(Multvec2typ, Realtyp, real_to_multvec2, 0);
    add_conversion(Multvec2typ, Inttyp, int_to_multvec2, 0);
    add_conversion(Multvec2typ, Complextyp, complex_to_multvec2, 0);
    add_conversion(Multvec2typ, Real2typ, real2_to_multvec2, 0);
}

void register_multvec3_type() {
    Multvec3typ = register_type("Multvec3", sizeof(Multvec3), nullptr, print_multvec3, nullptr, nullptr, false);
    add_conversion(Multvec3typ, Realtyp, real_to_multvec3, 0);
    add_conversion(Multvec3typ, Inttyp, int_to_multvec3, 0);
    add_conversion(Multvec3typ, Real3typ, real3_to_multvec3, 0);
    // Multvec3 accepts Quat but not Complex, while Multvec2 accepts Complex but not a vector of
    // three.
    add_conversion(Multvec3typ, Quattyp, quat_to_multvec3, 0);
}
