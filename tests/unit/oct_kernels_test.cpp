/*
 * Checks the eight-component kernels against a basis multiplication table, worked products in both
 * orders, non-associativity, the normalised flag, norm and normalisation, inverse, divide, square,
 * exp, log and pow. The helpers in the anonymous namespace build values (O, unit, entry), copy
 * their components into an array (parts), print them (str) and compare them within a tolerance
 * (OctNear). Most tests pass a tolerance of 0.0 where the result must be exact. The normalised
 * flag is set by oct_normalize and by exp of a pure imaginary. It is kept by multiply and divide
 * only when both operands carry it, and it is read back by oct_norm and oct_inverse without
 * checking the components.
 */
#include "numeric/oct_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

const double kPi = 3.14159265358979323846;

// The flag defaults to 0, so a value built here counts as not normalised unless a test asks for
// it.
Oct O(double e0, double e1, double e2, double e3, double e4, double e5, double e6, double e7, int32_t flag = 0) {
    Oct o{};
    o.e0 = e0;
    o.e1 = e1;
    o.e2 = e2;
    o.e3 = e3;
    o.e4 = e4;
    o.e5 = e5;
    o.e6 = e6;
    o.e7 = e7;
    o.normalised = flag;
    return o;
}

void parts(const Oct& o, double (&e)[8]) {
    const double v[8] = {o.e0, o.e1, o.e2, o.e3, o.e4, o.e5, o.e6, o.e7};
    for (int i = 0; i < 8; ++i) e[i] = v[i];
}

// The unit e_i (e_0 = 1).
Oct unit(int i) {
    // No range check: i must be 0 to 7, or the write falls outside the array.
    double e[8] = {};
    e[i] = 1.0;
    return O(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7]);
}

std::string str(const Oct& o) {
    double e[8];
    parts(o, e);
    std::string s = "(";
    // std::to_string keeps six decimals, so two values that differ further down may print the same
    // in a failure message.
    for (int i = 0; i < 8; ++i) s += std::to_string(e[i]) + (i < 7 ? ", " : ")");
    return s;
}

::testing::AssertionResult OctNear(const Oct& a, const Oct& b, double tol = 1e-12) {
    double x[8], y[8];
    parts(a, x);
    parts(b, y);
    // The negated test makes a NaN component fail, since every comparison with NaN is false.
    for (int i = 0; i < 8; ++i)
        if (!(std::fabs(x[i] - y[i]) <= tol))
            return ::testing::AssertionFailure() << str(a) << " is not near " << str(b);
    return ::testing::AssertionSuccess();
}

// Parses a table entry such as "-e3" or "-1" into a signed unit.
Oct entry(const std::string& s) {
    // "-e3" gives neg true and body "e3", and body[1] - '0' = 3 gives unit(3), which is then
    // negated. "1" gives unit(0). Only one-digit indices are read.
    const bool neg = s[0] == '-';
    const std::string body = neg ? s.substr(1) : s;
    Oct u = body == "1" ? unit(0) : unit(body[1] - '0');
    return neg ? oct_negate(u) : u;
}

TEST(OctMultiply, BasisTable) {
    // e_i · e_j, row i on the left
    const char* table[7][7] = {
        {"-1", "e3", "-e2", "-e5", "e4", "-e7", "e6"},
        {"-e3", "-1", "e1", "-e6", "e7", "e4", "-e5"},
        {"e2", "-e1", "-1", "-e7", "-e6", "e5", "e4"},
        {"e5", "e6", "e7", "-1", "-e1", "-e2", "-e3"},
        {"-e4", "-e7", "e6", "e1", "-1", "-e3", "e2"},
        {"e7", "-e4", "-e5", "e2", "e3", "-1", "-e1"},
        {"-e6", "e5", "-e4", "e3", "-e2", "e1", "-1"},
    };
    // e0 is checked as a two-sided identity outside the table, so the table holds only e1 to e7,
    // shifted by one index.
    for (int i = 1; i < 8; ++i) {
        EXPECT_TRUE(OctNear(oct_multiply(unit(0), unit(i)), unit(i), 0.0));
        EXPECT_TRUE(OctNear(oct_multiply(unit(i), unit(0)), unit(i), 0.0));
        for (int j = 1; j < 8; ++j)
            EXPECT_TRUE(OctNear(oct_multiply(unit(i), unit(j)), entry(table[i - 1][j - 1]), 0.0))
                << "e" << i << " * e" << j;
    }
}

