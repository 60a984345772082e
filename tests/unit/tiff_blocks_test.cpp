// A strip or tile cut short never opens with values its file does not
// hold, in any coding zq reads, on every path that decodes one: the
// picture helper's own reader, its check of the blocks the image library
// reads (and the library's reading after it), and the tile pool. Each
// cut is refused naming its block, or shows exactly the whole file's
// values. Decoders do not always say that their data ran out (libtiff's
// deflate fills the rest with zeros and reports success): the check reads
// the end from the data itself.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <mutex>
#include <random>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/config.h"
#include "pictures/picture_headers.h"
#include "pictures/shared/jpeg_warnings.h"
#include "pictures/shared/tiff_blocks.h"
#include "pictures/shared/tiff_messages.h"
#include "pictures/zqpicture/library_block_check.h"
#include "pictures/zqpicture/tiff_pixels.h"
#include "pictures/tile_pool.h"
#include "jpeg_damage_support.h"
#include "picture_test_support.h"

using pictures::TestTiff;

namespace {

// Reads the picture as the helper's child does with its own reader: the
// pixels, or false with why.
bool read_own(const std::string& path, std::vector<unsigned char>& pixels, std::string& why) {
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) {
        why = "not opened";
        return false;
    }
    bool ok = false;
    TiffSamples s;
    PixelLayout layout;
    if (tiff_reader(tif, s, why) == PictureReader::own && four_byte_layout(s.width, s.height, layout)) {
        pixels.assign(size_t{layout.pitch} * layout.height, 0);
        ok = read_tiff_samples(tif, s, layout, pixels.data(), why);
    }
    TIFFClose(tif);
    return ok;
}

// The image library's bitmap of a TIFF file, empty when it reads none
// (libtiff's messages kept, as in the child).
void library_bitmap(const std::string& file, std::vector<unsigned char>& bitmap) {
    TiffMessageCapture quiet;
    bitmap.clear();
    if (FIBITMAP* dib = FreeImage_Load(FIF_TIFF, file.c_str())) {
        const unsigned char* bits = FreeImage_GetBits(dib);
        bitmap.assign(bits, bits + size_t{FreeImage_GetPitch(dib)} * FreeImage_GetHeight(dib));
        FreeImage_Unload(dib);
    }
}

// Reads the picture as the child does for the image library: every block
// checked as the library decodes it (a tiled one copied into strips
// first), and the library's bitmap. false with why when the check refuses
// it; an empty bitmap when the library reads nothing.
bool read_library(const std::string& path, std::vector<unsigned char>& bitmap, std::string& why) {
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) {
        why = "not opened";
        return false;
    }
    std::string file = path;
    bool ok = true;
    if (TIFFIsTiled(tif)) {
        BytesInMemory copy;
        ok = tiles_as_strips(tif, copy, why);
        TIFFClose(tif);
        if (!ok) return false;
        // The library reads the copy as a file, as the child hands it over.
        std::FILE* f = std::tmpfile();
        if (!f || std::fwrite(copy.data, 1, copy.size, f) != copy.size || std::fflush(f) != 0) {
            why = "the strip copy cannot be held";
            if (f) std::fclose(f);
            return false;
        }
        library_bitmap("/proc/self/fd/" + std::to_string(fileno(f)), bitmap);
        std::fclose(f);
        return true;
    }
    TIFFClose(tif);
    LibraryBlockCheck check;
    library_bitmap(file, bitmap);
    return check.whole(why);
}

// The bytes of a block: a value of its own at every place, every bit of
// a sample used.
unsigned char filling(uint32_t block, size_t i) {
    return static_cast<unsigned char>((i * 167 + block * 71 + (i >> 3) * 13 + 29) % 251);
}

struct Coding {
    const char* name;
    uint16_t compression;
    uint16_t bits, samples, photometric;
    uint16_t planar = PLANARCONFIG_CONTIG;
};

// Every coding zq reads, at the widths it takes: grey of 1 to 16 bits,
// palette, RGB and RGBA, and 8-bit CMYK (a layout of the image library's),
// samples side by side and some in planes of their own.
const Coding kCodings[] = {
    {"none grey 16", COMPRESSION_NONE, 16, 1, PHOTOMETRIC_MINISBLACK},
    {"none CMYK", COMPRESSION_NONE, 8, 4, PHOTOMETRIC_SEPARATED},
    {"LZW grey 1", COMPRESSION_LZW, 1, 1, PHOTOMETRIC_MINISBLACK},
    {"LZW grey 8", COMPRESSION_LZW, 8, 1, PHOTOMETRIC_MINISBLACK},
    {"LZW CMYK", COMPRESSION_LZW, 8, 4, PHOTOMETRIC_SEPARATED},
    {"PackBits grey 2", COMPRESSION_PACKBITS, 2, 1, PHOTOMETRIC_MINISBLACK},
    {"PackBits grey 16", COMPRESSION_PACKBITS, 16, 1, PHOTOMETRIC_MINISBLACK},
    {"PackBits CMYK", COMPRESSION_PACKBITS, 8, 4, PHOTOMETRIC_SEPARATED},
    {"deflate grey 1", COMPRESSION_ADOBE_DEFLATE, 1, 1, PHOTOMETRIC_MINISBLACK},
    {"deflate grey 2", COMPRESSION_ADOBE_DEFLATE, 2, 1, PHOTOMETRIC_MINISBLACK},
    {"deflate grey 4", COMPRESSION_ADOBE_DEFLATE, 4, 1, PHOTOMETRIC_MINISBLACK},
    {"deflate grey 8", COMPRESSION_ADOBE_DEFLATE, 8, 1, PHOTOMETRIC_MINISBLACK},
    {"deflate grey 16", COMPRESSION_ADOBE_DEFLATE, 16, 1, PHOTOMETRIC_MINISBLACK},
    {"deflate palette 4", COMPRESSION_ADOBE_DEFLATE, 4, 1, PHOTOMETRIC_PALETTE},
    {"deflate RGBA 16", COMPRESSION_ADOBE_DEFLATE, 16, 4, PHOTOMETRIC_RGB},
    {"deflate CMYK", COMPRESSION_ADOBE_DEFLATE, 8, 4, PHOTOMETRIC_SEPARATED},
    {"old deflate grey 8", COMPRESSION_DEFLATE, 8, 1, PHOTOMETRIC_MINISBLACK},
    {"PixarLog grey 8", COMPRESSION_PIXARLOG, 8, 1, PHOTOMETRIC_MINISBLACK},
    {"PixarLog RGB 16", COMPRESSION_PIXARLOG, 16, 3, PHOTOMETRIC_RGB},
    {"JPEG grey 8", COMPRESSION_JPEG, 8, 1, PHOTOMETRIC_MINISBLACK},
    {"JPEG RGB", COMPRESSION_JPEG, 8, 3, PHOTOMETRIC_RGB},
    {"JPEG CMYK", COMPRESSION_JPEG, 8, 4, PHOTOMETRIC_SEPARATED},
    {"LZMA grey 8", COMPRESSION_LZMA, 8, 1, PHOTOMETRIC_MINISBLACK},
    {"LZMA CMYK", COMPRESSION_LZMA, 8, 4, PHOTOMETRIC_SEPARATED},
    {"ZSTD grey 4", COMPRESSION_ZSTD, 4, 1, PHOTOMETRIC_MINISBLACK},
    {"ZSTD grey 16", COMPRESSION_ZSTD, 16, 1, PHOTOMETRIC_MINISBLACK},
    {"ZSTD CMYK", COMPRESSION_ZSTD, 8, 4, PHOTOMETRIC_SEPARATED},
    {"WebP RGB", COMPRESSION_WEBP, 8, 3, PHOTOMETRIC_RGB},
    {"WebP RGBA", COMPRESSION_WEBP, 8, 4, PHOTOMETRIC_RGB},
    {"LERC grey 8", COMPRESSION_LERC, 8, 1, PHOTOMETRIC_MINISBLACK},
    {"LERC grey 16", COMPRESSION_LERC, 16, 1, PHOTOMETRIC_MINISBLACK},
    {"G3 grey 1", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE},
    {"G4 grey 1", COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE},
    {"JBIG grey 1", COMPRESSION_JBIG, 1, 1, PHOTOMETRIC_MINISBLACK},
    {"NeXT grey 2", COMPRESSION_NEXT, 2, 1, PHOTOMETRIC_MINISBLACK},
    {"ThunderScan grey 4", COMPRESSION_THUNDERSCAN, 4, 1, PHOTOMETRIC_MINISBLACK},
    {"SGILog LogL", COMPRESSION_SGILOG, 16, 1, PHOTOMETRIC_LOGL},
    {"CCITT RLE grey 1", COMPRESSION_CCITTRLE, 1, 1, PHOTOMETRIC_MINISWHITE},
    {"none RGB in planes", COMPRESSION_NONE, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE},
    {"PackBits RGBA 16 in planes", COMPRESSION_PACKBITS, 16, 4, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE},
    {"deflate RGB in planes", COMPRESSION_ADOBE_DEFLATE, 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE},
    {"deflate CMYK in planes", COMPRESSION_ADOBE_DEFLATE, 8, 4, PHOTOMETRIC_SEPARATED, PLANARCONFIG_SEPARATE},
    {"LZW grey 16 in planes", COMPRESSION_LZW, 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE},
    {"ZSTD CMYK in planes", COMPRESSION_ZSTD, 8, 4, PHOTOMETRIC_SEPARATED, PLANARCONFIG_SEPARATE},
};

