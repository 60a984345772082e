/*
 * Serves the strip copy as a seekable byte stream: read copies bytes from the current place and
 * advances it, seek moves that place, and the first failed read's reason is kept so every later
 * read returns nothing.
 */
#include "pictures/zqpicture/strip_copy_stream.h"

#include <algorithm>
#include <cstdio>

#include "pictures/zqpicture/tiff_pixels.h"

namespace picture_child {

size_t StripCopyStream::read(void* to, size_t n) {
    if (!failure_.empty()) return 0;
    const size_t size = copy_.size();
    // At or past the copy's end k is 0, so the read returns 0 without recording a failure.
    const size_t k = at_ < size ? std::min<size_t>(n, size - at_) : 0;
    std::string why;
    if (k != 0 && !copy_.read(static_cast<size_t>(at_), static_cast<unsigned char*>(to), k, why)) {
        failure_ = why.empty() ? "its strip copy cannot be read" : why;
        return 0;
    }
    at_ += k;
    return k;
}

bool StripCopyStream::seek(int64_t offset, int whence) {
    const int64_t from = whence == SEEK_CUR ? static_cast<int64_t>(at_)
                         : whence == SEEK_END ? static_cast<int64_t>(copy_.size())
                                              : 0;
    // Keeps the new place between 0 and INT64_MAX: at 10 with SEEK_CUR, an offset of -11 is
    // refused; a place past the end is allowed.
    if (offset < -from || offset > INT64_MAX - from) return false;
    at_ = static_cast<uint64_t>(from + offset);
    return true;
}

}  // namespace picture_child
