#include "pictures/zqpicture/tiff_pixels.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "pictures/shared/pixel_values.h"
#include "pictures/shared/tiff_blocks.h"
#include "pictures/shared/tiff_messages.h"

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

// The layouts read here rather than by the image library, told from the
// fields alone: every grey, min-is-white, palette and RGB layout, and
// YCbCr coded as JPEG with its three 8-bit samples side by side, which the
// JPEG decoder turns into RGB itself, subsampled or not. The library reads
// the rest (YCbCr of other codings, CMYK, CIE L*a*b*, LogLuv ...), each
// strip or tile checked first.
bool tiff_own_layout(uint16_t photometric, uint16_t compression, uint16_t planar, uint16_t samples,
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

}  // namespace

PictureReader tiff_reader(TIFF* tif, TiffSamples& s, std::string& why) {
    s = TiffSamples{};
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return PictureReader::library;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &s.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!tiff_own_layout(photometric, compression, planar, s.samples, s.bits)) return PictureReader::library;
    s.min_is_white = photometric == PHOTOMETRIC_MINISWHITE;
    s.palette = photometric == PHOTOMETRIC_PALETTE;
    s.jpeg_rgb = photometric == PHOTOMETRIC_YCBCR;
    s.colours = photometric == PHOTOMETRIC_RGB || s.jpeg_rgb ? 3 : 1;
    if (s.format == SAMPLEFORMAT_VOID) s.format = SAMPLEFORMAT_UINT;
    s.separate = planar == PLANARCONFIG_SEPARATE;
    s.alpha = s.samples > s.colours;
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
    if ((compression == COMPRESSION_JBIG || compression == COMPRESSION_CCITTRLE ||
         compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4 ||
         compression == COMPRESSION_CCITTRLEW) &&
        (s.bits != 1 || s.samples != 1)) {
        why = said("a bilevel coding (%u) of %u-bit samples is not read", compression, s.bits);
        return PictureReader::refused;
    }
    return PictureReader::own;
}

namespace {

// ---- the palette ----

// A palette's red, green and blue bytes by index.
using Palette = std::array<std::vector<unsigned char>, 3>;

// A file whose entries all lie below 256 was written with 8-bit entries
// (libtiff's own reading assumes so too).
bool read_palette(TIFF* tif, uint16_t bits, Palette& map, std::string& why) {
    uint16_t* entries[3] = {nullptr, nullptr, nullptr};
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &entries[0], &entries[1], &entries[2])) {
        why = "a palette picture without its palette";
        return false;
    }
    const size_t n = size_t{1} << bits;
    bool eight = true;
    for (auto* e : entries)
        for (size_t i = 0; i < n && eight; ++i) eight = e[i] < 256;
    for (int c = 0; c < 3; ++c) {
        map[c].resize(n);
        for (size_t i = 0; i < n; ++i)
            map[c][i] = eight ? static_cast<unsigned char>(entries[c][i]) : from_integer<uint16_t>(entries[c][i]);
    }
    return true;
}

// ---- the blocks ----

// A strip or tile: libtiff's number of it, and the picture's pixels it
// holds in its plane.
struct Block {
    uint32_t number = 0;
    uint32_t plane = 0;
    uint32_t top = 0, left = 0, rows = 0, cols = 0;
    tmsize_t bytes = 0;  // what it decodes to
};

// The picture comes in blocks: strips of whole rows, or tiles, numbered
// row of blocks after row and plane after plane when each sample lies in
// planes of its own. A block is `across` pixels wide (the picture's width
// for a strip) and `down` rows high; a strip ends at the picture's last
// row, a tile is whole.
class BlockGrid {
public:
    // The blocks of `planes` planes. `pixel_bits`: the bits of a pixel in
    // a block, whose rows then take whole bytes; 0 to take libtiff's count
    // of a block's bytes (a layout of the image library's, YCbCr
    // subsampled among them). false, with `why`, for a tiled picture
    // without its tile size, or blocks too many or too large to hold.
    bool read(TIFF* tif, uint32_t w, uint32_t h, uint32_t planes, uint64_t pixel_bits, std::string& why);

