// The types Complex and Dual: registration, printers and the conversions
// between them and Real and Int.
#include <cmath>
#include <cstdio>

#include "core/handler_io.h"
#include "core/print_real.h"
#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/complex_builtins.h"
#include "numeric/complex_kernels.h"
#include "numeric/numeric_values.h"

// Both are set by register_complex_types; the handlers and printers below use them as type
// indices, so they are valid only after that call.
int Complextyp, Dualtyp;

namespace {

// "<first> + <|second|> <unit>" with the sign of the second part.
void print_pair(double first, double second, const char* unit) {
    print_real(first, false, false);
    // The sign comes from the second part itself: -0.0 is not below zero and prints " +", and so
    // does NaN.
    std::fputs(second < 0.0 ? " -" : " +", stdout);
    print_real(std::fabs(second), false, false);
    std::printf(" %s\n", unit);
}

ZQ_HANDLER(real_to_complex) {
    deliver(ip, Complextyp, result, complex_cartesian(load_arg<double>(args[0]), 0.0));
}

ZQ_HANDLER(int_to_complex) {
    // Every int32 widens to double exactly, so no Int is rounded on the way into Complex.
    deliver(ip, Complextyp, result, complex_cartesian(load_arg<int32_t>(args[0]), 0.0));
}

ZQ_HANDLER(complex_to_real) {
    deliver(ip, Realtyp, result, complex_real_part(load_arg<Complex>(args[0])));
}

ZQ_HANDLER(complex_to_int) {
    // The real part is truncated toward zero: 3.7 - 2i gives 3, -3.7 gives -3, NaN gives 0, and
    // values out of range clamp.
    deliver(ip, Inttyp, result, truncate_to_int32(complex_real_part(load_arg<Complex>(args[0]))));
}

ZQ_HANDLER(real_to_dual) { deliver(ip, Dualtyp, result, dual_make(load_arg<double>(args[0]), 0.0)); }

ZQ_HANDLER(int_to_dual) { deliver(ip, Dualtyp, result, dual_make(load_arg<int32_t>(args[0]), 0.0)); }

}  // namespace

void print_complex(unsigned char* value) {
    // A polar value is converted first, so modulus -2 at angle 0 prints its parts -2 and -0.0, the
    // latter with " +".
    Complex c = complex_to_cartesian(load_value<Complex>(value));
    print_pair(c.re, c.im, "i");
}

void print_dual(unsigned char* value) {
    Dual d = load_value<Dual>(value);
    print_pair(d.a0, d.a1, "e");
}

void register_complex_types() {
    Complextyp = register_type("Complex", sizeof(Complex), nullptr, print_complex, nullptr, nullptr, false);
    // Each at the head of its target's list: Complex's list reads Int, Real.
    add_conversion(Complextyp, Realtyp, real_to_complex, 0);
    add_conversion(Complextyp, Inttyp, int_to_complex, 0);
    // Out of Complex the imaginary part is dropped; these two conversions pass 1 as the last
    // argument, while the two into Complex pass 0.
    add_conversion(Realtyp, Complextyp, complex_to_real, 1);
    add_conversion(Inttyp, Complextyp, complex_to_int, 1);
    // Dual gets conversions from Real and Int only; none out of Dual are registered here.
    Dualtyp = register_type("Dual", sizeof(Dual), nullptr, print_dual, nullptr, nullptr, false);
    add_conversion(Dualtyp, Realtyp, real_to_dual, 0);
    add_conversion(Dualtyp, Inttyp, int_to_dual, 0);
}
