// The strip copy of a tiled picture, read through the stream the picture
// helper's child hands the image library: each strip is made as it is
// read, so a read of a strip, however often, in pieces or whole, and in
// whatever order, gives the strip's bytes; a strip whose tile is cut gives
// a refusal naming the tile, never zeros, and every read after it fails.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/shared/tiff_messages.h"
#include "pictures/zqpicture/strip_copy_stream.h"
#include "pictures/zqpicture/tiff_pixels.h"
#include "picture_test_support.h"

using picture_child::StripCopyStream;
using pictures::TestTiff;

namespace {

class StripCopyStreamTest : public testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zq_strip_copy_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }

    // A deflated tiled 8-bit CMYK picture of w x h in tiles of 16, its
    // samples of a value of their own at every place. Its path.
    std::string write_tiles(uint32_t w, uint32_t h, uint16_t planar) {
        TestTiff t;
        t.width = w;
        t.height = h;
        t.samples = 4;
        t.photometric = PHOTOMETRIC_SEPARATED;
        t.compression = COMPRESSION_ADOBE_DEFLATE;
        t.tile = 16;
        t.planar = planar;
        const std::string path = dir + "/tiles.tif";
        EXPECT_TRUE(pictures::write_coded_tiff(path, t, [](uint32_t block, size_t i) {
            return static_cast<unsigned char>((i * 7 + block * 31 + i / 251) % 253 + 1);
        }));
        return path;
    }

    std::string dir;
};

// libtiff's file calls over the stream.
tmsize_t stream_read(thandle_t h, void* to, tmsize_t n) {
    return static_cast<tmsize_t>(static_cast<StripCopyStream*>(h)->read(to, static_cast<size_t>(n)));
}
tmsize_t no_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t stream_seek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<StripCopyStream*>(h);
    return s->seek(static_cast<int64_t>(offset), whence) ? s->tell() : static_cast<toff_t>(-1);
}
int no_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t h) {
    auto* s = static_cast<StripCopyStream*>(h);
    const uint64_t at = s->tell();
    s->seek(0, SEEK_END);
    const uint64_t end = s->tell();
    s->seek(static_cast<int64_t>(at), SEEK_SET);
    return end;
}
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// The picture's samples strip by strip (a row of tiles of a plane), read
// with libtiff from the tiled file itself.
std::vector<std::vector<unsigned char>> rows_of_tiles(const std::string& path) {
    std::vector<std::vector<unsigned char>> strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return strips;
    uint32_t w = 0, h = 0, tw = 0, th = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const uint32_t px = planar == PLANARCONFIG_SEPARATE ? 1 : 4, planes = 4 / px;
    std::vector<unsigned char> tile(static_cast<size_t>(TIFFTileSize(tif)));
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t y0 = 0; y0 < h; y0 += th) {
            const uint32_t rows = std::min(th, h - y0);
            std::vector<unsigned char> strip(size_t{w} * px * rows);
            for (uint32_t x0 = 0; x0 < w; x0 += tw) {
                TIFFReadTile(tif, tile.data(), x0, y0, 0, static_cast<uint16_t>(p));
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(&strip[(size_t{r} * w + x0) * px], &tile[size_t{r} * tw * px],
                                size_t{std::min(tw, w - x0)} * px);
            }
            strips.push_back(strip);
        }
    TIFFClose(tif);
    return strips;
}

// Strip numbers as libtiff has them: plane after plane.
std::vector<uint32_t> each_twice(uint32_t count, uint32_t planes) {
    std::vector<uint32_t> v;
    const uint32_t bands = count / planes;
    for (uint32_t r = 0; r < bands; ++r)
        for (int twice = 0; twice < 2; ++twice)
            for (uint32_t p = 0; p < planes; ++p) v.push_back(p * bands + r);
    return v;
}
std::vector<uint32_t> backwards(uint32_t count, uint32_t) {
    std::vector<uint32_t> v;
    for (uint32_t s = count; s-- > 0;) v.push_back(s);
    return v;
}
std::vector<uint32_t> back_to_the_first(uint32_t count, uint32_t planes) {
    std::vector<uint32_t> v = each_twice(count, planes);
    v.push_back(0);
    v.push_back(count - 1);
    v.push_back(count / 2);
    return v;
}

struct Order {
    const char* name;
    std::vector<uint32_t> (*strips)(uint32_t count, uint32_t planes);
};

const Order kOrders[] = {
    {"each twice", each_twice},
    {"backwards", backwards},
    {"back to the first", back_to_the_first},
};

