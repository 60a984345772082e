#include "gl/glui_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "core/interpreter.h"
#include "core/output_files.h"
#include "core/searchpath.h"
#include "gl/glthread.h"

namespace {

constexpr int kNoConsoleDialog = 437;
constexpr int kCannotStartProcess = 452;

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    for (const char* p = path;;) {
        const char* end = std::strchr(p, ':');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        char full[4096];
        if (n == 0)
            std::snprintf(full, sizeof full, "./%s", program);
        else
            std::snprintf(full, sizeof full, "%.*s/%s", static_cast<int>(n), p, program);
        if (::access(full, X_OK) == 0) return true;
        if (!end) return false;
        p = end + 1;
    }
}

bool use_zenity() {
    const char* mode = std::getenv("ZQDIALOG");
    if (mode && std::strcmp(mode, "zenity") == 0) return true;
    if (mode && std::strcmp(mode, "console") == 0) return false;
    const char* display = std::getenv("DISPLAY");
    return on_path("zenity") && display && *display && ::isatty(0);
}

// The chosen name: the answer up to its first newline or NUL, however
// long (the start of a long name may name another file).
std::string chosen_name(std::string s) {
    size_t end = s.find_first_of(std::string("\n\0", 2));
    if (end != std::string::npos) s.resize(end);
    return s;
}

std::string start_directory(const char* start_dir) {
    std::string dir = search_root;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    dir += start_dir;
    return is_directory(dir) ? dir + "/" : std::string();
}

// The dialog could not be run (no pipe or no process: a limit): error 452
// with the reason.
bool not_started(Interpreter* ip, int error) {
    std::string why = std::string("zenity: ") + std::strerror(error);
    report_error(ip, kCannotStartProcess, why.c_str());
    return false;
}

// True with the answer (or "" when the user cancels or zenity fails) in
// `path`; false with an error raised when zenity cannot be started.
bool run_zenity(const char* start_dir, Interpreter* ip, std::string& path) {
    std::string dir = start_directory(start_dir);
    std::string filename = "--filename=" + dir;
    std::vector<const char*> argv = {"zenity", "--file-selection", "--title", "Open File"};
    if (!dir.empty()) argv.push_back(filename.c_str());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec, so that no other program started meanwhile (by another
    // thread) holds the pipe open and delays the end of zenity's answer.
    if (::pipe2(fds, O_CLOEXEC) != 0) return not_started(ip, errno);
    // zenity's own messages (GTK and dconf warnings, with colour codes, on
    // a desktop without a session bus) are not ours to print: its stderr
    // goes to /dev/null.
    ChildProgram zenity;
    zenity.path = "zenity";
    zenity.search = true;
    zenity.argv = const_cast<char* const*>(argv.data());
    zenity.stdio[1] = fds[1];
    zenity.stdio[2] = ChildProgram::kNull;
    sigset_t defaults;
    sigemptyset(&defaults);
    add_child_default_signals(defaults);
    zenity.defaults = &defaults;
    std::fflush(stdout);
    pid_t pid = -1;
    if (int error = start_child_program(zenity, &pid)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return not_started(ip, error);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) path = chosen_name(out);
    return true;
}

std::string ask_console() {
    for (;;) {
        std::fputs("Open File: ", stdout);
        std::fflush(stdout);
        std::string line;
        int c;
        bool any = false;
        while ((c = std::getchar()) != EOF) {
            any = true;
            if (c == '\n') break;
            line += static_cast<char>(c);
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            if (!any) std::fputc('\n', stdout);
            return {};
        }
        if (line[0] != '/') {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd)) {
                std::string full = cwd;
                full += '/';
                line = full + line;
            }
        }
        size_t slash = line.find_last_of('/');
        std::string dir = slash == 0 ? std::string("/") : line.substr(0, slash);
        if (!is_directory(dir)) {
            std::fputs("no such directory\n", stdout);
            continue;
        }
        return chosen_name(line);
    }
}

}  // namespace

bool choose_file(const char* start_dir, Interpreter* ip, std::string& path) {
    path.clear();
    if (use_zenity()) return run_zenity(start_dir, ip, path);
    if (on_gl_thread()) {
        report_error(ip, kNoConsoleDialog);
        return false;
    }
    path = ask_console();
    return true;
}

std::string name_from_filename(const std::string& path) {
    long b = -1, d = -1;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' || path[i] == '/') b = static_cast<long>(i);
        if (path[i] == '.') d = static_cast<long>(i);
    }
    long len = d - b - 1;
    if (len < 0) return path.substr(static_cast<size_t>(b + 1));
    return path.substr(static_cast<size_t>(b + 1), static_cast<size_t>(len));
}
