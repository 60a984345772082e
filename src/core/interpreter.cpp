/*
 * Sets up and tears down the record of one interpreter. Creation gives each part a back pointer to
 * the record and the main flag, sets the call depth to 1 and sets no GL window. Destruction
 * releases the held operator functions, then frees the stacks, driver, symbol tables and parameter
 * slots.
 */
#include "core/interpreter.h"

#include "core/errors.h"

// Fills a record the caller supplies rather than allocating one, and returns that same pointer.
Interpreter* create_interpreter(Interpreter* ip, bool is_main, int thread_number) {
    ip->is_main = is_main ? 1 : 0;
    ip->thread_number = thread_number;
    ip->stacks.ip = ip;
    ip->stacks.is_main = ip->is_main;
    ip->stacks.held_type = -1;
    init_driver(ip->driver, ip, is_main);
    ip->frames.ip = ip;
    ip->frames.is_main = ip->is_main;
    ip->tokenizer.ip = ip;
    ip->tokenizer.is_main = ip->is_main;
    ip->evaluator.ip = ip;
    ip->evaluator.is_main = ip->is_main;
    ip->symbols.ip = ip;
    ip->symbols.is_main = ip->is_main;
    ip->caller.ip = ip;
    ip->caller.is_main = ip->is_main;
    ip->driver.call_depth = 1;
    ip->current_window.store(-1);
    return ip;
}

void destroy_interpreter(Interpreter* ip) {
    release_held_operator_functions(ip);
    free_stacks(ip->stacks);
    free_driver(ip->driver);
    free_symbol_tables(ip->symbols);
    free_parameter_slots(ip->caller);
}

// The error lands in the driver, whose error field error_pending tests.
void report_error(Interpreter* ip, int code, const char* detail) { report_error(ip->driver, code, detail); }
