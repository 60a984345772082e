// Work threads driven through their built-ins from interpreters of their own:
// a running thread is left alone by `end`, a finished one hands over its
// result (handle values with the right reference counts) and frees its slot,
// and several interpreter threads start and end work threads at once.
#include "core/threads.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/startup.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

// A built-in that blocks its caller until the test opens the gate, so that
// a work thread is known to be still running.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void set(bool v) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = v;
        }
        opened.notify_all();
    }
} gate;

void gate_builtin(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.opened.wait(lock, [] { return gate.open; });
    }
    int32_t one = 1;
    push_value(ip, Inttyp, &one);
}

// The arguments of one direct call of a built-in.
class Call {
public:
    Call& add(int type, const void* value) {
        std::array<unsigned char, 16> b{};
        std::memcpy(b.data(), value, static_cast<size_t>(type_size(type)));
        buffers_.push_back(b);
        types_.push_back(type);
        return *this;
    }
    Call& add_int(int32_t v) { return add(Inttyp, &v); }
    // A String made here; its reference goes to the callee.
    Call& add_string(const char* text, Interpreter* ip) {
        StringHeader* s = make_string(text, ip);
        return add(Stringtyp, &s);
    }
    // Calls fn and takes its result off the operand stack (type, bytes).
    int run(BuiltinFn fn, Interpreter* ip, unsigned char out[16]) {
        std::vector<ArgSlot> slots;
        for (size_t j = 0; j < types_.size(); ++j)
            slots.push_back(ArgSlot{static_cast<int16_t>(types_[j]), buffers_[j].data()});
        fn(static_cast<int>(slots.size()), slots.data(), nullptr, nullptr, nullptr, ip);
        StackSet& s = ip->stacks;
        if (ip->driver.error || operand_count(s) == 0) return 0;
        ValueDescriptor d = top_descriptor(s);
        std::memcpy(out, stack_address(s, OPAND, static_cast<uint32_t>(d.offset)), static_cast<size_t>(type_size(d.type)));
        s.stack[OPADR]->top -= 8;
        s.stack[OPAND]->top = static_cast<uint32_t>(d.offset) - 1;
        return d.type;
    }
    int32_t run_int(BuiltinFn fn, Interpreter* ip) {
        unsigned char out[16] = {};
        int type = run(fn, ip, out);
        EXPECT_EQ(type, Inttyp);
        return read_int(out);
    }

private:
    std::vector<std::array<unsigned char, 16>> buffers_;
    std::vector<int> types_;
};

int32_t start_thread(Interpreter* ip, const char* text, std::initializer_list<int32_t> args) {
    Call c;
    c.add_string(text, ip);
    for (int32_t a : args) c.add_int(a);
    return c.run_int(thread_builtin, ip);
}
bool is_ready(Interpreter* ip, int32_t slot) {
    unsigned char out[16] = {};
    EXPECT_EQ(Call().add_int(slot).run(isready_builtin, ip, out), Booltyp);
    return out[0] != 0;
}
void wait_ready(Interpreter* ip, int32_t slot) { ASSERT_TRUE(wait_until([&] { return is_ready(ip, slot); })); }
int32_t end_int(Interpreter* ip, int32_t slot) { return Call().add_int(slot).run_int(end_builtin, ip); }

std::vector<int32_t> threads_list(Interpreter* ip) {
    unsigned char out[16] = {};
    EXPECT_EQ(Call().run(threads_builtin, ip, out), Listtyp);
    std::vector<int32_t> slots;
    ListCell* head = list_value(out);
    for (ListCell* c = head; c; c = c->next) slots.push_back(read_int(cell_element(c)));
    release_cell(head);
    return slots;
}

class Threads : public ::testing::Test {
protected:
    Interpreter* ip = test_interpreter();

    static void SetUpTestSuite() {
        test_interpreter();
        define_function("threadtestgate", Inttyp, 0, 0, nullptr, gate_builtin, nullptr, TAG_NO_LIFT, 0);
    }
    void SetUp() override {
        ip->driver.error = 0;
        ASSERT_TRUE(live_thread_slots().empty());
    }
    void TearDown() override { EXPECT_TRUE(live_thread_slots().empty()); }
};