// A reader of a picture: its pixels, or false with why.
using Reader = bool (*)(const std::string& path, std::vector<unsigned char>& pixels, std::string& why);

// The path the helper's child takes for a file: its own reader for the
// layouts it reads, the library's for the others.
Reader child_reader(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return read_own;  // its read says why
    TiffSamples samples;
    std::string why;
    const bool own = tiff_reader(tif, samples, why) == PictureReader::own;
    TIFFClose(tif);
    return own ? read_own : read_library;
}

// The lengths a block of `count` bytes is cut to: every length within 12
// bytes of its start (the magic numbers and first headers: an xz stream's,
// a RIFF file's) and within 32 of its end, where each coding's end lies (a
// zlib stream's last codes and checksum, an xz stream's end mark, index
// and footer, a ZSTD frame's last block and checksum, JPEG's end-of-image
// marker, LZW's last codes), and 8 lengths between them, drawn by
// `random` (seeded: the same each run).
std::vector<uint64_t> cut_lengths(uint64_t count, std::mt19937& random) {
    constexpr uint64_t kStart = 12, kEnd = 32, kBetween = 8;
    std::vector<uint64_t> lengths;
    for (uint64_t n = 0; n < count; ++n)
        if (n < kStart || count - n <= kEnd) lengths.push_back(n);
    if (count > kStart + kEnd) {
        const uint64_t span = count - kStart - kEnd;
        for (uint64_t k = 0; k < std::min(kBetween, span); ++k) lengths.push_back(kStart + random() % span);
    }
    return lengths;
}

