// Calling geometry handlers the way the interpreter does, for the geometry
// unit tests: directly (the result is pushed, errors are raised) and as the
// evaluator of a Map node (the result is written into a buffer).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/interpreter.h"
#include "core/map.h"
#include "core/stacks.h"
#include "core/typetable.h"
#include "core/type_indices.h"
#include "test_support.h"

namespace geometry_test {

template <typename T>
T blank() {
    T v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// An argument slot over a value held by the caller.
template <typename T>
ArgSlot slot(int type, T& value) {
    return ArgSlot{static_cast<int16_t>(type), reinterpret_cast<unsigned char*>(&value)};
}

// The outcome of a direct call: the error raised (0 for none) and the value
// pushed, if any.
struct Pushed {
    int error = 0;
    int type = 0;
    std::vector<unsigned char> bytes;

    template <typename T>
    T as() const {
        T v = blank<T>();
        EXPECT_EQ(bytes.size(), sizeof v);
        if (bytes.size() == sizeof v) std::memcpy(&v, bytes.data(), sizeof v);
        return v;
    }
};

// Calls fn directly, as call_builtin does, and takes its result off the
// stacks. The error state is cleared afterwards; error messages are kept off
// the test output.
inline Pushed call_direct(BuiltinFn fn, std::vector<ArgSlot> args) {
    Interpreter* ip = test_interpreter();
    StackSet& s = ip->stacks;
    const uint32_t before = operand_count(s);
    Pushed out;
    capture_stdout([&] { fn(static_cast<int>(args.size()), args.data(), nullptr, nullptr, nullptr, ip); });
    out.error = ip->driver.error;
    ip->driver.error = 0;
    if (operand_count(s) > before) {
        EXPECT_EQ(operand_count(s), before + 1) << "a handler pushes one value";
        ValueDescriptor d = top_descriptor(s);
        out.type = d.type;
        unsigned char* p = stack_address(s, OPAND, static_cast<uint32_t>(d.offset));
        out.bytes.assign(p, p + type_size(d.type));
        s[OPADR].top -= 8;
        s[OPAND].top = static_cast<uint32_t>(d.offset) - 1;
    }
    return out;
}

// Calls fn as a Map evaluator without a node (as a resampler calls linpol):
// it writes into result or leaves it alone, and raises nothing.
inline int call_evaluator(BuiltinFn fn, std::vector<ArgSlot> args, void* result) {
    Interpreter* ip = test_interpreter();
    const uint32_t before = operand_count(ip->stacks);
    fn(static_cast<int>(args.size()), args.data(), static_cast<unsigned char*>(result), nullptr, nullptr, ip);
    EXPECT_EQ(operand_count(ip->stacks), before) << "an evaluator pushes nothing";
    int error = ip->driver.error;
    ip->driver.error = 0;
    return error;
}

// A leaf Map node whose evaluator reads MapDomain, with the given flags.
inline MapNode* leaf_map(int result_type, BuiltinFn evaluator, int flags) {
    MapNode* n = make_map(result_type, 0, nullptr, 0, evaluator, test_interpreter(), nullptr, nullptr, 0);
    EXPECT_NE(n, nullptr);
    if (n) n->dependency_flags = flags;
    return n;
}

// A node over one plain value and one child (in that order or the other),
// as call_builtin lifts a binary operator; the node takes over the child.
template <typename T>
MapNode* binary_map(int result_type, BuiltinFn evaluator, int plain_type, T& plain, MapNode* child,
                    bool child_first = false) {
    MapNode* c = child;
    ArgSlot slots[2];
    ArgSlot p = slot(plain_type, plain);
    ArgSlot m = ArgSlot{static_cast<int16_t>(Maptyp), reinterpret_cast<unsigned char*>(&c)};
    slots[0] = child_first ? m : p;
    slots[1] = child_first ? p : m;
    MapNode* n = make_map(result_type, 2, slots, 0, evaluator, test_interpreter(), nullptr, nullptr, 1);
    EXPECT_NE(n, nullptr);
    return n;
}

template <typename T>
T evaluate(MapNode* node) {
    T v = blank<T>();
    eval_map(node, reinterpret_cast<unsigned char*>(&v), test_interpreter());
    return v;
}

}  // namespace geometry_test
