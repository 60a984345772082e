// Operators of the number types Bool, Int and Real: logic and bitwise
// operators, the fuzzy-logic operators on Reals, comparisons, minimum and
// maximum, and arithmetic. Each handler works called directly (pushes its
// result) and as the evaluator of a Map node (writes into the result buffer).
#pragma once
#include <climits>
#include <cmath>
#include <cstdint>

#include "core/zqtypes.h"

// ---- Int kernels -------------------------------------------------------------
// Int arithmetic wraps modulo 2^32; it is done on unsigned values so that no
// overflow is undefined behaviour.
inline int32_t int_wrap(uint32_t u) { return static_cast<int32_t>(u); }
inline int32_t int_add(int32_t a, int32_t b) {
    return int_wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t int_sub(int32_t a, int32_t b) {
    return int_wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t int_mul(int32_t a, int32_t b) {
    return int_wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t int_neg(int32_t a) { return int_wrap(0u - static_cast<uint32_t>(a)); }
// Quotient truncated toward zero. Division by zero saturates: INT32_MAX for
// a > 0, INT32_MIN for a < 0, 0 for a = 0. INT32_MIN / -1 wraps to INT32_MIN.
inline int32_t int_div(int32_t a, int32_t b) {
    if (b == 0) return a > 0 ? INT32_MAX : (a < 0 ? INT32_MIN : 0);
    if (b == -1) return int_neg(a);
    return a / b;
}
// Remainder of the truncating division, with the sign of a. A divisor of 0
// or -1 leaves nothing over: the result is 0 (no trap for INT32_MIN % -1).
inline int32_t int_rem(int32_t a, int32_t b) {
    if (b == 0 || b == -1) return 0;
    return a % b;
}

// ---- Real kernels ------------------------------------------------------------
// The sign bit inverted: 0.0 becomes -0.0, a NaN keeps its payload.
inline double real_negate(double x) { return -x; }
// Probabilistic sum a + b - a*b (fuzzy or, +~).
inline double fuzzy_or(double a, double b) { return a + b - a * b; }
// Fuzzy exclusive or: with s = a + b and p = a*b, s + p*(s - p - 3).
inline double fuzzy_xor(double a, double b) {
    double s = a + b;
    double p = a * b;
    return s + p * (s - p - 3.0);
}
// Undoes +~: (a - b) / (1 - b); exactly 1 when b = 1.
inline double fuzzy_sub(double a, double b) { return b == 1.0 ? 1.0 : (a - b) / (1.0 - b); }
// Whether b is an integer value (a NaN is not).
inline bool real_is_integer(double b) { return b == std::floor(b); }

// ---- handlers ------------------------------------------------------------------
#define ZQ_NUMBER_HANDLER(name)                                                       \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, \
              MapVisitor* visitor, Interpreter* ip)
ZQ_NUMBER_HANDLER(bool_not);
ZQ_NUMBER_HANDLER(bool_or);
ZQ_NUMBER_HANDLER(bool_xor);
ZQ_NUMBER_HANDLER(bool_and);
ZQ_NUMBER_HANDLER(int_not);
ZQ_NUMBER_HANDLER(int_negate);
ZQ_NUMBER_HANDLER(int_or);
ZQ_NUMBER_HANDLER(int_xor);
ZQ_NUMBER_HANDLER(int_and);
ZQ_NUMBER_HANDLER(int_greater);
ZQ_NUMBER_HANDLER(int_less);
ZQ_NUMBER_HANDLER(int_greater_equal);
ZQ_NUMBER_HANDLER(int_less_equal);
ZQ_NUMBER_HANDLER(int_min);
ZQ_NUMBER_HANDLER(int_max);
ZQ_NUMBER_HANDLER(int_plus);
ZQ_NUMBER_HANDLER(int_minus);
ZQ_NUMBER_HANDLER(int_times);
ZQ_NUMBER_HANDLER(int_divide);
ZQ_NUMBER_HANDLER(int_remainder);
ZQ_NUMBER_HANDLER(real_unary_minus);
ZQ_NUMBER_HANDLER(real_reciprocal);
ZQ_NUMBER_HANDLER(real_not);
ZQ_NUMBER_HANDLER(real_or);
ZQ_NUMBER_HANDLER(real_xor);
ZQ_NUMBER_HANDLER(real_and);
ZQ_NUMBER_HANDLER(real_greater);
ZQ_NUMBER_HANDLER(real_less);
ZQ_NUMBER_HANDLER(real_greater_equal);
ZQ_NUMBER_HANDLER(real_less_equal);
ZQ_NUMBER_HANDLER(real_min);
ZQ_NUMBER_HANDLER(real_max);
ZQ_NUMBER_HANDLER(real_plus);
ZQ_NUMBER_HANDLER(real_fuzzy_plus);
ZQ_NUMBER_HANDLER(real_minus);
ZQ_NUMBER_HANDLER(real_fuzzy_minus);
ZQ_NUMBER_HANDLER(real_times);
ZQ_NUMBER_HANDLER(real_divide);
ZQ_NUMBER_HANDLER(real_remainder);
ZQ_NUMBER_HANDLER(real_power);
#undef ZQ_NUMBER_HANDLER

// Registers the operators in their fixed order (Int rows before Real rows of
// each operator).
void register_number_operators();