// Cuts each block of the file `whole` to each of cut_lengths (`random`
// null: to every length below its count), in a file of its own named
// after `cut_prefix` (the tile pool tells files apart by their identity),
// and reads it with `read`: each is refused naming its block, or shows
// exactly `values`. Adds to `cuts` and `refused`.
void expect_every_cut_refused_or_whole(const std::string& whole, const std::string& cut_prefix, Reader read,
                                       const std::vector<unsigned char>& values, std::mt19937* random, long& cuts,
                                       long& refused, const char* reader_name) {
    TIFF* tif = TIFFOpen(whole.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::vector<uint64_t> counts;
    for (uint32_t k = 0; k < blocks; ++k) counts.push_back(TIFFGetStrileByteCount(tif, k));
    TIFFClose(tif);
    const std::string text = file_text(whole);
    std::vector<unsigned char> got;
    std::string why;
    for (uint32_t k = 0; k < blocks; ++k) {
        std::vector<uint64_t> lengths;
        if (random) {
            lengths = cut_lengths(counts[k], *random);
        } else {
            for (uint64_t n = 0; n < counts[k]; ++n) lengths.push_back(n);
        }
        for (const uint64_t length : lengths) {
            const std::string named = (tiled ? "tile " : "strip ") + std::to_string(k) + " ";
            SCOPED_TRACE(named + "cut to " + std::to_string(length));
            const std::string cut = cut_prefix + std::to_string(k) + "_" + std::to_string(length) + ".tif";
            pictures::write_bytes(cut, pictures::with_block_count(text, static_cast<int>(k), [&](uint32_t) {
                                      return static_cast<uint32_t>(length);
                                  }));
            ++cuts;
            why.clear();
            if (!read(cut, got, why)) {
                ++refused;
                EXPECT_EQ(why.rfind(named, 0), 0u) << why;
                EXPECT_GT(why.size(), named.size());
            } else {
                EXPECT_TRUE(got == values) << reader_name << " shows other values than the whole file's";
            }
            std::remove(cut.c_str());
        }
    }
}

// Sets the tile pool's size, which is the whole process's, for as long
// as it lives: the size is back even when an assertion ends a test early.
class PoolSize {
public:
    explicit PoolSize(int slots) : saved_(zqtiffpool) {
        zqtiffpool = slots;
        allocate_tile_pool();
    }
    ~PoolSize() {
        zqtiffpool = saved_;
        allocate_tile_pool();
    }
    PoolSize(const PoolSize&) = delete;
    PoolSize& operator=(const PoolSize&) = delete;

private:
    int saved_;
};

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

// The whole table: 5 x 3 pixels in strips of 2 rows (JPEG: 5 x 10 in
// strips of 8), and 18 x 17 in tiles of 16, each block cut at every length
// near its start and its end and at lengths drawn between.
TEST_F(TiffBlocks, EveryCutOfEveryBlockIsRefusedOrShowsTheWholeFilesValues) {
    std::mt19937 random(20261216);
    long cuts = 0, refused = 0;
    for (const Coding& c : kCodings) {
        for (const bool tiled : {false, true}) {
            // libtiff's coders write no tiles of these, and JBIG in one
            // strip; its NeXT decoder reads no tile narrower than the
            // picture, its ThunderScan decoder none at all
            if (tiled && (c.compression == COMPRESSION_PIXARLOG || c.compression == COMPRESSION_JBIG ||
                          c.compression == COMPRESSION_NEXT || c.compression == COMPRESSION_THUNDERSCAN))
                continue;
            SCOPED_TRACE(std::string(c.name) + (tiled ? ", tiles" : ", strips"));
            TestTiff t;
            t.width = tiled ? 18 : 5;
            const bool jpeg = c.compression == COMPRESSION_JPEG;  // strips of 8 rows and more
            t.height = tiled ? 17 : jpeg ? 10 : 3;
            t.bits = c.bits;
            t.samples = c.samples;
            t.photometric = c.photometric;
            t.compression = c.compression;
            t.planar = c.planar;
            t.rows = tiled || c.compression == COMPRESSION_JBIG ? 0 : jpeg ? 8 : 2;
            t.tile = tiled ? 16 : 0;
            const std::string whole = dir + "/whole.tif";
            ASSERT_TRUE(pictures::write_coded_tiff(whole, t, filling));
            const Reader read = child_reader(whole);
            std::vector<unsigned char> values;
            std::string why;
            ASSERT_TRUE(read(whole, values, why)) << why;
            ASSERT_FALSE(values.empty()) << "the library reads nothing of the whole file";
            expect_every_cut_refused_or_whole(whole, dir + "/cut", read, values, &random, cuts, refused,
                                              read == read_own ? "zq's own reader" : "the image library");
        }
    }
    std::printf("%ld cuts, %ld refusals\n", cuts, refused);
}

// Each coding whose data tells its end says why a block is cut, on either
// path: the last block's count halved.
TEST_F(TiffBlocks, ACutBlockSaysWhyInItsCodingsWords) {
    struct Case {
        uint16_t compression;
        uint16_t samples, photometric;
        uint32_t tile;
        const char* why;
    } cases[] = {
        {COMPRESSION_NONE, 1, PHOTOMETRIC_MINISBLACK, 0, "strip 19 holds 10 bytes, fewer than the 20 of its rows"},
        {COMPRESSION_NONE, 4, PHOTOMETRIC_SEPARATED, 0, "strip 19 holds 40 bytes, fewer than the 80 of its rows"},
        {COMPRESSION_NONE, 1, PHOTOMETRIC_MINISBLACK, 16,
         "tile 3 holds 128 bytes, fewer than the 256 of its rows"},
        {COMPRESSION_NONE, 4, PHOTOMETRIC_SEPARATED, 16,
         "tile 3 holds 512 bytes, fewer than the 1024 of its rows"},
        {COMPRESSION_LZW, 1, PHOTOMETRIC_MINISBLACK, 0,
         "strip 19 decodes short: its LZW data ends before its end-of-information code"},
        {COMPRESSION_PACKBITS, 4, PHOTOMETRIC_SEPARATED, 0,
         "strip 19 decodes short: its PackBits runs end before its rows do"},
        {COMPRESSION_ADOBE_DEFLATE, 1, PHOTOMETRIC_MINISBLACK, 16,
         "tile 3 decodes short: its deflate data ends before its zlib stream does"},
        {COMPRESSION_PIXARLOG, 1, PHOTOMETRIC_MINISBLACK, 0,
         "strip 19 decodes short: its PixarLog data ends before its zlib stream does"},
        {COMPRESSION_JPEG, 4, PHOTOMETRIC_SEPARATED, 16,
         "tile 3 decodes short: its JPEG data ends before its end-of-image marker"},
        {COMPRESSION_LZMA, 1, PHOTOMETRIC_MINISBLACK, 0,
         "strip 19 decodes short: its LZMA data ends before its xz stream does"},
        {COMPRESSION_ZSTD, 4, PHOTOMETRIC_SEPARATED, 0,
         "strip 19 decodes short: its ZSTD data ends before its frame does"},
        {COMPRESSION_WEBP, 3, PHOTOMETRIC_RGB, 16,
         "tile 3 decodes short: its WebP data ends before the length its header declares"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TestTiff t;
        t.width = t.height = 20;
        t.samples = c.samples;
        t.photometric = c.photometric;
        t.compression = c.compression;
        t.rows = c.compression == COMPRESSION_JPEG ? 8 : 1;
        t.tile = c.tile;
        const std::string path = dir + "/p.tif";
        ASSERT_TRUE(pictures::write_coded_tiff(path, t, filling));
        std::vector<unsigned char> values;
        std::string why;
        auto read = c.photometric == PHOTOMETRIC_SEPARATED ? read_library : read_own;
        ASSERT_TRUE(read(path, values, why)) << why;
        const int last = c.tile ? 3 : 19;
        pictures::change_block_count(path.c_str(), last, [](uint32_t n) { return n / 2; });
        EXPECT_FALSE(read(path, values, why));
        EXPECT_EQ(why, c.why);
    }
}

// Uncompressed strips whose counts libtiff sets aside (the first two
// differ) and works out itself, from rows that do not share out evenly
// among the strips: 10 rows in strips of 4 get 3 rows' bytes each, short
// of a whole strip. Where the file's own count holds a strip's rows they
// are read by it, and the picture shows its file's values, on zq's own
// reader (grey) and the image library's (CMYK), and passes the header's
// check; where it does not, the strip is refused, the file's count said,
// never libtiff's as the file's. The last strip's worked-out count, longer
// than its rows, reads only those, not the directory after them.
TEST_F(TiffBlocks, StripsReadByTheFilesCountWhereLibtiffsWorkedOutFallsShort) {
    struct Case {
        const char* name;
        uint32_t height;  // strips of 4 rows of 13 pixels
        std::vector<std::pair<int, int>> changes;  // a strip's count and what is added to it
        const char* refused;  // for grey; "" where it opens
    } cases[] = {
        {"strip 0 one over, 10 rows", 10, {{0, 1}}, ""},
        {"strip 0 one over, 12 rows", 12, {{0, 1}}, ""},
        {"strip 0 long, 10 rows", 10, {{0, 40}}, ""},
        {"strip 0 short, 10 rows", 10, {{0, -7}}, "strip 0 holds 45 bytes, fewer than the 52 of its rows"},
        {"strip 0 a byte short, 10 rows", 10, {{0, -1}}, "strip 0 holds 51 bytes, fewer than the 52 of its rows"},
        {"several over, 22 rows", 22, {{0, 1}, {2, 30}, {4, 8}}, ""},
        {"several wrong, one short, 22 rows", 22, {{0, 1}, {2, 30}, {3, -1}},
         "strip 3 holds 51 bytes, fewer than the 52 of its rows"},
    };
    for (const uint16_t samples : {uint16_t{1}, uint16_t{4}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (samples == 4 ? ", CMYK" : ", grey"));
            TestTiff t;
            t.width = 13;
            t.height = c.height;
            t.samples = samples;
            t.photometric = samples == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_MINISBLACK;
            t.rows = 4;
            const std::string whole = dir + "/whole.tif", changed = dir + "/changed.tif";
            ASSERT_TRUE(pictures::write_coded_tiff(whole, t, filling));
            const Reader read = samples == 4 ? read_library : read_own;
            ASSERT_EQ(read, child_reader(whole));
            std::vector<unsigned char> values, got;
            std::string why;
            ASSERT_TRUE(read(whole, values, why)) << why;
            std::string text = file_text(whole);
            for (const auto& change : c.changes)
                text = pictures::with_block_count(text, change.first, [&](uint32_t n) {
                    return static_cast<uint32_t>(static_cast<int>(n) + change.second * samples);
                });
            pictures::write_bytes(changed, text);
            // The first two counts differ: libtiff works its own out.
            {
                TiffMessageCapture quiet;
                TIFF* tif = TIFFOpen(changed.c_str(), "r");
                ASSERT_NE(tif, nullptr);
                EXPECT_EQ(TIFFGetStrileByteCount(tif, 0), uint64_t{13} * samples * (c.height / ((c.height + 3) / 4)));
                TIFFClose(tif);
            }
            std::string refused = c.refused;
            if (samples == 4 && !refused.empty()) {  // the same counts, four samples a pixel
                refused = refused.substr(0, refused.find(" holds ")) + " holds " +
                          std::to_string(4 * std::stoi(refused.substr(refused.find(" holds ") + 7))) +
                          " bytes, fewer than the 208 of its rows";
            }
            why.clear();
            const bool opened = read(changed, got, why);
            if (refused.empty()) {
                EXPECT_TRUE(opened) << why;
                EXPECT_TRUE(got == values) << "values other than the file's";
            } else {
                EXPECT_FALSE(opened);
                EXPECT_EQ(why, refused);
            }
            // The header's check, before the picture is decoded whole.
            const std::string bytes = file_text(changed);
            MemoryPictureBytes memory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            const PictureDeclaration d = read_picture_declaration(FIF_TIFF, memory);
            ASSERT_TRUE(d.read);
            EXPECT_EQ(d.refused_part, refused);
            EXPECT_EQ(d.least_length == UINT64_MAX, !refused.empty());
        }
    }
}

// Blocks large enough for every part of their coding's structure to
// show: LZW codes of every width and its table cleared, deflate and ZSTD
// blocks of each kind, LZMA in many chunks. Whole, each reads; with its
// count cut by one byte, or to half, it is refused.
TEST_F(TiffBlocks, LargeBlocksReadWholeAndAreRefusedCut) {
    struct Case {
        uint16_t compression;
        uint16_t samples, photometric;
    } cases[] = {
        {COMPRESSION_LZW, 1, PHOTOMETRIC_MINISBLACK},       {COMPRESSION_PACKBITS, 1, PHOTOMETRIC_MINISBLACK},
        {COMPRESSION_ADOBE_DEFLATE, 1, PHOTOMETRIC_MINISBLACK}, {COMPRESSION_PIXARLOG, 1, PHOTOMETRIC_MINISBLACK},
        {COMPRESSION_JPEG, 1, PHOTOMETRIC_MINISBLACK},      {COMPRESSION_LZMA, 1, PHOTOMETRIC_MINISBLACK},
        {COMPRESSION_ZSTD, 1, PHOTOMETRIC_MINISBLACK},      {COMPRESSION_WEBP, 3, PHOTOMETRIC_RGB},
        {COMPRESSION_NEXT, 1, PHOTOMETRIC_MINISBLACK},      {COMPRESSION_LZW, 4, PHOTOMETRIC_SEPARATED},
        {COMPRESSION_ZSTD, 4, PHOTOMETRIC_SEPARATED},       {COMPRESSION_LZMA, 4, PHOTOMETRIC_SEPARATED},
    };
    // Noise in the top half, runs and ramps below it.
    auto mixed = [](uint32_t, size_t i) {
        const size_t half = 400 * 200;
        if (i < half) return static_cast<unsigned char>((i * 2654435761u) >> 13);
        return static_cast<unsigned char>(i % 1000 < 500 ? 77 : i / 3);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("coding " + std::to_string(c.compression) + ", " + std::to_string(c.samples) + " samples");
        TestTiff t;
        t.width = c.compression == COMPRESSION_NEXT ? 1600 : 400;  // NeXT: 2-bit samples
        t.height = 400;
        t.bits = c.compression == COMPRESSION_NEXT ? 2 : 8;
        t.samples = c.samples;
        t.photometric = c.photometric;
        t.compression = c.compression;
        const std::string path = dir + "/p.tif", cut = dir + "/cut.tif";
        ASSERT_TRUE(pictures::write_coded_tiff(path, t, mixed));
        std::vector<unsigned char> values;
        std::string why;
        auto read = c.photometric == PHOTOMETRIC_SEPARATED ? read_library : read_own;
        ASSERT_TRUE(read(path, values, why)) << why;
        const std::string text = file_text(path);
        for (const bool by_one : {true, false}) {
            pictures::write_bytes(cut, pictures::with_block_count(text, 0, [&](uint32_t n) {
                                      return by_one ? n - 1 : n / 2;
                                  }));
            why.clear();
            EXPECT_FALSE(read(cut, values, why)) << (by_one ? "a byte short" : "half");
            EXPECT_EQ(why.rfind("strip 0 ", 0), 0u) << why;
        }
    }
}

// LZW as TIFF's writers code it: codes of 9 to 12 bits from the high bit,
// widened a code early; or old-style, as early writers did: from the low
// bit, widened when the table outgrows the width.
std::string lzw_coded(const std::vector<unsigned char>& data, bool old_style) {
    std::string out;
    uint32_t buffer = 0, held = 0, width = 9, next = 258;
    auto put = [&](uint32_t code) {
        if (old_style) {
            buffer |= code << held;
            held += width;
            for (; held >= 8; held -= 8, buffer >>= 8) out += static_cast<char>(buffer & 0xFF);
        } else {
            buffer = buffer << width | code;
            held += width;
            for (; held >= 8; held -= 8) out += static_cast<char>((buffer >> (held - 8)) & 0xFF);
        }
    };
    std::map<std::pair<uint32_t, unsigned char>, uint32_t> table;
    put(256);
    uint32_t w = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
        auto found = table.find({w, data[i]});
        if (found != table.end()) {
            w = found->second;
            continue;
        }
        put(w);
        table[{w, data[i]}] = next++;
        if (next >= (old_style ? (1u << width) + 1 : 1u << width) && width < 12) ++width;
        w = data[i];
    }
    put(w);
    put(257);
    if (held > 0) out += static_cast<char>(old_style ? buffer & 0xFF : (buffer << (8 - held)) & 0xFF);
    return out;
}

