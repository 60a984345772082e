// TIFF pictures read through libtiff in the picture helper's child
// (zqpicture) into zq's 4-byte layout, and the check of every strip or
// tile of the TIFFs the image library reads.
#pragma once
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pictures/zqpicture/picture_pixels.h"

// The library loses the values of many TIFF layouts: it shows a 16-bit
// grey picture's alpha as its grey, drops a float one's alpha, gives an
// 8-bit grey one an alpha per grey level, leaves 16-bit min-is-white
// uninverted, refuses YCbCr JPEG in tiles, and shows a strip that ends
// early as if it were whole. Every grey, RGB and palette layout, and YCbCr
// JPEG, is read here instead, strip by strip or tile
// by tile, into the 4-byte layout: each sample of 1 to 64 bits, unsigned,
// signed or floating-point, scaled as convert_picture scales the library's
// own types; min-is-white grey inverted; YCbCr JPEG as the JPEG decoder
// turns it into RGB; the first sample past the colours (an extra sample,
// whatever it is declared as) the alpha, kept as stored, a palette
// picture's too; further extra samples left out; rows in the file's order
// (the first the top one).
//
// A strip or tile whose data ends before its rows do is refused, in every
// coding: nothing the file did not fill is shown. Each block's coded data
// must end where its coding says (pictures/shared/tiff_blocks.h), and its decoder
// must fill it without an error; a block of a coding without an end of
// its own (fax, JBIG ...) is refused too where its decoder leaves a
// sample unwritten or warns (a row of another length, data that ends
// early).

struct TiffSamples {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 0;     // a sample
    uint16_t format = 0;   // SAMPLEFORMAT_UINT, _INT or _IEEEFP
    uint16_t samples = 0;  // a pixel
    uint16_t colours = 0;  // 1 grey or palette index, 3 RGB
    bool min_is_white = false;
    bool palette = false;
    bool separate = false;  // each sample in planes of its own
    bool alpha = false;
    bool jpeg_rgb = false;  // YCbCr JPEG, decoded to RGB by the JPEG decoder
};

// Which reader gives the values of the TIFF's first picture.
PictureReader tiff_reader(TIFF* tif, TiffSamples& s, std::string& why);

// Reads the picture into `to` (layout.pitch x layout.height bytes); false,
// `why` naming the strip or tile and the cause, when one cannot be read
// whole. libtiff's messages during the read are kept from the process's
// handlers: `why` says what explains the failure.
bool read_tiff_samples(TIFF* tif, const TiffSamples& s, const PixelLayout& layout, unsigned char* to,
                       std::string& why);

// A stripped TIFF the image library reads has each strip checked in the
// library's own decode of it, as read_tiff_samples checks its blocks
// (pictures/zqpicture/library_block_check.h).

// The library reads some layouts only in strips (CMYK, CIE L*a*b*, LogLuv,
// YCbCr of other codings than JPEG ...). For a tiled picture it reads:
// the same picture in strips, one a row of tiles (of each plane), as a
// file of its own. The copy carries the file's layout fields (size,
// samples, photometric, planes, extra samples, ink set, YCbCr subsampling
// and coefficients, reference black and white, white point, ICC profile
// ...) and its decoded samples, uncoded (SGILog's raw values coded again
// as SGILog): the library reads the copy's samples as it reads the strip
// form's, at the cost of reading an uncoded file.
//
// The copy is never held whole: only its header and directory are, and
// each strip is made as it is read, its tiles decoded and checked as
// above, into the reader's buffer (a read of part of a strip keeps that
// strip). So a tiled picture costs the library's bitmap and a strip, as
// its strip form does, and each tile is decoded once, as the library
// reads it; a strip read again or out of order is made again. A tile that
// is short fails the read that needs it, with the reason.
class StripCopy {
public:
    StripCopy();
    ~StripCopy();
    StripCopy(const StripCopy&) = delete;
    StripCopy& operator=(const StripCopy&) = delete;

    // The copy of `tif`'s first picture, which must stay open while the
    // copy is read; false, with `why`, when it cannot be made (no tile
    // size, tiles that hold no whole subsampling blocks, no memory).
    bool open(TIFF* tif, std::string& why);
    // The copy's bytes, as a file.
    size_t size() const;
    // The n bytes at `at` into `to`: false, with `why` naming the tile and
    // its fault, when a tile they need is short or cannot be read.
    bool read(size_t at, unsigned char* to, size_t n, std::string& why);

    // What was done so far, for the tests: strips made, and the reads of
    // tiles' bytes from the file and the decodes of tiles.
    uint64_t strips_made() const;
    uint64_t tile_reads() const;
    uint64_t tile_decodes() const;

private:
    bool make_strip(uint64_t k, unsigned char* to, std::string& why);
    struct State;
    std::unique_ptr<State> state_;
};

// A file's bytes in memory, taken through malloc.
struct BytesInMemory {
    unsigned char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    BytesInMemory() = default;
    BytesInMemory(const BytesInMemory&) = delete;
    BytesInMemory& operator=(const BytesInMemory&) = delete;
    ~BytesInMemory() { release(); }
    void release();
};

// The whole strip copy of a tiled picture, every tile decoded and checked:
// false, with `why`, as StripCopy gives it.
bool tiles_as_strips(TIFF* tif, BytesInMemory& copy, std::string& why);
