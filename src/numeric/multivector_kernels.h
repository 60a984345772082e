// Multivectors of the Euclidean plane, Cl(2,0), and of space, Cl(3,0), and
// their kernels. Plain values without flags.
#pragma once

// Coefficients of the blades 1, e1, e2, e12 (e12 = e1e2).
struct Multvec2 {
    double slot[4];
};

// Coefficients of the blades 1, e1, e2, e3, e12, e23, e31, e123
// (e12 = e1e2, e23 = e2e3, e31 = e3e1, e123 = e1e2e3).
struct Multvec3 {
    double slot[8];
};

static_assert(sizeof(Multvec2) == 32);
static_assert(sizeof(Multvec3) == 64);

Multvec2 multvec2_negate(Multvec2 m);
// Reverses the factors of every blade: e12 changes sign.
Multvec2 multvec2_reverse(Multvec2 m);
Multvec2 multvec2_add(Multvec2 a, Multvec2 b);
Multvec2 multvec2_sub(Multvec2 a, Multvec2 b);
// Geometric product a·b, a on the left.
Multvec2 multvec2_multiply(Multvec2 a, Multvec2 b);

Multvec3 multvec3_negate(Multvec3 m);
// Reverses the factors of every blade: bivector and trivector parts change
// sign.
Multvec3 multvec3_reverse(Multvec3 m);
Multvec3 multvec3_add(Multvec3 a, Multvec3 b);
Multvec3 multvec3_sub(Multvec3 a, Multvec3 b);
// Geometric product a·b, a on the left.
Multvec3 multvec3_multiply(Multvec3 a, Multvec3 b);
