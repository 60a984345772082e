// TIFF pictures read through libtiff in the picture helper's child
// (zqpicture) into zq's 4-byte layout, and the check of every strip or
// tile of the TIFFs the image library reads.
#pragma once
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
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

// A file's bytes in memory, taken through malloc: in the picture helper's
// child they lie within its memory bound, as the decoded picture does.
struct BytesInMemory {
    unsigned char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    // A TIFF's whose strips lie in the order a reader reads them, one
    // after another: where they end (its directory follows); 0 when they
    // do not (planes apart, which a reader takes a row of each at a time).
    size_t blocks_end = 0;
    BytesInMemory() = default;
    BytesInMemory(const BytesInMemory&) = delete;
    BytesInMemory& operator=(const BytesInMemory&) = delete;
    ~BytesInMemory() { release(); }
    void release();
};

// The library reads some layouts only in strips (CMYK, CIE L*a*b*, LogLuv,
// YCbCr of other codings than JPEG ...). For a tiled picture it reads:
// the same picture in strips, one a row of tiles, written into `copy`
// for the library to read as it reads a strip file. Every tile is decoded
// and checked as above; the copy carries the file's layout fields (size,
// samples, photometric, planes, extra samples, ink set, YCbCr subsampling
// and coefficients, reference black and white, white point, ICC profile
// ...) and its decoded samples, deflated (SGILog's raw values coded again
// as SGILog): the library reads the copy's samples as it reads the strip
// form's. The copy is kept coded so that it costs about what the file
// does, not the decoded picture's bytes again beside the library's bitmap;
// `copy.blocks_end` tells where its strips end.
// false, with `why`, when a tile is short or the copy cannot be made (no
// memory for it).
bool tiles_as_strips(TIFF* tif, BytesInMemory& copy, std::string& why);
