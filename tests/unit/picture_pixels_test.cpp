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

#include "maps/byte_pictures.h"
#include "maps/picture_pixels.h"
#include "maps/tiff_pixels.h"

namespace {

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

// BMP run-length codes and PNM samples read from the file's bytes: what
// runs past a row or the picture is left out, what ends early is refused,
// samples are the nearest 8-bit step of their maxval.
struct ByteCase {
    const char* what;
    FREE_IMAGE_FORMAT fif;
    std::vector<unsigned char> file;
    PictureReader reader;
    bool read;                       // read_byte_picture's answer
    std::vector<int> first_pixels;   // B, G, R, A of the bottom row's first pixels
};

std::vector<unsigned char> bytes_of(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// A 2 x 2 BMP of run-length codes `codes` (RLE8, or RLE4 with `four`) and
// a palette of two entries: 0 black, 1 (R 10, G 20, B 30); `entries`
// declared, for a file whose palette is cut.
std::vector<unsigned char> bmp(const std::vector<unsigned char>& codes, bool four = false, uint32_t entries = 2) {
    std::vector<unsigned char> f(54, 0);
    auto le = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    le(10, 54 + 8);
    le(14, 40);
    le(18, 2);
    le(22, 2);
    f[26] = 1;
    f[28] = four ? 4 : 8;
    le(30, four ? 2 : 1);
    le(46, entries);
    const unsigned char palette[8] = {0, 0, 0, 0, 30, 20, 10, 0};
    f.insert(f.end(), palette, palette + (entries == 2 ? 8 : 4));
    if (entries == 2) f.insert(f.end(), codes.begin(), codes.end());
    return f;
}

TEST(PicturePixels, PicturesReadFromTheirBytes) {
    const ByteCase cases[] = {
        {"PGM of maxval 2, a sample past it white", FIF_PGMRAW, bytes_of(std::string("P5 3 1 2\n\x01\x03\x00", 12)),
         PictureReader::own, true, {128, 128, 128, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        {"plain PPM of maxval 1000", FIF_PPM, bytes_of("P3\n# c\n1 1\n1000\n500 1 999\n"), PictureReader::own, true,
         {255, 0, 128, 255}},
        {"raw PPM of maxval 1000, cut", FIF_PPMRAW, bytes_of(std::string("P6 1 1 1000\n\x01\xF4\x00", 15)),
         PictureReader::own, false, {}},
        {"plain PGM of maxval 7, cut", FIF_PGM, bytes_of("P2 2 1 7 3"), PictureReader::own, false, {}},
        {"PGM of maxval 0", FIF_PGM, bytes_of("P2 1 1 0 0"), PictureReader::refused, false, {}},
        {"PGM of maxval 255: the library's", FIF_PGMRAW, bytes_of("P5 1 1 255\n\x07"), PictureReader::library, false, {}},
        {"a bitmap: the library's", FIF_PBM, bytes_of("P1 1 1 1"), PictureReader::library, false, {}},
        {"RLE8: runs past the row and the picture left out", FIF_BMP,
         bmp({200, 1, 0, 2, 250, 250, 5, 1, 0, 0, 0, 1}), PictureReader::own, true,
         {30, 20, 10, 255, 30, 20, 10, 255}},
        {"RLE8: an end of line before the end of the bitmap", FIF_BMP,
         bmp({1, 1, 0, 0, 0, 3, 1, 0, 1, 0, 0, 0, 0, 1}), PictureReader::own, true, {30, 20, 10, 255, 0, 0, 0, 255}},
        {"RLE8: codes that end before the last row", FIF_BMP, bmp({2, 1, 0, 0}), PictureReader::own, false, {}},
        {"RLE8: codes that end after the last pixel", FIF_BMP, bmp({2, 1, 0, 0, 2, 1}), PictureReader::own, true,
         {30, 20, 10, 255, 30, 20, 10, 255}},
        {"RLE4: an absolute run cut short", FIF_BMP, bmp({0, 3, 0x10}, true), PictureReader::own, false, {}},
        {"RLE4: runs of two entries in turn", FIF_BMP, bmp({3, 0x01, 0, 0, 0, 1}, true), PictureReader::own, true,
         {0, 0, 0, 255, 30, 20, 10, 255}},
        {"a palette cut short", FIF_BMP, bmp({}, false, 3), PictureReader::refused, false, {}},
    };
    for (const ByteCase& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(c.file.data(), 1, c.file.size(), f), c.file.size());
        BytePicture p;
        std::string why;
        ASSERT_EQ(byte_picture_reader(c.fif, f, p, why), c.reader);
        if (c.reader == PictureReader::refused) {
            EXPECT_FALSE(why.empty());
        }
        if (c.reader == PictureReader::own) {
            PixelLayout layout;
            ASSERT_TRUE(four_byte_layout(p.width, p.height, layout));
            std::vector<unsigned char> to(size_t{layout.pitch} * layout.height, 0xEE);
            EXPECT_EQ(read_byte_picture(f, p, layout, to.data(), why), c.read);
            if (c.read) {
                EXPECT_EQ(std::vector<int>(to.begin(), to.begin() + static_cast<long>(c.first_pixels.size())),
                          c.first_pixels);
            } else {
                EXPECT_FALSE(why.empty());
            }
        }
        std::fclose(f);
    }
}

}  // namespace
