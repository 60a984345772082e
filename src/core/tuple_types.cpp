// The tuple types: registration, printers and the conversions between the
// tuples and into and out of Complex and Quat.
#include <cmath>
#include <cstdio>

#include "core/base_types.h"
#include "core/handler_io.h"
#include "core/print_real.h"
#include "core/registrations.h"
#include "core/tuple_builtins.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/complex_kernels.h"
#include "numeric/numeric_values.h"

int Int2typ, Int3typ, Real2typ, Real3typ, Real4typ, Intl2typ, Intl3typ, Reall2typ, Reall3typ;

namespace {

// Prints one integer per line in a 12-wide field, with a blank where a plus sign would go.
void print_ints(const int32_t* c, int n) {
    for (int i = 0; i < n; ++i) std::printf("% 12d\n", c[i]);
}

// Prints each real as the last item of a row, so it is unpadded and ends its own line.
void print_reals(const double* c, int n) {
    for (int i = 0; i < n; ++i) print_real(c[i], true, false);
}

// Prints component i of both tuples side by side, so an Intl2 with first (1, 2) and second (3, 4)
// gives the rows "1  3" and "2  4".
void print_int_pairs(const int32_t* a, const int32_t* b, int n) {
    for (int i = 0; i < n; ++i) std::printf("% 12d  % 12d\n", a[i], b[i]);
}

// Row i pairs base[i] with dir[i] and goes through print_real_row, so each component of the line
// takes one row with the base first.
void print_real_pairs(const double* base, const double* dir, int n) {
    for (int i = 0; i < n; ++i) {
        const double row[2] = {base[i], dir[i]};
        print_real_row(row, 2);
    }
}

ZQ_HANDLER(int2_to_real2) {
    Int2 a = load_arg<Int2>(args[0]);
    // Value-initialising the result zeroes the unit byte and the padding; tuple equality compares
    // whole value bytes, so they must not hold leftovers.
    Real2 v{};
    v.x = a.x;
    v.y = a.y;
    deliver(ip, Real2typ, result, v);
}

ZQ_HANDLER(int3_to_real3) {
    Int3 a = load_arg<Int3>(args[0]);
    Real3 v{};
    v.x = a.x;
    v.y = a.y;
    v.z = a.z;
    deliver(ip, Real3typ, result, v);
}

ZQ_HANDLER(real2_to_int2) {
    Real2 v = load_arg<Real2>(args[0]);
    deliver(ip, Int2typ, result, Int2{real_to_int32(v.x), real_to_int32(v.y)});
}

ZQ_HANDLER(real3_to_int3) {
    Real3 v = load_arg<Real3>(args[0]);
    deliver(ip, Int3typ, result, Int3{real_to_int32(v.x), real_to_int32(v.y), real_to_int32(v.z)});
}

ZQ_HANDLER(real2_to_complex) {
    Real2 v = load_arg<Real2>(args[0]);
    deliver(ip, Complextyp, result, complex_cartesian(v.x, v.y));
}

ZQ_HANDLER(complex_to_real2) {
    // The Complex is passed through complex_to_cartesian first, and its re and im parts become x
    // and y.
    Complex c = complex_to_cartesian(load_arg<Complex>(args[0]));
    Real2 v{};
    v.x = c.re;
    v.y = c.im;
    deliver(ip, Real2typ, result, v);
}

ZQ_HANDLER(real2_to_real3) {
    Real2 a = load_arg<Real2>(args[0]);
    // z, unit and padding stay zero, and the Real2's unit byte is not carried over.
    Real3 v{};
    v.x = a.x;
    v.y = a.y;
    deliver(ip, Real3typ, result, v);
}

// The unit byte of the vector becomes the Quat's normalised flag.
ZQ_HANDLER(real3_to_quat) {
    Real3 v = load_arg<Real3>(args[0]);
    // The value-initialised w stays zero, so the vector becomes a quaternion with no scalar part.
    Quat q{};
    q.x = v.x;
    q.y = v.y;
    q.z = v.z;
    q.normalised = v.unit;
    deliver(ip, Quattyp, result, q);
}

ZQ_HANDLER(real4_to_quat) {
    Real4 v = load_arg<Real4>(args[0]);
    // Real4 x goes to w, and y, z, w shift to x, y, z. quat_to_real4 undoes this, so a Real4 (1,
    // 2, 3, 4) becomes w=1, x=2, y=3, z=4 and converts back unchanged.
    Quat q{};
    q.w = v.x;
    q.x = v.y;
    q.y = v.z;
    q.z = v.w;
    q.normalised = v.unit;
    deliver(ip, Quattyp, result, q);
}

ZQ_HANDLER(quat_to_real4) {
    Quat q = load_arg<Quat>(args[0]);
    Real4 v{};
    v.x = q.w;
    v.y = q.x;
    v.z = q.y;
    v.w = q.z;
    v.unit = q.normalised;
    deliver(ip, Real4typ, result, v);
}

}  // namespace

