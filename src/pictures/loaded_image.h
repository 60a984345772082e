// Images decoded into memory by the image library, which runs in the
// picture helper (pictures/picture_helper.h).
#pragma once
#include <cstddef>
#include <cstdint>

// An image held in memory: rows stored bottom row first, `pitch` bytes
// apart (a multiple of 4), pixels of `bytes_per_pixel` bytes in the order
// B, G, R (and A with 4 bytes). The pixels lie in `mapping`, a memory
// mapping of `mapped_bytes` that release_loaded_image unmaps.
struct LoadedImage {
    void* mapping;
    unsigned char* pixels;
    int32_t width;
    int32_t height;
    int32_t bytes_per_pixel;
    int32_t pitch;
    size_t mapped_bytes;
};

// Unmaps the image's pixels (nothing for an image without a mapping).
void release_loaded_image(const LoadedImage& image);

// Reads an image file (the path as given, no search) through the image
// library in a child of the picture helper, its format told by the
// content, else by the extension. Every pixel type the library loads comes
// back as 8-bit channels: 24-bit colour as 3 bytes a pixel, everything
// else as 4 (integer channels scaled from their full range, float ones
// clamped to 0 to 1, grey copied to each colour, alpha kept). A grey, RGB
// or palette TIFF, and a YCbCr JPEG one (pictures/zqpicture/tiff_pixels.h), the helper
// reads through libtiff itself, with the same scaling, min-is-white
// inverted and the first extra sample as the alpha; a layout no reader
// gives the values of fails, its reason on stderr, and so does a TIFF with
// a strip or tile whose data ends before its rows do, on either path. A
// PFM keeps its rows' order (the bottom row first in the file). On
// failure `mapping` and `pixels` are null; otherwise the caller releases
// the image with release_loaded_image.
//
// Some files are refused before FreeImage sees them, with the error code
// stored in *refused (0 otherwise): a TIFF whose fields contradict each
// other, or a tiled one the tile pool's check refuses (kRefusedTiff), and a
// PNG whose text, profile or other ancillary chunks hold more than 8 MB
// once inflated (kRefusedPng), and a picture no encoder could have made
// (kRefusedSize), told from its header alone: its declared pixels need
// more bytes than the file has even packed as tightly as the format's
// coding can, or data its header points to lies past the end of the file,
// or it would take more than half of the machine's memory. (Formats whose
// coding zq does not read are refused beyond 4096 times the file's length
// past 64 MB.) The library then decodes the picture under bounds set from
// what it declares: memory of twice its decoded bytes (the library's
// bitmap and the copy handed to zq) and a margin, and processor time
// generous for its size, both with more for each strip or tile a TIFF's
// file holds (decode_bounds); a picture that takes more, or decodes larger
// than its header declares, is refused with kRefusedSize as well. A crash
// of the library is a file it cannot read. A name that is not a regular file
// (a FIFO, a device) is not opened. libtiff's messages of a read that
// succeeds are dropped; a failed read prints the first of them once on
// stderr. A picture helper, or its child, that neither answers nor gains
// processor time for 30 seconds is ended, and the picture refused with
// kPictureHelperStopped (as when the helper ends while the picture is
// read); one that answers what its protocol does not allow is ended, and
// the picture refused with kPictureHelperBroken. When zq's own memory
// is refused for the pixels (held before the decoding where the size is
// known, so that no decoding is spent on a picture zq cannot hold), or the
// child's memory bound was cut by a lower limit zq itself was started
// with, the code is kRefusedMemory. When the helper, or a child of it,
// cannot be started, or the helper ends or does no work before its first
// answer, the code is kPictureHelperNotStarted (the error names
// picture_helper_program(), the reason is said on stderr).
constexpr int32_t kRefusedTiff = 287;
constexpr int32_t kRefusedPng = 288;
constexpr int32_t kRefusedSize = 447;
constexpr int32_t kPictureHelperNotStarted = 448;
constexpr int32_t kRefusedMemory = 449;
constexpr int32_t kPictureHelperStopped = 453;
constexpr int32_t kPictureHelperBroken = 455;
LoadedImage load_image_file(const char* path, int32_t* refused = nullptr);

// The bounds load_image_file has the library decode a picture under, from
// what its header declares: its `decoded` bytes and, of a TIFF, the
// `blocks` (strips, tiles) its file holds (PictureDeclaration::blocks).
// Memory past the helper child's start, and processor time.
struct DecodeBounds {
    uint64_t memory = 0;
    uint64_t seconds = 0;
};
DecodeBounds decode_bounds(uint64_t decoded, uint64_t blocks);
