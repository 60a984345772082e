// A process-wide interpreter for unit tests, set up once the way the program
// starts (type table, stacks, symbol tables, registrations).
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct Interpreter;

Interpreter* test_interpreter();
// Empties the operand, operator and frame stacks and clears the error state,
// as a new statement does. idval and idtxt keep the built-in names.
void reset_test_stacks(Interpreter* ip);
// Waits until done() holds, asking every millisecond. A loaded machine may
// keep the awaited thread off the processor for long, so the only limit is
// a backstop of minutes, which only a hang meets. Whether done() held.
bool wait_until(const std::function<bool()>& done, int backstop_seconds = 300);
// Whether thread tid of this process sleeps in the kernel on a futex (a
// lock or a condition it waits for), from /proc/self/task/TID: the state
// and the system call it is in.
bool thread_waits_on_futex(pid_t tid);
// Every name in a directory, hidden ones too, sorted (empty when it
// cannot be read).
std::vector<std::string> names_in_directory(const std::string& dir);
// A file's bytes (empty when it cannot be read).
std::string file_text(const std::string& path);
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
