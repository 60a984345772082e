#include "core/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// ---- the umask --------------------------------------------------------------------

std::atomic<int> kept_umask{-1};

// The "Umask:" line of /proc/self/status (Linux 4.7 on): reading it changes
// nothing, unlike umask(2), which can only be read by setting it.
int umask_from_proc() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    int mask = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "Umask:", 6) == 0) {
            mask = static_cast<int>(std::strtol(line + 6, nullptr, 8)) & 0777;
            break;
        }
    std::fclose(f);
    return mask;
}

// ---- the table of temporaries the signal handler removes ----------------------------

// A fixed table: the handler may neither allocate nor lock. A slot is
// claimed (free -> busy), filled, then published as a file or a folder; the
// handler takes a published slot (-> taken) before it reads the path, so a
// path is never rewritten while the handler reads it.
enum SlotState : int { kFree = 0, kBusy = 1, kFile = 2, kFolder = 3, kTaken = 4 };
constexpr int kSlots = 64;
constexpr size_t kSlotPath = 4096;
struct Slot {
    std::atomic<int> state{kFree};
    char path[kSlotPath];
};
Slot slots[kSlots];

// Registers a path; -1 when the table is full or the path too long (the
// temporary is then written all the same, only a signal cannot remove it).
int register_temporary(const std::string& path, SlotState kind) {
    if (path.size() >= kSlotPath) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kBusy)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(kind);
            return i;
        }
    }
    return -1;
}

// After the temporary is gone (renamed or removed): a signal arriving in
// between finds nothing to remove, which it tolerates.
void unregister_temporary(int& slot) {
    if (slot < 0) return;
    int expected = slots[slot].state.load();
    // A slot the handler has taken stays taken: the process is ending.
    if (expected == kFile || expected == kFolder) slots[slot].state.compare_exchange_strong(expected, kFree);
    slot = -1;
}

// Removes the files of a folder, then the folder, with system calls alone
// (opendir allocates).
void remove_folder_in_handler(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) static char buffer[4096];
        for (;;) {
            long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name
                unsigned short reclen;
                std::memcpy(&reclen, buffer + at + 16, sizeof reclen);
                const char* name = buffer + at + 19;
                if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) unlinkat(fd, name, 0);
                at += reclen;
            }
        }
        close(fd);
    }
    rmdir(path);
}

// Async-signal-safe: atomics and system calls alone.
void remove_registered_temporaries() {
    int saved_errno = errno;
    for (int pass = 0; pass < 2; ++pass)
        for (Slot& s : slots) {
            int expected = pass == 0 ? kFile : kFolder;
            if (!s.state.compare_exchange_strong(expected, kTaken)) continue;
            if (pass == 0)
                unlink(s.path);
            else
                remove_folder_in_handler(s.path);
        }
    errno = saved_errno;
}

extern "C" void remove_temporaries_and_end(int sig) {
    remove_registered_temporaries();
    // The default action, so the process ends as the signal ends it (its
    // exit status says so); SA_RESETHAND has put it back already.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig);
}

void install_handler(int sig) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) return;
    // Started with the signal ignored (nohup, a background job): leave it so.
    if (old.sa_handler == SIG_IGN) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_temporaries_and_end;
    sigemptyset(&sa.sa_mask);
    // Not blocked in its own handler, so the re-raise acts at once.
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

std::string directory_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "dir/.BASE_XXXXXX" beside path.
std::string hidden_pattern_beside(const std::string& path) {
    std::string dir = directory_of(path);
    return (dir == "/" ? "" : dir) + "/." + base_of(path) + "_XXXXXX";
}

}  // namespace

// ---- start-up and the umask -------------------------------------------------------

void set_up_output_files() {
    // Single-threaded here, so the one read that sets the mask cannot race.
    mode_t m = umask(0);
    umask(m);
    kept_umask.store(static_cast<int>(m & 0777));
    install_handler(SIGINT);
    install_handler(SIGTERM);
}

void remove_output_temporaries() { remove_registered_temporaries(); }

mode_t process_umask() {
    int m = kept_umask.load();
    if (m < 0) {
        m = umask_from_proc();
        if (m < 0) m = 022;
        int expected = -1;
        if (!kept_umask.compare_exchange_strong(expected, m)) m = expected;
    }
    return static_cast<mode_t>(m);
}

// ---- the target -------------------------------------------------------------------

