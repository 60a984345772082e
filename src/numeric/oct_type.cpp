// The type Oct: registration, printer and the conversions from and to Int,
// Real, Complex and Quat.
#include "core/handler_io.h"
#include "core/print_real.h"
#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/complex_kernels.h"
#include "numeric/numeric_values.h"
#include "numeric/oct_builtins.h"
#include "numeric/oct_kernels.h"
#include "numeric/quat_builtins.h"

int Octtyp;

namespace {

Oct oct_of(double e0, double e1, double e2, double e3) {
    Oct o{};
    o.e0 = e0;
    o.e1 = e1;
    o.e2 = e2;
    o.e3 = e3;
    return o;
}

// The Quat's flag is dropped: nothing is known of the octonion's norm cache.
ZQ_HANDLER(quat_to_oct) {
    Quat q = load_arg<Quat>(args[0]);
    deliver(ip, Octtyp, result, oct_of(q.w, q.x, q.y, q.z));
}

ZQ_HANDLER(complex_to_oct) {
    Complex c = complex_to_cartesian(load_arg<Complex>(args[0]));
    deliver(ip, Octtyp, result, oct_of(c.re, c.im, 0.0, 0.0));
}

ZQ_HANDLER(real_to_oct) { deliver(ip, Octtyp, result, oct_of(load_arg<double>(args[0]), 0.0, 0.0, 0.0)); }

ZQ_HANDLER(int_to_oct) { deliver(ip, Octtyp, result, oct_of(load_arg<int32_t>(args[0]), 0.0, 0.0, 0.0)); }

ZQ_HANDLER(oct_to_quat) {
    Oct o = load_arg<Oct>(args[0]);
    Quat q{};
    q.w = o.e0;
    q.x = o.e1;
    q.y = o.e2;
    q.z = o.e3;
    deliver(ip, Quattyp, result, q);
}

}  // namespace

void print_oct(unsigned char* value) {
    Oct o = load_value<Oct>(value);
    for (double c : {o.e0, o.e1, o.e2, o.e3, o.e4, o.e5, o.e6, o.e7}) print_real(c, true, false);
}

void register_oct_type() {
    Octtyp = register_type("Oct", sizeof(Oct), nullptr, print_oct, nullptr, nullptr, false);
    add_conversion(Octtyp, Quattyp, quat_to_oct, 0);
    add_conversion(Octtyp, Complextyp, complex_to_oct, 0);
    add_conversion(Octtyp, Realtyp, real_to_oct, 0);
    add_conversion(Octtyp, Inttyp, int_to_oct, 0);
    // Complex, Real and Int read the first two doubles, (e0, e1), as they
    // read (w, x) of a Quat.
    add_conversion(Quattyp, Octtyp, oct_to_quat, 1);
    add_conversion(Complextyp, Octtyp, quat_to_complex, 1);
    add_conversion(Realtyp, Octtyp, quat_to_real, 1);
    add_conversion(Inttyp, Octtyp, quat_to_int, 1);
}
