// A strip or tile whose bytes stop short of its rows is refused by the
// picture helper's TIFF reading, on its own reader's path and on the image
// library's, naming the block. An uncompressed one is told by its byte
// count: libtiff reads its rows' bytes from the file whatever the count.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "maps/tiff_pixels.h"
#include "picture_test_support.h"

namespace {

// Halves the byte count of the last strip or tile of a little-endian TIFF.
bool halve_last_block(const std::string& path) {
    std::string d = file_text(path);
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const size_t ifd = u32(4);
    for (size_t i = 0, n = u16(ifd); i < n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = u16(e), size = u16(e + 2) == TIFF_SHORT ? 2 : 4, count = u32(e + 4);
        if (tag != TIFFTAG_STRIPBYTECOUNTS && tag != TIFFTAG_TILEBYTECOUNTS) continue;
        const size_t at = (count * size <= 4 ? e + 8 : u32(e + 8)) + size * (count - 1);
        const uint32_t halved = (size == 2 ? u16(at) : u32(at)) / 2;
        for (uint32_t k = 0; k < size; ++k) d[at + k] = static_cast<char>(halved >> 8 * k);
        FILE* f = std::fopen(path.c_str(), "wb");
        const bool written = f && std::fwrite(d.data(), 1, d.size(), f) == d.size();
        return f && std::fclose(f) == 0 && written;
    }
    return false;
}

// Reads the picture as the helper's child does: its own reader for the
// layouts it reads, every block checked for the library's.
bool read_as_child(const std::string& path, bool library, std::string& why) {
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) return false;
    bool ok = false;
    TiffSamples s;
    PixelLayout layout;
    if (library) {
        ok = check_tiff_blocks(tif, why);
    } else if (tiff_reader(tif, s, why) == PictureReader::own && four_byte_layout(s.width, s.height, layout)) {
        std::vector<unsigned char> to(size_t{layout.pitch} * layout.height);
        ok = read_tiff_samples(tif, s, layout, to.data(), why);
    }
    TIFFClose(tif);
    return ok;
}

class TiffBlocks : public testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zq_tiff_blocks_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string dir;
};

TEST_F(TiffBlocks, UncompressedBlockShortOfItsRowsIsRefused) {
    struct Case {
        const char* what;
        int tile;           // 0: strips of a row
        bool library;       // the check before the image library reads it
        const char* named;  // the start of the reason
    } cases[] = {
        {"strips, own reader", 0, false, "strip 19 holds 30 bytes, fewer than the 60 of its rows"},
        {"strips, library's", 0, true, "strip 19 holds 30 bytes, fewer than the 60 of its rows"},
        {"tiles, own reader", 16, false, "tile 3 holds 384 bytes, fewer than the 768 of its rows"},
        {"tiles, library's", 16, true, "tile 3 holds 384 bytes, fewer than the 768 of its rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/p.tif";
        ASSERT_TRUE(pictures::write_test_tiff(path, 20, 20, c.tile, 3, [](int32_t x, int32_t y) {
            return pictures::Rgba{static_cast<unsigned char>(x * 7), static_cast<unsigned char>(y * 11), 99, 255};
        }));
        std::string why;
        EXPECT_TRUE(read_as_child(path, c.library, why)) << why;
        ASSERT_TRUE(halve_last_block(path));
        EXPECT_FALSE(read_as_child(path, c.library, why));
        EXPECT_EQ(why, c.named);
    }
}

}  // namespace
