/*
 * Sets a helper's address-space and processor-time limits with setrlimit, measured on top of what
 * the process already uses at a start point. mark_start_space records that start, and both
 * set_bounds and set_bounds_from_start build on it: until it runs, start_space is zero and no
 * memory bound is set. bound clamps every value to an existing hard limit and records in
 * memory_cut whether the address-space value was lowered that way.
 */
#include "helper_bounds/child_bounds.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace helper_bounds {

bool memory_cut = false;

namespace {

// The address space the process has now.
uint64_t address_space_now() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long pages = 0;
    int got = std::fscanf(f, "%llu", &pages);
    std::fclose(f);
    // The first statm field is the program size in pages, so 50000 pages of 4096 bytes gives
    // 204800000 bytes; any failure gives 0.
    return got == 1 ? pages * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE)) : 0;
}

uint64_t start_space = 0;
unsigned start_seconds = 0;

unsigned seconds_used() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // The +1 rounds the dropped microseconds up, so 0.7 s used counts as 1.
    return static_cast<unsigned>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1;
}

void bound_memory(uint64_t extra, bool fixed) {
    // Keeps start_space + extra below RLIM_INFINITY, so the sum cannot overflow into "unlimited".
    if (start_space != 0 && extra < RLIM_INFINITY - start_space) bound(RLIMIT_AS, start_space + extra, fixed);
}

void bound_time(rlim_t cpu, bool fixed) {
    rlimit r{};
    getrlimit(RLIMIT_CPU, &r);
    // Skipped when the hard limit already sits within cpu + 5, so a limit is never raised here.
    if (r.rlim_max == RLIM_INFINITY || r.rlim_max > cpu + 5) {
        r.rlim_cur = cpu;
        r.rlim_max = fixed ? cpu + 5 : r.rlim_max;
        setrlimit(RLIMIT_CPU, &r);
    }
}

}  // namespace

void bound(int resource, rlim_t value, bool fixed) {
    rlimit r{};
    getrlimit(resource, &r);
    const bool cut = r.rlim_max != RLIM_INFINITY && r.rlim_max < value;
    if (cut) value = r.rlim_max;
    if (resource == RLIMIT_AS) memory_cut = cut;
    r.rlim_cur = value;
    if (fixed) r.rlim_max = value;
    setrlimit(resource, &r);
}

void on_time_spent(void (*handler)(int)) {
    signal(SIGXCPU, handler);
    sigset_t time_spent;
    sigemptyset(&time_spent);
    sigaddset(&time_spent, SIGXCPU);
    sigprocmask(SIG_UNBLOCK, &time_spent, nullptr);
}

void mark_start_space() {
    start_space = address_space_now();
    start_seconds = seconds_used();
}

void set_bounds(uint64_t extra, unsigned seconds, bool fixed) {
    bound_memory(extra, fixed);
    bound_time(seconds_used() + seconds, fixed);
}

void set_bounds_from_start(uint64_t extra, unsigned seconds) {
    bound_memory(extra, false);
    bound_time(rlim_t{start_seconds} + seconds, false);
}

}  // namespace helper_bounds
