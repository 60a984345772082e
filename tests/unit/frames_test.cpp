// Calls of user functions as an event or thread call starts them: a bottom
// frame, the function's value kept as the held value, and the unwind after
// an error inside nested calls.
#include "core/frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/evaluator.h"
#include "core/interpreter.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

class EventCallTest : public ::testing::Test {
protected:
    Interpreter* ip = test_interpreter();

    void SetUp() override {
        ip->driver.error = 0;
        ip->driver.call_depth = 1;
        for (int i = 0; i < kStackCount; ++i) ip->stacks.stack[i]->base = 0;
        for (int i : {OPAND, OPADR, OPTOR, HASHADR, FRAMES, PREFRAM}) ip->stacks.stack[i]->top = 0;
    }
    void TearDown() override {
        if (ip->stacks.held_type > 0) release_value(ip->stacks.held_type, ip->stacks.held_value);
        ip->stacks.held_type = -1;
        // The call's text is gone with its String: leave no reader pointing at it.
        ip->driver.text = nullptr;
        ip->driver.position = 0;
        // The globals made by a test lose their values again.
        for (const char* name : globals) {
            SymbolReference r = find_global_in_module(ip, name, false, true);
            if (!found(r)) continue;
            SymbolEntry& e = symbol_entry(ip, r);
            if (e.type) release_value(e.type, symbol_value(ip, r));
            e.type = 0;
        }
    }
    std::vector<const char*> globals;

    // Runs `text` as an event call with Int arguments, as the event loop does.
    void run(const char* text, std::initializer_list<int32_t> args) {
        StringHeader* f = make_string(text, ip);
        ASSERT_NE(f, nullptr);
        for (int32_t a : args) push_value(ip, Inttyp, &a);
        start_event_call(ip, f, static_cast<int>(args.size()));
        release_string_header(f);  // the call holds its own reference
        ip->driver.event_call = 1;
        for (int guard = 0; ip->driver.event_call && guard < 100000; ++guard) evaluate_token(ip);
        EXPECT_EQ(ip->driver.event_call, 0);
    }
    void define_global(const char* name, const char* text) {
        globals.push_back(name);
        SymbolReference r;
        ASSERT_TRUE(top_level_target(ip, name, false, &r));
        StringHeader* s = make_string(text, ip);
        unsigned char slot[8];
        std::memcpy(slot, &s, sizeof s);
        store_variable(ip, r, Stringtyp, slot, false);
        ASSERT_EQ(ip->driver.error, 0);
    }
};

TEST_F(EventCallTest, KeepsTheFunctionsValue) {
    run("a = %1; b = a * %2; b + pars()", {6, 7});
    ASSERT_EQ(ip->stacks.held_type, Inttyp);
    int32_t v;
    std::memcpy(&v, ip->stacks.held_value, 4);
    EXPECT_EQ(v, 44);
    EXPECT_EQ(ip->stacks.stack[FRAMES]->top, 0u);
    EXPECT_EQ(ip->driver.call_depth, 1);
}

TEST_F(EventCallTest, NestedCallsAndTailCalls) {
    define_global("evtwice", "2 * %1");
    define_global("evloop", "%1 > 0 ? evloop(%1 - 1, %2 + 1) : %2");
    run("evtwice(%1) + evloop(1000, 0)", {5});
    ASSERT_EQ(ip->stacks.held_type, Inttyp);
    int32_t v;
    std::memcpy(&v, ip->stacks.held_value, 4);
    EXPECT_EQ(v, 1010);
}

// An error deep inside nested calls: every frame is popped, the locals'
// entries are freed and their values and names are cut from idval and idtxt,
// so nothing of the calls is left behind.
TEST_F(EventCallTest, ErrorInsideNestedCallsLeavesNothingBehind) {
    define_global("evinner", "b = %1; c = b; b + nosuch");
    uint32_t idval = ip->stacks.stack[IDVAL]->top;
    uint32_t idtxt = ip->stacks.stack[IDTXT]->top;
    std::string out = capture_stdout([&] { run("a = %1; evinner(2) + 0", {1}); });
    EXPECT_NE(out.find("error 127"), std::string::npos) << out;
    EXPECT_NE(ip->stacks.held_type, Inttyp);
    EXPECT_EQ(ip->driver.error, 0);
    EXPECT_EQ(ip->stacks.stack[FRAMES]->top, 0u);
    EXPECT_EQ(ip->stacks.stack[PREFRAM]->top, 0u);
    EXPECT_EQ(ip->stacks.stack[HASHADR]->top, 0u);
    EXPECT_EQ(ip->stacks.stack[IDVAL]->top, idval);
    EXPECT_EQ(ip->stacks.stack[IDTXT]->top, idtxt);
    for (const char* local : {"a", "b", "c"}) {
        for (int depth : {2, 3}) {
            char name[2 + kMaxNameLength + 1];
            make_prefixed_name(name, depth, local);
            EXPECT_FALSE(local_exists(ip, name)) << local << " at depth " << depth;
        }
    }
}

}  // namespace
