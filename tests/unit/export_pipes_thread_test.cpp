// Scene export through pipes: the pump thread copies what a writer writes
// into FIFOs, and every way the copy can go wrong makes the export fail
// without waiting for ever.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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
