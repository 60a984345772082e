#include "geometry/matrix_power.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct M4 {
    double v[16];
};

WorkMatrix4 work_from(const M4& a) {
    WorkMatrix4 w{};
    for (int i = 0; i < 16; ++i) w.m[i / 4][i % 4] = WorkComplex{a.v[i], 0.0};
    return w;
}

M4 mul(const M4& a, const M4& b) {
    M4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k) s += a.v[4 * i + k] * b.v[4 * k + j];
            r.v[4 * i + j] = s;
        }
    return r;
}

M4 identity() {
    M4 r{};
    r.v[0] = r.v[5] = r.v[10] = r.v[15] = 1.0;
    return r;
}

M4 diag(double a, double b, double c, double d = 1.0) {
    M4 r{};
    r.v[0] = a;
    r.v[5] = b;
    r.v[10] = c;
    r.v[15] = d;
    return r;
}

M4 translate(double x, double y, double z) {
    M4 r = identity();
    r.v[3] = x;
    r.v[7] = y;
    r.v[11] = z;
    return r;
}

M4 rot_z(double t) {
    M4 r = identity();
    r.v[0] = std::cos(t);
    r.v[1] = -std::sin(t);
    r.v[4] = std::sin(t);
    r.v[5] = std::cos(t);
    return r;
}

// Rotation by t about the unit axis (x, y, z) (Rodrigues).
M4 rot_axis(double x, double y, double z, double t) {
    double c = std::cos(t), s = std::sin(t), k = 1.0 - c;
    M4 r = identity();
    double m[9] = {c + x * x * k,     x * y * k - z * s, x * z * k + y * s,
                   y * x * k + z * s, c + y * y * k,     y * z * k - x * s,
                   z * x * k - y * s, z * y * k + x * s, c + z * z * k};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.v[4 * i + j] = m[3 * i + j];
    return r;
}

M4 from_rows(std::initializer_list<double> v) {
    M4 r{};
    int i = 0;
    for (double x : v) r.v[i++] = x;
    return r;
}

void expect_near(const double* got, const M4& want, double tol, const std::string& what) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got[i], want.v[i], tol) << what << ", entry (" << i / 4 << "," << i % 4 << ")";
}

void expect_near(const M4& got, const M4& want, double tol, const std::string& what) {
    expect_near(got.v, want, tol, what);
}

struct Result {
    int code;
    M4 first;
    M4 second;
};

Result power(const M4& a, double x, int complex_mode) {
    Result r{};
    r.code = matrix_power(r.first.v, r.second.v, work_from(a), x, static_cast<uint8_t>(complex_mode));
    return r;
}

Result mlog(const M4& a) {
    Result r{};
    r.code = matrix_log(r.first.v, r.second.v, work_from(a));
    return r;
}

Result mexp(const M4& a) {
    Result r{};
    r.code = matrix_exp(r.first.v, r.second.v, work_from(a));
    return r;
}

// ---- real powers with a known closed form ----

struct PowerCase {
    const char* name;
    M4 a;
    double x;
    M4 want;
};

