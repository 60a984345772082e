// write_all, the checked write of scene export (the FIFO copies, the DXF
// file made whole): a write that writes nothing, as a device may answer at
// its end, is a failure. Tried again, it would answer the same for ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#if defined(__x86_64__)
#include <ucontext.h>
#endif

#include "seccomp_filter.h"

#include "scene_export/export_pipes.h"

namespace {

#if defined(__x86_64__)

// The child's exit statuses.
constexpr int kFailedWithEio = 0, kWritten = 1, kOtherError = 2, kSetUpFailed = 3, kTriedOnAndOn = 4;
// Writes that wrote nothing, in the child: a caller that has asked this
// many times of the same write asks for ever.
constexpr int kEndless = 1000;
volatile sig_atomic_t empty_writes = 0;

// A trapped write() answers 0: nothing written, and no error.
void answer_nothing(int, siginfo_t*, void* context) {
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = 0;
    empty_writes = empty_writes + 1;
    if (empty_writes == kEndless) _exit(kTriedOnAndOn);
}

// Every write() to fd traps (SIGSYS, unperformed); every other call runs.
bool trap_writes_to(int fd) {
    struct sigaction a {};
    a.sa_sigaction = answer_nothing;
    a.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &a, nullptr) != 0) return false;
    return install_seccomp_filter({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

TEST(WriteAll, AWriteOfNothingFails) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0 || !trap_writes_to(fd)) _exit(kSetUpFailed);
        const bool written = write_all(fd, "scene", 5);
        _exit(written ? kWritten : errno == EIO ? kFailedWithEio : kOtherError);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), kFailedWithEio)
        << "0 failed with EIO, 1 written, 2 another error, 3 set-up failed, 4 tried without end";
}

#else

TEST(WriteAll, AWriteOfNothingFails) { GTEST_SKIP() << "the trap that answers 0 is x86-64 only"; }

#endif

}  // namespace
