/*
 * Componentwise negation, addition and subtraction of the plane and space multivectors, their
 * reversion, and the geometric product written out blade by blade. Every kernel takes its operands
 * by value and returns a new struct, so the caller's values never change. The product formulas
 * index the slots by the blade layout declared with the structs, so reordering slots means
 * rewriting both products.
 */
#include "numeric/multivector_kernels.h"

Multvec2 multvec2_negate(Multvec2 m) {
    Multvec2 r{};
    // Every slot flips, the scalar included: {1, 2, 3, 4} becomes {-1, -2, -3, -4}.
    for (int i = 0; i < 4; ++i) r.slot[i] = -m.slot[i];
    return r;
}

Multvec2 multvec2_reverse(Multvec2 m) {
    Multvec2 r = m;
    // For example, {1, 2, 3, 4} becomes {1, 2, 3, -4}; scalar and vector parts stay.
    r.slot[3] = -m.slot[3];
    return r;
}

Multvec2 multvec2_add(Multvec2 a, Multvec2 b) {
    Multvec2 r{};
    for (int i = 0; i < 4; ++i) r.slot[i] = a.slot[i] + b.slot[i];
    return r;
}

Multvec2 multvec2_sub(Multvec2 a, Multvec2 b) {
    Multvec2 r{};
    for (int i = 0; i < 4; ++i) r.slot[i] = a.slot[i] - b.slot[i];
    return r;
}

Multvec2 multvec2_multiply(Multvec2 A, Multvec2 B) {
    const double* a = A.slot;
    const double* b = B.slot;
    Multvec2 r{};
    // Vectors square to +1 and e12 squares to -1, hence the minus on a[3]*b[3]. Trace e1·e2: a =
    // {0,1,0,0}, b = {0,0,1,0} gives slot 3 = a[1]*b[2] = 1, that is e12, while e2·e1 gives
    // -a[2]*b[1] = -1.
    r.slot[0] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] - a[3] * b[3];
    r.slot[1] = a[0] * b[1] + a[1] * b[0] + a[3] * b[2] - a[2] * b[3];
    r.slot[2] = a[0] * b[2] + a[2] * b[0] + a[1] * b[3] - a[3] * b[1];
    r.slot[3] = a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1];
    return r;
}

Multvec3 multvec3_negate(Multvec3 m) {
    Multvec3 r{};
    for (int i = 0; i < 8; ++i) r.slot[i] = -m.slot[i];
    return r;
}

Multvec3 multvec3_reverse(Multvec3 m) {
    Multvec3 r = m;
    // Slots 4 to 7 (e12, e23, e31, e123) flip, slots 0 to 3 stay.
    for (int i = 4; i < 8; ++i) r.slot[i] = -m.slot[i];
    return r;
}

Multvec3 multvec3_add(Multvec3 a, Multvec3 b) {
    Multvec3 r{};
    for (int i = 0; i < 8; ++i) r.slot[i] = a.slot[i] + b.slot[i];
    return r;
}

Multvec3 multvec3_sub(Multvec3 a, Multvec3 b) {
    Multvec3 r{};
    for (int i = 0; i < 8; ++i) r.slot[i] = a.slot[i] - b.slot[i];
    return r;
}

// Each slot sums the products of blade pairs that land on it, ordered by
// the left factor's slot.
Multvec3 multvec3_multiply(Multvec3 A, Multvec3 B) {
    const double* a = A.slot;
    const double* b = B.slot;
    Multvec3 r{};
    // Vectors square to +1, while each bivector and e123 square to -1, which gives the four
    // negative terms.
    r.slot[0] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3] - a[4] * b[4] - a[5] * b[5] - a[6] * b[6] - a[7] * b[7];
    r.slot[1] = a[0] * b[1] + a[1] * b[0] - a[2] * b[4] + a[3] * b[6] + a[4] * b[2] - a[5] * b[7] - a[6] * b[3] - a[7] * b[5];
    r.slot[2] = a[0] * b[2] + a[1] * b[4] + a[2] * b[0] - a[3] * b[5] - a[4] * b[1] + a[5] * b[3] - a[6] * b[7] - a[7] * b[6];
    r.slot[3] = a[0] * b[3] - a[1] * b[6] + a[2] * b[5] + a[3] * b[0] - a[4] * b[7] - a[5] * b[2] + a[6] * b[1] - a[7] * b[4];
    // Trace e1·e2: only a[1]*b[2] = 1 survives, so the result is e12; swapping the factors hits
    // -a[2]*b[1] and gives -e12.
    r.slot[4] = a[0] * b[4] + a[1] * b[2] - a[2] * b[1] + a[3] * b[7] + a[4] * b[0] - a[5] * b[6] + a[6] * b[5] + a[7] * b[3];
    r.slot[5] = a[0] * b[5] + a[1] * b[7] + a[2] * b[3] - a[3] * b[2] + a[4] * b[6] + a[5] * b[0] - a[6] * b[4] + a[7] * b[1];
    r.slot[6] = a[0] * b[6] - a[1] * b[3] + a[2] * b[7] + a[3] * b[1] - a[4] * b[5] + a[5] * b[4] + a[6] * b[0] + a[7] * b[2];
    // e1·e23 = e123, so a[1]*b[5] lands here with a plus sign, and likewise for each vector with
    // its complementary bivector.
    r.slot[7] = a[0] * b[7] + a[1] * b[5] + a[2] * b[6] + a[3] * b[4] + a[4] * b[3] + a[5] * b[1] + a[6] * b[2] + a[7] * b[0];
    return r;
}
