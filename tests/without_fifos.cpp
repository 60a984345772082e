// without_fifos PROGRAM [ARG...]: runs the program where no FIFO can be
// made, as on a file system that has none (FAT): mknod and mknodat fail
// with EPERM, every other call runs. For the scene-export rows of
// tests/limits/failed_writes.sh whose writers find no FIFO anywhere.
// Exits 125 where it cannot set that up (not x86-64 among the reasons).
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "unit/seccomp_filter.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: without_fifos PROGRAM [ARG...]\n");
        return 125;
    }
#if defined(__x86_64__)
    constexpr unsigned kRefused = SECCOMP_RET_ERRNO | EPERM;
    if (!install_seccomp_filter({
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mknod, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mknodat, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, kRefused),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        })) {
        std::fprintf(stderr, "without_fifos: %s\n", std::strerror(errno));
        return 125;
    }
    execv(argv[1], argv + 1);
    std::fprintf(stderr, "without_fifos: %s: %s\n", argv[1], std::strerror(errno));
    return 125;
#else
    std::fprintf(stderr, "without_fifos: x86-64 only\n");
    return 125;
#endif
}
