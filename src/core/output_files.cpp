#include "core/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/regular_file.h"

// ---- the registry of temporaries --------------------------------------------------

// One temporary being written: the descriptor of its directory and its name
// there, so that a signal handler can remove it with unlinkat alone, however
// long its path. Nodes are allocated outside any handler, linked into a
// list that only grows and never freed: a node whose temporary is gone is
// free for the next one. A node is claimed (free -> claimed), filled, then
// published as a file or a folder; whoever removes temporaries takes a
// published node (-> taken) before it reads the name, so a name is never
// rewritten while it is read.
struct OutputRegistryNode {
    std::atomic<int> state{0};
    int dir = -1;
    char name[NAME_MAX + 1] = {};
    OutputRegistryNode* next = nullptr;
};

namespace {

enum NodeState : int { kFree = 0, kClaimed = 1, kFile = 2, kFolder = 3, kTaken = 4 };

std::atomic<OutputRegistryNode*> registry_head{nullptr};

// Set once the process is ending (an exit or a signal): no temporary is
// created from then on.
std::atomic<bool> ending{false};
// Creations under way (from before the check of `ending` until the
// temporary exists and is registered, or was given up): the end of the
// process waits for them, so none creates a file after the removal.
std::atomic<int> creations{0};
// This thread's own creations under way: a signal handler that interrupted
// one must not wait for it. initial-exec: read in a signal handler, where
// a lazily allocated thread-local block would not do.
__attribute__((tls_model("initial-exec"))) thread_local int creations_here = 0;
// Removals under way: a handler that has done its share waits for the
// others (another thread's handler, an exit) before the process ends.
std::atomic<int> removals{0};
// The process that set up the handlers (a child between fork and exec
// does not touch its parent's temporaries).
std::atomic<pid_t> owner{0};

// A node for a new temporary, claimed; null when no memory is left.
OutputRegistryNode* claim_node() {
    for (OutputRegistryNode* n = registry_head.load(std::memory_order_acquire); n; n = n->next) {
        int expected = kFree;
        if (n->state.compare_exchange_strong(expected, kClaimed)) return n;
    }
    OutputRegistryNode* n = new (std::nothrow) OutputRegistryNode;
    if (!n) return nullptr;
    n->state.store(kClaimed, std::memory_order_relaxed);
    OutputRegistryNode* head = registry_head.load(std::memory_order_relaxed);
    do {
        n->next = head;
    } while (!registry_head.compare_exchange_weak(head, n, std::memory_order_release, std::memory_order_relaxed));
    return n;
}

// Gives a node back after its temporary is gone (renamed or removed). False
// when the process's end has taken it: the remover may still be using the
// directory descriptor, which must then stay open.
bool release_node(OutputRegistryNode*& node) {
    if (!node) return true;
    OutputRegistryNode* n = node;
    node = nullptr;
    int expected = n->state.load();
    for (;;) {
        if (expected == kTaken) return false;
        if (n->state.compare_exchange_weak(expected, kFree)) return true;
    }
}

// Removes the files of a folder, then the folder, with system calls alone
// (opendir allocates). A writer still running may add a file meanwhile:
// the folder is emptied again until it goes (or a bounded number of times).
void remove_folder(int dir, const char* name) {
    for (int pass = 0; pass < 100; ++pass) {
        int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // No descriptor left to list it (a low ulimit -n): an empty
            // folder goes all the same.
            unlinkat(dir, name, AT_REMOVEDIR);
            return;
        }
        alignas(8) char buffer[4096];
        for (;;) {
            long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name
                unsigned short reclen;
                std::memcpy(&reclen, buffer + at + 16, sizeof reclen);
                const char* entry = buffer + at + 19;
                if (!(entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))))
                    unlinkat(fd, entry, 0);
                at += reclen;
            }
        }
        close(fd);
        if (unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) return;
    }
}

void pause_briefly() {
    struct timespec t = {0, 1000000};  // 1 ms
    nanosleep(&t, nullptr);
}

// The end of the process: no creation from here on; waits (a bounded
// while) for the creations under way but the calling thread's own (a
// handler may have interrupted one), then removes every temporary. Waits
// too, likewise bounded, until no other removal is under way. Atomics and
// system calls alone: async-signal-safe.
void end_and_remove_all() {
    int saved_errno = errno;
    removals.fetch_add(1);
    ending.store(true);
    for (int i = 0; i < 5000 && creations.load() > creations_here; ++i) pause_briefly();
    // Files first, then folders (an order kept from when folders could
    // hold what a file's writer needed; harmless either way).
    for (int pass = 0; pass < 2; ++pass)
        for (OutputRegistryNode* n = registry_head.load(std::memory_order_acquire); n; n = n->next) {
            int expected = pass == 0 ? kFile : kFolder;
            if (!n->state.compare_exchange_strong(expected, kTaken)) continue;
            if (pass == 0)
                unlinkat(n->dir, n->name, 0);
            else
                remove_folder(n->dir, n->name);
        }
    removals.fetch_sub(1);
    for (int i = 0; i < 5000 && removals.load() > 0; ++i) pause_briefly();
    errno = saved_errno;
}