    uint64_t count() const { return count_; }
    uint64_t per_plane() const { return per_plane_; }
    uint64_t blocks_across() const { return blocks_across_; }
    Block block(uint64_t i) const;
    uint64_t row_bytes() const { return row_bytes_; }
    bool tiled() const { return tiled_; }
    tmsize_t largest() const { return largest_; }
    // The most pixels across and down a block codes, edge tiles' padding
    // included.
    uint32_t coded_across() const { return std::max(w_, across_); }
    uint32_t coded_down() const { return std::max(h_, down_); }
    uint32_t across() const { return across_; }
    uint32_t down() const { return down_; }

private:
    TIFF* tif_ = nullptr;
    bool tiled_ = false;
    uint32_t w_ = 0, h_ = 0, across_ = 0, down_ = 0;
    uint64_t blocks_across_ = 0, per_plane_ = 0, count_ = 0;
    uint64_t pixel_bits_ = 0, row_bytes_ = 0;
    tmsize_t largest_ = 0;
};

bool BlockGrid::read(TIFF* tif, uint32_t w, uint32_t h, uint32_t planes, uint64_t pixel_bits, std::string& why) {
    tif_ = tif;
    w_ = w;
    h_ = h;
    pixel_bits_ = pixel_bits;
    tiled_ = TIFFIsTiled(tif);
    across_ = w;
    down_ = h;
    if (tiled_) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &across_) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &down_) ||
            across_ == 0 || down_ == 0) {
            why = "a tiled picture without its tile size";
            return false;
        }
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &down_);
        if (down_ == 0 || down_ > h) down_ = h;
    }
    blocks_across_ = tiled_ ? (w - 1) / across_ + 1 : 1;
    per_plane_ = blocks_across_ * ((h - 1) / down_ + 1);
    count_ = per_plane_ * planes;
    row_bytes_ = (uint64_t{across_} * pixel_bits + 7) / 8;
    const uint64_t most = static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max());
    const uint64_t largest = pixel_bits == 0 ? (tiled_ ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, down_))
                             : row_bytes_ > most / down_ ? most + 1
                                                         : row_bytes_ * down_;
    if (largest == 0 || largest > most || largest > std::numeric_limits<size_t>::max() ||
        per_plane_ > std::numeric_limits<uint32_t>::max() || count_ > std::numeric_limits<uint32_t>::max()) {
        why = "strips or tiles of no size, or too many or too large to hold";
        return false;
    }
    largest_ = static_cast<tmsize_t>(largest);
    return true;
}

Block BlockGrid::block(uint64_t i) const {
    Block b;
    // libtiff numbers the blocks in this order too.
    b.number = static_cast<uint32_t>(i);
    b.plane = static_cast<uint32_t>(i / per_plane_);
    const uint64_t k = i % per_plane_;
    b.top = static_cast<uint32_t>(k / blocks_across_) * down_;
    b.left = static_cast<uint32_t>(k % blocks_across_) * across_;
    b.rows = std::min(down_, h_ - b.top);
    b.cols = std::min(across_, w_ - b.left);
    const uint32_t decoded = tiled_ ? down_ : b.rows;
    if (pixel_bits_ != 0)
        b.bytes = static_cast<tmsize_t>(row_bytes_ * decoded);
    else
        b.bytes = static_cast<tmsize_t>(tiled_ ? TIFFTileSize64(tif_) : TIFFVStripSize64(tif_, decoded));
    return b;
}

// ---- decoding a block, checked ----

// Decodes the blocks of one picture, one at a time, each checked in its
// one decode (pictures/shared/tiff_blocks.h): a block whose data ends
// before its rows do is refused, with the reason, whatever its coding
// (tiff_pixels.h). The decode is judged under `messages`, the capture of
// the read around it.
class BlockDecoder {
public:
    BlockDecoder(TIFF* tif, const BlockGrid& grid, TiffMessageCapture& messages)
        : grid_(grid), messages_(messages), reader_(tif, file_size(tif)) {}
    ~BlockDecoder() { std::free(data_); }
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    // Holds the memory the largest block takes; false when it cannot.
    bool hold(std::string& why);
    // Decodes `b` into data(); false, with `why`, when it is short.
    bool decode(const Block& b, const Shown& shown, std::string& why);
    const unsigned char* data() const { return data_; }
    uint64_t raw_reads() const { return reader_.raw_reads(); }
    uint64_t decodes() const { return reader_.decodes(); }

private:
    static uint64_t file_size(TIFF* tif) {
        struct stat st {};
        return fstat(TIFFFileno(tif), &st) == 0 && st.st_size >= 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    }

