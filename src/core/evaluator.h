// The operator-precedence evaluator. Statements are computed directly from
// the token stream with two stacks, operands (opand/opadr) and operator
// entries (optor). It keeps its own resume state, so a user-function call
// never recurses in C++: the caller's state goes into a call frame and is
// resumed when the function returns.
#pragma once
#include <cstdint>
#include <vector>

#include "core/symbols.h"

struct Interpreter;
struct Overload;
struct StringHeader;

// Kinds of operator-stack entries.
enum OperatorEntryKind : unsigned char {
    ENTRY_GROUP = 1,        // '(' of a group
    ENTRY_COMMA = 3,        // ','
    ENTRY_CALL = 4,         // call marker of a pending call
    ENTRY_MAP_QUESTION = 6, // '?' of a conditional whose condition is a Map
    ENTRY_MAP_COLON = 7,    // ':' of such a conditional
    ENTRY_ASSIGN = 8,       // '='
    ENTRY_DEFINE = 15,      // ':='
    ENTRY_OPERATOR = 255,   // an operator (unary byte 1 when pushed where an operand was expected)
};

// One entry of optor (32 bytes).
struct OperatorEntry {
    unsigned char kind;
    unsigned char unary;
    unsigned char reserved0[2];
    int32_t priority;
    Overload* builtin_chain;       // or null
    StringHeader* user_function;   // the user operator's function text, or null
    int64_t reserved1;
};
static_assert(sizeof(OperatorEntry) == 32);

// Where to go on after a user function returns (48 bytes).
enum EvaluatorMode : int32_t {
    MODE_OPERAND = 0,   // after an operand: apply unary operators, read on
    MODE_REDUCE = 1,    // inside reduce_operators for token_kind
    MODE_PUSH = 2,      // inside push_operator for `pending`
};
struct EvaluatorState {
    int32_t mode;
    int32_t token_kind;              // the token being handled
    unsigned char operand_expected;  // the flag at that moment
    unsigned char bracket;           // bracket byte of a ')' or ']' being handled
    unsigned char reserved[6];
    OperatorEntry pending;           // the binary operator being pushed (mode 2)
};
static_assert(sizeof(EvaluatorState) == 48);

struct Evaluator {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;
    unsigned char operand_expected = 1;  // also tells the tokenizer that an operator is unary
    EvaluatorState resume = {};
    OperatorEntry staging = {};
    unsigned char eol_mode = 1;          // 1: the end of an input line ends the statement
    unsigned char resume_pending = 0;    // a returned call waits for `resume` to run
    std::vector<unsigned char> scratch;  // holds popped values (largest type size)
};

// One step of evaluation: handles the current token and reads the next.
// While an error is pending it only unwinds.
void evaluate_token(Interpreter* ip);

// Applies an operator entry to its argc topmost operands: the built-in chain
// (quietly), falling through to the user function on 148/149. False when a
// user function was started (it runs now) or an error is pending.
bool apply_operator(Interpreter* ip, const OperatorEntry& entry, int argc);

// Continues the evaluation from a saved state (the return of a user function).
// The work is done by the next evaluate_token step, so returns never nest.
void resume_evaluator(Interpreter* ip, const EvaluatorState& state);

// The overload chain of the depth-1 built-in `condmap`; error 143 when that
// name holds no built-in function.
Overload* find_condmap(Interpreter* ip);

// ---- variables (also used by the core commands) ------------------------------
// Stores a value into a variable: its one reference moves into the variable
// (or is released when it is converted or refused). define is ':='. Stores
// into a global take the global-assignment lock. Errors 24/29 (no room),
// 140 (no conversion into the variable's type), 294 (':=' on a name with a value).
void store_variable(Interpreter* ip, SymbolReference ref, int type, const unsigned char* value,
                    bool define);
// The target of an assignment to a top-level name (plain, without prefix),
// as `name = value` at depth 1 finds it: error 140 for a built-in name; the
// global (module prefix applied) is made when missing; error 275 when it is
// protected and define is false. False on error.
bool top_level_target(Interpreter* ip, const char* name, bool define, SymbolReference* out);
// Pushes a retained copy of a variable's value; error 127 (with the name)
// when it has none.
void push_variable_value(Interpreter* ip, SymbolReference ref, const char* name);
// The address of a variable's value bytes, and its type (0: no value).
unsigned char* variable_address(Interpreter* ip, SymbolReference ref, int* type);
