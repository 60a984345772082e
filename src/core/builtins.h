// The registry of built-in functions, operators and constants: overload
// chains under depth-1 names, tagged registration options, operator lookup
// for the tokenizer, and the parameter slots through which arguments reach
// handlers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "core/zqtypes.h"

struct Interpreter;

// (node, coordinate bit, coordinate component, value component, slots, interpreter)
using DerivativeFn = void (*)(MapNode* node, int bit, int component, int value_component,
                              ArgSlot* slots, Interpreter* ip);
using NodeHookFn = void (*)(MapNode* node);
using ResultTypeFn = int (*)(int argc, int16_t* types);

struct Overload {
    int32_t result_type;       // <= 0: the result takes the type of argument -result_type
    int32_t min_args;
    int32_t max_args;          // negative: unlimited
    int16_t* parameter_types;  // 0-terminated, or null; -1 accepts any type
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
    const Overload* fold_record;  // a swapping fold's evaluator's own record (its name), or null
    unsigned char common_type;
    ResultTypeFn result_type_fn;
    unsigned char is_operator;
    char display_name[32];
};

struct OperatorHead {
    int32_t priority;  // 999 for every unary operator
    Overload* first;
};

// Tags of the registration option lists.
enum RegistrationTag : intptr_t {
    TAG_END = 0,
    TAG_NO_LIFT = 1,          // no value
    TAG_CLASS = 2,            // int: conversion class (negative: any)
    TAG_IGNORED = 3,          // pointer, accepted and ignored
    TAG_NODE_HOOK = 4,        // NodeHookFn
    TAG_LEFT_FOLD = 5,        // BuiltinFn (operators)
    TAG_RIGHT_FOLD = 6,       // BuiltinFn (operators)
    TAG_FOLD_SWAPS = 7,       // DerivativeFn or null (operators)
    TAG_LIFT_UNTYPED = 8,     // no value
    TAG_COMMON_TYPE = 9,      // no value
    TAG_RESULT_TYPE_FN = 10,  // ResultTypeFn
    TAG_DISPLAY_NAME = 11,    // text
};

// One 8-byte slot of a tagged option list: a tag, or the value that follows
// a tag that carries one (an int, a function, a text).
struct TagSlot {
    intptr_t bits = 0;
    constexpr TagSlot() = default;
    template <typename T>
        requires(std::is_integral_v<T> || std::is_enum_v<T>)
    constexpr TagSlot(T v) : bits(static_cast<intptr_t>(v)) {}
    constexpr TagSlot(std::nullptr_t) : bits(0) {}
    TagSlot(const char* text) : bits(reinterpret_cast<intptr_t>(text)) {}
    template <typename R, typename... A>
    TagSlot(R (*fn)(A...)) : bits(reinterpret_cast<intptr_t>(fn)) {}
};

// The declared parameter types of an overload: absent (nullptr), a
// 0-terminated array, or a braced list such as {Inttyp, Realtyp}.
struct ParamTypes {
    std::vector<int16_t> types;
    bool present = false;
    ParamTypes(std::nullptr_t) {}
    ParamTypes(const int16_t* list);
    ParamTypes(std::initializer_list<int> list);
};

// Registration with an explicit option array (ended by a TAG_END slot).
Overload* define_function_tagged(const char* name, int result_type, int min_args, int max_args,
                                 const ParamTypes& params, BuiltinFn handler, DerivativeFn derivative,
                                 const TagSlot* options);
Overload* define_operator_tagged(bool unary, const char* chars, int priority, int result_type,
                                 const ParamTypes& params, BuiltinFn handler, DerivativeFn derivative,
                                 const TagSlot* options);

// define_function (name, result type, min args, max args, parameter types or
// null, handler, derivative rule or null, tagged options..., 0): appends an
// overload to the chain of the depth-1 name (made an Implfun when new).
// Returns the new record, or null when an error was raised (140, 24, 127).
template <typename... Opts>
Overload* define_function(const char* name, int result_type, int min_args, int max_args,
                          const ParamTypes& params, BuiltinFn handler, DerivativeFn derivative,
                          Opts... options) {
    const TagSlot slots[] = {TagSlot(options)..., TagSlot(TAG_END)};
    return define_function_tagged(name, result_type, min_args, max_args, params, handler, derivative, slots);
}