    const BlockGrid& grid_;
    TiffMessageCapture& messages_;
    TiffBlockReader reader_;
    unsigned char* data_ = nullptr;
};

bool BlockDecoder::hold(std::string& why) {
    data_ = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(grid_.largest())));
    if (data_) return true;
    why = "no memory for a strip or tile";
    return false;
}

bool BlockDecoder::decode(const Block& b, const Shown& shown, std::string& why) {
    if (b.bytes <= 0 || b.bytes > grid_.largest()) {
        why = (grid_.tiled() ? "tile " : "strip ") + std::to_string(b.number) + " is of a size libtiff cannot give";
        return false;
    }
    const BlockShape shape{static_cast<uint64_t>(b.bytes), grid_.across(), grid_.tiled() ? grid_.down() : b.rows,
                           grid_.coded_across(), grid_.coded_down()};
    return reader_.read(b.number, shape, shown, data_, static_cast<size_t>(grid_.largest()), messages_, why);
}

// ---- placing a block's samples ----

// Puts the samples of decoded blocks into zq's layout.
class SamplePlacer {
public:
    SamplePlacer(const TiffSamples& s, const Palette& map, const PixelLayout& layout, unsigned char* to)
        : s_(s), map_(map), layout_(layout), to_(to), row_(s) {}

    // Block b's samples, its rows `row_bytes` apart; with the samples in
    // planes of their own, those of its plane.
    void place(const Block& b, const unsigned char* data, uint64_t row_bytes) const {
        const uint32_t in_block = s_.separate ? 1 : s_.samples;
        // the colours and the alpha; further extra samples are left out
        const uint32_t each = s_.separate ? 1 : std::min<uint32_t>(s_.samples, s_.colours + 1u);
        for (uint32_t r = 0; r < b.rows; ++r) {
            const unsigned char* row = data + r * row_bytes;
            // bottom row first
            unsigned char* out = to_ + size_t{s_.height - 1 - (b.top + r)} * layout_.pitch + size_t{b.left} * 4;
            for (uint32_t x = 0; x < b.cols; ++x, out += 4)
                for (uint32_t j = 0; j < each; ++j)
                    put_sample(out, s_.separate ? b.plane : j, row, uint64_t{x} * in_block + j);
        }
    }

private:
    // Sample number `sample` of a pixel, the i-th of its row.
    void put_sample(unsigned char* out, uint32_t sample, const unsigned char* row, uint64_t i) const {
        if (sample == s_.colours) {
            out[3] = row_.byte(row, i, false);
        } else if (s_.palette) {
            const uint32_t index = row_.index(row, i);
            put(out, map_[0][index], map_[1][index], map_[2][index], out[3]);
        } else if (s_.colours == 1) {
            out[0] = out[1] = out[2] = row_.byte(row, i, s_.min_is_white);
        } else {
            out[2 - sample] = row_.byte(row, i, false);  // R, G, B to B, G, R
        }
    }

    const TiffSamples& s_;
    const Palette& map_;
    const PixelLayout& layout_;
    unsigned char* to_;
    const SampleRow row_;
};

}  // namespace

bool read_tiff_samples(TIFF* tif, const TiffSamples& s, const PixelLayout& layout, unsigned char* to,
                       std::string& why) {
    // Without an alpha every pixel is opaque; its colours come below.
    for (uint32_t y = 0; y < s.height; ++y) {
        unsigned char* out = to + size_t{y} * layout.pitch;
        for (uint32_t x = 0; x < s.width; ++x, out += 4) put(out, 0, 0, 0, 255);
    }
    Palette map;
    if (s.palette && !read_palette(tif, s.bits, map, why)) return false;
    TiffMessageCapture messages(TIFFFileName(tif));
    if (s.jpeg_rgb && !TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
        why = "its YCbCr is not turned into RGB: " + messages.first_error();
        return false;
    }
    const uint32_t in_block = s.separate ? 1 : s.samples;
    // the planes of the colours and the alpha; further extra samples are left out
    const uint32_t planes = s.separate ? std::min<uint32_t>(s.samples, s.colours + 1u) : 1;
    BlockGrid grid;
    if (!grid.read(tif, s.width, s.height, planes, uint64_t{in_block} * s.bits, why)) return false;
    BlockDecoder decoder(tif, grid, messages);
    if (!decoder.hold(why)) return false;
    const SamplePlacer placer(s, map, layout, to);
    for (uint64_t i = 0; i < grid.count(); ++i) {
        const Block b = grid.block(i);
        if (!decoder.decode(b, Shown{grid.row_bytes(), b.rows, uint64_t{b.cols} * in_block * s.bits}, why))
            return false;
        placer.place(b, decoder.data(), grid.row_bytes());
    }
    return true;
}

