#include "core/helper_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// How often a helper's counters are looked at while it gives no answer.
constexpr int kSampleMs = 200;

// Milliseconds of the monotonic clock.
int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// What /proc/PID/WHAT holds, NUL-terminated in buf; false when it cannot
// be read.
bool read_proc(pid_t pid, const char* what, char* buf, size_t n) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/%s", static_cast<int>(pid), what);
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t got;
    while ((got = read(fd, buf, n - 1)) < 0 && errno == EINTR) {}
    close(fd);
    if (got <= 0) return false;
    buf[got] = 0;
    return true;
}

// How far a process has run, by every counter the kernel keeps of it:
// its processor time in clock ticks (/proc/PID/stat), its run time in
// nanoseconds and the number of turns it was given (/proc/PID/schedstat,
// where the kernel has it). A process let run a millisecond every few
// seconds gains no 10 ms tick for minutes, while its nanoseconds and
// turns grow at every turn.
struct RunCounters {
    bool alive = false;  // false: no such process (gone, a zombie, or the number another's)
    long long ticks = 0;
    unsigned long long nanoseconds = 0;
    unsigned long long turns = 0;
};

// The counters of process `pid`, a child of `parent`.
RunCounters run_counters(pid_t pid, pid_t parent) {
    RunCounters out;
    char buf[1024];
    if (pid <= 0 || !read_proc(pid, "stat", buf, sizeof buf)) return out;
    // The fields after the command name, which is in parentheses and may
    // hold any character: state, parent, ... utime (the 14th field of the
    // line), stime.
    const char* p = std::strrchr(buf, ')');
    if (!p) return out;
    char state = 0;
    long long ppid = 0, utime = 0, stime = 0;
    if (std::sscanf(p + 1, " %c %lld %*s %*s %*s %*s %*s %*s %*s %*s %*s %lld %lld", &state, &ppid, &utime,
                    &stime) != 4)
        return out;
    if (state == 'Z' || state == 'X' || ppid != parent) return out;
    out.alive = true;
    out.ticks = utime + stime;
    // run time (ns), time waited for a processor (ns), turns
    if (read_proc(pid, "schedstat", buf, sizeof buf))
        (void)std::sscanf(buf, "%llu %*s %llu", &out.nanoseconds, &out.turns);
    return out;
}

// Whether the process ran between the two readings.
bool ran(const RunCounters& before, const RunCounters& now) {
    return now.alive && (now.ticks != before.ticks || now.nanoseconds != before.nanoseconds ||
                         now.turns != before.turns);
}

}  // namespace

bool ready_while_at_work(int fd, short events, pid_t helper, pid_t child) {
    RunCounters helper_run = run_counters(helper, getpid());
    RunCounters child_run = run_counters(child, helper);
    int64_t quiet_since = now_ms();
    for (;;) {
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, kSampleMs);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the call that follows says what is wrong
        const RunCounters h = run_counters(helper, getpid()), c = run_counters(child, helper);
        if (ran(helper_run, h) || ran(child_run, c)) quiet_since = now_ms();
        helper_run = h;
        child_run = c;
        if (now_ms() - quiet_since >= kQuietMs) return false;
    }
}

