// A global read on one thread while another thread assigns it: whatever a
// reader takes must be a whole, live value with a reference of its own,
// never memory that the assignment has just released. Run under
// ThreadSanitizer by ./test.sh (the name holds "Thread"), and under ASan,
// where a read that retains too late shows as a use after free.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "core/evaluator.h"
#include "core/interpreter.h"
#include "core/stacks.h"
#include "core/startup.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

std::string text_of(const StringHeader* s) {
    char* flat = flatten_string(s);
    std::string text = flat ? flat : "";
    std::free(flat);
    return text;
}

// The topmost operand of ip, taken off its stacks (the reference moves to
// the caller); null unless it is a String.
StringHeader* pop_string(Interpreter* ip) {
    StackSet& s = ip->stacks;
    if (operand_count(s) == 0) return nullptr;
    ValueDescriptor d = top_descriptor(s);
    unsigned char* bytes = stack_address(s, OPAND, static_cast<uint32_t>(d.offset));
    StringHeader* out = d.type == Stringtyp ? string_value(bytes) : nullptr;
    if (d.type != Stringtyp) release_value(d.type, bytes);
    s.stack[OPADR]->top -= 8;
    s.stack[OPAND]->top = static_cast<uint32_t>(d.offset) - 1;
    return out;
}

// A new Operator value around a new String (as `operator(text, 5)` makes it).
UserOperator* new_operator(const char* text, Interpreter* ip) {
    UserOperator* op = static_cast<UserOperator*>(std::calloc(1, sizeof(UserOperator)));
    op->refcount = 1;
    op->function = make_string(text, ip);
    op->priority = 5;
    return op;
}

struct Reader {
    const char* what;
    const char* name;  // the global, one or two characters for an operator
    bool is_operator;
    // Reads the global on the reading interpreter: its String with a
    // reference of its own, or null.
    StringHeader* (*read)(Interpreter* ip, SymbolReference r, const char* name);
};

const Reader kReaders[] = {
    {"a name in an expression", "gread", false,
     [](Interpreter* ip, SymbolReference r, const char* name) {
         push_variable_value(ip, r, name);
         return pop_string(ip);
     }},
    {"a callback queued by name", "gcallback", false,
     [](Interpreter* ip, SymbolReference, const char* name) { return lookup_string_variable(ip, name); }},
    {"a user operator's text", "+~", true,
     [](Interpreter* ip, SymbolReference, const char* name) {
         int32_t priority = 0;
         StringHeader* f = nullptr;
         return find_user_operator(ip, name, &priority, &f) ? f : nullptr;
     }},
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.what; }

class GlobalReadThread : public testing::TestWithParam<Reader> {
protected:
    Interpreter* main_ip = test_interpreter();
    Interpreter* reader = nullptr;

    void SetUp() override {
        reader = create_interpreter(new Interpreter, false, 3);
        init_interpreter(reader, false);
    }
    void TearDown() override {
        destroy_interpreter(reader);
        delete reader;
        main_ip->driver.error = 0;
    }
};

TEST_P(GlobalReadThread, ReadsWhileAnotherThreadAssignsGetLiveValues) {
    const Reader& r = GetParam();
    const char* kText = "%1 > 0 ? f(%1 - 1) : 0";
    SymbolReference ref;
    ASSERT_TRUE(top_level_target(main_ip, r.name, false, &ref));
    auto assign = [&]() {
        if (r.is_operator) {
            UserOperator* op = new_operator(kText, main_ip);
            store_variable(main_ip, ref, Operatortyp, reinterpret_cast<unsigned char*>(&op), false);
        } else {
            StringHeader* s = make_string(kText, main_ip);
            store_variable(main_ip, ref, Stringtyp, reinterpret_cast<unsigned char*>(&s), false);
        }
    };
    assign();
    ASSERT_EQ(main_ip->driver.error, 0);

    constexpr int kRounds = 20000;
    int bad = 0;
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) assign();
    });
    std::thread reading([&] {
        for (int i = 0; i < kRounds; ++i) {
            reset_test_stacks(reader);
            StringHeader* s = r.read(reader, ref, r.name);
            if (!s || text_of(s) != kText) ++bad;
            release_string_header(s);
        }
    });
    writer.join();
    reading.join();
    EXPECT_EQ(bad, 0) << r.what;
    EXPECT_EQ(reader->driver.error, 0) << r.what;
    EXPECT_EQ(main_ip->driver.error, 0) << r.what;
    release_value(r.is_operator ? Operatortyp : Stringtyp, symbol_value(main_ip, ref));
    symbol_entry(main_ip, ref).type = 0;
}

INSTANTIATE_TEST_SUITE_P(Readers, GlobalReadThread, testing::ValuesIn(kReaders),
                         [](const testing::TestParamInfo<Reader>& info) {
                             return std::string(info.param.is_operator ? "Operator" : info.param.name);
                         });

// Two threads giving a new global its first value at once: one binds it, the
// other's value is stored over it as into any variable, and neither is lost
// nor leaks (both Strings are live until the last store releases the first).
TEST(GlobalFirstBindThread, TwoFirstStoresAtOnceKeepOneValue) {
    Interpreter* main_ip = test_interpreter();
    Interpreter* other = create_interpreter(new Interpreter, false, 4);
    init_interpreter(other, false);
    for (int round = 0; round < 200; ++round) {
        std::string name = "gfirst" + std::to_string(round);
        SymbolReference ref;
        ASSERT_TRUE(top_level_target(main_ip, name.c_str(), false, &ref));
        StringHeader* a = make_string("a", main_ip);
        StringHeader* b = make_string("b", main_ip);
        retain_string(a);
        retain_string(b);
        std::thread ta([&] { store_variable(main_ip, ref, Stringtyp, reinterpret_cast<unsigned char*>(&a), false); });
        std::thread tb([&] { store_variable(other, ref, Stringtyp, reinterpret_cast<unsigned char*>(&b), false); });
        ta.join();
        tb.join();
        ASSERT_EQ(global_value_type(main_ip, ref), Stringtyp);
        // The one stored last is in the variable; the other was released by it.
        StringHeader* held = string_value(symbol_value(main_ip, ref));
        ASSERT_TRUE(held == a || held == b);
        EXPECT_EQ(a->refcount + b->refcount, 3) << name;
        release_string_header(a);
        release_string_header(b);
        // The global gives its value back, so that nothing outlives the test.
        release_value(Stringtyp, symbol_value(main_ip, ref));
        symbol_entry(main_ip, ref).type = 0;
    }
    EXPECT_EQ(main_ip->driver.error, 0);
    EXPECT_EQ(other->driver.error, 0);
    destroy_interpreter(other);
    delete other;
}

}  // namespace
