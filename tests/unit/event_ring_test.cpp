// The event ring of an interpreter that is not the main one (as the GL
// thread's is): queued user calls run one at a time, oldest first, with the
// recorded values as their arguments; records wrap around the ends of the
// word and data areas; dropped and refused records give their references
// back; nothing queued is ever overwritten.
#include "core/event_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/evaluator.h"
#include "core/interpreter.h"
#include "core/startup.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

class EventRing : public ::testing::Test {
protected:
    Interpreter* main_ip = test_interpreter();
    Interpreter* ip = nullptr;
    std::vector<std::string> globals;

    void SetUp() override {
        ip = create_interpreter(new Interpreter, false, -1);
        init_interpreter(ip, false);
    }
    void TearDown() override {
        destroy_interpreter(ip);
        delete ip;
        for (const std::string& name : globals) {
            SymbolReference r = find_global_in_module(main_ip, name.c_str(), false, true);
            if (!found(r)) continue;
            SymbolEntry& e = symbol_entry(main_ip, r);
            if (e.type) release_value(e.type, symbol_value(main_ip, r));
            e.type = 0;
        }
        main_ip->driver.error = 0;
    }

    // A top-level variable holding a String (the callback's name).
    void set_global(const char* name, int type, const void* value) {
        globals.push_back(name);
        SymbolReference r;
        ASSERT_TRUE(top_level_target(main_ip, name, false, &r));
        store_variable(main_ip, r, type, static_cast<const unsigned char*>(value), false);
        ASSERT_EQ(main_ip->driver.error, 0);
    }
    void set_function(const char* name, const char* text) {
        StringHeader* s = make_string(text, main_ip);
        set_global(name, Stringtyp, &s);
    }

    Driver& d() { return ip->driver; }

    int queue_ints(const char* name, std::initializer_list<int32_t> values) {
        open_event_record(d());
        for (int32_t v : values) push_event_value(d(), Inttyp, &v);
        return queue_event_callback(d(), name);
    }
    void push_string(StringHeader* s) {
        retain_string(s);
        push_event_value(d(), Stringtyp, &s);
    }

    // Runs the oldest record; the function's value as an Int (held value).
    int32_t run_one() {
        run_queued_event(d());
        EXPECT_EQ(d().event_call, 0);
        EXPECT_EQ(ip->stacks.held_type, Inttyp);
        int32_t v = 0;
        std::memcpy(&v, ip->stacks.held_value, 4);
        return v;
    }
};

// Encodes the argument count and up to three Int arguments in one number.
constexpr const char* kEncode = "pars() * 1000000 + (pars() > 0 ? %1 * 10000 : 0) + "
                                "(pars() > 1 ? %2 * 100 : 0) + (pars() > 2 ? %3 : 0)";

TEST_F(EventRing, QueuedCallsRunOldestFirstWithTheirArguments) {
    set_function("ringenc", kEncode);
    EXPECT_GE(queue_ints("ringenc", {1, 2, 3, 4}), 0);
    EXPECT_GE(queue_ints("ringenc", {5}), 0);
    EXPECT_GE(queue_ints("ringenc", {}), 0);
    EXPECT_EQ(queued_event_count(d()), 3);

    EXPECT_EQ(run_one(), 4010203);
    EXPECT_EQ(queued_event_count(d()), 2);
    EXPECT_EQ(run_one(), 1050000);
    EXPECT_EQ(run_one(), 0);
    EXPECT_EQ(queued_event_count(d()), 0);

    // An empty ring runs nothing and leaves the last result alone.
    run_queued_event(d());
    EXPECT_EQ(ip->stacks.held_type, Inttyp);
    EXPECT_EQ(d().event_data_held, 0);
}

TEST_F(EventRing, RecordsWrapAtTheEndsOfTheWordAndDataAreas) {
    set_function("ringenc", kEncode);
    // An empty ring whose indices stand just before both ends: the function
    // and count words take the last two word slots, the values continue at
    // word 0; the second value no longer fits before the data area's end
    // and starts over at offset 0.
    d().event_read = d().event_write = kEventWords - 2;
    d().event_offset = kEventData - 4;
    int slot = queue_ints("ringenc", {7, 8, 9});
    EXPECT_EQ(slot, kEventWords - 2);
    EXPECT_EQ(d().event_write, 6);
    EXPECT_EQ(d().event_offset, 8);
    EXPECT_EQ(run_one(), 3070809);
    EXPECT_EQ(d().event_read, d().event_write);
    EXPECT_EQ(d().event_data_held, 0);
}

TEST_F(EventRing, AStringVariableIsRequiredAndADroppedRecordGivesItsValuesBack) {
    set_function("ringenc", kEncode);
    int32_t seven = 7;
    set_global("ringnotfn", Inttyp, &seven);
    StringHeader* payload = make_string("payload", main_ip);

    EXPECT_GE(queue_ints("ringenc", {1}), 0);
    int32_t write_before = d().event_write;
    int32_t offset_before = d().event_offset;

    std::string out = capture_stdout([&] {
        open_event_record(d());
        int32_t v = 5;
        push_event_value(d(), Inttyp, &v);
        push_string(payload);
        EXPECT_EQ(queue_event_callback(d(), "ringnotfn"), -1);
    });
    EXPECT_NE(out.find("work thread -1; error 405:"), std::string::npos) << out;
    EXPECT_NE(out.find("ringnotfn"), std::string::npos) << out;
    EXPECT_EQ(d().error, 405);
    EXPECT_EQ(payload->refcount, 1);
    EXPECT_EQ(queued_event_count(d()), 1);
    EXPECT_EQ(d().event_write, write_before);
    EXPECT_EQ(d().event_offset, offset_before);

    // A name that was never bound is dropped the same way; a good name
    // queues its record while the error is still pending.
    capture_stdout([&] { EXPECT_EQ(queue_ints("ringnosuchname", {3}), -1); });
    EXPECT_EQ(queued_event_count(d()), 1);
    EXPECT_GE(queue_ints("ringenc", {2, 3}), 0);
    EXPECT_EQ(queued_event_count(d()), 2);

    // The pending error does not stop the next call, and the earlier record
    // kept its values.
    EXPECT_EQ(run_one(), 1010000);
    EXPECT_EQ(d().error, 0);
    EXPECT_EQ(run_one(), 2020300);
    release_string_header(payload);
}

