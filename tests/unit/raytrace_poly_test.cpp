// Real roots of polynomials within an interval: the isolation by sign
// changes with its level limit, the guarded Newton refinement, the low
// degree rules, and the fixed-degree isolations against the generic one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "raytrace/poly_roots.h"

namespace {

struct PolyTest : ::testing::Test {
    void SetUp() override { init_poly_tables(); }
};

// poly_coef = the product of (x − r) over the roots, times `lead`.
int from_roots(const std::vector<double>& roots, double lead = 1.0) {
    int n = static_cast<int>(roots.size());
    double c[POLY_MAX_DEGREE + 1] = {lead};
    for (int k = 0; k < n; ++k) {
        for (int i = k + 1; i >= 1; --i) c[i] = c[i - 1] - roots[k] * c[i];
        c[0] = -roots[k] * c[0];
    }
    std::memcpy(poly_coef, c, sizeof(double) * (n + 1));
    return n;
}

std::vector<double> solve(int n, double lo, double hi, double tol) {
    int count = poly_roots(n, lo, hi, tol);
    return std::vector<double>(root_buffer, root_buffer + count);
}

void expect_roots(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " root " << i;
}

}  // namespace

TEST_F(PolyTest, TablesHoldBinomialsAndHalfPowers) {
    EXPECT_EQ(half_powers[0], 1.0);
    EXPECT_EQ(half_powers[19], std::ldexp(1.0, -19));
    EXPECT_EQ(binomial_table[19][9], 92378.0);
    EXPECT_EQ(binomial_table[4][2], 6.0);
    EXPECT_EQ(binomial_table[5][0], 1.0);
    EXPECT_EQ(binomial_table[5][5], 1.0);
}

TEST_F(PolyTest, EvaluationAndArithmetic) {
    double c[4] = {1, -2, 0, 3};  // 3x³ − 2x + 1
    EXPECT_EQ(poly_eval(3, 2.0, c), 21.0);
    EXPECT_EQ(poly_deriv_eval(3, 2.0, c), 34.0);
    EXPECT_EQ(poly_eval(0, 5.0, c), 1.0);
    EXPECT_EQ(poly_deriv_eval(0, 5.0, c), 0.0);
    double t[4] = {1, 2, 3, 4};  // 1 + 2v + 3u + 4uv
    EXPECT_EQ(poly2_eval(1, 0.5, 2.0, t), 1 + 4 + 1.5 + 4);

    // The fixed-degree products against the generic one.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-3, 3);
    double a[13], b[7], p[20], q[20];
    for (double& v : a) v = dist(gen);
    for (double& v : b) v = dist(gen);
    struct {
        void (*fn)(double*, const double*, const double*);
        int na, nb;
    } fixed[] = {{poly_mul_3_3, 3, 3}, {poly_mul_4_4, 4, 4}, {poly_mul_6_6, 6, 6}, {poly_mul_12_6, 12, 6}};
    for (auto& f : fixed) {
        poly_mul(p, a, b, f.na, f.nb);
        f.fn(q, a, b);
        for (int k = 0; k <= f.na + f.nb; ++k) EXPECT_EQ(p[k], q[k]) << f.na << "x" << f.nb << " k " << k;
    }
    // Sums and differences of unequal degrees, written over an operand.
    double x[4] = {1, 2, 3, 4}, y[2] = {10, 20};
    poly_sub(x, x, y, 3, 1);
    EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{-9, -18, 3, 4}));
    double s[4] = {10, 20, 0, 0}, r[4] = {1, 2, 3, 4};
    poly_sub(s, s, r, 1, 3);
    EXPECT_EQ(std::vector<double>(s, s + 4), (std::vector<double>{9, 18, -3, -4}));
    poly_add(r, y, r, 1, 3);
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{11, 22, 3, 4}));
}

