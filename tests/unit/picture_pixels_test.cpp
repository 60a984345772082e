// The conversion of every pixel type the image library loads into the
// 8-bit B, G, R, A layout zq reads.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "maps/picture_pixels.h"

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

}  // namespace