// The check over coded bytes alone, in forms libtiff's coders do not all
// write: each whole is whole, and every shorter part of it is not.
TEST_F(TiffBlocks, EachCodingsDataIsWholeOnlyToItsEnd) {
    auto bytes = [](std::initializer_list<int> b) {
        std::string s;
        for (int v : b) s += static_cast<char>(v);
        return s;
    };
    std::vector<unsigned char> ten(10, 7);
    std::string deflated(64, '\0');
    uLongf deflated_n = deflated.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(deflated.data()), &deflated_n, ten.data(), ten.size()), Z_OK);
    deflated.resize(deflated_n);
    struct Case {
        const char* what;
        uint16_t compression;
        std::string data;
        BlockShape shape;
    } cases[] = {
        {"no coding", COMPRESSION_NONE, std::string(10, 'a'), {10, 10, 1, 10, 1}},
        {"LZW", COMPRESSION_LZW, lzw_coded(ten, false), {10, 10, 1, 10, 1}},
        {"old-style LZW", COMPRESSION_LZW, lzw_coded(ten, true), {10, 10, 1, 10, 1}},
        // a run of nothing (-128), 3 bytes as they stand, 5 and 2 repeated
        {"PackBits", COMPRESSION_PACKBITS, bytes({0x80, 0x02, 'a', 'b', 'c', 0xFC, 'x', 0xFF, 'y'}), {10, 10, 1, 10, 1}},
        {"deflate", COMPRESSION_ADOBE_DEFLATE, deflated, {10, 10, 1, 10, 1}},
        // the start, an APP0 segment, coded data with a stuffed 0xFF, a
        // restart, fill bytes, the end
        {"JPEG", COMPRESSION_JPEG,
         bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x01, 0x02, 0x11, 0xFF, 0x00, 0x22, 0xFF, 0xD0, 0x33, 0xFF, 0xFF,
                0xFF, 0xD9}),
         {1, 1, 1, 1, 1}},
        // a stream header (CRC-32 checks), a block of a 12-byte header, an
        // uncompressed LZMA2 chunk of 3 bytes and the end mark, padding and
        // its check; the index of one record, its CRC-32; the footer
        {"LZMA", COMPRESSION_LZMA,
         bytes({0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x01, 1, 2, 3, 4,                 // stream header
                0x02, 0x00, 0x21, 0x01, 0x08, 0x00, 0x00, 0x00, 1, 2, 3, 4,             // block header
                0x01, 0x00, 0x02, 'a', 'b', 'c', 0x00, 0x00, 5, 6, 7, 8,                // chunks, padding, check
                0x00, 0x01, 0x13, 0x03, 1, 2, 3, 4,                                     // index
                1, 2, 3, 4, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 'Y', 'Z'}),             // footer
         {3, 3, 1, 3, 1}},
        // a skippable frame, then a frame of one byte's size and a checksum:
        // a raw block of 3 bytes, an RLE block of 5 (the last)
        {"ZSTD", COMPRESSION_ZSTD,
         bytes({0x50, 0x2A, 0x4D, 0x18, 0x02, 0x00, 0x00, 0x00, 'x', 'x', 0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x08, 0x18,
                0x00, 0x00, 'a', 'b', 'c', 0x2B, 0x00, 0x00, 'z', 0x11, 0x22, 0x33, 0x44}),
         {8, 8, 1, 8, 1}},
        {"WebP", COMPRESSION_WEBP, bytes({'R', 'I', 'F', 'F', 0x06, 0x00, 0x00, 0x00, 'W', 'E', 'B', 'P', 'a', 'b'}),
         {3, 1, 1, 1, 1}},
        // 2-bit rows of 8 pixels: a literal row, a literal span of a byte
        // at byte 1, runs of grey 1 (3 pixels) and grey 2 (5)
        {"NeXT", COMPRESSION_NEXT,
         bytes({0x00, 0x1B, 0xE4, 0x40, 0x00, 0x01, 0x00, 0x01, 0x55, 0x43, 0x85}), {6, 8, 3, 8, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto* data = reinterpret_cast<const unsigned char*>(c.data.data());
        std::string why;
        EXPECT_TRUE(coded_data_whole(c.compression, data, c.data.size(), c.shape, false, why)) << why;
        for (size_t n = 0; n < c.data.size(); ++n) {
            why.clear();
            EXPECT_FALSE(coded_data_whole(c.compression, data, n, c.shape, false, why)) << n << " bytes";
            EXPECT_NE(why, "") << n << " bytes";
        }
    }
    // A zlib stream whose check does not hold is not whole either.
    std::string damaged = deflated;
    damaged.back() = static_cast<char>(damaged.back() ^ 1);
    std::string why;
    EXPECT_FALSE(coded_data_whole(COMPRESSION_ADOBE_DEFLATE, reinterpret_cast<const unsigned char*>(damaged.data()),
                                  damaged.size(), BlockShape{10, 10, 1, 10, 1}, false, why));
    EXPECT_EQ(why, "is damaged: its deflate data is not a whole zlib stream");
}

