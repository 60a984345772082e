// The conversion of every pixel type the image library loads into the
// 8-bit B, G, R, A layout zq reads.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "pictures/zqpicture/byte_pictures.h"
#include "pictures/zqpicture/picture_pixels.h"
#include "pictures/zqpicture/tiff_pixels.h"

namespace {

// A temporary file holding the bytes (null where none could be made),
// closed, and so gone, with the value.
struct FileOfBytes {
    FILE* f = std::tmpfile();
    explicit FileOfBytes(const std::vector<unsigned char>& bytes) {
        if (f && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::fclose(f);
            f = nullptr;
        }
    }
    ~FileOfBytes() {
        if (f) std::fclose(f);
    }
    FileOfBytes(const FileOfBytes&) = delete;
    FileOfBytes& operator=(const FileOfBytes&) = delete;
};

struct Case {
    const char* what;
    FREE_IMAGE_TYPE type;
    std::vector<double> channels;  // the pixel's channels, in the type's own order
    unsigned char bgra[4];
};

// Writes one pixel of `type` from its channel values.
void store(FIBITMAP* dib, FREE_IMAGE_TYPE type, const std::vector<double>& c) {
    unsigned char* p = FreeImage_GetScanLine(dib, 0);
    auto put = [&](auto v, size_t i) { std::memcpy(p + i * sizeof v, &v, sizeof v); };
    for (size_t i = 0; i < c.size(); ++i) {
        switch (type) {
        case FIT_UINT16:
        case FIT_RGB16:
        case FIT_RGBA16: put(static_cast<uint16_t>(c[i]), i); break;
        case FIT_INT16: put(static_cast<int16_t>(c[i]), i); break;
        case FIT_UINT32: put(static_cast<uint32_t>(c[i]), i); break;
        case FIT_INT32: put(static_cast<int32_t>(c[i]), i); break;
        case FIT_FLOAT:
        case FIT_RGBF:
        case FIT_RGBAF: put(static_cast<float>(c[i]), i); break;
        case FIT_DOUBLE:
        case FIT_COMPLEX: put(c[i], i); break;
        default: break;
        }
    }
}

TEST(PicturePixels, EveryTypeBecomesEightBitChannels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"16-bit grey, full range", FIT_UINT16, {65535}, {255, 255, 255, 255}},
        {"16-bit grey, half", FIT_UINT16, {32768}, {128, 128, 128, 255}},
        {"16-bit grey, black", FIT_UINT16, {0}, {0, 0, 0, 255}},
        {"signed 16-bit, negative is black", FIT_INT16, {-5}, {0, 0, 0, 255}},
        {"signed 16-bit, its maximum is white", FIT_INT16, {32767}, {255, 255, 255, 255}},
        {"32-bit grey, half", FIT_UINT32, {2147483648.0}, {128, 128, 128, 255}},
        {"signed 32-bit, half", FIT_INT32, {1073741824}, {128, 128, 128, 255}},
        {"float grey, half", FIT_FLOAT, {0.5}, {128, 128, 128, 255}},
        {"float grey, brighter than white", FIT_FLOAT, {7.0}, {255, 255, 255, 255}},
        {"float grey, darker than black", FIT_FLOAT, {-1.0}, {0, 0, 0, 255}},
        {"float grey, NaN", FIT_FLOAT, {nan}, {0, 0, 0, 255}},
        {"double grey, a quarter", FIT_DOUBLE, {0.25}, {64, 64, 64, 255}},
        {"complex, its magnitude", FIT_COMPLEX, {0.3, 0.4}, {128, 128, 128, 255}},
        {"16-bit colour", FIT_RGB16, {65535, 32768, 0}, {0, 128, 255, 255}},
        {"16-bit colour and alpha", FIT_RGBA16, {0, 65535, 32768, 16384}, {128, 255, 0, 64}},
        {"float colour, clamped", FIT_RGBF, {1.5, 0.5, -0.5}, {0, 128, 255, 255}},
        {"float colour and alpha", FIT_RGBAF, {0.0, 0.25, 1.0, 0.5}, {255, 64, 0, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FIBITMAP* dib = FreeImage_AllocateT(c.type, 1, 1);
        ASSERT_NE(dib, nullptr);
        store(dib, c.type, c.channels);
        PixelLayout layout;
        ASSERT_TRUE(picture_layout(dib, layout));
        EXPECT_EQ(layout.bytes_per_pixel, 4u);
        EXPECT_EQ(layout.pitch, 4u);
        unsigned char out[4] = {1, 2, 3, 4};
        ASSERT_TRUE(convert_picture(dib, layout, out));
        EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(c.bgra, c.bgra + 4));
        FreeImage_Unload(dib);
    }
}

