// The pixels of a bitmap the image library decoded, in the one layout zq
// reads: 8-bit channels, B, G, R (and A), rows bottom row first, each a
// multiple of 4 bytes. Run in the picture helper's child (zqpicture), where
// the library's bitmap lives.
#pragma once
#include <FreeImage.h>

#include <cstdint>
#include <string>

struct PixelLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_pixel = 0;  // 3 for 24-bit colour, else 4
    uint32_t pitch = 0;            // bytes a row
};

// The layout zq's copy of `dib` takes: 24-bit colour stays 3 bytes a pixel,
// everything else (palettes, grey, 16-bit and float channels, alpha)
// becomes 4. false for a bitmap of no pixels or too large a row.
bool picture_layout(FIBITMAP* dib, PixelLayout& layout);

// Writes the pixels of `dib` into `to` (layout.pitch x layout.height
// bytes) in that layout: integer channels scaled from their full range
// (65535 is 255), float channels clamped to 0 to 1 (NaN as 0), grey and
// single-channel types copied to B, G and R, alpha kept (255 where the
// type has none). Bitmaps of fewer than 24 bits (palettes, grey, 16-bit
// colour) go through the library's own conversion to 32 bits. false when
// that conversion fails.
bool convert_picture(FIBITMAP* dib, const PixelLayout& layout, unsigned char* to);

// The 4-byte layout of a picture of w x h pixels; false for too large a row.
bool four_byte_layout(uint32_t w, uint32_t h, PixelLayout& layout);

// Which reader gives a picture's values: the image library's, or zq's own
// from the file, or neither.
enum class PictureReader {
    library,  // the image library reads it exactly, or it is no form read here
    own,      // zq's own reader reads it
    refused,  // no reader gives its values: `why` says why
};
