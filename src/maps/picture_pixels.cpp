#include "maps/picture_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

unsigned char from_unit(double v) {
    if (!(v > 0.0)) return 0;  // NaN too
    if (v >= 1.0) return 255;
    return static_cast<unsigned char>(std::lround(v * 255.0));
}

// An integer channel scaled from its full range (a signed one's negative
// values lie below it: black).
template <typename T>
unsigned char from_integer(T v) {
    constexpr double max = static_cast<double>(std::numeric_limits<T>::max());
    return from_unit(static_cast<double>(v) / max);
}

// 16-bit channels, the common case, in integers: v / 257 rounded (never a
// tie, 257 being odd), the same for every v as the scaling above.
template <>
unsigned char from_integer<uint16_t>(uint16_t v) {
    return static_cast<unsigned char>((v + 128u) / 257u);
}

void put(unsigned char* p, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
}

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
        if constexpr (requires { s[x].alpha; }) alpha = channel(s[x].alpha);
        put(out, channel(s[x].red), channel(s[x].green), channel(s[x].blue), alpha);
    }
}

// Copies rows of one byte layout (the library's own, or its 32-bit
// conversion) into `to`, `bytes` bytes of each.
void copy_rows(FIBITMAP* dib, const PixelLayout& layout, size_t bytes, unsigned char* to) {
    for (uint32_t y = 0; y < layout.height; ++y)
        std::memcpy(to + size_t{y} * layout.pitch, FreeImage_GetScanLine(dib, static_cast<int>(y)), bytes);
}

}  // namespace

bool picture_layout(FIBITMAP* dib, PixelLayout& layout) {
    layout = PixelLayout{};
    if (!dib || !FreeImage_HasPixels(dib)) return false;
    uint64_t w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    if (w == 0 || h == 0) return false;
    bool colour24 = FreeImage_GetImageType(dib) == FIT_BITMAP && FreeImage_GetBPP(dib) == 24;
    uint64_t bpp = colour24 ? 3 : 4;
    uint64_t pitch = (w * bpp + 3) / 4 * 4;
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
        FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
        if (!converted) return false;
        bool same = FreeImage_GetWidth(converted) == w && FreeImage_GetHeight(converted) == layout.height;
        if (same) copy_rows(converted, layout, size_t{w} * 4, to);
        FreeImage_Unload(converted);
        return same;
    }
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

namespace {

// An IEEE half: sign, 5 bits of exponent, 10 of fraction.
double from_half(uint16_t h) {
    int exponent = (h >> 10) & 31;
    double fraction = h & 1023;
    double v = exponent == 0    ? std::ldexp(fraction, -24)
               : exponent == 31 ? (fraction != 0 ? std::numeric_limits<double>::quiet_NaN()
                                                 : std::numeric_limits<double>::infinity())
                                : std::ldexp(1024 + fraction, exponent - 25);
    return (h & 0x8000) ? -v : v;
}

template <typename T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The samples of a strip's row, as libtiff decodes them: fewer than 8 bits
// packed from the high bits of each byte, wider ones in this machine's
// byte order.
class SampleRow {
public:
    explicit SampleRow(const TiffSamples& s) : bits_(s.bits), format_(s.format) {}

    // The sample's bits as an unsigned integer (a palette index).
    uint32_t index(const unsigned char* row, uint64_t i) const {
        if (bits_ == 16) return load<uint16_t>(row + 2 * i);
        if (bits_ == 8) return row[i];
        uint64_t bit = i * bits_;
        return (row[bit / 8] >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1);
    }