// The signals that end zq in ordinary use: the terminal closed, an
// interrupt or quit from the keyboard, a reader of zq's output gone, kill.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

extern "C" void remove_temporaries_and_end(int sig) {
    if (getpid() == owner.load()) end_and_remove_all();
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
    // The other ending signals wait while this thread removes (one that
    // came between taking a temporary and removing it would end the process
    // with the temporary there). The signal itself is not blocked, so the
    // re-raise acts at once.
    sigemptyset(&sa.sa_mask);
    for (int other : kEndingSignals)
        if (other != sig) sigaddset(&sa.sa_mask, other);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

extern "C" void remove_temporaries_at_exit() { end_and_remove_all(); }

// Whether zq was started with SIGXFSZ ignored (then so are its children).
std::atomic<bool> file_size_signal_ignored_at_start{false};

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

// ---- names ------------------------------------------------------------------------

std::string base_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "dir" + "/" + name, without doubling the root's slash.
std::string join(const std::string& dir, const std::string& name) { return (dir == "/" ? "" : dir) + "/" + name; }

// A base name's last extension (from its last dot; none for a dot that
// begins the name) and the rest.
std::string extension_of(const std::string& base) {
    size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot);
}
std::string stem_of(const std::string& base) { return base.substr(0, base.size() - extension_of(base).size()); }

