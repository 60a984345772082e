// The operator-precedence evaluator. It keeps its own resume state, so a
// user-function call never recurses in C++.
#pragma once
#include <cstdint>

struct Interpreter;
struct Overload;
struct StringHeader;

struct OperatorEntry {
    unsigned char kind;   // 255 operator, 1 '(', 3 ',', 4 call marker, 6 '?', 7 ':', 8 '=', 15 ':='
    unsigned char unary;
    int32_t priority;
    Overload* builtin_chain;
    StringHeader* user_function;
};

struct EvaluatorState {
    int32_t mode;  // 0 after an operand, 1 inside reduce_operators, 2 inside push_operator
    int32_t token_kind;
    unsigned char operand_expected;
    OperatorEntry pending;
};

struct Evaluator {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;
    unsigned char operand_expected = 1;
    EvaluatorState resume = {};
    OperatorEntry staging = {};
    unsigned char eol_mode = 1;
};

// One step of evaluation: handles the current token and reads the next.
void evaluate_token(Interpreter* ip);