TEST_F(PolyTest, RootsInAnInterval) {
    struct Case {
        const char* what;
        std::vector<double> roots;  // of the polynomial
        double lead, lo, hi, tol;
        std::vector<double> want;
    } cases[] = {
        {"three in the unit interval", {0.25, 0.6, 0.9}, 1, 0, 1, 1e-6, {0.25, 0.6, 0.9}},
        {"x³ − x on [−2, 2]", {-1, 0, 1}, 1, -2, 2, 1e-9, {-1, 0, 1}},
        {"outside roots are not reported", {-0.5, 0.3, 1.7}, 1, 0, 1, 1e-9, {0.3}},
        {"negative leading coefficient", {0.1, 0.2, 0.7, 0.8}, -2, 0, 1, 1e-9, {0.1, 0.2, 0.7, 0.8}},
        {"shifted interval", {2.5, 3.5, 4.0, 9.0}, 1, 2, 5, 1e-9, {2.5, 3.5, 4.0}},
        {"degree 8", {0.05, 0.15, 0.3, 0.45, 0.5, 0.62, 0.8, 0.97}, 3, 0, 1, 1e-10,
         {0.05, 0.15, 0.3, 0.45, 0.5, 0.62, 0.8, 0.97}},
        {"no real root (x² + 1 times a root outside)", {}, 1, 0, 1, 1e-9, {}},
    };
    for (auto& c : cases) {
        int n = from_roots(c.roots, c.lead);
        if (c.roots.empty()) {  // (x² + 1)(x − 3)
            n = 3;
            double p[4] = {-3, 1, -3, 1};
            std::memcpy(poly_coef, p, sizeof p);
        }
        expect_roots(solve(n, c.lo, c.hi, c.tol), c.want, c.tol * 10, c.what);
    }
}

TEST_F(PolyTest, HighDegrees) {
    // Degree 19, the largest: (x − 0.25)(x − 0.75)(x^17 + 1).
    double a[3] = {0.1875, -1, 1}, b[18] = {1};
    b[17] = 1;
    poly_mul(poly_coef, a, b, 2, 17);
    expect_roots(solve(19, 0, 1, 1e-10), {0.25, 0.75}, 1e-9, "degree 19");
    poly_mul(poly_coef, a, b, 2, 17);
    expect_roots(solve(19, -2, 2, 1e-10), {-1, 0.25, 0.75}, 1e-9, "degree 19 with -1");
    // Many roots in one interval (the isolation goes on halving).
    std::vector<double> roots;
    for (int k = 1; k <= 9; ++k) roots.push_back(k / 10.0);
    expect_roots(solve(from_roots(roots), 0, 1, 1e-10), roots, 1e-8, "degree 9");
    // Degree 18 uses the fixed-degree isolation: nine roots inside, nine
    // outside.
    for (int k = 1; k <= 9; ++k) roots.push_back(1.5 + k);
    int n = from_roots(roots);
    ASSERT_EQ(n, 18);
    roots.resize(9);
    expect_roots(solve(n, 0, 1, 1e-10), roots, 1e-6, "degree 18");
}

TEST_F(PolyTest, LowDegreeRules) {
    struct Case {
        const char* what;
        int n;
        double c[3];
        double lo, hi;
        std::vector<double> want;
        bool low;  // through poly_roots_low
    } cases[] = {
        {"double root counts as none", 2, {1, -2, 1}, -10, 10, {}, false},
        {"x² − 1 on [0, 2]", 2, {-1, 0, 1}, 0, 2, {1}, false},
        {"ascending for a positive lead", 2, {-1, 0, 1}, -2, 2, {-1, 1}, false},
        {"descending for a negative lead", 2, {1, 0, -1}, -2, 2, {1, -1}, false},
        {"no leading term: linear", 2, {-1, 2, 0}, 0, 1, {0.5}, false},
        {"linear without slope", 1, {5, 0, 0}, -1e30, 1e30, {}, false},
        {"linear root outside", 1, {-3, 1, 0}, 0, 1, {}, false},
        {"degree 0", 0, {0, 0, 0}, -1, 1, {}, false},
        {"small leading coefficient dropped", 2, {-1, 2, 1e-10}, 0, 1, {0.5}, true},
        {"only a constant left", 2, {1, 1e-10, 1e-10}, -1e30, 1e30, {}, true},
        {"quadratic kept", 2, {-0.25, 0, 1}, 0, 1, {0.5}, true},
    };
    for (auto& c : cases) {
        std::memcpy(poly_coef, c.c, sizeof c.c);
        int count = c.low ? poly_roots_low(c.lo, c.hi, 1e-12) : poly_roots(c.n, c.lo, c.hi, 1e-9);
        expect_roots(std::vector<double>(root_buffer, root_buffer + count), c.want, 1e-12, c.what);
    }
    // Above degree 19 nothing is found, whatever the coefficients.
    from_roots({0.5});
    EXPECT_EQ(poly_roots(20, 0, 1, 1e-6), 0);
    EXPECT_EQ(poly_roots(-1, 0, 1, 1e-6), 0);
}