// Cuts s to at most n bytes, not inside a UTF-8 sequence.
std::string cut_to(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// The longest name the directory takes.
size_t longest_name(int dir) {
    struct statvfs vfs;
    if (fstatvfs(dir, &vfs) == 0 && vfs.f_namemax > 0 && vfs.f_namemax < NAME_MAX) return vfs.f_namemax;
    return NAME_MAX;
}

// Opens the directory of path, for the *at calls (-1, errno set, when it
// cannot be).
int open_directory_of(const std::string& path) {
    return open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Six characters of a temporary's name: random enough that names do not
// meet (an existing one is tried again), and from no lock or file.
void fill_random(char* out) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    static const uint64_t seed = [] {
        uint64_t s = 0;
        if (getrandom(&s, sizeof s, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof s)) {
            struct timespec t;
            clock_gettime(CLOCK_REALTIME, &t);
            s = static_cast<uint64_t>(t.tv_nsec) ^ (static_cast<uint64_t>(t.tv_sec) << 32) ^
                static_cast<uint64_t>(getpid());
        }
        return s;
    }();
    // splitmix64 over a counter: every call a different value.
    uint64_t z = seed + counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (int i = 0; i < 6; ++i) {
        out[i] = kLetters[z % 62];
        z /= 62;
    }
}

// A creation under way, counted (see `creations`) for as long as it lives.
class Creating {
public:
    Creating() {
        creations.fetch_add(1);
        ++creations_here;
    }
    ~Creating() {
        --creations_here;
        creations.fetch_sub(1);
    }
    // False once the process is ending: nothing may be created.
    bool allowed() const { return !ending.load(); }
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;
};

enum class Kind { file, folder };

// The process is ending (an exit, a signal) while this thread wants a new
// temporary: it waits for the end rather than report a failure the
// script never asked about, but only a bounded while (10 s), should the
// process not end after all.
void wait_for_the_end() {
    for (int i = 0; i < 10000; ++i) pause_briefly();
}

// Creates lead + body + trail + six random characters + suffix in dir,
// registered before it exists: a file (opened read-write, mode 0600; its
// descriptor in fd) or a folder (mode 0700). The body is shortened so that
// the name fits the directory. False (errno set, nothing created, no node
// held) when it could not be made; ECANCELED once the process is ending
// (after waiting for the end).
bool create_registered(int dir, const std::string& lead, const std::string& body, const std::string& trail,
                       const std::string& suffix, Kind kind, OutputRegistryNode*& node, std::string& name,
                       int& fd) {
    fd = -1;
    const size_t longest = longest_name(dir);
    const size_t fixed = lead.size() + trail.size() + 6 + suffix.size();
    if (fixed > longest) {
        errno = ENAMETOOLONG;
        return false;
    }
    name = lead + cut_to(body, longest - fixed) + trail + "XXXXXX" + suffix;
    const size_t random_at = name.size() - suffix.size() - 6;
    bool made = false, ended = false;
    int error = 0;
    {
        Creating creating;
        OutputRegistryNode* n = creating.allowed() ? claim_node() : nullptr;
        ended = !creating.allowed();
        if (!n && !ended) error = ENOMEM;
        for (int attempt = 0; n && attempt < 1000; ++attempt) {
            fill_random(&name[random_at]);
            n->dir = dir;
            std::memcpy(n->name, name.c_str(), name.size() + 1);
            n->state.store(kind == Kind::file ? kFile : kFolder);
            int result;
            if (kind == Kind::file) {
                result = openat(dir, n->name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (result >= 0) fd = result;
            } else {
                result = mkdirat(dir, n->name, 0700);
            }
            if (result >= 0) {
                node = n;
                made = true;
                break;
            }
            error = errno;
            // Back to claimed for the next name; taken means the process is
            // ending (and the name, not ours, may be gone: nothing to do).
            int expected = kind == Kind::file ? kFile : kFolder;
            if (!n->state.compare_exchange_strong(expected, kClaimed)) {
                ended = true;
                break;
            }
            if (error != EEXIST || attempt == 999) {
                n->state.store(kFree);
                break;
            }
        }
    }
    if (made) return true;
    if (ended) {
        wait_for_the_end();
        error = ECANCELED;
    }
    errno = error;
    return false;
}

// What a file replacing target should be given: true, with the mode bits
// and group, when target is an existing regular file.
bool existing_file(int dir, const std::string& base, mode_t& mode, gid_t& group) {
    struct stat st;
    if (fstatat(dir, base.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    mode = st.st_mode & 0777;
    group = st.st_gid;
    return true;
}

// Closes a temporary's directory descriptor after its node was released;
// kept open when the end of the process took the node (its remover may be
// using it).
void close_directory(int& dir, bool released) {
    if (dir >= 0 && released) close(dir);
    dir = -1;
}

// Why a write failed, told from what it left (the writers' libraries keep
// no errno): EFBIG when the file `name` in dir has reached the process's
// file-size limit, ENOSPC when the directory's file system has no block or
// no inode left for this process; 0 when neither.
int cause_from_state(int dir, const char* name) {
    if (dir < 0) return 0;
    struct rlimit limit;
    struct stat st;
    if (name && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        static_cast<rlim_t>(st.st_size) >= limit.rlim_cur)
        return EFBIG;
    struct statvfs vfs;
    if (fstatvfs(dir, &vfs) == 0 && (vfs.f_bavail == 0 || (vfs.f_files > 0 && vfs.f_favail == 0))) return ENOSPC;
    return 0;
}

}  // namespace

// ---- start-up and the umask -------------------------------------------------------

void set_up_output_files() {
    // Single-threaded here, so the one read that sets the mask cannot race.
    mode_t m = umask(0);
    umask(m);
    kept_umask.store(static_cast<int>(m & 0777));
    owner.store(getpid());
    for (int sig : kEndingSignals) install_handler(sig);
    // A write past the file-size limit fails with EFBIG, which the writer
    // reports, rather than end zq with every temporary left in place.
    struct sigaction old;
    if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        file_size_signal_ignored_at_start.store(true);
    signal(SIGXFSZ, SIG_IGN);
    // An exit() from anywhere (a writer out of memory) leaves none either.
    std::atexit(remove_temporaries_at_exit);
}

void remove_output_temporaries() { end_and_remove_all(); }

void add_child_default_signals(sigset_t& set) {
    if (!file_size_signal_ignored_at_start.load()) sigaddset(&set, SIGXFSZ);
}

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
    // Readers open the file by this name, and the system takes no longer
    // path; the links it leads through do not count, as the system follows
    // them however long their targets make the whole.
    if (name.size() >= PATH_MAX) {
        resolved = name;
        return OutputTarget::too_long;
    }
    // The file made in the end bears the last part of the path it resolves
    // to, and no file system here takes a part longer than NAME_MAX: said
    // now, before a render spends its time on a file that cannot be named.
    auto made_at = [&resolved](const std::string& path) {
        resolved = path;
        return base_of(path).size() > NAME_MAX ? OutputTarget::too_long : OutputTarget::usable;
    };
    std::string path = name;
    // As many links as the kernel follows before it says ELOOP.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            // Absent (or out of reach: creating the temporary says why).
            return made_at(path);
        }
        if (S_ISREG(st.st_mode)) return made_at(path);
        if (!S_ISLNK(st.st_mode)) {
            resolved = path;
            return OutputTarget::refused;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return made_at(path);
        std::string to(buf.data(), static_cast<size_t>(n));
        if (to.empty() || to[0] != '/') to = join(directory_of(path), to);
        path = to;
    }
    resolved = path;
    return OutputTarget::refused;
}

namespace {

// The target's verdict as the status of making an output there: a name too
// long to be opened fails as the system would say it (ENAMETOOLONG).
OutputStatus status_of(OutputTarget target) {
    switch (target) {
        case OutputTarget::usable:
            return OutputStatus::ok;
        case OutputTarget::refused:
            return OutputStatus::refused;
        case OutputTarget::too_long:
            break;
    }
    errno = ENAMETOOLONG;
    return OutputStatus::failed;
}

}  // namespace

// ---- TempFile -----------------------------------------------------------------------

OutputStatus TempFile::create_output(const std::string& name) {
    discard();
    std::string resolved;
    if (const OutputStatus s = status_of(check_output_target(name, resolved)); s != OutputStatus::ok) return s;
    int dir = open_directory_of(resolved);
    if (dir < 0) {
        say_if_out_of_descriptors(name);
        return OutputStatus::failed;
    }
    const std::string base = base_of(resolved);
    mode_t mode = new_file_mode();
    gid_t group = 0;
    const bool replaces = existing_file(dir, base, mode, group);
    std::string temp_name;
    int fd;
    if (!create_registered(dir, ".", base, "_", "", Kind::file, node_, temp_name, fd)) {
        int e = errno;
        close(dir);
        errno = e;
        say_if_out_of_descriptors(name);
        return OutputStatus::failed;
    }
    // The group first: a change of group may clear mode bits. A group the
    // process may not give the file leaves it the process's own.
    if (replaces) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_gid != group) (void)fchown(fd, static_cast<uid_t>(-1), group);
    }
    fchmod(fd, mode);
    dir_fd_ = dir;
    fd_ = fd;
    target_ = resolved;
    target_base_ = base;
    temp_name_ = temp_name;
    temp_ = join(directory_of(resolved), temp_name);
    return OutputStatus::ok;
}