// 24-bit colour keeps 3 bytes a pixel in rows padded to 4 bytes; a
// palette picture becomes 4 bytes a pixel, its colours looked up; rows stay
// bottom row first.
TEST(PicturePixels, ColourAndPaletteLayouts) {
    FIBITMAP* colour = FreeImage_Allocate(3, 2, 24);
    ASSERT_NE(colour, nullptr);
    FreeImage_GetScanLine(colour, 1)[6] = 9;  // the top row's third pixel, blue
    PixelLayout layout;
    ASSERT_TRUE(picture_layout(colour, layout));
    EXPECT_EQ(layout.bytes_per_pixel, 3u);
    EXPECT_EQ(layout.pitch, 12u);
    std::vector<unsigned char> rows(24, 0xEE);
    ASSERT_TRUE(convert_picture(colour, layout, rows.data()));
    EXPECT_EQ(rows[12 + 6], 9);
    EXPECT_EQ(rows[12 + 9], 0xEE) << "the row's padding is not the picture's";
    FreeImage_Unload(colour);

    FIBITMAP* palette = FreeImage_Allocate(2, 1, 8);
    ASSERT_NE(palette, nullptr);
    RGBQUAD* colours = FreeImage_GetPalette(palette);
    colours[3] = RGBQUAD{10, 20, 30, 0};  // B, G, R
    FreeImage_GetScanLine(palette, 0)[1] = 3;
    ASSERT_TRUE(picture_layout(palette, layout));
    EXPECT_EQ(layout.bytes_per_pixel, 4u);
    EXPECT_EQ(layout.pitch, 8u);
    rows.assign(8, 0);
    ASSERT_TRUE(convert_picture(palette, layout, rows.data()));
    EXPECT_EQ(std::vector<int>(rows.begin() + 4, rows.end()), (std::vector<int>{10, 20, 30, 255}));
    FreeImage_Unload(palette);
}

// BMPs and PNMs read from the file's bytes, each pixel against the values
// its bytes mean: BMP run-length codes (what runs past a row or the
// picture is left out, what ends early is refused), plain BMPs of every
// header and depth (palettes, masks scaled from their full range, alpha),
// PNM samples as the nearest 8-bit step of their maxval, plain PBM bits
// with or without blanks.
struct ByteCase {
    const char* what;
    FREE_IMAGE_FORMAT fif;
    std::vector<unsigned char> file;
    PictureReader reader;
    bool read;                // read_byte_picture's answer
    std::vector<int> pixels;  // B, G, R, A of every pixel, the bottom row first
};

