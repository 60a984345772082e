// A process-wide interpreter for unit tests, set up once the way the program
// starts (type table, stacks, symbol tables, registrations).
#pragma once
#include <string>

struct Interpreter;

Interpreter* test_interpreter();
// Empties the operand, operator and frame stacks and clears the error state,
// as a new statement does. idval and idtxt keep the built-in names.
void reset_test_stacks(Interpreter* ip);
// Runs f with stdout captured and returns what it printed.
template <typename F>
std::string capture_stdout(F f);

#include <gtest/gtest.h>
template <typename F>
std::string capture_stdout(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}