bool TempFile::create_scratch(const std::string& pattern, int suffix_length, const std::string& for_name) {
    const std::string& said_name = for_name.empty() ? pattern : for_name;
    discard();
    const std::string base = base_of(pattern);
    const size_t suffix = suffix_length > 0 ? static_cast<size_t>(suffix_length) : 0;
    if (base.size() < suffix + 6 || base.compare(base.size() - suffix - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return false;
    }
    int dir = open_directory_of(pattern);
    if (dir < 0) {
        say_if_out_of_descriptors(said_name);
        return false;
    }
    std::string temp_name;
    int fd;
    if (!create_registered(dir, "", base.substr(0, base.size() - suffix - 6), "", base.substr(base.size() - suffix),
                           Kind::file, node_, temp_name, fd)) {
        int e = errno;
        close(dir);
        errno = e;
        say_if_out_of_descriptors(said_name);
        return false;
    }
    dir_fd_ = dir;
    fd_ = fd;
    target_.clear();
    target_base_.clear();
    temp_name_ = temp_name;
    temp_ = join(directory_of(pattern), temp_name);
    return true;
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

void TempFile::release() {
    temp_.clear();
    temp_name_.clear();
    close_directory(dir_fd_, release_node(node_));
}

bool TempFile::commit() {
    close_fd();
    if (temp_.empty() || target_.empty()) {
        discard();
        return false;
    }
    if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, target_base_.c_str()) != 0) {
        int e = errno;
        discard();
        errno = e;
        return false;
    }
    release();
    return true;
}

bool TempFile::discard() {
    close_fd();
    bool removed = true;
    if (!temp_.empty()) removed = unlinkat(dir_fd_, temp_name_.c_str(), 0) == 0 || errno == ENOENT;
    int e = errno;
    release();
    errno = e;
    return removed;
}

int TempFile::failure_cause(int error) const {
    const int cause = cause_from_state(dir_fd_, temp_name_.empty() ? nullptr : temp_name_.c_str());
    return cause ? cause : error;
}

// ---- TempFolder ---------------------------------------------------------------------

