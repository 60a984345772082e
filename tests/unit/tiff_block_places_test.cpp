// A block whose byte count libtiff works out for itself (the file's counts
// looking wrong to it) is read only where the bytes that count adds to the
// file's own are nobody else's: not the next block's, not the directory's
// or its tags' values. Else the block is refused, named; where they are
// its own it reads exactly what the file holds for it. Every path checks
// its blocks with the block reader, opened as the tile pool opens a file
// (mapped) and as the helper's child does (read).
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pictures/shared/tiff_block_places.h"
#include "pictures/shared/tiff_blocks.h"
#include "pictures/shared/tiff_messages.h"

namespace {

// Strip or tile `number` read and decoded as every path reads one, its
// placement judged on the way: whether it came out whole.
bool tiff_block_whole(TIFF* tif, uint32_t number, uint64_t file_size, const BlockShape& shape, std::string& why) {
    TiffBlockReader reader(tif, file_size);
    std::vector<unsigned char> out(static_cast<size_t>(shape.bytes));
    TiffMessageCapture messages(TIFFFileName(tif));
    const uint64_t row_bytes = shape.rows == 0 ? 0 : shape.bytes / shape.rows;
    return reader.read(number, shape, Shown{row_bytes, shape.rows, row_bytes * 8}, out.data(), out.size(), messages,
                       why);
}

// Uncompressed 8-bit pictures, in strips of `rows` rows or tiles of
// `tile` pixels square.
struct Layout {
    uint32_t width, height;
    uint16_t samples;  // 1 grey, 3 RGB
    uint32_t rows;     // a strip's, or 0 for tiles
    uint32_t tile;
    size_t note = 0;  // the characters of an image description, its value out of line
};

unsigned char filling(uint32_t block, size_t i) {
    return static_cast<unsigned char>((i * 167 + block * 71 + (i >> 3) * 13 + 29) % 251);
}

// Writes the picture, its blocks one after another from the header on,
// block `cut` holding only its first `keep` bytes (its count saying so);
// `mode` libtiff's: "w" little-endian, "wb" big-endian, "w8" BigTIFF.
void write_picture(const std::string& path, const Layout& l, int cut = -1, uint64_t keep = 0,
                   const char* mode = "w") {
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (l.note) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, std::string(l.note, 'n').c_str());
    if (l.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rows);
    }
    const uint32_t n = l.tile ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t b = 0; b < n; ++b) {
        const uint64_t bytes =
            l.tile ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, std::min(l.rows, l.height - b * l.rows));
        std::vector<unsigned char> data(static_cast<size_t>(bytes));
        for (size_t i = 0; i < data.size(); ++i) data[i] = filling(b, i);
        const auto k = static_cast<tmsize_t>(static_cast<int>(b) == cut ? keep : bytes);
        ASSERT_EQ(l.tile ? TIFFWriteRawTile(tif, b, data.data(), k) : TIFFWriteRawStrip(tif, b, data.data(), k), k);
    }
    TIFFClose(tif);
}

// The file's bytes, and a little-endian classic TIFF's values of `tag`
// (SHORT or LONG) changed by `change`.
std::vector<unsigned char> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Change>
void patch_tag(const std::string& path, uint16_t tag, Change change) {
    std::vector<unsigned char> d = bytes_of(path);
    auto get = [&](size_t at, unsigned n) {
        uint32_t v = 0;
        for (unsigned k = 0; k < n; ++k) v |= uint32_t{d[at + k]} << (8 * k);
        return v;
    };
    auto put = [&](size_t at, unsigned n, uint32_t v) {
        for (unsigned k = 0; k < n; ++k) d[at + k] = static_cast<unsigned char>(v >> (8 * k));
    };
    ASSERT_EQ(d[0], 'I');
    const uint32_t ifd = get(4, 4);
    bool found = false;
    for (uint32_t e = 0; e < get(ifd, 2); ++e) {
        const size_t entry = ifd + 2 + 12 * e;
        if (get(entry, 2) != tag) continue;
        const unsigned size = get(entry + 2, 2) == 3 ? 2 : 4;
        const uint32_t count = get(entry + 4, 4);
        const size_t at = count * size <= 4 ? entry + 8 : get(entry + 8, 4);
        std::vector<uint32_t> values(count);
        for (uint32_t i = 0; i < count; ++i) values[i] = get(at + i * size, size);
        change(values);
        for (uint32_t i = 0; i < count; ++i) put(at + i * size, size, values[i]);
        found = true;
    }
    ASSERT_TRUE(found) << "tag " << tag;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(d.data()),
                                                                  static_cast<std::streamsize>(d.size()));
}

