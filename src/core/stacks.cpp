/*
 * Gives each interpreter its own eight byte stacks and shares the three global ones, which only
 * the main interpreter allocates. A pushed value goes onto opand, and an 8-byte descriptor on
 * opadr records where it starts and its type. Frames are marked by moving a stack's base up to its
 * top, then dropping back to it. While driver.error is nonzero every push does nothing, and a push
 * that would reach capacity reports an error instead of writing.
 */
#include "core/stacks.h"

#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/errors.h"
#include "core/interpreter.h"
#include "core/typetable.h"

ByteStack global_stacks[3];

static bool allocate_one(ByteStack& b, int capacity) {
    b.data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(capacity) + 4, 1));
    b.capacity = static_cast<uint32_t>(capacity);
    b.top = b.base = 0;
    return b.data != nullptr;
}

void allocate_stacks(StackSet& s) {
    for (int i = 0; i < 8; ++i) {
        s.stack[i] = &s.own[i];
        if (!allocate_one(s.own[i], stack_capacity[i])) {
            report_error(s.ip->driver, i);
            std::exit(1);
        }
    }
    if (s.is_main) {
        for (int i = 0; i < 3; ++i) {
            if (!allocate_one(global_stacks[i], stack_capacity[8 + i])) {
                report_error(s.ip->driver, i);
                std::exit(1);
            }
        }
    }
    // Every set points 8..10 at the process-wide stacks, so the main interpreter's allocate_stacks
    // must run before any other's.
    for (int i = 8; i < 11; ++i) s.stack[i] = &global_stacks[i - 8];
    s.held_type = -1;
    // Sized to the largest type so any held value fits; 8 bytes when the table has no sizes yet.
    s.held_value = static_cast<unsigned char*>(std::calloc(type_table.largest_size > 0 ? type_table.largest_size : 8, 1));
}

void free_stacks(StackSet& s) {
    // Only a positive held_type carries a retained reference; -1 means nothing is held.
    if (s.held_type > 0) release_value(s.held_type, s.held_value);
    s.held_type = -1;
    std::free(s.held_value);
    s.held_value = nullptr;
    for (int i = 0; i < 8; ++i) {
        std::free(s.own[i].data);
        // Only the eight own stacks are freed; the globals stay for other interpreters.
        s.own[i] = ByteStack{};
    }
}

// The rare ends of the two pushes, kept apart so that the pushes themselves
// stay small.
[[gnu::cold, gnu::noinline]] static void refuse_value(StackSet& s, int code, int type, const void* value) {
    report_error(s.ip->driver, code);
    // The bytes carried a reference that nobody owns now.
    release_value(type, const_cast<unsigned char*>(static_cast<const unsigned char*>(value)));
}

[[gnu::cold, gnu::noinline]] static void refuse_bytes(StackSet& s, int i) { report_error(s.ip->driver, 20 + i); }

void push_value(StackSet& s, int type, const void* value) {
    if (s.ip->driver.error != 0) return;
    uint32_t size = static_cast<uint32_t>(type_size(type));
    ByteStack& opand = *s.stack[OPAND];
    ByteStack& opadr = *s.stack[OPADR];
    // The test keeps top below capacity: with capacity 100 and top 90, a 10-byte value is refused
    // (100 >= 100) but a 9-byte one leaves top at 99.
    if (opand.top + size >= opand.capacity) {
        refuse_value(s, 20, type, value);
        return;
    }
    if (opadr.top + 8 >= opadr.capacity) {
        refuse_value(s, 21, type, value);
        return;
    }
    // The value's first byte; e.g. with opand empty an Int of 4 bytes gets offset 1, and top
    // becomes 4.
    const uint32_t at = opand.top + 1;
    ValueDescriptor d{static_cast<int32_t>(at), static_cast<uint16_t>(type), 0};
    std::memcpy(opadr.data + opadr.top + 1, &d, sizeof d);
    opadr.top += 8;
    opand.top += size;
    // The copy comes last, so that an uncommon size ends in a tail call.
    move_bytes(opand.data + at, value, size);
}

uint32_t reserve_bytes(StackSet& s, int i, uint32_t n) {
    if (s.ip->driver.error != 0) return 0;
    ByteStack& b = *s.stack[i];
    if (b.top + n >= b.capacity) {
        refuse_bytes(s, i);
        return 0;
    }
    uint32_t at = b.top + 1;
    b.top += n;
    return at;
}

uint32_t push_bytes(StackSet& s, int i, const void* bytes, uint32_t n) {
    uint32_t at = reserve_bytes(s, i, n);
    if (at != 0) move_bytes(s.stack[i]->data + at, bytes, n);
    return at;
}

void release_stack_value(StackSet& s, int i, const SymbolEntry& entry) {
    // Offset 0 never names a value, so an entry without a type or offset has nothing to release.
    if (entry.type == 0 || entry.value_offset == 0) return;
    release_value(entry.type, stack_address(s, i, static_cast<uint32_t>(entry.value_offset)));
}

// The returned base is what close_stack_mark takes back to restore the outer frame.
uint32_t open_stack_mark(StackSet& s, int i) {
    ByteStack& b = *s.stack[i];
    uint32_t old = b.base;
    b.base = b.top;
    return old;
}

void close_stack_mark(StackSet& s, int i, int64_t saved) {
    ByteStack& b = *s.stack[i];
    b.top = b.base;
    // A negative saved leaves base where it is, only dropping what lies above it.
    if (saved >= 0) b.base = static_cast<uint32_t>(saved);
}

void release_operands(StackSet& s) {
    ByteStack& opadr = *s.stack[OPADR];
    // Each descriptor ends at t, so it starts at t-7; with base 0 and top 16 it reads 9, then 1.
    // Nothing is popped.
    for (uint32_t t = opadr.top; t >= opadr.base + 8; t -= 8) {
        ValueDescriptor d = read_descriptor(s, t - 7);
        release_value(d.type, stack_address(s, OPAND, static_cast<uint32_t>(d.offset)));
    }
}

void hold_top_value(StackSet& s) {
    if (s.held_type > 0) release_value(s.held_type, s.held_value);
    ByteStack& opadr = *s.stack[OPADR];
    if (opadr.top >= opadr.base + 8) {
        ValueDescriptor d = top_descriptor(s);
        std::memcpy(s.held_value, stack_address(s, OPAND, static_cast<uint32_t>(d.offset)), type_size(d.type));
        s.held_type = d.type;
        // The held copy takes its own reference, released when replaced or freed.
        retain_value(d.type, s.held_value);
    } else {
        s.held_type = -1;
    }
}

void print_stacks(StackSet& s) {
    for (int i = 0; i < kStackCount; ++i)
        std::printf(" stack : %2d  base : %5u  pointer : %5u\n", i, s.stack[i]->base, s.stack[i]->top);
}
