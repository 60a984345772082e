// Many work threads at once on the shared parts of the system: each kind of
// work runs on several threads together and must give the result it gives
// alone. Run under ThreadSanitizer by ./test.sh, where any race fails the
// test; later subsystems add their threaded kinds of work to the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/base_types.h"
#include "core/event_ring.h"
#include "core/frames.h"
#include "core/interpreter.h"
#include "core/strings.h"
#include "core/threads.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

// A value (type and bytes); type 0 for none.
struct Value {
    int type = 0;
    unsigned char bytes[16] = {};
};

// The value of a text called on ip with the given arguments (each passed
// with a reference of its own), as a work thread runs its function.
Value run_text(Interpreter* ip, const char* text, const std::vector<Value>& args = {}) {
    reset_test_stacks(ip);
    StackSet& s = ip->stacks;
    if (s.held_type > 0) release_value(s.held_type, s.held_value);
    s.held_type = -1;
    for (const Value& a : args) {
        Value copy = a;
        retain_value(copy.type, copy.bytes);
        push_value(ip, copy.type, copy.bytes);
    }
    StringHeader* f = make_string(text, ip);
    ip->driver.event_call = 1;
    start_event_call(ip, f, static_cast<int>(args.size()));
    release_string_header(f);
    run_event_call(ip->driver);
    Value v;
    if (s.held_type > 0) {
        v.type = s.held_type;
        std::memcpy(v.bytes, s.held_value, static_cast<size_t>(type_size(v.type)));
        retain_value(v.type, v.bytes);
    }
    return v;
}

// Runs a built-in with Int / String arguments and returns its value.
Value call(BuiltinFn fn, Interpreter* ip, std::vector<ArgSlot> args) {
    reset_test_stacks(ip);
    fn(static_cast<int>(args.size()), args.data(), nullptr, nullptr, nullptr, ip);
    Value v;
    StackSet& s = ip->stacks;
    if (ip->driver.error || operand_count(s) == 0) return v;
    ValueDescriptor d = top_descriptor(s);
    v.type = d.type;
    std::memcpy(v.bytes, stack_address(s, OPAND, static_cast<uint32_t>(d.offset)), static_cast<size_t>(type_size(d.type)));
    s.stack[OPADR]->top -= 8;
    s.stack[OPAND]->top = static_cast<uint32_t>(d.offset) - 1;
    return v;
}

int32_t start(Interpreter* ip, const char* function, std::vector<Value> args) {
    StringHeader* f = make_string(function, ip);
    unsigned char fb[8];
    std::memcpy(fb, &f, 8);
    std::vector<ArgSlot> slots{{static_cast<int16_t>(Stringtyp), fb}};
    for (Value& a : args) {
        retain_value(a.type, a.bytes);  // the thread's own reference
        slots.push_back({static_cast<int16_t>(a.type), a.bytes});
    }
    Value v = call(thread_builtin, ip, slots);
    EXPECT_EQ(v.type, Inttyp);
    return read_int(v.bytes);
}

bool ready(Interpreter* ip, int32_t slot) {
    unsigned char b[4];
    write_int(b, slot);
    return call(isready_builtin, ip, {{static_cast<int16_t>(Inttyp), b}}).bytes[0] != 0;
}