// Needs n of at least 1, because values[n - 1] is always printed; for n = 1 the loop is skipped
// and the single value ends the line.
void print_real_row(const double* values, int n) {
    for (int i = 0; i + 1 < n; ++i) {
        print_real(values[i], false, true);
        std::fputs("  ", stdout);
    }
    print_real(values[n - 1], true, false);
}

void print_real_matrix(const double* m, int n) {
    // Row r starts at m + n*r, so for n = 3 row 1 is m[3] to m[5].
    for (int r = 0; r < n; ++r) print_real_row(m + n * r, n);
}

void print_int2(unsigned char* value) {
    Int2 a = load_value<Int2>(value);
    const int32_t c[2] = {a.x, a.y};
    print_ints(c, 2);
}

void print_int3(unsigned char* value) {
    Int3 a = load_value<Int3>(value);
    const int32_t c[3] = {a.x, a.y, a.z};
    print_ints(c, 3);
}

void print_real2(unsigned char* value) {
    Real2 v = load_value<Real2>(value);
    const double c[2] = {v.x, v.y};
    print_reals(c, 2);
}

void print_real3(unsigned char* value) {
    Real3 v = load_value<Real3>(value);
    const double c[3] = {v.x, v.y, v.z};
    print_reals(c, 3);
}

void print_real4(unsigned char* value) {
    Real4 v = load_value<Real4>(value);
    const double c[4] = {v.x, v.y, v.z, v.w};
    print_reals(c, 4);
}

void print_intl2(unsigned char* value) {
    Intl2 l = load_value<Intl2>(value);
    const int32_t a[2] = {l.first.x, l.first.y}, b[2] = {l.second.x, l.second.y};
    print_int_pairs(a, b, 2);
}

void print_intl3(unsigned char* value) {
    Intl3 l = load_value<Intl3>(value);
    const int32_t a[3] = {l.first.x, l.first.y, l.first.z}, b[3] = {l.second.x, l.second.y, l.second.z};
    print_int_pairs(a, b, 3);
}

void print_reall2(unsigned char* value) {
    Reall2 l = load_value<Reall2>(value);
    print_real_pairs(l.base, l.dir, 2);
}

void print_reall3(unsigned char* value) {
    Reall3 l = load_value<Reall3>(value);
    print_real_pairs(l.base, l.dir, 3);
}

void register_tuple_types() {
    // Each call takes the next free index, so the nine types get consecutive indices in this
    // order. Each record's size is the whole struct including padding, for example 24 bytes for
    // Real2.
    Int2typ = register_type("Int2", sizeof(Int2), nullptr, print_int2, nullptr, nullptr, false);
    Int3typ = register_type("Int3", sizeof(Int3), nullptr, print_int3, nullptr, nullptr, false);
    Real2typ = register_type("Real2", sizeof(Real2), nullptr, print_real2, nullptr, nullptr, false);
    Real3typ = register_type("Real3", sizeof(Real3), nullptr, print_real3, nullptr, nullptr, false);
    Real4typ = register_type("Real4", sizeof(Real4), nullptr, print_real4, nullptr, nullptr, false);
    Intl2typ = register_type("Intl2", sizeof(Intl2), nullptr, print_intl2, nullptr, nullptr, false);
    Intl3typ = register_type("Intl3", sizeof(Intl3), nullptr, print_intl3, nullptr, nullptr, false);
    Reall2typ = register_type("Reall2", sizeof(Reall2), nullptr, print_reall2, nullptr, nullptr, false);
    Reall3typ = register_type("Reall3", sizeof(Reall3), nullptr, print_reall3, nullptr, nullptr, false);

    // Each conversion is added to the list of its target type (the first argument) and takes
    // values of the source type (the second). Only the two Int-to-Real conversions use class 0;
    // the rest use class 1.
    add_conversion(Real2typ, Int2typ, int2_to_real2, 0);
    add_conversion(Real3typ, Int3typ, int3_to_real3, 0);
    add_conversion(Int2typ, Real2typ, real2_to_int2, 1);
    add_conversion(Int3typ, Real3typ, real3_to_int3, 1);
    add_conversion(Complextyp, Real2typ, real2_to_complex, 1);
    add_conversion(Real2typ, Complextyp, complex_to_real2, 1);
    add_conversion(Real3typ, Real2typ, real2_to_real3, 1);
    add_conversion(Quattyp, Real3typ, real3_to_quat, 1);
    add_conversion(Quattyp, Real4typ, real4_to_quat, 1);
    add_conversion(Real4typ, Quattyp, quat_to_real4, 1);
}
