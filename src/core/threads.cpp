#include "core/threads.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/event_ring.h"
#include "core/frames.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/startup.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "core/typetable.h"

namespace {

constexpr int kCannotStartThread = 451;

// One work thread: the user function it runs, its interpreter and the flags
// through which it ends. `finished` is set once by the thread when its call
// is over (release) and read by any interpreter (acquire), so whoever sees
// it set also sees the result the thread left in its interpreter. The thread
// then sleeps until `end` sets may_end.
struct ZQThread {
    StringHeader* function = nullptr;  // one reference
    std::thread thread;
    Interpreter* interpreter = nullptr;  // made on the thread
    int32_t slot = 0;
    std::atomic<unsigned char> finished{0};
    bool may_end = false;  // guarded by mutex
    std::mutex mutex;
    std::condition_variable may_end_set;
    // The values passed to the function (their bytes and references, which
    // move onto the thread's stacks when the call starts).
    std::vector<int> types;
    std::vector<unsigned char> bytes;
};

// The slots of all existing work threads; an empty slot is null and is
// reused first. The list lives as long as the process: work threads may
// still run while it ends, so nothing here is ever destroyed.
struct SlotList {
    std::mutex mutex;
    std::vector<ZQThread*> slots;
};

SlotList& slot_list() {
    static SlotList* list = new SlotList;
    return *list;
}

// The first free slot from 0 up, else a new one at the end (the caller holds
// the list's mutex).
int32_t add_thread_slot(SlotList& list, ZQThread* t) {
    for (size_t i = 0; i < list.slots.size(); ++i) {
        if (!list.slots[i]) {
            list.slots[i] = t;
            return static_cast<int32_t>(i);
        }
    }
    list.slots.push_back(t);
    return static_cast<int32_t>(list.slots.size() - 1);
}

// The thread's call: its values become the arguments of f, and a normal
// return keeps f's value as the interpreter's held value.
void run_thread_call(ZQThread* t) {
    Interpreter* ip = t->interpreter;
    Driver& d = ip->driver;
    StackSet& s = ip->stacks;
    s.stack[OPADR]->base = 0;
    release_operands(s);
    s.stack[OPAND]->top = s.stack[OPAND]->base = 0;
    s.stack[OPADR]->top = s.stack[OPADR]->base = 0;
    size_t at = 0;
    for (int type : t->types) {
        unsigned char* value = t->bytes.data() + at;
        if (d.error)
            release_value(type, value);
        else
            push_value(s, type, value);
        at += static_cast<size_t>(type_size(type));
    }
    t->types.clear();
    t->bytes.clear();
    d.event_call = 1;
    if (!d.error) start_event_call(ip, t->function, static_cast<int>(operand_count(s)));
    // An error inside the call is printed with this thread's number; its
    // unwind ends the call without a held value.
    run_event_call(d);
}

void thread_body(ZQThread* t) {
    Interpreter* ip = create_interpreter(new Interpreter, false, t->slot);
    init_interpreter(ip, false);
    t->interpreter = ip;
    run_thread_call(t);
    t->finished.store(1, std::memory_order_release);
    std::unique_lock<std::mutex> lock(t->mutex);
    t->may_end_set.wait(lock, [t] { return t->may_end; });
}

// Lets a finished thread end and waits for it.
void finish_thread(ZQThread* t) {
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        t->may_end = true;
    }
    t->may_end_set.notify_one();
    if (t->thread.joinable()) t->thread.join();
}

// Frees what the record owns: the interpreter (which releases its held
// value), the function and any values that never reached the thread.
void destroy_zqthread(ZQThread* t) {
    if (t->interpreter) {
        destroy_interpreter(t->interpreter);
        delete t->interpreter;
    }
    size_t at = 0;
    for (int type : t->types) {
        release_value(type, t->bytes.data() + at);
        at += static_cast<size_t>(type_size(type));
    }
    release_string_header(t->function);
    delete t;
}

void push_int(Interpreter* ip, int32_t n) {
    unsigned char v[4];
    write_int(v, n);
    push_value(ip, Inttyp, v);
}

}  // namespace

