// Pictures read from their own bytes in the picture helper's child
// (zqpicture), where the image library loses or refuses their values.
#pragma once
#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "pictures/zqpicture/picture_pixels.h"

// The library refuses a run-length BMP whose last row ends with an
// end-of-line code before the end of the bitmap (as ImageMagick writes
// them), every BMP whose header is longer than 40 bytes (ImageMagick's
// default ones), a plain PBM whose bits no blanks part and a plain PNM
// whose last sample has no blank after it; it truncates
// the 5- and 6-bit channels of 16-bit BMPs, reads the masks of neither
// 16- nor 32-bit BMPs, and truncates PGM/PPM samples of a maxval other than
// 255 or 65535 one step low. These are read here instead, into the 4-byte
// layout:
// - a BMP's RLE8 or RLE4 codes pixel by pixel from its palette (pixels the
//   codes skip or never reach take palette entry 0, as ImageMagick's do;
//   pixels past the row's or the picture's end are left out);
// - a plain BMP (BI_RGB or BI_BITFIELDS) of 1 to 32 bits a pixel, rows
//   either way up: palette indices looked up (an index past the palette
//   refused), channels of any mask scaled from its full range, the alpha
//   from an alpha mask, and for 32-bit BI_RGB from the fourth byte unless it
//   is 0 in every pixel;
// - a PNM's samples (a raw one's of an odd maxval, a plain one's of any) as
//   the nearest 8-bit step, v x 255 / maxval rounded; a plain PBM's bits,
//   with or without blanks, 1 black and 0 white.
// The library reads a PCX's rows and a run-length Targa's packets through a
// buffer it shows again where the file ends, a PSD's merged picture as
// whole where the file ends first, and a 32-bit Sun raster of an odd width
// a byte off each row: those are walked here before it reads them, and
// refused when their data ends before their pixels do (or, the Sun raster,
// always), else left to the library.

struct BytePicture {
    enum Kind { bmp_rle8, bmp_rle4, bmp, pnm, pbm } kind = pnm;
    uint32_t width = 0;
    uint32_t height = 0;
    long data_at = 0;                   // the file offset of the pixels
    unsigned char palette[256][3] = {};  // a BMP's, R, G, B
    uint32_t entries = 0;               // a BMP's palette entries
    uint32_t bits = 0;                  // a BMP's bits a pixel
    uint32_t masks[4] = {};             // a 16- or 32-bit BMP's R, G, B and alpha (0: none)
    bool alpha_unless_zero = false;     // a 32-bit BI_RGB's fourth byte
    bool top_down = false;              // a BMP's first row the top one
    uint32_t maxval = 0;                // a PNM's (a PBM's 1)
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
