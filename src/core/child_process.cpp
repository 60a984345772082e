#include "core/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>

extern char** environ;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZQ_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(ZQ_THREAD_SANITIZER)
// ThreadSanitizer's clone takes the child for a forked copy and resets its
// own state there, which this child shares with zq: its unwatched name.
extern "C" int __clone(int (*)(void*), void*, int, void*, ...);
#define ZQ_CLONE __clone
#else
#define ZQ_CLONE clone
#endif

std::atomic<int> child_start_testing::hold_socket{-1};
std::atomic<bool> child_start_testing::without_close_range{false};

namespace {

// The signals zq was started with ignored, once recorded.
sigset_t start_ignored;
std::atomic<bool> start_recorded{false};

// The child shares zq's memory (and the starting thread's thread-local
// storage) until its exec, while the starting thread waits: it runs
// system calls alone, made directly, never through the C library's
// wrappers of them, which a sanitizer's interceptors would have keep
// their books in memory the child shares with zq. No malloc, no lock.
// errno, the starting thread's, is written: that thread waits.
#define ZQ_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

// What the starting thread hands the child, and hears from it.
struct ChildStart {
    const ChildProgram* program;
    char* const* env;
    sigset_t mask;     // the program's
    sigset_t ignored;  // the signals the program starts with ignored
    pid_t parent;
    int hold_socket;
    bool without_close_range;
    // Why the program did not start; 0 while it may.
    volatile int error;
};

// The kernel's struct sigaction, for rt_sigaction.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
#if defined(__x86_64__) || defined(__aarch64__) || defined(__i386__) || defined(__arm__) || defined(__powerpc__)
    void (*restorer)();
#endif
    uint64_t mask;
};

ZQ_CHILD_CODE long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    return syscall(number, a, b, c, d);
}

[[noreturn]] ZQ_CHILD_CODE void not_started(ChildStart* s, int error) {
    s->error = error ? error : ECHILD;
    for (;;) syscall(SYS_exit_group, 127);
}

// Every descriptor from 3 up is closed (not marked close-on-exec: the
// kernel lets the starting thread go on before an exec closes those, and
// the child is to hold none of zq's once it does). Without close_range
// (kernels before 5.9) the open ones are read from /proc/self/fd, whatever
// their number (a descriptor above the soft limit included); without that,
// every number up to the hard limit is closed.
ZQ_CHILD_CODE void close_from_3(const ChildStart* s) {
    if (!s->without_close_range && sys(SYS_close_range, 3, ~0U, 0) == 0) return;
    const long dir = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buffer[2048];
        long got;
        // The kernel lists the descriptors in order of number, from where
        // the last read ended: closing the ones listed skips none.
        while ((got = sys(SYS_getdents64, dir, reinterpret_cast<long>(buffer), sizeof buffer)) > 0) {
            for (long at = 0; at < got;) {
                // struct linux_dirent64: inode (8), offset (8), length (2), type (1), name.
                unsigned short length;
                __builtin_memcpy(&length, buffer + at + 16, sizeof length);
                const char* name = buffer + at + 19;
                long fd = name[0] ? 0 : -1;
                for (const char* c = name; *c && fd >= 0; ++c) fd = *c >= '0' && *c <= '9' ? fd * 10 + (*c - '0') : -1;
                if (fd >= 3 && fd != dir) sys(SYS_close, fd);
                at += length;
            }
        }
        sys(SYS_close, dir);
        if (got == 0) return;
    }
    rlimit limit;
    rlim_t last = 1 << 20;  // the kernel's own default bound
    if (sys(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, reinterpret_cast<long>(&limit)) == 0 &&
        limit.rlim_max != RLIM_INFINITY && limit.rlim_max < last)
        last = limit.rlim_max;
    for (rlim_t fd = 3; fd < last; ++fd) sys(SYS_close, static_cast<long>(fd));
}

// Puts each of the program's standard descriptors in place. A descriptor
// of zq's among 0 to 2 that is to go to another of them is first copied
// above them, so that no placing overwrites one still to be placed.
ZQ_CHILD_CODE int place_standard_descriptors(const int (&stdio)[3]) {
    long from[3];
    for (int i = 0; i < 3; ++i) {
        from[i] = stdio[i];
        if (from[i] >= 0 && from[i] < 3 && from[i] != i) {
            from[i] = sys(SYS_fcntl, from[i], F_DUPFD, 3);
            if (from[i] < 0) return errno;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (from[i] == i) {
            // In place already: kept across the exec.
            if (sys(SYS_fcntl, i, F_SETFD, 0) != 0) return errno;
        } else if (from[i] >= 0) {
            if (sys(SYS_dup3, from[i], i, 0) < 0) return errno;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (from[i] != ChildProgram::kNull) continue;
        // zq's own first: with no descriptor free (a low `ulimit -n`), the
        // open takes its place.
        sys(SYS_close, i);
        const long null = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), i == 0 ? O_RDONLY : O_WRONLY);
        if (null < 0) return errno;
        if (null != i) {
            if (sys(SYS_dup3, null, i, 0) < 0) return errno;
            sys(SYS_close, null);
        }
    }
    return 0;
}

