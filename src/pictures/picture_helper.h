// zq's side of the picture helper (zqpicture, installed beside zq): every
// picture the image library reads is read by a child of the helper, so
// that a file the library crashes on, spins on or spends gigabytes on ends
// that child, never zq. The helper is started at the first picture and
// ends when zq ends; see pictures/shared/picture_helper_protocol.h.
//
// zq's waits on the helper decide by state, never by the clock alone: an
// answer is waited for as long as the helper or the request's child runs
// at all, seen by the kernel's finest counters (its run time in
// nanoseconds), so that a child a busy machine lets run a millisecond
// now and then is waited for (the child's own bounds of processor time
// and memory end a costly decode). A helper or child that does not run
// and gives no answer for 30 seconds (stopped, or blocked on what never
// comes) is ended with all it started, as is a helper that answers what
// the protocol does not allow; the next picture starts a new helper.
#pragma once
#include <cstdint>
#include <string>

#include "pictures/loaded_image.h"
#include "pictures/shared/picture_helper_protocol.h"

enum class PictureOutcome {
    pixels,       // the picture, in the LoadedImage
    unreadable,   // the library could not read it, or the child crashed
    too_costly,   // it took more memory or processor time than allowed
    no_memory,    // zq's own memory was refused for the pixels
    not_started,  // no helper or child could be started, or the helper
                  // ended or did no work before its first answer (the
                  // reason said on stderr)
    stopped,      // the helper or the child stopped answering (no answer
                  // and no run at all for 30 seconds), or the helper
                  // ended while the picture was read
    broken,       // the helper answered what the protocol does not allow
                  // (what, said on stderr)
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
    // went on without what it was refused. Why the picture is unreadable,
    // where the child could tell, in `message`, naming no file (the
    // caller names it). `pixel_bytes` (0: unknown)
    // is the address space zq is to hold for the pixels: when zq cannot
    // have it, no_memory at once, before anything is decoded.
    PictureOutcome decode(uint64_t memory, uint32_t seconds, uint64_t pixel_bytes, LoadedImage& image,
                          std::string& message);
    // How the request failed: not_started, no_memory, stopped or broken
    // as said above, too_costly when the child said it ran out of memory
    // or time, else unreadable.
    PictureOutcome failure() const;
    // Whether a request that was too_costly ran out of processor time (else
    // of memory).
    bool ran_out_of_time() const { return out_of_time_; }

private:
    // The next message that is not a note, its size (0: none, the request
    // failed); a descriptor sent with it in *fd. `raw`: the next datagram
    // whatever it holds (the pixels' own bytes). Waits as long as the
    // helper or the child is at work.
    size_t receive(void* into, size_t n, int* fd, bool raw = false);
    // Sends a message to the child; false when it cannot take it at once.
    bool send_to_child(const void* message, size_t n);
    // The request's socket ended, or the child cannot take a message: the
    // child ended, or the helper did.
    void ended();
    // The helper is gone without answering the request: `how` the picture
    // fares (stopped or not_started), for failure().
    void helper_gone(PictureOutcome how);
    // Neither the helper nor the child did any work or answered for the
    // quiet time: the helper is ended.
    void gave_no_answer();
    // The helper, or its child, sent what the protocol does not allow
    // (`what`): the helper is ended. 0, for the caller to return.
    size_t out_of_protocol(const char* what);
    // The next answer, which is to be a message `tag` of exactly `size`
    // bytes, copied into `into`; false when the child failed, or (the
    // helper then ended, as `what` it is not) when it is anything else.
    bool answer(uint32_t tag, void* into, size_t size, const char* what);

    int socket_ = -1;
    int helper_ = -1;  // the helper the request went to (its process id)
    int child_ = 0;    // the child it forked for the request (0: not known)
    bool request_answered_ = false;  // a message came on the request's socket
    bool costly_ = false;
    bool out_of_time_ = false;
    bool stopped_ = false;
    bool broken_ = false;
    bool not_started_ = false;
    bool no_memory_ = false;
};
