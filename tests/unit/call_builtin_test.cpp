// call_builtin: overload choice by count, type and conversion class, the
// common type, quiet failures that leave the stacks untouched, lifting into
// Map nodes, folding of chained operators and the simplifier table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/config.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

// What the last handler saw.
struct Seen {
    // The Which of the recorder that ran last; 0 means no handler has run since SetUp cleared it,
    // which is how a lifted call is told apart from one that ran at once.
    int which = 0;
    int argc = 0;
    // Only the first four arguments are recorded; types holds each argument's type as the handler
    // got it, after any conversion the call applied.
    int16_t types[4] = {};
    double reals[4] = {};
    int32_t ints[4] = {};
};
// Shared by every recorder instantiation, so each case must clear it before its call and read it
// straight after.
Seen seen;

// Runs as the handler of every test overload. It records which instantiation ran and what it
// received, releases the first four arguments because the handler owns them, then pushes Which as
// an Int result, so the top of the stack also names the overload that ran.
template <int Which>
void recorder(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    seen = Seen{};
    seen.which = Which;
    seen.argc = argc;
    for (int j = 0; j < argc && j < 4; ++j) {
        seen.types[j] = args[j].type;
        // Only Real and Int values are decoded; arguments of other types leave their entries at
        // zero.
        if (args[j].type == Realtyp) seen.reals[j] = read_real(args[j].value);
        if (args[j].type == Inttyp) seen.ints[j] = read_int(args[j].value);
        release_value(args[j].type, args[j].value);
    }
    int32_t w = Which;
    push_value(ip, Inttyp, &w);
}

// Adds in uint32_t so overflow wraps instead of being undefined, e.g. INT32_MAX + 1 gives
// INT32_MIN. With a result buffer, as when a Map node is evaluated, it writes there; without one
// it pushes the sum on the operand stack.
void add_int(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(read_int(args[0].value)) +
                                     static_cast<uint32_t>(read_int(args[1].value)));
    if (result)
        write_int(result, v);
    else
        push_value(ip, Inttyp, &v);
}

// Same shape as add_int but subtracts; the #- operator uses it as its handler while its folds use
// add_int.
void sub_int(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(read_int(args[0].value)) -
                                     static_cast<uint32_t>(read_int(args[1].value)));
    if (result)
        write_int(result, v);
    else
        push_value(ip, Inttyp, &v);
}

// Takes no arguments and writes 7 only into a result buffer, so it serves only as a Map evaluator;
// constant_map builds on it.
void constant_seven(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    if (result) write_int(result, 7);
}

// Drops both argument values, since the node they belonged to is replaced, then turns slot 0 into
// the plain Int 42.
void simplify_to_42(ArgSlot* slots, Interpreter*) {
    for (int j = 0; j < 2; ++j) release_value(slots[j].type, slots[j].value);
    slots[0].type = static_cast<int16_t>(Inttyp);
    write_int(slots[0].value, 42);
}

// Counts node hook calls; each test that checks it sets it to 0 first.
int hooked = 0;
void count_hook(MapNode*) { ++hooked; }

// Gives Real when the first argument is Real and Int otherwise; for a Map argument with an Int
// result, cbtrtf ends up with an Int Map.
int int_or_real(int, int16_t* types) { return types[0] == Realtyp ? Realtyp : Inttyp; }

// Looks the function up in main_interpreter under its name with prefix 1, returning its overload
// chain or null when nothing is registered; the buffer holds two prefix characters, the name and a
// terminator.
Overload* chain(const char* plain) {
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, 1, plain);
    SymbolReference r = find_local(main_interpreter, name, false, false);
    return found(r) ? implfun_chain(symbol_value(main_interpreter, r)) : nullptr;
}

