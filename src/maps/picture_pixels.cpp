#include "maps/picture_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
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
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if ((compression == COMPRESSION_JBIG || compression == COMPRESSION_CCITTRLE ||
         compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4 ||
         compression == COMPRESSION_CCITTRLEW) &&
        (s.bits != 1 || s.samples != 1)) {
        why = said("a bilevel coding (%u) of %u-bit samples is not read", compression, s.bits);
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

namespace {

// A JBIG strip or tile carries a header of its own with the size of the
// picture it codes, which the decoder allocates and clears in full before
// it reads a byte of the data: one that declares more than the picture
// holds (up to 2^32 x 2^32 pixels; libtiff's coder writes the picture's
// size there, not the strip's) is refused before it is decoded, as the
// decode of it would spend the child's whole bounds on nothing.
bool jbig_fits(TIFF* tif, bool tiled, uint32_t number, uint32_t width, uint32_t rows) {
    unsigned char head[20];
    const tmsize_t n = tiled ? TIFFReadRawTile(tif, number, head, sizeof head)
                             : TIFFReadRawStrip(tif, number, head, sizeof head);
    if (n < static_cast<tmsize_t>(sizeof head)) return true;  // too short to decode: the decode says so
    // The codec hands the decoder the bytes reversed bit by bit when the
    // file's fill order is the one libtiff runs in, as libtiff writes them.
    uint16_t fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    if (fill & (TIFFIsMSB2LSB(tif) ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB)) TIFFReverseBits(head, sizeof head);
    auto big_endian = [&](int at) {
        return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    // One bit plane, as the picture is of one sample of one bit.
    const unsigned planes = head[2];
    const uint32_t across = big_endian(4), down = big_endian(8);
    if (planes == 1 && across <= width && down <= rows) return true;
    TIFFErrorExt(TIFFClientdata(tif), TIFFFileName(tif),
                 "%s %u: its JBIG header declares %u x %u pixels of %u planes, more than %u x %u of 1",
                 tiled ? "tile" : "strip", number, across, down, planes, width, rows);
    return false;
}

// While a strip or tile is decoded: whether libtiff said an error, and
// the first warning of a codec that hands over fewer rows than asked and
// calls it a success (JBIG says it decoded fewer bytes, the fax codings a
// premature end). Both pass on to the handlers outside.
bool decode_error = false;
std::string short_decode;
TIFFErrorHandler outer_error = nullptr, outer_warning = nullptr;

void watch_error(const char* module, const char* fmt, va_list ap) {
    decode_error = true;
    if (outer_error) outer_error(module, fmt, ap);
}

void watch_warning(const char* module, const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, copy);
    va_end(copy);
    if (short_decode.empty() &&
        ((module && std::strcmp(module, "JBIG") == 0) || std::strstr(text, "Premature EOF") != nullptr))
        short_decode = text;
    if (outer_warning) outer_warning(module, fmt, ap);
}

}  // namespace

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
    // The picture comes in blocks: strips of whole rows, or tiles. A block
    // of `across` pixels a row (the picture's width for a strip) covers the
    // `rows` rows from `top` and the `cols` columns from `left`.
    const bool tiled = TIFFIsTiled(tif);
    uint32_t across = w, down = h;
    if (tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &across) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &down) ||
            across == 0 || down == 0) {
            TIFFErrorExt(TIFFClientdata(tif), TIFFFileName(tif), "a tiled picture without its tile size");
            return false;
        }
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &down);
        if (down == 0 || down > h) down = h;
    }
    const uint32_t blocks_across = tiled ? (w - 1) / across + 1 : 1, blocks_down = (h - 1) / down + 1;
    // The samples a block holds of each pixel, and those of them read (the
    // colours and the alpha; further extra samples are left out).
    const uint32_t in_block = s.separate ? 1 : s.samples;
    const uint32_t used = std::min<uint32_t>(s.samples, s.colours + 1u);
    const uint64_t row_bytes = (uint64_t{across} * in_block * s.bits + 7) / 8;
    const uint64_t block_bytes = row_bytes * down;
    if (block_bytes > static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max()) ||
        block_bytes > std::numeric_limits<size_t>::max())
        return false;
    unsigned char* block = static_cast<unsigned char*>(std::malloc(block_bytes));
    if (!block) return false;
    const SampleRow samples(s);
    bool ok = true;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const bool jbig = compression == COMPRESSION_JBIG;
    for (uint32_t plane = 0; ok && plane < (s.separate ? used : 1u); ++plane) {
        for (uint32_t by = 0; ok && by < blocks_down; ++by) {
            for (uint32_t bx = 0; ok && bx < blocks_across; ++bx) {
                const uint32_t top = by * down, rows = std::min(down, h - top);
                const uint32_t left = bx * across, cols = std::min(across, w - left);
                // A strip ends at the picture's last row; a tile is whole.
                const tmsize_t want = static_cast<tmsize_t>(row_bytes * (tiled ? down : rows));
                // No byte a codec leaves unwritten may show: the block is
                // cleared first, and a block decoded short or with an
                // error is refused.
                std::memset(block, 0, static_cast<size_t>(want));
                const uint32_t number = tiled ? TIFFComputeTile(tif, left, top, 0, static_cast<uint16_t>(plane))
                                              : plane * blocks_down + by;
                if (jbig && !jbig_fits(tif, tiled, number, std::max(w, across), std::max(h, down))) {
                    ok = false;
                    break;
                }
                decode_error = false;
                short_decode.clear();
                outer_error = TIFFSetErrorHandler(watch_error);
                outer_warning = TIFFSetWarningHandler(watch_warning);
                const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, number, block, want)
                                           : TIFFReadEncodedStrip(tif, number, block, want);
                TIFFSetErrorHandler(outer_error);
                TIFFSetWarningHandler(outer_warning);
                if (got < want || decode_error || !short_decode.empty()) {
                    // said after libtiff's own error, if it said one
                    if (short_decode.empty())
                        TIFFErrorExt(TIFFClientdata(tif), TIFFFileName(tif), "%s %u decodes to %lld of its %lld bytes",
                                     tiled ? "tile" : "strip", number,
                                     static_cast<long long>(std::max<tmsize_t>(got, 0)), static_cast<long long>(want));
                    else
                        TIFFErrorExt(TIFFClientdata(tif), TIFFFileName(tif), "%s %u decodes short: %s",
                                     tiled ? "tile" : "strip", number, short_decode.c_str());
                    ok = false;
                    break;
                }
                for (uint32_t r = 0; r < rows; ++r) {
                    const unsigned char* row = block + r * row_bytes;
                    // bottom row first
                    unsigned char* out = to + size_t{h - 1 - (top + r)} * layout.pitch + size_t{left} * 4;
                    for (uint32_t x = 0; x < cols; ++x, out += 4) {
                        for (uint32_t j = 0; j < (s.separate ? 1u : used); ++j) {
                            const uint32_t sample = s.separate ? plane : j;
                            const uint64_t i = uint64_t{x} * in_block + j;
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
    }
    std::free(block);
    return ok;
}

// ---- pictures read from their bytes ----

namespace {

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A BMP coded RLE8 or RLE4 with a Windows header (40 bytes or more) and
// rows bottom row first; anything else is the library's.
TiffReader bmp_reader(FILE* f, BytePicture& p, std::string& why) {
    unsigned char h[54];
    std::rewind(f);
    if (std::fread(h, 1, sizeof h, f) != sizeof h || h[0] != 'B' || h[1] != 'M') return TiffReader::library;
    const uint32_t header = le32(h + 14), compression = le32(h + 30), bits = h[28] | h[29] << 8;
    const auto width = static_cast<int32_t>(le32(h + 18)), height = static_cast<int32_t>(le32(h + 22));
    if (header < 40 || header > 1024 || !((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) ||
        width <= 0 || height <= 0)
        return TiffReader::library;
    p = BytePicture{};
    p.kind = compression == 1 ? BytePicture::bmp_rle8 : BytePicture::bmp_rle4;
    p.width = static_cast<uint32_t>(width);
    p.height = static_cast<uint32_t>(height);
    p.data_at = static_cast<long>(le32(h + 10));
    uint32_t entries = le32(h + 46);
    if (entries == 0 || entries > (1u << bits)) entries = 1u << bits;
    if (std::fseek(f, static_cast<long>(14 + header), SEEK_SET) != 0) return TiffReader::library;
    for (uint32_t i = 0; i < entries; ++i) {
        unsigned char e[4];
        if (std::fread(e, 1, 4, f) != 4) {
            why = said("the palette ends at entry %u of %u", i, entries);
            return TiffReader::refused;
        }
        p.palette[i][0] = e[2];
        p.palette[i][1] = e[1];
        p.palette[i][2] = e[0];
    }
    return TiffReader::own;
}

// The next character of a PNM header or plain sample, past comments.
int pnm_char(FILE* f) {
    int c = std::getc(f);
    if (c == '#')
        while (c != '\n' && c != '\r' && c != EOF) c = std::getc(f);
    return c;
}

// The next decimal number of a PNM; false when there is none. `after`
// receives the character that ended it.
bool pnm_number(FILE* f, uint32_t& v, int& after) {
    int c;
    do c = pnm_char(f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
    if (c < '0' || c > '9') return false;
    uint64_t n = 0;
    for (; c >= '0' && c <= '9'; c = std::getc(f)) {
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > UINT32_MAX) return false;
    }
    v = static_cast<uint32_t>(n);
    after = c;
    return true;
}

// A PGM or PPM (plain or raw) of a maxval other than 255 and 65535; those
// two the library reads exactly.
TiffReader pnm_reader(FILE* f, BytePicture& p, std::string& why) {
    std::rewind(f);
    if (std::getc(f) != 'P') return TiffReader::library;
    const int kind = std::getc(f);
    if (kind != '2' && kind != '3' && kind != '5' && kind != '6') return TiffReader::library;
    uint32_t w = 0, h = 0, maxval = 0;
    int after = 0;
    if (!pnm_number(f, w, after) || !pnm_number(f, h, after) || !pnm_number(f, maxval, after))
        return TiffReader::library;  // the library's to refuse
    if (maxval == 255 || maxval == 65535 || w == 0 || h == 0) return TiffReader::library;
    if (maxval == 0 || maxval > 65535) {
        why = said("a maxval of %u (1 to 65535 are read)", maxval);
        return TiffReader::refused;
    }
    if (after == '#')  // a comment right after the maxval
        while (after != '\n' && after != '\r' && after != EOF) after = std::getc(f);
    p = BytePicture{};
    p.kind = BytePicture::pnm;
    p.width = w;
    p.height = h;
    p.maxval = maxval;
    p.channels = kind == '3' || kind == '6' ? 3 : 1;
    p.plain = kind == '2' || kind == '3';
    p.data_at = std::ftell(f);
    return TiffReader::own;
}

bool read_bmp_rle(FILE* f, const BytePicture& p, const PixelLayout& layout, unsigned char* to, std::string& why) {
    const uint32_t w = p.width, h = p.height;
    for (uint32_t y = 0; y < h; ++y) {
        unsigned char* out = to + size_t{y} * layout.pitch;
        for (uint32_t x = 0; x < w; ++x, out += 4) put(out, p.palette[0][0], p.palette[0][1], p.palette[0][2], 255);
    }
    if (std::fseek(f, p.data_at, SEEK_SET) != 0) {
        why = "no run-length data";
        return false;
    }
    const bool four = p.kind == BytePicture::bmp_rle4;
    uint64_t x = 0, y = 0;  // the file's first row is the bottom one, as zq keeps them
    auto pixel = [&](unsigned index) {
        if (x < w && y < h) {
            const unsigned char* c = p.palette[index];
            put(to + y * layout.pitch + x * 4, c[0], c[1], c[2], 255);
        }
        ++x;
    };
    for (;;) {
        const int count = std::getc(f), code = std::getc(f);
        if (code == EOF) break;
        if (count > 0) {  // a run of one index, or of two in turn (RLE4)
            if (x >= w || y >= h) {
                x += static_cast<unsigned>(count);
                continue;
            }
            for (int i = 0; i < count; ++i) pixel(four ? (i % 2 ? code & 15 : code >> 4) : code);
        } else if (code == 0) {  // end of line
            x = 0;
            ++y;
        } else if (code == 1) {  // end of bitmap
            return true;
        } else if (code == 2) {  // delta
            const int dx = std::getc(f), dy = std::getc(f);
            if (dy == EOF) break;
            x += static_cast<unsigned>(dx);
            y += static_cast<unsigned>(dy);
        } else {  // so many indices as they are, padded to a whole 16-bit word
            const int bytes = four ? (code + 1) / 2 : code;
            int c = 0;
            for (int i = 0; i < code; ++i) {
                if (!four || i % 2 == 0) {
                    c = std::getc(f);
                    if (c == EOF) break;
                }
                pixel(four ? (i % 2 ? c & 15 : c >> 4) : c);
            }
            if (c == EOF || (bytes % 2 && std::getc(f) == EOF)) break;
        }
    }
    // Codes that end without the end-of-bitmap code once every row is
    // done lose nothing.
    if (y >= h || (y == h - 1 && x >= w)) return true;
    why = said("the run-length codes end at row %u of %u", static_cast<unsigned>(y), h);
    return false;
}

bool read_pnm(FILE* f, const BytePicture& p, const PixelLayout& layout, unsigned char* to, std::string& why) {
    if (std::fseek(f, p.data_at, SEEK_SET) != 0) {
        why = "no pixel data";
        return false;
    }
    const uint32_t maxval = p.maxval, wide = maxval > 255 ? 2 : 1;
    // The nearest step, v x 255 / maxval rounded; a sample past maxval is white.
    auto step = [maxval](uint32_t v) {
        return static_cast<unsigned char>(v >= maxval ? 255 : (v * 510 + maxval) / (2 * maxval));
    };
    for (uint32_t y = 0; y < p.height; ++y) {
        unsigned char* out = to + size_t{p.height - 1 - y} * layout.pitch;  // the file's first row is the top one
        for (uint32_t x = 0; x < p.width; ++x, out += 4) {
            unsigned char c[3] = {0, 0, 0};
            for (uint32_t k = 0; k < p.channels; ++k) {
                uint32_t v = 0;
                bool got;
                if (p.plain) {
                    int after;
                    got = pnm_number(f, v, after);
                } else {
                    const int hi = std::getc(f), lo = wide == 2 ? std::getc(f) : 0;
                    got = hi != EOF && lo != EOF;
                    v = wide == 2 ? static_cast<uint32_t>(hi << 8 | lo) : static_cast<uint32_t>(hi);
                }
                if (!got) {
                    why = said("the samples end at row %u of %u", y, p.height);
                    return false;
                }
                c[k] = step(v);
            }
            if (p.channels == 1) c[1] = c[2] = c[0];
            put(out, c[0], c[1], c[2], 255);
        }
    }
    return true;
}

}  // namespace

TiffReader byte_picture_reader(FREE_IMAGE_FORMAT fif, FILE* f, BytePicture& p, std::string& why) {
    switch (fif) {
    case FIF_BMP: return bmp_reader(f, p, why);
    case FIF_PBM:  // the library tells every PNM as the first of its kinds
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW: return pnm_reader(f, p, why);
    default: return TiffReader::library;
    }
}

bool four_byte_layout(uint32_t w, uint32_t h, PixelLayout& layout) {
    uint64_t pitch = uint64_t{w} * 4;
    if (w == 0 || h == 0 || pitch > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max())
        return false;
    layout = PixelLayout{w, h, 4, static_cast<uint32_t>(pitch)};
    return true;
}

bool read_byte_picture(FILE* f, const BytePicture& p, const PixelLayout& layout, unsigned char* to,
                       std::string& why) {
    return p.kind == BytePicture::pnm ? read_pnm(f, p, layout, to, why) : read_bmp_rle(f, p, layout, to, why);
}

int png_grey_key(FILE* f) {
    unsigned char head[8 + 8 + 13];
    std::rewind(f);
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0) return -1;
    const unsigned depth = head[24], colour_type = head[25];
    if (colour_type != 0 || (depth != 1 && depth != 2 && depth != 4)) return -1;
    if (std::fseek(f, 8 + 8 + 13 + 4, SEEK_SET) != 0) return -1;
    for (;;) {  // the chunks before the first IDAT
        unsigned char c[8];
        if (std::fread(c, 1, 8, f) != 8 || std::memcmp(c + 4, "IDAT", 4) == 0) return -1;
        const uint32_t length = static_cast<uint32_t>(c[0]) << 24 | c[1] << 16 | c[2] << 8 | c[3];
        if (std::memcmp(c + 4, "tRNS", 4) == 0) {
            unsigned char k[2];
            if (length < 2 || std::fread(k, 1, 2, f) != 2) return -1;
            const unsigned key = k[0] << 8 | k[1], top = (1u << depth) - 1;
            return key > top ? -1 : static_cast<int>(key * (255 / top));
        }
        if (length > 0x7FFFFFFF || std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) return -1;
    }
}

void apply_grey_key(const PixelLayout& layout, unsigned char* to, unsigned char grey) {
    if (layout.bytes_per_pixel != 4) return;
    for (uint32_t y = 0; y < layout.height; ++y) {
        unsigned char* out = to + size_t{y} * layout.pitch;
        for (uint32_t x = 0; x < layout.width; ++x, out += 4)
            out[3] = out[0] == grey && out[1] == grey && out[2] == grey ? 0 : 255;
    }
}
