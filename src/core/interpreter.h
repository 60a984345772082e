// One interpreter per thread that evaluates the language: the main thread,
// the GL thread and each work thread. It bundles the machine's parts and is
// passed as the last argument of every built-in.
#pragma once
#include <atomic>

#include "core/builtins.h"
#include "core/driver.h"
#include "core/evaluator.h"
#include "core/frames.h"
#include "core/stacks.h"
#include "core/symbols.h"
#include "core/tokenizer.h"

struct Interpreter {
    StackSet stacks;
    Driver driver;
    FrameStack frames;
    Tokenizer tokenizer;
    Evaluator evaluator;
    SymbolTables symbols;
    FunctionCaller caller;
    unsigned char is_main = 0;
    int32_t thread_number = -1;
    // The GLUT window id at which this interpreter's GL work aims (-1: none).
    // Written by the window built-ins of any thread, read on the GL thread.
    std::atomic<int32_t> current_window{-1};
};

extern Interpreter* main_interpreter;

Interpreter* create_interpreter(Interpreter* record, bool is_main, int thread_number);
void destroy_interpreter(Interpreter* ip);

// Shorthands used by every built-in.
inline void push_value(Interpreter* ip, int type, const void* value) { push_value(ip->stacks, type, value); }
void report_error(Interpreter* ip, int code, const char* detail = nullptr);
inline bool error_pending(Interpreter* ip) { return ip->driver.error != 0; }
