// Reading arguments and delivering results in the two settings of every
// built-in handler: called directly (no result buffer) it pushes its result
// and raises its numbered errors; called as a Map evaluator it writes into
// the buffer it is given and raises nothing. Argument bytes need not be
// aligned, so values are always copied in and out.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/interpreter.h"
#include "core/type_indices.h"
#include "core/zqtypes.h"

// The shape every handler and conversion has.
#define ZQ_HANDLER(name)                                                                  \
    void name([[maybe_unused]] int argc, [[maybe_unused]] ArgSlot* args,                  \
              [[maybe_unused]] unsigned char* result, [[maybe_unused]] MapNode* node,     \
              [[maybe_unused]] MapVisitor* visitor, [[maybe_unused]] Interpreter* ip)

// A value with every byte 0, padding included: values are compared byte by
// byte, so one built field by field must start from this.
template <typename T>
inline T blank() {
    T v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// The value stored at p (a stack slot, a node buffer, a printer's operand).
template <typename T>
inline T load_value(const unsigned char* p) {
    T v{};
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline T load_arg(const ArgSlot& slot) {
    return load_value<T>(slot.value);
}

template <typename T>
inline void deliver(Interpreter* ip, int type, unsigned char* result, const T& v) {
    if (result)
        std::memcpy(result, &v, sizeof v);
    else
        push_value(ip, type, &v);
}

// A Real result; the parameter makes sure an expression of another type is
// converted, not copied with its own size.
inline void deliver_real(Interpreter* ip, unsigned char* result, double x) { deliver(ip, Realtyp, result, x); }

// A handler that cannot give a result: a direct call raises `code`; inside
// Map evaluation errors are not raised, and the result buffer keeps the
// value it had.
inline void report_if_direct(Interpreter* ip, unsigned char* result, int code) {
    if (!result) report_error(ip, code);
}

// A double truncated toward zero as an int32; NaN gives 0 and values beyond
// the range give its ends (a plain cast would be undefined there).
inline int32_t truncate_to_int32(double x) {
    if (x != x) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(x);
}

// ---- handlers that only run a kernel ---------------------------------------------

// The kernel's operands are local copies: some kernels convert and overwrite
// the operands they are given, and the argument bytes must stay as they are.
template <typename R, typename A>
inline R apply_kernel(R (*kernel)(A), const ArgSlot* args) {
    std::remove_cvref_t<A> a = load_arg<std::remove_cvref_t<A>>(args[0]);
    return kernel(a);
}

template <typename R, typename A, typename B>
inline R apply_kernel(R (*kernel)(A, B), const ArgSlot* args) {
    std::remove_cvref_t<A> a = load_arg<std::remove_cvref_t<A>>(args[0]);
    std::remove_cvref_t<B> b = load_arg<std::remove_cvref_t<B>>(args[1]);
    return kernel(a, b);
}

// The handler of kernel K, which takes one or two operands: it delivers K's
// result as a value of type *Type (a pointer, since type indices are only
// known once the types are registered).
template <auto K, int* Type>
ZQ_HANDLER(kernel_handler) {
    deliver(ip, *Type, result, apply_kernel(K, args));
}

// ---- matrices given entry by entry ------------------------------------------------

// Reads the row-major n×n matrix m from the arguments, given column by
// column: n entries a column, or n - 1 when affine, the last row then being
// 0 … 0 1. E is the entry type (double, Complex); zero and one are its 0
// and 1.
template <typename E>
inline void load_matrix_columns(E* m, int n, const ArgSlot* args, bool affine, const E& zero, const E& one) {
    const int rows = affine ? n - 1 : n;
    for (int c = 0; c < n; c++)
        for (int r = 0; r < rows; r++) m[n * r + c] = load_arg<E>(args[rows * c + r]);
    if (affine)
        for (int c = 0; c < n; c++) m[n * (n - 1) + c] = c == n - 1 ? one : zero;
}