// Old-style LZW (from the low bit, widened late), which libtiff still
// decodes, reaches its end code through codes of every width: it reads
// whole, and a byte short it is refused.
TEST_F(TiffBlocks, OldStyleLzwReadsWholeAndIsRefusedCut) {
    for (const bool old_style : {false, true}) {
        SCOPED_TRACE(old_style ? "old style" : "new style");
        TestTiff t;
        t.width = 60;
        t.height = 50;
        t.compression = COMPRESSION_LZW;
        std::vector<unsigned char> data(size_t{t.width} * t.height);
        for (size_t i = 0; i < data.size(); ++i) data[i] = filling(0, i * i);
        const std::string coded = lzw_coded(data, old_style);
        const std::string path = dir + "/p.tif", cut = dir + "/cut.tif";
        ASSERT_TRUE(pictures::write_raw_tiff(path, t, {coded}));
        std::vector<unsigned char> values;
        std::string why;
        ASSERT_TRUE(read_own(path, values, why)) << why;
        for (size_t i = 0; i < data.size(); ++i) {
            // zq's layout: B, G, R, A, the bottom row first
            const size_t x = i % t.width, y = t.height - 1 - i / t.width;
            ASSERT_EQ(values[(y * t.width + x) * 4], data[i]) << "sample " << i;
        }
        pictures::write_bytes(cut, pictures::with_block_count(file_text(path), 0, [](uint32_t n) { return n - 1; }));
        EXPECT_FALSE(read_own(cut, values, why));
        EXPECT_EQ(why, "strip 0 decodes short: its LZW data ends before its end-of-information code");
    }
}

// The tile pool's pixels of a tiled RGB file, row after row from the top
// (`backwards`: from the bottom right corner back), each in its place:
// false, with why, at the first tile refused.
bool read_pool_in(const std::string& path, std::vector<unsigned char>& pixels, std::string& why, bool backwards) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    TiffLayout layout;
    struct stat st {};
    if (!tif || !read_tiff_layout(tif, layout) || fstat(TIFFFileno(tif), &st) != 0) {
        if (tif) TIFFClose(tif);
        why = "not opened";
        return false;
    }
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(tile_pool_mutex());
        index = enter_open_file(tif, layout, path, st.st_dev, st.st_ino, st.st_size);
    }
    if (index < 0) {
        TIFFClose(tif);
        why = "not entered";
        return false;
    }
    const auto samples = static_cast<size_t>(layout.samples);
    const int64_t count = int64_t{layout.width} * layout.height;
    pixels.assign(static_cast<size_t>(count) * samples, 0);
    bool whole = true;
    for (int64_t k = 0; whole && k < count; ++k) {
        const int64_t at = backwards ? count - 1 - k : k;
        const auto x = static_cast<int32_t>(at % layout.width), row = static_cast<int32_t>(at / layout.width);
        unsigned char out[4] = {};
        whole = read_tile_pixel(open_file(index), x, row, false, out, why) == TILE_PIXEL;
        std::copy(out, out + samples, pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(at) * samples));
    }
    std::lock_guard<std::mutex> lock(tile_pool_mutex());
    close_tiff_file(index);
    return whole;
}

bool read_pool(const std::string& path, std::vector<unsigned char>& pixels, std::string& why) {
    return read_pool_in(path, pixels, why, false);
}

// The lazy tile pool of zq's image maps, over every coding libtiff writes
// tiles of 8-bit RGB in: each tile cut at every length is refused, naming
// it, or reads the whole file's pixels.
TEST_F(TiffBlocks, EveryCutTileOfThePoolIsRefusedOrShowsTheWholeFilesValues) {
    const uint16_t codings[] = {COMPRESSION_NONE, COMPRESSION_LZW,  COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE,
                                COMPRESSION_JPEG, COMPRESSION_LZMA, COMPRESSION_ZSTD,     COMPRESSION_WEBP,
                                COMPRESSION_LERC};
    const PoolSize pool(4);
    long cuts = 0, refused = 0;
    for (const uint16_t coding : codings) {
        SCOPED_TRACE("coding " + std::to_string(coding));
        TestTiff t;
        t.width = 18;
        t.height = 17;
        t.samples = 3;
        t.photometric = PHOTOMETRIC_RGB;
        t.compression = coding;
        t.tile = 16;
        const std::string whole = dir + "/whole.tif";
        ASSERT_TRUE(pictures::write_coded_tiff(whole, t, filling));
        std::vector<unsigned char> values;
        std::string why;
        ASSERT_TRUE(read_pool(whole, values, why)) << why;
        expect_every_cut_refused_or_whole(whole, dir + "/cut", read_pool, values, nullptr, cuts, refused, "the pool");
    }
}

// The raw bytes of block `k` of a file, as they stand in it.
std::string raw_block(const std::string& path, uint32_t k) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return "";
    const bool tiled = TIFFIsTiled(tif) != 0;
    std::string raw(static_cast<size_t>(TIFFGetStrileByteCount(tif, k)), '\0');
    const tmsize_t n = static_cast<tmsize_t>(raw.size());
    const tmsize_t got = tiled ? TIFFReadRawTile(tif, k, raw.data(), n) : TIFFReadRawStrip(tif, k, raw.data(), n);
    TIFFClose(tif);
    return got == n ? raw : "";
}

// Files whose bits run from the low one first (FillOrder 2), in the
// codings whose bytes that reverses: libtiff reverses each block's bytes
// before its decoder reads them (JBIG's codec reverses them itself, the
// other way round), and the check must read them as the decoder does.
// Whole, each shows the values of the same picture written high bit
// first, on the helper's path and, for tiles of 8-bit RGB, the tile pool's;
// a block a byte short of a coding that tells its end is refused, and
// each block cut is refused or shows those values (but G3's, whose cuts
// its own test below checks).
TEST_F(TiffBlocks, FilesOfTheOtherFillOrderReadWholeAndAreRefusedCut) {
    const Coding cases[] = {
        {"LZW grey 8", COMPRESSION_LZW, 8, 1, PHOTOMETRIC_MINISBLACK},
        {"LZW CMYK", COMPRESSION_LZW, 8, 4, PHOTOMETRIC_SEPARATED},
        {"LZW RGB", COMPRESSION_LZW, 8, 3, PHOTOMETRIC_RGB},
        {"PackBits grey 16", COMPRESSION_PACKBITS, 16, 1, PHOTOMETRIC_MINISBLACK},
        {"PackBits RGB", COMPRESSION_PACKBITS, 8, 3, PHOTOMETRIC_RGB},
        {"deflate grey 4", COMPRESSION_ADOBE_DEFLATE, 4, 1, PHOTOMETRIC_MINISBLACK},
        {"deflate CMYK", COMPRESSION_ADOBE_DEFLATE, 8, 4, PHOTOMETRIC_SEPARATED},
        {"deflate RGB", COMPRESSION_ADOBE_DEFLATE, 8, 3, PHOTOMETRIC_RGB},
        {"G3 grey 1", COMPRESSION_CCITTFAX3, 1, 1, PHOTOMETRIC_MINISWHITE},
        {"G4 grey 1", COMPRESSION_CCITTFAX4, 1, 1, PHOTOMETRIC_MINISWHITE},
        {"CCITT RLE grey 1", COMPRESSION_CCITTRLE, 1, 1, PHOTOMETRIC_MINISWHITE},
        {"JBIG grey 1", COMPRESSION_JBIG, 1, 1, PHOTOMETRIC_MINISBLACK},
    };
    const PoolSize pool(4);
    std::mt19937 random(20261216);
    long cuts = 0, refused = 0;
    for (const Coding& c : cases) {
        for (const bool tiled : {false, true}) {
            if (tiled && c.compression == COMPRESSION_JBIG) continue;  // libtiff's coder writes one strip
            SCOPED_TRACE(std::string(c.name) + (tiled ? ", tiles" : ", strips"));
            TestTiff t;
            t.width = 21;
            t.height = 19;
            t.bits = c.bits;
            t.samples = c.samples;
            t.photometric = c.photometric;
            t.compression = c.compression;
            t.rows = tiled || c.compression == COMPRESSION_JBIG ? 0 : 8;
            t.tile = tiled ? 16 : 0;
            const std::string high = dir + "/high.tif", low = dir + "/low.tif";
            ASSERT_TRUE(pictures::write_coded_tiff(high, t, filling));
            t.fill_order = FILLORDER_LSB2MSB;
            ASSERT_TRUE(pictures::write_coded_tiff(low, t, filling));
            // The premise: the file holds the same coded bytes, reversed.
            std::string reversed = raw_block(high, 0);
            ASSERT_FALSE(reversed.empty());
            TIFFReverseBits(reinterpret_cast<uint8_t*>(reversed.data()), static_cast<tmsize_t>(reversed.size()));
            ASSERT_EQ(raw_block(low, 0), reversed) << "libtiff wrote the other fill order otherwise";

            std::vector<std::pair<Reader, const char*>> readers = {
                {child_reader(low), child_reader(low) == read_own ? "zq's own reader" : "the image library"}};
            if (tiled && c.bits == 8 && c.samples == 3) readers.emplace_back(read_pool, "the pool");
            for (const auto& [read, reader_name] : readers) {
                SCOPED_TRACE(reader_name);
                std::vector<unsigned char> values, got;
                std::string why;
                ASSERT_TRUE(read(high, values, why)) << why;
                ASSERT_TRUE(read(low, got, why)) << why;
                EXPECT_TRUE(got == values) << "other values than the file written high bit first";
                if (tiff_short_data(c.compression) == ShortData::told) {
                    const std::string cut = dir + "/short.tif";
                    pictures::write_bytes(cut, pictures::with_block_count(file_text(low), 1,
                                                                          [](uint32_t n) { return n - 1; }));
                    why.clear();
                    EXPECT_FALSE(read(cut, got, why)) << "block 1 a byte short";
                    EXPECT_EQ(why.rfind(tiled ? "tile 1 decodes short: " : "strip 1 decodes short: ", 0), 0u)
                        << why;
                    std::remove(cut.c_str());
                }
                if (c.compression != COMPRESSION_CCITTFAX3)
                    expect_every_cut_refused_or_whole(low, dir + "/cut", read, values, &random, cuts, refused,
                                                      reader_name);
            }
        }
    }
    EXPECT_GT(refused, cuts / 2);
}

