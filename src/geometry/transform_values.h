// Value layouts of the geometry types. Padding is part of the value (==
// compares value bytes), so every value is made zero-initialised.
//
// Matrices are row-major and act on column vectors: entry (r, c) of a 4x4
// matrix is element 4r + c, of a 3x3 matrix element 3r + c; a point p maps
// to M·(p, 1), so the last column is the translation and P·Q applies Q
// first. The `affine` word: nonzero means the last row is 0 0 (0) 1 and the
// kernels neither read nor compute it; 0 a general projective matrix.
#pragma once
#include <cstdint>
#include "numeric/numeric_values.h"

// The plane a·x + b·y + c·z + d = 0. Same layout as Real4, so it converts to
// one by a byte copy.
struct Plane3 {
    double a, b, c;  // normal
    double d;        // constant term
    uint8_t normalised;  // a cache: (a, b, c) known to have length 1
};

// A real 4x4 matrix.
struct Transform {
    double m[16];
    int32_t affine;
};

// A complex 4x4 matrix.
struct Ctransform {
    Complex m[16];
    int32_t affine;
};

// A pair of real 4x4 matrices standing for their product first·second.
struct Dtransform {
    double first[16];
    double second[16];
    int32_t affine;
};

// The 1D map x -> scale·x + offset; any pair of doubles is a value.
struct Transform1 {
    double scale;
    double offset;
};

// A line of the plane, held in two forms of which one is primary.
struct Line2 {
    int32_t form;            // 0: point-direction primary; else implicit primary
    double point[2];         // a point of the line
    double direction[2];     // a direction vector of the line
    uint8_t direction_unit;  // a cache: direction known to have length 1
    double coeffs[3];        // a·x + b·y + c = 0
    uint8_t coeffs_unit;     // a cache: (a, b) known to have length 1
};

// A real 3x3 matrix.
struct Transform2 {
    double m[9];
    int32_t affine;
};

// A complex 3x3 matrix.
struct Ctransform2 {
    Complex m[9];
    int32_t affine;
};

// A pair of real 3x3 matrices standing for their product first·second.
struct Dtransform2 {
    double first[9];
    double second[9];
    int32_t affine;
};

static_assert(sizeof(Plane3) == 40);
static_assert(sizeof(Transform) == 136);
static_assert(sizeof(Ctransform) == 392);
static_assert(sizeof(Dtransform) == 264);
static_assert(sizeof(Transform1) == 16);
static_assert(sizeof(Line2) == 80);
static_assert(sizeof(Transform2) == 80);
static_assert(sizeof(Ctransform2) == 224);
static_assert(sizeof(Dtransform2) == 152);
