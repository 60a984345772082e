#include "maps/picture_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "core/companion_path.h"

extern char** environ;

namespace pp = picture_protocol;

namespace {

#ifndef ZQ_PICTURE_HELPER
#define ZQ_PICTURE_HELPER "zqpicture"
#endif

// The helper: its control socket and process, started at the first
// picture and again should it have gone.
std::mutex helper_mutex;
int control = -1;
pid_t helper_pid = -1;

std::string helper_program() { return companion_path("zqpicture", F_OK, ZQ_PICTURE_HELPER); }

// Milliseconds of the monotonic clock.
int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// Waits until `fd` is ready for `events` or the deadline passes (false).
bool ready_by(int fd, short events, int64_t deadline) {
    for (;;) {
        int64_t left = deadline - now_ms();
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the call that follows says what is wrong
        if (n == 0 && left <= 60000) return false;
    }
}

// The helper that could not be started: its path and the reason on stderr.
bool not_started(const std::string& program, const char* what, int error) {
    std::fprintf(stderr, "%s: %s%s\n", program.c_str(), what, std::strerror(error));
    return false;
}

// Ends the helper (its children end with it): killed, and reaped.
void end_helper() {
    if (control >= 0) close(control);
    control = -1;
    if (helper_pid > 0 && kill(helper_pid, SIGKILL) == 0)
        while (waitpid(helper_pid, nullptr, 0) < 0 && errno == EINTR) {}
    helper_pid = -1;
}

// Starts the helper with the other end of a new control socket as its
// standard input. The library's codecs run one thread each: the helper's
// children are bounded one by one and must not fan out. Every symbol of
// the libraries is bound once, as the helper starts, rather than again in
// each child it forks. glibc's posix_spawn reports a failed exec (no such
// file, no permission, not an executable format) as its own error.
bool start_helper() {
    std::string program = helper_program();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return not_started(program, "cannot make its control socket: ", errno);
    static char one_thread[] = "OMP_NUM_THREADS=1";
    static char bind_now[] = "LD_BIND_NOW=1";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0 && std::strncmp(*e, "LD_BIND_NOW=", 12) != 0)
            env.push_back(*e);
    env.push_back(one_thread);
    env.push_back(bind_now);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    int spawned = posix_spawn_file_actions_init(&actions);
    if (spawned == 0) {
        spawned = posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
        if (spawned == 0) spawned = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = -1;
        if (spawned == 0) spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned == 0) helper_pid = pid;
    }
    close(sv[1]);
    if (spawned != 0) {
        close(sv[0]);
        return not_started(program, "", spawned);
    }
    control = sv[0];
    return true;
}

// Sends the request's socket end and the file to the helper, starting it
// first if need be, and once more should the one running have gone. The
// helper's process id in *helper. A helper that takes no request within
// the first exchange's bound is ended.
enum class Sent { sent, not_started, late };

Sent send_request(int socket, int file, const std::string& name, int64_t deadline, int* helper) {
    std::lock_guard lock(helper_mutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (control < 0 && !start_helper()) return Sent::not_started;
        pp::Request head{pp::kFormat};
        iovec io[2] = {{&head, sizeof head}, {const_cast<char*>(name.data()), name.size()}};
        msghdr m{};
        m.msg_iov = io;
        m.msg_iovlen = 2;
        alignas(cmsghdr) char buffer[CMSG_SPACE(2 * sizeof(int))];
        m.msg_control = buffer;
        m.msg_controllen = sizeof buffer;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(2 * sizeof(int));
        int fds[2] = {socket, file};
        std::memcpy(CMSG_DATA(c), fds, sizeof fds);
        ssize_t r;
        for (;;) {
            r = sendmsg(control, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r >= 0 || errno == EINTR) {
                if (r >= 0) break;
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) break;
            if (!ready_by(control, POLLOUT, deadline)) {
                end_helper();  // it takes no requests: stopped, or not the helper
                return Sent::late;
            }
        }
        if (r >= 0) {
            *helper = helper_pid;
            return Sent::sent;
        }
        // The helper has gone (killed from outside): reap it, start another.
        end_helper();
    }
    return Sent::not_started;
}

// Ends the helper that a request went to, unless another has replaced it.
void end_helper_of(int helper) {
    std::lock_guard lock(helper_mutex);
    if (helper > 0 && helper == helper_pid) end_helper();
}

}  // namespace

std::string picture_helper_program() { return helper_program(); }

// How long zq waits for a child allowed `seconds` of processor time: twice
// that and ten seconds more, for a machine busy with other work. (The
// child's own alarm, a backstop for a child blocked without spending
// time, comes only minutes later.)
void PictureRequest::wait_for(uint32_t seconds) {
    deadline_ = now_ms() + (2 * int64_t{seconds} + 10) * 1000;
}

