// Remembered lookups: a call repeats the overload walk it remembers (the
// overload, the conversions, the errors they raise; Maps by their result
// type, lifted calls never), registrations made after a call are seen by the
// next one, the tokenizer's remembered operator lookups follow new
// operators, and the branch skippers pass text in bulk exactly as character
// by character.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/tokenizer.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

struct Seen {
    int which = 0;
    int16_t types[3] = {};
    double reals[3] = {};
};
Seen seen;

template <int Which>
void recorder(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    seen = Seen{};
    seen.which = Which;
    for (int j = 0; j < argc && j < 3; ++j) {
        seen.types[j] = args[j].type;
        if (args[j].type == Realtyp) seen.reals[j] = read_real(args[j].value);
        release_value(args[j].type, args[j].value);
    }
    int32_t w = Which;
    push_value(ip, Inttyp, &w);
}

// Symbol -> Intl3 in a class of its own (77): fails for a negative slot.
int symbol_conversions = 0;
void symbol_to_intl3(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    ++symbol_conversions;
    SymbolReference r;
    std::memcpy(&r, args[0].value, sizeof r);
    std::memset(result, 0, static_cast<size_t>(type_size(Intl3typ)));
    if (r.slot < 0) report_error(ip, 140);
}

// Bool -> Intl2 in a class of its own (78), registered by a test.
void bool_to_intl2(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    std::memset(result, 0, static_cast<size_t>(type_size(Intl2typ)));
}

Overload* chain(const char* plain) {
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, 1, plain);
    SymbolReference r = find_local(main_interpreter, name, false, false);
    return found(r) ? implfun_chain(symbol_value(main_interpreter, r)) : nullptr;
}

void register_test_overloads() {
    static bool done = false;
    if (done) return;
    done = true;
    define_function("rmcexact", Inttyp, 1, 1, {Inttyp}, recorder<1>, nullptr, 0);
    // (String, Int): the first overload fails on the String without a
    // conversion, the second takes the String as it is and converts the Int.
    define_function("rmcstr", Inttyp, 2, 2, {Realtyp, Stringtyp}, recorder<1>, nullptr, 0);
    define_function("rmcstr", Inttyp, 2, 2, {Stringtyp, Realtyp}, recorder<2>, nullptr, 0);
    // (Symbol, Int): the first overload converts the Symbol, then finds no
    // way from Int to String and is passed over; the second takes both.
    add_conversion(Intl3typ, Symboltyp, symbol_to_intl3, 77);
    define_function("rmcreplay", Inttyp, 2, 2, {Intl3typ, Stringtyp}, recorder<1>, nullptr, TAG_CLASS, 77, 0);
    define_function("rmcreplay", Inttyp, 2, 2, {-1, Inttyp}, recorder<2>, nullptr, 0);
    // Bool: no way into Intl2 until a test registers one.
    define_function("rmclate", Inttyp, 1, 1, {Intl2typ}, recorder<1>, nullptr, TAG_CLASS, 78, 0);
    define_function("rmclate", Inttyp, 1, 1, {-1}, recorder<2>, nullptr, 0);
    // A Map of Intl3 lifts the first overload; any other Map finds no
    // conversion in class 79 and goes to the second, which takes Maps as they
    // are (a null Map too).
    define_function("rmcmap", Inttyp, 1, 1, {Intl3typ}, recorder<1>, nullptr, TAG_CLASS, 79, 0);
    define_function("rmcmap", Inttyp, 1, 1, {Maptyp}, recorder<2>, nullptr, TAG_NO_LIFT, 0);
    // A Map of Int lifts the first overload over a new Int -> Real node,
    // which is then released again because an Int is no String; the second
    // takes both arguments as they are.
    define_function("rmcmade", Inttyp, 2, 2, {Realtyp, Stringtyp}, recorder<1>, nullptr, 0);
    define_function("rmcmade", Inttyp, 2, 2, {-1, -1}, recorder<2>, nullptr, 0);
}

void constant_eval(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter*) {}

