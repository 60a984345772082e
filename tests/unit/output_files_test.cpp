// Output files: what an interrupted process leaves, and what a commit does
// to the names around the output.
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/output_files.h"
#include "test_support.h"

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
    std::vector<std::string> names() const { return names_in_directory(dir); }
    static std::string text(const std::string& path) { return file_text(path); }
    // Every hidden name under the folder, at any depth (the temporaries).
    std::vector<std::string> hidden_below(const std::string& top) const {
        std::vector<std::string> out;
        DIR* d = opendir(top.c_str());
        if (!d) return out;
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            if (n[0] == '.') out.push_back(top + "/" + n);
            if (e->d_type == DT_DIR) {
                std::vector<std::string> more = hidden_below(top + "/" + n);
                out.insert(out.end(), more.begin(), more.end());
            }
        }
        closedir(d);
        return out;
    }
    // Runs body in a child process (which ends by _exit or a signal) and
    // gives its wait status.
    template <typename F>
    static int in_child(F body) {
        pid_t child = fork();
        if (child == 0) {
            body();
            _exit(0);
        }
        int status = -1;
        if (child > 0) waitpid(child, &status, 0);
        return status;
    }
};

// Writes text to a temporary through its descriptor.
bool put(TempFile& t, const std::string& text) {
    return write(t.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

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

// Names of every length the file system takes are written, though the
// temporary beside a name is longer than the name: its name is shortened to
// fit, and it is made relative to its directory, so a path a few bytes
// short of the longest the system takes works too.
TEST_F(OutputFiles, NamesAndPathsOfEveryLengthAreWritten) {
    // A path of PATH_MAX - 1 bytes: nested directories, then a file name
    // of 200 bytes.
    std::string deep = dir;
    const size_t name_length = 200;
    for (;;) {
        size_t rest = PATH_MAX - 1 - name_length - 1 - deep.size();  // for "/DIR"
        if (rest == 0) break;
        deep += "/" + std::string(rest > 250 ? 200 : rest - 1, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0777), 0) << deep.size();
    }
    const std::string deep_name = std::string(name_length, 'n');
    struct Case {
        const char* what;
        std::string folder, base;
    };
    const std::vector<Case> cases = {
        {"255-byte name", dir, std::string(251, 'x') + ".tif"},
        {"248-byte name", dir, std::string(244, 'y') + ".wav"},
        {"255-byte name of two-byte characters", dir, std::string(127 * 2, 'z') + "q"},
        {"path of PATH_MAX - 1 bytes", deep, deep_name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.folder + "/" + c.base;
        ASSERT_EQ(path.size() <= PATH_MAX - 1, true);
        for (const char* old : {"", "old"}) {
            if (*old) std::ofstream(path) << old;
            TempFile out;
            ASSERT_EQ(out.create_output(path), OutputStatus::ok) << strerror(errno);
            const std::string temp_base = out.temp_path().substr(out.temp_path().find_last_of('/') + 1);
            EXPECT_LE(temp_base.size(), size_t(NAME_MAX));
            EXPECT_EQ(temp_base[0], '.');
            ASSERT_TRUE(put(out, "new"));
            ASSERT_TRUE(out.commit()) << strerror(errno);
            EXPECT_EQ(text(path), "new");

            // A scene folder: the inner file by the path given to the
            // library, and a second file beside it.
            TempFolder scene;
            ASSERT_EQ(scene.create_output(path), OutputStatus::ok) << strerror(errno);
            ASSERT_LT(scene.inner_path().size(), size_t(PATH_MAX));
            std::ofstream(scene.inner_path()) << "scene";
            ASSERT_EQ(scene.commit(), OutputStatus::ok);
            EXPECT_EQ(text(path), "scene");
            EXPECT_EQ(hidden_below(c.folder), std::vector<std::string>{});
        }
    }

    // Scratch files: the part before the Xs is shortened.
    for (const std::string& folder : {dir, deep}) {
        TempFile scratch;
        const std::string pattern = folder + "/" + std::string(300, 's') + "_XXXXXX.tga";
        ASSERT_TRUE(scratch.create_scratch(pattern, 4)) << strerror(errno);
        const std::string base = scratch.temp_path().substr(scratch.temp_path().find_last_of('/') + 1);
        EXPECT_EQ(base.size(), size_t(NAME_MAX));
        EXPECT_EQ(base.substr(base.size() - 4), ".tga");
        struct stat st;
        ASSERT_EQ(fstat(scratch.fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(scratch.discard());
    }
    EXPECT_EQ(hidden_below(dir), std::vector<std::string>{});
}

// A name the system would not open (PATH_MAX bytes with its NUL, or more)
// is not written: a file made under it through its directory could never be
// opened again by that name. Nothing is made for it, and a scene whose
// writer adds a file of such a name beside a name that fits moves nothing.
// What a link leads to may be longer: the system follows the link.
TEST_F(OutputFiles, NamesTooLongToBeOpenedAreNotWritten) {
    // A folder that leaves room for a 100-byte name in PATH_MAX - 1 bytes.
    std::string deep = dir;
    for (;;) {
        size_t rest = PATH_MAX - 1 - 100 - 1 - deep.size();
        if (rest == 0) break;
        deep += "/" + std::string(rest > 250 ? 200 : rest - 1, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0777), 0) << deep.size();
    }
    const std::string fits = deep + "/" + std::string(96, 'a') + ".obj";
    ASSERT_EQ(fits.size(), size_t(PATH_MAX - 1));
    struct Case {
        const char* what;
        std::string name;
    };
    const std::vector<Case> too_long = {
        {"PATH_MAX bytes", deep + "/" + std::string(97, 'b') + ".obj"},
        {"100 bytes more", deep + "/" + std::string(196, 'c') + ".obj"},
        {"a relative name of PATH_MAX bytes", std::string(PATH_MAX - 4, 'r') + ".obj"},
    };
    std::string resolved;
    EXPECT_EQ(check_output_target(fits, resolved), OutputTarget::usable);
    for (const Case& c : too_long) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.name.size(), size_t(PATH_MAX));
        EXPECT_EQ(check_output_target(c.name, resolved), OutputTarget::too_long);
        EXPECT_EQ(resolved, c.name);
        TempFile file;
        errno = 0;
        EXPECT_EQ(file.create_output(c.name), OutputStatus::failed);
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_FALSE(file.active());
        TempFolder scene;
        errno = 0;
        EXPECT_EQ(scene.create_output(c.name), OutputStatus::failed);
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(names_in_directory(deep), std::vector<std::string>{});
    }

    // The writer adds a file one byte longer than the name beside it.
    TempFolder scene;
    ASSERT_EQ(scene.create_output(fits), OutputStatus::ok) << strerror(errno);
    const std::string inner = scene.inner_path();
    std::ofstream(inner) << "scene";
    std::ofstream(inner.substr(0, inner.find_last_of('/') + 1) + std::string(97, 'a') + ".mtl") << "material";
    errno = 0;
    EXPECT_EQ(scene.commit(), OutputStatus::failed);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(names_in_directory(deep), std::vector<std::string>{}) << "nothing moved, no folder left";

    // A short link (in the first folder, so that its text fits) to a name
    // whose whole path is longer than PATH_MAX.
    const std::string first = deep.substr(0, deep.find('/', dir.size() + 1));
    const std::string link = first + "/link.bin";
    const std::string link_text = deep.substr(first.size() + 1) + "/" + std::string(150, 'l') + ".bin";
    ASSERT_GE(first.size() + 1 + link_text.size(), size_t(PATH_MAX));
    ASSERT_EQ(symlink(link_text.c_str(), link.c_str()), 0) << strerror(errno);
    TempFile out;
    ASSERT_EQ(out.create_output(link), OutputStatus::ok) << strerror(errno);
    ASSERT_TRUE(put(out, "through the link"));
    ASSERT_TRUE(out.commit()) << strerror(errno);
    EXPECT_EQ(text(link), "through the link");
}

// A file that replaces one takes its permission bits and its group, whatever
// the umask; it is a new file, so a hard link to the old one keeps the old
// data. The same for every file a scene folder moves over an existing one.
TEST_F(OutputFiles, ARewrittenFileKeepsTheModeAndGroupOfTheOldOne) {
    // A group the process may give a file, other than its own: any for
    // root, else one of its supplementary groups (none: the mode alone).
    gid_t other = getegid();
    if (geteuid() == 0) {
        other = getegid() + 4242;
    } else {
        std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
        if (!groups.empty() && getgroups(static_cast<int>(groups.size()), groups.data()) > 0)
            for (gid_t g : groups)
                if (g != getegid()) other = g;
    }
    struct Case {
        mode_t mode;
        bool other_group;
    };
    const std::vector<Case> cases = {{0600, false}, {0640, true}, {0751, true}, {0444, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.other_group ? " other group" : ""));
        const gid_t group = c.other_group ? other : getegid();
        const std::vector<std::string> olds = {at("f.dep"), at("s.obj"), at("s.mtl")};
        for (const std::string& p : olds) {
            std::ofstream(p) << "old";
            ASSERT_EQ(chown(p.c_str(), static_cast<uid_t>(-1), group), 0);
            ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
        }
        ASSERT_EQ(link(at("f.dep").c_str(), at("f.link").c_str()), 0);

        TempFile out;
        ASSERT_EQ(out.create_output(at("f.dep")), OutputStatus::ok);
        ASSERT_TRUE(put(out, "new"));
        ASSERT_TRUE(out.commit());
        TempFolder scene;
        ASSERT_EQ(scene.create_output(at("s.obj")), OutputStatus::ok);
        std::ofstream(scene.inner_path()) << "new";
        std::ofstream(material_beside(scene.inner_path())) << "new";
        ASSERT_EQ(scene.commit(), OutputStatus::ok);

        for (const std::string& p : olds) {
            SCOPED_TRACE(p);
            struct stat st;
            ASSERT_EQ(stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_gid, group);
            EXPECT_EQ(text(p), "new");
        }
        EXPECT_EQ(text(at("f.link")), "old");
        for (const std::string& p : olds) ASSERT_EQ(unlink(p.c_str()), 0);
        ASSERT_EQ(unlink(at("f.link").c_str()), 0);
    }
    // A new file: 0666 less the umask, as ever.
    TempFile fresh;
    ASSERT_EQ(fresh.create_output(at("new.dep")), OutputStatus::ok);
    ASSERT_TRUE(fresh.commit());
    struct stat st;
    ASSERT_EQ(stat(at("new.dep").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, new_file_mode());
}

// A scene's writer is chosen by the extension of the name the script gave:
// through a link, the inner file is the stem of the file the link names
// with that extension, and what it writes goes where the link leads.
TEST_F(OutputFiles, TheSceneInnerFileTakesTheExtensionOfTheNameGiven) {
    ASSERT_EQ(mkdir(at("data").c_str(), 0777), 0);
    struct Case {
        std::string name, link_to, inner, main, material;
    };
    const std::vector<Case> cases = {
        {"scene.obj", "data/store.bin", "store.obj", "data/store.bin", "data/store.mtl"},
        {"plain.obj", "", "plain.obj", "plain.obj", "plain.mtl"},
        {"deep.osgt", "data/noext", "noext.osgt", "data/noext", "data/noext.mtl"},
        {"two.obj", "data/a.b.c", "a.b.obj", "data/a.b.c", "data/a.b.mtl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.link_to.empty()) {
            ASSERT_EQ(symlink(c.link_to.c_str(), at(c.name).c_str()), 0);
        }
        TempFolder scene;
        ASSERT_EQ(scene.create_output(at(c.name)), OutputStatus::ok);
        const std::string inner = scene.inner_path();
        EXPECT_EQ(inner.substr(inner.find_last_of('/') + 1), c.inner);
        std::ofstream(inner) << "main";
        std::ofstream(inner.substr(0, inner.find_last_of('.')) + ".mtl") << "material";
        ASSERT_EQ(scene.commit(), OutputStatus::ok);
        EXPECT_EQ(text(at(c.main)), "main");
        EXPECT_EQ(text(at(c.material)), "material");
        if (!c.link_to.empty()) {
            struct stat st;
            ASSERT_EQ(lstat(at(c.name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
    EXPECT_EQ(hidden_below(dir), std::vector<std::string>{});
}

// Every signal that ends zq in ordinary use removes every temporary being
// written, however many, and the process still ends by the signal; a
// signal the process started with ignored stays ignored.
TEST_F(OutputFiles, EverySignalThatEndsTheProcessRemovesEveryTemporary) {
    struct Case {
        int sig;
        bool ignored;
    };
    const std::vector<Case> cases = {{SIGHUP, false}, {SIGINT, false}, {SIGQUIT, false}, {SIGPIPE, false},
                                     {SIGTERM, false}, {SIGHUP, true},  {SIGPIPE, true}};
    const int kFiles = 100, kFolders = 20, kScratch = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << strsignal(c.sig) << (c.ignored ? " ignored" : ""));
        std::ofstream(at("out.bin")) << "old";
        int status = in_child([&] {
            // No core file of the quit signal in the build directory.
            struct rlimit none = {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            signal(c.sig, c.ignored ? SIG_IGN : SIG_DFL);
            set_up_output_files();
            std::vector<std::unique_ptr<TempFile>> files;
            std::vector<std::unique_ptr<TempFolder>> folders;
            for (int i = 0; i < kFiles + kScratch; ++i) {
                files.push_back(std::make_unique<TempFile>());
                bool ok = i < kFiles ? files.back()->create_output(at("out.bin")) == OutputStatus::ok
                                     : files.back()->create_scratch(at("scratch_XXXXXX.tga"), 4);
                if (!ok || !put(*files.back(), "new")) _exit(3);
            }
            for (int i = 0; i < kFolders; ++i) {
                folders.push_back(std::make_unique<TempFolder>());
                if (folders.back()->create_output(at("scene.obj")) != OutputStatus::ok) _exit(3);
                std::ofstream(folders.back()->inner_path()) << "v 0 0 0\n";
                std::ofstream(material_beside(folders.back()->inner_path())) << "\n";
            }
            raise(c.sig);
            // Ignored: here, with everything still there.
            _exit(names().size() == static_cast<size_t>(1 + kFiles + kFolders + kScratch) ? 5 : 4);
        });
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << "status " << status;
            for (const std::string& n : names())
                if (n != "out.bin") std::filesystem::remove_all(at(n));
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), c.sig);
        }
        EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(text(at("out.bin")), "old");
    }
}

// The state letter of a thread of this process (/proc/self/task/TID/stat):
// 'S' while it sleeps.
char thread_state(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// The end of the process while a work thread creates temporaries: once it
// has begun, the thread gets none (it waits for the end instead of
// reporting a failure), and none outlives the process. The thread keeps
// every temporary it makes, so one made after the removal would be there
// when the process ends.
TEST_F(OutputFiles, TheEndOfTheProcessWhileAWorkThreadCreatesLeavesNone) {
    for (int run = 0; run < 3; ++run) {
        int status = in_child([&] {
            set_up_output_files();
            std::atomic<int> attempts{0}, made_after{0};
            std::atomic<bool> ended{false}, in_attempt{false};
            std::atomic<pid_t> tid{0};
            std::thread writer([&] {
                tid.store(gettid());
                std::vector<std::unique_ptr<TempFile>> kept;
                std::vector<std::unique_ptr<TempFolder>> folders;
                for (int i = 0;; ++i) {
                    bool after = ended.load();
                    bool ok;
                    in_attempt.store(true);
                    if (i % 2) {
                        kept.push_back(std::make_unique<TempFile>());
                        ok = kept.back()->create_output(at("out.bin")) == OutputStatus::ok;
                    } else {
                        folders.push_back(std::make_unique<TempFolder>());
                        ok = folders.back()->create_output(at("s.obj")) == OutputStatus::ok;
                    }
                    in_attempt.store(false);
                    if (ok && after) made_after.fetch_add(1);
                    attempts.fetch_add(1);
                }
            });
            writer.detach();
            while (attempts.load() < 20) sched_yield();
            remove_output_temporaries();
            ended.store(true);
            // Until the thread has tried again and again, or sleeps in an
            // attempt (waiting for the end).
            int seen = attempts.load();
            while (attempts.load() < seen + 20 && !(in_attempt.load() && thread_state(tid.load()) == 'S'))
                sched_yield();
            // As zq ends: at once, the thread still running.
            _exit(made_after.load() == 0 ? 0 : 6);
        });
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "temporaries created after the end began";
        EXPECT_EQ(names(), std::vector<std::string>{});
    }
}

}  // namespace

