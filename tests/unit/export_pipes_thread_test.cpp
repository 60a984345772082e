// Scene export through pipes: the pump thread copies what a writer writes
// into FIFOs, and every way the copy can go wrong makes the export fail
// without waiting for ever.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "scene_export/export_pipes.h"
#include "test_support.h"

namespace {

class ExportPipesThread : public ::testing::Test {
protected:
    std::string top, pipes, out;
    void SetUp() override {
        char tmpl[] = "/tmp/zq_export_pipes_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top = tmpl;
        pipes = top + "/pipes";
        out = top + "/out";
        ASSERT_EQ(mkdir(pipes.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + top;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static std::vector<std::string> names_in(const std::string& dir) { return names_in_directory(dir); }
    static std::string text(const std::string& path) { return file_text(path); }
};

// More than a pipe holds, so the writer waits on the pump while it writes.
std::string pattern(char first, size_t size) {
    std::string s(size, ' ');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(first + i % 23);
    return s;
}

// Two streams open at once (as the OBJ writer keeps its model open while it
// writes the material file), one opened and closed empty, one never opened.
TEST_F(ExportPipesThread, CopiesEveryStreamTheWriterOpened) {
    const std::string model = pattern('a', 300000), material = pattern('A', 200000);
    PipedWrite w = write_through_pipes(pipes, out, {"m.obj", "m.mtl", "empty.txt", "unused.txt"}, [&] {
        std::ofstream m(pipes + "/m.obj", std::ios::binary);
        m.write(model.data(), 100000);
        {
            std::ofstream l(pipes + "/m.mtl", std::ios::binary);
            for (size_t at = 0; at < material.size(); at += 50000) {
                l.write(material.data() + at, 50000);
                m.write(model.data() + 100000 + at / 4, 12500);
            }
        }
        m.write(model.data() + 150000, 150000);
        m.close();
        std::ofstream(pipes + "/empty.txt").close();
        return true;
    });
    EXPECT_EQ(w, PipedWrite::written);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"empty.txt", "m.mtl", "m.obj"}));
    EXPECT_TRUE(text(out + "/m.obj") == model);
    EXPECT_TRUE(text(out + "/m.mtl") == material);
    EXPECT_EQ(text(out + "/empty.txt"), "");
    EXPECT_TRUE(names_in(pipes).empty());
}

// The file-size limit for the process's regular files while it lives
// (SIGXFSZ ignored, so a write past it fails with EFBIG); a FIFO is not
// limited, so only the copy fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_;
};

struct FailureCase {
    const char* what;
    // Sets up and runs the export; the writer writes into the FIFO `fifo`.
    std::function<PipedWrite(const std::string& pipes, const std::string& out, std::string* why)> run;
    // Why the copy failed, when the writer said it wrote ("" when it did
    // not: its own reason is the one given).
    const char* why;
};

