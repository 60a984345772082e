#include "pictures/zqpicture/strip_copy_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pictures/zqpicture/tiff_pixels.h"

namespace picture_child {

StripCopyStream::StripCopyStream(BytesInMemory& copy, FileBlock block)
    : base_(copy.data), size_(copy.size), blocks_end_(copy.blocks_end), band_starts_(std::move(copy.band_starts)) {
    if (block.size != 0) {
        mapped_ = block.size;
        fd_ = block.fd;
    }
    copy.data = nullptr;  // the stream's now
    copy.release();
}

void StripCopyStream::failed(const std::string& why) {
    if (failure_.empty()) failure_ = why;
}

// The pages below `below` (a page's start) go, from the memory file and
// from the address space: a hole punched reads as zeros, so what is given
// back is never read again (read() refuses it).
bool StripCopyStream::give_back(size_t below) {
    const size_t from = released_, n = below - from;
    if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(n)) !=
        0) {
        failed(std::string("its strip copy cannot be given back as it is read: ") + std::strerror(errno));
        return false;
    }
    released_ = below;  // zeros now, whether unmapped or not
    if (munmap(base_ + from, n) != 0) {
        failed(std::string("its strip copy cannot be given back as it is read: ") + std::strerror(errno));
        return false;
    }
    return true;
}

size_t StripCopyStream::read(void* to, size_t n) {
    if (!failure_.empty()) return 0;
    if (closed_) {
        failed("its strip copy was read after it was given back");
        return 0;
    }
    if (at_ < released_) {
        failed("its strip copy was read out of order, at byte " + std::to_string(at_) +
               ", which was given back as read");
        return 0;
    }
    // A read that begins among the strips of a row of tiles: the pages
    // wholly below that row's start are read no more.
    if (fd_ >= 0 && !band_starts_.empty() && at_ >= band_starts_.front() && at_ < blocks_end_) {
        const size_t start = *(std::upper_bound(band_starts_.begin(), band_starts_.end(), at_) - 1);
        const auto page = static_cast<size_t>(sysconf(_SC_PAGE_SIZE));
        const size_t below = start / page * page;
        if (below > released_ && !give_back(below)) return 0;
    }
    const size_t k = at_ < size_ ? std::min(n, size_ - at_) : 0;
    if (k != 0) std::memcpy(to, base_ + at_, k);
    at_ += k;
    return k;
}

bool StripCopyStream::seek(int64_t offset, int whence) {
    const int64_t from = whence == SEEK_CUR ? static_cast<int64_t>(at_)
                         : whence == SEEK_END ? static_cast<int64_t>(size_) : 0;
    if (offset < -from || offset > INT64_MAX - from) return false;
    at_ = static_cast<size_t>(from + offset);
    return true;
}

void StripCopyStream::close() {
    if (closed_) return;
    closed_ = true;
    if (fd_ < 0) {
        std::free(base_);
    } else {
        if (released_ < mapped_ && munmap(base_ + released_, mapped_ - released_) != 0)
            failed(std::string("its strip copy cannot be given back: ") + std::strerror(errno));
        ::close(fd_);
    }
    base_ = nullptr;
}

}  // namespace picture_child
