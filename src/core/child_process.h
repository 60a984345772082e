// Starting a program: a helper, the shell of `system` and `edit`, the file
// dialog. The program holds no descriptor of zq's but the three it is
// handed as its standard input, output and error, whatever zq holds open
// as it starts (a file of the script, a FIFO a plug-in has open, a
// descriptor zq was started with) and whether or not that descriptor is
// close-on-exec: every other one is closed before the program's exec, so
// no program can hold the end of a pipe or FIFO of zq's open, and delay
// its end for as long as the program runs. zq's memory is not copied (the
// child shares it, running only system calls, while the starting thread
// waits for its exec), so a start costs the same whatever zq holds. zq's
// signal handlers are not the program's: it starts with the signal
// dispositions zq was started with (recorded by
// keep_start_signal_dispositions), whatever zq or a command on another
// thread has set since, and SIGCHLD at its default.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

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
    // it gets at their default action although zq was started with them
    // ignored (null: none).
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
int start_child_program(const ChildProgram& program, pid_t* pid);

// Records the signals zq was started with ignored, which every program it
// starts gets ignored too (but for ChildProgram::defaults, and SIGCHLD),
// and puts SIGCHLD back to its default when it was ignored: the kernel
// would reap zq's children before zq could wait for them. Called first
// thing, before any thread or handler; the first call counts. Where it was
// never called, a program gets those that zq ignores as it starts it.
void keep_start_signal_dispositions();

// Program starts, held off where a descriptor's end is judged (a plug-in's
// stream closed). Each start holds them (lock_shared) from before its
// child is made until the child has run its exec or ended: the span in
// which the child holds copies of zq's descriptors. Held off (lock(), by
// any number of threads at once), no start is in that span: each program
// started before holds none of zq's descriptors but its standard three,
// and none is started until every holder has let go (unlock()). A start
// asked for waits for the holders of the moment; none waits for one that
// comes after it.
class ProgramStarts {
public:
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();
    // Starts waiting for holders to let go (for tests).
    int waiting_starts() const { return starts_waiting_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int starting_ = 0;
    int holders_ = 0;
    std::atomic<int> starts_waiting_{0};
};
ProgramStarts& program_starts();

// For tests alone: read as each start begins.
namespace child_start_testing {
// A socket each new child writes one byte to and then reads one byte
// from, before anything else (-1: none): the start is held between the
// child's making and its exec until the byte comes.
extern std::atomic<int> hold_socket;
// The descriptors to close are found by reading /proc/self/fd, as on a
// kernel without close_range.
extern std::atomic<bool> without_close_range;
}  // namespace child_start_testing