// SetUp calls this before every test on the shared interpreter, so the static flag keeps the
// registrations to one per process.
void register_test_overloads() {
    static bool done = false;
    if (done) return;
    done = true;
    // Two overloads differing only in argument count; the count alone decides between recorder<1>
    // and recorder<2>.
    define_function("cbtcount", Inttyp, 1, 1, {Inttyp}, recorder<1>, nullptr, 0);
    define_function("cbtcount", Inttyp, 2, 2, {Inttyp, Inttyp}, recorder<2>, nullptr, 0);
    define_function("cbtreal", Realtyp, 1, 1, {Realtyp}, recorder<1>, nullptr, 0);
    define_function("cbtint0", Inttyp, 1, 1, {Inttyp}, recorder<1>, nullptr, 0);
    // TAG_CLASS 1 lets class-1 conversions such as Real to Int (floor) through; the next line's -1
    // accepts any class.
    define_function("cbtint1", Inttyp, 1, 1, {Inttyp}, recorder<1>, nullptr, TAG_CLASS, 1, 0);
    define_function("cbtintany", Inttyp, 1, 1, {Inttyp}, recorder<1>, nullptr, TAG_CLASS, -1, 0);
    // Same count, different parameter types, registered Int first: the first overload that fits
    // wins.
    define_function("cbtpick", Inttyp, 1, 1, {Inttyp}, recorder<1>, nullptr, 0);
    define_function("cbtpick", Inttyp, 1, 1, {Realtyp}, recorder<2>, nullptr, 0);
    // At least two arguments, no upper limit; the -1 parameter type takes any type unchanged, and
    // arguments past the list are untyped.
    define_function("cbtloose", Inttyp, 2, -1, {-1, Realtyp}, recorder<1>, nullptr, 0);
    // No type list: TAG_COMMON_TYPE converts both arguments towards one type instead.
    define_function("cbtcommon", Inttyp, 2, 2, nullptr, recorder<1>, nullptr, TAG_COMMON_TYPE, 0);
    define_function("cbtstrict", Inttyp, 2, 2, {Realtyp, Inttyp}, recorder<1>, nullptr, 0);
    // TAG_NO_LIFT makes a Map argument fail with error 149 rather than build a lifted node.
    define_function("cbtnolift", Realtyp, 1, 1, {Realtyp}, recorder<1>, nullptr, TAG_NO_LIFT, 0);
    // A Map result type lets the handler take the Map at call time instead of the call being
    // lifted.
    define_function("cbtmapres", Maptyp, 1, 1, {Realtyp}, recorder<3>, nullptr, 0);
    define_function("cbthook", Inttyp, 1, 1, {Inttyp}, recorder<1>, nullptr, TAG_NODE_HOOK, count_hook,
                    TAG_DISPLAY_NAME, "hk", 0);
    define_function("cbtsimp", Inttyp, 2, 2, {Inttyp, Inttyp}, add_int, nullptr, 0);
    // Result type 0 with TAG_RESULT_TYPE_FN: int_or_real decides the lifted node's result type.
    define_function("cbtrtf", 0, 1, 1, {Inttyp}, recorder<1>, nullptr, TAG_RESULT_TYPE_FN, int_or_real, 0);
    // Both folds use add_int: 2 #+ (3 #+ t) ends as 5 #+ t.
    define_operator(false, "#+", 60, Inttyp, {Inttyp, Inttyp}, add_int, nullptr, TAG_LEFT_FOLD, add_int,
                    TAG_RIGHT_FOLD, add_int, 0);
    // With TAG_FOLD_SWAPS, 10 #- (4 #- t) ends as a #+ node holding 6, while (t #- 2) #- 3 stays a
    // #- node holding 5.
    define_operator(false, "#-", 60, Inttyp, {Inttyp, Inttyp}, sub_int, nullptr, TAG_LEFT_FOLD, add_int,
                    TAG_RIGHT_FOLD, add_int, TAG_FOLD_SWAPS, nullptr, 0);
}

