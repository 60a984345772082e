// The types Quat and DualQuat: registration, printers and the conversions
// from and to Int, Real, Complex and Dual.
#include <cstdio>

#include "core/handler_io.h"
#include "core/print_real.h"
#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/complex_kernels.h"
#include "numeric/numeric_values.h"
#include "numeric/quat_builtins.h"

int Quattyp, DualQuattyp;

namespace {

Quat scalar_quat(double w, double x) {
    Quat q{};
    q.w = w;
    q.x = x;
    return q;
}

DualQuat dualquat_of(Quat q0, Quat qe) {
    DualQuat d{};
    d.q0 = q0;
    d.qe = qe;
    return d;
}

ZQ_HANDLER(complex_to_quat) {
    Complex c = complex_to_cartesian(load_arg<Complex>(args[0]));
    deliver(ip, Quattyp, result, scalar_quat(c.re, c.im));
}

ZQ_HANDLER(real_to_quat) { deliver(ip, Quattyp, result, scalar_quat(load_arg<double>(args[0]), 0.0)); }

ZQ_HANDLER(int_to_quat) { deliver(ip, Quattyp, result, scalar_quat(load_arg<int32_t>(args[0]), 0.0)); }

// The Quat keeps its flag in q0; the dual part is zero.
ZQ_HANDLER(quat_to_dualquat) { deliver(ip, DualQuattyp, result, dualquat_of(load_arg<Quat>(args[0]), Quat{})); }

ZQ_HANDLER(real_to_dualquat) {
    deliver(ip, DualQuattyp, result, dualquat_of(scalar_quat(load_arg<double>(args[0]), 0.0), Quat{}));
}

ZQ_HANDLER(int_to_dualquat) {
    deliver(ip, DualQuattyp, result, dualquat_of(scalar_quat(load_arg<int32_t>(args[0]), 0.0), Quat{}));
}

ZQ_HANDLER(complex_to_dualquat) {
    Complex c = complex_to_cartesian(load_arg<Complex>(args[0]));
    deliver(ip, DualQuattyp, result, dualquat_of(scalar_quat(c.re, c.im), Quat{}));
}

ZQ_HANDLER(dual_to_dualquat) {
    Dual d = load_arg<Dual>(args[0]);
    deliver(ip, DualQuattyp, result, dualquat_of(scalar_quat(d.a0, 0.0), scalar_quat(d.a1, 0.0)));
}

}  // namespace

// The first two doubles of the value are (w, x) of a Quat and (e0, e1) of an
// Oct: both types convert through these.
ZQ_HANDLER(quat_to_complex) {
    double wx[2];
    std::memcpy(wx, args[0].value, sizeof wx);
    deliver(ip, Complextyp, result, complex_cartesian(wx[0], wx[1]));
}

ZQ_HANDLER(quat_to_real) {
    deliver(ip, Realtyp, result, load_arg<double>(args[0]));
}

ZQ_HANDLER(quat_to_int) {
    deliver(ip, Inttyp, result, truncate_to_int32(load_arg<double>(args[0])));
}

void print_quat(unsigned char* value) {
    Quat q = load_value<Quat>(value);
    for (double c : {q.w, q.x, q.y, q.z}) print_real(c, true, false);
}

void print_dualquat(unsigned char* value) {
    DualQuat d = load_value<DualQuat>(value);
    const double q0[4] = {d.q0.w, d.q0.x, d.q0.y, d.q0.z};
    const double qe[4] = {d.qe.w, d.qe.x, d.qe.y, d.qe.z};
    for (int i = 0; i < 4; ++i) {
        print_real(q0[i], false, true);
        print_real(qe[i], true, false);
    }
}

void register_quat_types() {
    Quattyp = register_type("Quat", sizeof(Quat), nullptr, print_quat, nullptr, nullptr, false);
    // Each at the head of its target's list: Quat's list reads Int, Real, Complex.
    add_conversion(Quattyp, Complextyp, complex_to_quat, 0);
    add_conversion(Quattyp, Realtyp, real_to_quat, 0);
    add_conversion(Quattyp, Inttyp, int_to_quat, 0);
    add_conversion(Complextyp, Quattyp, quat_to_complex, 1);
    add_conversion(Realtyp, Quattyp, quat_to_real, 1);
    add_conversion(Inttyp, Quattyp, quat_to_int, 1);
    DualQuattyp = register_type("DualQuat", sizeof(DualQuat), nullptr, print_dualquat, nullptr, nullptr, false);
    add_conversion(DualQuattyp, Quattyp, quat_to_dualquat, 0);
    add_conversion(DualQuattyp, Realtyp, real_to_dualquat, 0);
    add_conversion(DualQuattyp, Inttyp, int_to_dualquat, 0);
    add_conversion(DualQuattyp, Complextyp, complex_to_dualquat, 0);
    add_conversion(DualQuattyp, Dualtyp, dual_to_dualquat, 0);
}