TEST(MatrixPower, ClosedFormPowers) {
    const double h = std::sqrt(0.5);
    const PowerCase cases[] = {
        {"identity^0.37", identity(), 0.37, identity()},
        {"identity^-2", identity(), -2.0, identity()},
        {"Rz(90)^0.5 is Rz(45)", rot_z(kPi / 2), 0.5,
         from_rows({h, -h, 0, 0, h, h, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {"Rz(90)^-1 is Rz(-90)", rot_z(kPi / 2), -1.0,
         from_rows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        {"translate^0.25", translate(1, 2, 3), 0.25, translate(0.25, 0.5, 0.75)},
        {"translate^3", translate(1, 2, 3), 3.0, translate(3, 6, 9)},
        {"diag(4,9,16)^0.5", diag(4, 9, 16), 0.5, diag(2, 3, 4)},
        {"diag(8,27,1)^(1/3)", diag(8, 27, 1), 1.0 / 3.0, diag(2, 3, 1)},
        {"diag(2,3,4)^-1", diag(2, 3, 4), -1.0, diag(0.5, 1.0 / 3.0, 0.25)},
        // A shear is a 2x2 Jordan block at 1: its power scales the shear.
        {"shear^0.5", from_rows({1, 0.8, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 0.5,
         from_rows({1, 0.4, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})},
        // diag(4,4,1) with a translation: the eigenvalue 4 decouples from 1
        // (root B: B·B's translation is (2+1)·u in x, y), while along z the
        // translation makes a 2-block at 1, whose root halves it.
        {"scale+translate^0.5", from_rows({4, 0, 0, 3, 0, 4, 0, 6, 0, 0, 1, 9, 0, 0, 0, 1}), 0.5,
         from_rows({2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 1, 4.5, 0, 0, 0, 1})},
        // Input noise below 1e-6 is dropped before the reduction.
        {"noise dropped", from_rows({1, 5e-7, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 0.5,
         identity()},
    };
    for (const PowerCase& c : cases) {
        for (int mode = 0; mode < 2; ++mode) {
            Result r = power(c.a, c.x, mode);
            EXPECT_EQ(r.code, 1) << c.name << " mode " << mode;
            expect_near(r.first, c.want, 1e-12, std::string(c.name) + " mode " + std::to_string(mode));
        }
    }
}

TEST(MatrixPower, IdentityPowerIsExact) {
    Result r = power(identity(), 0.3, 1);
    EXPECT_EQ(r.code, 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(r.first.v[i], identity().v[i]) << i;
}

// A chain of Jordan blocks at 1 (shear plus translation): A = I + N with
// N³ = 0, so A^x = I + x·N + x(x−1)/2·N².
TEST(MatrixPower, JordanChainAtOne) {
    const M4 cases[] = {
        from_rows({1, 0.7, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}),    // 3-block and 1
        from_rows({1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1}),      // one 4-block
        from_rows({1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1}),      // two 2-blocks
        from_rows({1, 0, 0.5, 0, 0, 1, -2, 0, 0, 0, 1, 0, 0, 0, 0, 1}),   // 2-block and two 1s
    };
    for (const M4& a : cases) {
        M4 n = a;
        for (int i = 0; i < 4; ++i) n.v[5 * i] -= 1.0;
        M4 n2 = mul(n, n);
        M4 n3 = mul(n2, n);
        for (double x : {0.5, -1.5, 1.0 / 3.0}) {
            M4 want = identity();
            for (int i = 0; i < 16; ++i)
                want.v[i] += x * n.v[i] + x * (x - 1) / 2 * n2.v[i] +
                             x * (x - 1) * (x - 2) / 6 * n3.v[i];
            Result r = power(a, x, 1);
            EXPECT_EQ(r.code, 1);
            expect_near(r.first, want, 1e-12, "x=" + std::to_string(x));
        }
    }
}

// A^0.5 squared and A^(1/3) cubed give A back; A^2 is A·A.
TEST(MatrixPower, PowersCompose) {
    const M4 cases[] = {
        mul(translate(1, -2, 0.5), mul(rot_axis(0.6, 0.0, 0.8, 1.1), diag(2, 3, 0.5))),
        mul(translate(0.3, 2, -1), rot_axis(0.48, 0.6, 0.64, 2.5)),
        mul(translate(0, 0, 3), rot_z(1.0)),  // screw: 2-block at 1 beside e^{±i}
        from_rows({2, 1, 0, 0, 0, 2, 0, 0, 0, 0, 3, 1, 0, 0, 0, 1}),
        from_rows({2, 1, 0, 0, 0, 2, 1, 0, 0, 0, 2, 1, 0, 0, 0, 1}),
        mul(diag(1.5, 1.5, 1.5), rot_axis(0, 0.6, 0.8, 0.7)),
    };
    int i = 0;
    for (const M4& a : cases) {
        std::string what = "case " + std::to_string(i++);
        Result h = power(a, 0.5, 1);
        EXPECT_EQ(h.code, 1) << what;
        expect_near(mul(h.first, h.first), a, 1e-10, what + " ^0.5 squared");
        Result t = power(a, 1.0 / 3.0, 1);
        EXPECT_EQ(t.code, 1) << what;
        expect_near(mul(t.first, mul(t.first, t.first)), a, 1e-10, what + " ^(1/3) cubed");
        Result sq = power(a, 2.0, 0);
        EXPECT_EQ(sq.code, 1) << what;
        expect_near(sq.first, mul(a, a), 1e-10, what + " ^2");
    }
}

// ---- negative real eigenvalues: real and complex mode ----

TEST(MatrixPower, DoubleNegativeEigenvalue) {
    const M4 a = diag(-1, -1, 1);
    // Real mode: i·I on the plane becomes a quarter turn in it.
    Result r = power(a, 0.5, 0);
    EXPECT_EQ(r.code, 1);
    EXPECT_NEAR(r.first.v[0], 0.0, 1e-12);
    EXPECT_NEAR(r.first.v[5], 0.0, 1e-12);
    EXPECT_NEAR(std::fabs(r.first.v[1]), 1.0, 1e-12);
    EXPECT_NEAR(r.first.v[4], -r.first.v[1], 1e-12);
    expect_near(mul(r.first, r.first), a, 1e-12, "quarter turn squared");
    // Complex mode: the principal root diag(i, i, 1, 1).
    Result c = power(a, 0.5, 1);
    EXPECT_EQ(c.code, 2);
    expect_near(c.first, diag(0, 0, 1, 1), 1e-12, "real part");
    expect_near(c.second, diag(1, 1, 0, 0), 1e-12, "imaginary part");
}

TEST(MatrixPower, TwoDifferentNegativeEigenvalues) {
    Result r = power(diag(-1, -4, 1), 0.5, 0);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(matrix_power_state.negative_count, 2);
    expect_near(r.first, diag(1, 2, 1), 1e-12, "moduli");
    // A quarter turn in the plane of the first two axes.
    EXPECT_NEAR(r.second.v[0], 0.0, 1e-12);
    EXPECT_NEAR(r.second.v[5], 0.0, 1e-12);
    EXPECT_NEAR(std::fabs(r.second.v[1]), 1.0, 1e-12);
    EXPECT_NEAR(r.second.v[4], -r.second.v[1], 1e-12);
    expect_near(mul(r.second, r.second), diag(-1, -1, 1), 1e-12, "turn squared");

    // For a whole exponent the two factors multiply to the true power.
    Result s = power(diag(-1, -4, 1), 2.0, 0);
    EXPECT_EQ(s.code, 3);
    expect_near(mul(s.first, s.second), diag(1, 16, 1), 1e-12, "square");

    Result c = power(diag(-1, -4, 1), 0.5, 1);
    EXPECT_EQ(c.code, 2);
    expect_near(c.first, diag(0, 0, 1, 1), 1e-12, "complex real part");
    expect_near(c.second, diag(1, 2, 0, 0), 1e-12, "complex imaginary part");
}

TEST(MatrixPower, SingleNegativeEigenvalueFallsBackToComplex) {
    for (int mode = 0; mode < 2; ++mode) {
        Result r = power(diag(-4, 1, 1), 0.5, mode);
        EXPECT_EQ(r.code, 2) << mode;
        EXPECT_EQ(matrix_power_state.complex_mode, 1) << mode;
        expect_near(r.first, diag(0, 1, 1, 1), 1e-12, "real part");
        expect_near(r.second, diag(2, 0, 0, 0), 1e-12, "imaginary part");
    }
}

TEST(MatrixPower, ThreeNegativeEigenvalues) {
    // All three go into the negative list; no real treatment applies.
    Result r = power(diag(-1, -2, -3), 2.0, 0);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(matrix_power_state.negative_count, 3);
    expect_near(r.first, diag(1, 4, 9), 1e-12, "square");

    Result h = power(diag(-1, -4, -9), 0.5, 0);
    EXPECT_EQ(h.code, 2);
    expect_near(h.first, diag(0, 0, 0, 1), 1e-12, "real part");
    expect_near(h.second, diag(1, 2, 3, 0), 1e-12, "imaginary part");
}

// A 2x2 Jordan block at λ = −1: J^x = λ^x·(I + x/λ·N). The real form keeps
// the shear factor I + x/λ·(A − λI) apart from a rotation by πx.
TEST(MatrixPower, NegativeJordanPair) {
    const M4 a = from_rows({-1, 1, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    Result r = power(a, 0.5, 0);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(matrix_power_state.jordan_pair_flag, 1);
    expect_near(r.second, from_rows({1, -0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), 1e-12,
                "shear factor");
    expect_near(mul(r.first, r.first), diag(-1, -1, 1), 1e-12, "quarter turn squared");

    Result s = power(a, 2.0, 0);
    EXPECT_EQ(s.code, 3);
    expect_near(mul(s.first, s.second), mul(a, a), 1e-12, "square");

    // Complex mode: the principal root i·(I − N/2); the flag is cleared at entry.
    Result c = power(a, 0.5, 1);
    EXPECT_EQ(c.code, 2);
    EXPECT_EQ(matrix_power_state.jordan_pair_flag, 0);
    expect_near(c.first, diag(0, 0, 1, 1), 1e-12, "real part");
    expect_near(c.second, from_rows({1, -0.5, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1e-12,
                "imaginary part");
}

// ---- logarithm and exponential ----

TEST(MatrixLog, KnownLogarithms) {
    const double t = 0.9;
    const struct {
        const char* name;
        M4 a;
        M4 want;
    } cases[] = {
        {"identity", identity(), M4{}},
        {"translation", translate(1, 2, 3),
         from_rows({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0})},
        {"rotation", rot_z(t), from_rows({0, -t, 0, 0, t, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"scaling", diag(std::exp(1.0), std::exp(2.0), std::exp(-0.5)),
         from_rows({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, -0.5, 0, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        Result r = mlog(c.a);
        EXPECT_EQ(r.code, 1) << c.name;
        expect_near(r.first, c.want, 1e-12, c.name);
    }
}

TEST(MatrixLog, NegativeEigenvaluesGiveComplexLog) {
    Result r = mlog(diag(-1, 1, 1));
    EXPECT_EQ(r.code, 2);
    expect_near(r.first, M4{}, 1e-12, "real part");
    EXPECT_NEAR(std::fabs(r.second.v[0]), kPi, 1e-12);
}

TEST(MatrixExp, KnownExponentials) {
    const double t = 0.7;
    const struct {
        const char* name;
        M4 g;
        M4 want;
    } cases[] = {
        {"zero", M4{}, identity()},
        {"translation generator", from_rows({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0}),
         translate(1, 2, 3)},
        {"rotation generator", from_rows({0, -t, 0, 0, t, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         rot_z(t)},
        {"scaling generator", diag(1, 0, -1, 0), diag(std::exp(1.0), 1, std::exp(-1.0))},
        // An affine value stores its last row as 0 0 0 1; the generator's
        // last row is taken as zero all the same.
        {"last row ignored", from_rows({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1}),
         translate(1, 2, 3)},
    };
    for (const auto& c : cases) {
        Result r = mexp(c.g);
        EXPECT_EQ(r.code, 1) << c.name;
        expect_near(r.first, c.want, 1e-12, c.name);
    }
}

TEST(MatrixExp, ExpOfLogGivesBackTheTransform) {
    const M4 cases[] = {
        rot_z(kPi / 2),
        rot_axis(0.48, 0.6, 0.64, 2.0),
        diag(2, 3, 4),
        diag(3, 3, 3),
        diag(0.5, 7, 0.1),
        translate(1, 2, 3),
        translate(-4, 0, 0.5),
        mul(translate(1, 2, 3), rot_z(1.0)),
        mul(translate(0, 0, 3), rot_z(0.4)),
        mul(translate(1, -2, 0.5), mul(rot_axis(0.6, 0.0, 0.8, 1.1), diag(1.5, 1.5, 1.5))),
        mul(translate(2, 1, 0), diag(2, 3, 0.5)),
        from_rows({1, 0.7, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}),
    };
    int i = 0;
    for (const M4& a : cases) {
        std::string what = "case " + std::to_string(i++);
        Result l = mlog(a);
        ASSERT_EQ(l.code, 1) << what;
        for (int c = 0; c < 4; ++c) EXPECT_EQ(l.first.v[12 + c], 0.0) << what << " last row";
        // Once as the generator, once with the 1 an affine value stores.
        for (double corner : {0.0, 1.0}) {
            M4 g = l.first;
            g.v[15] = corner;
            Result e = mexp(g);
            EXPECT_EQ(e.code, 1) << what;
            expect_near(e.first, a, 1e-10, what + " corner " + std::to_string(corner));
        }
    }
}

// ---- equal eigenvalues apart in the root order ----
//
// The roots of the cubic come smallest, largest, middle, so an eigenvalue 1
// of the 3x3 block, or a double root, can stand apart from its equal on the
// diagonal. A translation along an unscaled axis is a Jordan block at 1 all
// the same and must be raised with the power.

// diag(d0, d1, d2, 1) with translation t: each axis is the map y -> d·y + t,
// whose power is d^x·y + t·(d^x − 1)/(d − 1) (x·t when d = 1) and whose
// logarithm is ln d·y + t·ln d/(d − 1) (t when d = 1).
struct ScaledCase {
    const char* name;
    double d[3];
    double t[3];
};

M4 scaled_matrix(const ScaledCase& c) {
    M4 r = diag(c.d[0], c.d[1], c.d[2]);
    for (int k = 0; k < 3; ++k) r.v[4 * k + 3] = c.t[k];
    return r;
}

M4 scaled_power(const ScaledCase& c, double x) {
    M4 r = identity();
    for (int k = 0; k < 3; ++k) {
        double p = std::pow(c.d[k], x);
        r.v[5 * k] = p;
        r.v[4 * k + 3] = c.d[k] == 1.0 ? x * c.t[k] : c.t[k] * (p - 1.0) / (c.d[k] - 1.0);
    }
    return r;
}

M4 scaled_log(const ScaledCase& c) {
    M4 r{};
    for (int k = 0; k < 3; ++k) {
        double l = std::log(c.d[k]);
        r.v[5 * k] = l;
        r.v[4 * k + 3] = c.d[k] == 1.0 ? c.t[k] : c.t[k] * l / (c.d[k] - 1.0);
    }
    return r;
}

const ScaledCase kApartCases[] = {
    {"unit x", {1, 0.5, 2}, {3, 0, 0}},
    {"unit y", {0.5, 1, 2}, {0, 1, 0}},
    {"unit z", {2, 0.5, 1}, {0, 0, -2}},
    {"unit y, all translated", {0.5, 1, 2}, {1, 1, 1}},
    {"unit as the largest", {0.5, 0.7, 1}, {0, 0, 1}},
    {"1,1,2", {1, 1, 2}, {1, 2, 3}},
    {"2,1,1", {2, 1, 1}, {1, 2, 3}},
    {"1,2,1", {1, 2, 1}, {-1, 0.5, 2}},
    {"0.5,1,1", {0.5, 1, 1}, {1, 1, 1}},
};

TEST(MatrixEqualEigenvaluesApart, PowerRaisesTheTranslation) {
    for (const ScaledCase& c : kApartCases) {
        for (double x : {2.0, 0.5, -1.0, 1.0 / 3.0}) {
            for (int mode = 0; mode < 2; ++mode) {
                std::string what = std::string(c.name) + " x=" + std::to_string(x) +
                                   " mode " + std::to_string(mode);
                Result r = power(scaled_matrix(c), x, mode);
                EXPECT_EQ(r.code, 1) << what;
                expect_near(r.first, scaled_power(c, x), 1e-12, what);
            }
        }
    }
}

TEST(MatrixEqualEigenvaluesApart, LogAndExpOfLog) {
    for (const ScaledCase& c : kApartCases) {
        Result l = mlog(scaled_matrix(c));
        EXPECT_EQ(l.code, 1) << c.name;
        expect_near(l.first, scaled_log(c), 1e-12, std::string(c.name) + " log");
        Result e = mexp(l.first);
        EXPECT_EQ(e.code, 1) << c.name;
        expect_near(e.first, scaled_matrix(c), 1e-12, std::string(c.name) + " exp of log");
    }
}

// Longer chains at an eigenvalue standing apart: I + N with N² ≠ 0 beside the
// scaling 2, so A^x = diag(2^x) ⊕ (I + x·N + x(x−1)/2·N²) and
// log A = ln 2 ⊕ (N − N²/2); and a generator 0 ⊕ N beside −1, whose
// exponential is e^−1 ⊕ (I + N + N²/2).
TEST(MatrixEqualEigenvaluesApart, ThreeBlocks) {
    const M4 a = from_rows({2, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1});
    for (double x : {2.0, 0.5, -1.5}) {
        M4 want = from_rows({std::pow(2.0, x), 0, 0, 0, 0, 1, x, x * (x - 1) / 2, 0, 0, 1, x,
                             0, 0, 0, 1});
        Result r = power(a, x, 1);
        EXPECT_EQ(r.code, 1) << x;
        expect_near(r.first, want, 1e-12, "3-block power x=" + std::to_string(x));
    }
    Result l = mlog(a);
    EXPECT_EQ(l.code, 1);
    expect_near(l.first,
                from_rows({std::log(2.0), 0, 0, 0, 0, 0, 1, -0.5, 0, 0, 0, 1, 0, 0, 0, 0}), 1e-12,
                "3-block log");

    Result e = mexp(from_rows({-1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(e.code, 1);
    expect_near(e.first,
                from_rows({std::exp(-1.0), 0, 0, 0, 0, 1, 1, 0.5, 0, 0, 1, 1, 0, 0, 0, 1}), 1e-12,
                "3-block exp");
}

// The same away from the axes: rotated scalings translated along (and
// across) their unscaled axis.
TEST(MatrixEqualEigenvaluesApart, RotatedFrames) {
    const M4 rot = rot_axis(0.48, 0.6, 0.64, 0.9);
    const M4 back = rot_axis(0.48, 0.6, 0.64, -0.9);
    const M4 cases[] = {
        mul(rot, mul(scaled_matrix({"", {0.5, 1, 2}, {0, 1, 0}}), back)),
        mul(rot, mul(scaled_matrix({"", {1, 3, 0.25}, {2, -1, 0.5}}), back)),
    };
    int i = 0;
    for (const M4& a : cases) {
        std::string what = "case " + std::to_string(i++);
        Result h = power(a, 0.5, 1);
        EXPECT_EQ(h.code, 1) << what;
        expect_near(mul(h.first, h.first), a, 1e-9, what + " ^0.5 squared");
        Result sq = power(a, 2.0, 0);
        EXPECT_EQ(sq.code, 1) << what;
        expect_near(sq.first, mul(a, a), 1e-9, what + " ^2");
        Result l = mlog(a);
        EXPECT_EQ(l.code, 1) << what;
        Result e = mexp(l.first);
        EXPECT_EQ(e.code, 1) << what;
        expect_near(e.first, a, 1e-9, what + " exp of log");
    }
}

// Two different negative eigenvalues beside a translated unit axis: the real
// treatment and the Jordan block at 1 both apply.
TEST(MatrixEqualEigenvaluesApart, NegativePairBesideTranslation) {
    const M4 a = from_rows({-1, 0, 0, 0, 0, -4, 0, 0, 0, 0, 1, 0.5, 0, 0, 0, 1});
    M4 want_first = diag(1, 2, 1);
    want_first.v[11] = 0.25;
    Result r = power(a, 0.5, 0);
    EXPECT_EQ(r.code, 3);
    expect_near(r.first, want_first, 1e-12, "moduli with the translation halved");
    EXPECT_NEAR(std::fabs(r.second.v[1]), 1.0, 1e-12);
    EXPECT_NEAR(r.second.v[4], -r.second.v[1], 1e-12);
    expect_near(mul(r.second, r.second), diag(-1, -1, 1), 1e-12, "turn squared");

    Result s = power(a, 2.0, 0);
    EXPECT_EQ(s.code, 3);
    expect_near(mul(s.first, s.second), mul(a, a), 1e-12, "square");

    M4 want_re = diag(0, 0, 1);
    want_re.v[11] = 0.25;
    Result c = power(a, 0.5, 1);
    EXPECT_EQ(c.code, 2);
    expect_near(c.first, want_re, 1e-12, "complex real part");
    expect_near(c.second, diag(1, 2, 0, 0), 1e-12, "complex imaginary part");
}

// ---- building blocks ----

TEST(MatrixPowerParts, AffineEigenvalues) {
    WorkComplex ev[4];
    affine_eigenvalues(ev, work_from(identity()));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ev[i].re, 1.0) << i;
        EXPECT_EQ(ev[i].im, 0.0) << i;
    }
    // Three real roots: the smallest first, then the largest, then the middle.
    affine_eigenvalues(ev, work_from(diag(9, 16, 4)));
    const double real_roots[4] = {1, 4, 16, 9};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(ev[i].re, real_roots[i], 1e-12) << i;
        EXPECT_EQ(ev[i].im, 0.0) << i;
    }
    // One real root and a conjugate pair, + first.
    affine_eigenvalues(ev, work_from(mul(diag(2, 2, 3), rot_z(kPi / 3))));
    EXPECT_NEAR(ev[1].re, 3.0, 1e-12);
    EXPECT_NEAR(ev[1].im, 0.0, 1e-12);
    EXPECT_NEAR(ev[2].re, 1.0, 1e-12);
    EXPECT_NEAR(ev[2].im, std::sqrt(3.0), 1e-12);
    EXPECT_NEAR(ev[3].re, 1.0, 1e-12);
    EXPECT_NEAR(ev[3].im, -std::sqrt(3.0), 1e-12);
    // Only the real parts of the block count.
    WorkMatrix4 w = work_from(diag(2, 5, 7));
    w.m[0][1] = WorkComplex{0.0, 3.0};
    w.m[2][2].im = 1.0;
    affine_eigenvalues(ev, w);
    EXPECT_NEAR(ev[1].re, 2.0, 1e-12);
    EXPECT_NEAR(ev[2].re, 7.0, 1e-12);
    EXPECT_NEAR(ev[3].re, 5.0, 1e-12);
}

TEST(MatrixPowerParts, ComplexPowPrincipal) {
    const struct {
        WorkComplex z;
        double p;
        double re, im;
    } cases[] = {
        {{0, 0}, 0.5, 0, 0},
        {{0, 0}, 0.0, 0, 0},  // 0^0 is 0 here
        {{4, 0}, 0.5, 2, 0},
        {{-4, 0}, 0.5, 0, 2},
        {{0, 1}, 2.0, -1, 0},
        {{0, -8}, 1.0 / 3.0, std::sqrt(3.0), -1},
    };
    for (const auto& c : cases) {
        WorkComplex r = complex_pow_principal(c.z, c.p);
        EXPECT_NEAR(r.re, c.re, 1e-14) << c.z.re << "," << c.z.im << "^" << c.p;
        EXPECT_NEAR(r.im, c.im, 1e-14) << c.z.re << "," << c.z.im << "^" << c.p;
    }
    // A positive real base, or an angle within 1e-12 of 0, gives an exact real.
    EXPECT_EQ(complex_pow_principal(WorkComplex{2, 0}, 0.3).im, 0.0);
    EXPECT_EQ(complex_pow_principal(WorkComplex{1, 5e-13}, 1.0).im, 0.0);
    EXPECT_NE(complex_pow_principal(WorkComplex{1, 5e-12}, 1.0).im, 0.0);
}

TEST(MatrixPowerParts, Invert) {
    WorkMatrix4 m{};
    const double re[16] = {2, 1, 0, 3, 0, 1, 4, 0, 1, 0, 1, 2, 0, 2, 0, 1};
    for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = WorkComplex{re[i], 0.5 * (i % 3)};
    WorkMatrix4 inv = m;
    ASSERT_EQ(cmatrix_invert(inv), 1);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sr = 0, si = 0;
            for (int k = 0; k < 4; ++k) {
                WorkComplex a = m.m[r][k], b = inv.m[k][c];
                sr += a.re * b.re - a.im * b.im;
                si += a.re * b.im + a.im * b.re;
            }
            EXPECT_NEAR(sr, r == c ? 1.0 : 0.0, 1e-12) << r << c;
            EXPECT_NEAR(si, 0.0, 1e-12) << r << c;
        }

    WorkMatrix4 singular = work_from(diag(1, 0, 2));
    WorkMatrix4 before = singular;
    EXPECT_EQ(cmatrix_invert(singular), 0);
    EXPECT_EQ(std::memcmp(&singular, &before, sizeof before), 0);
}

TEST(MatrixPowerParts, TakeRealParts) {
    const struct {
        WorkComplex e;
        int real;
    } cases[] = {
        {{100, 5e-5}, 1},     // relative 5e-7
        {{100, 2e-4}, 0},     // relative 2e-6
        {{-100, 5e-5}, 1},
        {{-100, 1e-3}, 0},    // the real part's magnitude is the scale
        {{0.005, 5e-7}, 1},   // small real parts: absolute test
        {{0.005, 2e-6}, 0},
        {{0, -2e-6}, 0},
    };
    for (const auto& c : cases) {
        WorkMatrix4 x = work_from(identity());
        x.m[1][2] = c.e;
        double out[16];
        EXPECT_EQ(take_real_parts(out, x), c.real) << c.e.re << "," << c.e.im;
        EXPECT_EQ(out[6], c.e.re);
        EXPECT_EQ(out[0], 1.0);
    }
}

// ---- repeated eigenvalues off the axes ----
//
// The closed form splits a double root of the cubic by about 1e-8 and a
// triple root by about 1e-5; the decoupling must not divide by that split.

M4 transpose3(const M4& a) {
    M4 r = a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.v[4 * i + j] = a.v[4 * j + i];
    return r;
}

// Scale by s along the unit direction (x, y, z) through the point p.
M4 scale_along(double s, double x, double y, double z, double px, double py, double pz) {
    double n = std::sqrt(x * x + y * y + z * z);
    double u[3] = {x / n, y / n, z / n};
    M4 m = identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.v[4 * i + j] += (s - 1.0) * u[i] * u[j];
    return mul(translate(px, py, pz), mul(m, translate(-px, -py, -pz)));
}

M4 rotated(const M4& a, const M4& r) { return mul(r, mul(a, transpose3(r))); }

struct RepeatedRootCase {
    const char* name;
    M4 a;
};

const RepeatedRootCase kRepeatedRoots[] = {
    {"scale by 2 along a line off the axes (double root 1)", scale_along(2, 2, 3, 4, 1, 2, 3)},
    {"rotated shear with a translation (triple root 1)",
     mul(rotated(from_rows({1, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), rot_axis(0.48, 0.6, 0.64, 0.9)),
         translate(1, 2, 3))},
    {"rotated 3x3 Jordan block of 2 with a translation (triple root 2)",
     mul(translate(-1, 0.5, 2),
         rotated(from_rows({2, 1, 0, 0, 0, 2, 1, 0, 0, 0, 2, 0, 0, 0, 0, 1}), rot_axis(0.6, 0.0, 0.8, 1.1)))},
    {"rotated double root 3 beside a simple root 0.5",
     rotated(diag(3, 3, 0.5), rot_axis(0.48, 0.6, 0.64, 2.0))},
    {"rotated Jordan pair of 0.5 beside 4",
     rotated(from_rows({0.5, 1, 0, 0, 0, 0.5, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}), rot_axis(0.0, 0.6, 0.8, 0.7))},
};

TEST(MatrixRepeatedEigenvalues, IntegerPowersMatchRepeatedProducts) {
    for (const RepeatedRootCase& c : kRepeatedRoots) {
        M4 product = c.a;
        for (int x = 2; x <= 3; ++x) {
            product = mul(product, c.a);
            M4 want = x == 2 ? mul(c.a, c.a) : product;
            Result r = power(c.a, x, 0);
            std::string what = std::string(c.name) + " ^ " + std::to_string(x);
            EXPECT_EQ(r.code, 1) << what;
            expect_near(r.first, want, 1e-12, what);
        }
    }
}

TEST(MatrixRepeatedEigenvalues, ExpOfLogIsRealAndGivesBackTheTransform) {
    for (const RepeatedRootCase& c : kRepeatedRoots) {
        Result l = mlog(c.a);
        EXPECT_EQ(l.code, 1) << c.name;
        Result e = mexp(l.first);
        EXPECT_EQ(e.code, 1) << c.name;
        expect_near(e.first, c.a, 1e-12, std::string("exp(log(") + c.name + "))");
        // A square root squared gives the transform back.
        Result h = power(c.a, 0.5, 0);
        EXPECT_EQ(h.code, 1) << c.name;
        expect_near(mul(h.first, h.first), c.a, 1e-12, std::string("sqrt squared, ") + c.name);
    }
}

TEST(MatrixRepeatedEigenvalues, SplitRootsAreJoinedToOneValue) {
    for (const RepeatedRootCase& c : kRepeatedRoots) {
        WorkComplex e[4];
        affine_eigenvalues(e, work_from(c.a));
        int equal_pairs = 0;
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(e[i].im, 0.0) << c.name;
            for (int j = i + 1; j < 4; ++j)
                if (e[i].re == e[j].re) ++equal_pairs;
        }
        EXPECT_GE(equal_pairs, 1) << c.name;
    }
}

}  // namespace
