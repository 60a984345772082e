// Which pictures are refused as too big for their file: hand-made headers
// of each format, each with data at the least that format's coding could
// pack its pixels into (a picture some encoder could make, which must not
// be refused) and with less, or with its data past the end of the file
// (refused). Pictures that are not refused go on to the library, which may
// still fail on the made-up data; only the refusal is looked at.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pictures/loaded_image.h"
#include "pictures/picture_headers.h"
#include "test_support.h"

#include <FreeImage.h>

namespace {

using Bytes = std::vector<unsigned char>;

void put_be(Bytes& b, uint64_t v, int n) {
    for (int k = n - 1; k >= 0; --k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
void put_le(Bytes& b, uint64_t v, int n) {
    for (int k = 0; k < n; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
void put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void fill(Bytes& b, uint64_t n, unsigned char v = 0) { b.insert(b.end(), n, v); }
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

void png_chunk(Bytes& b, const std::string& type, const Bytes& data) {
    put_be(b, data.size(), 4);
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    b.insert(b.end(), body.begin(), body.end());
    put_be(b, crc32(0, body.data(), static_cast<uInt>(body.size())), 4);
}

// A PNG of the given header with `data` bytes of image data.
Bytes png(uint32_t w, uint32_t h, int depth, int colour, uint64_t data) {
    Bytes b;
    put(b, "\x89PNG\r\n\x1a\n");
    Bytes ihdr;
    put_be(ihdr, w, 4);
    put_be(ihdr, h, 4);
    for (int v : {depth, colour, 0, 0, 0}) ihdr.push_back(static_cast<unsigned char>(v));
    png_chunk(b, "IHDR", ihdr);
    Bytes idat{0x78, 0x9c};
    fill(idat, data - 2);
    png_chunk(b, "IDAT", idat);
    png_chunk(b, "IEND", {});
    return b;
}

// A GIF of one w x h image whose LZW data has `data` bytes.
Bytes gif(uint32_t w, uint32_t h, uint64_t data) {
    Bytes b;
    put(b, "GIF89a");
    put_le(b, w, 2);
    put_le(b, h, 2);
    put_le(b, 0x80, 1);  // a global table of 2 colours
    put_le(b, 0, 2);
    fill(b, 6, 0x80);
    b.push_back(0x2c);
    put_le(b, 0, 4);
    put_le(b, w, 2);
    put_le(b, h, 2);
    b.push_back(0);
    b.push_back(2);  // the least code size
    for (uint64_t left = data; left;) {
        uint64_t n = left < 255 ? left : 255;
        b.push_back(static_cast<unsigned char>(n));
        fill(b, n, 0x55);
        left -= n;
    }
    b.push_back(0);
    b.push_back(0x3b);
    return b;
}

// A little-endian grey TIFF of one strip at `offset` of `count` bytes,
// the file `length` bytes long: zeros, or `strip` at the offset.
Bytes tiff(uint32_t w, uint32_t h, uint16_t compression, uint32_t offset, uint32_t count, uint64_t length,
           const Bytes& strip = {}) {
    Bytes b;
    put(b, std::string("II*\0", 4));
    put_le(b, 8, 4);
    const uint32_t tags[][3] = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, compression}, {262, 3, 1},
                                {273, 4, offset}, {277, 3, 1}, {278, 4, h}, {279, 4, count}};
    put_le(b, 9, 2);
    for (const auto& t : tags) {
        put_le(b, t[0], 2);
        put_le(b, t[1], 2);
        put_le(b, 1, 4);
        put_le(b, t[2], 4);
    }
    put_le(b, 0, 4);
    if (!strip.empty()) {
        fill(b, offset - b.size());
        b.insert(b.end(), strip.begin(), strip.end());
    }
    fill(b, length - b.size());
    return b;
}

// A little-endian grey TIFF of w x h pixels in strips of `rows` rows, each
// strip's bytes there (a ramp) one after the other, its arrays of places
// and counts after them, as tifffile writes it with `rowsperstrip`. With
// `shared`, a picture one pixel wide of one row a strip whose every strip
// is the file's byte 1: its places and counts are one array of SHORTs, 1
// each (2 bytes a strip).
Bytes tiff_in_strips(uint32_t w, uint32_t h, uint32_t rows, bool shared = false) {
    const uint32_t strips = (h + rows - 1) / rows;
    Bytes b;
    put(b, std::string("II*\0", 4));
    put_le(b, 0, 4);  // the directory's place, once known
    uint32_t type = 3, offsets_at = static_cast<uint32_t>(b.size()), counts_at = offsets_at;
    if (shared) {
        for (uint32_t k = 0; k < strips; ++k) put_le(b, 1, 2);
    } else {
        type = 4;
        std::vector<uint32_t> offsets, counts;
        for (uint32_t k = 0; k < strips; ++k) {
            offsets.push_back(static_cast<uint32_t>(b.size()));
            counts.push_back(w * std::min(rows, h - k * rows));
            for (uint32_t i = 0; i < counts.back(); ++i) b.push_back(static_cast<unsigned char>(k + i));
        }
        // One value is in its entry itself.
        auto array = [&](const std::vector<uint32_t>& values) {
            if (strips == 1) return values[0];
            const auto at = static_cast<uint32_t>(b.size());
            for (uint32_t v : values) put_le(b, v, 4);
            return at;
        };
        offsets_at = array(offsets);
        counts_at = array(counts);
    }
    const auto directory = static_cast<uint32_t>(b.size());
    for (int k = 0; k < 4; ++k) b[4 + k] = static_cast<unsigned char>(directory >> (8 * k));
    const uint32_t tags[][4] = {{256, 4, 1, w},       {257, 4, 1, h},         {258, 3, 1, 8},
                                {259, 3, 1, 1},       {262, 3, 1, 1},         {273, type, strips, offsets_at},
                                {277, 3, 1, 1},       {278, 4, 1, rows},      {279, type, strips, counts_at}};
    put_le(b, 9, 2);
    for (const auto& t : tags) {
        put_le(b, t[0], 2);
        put_le(b, t[1], 2);
        put_le(b, t[2], 4);
        put_le(b, t[3], 4);
    }
    put_le(b, 0, 4);
    return b;
}

// The start of a JPEG strip: its frame header (marker `sof`) of one
// component, w x h.
Bytes jpeg_frame(int sof, uint32_t w, uint32_t h) {
    Bytes b{0xff, 0xd8, 0xff, static_cast<unsigned char>(sof), 0, 11, 8};
    put_be(b, h, 2);
    put_be(b, w, 2);
    b.insert(b.end(), {1, 1, 0x11, 0});
    return b;
}

// A Zstandard frame of `n` bytes of one value in run-length blocks, the
// tightest any encoder can make: 4 bytes for each 128 KiB.
Bytes zstd_runs(uint64_t n) {
    Bytes b{0x28, 0xb5, 0x2f, 0xfd, 0, 0x38};  // no content size; a window of 128 KiB
    for (uint64_t left = n; left;) {
        uint64_t k = left < 131072 ? left : 131072;
        left -= k;
        put_le(b, (k << 3) | (1 << 1) | (left == 0), 3);
        b.push_back(0xff);
    }
    return b;
}

// A picture of one colour, 8000 x 8000 in one strip (as `tiffcp -r 8000`
// makes it), coded by libtiff: RGB or grey bytes, or float luminance for
// SGILog.
Bytes one_colour_tiff(const std::string& path, uint16_t compression, uint16_t samples) {
    const uint32_t side = 8000;
    bool log = compression == COMPRESSION_SGILOG;
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, log ? 32 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, log ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    uint16_t photometric = log ? PHOTOMETRIC_LOGL : samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (log) TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, side);
    std::vector<float> luminance(side, 0.5f);
    const unsigned char orange[3] = {255, 165, 0};
    Bytes row(side * samples);
    for (size_t i = 0; i < row.size(); ++i) row[i] = orange[i % samples];
    void* data = log ? static_cast<void*>(luminance.data()) : static_cast<void*>(row.data());
    bool ok = true;
    for (uint32_t y = 0; y < side; ++y) ok &= TIFFWriteScanline(t, data, y, 0) >= 0;
    TIFFClose(t);
    std::string text = ok ? file_text(path) : std::string();
    std::remove(path.c_str());
    return Bytes(text.begin(), text.end());
}

// A 24-bit BMP of w x h whose pixels start at `offset`, `data` bytes of them.
Bytes bmp(int32_t w, int32_t h, uint32_t compression, uint32_t bits, uint32_t offset, uint64_t data) {
    Bytes b;
    put(b, "BM");
    put_le(b, 0, 4);
    put_le(b, 0, 4);
    put_le(b, offset, 4);
    put_le(b, 40, 4);
    put_le(b, static_cast<uint32_t>(w), 4);
    put_le(b, static_cast<uint32_t>(h), 4);
    put_le(b, 1, 2);
    put_le(b, bits, 2);
    put_le(b, compression, 4);
    fill(b, 20);
    fill(b, data);
    return b;
}

// An 8-bit grey Targa, plain (type 3) or run-length (type 11).
Bytes targa(uint32_t w, uint32_t h, int type, uint64_t data) {
    Bytes b{0, 0, static_cast<unsigned char>(type)};
    fill(b, 9);
    put_le(b, w, 2);
    put_le(b, h, 2);
    b.push_back(8);
    b.push_back(0);
    fill(b, data);
    return b;
}

// A progressive JPEG of one frame (`sampling` per component), the first DC
// scan followed by `data` bytes. An APP1 segment before the frame holds a
// frame marker of its own, which is not the picture's.
Bytes jpeg(uint32_t w, uint32_t h, std::vector<int> sampling, uint64_t data) {
    Bytes b{0xff, 0xd8, 0xff, 0xe1};
    Bytes decoy{0xff, 0xc0, 0, 17, 8, 0xff, 0xff, 0xff, 0xff, 1, 1, 0x11, 0};
    put_be(b, 2 + decoy.size(), 2);
    b.insert(b.end(), decoy.begin(), decoy.end());
    b.insert(b.end(), {0xff, 0xdb, 0, 67, 0});
    fill(b, 64, 1);
    b.insert(b.end(), {0xff, 0xc2});
    put_be(b, 8 + 3 * sampling.size(), 2);
    b.push_back(8);
    put_be(b, h, 2);
    put_be(b, w, 2);
    b.push_back(static_cast<unsigned char>(sampling.size()));
    for (size_t k = 0; k < sampling.size(); ++k)
        b.insert(b.end(), {static_cast<unsigned char>(k + 1), static_cast<unsigned char>(sampling[k]), 0});
    b.insert(b.end(), {0xff, 0xc4, 0, 20, 0, 1});
    fill(b, 16);
    b.insert(b.end(), {0xff, 0xda});
    put_be(b, 6 + 2 * sampling.size(), 2);
    b.push_back(static_cast<unsigned char>(sampling.size()));
    for (size_t k = 0; k < sampling.size(); ++k) b.insert(b.end(), {static_cast<unsigned char>(k + 1), 0});
    b.insert(b.end(), {0, 0, 0});
    fill(b, data);
    b.insert(b.end(), {0xff, 0xd9});
    return b;
}

// A PSD of 3 8-bit channels, plain, whose image resources section declares
// `resources` bytes.
Bytes psd(uint32_t w, uint32_t h, uint32_t resources, uint64_t length) {
    Bytes b;
    put(b, "8BPS");
    put_be(b, 1, 2);
    fill(b, 6);
    put_be(b, 3, 2);
    put_be(b, h, 4);
    put_be(b, w, 4);
    put_be(b, 8, 2);
    put_be(b, 3, 2);
    put_be(b, 0, 4);
    put_be(b, resources, 4);
    fill(b, length - b.size());
    return b;
}

// An SGI of one run-length 8-bit channel, every row at `start`.
Bytes sgi(uint32_t w, uint32_t h, uint32_t start, uint32_t row_length, uint64_t length) {
    Bytes b;
    put_be(b, 474, 2);
    b.push_back(1);
    b.push_back(1);
    put_be(b, 2, 2);
    put_be(b, w, 2);
    put_be(b, h, 2);
    put_be(b, 1, 2);
    fill(b, 500);
    for (uint32_t y = 0; y < h; ++y) put_be(b, start, 4);
    for (uint32_t y = 0; y < h; ++y) put_be(b, row_length, 4);
    fill(b, length - b.size());
    return b;
}

// A DXT1 DDS of w x h with `data` bytes of blocks.
Bytes dds(uint32_t w, uint32_t h, uint64_t data) {
    Bytes b;
    put(b, "DDS ");
    for (uint32_t v : {124u, 0x1007u, h, w, 0u, 0u, 0u}) put_le(b, v, 4);
    fill(b, 44);
    put_le(b, 32, 4);
    put_le(b, 4, 4);
    put(b, "DXT1");
    fill(b, 40);
    fill(b, data);
    return b;
}

Bytes pgm(uint32_t w, uint32_t h, uint64_t data) {
    Bytes b;
    put(b, "P5\n# grey\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
    fill(b, data);
    return b;
}

struct Case {
    const char* what;
    const char* name;  // the file's name (its extension tells some formats)
    Bytes bytes;
    bool refused;
};

class DeclaredSize : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zq_declared_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    // Whether zq's header reader lets a TIFF of these bytes be decoded, its
    // memory aside (for pictures too big to decode here only to see that).
    static bool tiff_fits(const Bytes& b) {
        MemoryPictureBytes bytes(b.data(), b.size());
        PictureDeclaration d = read_picture_declaration(FIF_TIFF, bytes);
        return d.read && declaration_fits(d, b.size(), UINT64_MAX);
    }
    // Whether load_image_file refuses the bytes as too big for their file.
    bool refused(const Case& c) {
        std::string path = dir_ + "/" + c.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        int32_t code = 0;
        LoadedImage image = load_image_file(path.c_str(), &code);
        release_loaded_image(image);
        std::remove(path.c_str());
        return code == kRefusedSize;
    }
    std::string dir_;
};

TEST_F(DeclaredSize, RefusedOnlyWhenNoEncoderCouldHaveMadeIt) {
    // 1-bit grey PNG of 8000 x 8000: 8000 rows of a filter byte and 1000
    // bytes, deflated at most 1032 to 1.
    const uint64_t png_raw = 8000ull * 1001;
    // 4000 x 4000 GIF: 16 million LZW symbols, at most 4096 in 12 bits.
    const uint64_t gif_least = ceil_div(16000000ull * 12, 4096 * 8);
    // Run-length Targa: a packet of a count and a pixel for 128 pixels.
    const uint64_t tga_least = 4000ull * 4000 / 128 * 2;
    // Progressive 4:2:0 JPEG of 4000 x 4000: a bit for each of the 500 x 500
    // full-resolution blocks in the first DC scan.
    const uint64_t jpeg_least = 500ull * 500 / 8;
    const uint32_t deflated = static_cast<uint32_t>(ceil_div(1000000, 1032));
    // TIFF codings on grey 1000 x 1000 strips: a million bytes, pixels and
    // samples.
    const uint64_t pixels = 1000000;
    auto strip = [](uint16_t compression, uint64_t count, const Bytes& data = {}) {
        return tiff(1000, 1000, compression, 200, static_cast<uint32_t>(count), 200 + count, data);
    };
    // Old-style JPEG: a bit a block, wherever it lies in the file.
    const uint64_t ojpeg_least = ceil_div(pixels / 64, 8);
    // Grey 4096 x 4096 costs 80 MB with its 32-bit copy, past the fallback's
    // floor: a file of a 4096th of that may declare it.
    const uint64_t fallback_least = 4096ull * 4096 * 5 / 4096;
    const std::vector<Case> cases = {
        {"PNG at deflate's tightest", "a.png", png(8000, 8000, 1, 0, ceil_div(png_raw, 1032)), false},
        {"PNG in half of that", "a.png", png(8000, 8000, 1, 0, png_raw / 1032 / 2), true},
        {"GIF at LZW's tightest", "a.gif", gif(4000, 4000, gif_least), false},
        {"GIF in half of that", "a.gif", gif(4000, 4000, gif_least / 2), true},
        {"deflated TIFF strip at the tightest", "a.tif", tiff(1000, 1000, 8, 200, deflated, 200 + deflated), false},
        {"deflated TIFF strip of less", "a.tif", tiff(1000, 1000, 8, 200, deflated / 2, 200 + deflated), true},
        {"TIFF strip past the end", "a.tif", tiff(100, 100, 1, 200, 10000, 10199), true},
        {"plain TIFF strip short of its rows", "a.tif", tiff(100, 100, 1, 200, 9999, 10199), true},
        {"plain BMP of every row", "a.bmp", bmp(1000, 1000, 0, 24, 54, 3000000), false},
        {"plain BMP a row short", "a.bmp", bmp(1000, 1000, 0, 24, 54, 2997000), true},
        {"top-down BMP a row short", "a.bmp", bmp(1000, -1000, 0, 24, 54, 2997000), true},
        {"run-length BMP of an end code alone", "a.bmp", bmp(4000, 4000, 1, 8, 54, 2), false},
        {"run-length BMP whose pixels start past the end", "a.bmp", bmp(100, 100, 1, 8, 1 << 20, 100), true},
        {"run-length Targa at the tightest", "a.tga", targa(4000, 4000, 11, tga_least), false},
        {"run-length Targa in half of that", "a.tga", targa(4000, 4000, 11, tga_least / 2), true},
        {"plain Targa a byte short", "a.tga", targa(100, 100, 3, 9999), true},
        {"progressive JPEG at a bit a block", "a.jpg", jpeg(4000, 4000, {0x22, 0x11, 0x11}, jpeg_least), false},
        {"progressive JPEG in half of that", "a.jpg", jpeg(4000, 4000, {0x22, 0x11, 0x11}, jpeg_least / 2), true},
        {"PSD whose resources run past the end", "a.psd", psd(100, 100, 1 << 20, 30100), true},
        {"run-length SGI rows past the end", "a.sgi", sgi(100, 100, 2000, 10, 1500), true},
        {"run-length SGI rows too short for their pixels", "a.sgi", sgi(1000, 10, 700, 2, 1500), true},
        {"run-length SGI rows sharing their bytes", "a.sgi", sgi(1000, 10, 600, 17, 617), false},
        {"DXT1 DDS of every block", "a.dds", dds(256, 256, 64 * 64 * 8), false},
        {"DXT1 DDS a block short", "a.dds", dds(256, 256, 64 * 64 * 8 - 8), true},
        {"PGM of every byte", "a.pgm", pgm(100, 100, 10000), false},
        {"PGM a byte short", "a.pgm", pgm(100, 100, 9999), true},
    };
    for (const Case& c : cases) EXPECT_EQ(refused(c), c.refused) << c.what;

    // Each TIFF coding's own bound, as zq's header reader finds it (the
    // memory aside: these are refused for their coding alone).
    struct TiffCase {
        std::string what;
        Bytes bytes;
        bool fits;
    };
    std::vector<TiffCase> tiffs = {
        // PixarLog deflates 16-bit samples, whatever the file declares.
        {"PixarLog at deflate's tightest on 16-bit samples", strip(COMPRESSION_PIXARLOG, ceil_div(2 * pixels, 1032)),
         true},
        {"PixarLog at deflate's tightest on its 8-bit samples", strip(COMPRESSION_PIXARLOG, ceil_div(pixels, 1032)),
         false},
        {"PixarLog of 20000 x 20000 in 210 bytes", tiff(20000, 20000, COMPRESSION_PIXARLOG, 200, 10, 210), false},
        // 128 KiB for a run-length block of 4 bytes.
        {"ZSTD at its tightest", strip(COMPRESSION_ZSTD, ceil_div(pixels, 32768)), true},
        {"ZSTD in half of that", strip(COMPRESSION_ZSTD, pixels / 32768 / 2), false},
        {"ZSTD of 40000 x 40000 in 210 bytes", tiff(40000, 40000, COMPRESSION_ZSTD, 200, 10, 210), false},
        // 273 bytes for 14 range-coded decisions of 0.022 bits at least.
        {"LZMA at its tightest", strip(COMPRESSION_LZMA, ceil_div(pixels, 7090)), true},
        {"LZMA in half of that", strip(COMPRESSION_LZMA, pixels / 7090 / 2), false},
        {"LZMA of 40000 x 40000 in 210 bytes", tiff(40000, 40000, COMPRESSION_LZMA, 200, 10, 210), false},
        // 63 pixels for a run byte.
        {"ThunderScan at its tightest", strip(COMPRESSION_THUNDERSCAN, ceil_div(pixels, 63)), true},
        {"ThunderScan in half of that", strip(COMPRESSION_THUNDERSCAN, pixels / 63 / 2), false},
        // Two byte planes, each byte repeated at most 129 times by 2 bytes.
        {"SGILog at its tightest", strip(COMPRESSION_SGILOG, ceil_div(4 * pixels, 129)), true},
        {"SGILog24 in half of that", strip(COMPRESSION_SGILOG24, 4 * pixels / 129 / 2), false},
        // A bit a block when Huffman coded, no bound when arithmetic coded.
        {"JPEG strip of a Huffman-coded frame in 30 bytes", strip(COMPRESSION_JPEG, 30, jpeg_frame(0xc0, 1000, 1000)),
         false},
        {"JPEG strip of an arithmetic-coded frame in 30 bytes",
         strip(COMPRESSION_JPEG, 30, jpeg_frame(0xc9, 1000, 1000)), true},
        {"old-style JPEG of a bit a block", tiff(1000, 1000, COMPRESSION_OJPEG, 200, 10, ojpeg_least), true},
        {"old-style JPEG in half of that", tiff(1000, 1000, COMPRESSION_OJPEG, 200, 10, ojpeg_least / 2), false},
        // The fax codes bound nothing, not even by the fallback.
        {"G4 of 4000 x 4000 in 210 bytes", tiff(4000, 4000, COMPRESSION_CCITTFAX4, 200, 10, 210), true},
        {"JBIG of 4000 x 4000 in 210 bytes", tiff(4000, 4000, COMPRESSION_JBIG, 200, 10, 210), true},
        {"unknown coding of 20000 x 20000 in 210 bytes", tiff(20000, 20000, 34712, 200, 10, 210), false},
    };
    // Codings with no bound worth the name, and one zq does not know (JPEG
    // 2000, which this libtiff does not decode), take the fallback.
    for (int coding : {COMPRESSION_NEXT, COMPRESSION_LERC, COMPRESSION_WEBP, 34712}) {
        std::string name = "coding " + std::to_string(coding);
        auto c = static_cast<uint16_t>(coding);
        tiffs.push_back({name + " at the fallback's limit", tiff(4096, 4096, c, 200, 10, fallback_least), true});
        tiffs.push_back({name + " a byte short of it", tiff(4096, 4096, c, 200, 10, fallback_least - 1), false});
    }
    // Pictures of one colour 8000 x 8000 as libtiff codes them in one strip
    // (as `tiffcp -r 8000` does), and ZSTD's tightest, keep opening.
    const Bytes runs = zstd_runs(8000ull * 8000);
    const std::string made = dir_ + "/made.tif";
    tiffs.push_back({"one-colour ZSTD", one_colour_tiff(made, COMPRESSION_ZSTD, 3), true});
    tiffs.push_back({"one-colour LZMA", one_colour_tiff(made, COMPRESSION_LZMA, 3), true});
    tiffs.push_back({"one-colour deflate", one_colour_tiff(made, COMPRESSION_ADOBE_DEFLATE, 3), true});
    tiffs.push_back({"one-colour PixarLog", one_colour_tiff(made, COMPRESSION_PIXARLOG, 1), true});
    tiffs.push_back({"one-colour SGILog", one_colour_tiff(made, COMPRESSION_SGILOG, 1), true});
    const auto runs_size = static_cast<uint32_t>(runs.size());
    tiffs.push_back({"one-colour ZSTD in run-length blocks",
                     tiff(8000, 8000, COMPRESSION_ZSTD, 200, runs_size, 200 + runs_size, runs), true});
    for (const TiffCase& c : tiffs)
        EXPECT_EQ(tiff_fits(c.bytes), c.fits) << c.what << ", " << c.bytes.size() << " bytes";
}

// A picture's cost follows the blocks its file holds as well as its
// pixels: each strip is read, decoded and checked apart, some 4
// microseconds of processor time and 35 bytes held a strip (a 1 x
// 1,000,000 grey TIFF of one row a strip, 9 MB, costs 4 to 5 seconds to
// open, bench/run.sh). Its bound credits each strip its file holds three
// to six times that beside its pixels' bound, and it is not refused by its
// header; a quarter of that picture shows it as well. The same picture in
// one strip (libtiff reads it in pieces of 8 KB) is credited the pieces,
// and strips whose places and counts share 2 bytes each no more than a
// strip for every 4 bytes of their file.
TEST_F(DeclaredSize, TimeBoundCreditsTheBlocksTheFileHolds) {
    struct BlocksCase {
        const char* what;
        Bytes bytes;
        uint64_t blocks;  // counted as the file's own
    };
    constexpr uint64_t kStripMicroseconds = 4, kStripBytes = 35;
    const uint32_t tall = 250000;
    const DecodeBounds pixels_alone = decode_bounds(decoded_bytes(1, tall, 8, false), 0);
    const Bytes shared = tiff_in_strips(1, tall, 1, true);
    const std::vector<BlocksCase> cases = {
        {"250,000 strips of a row", tiff_in_strips(1, tall, 1), tall},
        {"the same picture in one strip", tiff_in_strips(1, tall, tall), 31},
        {"250,000 strips sharing one array of places and counts", shared, shared.size() / 4},
    };
    for (const BlocksCase& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPictureBytes bytes(c.bytes.data(), c.bytes.size());
        const PictureDeclaration d = read_picture_declaration(FIF_TIFF, bytes);
        ASSERT_TRUE(d.read);
        EXPECT_EQ(d.blocks, c.blocks);
        const DecodeBounds b = decode_bounds(d.decoded, d.blocks);
        // The bound counts whole seconds.
        ASSERT_GE(b.seconds, pixels_alone.seconds);
        const uint64_t cost = kStripMicroseconds * c.blocks;
        EXPECT_GE(b.seconds - pixels_alone.seconds, 3 * cost / 1000000);
        EXPECT_LE(b.seconds - pixels_alone.seconds, (6 * cost + 999999) / 1000000);
        ASSERT_GE(b.memory, pixels_alone.memory);
        EXPECT_GE(b.memory - pixels_alone.memory, 3 * kStripBytes * c.blocks);
        EXPECT_LE(b.memory - pixels_alone.memory, 6 * kStripBytes * c.blocks);
    }
    // The picture is not refused for its size, with the machine's memory.
    MemoryPictureBytes bytes(cases[0].bytes.data(), cases[0].bytes.size());
    EXPECT_TRUE(declaration_fits(read_picture_declaration(FIF_TIFF, bytes), cases[0].bytes.size(), half_the_machine_memory()));
}

}  // namespace