PictureRequest::PictureRequest(int file, const std::string& name) {
    if (name.size() + sizeof(pp::Request) > pp::kMaxMessage) return;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        not_started_ = true;
        not_started(helper_program(), "cannot make a socket for a picture: ", errno);
        return;
    }
    wait_for(pp::kFirstSeconds);
    Sent sent = send_request(sv[1], file, name, deadline_, &helper_);
    close(sv[1]);
    if (sent != Sent::sent) {
        close(sv[0]);
        not_started_ = sent == Sent::not_started;
        late_ = sent == Sent::late;
        return;
    }
    socket_ = sv[0];
}

PictureOutcome PictureRequest::failure() const {
    if (not_started_) return PictureOutcome::not_started;
    if (no_memory_) return PictureOutcome::no_memory;
    return costly_ || late_ ? PictureOutcome::too_costly : PictureOutcome::unreadable;
}

bool PictureRequest::send_to_child(const void* message, size_t n) {
    ssize_t r;
    while ((r = send(socket_, message, n, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {}
    return r == static_cast<ssize_t>(n);
}

PictureRequest::~PictureRequest() {
    if (socket_ >= 0) close(socket_);
}

size_t PictureRequest::receive(void* into, size_t n, int* fd, bool raw) {
    if (fd) *fd = -1;
    for (;;) {
        iovec io{into, n};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int))];
        m.msg_control = buffer;
        m.msg_controllen = sizeof buffer;
        if (!ready_by(socket_, POLLIN, deadline_)) {
            // No answer in time: the child (or the helper) is stopped or
            // blocked. Both end; the next picture starts a new helper.
            late_ = true;
            end_helper_of(helper_);
            return 0;
        }
        ssize_t r = recvmsg(socket_, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            int got;
            std::memcpy(&got, CMSG_DATA(c), sizeof got);
            if (fd && *fd < 0)
                *fd = got;
            else
                close(got);
        }
        uint32_t tag = 0;
        if (static_cast<size_t>(r) >= sizeof tag) std::memcpy(&tag, into, sizeof tag);
        if (!raw && tag == pp::kNotMade) {
            not_started_ = true;
            std::string why(static_cast<char*>(into) + sizeof(pp::NotMade),
                            static_cast<size_t>(r) - sizeof(pp::NotMade));
            std::fprintf(stderr, "%s: cannot fork a child for a picture: %s\n", helper_program().c_str(), why.c_str());
            if (fd && *fd >= 0) close(*fd);
            if (fd) *fd = -1;
            return 0;
        }
        if (!raw && (tag == pp::kOutOfMemory || tag == pp::kOutOfTime || tag == pp::kMemoryRefused)) {
            (tag == pp::kMemoryRefused ? no_memory_ : costly_) = true;
            if (fd && *fd >= 0) close(*fd);
            if (fd) *fd = -1;
            continue;
        }
        return static_cast<size_t>(r);
    }
}

bool PictureRequest::format(pp::Format& format) {
    if (socket_ < 0) return false;
    char in[pp::kMaxMessage];  // room for the reason of a child not made
    if (receive(in, sizeof in, nullptr) != sizeof format) return false;
    std::memcpy(&format, in, sizeof format);
    return format.tag == pp::kFormat;
}

bool PictureRequest::header(pp::HeaderFacts& facts) {
    if (socket_ < 0) return false;
    pp::Header ask{pp::kHeader};
    wait_for(pp::kFirstSeconds);
    if (!send_to_child(&ask, sizeof ask)) return false;
    return receive(&facts, sizeof facts, nullptr) == sizeof facts && facts.tag == pp::kHeaderFacts;
}

namespace {

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGE_SIZE)); }

size_t whole_pages(uint64_t bytes) {
    const size_t page = page_size();
    return static_cast<size_t>((bytes + page - 1) / page * page);
}

// Address space held for a picture's pixels before it is decoded, so that
// a picture zq could not hold is told before the decoding is spent on it.
struct Reservation {
    void* at = nullptr;
    size_t bytes = 0;

    // false when the space is refused.
    bool hold(uint64_t n) {
        if (n == 0) return true;
        if (n > SIZE_MAX / 2) return false;
        bytes = whole_pages(n);
        void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            bytes = 0;
            return false;
        }
        at = p;
        return true;
    }
    // Maps `bytes` in place of the held space when it has room, else
    // elsewhere (the held space given back first); what is left of the
    // held space goes back. MAP_FAILED when the space is refused.
    void* map(uint64_t n, int prot, int flags, int fd) {
        void* p = MAP_FAILED;
        if (at && n <= bytes) {
            p = mmap(at, static_cast<size_t>(n), prot, flags | MAP_FIXED, fd, 0);
            if (p != MAP_FAILED) {
                size_t used = whole_pages(n);
                if (used < bytes) munmap(static_cast<char*>(at) + used, bytes - used);
                at = nullptr;
                bytes = 0;
                return p;
            }
        }
        release();
        if (n > SIZE_MAX / 2) return MAP_FAILED;
        return mmap(nullptr, static_cast<size_t>(n), prot, flags, fd, 0);
    }
    void release() {
        if (at) munmap(at, bytes);
        at = nullptr;
        bytes = 0;
    }
    ~Reservation() { release(); }
};

