/*
 * Holds the picture child's shared state (request socket, reasons, libtiff capture) and the calls
 * that speak to zq over that socket. A note is one fixed datagram; send_message packs a head and a
 * cut-down text tail into one datagram, optionally passing a descriptor. fail picks the most
 * specific reason there is and ends the child. With no socket (-1), notes are dropped.
 */
#include "pictures/zqpicture/child_protocol.h"

#include <cstring>

#include "helper_bounds/child_memory.h"
#include "pictures/shared/tiff_messages.h"

namespace picture_child {

int request_socket = -1;
volatile sig_atomic_t memory_said = 0;
TiffMessageCapture* tiff_messages = nullptr;
std::string own_reason;
std::string picture_name;
std::string library_message;

void send_note(uint32_t tag) {
    if (request_socket < 0) return;
    pp::Note note{tag};
    send(request_socket, &note, sizeof note, MSG_NOSIGNAL);
}

void say_out_of_memory() {
    // Only the first refusal is said; later ones return at once. memory_cut chooses which of the
    // two notes zq gets.
    if (memory_said) return;
    memory_said = 1;
    send_note(memory_cut ? pp::kMemoryRefused : pp::kOutOfMemory);
}

bool send_message(const void* head, size_t n, const std::string& tail, int fd) {
    char buffer[pp::kMaxMessage];
    // The tail is cut to what still fits in one kMaxMessage datagram after the head.
    size_t tail_n = std::min(tail.size(), sizeof buffer - n);
    std::memcpy(buffer, head, n);
    std::memcpy(buffer + n, tail.data(), tail_n);
    iovec io{buffer, n + tail_n};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t r;
    while ((r = sendmsg(request_socket, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
    return r == static_cast<ssize_t>(n + tail_n);
}

uint32_t receive(void* into, size_t n) {
    ssize_t r;
    while ((r = recv(request_socket, into, n, 0)) < 0 && errno == EINTR) {}
    uint32_t tag = 0;
    // A failed receive, zq's closed end (r of 0) or a datagram shorter than a tag all give 0.
    if (r >= static_cast<ssize_t>(sizeof tag)) std::memcpy(&tag, into, sizeof tag);
    return tag;
}

void fail(const std::string& why) {
    const std::string tiff_error = tiff_messages ? tiff_messages->first_error() : std::string();
    // A reason passed in wins, then the helper's own reader's, then libtiff's first error, then
    // the library's message, then a generic one.
    std::string reason = !why.empty()                ? why
                         : !own_reason.empty()      ? own_reason
                         : !tiff_error.empty()      ? tiff_error
                         : !library_message.empty() ? library_message
                                                    : "the image library cannot read it (damaged, or a form it does not read)";
    pp::Failed failed{pp::kFailed};
    send_message(&failed, sizeof failed, reason);
    _exit(1);
}

}  // namespace picture_child

// The helpers' allocator refused memory: said to zq at once.
void helper_bounds::memory_refused() { picture_child::say_out_of_memory(); }
