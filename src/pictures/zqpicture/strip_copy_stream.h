// The stream the image library reads the strip copy of a tiled picture
// through (StripCopy, pictures/zqpicture/tiff_pixels.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class StripCopy;

namespace picture_child {

// The copy read as a file, from where the stream stands. Each strip is
// made as it is read, so a read gives the copy's bytes in any order, as
// often as it is asked for; a read that fails (a tile short: the copy
// cannot be made) gives nothing, and so does every read after it:
// failure() says why, and the picture is refused with that reason, never
// shown with bytes the file did not give.
class StripCopyStream {
public:
    explicit StripCopyStream(StripCopy& copy) : copy_(copy) {}

    // Up to n bytes: fewer only at the copy's end; none after a failure.
    size_t read(void* to, size_t n);
    // As fseek; false for a place before the start.
    bool seek(int64_t offset, int whence);
    uint64_t tell() const { return at_; }
    // Why a read failed; empty while none has.
    const std::string& failure() const { return failure_; }

private:
    StripCopy& copy_;
    uint64_t at_ = 0;
    std::string failure_;
};

}  // namespace picture_child
