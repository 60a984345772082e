#include "maps/picture_helper.h"

#include <fcntl.h>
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

// Starts the helper with the other end of a new control socket as its
// standard input. The library's codecs run one thread each: the helper's
// children are bounded one by one and must not fan out. Every symbol of
// the libraries is bound once, as the helper starts, rather than again in
// each child it forks.
bool start_helper() {
    std::string program = companion_path("zqpicture", F_OK, ZQ_PICTURE_HELPER);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), std::strerror(errno));
        return false;
    }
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
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(sv[1]);
    if (spawned != 0) {
        close(sv[0]);
        std::fprintf(stderr, "%s: %s\n", program.c_str(), std::strerror(spawned));
        return false;
    }
    control = sv[0];
    helper_pid = pid;
    return true;
}

// Sends the request's socket end and the file to the helper, starting it
// first if need be, and once more should the one running have gone.
bool send_request(int socket, int file, const std::string& name) {
    std::lock_guard lock(helper_mutex);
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
        while ((r = sendmsg(control, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
        if (r >= 0) return true;
        // The helper has gone (killed from outside): reap it, start another.
        close(control);
        control = -1;
        if (helper_pid > 0 && kill(helper_pid, SIGKILL) == 0) waitpid(helper_pid, nullptr, 0);
        helper_pid = -1;
    }
    return false;
}

}  // namespace

PictureRequest::PictureRequest(int file, const std::string& name) {
    int sv[2];
    if (name.size() + sizeof(pp::Request) > pp::kMaxMessage ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    bool sent = send_request(sv[1], file, name);
    close(sv[1]);
    if (!sent) {
        close(sv[0]);
        return;
    }
    socket_ = sv[0];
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
        ssize_t r = recvmsg(socket_, &m, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR) continue;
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
        if (!raw && (tag == pp::kOutOfMemory || tag == pp::kOutOfTime)) {
            costly_ = true;
            if (fd && *fd >= 0) close(*fd);
            if (fd) *fd = -1;
            continue;
        }
        return static_cast<size_t>(r);
    }
}

bool PictureRequest::format(pp::Format& format) {
    if (socket_ < 0) return false;
    return receive(&format, sizeof format, nullptr) == sizeof format && format.tag == pp::kFormat;
}

bool PictureRequest::header(pp::HeaderFacts& facts) {
    if (socket_ < 0) return false;
    pp::Header ask{pp::kHeader};
    if (send(socket_, &ask, sizeof ask, MSG_NOSIGNAL) != sizeof ask) return false;
    return receive(&facts, sizeof facts, nullptr) == sizeof facts && facts.tag == pp::kHeaderFacts;
}

namespace {

// The pixels' place in zq: the child's memory file mapped, read only, the
// pixels `bytes` from `offset` in it.
bool map_pixels(int fd, uint64_t offset, uint64_t bytes, uint64_t memory, LoadedImage& image) {
    struct stat st {};
    int seals = fcntl(fd, F_GET_SEALS);
    // Unsealed, the file could be shrunk under the mapping.
    if (fstat(fd, &st) != 0 || seals < 0 || !(seals & F_SEAL_SHRINK)) return false;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size < offset || size - offset < bytes || size > memory) return false;
    void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    image.mapping = p;
    image.mapped_bytes = size;
    image.pixels = static_cast<unsigned char*>(p) + offset;
    return true;
}

}  // namespace

PictureOutcome PictureRequest::decode(uint64_t memory, uint32_t seconds, LoadedImage& image, std::string& message) {
    image = LoadedImage{};
    if (socket_ < 0) return PictureOutcome::unreadable;
    pp::Decode ask{pp::kDecode, seconds, memory};
    if (send(socket_, &ask, sizeof ask, MSG_NOSIGNAL) != sizeof ask) return failure();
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
        bool mapped = map_pixels(fd, head.offset, bytes, memory, image);
        close(fd);
        if (!mapped) return PictureOutcome::unreadable;
    } else {
        if (head.offset != 0) return failure();
        // No memory file could be had: the pixels come in datagrams.
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return PictureOutcome::too_costly;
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
    if (costly_) {
        release_loaded_image(image);
        image = LoadedImage{};
        return PictureOutcome::too_costly;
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
