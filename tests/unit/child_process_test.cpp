// Starting a program: it holds only the descriptors it is handed, a failed
// exec comes back as an error with no child left, the death signal is
// asked for before the program runs, and it starts with the signal
// dispositions the process started with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "core/child_process.h"
#include "core/shell_command.h"
#include "test_support.h"

namespace {

// All a descriptor gives until its end.
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return out;
        }
    }
}

// Runs the shell command with its output and error into one pipe; what it
// wrote, and its wait status in *status.
std::string shell_output(const char* command, int* status, int in = ChildProgram::kNull) {
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    char sh[] = "sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
    ChildProgram p;
    p.path = "/bin/sh";
    p.argv = argv;
    p.stdio[0] = in;
    p.stdio[1] = out[1];
    p.stdio[2] = out[1];
    pid_t pid = -1;
    const int error = start_child_program(p, &pid);
    close(out[1]);
    EXPECT_EQ(error, 0);
    const std::string text = error == 0 ? read_all(out[0]) : std::string();
    close(out[0]);
    if (error == 0) {
        EXPECT_EQ(waitpid(pid, status, 0), pid);
    }
    return text;
}

// The shell lists its own descriptors from a child (not as its last
// command, which it would run in its own stead).
constexpr const char* kListDescriptors = "ls /proc/$$/fd; true";

TEST(ChildProcess, HoldsOnlyTheDescriptorsItIsHanded) {
    // Open in zq without close-on-exec, as a plug-in's stream or a file of
    // a library is: the program must not hold it.
    const int held = open("/dev/null", O_RDONLY);
    ASSERT_GE(held, 3);
    int status = -1;
    EXPECT_EQ(shell_output(kListDescriptors, &status), "0\n1\n2\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A descriptor handed as standard input is there, and read.
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(write(in[1], "handed\n", 7), 7);
    close(in[1]);
    EXPECT_EQ(shell_output("cat; ls /proc/$$/fd; true", &status, in[0]), "handed\n0\n1\n2\n");
    close(in[0]);
    close(held);
}

// With close_range and without it (kernels before 5.9, where the open
// descriptors are read from /proc/self/fd): one above the soft limit of
// descriptors (lowered after it was opened) is closed too.
TEST(ChildProcess, DescriptorsAboveTheSoftLimitAreClosed) {
    const int opened = open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 3);
    const int high = fcntl(opened, F_DUPFD, 300);
    close(opened);
    ASSERT_GE(high, 300);
    rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit lowered = was;
    lowered.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (const bool without : {false, true}) {
        SCOPED_TRACE(without ? "without close_range" : "with close_range");
        child_start_testing::without_close_range = without;
        int status = -1;
        EXPECT_EQ(shell_output(kListDescriptors, &status), "0\n1\n2\n");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    child_start_testing::without_close_range = false;
    setrlimit(RLIMIT_NOFILE, &was);
    close(high);
}

TEST(ChildProcess, AFailedExecIsAnErrorWithNoChildLeft) {
    const std::string dir = "/tmp/zq_child_process_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string plain = dir + "/plain";
    const int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        std::string path;
        bool search;
        int error;
    };
    const Case cases[] = {
        {dir + "/missing", false, ENOENT},
        {plain, false, EACCES},                 // not executable
        {"zq-no-such-program", true, ENOENT},   // nowhere on PATH
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char* argv[] = {const_cast<char*>(c.path.c_str()), nullptr};
        ChildProgram p;
        p.path = c.path.c_str();
        p.search = c.search;
        p.argv = argv;
        pid_t pid = -1;
        EXPECT_EQ(start_child_program(p, &pid), c.error);
        // Reaped: no child of the test's is left to wait for.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    unlink(plain.c_str());
    rmdir(dir.c_str());
}

// The signals ignored now, as the kernel's mask of them.
unsigned long long ignored_now() {
    unsigned long long mask = 0;
    for (int sig = 1; sig < 64; ++sig) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) mask |= 1ull << (sig - 1);
    }
    return mask;
}

// A program started while a command of `system` waits on another thread
// (which has SIGINT and SIGQUIT ignored for that while) starts with the
// signals ignored that the process started with, as zq records them
// first thing.
TEST(ChildProcess, StartsWithTheDispositionsOfTheStart) {
    if (ignored_now() & (1ull << (SIGINT - 1))) GTEST_SKIP() << "started with SIGINT ignored";
    keep_start_signal_dispositions();
    const unsigned long long at_start = ignored_now() & ~(1ull << (SIGCHLD - 1));
    const std::string dir = "/tmp/zq_child_signals_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string fifo = dir + "/wait";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int status = -1, error = -1;
    const std::string command = "cat " + fifo + " >/dev/null";
    std::thread waiting([&] { status = run_shell(command.c_str(), &error); });
    // The command's wait has begun.
    while (!(ignored_now() & (1ull << (SIGINT - 1)))) sched_yield();
    int status_of_cat = -1;
    const std::string said = shell_output("exec cat /proc/self/status", &status_of_cat);
    const size_t at = said.find("\nSigIgn:");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::stoull(said.substr(at + 8), nullptr, 16), at_start);
    const int end = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(end, 0);
    close(end);
    waiting.join();
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    unlink(fifo.c_str());
    rmdir(dir.c_str());
}

// Whether the process is being killed, once its state says: true when it
// is seen ending (SIGKILL pending, exiting, a zombie, gone), false when it
// is seen asleep with none of that. Only for a process whose death signal,
// if it comes at all, has already been sent: one woken by it runs until
// it ends, and never sleeps again.
bool seen_killed(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    for (;;) {
        const std::string stat = file_text(proc + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) return true;  // gone
        const char state = stat[close + 2];
        // The process's flags, the sixth field after the state.
        unsigned long flags = 0;
        size_t at = close + 2;
        for (int field = 0; field < 6 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
        if (at != std::string::npos) flags = std::stoul(stat.substr(at + 1));
        constexpr unsigned long kExiting = 0x4;
        if (state == 'Z' || state == 'X' || (flags & kExiting)) return true;
        const std::string status = file_text(proc + "/status");
        for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
            const size_t f = status.find(field);
            if (f != std::string::npos && std::stoull(status.substr(f + 8), nullptr, 16) & (1ull << (SIGKILL - 1)))
                return true;
        }
        if (state == 'S') return false;
        sched_yield();
    }
}

// A program that never asks for it itself is killed as the thread that
// started it ends: the death signal was asked for before it ran.
TEST(ChildProcess, TheDeathSignalComesWithTheStartingThreadsEnd) {
    pid_t pid = -1, thread_id = -1;
    int error = -1;
    std::thread starter([&] {
        thread_id = gettid();
        char sleep[] = "sleep", forever[] = "infinity";
        char* argv[] = {sleep, forever, nullptr};
        ChildProgram p;
        p.path = "/bin/sleep";
        p.argv = argv;
        p.death_signal = true;
        error = start_child_program(p, &pid);
    });
    starter.join();
    ASSERT_EQ(error, 0);
    // The thread is wholly gone, its death signals sent, once the system
    // no longer lists it.
    const std::string task = "/proc/self/task/" + std::to_string(thread_id);
    while (access(task.c_str(), F_OK) == 0) sched_yield();
    const bool killed = seen_killed(pid);
    EXPECT_TRUE(killed);
    if (!killed) kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
