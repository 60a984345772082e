#include "pictures/picture_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "core/helper_wait.h"
#include "core/lasting_spawn.h"

extern char** environ;

namespace pp = picture_protocol;

namespace {

// The helper: its control socket and process, started at the first
// picture and again should it have gone. `helper_proven`: the running
// helper has answered some request (a message came from it, or from a
// child of it), so it did start.
std::mutex helper_mutex;
int control = -1;
pid_t helper_pid = -1;
bool helper_proven = false;

std::string helper_program() { return companion_path("zqpicture"); }

// The helper that could not be started: its path and the reason on stderr.
bool not_started(const std::string& program, const char* what, int error) {
    std::fprintf(stderr, "%s: %s%s\n", program.c_str(), what, std::strerror(error));
    return false;
}

// Ends the helper (its children end with it): killed, and reaped. Its
// status in *status (for one that had ended by itself: how).
void end_helper(int* status = nullptr) {
    if (control >= 0) close(control);
    control = -1;
    int got = SIGKILL;  // as killed, when there is none to reap
    if (helper_pid > 0 && kill(helper_pid, SIGKILL) == 0)
        while (waitpid(helper_pid, &got, 0) < 0 && errno == EINTR) {}
    if (status) *status = got;
    helper_pid = -1;
}

// Whether the running helper has ended, or is ending: its end of the
// control socket, which it holds for as long as it runs, is closed. A
// process's descriptors are closed as it ends, before its children hear
// of its end and before it can be reaped: a child killed with its helper
// may close the request's socket while the helper is not yet a zombie.
bool helper_ended() {
    pollfd p{control, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// How a helper gone without answering the request (ended by zq, `quiet`
// when it did no work for the quiet time, else ended by itself with
// `status`) leaves the picture: stopped when the helper had answered
// before, so it did start; else it never started, and why is said on
// stderr.
PictureOutcome gone_unanswered(bool proven, bool quiet, int status) {
    if (proven) return PictureOutcome::stopped;
    const std::string program = helper_program();
    if (quiet) {
        std::fprintf(stderr, "%s: gave no first answer and did no work for %d seconds\n", program.c_str(),
                     static_cast<int>(kQuietMs / 1000));
        return PictureOutcome::not_started;
    }
    char how[64] = "";
    if (WIFEXITED(status))
        std::snprintf(how, sizeof how, " (exit status %d)", WEXITSTATUS(status));
    else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
        std::snprintf(how, sizeof how, " (signal %d)", WTERMSIG(status));
    std::fprintf(stderr, "%s: ended before its first answer%s\n", program.c_str(), how);
    return PictureOutcome::not_started;
}

// Starts the helper with the other end of a new control socket as its
// standard input. The library's codecs run one thread each: the helper's
// children are bounded one by one and must not fan out. Every symbol of
// the libraries is bound once, as the helper starts, rather than again in
// each child it forks. A failed exec (no such file, no permission, not an
// executable format) comes back as the start's error. The helper outlives
// the thread whose picture starts it, a work thread that may end long
// before zq does: it is started from the thread that lasts as long as zq,
// whose end kills it (core/lasting_spawn.h).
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
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ChildProgram helper;
    helper.path = program.c_str();
    helper.argv = argv;
    helper.envp = env.data();
    helper.stdio[0] = sv[1];
    helper.stdio[1] = ChildProgram::kNull;
    helper.death_signal = true;
    pid_t pid = -1;
    const int spawned = spawn_from_lasting_thread(helper, &pid);
    if (spawned == 0) helper_pid = pid;
    close(sv[1]);
    if (spawned != 0) {
        close(sv[0]);
        return not_started(program, "", spawned);
    }
    control = sv[0];
    helper_proven = false;
    return true;
}

// Sends the request's socket end and the file to the helper, starting it
// first if need be, and once more should the one running have gone after
// answering. The helper's process id in *helper. A helper that takes no
// request and does no work for the quiet time is ended. False when the
// request could not be sent: how the picture fares in *failed.
bool send_request(int socket, int file, const std::string& name, int* helper, PictureOutcome* failed) {
    std::lock_guard lock(helper_mutex);
    *failed = PictureOutcome::not_started;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (control < 0 && !start_helper()) return false;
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
            if (!ready_while_at_work(control, POLLOUT, helper_pid, 0)) {
                // It takes no requests and does nothing: stopped, or blocked.
                const bool proven = helper_proven;
                end_helper();
                *failed = gone_unanswered(proven, true, 0);
                return false;
            }
        }
        if (r >= 0) {
            *helper = helper_pid;
            return true;
        }
        // The helper has gone: one killed from outside after its work is
        // replaced.
        const bool proven = helper_proven;
        int status = 0;
        end_helper(&status);
        *failed = gone_unanswered(proven, false, status);
        if (*failed == PictureOutcome::not_started) return false;
    }
    return false;
}

}  // namespace

