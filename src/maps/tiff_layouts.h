// Which TIFF layouts the picture helper's child reads with libtiff itself
// (maps/tiff_pixels.h) instead of through the image library, told from the
// fields alone: by the child, and by zq's check of a tiled picture before
// the child is asked for it (maps/loaded_image.cpp).
#pragma once
#include <tiff.h>

#include <cstdint>

// Every grey, min-is-white, palette and RGB layout, and YCbCr coded as JPEG
// with its three 8-bit samples side by side, which the JPEG decoder turns
// into RGB itself, subsampled or not. The library reads the rest (YCbCr of
// other codings, CMYK, CIE L*a*b*, LogLuv ...), each strip or tile checked
// first.
inline bool tiff_own_layout(uint16_t photometric, uint16_t compression, uint16_t planar, uint16_t samples,
                            uint16_t bits) {
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
    case PHOTOMETRIC_RGB: return true;
    case PHOTOMETRIC_YCBCR:
        return compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG && samples == 3 && bits == 8;
    default: return false;
    }
}