// The pixels' place in zq: the child's memory file mapped, read only, the
// pixels `bytes` from `offset` in it. unreadable when the file is not what
// the child said it is, no_memory when zq cannot map it.
PictureOutcome map_pixels(int fd, uint64_t offset, uint64_t bytes, uint64_t memory, Reservation& space,
                          LoadedImage& image) {
    struct stat st {};
    int seals = fcntl(fd, F_GET_SEALS);
    // Unsealed, the file could be shrunk under the mapping.
    if (fstat(fd, &st) != 0 || seals < 0 || !(seals & F_SEAL_SHRINK)) return PictureOutcome::unreadable;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size < offset || size - offset < bytes || size > memory) return PictureOutcome::unreadable;
    void* p = space.map(size, PROT_READ, MAP_SHARED, fd);
    if (p == MAP_FAILED) return errno == ENOMEM ? PictureOutcome::no_memory : PictureOutcome::unreadable;
    image.mapping = p;
    image.mapped_bytes = size;
    image.pixels = static_cast<unsigned char*>(p) + offset;
    return PictureOutcome::pixels;
}

}  // namespace

PictureOutcome PictureRequest::decode(uint64_t memory, uint32_t seconds, uint64_t pixel_bytes, LoadedImage& image,
                                      std::string& message) {
    image = LoadedImage{};
    if (socket_ < 0) return failure();
    Reservation space;
    if (!space.hold(pixel_bytes)) return PictureOutcome::no_memory;
    pp::Decode ask{pp::kDecode, seconds, memory};
    wait_for(seconds);
    if (!send_to_child(&ask, sizeof ask)) return failure();
    char in[pp::kMaxMessage];
    int fd = -1;
    size_t n = receive(in, sizeof in, &fd);
    uint32_t tag = 0;
    if (n >= sizeof tag) std::memcpy(&tag, in, sizeof tag);
    if (tag == pp::kFailed) {
        if (fd >= 0) close(fd);
        message.assign(in + sizeof(pp::Failed), n - sizeof(pp::Failed));
        return failure();
    }
    pp::Pixels head{};
    if (tag != pp::kPixels || n != sizeof head) {
        if (fd >= 0) close(fd);
        return failure();
    }
    std::memcpy(&head, in, sizeof head);
    const uint64_t row = uint64_t{head.width} * head.bytes_per_pixel;
    const uint64_t bytes = uint64_t{head.pitch} * head.height;
    bool sane = head.width > 0 && head.height > 0 && (head.bytes_per_pixel == 3 || head.bytes_per_pixel == 4) &&
                head.pitch % 4 == 0 && head.pitch >= row && head.pitch <= INT32_MAX && head.height <= INT32_MAX &&
                bytes <= memory;
    if (!sane) {
        if (fd >= 0) close(fd);
        return PictureOutcome::unreadable;
    }
    if (fd >= 0) {
        PictureOutcome mapped = map_pixels(fd, head.offset, bytes, memory, space, image);
        close(fd);
        if (mapped != PictureOutcome::pixels) return mapped;
    } else {
        if (head.offset != 0) return failure();
        // No memory file could be had: the pixels come in datagrams.
        void* p = space.map(bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
        if (p == MAP_FAILED) return PictureOutcome::no_memory;
        image.mapping = p;
        image.mapped_bytes = bytes;
        image.pixels = static_cast<unsigned char*>(p);
        unsigned char* to = image.pixels;
        wait_for(seconds);
        for (uint64_t at = 0; at < bytes;) {
            size_t got = receive(to + at, bytes - at, nullptr, true);
            if (got == 0) {
                release_loaded_image(image);
                image = LoadedImage{};
                return failure();
            }
            at += got;
        }
    }
    // An allocation refused on the way (a picture inside the picture, say,
    // that the library gave up on) is a cost past the bound all the same.
    if (costly_ || no_memory_) {
        release_loaded_image(image);
        image = LoadedImage{};
        return failure();
    }
    image.width = static_cast<int32_t>(head.width);
    image.height = static_cast<int32_t>(head.height);
    image.bytes_per_pixel = static_cast<int32_t>(head.bytes_per_pixel);
    image.pitch = static_cast<int32_t>(head.pitch);
    return PictureOutcome::pixels;
}

void release_loaded_image(const LoadedImage& image) {
    if (image.mapping) munmap(image.mapping, image.mapped_bytes);
}
