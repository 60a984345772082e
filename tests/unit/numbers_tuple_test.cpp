// The tuple types: printers, conversions, operators (direct and as Map
// evaluators), constructors and the derivative rules of the real vectors.
#include <cmath>
#include <cstring>

#include "core/map.h"
#include "core/strings.h"
#include "core/tuple_builtins.h"
#include "core/tuple_values.h"
#include "numbers_test_support.h"
#include "numeric/complex_kernels.h"
#include "numeric/numeric_values.h"

using namespace numbers_test;
using NumbersTuple = NumbersTest;

namespace {

// Each Arg carries the value's raw bytes together with the type index, and exact_overload matches
// rows by that index alone.
Arg int2(int32_t x, int32_t y) { return arg(Int2typ, Int2{x, y}); }
Arg int3(int32_t x, int32_t y, int32_t z) { return arg(Int3typ, Int3{x, y, z}); }
// The value starts from v{}, so any member not assigned here is zero when same_bytes compares the
// whole struct.
Real2 r2(double x, double y, uint8_t unit = 0) {
    Real2 v{};
    v.x = x;
    v.y = y;
    v.unit = unit;
    return v;
}
Real3 r3(double x, double y, double z, uint8_t unit = 0) {
    Real3 v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.unit = unit;
    return v;
}
// The unit byte defaults to 0, which is also what the expected values built with r2 and r3 carry
// unless a test says otherwise.
Arg real2(double x, double y, uint8_t unit = 0) { return arg(Real2typ, r2(x, y, unit)); }
Arg real3(double x, double y, double z, uint8_t unit = 0) { return arg(Real3typ, r3(x, y, z, unit)); }
Arg real4(double x, double y, double z, double w, uint8_t unit = 0) {
    Real4 v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = w;
    v.unit = unit;
    return arg(Real4typ, v);
}

// A wrong pushed type is reported here as a failure of its own. The returned bool only covers the
// bytes, which are compared over the whole struct only after the sizes agree.
template <typename T>
bool same_bytes(const Result& r, int type, const T& expected) {
    EXPECT_EQ(r.type, type);
    return r.bytes.size() == sizeof expected && std::memcmp(r.bytes.data(), &expected, sizeof expected) == 0;
}

}  // namespace

// Missing trailing arguments become zero: int2(3) gives {3, 0}, and real3() gives all zeros.
TEST_F(NumbersTuple, Constructors) {
    EXPECT_TRUE(same_bytes(call_function("int2", {integer(3)}), Int2typ, Int2{3, 0}));
    EXPECT_TRUE(same_bytes(call_function("int3", {integer(1), integer(2), integer(3)}), Int3typ, Int3{1, 2, 3}));
    EXPECT_TRUE(same_bytes(call_function("real3", {}), Real3typ, r3(0, 0, 0)));
    EXPECT_TRUE(same_bytes(call_function("real2", {real(1.5)}), Real2typ, r2(1.5, 0)));
    Real4 v{};
    v.x = 1;
    v.y = 2;
    v.z = 3;
    v.w = 4;
    // The expected value v leaves its unit at 0, so building a real4 from real3(1,2,3, unit 1) and
    // 4 drops that unit byte. The four-real form gives the same bytes.
    EXPECT_TRUE(same_bytes(call_function("real4", {real3(1, 2, 3, 1), real(4)}), Real4typ, v));
    EXPECT_TRUE(same_bytes(call_function("real4", {real(1), real(2), real(3), real(4)}), Real4typ, v));
    EXPECT_TRUE(same_bytes(call_function("intl2", {int2(1, 2), int2(3, 4)}), Intl2typ, Intl2{{1, 2}, {3, 4}}));
    Reall2 l{};
    l.base[0] = 1;
    l.base[1] = 2;
    l.dir[0] = 3;
    l.dir[1] = 4;
    // The expected l leaves its unit at 0, so a unit of 1 on the second real2 does not reach the
    // reall2.
    EXPECT_TRUE(same_bytes(call_function("reall2", {real2(1, 2), real2(3, 4, 1)}), Reall2typ, l));
    // clamp keeps the unit byte.
    EXPECT_TRUE(same_bytes(call_function("clamp", {real3(-1, 0.5, 2, 1)}), Real3typ, r3(0, 0.5, 1, 1)));
}