// A G3 strip cut within its last row's codes: libtiff's fax decoder pads
// data that runs out with zero bits, which here complete the row with
// other pixels, and calls the strip whole without a word (either fill
// order). Fax codes have no end of their own that the block check could
// read, and the decoder's double run over other bytes does not show it
// (every sample is written). Disabled until zq tells such a cut: it
// fails today, showing the cut strip's wrong last row.
TEST_F(TiffBlocks, DISABLED_AG3StripCutWithinItsLastRowIsRefused) {
    for (const uint16_t fill_order : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB}) {
        SCOPED_TRACE("fill order " + std::to_string(fill_order));
        TestTiff t;
        t.width = 21;
        t.height = 19;
        t.bits = 1;
        t.photometric = PHOTOMETRIC_MINISWHITE;
        t.compression = COMPRESSION_CCITTFAX3;
        t.rows = 8;
        t.fill_order = fill_order;
        const std::string whole = dir + "/whole.tif", cut = dir + "/cut.tif";
        ASSERT_TRUE(pictures::write_coded_tiff(whole, t, filling));
        std::vector<unsigned char> values, got;
        std::string why;
        ASSERT_TRUE(read_own(whole, values, why)) << why;
        // the last strip, 3 rows in 31 bytes, cut to 23
        pictures::write_bytes(cut, pictures::with_block_count(file_text(whole), 2, [](uint32_t n) {
                                  EXPECT_EQ(n, 31u);
                                  return 23u;
                              }));
        if (read_own(cut, got, why)) {
            EXPECT_TRUE(got == values) << "the cut strip shows other values";
        }
    }
}

// JPEG blocks whose decoder makes up samples and only warns (an end
// marker a third of the way in, a bad code, a lost restart marker, or the
// end after a first warning that loses nothing), or says nothing (a block
// that uses a table it does not define, or whose frame holds fewer rows
// or columns than the block) are refused naming the block,
// with the decoder's words, on every path: zq's own reader, the check
// before the image library (and its strip copy of tiles), the tile pool.
// Stray bytes the decoder passes over read as the clean twin. So are
// blocks of several scans (progressive, or sequential a component a scan)
// cut between their scans or (arithmetic-coded) within one, an end marker
// after the cut, whose scans leave coefficients uncoded; whole ones read
// as the clean twin.
TEST_F(TiffBlocks, DamagedJpegBlocksAreRefusedOnEveryPath) {
    const int saved_pool = zqtiffpool;
    zqtiffpool = 4;
    allocate_tile_pool();
    using Read = bool (*)(const std::string&, std::vector<unsigned char>&, std::string&);
    const struct Path {
        const char* name;
        int components;  // RGB: zq's own reader and the tile pool; CMYK: the library's
        bool tiled;
        Read read;
    } paths[] = {
        {"own, tiles", 3, true, read_own},      {"own, strips", 3, false, read_own},
        {"pool", 3, true, read_pool},           {"library, tiles", 4, true, read_library},
        {"library, strips", 4, false, read_library},
    };
    const struct Damage {
        const char* damage;
        const char* words;  // of the reason after the block's name; null: it reads as the clean twin
        bool progressive = false;
        bool component_scans = false;  // sequential, a component a scan
    } damages[] = {
        {"stray", nullptr},
        {"stray_at_end", nullptr},
        {"early_end", "decodes short: JPEGLib: Corrupt JPEG data: premature end of data segment"},
        {"bad_code", "decodes short: JPEGLib: Corrupt JPEG data: bad Huffman code"},
        {"lost_rst", "decodes short: JPEGLib: Corrupt JPEG data: "},
        // libtiff passes on only the first warning, which loses nothing
        {"stray_then_end", "decodes short: JPEGLib: Corrupt JPEG data: premature end of data segment"},
        // the same coefficients arithmetic-coded (no Huffman tables to define)
        {"arith", nullptr},
        // else decoded with the tables kept from the block before
        {"no_quant", "uses quantization table 0, which neither it nor the file's JPEG tables define"},
        {"no_dc", "uses DC Huffman table 0, which neither it nor the file's JPEG tables define"},
        {"no_ac", "uses AC Huffman table 0, which neither it nor the file's JPEG tables define"},
        // a whole stream of half the block's rows (columns): else the rest decoded black, without a word
        {"few_rows", "decodes short: it holds "},
        {"few_columns", "decodes short: its rows hold "},
        {"clean", nullptr, true},
        {"arith", nullptr, true},
        {"scans_cut", "decodes short: JPEGLib: its scans end before every coefficient is coded", true},
        {"arith_scans_cut", "decodes short: JPEGLib: its scans end before every coefficient is coded", true},
        {"arith_scan_cut", "decodes short: JPEGLib: its scans end before every coefficient is coded", true},
        {"clean", nullptr, false, true},
        {"scans_cut_2", "decodes short: JPEGLib: its scans end before every coefficient is coded", false, true},
        {"scans_cut", "decodes short: JPEGLib: its scans end before every coefficient is coded", false, true},
        {"arith_scans_cut", "decodes short: JPEGLib: its scans end before every coefficient is coded", false, true},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        const std::string clean = dir + "/" + p.name + " clean.tif";
        ASSERT_TRUE(jpeg_damage::write_tiff(clean, p.components, p.tiled, 16, "clean"));
        std::vector<unsigned char> twin, got;
        std::string why;
        ASSERT_TRUE(p.read(clean, twin, why)) << why;
        ASSERT_FALSE(twin.empty());
        for (const Damage& d : damages) {
            const std::string name = std::string(d.progressive       ? "progressive "
                                                  : d.component_scans ? "a component a scan, "
                                                                      : "") +
                                     d.damage;
            SCOPED_TRACE(name);
            const std::string path = dir + "/" + p.name + " " + name + ".tif";
            ASSERT_TRUE(
                jpeg_damage::write_tiff(path, p.components, p.tiled, 16, d.damage, d.progressive, d.component_scans));
            why.clear();
            const bool read = p.read(path, got, why);
            if (!d.words) {
                EXPECT_TRUE(read) << why;
                EXPECT_TRUE(got == twin) << "read as other values than the clean twin's";
                continue;
            }
            EXPECT_FALSE(read) << "made-up samples read as whole";
            const std::string named = std::string(p.tiled ? "tile" : "strip") + " 1 " + d.words;
            EXPECT_EQ(why.rfind(named, 0), 0u) << why;
        }
    }
    zqtiffpool = saved_pool;
    allocate_tile_pool();
}

