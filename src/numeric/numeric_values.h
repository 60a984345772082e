// Value layouts of the numeric types. Padding is part of the value (==
// compares value bytes), so every value is made zero-initialised.
#pragma once
#include <cstdint>

// Cartesian (re, im) or, with polar set, (modulus, angle in radians).
struct Complex {
    uint8_t polar;
    double re;  // real part, or modulus when polar
    double im;  // imaginary part, or angle when polar
};

struct Dual {
    double a0;  // real part
    double a1;  // dual part
};

struct Quat {
    double w, x, y, z;
    uint8_t normalised;  // a cache: known to have norm 1
};

struct DualQuat {
    Quat q0;  // real part
    Quat qe;  // dual part
    uint8_t dual_normalised;
};

static_assert(sizeof(Complex) == 24);
static_assert(sizeof(Dual) == 16);
static_assert(sizeof(Quat) == 40);
static_assert(sizeof(DualQuat) == 88);