TEST_F(Threads, ARunningThreadIsLeftAloneAndAFinishedOneEndsWithItsResult) {
    gate.set(false);
    int32_t a = start_thread(ip, "threadtestgate() + %1 * %2", {6, 7});
    int32_t b = start_thread(ip, "%1 - %2", {10, 4});
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    wait_ready(ip, b);
    EXPECT_FALSE(is_ready(ip, a));
    EXPECT_EQ(threads_list(ip), (std::vector<int32_t>{1, 0}));

    // `end` on the running thread answers 0 at once and does not end it.
    EXPECT_EQ(end_int(ip, a), 0);
    EXPECT_EQ(threads_list(ip), (std::vector<int32_t>{1, 0}));

    EXPECT_EQ(end_int(ip, b), 6);
    EXPECT_EQ(threads_list(ip), (std::vector<int32_t>{0}));
    // The freed slot is the next thread's.
    int32_t c = start_thread(ip, "pars()", {1, 2, 3});
    EXPECT_EQ(c, 1);

    gate.set(true);
    wait_ready(ip, a);
    EXPECT_EQ(end_int(ip, a), 43);
    wait_ready(ip, c);
    EXPECT_EQ(end_int(ip, c), 3);

    // Slots that are empty or outside the list.
    for (int32_t slot : {-1, 0, 1, 2, 1000}) {
        SCOPED_TRACE(slot);
        EXPECT_FALSE(is_ready(ip, slot));
        EXPECT_EQ(end_int(ip, slot), 0);
    }
    EXPECT_TRUE(threads_list(ip).empty());
}

TEST_F(Threads, HandleValuesCrossBetweenInterpretersWithTheirReferences) {
    StringHeader* s = make_string("shared", ip);
    retain_string(s);  // the call takes one reference
    Call c;
    c.add_string("%1", ip);
    c.add(Stringtyp, &s);
    int32_t slot = c.run_int(thread_builtin, ip);
    wait_ready(ip, slot);
    // Held by the thread's interpreter as its result, and by us.
    EXPECT_EQ(s->refcount, 2);
    unsigned char out[16] = {};
    ASSERT_EQ(Call().add_int(slot).run(end_builtin, ip, out), Stringtyp);
    EXPECT_EQ(string_value(out), s);
    // The thread's interpreter is gone: the result's reference and ours.
    EXPECT_EQ(s->refcount, 2);
    release_string_header(string_value(out));
    EXPECT_EQ(s->refcount, 1);
    release_string_header(s);

    // A String made on the work thread outlives its interpreter.
    Call m;
    m.add_string("\"made \" # \"there\"", ip);
    slot = m.run_int(thread_builtin, ip);
    wait_ready(ip, slot);
    ASSERT_EQ(Call().add_int(slot).run(end_builtin, ip, out), Stringtyp);
    StringHeader* made = string_value(out);
    EXPECT_EQ(made->refcount, 1);
    char text[32];
    string_to_buffer(text, made, 31);
    EXPECT_STREQ(text, "made there");
    release_string_header(made);
}

TEST_F(Threads, ANullResultOrAnErrorEndsWithZeroAndFreesTheSlot) {
    struct Case {
        const char* text;
        bool error;
    };
    for (Case c : {Case{"", false}, Case{"%1 + threadtestnosuchname", true}}) {
        SCOPED_TRACE(c.text);
        int32_t slot = -1;
        std::string out = capture_stdout([&] {
            slot = start_thread(ip, c.text, {1});
            wait_ready(ip, slot);
        });
        EXPECT_EQ(out.find("work thread 0; error 127:") != std::string::npos, c.error) << out;
        EXPECT_EQ(threads_list(ip), (std::vector<int32_t>{slot}));
        EXPECT_EQ(end_int(ip, slot), 0);
        EXPECT_TRUE(threads_list(ip).empty());
    }
}

// Interpreter threads that start and end work threads at the same time:
// the slot list is shared by all of them.
TEST_F(Threads, SeveralInterpretersStartAndEndThreadsAtOnce) {
    constexpr int kClients = 4;
    constexpr int kRounds = 15;
    std::vector<std::thread> clients;
    std::vector<int> failures(kClients, 0);
    for (int k = 0; k < kClients; ++k) {
        clients.emplace_back([k, &failures] {
            Interpreter* own = create_interpreter(new Interpreter, false, -1);
            init_interpreter(own, false);
            for (int r = 0; r < kRounds; ++r) {
                // Results are never 0, which `end` answers until a thread has finished.
                int32_t a = start_thread(own, "%1 * 1000 + %2 + 1", {k, r});
                int32_t b = start_thread(own, "%1 * 1000 + %2 + 501", {k, r});
                for (int32_t slot : {a, b}) {
                    int32_t v = 0;
                    wait_until([&] { return (v = end_int(own, slot)) != 0; });
                    if (v != k * 1000 + r + (slot == b ? 501 : 1)) failures[static_cast<size_t>(k)] += 1;
                }
            }
            destroy_interpreter(own);
            delete own;
        });
    }
    for (std::thread& t : clients) t.join();
    for (int k = 0; k < kClients; ++k) EXPECT_EQ(failures[static_cast<size_t>(k)], 0) << "client " << k;
}

}  // namespace
