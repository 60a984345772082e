#include "core/event_ring.h"

#include <cstdint>
#include <cstring>

#include "core/driver.h"
#include "core/evaluator.h"
#include "core/frames.h"
#include "core/interpreter.h"
#include "core/stacks.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/typetable.h"

namespace {

constexpr int32_t kWordMask = kEventWords - 1;
static_assert((kEventWords & kWordMask) == 0, "the word ring is indexed by masking");

inline int32_t wrap_word(int32_t i) { return i & kWordMask; }

inline uint64_t& word(Driver& d, int32_t i) { return d.event_words[wrap_word(i)]; }

// Words held by the records not yet run and the open one. One slot always
// stays free, so that a full ring never looks empty.
inline int32_t words_in_use(const Driver& d) { return wrap_word(d.event_write - d.event_read); }
inline bool words_fit(const Driver& d, int32_t n) { return words_in_use(d) + n <= kEventWords - 1; }

inline int32_t data_distance(int32_t from, int32_t to) {
    int32_t n = (to - from) % kEventData;
    return n < 0 ? n + kEventData : n;
}

inline StringHeader* function_in(uint64_t w) {
    return reinterpret_cast<StringHeader*>(static_cast<uintptr_t>(w));
}

// Releases the values of the record whose function word is at `first`.
void release_record_values(Driver& d, int32_t first) {
    int32_t count = static_cast<int32_t>(word(d, first + 1));
    for (int32_t k = 0; k < count; ++k) {
        int type = static_cast<int>(word(d, first + 2 + 2 * k));
        int32_t offset = static_cast<int32_t>(word(d, first + 3 + 2 * k));
        release_value(type, d.event_data + offset);
    }
}

// Takes the open record back: its values are released and the ring returns
// to the state it had before the record began.
void drop_open_record(Driver& d) {
    if (d.event_open && !d.event_refused) {
        release_record_values(d, d.event_function_slot);
        d.event_write = d.event_function_slot;
        d.event_offset = d.event_record_offset;
        d.event_data_held = d.event_record_held;
        d.event_pending -= 1;
    }
    d.event_open = 0;
    d.event_refused = 0;
}

// Marks the open record refused: a later value is released at once and the
// record is never closed.
void refuse_open_record(Driver& d) {
    drop_open_record(d);
    d.event_open = 1;
    d.event_refused = 1;
}

// The data area frees the bytes of a value as it is pushed for the call
// (with the gap left before it when the data offset wrapped there).
void free_value_bytes(Driver& d, int32_t offset, int32_t size) {
    d.event_data_held -= data_distance(d.event_data_start, offset) + size;
    d.event_data_start = offset + size;
    if (d.event_data_held <= 0) d.event_data_held = 0;
}

}  // namespace

void open_event_record(Driver& d) {
    // A record left open (a callback that never closed it) is taken back.
    if (d.event_open) drop_open_record(d);
    d.event_open = 1;
    if (!words_fit(d, 2)) {
        d.event_refused = 1;
        return;
    }
    d.event_function_slot = d.event_write;
    d.event_count_slot = wrap_word(d.event_write + 1);
    word(d, d.event_function_slot) = 0;
    word(d, d.event_count_slot) = 0;
    d.event_write = wrap_word(d.event_write + 2);
    d.event_pending += 1;
    d.event_record_offset = d.event_offset;
    d.event_record_held = d.event_data_held;
}

void push_event_value(Driver& d, int type, const void* value) {
    unsigned char* bytes = const_cast<unsigned char*>(static_cast<const unsigned char*>(value));
    if (!d.event_open || d.event_refused) {
        release_value(type, bytes);
        return;
    }
    int32_t size = type_size(type);
    int32_t offset = d.event_offset;
    int32_t gap = 0;
    if (offset + size > kEventData) {
        gap = kEventData - offset;
        offset = 0;
    }
    if (!words_fit(d, 2) || d.event_data_held + gap + size > kEventData) {
        refuse_open_record(d);
        release_value(type, bytes);
        return;
    }
    if (d.event_data_held == 0) d.event_data_start = d.event_offset;
    word(d, d.event_write) = static_cast<uint64_t>(type);
    word(d, d.event_write + 1) = static_cast<uint64_t>(offset);
    d.event_write = wrap_word(d.event_write + 2);
    std::memcpy(d.event_data + offset, bytes, static_cast<size_t>(size));
    d.event_offset = offset + size;
    d.event_data_held += gap + size;
    word(d, d.event_count_slot) += 1;
}

int queue_event_callback(Driver& d, const char* name) {
    if (!d.event_open || d.event_refused) {
        d.event_open = 0;
        d.event_refused = 0;
        return -1;
    }
    // Retained together with the read: the record keeps its function alive
    // until it has run, whatever becomes of the variable meanwhile.
    StringHeader* function = lookup_string_variable(d.ip, name);
    if (!function) {
        drop_open_record(d);
        return -1;
    }
    word(d, d.event_function_slot) = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(function));
    d.event_open = 0;
    return d.event_function_slot;
}

int queued_event_count(const Driver& d) {
    return d.event_pending - (d.event_open && !d.event_refused ? 1 : 0);
}

void run_event_call(Driver& d) {
    while (d.event_call) evaluate_token(d.ip);
}

void run_queued_event(Driver& d) {
    if (queued_event_count(d) <= 0) return;
    Interpreter* ip = d.ip;
    StackSet& s = ip->stacks;
    // An error left from outside a call (a dropped callback) must not stop this one.
    d.error = 0;
    StringHeader* function = function_in(word(d, d.event_read));
    int32_t count = static_cast<int32_t>(word(d, d.event_read + 1));
    d.event_read = wrap_word(d.event_read + 2);

    s.stack[OPADR]->base = 0;
    release_operands(s);
    s.stack[OPAND]->top = s.stack[OPAND]->base = 0;
    s.stack[OPADR]->top = s.stack[OPADR]->base = 0;
    for (int32_t k = 0; k < count; ++k) {
        int type = static_cast<int>(word(d, d.event_read));
        int32_t offset = static_cast<int32_t>(word(d, d.event_read + 1));
        d.event_read = wrap_word(d.event_read + 2);
        unsigned char* value = d.event_data + offset;
        // push_value ignores values while an error is pending; the ring's
        // reference must go all the same.
        if (d.error)
            release_value(type, value);
        else
            push_value(s, type, value);
        free_value_bytes(d, offset, type_size(type));
    }
    d.event_pending -= 1;

    d.event_call = 1;
    if (!d.error) start_event_call(ip, function, count);
    // The call's frame holds the function now (start_event_call retained it).
    d.event_function = d.error ? nullptr : function;
    release_string_header(function);
    run_event_call(d);
    d.event_function = nullptr;
}

void clear_event_ring(Driver& d) {
    drop_open_record(d);
    while (d.event_pending > 0) {
        release_record_values(d, d.event_read);
        release_string_header(function_in(word(d, d.event_read)));
        int32_t count = static_cast<int32_t>(word(d, d.event_read + 1));
        d.event_read = wrap_word(d.event_read + 2 + 2 * count);
        d.event_pending -= 1;
    }
    d.event_read = d.event_write = 0;
    d.event_offset = 0;
    d.event_data_start = 0;
    d.event_data_held = 0;
}