TEST_F(ExportPipesThread, EveryFailedWriteFailsTheExport) {
    const std::string data = pattern('0', 200000);
    auto writes_data = [&](const std::string& fifo) {
        return [&data, fifo] {
            std::ofstream f(fifo, std::ios::binary);
            f.write(data.data(), static_cast<std::streamsize>(data.size()));
            return true;  // as the unchecking plug-ins say, whatever happened
        };
    };
    const std::vector<FailureCase> cases = {
        {"the copy is cut by the file-size limit",
         [&](const std::string& p, const std::string& o, std::string* why) {
             FileSizeLimit limit(4096);
             return write_through_pipes(p, o, {"s.obj"}, writes_data(p + "/s.obj"), why);
         },
         "cannot write the copy of s.obj: File too large"},
        {"the copy cannot be made",
         [&](const std::string& p, const std::string& o, std::string* why) {
             return write_through_pipes(p, o + "/missing", {"s.obj"}, writes_data(p + "/s.obj"), why);
         },
         "cannot make the copy of s.obj: No such file or directory"},
        {"the writer says it failed",
         [&](const std::string& p, const std::string& o, std::string* why) {
             return write_through_pipes(p, o, {"s.obj"}, [&] {
                 writes_data(p + "/s.obj")();
                 return false;
             }, why);
         },
         ""},
        {"the writer throws",
         [&](const std::string& p, const std::string& o, std::string* why) {
             return write_through_pipes(p, o, {"s.obj"}, []() -> bool { throw std::runtime_error("x"); }, why);
         },
         ""},
        {"the writer returns with its stream open",
         [&](const std::string& p, const std::string& o, std::string* why) {
             int fd = -1;
             PipedWrite ok = write_through_pipes(p, o, {"s.obj"}, [&] {
                 fd = open((p + "/s.obj").c_str(), O_WRONLY | O_CLOEXEC);
                 return fd >= 0 && write(fd, "v 0 0 0\n", 8) == 8;
             }, why);
             if (fd >= 0) close(fd);
             return ok;
         },
         "s.obj was still open after the plug-in's write returned"},
        {"the writer makes a file the pump does not see",
         [&](const std::string& p, const std::string& o, std::string* why) {
             return write_through_pipes(p, o, {"s.obj"}, [&] {
                 writes_data(p + "/s.obj")();
                 return writes_data(p + "/s.png")();
             }, why);
         },
         "the plug-in also wrote s.png, which is not checked"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = top + "/p", o = top + "/o";
        ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(o.c_str(), 0700), 0);
        std::string why = "not set";
        EXPECT_EQ(c.run(p, o, &why), PipedWrite::failed);
        EXPECT_EQ(why, c.why);
        std::string cmd = "rm -rf " + p + " " + o;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
}

// A program started on another thread while the writer has its stream
// open: its child, were it made then, would hold a copy of the stream's
// descriptor until its exec (here held there by the test's hook until the
// write has been judged). The outcome is the one without it: a stream
// opened once is written, one opened again once it has ended is refused
// (the copy would hide its end, and the two streams be joined).
TEST_F(ExportPipesThread, AProgramStartedMeanwhileChangesNoOutcome) {
    struct Case {
        int opens;
        PipedWrite result;
        const char* why;
    };
    const Case cases[] = {
        {1, PipedWrite::written, ""},
        {2, PipedWrite::failed, "the plug-in also wrote s.obj, which is not checked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opens);
        const std::string p = top + "/p" + std::to_string(c.opens), o = top + "/o" + std::to_string(c.opens);
        ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(o.c_str(), 0700), 0);
        int hold[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hold), 0);
        pid_t pid = -1;
        int started = -1;
        bool held = false;  // the child was seen held as the writer wrote
        std::thread starter;
        std::string why = "not set";
        // The child seen held (its byte read), once.
        auto child_held = [&] {
            pollfd f{hold[0], POLLIN, 0};
            char byte;
            if (!held && poll(&f, 1, 0) == 1) held = read(hold[0], &byte, 1) == 1;
            return held;
        };
        const std::string fifo = p + "/s.obj";
        const PipedWrite w = write_through_pipes(p, o, {"s.obj"}, [&] {
            for (int i = 0; i < c.opens; ++i) {
                // As a plug-in's own stream opens it.
                const int fd = open(fifo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (fd < 0 || write(fd, "v 0 0 0\n", 8) != 8) return false;
                if (i == 0) {
                    child_start_testing::hold_socket = hold[1];
                    starter = std::thread([&] {
                        char t[] = "true";
                        char* argv[] = {t, nullptr};
                        ChildProgram program;
                        program.path = "/bin/true";
                        program.argv = argv;
                        started = start_child_program(program, &pid);
                    });
                    // Its child made, or the start waiting for the write.
                    while (!child_held() && program_starts().waiting_starts() == 0) sched_yield();
                }
                close(fd);
                // Opened again once the pump has seen the stream end, and so
                // taken its name away.
                if (i + 1 < c.opens)
                    while (!child_held() && access(fifo.c_str(), F_OK) == 0) sched_yield();
            }
            return true;
        }, &why);
        child_start_testing::hold_socket = -1;
        EXPECT_FALSE(held);
        if (starter.joinable()) {
            char byte = 1;
            if (!held) {
                EXPECT_EQ(read(hold[0], &byte, 1), 1);  // made once the write was judged
            }
            EXPECT_EQ(write(hold[0], &byte, 1), 1);
            starter.join();
        }
        EXPECT_EQ(started, 0);
        if (started == 0) {
            int status = -1;
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(w, c.result);
        EXPECT_EQ(why, c.why);
        if (c.result == PipedWrite::written) {
            EXPECT_EQ(text(o + "/s.obj"), "v 0 0 0\n");
        }
        close(hold[0]);
        close(hold[1]);
    }
}

// Where no FIFO can be made, the writer does not run and the caller hears
// so (it can try elsewhere).
TEST_F(ExportPipesThread, NoFifoMeansTheWriterDoesNotRun) {
    bool ran = false;
    PipedWrite w = write_through_pipes(top + "/missing", out, {"s.obj", "s.mtl"}, [&] { return ran = true; });
    EXPECT_EQ(w, PipedWrite::no_pipes);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(names_in(out).empty());
}

}  // namespace
