// Bool, Int and Real operator kernels and handlers: Int wrap-around and the
// saturating division, the cases that trap in plain C (INT_MIN / -1,
// INT_MIN % -1), the fuzzy operators, sign-bit negation, and Real `^` giving
// a Complex only when called directly.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "core/base_types.h"
#include "core/interpreter.h"
#include "core/stacks.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/number_operators.h"
#include "numeric/numeric_values.h"
#include "test_support.h"

namespace {

TEST(IntKernels, WrapAndSaturate) {
    // Sums, products and negation wrap modulo 2^32, so INT32_MIN · −1 and −INT32_MIN come back as
    // INT32_MIN. Division truncates toward zero, and a zero divisor saturates to INT32_MAX,
    // INT32_MIN or 0 by the dividend's sign. A remainder takes the dividend's sign and is 0 for a
    // zero divisor.
    struct Case {
        const char* what;
        int32_t got;
        int32_t want;
    } cases[] = {
        {"max + 1", int_add(INT32_MAX, 1), INT32_MIN},
        {"min - 1", int_sub(INT32_MIN, 1), INT32_MAX},
        {"min * -1", int_mul(INT32_MIN, -1), INT32_MIN},
        {"65536 * 65536", int_mul(65536, 65536), 0},
        {"46341 * 46341", int_mul(46341, 46341), -2147479015},  // 2147488281 - 2^32
        {"-min", int_neg(INT32_MIN), INT32_MIN},
        {"7 / 0", int_div(7, 0), INT32_MAX},
        {"-7 / 0", int_div(-7, 0), INT32_MIN},
        {"0 / 0", int_div(0, 0), 0},
        {"-7 / 2", int_div(-7, 2), -3},
        {"7 / -2", int_div(7, -2), -3},
        {"min / -1", int_div(INT32_MIN, -1), INT32_MIN},
        {"5 / -1", int_div(5, -1), -5},
        {"-7 % 2", int_rem(-7, 2), -1},
        {"7 % -2", int_rem(7, -2), 1},
        {"7 % 0", int_rem(7, 0), 0},
        {"min % -1", int_rem(INT32_MIN, -1), 0},
        {"min % 3", int_rem(INT32_MIN, 3), -2},  // -2147483648 = -715827882*3 - 2
    };
    // The label names the failing row, since all rows share one EXPECT_EQ.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(RealKernels, FuzzyOperatorsAndNegation) {
    EXPECT_EQ(fuzzy_xor(0.5, 0.5), 0.4375);
    EXPECT_EQ(fuzzy_xor(1.0, 1.0), 0.0);
    EXPECT_EQ(fuzzy_xor(1.0, 0.0), 1.0);
    EXPECT_EQ(fuzzy_xor(0.0, 1.0), 1.0);
    // Expects exactly a + b − ab, here 0.3 + 0.5 − 0.15 = 0.65 up to rounding.
    EXPECT_EQ(fuzzy_or(0.3, 0.5), 0.3 + 0.5 - 0.3 * 0.5);
    EXPECT_EQ(fuzzy_sub(0.7, 1.0), 1.0);
    // fuzzy_sub undoes fuzzy_or with the same second operand, up to rounding, recovering 0.3 from
    // 0.65.
    EXPECT_NEAR(fuzzy_sub(fuzzy_or(0.3, 0.5), 0.5), 0.3, 1e-15);
    // Negating +0.0 must give −0.0, which compares equal to 0.0, so the sign bit is tested
    // instead.
    EXPECT_TRUE(std::signbit(real_negate(0.0)));
    double nan_in = std::nan("7");
    double nan_out = real_negate(nan_in);
    uint64_t a, b;
    // Bit patterns are copied out because a NaN never compares equal, even to itself.
    std::memcpy(&a, &nan_in, 8);
    std::memcpy(&b, &nan_out, 8);
    EXPECT_EQ(a ^ b, uint64_t{1} << 63);  // only the sign bit changes
    EXPECT_FALSE(real_is_integer(std::nan("")));
    EXPECT_TRUE(real_is_integer(-3.0));
    EXPECT_FALSE(real_is_integer(1.0 / 3.0));
}

// The operand lists name type indices, so the interpreter (which registers
// the types) must stand before a test builds them.
class NumberHandlers : public ::testing::Test {
protected:
    void SetUp() override { test_interpreter(); }
};

// Calls a handler directly and returns the type and bytes it pushed.
struct Pushed {
    // Stays −1 when the handler did not push exactly one value.
    int type = -1;
    unsigned char bytes[64] = {};
};

Pushed call_direct(BuiltinFn fn, std::initializer_list<std::pair<int, double>> operands) {
    Interpreter* ip = test_interpreter();
    ArgSlot slots[2];
    unsigned char buffers[2][8] = {};
    int k = 0;
    for (auto [type, v] : operands) {
        slots[k].type = static_cast<int16_t>(type);
        slots[k].value = buffers[k];
        // Int and Real operands are encoded with their writers; any other type, such as Bool, is
        // stored as its single byte.
        if (type == Inttyp)
            write_int(buffers[k], static_cast<int32_t>(v));
        else if (type == Realtyp)
            write_real(buffers[k], v);
        else
            buffers[k][0] = static_cast<unsigned char>(v);
        ++k;
    }
    uint32_t before = operand_count(ip->stacks);
    // With a null result buffer the handler pushes its result onto the operand stack, in contrast
    // with the Map call of real_power below.
    fn(k, slots, nullptr, nullptr, nullptr, ip);
    Pushed p;
    EXPECT_EQ(operand_count(ip->stacks), before + 1);
    // Returning early keeps a missing push from reading a descriptor that is not there.
    if (operand_count(ip->stacks) != before + 1) return p;
    ValueDescriptor d = top_descriptor(ip->stacks);
    p.type = d.type;
    // The value is copied from the operand stack at the descriptor's offset, for as many bytes as
    // its type occupies.
    std::memcpy(p.bytes, stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset)),
                static_cast<size_t>(type_size(d.type)));
    // Drop it again.
    ip->stacks[OPAND].top = static_cast<uint32_t>(d.offset) - 1;
    // Undoes the push on both stacks, so the next call starts from the same operand count.
    ip->stacks[OPADR].top -= 8;
    return p;
}

