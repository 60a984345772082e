// Files zq runs or opens beside itself (the model-import helper, the
// scene-export module).
#pragma once
#include <limits.h>
#include <unistd.h>

#include <string>

// `name` beside the running program when it is there with `mode` access
// (access(2)'s X_OK, R_OK...), else `built` (tests, fuzzers and tools of
// the build tree run from elsewhere and find it where the build put it).
inline std::string companion_path(const char* name, int mode, const char* built) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        std::string exe(buf, static_cast<size_t>(n));
        std::string beside = exe.substr(0, exe.rfind('/') + 1) + name;
        if (access(beside.c_str(), mode) == 0) return beside;
    }
    return built;
}
