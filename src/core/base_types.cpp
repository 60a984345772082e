// Registration of the first six types, their printers and the conversions
// between Bool, Int and Real.
#include "core/base_types.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "core/interpreter.h"
#include "core/print_real.h"
#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Symboltyp, Implfuntyp, Imploptyp, Booltyp, Inttyp, Realtyp;

void print_implicit_function(unsigned char*) { std::fputs("implicit function\n", stdout); }

void print_bool(unsigned char* value) { std::fputs(read_bool(value) ? "       T\n" : "       F\n", stdout); }

// The value is 32 bits wide whatever the platform's long is.
void print_int(unsigned char* value) { std::printf("% 12d\n", read_int(value)); }

void print_real_value(unsigned char* value) { print_real(read_real(value), true, false); }

// Takes the floor first, so 2.7 gives 2 and -0.5 gives -1. NaN fails every comparison, so it is
// tested before the clamps; otherwise it would reach the cast. The clamps compare the floored
// value: 2147483647.5 floors to 2147483647.0 and gives INT32_MAX, and -1e300 or minus infinity
// gives INT32_MIN.
int32_t real_to_int32(double x) {
    double f = std::floor(x);
    if (std::isnan(f)) return 0;
    if (f >= 2147483647.0) return INT32_MAX;
    if (f <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(f);
}

// With a result slot the value is written there; with none it is pushed on the interpreter as an
// Int. The other two converters follow the same pattern.
void convert_bool_to_int(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    int32_t i = read_bool(args[0].value) ? 1 : 0;
    if (result)
        write_int(result, i);
    else
        push_value(ip, Inttyp, &i);
}

void convert_int_to_real(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double d = read_int(args[0].value);
    if (result)
        write_real(result, d);
    else
        push_value(ip, Realtyp, &d);
}

// Goes through real_to_int32 rather than a cast, so 3.9 becomes 3, -3.1 becomes -4 and NaN becomes
// 0.
void convert_real_to_int(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    int32_t i = real_to_int32(read_real(args[0].value));
    if (result)
        write_int(result, i);
    else
        push_value(ip, Inttyp, &i);
}

// Each type's size is the width of its value slot: Bool 1 byte, Int 4 and Real 8, matching the
// read and write helpers. The three internal types get 8 bytes.
void register_base_types() {
    Symboltyp = register_type("Symbol", 8, nullptr, nullptr, nullptr, nullptr, false);
    Implfuntyp = register_type("Implfun", 8, nullptr, print_implicit_function, nullptr, nullptr, false);
    Imploptyp = register_type("Implop", 8, nullptr, nullptr, nullptr, nullptr, false);
    Booltyp = register_type("Bool", 1, nullptr, print_bool, nullptr, nullptr, false);
    Inttyp = register_type("Int", 4, nullptr, print_int, nullptr, nullptr, false);
    Realtyp = register_type("Real", 8, nullptr, print_real_value, nullptr, nullptr, false);
    // In this order, each at the head of its target's list: Int's list then
    // reads Real -> Int before Bool -> Int.
    add_conversion(Inttyp, Booltyp, convert_bool_to_int, 1);
    add_conversion(Realtyp, Inttyp, convert_int_to_real, 0);
    add_conversion(Inttyp, Realtyp, convert_real_to_int, 1);
}
