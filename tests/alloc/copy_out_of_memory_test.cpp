// `&` and `&&` with memory running out at each allocation in turn: every
// attempt either gives the whole copy or error 154 with nothing pushed; the
// original keeps its cells, values and reference counts, and the half-made
// copy is released (the sanitizer build's leak check sees what is not).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "alloc_limit.h"
#include "core/base_types.h"
#include "core/builtins.h"
#include "core/event_ring.h"
#include "core/frames.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/strings.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "../unit/test_support.h"

namespace {

// The value of a text run as a call of its own, with one reference for the
// caller.
void run_text(Interpreter* ip, const char* text, int* type, unsigned char* value) {
    reset_test_stacks(ip);
    StackSet& s = ip->stacks;
    if (s.held_type > 0) release_value(s.held_type, s.held_value);
    s.held_type = -1;
    StringHeader* f = make_string(text, ip);
    ip->driver.event_call = 1;
    start_event_call(ip, f, 0);
    release_string_header(f);
    run_event_call(ip->driver);
    *type = s.held_type;
    if (*type > 0) {
        std::memcpy(value, s.held_value, static_cast<size_t>(type_size(*type)));
        retain_value(*type, value);
    }
}

// The shape and contents of a value, with the reference counts of the cells
// and Strings it holds (a Map shows its node's count).
std::string describe(int type, const unsigned char* value, int depth = 0) {
    if (depth > 8) return "...";
    if (type == Inttyp) return std::to_string(read_int(value));
    if (type == Stringtyp) {
        StringHeader* s = string_value(value);
        char* flat = flatten_string(s);
        std::string d = std::string("\"") + (flat ? flat : "") + "\"#" + std::to_string(s->refcount);
        std::free(flat);
        return d;
    }
    if (type == Real3typ) {
        Real3 v;
        std::memcpy(&v, value, sizeof v);
        return "real3(" + std::to_string(v.x) + "," + std::to_string(v.y) + "," + std::to_string(v.z) + ")";
    }
    if (type == Maptyp) return "map#" + std::to_string(map_node_of(value)->refcount);
    if (type == Listtyp) {
        std::string d = "[";
        for (ListCell* c = list_value(value); c; c = c->next) {
            d += describe(c->element_type, cell_element(c), depth + 1);
            d += (c->is_reference ? "&#" : "#") + std::to_string(c->refcount);
            if (c->next) d += ", ";
        }
        return d + "]";
    }
    return "type " + std::to_string(type);
}

struct CopyCase {
    const char* what;
    bool deep;
    const char* original;  // text giving the value to copy
};

const CopyCase kCases[] = {
    {"& of a List", false, "[1, [2, [3, 4]], \"text\", real3(1, 2, 3), 5, 6]"},
    {"&& of nested Lists, a String, a Real3 and a Map", true,
     "[1, [2, [3, 4]], \"text\", real3(1, 2, 3), m1() * 2 + 5, [5, 6], 7, 8]"},
    {"&& of a List with a reference into itself", true, "a = [1, 2, [3]]; b = [a, setref([a])]; b"},
    {"&& of a Map", true, "sin(m1()) * 2 + m1()"},
};

TEST(CopyOutOfMemory, EveryAllocationFailingInTurnGivesTheCopyOr154) {
    Interpreter* ip = test_interpreter();
    for (const CopyCase& c : kCases) {
        SCOPED_TRACE(c.what);
        int type = 0;
        unsigned char original[16] = {};
        run_text(ip, c.original, &type, original);
        ASSERT_GT(type, 0);
        const std::string before = describe(type, original);
        OperatorHead* op = find_operator(ip, true, '&', c.deep ? '&' : ' ');
        ASSERT_NE(op, nullptr);
        BuiltinFn handler = op->first->handler;

        bool failed = false, copied = false;
        for (long limit = 0; limit < 10000 && !copied; ++limit) {
            reset_test_stacks(ip);
            retain_value(type, original);  // the handler's own reference
            unsigned char arg[16];
            std::memcpy(arg, original, sizeof arg);
            ArgSlot slot{static_cast<int16_t>(type), arg};
            std::string out = capture_stdout([&] {
                allocations_left = limit;
                handler(1, &slot, nullptr, nullptr, nullptr, ip);
                allocations_left = -1;
            });
            StackSet& s = ip->stacks;
            if (ip->driver.error) {
                failed = true;
                EXPECT_EQ(ip->driver.error, 154) << "limit " << limit << ": " << out;
                EXPECT_EQ(operand_count(s), 0) << "limit " << limit;
            } else {
                copied = true;
                ASSERT_EQ(operand_count(s), 1);
                ValueDescriptor d = top_descriptor(s);
                unsigned char* copy = stack_address(s, OPAND, static_cast<uint32_t>(d.offset));
                EXPECT_EQ(d.type, type);
                EXPECT_NE(std::memcmp(copy, original, 8), 0) << "a new value";
                release_value(d.type, copy);
            }
            EXPECT_EQ(describe(type, original), before) << "limit " << limit;
        }
        EXPECT_TRUE(failed);
        EXPECT_TRUE(copied);
        release_value(type, original);
    }
    reset_test_stacks(ip);
}

// A deep copy refused part-way for depth is not pushed either: the half-made
// copy goes (the sanitizer build's leak check sees it if not), the original
// stays.
TEST(CopyOutOfMemory, DeepCopyRefusedForDepthLeavesNothing) {
    Interpreter* ip = test_interpreter();
    reset_test_stacks(ip);
    ListCell* nested = nullptr;
    for (int i = 0; i < 10100; ++i) {
        unsigned char b[8];
        std::memcpy(b, &nested, 8);
        nested = new_list_cell(Listtyp, b, nullptr, ip);
        ASSERT_NE(nested, nullptr);
    }
    unsigned char arg[16] = {};
    std::memcpy(arg, &nested, 8);
    retain_value(Listtyp, arg);
    ArgSlot slot{static_cast<int16_t>(Listtyp), arg};
    OperatorHead* op = find_operator(ip, true, '&', '&');
    ASSERT_NE(op, nullptr);
    std::string out = capture_stdout([&] { op->first->handler(1, &slot, nullptr, nullptr, nullptr, ip); });
    EXPECT_EQ(ip->driver.error, 228) << out;
    EXPECT_EQ(operand_count(ip->stacks), 0);
    EXPECT_EQ(nested->refcount, 1);
    release_cell(nested);
    reset_test_stacks(ip);
}

}  // namespace
