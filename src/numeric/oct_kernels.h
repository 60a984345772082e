// Octonion values and their arithmetic kernels.
//
// An octonion is the pair (a, b) of quaternions a = (e0, e1, e2, e3) and
// b = (e4, e5, e6, e7), multiplied by Cayley–Dickson doubling; the product
// is not associative. `normalised` is a cache like the one of Quat: nonzero
// means the value is known to have norm 1, and norm and inverse then take
// the norm as 1 whatever the components hold. No kernel reports an error.
#pragma once
#include <cstdint>

struct Oct {
    double e0;  // real part
    double e1, e2, e3, e4, e5, e6, e7;
    int32_t normalised;  // nonzero: known to have norm 1
    uint8_t pad_[4];     // spelled out so that copies carry it and {} zeroes it
};

static_assert(sizeof(Oct) == 72);

// 1 when flagged, else sqrt(e1² + e0² + e2² + ... + e7²).
double oct_norm(Oct o);
// Divides o by its norm in place and sets the flag; returns the old norm
// (1 without touching o when the flag is already set).
double oct_normalize(Oct& o);
Oct oct_add(Oct a, Oct b);       // flag 0
Oct oct_sub(Oct a, Oct b);       // flag 0
Oct oct_negate(Oct o);           // flag kept
Oct oct_conjugate(Oct o);        // flag kept
Oct oct_multiply(Oct a, Oct b);  // a·b, a on the left; flagged when both are
Oct oct_inverse(Oct o);          // conjugate alone when flagged
Oct oct_divide(Oct a, Oct b);    // a·b⁻¹
Oct oct_square(Oct o);           // flag kept
Oct oct_exp(Oct o);              // flagged when e0 is exactly 0
Oct oct_log(Oct o);
Oct oct_pow(Oct a, Oct b);       // exp(b·log a)
