// Call frames of user-function calls, kept on the interpreter's byte stacks.
#pragma once
#include <cstdint>

#include "core/evaluator.h"

struct StringHeader;

struct CallFrame {
    int32_t saved_base[6];  // opand opadr optor hashadr idval idtxt
    int32_t arg_base_opand;
    int32_t arg_base_opadr;
    int16_t arg_count;
    const char* text;
    int16_t position;
    unsigned char line_byte;
    StringHeader* function;
    int16_t module;
    EvaluatorState caller_state;
};

struct PreFrame {
    int32_t opand_top;
    int32_t opadr_top;
    void* callee;  // Overload chain or String
    unsigned char callee_is_builtin;
    unsigned char bracket;
};

struct FrameStack {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;
    CallFrame current = {};
    PreFrame pending = {};
    int32_t arg_base_opand = 0;
    int32_t arg_base_opadr = 0;
    int32_t arg_count = 0;
};
