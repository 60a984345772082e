/*
 * Helpers for the unit tests: one interpreter built on first use and shared by the whole process,
 * a reset of its stacks between statements, a polling wait with a backstop, a /proc check of
 * whether a thread sleeps on a futex, and readers for directories and files. reset_test_stacks
 * works on whatever interpreter it is given, usually the shared one.
 */
#include "test_support.h"

#include <dirent.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/config.h"
#include "core/interpreter.h"
#include "core/startup.h"

Interpreter* test_interpreter() {
    // A function-local static, so the lambda runs once, on the first call, even when several
    // threads call at once.
    static Interpreter* ip = [] {
        static char arg0[] = "zq";
        static char* argv[] = {arg0, nullptr};
        reset_configuration_defaults();
        return set_up_interpreter(1, argv);
    }();
    return ip;
}

void reset_test_stacks(Interpreter* ip) {
    ip->driver.error = 0;
    ip->driver.text = nullptr;
    ip->driver.position = 0;
    for (int i : {OPAND, OPADR, OPTOR, HASHADR, FRAMES, PREFRAM}) ip->stacks[i].top = ip->stacks[i].base = 0;
    ip->stacks[IDVAL].base = ip->stacks[IDTXT].base = 0;
}

bool wait_until(const std::function<bool()>& done, int backstop_seconds) {
    const auto backstop = std::chrono::steady_clock::now() + std::chrono::seconds(backstop_seconds);
    while (!done()) {
        // One last check after the backstop, so a condition that came true during the final sleep
        // still counts.
        if (std::chrono::steady_clock::now() > backstop) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool thread_waits_on_futex(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat_file(task + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The state follows the command name, which is in parentheses and may
    // itself hold them.
    const size_t close = stat.rfind(')');
    // The state letter sits two characters after the last ')', past a space: in "12 (a) b) S 1",
    // rfind finds the ')' before " S".
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
    std::ifstream syscall_file(task + "/syscall");
    long number = -1;
    // The syscall file starts with the call's number; when that does not parse as a number, the
    // result is false.
    if (!(syscall_file >> number)) return false;
    return number == SYS_futex;
}

std::vector<std::string> names_in_directory(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no order, so sorting makes the result stable to compare.
    std::sort(names.begin(), names.end());
    return names;
}

std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
