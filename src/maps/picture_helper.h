// zq's side of the picture helper (zqpicture, installed beside zq): every
// picture the image library reads is read by a child of the helper, so
// that a file the library crashes on, spins on or spends gigabytes on ends
// that child, never zq. The helper is started at the first picture and
// ends when zq ends; see maps/picture_helper_protocol.h.
//
// zq never waits on the helper without end: every answer it waits for has
// a bound of wall-clock time a good margin past the processor time the
// child is allowed for that step (a fixed small one before the bounds are
// known). Past it the helper, and with it the child, is killed, the
// picture counts as too costly, and the next picture starts a new helper.
#pragma once
#include <cstdint>
#include <string>

#include "maps/loaded_image.h"
#include "maps/picture_helper_protocol.h"

enum class PictureOutcome {
    pixels,       // the picture, in the LoadedImage
    unreadable,   // the library could not read it, or the child crashed
    too_costly,   // it took more memory or processor time than allowed,
                  // or no answer came within the wait's bound
    no_memory,    // zq's own memory was refused for the pixels
    not_started,  // no helper or child could be started (the reason said
                  // on stderr)
};

// The helper program zq runs (for the error naming it).
std::string picture_helper_program();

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
    // failed before it answered, or when no helper or child could be
    // started (failure() says how).
    bool format(picture_protocol::Format& format);
    // The library's read of the header alone.
    bool header(picture_protocol::HeaderFacts& facts);
    // Decodes the picture with `memory` bytes and `seconds` of processor
    // time at most: too_costly when either ran out, even if the library
    // went on without what it was refused. The library's first error message, if it gave one, in
    // `message` when the picture is unreadable. `pixel_bytes` (0: unknown)
    // is the address space zq is to hold for the pixels: when zq cannot
    // have it, no_memory at once, before anything is decoded.
    PictureOutcome decode(uint64_t memory, uint32_t seconds, uint64_t pixel_bytes, LoadedImage& image,
                          std::string& message);
    // How the child failed: not_started or no_memory as said above,
    // too_costly when it said it ran out of memory or time or gave no
    // answer in time, else unreadable.
    PictureOutcome failure() const;

private:
    // The next message that is not a note, its size (0: the child ended);
    // a descriptor sent with it in *fd. `raw`: the next datagram whatever
    // it holds (the pixels' own bytes). Waits until `deadline_` at most.
    size_t receive(void* into, size_t n, int* fd, bool raw = false);
    // Sends a message to the child; false when it cannot take it at once.
    bool send_to_child(const void* message, size_t n);
    // The next waits may last as long as a child allowed `seconds` of
    // processor time may take on a busy machine.
    void wait_for(uint32_t seconds);

    int socket_ = -1;
    int helper_ = -1;  // the helper the request went to (its process id)
    bool costly_ = false;
    bool late_ = false;
    bool not_started_ = false;
    bool no_memory_ = false;
    int64_t deadline_ = 0;  // milliseconds of the monotonic clock
};
