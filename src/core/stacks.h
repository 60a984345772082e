// The eleven byte stacks of an interpreter. Offsets are 1-based: the top is
// the offset of the last byte in use (0 when empty) and a push of n bytes
// occupies top+1 .. top+n, so offset 0 never names a value. Stacks 0..7 belong
// to each interpreter; 8..10 (the globals) exist once in the process.
#pragma once
#include <cstdint>
#include <cstring>

enum StackId {
    OPAND = 0, OPADR = 1, OPTOR = 2, HASHADR = 3, IDVAL = 4, IDTXT = 5, FRAMES = 6, PREFRAM = 7,
    GLBADR = 8, GLBVAL = 9, GLBTXT = 10
};
constexpr int kStackCount = 11;

struct ByteStack {
    unsigned char* data = nullptr;  // capacity + 4 bytes; offset k is data[k]
    uint32_t capacity = 0;
    uint32_t top = 0;
    uint32_t base = 0;
};

// An entry of the operand descriptor stack: where an operand's bytes start in
// opand and its type.
struct ValueDescriptor {
    int32_t offset;
    uint16_t type;
    uint16_t pad;
};
static_assert(sizeof(ValueDescriptor) == 8);

struct Interpreter;
struct SymbolEntry;

struct StackSet {
    ByteStack* stack[kStackCount] = {};  // 8..10 point at the process-wide stacks
    ByteStack own[8];
    int held_type = -1;
    unsigned char* held_value = nullptr;
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;

    ByteStack& operator[](int i) { return *stack[i]; }
};

// Copies n bytes between places that may overlap (a value moved down on its
// own stack). The sizes of the common values (Bool, Int, Real, handles,
// pairs, operator entries) are copied through registers: a library call
// would cost more than the copy.
inline void move_bytes(unsigned char* to, const void* from, uint32_t n) {
    switch (n) {
        case 1:
            *to = *static_cast<const unsigned char*>(from);
            return;
        case 4: {
            uint32_t v;
            std::memcpy(&v, from, 4);
            std::memcpy(to, &v, 4);
            return;
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, from, 8);
            std::memcpy(to, &v, 8);
            return;
        }
        case 16: {
            unsigned char v[16];
            std::memcpy(v, from, 16);
            std::memcpy(to, v, 16);
            return;
        }
        case 32: {
            unsigned char v[32];
            std::memcpy(v, from, 32);
            std::memcpy(to, v, 32);
            return;
        }
        default:
            std::memmove(to, from, n);
    }
}

// The process-wide stacks (globals).
extern ByteStack global_stacks[3];

void allocate_stacks(StackSet& s);
void free_stacks(StackSet& s);

// The one way a built-in returns its result; does nothing while an error is pending.
void push_value(StackSet& s, int type, const void* value);
// Pushes n raw bytes onto stack i; returns the offset of the first byte, or 0.
uint32_t push_bytes(StackSet& s, int i, const void* bytes, uint32_t n);
// push_bytes without the copy: the caller writes the n bytes at the offset
// returned (0 when an error is pending or was raised for a full stack).
uint32_t reserve_bytes(StackSet& s, int i, uint32_t n);
inline unsigned char* stack_address(StackSet& s, int i, uint32_t offset) { return s.stack[i]->data + offset; }
void release_stack_value(StackSet& s, int i, const SymbolEntry& entry);
uint32_t open_stack_mark(StackSet& s, int i);
void close_stack_mark(StackSet& s, int i, int64_t saved);
void release_operands(StackSet& s);
void hold_top_value(StackSet& s);
void print_stacks(StackSet& s);

// Unaligned access to descriptors and values on the stacks.
inline ValueDescriptor read_descriptor(StackSet& s, uint32_t offset) {
    ValueDescriptor d;
    std::memcpy(&d, s.stack[OPADR]->data + offset, sizeof d);
    return d;
}
// The descriptor of the topmost operand (caller checks there is one).
inline ValueDescriptor top_descriptor(StackSet& s) { return read_descriptor(s, s.stack[OPADR]->top - 7); }
// Number of operands above the base of opadr.
inline uint32_t operand_count(StackSet& s) { return (s.stack[OPADR]->top - s.stack[OPADR]->base) / 8; }