TEST_F(EventRing, AQueuedRecordKeepsItsFunctionUntilItRuns) {
    set_function("ringfn", "%1 * 2");
    StringHeader* first = string_value(symbol_value(main_ip, find_global_in_module(main_ip, "ringfn", false, true)));
    EXPECT_GE(queue_ints("ringfn", {21}), 0);
    EXPECT_EQ(first->refcount, 2);
    retain_string(first);  // watch it
    set_function("ringfn", "%1 * 3");  // the variable lets go of the first String
    EXPECT_EQ(first->refcount, 2);
    EXPECT_EQ(run_one(), 42);
    EXPECT_EQ(first->refcount, 1);
    release_string_header(first);
}

TEST_F(EventRing, HandleValuesReachTheCallAndAreReleasedAfterIt) {
    set_function("ringlen", "length(%1) * 100 + pars()");
    StringHeader* s = make_string("abcde", main_ip);
    open_event_record(d());
    push_string(s);
    ASSERT_GE(queue_event_callback(d(), "ringlen"), 0);
    EXPECT_EQ(s->refcount, 2);
    EXPECT_EQ(run_one(), 501);
    EXPECT_EQ(s->refcount, 1);
    release_string_header(s);
}

TEST_F(EventRing, AnErrorInsideAQueuedCallEndsOnlyThatCall) {
    set_function("ringbad", "%1 + ringnosuchvariable");
    set_function("ringenc", kEncode);
    EXPECT_GE(queue_ints("ringbad", {1}), 0);
    EXPECT_GE(queue_ints("ringenc", {2}), 0);
    std::string out = capture_stdout([&] { run_queued_event(d()); });
    EXPECT_NE(out.find("work thread -1; error 127:"), std::string::npos) << out;
    EXPECT_EQ(d().event_call, 0);
    EXPECT_EQ(d().call_depth, 1);
    EXPECT_EQ(run_one(), 1020000);
}

// Floods the ring between two runs: records that would overwrite ones not
// yet run are refused; the accepted ones all run, in order and intact, and
// every reference comes back.
TEST_F(EventRing, FloodingPastCapacityRefusesNewRecordsAndLeaksNothing) {
    set_function("ringfirst", "pars() * 1000000 + %1");
    StringHeader* s = make_string("held by the ring", main_ip);
    // The largest plain value type fills the data area long before the words.
    int big = 0;
    for (int t = 1; t <= type_table.count; ++t)
        if (!type_record(t).release && (!big || type_size(t) > type_size(big))) big = t;
    ASSERT_GT(type_size(big), 40);
    std::vector<unsigned char> zeros(static_cast<size_t>(type_size(big)), 0);

    struct Case {
        const char* name;
        bool data_bound;
    };
    for (Case c : {Case{"words", false}, Case{"data", true}}) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> accepted;
        for (int32_t i = 0; i < 5000; ++i) {
            open_event_record(d());
            push_event_value(d(), Inttyp, &i);
            push_string(s);
            if (c.data_bound) push_event_value(d(), big, zeros.data());
            if (queue_event_callback(d(), "ringfirst") >= 0) accepted.push_back(i);
        }
        ASSERT_FALSE(accepted.empty());
        if (c.data_bound)
            EXPECT_LT(static_cast<int>(accepted.size()), (kEventWords - 1) / 8);  // not the words' limit
        else
            EXPECT_EQ(static_cast<int>(accepted.size()), (kEventWords - 1) / 6);
        EXPECT_LT(accepted.size(), 5000u);
        EXPECT_EQ(queued_event_count(d()), static_cast<int>(accepted.size()));
        // Only the accepted records hold the String.
        EXPECT_EQ(s->refcount, 1 + static_cast<int>(accepted.size()));
        for (int32_t i : accepted) {
            EXPECT_EQ(run_one(), (c.data_bound ? 3000000 : 2000000) + i);
        }
        EXPECT_EQ(queued_event_count(d()), 0);
        EXPECT_EQ(s->refcount, 1);
        EXPECT_EQ(d().event_data_held, 0);
    }
    release_string_header(s);
}

TEST_F(EventRing, EndingTheInterpreterReleasesRecordsNotYetRun) {
    set_function("ringenc", kEncode);
    StringHeader* s = make_string("pending", main_ip);
    for (int k = 0; k < 3; ++k) {
        open_event_record(d());
        push_string(s);
        ASSERT_GE(queue_event_callback(d(), "ringenc"), 0);
    }
    // And a record left open by a callback.
    open_event_record(d());
    push_string(s);
    EXPECT_EQ(s->refcount, 5);
    clear_event_ring(d());
    EXPECT_EQ(s->refcount, 1);
    EXPECT_EQ(queued_event_count(d()), 0);
    release_string_header(s);
}

}  // namespace
