// A process-wide interpreter for unit tests, set up once the way the program
// starts (type table, stacks, symbol tables, registrations).
#pragma once
#include <string>

struct Interpreter;

Interpreter* test_interpreter();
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