TEST_F(NumbersTuple, ComponentSelection) {
    // Indices start at 0: index 1 of real2(1.5, 2.5) is 2.5, and index 3 of a real4 is w.
    EXPECT_EQ(call_operator("'", {real2(1.5, 2.5), integer(1)}).as<double>(), 2.5);
    EXPECT_EQ(call_operator("'", {real3(1, 2, 3), integer(2)}).as<double>(), 3);
    EXPECT_EQ(call_operator("'", {real4(1, 2, 3, 4), integer(3)}).as<double>(), 4);
    EXPECT_EQ(call_operator("'", {int3(7, 8, 9), integer(0)}).as<int32_t>(), 7);
    Reall3 l{};
    l.base[2] = 5;
    l.dir[0] = 1;
    l.unit = 1;
    // Index 0 of a line gives its base as a Real3 with unit 0, and index 1 gives its dir with the
    // line's unit 1. So base[2] = 5 becomes (0,0,5,0), and dir[0] = 1 becomes (1,0,0,1).
    EXPECT_TRUE(same_bytes(call_operator("'", {arg(Reall3typ, l), integer(0)}), Real3typ, r3(0, 0, 5, 0)));
    EXPECT_TRUE(same_bytes(call_operator("'", {arg(Reall3typ, l), integer(1)}), Real3typ, r3(1, 0, 0, 1)));
    EXPECT_TRUE(same_bytes(call_operator("'", {arg(Intl2typ, Intl2{{1, 2}, {3, 4}}), integer(1)}), Int2typ,
                           Int2{3, 4}));

    // Out of range: error 203 called directly; a Map keeps its old value.
    struct Case { Arg v; int32_t i; };
    // Each index is either negative or equal to the number of parts: 2 for int2 and for the lines,
    // 3 for real3, 4 for real4.
    const Case bad[] = {{int2(1, 2), 2}, {real2(1, 2), -1}, {real3(1, 2, 3), 3}, {real4(1, 2, 3, 4), 4},
                        {arg(Intl3typ, Intl3{}), 2}, {arg(Reall2typ, Reall2{}), -1}};
    for (const Case& c : bad) {
        // These rows are called directly rather than through call_row, because call_row runs the
        // Map form only after an error-free direct call.
        Overload* o = exact_overload(operator_chain(false, "'"), {c.v, integer(c.i)});
        ASSERT_NE(o, nullptr);
        Result r = call_direct(o->handler, {c.v, integer(c.i)});
        EXPECT_EQ(r.error, 203);
        EXPECT_EQ(r.type, 0);
        // call_map also expects driver.error to stay 0, so the Map form must reject the index
        // without raising an error. Its 8 bytes must keep the 0xA5 fill.
        std::vector<unsigned char> m = call_map(o->handler, {c.v, integer(c.i)}, 8);
        EXPECT_EQ(m, std::vector<unsigned char>(8, 0xA5));
    }
}

TEST_F(NumbersTuple, IntegerArithmetic) {
    // Division truncates toward zero: 7/2 is 3 and -7/2 is -3.
    EXPECT_TRUE(same_bytes(call_operator("/", {int2(7, -7), integer(2)}), Int2typ, Int2{3, -3}));
    // Dividing by zero saturates by the sign of each component: positive gives INT32_MAX, negative
    // gives INT32_MIN, and 0 stays 0.
    EXPECT_TRUE(same_bytes(call_operator("/", {int2(7, -7), integer(0)}), Int2typ, Int2{2147483647, -2147483647 - 1}));
    EXPECT_TRUE(same_bytes(call_operator("/", {int3(0, 5, -1), integer(0)}), Int3typ,
                           Int3{0, 2147483647, -2147483647 - 1}));
    // Addition wraps, so INT32_MAX + 1 becomes INT32_MIN. Negating INT32_MIN also leaves it
    // unchanged.
    EXPECT_TRUE(same_bytes(call_operator("+", {int2(2147483647, 1), int2(1, 1)}), Int2typ,
                           Int2{-2147483647 - 1, 2}));
    EXPECT_TRUE(same_bytes(call_operator("-", {int3(1, 2, 3), int3(3, 2, 1)}), Int3typ, Int3{-2, 0, 2}));
    EXPECT_TRUE(same_bytes(call_operator("*", {integer(-2), int3(1, 2, 3)}), Int3typ, Int3{-2, -4, -6}));
    EXPECT_TRUE(same_bytes(call_operator("-", {int2(-2147483647 - 1, 5)}), Int2typ, Int2{-2147483647 - 1, -5}));
}