class CallBuiltin : public testing::Test {
protected:
    // Tests call SetUp again between cases to get empty stacks, a zero error code and a cleared
    // seen on the same shared interpreter.
    void SetUp() override {
        ip = test_interpreter();
        register_test_overloads();
        ip->driver.error = 0;
        reset_test_stacks(ip);
        seen = Seen{};
    }
    void TearDown() override {
        // Releases the references still held by values on the operand stack before the stack tops
        // are reset.
        release_operands(ip->stacks);
        reset_test_stacks(ip);
        ip->driver.error = 0;
    }
    void push_int(int32_t v) { push_value(ip, Inttyp, &v); }
    void push_real(double v) { push_value(ip, Realtyp, &v); }
    void push_bool(bool b) {
        unsigned char v = b;
        push_value(ip, Booltyp, &v);
    }
    void push_map(MapNode* n) { push_value(ip, Maptyp, &n); }
    // An Int-result Map with no arguments that evaluates to 7; the equality and fold tests rely on
    // that value.
    MapNode* constant_map() { return make_map(Inttyp, 0, nullptr, 0, constant_seven, ip, nullptr, nullptr, 0); }
    ValueDescriptor top() { return top_descriptor(ip->stacks); }
    // The top descriptor's offset locates the value's bytes inside the OPAND data.
    unsigned char* top_bytes() { return stack_address(ip->stacks, OPAND, static_cast<uint32_t>(top().offset)); }
    int32_t top_int() { return read_int(top_bytes()); }
    MapNode* top_map() { return map_node_of(top_bytes()); }
    // The used bytes of opand and opadr with their tops: what quiet must keep.
    std::string snapshot() {
        ByteStack& a = ip->stacks[OPAND];
        ByteStack& d = ip->stacks[OPADR];
        return std::to_string(a.top) + "/" + std::to_string(d.top) + ":" +
               std::string(reinterpret_cast<char*>(a.data), a.top + 1) +
               std::string(reinterpret_cast<char*>(d.data), d.top + 1);
    }
    // quiet nonzero makes a failure return its code without reporting it; 0 reports and consumes
    // the arguments.
    int call(const char* name, int n, int quiet = 0) { return call_builtin(ip, n, chain(name), quiet); }
    Interpreter* ip = nullptr;
};

TEST_F(CallBuiltin, TheCountPicksTheOverload) {
    push_int(4);
    push_int(5);
    EXPECT_EQ(call("cbtcount", 2), 0);
    EXPECT_EQ(seen.which, 2);
    EXPECT_EQ(seen.ints[0], 4);
    EXPECT_EQ(seen.ints[1], 5);
    EXPECT_EQ(operand_count(ip->stacks), 1u);
    // recorder<2> pushed its Which, and the two arguments were consumed, leaving one operand.
    EXPECT_EQ(top_int(), 2);
}

TEST_F(CallBuiltin, TypesAndConversionClassesPickTheOverload) {
    struct Case {
        const char* name;
        int arg_type;
        double arg;
        int expect_which;  // 0: 149
        int seen_type;
        double seen_value;
    };
    const Case cases[] = {
        {"cbtreal", 5, 2, 1, 6, 2.0},       // Int meets Real through the class-0 conversion
        {"cbtint0", 6, 2.7, 0, 0, 0},       // Real -> Int is class 1: refused by a class-0 overload
        {"cbtint1", 6, 2.7, 1, 5, 2},       // accepted by class 1: floor
        {"cbtintany", 6, -0.5, 1, 5, -1},   // any class: floor(-0.5) = -1
        {"cbtpick", 6, 2.5, 2, 6, 2.5},     // the Int overload does not take it; the Real one does
        {"cbtpick", 5, 3, 1, 5, 3},         // first fitting overload wins
        {"cbtpick", 4, 1, 0, 0, 0},         // Bool -> Int is class 1, Bool -> Real does not exist
    };
    // The case table gives types as raw numbers, so these pin the indices it assumes.
    ASSERT_EQ(Inttyp, 5);
    ASSERT_EQ(Realtyp, 6);
    ASSERT_EQ(Booltyp, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.arg_type));
        SetUp();
        if (c.arg_type == Inttyp) push_int(static_cast<int32_t>(c.arg));
        if (c.arg_type == Realtyp) push_real(c.arg);
        if (c.arg_type == Booltyp) push_bool(c.arg != 0);
        // Output is captured because a reported failure prints its message.
        std::string out = capture_stdout([&] { EXPECT_EQ(call(c.name, 1), 0); });
        if (c.expect_which == 0) {
            EXPECT_EQ(ip->driver.error, 149);
            // A reported failure consumes the argument, leaving the stack empty.
            EXPECT_EQ(operand_count(ip->stacks), 0u);
            continue;
        }
        EXPECT_EQ(ip->driver.error, 0);
        EXPECT_EQ(seen.which, c.expect_which);
        EXPECT_EQ(seen.types[0], c.seen_type);
        if (c.seen_type == Realtyp)
            EXPECT_EQ(seen.reals[0], c.seen_value);
        else
            EXPECT_EQ(seen.ints[0], static_cast<int32_t>(c.seen_value));
    }
}

