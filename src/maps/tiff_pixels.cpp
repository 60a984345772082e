#include "maps/tiff_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "maps/pixel_values.h"

using pixel::from_integer;
using pixel::from_unit;
using pixel::put;
using pixel::said;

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

}  // namespace

PictureReader tiff_reader(TIFF* tif, TiffSamples& s, std::string& why) {
    s = TiffSamples{};
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return PictureReader::library;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &s.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: s.min_is_white = true; [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK: s.colours = 1; break;
    case PHOTOMETRIC_PALETTE: s.colours = 1; s.palette = true; break;
    case PHOTOMETRIC_RGB: s.colours = 3; break;
    default: return PictureReader::library;  // YCbCr, CMYK, CIE L*a*b*, LogLuv ...
    }
    if (s.format == SAMPLEFORMAT_VOID) s.format = SAMPLEFORMAT_UINT;
    s.separate = planar == PLANARCONFIG_SEPARATE;
    s.alpha = s.samples > s.colours;
    if (photometric == PHOTOMETRIC_RGB && s.bits == 8 && s.format == SAMPLEFORMAT_UINT && !s.separate &&
        (s.samples == 3 || s.samples == 4))
        return PictureReader::library;
    if (s.width == 0 || s.height == 0) return PictureReader::library;  // the library's to refuse
    if (s.samples < s.colours) {
        why = said("%u samples a pixel, fewer than its %u colours", s.samples, s.colours);
        return PictureReader::refused;
    }
    if (s.format != SAMPLEFORMAT_UINT && s.format != SAMPLEFORMAT_INT && s.format != SAMPLEFORMAT_IEEEFP) {
        why = said("samples of format %u (complex numbers or unknown) are not read", s.format);
        return PictureReader::refused;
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
        return PictureReader::refused;
    }
    if (s.palette && (s.format != SAMPLEFORMAT_UINT || s.bits > 16)) {
        why = said("a palette of %u-bit indices of format %u is not read", s.bits, s.format);
        return PictureReader::refused;
    }
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if ((compression == COMPRESSION_JBIG || compression == COMPRESSION_CCITTRLE ||
         compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4 ||
         compression == COMPRESSION_CCITTRLEW) &&
        (s.bits != 1 || s.samples != 1)) {
        why = said("a bilevel coding (%u) of %u-bit samples is not read", compression, s.bits);
        return PictureReader::refused;
    }
    return PictureReader::own;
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
