// zq's own readers of picture headers: what a picture file declares (its
// size, its coding, where its data lies) read before any library decodes
// it, so that a file no encoder could have made is refused cheaply.
#pragma once
#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/memory_figures.h"

// The bytes of a picture file, read at any offset (a file, or memory).
class PictureBytes {
public:
    virtual ~PictureBytes() = default;
    // Reads up to n bytes at `offset` into `to`; the count read.
    virtual size_t read(uint64_t offset, unsigned char* to, size_t n) const = 0;
    virtual uint64_t size() const = 0;
};

class MemoryPictureBytes : public PictureBytes {
public:
    MemoryPictureBytes(const unsigned char* data, size_t n) : data_(data), n_(n) {}
    size_t read(uint64_t offset, unsigned char* to, size_t n) const override;
    uint64_t size() const override { return n_; }

private:
    const unsigned char* data_;
    size_t n_;
};

// What a header declares.
struct PictureDeclaration {
    bool read = false;          // the header was understood
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t decoded = 0;       // bytes of memory the decoded picture costs
    // The shortest file any encoder could make of the picture: its header,
    // its data where the header points, and the declared pixels packed as
    // tightly as the format's coding can. UINT64_MAX when no file at all
    // could hold it (a part of its data that cannot pack its share).
    uint64_t least_length = 0;
    // The part of its data that no file of its length could hold, and why
    // ("strip 3 runs past the end of the file: ..."); empty where no one
    // part is to blame. Said on stderr when the picture is refused.
    std::string refused_part;
    // The coding has no bound zq knows: least_length is the fallback rule's
    // (fallback_least_length), not a packing's.
    bool unbounded = false;
    // The blocks (a TIFF's strips or tiles) its file holds, each read,
    // decoded and checked apart, so that a picture's cost follows them as
    // well as its pixels: those of any bytes, no more than one for every
    // 4 bytes of the file (a block's place and count take 2 bytes each at
    // the least). 0 for a picture not in blocks.
    uint64_t blocks = 0;
};

// The declaration of a picture of format `fif` (PNG, JPEG, GIF, BMP, Targa,
// PNM, PSD, TIFF, DDS, SGI, WBMP, XBM); `read` is false for other formats
// and for headers the reader does not understand (the library decides).
PictureDeclaration read_picture_declaration(FREE_IMAGE_FORMAT fif, const PictureBytes& bytes);

// Whether a picture so declared may be decoded from a file of
// `file_length` bytes with `memory_limit` bytes of memory to spend.
bool declaration_fits(const PictureDeclaration& d, uint64_t file_length, uint64_t memory_limit);

// Why a picture so declared does not fit (said on stderr after the file's
// name): the part of its data to blame where there is one, else what its
// header declares against what its file holds or the memory allows.
std::string declaration_refusal(const PictureDeclaration& d, uint64_t file_length, uint64_t memory_limit);

// Why a picture of a coding zq knows no bound of, declared `decoded`
// bytes (width and height where known, else 0), does not fit.
std::string fallback_refusal(uint64_t width, uint64_t height, uint64_t decoded, uint64_t file_length,
                             uint64_t memory_limit);

// The rule for pictures whose coding zq knows no bound of (formats whose
// header it does not read, and such TIFF codings): a picture may take up to
// 4096 times its file's length in memory beyond a floor of 64 MB, since a
// header of a few bytes may declare 65535 x 65535 pixels. The shortest file
// that may declare `decoded` bytes of memory under it, and the most memory
// a file of `file_length` bytes may declare.
uint64_t fallback_least_length(uint64_t decoded);
uint64_t fallback_most_decoded(uint64_t file_length);

// The memory a picture of width x height pixels of `bits` bits costs zq
// while it is read: the library's bitmap (rows padded to 4 bytes), and the
// 32-bit copy made of any layout other than 24- or 32-bit colour.
uint64_t decoded_bytes(uint64_t width, uint64_t height, uint64_t bits, bool colour_bytes);


// Fields of a header, big- and little-endian.
inline uint32_t be16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }
inline uint32_t le16(const unsigned char* p) { return (uint32_t{p[1]} << 8) | p[0]; }
inline uint32_t le32(const unsigned char* p) { return (le16(p + 2) << 16) | le16(p); }
