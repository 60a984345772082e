// The registry of built-in functions, operators and constants: overload
// chains under depth-1 names, tagged registration options, operator lookup
// for the tokenizer, and the parameter slots through which arguments reach
// handlers.
#pragma once
#include <cstdint>

#include "core/zqtypes.h"

struct Interpreter;

// (node, coordinate bit, coordinate component, value component, slots, interpreter)
using DerivativeFn = void (*)(MapNode* node, int bit, int component, int value_component,
                              ArgSlot* slots, Interpreter* ip);
using NodeHookFn = void (*)(MapNode* node);
using ResultTypeFn = int (*)(int argc, int16_t* types);

struct Overload {
    int32_t result_type;
    int32_t min_args;
    int32_t max_args;
    int16_t* parameter_types;  // 0-terminated, or null
    BuiltinFn handler;
    DerivativeFn derivative;
    Overload* next;
    int32_t lift_mode;         // 0 typed lift, 1 never, -1 also untyped
    int32_t conversion_class;  // negative: any class
    NodeHookFn node_hook;
    BuiltinFn left_fold;
    BuiltinFn right_fold;
    unsigned char fold_swaps;
    DerivativeFn fold_derivative;
    unsigned char common_type;
    ResultTypeFn result_type_fn;
    unsigned char is_operator;
    char display_name[32];
};

struct OperatorHead {
    int32_t priority;
    Overload* first;
};

// Tags of the registration option lists.
enum RegistrationTag : intptr_t {
    TAG_END = 0,
    TAG_NO_LIFT = 1,
    TAG_CLASS = 2,
    TAG_IGNORED = 3,
    TAG_NODE_HOOK = 4,
    TAG_LEFT_FOLD = 5,
    TAG_RIGHT_FOLD = 6,
    TAG_FOLD_SWAPS = 7,
    TAG_LIFT_UNTYPED = 8,
    TAG_COMMON_TYPE = 9,
    TAG_RESULT_TYPE_FN = 10,
    TAG_DISPLAY_NAME = 11,
};

// An argument slot with a buffer of its own.
struct FunctionCaller {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;
    ArgSlot* raw = nullptr;   // maxpars slots pointing at popped operand bytes
    ArgSlot* args = nullptr;  // maxpars slots with buffers of their own
    unsigned char* buffers = nullptr;
    int slot_count = 0;
    int buffer_size = 0;
};

void allocate_parameter_slots(FunctionCaller& c);
void free_parameter_slots(FunctionCaller& c);