// The walks remembered for a chain: the overloads they ended at.
std::vector<const Overload*> remembered_overloads(Interpreter* ip, const Overload* c) {
    std::vector<const Overload*> found;
    for (const RememberedCall& r : ip->caller.remembered)
        if (r.chain == c && r.generation == current_dispatch_generation()) found.push_back(r.fitted);
    return found;
}

class RememberedCalls : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        register_test_overloads();
        ip->driver.error = 0;
        reset_test_stacks(ip);
        seen = Seen{};
    }
    void TearDown() override {
        release_operands(ip->stacks);
        reset_test_stacks(ip);
        ip->driver.error = 0;
    }
    void push_int(int32_t v) { push_value(ip, Inttyp, &v); }
    void push_symbol(int32_t slot) {
        SymbolReference r{slot, 0, 0, 0, 0};
        push_value(ip, Symboltyp, &r);
    }
    int call(const char* name, int n) {
        int code = 0;
        std::string out = capture_stdout([&] { code = call_builtin(ip, n, chain(name), 0); });
        return code;
    }
    Interpreter* ip = nullptr;
};

TEST_F(RememberedCalls, RepeatedCallsTakeTheSameOverloadAndConversions) {
    StringHeader* s = make_string("kept", ip);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SetUp();
        push_int(7);
        call("rmcexact", 1);
        EXPECT_EQ(seen.which, 1);
        EXPECT_EQ(seen.types[0], Inttyp);

        SetUp();
        retain_string(s);
        push_value(ip, Stringtyp, &s);
        push_int(3);
        call("rmcstr", 2);
        EXPECT_EQ(ip->driver.error, 0);
        EXPECT_EQ(seen.which, 2);
        EXPECT_EQ(seen.types[0], Stringtyp);
        EXPECT_EQ(seen.types[1], Realtyp);
        EXPECT_EQ(seen.reals[1], 3.0);
        // The handler released the one reference the call gave it.
        EXPECT_EQ(s->refcount, 1);

        SetUp();
        symbol_conversions = 0;
        push_symbol(3);
        push_int(5);
        call("rmcreplay", 2);
        EXPECT_EQ(ip->driver.error, 0);
        EXPECT_EQ(seen.which, 2);
        EXPECT_EQ(seen.types[0], Symboltyp);
        EXPECT_EQ(seen.types[1], Inttyp);
        // The conversion for the overload passed over is made every time.
        EXPECT_EQ(symbol_conversions, 1);
    }
    release_string_header(s);
}

// The error a conversion raises for an overload that is then passed over
// ends the call, whether the walk is done or repeated from memory.
TEST_F(RememberedCalls, AnErrorOfAPassedOverConversionEndsTheCall) {
    push_symbol(1);
    push_int(5);
    call("rmcreplay", 2);  // remembered
    ASSERT_EQ(seen.which, 2);
    for (bool fresh_walk : {false, true}) {
        SCOPED_TRACE(fresh_walk);
        SetUp();
        if (fresh_walk) dispatch_tables_changed();
        symbol_conversions = 0;
        push_symbol(-1);
        push_int(5);
        EXPECT_EQ(call("rmcreplay", 2), 0);
        EXPECT_EQ(ip->driver.error, 140);
        EXPECT_EQ(seen.which, 0);
        EXPECT_EQ(symbol_conversions, 1);
        EXPECT_EQ(operand_count(ip->stacks), 0u);
    }
}

TEST_F(RememberedCalls, ALaterConversionIsSeenByTheNextCall) {
    unsigned char yes = 1;
    push_value(ip, Booltyp, &yes);
    call("rmclate", 1);
    EXPECT_EQ(seen.which, 2);
    add_conversion(Intl2typ, Booltyp, bool_to_intl2, 78);
    SetUp();
    push_value(ip, Booltyp, &yes);
    call("rmclate", 1);
    EXPECT_EQ(seen.which, 1);
    EXPECT_EQ(seen.types[0], Intl2typ);
}

