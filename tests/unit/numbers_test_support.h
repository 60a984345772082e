// Calling the handlers of the numeric types the two ways the interpreter
// does: directly (the handler pushes its result) and as a Map evaluator (the
// handler writes into a result buffer). The overload is picked from the
// registered chain by exact parameter types, so a test names the row it
// means.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/builtins.h"
#include "core/interpreter.h"
#include "core/symbols.h"
#include "core/tuple_builtins.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/complex_builtins.h"
#include "numeric/multivector_builtins.h"
#include "numeric/oct_builtins.h"
#include "numeric/quat_builtins.h"
#include "test_support.h"

namespace numbers_test {

struct Arg {
    int type;
    std::vector<unsigned char> bytes;
};

inline Interpreter* interp();

// The type is taken by reference: the type index globals are set only when
// the interpreter starts, which may be this very call.
template <typename T>
Arg arg(const int& type, const T& v) {
    interp();
    Arg a{type, std::vector<unsigned char>(sizeof v)};
    std::memcpy(a.bytes.data(), &v, sizeof v);
    return a;
}
inline Arg real(double x) { return arg(Realtyp, x); }
inline Arg integer(int32_t i) { return arg(Inttyp, i); }

struct Result {
    int type = 0;  // 0: nothing was pushed
    std::vector<unsigned char> bytes;
    int error = 0;
    template <typename T>
    T as() const {
        T v{};
        EXPECT_EQ(bytes.size(), sizeof v);
        if (bytes.size() == sizeof v) std::memcpy(&v, bytes.data(), sizeof v);
        return v;
    }
};

inline bool registered(const char* name) {
    char prefixed[2 + 128];
    make_prefixed_name(prefixed, 1, name);
    return found(find_local(test_interpreter(), prefixed, false, false));
}

// The interpreter with the numeric tables in place. Start-up registers them;
// while it does not yet, they are registered here once, in start-up order.
inline Interpreter* interp() {
    Interpreter* ip = test_interpreter();
    static bool done = [] {
        if (!registered("int2")) {
            register_tuple_operators();
            register_tuple_functions();
        }
        if (!registered("cmplx")) {
            register_complex_operators();
            register_complex_functions();
        }
        if (!registered("quat")) {
            register_quat_operators();
            register_quat_functions();
        }
        if (!registered("oct")) {
            register_oct_operators();
            register_oct_functions();
        }
        if (!registered("multvec2")) {
            register_multvec2_operators();
            register_multvec2_functions();
            register_multvec3_operators();
            register_multvec3_functions();
        }
        return true;
    }();
    (void)done;
    return ip;
}

inline Overload* function_chain(const char* name) {
    Interpreter* ip = interp();
    char prefixed[2 + 128];
    make_prefixed_name(prefixed, 1, name);
    SymbolReference r = find_local(ip, prefixed, false, false);
    if (!found(r) || symbol_entry(ip, r).type != Implfuntyp) return nullptr;
    return implfun_chain(symbol_value(ip, r));
}

inline Overload* operator_chain(bool unary, const char* chars) {
    OperatorHead* h = find_operator(interp(), unary, chars[0], chars[1]);
    return h ? h->first : nullptr;
}

// The overload whose leading parameter types equal the argument types.
inline Overload* exact_overload(Overload* chain, const std::vector<Arg>& args) {
    const int n = static_cast<int>(args.size());
    for (Overload* o = chain; o; o = o->next) {
        if (n < o->min_args || (o->max_args >= 0 && n > o->max_args)) continue;
        bool fits = true;
        for (int j = 0; j < n && o->parameter_types && o->parameter_types[j] != 0 && fits; ++j)
            fits = o->parameter_types[j] == args[j].type;
        if (fits) return o;
    }
    return nullptr;
}

inline std::vector<ArgSlot> slots_of(std::vector<Arg>& args) {
    std::vector<ArgSlot> slots;
    for (Arg& a : args) slots.push_back(ArgSlot{static_cast<int16_t>(a.type), a.bytes.data()});
    return slots;
}

// Calls the handler directly and takes back what it pushed; an error it
// raised is recorded and cleared.
inline Result call_direct(BuiltinFn handler, std::vector<Arg> args) {
    Interpreter* ip = interp();
    StackSet& s = ip->stacks;
    const uint32_t opand = s[OPAND].top, opadr = s[OPADR].top;
    std::vector<ArgSlot> slots = slots_of(args);
    Result r;
    testing::internal::CaptureStdout();
    handler(static_cast<int>(slots.size()), slots.data(), nullptr, nullptr, nullptr, ip);
    testing::internal::GetCapturedStdout();
    r.error = ip->driver.error;
    ip->driver.error = 0;
    if (s[OPADR].top > opadr) {
        ValueDescriptor d = top_descriptor(s);
        r.type = d.type;
        const unsigned char* p = stack_address(s, OPAND, static_cast<uint32_t>(d.offset));
        r.bytes.assign(p, p + type_size(d.type));
    }
    s[OPAND].top = opand;
    s[OPADR].top = opadr;
    return r;
}

// Calls the handler as a Map evaluator into a buffer of `size` bytes filled
// with `fill` beforehand.
inline std::vector<unsigned char> call_map(BuiltinFn handler, std::vector<Arg> args, int size,
                                           unsigned char fill = 0xA5) {
    std::vector<unsigned char> buffer(size, fill);
    std::vector<ArgSlot> slots = slots_of(args);
    Interpreter* ip = interp();
    handler(static_cast<int>(slots.size()), slots.data(), buffer.data(), nullptr, nullptr, ip);
    EXPECT_EQ(ip->driver.error, 0);
    ip->driver.error = 0;
    return buffer;
}

// Picks the row by exact argument types and calls it directly; checks that
// the Map form writes the very same bytes (same value, same flags, zero
// padding) unless the row pushes another type than it declares.
inline Result call_row(Overload* chain, std::vector<Arg> args) {
    Overload* o = exact_overload(chain, args);
    EXPECT_NE(o, nullptr);
    if (!o) return Result{};
    Result r = call_direct(o->handler, args);
    // Handle results (Strings) are new objects at every call: not compared.
    if (r.type != 0 && r.error == 0 && o->result_type > 0 && r.type == o->result_type &&
        !type_record(r.type).release) {
        std::vector<unsigned char> m = call_map(o->handler, args, type_size(r.type));
        EXPECT_EQ(m, r.bytes) << "Map form differs from the direct call";
    }
    return r;
}

inline Result call_function(const char* name, std::vector<Arg> args) { return call_row(function_chain(name), args); }
inline Result call_operator(const char* op, std::vector<Arg> args) {
    return call_row(operator_chain(args.size() == 1, op), args);
}

// Runs the conversion from `source` into `target` found in the type table.
inline Result convert(int target, const Arg& value) {
    for (ConversionNode* c = type_record(target).conversions; c; c = c->next)
        if (c->source == value.type) return call_direct(c->convert, {value});
    ADD_FAILURE() << "no conversion";
    return Result{};
}

inline int conversion_class(int target, int source) {
    for (ConversionNode* c = type_record(target).conversions; c; c = c->next)
        if (c->source == source) return c->conversion_class;
    return -1;
}

inline std::string printed(const Arg& value) {
    std::vector<unsigned char> bytes = value.bytes;
    return capture_stdout([&] { type_record(value.type).print(bytes.data()); });
}

// Tests read the type index globals, which are set when the interpreter
// starts: the fixture starts it before the test body runs.
class NumbersTest : public testing::Test {
protected:
    void SetUp() override { interp(); }
};

}  // namespace numbers_test
