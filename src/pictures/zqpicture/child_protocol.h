// The picture child's side of its conversation with zq (the messages are
// described in pictures/shared/picture_helper_protocol.h): the notes it
// sends unasked (out of memory, out of time), the pixels it answers with,
// and the one failure message saying why the picture was not read (zq
// names the file, as the user named it).
#pragma once
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "helper_bounds/child_bounds.h"
#include "pictures/shared/picture_helper_protocol.h"
#include "pictures/zqpicture/picture_pixels.h"

class TiffMessageCapture;

namespace picture_child {

namespace pp = picture_protocol;

// The socket of the request being served (-1 in the helper itself).
extern int request_socket;
// Whether the first refusal of memory has been said.
extern volatile sig_atomic_t memory_said;
// The memory bound zq asked for was cut by a lower limit zq was started
// with: a refusal then is zq's memory, not the picture's cost.
using helper_bounds::memory_cut;

void send_note(uint32_t tag);
void say_out_of_memory();

// Warnings never fail a read; the first error explains a failed one and
// goes to zq with the failure: the child's whole work runs under a capture
// of libtiff's messages (pictures/shared/tiff_messages.h), the process's
// one handler.
extern TiffMessageCapture* tiff_messages;

// The reason a read of the helper's own gave (pictures/zqpicture/tiff_pixels.h,
// pictures/zqpicture/byte_pictures.h).
extern std::string own_reason;

// The picture's name as zq handed it over (its last part), which the
// library and libtiff are given and may name in their messages.
extern std::string picture_name;

// The first message of the image library's own readers.
extern std::string library_message;

bool send_message(const void* head, size_t n, const std::string& tail = std::string(), int fd = -1);

// The next message from zq, its tag; 0 when zq has gone.
uint32_t receive(void* into, size_t n);

// A picture not read: zq hears why, never nothing.
[[noreturn]] void fail(const std::string& why = std::string());

// The pixels in a memory file zq maps, written by `fill`; sealed, so that
// no one can shrink it under zq's mapping. -1 when no memory file can be
// made that large (a file-size limit counts for memory files too).
template <typename Fill>
int pixels_in_memory_file(const PixelLayout& layout, Fill fill, bool& converted) {
    size_t bytes = size_t{layout.pitch} * layout.height;
    int fd = memfd_create("zq picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        close(fd);
        return -1;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
        if (errno == ENOMEM) say_out_of_memory();
        close(fd);
        return -1;
    }
    converted = fill(static_cast<unsigned char*>(p));
    // A writable mapping left would refuse the seal, and an unsealed file
    // zq takes for a broken helper: the pixels go over the socket then.
    if (munmap(p, bytes) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Where no memory file can be had, the pixels follow the Pixels message
// as datagrams of at most kChunk bytes, row after row, into a buffer of
// zq's. 0 when they went, -1 when they could not be sent, 1 when `fill`
// failed.
constexpr size_t kChunk = 65536;

template <typename Fill>
int stream_pixels(const PixelLayout& layout, Fill fill) {
    size_t bytes = size_t{layout.pitch} * layout.height;
    unsigned char* all = static_cast<unsigned char*>(std::malloc(bytes));
    if (!all) return -1;
    if (!fill(all)) {
        std::free(all);
        return 1;
    }
    pp::Pixels head{pp::kPixels, layout.width, layout.height, layout.bytes_per_pixel, layout.pitch, 0};
    bool ok = send_message(&head, sizeof head);
    for (size_t at = 0; ok && at < bytes; at += kChunk) {
        size_t n = std::min(kChunk, bytes - at);
        ssize_t r;
        while ((r = send(request_socket, all + at, n, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
        ok = r == static_cast<ssize_t>(n);
    }
    std::free(all);
    return ok ? 0 : -1;
}

// The pixels to zq, `fill` writing them in `layout`: in a memory file, or
// where none can be had over the socket.
template <typename Fill>
[[noreturn]] void send_pixels(const PixelLayout& layout, Fill fill) {
    bool converted = false;
    int fd = pixels_in_memory_file(layout, fill, converted);
    if (fd >= 0) {
        if (!converted) fail();
        pp::Pixels head{pp::kPixels, layout.width, layout.height, layout.bytes_per_pixel, layout.pitch, 0};
        _exit(send_message(&head, sizeof head, std::string(), fd) ? 0 : 1);
    }
    if (memory_said) _exit(1);
    int streamed = stream_pixels(layout, fill);
    if (streamed > 0) fail();
    _exit(streamed == 0 ? 0 : 1);
}

}  // namespace picture_child
