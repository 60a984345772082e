// Starting a program: a helper, the shell of `system` and `edit`, the file
// dialog. The program holds no descriptor of zq's but the three it is
// handed as its standard input, output and error, whatever zq holds open
// as it starts (a file of the script, a FIFO a plug-in has open, a
// descriptor zq was started with) and whether or not that descriptor is
// close-on-exec: every other one is closed as the program starts, so no
// program can hold the end of a pipe or FIFO of zq's open, and delay its
// end for as long as the program runs. zq's signal handlers are not the
// program's: it starts with every signal zq catches at its default.
#pragma once
#include <signal.h>
#include <sys/types.h>

struct ChildProgram {
    // One of `stdio`: zq's own descriptor of that number, or /dev/null.
    static constexpr int kKeep = -1;
    static constexpr int kNull = -2;

    // Run as execve runs it, or, with `search`, looked for on PATH as
    // execvp does.
    const char* path = nullptr;
    bool search = false;
    char* const* argv = nullptr;
    char* const* envp = nullptr;  // null: zq's environment
    // The program's standard input, output and error: each a descriptor of
    // zq's (close-on-exec or not), kKeep or kNull.
    int stdio[3] = {kKeep, kKeep, kKeep};
    // The program's signal mask (null: the calling thread's), and signals
    // it gets at their default action although zq ignores them (null:
    // none).
    const sigset_t* mask = nullptr;
    const sigset_t* defaults = nullptr;
    // Killed (SIGKILL) when the thread that starts it ends: asked for
    // before the program itself starts, so that a program stopped in its
    // first moments (while its libraries load) is killed too. The kernel
    // takes the starting *thread* for the parent (core/lasting_spawn.h).
    bool death_signal = false;
};

// Starts the program: 0 with its process id in *pid, or the error number
// of why it did not start (no process, a failed exec: no such file, no
// permission, not an executable format), in which case no child is left.
// With no descriptor left in zq a failed exec cannot be told so: the
// child ends with status 127.
int start_child_program(const ChildProgram& program, pid_t* pid);
