// The conversation between zq and its picture helper, zqpicture, which
// runs the image library in processes of its own (pictures/picture_helper.h).
//
// zq starts the helper once and keeps a control socket to it. For each
// picture zq makes a socket pair and sends one end, with the open picture
// file, over the control socket; the helper forks a child for it, which
// talks with zq over that end alone:
//
//   child -> zq   Format      the format the library tells from the file
//   zq -> child   Header      (formats zq reads no header of) the library's
//                             header-only read, answered by HeaderFacts
//   zq -> child   Decode      the bounds the decoding runs under
//   child -> zq   Pixels      with a sealed memory file of the pixels, or
//                 Failed      why not
//
// Once it has forked the child, the helper sends Child with the child's
// process id on the request's socket (before or after the child's first
// message), so that zq can tell a child at work from one that is stopped.
// At any time the child may send OutOfMemory (an allocation was refused
// under its memory bound), MemoryRefused (refused under a lower limit zq
// itself was started with) or OutOfTime (its processor time ran out), and
// then end. When the helper cannot fork a child it sends NotMade on the
// request's socket, the reason after it, in the child's stead. A child
// that ends without Pixels has failed; zq tells a crash from the end of
// its socket. Every message is one datagram: a fixed struct, a name or a
// message text after it where said; only Pixels carries a descriptor.
// Anything else is out of the protocol: zq ends a helper that sends it.
#pragma once
#include <cstdint>

namespace picture_protocol {

enum Tag : uint32_t {
    kFormat = 0x5a510001,
    kHeader,
    kHeaderFacts,
    kDecode,
    kPixels,
    kFailed,
    kOutOfMemory,
    kOutOfTime,
    kNotMade,
    kMemoryRefused,
    kChild,
};

// The processor time a child may spend before zq has set its bounds
// (while the library tells the format and reads a header alone).
constexpr uint32_t kFirstSeconds = 10;

// zq -> helper, over the control socket, with two descriptors: the
// request's socket end and the picture file. The file's name follows (the
// library tells some formats by the extension alone).
struct Request {
    uint32_t tag;  // kFormat
};

// child -> zq: the format (a FREE_IMAGE_FORMAT, -1 unknown) and whether the
// library reads it and can read its header alone.
struct Format {
    uint32_t tag;  // kFormat
    int32_t format;
    uint32_t readable;
    uint32_t header_alone;
};

// zq -> child: read the header alone.
struct Header {
    uint32_t tag;  // kHeader
};

struct HeaderFacts {
    uint32_t tag;  // kHeaderFacts
    uint32_t read;  // 0: the library could not read the header
    uint32_t width;
    uint32_t height;
    uint32_t bits;   // bits a pixel
    uint32_t pitch;  // bytes a row
    uint32_t colour_bitmap;  // 8-bit channels, 24 or 32 bits a pixel: no conversion needed
};

// zq -> child: decode the picture, spending at most `memory` bytes beyond
// what the child had when it started and `seconds` of processor time.
struct Decode {
    uint32_t tag;  // kDecode
    uint32_t seconds;
    uint64_t memory;
};

// child -> zq, with the memory file: from `offset` in it, rows bottom row
// first, `pitch` bytes apart (a multiple of 4), pixels of 3 bytes (B, G, R)
// or 4 (B, G, R, A).
struct Pixels {
    uint32_t tag;  // kPixels
    uint32_t width;
    uint32_t height;
    uint32_t bytes_per_pixel;
    uint32_t pitch;
    uint32_t offset;
};

// child -> zq: the picture was not read; why follows, if the child can
// tell (the library's first error message, a block's reason), naming no
// file: zq names it as the user did.
struct Failed {
    uint32_t tag;  // kFailed
};

struct Note {
    uint32_t tag;  // kOutOfMemory, kMemoryRefused or kOutOfTime
};

// helper -> zq, on the request's socket: no child could be made for it;
// the reason (the system's message) follows.
struct NotMade {
    uint32_t tag;  // kNotMade
};

// helper -> zq, on the request's socket: the child forked for it.
struct Child {
    uint32_t tag;  // kChild
    int32_t pid;
};

// The longest message: a struct and a path or an error text.
constexpr size_t kMaxMessage = 8192;

}  // namespace picture_protocol