namespace {

// ---- the strip copy of a tiled picture ----

// The fields of a picture's layout, copied as they stand in the file (one
// not there is left out, so that both take libtiff's default): with them
// the library reads the copy's samples as it reads the file's strip form.
bool copy_layout_fields(TIFF* from, TIFF* to) {
    bool ok = true;
    for (uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH}) {
        uint32_t v = 0;
        if (TIFFGetField(from, tag, &v)) ok = TIFFSetField(to, tag, v) && ok;
    }
    for (uint32_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_SAMPLEFORMAT, TIFFTAG_PHOTOMETRIC,
                         TIFFTAG_PLANARCONFIG, TIFFTAG_INKSET, TIFFTAG_NUMBEROFINKS, TIFFTAG_YCBCRPOSITIONING,
                         TIFFTAG_ORIENTATION, TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE}) {
        uint16_t v = 0;
        if (TIFFGetField(from, tag, &v)) ok = TIFFSetField(to, tag, v) && ok;
    }
    for (uint32_t tag : {TIFFTAG_YCBCRSUBSAMPLING, TIFFTAG_DOTRANGE}) {
        uint16_t a = 0, b = 0;
        if (TIFFGetField(from, tag, &a, &b)) ok = TIFFSetField(to, tag, a, b) && ok;
    }
    for (uint32_t tag : {TIFFTAG_YCBCRCOEFFICIENTS, TIFFTAG_REFERENCEBLACKWHITE, TIFFTAG_WHITEPOINT,
                         TIFFTAG_PRIMARYCHROMATICITIES}) {
        float* v = nullptr;
        if (TIFFGetField(from, tag, &v)) ok = TIFFSetField(to, tag, v) && ok;
    }
    uint16_t extra = 0;
    uint16_t* kinds = nullptr;
    if (TIFFGetField(from, TIFFTAG_EXTRASAMPLES, &extra, &kinds))
        ok = TIFFSetField(to, TIFFTAG_EXTRASAMPLES, extra, kinds) && ok;
    uint32_t profile_bytes = 0;
    void* profile = nullptr;
    if (TIFFGetField(from, TIFFTAG_ICCPROFILE, &profile_bytes, &profile))
        ok = TIFFSetField(to, TIFFTAG_ICCPROFILE, profile_bytes, profile) && ok;
    double nits = 0;
    if (TIFFGetField(from, TIFFTAG_STONITS, &nits)) ok = TIFFSetField(to, TIFFTAG_STONITS, nits) && ok;
    return ok;
}

// `n` bits from the start of `from` to bit `at` of `to`, bits counted
// from the high one of each byte.
void copy_bits(const unsigned char* from, unsigned char* to, uint64_t at, uint64_t n) {
    if (at % 8 == 0) {
        std::memcpy(to + at / 8, from, static_cast<size_t>((n + 7) / 8));
        return;
    }
    for (uint64_t i = 0; i < n; ++i, ++at) {
        const unsigned bit = (from[i / 8] >> (7 - i % 8)) & 1u;
        to[at / 8] = static_cast<unsigned char>((to[at / 8] & ~(0x80u >> at % 8)) | bit << (7 - at % 8));
    }
}