TEST_F(NumberHandlers, ResultTypesAndValues) {
    Pushed p = call_direct(int_divide, {{Inttyp, -7}, {Inttyp, 0}});
    EXPECT_EQ(p.type, Inttyp);
    EXPECT_EQ(read_int(p.bytes), INT32_MIN);

    p = call_direct(int_not, {{Inttyp, 5}});
    // int_not is the bitwise complement: ~5 = −6.
    EXPECT_EQ(read_int(p.bytes), -6);

    p = call_direct(real_not, {{Realtyp, 0.25}});
    EXPECT_EQ(p.type, Realtyp);
    // On a Real, not maps 0.25 to 0.75, that is 1 − 0.25.
    EXPECT_EQ(read_real(p.bytes), 0.75);

    p = call_direct(int_less, {{Inttyp, 2}, {Inttyp, 3}});
    EXPECT_EQ(p.type, Booltyp);
    EXPECT_EQ(p.bytes[0], 1);

    p = call_direct(real_remainder, {{Realtyp, -5.0}, {Realtyp, 3.0}});
    // The Real remainder follows the dividend's sign: −5 rem 3 = −2 and 5 rem −3 = 2.
    EXPECT_EQ(read_real(p.bytes), -2.0);
    p = call_direct(real_remainder, {{Realtyp, 5.0}, {Realtyp, -3.0}});
    EXPECT_EQ(read_real(p.bytes), 2.0);

    // | and & pass an operand's byte through.
    p = call_direct(bool_or, {{Booltyp, 7}, {Booltyp, 0}});
    // or returns the byte 7 unchanged rather than a normalised 1, and and returns its second
    // operand's 9.
    EXPECT_EQ(p.bytes[0], 7);
    p = call_direct(bool_and, {{Booltyp, 1}, {Booltyp, 9}});
    EXPECT_EQ(p.bytes[0], 9);
    p = call_direct(bool_not, {{Booltyp, 9}});
    EXPECT_EQ(p.bytes[0], 0);
}

TEST_F(NumberHandlers, RealPowerOfNegativeBaseIsComplexOnlyWhenCalledDirectly) {
    Pushed p = call_direct(real_power, {{Realtyp, -8.0}, {Realtyp, 1.0 / 3.0}});
    // A negative base with a fractional exponent gives a polar Complex: (−8)^(1/3) has modulus
    // 8^(1/3) = 2 and angle π/3.
    ASSERT_EQ(p.type, Complextyp);
    Complex c;
    std::memcpy(&c, p.bytes, sizeof c);
    EXPECT_TRUE(c.polar);
    EXPECT_NEAR(c.re, 2.0, 1e-14);                 // modulus
    EXPECT_NEAR(c.im, std::acos(-1.0) / 3, 1e-14);  // angle pi/3

    p = call_direct(real_power, {{Realtyp, -8.0}, {Realtyp, 3.0}});
    // An integral exponent keeps the result Real.
    EXPECT_EQ(p.type, Realtyp);
    EXPECT_EQ(read_real(p.bytes), -512.0);

    // As a Map evaluator: into the result buffer, the library pow (NaN).
    ArgSlot slots[2];
    unsigned char a[8], b[8], out[8];
    write_real(a, -8.0);
    write_real(b, 1.0 / 3.0);
    slots[0] = {static_cast<int16_t>(Realtyp), a};
    slots[1] = {static_cast<int16_t>(Realtyp), b};
    Interpreter* ip = test_interpreter();
    uint32_t before = operand_count(ip->stacks);
    // With a result buffer the handler writes there, pushes nothing, and uses plain pow, which
    // yields NaN for this base.
    real_power(2, slots, out, nullptr, nullptr, ip);
    EXPECT_EQ(operand_count(ip->stacks), before);
    EXPECT_TRUE(std::isnan(read_real(out)));
}

}  // namespace
