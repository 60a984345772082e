// zq's side of the picture helper (zqpicture, installed beside zq): every
// picture the image library reads is read by a child of the helper, so
// that a file the library crashes on, spins on or spends gigabytes on ends
// that child, never zq. The helper is started at the first picture and
// ends when zq ends; see maps/picture_helper_protocol.h.
#pragma once
#include <cstdint>
#include <string>

#include "maps/loaded_image.h"
#include "maps/picture_helper_protocol.h"

enum class PictureOutcome {
    pixels,       // the picture, in the LoadedImage
    unreadable,   // the library could not read it, or the child crashed
    too_costly,   // it took more memory or processor time than allowed
};

// One picture's conversation with a child of the helper. The child ends
// when the request does.
class PictureRequest {
public:
    // Hands the open picture file (its descriptor stays the caller's) and
    // its name (for formats told by the extension; up to a few kilobytes)
    // to the helper.
    PictureRequest(int file, const std::string& name);
    ~PictureRequest();
    PictureRequest(const PictureRequest&) = delete;
    PictureRequest& operator=(const PictureRequest&) = delete;

    // The format the library tells from the file; false when the child
    // failed before it answered (failure() says how), or when no helper
    // could be started (the reason said on stderr).
    bool format(picture_protocol::Format& format);
    // The library's read of the header alone.
    bool header(picture_protocol::HeaderFacts& facts);
    // Decodes the picture with `memory` bytes and `seconds` of processor
    // time at most: too_costly when either ran out, even if the library
    // went on without what it was refused. The library's first error message, if it gave one, in
    // `message` when the picture is unreadable.
    PictureOutcome decode(uint64_t memory, uint32_t seconds, LoadedImage& image, std::string& message);
    // How the child failed: too_costly when it said it ran out of memory
    // or time, else unreadable.
    PictureOutcome failure() const { return costly_ ? PictureOutcome::too_costly : PictureOutcome::unreadable; }

private:
    // The next message that is not a note, its size (0: the child ended);
    // a descriptor sent with it in *fd. `raw`: the next datagram whatever
    // it holds (the pixels' own bytes).
    size_t receive(void* into, size_t n, int* fd, bool raw = false);

    int socket_ = -1;
    bool costly_ = false;
};