    // The sample as an 8-bit channel; `invert` for min-is-white grey.
    unsigned char byte(const unsigned char* row, uint64_t i, bool invert) const {
        if (format_ == SAMPLEFORMAT_IEEEFP) {
            double v = bits_ == 16 ? from_half(load<uint16_t>(row + 2 * i))
                       : bits_ == 32 ? load<float>(row + 4 * i)
                                     : load<double>(row + 8 * i);
            return from_unit(invert ? 1.0 - v : v);
        }
        if (format_ == SAMPLEFORMAT_INT) {
            switch (bits_) {
            case 2:
            case 4: {  // two's complement in so many bits
                int32_t v = static_cast<int32_t>(index(row, i));
                if (v >= 1 << (bits_ - 1)) v -= 1 << bits_;
                double u = static_cast<double>(v) / ((1 << (bits_ - 1)) - 1);
                return from_unit(invert ? 1.0 - u : u);
            }
            case 8: return signed_byte(load<int8_t>(row + i), invert);
            case 16: return signed_byte(load<int16_t>(row + 2 * i), invert);
            case 32: return signed_byte(load<int32_t>(row + 4 * i), invert);
            default: return signed_byte(load<int64_t>(row + 8 * i), invert);
            }
        }
        switch (bits_) {
        case 8: return static_cast<unsigned char>(invert ? 255 - row[i] : row[i]);
        case 16: {
            uint16_t v = load<uint16_t>(row + 2 * i);
            return from_integer<uint16_t>(invert ? static_cast<uint16_t>(65535 - v) : v);
        }
        case 32: {
            uint32_t v = load<uint32_t>(row + 4 * i);
            return from_integer<uint32_t>(invert ? UINT32_MAX - v : v);
        }
        case 64: {
            uint64_t v = load<uint64_t>(row + 8 * i);
            return from_integer<uint64_t>(invert ? UINT64_MAX - v : v);
        }
        default: {  // 1, 2 or 4 bits: 255 is a whole multiple of the largest
            uint32_t top = (1u << bits_) - 1, v = index(row, i);
            return static_cast<unsigned char>((invert ? top - v : v) * (255 / top));
        }
        }
    }

private:
    template <typename T>
    static unsigned char signed_byte(T v, bool invert) {
        if (!invert) return from_integer<T>(v);
        return from_unit(1.0 - static_cast<double>(v) / static_cast<double>(std::numeric_limits<T>::max()));
    }

