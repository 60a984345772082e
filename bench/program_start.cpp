// program_start [GB]: the time of starting a program as zq starts every
// program it runs (core/child_process.h: /bin/true, started and waited
// for), in a process holding nothing, then in the same process once it
// has GB gigabytes (default 2) of memory touched. Prints both, in
// milliseconds a start, and their ratio: a start does not copy the
// memory, so the ratio stays near 1 (goal: within 1.5).
#include <sys/mman.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/child_process.h"

namespace {

// The least, over 10 rounds, of the mean time of 50 starts, in milliseconds.
double start_time() {
    char t[] = "true";
    char* argv[] = {t, nullptr};
    ChildProgram program;
    program.path = "/bin/true";
    program.argv = argv;
    double best = 0;
    for (int round = 0; round < 10; ++round) {
        const auto from = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i) {
            pid_t pid;
            if (int error = start_child_program(program, &pid)) {
                std::fprintf(stderr, "program_start: %s\n", std::strerror(error));
                std::exit(1);
            }
            waitpid(pid, nullptr, 0);
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count() / 50;
        if (round == 0 || ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double gb = argc > 1 ? std::atof(argv[1]) : 2;
    const double bare = start_time();
    const size_t bytes = static_cast<size_t>(gb * (1ull << 30));
    // In pages of the base size, as memory comes to zq a little at a time
    // (huge pages would make a copy of the page tables small).
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    char* held = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
    if (held) madvise(held, bytes, MADV_NOHUGEPAGE);
    if (!held) {
        std::fprintf(stderr, "program_start: no %.1f GB\n", gb);
        return 1;
    }
    std::memset(held, 1, bytes);
    const double beside = start_time();
    std::printf("program start: %.3f ms bare, %.3f ms beside %.1f GB touched, ratio %.2f\n", bare, beside, gb,
                beside / bare);
    munmap(held, bytes);
    return 0;
}
