// zqpicture: the picture helper of zq. zq starts it at its first picture,
// with a control socket as standard input, and it ends when zq does: at
// the socket's end, or, stopped or not, killed by the kernel as zq ends.
// The image library is loaded once, here; each picture is
// read by a child forked for it (pictures/zqpicture/picture_child.h),
// under bounds of memory and processor time set from what the picture
// declares, so that a file the library crashes on, spins on or spends
// gigabytes on ends that child alone. The conversation is described in
// pictures/shared/picture_helper_protocol.h.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pictures/shared/picture_helper_protocol.h"
#include "pictures/zqpicture/child_protocol.h"
#include "pictures/zqpicture/library_block_check.h"
#include "pictures/zqpicture/picture_child.h"

namespace pp = picture_protocol;
using namespace picture_child;

namespace {

// Children are reaped as they end, so that their processor time counts as
// the helper's children's (and zq's, once the helper is reaped).
void reap(int) {
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {}
    errno = saved;
}

// The next request: its socket and file; false when zq has gone.
bool next_request(int& socket, int& file, std::string& name) {
    char buffer[pp::kMaxMessage];
    iovec io{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
    for (;;) {
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t r = recvmsg(0, &m, MSG_CMSG_CLOEXEC);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        int fds[2] = {-1, -1};
        size_t got = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < k; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (got < 2)
                    fds[got++] = fd;
                else
                    close(fd);
            }
        }
        if (got == 2 && static_cast<size_t>(r) >= sizeof(pp::Request)) {
            socket = fds[0];
            file = fds[1];
            name.assign(buffer + sizeof(pp::Request), static_cast<size_t>(r) - sizeof(pp::Request));
            return true;
        }
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
}

}  // namespace

int main() {
    // Killed when zq ends, however it ends: a helper stopped (SIGSTOP, a
    // job stopped at the terminal) reads no end of the socket, while
    // SIGKILL ends it all the same. zq asks for that before this program
    // starts (core/child_process.h), from a thread that lasts as long as
    // zq itself (core/lasting_spawn.h): asked here it would leave a
    // helper stopped as its libraries load. A helper started otherwise (by
    // hand) ends at the end of its socket.
    // A crash on a bad file is expected now and then: no core file for it.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // The helper ends with zq, by its socket: the terminal's signals are
    // zq's to act on.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction reaper{};
    reaper.sa_handler = reap;
    reaper.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &reaper, nullptr);
    start_libraries();
    // The calls the image library makes through the helper's checks go on
    // to libtiff's own: without them no picture could be read. zq hears of
    // it as of a helper that ends before its first answer.
    std::string missing;
    if (!find_libtiff_calls(missing)) {
        std::fprintf(stderr, "zqpicture: %s\n", missing.c_str());
        _exit(1);
    }
    const pid_t self = getpid();
    int socket = -1, file = -1;
    std::string name;
    while (next_request(socket, file, name)) {
        pid_t child = fork();
        if (child == 0) serve_picture(self, socket, file, name);
        int error = errno;
        // The child in a process group of its own at once, as it puts
        // itself first thing: so that one stopped before it can ask for
        // its death signal still ends with the helper
        // (pictures/zqpicture/picture_child.cpp).
        if (child > 0) setpgid(child, child);
        request_socket = socket;
        if (child < 0) {  // no child can be made: zq hears why, in its stead
            pp::NotMade no{pp::kNotMade};
            send_message(&no, sizeof no, std::strerror(error));
        } else {  // zq watches the child run while it waits
            pp::Child made{pp::kChild, child};
            send_message(&made, sizeof made);
        }
        request_socket = -1;
        close(socket);
        close(file);
    }
    // zq has gone: the children go with the helper (their parent-death
    // signal, which the helper's one thread sets off as it ends; for one
    // stopped before it asked for it, the orphaned group's SIGCONT).
    _exit(0);
}