// Results carry the unit byte of the first operand, of the vector operand of
// a scalar product or quotient, of the operand of a negation.
TEST_F(NumbersTuple, RealArithmeticCarriesTheUnitByte) {
    EXPECT_TRUE(same_bytes(call_operator("+", {real2(1, 2, 1), real2(3, 4)}), Real2typ, r2(4, 6, 1)));
    // The second operand's unit 1 is not carried; the result takes the first operand's unit, 0.
    EXPECT_TRUE(same_bytes(call_operator("-", {real2(1, 2), real2(3, 4, 1)}), Real2typ, r2(-2, -2, 0)));
    EXPECT_TRUE(same_bytes(call_operator("*", {real(2), real3(1, 2, 3, 1)}), Real3typ, r3(2, 4, 6, 1)));
    EXPECT_TRUE(same_bytes(call_operator("/", {real3(1, 2, 3, 1), real(2)}), Real3typ, r3(0.5, 1, 1.5, 1)));
    // Negating 0 gives -0.0, and the byte comparison tells it apart from 0.0.
    EXPECT_TRUE(same_bytes(call_operator("-", {real3(1, -2, 0, 1)}), Real3typ, r3(-1, 2, -0.0, 1)));
    // @* and @/ work component by component: (2,3) @* (4,5) gives (8,15).
    EXPECT_TRUE(same_bytes(call_operator("@*", {real2(2, 3, 1), real2(4, 5)}), Real2typ, r2(8, 15, 1)));
    EXPECT_TRUE(same_bytes(call_operator("@/", {real3(2, 3, 4), real3(4, 6, 8)}), Real3typ, r3(0.5, 0.5, 0.5)));
    Result r4 = call_operator("*", {real(-1), real4(1, 2, 3, 4, 1)});
    EXPECT_EQ(r4.as<Real4>().w, -4);
    EXPECT_EQ(r4.as<Real4>().unit, 1);

    // The negated segment starts at the other end.
    Reall2 l{};
    l.base[0] = 1;
    l.base[1] = 1;
    l.dir[0] = 2;
    l.dir[1] = 3;
    l.unit = 1;
    // The base moves to base + dir, so (1,1) + (2,3) gives (3,4), and dir is negated to (-2,-3).
    Reall2 n = call_operator("-", {arg(Reall2typ, l)}).as<Reall2>();
    EXPECT_EQ(n.base[0], 3);
    EXPECT_EQ(n.base[1], 4);
    EXPECT_EQ(n.dir[0], -2);
    EXPECT_EQ(n.dir[1], -3);
    EXPECT_EQ(n.unit, 1);
}