TEST_F(CallBuiltin, AnyTypeAndUntypedParametersPassValuesUnchanged) {
    StringHeader* s = make_string("x", ip);
    push_value(ip, Stringtyp, &s);
    push_int(2);
    push_int(3);  // beyond the list: untyped, stays Int
    // The String passes the -1 parameter as is, Int 2 is converted for the Real parameter, and the
    // third argument stays Int.
    EXPECT_EQ(call("cbtloose", 3), 0);
    EXPECT_EQ(seen.types[0], Stringtyp);
    EXPECT_EQ(seen.types[1], Realtyp);
    EXPECT_EQ(seen.reals[1], 2.0);
    EXPECT_EQ(seen.types[2], Inttyp);
}

TEST_F(CallBuiltin, TheCommonTypeConvertsTowardsTheTypeThatAcceptsTheOther) {
    struct Case {
        int t0, t1, seen0, seen1;
    };
    const Case cases[] = {
        {5, 6, 6, 6},  // Int, Real -> Real, Real
        {6, 5, 6, 6},  // Real, Int -> Real, Real
        {5, 5, 5, 5},  // same types stay
        {5, 7, 5, 7},  // Int, String: no conversion either way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.t0) + "," + std::to_string(c.t1));
        SetUp();
        for (int t : {c.t0, c.t1}) {
            if (t == Inttyp) push_int(1);
            if (t == Realtyp) push_real(1.5);
            if (t == Stringtyp) {
                StringHeader* s = make_string("1", ip);
                push_value(ip, Stringtyp, &s);
            }
        }
        EXPECT_EQ(call("cbtcommon", 2), 0);
        EXPECT_EQ(seen.types[0], c.seen0);
        EXPECT_EQ(seen.types[1], c.seen1);
    }
}

TEST_F(CallBuiltin, QuietFailuresLeaveTheStacksByteForByte) {
    StringHeader* s = make_string("keep", ip);
    push_value(ip, Stringtyp, &s);
    push_int(1);
    push_real(2.5);
    std::string before = snapshot();
    // No overload takes three arguments.
    EXPECT_EQ(call("cbtcount", 3, 1), 148);
    EXPECT_EQ(snapshot(), before);
    // (Int, Real) for (Real, Int): the first converts, the second fails.
    EXPECT_EQ(call("cbtstrict", 2, 1), 149);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(s->refcount, 1);
    EXPECT_EQ(ip->driver.error, 0);
    // Reported: the arguments are consumed and released.
    retain_string(s);
    std::string out = capture_stdout([&] { EXPECT_EQ(call("cbtcount", 3, 0), 0); });
    EXPECT_EQ(ip->driver.error, 148);
    EXPECT_NE(out.find("148"), std::string::npos);
    EXPECT_EQ(operand_count(ip->stacks), 0u);
    EXPECT_EQ(s->refcount, 1);
    release_string_header(s);
}

TEST_F(CallBuiltin, TooManyArgumentsAndMissingOperands) {
    for (int i = 0; i <= maxpars; ++i) push_int(i);
    std::string before = snapshot();
    // More than maxpars arguments gives 100 either way; only the reported call sets the error
    // code.
    EXPECT_EQ(call("cbtcount", maxpars + 1, 1), 100);
    EXPECT_EQ(ip->driver.error, 0);
    EXPECT_EQ(snapshot(), before);
    std::string out = capture_stdout([&] { EXPECT_EQ(call("cbtcount", maxpars + 1, 0), 100); });
    EXPECT_EQ(ip->driver.error, 100);
    SetUp();
    push_int(1);
    // Two arguments asked for with one on the stack sets error 41 even though the call is quiet.
    out = capture_stdout([&] { call("cbtcount", 2, 1); });
    EXPECT_EQ(ip->driver.error, 41);
}

