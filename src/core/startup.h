// Program start-up: the module registrations, the main interpreter's set-up
// in its fixed order, and the read-eval loop.
#pragma once
#include "core/zqtypes.h"

struct Interpreter;

struct ModuleRegistration {
    RegistrationFn types;
    RegistrationFn functions;
};
constexpr int kMaxModules = 32;

void add_module_registration(RegistrationFn types, RegistrationFn functions);
void set_base_name(const char* argv0);
Interpreter* set_up_interpreter(int argc, char** argv);
void init_interpreter(Interpreter* ip, bool is_main);
void read_configuration_file();
// Runs the main interpreter until exit; returns the process status.
int run_main(int argc, char** argv);
// Ends the process: closes the GL thread, flushes the streams and exits
// without running destructors of state other threads may still use.
[[noreturn]] void zq_exit(int status);
// When set, zq_exit calls it first. A harness that runs the interpreter
// inside a process of its own sets it to leave by an exception instead.
extern void (*zq_exit_hook)(int status);

extern int program_argc;
extern char** program_argv;