TEST_F(NumbersTuple, Conversions) {
    struct Class { int target, source, cls; };
    // conversion_class returns -1 when no conversion is registered, so each row also checks that
    // the conversion exists.
    const Class classes[] = {{Real2typ, Int2typ, 0}, {Real3typ, Int3typ, 0}, {Int2typ, Real2typ, 1},
                             {Int3typ, Real3typ, 1}, {Complextyp, Real2typ, 1}, {Real2typ, Complextyp, 1},
                             {Real3typ, Real2typ, 1}, {Quattyp, Real3typ, 1}, {Quattyp, Real4typ, 1},
                             {Real4typ, Quattyp, 1}};
    for (const Class& c : classes) EXPECT_EQ(conversion_class(c.target, c.source), c.cls);

    EXPECT_TRUE(same_bytes(convert(Real2typ, int2(-3, 4)), Real2typ, r2(-3, 4)));
    // Components are rounded down, so -0.5 becomes -1 and 2.9 becomes 2.
    EXPECT_TRUE(same_bytes(convert(Int2typ, real2(-0.5, 2.9, 1)), Int2typ, Int2{-1, 2}));
    // NaN becomes 0, and values out of range saturate to INT32_MAX or INT32_MIN.
    EXPECT_TRUE(same_bytes(convert(Int3typ, real3(NAN, 1e300, -1e300)), Int3typ,
                           Int3{0, 2147483647, -2147483647 - 1}));
    // The new z is 0, and the unit byte 1 is not kept.
    EXPECT_TRUE(same_bytes(convert(Real3typ, real2(1, 2, 1)), Real3typ, r3(1, 2, 0, 0)));
    EXPECT_TRUE(same_bytes(convert(Complextyp, real2(1, 2)), Complextyp, complex_cartesian(1, 2)));
    // The angle is pi, so polar (2, pi) comes back as about (-2, 0). The tolerance allows for the
    // rounding of pi.
    Real2 from_polar = convert(Real2typ, arg(Complextyp, complex_polar(2, std::acos(-1.0)))).as<Real2>();
    EXPECT_NEAR(from_polar.x, -2, 1e-15);
    EXPECT_NEAR(from_polar.y, 0, 1e-15);

    // The vector becomes the vector part with w = 0, and the unit byte 1 shows up as normalised =
    // 1.
    Quat q = convert(Quattyp, real3(1, 2, 3, 1)).as<Quat>();
    EXPECT_EQ(q.w, 0);
    EXPECT_EQ(q.z, 3);
    EXPECT_EQ(q.normalised, 1);
    // Quat -> Real4 -> Quat keeps the flag.
    Quat flagged{};
    flagged.w = 0.5;
    flagged.z = 2;
    flagged.normalised = 1;
    // The flag goes out as the Real4 unit byte and comes back as normalised, so the round trip
    // yields the same bytes.
    Result r4 = convert(Real4typ, arg(Quattyp, flagged));
    EXPECT_EQ(r4.as<Real4>().unit, 1);
    EXPECT_TRUE(same_bytes(convert(Quattyp, arg(Real4typ, r4.as<Real4>())), Quattyp, flagged));
}

TEST_F(NumbersTuple, Printers) {
    Reall2 l{};
    l.base[0] = 1;
    l.base[1] = -2;
    l.dir[0] = 0.5;
    l.dir[1] = 3;
    struct Case { Arg v; const char* text; };
    // Integers print right-aligned in 12 columns, one component per line. Lines print base and dir
    // side by side, one row per component, and 1e6 prints in exponent form.
    const Case cases[] = {
        {int2(-7, 42), "          -7\n          42\n"},
        {int3(0, 1, -1), "           0\n           1\n          -1\n"},
        {real2(1, -0.5), " 1.0\n-0.5\n"},
        {real3(123.456, 0, 1e-6), " 123.46\n 0.0\n 0.0\n"},
        {real4(1, 2, 3, 1e6), " 1.0\n 2.0\n 3.0\n 1.0000e+006\n"},
        {arg(Intl2typ, Intl2{{1, 2}, {-3, 4}}), "           1            -3\n           2             4\n"},
        {arg(Intl3typ, Intl3{{1, 2, 3}, {4, 5, 6}}),
         "           1             4\n           2             5\n           3             6\n"},
        {arg(Reall2typ, l), " 1.0       0.5\n-2.0       3.0\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed(c.v), c.text);
}

TEST_F(NumbersTuple, StringOfVectors) {
    struct Case { Arg v; const char* text; };
    const Case cases[] = {
        {real2(1, 0.5), "real2( 1, 0.500000 )"},
        {real3(-1, 2.25, 3), "real3( -1, 2.250000, 3 )"},
        {real4(0, 0, 0, 7.000001), "real4( 0, 0, 0, 7 )"},
    };
    for (const Case& c : cases) {
        // String pushes a handle to a new string each call. Its bytes are decoded with
        // string_value, and the string is released here.
        Result r = call_function("String", {c.v});
        ASSERT_EQ(r.type, Stringtyp);
        StringHeader* s = string_value(r.bytes.data());
        char text[64];
        string_to_buffer(text, s, 63);
        // Whole numbers print without a fraction and others with six decimals, so 7.000001 prints
        // as 7.
        EXPECT_STREQ(text, c.text);
        release_string_header(s);
    }
}
