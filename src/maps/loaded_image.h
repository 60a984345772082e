// Images decoded into memory by FreeImage, and the one start of FreeImage
// for the whole process.
#pragma once
#include <cstdint>

struct FIBITMAP;

// An image held in memory: rows stored bottom row first, `pitch` bytes
// apart (FreeImage pads rows to 4 bytes), pixels of `bytes_per_pixel` bytes
// in the order B, G, R (and A with 4 bytes).
struct LoadedImage {
    FIBITMAP* bitmap;
    unsigned char* pixels;
    int32_t width;
    int32_t height;
    int32_t bytes_per_pixel;
    int32_t pitch;
};

// Starts FreeImage (external plug-ins allowed) the first time it is called;
// later calls do nothing. Every user of FreeImage calls it first.
void start_freeimage();

// Reads an image file (the path as given, no search) through FreeImage, its
// format told by the content, else by the extension. Pixels of other
// layouts than 24- or 32-bit B, G, R[, A] (palettes, grey, 16-bit or float
// channels) are converted to 32 bits first, so a reader of width x height
// pixels of bytes_per_pixel bytes, rows `pitch` apart, stays inside the
// bitmap. On failure `bitmap` and `pixels` are null; otherwise the caller
// unloads `bitmap` with FreeImage_Unload.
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
// past 64 MB.) A name that is not a regular file (a FIFO, a device) is not
// opened. libtiff's messages of a read that succeeds are dropped; a failed
// read prints the first of them once on stderr.
constexpr int32_t kRefusedTiff = 287;
constexpr int32_t kRefusedPng = 288;
constexpr int32_t kRefusedSize = 447;
LoadedImage load_image_file(const char* path, int32_t* refused = nullptr);