// SGILog codes each row of a strip or tile by itself: the copy's rows,
// decoded as raw values (LogLuv: a 32-bit word a pixel, the 24-bit coding
// in its low bits; LogL: a 16-bit log luminance), are coded again as the
// decoder reads them: 24-bit values as 3 bytes each, the others byte by
// byte from the high one, each byte's run of the row in literals.
class SgiLogRows {
public:
    SgiLogRows(uint16_t compression, uint16_t photometric)
        : coded_(compression == COMPRESSION_SGILOG || compression == COMPRESSION_SGILOG24),
          luv24_(compression == COMPRESSION_SGILOG24), value_bytes_(photometric == PHOTOMETRIC_LOGL ? 2 : 4) {}

    bool coded() const { return coded_; }
    bool luv24() const { return luv24_; }
    // The raw values the decoder hands over.
    int data_format() const { return value_bytes_ == 2 ? SGILOGDATAFMT_16BIT : SGILOGDATAFMT_RAW; }
    uint64_t value_bits() const { return value_bytes_ * 8u; }

    void code(const unsigned char* row, uint32_t n, std::vector<unsigned char>& out) const {
        if (luv24_) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t v = load<uint32_t>(row + 4 * size_t{i});
                out.insert(out.end(), {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                       static_cast<unsigned char>(v)});
            }
            return;
        }
        for (int shift = value_bytes_ * 8 - 8; shift >= 0; shift -= 8)
            for (uint32_t i = 0; i < n; i += 127) {
                const uint32_t run = std::min<uint32_t>(127, n - i);
                out.push_back(static_cast<unsigned char>(run));
                for (uint32_t k = i; k < i + run; ++k) {
                    const uint32_t v = value_bytes_ == 2 ? load<uint16_t>(row + 2 * size_t{k})
                                                         : load<uint32_t>(row + 4 * size_t{k});
                    out.push_back(static_cast<unsigned char>(v >> shift));
                }
            }
    }

private:
    bool coded_;
    bool luv24_;
    int value_bytes_;
};

// A tiled picture's geometry in the units its blocks hold: pixels, or
// YCbCr's subsampling blocks of samples side by side.
struct Units {
    uint32_t across = 1, down = 1;  // pixels a unit
    uint64_t bits = 0;              // a unit's
};

bool strip_units(TIFF* tif, const SgiLogRows& log, Units& u, std::string& why) {
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    u.bits = uint64_t{separate ? 1u : samples} * bits;
    if (log.coded()) {
        u.bits = log.value_bits();
    } else if (photometric == PHOTOMETRIC_YCBCR && !separate) {
        uint16_t h = 2, v = 2;
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
        u.across = h;
        u.down = v;
        u.bits = (uint64_t{h} * v + 2) * bits;
    }
    if (u.across == 0 || u.down == 0) {
        why = "a YCbCr subsampling of 0";
        return false;
    }
    return true;
}

// The strip copy's shape: a strip for each row of tiles of each plane,
// the tiles' decoded samples side by side (SGILog's coded again).
struct StripPlan {
    uint32_t w = 0, h = 0;
    uint32_t tile_across = 0, tile_down = 0;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t planes = 1;
    SgiLogRows log{COMPRESSION_NONE, 0};
    Units u;
    uint64_t bands = 0;  // rows of tiles
    uint64_t row_bytes = 0;
    uint64_t bytes = 0;  // of every strip

    // The rows of units in the strip of row of tiles `band`.
    uint64_t units_down(uint64_t band) const {
        const uint64_t top = band * tile_down;
        return (std::min<uint64_t>(tile_down, h - top) - 1) / u.down + 1;
    }
    uint64_t strip_bytes(uint64_t band) const {
        if (!log.coded()) return units_down(band) * row_bytes;
        // SgiLogRows::code's bytes a row
        const uint64_t row = log.luv24() ? uint64_t{w} * 3 : log.value_bits() / 8 * (uint64_t{w} + (w + 126) / 127);
        return units_down(band) * row;
    }
};

bool plan_strips(TIFF* tif, StripPlan& p, std::string& why) {
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.h);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.tile_across) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &p.tile_down) ||
        p.tile_across == 0 || p.tile_down == 0 || p.w == 0 || p.h == 0) {
        why = "a tiled picture without its size or its tile size";
        return false;
    }
    p.planes = planar == PLANARCONFIG_SEPARATE ? samples : 1u;
    p.log = SgiLogRows(p.compression, photometric);
    if (!strip_units(tif, p.log, p.u, why)) return false;
    if (p.tile_across % p.u.across != 0 || p.tile_down % p.u.down != 0) {
        why = "tiles that do not hold whole rows of its subsampling blocks";
        return false;
    }
    p.row_bytes = (((uint64_t{p.w} - 1) / p.u.across + 1) * p.u.bits + 7) / 8;
    p.bands = (uint64_t{p.h} - 1) / p.tile_down + 1;
    for (uint64_t band = 0; band < p.bands; ++band) p.bytes += p.strip_bytes(band) * p.planes;
    return true;
}