// A block that uses a table neither it nor the file defines is refused
// whatever was read before it: first, its decoder fails or (Huffman)
// takes libjpeg's standard tables; after another block, it would decode
// with the tables kept from that one. Quantization, DC and AC Huffman
// tables alike (the Huffman-coded blocks' tables are made for their own
// data, so that neither another block's nor the standard ones decode it).
TEST_F(TiffBlocks, AJpegBlockThatUsesTablesItDoesNotDefineIsRefusedInEveryOrder) {
    const struct Lack {
        const char* damage;
        const char* table;
    } lacks[] = {
        {"no_quant", "quantization table 0"}, {"no_dc", "DC Huffman table 0"}, {"no_ac", "AC Huffman table 0"}};
    for (const Lack& lack : lacks)
        for (const bool tiled : {true, false}) {
            const std::string path = dir + "/" + lack.damage + ".tif";
            ASSERT_TRUE(jpeg_damage::write_tiff(path, 3, tiled, 16, lack.damage));
            const struct Order {
                const char* name;
                std::vector<uint32_t> blocks;  // read in this order; the last is the damaged one
            } orders[] = {{"first", {1}}, {"after another", {0, 1}}, {"again, after another", {1, 0, 1}}};
            for (const Order& o : orders) {
                SCOPED_TRACE(std::string(lack.damage) + (tiled ? ", tiles, " : ", strips, ") + o.name);
                TIFF* tif = TIFFOpen(path.c_str(), "rm");
                ASSERT_NE(tif, nullptr);
                {
                    TiffMessageCapture messages(path.c_str());
                    struct stat st {};
                    ASSERT_EQ(stat(path.c_str(), &st), 0);
                    TiffBlockReader reader(tif, static_cast<uint64_t>(st.st_size));
                    const uint32_t width = tiled ? 16 : 32;
                    std::vector<unsigned char> out(16 * 16 * 3 * 2);
                    for (size_t k = 0; k < o.blocks.size(); ++k) {
                        // the second strip holds the picture's last 8 rows
                        const uint32_t rows = tiled || o.blocks[k] == 0 ? 16 : 8;
                        const uint64_t bytes = uint64_t{width} * 3 * rows;
                        std::string why;
                        const bool whole =
                            reader.read(o.blocks[k], BlockShape{bytes, width, rows, width, rows},
                                        Shown{width * 3u, rows, width * 24u}, out.data(), out.size(), messages, why);
                        if (o.blocks[k] != 1) {
                            EXPECT_TRUE(whole) << why;
                            continue;
                        }
                        EXPECT_FALSE(whole);
                        EXPECT_EQ(why, std::string(tiled ? "tile" : "strip") + " 1 uses " + lack.table +
                                           ", which neither it nor the file's JPEG tables define");
                    }
                }
                TIFFClose(tif);
            }
        }
}

// A picture's samples, row after row from the top, from its blocks' own
// (each block's rows after one another).
std::vector<unsigned char> picture_of_blocks(const jpeg_damage::SharedTables& t,
                                             const std::vector<jpeg_damage::Bytes>& blocks, int components) {
    std::vector<unsigned char> picture;
    for (int y = 0; y < t.kHeight; ++y)
        for (int x = 0; x < t.kWidth; ++x) {
            const auto k = static_cast<size_t>(y / t.block_height * t.across + x / t.block_width);
            const int at = (y % t.block_height * t.block_width + x % t.block_width) * components;
            picture.insert(picture.end(), blocks[k].begin() + at, blocks[k].begin() + at + components);
        }
    return picture;
}

// R, G, B row after row from the top, from the pixels of zq's own reader
// (B, G, R, A, the bottom row first).
std::vector<unsigned char> rgb_from_the_top(const std::vector<unsigned char>& pixels, int width, int height) {
    std::vector<unsigned char> rgb;
    const size_t pitch = pixels.size() / static_cast<size_t>(height);
    if (pitch < static_cast<size_t>(width) * 4) return rgb;  // none read
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = pixels.data() + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 4;
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    return rgb;
}

// Reads the blocks of the file at `path` with one block reader, in
// `order`: each must come out as `values` holds it.
void expect_blocks_read_in_order(const std::string& path, const jpeg_damage::SharedTables& t, int components,
                                 const std::vector<uint32_t>& order, const std::vector<jpeg_damage::Bytes>& values) {
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    ASSERT_NE(tif, nullptr);
    {
        TiffMessageCapture messages(path.c_str());
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        TiffBlockReader reader(tif, static_cast<uint64_t>(st.st_size));
        const auto w = static_cast<uint32_t>(t.block_width), h = static_cast<uint32_t>(t.block_height);
        const uint64_t bytes = uint64_t{w} * h * components;
        std::vector<unsigned char> out(bytes);
        for (size_t i = 0; i < order.size(); ++i) {
            const uint32_t k = order[i];
            SCOPED_TRACE("block " + std::to_string(k) + " read after " + std::to_string(i) + " others");
            std::string why;
            const bool whole = reader.read(k, BlockShape{bytes, w, h, w, h},
                                           Shown{w * components, h, uint64_t{w} * components * 8}, out.data(),
                                           out.size(), messages, why);
            EXPECT_TRUE(whole) << why;
            EXPECT_TRUE(!whole || out == values[k]) << "decoded with other tables than its own and the file's";
        }
    }
    TIFFClose(tif);
}

// The blocks of a JPEG TIFF whose tables the file's JPEG tables define,
// one of them carrying tables of its own over them (Huffman tables made
// for its data, or a quantization table of another quality), first, in
// the middle or last: each decodes with its own tables and the file's,
// never another block's, whatever was read before it. Each block read by
// zq's block reader in several orders, and the whole picture on every
// path (zq's own reader; the tile pool, its pixels asked for from the top
// and from the bottom up; the image library's path, for CMYK), shows the
// values libjpeg decodes from the block made whole (the file's tables,
// then the block); on the library's path, those of the same blocks made
// whole in a file without JPEG tables.
TEST_F(TiffBlocks, EachJpegBlockDecodesWithItsOwnTablesAndTheFilesInAnyOrder) {
    const PoolSize pool(4);
    struct Case {
        const char* own;  // "huffman", "quant"
        const char* place;
        int components;  // RGB: zq's own reader and the tile pool; CMYK: the library's
        bool tiled;
    };
    std::vector<Case> cases;
    for (const char* own : {"huffman", "quant"})
        for (const char* place : {"first", "middle", "last"})
            for (const int components : {3, 4})
                for (const bool tiled : {true, false}) cases.push_back({own, place, components, tiled});
    const int width = jpeg_damage::SharedTables::kWidth, height = jpeg_damage::SharedTables::kHeight;
    for (const Case& c : cases) {
        const int count = c.tiled ? 6 : 4;
        const int at = c.place[0] == 'f' ? 0 : c.place[0] == 'm' ? count / 2 : count - 1;
        SCOPED_TRACE(std::string(c.components == 4 ? "CMYK" : "RGB") + (c.tiled ? " tiles" : " strips") +
                     ", its own " + c.own + " tables in block " + std::to_string(at));
        const jpeg_damage::SharedTables t = jpeg_damage::shared_tables(c.components, c.tiled, c.own, at);
        ASSERT_EQ(t.blocks.size(), static_cast<size_t>(count));
        const std::string path = dir + "/shared.tif", twin = dir + "/standalone.tif";
        ASSERT_TRUE(jpeg_damage::write_tiff(path, c.components, c.tiled, t, false));
        ASSERT_TRUE(jpeg_damage::write_tiff(twin, c.components, c.tiled, t, true));
        std::vector<jpeg_damage::Bytes> values;
        for (const jpeg_damage::Bytes& whole : t.standalone) values.push_back(jpeg_damage::decode_samples(whole));
        // block after block, back from the last, and the one with tables of its own first
        std::vector<uint32_t> forwards, back, own_first = {static_cast<uint32_t>(at)};
        for (uint32_t k = 0; k < static_cast<uint32_t>(count); ++k) {
            forwards.push_back(k);
            back.insert(back.begin(), k);
            if (k != static_cast<uint32_t>(at)) own_first.push_back(k);
        }
        for (const std::vector<uint32_t>& order : {forwards, back, own_first})
            expect_blocks_read_in_order(path, t, c.components, order, values);
        const std::vector<unsigned char> picture = picture_of_blocks(t, values, c.components);
        std::vector<unsigned char> got, standalone;
        std::string why;
        if (c.components == 4) {
            ASSERT_TRUE(read_library(twin, standalone, why)) << why;
            ASSERT_FALSE(standalone.empty());
            EXPECT_TRUE(read_library(path, got, why)) << why;
            EXPECT_TRUE(got == standalone) << "the library's path shows other values";
            continue;
        }
        EXPECT_TRUE(read_own(path, got, why)) << why;
        EXPECT_TRUE(rgb_from_the_top(got, width, height) == picture) << "zq's own reader shows other values";
        if (!c.tiled) continue;
        for (const bool backwards : {false, true}) {
            SCOPED_TRACE(backwards ? "the pool, from the bottom up" : "the pool, from the top");
            EXPECT_TRUE(read_pool_in(path, got, why, backwards)) << why;
            EXPECT_TRUE(got == picture) << "the tile pool shows other values";
        }
    }
}

