// Pictures read from their own bytes in the picture helper's child
// (zqpicture), where the image library loses or refuses their values.
#pragma once
#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "maps/picture_pixels.h"

// The library refuses a run-length BMP whose last row ends with an
// end-of-line code before the end of the bitmap (as ImageMagick writes
// them), and truncates PGM/PPM samples of a maxval other than 255 or 65535
// one step low. These are read here instead, into the 4-byte layout:
// a BMP's RLE8 or RLE4 codes pixel by pixel from its palette (pixels the
// codes skip or never reach take palette entry 0, as ImageMagick's do;
// pixels past the row's or the picture's end are left out), a PNM's
// samples as the nearest 8-bit step, v x 255 / maxval rounded.

struct BytePicture {
    enum Kind { bmp_rle8, bmp_rle4, pnm } kind = pnm;
    uint32_t width = 0;
    uint32_t height = 0;
    long data_at = 0;                   // the file offset of the pixels
    unsigned char palette[256][3] = {};  // a BMP's, R, G, B
    uint32_t maxval = 0;                // a PNM's
    uint32_t channels = 0;              // a PNM's: 1 grey, 3 RGB
    bool plain = false;                 // a PNM's samples in decimal text
};

// Which reader gives the values of the picture in `f`, of the library's
// format `fif`: library (it does), own (read_byte_picture), or refused
// (`why` says why).
PictureReader byte_picture_reader(FREE_IMAGE_FORMAT fif, FILE* f, BytePicture& p, std::string& why);

// Reads the pixels into `to` (layout.pitch x layout.height bytes); false,
// `why` saying why, when the file ends before its last pixel.
bool read_byte_picture(FILE* f, const BytePicture& p, const PixelLayout& layout, unsigned char* to,
                       std::string& why);

// The grey level of a grey PNG's transparent key at a depth of 1, 2 or 4
// bits, as the library's 8-bit grey gives it; -1 for no such picture or a
// key outside the depth's range. The library drops that key.
int png_grey_key(FILE* f);

// The key's alpha in a grey picture in the 4-byte layout: 0 where the grey
// is `grey`, else 255.
void apply_grey_key(const PixelLayout& layout, unsigned char* to, unsigned char grey);