// The copy's header and directory, written by libtiff; its strips are
// left out (`skipping`): they are made as they are read.
struct SparseFile {
    std::vector<unsigned char> head;  // bytes [0, head.size())
    std::vector<size_t> strip_at;     // each strip's place, in the order written
    size_t strips_end = 0;            // the directory and its values from here
    std::vector<unsigned char> tail;  // bytes [strips_end, size)
    size_t at = 0, size = 0;
    bool skipping = false;
    bool failed = false;
};

tmsize_t sparse_read(thandle_t h, void* to, tmsize_t n) {
    auto& f = *static_cast<SparseFile*>(h);
    auto* out = static_cast<unsigned char*>(to);
    size_t k = 0;
    for (; k < static_cast<size_t>(n) && f.at < f.size; ++k, ++f.at) {
        if (f.at < f.head.size())
            out[k] = f.head[f.at];
        else if (f.at >= f.strips_end && f.at - f.strips_end < f.tail.size())
            out[k] = f.tail[f.at - f.strips_end];
        else
            break;  // a strip: not held
    }
    return static_cast<tmsize_t>(k);
}

tmsize_t sparse_write(thandle_t h, void* from, tmsize_t n) {
    auto& f = *static_cast<SparseFile*>(h);
    const auto k = static_cast<size_t>(n);
    if (k > SIZE_MAX / 2 - f.at) return -1;
    const size_t end = f.at + k;
    const auto* bytes = static_cast<const unsigned char*>(from);
    if (f.skipping) {
        if (f.strip_at.empty()) f.strips_end = f.at;
        f.strip_at.push_back(f.at);
        f.strips_end = std::max(f.strips_end, end);
    } else {
        try {
            if (f.strip_at.empty()) {  // the header
                if (f.head.size() < end) f.head.resize(end);
                std::copy(bytes, bytes + k, f.head.begin() + static_cast<std::ptrdiff_t>(f.at));
            } else if (f.at >= f.strips_end) {  // the directory
                const size_t at = f.at - f.strips_end;
                if (f.tail.size() < at + k) f.tail.resize(at + k);
                std::copy(bytes, bytes + k, f.tail.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (end <= f.head.size()) {  // the header's link to the directory
                std::copy(bytes, bytes + k, f.head.begin() + static_cast<std::ptrdiff_t>(f.at));
            } else {
                f.failed = true;  // among the strips: not where write_directory expects it
                return -1;
            }
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return -1;
        }
    }
    f.at = end;
    f.size = std::max(f.size, end);
    return n;
}

toff_t sparse_seek(thandle_t h, toff_t offset, int whence) {
    auto& f = *static_cast<SparseFile*>(h);
    const uint64_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? f.size : 0;
    const uint64_t to = base + offset;
    if (to > SIZE_MAX / 2) return static_cast<toff_t>(-1);
    f.at = static_cast<size_t>(to);
    return to;
}

int sparse_close(thandle_t) { return 0; }
toff_t sparse_size(thandle_t h) { return static_cast<SparseFile*>(h)->size; }
int sparse_map(thandle_t, void**, toff_t*) { return 0; }
void sparse_unmap(thandle_t, void*, toff_t) {}

}  // namespace

// The tiled picture, its plan, its tiles' decoder, and the copy's header
// and directory.
struct StripCopy::State {
    explicit State(TIFF* t) : tif(t), messages(TIFFFileName(t)) {}
    TIFF* tif;
    TiffMessageCapture messages;
    StripPlan plan;
    BlockGrid grid;
    std::unique_ptr<BlockDecoder> decoder;
    uint64_t tile_row_bytes = 0;
    SparseFile file;
    std::vector<unsigned char> band, coded;  // SGILog's
    // The strip last made, for a read of part of one.
    std::vector<unsigned char> strip;
    uint64_t strip_number = UINT64_MAX;
    uint64_t strips_made = 0;
};

StripCopy::StripCopy() = default;
StripCopy::~StripCopy() = default;

size_t StripCopy::size() const { return state_ ? state_->file.size : 0; }
uint64_t StripCopy::strips_made() const { return state_ ? state_->strips_made : 0; }
uint64_t StripCopy::tile_reads() const { return state_ && state_->decoder ? state_->decoder->raw_reads() : 0; }
uint64_t StripCopy::tile_decodes() const { return state_ && state_->decoder ? state_->decoder->decodes() : 0; }

bool StripCopy::open(TIFF* tif, std::string& why) {
    state_ = std::make_unique<State>(tif);
    State& c = *state_;
    StripPlan& p = c.plan;
    if (!plan_strips(tif, p, why)) return false;
    // A copy past classic TIFF's 4 GiB is a BigTIFF (its directory's room
    // counted generously).
    const bool big = p.bytes > (uint64_t{1} << 32) - (uint64_t{1} << 28);
    TIFF* out = TIFFClientOpen("strip copy", big ? "w8" : "w", &c.file, sparse_read, sparse_write, sparse_seek,
                               sparse_close, sparse_size, sparse_map, sparse_unmap);
    if (!out) {
        why = std::string("no strip copy can be made: ") + std::strerror(errno);
        return false;
    }
    // Uncoded, but for SGILog, whose values the library reads only through
    // its decoder: the copy costs no coding and no decoding again.
    bool ok = copy_layout_fields(tif, out) &&
              TIFFSetField(out, TIFFTAG_COMPRESSION, p.log.coded() ? p.compression : COMPRESSION_NONE) &&
              TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, std::min(p.tile_down, p.h));
    if (!ok) why = "its fields cannot be copied: " + c.messages.first_error();
    // The decoder's raw values: only now, as the data format changes the
    // fields the copy took.
    if (ok && p.log.coded() && !TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, p.log.data_format())) {
        why = "its SGILog values cannot be read raw: " + c.messages.first_error();
        ok = false;
    }
    // Each strip's place and size; its bytes are made when read.
    static unsigned char nothing = 0;
    for (uint64_t k = 0; ok && k < p.bands * p.planes; ++k) {
        c.file.skipping = true;
        const auto n = static_cast<tmsize_t>(p.strip_bytes(k % p.bands));
        ok = TIFFWriteRawStrip(out, static_cast<uint32_t>(k), &nothing, n) == n;
        c.file.skipping = false;
        if (!ok) why = "its strip copy cannot be written: " + c.messages.first_error();
    }
    TIFFClose(out);  // writes the directory
    // The strips one after another from the header's end, each of its own
    // size: a place in the copy is then a place in one strip (read()).
    bool adjoining = c.file.strip_at.size() == p.bands * p.planes;
    for (size_t k = 0, at = c.file.head.size(); adjoining && k < c.file.strip_at.size(); ++k) {
        adjoining = c.file.strip_at[k] == at;
        at += static_cast<size_t>(p.strip_bytes(k % p.bands));
        if (k + 1 == c.file.strip_at.size()) adjoining = adjoining && at == c.file.strips_end;
    }
    if (ok && (c.file.failed || !c.messages.first_error().empty() || !adjoining)) {
        why = "its strip copy cannot be written: " + c.messages.first_error();
        ok = false;
    }
    if (!ok) return false;
    // The tiles as they decode, SGILog's to its raw values.
    if (!c.grid.read(tif, p.w, p.h, p.planes, 0, why)) return false;
    c.tile_row_bytes = (c.grid.across() / p.u.across * p.u.bits + 7) / 8;
    if (c.grid.per_plane() != p.bands * c.grid.blocks_across() ||
        c.tile_row_bytes * (c.grid.down() / p.u.down) > static_cast<uint64_t>(c.grid.largest())) {
        why = "tiles that do not hold whole rows of its subsampling blocks";
        return false;
    }
    c.decoder = std::make_unique<BlockDecoder>(tif, c.grid, c.messages);
    if (!c.decoder->hold(why)) return false;
    try {
        if (p.log.coded()) c.band.resize(static_cast<size_t>(p.row_bytes * (c.grid.down() / p.u.down)));
    } catch (const std::bad_alloc&) {
        why = "no memory for a row of tiles";
        return false;
    }
    return true;
}

