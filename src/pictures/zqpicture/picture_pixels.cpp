/*
 * Turns a bitmap the image library decoded into zq's 8-bit rows: picture_layout sizes the copy
 * first, then convert_picture fills a buffer of pitch x height bytes in that layout. 24- and
 * 32-bit bitmaps are copied row for row, other standard bitmaps go through the library's 32-bit
 * conversion, and integer, float and complex types become grey or colour pixels through the shared
 * pixel helpers. four_byte_layout sizes a 4-byte copy from a width and height alone.
 */
#include "pictures/zqpicture/picture_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "pictures/shared/pixel_values.h"

using pixel::from_integer;
using pixel::from_unit;
using pixel::put;

namespace {
// Each sample goes through `channel` once and is repeated into B, G and R with an opaque alpha;
// `out` moves 4 bytes a pixel, which matches picture_layout, since only 24-bit standard bitmaps
// get 3.
template <typename T, typename Channel>
void grey_row(const unsigned char* row, uint32_t width, unsigned char* out, Channel channel) {
    const T* s = reinterpret_cast<const T*>(row);
    for (uint32_t x = 0; x < width; ++x, out += 4) {
        unsigned char v = channel(s[x]);
        put(out, v, v, v, 255);
    }
}

// A row of colour pixels of struct P (red, green, blue and perhaps alpha).
template <typename P, typename Channel>
void colour_row(const unsigned char* row, uint32_t width, unsigned char* out, Channel channel) {
    const P* s = reinterpret_cast<const P*>(row);
    for (uint32_t x = 0; x < width; ++x, out += 4) {
        unsigned char alpha = 255;
        // The requires-expression reads alpha only where P has that member, so FIRGB16 and FIRGBF
        // pixels stay at 255.
        if constexpr (requires { s[x].alpha; }) alpha = channel(s[x].alpha);
        put(out, channel(s[x].red), channel(s[x].green), channel(s[x].blue), alpha);
    }
}

// Copies rows of one byte layout (the library's own, or its 32-bit
// conversion) into `to`, `bytes` bytes of each.
void copy_rows(FIBITMAP* dib, const PixelLayout& layout, size_t bytes, unsigned char* to) {
    // Only `bytes` of each row are written, so any padding up to the pitch is left as it was: a
    // 5-pixel 24-bit row writes 15 of its 16 bytes.
    for (uint32_t y = 0; y < layout.height; ++y)
        std::memcpy(to + size_t{y} * layout.pitch, FreeImage_GetScanLine(dib, static_cast<int>(y)), bytes);
}

}  // namespace

bool picture_layout(FIBITMAP* dib, PixelLayout& layout) {
    // Reset first, so every false return leaves an all-zero layout.
    layout = PixelLayout{};
    if (!dib || !FreeImage_HasPixels(dib)) return false;
    uint64_t w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    if (w == 0 || h == 0) return false;
    bool colour24 = FreeImage_GetImageType(dib) == FIT_BITMAP && FreeImage_GetBPP(dib) == 24;
    uint64_t bpp = colour24 ? 3 : 4;
    // Rounds the row up to a multiple of 4 bytes: 5 pixels at 3 bytes is 15, (15 + 3) / 4 * 4 =
    // 16.
    uint64_t pitch = (w * bpp + 3) / 4 * 4;
    // Keeps y * pitch and the int row index given to FreeImage_GetScanLine within int32_t.
    if (pitch > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max()) return false;
    layout.width = static_cast<uint32_t>(w);
    layout.height = static_cast<uint32_t>(h);
    layout.bytes_per_pixel = static_cast<uint32_t>(bpp);
    layout.pitch = static_cast<uint32_t>(pitch);
    return true;
}

bool convert_picture(FIBITMAP* dib, const PixelLayout& layout, unsigned char* to) {
    const uint32_t w = layout.width;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (type == FIT_BITMAP) {
        unsigned bpp = FreeImage_GetBPP(dib);
        if (bpp == 24 || bpp == 32) {
            copy_rows(dib, layout, size_t{w} * layout.bytes_per_pixel, to);
            return true;
        }
        // The converted bitmap is checked to be the same size because copy_rows reads
        // layout.height rows of w * 4 bytes from it.
        FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
        if (!converted) return false;
        bool same = FreeImage_GetWidth(converted) == w && FreeImage_GetHeight(converted) == layout.height;
        if (same) copy_rows(converted, layout, size_t{w} * 4, to);
        FreeImage_Unload(converted);
        return same;
    }
    // An unhandled type reaches the default on the first row, so it fails before anything is
    // written.
    for (uint32_t y = 0; y < layout.height; ++y) {
        const unsigned char* row = FreeImage_GetScanLine(dib, static_cast<int>(y));
        unsigned char* out = to + size_t{y} * layout.pitch;
        switch (type) {
        case FIT_UINT16: grey_row<uint16_t>(row, w, out, from_integer<uint16_t>); break;
        case FIT_INT16: grey_row<int16_t>(row, w, out, from_integer<int16_t>); break;
        case FIT_UINT32: grey_row<uint32_t>(row, w, out, from_integer<uint32_t>); break;
        case FIT_INT32: grey_row<int32_t>(row, w, out, from_integer<int32_t>); break;
        case FIT_FLOAT: grey_row<float>(row, w, out, [](float v) { return from_unit(v); }); break;
        case FIT_DOUBLE: grey_row<double>(row, w, out, from_unit); break;
        case FIT_COMPLEX:  // the magnitude
            grey_row<FICOMPLEX>(row, w, out, [](const FICOMPLEX& c) { return from_unit(std::hypot(c.r, c.i)); });
            break;
        case FIT_RGB16: colour_row<FIRGB16>(row, w, out, from_integer<WORD>); break;
        case FIT_RGBA16: colour_row<FIRGBA16>(row, w, out, from_integer<WORD>); break;
        case FIT_RGBF: colour_row<FIRGBF>(row, w, out, [](float v) { return from_unit(v); }); break;
        case FIT_RGBAF: colour_row<FIRGBAF>(row, w, out, [](float v) { return from_unit(v); }); break;
        default: return false;
        }
    }
    return true;
}

bool four_byte_layout(uint32_t w, uint32_t h, PixelLayout& layout) {
    // Computed in 64 bits so a wide picture cannot wrap: w = 600000000 gives 2400000000, above
    // INT32_MAX, and is refused.
    uint64_t pitch = uint64_t{w} * 4;
    if (w == 0 || h == 0 || pitch > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
        return false;
    layout = PixelLayout{w, h, 4, static_cast<uint32_t>(pitch)};
    return true;
}