// Calls with Map arguments are remembered by each Map's result type: a
// walk that passed the Map on as it is is repeated from memory, a walk that
// lifted the call into a node is not, and neither takes the place of the
// other.
TEST_F(RememberedCalls, MapArgumentsAreRememberedByTheirResultType) {
    MapNode* of_int = make_map(Inttyp, 0, nullptr, 0, constant_eval, ip, nullptr, nullptr, 0);
    MapNode* of_intl3 = make_map(Intl3typ, 0, nullptr, 0, constant_eval, ip, nullptr, nullptr, 0);
    ASSERT_NE(of_int, nullptr);
    ASSERT_NE(of_intl3, nullptr);
    Overload* rmcmap = chain("rmcmap");
    ASSERT_NE(rmcmap, nullptr);
    MapNode* null_map = nullptr;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        SetUp();
        retain_map_node(of_int);
        push_value(ip, Maptyp, &of_int);
        call("rmcmap", 1);
        EXPECT_EQ(ip->driver.error, 0);
        EXPECT_EQ(seen.which, 2);
        EXPECT_EQ(seen.types[0], Maptyp);
        EXPECT_EQ(of_int->refcount, 1);  // the handler released the call's reference

        SetUp();
        push_value(ip, Maptyp, &null_map);
        call("rmcmap", 1);
        EXPECT_EQ(ip->driver.error, 0);
        EXPECT_EQ(seen.which, 2);

        SetUp();
        retain_map_node(of_intl3);
        push_value(ip, Maptyp, &of_intl3);
        call("rmcmap", 1);
        EXPECT_EQ(ip->driver.error, 0);
        EXPECT_EQ(seen.which, 0);  // lifted: a node, no call of the handler
        ASSERT_EQ(operand_count(ip->stacks), 1u);
        ASSERT_EQ(top_descriptor(ip->stacks).type, Maptyp);
        MapNode* lifted = map_node_of(stack_address(ip->stacks, OPAND, top_descriptor(ip->stacks).offset));
        ASSERT_NE(lifted, nullptr);
        EXPECT_EQ(lifted->evaluator, &recorder<1>);
        EXPECT_EQ(lifted->children[0].child, of_intl3);
        EXPECT_EQ(of_intl3->refcount, 2);
        release_operands(ip->stacks);
        reset_test_stacks(ip);
        EXPECT_EQ(of_intl3->refcount, 1);

        // Two walks remembered (the Map of Int and the null Map), both to the
        // overload that takes the Map itself.
        std::vector<const Overload*> remembered = remembered_overloads(ip, rmcmap);
        EXPECT_EQ(remembered, (std::vector<const Overload*>{rmcmap->next, rmcmap->next}));
    }
    release_map_node(of_int);
    release_map_node(of_intl3);
}

// A walk that made a node for an overload it then passed over is made anew
// every time, so that a node that cannot be made ends the call each time.
TEST_F(RememberedCalls, ANodeMadeForAPassedOverOverloadIsMadeByEveryCall) {
    MapNode* m = make_map(Inttyp, 0, nullptr, 0, constant_eval, ip, nullptr, nullptr, 0);
    ASSERT_NE(m, nullptr);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SetUp();
        retain_map_node(m);
        push_value(ip, Maptyp, &m);
        push_int(4);
        call("rmcmade", 2);
        EXPECT_EQ(ip->driver.error, 0);
        EXPECT_EQ(seen.which, 2);
        EXPECT_EQ(seen.types[0], Maptyp);
        EXPECT_EQ(m->refcount, 1);
    }
    EXPECT_TRUE(remembered_overloads(ip, chain("rmcmade")).empty());
    SetUp();
    map_allocations_left = 0;
    retain_map_node(m);
    push_value(ip, Maptyp, &m);
    push_int(4);
    EXPECT_EQ(call("rmcmade", 2), 0);
    map_allocations_left = -1;
    EXPECT_EQ(ip->driver.error, 195);
    EXPECT_EQ(seen.which, 0);
    EXPECT_EQ(operand_count(ip->stacks), 0u);
    EXPECT_EQ(m->refcount, 1);
    release_map_node(m);
}