// Through libtiff, as the library reads the copy: its strips in each
// order, samples side by side and in planes, at a width whose strips take
// many pages and one whose strips share a page: every read gives the
// tiled picture's samples.
TEST_F(StripCopyStreamTest, AStripReadAgainOrOutOfOrderGivesItsBytes) {
    for (const uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE})
        for (const uint32_t width : {700u, 20u}) {
            const std::string path = write_tiles(width, 16 * 9 + 5, planar);
            const auto expected = rows_of_tiles(path);
            ASSERT_FALSE(expected.empty());
            for (const Order& order : kOrders) {
                SCOPED_TRACE(std::string(order.name) + (planar == PLANARCONFIG_SEPARATE ? ", planes" : "") +
                             ", width " + std::to_string(width));
                TIFF* tiles = TIFFOpen(path.c_str(), "rm");
                ASSERT_NE(tiles, nullptr);
                StripCopy copy;
                std::string why;
                ASSERT_TRUE(copy.open(tiles, why)) << why;
                StripCopyStream stream(copy);
                TiffMessageCapture messages;
                TIFF* tif = TIFFClientOpen("copy", "rm", &stream, stream_read, no_write, stream_seek, no_close,
                                           stream_size, no_map, no_unmap);
                ASSERT_NE(tif, nullptr) << messages.first_error();
                const auto count = static_cast<uint32_t>(expected.size());
                ASSERT_EQ(TIFFNumberOfStrips(tif), count);
                const uint32_t planes = planar == PLANARCONFIG_SEPARATE ? 4 : 1;
                for (uint32_t s : order.strips(count, planes)) {
                    std::vector<unsigned char> data(expected[s].size(), 0);
                    const tmsize_t n = TIFFReadEncodedStrip(tif, s, data.data(), static_cast<tmsize_t>(data.size()));
                    EXPECT_EQ(n, static_cast<tmsize_t>(data.size())) << "strip " << s << ": " << stream.failure();
                    EXPECT_TRUE(data == expected[s]) << "strip " << s << " read with bytes not its own";
                }
                EXPECT_TRUE(stream.failure().empty()) << stream.failure();
                TIFFClose(tif);
                TIFFClose(tiles);
            }
        }
}

// A strip read in pieces of every size, then whole, then in pieces again:
// the same bytes each time, those the whole copy holds there.
TEST_F(StripCopyStreamTest, AStripReadInPiecesAndAgainGivesItsBytes) {
    const std::string path = write_tiles(700, 16 * 4 + 3, PLANARCONFIG_CONTIG);
    TIFF* tiles = TIFFOpen(path.c_str(), "rm");
    ASSERT_NE(tiles, nullptr);
    BytesInMemory whole;
    std::string why;
    ASSERT_TRUE(tiles_as_strips(tiles, whole, why)) << why;
    StripCopy copy;
    ASSERT_TRUE(copy.open(tiles, why)) << why;
    ASSERT_EQ(copy.size(), whole.size);
    StripCopyStream stream(copy);
    for (const size_t piece : {whole.size, size_t{4096}, size_t{1000}, size_t{7}, whole.size}) {
        std::vector<unsigned char> got(whole.size, 0);
        ASSERT_TRUE(stream.seek(0, SEEK_SET));
        for (size_t at = 0; at < got.size();) {
            const size_t n = stream.read(got.data() + at, std::min(piece, got.size() - at));
            ASSERT_NE(n, 0u) << "at " << at << ": " << stream.failure();
            at += n;
        }
        EXPECT_EQ(std::memcmp(got.data(), whole.data, whole.size), 0) << "in pieces of " << piece;
    }
    unsigned char b = 1;
    EXPECT_EQ(stream.read(&b, 1), 0u);  // at the end
    EXPECT_TRUE(stream.failure().empty());
    TIFFClose(tiles);
}

// A cut tile fails the read of its strip, naming it; the strips before it
// read whole; the picture's reads after the failure give nothing.
TEST_F(StripCopyStreamTest, ACutTileFailsTheReadThatNeedsItNamingIt) {
    const std::string path = write_tiles(40, 16 * 4, PLANARCONFIG_CONTIG);
    const auto expected = rows_of_tiles(path);
    // tile 7: the third row of tiles' (three tiles a row)
    pictures::change_block_count(path.c_str(), 7, [](uint32_t n) { return n / 2; });
    TIFF* tiles = TIFFOpen(path.c_str(), "rm");
    ASSERT_NE(tiles, nullptr);
    StripCopy copy;
    std::string why;
    ASSERT_TRUE(copy.open(tiles, why)) << why;
    StripCopyStream stream(copy);
    TiffMessageCapture messages;
    TIFF* tif = TIFFClientOpen("copy", "rm", &stream, stream_read, no_write, stream_seek, no_close, stream_size,
                               no_map, no_unmap);
    ASSERT_NE(tif, nullptr);
    int reads = 0;
    for (uint32_t s : {0u, 1u, 2u, 0u, 3u}) {
        std::vector<unsigned char> data(expected[s].size(), 0);
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, data.data(), static_cast<tmsize_t>(data.size()));
        if (++reads <= 2) {
            EXPECT_TRUE(n == static_cast<tmsize_t>(data.size()) && data == expected[s]) << "strip " << s;
            continue;
        }
        EXPECT_LT(n, 0) << "strip " << s << " read at or after the cut tile";
        EXPECT_EQ(stream.failure().rfind("tile 7 ", 0), 0u) << stream.failure();
    }
    TIFFClose(tif);
    TIFFClose(tiles);
}