// Checks every block of the file as the paths do, in order; the first
// refused block's reason, or empty when each passes, and then each block
// as libtiff reads it must hold its own bytes.
std::string first_refusal(const std::string& path, const char* mode, bool one_strip = false) {
    TiffMessageCapture quiet;
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (!tif) return "not opened";
    const bool tiled = TIFFIsTiled(tif) != 0;
    uint32_t w = 0, h = 0, rows = 0, tile = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile);
    rows = std::min(rows, h);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::string why;
    for (uint32_t b = 0; b < n && why.empty(); ++b) {
        const uint32_t block_rows = tiled ? tile : std::min(rows, h - b * rows);
        const uint64_t bytes = tiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, block_rows);
        if (!tiff_block_whole(tif, b, bytes_of(path).size(),
                              BlockShape{bytes, tiled ? tile : w, block_rows, tiled ? tile : w, block_rows}, why))
            break;
        std::vector<unsigned char> got(static_cast<size_t>(bytes));
        const tmsize_t read = tiled ? TIFFReadEncodedTile(tif, b, got.data(), static_cast<tmsize_t>(bytes))
                                    : TIFFReadEncodedStrip(tif, b, got.data(), static_cast<tmsize_t>(bytes));
        EXPECT_EQ(read, static_cast<tmsize_t>(bytes)) << path << " block " << b;
        // Where libtiff cut the file's one strip up, its parts hold that
        // strip's rows one after another.
        const uint32_t file_block = one_strip ? 0 : b;
        const uint64_t skip = TIFFGetStrileOffset(tif, b) - TIFFGetStrileOffset(tif, file_block);
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != filling(file_block, static_cast<size_t>(skip + i))) {
                ADD_FAILURE() << path << " block " << b << " byte " << i << " is not the file's";
                break;
            }
    }
    TIFFClose(tif);
    return why;
}

class TiffBlockPlaces : public testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zq_tiff_block_places_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string dir;
};

constexpr Layout kStrips{20, 40, 1, 4, 0};     // 10 strips of 80 bytes
constexpr Layout kTiles{32, 32, 3, 0, 16};     // 4 tiles of 768 bytes
constexpr Layout kSingle{20, 40, 1, 40, 0};    // one strip of 800 bytes
constexpr Layout kLarge{200, 100, 1, 100, 0};  // one strip of 20000 bytes, which libtiff cuts up

struct Case {
    const char* name;
    Layout layout;
    int cut;  // the block written short, to `keep` bytes, the blocks after it moved up
    uint64_t keep;
    int recount;  // the block whose count is then set to `count`
    uint32_t count;
    const char* refused;  // how the first block refused is refused, or "" for none
};

const Case kCases[] = {
    {"strip 0 cut, strip 1 right after", kStrips, 0, 5, -1, 0,
     "strip 0 is 5 bytes by its file's count, and the 80 libtiff reads in its place run into strip 1 from their "
     "byte 5"},
    {"strip 0's count short, its bytes there", kStrips, -1, 0, 0, 5, ""},
    {"strip 0's count long, strip 1 inside it", kStrips, -1, 0, 0, 160, ""},
    {"strip 5 cut: libtiff keeps the counts", kStrips, 5, 5, -1, 0, "strip 5 holds 5 bytes, fewer than the 80 of its rows"},
    {"tile 0 cut, tile 1 right after", kTiles, 0, 5, -1, 0,
     "tile 0 is 5 bytes by its file's count, and the 768 libtiff reads in its place run into tile 1 from their "
     "byte 5"},
    {"tile 0's count short, its bytes there", kTiles, -1, 0, 0, 5, ""},
    {"a single strip's count short, its rows before the directory", kSingle, -1, 0, 0, 5, ""},
    {"a single strip of no count", kSingle, -1, 0, 0, 0, ""},
    {"a single strip's count past the end of the file, its rows before the directory", kSingle, -1, 0, 0, 100000,
     ""},
    {"a single strip cut, its count past the end of the file", kSingle, 0, 700, 0, 100000,
     "strip 0 is 100000 bytes by its file's count, and the 800 libtiff reads in its place run into a directory's "
     "entries from their byte 700"},
    {"a single strip cut, the directory after it", kSingle, 0, 700, -1, 0,
     "strip 0 is 700 bytes by its file's count, and the 800 libtiff reads in its place run into "},
    {"a single strip libtiff cuts up", kLarge, -1, 0, -1, 0, ""},
    {"a single strip libtiff cuts up, its count short", kLarge, -1, 0, 0, 5, ""},
    // A description's 2000 characters after the directory hold the file
    // long enough for the last part's bytes.
    {"a single strip libtiff cuts up, cut, the directory after it", {200, 100, 1, 100, 0, 2000}, 0, 19000, -1, 0,
     "strip 2 is a part libtiff cuts from the file's one strip, which is 19000 bytes by its file's count, and the "
     "4000 libtiff reads in its place run into a directory's entries from their byte 3000"},
};

