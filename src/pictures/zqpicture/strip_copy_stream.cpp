#include "pictures/zqpicture/strip_copy_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pictures/zqpicture/child_memory.h"
#include "pictures/zqpicture/tiff_pixels.h"

namespace picture_child {

namespace {

// A copy of a memory file of its own is released as it is read: the
// library reads the header and the directory (after the strips), then the
// strips in turn, so each read among strips that lie in that order
// (BytesInMemory::blocks_end) gives back the whole pages before it, file
// and address space alike, and a copy that coding could not shrink never
// lies whole beside the whole bitmap. A read of what was given back fails
// (the picture is then refused), never reads as zeros.
struct CopyStream {
    unsigned char* base;
    size_t mapped;      // the block's mapping
    size_t size;        // the copy's bytes
    size_t blocks_end;  // where its strips end
    size_t at = 0;
    size_t released = 0;  // the pages below, given back
    int fd;
};

ssize_t copy_read(void* cookie, char* to, size_t n) {
    auto& c = *static_cast<CopyStream*>(cookie);
    if (c.at < c.released) {
        errno = EIO;
        return -1;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGE_SIZE));
    const size_t below = c.at / page * page;
    if (c.at + n <= c.blocks_end && below > c.released) {  // a read among the strips alone
        fallocate(c.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(c.released),
                  static_cast<off_t>(below - c.released));
        munmap(c.base + c.released, below - c.released);
        c.released = below;
    }
    const size_t k = c.at < c.size ? std::min(n, c.size - c.at) : 0;
    std::memcpy(to, c.base + c.at, k);
    c.at += k;
    return static_cast<ssize_t>(k);
}

int copy_seek(void* cookie, off64_t* offset, int whence) {
    auto& c = *static_cast<CopyStream*>(cookie);
    const off64_t base = whence == SEEK_CUR ? static_cast<off64_t>(c.at)
                         : whence == SEEK_END ? static_cast<off64_t>(c.size) : 0;
    if (*offset < -base) {
        errno = EINVAL;
        return -1;
    }
    c.at = static_cast<size_t>(base + *offset);
    *offset = static_cast<off64_t>(c.at);
    return 0;
}

int copy_close(void* cookie) {
    auto* c = static_cast<CopyStream*>(cookie);
    munmap(c->base + c->released, c->mapped - c->released);
    close(c->fd);
    delete c;
    return 0;
}

}  // namespace

FILE* strip_copy_stream(BytesInMemory& copy) {
    FileBlock b = take_file_block(copy.data);
    if (b.size == 0) return fmemopen(copy.data, copy.size, "rb");
    auto* c = new CopyStream{static_cast<unsigned char*>(b.base), b.size, copy.size, copy.blocks_end,
                             0, 0, b.fd};
    copy.data = nullptr;  // the stream's now
    copy.release();
    FILE* f = fopencookie(c, "rb", cookie_io_functions_t{copy_read, nullptr, copy_seek, copy_close});
    if (!f) copy_close(c);
    return f;
}

}  // namespace picture_child