    uint16_t bits_;
    uint16_t format_;
};

std::string said(const char* format, unsigned a, unsigned b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

TiffReader tiff_reader(TIFF* tif, TiffSamples& s, std::string& why) {
    s = TiffSamples{};
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return TiffReader::library;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &s.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: s.min_is_white = true; [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK: s.colours = 1; break;
    case PHOTOMETRIC_PALETTE: s.colours = 1; s.palette = true; break;
    case PHOTOMETRIC_RGB: s.colours = 3; break;
    default: return TiffReader::library;  // YCbCr, CMYK, CIE L*a*b*, LogLuv ...
    }
    if (s.format == SAMPLEFORMAT_VOID) s.format = SAMPLEFORMAT_UINT;
    s.separate = planar == PLANARCONFIG_SEPARATE;
    s.alpha = s.samples > s.colours;
    if (photometric == PHOTOMETRIC_RGB && s.bits == 8 && s.format == SAMPLEFORMAT_UINT && !s.separate &&
        (s.samples == 3 || s.samples == 4))
        return TiffReader::library;
    if (s.width == 0 || s.height == 0) return TiffReader::library;  // the library's to refuse
    if (s.samples < s.colours) {
        why = said("%u samples a pixel, fewer than its %u colours", s.samples, s.colours);
        return TiffReader::refused;
    }
    if (s.format != SAMPLEFORMAT_UINT && s.format != SAMPLEFORMAT_INT && s.format != SAMPLEFORMAT_IEEEFP) {
        why = said("samples of format %u (complex numbers or unknown) are not read", s.format);
        return TiffReader::refused;
    }
    bool bits_ok = false;
    switch (s.format) {
    case SAMPLEFORMAT_UINT:
        bits_ok = s.bits == 1 || s.bits == 2 || s.bits == 4 || s.bits == 8 || s.bits == 16 || s.bits == 32 ||
                  s.bits == 64;
        break;
    case SAMPLEFORMAT_INT:  // a signed bit holds no value but 0 and -1: no scale
        bits_ok = s.bits == 2 || s.bits == 4 || s.bits == 8 || s.bits == 16 || s.bits == 32 || s.bits == 64;
        break;
    default: bits_ok = s.bits == 16 || s.bits == 32 || s.bits == 64; break;
    }
    if (!bits_ok) {
        const char* kind = s.format == SAMPLEFORMAT_INT      ? "signed integer"
                           : s.format == SAMPLEFORMAT_IEEEFP ? "floating-point"
                                                             : "unsigned integer";
        why = said("%u-bit ", s.bits) + kind + " samples are not read";
        return TiffReader::refused;
    }
    if (s.palette && (s.format != SAMPLEFORMAT_UINT || s.bits > 16)) {
        why = said("a palette of %u-bit indices of format %u is not read", s.bits, s.format);
        return TiffReader::refused;
    }
    if (TIFFIsTiled(tif)) {
        why = "tiled pictures of this layout are not read";
        return TiffReader::refused;
    }
    return TiffReader::own;
}

bool tiff_layout(const TiffSamples& s, PixelLayout& layout) {
    uint64_t pitch = uint64_t{s.width} * 4;
    if (s.width == 0 || s.height == 0 || pitch > std::numeric_limits<int32_t>::max() ||
        s.height > std::numeric_limits<int32_t>::max())
        return false;
    layout = PixelLayout{s.width, s.height, 4, static_cast<uint32_t>(pitch)};
    return true;
}

bool read_tiff_samples(TIFF* tif, const TiffSamples& s, const PixelLayout& layout, unsigned char* to) {
    const uint32_t w = s.width, h = s.height;
    // Without an alpha every pixel is opaque; its colours come below.
    for (uint32_t y = 0; y < h; ++y) {
        unsigned char* out = to + size_t{y} * layout.pitch;
        for (uint32_t x = 0; x < w; ++x, out += 4) put(out, 0, 0, 0, 255);
    }
    // A palette's colours as bytes. A file whose entries all lie below 256
    // was written with 8-bit entries (libtiff's own reading assumes so too).
    std::vector<unsigned char> map[3];
    if (s.palette) {
        uint16_t* entries[3] = {nullptr, nullptr, nullptr};
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &entries[0], &entries[1], &entries[2])) {
            TIFFErrorExt(TIFFClientdata(tif), TIFFFileName(tif), "a palette picture without its palette");
            return false;
        }
        size_t n = size_t{1} << s.bits;
        bool eight = true;
        for (auto* e : entries)
            for (size_t i = 0; i < n && eight; ++i) eight = e[i] < 256;
        for (int c = 0; c < 3; ++c) {
            map[c].resize(n);
            for (size_t i = 0; i < n; ++i)
                map[c][i] = eight ? static_cast<unsigned char>(entries[c][i]) : from_integer<uint16_t>(entries[c][i]);
        }
    }
    uint32_t rows_per_strip = h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0 || rows_per_strip > h) rows_per_strip = h;
    const uint32_t strips_per_plane = (h - 1) / rows_per_strip + 1;
    // The samples a strip holds of each pixel, and those of them read (the
    // colours and the alpha; further extra samples are left out).
    const uint32_t in_strip = s.separate ? 1 : s.samples;
    const uint32_t used = std::min<uint32_t>(s.samples, s.colours + 1u);
    const uint64_t row_bytes = (uint64_t{w} * in_strip * s.bits + 7) / 8;
    const uint64_t strip_bytes = row_bytes * rows_per_strip;
    if (strip_bytes > static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max())) return false;
    unsigned char* strip = static_cast<unsigned char*>(std::malloc(strip_bytes));
    if (!strip) return false;
    const SampleRow samples(s);
    bool ok = true;
    for (uint32_t plane = 0; ok && plane < (s.separate ? used : 1u); ++plane) {
        for (uint32_t k = 0; ok && k < strips_per_plane; ++k) {
            const uint32_t first = k * rows_per_strip, rows = std::min(rows_per_strip, h - first);
            const tmsize_t want = static_cast<tmsize_t>(row_bytes * rows);
            if (TIFFReadEncodedStrip(tif, plane * strips_per_plane + k, strip, want) < want) {
                ok = false;
                break;
            }
            for (uint32_t r = 0; r < rows; ++r) {
                const unsigned char* row = strip + r * row_bytes;
                unsigned char* out = to + size_t{h - 1 - (first + r)} * layout.pitch;  // bottom row first
                for (uint32_t x = 0; x < w; ++x, out += 4) {
                    for (uint32_t j = 0; j < (s.separate ? 1u : used); ++j) {
                        const uint32_t sample = s.separate ? plane : j;
                        const uint64_t i = uint64_t{x} * in_strip + j;
                        if (sample == s.colours) {
                            out[3] = samples.byte(row, i, false);
                        } else if (s.palette) {
                            uint32_t index = samples.index(row, i);
                            put(out, map[0][index], map[1][index], map[2][index], out[3]);
                        } else if (s.colours == 1) {
                            out[0] = out[1] = out[2] = samples.byte(row, i, s.min_is_white);
                        } else {
                            out[2 - sample] = samples.byte(row, i, false);  // R, G, B to B, G, R
                        }
                    }
                }
            }
        }
    }
    std::free(strip);
    return ok;
}
