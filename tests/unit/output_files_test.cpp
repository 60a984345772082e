// Output files: what an interrupted process leaves, and what a commit does
// to the names around the output.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/output_files.h"

namespace {

// "x.obj" -> "x.mtl", as the OBJ writer names its material file.
std::string material_beside(const std::string& obj) { return obj.substr(0, obj.size() - 3) + "mtl"; }

class OutputFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/zq_output_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }
    // Every name in the folder, hidden ones too, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string text(const std::string& path) {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

// A child process writes an output, a scratch file and a scene folder (two
// files in it), then gets each signal: whatever was being written goes, the
// old output stays whole, and the child ends by the signal.
TEST_F(OutputFiles, SigintAndSigtermRemoveTheTemporariesBeingWritten) {
    for (int sig : {SIGINT, SIGTERM}) {
        std::ofstream(at("out.bin")) << "old";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // As zq starts from a shell: the signals at their default (a
            // runner that ignores them would keep them ignored).
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            set_up_output_files();
            TempFile out, scratch;
            TempFolder scene;
            bool ok = out.create_output(at("out.bin")) == OutputStatus::ok && write(out.fd(), "new", 3) == 3 &&
                      scratch.create_scratch(at("scratch_XXXXXX.tga"), 4) &&
                      scene.create_output(at("scene.obj")) == OutputStatus::ok;
            std::ofstream(scene.inner_path()) << "v 0 0 0\n";
            std::ofstream(material_beside(scene.inner_path())) << "\n";
            if (!ok) _exit(3);
            raise(sig);
            _exit(4);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(text(at("out.bin")), "old");
    }
}

// A commit replaces the file a link names and keeps the link; the new file
// has the umask's mode; a scene folder brings its material file along.
TEST_F(OutputFiles, CommitsReplaceWhatLinksNameAndBringTheMaterialFile) {
    ASSERT_EQ(mkdir(at("real").c_str(), 0777), 0);
    std::ofstream(at("real/pic.tif")) << "old";
    ASSERT_EQ(symlink("real/pic.tif", at("pic.tif").c_str()), 0);
    TempFile out;
    ASSERT_EQ(out.create_output(at("pic.tif")), OutputStatus::ok);
    ASSERT_EQ(write(out.fd(), "new", 3), 3);
    ASSERT_TRUE(out.commit());
    struct stat st;
    ASSERT_EQ(lstat(at("pic.tif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(text(at("real/pic.tif")), "new");
    ASSERT_EQ(stat(at("real/pic.tif").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, new_file_mode());

    TempFolder scene;
    ASSERT_EQ(scene.create_output(at("s.obj")), OutputStatus::ok);
    std::ofstream(scene.inner_path()) << "mtllib s.mtl\n";
    std::ofstream(material_beside(scene.inner_path())) << "newmtl m\n";
    ASSERT_EQ(scene.commit(), OutputStatus::ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"pic.tif", "real", "s.mtl", "s.obj"}));
    EXPECT_EQ(text(at("s.obj")), "mtllib s.mtl\n");
    EXPECT_EQ(text(at("s.mtl")), "newmtl m\n");

    // A material file name that is a FIFO: nothing moved, nothing left.
    ASSERT_EQ(mkfifo(at("t.mtl").c_str(), 0644), 0);
    ASSERT_EQ(scene.create_output(at("t.obj")), OutputStatus::ok);
    std::ofstream(scene.inner_path()) << "mtllib t.mtl\n";
    std::ofstream(material_beside(scene.inner_path())) << "\n";
    EXPECT_EQ(scene.commit(), OutputStatus::refused);
    EXPECT_EQ(scene.refused_path(), at("t.mtl"));
    EXPECT_EQ(names(), (std::vector<std::string>{"pic.tif", "real", "s.mtl", "s.obj", "t.mtl"}));
}

}  // namespace
