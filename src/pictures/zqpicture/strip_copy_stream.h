// The stream the image library reads the strip copy of a tiled picture
// through (tiles_as_strips, pictures/zqpicture/tiff_pixels.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pictures/zqpicture/child_memory.h"

struct BytesInMemory;

namespace picture_child {

// The copy is read as a file. When it lies in a memory file of its own
// (`block`, taken out of the allocator's table, whose pages then go by
// the stream alone), it is given back as it is read: the library reads
// the header and the directory (after the strips), then each row of
// tiles' strips in turn, so a read that begins among the strips of one
// row gives back the whole pages below where that row begins, file and
// address space alike, and the copy never lies whole beside the whole
// bitmap. A row read again, in one call or in many, gives its bytes; a
// read of what was given back fails, and so does every read after a
// failure: the picture is refused then (failure() says why), never shown
// with zeros for bytes. A copy whose strips do not lie in that order goes
// whole when the stream closes.
class StripCopyStream {
public:
    // Takes `copy`'s bytes (it is left empty). `block.size` 0: they do not
    // lie in a memory file of their own, and are freed whole at the close.
    StripCopyStream(BytesInMemory& copy, FileBlock block);
    ~StripCopyStream() { close(); }
    StripCopyStream(const StripCopyStream&) = delete;
    StripCopyStream& operator=(const StripCopyStream&) = delete;

    // Up to n bytes from where the stream stands: fewer at the copy's end,
    // none after a failure.
    size_t read(void* to, size_t n);
    // As fseek; false for a place before the start.
    bool seek(int64_t offset, int whence);
    uint64_t tell() const { return at_; }
    // Gives back what is left of the copy; reads after it fail.
    void close();
    // Why a read of the copy, or giving its pages back, failed; empty when
    // none did.
    const std::string& failure() const { return failure_; }

private:
    bool give_back(size_t below);
    void failed(const std::string& why);

    unsigned char* base_ = nullptr;
    size_t mapped_ = 0;  // the memory file's mapping (0: a heap block)
    int fd_ = -1;
    size_t size_ = 0;
    size_t blocks_end_ = 0;
    std::vector<size_t> band_starts_;
    size_t at_ = 0;
    size_t released_ = 0;  // the pages below, given back
    bool closed_ = false;
    std::string failure_;
};

}  // namespace picture_child