bool StripCopy::make_strip(uint64_t k, unsigned char* to, std::string& why) {
    State& c = *state_;
    const StripPlan& p = c.plan;
    const uint64_t units_down = p.units_down(k % p.bands);
    ++c.strips_made;
    unsigned char* rows = p.log.coded() ? c.band.data() : to;
    if (p.u.bits % 8 != 0) std::memset(rows, 0, static_cast<size_t>(units_down * p.row_bytes));
    const uint64_t first = k * c.grid.blocks_across();
    for (uint64_t i = first; i < first + c.grid.blocks_across(); ++i) {
        const Block b = c.grid.block(i);
        const auto bytes = static_cast<uint64_t>(std::max<tmsize_t>(b.bytes, 0));
        if (!c.decoder->decode(b, Shown{bytes, 1, bytes * 8}, why)) return false;
        const uint64_t units = (b.cols - 1) / p.u.across + 1;
        for (uint64_t r = 0; r < units_down; ++r)
            copy_bits(c.decoder->data() + r * c.tile_row_bytes, rows + r * p.row_bytes, b.left / p.u.across * p.u.bits,
                      units * p.u.bits);
    }
    if (p.log.coded()) {
        c.coded.clear();
        for (uint64_t r = 0; r < units_down; ++r) p.log.code(c.band.data() + r * p.row_bytes, p.w, c.coded);
        if (c.coded.size() != p.strip_bytes(k % p.bands)) {
            why = "its SGILog values cannot be coded again";
            return false;
        }
        std::memcpy(to, c.coded.data(), c.coded.size());
    }
    return true;
}

