// Values handed to built-ins and taken back from them in unit tests, and a
// call made the way the evaluator makes it: arguments pushed on the operand
// stack, the overload chain called, the result (if any) copied off.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/stacks.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

// A value of a type, as the bytes the stacks hold.
struct Val {
    int type = 0;
    std::vector<unsigned char> bytes;
};

template <typename T>
Val val(int type, const T& v) {
    Val r;
    r.type = type;
    r.bytes.resize(sizeof v);
    std::memcpy(r.bytes.data(), &v, sizeof v);
    return r;
}
inline Val real(double d) { return val(Realtyp, d); }
inline Val integer(int32_t i) { return val(Inttyp, i); }
inline Val boolean(bool b) { return val(Booltyp, static_cast<unsigned char>(b)); }
inline Val int2(int32_t x, int32_t y) { return val(Int2typ, Int2{x, y}); }
inline Val int3(int32_t x, int32_t y, int32_t z) { return val(Int3typ, Int3{x, y, z}); }
inline Real2 r2(double x, double y, uint8_t unit = 0) {
    Real2 v{};
    v.x = x;
    v.y = y;
    v.unit = unit;
    return v;
}
inline Real3 r3(double x, double y, double z) {
    Real3 v{};
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}
inline Val real2(double x, double y, uint8_t unit = 0) { return val(Real2typ, r2(x, y, unit)); }
inline Val real3(double x, double y, double z) { return val(Real3typ, r3(x, y, z)); }
// A Map argument: the call takes over one reference of the node.
inline Val map(MapNode* n) { return val(Maptyp, n); }

template <typename T>
T as(const Val& v) {
    T x{};
    EXPECT_EQ(v.bytes.size(), sizeof x);
    if (v.bytes.size() == sizeof x) std::memcpy(&x, v.bytes.data(), sizeof x);
    return x;
}
inline MapNode* node_of(const Val& v) { return v.type == Maptyp ? as<MapNode*>(v) : nullptr; }

// The overload chain of a built-in function, null when none is registered.
inline Overload* builtin_chain(const char* plain) {
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, 1, plain);
    SymbolReference r = find_local(main_interpreter, name, false, false);
    return found(r) ? implfun_chain(symbol_value(main_interpreter, r)) : nullptr;
}

struct CallOutcome {
    Val result;          // type 0 when the call left nothing
    int32_t error = 0;   // the interpreter's error code after the call
    std::string output;  // what the call printed
};

// Calls `chain` on the values, which the stacks take over. The result, if
// any, is the caller's (for a Map: one reference); the stacks are emptied.
inline CallOutcome call_chain(Interpreter* ip, Overload* chain, const std::vector<Val>& args) {
    release_operands(ip->stacks);
    reset_test_stacks(ip);
    ip->driver.error = 0;
    for (const Val& a : args) push_value(ip, a.type, a.bytes.data());
    CallOutcome out;
    out.output = capture_stdout([&] { call_builtin(ip, static_cast<int>(args.size()), chain, 0); });
    out.error = ip->driver.error;
    if (operand_count(ip->stacks) > 0) {
        ValueDescriptor d = top_descriptor(ip->stacks);
        unsigned char* p = stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset));
        out.result.type = d.type;
        out.result.bytes.assign(p, p + type_size(d.type));
    }
    reset_test_stacks(ip);
    return out;
}