// define_operator (unary flag, one- or two-character text, priority, result
// type, parameter types, handler, derivative rule or null, tagged options..., 0).
template <typename... Opts>
Overload* define_operator(bool unary, const char* chars, int priority, int result_type,
                          const ParamTypes& params, BuiltinFn handler, DerivativeFn derivative,
                          Opts... options) {
    const TagSlot slots[] = {TagSlot(options)..., TagSlot(TAG_END)};
    return define_operator_tagged(unary, chars, priority, result_type, params, handler, derivative, slots);
}

// A record that no name holds: the List constructor of the bracket form and
// the single overload of the constant `return` are made this way.
Overload* new_overload_tagged(int result_type, int min_args, int max_args, const ParamTypes& params,
                              BuiltinFn handler, DerivativeFn derivative, const TagSlot* options);
template <typename... Opts>
Overload* new_overload(int result_type, int min_args, int max_args, const ParamTypes& params,
                       BuiltinFn handler, DerivativeFn derivative, Opts... options) {
    const TagSlot slots[] = {TagSlot(options)..., TagSlot(TAG_END)};
    return new_overload_tagged(result_type, min_args, max_args, params, handler, derivative, slots);
}

// Binds a depth-1 constant; an existing name keeps its value (warning on stderr).
void register_constant(const char* name, int type, const void* value);

// The three-character symbol of an operator: 1 (unary) or 2 (binary), the
// first character, the second character or a blank; NUL-terminated.
void operator_symbol(char out[4], bool unary, char c1, char c2);

// The tokenizer's lookup of built-in operators: null when the symbol is not
// bound; error 129 (raised on ip) when it is bound to something else.
OperatorHead* find_operator(Interpreter* ip, bool unary, char c1, char c2);

// The handler of the `linpol` overload whose first parameter is `type`, or
// null (error 290 reported on the main interpreter and cleared at once).
BuiltinFn find_linpol(int type);

// The first overload of an Implfun value / the head of an Implop value.
Overload* implfun_chain(const unsigned char* value);
OperatorHead* implop_head(const unsigned char* value);

// A conversion applied to argument `arg` by an overload walk (see
// call_builtin), giving a value of type `target`; `attempt` numbers the
// overload it was applied for among those the walk tried.
struct ConversionStep {
    BuiltinFn convert;  // null: none (the argument is taken as it is)
    int16_t target;
    uint8_t arg;
    uint8_t attempt;
};

// A remembered outcome of an overload walk: for the chain and the count and
// exact types of the arguments (`key`; a Map counts as its result type,
// marked apart from a plain value), the walk applied the conversions `passed`
// for overloads it then passed over and ended at `fitted`, which takes
// argument j through taken[j]. Valid while `generation` is the current
// dispatch generation.
constexpr int kRememberedTypes = 3;
constexpr int kPassedConversions = 4;
struct RememberedCall {
    const Overload* chain;
    const Overload* fitted;
    uint64_t key;
    uint32_t generation;
    bool plain;  // no conversions at all: every argument is taken as it is
    uint8_t passed_count;
    ConversionStep passed[kPassedConversions];
    ConversionStep taken[kRememberedTypes];
};
constexpr int kRememberedCalls = 128;  // a power of 2: sets of two entries

// The parameter slots of an interpreter: maxpars raw slots pointing at the
// popped operand bytes and maxpars argument slots with buffers of their own.
struct FunctionCaller {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;
    ArgSlot* raw = nullptr;   // maxpars slots pointing at popped operand bytes
    ArgSlot* args = nullptr;  // maxpars slots with buffers of their own
    unsigned char* buffers = nullptr;
    int slot_count = 0;
    int buffer_size = 0;
    // Each interpreter remembers its own calls, so threads share nothing here.
    RememberedCall remembered[kRememberedCalls] = {};
};

void allocate_parameter_slots(FunctionCaller& c);
void free_parameter_slots(FunctionCaller& c);
// Copies raw slot j into argument slot j (type and value bytes) and retains it.
void copy_argument(FunctionCaller& c, int j);