// The image library's calls over the stream, as the picture helper's
// child hands it the copy.
unsigned DLL_CALLCONV io_read(void* to, unsigned size, unsigned count, fi_handle h) {
    return size == 0 ? 0 : static_cast<unsigned>(static_cast<StripCopyStream*>(h)->read(to, size_t{size} * count) / size);
}
unsigned DLL_CALLCONV io_write(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV io_seek(fi_handle h, long offset, int origin) {
    return static_cast<StripCopyStream*>(h)->seek(offset, origin) ? 0 : -1;
}
long DLL_CALLCONV io_tell(fi_handle h) { return static_cast<long>(static_cast<StripCopyStream*>(h)->tell()); }

// The cost of the copy told by its work, not by the clock: the library
// reading a tiled picture through the copy (samples side by side and in
// planes, strips that take many pages and strips that share one, a last
// row of tiles cut by the picture's edge) makes each strip of the copy
// once and decodes each tile once, reading its bytes once, as it reads
// the picture's strip form; and a strip read again is made again from
// its tiles, each decoded once more for it, no other.
TEST_F(StripCopyStreamTest, TheLibraryMakesEachStripOnceAndDecodesEachTileOnce) {
    for (const uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE})
        for (const uint32_t width : {700u, 20u}) {
            SCOPED_TRACE(std::string(planar == PLANARCONFIG_SEPARATE ? "planes" : "side by side") + ", width " +
                         std::to_string(width));
            const std::string path = write_tiles(width, 16 * 9 + 5, planar);
            TIFF* tiles = TIFFOpen(path.c_str(), "rm");
            ASSERT_NE(tiles, nullptr);
            const uint32_t tile_count = TIFFNumberOfTiles(tiles);
            const uint32_t across = (width + 15) / 16, planes = planar == PLANARCONFIG_SEPARATE ? 4 : 1;
            const uint32_t strips = tile_count / across;
            ASSERT_EQ(strips, 10 * planes);
            StripCopy copy;
            std::string why;
            ASSERT_TRUE(copy.open(tiles, why)) << why;
            {
                StripCopyStream stream(copy);
                FreeImageIO io{io_read, io_write, io_seek, io_tell};
                TiffMessageCapture messages;
                FIBITMAP* dib = FreeImage_LoadFromHandle(FIF_TIFF, &io, &stream, 0);
                ASSERT_NE(dib, nullptr) << messages.first_error();
                FreeImage_Unload(dib);
                EXPECT_TRUE(stream.failure().empty()) << stream.failure();
            }
            EXPECT_EQ(copy.strips_made(), strips);
            EXPECT_EQ(copy.tile_decodes(), tile_count);
            EXPECT_EQ(copy.tile_reads(), tile_count);
            // A strip read again, whole and in part: its tiles once more each.
            TiffMessageCapture messages;
            StripCopyStream stream(copy);
            TIFF* tif = TIFFClientOpen("copy", "rm", &stream, stream_read, no_write, stream_seek, no_close,
                                       stream_size, no_map, no_unmap);
            ASSERT_NE(tif, nullptr) << messages.first_error();
            std::vector<unsigned char> data(static_cast<size_t>(TIFFStripSize(tif)));
            ASSERT_GT(TIFFReadEncodedStrip(tif, 3, data.data(), static_cast<tmsize_t>(data.size())), 0);
            EXPECT_EQ(copy.strips_made(), strips + 1);
            EXPECT_EQ(copy.tile_decodes(), tile_count + across);
            ASSERT_GT(TIFFReadEncodedStrip(tif, 4, data.data(), 7), 0);
            EXPECT_EQ(copy.strips_made(), strips + 2);
            EXPECT_EQ(copy.tile_decodes(), tile_count + 2 * across);
            EXPECT_EQ(copy.tile_reads(), copy.tile_decodes());
            TIFFClose(tif);
            TIFFClose(tiles);
        }
}

}  // namespace
