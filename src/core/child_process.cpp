#include "core/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

// What the child does between fork and exec: system calls alone (zq has
// other threads, whose locks the child's copy of memory may hold).

// The error number on the pipe (when there is one), and the child's end,
// which zq takes for a program that did not start.
[[noreturn]] void not_started(int pipe_end, int error) {
    while (pipe_end >= 0 && write(pipe_end, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// Every descriptor from 3 up is closed as the program starts: marked
// close-on-exec, so that the pipe that tells zq of a failed exec stays
// open until the exec. A kernel without close_range's flag (before 5.11)
// has every number up to the descriptor limit marked.
void close_the_rest_at_exec() {
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    rlimit limit;
    const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                                  : 65536;
    for (rlim_t fd = 3; fd < last; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// Puts each of the program's standard descriptors in place. A descriptor
// of zq's among 0 to 2 that is to go to another of them is first copied
// above them, so that no placing overwrites one still to be placed.
int place_standard_descriptors(const int (&stdio)[3]) {
    int from[3];
    for (int i = 0; i < 3; ++i) {
        from[i] = stdio[i];
        if (from[i] >= 0 && from[i] < 3 && from[i] != i) {
            from[i] = fcntl(from[i], F_DUPFD, 3);
            if (from[i] < 0) return errno;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (from[i] == i) {
            // In place already: kept across the exec.
            if (fcntl(i, F_SETFD, 0) != 0) return errno;
        } else if (from[i] >= 0) {
            if (dup2(from[i], i) < 0) return errno;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (from[i] != ChildProgram::kNull) continue;
        // zq's own first: with no descriptor free (a low `ulimit -n`), the
        // open takes its place.
        close(i);
        const int null = open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0) return errno;
        if (null != i) {
            if (dup2(null, i) < 0) return errno;
            close(null);
        }
    }
    return 0;
}

[[noreturn]] void run_child(const ChildProgram& p, int pipe_end, pid_t parent, const sigset_t& mask) {
    // Above the standard descriptors, which are put in place over it
    // should it be one of them (zq started without one).
    if (pipe_end >= 0 && pipe_end < 3) {
        const int moved = fcntl(pipe_end, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) not_started(pipe_end, errno);
        pipe_end = moved;
    }
    // Every signal is blocked here (the parent blocked them around the
    // fork): zq's handlers go back to the default before any signal can
    // come, as the exec would put them. Ignored ones stay ignored, but for
    // `defaults`.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) != 0) continue;  // one the C library keeps for itself
        const bool caught = was.sa_handler != SIG_IGN && was.sa_handler != SIG_DFL;
        if (caught || (p.defaults && sigismember(p.defaults, sig) == 1)) {
            struct sigaction to {};
            to.sa_handler = SIG_DFL;
            sigemptyset(&to.sa_mask);
            sigaction(sig, &to, nullptr);
        }
    }
    if (int error = place_standard_descriptors(p.stdio)) not_started(pipe_end, error);
    close_the_rest_at_exec();
    if (p.death_signal) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) not_started(pipe_end, errno);
        // zq ended before the request: nothing will send the signal now.
        if (getppid() != parent) _exit(127);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    char* const* env = p.envp ? p.envp : environ;
    if (p.search)
        execvpe(p.path, p.argv, env);
    else
        execve(p.path, p.argv, env);
    not_started(pipe_end, errno);
}

}  // namespace

int start_child_program(const ChildProgram& program, pid_t* pid) {
    // Close-on-exec: the program's exec closes it, which tells a started
    // program from one that did not start (its error number comes through).
    // Where no descriptor is left for it (a low `ulimit -n`), the program
    // is started all the same, as it needs none: one that then fails to
    // start ends at once with status 127, which its caller sees.
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0 && errno != EMFILE && errno != ENFILE) return errno;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) run_child(program, report[1], parent, program.mask ? *program.mask : old);
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (report[1] >= 0) close(report[1]);
    if (child < 0) {
        if (report[0] >= 0) close(report[0]);
        return fork_error;
    }
    int error = 0;
    ssize_t got = 0;
    if (report[0] >= 0) {
        while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        close(report[0]);
    }
    if (got == 0) {
        *pid = child;
        return 0;
    }
    // Not started: the child has ended, or ends now; it is reaped here.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof error) && error != 0 ? error : ECHILD;
}
