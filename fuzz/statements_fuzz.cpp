// Feeds the bytes as script lines to a fresh interpreter (the tables, the
// globals and the other interpreters' state are the process's, set up once),
// as zq reads a script file given on its command line. The end of the input
// would move on to the console; here it ends the run, and so does a step
// limit. `system` and `edit`
// are switched off, and files the statements write land in a scratch
// directory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/frames.h"
#include "core/interpreter.h"
#include "core/output_files.h"
#include "core/registrations.h"
#include "core/startup.h"
#include "gl/glthread.h"
#include "scratch_files.h"

namespace {

struct EndOfInput {};

void leave_by_exception(int) { throw EndOfInput{}; }

}  // namespace

// An input may leave a work thread running (a thread started and never
// ended); the fuzzer's own exit would then run the static destructors
// under it, and what the sanitizer says of that is the harness's fault, not
// zq's. The link wraps exit so that the run ends as zq ends: output
// flushed, temporaries removed, no static destructors.
extern "C" [[noreturn]] void __wrap_exit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    remove_output_temporaries();
    std::_Exit(status);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("ZQNOSHELL", "1", 1);
    enter_scratch_directory();
    // The console is empty.
    if (!std::freopen("/dev/null", "r", stdin)) std::abort();
    static char arg0[] = "zq";
    static char* argv[] = {arg0, nullptr};
    add_module_registration(register_gl_types, register_gl_functions);
    add_module_registration(register_osg_types, register_osg_functions);
    add_module_registration(register_glui_types, register_glui_functions);
    set_up_interpreter(1, argv);
    // Built-ins that work on the GL thread wait for its reply: it runs as in
    // zq (without a display it opens no window and answers with errors).
    std::string why;
    if (!start_glthread(&program_argc, &program_argv, why)) {
        std::fprintf(stderr, "cannot start the GL thread: %s\n", why.c_str());
        std::abort();
    }
    zq_exit_hook = leave_by_exception;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<char> text(data, data + size);
    FILE* f = fmemopen(text.data(), text.size(), "rb");
    if (!f) return 0;
    Interpreter* ip = create_interpreter(new Interpreter, false, 0);
    init_interpreter(ip, false);
    Driver& d = ip->driver;
    d.file = f;
    d.reading_file = 1;
    d.items = nullptr;
    d.item_count = d.next_item = 0;
    // The language loops without end by a call in tail position (and a work
    // thread can wait for ever): a run stops after this many steps.
    constexpr long kMaxSteps = 200000;
    try {
        reset_driver(d);
        for (long step = 0; d.run && step < kMaxSteps; ++step) evaluate_token(ip);
    } catch (const EndOfInput&) {
    }
    // Whatever the statement in progress held goes, as after an error.
    d.event_call = 1;
    unwind_after_error(ip);
    destroy_interpreter(ip);
    delete ip;
    return 0;
}
