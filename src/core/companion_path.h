// Files zq runs or opens beside itself (the picture and model-import
// helpers, the scene-export module).
#pragma once
#include <limits.h>
#include <unistd.h>

#include <string>

// The folder companions are looked for in when it is not the running
// program's own: empty, except in the programs of the build tree that run
// from elsewhere (tests, fuzzers, tools), which name the build's folder
// from their own code with set_companion_folder before any companion is
// used. zq itself never sets it.
inline std::string& companion_folder() {
    static std::string folder;
    return folder;
}

inline void set_companion_folder(const std::string& folder) {
    companion_folder() = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// `name` beside the running program, whose path the system gives with every
// link resolved (/proc/self/exe): the one there is the one meant, even
// when it is missing or cannot be run, which its user then hears of;
// another copy elsewhere is never taken in its stead. Should the program's
// path be unknown (no /proc), the path returned names that and leads to no
// file.
inline std::string companion_path(const char* name) {
    if (!companion_folder().empty()) return companion_folder() + name;
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string("/proc/self/exe/../") + name;
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1) + name;
}
