#include "core/shell_command.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>

#include "core/child_process.h"
#include "core/output_files.h"

namespace {

// Several threads may run commands at once: SIGINT and SIGQUIT are
// ignored from the first command's start to the last one's end, and then
// given back what they were.
std::mutex signals_lock;
int running = 0;
struct sigaction saved_int, saved_quit;

// Also gives the signals the shell is to act on by default: those that zq
// was not itself started with ignored.
void ignore_terminal_signals(sigset_t& defaults) {
    std::lock_guard<std::mutex> hold(signals_lock);
    if (running++ == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &saved_int);
        sigaction(SIGQUIT, &ignore, &saved_quit);
    }
    sigemptyset(&defaults);
    if (saved_int.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
    if (saved_quit.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
    // And SIGXFSZ, which zq ignores for its own writes.
    add_child_default_signals(defaults);
}

void restore_terminal_signals() {
    std::lock_guard<std::mutex> hold(signals_lock);
    if (--running > 0) return;
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGQUIT, &saved_quit, nullptr);
}

}  // namespace

int run_shell(const char* command, int* error) {
    *error = 0;
    sigset_t child_signal, old_mask;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child_signal, &old_mask);
    sigset_t defaults;
    ignore_terminal_signals(defaults);
    char sh[] = "sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
    ChildProgram shell;
    shell.path = "/bin/sh";
    shell.argv = argv;
    shell.mask = &old_mask;
    shell.defaults = &defaults;
    pid_t pid;
    int status = -1;
    int r = start_child_program(shell, &pid);
    if (r != 0) {
        *error = r;
    } else {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {  // ran, but its status is lost
                status = -1;
                break;
            }
        }
    }
    restore_terminal_signals();
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return status;
}