Value end(Interpreter* ip, int32_t slot) {
    for (int i = 0; i < 600000 && !ready(ip, slot); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unsigned char b[4];
    write_int(b, slot);
    return call(end_builtin, ip, {{static_cast<int16_t>(Inttyp), b}});
}

// The process's working directory for the lifetime of the object: a fresh
// empty one, so that files (the error messages among them) are found only
// along the search lists.
struct EmptyWorkingDirectory {
    std::string old_dir, dir;
    EmptyWorkingDirectory() {
        char* cwd = getcwd(nullptr, 0);
        old_dir = cwd;
        std::free(cwd);
        char pattern[] = "/tmp/zqthreadsXXXXXX";
        dir = mkdtemp(pattern);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~EmptyWorkingDirectory() {
        EXPECT_EQ(chdir(old_dir.c_str()), 0);
        rmdir(dir.c_str());
    }
};

std::string text_of(const Value& v) {
    char* flat = flatten_string(string_value(v.bytes));
    std::string text = flat ? flat : "";
    std::free(flat);
    return text;
}

struct Work {
    const char* what;
    // Run on each thread with the arguments (Int n, the shared Map).
    const char* function;
    int32_t n;
};

const Work kWork[] = {
    {"an error read from the message file", "%1 + nosuch", 1},
    {"deep copies of nested Lists", "c = &&[1, 2, [3, 4], 5, 6, [7], 8, 9]; %1 > 1 ? self()(%1 - 1) : length(c) + c ' 2 ' 1",
     3000},
    // A Map node is not evaluated on two threads at once: each thread
    // evaluates copies of the shared one.
    {"copies of one shared Map evaluated", "x = evalmap(&&%2 + %1); %1 > 1 ? self()(%1 - 1, %2) : x", 300},
    {"3D and 2D transforms, powers, exp and log",
     "x = det(scale(2, real3(1,2,3) |+ real3(2,3,4)) ^ 2.5) * det(rotate(0.3, real3(1,2,3) |+ real3(2,3,4)) ^ 0.5 * "
     "exp(log(scale(3, real3(0,0,0))))) + det(transf(1.0, 2.0, 0.5, 0.25, 3.0, 1.0) * "
     "transf(0.5, 0.0, 1.0, 2.0, 1.0, 3.0)); %1 > 1 ? self()(%1 - 1) : x",
     200},
    {"Map text and Strings from the shared tables",
     "x = String(sin(m1() * 3 + %1) - real3(1, 2, 3) ' 0); %1 > 1 ? self()(%1 - 1) : x", 300},
};

TEST(ThreadConcurrency, SixteenThreadsAtOnceGiveTheResultsOfOne) {
    Interpreter* ip = test_interpreter();
    EmptyWorkingDirectory cwd;
    Value shared = run_text(ip, "m1() * 2 + 5");
    ASSERT_EQ(shared.type, Maptyp);
    auto args = [&](const Work& w) {
        Value n;
        n.type = Inttyp;
        write_int(n.bytes, w.n);
        return std::vector<Value>{n, shared};
    };

    // Each kind alone on the main thread first.
    std::vector<Value> alone;
    std::string alone_out = capture_stdout([&] {
        for (const Work& w : kWork) alone.push_back(run_text(ip, w.function, args(w)));
    });
    EXPECT_NE(alone_out.find("error 127: name not defined or without a value: nosuch"), std::string::npos) << alone_out;
    EXPECT_EQ(alone[0].type, 0);
    const int want_types[] = {0, Inttyp, Realtyp, Realtyp, Stringtyp};
    for (size_t k = 0; k < alone.size(); ++k) EXPECT_EQ(alone[k].type, want_types[k]) << kWork[k].what << alone_out;

    constexpr int kThreads = 16;
    constexpr int kKinds = static_cast<int>(sizeof kWork / sizeof kWork[0]);
    std::vector<Value> got(kThreads);
    std::string out = capture_stdout([&] {
        std::vector<int32_t> slots;
        for (int i = 0; i < kThreads; ++i) slots.push_back(start(ip, kWork[i % kKinds].function, args(kWork[i % kKinds])));
        for (int i = 0; i < kThreads; ++i) got[i] = end(ip, slots[i]);
    });
    int errors = 0;
    for (size_t p = 0; (p = out.find("error 127: name not defined or without a value: nosuch", p)) != std::string::npos; ++p)
        ++errors;
    EXPECT_EQ(errors, (kThreads + kKinds - 1) / kKinds) << out;
    for (int i = 0; i < kThreads; ++i) {
        const Work& w = kWork[i % kKinds];
        const Value& want = alone[static_cast<size_t>(i % kKinds)];
        if (want.type == 0) {
            // A call that ended in error: `end` gives Int 0.
            EXPECT_EQ(got[i].type, Inttyp) << w.what;
            EXPECT_EQ(read_int(got[i].bytes), 0) << w.what;
            continue;
        }
        ASSERT_EQ(got[i].type, want.type) << w.what;
        if (want.type == Stringtyp) {
            EXPECT_EQ(text_of(got[i]), text_of(want)) << w.what;
        } else {
            EXPECT_EQ(std::memcmp(got[i].bytes, want.bytes, static_cast<size_t>(type_size(want.type))), 0) << w.what;
        }
    }
    for (int i = 0; i < kThreads; ++i) release_value(got[i].type, got[i].bytes);
    for (Value& v : alone) release_value(v.type, v.bytes);
    EXPECT_TRUE(live_thread_slots().empty());
    release_value(shared.type, shared.bytes);
    reset_test_stacks(ip);
    StackSet& s = ip->stacks;
    if (s.held_type > 0) release_value(s.held_type, s.held_value);
    s.held_type = -1;
}

}  // namespace