TEST_F(PolyTest, FixedDegreeIsolationMatchesTheGenericOne) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> dist(-1, 1);
    struct {
        int n;
        void (*fn)(const double*);
    } variants[] = {{3, isolate_roots_3}, {4, isolate_roots_4}, {8, isolate_roots_8}, {18, isolate_roots_18}};
    for (auto& v : variants) {
        for (int trial = 0; trial < 200; ++trial) {
            double c[POLY_MAX_DEGREE + 1];
            // Random coefficients, and polynomials with random roots in the
            // interval, so that the halving goes deep.
            if (trial % 2) {
                for (int k = 0; k <= v.n; ++k) c[k] = dist(gen);
            } else {
                std::vector<double> roots;
                for (int k = 0; k < v.n; ++k) roots.push_back(0.5 + 0.6 * dist(gen));
                from_roots(roots);
                std::memcpy(c, poly_coef, sizeof c);
            }
            root_count = 0;
            isolate_roots(c, v.n);
            std::vector<double> generic(root_buffer + 1, root_buffer + 1 + root_count);
            root_count = 0;
            v.fn(c);
            std::vector<double> fixed(root_buffer + 1, root_buffer + 1 + root_count);
            ASSERT_EQ(generic, fixed) << "degree " << v.n << " trial " << trial;
        }
    }
}

TEST_F(PolyTest, IsolatedEndsSeparateTheRoots) {
    from_roots({0.1, 0.35, 0.36, 0.9});
    root_buffer[0] = 0.0;
    root_count = 0;
    isolate_roots(poly_coef, 4);
    ASSERT_EQ(root_count, 4);
    double want[] = {0.1, 0.35, 0.36, 0.9};
    for (int i = 0; i < 4; ++i) {
        EXPECT_LT(root_buffer[i], want[i]);
        EXPECT_GE(root_buffer[i + 1], want[i]);
    }
}

// Roots closer than doubles resolve, and a double root, used to halve until
// the coefficients underflowed; the halving now stops and the interval
// counts as one root. A bracket one double wide with a zero tolerance used
// to loop for ever.
TEST_F(PolyTest, NearlyEqualRootsFinish) {
    // (x − 0.3)²·(x − 0.7): the double root is one interval with an even
    // number of sign changes; the refinement of the next root still finds
    // 0.7 (the sign at its bracket start is not flipped).
    from_roots({0.3, 0.3, 0.7});
    std::vector<double> got = solve(3, 0, 1, 1e-9);
    ASSERT_GE(got.size(), 2u);
    for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_NEAR(got[i], 0.3, 1e-6);
    EXPECT_NEAR(got.back(), 0.7, 1e-9);

    // Two roots 1e-17 apart (the same double) and another.
    from_roots({0.4, 0.4 + 1e-17, 0.8, 0.1});
    got = solve(4, 0, 1, 1e-9);
    ASSERT_GE(got.size(), 2u);
    EXPECT_NEAR(got.front(), 0.1, 1e-9);
    EXPECT_NEAR(got.back(), 0.8, 1e-9);

    // Tolerance 0: every bracket ends once it is one double wide.
    from_roots({0.25, 0.6, 0.9});
    expect_roots(solve(3, 0, 1, 0.0), {0.25, 0.6, 0.9}, 1e-15, "zero tolerance");
    from_roots({-1.0 / 3.0, 1.0 / 7.0, 2.0 / 3.0, 0.99});
    expect_roots(solve(4, -1, 1, 0.0), {-1.0 / 3.0, 1.0 / 7.0, 2.0 / 3.0, 0.99}, 1e-14, "zero tolerance, shifted");
}
