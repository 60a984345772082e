/*
 * Checks the geometric-product, reversion, negation, addition and subtraction kernels of the two-
 * and three-dimensional multivector types against hand-worked values. Values are built slot by
 * slot with M2, M3 or blade, passed through a kernel, and compared with Near2 or Near3. Those
 * comparisons default to exact equality and take a tolerance only where two evaluation orders
 * round differently. The basis-blade tests pin the sign of every product of unit blades, and the
 * general tests add identities such as associativity and the reversal of products.
 */
#include "numeric/multivector_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace {

// Slots run scalar, e1, e2, e12, the order every Multvec2 expectation below follows.
Multvec2 M2(double s, double e1, double e2, double e12) {
    Multvec2 m{};
    m.slot[0] = s;
    m.slot[1] = e1;
    m.slot[2] = e2;
    m.slot[3] = e12;
    return m;
}

// Fills slots in list order; value-initialising first leaves any slot the list does not reach at
// zero.
Multvec3 M3(std::initializer_list<double> v) {
    Multvec3 m{};
    int i = 0;
    for (double c : v) m.slot[i++] = c;
    return m;
}

template <class M, int N>
::testing::AssertionResult Near(const M& a, const M& b, double tol) {
    for (int i = 0; i < N; ++i) {
        // Written as a negated <= so that a NaN in either operand fails the comparison instead of
        // passing.
        if (!(std::fabs(a.slot[i] - b.slot[i]) <= tol)) {
            // On the first bad slot, reports its index and then both multivectors in full.
            auto f = ::testing::AssertionFailure() << "slot " << i << ": ";
            for (int j = 0; j < N; ++j) f << a.slot[j] << " ";
            f << "vs ";
            for (int j = 0; j < N; ++j) f << b.slot[j] << " ";
            return f;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Near2(const Multvec2& a, const Multvec2& b, double tol = 0.0) {
    return Near<Multvec2, 4>(a, b, tol);
}
::testing::AssertionResult Near3(const Multvec3& a, const Multvec3& b, double tol = 0.0) {
    return Near<Multvec3, 8>(a, b, tol);
}

// ---- Multvec2 --------------------------------------------------------------

TEST(Multvec2Multiply, BasisBlades) {
    const Multvec2 one = M2(1, 0, 0, 0), e1 = M2(0, 1, 0, 0), e2 = M2(0, 0, 1, 0), e12 = M2(0, 0, 0, 1);
    struct Case {
        Multvec2 a, b, expect;
    } cases[] = {
        {e1, e1, one},
        {e2, e2, one},
        {e1, e2, e12},
        {e2, e1, M2(0, 0, 0, -1)},
        {e12, e12, M2(-1, 0, 0, 0)},
        {e12, e1, M2(0, 0, -1, 0)},  // e1e2e1 = −e2
        {e1, e12, e2},
        {e12, e2, e1},
        {e2, e12, M2(0, -1, 0, 0)},
    };
    for (const auto& c : cases) EXPECT_TRUE(Near2(multvec2_multiply(c.a, c.b), c.expect));
}

TEST(Multvec2Multiply, GeneralAndComplexProducts) {
    const Multvec2 a = M2(0.5, 1, -2, 0.25), b = M2(-1, 0.5, 2, -3);
    // Scalar part worked by hand: 0.5·(−1) + 1·0.5 + (−2)·2 − 0.25·(−3) = −3.25, which agrees with
    // the reversed product below, while the vector and e12 parts differ.
    EXPECT_TRUE(Near2(multvec2_multiply(a, b), M2(-3.25, -6.25, -0.125, 1.25)));
    EXPECT_TRUE(Near2(multvec2_multiply(b, a), M2(-3.25, 4.75, 6.125, -4.75)));
    // the even part multiplies like complex numbers, e12 playing i:
    // (2 + 3i)(4 − 5i) = 23 + 2i
    EXPECT_TRUE(Near2(multvec2_multiply(M2(2, 0, 0, 3), M2(4, 0, 0, -5)), M2(23, 0, 0, 2)));
}

TEST(Multvec2, ReverseNegateAddSub) {
    const Multvec2 a = M2(0.5, 1, -2, 0.25), b = M2(-1, 0.5, 2, -3);
    // Reversion flips only the e12 sign, because reversing e1e2 gives e2e1 = −e12.
    EXPECT_TRUE(Near2(multvec2_reverse(a), M2(0.5, 1, -2, -0.25)));
    EXPECT_TRUE(Near2(multvec2_reverse(multvec2_reverse(a)), a));
    // reversion turns products around: ~(ab) = ~b ~a
    EXPECT_TRUE(Near2(multvec2_reverse(multvec2_multiply(a, b)),
                      multvec2_multiply(multvec2_reverse(b), multvec2_reverse(a))));
    EXPECT_TRUE(Near2(multvec2_negate(a), M2(-0.5, -1, 2, -0.25)));
    EXPECT_TRUE(Near2(multvec2_add(a, b), M2(-0.5, 1.5, 0, -2.75)));
    EXPECT_TRUE(Near2(multvec2_sub(a, b), M2(1.5, 0.5, -4, 3.25)));
}

// ---- Multvec3 --------------------------------------------------------------

Multvec3 blade(int i) {
    // Unit blade with 1 in slot i and zeros elsewhere; slot 0 is the scalar, so blade(0) is the
    // identity.
    Multvec3 m{};
    m.slot[i] = 1.0;
    return m;
}

TEST(Multvec3Multiply, BasisTable) {
    // slots: 1 e1 e2 e3 e12 e23 e31 e123; entry = ±(slot + 1), row on the left
    const int table[7][7] = {
        /* e1   */ {1, 5, -7, 3, 8, -4, 6},
        /* e2   */ {-5, 1, 6, -2, 4, 8, 7},
        /* e3   */ {7, -6, 1, 8, -3, 2, 5},
        /* e12  */ {-3, 2, 8, -1, -7, 6, -4},
        /* e23  */ {8, -4, 3, 7, -1, -5, -2},
        /* e31  */ {4, 8, -2, -6, 5, -1, -3},
        /* e123 */ {6, 7, 5, -4, -2, -3, -1},
    };
    // Slot 0 is left out of the table and checked here as both a left and a right identity.
    for (int i = 1; i < 8; ++i) {
        EXPECT_TRUE(Near3(multvec3_multiply(blade(0), blade(i)), blade(i)));
        EXPECT_TRUE(Near3(multvec3_multiply(blade(i), blade(0)), blade(i)));
        for (int j = 1; j < 8; ++j) {
            // Entries store slot + 1 so that the scalar slot 0 can still carry a sign. For e1 ·
            // e2, table[0][1] = 5 gives blade(4) = e12, and e1 · e31 gives −4, so −e3.
            const int t = table[i - 1][j - 1];
            Multvec3 expect = blade(std::abs(t) - 1);
            if (t < 0) expect = multvec3_negate(expect);
            EXPECT_TRUE(Near3(multvec3_multiply(blade(i), blade(j)), expect)) << "slot " << i << " * slot " << j;
        }
    }
}

TEST(Multvec3Multiply, GeneralProductInBothOrders) {
    const Multvec3 a = M3({0.5, 1, -2, 0.25, 3, -1, 2, 0.75});
    const Multvec3 b = M3({-1, 0.5, 2, -3, 0.125, 1.5, -0.5, 2});
    EXPECT_TRUE(Near3(multvec3_multiply(a, b), M3({-4.125, 12.25, 0.625, -7.34375, 0.8125, 7.875, -6.25, -2.71875})));
    EXPECT_TRUE(Near3(multvec3_multiply(b, a), M3({-4.125, -12.0, -1.875, -8.34375, -10.1875, 0.375, -3.25, -2.71875})));
    // the geometric product is associative
    const Multvec3 c = M3({2, -1, 0.5, 1, -0.25, 3, 1, -2});
    // The two groupings round differently, so this check and the reversal identity are the only
    // ones with the 1e-12 tolerance.
    EXPECT_TRUE(Near3(multvec3_multiply(multvec3_multiply(a, b), c), multvec3_multiply(a, multvec3_multiply(b, c)),
                      1e-12));
}

TEST(Multvec3, ReverseNegateAddSub) {
    const Multvec3 a = M3({0.5, 1, -2, 0.25, 3, -1, 2, 0.75});
    const Multvec3 b = M3({-1, 0.5, 2, -3, 0.125, 1.5, -0.5, 2});
    // In three dimensions the bivector slots 4 to 6 and the trivector slot 7 change sign, while
    // the scalar and vector slots stay.
    EXPECT_TRUE(Near3(multvec3_reverse(a), M3({0.5, 1, -2, 0.25, -3, 1, -2, -0.75})));
    EXPECT_TRUE(Near3(multvec3_reverse(multvec3_reverse(a)), a));
    EXPECT_TRUE(Near3(multvec3_reverse(multvec3_multiply(a, b)),
                      multvec3_multiply(multvec3_reverse(b), multvec3_reverse(a)), 1e-12));
    EXPECT_TRUE(Near3(multvec3_negate(a), M3({-0.5, -1, 2, -0.25, -3, 1, -2, -0.75})));
    EXPECT_TRUE(Near3(multvec3_add(a, b), M3({-0.5, 1.5, 0, -2.75, 3.125, 0.5, 1.5, 2.75})));
    EXPECT_TRUE(Near3(multvec3_sub(a, b), M3({1.5, 0.5, -4, 3.25, 2.875, -2.5, 2.5, -1.25})));
}

}  // namespace