OutputTarget check_output_target(const std::string& name, std::string& resolved) {
    std::string path = name;
    // As many links as the kernel follows before it says ELOOP.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            // Absent (or out of reach: creating the temporary says why).
            resolved = path;
            return OutputTarget::usable;
        }
        if (S_ISREG(st.st_mode)) {
            resolved = path;
            return OutputTarget::usable;
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = path;
            return OutputTarget::refused;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) {
            resolved = path;
            return OutputTarget::usable;
        }
        std::string to(buf.data(), static_cast<size_t>(n));
        if (to.empty() || to[0] != '/') {
            std::string dir = directory_of(path);
            to = (dir == "/" ? "" : dir) + "/" + to;
        }
        path = to;
    }
    resolved = path;
    return OutputTarget::refused;
}

// ---- TempFile -----------------------------------------------------------------------

bool TempFile::adopt(std::string path, int fd) {
    temp_ = std::move(path);
    fd_ = fd;
    slot_ = register_temporary(temp_, kFile);
    return true;
}

OutputStatus TempFile::create_output(const std::string& name) {
    discard();
    std::string resolved;
    if (check_output_target(name, resolved) == OutputTarget::refused) return OutputStatus::refused;
    std::string pattern = hidden_pattern_beside(resolved);
    int fd = mkstemp(pattern.data());
    if (fd < 0) return OutputStatus::failed;
    // mkstemp makes 0600; the finished file gets the mode any new file gets.
    fchmod(fd, new_file_mode());
    target_ = resolved;
    adopt(pattern, fd);
    return OutputStatus::ok;
}

bool TempFile::create_scratch(const std::string& pattern, int suffix_length) {
    discard();
    std::string path = pattern;
    int fd = mkstemps(path.data(), suffix_length);
    if (fd < 0) return false;
    target_.clear();
    return adopt(path, fd);
}

int TempFile::take_fd() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

FILE* TempFile::take_stream(const char* mode) {
    if (fd_ < 0) return nullptr;
    FILE* f = fdopen(fd_, mode);
    if (f) fd_ = -1;
    return f;
}

void TempFile::close_fd() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool TempFile::commit() {
    close_fd();
    if (temp_.empty() || target_.empty()) {
        discard();
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        int e = errno;
        discard();
        errno = e;
        return false;
    }
    temp_.clear();
    unregister_temporary(slot_);
    return true;
}

bool TempFile::discard() {
    close_fd();
    bool removed = true;
    if (!temp_.empty()) removed = unlink(temp_.c_str()) == 0 || errno == ENOENT;
    int e = errno;
    temp_.clear();
    unregister_temporary(slot_);
    errno = e;
    return removed;
}

// ---- TempFolder ---------------------------------------------------------------------

OutputStatus TempFolder::create_output(const std::string& name) {
    discard();
    refused_.clear();
    std::string resolved;
    if (check_output_target(name, resolved) == OutputTarget::refused) {
        refused_ = name;
        return OutputStatus::refused;
    }
    std::string pattern = hidden_pattern_beside(resolved);
    if (!mkdtemp(pattern.data())) return OutputStatus::failed;
    target_ = resolved;
    dir_ = pattern;
    inner_ = dir_ + "/" + base_of(resolved);
    slot_ = register_temporary(dir_, kFolder);
    return OutputStatus::ok;
}

OutputStatus TempFolder::commit() {
    if (dir_.empty()) return OutputStatus::failed;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    // The main file last: once it is in place, what it refers to is too.
    const std::string main = base_of(inner_);
    std::vector<std::pair<std::string, std::string>> moves;  // from, to
    std::string main_from;
    const std::string into = directory_of(target_);
    for (const std::string& n : names) {
        if (n == main) {
            main_from = dir_ + "/" + n;
            continue;
        }
        std::string to;
        const std::string beside = (into == "/" ? "" : into) + "/" + n;
        if (check_output_target(beside, to) == OutputTarget::refused) {
            refused_ = beside;
            discard();
            return OutputStatus::refused;
        }
        moves.emplace_back(dir_ + "/" + n, to);
    }
    if (main_from.empty()) {
        discard();
        return OutputStatus::failed;
    }
    moves.emplace_back(main_from, target_);
    for (const auto& m : moves)
        if (std::rename(m.first.c_str(), m.second.c_str()) != 0) {
            discard();
            return OutputStatus::failed;
        }
    discard();
    return OutputStatus::ok;
}

void TempFolder::discard() {
    if (!dir_.empty()) {
        if (DIR* d = opendir(dir_.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.push_back(dir_ + "/" + e->d_name);
            closedir(d);
            for (const std::string& n : names) unlink(n.c_str());
        }
        rmdir(dir_.c_str());
    }
    dir_.clear();
    inner_.clear();
    unregister_temporary(slot_);
}