std::vector<unsigned char> bytes_of(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// A BMP of a `header`-byte header, its masks in it (after it, for 40
// bytes), palette entries of R, G, B, and the pixel bytes as stored.
struct Bmp {
    uint32_t header = 40;
    int32_t width = 2, height = 2;  // a negative height: the top row first
    uint16_t bits = 8;
    uint32_t compression = 0;
    std::vector<uint32_t> masks{};
    std::vector<unsigned char> palette{};  // R, G, B an entry
    uint32_t declared = 0;                 // palette entries declared
    std::vector<unsigned char> data{};
    int offset_shift = 0;                  // moves the pixel offset the header gives

    std::vector<unsigned char> bytes() const {
        std::vector<unsigned char> f(14 + header, 0);
        auto le = [&](size_t at, uint32_t v, int n = 4) {
            for (int i = 0; i < n; ++i) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
        };
        const size_t masks_after = header == 40 ? 4 * masks.size() : 0;
        const size_t offset = 14 + header + masks_after + palette.size() / 3 * 4;
        f[0] = 'B';
        f[1] = 'M';
        le(2, static_cast<uint32_t>(offset + data.size()));
        le(10, static_cast<uint32_t>(static_cast<int>(offset) + offset_shift));
        le(14, header);
        le(18, static_cast<uint32_t>(width));
        le(22, static_cast<uint32_t>(height));
        le(26, 1, 2);
        le(28, bits, 2);
        le(30, compression);
        le(34, static_cast<uint32_t>(data.size()));
        le(46, declared);
        for (size_t k = 0; k < masks.size(); ++k) {
            if (header == 40) f.resize(f.size() + 4);
            if (54 + 4 * k < f.size()) le(54 + 4 * k, masks[k]);
        }
        for (size_t k = 0; k + 2 < palette.size(); k += 3)
            f.insert(f.end(), {palette[k + 2], palette[k + 1], palette[k], 0});
        f.insert(f.end(), data.begin(), data.end());
        return f;
    }
};

// A 2 x 2 BMP of run-length codes `codes` (RLE8, or RLE4 with `four`) and
// a palette of two entries: 0 black, 1 (R 10, G 20, B 30); one entry more
// declared than written, with no codes, for a file whose palette is cut.
std::vector<unsigned char> rle(const std::vector<unsigned char>& codes, bool four = false, bool cut = false) {
    Bmp b{.bits = static_cast<uint16_t>(four ? 4 : 8), .compression = four ? 2u : 1u, .palette = {0, 0, 0, 10, 20, 30},
          .declared = cut ? 3u : 2u, .data = codes};
    std::vector<unsigned char> f = b.bytes();
    if (cut) f.resize(f.size() - codes.size() - 4);
    return f;
}

// Colours in the expected pixels: palette entry 1 of the run-length BMPs,
// black and white.
#define C1 30, 20, 10, 255
#define K 0, 0, 0, 255
#define W 255, 255, 255, 255

TEST(PicturePixels, PicturesReadFromTheirBytes) {
    const std::vector<uint32_t> argb = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    const ByteCase cases[] = {
        {"PGM of maxval 2, a sample past it white", FIF_PGMRAW, bytes_of(std::string("P5 3 1 2\n\x01\x03\x00", 12)),
         PictureReader::own, true, {128, 128, 128, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        {"plain PPM of maxval 1000", FIF_PPM, bytes_of("P3\n# c\n1 1\n1000\n500 1 999\n"), PictureReader::own, true,
         {255, 0, 128, 255}},
        {"raw PPM of maxval 1000, cut", FIF_PPMRAW, bytes_of(std::string("P6 1 1 1000\n\x01\xF4\x00", 15)),
         PictureReader::own, false, {}},
        {"plain PGM of maxval 7, cut", FIF_PGM, bytes_of("P2 2 1 7 3"), PictureReader::own, false, {}},
        {"PGM of maxval 0", FIF_PGM, bytes_of("P2 1 1 0 0"), PictureReader::refused, false, {}},
        {"plain PPM of maxval 255, no blank after its last sample", FIF_PPM, bytes_of("P3 2 1 255 1 2 3 4 5 6"),
         PictureReader::own, true, {3, 2, 1, 255, 6, 5, 4, 255}},
        {"PGM of maxval 255: the library's", FIF_PGMRAW, bytes_of("P5 1 1 255\n\x07"), PictureReader::library, false,
         {}},
        {"plain PBM, its bits without blanks (pnmtopnm -plain)", FIF_PBM, bytes_of("P1\n3 2\n010\n110\n"),
         PictureReader::own, true, {K, K, W, W, K, W}},
        {"plain PBM, its bits among blanks and a comment", FIF_PBM, bytes_of("P1 3 2#c\n0 1 0 # c\n1 1\n0"),
         PictureReader::own, true, {K, K, W, W, K, W}},
        {"plain PBM of a bit other than 0 and 1", FIF_PBM, bytes_of("P1 2 1 02"), PictureReader::own, false, {}},
        {"plain PBM, cut", FIF_PBM, bytes_of("P1 2 2 011"), PictureReader::own, false, {}},
        {"raw PBM: the library's", FIF_PBMRAW, bytes_of("P4 1 1 \x80"), PictureReader::library, false, {}},
        {"RLE8: runs past the row and the picture left out", FIF_BMP, rle({200, 1, 0, 2, 250, 250, 5, 1, 0, 0, 0, 1}),
         PictureReader::own, true, {C1, C1, K, K}},
        {"RLE8: an end of line before the end of the bitmap", FIF_BMP,
         rle({1, 1, 0, 0, 0, 3, 1, 0, 1, 0, 0, 0, 0, 1}), PictureReader::own, true, {C1, K, C1, K}},
        {"RLE8: codes that end before the last row", FIF_BMP, rle({2, 1, 0, 0}), PictureReader::own, false, {}},
        {"RLE8: codes that end after the last pixel", FIF_BMP, rle({2, 1, 0, 0, 2, 1}), PictureReader::own, true,
         {C1, C1, C1, C1}},
        {"RLE4: an absolute run cut short", FIF_BMP, rle({0, 3, 0x10}, true), PictureReader::own, false, {}},
        {"RLE4: runs of two entries in turn", FIF_BMP, rle({3, 0x01, 0, 0, 0, 1}, true), PictureReader::own, true,
         {K, C1, K, K}},
        {"a palette cut short", FIF_BMP, rle({}, false, true), PictureReader::refused, false, {}},
        {"124-byte header, 32-bit masks with alpha (ImageMagick's with alpha)", FIF_BMP,
         Bmp{.header = 124, .bits = 32, .compression = 3, .masks = argb,
             .data = {30, 20, 10, 40, 70, 60, 50, 0, 100, 90, 80, 255, 3, 2, 1, 128}}.bytes(),
         PictureReader::own, true, {30, 20, 10, 40, 70, 60, 50, 0, 100, 90, 80, 255, 3, 2, 1, 128}},
        {"108-byte header, 1 bit (ImageMagick's of two colours)", FIF_BMP,
         Bmp{.header = 108, .width = 3, .bits = 1, .masks = argb, .palette = {9, 8, 7, 200, 100, 50}, .declared = 2,
             .data = {0xA0, 0, 0, 0, 0x60, 0, 0, 0}}.bytes(),
         PictureReader::own, true, {50, 100, 200, 255, 7, 8, 9, 255, 50, 100, 200, 255,  //
                                    7, 8, 9, 255, 50, 100, 200, 255, 50, 100, 200, 255}},
        {"124-byte header, 4 bits, a palette of 3 entries (ImageMagick's of few colours)", FIF_BMP,
         Bmp{.header = 124, .width = 3, .bits = 4, .masks = argb, .palette = {1, 2, 3, 4, 5, 6, 7, 8, 9}, .declared = 3,
             .data = {0x20, 0x10, 0, 0, 0x12, 0x00, 0, 0}}.bytes(),
         PictureReader::own, true, {9, 8, 7, 255, 3, 2, 1, 255, 6, 5, 4, 255,  //
                                    6, 5, 4, 255, 9, 8, 7, 255, 3, 2, 1, 255}},
        {"108-byte header, 24 bits (ImageMagick's of grey)", FIF_BMP,
         Bmp{.header = 108, .bits = 24, .masks = argb, .data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}}
             .bytes(),
         PictureReader::own, true, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
        {"56-byte header, 5-6-5 masks, the top row first", FIF_BMP,
         Bmp{.header = 56, .height = -2, .bits = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F, 0},
             .data = {0x00, 0xF8, 0xE0, 0x07, 0x03, 0x84, 0x41, 0x08}}.bytes(),
         PictureReader::own, true, {25, 130, 132, 255, 8, 8, 8, 255, 0, 0, 255, 255, 0, 255, 0, 255}},
        {"40-byte header, 16 bits 5-5-5 (the library truncates them)", FIF_BMP,
         Bmp{.height = 1, .bits = 16, .data = {0xFF, 0x7F, 0x7E, 0x40}}.bytes(), PictureReader::own, true,
         {255, 255, 255, 255, 247, 25, 132, 255}},
        {"40-byte header, 32-bit masks of 10 bits, no alpha", FIF_BMP,
         Bmp{.height = 1, .bits = 32, .compression = 3, .masks = {0x3FF00000, 0xFFC00, 0x3FF},
             .data = {0xAA, 0x56, 0xF5, 0xFF, 0x01, 0x00, 0x08, 0xC0}}.bytes(),
         PictureReader::own, true, {170, 85, 255, 255, 0, 128, 0, 255}},
        {"52-byte header, 32-bit masks, blue the high byte", FIF_BMP,
         Bmp{.header = 52, .height = 1, .bits = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF0000},
             .data = {1, 2, 3, 4, 5, 6, 7, 8}}.bytes(),
         PictureReader::own, true, {3, 2, 1, 255, 7, 6, 5, 255}},
        {"40-byte header, 32 bits, a fourth byte 0 throughout: unused", FIF_BMP,
         Bmp{.height = 1, .bits = 32, .data = {1, 2, 3, 0, 4, 5, 6, 0}}.bytes(), PictureReader::own, true,
         {1, 2, 3, 255, 4, 5, 6, 255}},
        {"40-byte header, 32 bits, a fourth byte of alphas", FIF_BMP,
         Bmp{.height = 1, .bits = 32, .data = {1, 2, 3, 0, 4, 5, 6, 77}}.bytes(), PictureReader::own, true,
         {1, 2, 3, 0, 4, 5, 6, 77}},
        {"124-byte header, 32 bits: the fourth byte unused", FIF_BMP,
         Bmp{.header = 124, .height = 1, .bits = 32, .masks = argb, .data = {1, 2, 3, 9, 4, 5, 6, 0}}.bytes(),
         PictureReader::own, true, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"a last row without its padding", FIF_BMP,
         Bmp{.header = 108, .width = 1, .bits = 8, .masks = argb, .palette = {1, 2, 3, 4, 5, 6}, .declared = 2,
             .data = {1, 0, 0, 0, 0}}.bytes(),
         PictureReader::own, true, {6, 5, 4, 255, 3, 2, 1, 255}},
        {"pixels that end in the last row", FIF_BMP,
         Bmp{.header = 124, .bits = 24, .masks = argb, .data = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9}}.bytes(),
         PictureReader::own, false, {}},
        {"a palette index past the palette", FIF_BMP,
         Bmp{.width = 1, .height = 1, .bits = 8, .palette = {1, 2, 3, 4, 5, 6}, .declared = 2, .data = {2, 0, 0, 0}}
             .bytes(),
         PictureReader::own, false, {}},
        {"a colour mask not one run of bits", FIF_BMP,
         Bmp{.header = 56, .bits = 16, .compression = 3, .masks = {0xF00F, 0x7E0, 0x1F, 0}, .data = {}}.bytes(),
         PictureReader::refused, false, {}},
        {"a colour mask past the pixel", FIF_BMP,
         Bmp{.header = 56, .bits = 16, .compression = 3, .masks = {0x1F0000, 0x7E0, 0x1F, 0}, .data = {}}.bytes(),
         PictureReader::refused, false, {}},
        {"masks at 24 bits a pixel", FIF_BMP,
         Bmp{.header = 108, .bits = 24, .compression = 3, .masks = argb, .data = {}}.bytes(), PictureReader::refused,
         false, {}},
        {"a pixel offset within the headers", FIF_BMP,
         Bmp{.header = 124, .bits = 24, .masks = argb, .data = {}, .offset_shift = -60}.bytes(),
         PictureReader::refused, false, {}},
        {"40-byte header, 24 bits: the library's", FIF_BMP, Bmp{.bits = 24, .data = {}}.bytes(),
         PictureReader::library, false, {}},
        {"40-byte header, 8 bits, a full palette: the library's", FIF_BMP,
         Bmp{.bits = 8, .palette = {1, 2, 3}, .declared = 0, .data = {}}.bytes(), PictureReader::library, false, {}},
    };
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FileOfBytes file(c.file);
        FILE* f = file.f;
        ASSERT_NE(f, nullptr);
        BytePicture p;
        std::string why;
        const PictureReader reader = byte_picture_reader(c.fif, f, p, why);
        EXPECT_EQ(reader, c.reader);
        if (reader != c.reader) continue;
        if (c.reader == PictureReader::refused) {
            EXPECT_FALSE(why.empty());
        }
        if (c.reader == PictureReader::own) {
            PixelLayout layout;
            ASSERT_TRUE(four_byte_layout(p.width, p.height, layout));
            std::vector<unsigned char> to(size_t{layout.pitch} * layout.height, 0xEE);
            EXPECT_EQ(read_byte_picture(f, p, layout, to.data(), why), c.read);
            if (c.read) {
                EXPECT_EQ(std::vector<int>(to.begin(), to.end()), c.pixels);
            } else {
                EXPECT_FALSE(why.empty());
            }
        }
    }
}

