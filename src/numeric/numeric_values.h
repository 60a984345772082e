// Value layouts of the numeric types. == compares value bytes, so the
// padding is spelled out as members: a copy carries it and a value-initialised
// value ({}) has it zero.
#pragma once
#include <cstdint>

// Cartesian (re, im) or, with polar set, (modulus, angle in radians).
struct Complex {
    uint8_t polar;
    uint8_t pad_[7];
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
    uint8_t pad_[7];
};

struct DualQuat {
    Quat q0;  // real part
    Quat qe;  // dual part
    uint8_t dual_normalised;
    uint8_t pad_[7];
};

static_assert(sizeof(Complex) == 24);
static_assert(sizeof(Dual) == 16);
static_assert(sizeof(Quat) == 40);
static_assert(sizeof(DualQuat) == 88);
