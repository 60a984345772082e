// TIFF pictures whose values the image library loses, read through libtiff
// in the picture helper's child (zqpicture) into zq's 4-byte layout.
#pragma once
#include <tiffio.h>

#include <cstdint>
#include <string>

#include "maps/picture_pixels.h"

// The library loses the values of many TIFF layouts: it shows a 16-bit
// grey picture's alpha as its grey, drops a float one's alpha, gives an
// 8-bit grey one an alpha per grey level, leaves 16-bit min-is-white
// uninverted. Every grey, RGB and palette layout but 8-bit RGB(A) with
// samples side by side (which the library reads exactly) is read here
// instead, strip by strip or tile by tile, into the 4-byte layout: each
// sample of 1 to 64 bits, unsigned, signed or floating-point, scaled as
// convert_picture scales the library's own types; min-is-white grey
// inverted; the first sample past the colours (an extra sample, whatever it
// is declared as) the alpha, kept as stored, a palette picture's too;
// further extra samples left out; rows in the file's order (the first the
// top one). A strip or tile that decodes short, or with an error, is
// refused: nothing the file did not fill is shown.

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
};


// Which reader gives the values of the TIFF's first picture.
PictureReader tiff_reader(TIFF* tif, TiffSamples& s, std::string& why);

// The layout zq's copy of such a picture takes (4 bytes a pixel); false
// for too large a row.
bool tiff_layout(const TiffSamples& s, PixelLayout& layout);

// Reads the picture into `to` (layout.pitch x layout.height bytes); false
// when libtiff cannot read a strip or tile of it whole (its error handler
// says why).
bool read_tiff_samples(TIFF* tif, const TiffSamples& s, const PixelLayout& layout, unsigned char* to);