TEST_F(CallBuiltin, ResultTypesOfLiftedCalls) {
    int16_t dummy_types[1] = {0};
    (void)dummy_types;
    unsigned char i_bytes[4] = {}, r_bytes[8] = {};
    ArgSlot slots[2] = {{static_cast<int16_t>(Inttyp), i_bytes}, {static_cast<int16_t>(Realtyp), r_bytes}};
    Overload o{};
    o.result_type = Booltyp;
    // A positive result_type is returned as given; with (Int, Real), 0 gives Int and -1 gives
    // Real.
    EXPECT_EQ(overload_result_type(&o, 2, slots), Booltyp);
    o.result_type = 0;
    EXPECT_EQ(overload_result_type(&o, 2, slots), Inttyp);
    o.result_type = -1;
    EXPECT_EQ(overload_result_type(&o, 2, slots), Realtyp);
    // A Map argument counts with its result type.
    MapNode* m = constant_map();
    unsigned char m_bytes[8];
    store_map_value(m_bytes, m);
    slots[1] = {static_cast<int16_t>(Maptyp), m_bytes};
    // The Map in slot 1 counts as its Int result, so -1 now gives Int.
    EXPECT_EQ(overload_result_type(&o, 2, slots), Inttyp);
    release_map_node(m);
}

TEST_F(CallBuiltin, AMapArgumentLiftsTheCallOverAConversionNode) {
    MapNode* t = constant_map();
    push_map(t);
    EXPECT_EQ(call("cbtreal", 1), 0);
    EXPECT_EQ(seen.which, 0);  // nothing ran at call time
    ASSERT_EQ(operand_count(ip->stacks), 1u);
    ASSERT_EQ(top().type, Maptyp);
    MapNode* m = top_map();
    EXPECT_EQ(map_result_type(m), Realtyp);
    // The lifted node evaluates later with cbtreal's handler, on an Int-to-Real conversion node
    // wrapping t.
    EXPECT_EQ(map_evaluator(m), chain("cbtreal")->handler);
    MapNode* conversion = map_child(m, 0);
    ASSERT_NE(conversion, nullptr);
    EXPECT_EQ(map_evaluator(conversion), convert_int_to_real);
    EXPECT_EQ(map_result_type(conversion), Realtyp);
    EXPECT_EQ(map_child(conversion, 0), t);
    // The stack's reference to t moved into the conversion node.
    EXPECT_EQ(t->refcount, 1);  // held by the conversion node only
    EXPECT_EQ(conversion->refcount, 1);
}

TEST_F(CallBuiltin, NoLiftRefusesMapsAndMapResultsTakeThemDirectly) {
    MapNode* t = constant_map();
    push_map(t);
    std::string out = capture_stdout([&] { call("cbtnolift", 1); });
    EXPECT_EQ(ip->driver.error, 149);
    SetUp();
    t = constant_map();
    push_map(t);
    EXPECT_EQ(call("cbtmapres", 1), 0);
    // The handler ran at once with a conversion node standing for the Real.
    EXPECT_EQ(seen.which, 3);
    EXPECT_EQ(seen.types[0], Maptyp);
}

TEST_F(CallBuiltin, NodeHooksDisplayNamesAndResultTypeFunctions) {
    hooked = 0;
    push_map(constant_map());
    EXPECT_EQ(call("cbthook", 1), 0);
    EXPECT_EQ(hooked, 1);
    EXPECT_STREQ(top_map()->display_name, "hk");
    // operator_form 0 marks a node built from a function call.
    EXPECT_EQ(top_map()->operator_form, 0);
    TearDown();
    SetUp();
    push_map(constant_map());
    EXPECT_EQ(call("cbtrtf", 1), 0);
    EXPECT_EQ(map_result_type(top_map()), Inttyp);
}

TEST_F(CallBuiltin, UntypedLiftingOfEqualityBuildsABoolMap) {
    OperatorHead* eq = find_operator(ip, false, '=', '=');
    ASSERT_NE(eq, nullptr);
    push_map(constant_map());
    push_int(7);
    // Lifting the untyped == over a Map of 7 and the Int 7 builds a Bool Map that evaluates to 1.
    EXPECT_EQ(call_builtin(ip, 2, eq->first, 1), 0);
    ASSERT_EQ(top().type, Maptyp);
    EXPECT_EQ(map_result_type(top_map()), Booltyp);
    unsigned char b = 0;
    eval_map(top_map(), &b, ip);
    EXPECT_EQ(b, 1);
}