void thread_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ZQThread* t = new (std::nothrow) ZQThread;
    if (t) {
        try {
            size_t total = 0;
            for (int j = 1; j < argc; ++j) total += static_cast<size_t>(type_size(args[j].type));
            t->bytes.resize(total);
            t->types.reserve(static_cast<size_t>(argc > 1 ? argc - 1 : 0));
        } catch (const std::bad_alloc&) {
            delete t;
            t = nullptr;
        }
    }
    if (!t) {
        for (int j = 0; j < argc; ++j) release_value(args[j].type, args[j].value);
        report_error(ip, 241);
        return;
    }
    // The record takes over the references of f and of the values.
    t->function = string_value(args[0].value);
    size_t at = 0;
    for (int j = 1; j < argc; ++j) {
        size_t size = static_cast<size_t>(type_size(args[j].type));
        std::memcpy(t->bytes.data() + at, args[j].value, size);
        t->types.push_back(args[j].type);
        at += size;
    }
    SlotList& list = slot_list();
    int32_t slot;
    std::string why;
    {
        // The thread starts under the lock, so that no `end` can see the
        // record before its thread object is in place.
        std::lock_guard<std::mutex> lock(list.mutex);
        slot = add_thread_slot(list, t);
        t->slot = slot;
        try {
            t->thread = std::thread(thread_body, t);
        } catch (const std::system_error& e) {
            // A process's thread limit, most often: said as such, not as
            // a lack of memory.
            list.slots[static_cast<size_t>(slot)] = nullptr;
            slot = -1;
            try {
                why = "work thread: " + e.code().message();
            } catch (const std::bad_alloc&) {
                why.clear();
            }
        }
    }
    if (slot < 0) {
        destroy_zqthread(t);
        report_error(ip, kCannotStartThread, why.empty() ? "work thread" : why.c_str());
        return;
    }
    push_int(ip, slot);
}

void isready_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    int32_t slot = read_int(args[0].value);
    unsigned char ready = 0;
    {
        SlotList& list = slot_list();
        std::lock_guard<std::mutex> lock(list.mutex);
        if (slot >= 0 && static_cast<size_t>(slot) < list.slots.size() && list.slots[static_cast<size_t>(slot)])
            ready = list.slots[static_cast<size_t>(slot)]->finished.load(std::memory_order_acquire);
    }
    push_value(ip, Booltyp, &ready);
}

void end_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    int32_t slot = read_int(args[0].value);
    ZQThread* t = nullptr;
    {
        SlotList& list = slot_list();
        std::lock_guard<std::mutex> lock(list.mutex);
        if (slot >= 0 && static_cast<size_t>(slot) < list.slots.size()) {
            ZQThread* candidate = list.slots[static_cast<size_t>(slot)];
            if (candidate && candidate->finished.load(std::memory_order_acquire)) {
                // Taken out under the lock: only one caller collects it.
                t = candidate;
                list.slots[static_cast<size_t>(slot)] = nullptr;
            }
        }
    }
    if (!t) {
        push_int(ip, 0);
        return;
    }
    StackSet& held = t->interpreter->stacks;
    if (held.held_type > 0 && !error_pending(ip)) {
        retain_value(held.held_type, held.held_value);
        push_value(ip, held.held_type, held.held_value);
    } else {
        push_int(ip, 0);
    }
    finish_thread(t);
    destroy_zqthread(t);
}

void threads_builtin(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* head = nullptr;
    {
        SlotList& list = slot_list();
        std::lock_guard<std::mutex> lock(list.mutex);
        for (size_t i = 0; i < list.slots.size(); ++i) {
            if (!list.slots[i]) continue;
            unsigned char v[4];
            write_int(v, static_cast<int32_t>(i));
            head = new_list_cell(Inttyp, v, head, ip);
            if (!head) return;  // 241 raised; the cells made so far are released
        }
    }
    push_list(ip, head);
}

std::vector<int> live_thread_slots() {
    std::vector<int> out;
    SlotList& list = slot_list();
    std::lock_guard<std::mutex> lock(list.mutex);
    for (size_t i = 0; i < list.slots.size(); ++i)
        if (list.slots[i]) out.push_back(static_cast<int>(i));
    return out;
}

void register_thread_functions() {
    define_function("thread", Inttyp, 1, -1, {Stringtyp}, thread_builtin, nullptr, TAG_NO_LIFT, 0);
    define_function("isready", Booltyp, 1, 1, {Inttyp}, isready_builtin, nullptr, TAG_NO_LIFT, 0);
    define_function("end", Inttyp, 1, 1, {Inttyp}, end_builtin, nullptr, TAG_NO_LIFT, 0);
    define_function("threads", Listtyp, 0, 0, nullptr, threads_builtin, nullptr, TAG_NO_LIFT, 0);
}