void add_pair(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    int32_t v = read_int(args[0].value) + read_int(args[1].value);
    push_value(ip, Inttyp, &v);
}

// An operator defined after the tokenizer looked for it (and found nothing)
// is found by the next look.
TEST(RememberedOperators, AnOperatorDefinedLaterIsFound) {
    Interpreter* ip = test_interpreter();
    char line[] = "1 \\~ 2";  // '\\' is no operator by itself
    auto scan = [&] {
        ip->driver.error = 0;
        ip->driver.call_depth = 1;
        ip->driver.text = line;
        ip->driver.position = 0;
        ip->driver.line_byte = 1;
        restart_tokens(ip, true);  // the 1
        ip->evaluator.operand_expected = 0;
        std::string out = capture_stdout([&] { next_token(ip); });
    };
    scan();
    EXPECT_EQ(ip->driver.error, 129);
    ip->driver.error = 0;
    Overload* o = define_operator(false, "\\~", 60, Inttyp, {Inttyp, Inttyp}, add_pair, nullptr, 0);
    ASSERT_NE(o, nullptr);
    scan();
    EXPECT_EQ(ip->driver.error, 0);
    EXPECT_EQ(ip->tokenizer.kind, TOK_OPERATOR);
    EXPECT_EQ(ip->tokenizer.builtin_chain, o);
    EXPECT_EQ(ip->tokenizer.priority, 60);
    ip->driver.text = ip->driver.line;
    ip->driver.line[0] = 0;
    ip->driver.position = 0;
}

// The branch skippers over a String's chunked text: brackets, commas and
// colons inside string literals and UTF-8 bytes do not count, and chunk ends
// in the middle of a literal or a bracket are crossed.
TEST(BranchSkipping, ChunkedTextWithLiteralsAndUtf8) {
    Interpreter* ip = test_interpreter();
    struct Case {
        std::vector<const char*> chunks;
        bool then_branch;  // skip_then_branch, else skip_else_branch
        int kind_after;    // the token read after the skip
        int32_t int_after;
    };
    const Case cases[] = {
        {{"\"x:)\" + f(1, ", "[2]) \xC3\x80", " : 9"}, true, TOK_INT, 9},
        {{"f(\"a,", "b\", (1)) \xE2\x82\xAC", ", 4"}, false, TOK_COMMA, 0},
        {{"g(\"?:\") ? 1 : 2 ", ": 3"}, true, TOK_INT, 3},
        {{"[\":\"; ", "] ; 8"}, false, TOK_SEMICOLON, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunks[0]);
        char* first = nullptr;
        char* last = nullptr;
        for (const char* text : c.chunks) {
            char* chunk = new_chunk(text, std::strlen(text));
            ASSERT_NE(chunk, nullptr);
            if (last)
                link_chunk(last, chunk);
            else
                first = chunk;
            last = chunk;
        }
        ip->driver.error = 0;
        ip->driver.call_depth = 2;
        ip->driver.text = first;
        ip->driver.position = 0;
        ip->driver.line_byte = 0;
        ip->evaluator.eol_mode = 1;
        resync_char(ip);
        if (c.then_branch) {
            EXPECT_EQ(skip_then_branch(ip), 1);
        } else {
            skip_else_branch(ip);
        }
        EXPECT_EQ(ip->driver.error, 0);
        ip->evaluator.operand_expected = 1;
        next_token(ip);
        EXPECT_EQ(ip->tokenizer.kind, c.kind_after);
        if (c.kind_after == TOK_INT) {
            EXPECT_EQ(ip->tokenizer.int_value, c.int_after);
        }
        free_chunks(first);
    }
    ip->driver.call_depth = 1;
    ip->driver.text = ip->driver.line;
    ip->driver.line[0] = 0;
    ip->driver.position = 0;
    ip->driver.line_byte = 1;
}

}  // namespace
