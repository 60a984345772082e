// The pixels of a bitmap the image library decoded, in the one layout zq
// reads: 8-bit channels, B, G, R (and A), rows bottom row first, each a
// multiple of 4 bytes. Run in the picture helper's child (zqpicture), where
// the library's bitmap lives.
#pragma once
#include <FreeImage.h>
#include <tiffio.h>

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

// ---- TIFF pictures read through libtiff ----
//
// The library loses the values of many TIFF layouts: it shows a 16-bit
// grey picture's alpha as its grey, drops a float one's alpha, gives an
// 8-bit grey one an alpha per grey level, leaves 16-bit min-is-white
// uninverted. Every grey, RGB and palette layout but 8-bit RGB(A) with
// samples side by side (which the library reads exactly) is read here
// instead, strip by strip or tile by tile, into the layout above: each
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

enum class TiffReader {
    library,  // the image library reads it exactly, or it is no layout read here
    own,      // read_tiff_samples reads it
    refused,  // no reader gives its values: `why` says what it is
};

// Which reader gives the values of the TIFF's first picture.
TiffReader tiff_reader(TIFF* tif, TiffSamples& s, std::string& why);

// The layout zq's copy of such a picture takes (4 bytes a pixel); false
// for too large a row.
bool tiff_layout(const TiffSamples& s, PixelLayout& layout);

// Reads the picture into `to` (layout.pitch x layout.height bytes); false
// when libtiff cannot read a strip or tile of it whole (its error handler
// says why).
bool read_tiff_samples(TIFF* tif, const TiffSamples& s, const PixelLayout& layout, unsigned char* to);

// ---- pictures read here from their bytes ----
//
// The library refuses a run-length BMP whose last row ends with an
// end-of-line code before the end of the bitmap (as ImageMagick writes
// them), and truncates PGM/PPM samples of a maxval other than 255 or 65535
// one step low. These are read here instead, into the 4-byte layout above:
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
TiffReader byte_picture_reader(FREE_IMAGE_FORMAT fif, FILE* f, BytePicture& p, std::string& why);

// The 4-byte layout of a picture of w x h pixels; false for too large a row.
bool four_byte_layout(uint32_t w, uint32_t h, PixelLayout& layout);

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