bool StripCopy::read(size_t at, unsigned char* to, size_t n, std::string& why) {
    State& c = *state_;
    const SparseFile& f = c.file;
    if (at > f.size || n > f.size - at) {
        why = "a read past its strip copy's end";
        return false;
    }
    while (n > 0) {
        size_t k = 0;
        if (at < f.head.size()) {
            k = std::min(n, f.head.size() - at);
            std::memcpy(to, f.head.data() + at, k);
        } else if (at >= f.strips_end) {
            k = std::min(n, f.tail.size() - (at - f.strips_end));
            std::memcpy(to, f.tail.data() + (at - f.strips_end), k);
        } else {
            // open() saw the strips lie one after another from the header's end
            const auto s = static_cast<uint64_t>(std::upper_bound(f.strip_at.begin(), f.strip_at.end(), at) -
                                                 f.strip_at.begin() - 1);
            const size_t start = f.strip_at[s];
            const auto bytes = static_cast<size_t>(c.plan.strip_bytes(s % c.plan.bands));
            const size_t within = at - start;
            k = std::min(n, bytes - within);
            if (within == 0 && k == bytes) {  // a whole strip, made where it is wanted
                if (!make_strip(s, to, why)) return false;
            } else {
                if (c.strip_number != s) {
                    c.strip_number = UINT64_MAX;
                    try {
                        c.strip.resize(bytes);
                    } catch (const std::bad_alloc&) {
                        why = "no memory for a strip of its strip copy";
                        return false;
                    }
                    if (!make_strip(s, c.strip.data(), why)) return false;
                    c.strip_number = s;
                }
                std::memcpy(to, c.strip.data() + within, k);
            }
        }
        if (k == 0) {
            why = "a read of its strip copy that finds no bytes";
            return false;
        }
        at += k;
        to += k;
        n -= k;
    }
    return true;
}

void BytesInMemory::release() {
    std::free(data);
    data = nullptr;
    size = capacity = 0;
}

bool tiles_as_strips(TIFF* tif, BytesInMemory& copy, std::string& why) {
    copy.release();
    StripCopy strips;
    if (!strips.open(tif, why)) return false;
    copy.data = static_cast<unsigned char*>(std::malloc(std::max<size_t>(strips.size(), 1)));
    if (!copy.data) {
        why = "no memory for its strip copy";
        return false;
    }
    copy.size = copy.capacity = strips.size();
    if (!strips.read(0, copy.data, copy.size, why)) {
        copy.release();
        return false;
    }
    return true;
}