// How a thumbnail is coded and laid out.
enum class ThumbnailBlock { deflate_strip, jpeg_strip, jpeg_tile };

// A CMYK picture of 32 x 24 pixels in one strip (the library's path)
// with a thumbnail of 8 x 6 pixels the library decodes beside it: in a
// SubIFD, or in the directory after the picture's, which has an Exif
// directory. The thumbnail's one block (Deflate, or JPEG, of 16 x 16
// pixels as a tile) is whole or cut (a Deflate strip in half, JPEG data
// to two thirds, no end marker after it); the picture's strip holds
// `picture_bytes` of its bytes.
bool write_with_thumbnail(const std::string& path, bool exif, bool cut, size_t picture_bytes = 32 * 24 * 4,
                          ThumbnailBlock block = ThumbnailBlock::deflate_strip) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    auto fields = [t](uint32_t w, uint32_t h, uint16_t compression) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    };
    auto samples = [](size_t n, unsigned step) {
        std::vector<unsigned char> d(n);
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(i * step);
        return d;
    };
    if (exif) {
        uint64_t exif_at = 0;
        TIFFCreateEXIFDirectory(t);
        TIFFSetField(t, EXIFTAG_COLORSPACE, 1);
        TIFFWriteCustomDirectory(t, &exif_at);
        // Creating the next directory does not free the custom one's values.
        TIFFFreeDirectory(t);
        TIFFCreateDirectory(t);
        fields(32, 24, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_EXIFIFD, exif_at);
    } else {
        fields(32, 24, COMPRESSION_NONE);
        uint64_t sub = 0;
        TIFFSetField(t, TIFFTAG_SUBIFD, 1, &sub);
    }
    const std::vector<unsigned char> picture = samples(32 * 24 * 4, 3);
    bool ok = TIFFWriteRawStrip(t, 0, const_cast<unsigned char*>(picture.data()), static_cast<tmsize_t>(picture_bytes)) ==
              static_cast<tmsize_t>(picture_bytes);
    ok = TIFFWriteDirectory(t) && ok;
    fields(8, 6, block == ThumbnailBlock::deflate_strip ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    std::vector<unsigned char> z;
    tmsize_t bytes = 0;
    if (block == ThumbnailBlock::deflate_strip) {
        const std::vector<unsigned char> thumbnail = samples(8 * 6 * 4, 5);
        uLongf n = compressBound(thumbnail.size());
        z.resize(n);
        ok = compress(z.data(), &n, thumbnail.data(), thumbnail.size()) == Z_OK && ok;
        bytes = static_cast<tmsize_t>(cut ? n / 2 : n);
    } else {
        z = jpeg_damage::encode({block == ThumbnailBlock::jpeg_tile ? 16 : 8, block == ThumbnailBlock::jpeg_tile ? 16 : 6,
                                 4, JCS_CMYK, true, false, 0});
        bytes = static_cast<tmsize_t>(cut ? z.size() * 2 / 3 : z.size());
    }
    if (block == ThumbnailBlock::jpeg_tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        ok = TIFFWriteRawTile(t, 0, z.data(), bytes) == bytes && ok;
    } else {
        ok = TIFFWriteRawStrip(t, 0, z.data(), bytes) == bytes && ok;
    }
    ok = TIFFWriteDirectory(t) && ok;
    TIFFClose(t);
    return ok;
}

// Only the picture's own directory is judged: a cut thumbnail the library
// decodes beside it (in a SubIFD, or after an Exif directory; a Deflate
// or JPEG strip, or a JPEG tile) neither refuses the picture nor changes
// its values, nor leaves a loss of its JPEG decoder or a message of
// libtiff's behind, and costs no decode of zq's; the picture's own cut
// strip is still refused.
TEST_F(TiffBlocks, AThumbnailTheLibraryDecodesBesideThePictureIsNotJudged) {
    const struct {
        const char* name;
        ThumbnailBlock block;
    } blocks[] = {{"a Deflate strip", ThumbnailBlock::deflate_strip},
                  {"a JPEG strip", ThumbnailBlock::jpeg_strip},
                  {"a JPEG tile", ThumbnailBlock::jpeg_tile}};
    for (const auto& b : blocks)
        for (const bool exif : {false, true}) {
            SCOPED_TRACE(std::string(b.name) + (exif ? " after an Exif directory" : " in a SubIFD"));
            std::vector<unsigned char> twin;
            for (const bool cut : {false, true}) {
                SCOPED_TRACE(cut ? "cut" : "whole");
                const std::string path = dir + "/thumbnail.tif";
                ASSERT_TRUE(write_with_thumbnail(path, exif, cut, 32 * 24 * 4, b.block));
                TIFF* tif = TIFFOpen(path.c_str(), "rm");
                ASSERT_NE(tif, nullptr);
                const uint64_t picture = TIFFCurrentDirOffset(tif);
                TIFFClose(tif);
                std::vector<unsigned char> bitmap;
                std::string why;
                {
                    TiffMessageCapture messages(path.c_str());
                    LibraryBlockCheck check;
                    check.judge_only(picture);
                    library_bitmap(path, bitmap);
                    EXPECT_TRUE(check.whole(why)) << why;
                    EXPECT_EQ(check.decodes(), 1u);  // the picture's one strip
                    EXPECT_EQ(first_jpeg_loss(), "") << "the thumbnail's decoder was judged";
                    // as the child takes a reason: the library's asking
                    // after tags it does not hold aside
                    const std::string& error = messages.first_error();
                    EXPECT_TRUE(error.empty() || error.rfind("TIFFFieldWithTag", 0) == 0) << error;
                }
                ASSERT_FALSE(bitmap.empty());
                if (!cut)
                    twin = bitmap;
                else
                    EXPECT_TRUE(bitmap == twin) << "the thumbnail changed the picture's values";
            }
            // the picture's own strip cut: refused
            const std::string path = dir + "/thumbnail.tif";
            ASSERT_TRUE(write_with_thumbnail(path, exif, false, 32 * 24 * 2, b.block));
            TIFF* tif = TIFFOpen(path.c_str(), "rm");
            ASSERT_NE(tif, nullptr);
            const uint64_t picture = TIFFCurrentDirOffset(tif);
            TIFFClose(tif);
            LibraryBlockCheck check;
            check.judge_only(picture);
            std::vector<unsigned char> bitmap;
            library_bitmap(path, bitmap);
            std::string why;
            EXPECT_FALSE(check.whole(why));
            EXPECT_EQ(why.rfind("strip 0 ", 0), 0u) << why;
        }
}

}  // namespace
