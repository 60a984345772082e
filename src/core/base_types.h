// The first six language types: Symbol, Implfun and Implop (internal to the
// evaluator and registry) and the scalars Bool, Int and Real, with their
// printers and the conversions between the scalars.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/zqtypes.h"

// Registers the six types (indices 1 to 6) and then the conversions
// Bool -> Int (class 1), Int -> Real (class 0), Real -> Int (class 1).
void register_base_types();

// Printers of the type records.
void print_implicit_function(unsigned char* value);  // "implicit function\n"
void print_bool(unsigned char* value);                // "       T\n" / "       F\n"
void print_int(unsigned char* value);                 // "% 12d\n" of the 32-bit value
void print_real_value(unsigned char* value);          // print_real(x, newline, no pad)

// Conversions (BuiltinFn shape): write into result when given, else push.
void convert_bool_to_int(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                         MapVisitor* visitor, Interpreter* ip);
void convert_int_to_real(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                         MapVisitor* visitor, Interpreter* ip);
void convert_real_to_int(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                         MapVisitor* visitor, Interpreter* ip);

// Floor of x as an int32; NaN gives 0 and values beyond the range its ends
// (a plain cast would be undefined there).
int32_t real_to_int32(double x);

// Unaligned reads and writes of scalar values in value slots.
inline unsigned char read_bool(const unsigned char* v) { return *v; }
inline int32_t read_int(const unsigned char* v) {
    int32_t i;
    std::memcpy(&i, v, 4);
    return i;
}
inline double read_real(const unsigned char* v) {
    double d;
    std::memcpy(&d, v, 8);
    return d;
}
inline void write_int(unsigned char* v, int32_t i) { std::memcpy(v, &i, 4); }
inline void write_real(unsigned char* v, double d) { std::memcpy(v, &d, 8); }