TEST(OctMultiply, GeneralProductInBothOrders) {
    const Oct a = O(0.5, 1, -2, 0.25, 3, -1, 2, 0.75);
    const Oct b = O(-1, 0.5, 2, -3, 0.125, 1.5, -0.5, 2);
    // Only the e0 component agrees between the two orders.
    EXPECT_TRUE(OctNear(oct_multiply(a, b), O(4.375, -4.25, 4.75, -2.15625, -1.1875, 14.5, 8.25, -8.28125)));
    EXPECT_TRUE(OctNear(oct_multiply(b, a), O(4.375, 2.75, 1.25, -1.34375, -4.6875, -11.0, -12.75, 8.78125)));
}

TEST(OctMultiply, NotAssociative) {
    // Traced through the table: e1·e2 = e3 and e3·e4 = -e7. Also e2·e4 = -e6 and e1·(-e6) = e7, so
    // the two groupings differ in sign.
    const Oct left = oct_multiply(oct_multiply(unit(1), unit(2)), unit(4));
    const Oct right = oct_multiply(unit(1), oct_multiply(unit(2), unit(4)));
    EXPECT_TRUE(OctNear(left, oct_negate(unit(7)), 0.0));
    EXPECT_TRUE(OctNear(right, unit(7), 0.0));
}

TEST(OctMultiply, Flags) {
    const Oct f = O(1, 0, 0, 0, 0, 0, 0, 0, 1);
    const Oct g = O(0, 1, 0, 0, 0, 0, 0, 0, 1);
    const Oct n = O(0, 1, 0, 0, 0, 0, 0, 0, 0);
    // The flag survives multiply and divide only when both operands carry it. Add and sub drop it,
    // and negate, conjugate and square keep it.
    EXPECT_NE(oct_multiply(f, g).normalised, 0);
    EXPECT_EQ(oct_multiply(f, n).normalised, 0);
    EXPECT_NE(oct_divide(f, g).normalised, 0);
    EXPECT_EQ(oct_divide(n, g).normalised, 0);
    EXPECT_EQ(oct_add(f, g).normalised, 0);
    EXPECT_EQ(oct_sub(f, g).normalised, 0);
    EXPECT_NE(oct_negate(f).normalised, 0);
    EXPECT_NE(oct_conjugate(f).normalised, 0);
    EXPECT_NE(oct_square(f).normalised, 0);
}

TEST(OctNorm, NormAndNormalisation) {
    Oct o = O(1, 2, 3, 4, 5, 6, 7, 8);
    // 1+4+9+16+25+36+49+64 = 204.
    const double n = std::sqrt(204.0);
    EXPECT_DOUBLE_EQ(oct_norm(o), n);
    // oct_normalize returns the norm the value had before scaling, and sets the flag.
    EXPECT_DOUBLE_EQ(oct_normalize(o), n);
    EXPECT_NE(o.normalised, 0);
    EXPECT_TRUE(OctNear(o, O(1 / n, 2 / n, 3 / n, 4 / n, 5 / n, 6 / n, 7 / n, 8 / n)));
    // the flag is trusted whatever the components
    Oct f = O(2, 2, 0, 0, 0, 0, 0, 0, 1);
    // With the flag set, the norm is reported as 1 without reading the components, which here
    // would give sqrt(8).
    EXPECT_EQ(oct_norm(f), 1.0);
    EXPECT_EQ(oct_normalize(f), 1.0);
    EXPECT_EQ(f.e0, 2.0);
    // A flagged value inverts to its conjugate with no division: (2, 2, ...) becomes (2, -2, ...).
    EXPECT_TRUE(OctNear(oct_inverse(f), O(2, -2, 0, 0, 0, 0, 0, 0), 0.0));
    EXPECT_NE(oct_inverse(f).normalised, 0);
}

