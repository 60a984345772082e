// Reading arguments and delivering results in the two settings of every
// numeric handler: called directly (no result buffer) it pushes its result;
// called as a Map evaluator it writes into the buffer it is given. Argument
// bytes need not be aligned, so values are always copied in and out.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/interpreter.h"
#include "core/zqtypes.h"

template <typename T>
inline T load_arg(const ArgSlot& slot) {
    T v{};
    std::memcpy(&v, slot.value, sizeof v);
    return v;
}

template <typename T>
inline void deliver(Interpreter* ip, int type, unsigned char* result, const T& v) {
    if (result)
        std::memcpy(result, &v, sizeof v);
    else
        push_value(ip, type, &v);
}

// The shape every handler and conversion of these modules has.
#define ZQ_HANDLER(name)                                                                  \
    void name([[maybe_unused]] int argc, [[maybe_unused]] ArgSlot* args,                  \
              [[maybe_unused]] unsigned char* result, [[maybe_unused]] MapNode* node,     \
              [[maybe_unused]] MapVisitor* visitor, [[maybe_unused]] Interpreter* ip)

// A double truncated toward zero as an int32; NaN gives 0 and values beyond
// the range give its ends (a plain cast would be undefined there).
inline int32_t truncate_to_int32(double x) {
    if (x != x) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(x);
}