// Pictures the image library reads through a buffer of its own that it
// shows again where the file ends (PCX, run-length Targa), or reads as
// whole where the file ends first (a PSD's merged picture), and a layout
// it reads a byte off each row (a 32-bit Sun raster of an odd width): zq
// walks their data first, and refuses a picture whose data ends before its
// pixels do, or that the library would read wrong; the rest stay the
// library's.
std::vector<unsigned char> operator+(std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A PCX of w x 2 pixels, 8 bits, one plane, its row data as given
// (`rle`: run-length coded).
std::vector<unsigned char> pcx(uint16_t w, bool rle, const std::vector<unsigned char>& data) {
    std::vector<unsigned char> h(128, 0);
    h[0] = 0x0A, h[1] = 5, h[2] = rle ? 1 : 0, h[3] = 8, h[8] = static_cast<unsigned char>(w - 1), h[10] = 1;
    h[65] = 1, h[66] = static_cast<unsigned char>(w), h[68] = 1;
    return h + data;
}

// A run-length Targa of w x h pixels, `depth` bits, its identification
// and colour map (entries of 24 bits) of the sizes given, then `packets`.
std::vector<unsigned char> targa(uint16_t w, uint16_t h, unsigned depth, unsigned id, unsigned map,
                                 const std::vector<unsigned char>& packets) {
    std::vector<unsigned char> t(18, 0);
    t[0] = static_cast<unsigned char>(id), t[1] = map ? 1 : 0, t[2] = map ? 9 : 10;
    t[5] = static_cast<unsigned char>(map), t[7] = map ? 24 : 0;
    t[12] = static_cast<unsigned char>(w), t[14] = static_cast<unsigned char>(h), t[16] = static_cast<unsigned char>(depth);
    return t + std::vector<unsigned char>(id + 3 * map, 0x55) + packets;
}

// A Sun raster's header: w x 2 pixels of 32 bits.
std::vector<unsigned char> sun_raster(unsigned char w) {
    std::vector<unsigned char> r = {0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, w, 0, 0, 0, 2, 0, 0, 0, 32,
                                    0, 0, 0, static_cast<unsigned char>(8 * w), 0, 0, 0, 1};
    r.resize(32, 0);
    return r + std::vector<unsigned char>(8u * w, 0x40);
}

// A PSD (`version` 1) or PSB (2) of 4 x 2 pixels, `channels` of `depth`
// bits in colour mode `mode`: no colour mode data, the image resources
// given, a layer section of 6 bytes, then the merged picture's coding and
// `data` (a run-length one's table of row lengths first).
std::vector<unsigned char> psd(unsigned version, unsigned channels, unsigned mode, unsigned depth,
                               const std::vector<unsigned char>& resources, unsigned coding,
                               const std::vector<unsigned char>& data) {
    auto be = [](uint64_t v, int bytes) {
        std::vector<unsigned char> b;
        while (bytes-- > 0) b.push_back(static_cast<unsigned char>(v >> 8 * bytes));
        return b;
    };
    return std::vector<unsigned char>{'8', 'B', 'P', 'S'} + be(version, 2) + be(0, 6) + be(channels, 2) + be(2, 4) +
           be(4, 4) + be(depth, 2) + be(mode, 2) + be(0, 4) + be(resources.size(), 4) + resources +
           be(6, version == 2 ? 8 : 4) + std::vector<unsigned char>(6, 0x77) + be(coding, 2) + data;
}

// A PSD's run-length merged picture of `rows` rows of 4 8-bit samples:
// the table of their lengths (2 bytes each, 4 in a PSB), then each row one
// run of 4.
std::vector<unsigned char> psd_runs(unsigned version, unsigned rows) {
    std::vector<unsigned char> table, runs;
    for (unsigned r = 0; r < rows; ++r) {
        table.insert(table.end(), version == 2 ? 3 : 1, 0);
        table.push_back(2);
        runs.push_back(0xFD);
        runs.push_back(static_cast<unsigned char>(r * 40));
    }
    return table + runs;
}

TEST(PicturePixels, PicturesCutBeforeTheirPixelsEnd) {
    const std::vector<unsigned char> rows = {0xC4, 0x07, 0x01, 0x02, 0x03, 0x04};  // a run of 4, then 4 bytes as they are
    std::vector<unsigned char> palette(769, 0x33);
    palette[0] = 0x0C;
    const std::vector<unsigned char> px = {1, 2, 3};  // a 24-bit Targa pixel
    const std::vector<unsigned char> targa_rows =
        targa(3, 2, 24, 0, 0, std::vector<unsigned char>{0x82} + px + std::vector<unsigned char>{0x02} + px + px + px);
    const std::vector<unsigned char> runs = psd_runs(1, 6), runs2 = psd_runs(2, 6);  // 3 channels of 2 rows
    auto less = [](std::vector<unsigned char> v, size_t n) {
        v.resize(v.size() - n);
        return v;
    };
    struct CutCase {
        const char* what;
        FREE_IMAGE_FORMAT fif;
        std::vector<unsigned char> file;
        PictureReader reader;
    };
    const std::vector<CutCase> cases = {
        {"PCX: runs and a palette, whole", FIF_PCX, pcx(4, true, rows + palette), PictureReader::library},
        {"PCX: no palette after the rows", FIF_PCX, pcx(4, true, rows), PictureReader::library},
        {"PCX: runs and bytes after them", FIF_PCX, pcx(4, true, rows + std::vector<unsigned char>(5, 0)),
         PictureReader::library},
        {"PCX: the last row cut", FIF_PCX, pcx(4, true, {0xC4, 0x07, 0x01, 0x02, 0x03}), PictureReader::refused},
        {"PCX: the palette cut", FIF_PCX,
         pcx(4, true, rows + std::vector<unsigned char>(palette.begin(), palette.end() - 1)), PictureReader::refused},
        // The library cuts a run at the row's end: the next row's bytes are its own.
        {"PCX: a run past the row's end, the next row cut", FIF_PCX,
         pcx(4, true, {0xC6, 0x07, 0x01, 0x02, 0x03}), PictureReader::refused},
        {"PCX: plain rows, whole", FIF_PCX, pcx(4, false, std::vector<unsigned char>(8, 9)), PictureReader::library},
        {"PCX: plain rows, cut", FIF_PCX, pcx(4, false, std::vector<unsigned char>(7, 9)), PictureReader::refused},
        {"Targa: a run and raw pixels, whole", FIF_TARGA, targa_rows, PictureReader::library},
        {"Targa: and a footer after them", FIF_TARGA, targa_rows + std::vector<unsigned char>(26, 0),
         PictureReader::library},
        {"Targa: the last pixel cut", FIF_TARGA, std::vector<unsigned char>(targa_rows.begin(), targa_rows.end() - 1),
         PictureReader::refused},
        {"Targa: a run past the last pixel", FIF_TARGA,
         targa(3, 2, 24, 0, 0, std::vector<unsigned char>{0x82} + px + std::vector<unsigned char>{0x83} + px),
         PictureReader::refused},
        {"Targa: after an identification and a colour map, whole", FIF_TARGA, targa(3, 2, 8, 2, 2, {0x85, 0x01}),
         PictureReader::library},
        {"Targa: after an identification and a colour map, cut", FIF_TARGA, targa(3, 2, 8, 2, 2, {0x85}),
         PictureReader::refused},
        {"Sun raster: 32 bits, an even width", FIF_RAS, sun_raster(2), PictureReader::library},
        {"Sun raster: 32 bits, an odd width", FIF_RAS, sun_raster(3), PictureReader::refused},
        {"PSD: RGB, plain, whole", FIF_PSD, psd(1, 3, 3, 8, {}, 0, std::vector<unsigned char>(24, 9)),
         PictureReader::library},
        {"PSD: RGB, plain, and bytes after it", FIF_PSD, psd(1, 3, 3, 8, {}, 0, std::vector<unsigned char>(30, 9)),
         PictureReader::library},
        {"PSD: RGB, plain, cut", FIF_PSD, psd(1, 3, 3, 8, {}, 0, std::vector<unsigned char>(23, 9)),
         PictureReader::refused},
        // Of five channels the library reads four: the fifth may be cut.
        {"PSD: CMYK and a spot channel, the spot channel cut", FIF_PSD,
         psd(1, 5, 4, 8, {}, 0, std::vector<unsigned char>(33, 9)), PictureReader::library},
        {"PSD: CMYK and a spot channel, the black cut", FIF_PSD,
         psd(1, 5, 4, 8, {}, 0, std::vector<unsigned char>(31, 9)), PictureReader::refused},
        {"PSD: grey and alpha, the alpha cut", FIF_PSD, psd(1, 2, 1, 8, {}, 0, std::vector<unsigned char>(8, 9)),
         PictureReader::library},
        {"PSD: grey and alpha, the grey cut", FIF_PSD, psd(1, 2, 1, 8, {}, 0, std::vector<unsigned char>(7, 9)),
         PictureReader::refused},
        {"PSD: 16-bit grey, plain, cut", FIF_PSD, psd(1, 1, 1, 16, {}, 0, std::vector<unsigned char>(15, 9)),
         PictureReader::refused},
        {"PSD: 1-bit bitmap, plain, whole", FIF_PSD, psd(1, 1, 0, 1, {}, 0, {0xF0, 0x0F}), PictureReader::library},
        {"PSD: RGB, run-length, whole", FIF_PSD, psd(1, 3, 3, 8, {}, 1, runs), PictureReader::library},
        {"PSD: RGB, run-length, and bytes after it", FIF_PSD,
         psd(1, 3, 3, 8, {}, 1, runs + std::vector<unsigned char>(1000, 0)), PictureReader::library},
        {"PSD: RGB, run-length, the last row cut", FIF_PSD,
         psd(1, 3, 3, 8, {}, 1, less(runs, 1)),
         PictureReader::refused},
        {"PSD: RGB, run-length, the table cut", FIF_PSD, psd(1, 3, 3, 8, {}, 1, {0, 2, 0, 2, 0}),
         PictureReader::refused},
        // Rows whose lengths the table makes longer than their runs: the
        // library reads as many bytes as the table says.
        {"PSD: RGB, run-length, rows longer than the file holds", FIF_PSD,
         psd(1, 3, 3, 8, {}, 1, std::vector<unsigned char>{0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 9} +
                                    std::vector<unsigned char>(runs.begin() + 12, runs.end())),
         PictureReader::refused},
        {"PSB: RGB, run-length, whole", FIF_PSD, psd(2, 3, 3, 8, {}, 1, runs2), PictureReader::library},
        {"PSB: RGB, run-length, the last row cut", FIF_PSD,
         psd(2, 3, 3, 8, {}, 1, less(runs2, 1)),
         PictureReader::refused},
        {"PSD: a thumbnail resource before the picture, whole", FIF_PSD,
         psd(1, 3, 3, 8, std::vector<unsigned char>{'8', 'B', 'I', 'M', 4, 12, 0, 0, 0, 0, 0, 40} +
                             std::vector<unsigned char>(40, 0xD8),
             1, runs),
         PictureReader::library},
        {"PSD: a thumbnail resource before the picture, cut", FIF_PSD,
         psd(1, 3, 3, 8, std::vector<unsigned char>{'8', 'B', 'I', 'M', 4, 12, 0, 0, 0, 0, 0, 40} +
                             std::vector<unsigned char>(40, 0xD8),
             1, less(runs, 2)),
         PictureReader::refused},
        {"PSD: its image resources past the end", FIF_PSD,
         less(psd(1, 3, 3, 8, std::vector<unsigned char>(40, 0), 0, {}), 30),
         PictureReader::refused},
        // Deflated: the library refuses its merged picture itself.
        {"PSD: deflated, cut", FIF_PSD, psd(1, 3, 3, 8, {}, 2, {0x78}), PictureReader::library},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FileOfBytes file(c.file);
        ASSERT_NE(file.f, nullptr);
        BytePicture p;
        std::string why;
        EXPECT_EQ(byte_picture_reader(c.fif, file.f, p, why), c.reader);
        EXPECT_EQ(why.empty(), c.reader != PictureReader::refused) << why;
    }
}

#undef C1
#undef K
#undef W

}  // namespace