TEST(OctArithmetic, InverseDivideSquare) {
    const Oct a = O(0.5, 1, -2, 0.25, 3, -1, 2, 0.75);
    const Oct b = O(-1, 0.5, 2, -3, 0.125, 1.5, -0.5, 2);
    const Oct one = unit(0);
    const Oct inv = oct_inverse(a);
    EXPECT_EQ(inv.normalised, 0);
    EXPECT_TRUE(OctNear(oct_multiply(a, inv), one));
    EXPECT_TRUE(OctNear(oct_multiply(inv, a), one));
    // octonions keep the inverse property: (a·b⁻¹)·b = a
    EXPECT_TRUE(OctNear(oct_multiply(oct_divide(a, b), b), a));
    EXPECT_TRUE(OctNear(oct_square(a), oct_multiply(a, a)));
    EXPECT_TRUE(OctNear(oct_add(a, b), O(-0.5, 1.5, 0, -2.75, 3.125, 0.5, 1.5, 2.75), 0.0));
    EXPECT_TRUE(OctNear(oct_sub(a, b), O(1.5, 0.5, -4, 3.25, 2.875, -2.5, 2.5, -1.25), 0.0));
    EXPECT_TRUE(OctNear(oct_conjugate(a), O(0.5, -1, 2, -0.25, -3, 1, -2, -0.75), 0.0));
}

TEST(OctExpLog, Values) {
    const Oct e0 = oct_exp(O(0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(OctNear(e0, unit(0), 0.0));
    EXPECT_NE(e0.normalised, 0);
    // exp(π/2 e5) = e5, of norm 1
    const Oct e5 = oct_exp(O(0, 0, 0, 0, 0, kPi / 2, 0, 0));
    EXPECT_TRUE(OctNear(e5, unit(5), 1e-15));
    EXPECT_NE(e5.normalised, 0);
    // exp of the real 1 has a norm other than 1, so it stays unflagged.
    EXPECT_EQ(oct_exp(O(1, 0, 0, 0, 0, 0, 0, 0)).normalised, 0);
    // log(−1) takes its angle on e1
    const Oct l = oct_log(O(-1, 0, 0, 0, 0, 0, 0, 0));
    // A negative real has no imaginary direction of its own, so the angle π is placed on e1.
    EXPECT_TRUE(OctNear(l, O(0, kPi, 0, 0, 0, 0, 0, 0), 0.0));
    EXPECT_EQ(l.normalised, 0);
    // log(2·e6) = log 2 + π/2 e6
    EXPECT_TRUE(OctNear(oct_log(O(0, 0, 0, 0, 0, 0, 2, 0)), O(std::log(2.0), 0, 0, 0, 0, 0, kPi / 2, 0), 1e-15));
}

TEST(OctExpLog, RoundTripAndPow) {
    const Oct a = O(0.5, 1, -2, 0.25, 3, -1, 2, 0.75);
    EXPECT_TRUE(OctNear(oct_exp(oct_log(a)), a));
    const Oct two = unit(0);
    // `two` holds unit(0), so oct_add(two, two) is 2 and the power must match a·a within 1e-11.
    EXPECT_TRUE(OctNear(oct_pow(a, oct_add(two, two)), oct_multiply(a, a), 1e-11));
    const Oct half = oct_pow(a, O(0.5, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(OctNear(oct_multiply(half, half), a));
}

}  // namespace