OutputStatus TempFolder::create_output(const std::string& name) {
    discard();
    refused_.clear();
    std::string resolved;
    if (const OutputStatus s = status_of(check_output_target(name, resolved)); s != OutputStatus::ok) {
        if (s == OutputStatus::refused) refused_ = name;
        return s;
    }
    int dir = open_directory_of(resolved);
    if (dir < 0) return OutputStatus::failed;
    const std::string base = base_of(resolved);
    // The writer is chosen by the extension the script gave, whatever the
    // name a link leads to.
    const std::string extension = extension_of(base_of(name));
    const size_t longest = longest_name(dir);
    if (extension.size() >= longest) {
        close(dir);
        errno = ENAMETOOLONG;
        return OutputStatus::failed;
    }
    const std::string inner = cut_to(stem_of(base), longest - extension.size()) + extension;
    std::string folder;
    int unused;
    if (!create_registered(dir, ".", base, "_", "", Kind::folder, node_, folder, unused)) {
        int e = errno;
        close(dir);
        errno = e;
        return OutputStatus::failed;
    }
    dir_fd_ = dir;
    target_ = resolved;
    target_base_ = base;
    folder_ = folder;
    inner_base_ = inner;
    // The library opens the inner file by its path: one the system takes.
    inner_ = join(join(directory_of(resolved), folder), inner);
    if (inner_.size() >= PATH_MAX) inner_ = "/proc/self/fd/" + std::to_string(dir) + "/" + folder + "/" + inner;
    return OutputStatus::ok;
}

OutputStatus TempFolder::commit() {
    if (folder_.empty()) return OutputStatus::failed;
    int from = openat(dir_fd_, folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) {
        discard();
        return OutputStatus::failed;
    }
    std::vector<std::string> names;
    if (DIR* d = fdopendir(dup(from))) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    struct Move {
        std::string name;  // in the folder
        int to_dir;        // dir_fd_, or AT_FDCWD for a path a link led to
        std::string to;
    };
    // The main file last: once it is in place, what it refers to is too.
    std::vector<Move> moves;
    bool have_main = false;
    const std::string into = directory_of(target_);
    for (const std::string& n : names) {
        if (n == inner_base_) {
            have_main = true;
            continue;
        }
        std::string to;
        const std::string beside = join(into, n);
        if (const OutputStatus s = status_of(check_output_target(beside, to)); s != OutputStatus::ok) {
            close(from);
            const int error = errno;
            discard();
            errno = error;
            if (s == OutputStatus::refused) refused_ = beside;
            return s;
        }
        if (to == beside)
            moves.push_back({n, dir_fd_, n});
        else
            moves.push_back({n, AT_FDCWD, to});
    }
    if (!have_main) {
        close(from);
        discard();
        return OutputStatus::failed;
    }
    moves.push_back({inner_base_, dir_fd_, target_base_});
    bool ok = true;
    int error = 0;
    for (const Move& m : moves) {
        // A file that replaces one takes its mode and group (the group
        // first: changing it may clear mode bits).
        mode_t mode;
        gid_t group;
        if (existing_file(m.to_dir, m.to, mode, group)) {
            (void)fchownat(from, m.name.c_str(), static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW);
            fchmodat(from, m.name.c_str(), mode, 0);
        }
        if (renameat(from, m.name.c_str(), m.to_dir, m.to.c_str()) != 0) {
            ok = false;
            error = errno;
            break;
        }
    }
    close(from);
    discard();
    if (ok) return OutputStatus::ok;
    errno = error;
    return OutputStatus::failed;
}

int TempFolder::failure_cause(int error) const {
    if (folder_.empty()) return error;
    // Any file of the folder at the limit (the OBJ writer's material file
    // as well as its main one).
    int from = openat(dir_fd_, folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int cause = 0;
    if (from >= 0) {
        if (DIR* d = fdopendir(from)) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' && (cause = cause_from_state(dirfd(d), e->d_name)) == EFBIG) break;
            closedir(d);
        } else {
            close(from);
        }
    }
    if (!cause) cause = cause_from_state(dir_fd_, nullptr);
    return cause ? cause : error;
}

void TempFolder::discard() {
    if (!folder_.empty()) {
        remove_folder(dir_fd_, folder_.c_str());
        struct stat st;
        if (fstatat(dir_fd_, folder_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            // Still there, with files in it, and no descriptor was left to
            // list them: the directory's own descriptor is given up for
            // that, the folder then reached by its path.
            const std::string path = join(directory_of(target_), folder_);
            const bool released = release_node(node_);
            close_directory(dir_fd_, released);
            if (released) remove_folder(AT_FDCWD, path.c_str());
        }
    }
    folder_.clear();
    inner_.clear();
    inner_base_.clear();
    close_directory(dir_fd_, release_node(node_));
}

std::string failed_write_detail(const std::string& name, int cause) {
    return cause ? name + ": " + std::strerror(cause) : name;
}