ZQ_CHILD_CODE int run_child(void* start) {
    ChildStart* s = static_cast<ChildStart*>(start);
    const ChildProgram& p = *s->program;
    if (s->hold_socket >= 0) {
        char byte = 0;
        while (sys(SYS_write, s->hold_socket, reinterpret_cast<long>(&byte), 1) < 0 && errno == EINTR) {
        }
        while (sys(SYS_read, s->hold_socket, reinterpret_cast<long>(&byte), 1) < 0 && errno == EINTR) {
        }
    }
    // Every signal is blocked here (the starting thread blocked them
    // around the clone): each goes to its disposition for the program
    // before any can come, zq's handlers with them.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        KernelSigaction to{};
        to.handler = sigismember(&s->ignored, sig) == 1 ? SIG_IGN : SIG_DFL;
        sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&to), 0, sizeof to.mask);
    }
    if (int error = place_standard_descriptors(p.stdio)) not_started(s, error);
    close_from_3(s);
    if (p.death_signal) {
        if (sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL) != 0) not_started(s, errno);
        // zq ended before the request: nothing will send the signal now.
        // (No error: zq is gone.)
        if (sys(SYS_getppid) != s->parent) not_started(s, ECHILD);
    }
    sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&s->mask), 0, NSIG / 8);
    if (p.search)
        execvpe(p.path, p.argv, s->env);  // the C library's search: stack alone
    else
        sys(SYS_execve, reinterpret_cast<long>(p.path), reinterpret_cast<long>(p.argv), reinterpret_cast<long>(s->env));
    not_started(s, errno);
}

// The signals ignored now.
void ignored_now(sigset_t& set) {
    sigemptyset(&set);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) sigaddset(&set, sig);
    }
}

// The child's stack: room for the C library's search of PATH (a name of
// PATH_MAX and NAME_MAX, and a script's arguments when a program found
// is one) besides its own few frames, over a page that faults on overflow.
struct ChildStack {
    void* base = MAP_FAILED;
    size_t size = 0;
    explicit ChildStack(char* const* argv) {
        size_t count = 0;
        while (argv && argv[count]) ++count;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size = ((64 * 1024 + (count + 3) * sizeof(char*) + page - 1) / page + 1) * page;
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base != MAP_FAILED) mprotect(base, page, PROT_NONE);
    }
    ~ChildStack() {
        if (base != MAP_FAILED) munmap(base, size);
    }
    void* top() const { return static_cast<char*>(base) + size; }
};

}  // namespace

void keep_start_signal_dispositions() {
    if (start_recorded.load()) return;
    ignored_now(start_ignored);
    start_recorded.store(true);
    if (sigismember(&start_ignored, SIGCHLD) == 1) {
        struct sigaction to {};
        to.sa_handler = SIG_DFL;
        sigemptyset(&to.sa_mask);
        sigaction(SIGCHLD, &to, nullptr);
    }
}

void ProgramStarts::lock() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return starting_ == 0 && starts_waiting_ == 0; });
    ++holders_;
}

void ProgramStarts::unlock() {
    std::lock_guard hold(mutex_);
    if (--holders_ == 0) changed_.notify_all();
}

void ProgramStarts::lock_shared() {
    std::unique_lock hold(mutex_);
    ++starts_waiting_;
    changed_.wait(hold, [&] { return holders_ == 0; });
    --starts_waiting_;
    ++starting_;
}

void ProgramStarts::unlock_shared() {
    std::lock_guard hold(mutex_);
    if (--starting_ == 0) changed_.notify_all();
}

ProgramStarts& program_starts() {
    // Never destroyed: a thread may start a program as zq exits. Made in
    // place, not on the heap: a start allocates nothing, so one under an
    // allocation that fails leaves its caller's descriptors to it.
    alignas(ProgramStarts) static unsigned char room[sizeof(ProgramStarts)];
    static ProgramStarts* starts = new (room) ProgramStarts;
    return *starts;
}

int start_child_program(const ChildProgram& program, pid_t* pid) {
    ChildStack stack(program.argv);
    if (stack.base == MAP_FAILED) return errno;
    ChildStart s{};
    s.program = &program;
    s.env = program.envp ? program.envp : environ;
    s.parent = getpid();
    s.hold_socket = child_start_testing::hold_socket.load();
    s.without_close_range = child_start_testing::without_close_range.load();
    s.error = 0;
    if (start_recorded.load())
        s.ignored = start_ignored;
    else
        ignored_now(s.ignored);
    sigdelset(&s.ignored, SIGCHLD);
    if (program.defaults)
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(program.defaults, sig) == 1) sigdelset(&s.ignored, sig);
    // Taken before the signals are blocked: a start may wait here for a
    // scene export's whole write, and the thread takes its signals meanwhile.
    program_starts().lock_shared();
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    s.mask = program.mask ? *program.mask : old;
    // Back once the child has run its exec or ended.
    const int child = ZQ_CLONE(run_child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &s);
    const int clone_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    program_starts().unlock_shared();
    if (child < 0) return clone_error;
    if (s.error == 0) {
        *pid = child;
        return 0;
    }
    // Not started: the child has ended; it is reaped here.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return s.error;
}