TEST_F(TiffBlockPlaces, AWorkedOutCountReadsOnlyItsBlocksOwnBytes) {
    for (const Case& c : kCases) {
        // The files patched here are little-endian classic TIFFs; those
        // written as they are come in every byte order and form.
        for (const char* form : {"w", "wb", "w8"}) {
            if (c.recount >= 0 && std::strcmp(form, "w") != 0) continue;
            const std::string path = dir + "/picture.tif";
            write_picture(path, c.layout, c.cut, c.keep, form);
            if (c.recount >= 0)
                for (uint16_t tag : {uint16_t{TIFFTAG_STRIPBYTECOUNTS}, uint16_t{TIFFTAG_TILEBYTECOUNTS}})
                    if ((tag == TIFFTAG_TILEBYTECOUNTS) == (c.layout.tile != 0))
                        patch_tag(path, tag, [&](std::vector<uint32_t>& v) { v[c.recount] = c.count; });
            for (const char* mode : {"r", "rm"}) {
                const std::string why =
                    first_refusal(path, mode, !c.layout.tile && c.layout.rows >= c.layout.height);
                if (*c.refused == 0)
                    EXPECT_EQ(why, "") << c.name << ", written " << form << ", opened " << mode;
                else
                    EXPECT_EQ(why.rfind(c.refused, 0), 0u)
                        << c.name << ", written " << form << ", opened " << mode << ": " << why;
            }
        }
    }
}

// Each opening is judged by its own file: a file written anew where one
// was checked, as long and with its directory in the same place, is not
// taken for the one before.
TEST_F(TiffBlockPlaces, AFileWrittenAnewInPlaceIsJudgedByItsOwnCounts) {
    const std::string path = dir + "/picture.tif";
    // Strip 0 checked as the file is opened; the handle is freed before
    // the next opening, which is likely to get its place.
    auto strip_0 = [&](std::string& why) {
        TiffMessageCapture quiet;
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (!tif) return false;
        const bool whole = tiff_block_whole(tif, 0, bytes_of(path).size(), BlockShape{80, 20, 4, 20, 4}, why);
        TIFFClose(tif);
        return whole;
    };
    for (int round = 0; round < 3; ++round) {
        // Strip 0's count short, its bytes all there: libtiff's count is
        // judged by where every block lies.
        write_picture(path, kStrips);
        patch_tag(path, TIFFTAG_STRIPBYTECOUNTS, [](std::vector<uint32_t>& v) { v[0] = 5; });
        std::string why;
        EXPECT_TRUE(strip_0(why)) << why;
        // Then strip 1 moved up into its bytes.
        patch_tag(path, TIFFTAG_STRIPOFFSETS, [](std::vector<uint32_t>& v) { v[1] = v[0] + 5; });
        EXPECT_FALSE(strip_0(why));
        EXPECT_EQ(why.rfind("strip 0 is 5 bytes by its file's count", 0), 0u) << why;
    }
}

// Where every count is worked out, each block is judged against where all
// the others lie: that is read once for the file, not again for each
// block. 100000 strips, every count short of its strip's 16 bytes (and
// the first two unlike, so that libtiff works them all out), are checked
// in a fraction of a second; read again for each block they would take
// many minutes. Told by processor time, with a bound far above the cost.
TEST_F(TiffBlockPlaces, WhereEveryCountIsWorkedOutTheFileIsReadOnce) {
    const std::string path = dir + "/picture.tif";
    constexpr uint32_t kStripCount = 100000;
    write_picture(path, Layout{16, kStripCount, 1, 1, 0});
    patch_tag(path, TIFFTAG_STRIPBYTECOUNTS, [](std::vector<uint32_t>& v) {
        for (size_t i = 0; i < v.size(); ++i) v[i] = 8 + i % 2;
    });
    TiffMessageCapture quiet;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFGetStrileByteCount(tif, 0), 16u);  // worked out
    const uint64_t size = bytes_of(path).size();
    const std::clock_t start = std::clock();
    uint32_t whole = 0;
    std::string why;
    for (uint32_t b = 0; b < kStripCount; ++b)
        whole += tiff_block_whole(tif, b, size, BlockShape{16, 16, 1, 16, 1}, why) ? 1 : 0;
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    TIFFClose(tif);
    EXPECT_EQ(whole, kStripCount) << why;
    EXPECT_LT(seconds, 20.0);
}

// The words every path says a block past the end of the file in.
TEST_F(TiffBlockPlaces, ABlockPastTheEndSaysHowMuchOfItIsThere) {
    struct {
        uint64_t offset, count, size;
        const char* said;
    } const cases[] = {
        {100, 50, 150, ""},
        {100, 51, 150, "strip 3 runs past the end of the file: 50 of its 51 bytes are there"},
        {151, 1, 150, "strip 3 runs past the end of the file: 0 of its 1 bytes are there"},
        {UINT64_MAX, 2, 150, "strip 3 runs past the end of the file: 0 of its 2 bytes are there"},
        {100, UINT64_MAX, 150, "strip 3 runs past the end of the file: 50 of its 18446744073709551615 bytes are there"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(tiff_block_in_file(c.offset, c.count, c.size, "strip 3", why), *c.said == 0) << c.said;
        EXPECT_EQ(why, c.said);
    }
}

}  // namespace
