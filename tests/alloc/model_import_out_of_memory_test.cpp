// A model import with zq's memory running out at each allocation in turn:
// the refusal reaches the caller (who reports error 154), but the import
// helper is ended and reaped before it does, and the pipe of its answer is
// closed: no process and no descriptor stays behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "alloc_limit.h"
#include "meshes/model_stream.h"

namespace {

namespace fs = std::filesystem;

// The descriptors this process holds.
int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

TEST(ModelImportOutOfMemory, EveryAllocationFailingInTurnLeavesNoHelper) {
    const fs::path dir = fs::temp_directory_path() / ("model_import_oom_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "tri.obj").string();
    std::ofstream(path) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    bool imported = false;
    for (long limit = 0; limit < 1000 && !imported; ++limit) {
        const int descriptors = open_descriptors();
        {
            ImportedScene scene;
            allocations_left = limit;
            try {
                EXPECT_EQ(import_model_file(path, scene), ModelImportResult::scene) << "limit " << limit;
                imported = true;
            } catch (const std::bad_alloc&) {
            }
            allocations_left = -1;
        }
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "limit " << limit << ": a helper was left";
        EXPECT_EQ(errno, ECHILD) << "limit " << limit;
        EXPECT_EQ(open_descriptors(), descriptors) << "limit " << limit;
    }
    EXPECT_TRUE(imported);
    fs::remove_all(dir);
}

}  // namespace