std::string picture_helper_program() { return helper_program(); }

PictureRequest::PictureRequest(int file, const std::string& name) {
    if (name.size() + sizeof(pp::Request) > pp::kMaxMessage) return;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        not_started_ = true;
        not_started(helper_program(), "cannot make a socket for a picture: ", errno);
        return;
    }
    PictureOutcome failed;
    const bool sent = send_request(sv[1], file, name, &helper_, &failed);
    close(sv[1]);
    if (!sent) {
        close(sv[0]);
        helper_gone(failed);
        return;
    }
    socket_ = sv[0];
}

PictureOutcome PictureRequest::failure() const {
    if (not_started_) return PictureOutcome::not_started;
    if (broken_) return PictureOutcome::broken;
    if (no_memory_) return PictureOutcome::no_memory;
    if (costly_) return PictureOutcome::too_costly;
    if (stopped_) return PictureOutcome::stopped;
    return PictureOutcome::unreadable;
}

bool PictureRequest::send_to_child(const void* message, size_t n) {
    ssize_t r;
    while ((r = send(socket_, message, n, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {}
    if (r == static_cast<ssize_t>(n)) return true;
    if (r < 0 && errno == EPIPE) ended();
    return false;
}

PictureRequest::~PictureRequest() {
    if (socket_ >= 0) close(socket_);
}

void PictureRequest::helper_gone(PictureOutcome how) {
    (how == PictureOutcome::not_started ? not_started_ : stopped_) = true;
}

void PictureRequest::ended() {
    bool proven = true;
    int status = 0;
    {
        std::lock_guard lock(helper_mutex);
        if (helper_ == helper_pid) {
            // The helper holds its end of the request until it has
            // answered that it forked a child, or why it could not: a
            // request ended without a word was dropped by the helper, or
            // ended with it. After a word, the child ended: with its
            // helper, or by itself (a crash of the library) while the
            // helper runs on.
            if (request_answered_ && !helper_ended()) return;
            proven = helper_proven;
            end_helper(&status);
        }  // else the helper was ended for another picture, or replaced
    }
    helper_gone(gone_unanswered(proven, false, status));
}

void PictureRequest::gave_no_answer() {
    bool proven = true;
    {
        std::lock_guard lock(helper_mutex);
        if (helper_ == helper_pid) {
            proven = helper_proven;
            end_helper();
        }
    }
    helper_gone(gone_unanswered(proven, true, 0));
}

size_t PictureRequest::out_of_protocol(const char* what) {
    std::fprintf(stderr, "%s: answered out of the protocol (%s): ended\n", helper_program().c_str(), what);
    broken_ = true;
    std::lock_guard lock(helper_mutex);
    if (helper_ == helper_pid) end_helper();
    return 0;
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
        if (!ready_while_at_work(socket_, POLLIN, helper_, child_)) {
            gave_no_answer();
            return 0;
        }
        ssize_t r = recvmsg(socket_, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {
            ended();
            return 0;
        }
        int got = -1;
        int descriptors = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < k; ++i) {
                int one;
                std::memcpy(&one, CMSG_DATA(c) + i * sizeof(int), sizeof one);
                ++descriptors;
                if (got < 0)
                    got = one;
                else
                    close(one);
            }
        }
        if (!request_answered_) {
            request_answered_ = true;
            std::lock_guard lock(helper_mutex);
            if (helper_ == helper_pid) helper_proven = true;
        }
        const auto size = static_cast<size_t>(r);
        uint32_t tag = 0;
        if (size >= sizeof tag) std::memcpy(&tag, into, sizeof tag);
        const bool may_carry = !raw && tag == pp::kPixels;
        if ((m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || descriptors > (may_carry ? 1 : 0)) {
            if (got >= 0) close(got);
            return out_of_protocol((m.msg_flags & MSG_TRUNC) ? "a message too long"
                                                            : "a descriptor where none belongs");
        }
        if (raw) return size;
        if (size < sizeof tag) return out_of_protocol("a message shorter than its tag");
        if (tag == pp::kChild) {
            pp::Child made{};
            if (size != sizeof made) return out_of_protocol("a child's process id of a wrong size");
            std::memcpy(&made, into, sizeof made);
            if (made.pid <= 0 || child_ != 0) return out_of_protocol("a second child, or a wrong process id");
            child_ = made.pid;
            continue;
        }
        if (tag == pp::kNotMade) {
            not_started_ = true;
            std::string why(static_cast<char*>(into) + sizeof(pp::NotMade), size - sizeof(pp::NotMade));
            std::fprintf(stderr, "%s: cannot fork a child for a picture: %s\n", helper_program().c_str(), why.c_str());
            return 0;
        }
        if (tag == pp::kOutOfMemory || tag == pp::kOutOfTime || tag == pp::kMemoryRefused) {
            if (size != sizeof(pp::Note)) return out_of_protocol("a note of a wrong size");
            (tag == pp::kMemoryRefused ? no_memory_ : costly_) = true;
            if (tag == pp::kOutOfTime) out_of_time_ = true;
            continue;
        }
        if (fd) *fd = got;
        return size;
    }
}

bool PictureRequest::answer(uint32_t tag, void* into, size_t size, const char* what) {
    char in[pp::kMaxMessage];  // room for the reason of a child not made
    const size_t n = receive(in, sizeof in, nullptr);
    uint32_t got = 0;
    if (n >= sizeof got) std::memcpy(&got, in, sizeof got);
    if (n == 0 || got == pp::kFailed) return false;
    if (got != tag || n != size) {
        out_of_protocol(what);
        return false;
    }
    std::memcpy(into, in, size);
    return true;
}

bool PictureRequest::format(pp::Format& format) {
    if (socket_ < 0) return false;
    if (!answer(pp::kFormat, &format, sizeof format, "not the format")) return false;
    if (format.readable > 1 || format.header_alone > 1) {
        out_of_protocol("a format's flags");
        return false;
    }
    return true;
}

bool PictureRequest::header(pp::HeaderFacts& facts) {
    if (socket_ < 0) return false;
    pp::Header ask{pp::kHeader};
    if (!send_to_child(&ask, sizeof ask)) return false;
    if (!answer(pp::kHeaderFacts, &facts, sizeof facts, "not the header's facts")) return false;
    if (facts.read > 1 || facts.colour_bitmap > 1) {
        out_of_protocol("a header's flags");
        return false;
    }
    return true;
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
// pixels `bytes` from `offset` in it. broken when the file is not what the
// child said it is (out of the protocol), no_memory when zq cannot map it.
PictureOutcome map_pixels(int fd, uint64_t offset, uint64_t bytes, uint64_t memory, Reservation& space,
                          LoadedImage& image) {
    struct stat st {};
    int seals = fcntl(fd, F_GET_SEALS);
    // Unsealed, the file could be shrunk under the mapping.
    if (fstat(fd, &st) != 0 || seals < 0 || !(seals & F_SEAL_SHRINK)) return PictureOutcome::broken;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size < offset || size - offset < bytes || size > memory) return PictureOutcome::broken;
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
    if (n == 0) return failure();
    if (tag != pp::kPixels || n != sizeof head) {
        if (fd >= 0) close(fd);
        out_of_protocol("neither pixels nor a failure");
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
        out_of_protocol("pixels of no layout zq reads");
        return failure();
    }
    if (fd >= 0) {
        PictureOutcome mapped = map_pixels(fd, head.offset, bytes, memory, space, image);
        close(fd);
        if (mapped == PictureOutcome::broken) {
            out_of_protocol("a memory file unsealed, or not of the pixels' size");
            return failure();
        }
        if (mapped != PictureOutcome::pixels) return mapped;
    } else {
        if (head.offset != 0) {
            out_of_protocol("pixels sent at an offset");
            return failure();
        }
        // No memory file could be had: the pixels come in datagrams.
        void* p = space.map(bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1);
        if (p == MAP_FAILED) return PictureOutcome::no_memory;
        image.mapping = p;
        image.mapped_bytes = bytes;
        image.pixels = static_cast<unsigned char*>(p);
        unsigned char* to = image.pixels;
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