TEST_F(CallBuiltin, ChainedOperatorsFoldTheirPlainOperands) {
    OperatorHead* plus = find_operator(ip, false, '#', '+');
    OperatorHead* minus = find_operator(ip, false, '#', '-');
    ASSERT_NE(plus, nullptr);
    ASSERT_NE(minus, nullptr);
    // A folded operand is a plain Int argument with no child node.
    auto plain_arg = [](MapNode* n, int i) {
        ArgSlot a = map_argument(n, i);
        EXPECT_EQ(a.type, Inttyp);
        EXPECT_EQ(map_child(n, i), nullptr);
        return read_int(a.value);
    };

    // 2 #+ (3 #+ t) becomes 5 #+ t.
    MapNode* t = constant_map();
    push_int(2);
    push_int(3);
    push_map(t);
    // The first call builds 3 #+ t as a Map node; the second folds 2 into it.
    ASSERT_EQ(call_builtin(ip, 2, plus->first, 1), 0);
    ASSERT_EQ(call_builtin(ip, 2, plus->first, 1), 0);
    MapNode* m = top_map();
    EXPECT_EQ(map_evaluator(m), add_int);
    EXPECT_EQ(plain_arg(m, 0), 5);
    EXPECT_EQ(map_child(m, 1), t);
    // The inner node was freed and its reference to t passed to the outer node.
    EXPECT_EQ(t->refcount, 1);  // the inner node is gone
    TearDown();

    // 10 #- (4 #- t) becomes (10 - 4) #+ t: the fold swaps.
    SetUp();
    t = constant_map();
    push_int(10);
    push_int(4);
    push_map(t);
    ASSERT_EQ(call_builtin(ip, 2, minus->first, 1), 0);
    ASSERT_EQ(call_builtin(ip, 2, minus->first, 1), 0);
    m = top_map();
    EXPECT_EQ(map_evaluator(m), add_int);
    EXPECT_EQ(plain_arg(m, 0), 6);
    EXPECT_EQ(map_child(m, 1), t);
    TearDown();

    // (t #- 2) #- 3 becomes t #- 5.
    SetUp();
    t = constant_map();
    push_map(t);
    push_int(2);
    ASSERT_EQ(call_builtin(ip, 2, minus->first, 1), 0);
    push_int(3);
    ASSERT_EQ(call_builtin(ip, 2, minus->first, 1), 0);
    m = top_map();
    EXPECT_EQ(map_evaluator(m), sub_int);
    EXPECT_EQ(map_child(m, 0), t);
    EXPECT_EQ(plain_arg(m, 1), 5);
    int32_t v = 0;
    eval_map(m, reinterpret_cast<unsigned char*>(&v), ip);
    // constant_seven gives t = 7, so the node evaluates to 7 - 5 = 2.
    EXPECT_EQ(v, 7 - 5);
    TearDown();

    // A node of another operator is not folded into.
    SetUp();
    t = constant_map();
    push_int(2);
    push_int(3);
    push_map(t);
    // 3 #- t is a #- node, so 2 #+ on it keeps it as a child rather than folding.
    ASSERT_EQ(call_builtin(ip, 2, minus->first, 1), 0);
    ASSERT_EQ(call_builtin(ip, 2, plus->first, 1), 0);
    m = top_map();
    EXPECT_EQ(map_evaluator(m), add_int);
    EXPECT_EQ(plain_arg(m, 0), 2);
    ASSERT_NE(map_child(m, 1), nullptr);
    EXPECT_EQ(map_evaluator(map_child(m, 1)), sub_int);
}

TEST_F(CallBuiltin, ASimplifierReplacesTheNode) {
    // The table is keyed by handler; the entry is erased before the assertions so an early ASSERT
    // return cannot leave it installed for later tests.
    simplifier_table[add_int] = simplify_to_42;
    push_map(constant_map());
    push_int(1);
    EXPECT_EQ(call("cbtsimp", 2), 0);
    simplifier_table.erase(add_int);
    ASSERT_EQ(operand_count(ip->stacks), 1u);
    EXPECT_EQ(top().type, Inttyp);
    // The simplifier turned the would-be Map node into the plain Int 42.
    EXPECT_EQ(top_int(), 42);
}

}  // namespace
