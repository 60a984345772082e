// zq's one decode of a TIFF block (pictures/shared/tiff_blocks.h): LZW and
// deflate blocks decoded by zq itself come out byte for byte as libtiff's
// decoder hands them over, in every form libtiff decodes whole; a cut
// block is refused; and each block's bytes are read from the file once and
// decoded once, on zq's own reader and on the image library's path.
#include <FreeImage.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pictures/shared/tiff_block_decode.h"
#include "pictures/shared/tiff_blocks.h"
#include "pictures/shared/tiff_messages.h"
#include "pictures/zqpicture/library_block_check.h"
#include "picture_test_support.h"

namespace {

class TiffBlockDecode : public testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zq_block_decode_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string dir;
};

// A form of the table: the coding and how libtiff finishes the samples.
struct Form {
    uint16_t compression, predictor, bits, format;
    uint16_t planar;
    bool big_endian, lsb_first, tiled;
    uint16_t samples = 3;  // RGB, or RGBA
    bool over = false;     // each strip's coded data holds a row more than the strip
};

std::string describe(const Form& f) {
    char text[200];
    std::snprintf(text, sizeof text, "coding %u, predictor %u, %u samples of %u bits format %u, %s, %s, fill %s, %s%s",
                  f.compression, f.predictor, f.samples, f.bits, f.format,
                  f.planar == PLANARCONFIG_CONTIG ? "samples side by side" : "planes apart",
                  f.big_endian ? "big-endian" : "little-endian", f.lsb_first ? "low bit first" : "high bit first",
                  f.tiled ? "tiles" : "strips", f.over ? ", coded a row over" : "");
    return text;
}

// A byte of block `k` at `i`: a ramp with a little noise, so that every
// predictor has differences to undo in every byte of a sample.
unsigned char byte_at(uint32_t k, size_t i) {
    return static_cast<unsigned char>(i / 3 + k * 7 + ((i * 2654435761u) >> 28));
}

// Writes an RGB(A) picture of 19 x 17 pixels in the form with libtiff:
// strips of 3 rows (the last of 2), or tiles of 16 (cut by the edges).
// Coded a row over, a strip's data codes a row more than the strip holds
// (libtiff's decoder, and zq's, stop where the strip is full, inside a
// code's string as it may be).
bool write_form(const std::string& path, const Form& f) {
    TIFF* out = TIFFOpen(path.c_str(), f.big_endian ? "wb" : "wl");
    if (!out) return false;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 19u);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 17u);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, f.samples);
    if (f.samples == 4) {
        const uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, alpha);
    }
    TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, f.format);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, f.planar);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_FILLORDER, f.lsb_first ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    TIFFSetField(out, TIFFTAG_COMPRESSION, f.compression);
    if (f.predictor != PREDICTOR_NONE) TIFFSetField(out, TIFFTAG_PREDICTOR, f.predictor);
    if (f.tiled) {
        TIFFSetField(out, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(out, TIFFTAG_TILELENGTH, 16u);
    } else {
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 3u);
    }
    bool ok = true;
    const uint32_t blocks = f.tiled ? TIFFNumberOfTiles(out) : TIFFNumberOfStrips(out);
    for (uint32_t k = 0; ok && k < blocks; ++k) {
        const uint32_t rows = std::min(3u, 17u - k % 6 * 3);
        const tmsize_t n = f.tiled ? TIFFTileSize(out) : TIFFVStripSize(out, rows) + (f.over ? TIFFScanlineSize(out) : 0);
        std::vector<unsigned char> data(static_cast<size_t>(n));
        // Coded over, a short pattern again and again: long strings, so
        // that the strip ends inside one.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = f.over ? static_cast<unsigned char>(i % 7 * 31 + k) : byte_at(k, i);
        ok = (f.tiled ? TIFFWriteEncodedTile(out, k, data.data(), n) : TIFFWriteEncodedStrip(out, k, data.data(), n)) ==
             n;
    }
    TIFFClose(out);
    return ok;
}

// Every block of the picture read by zq's reader and by libtiff's own
// decode (its TIFFReadEncodedStrip or Tile): the same bytes. The reader
// reads each block's bytes once and decodes it once.
void expect_libtiffs_bytes(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    ASSERT_NE(tif, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint32_t w = 0, h = 0, rows_per = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per);
    rows_per = std::min(rows_per, h);
    TiffBlockReader reader(tif, static_cast<uint64_t>(st.st_size));
    TiffMessageCapture messages(path.c_str());
    for (uint32_t k = 0; k < blocks; ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        const uint32_t per_plane = (h - 1) / rows_per + 1;
        const uint32_t rows = tiled ? 16 : std::min(rows_per, h - k % per_plane * rows_per);
        const uint64_t bytes = tiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, rows);
        std::vector<unsigned char> want(bytes, 0x5A), got(bytes, 0xA5);
        const tmsize_t n = tiled ? TIFFReadEncodedTile(tif, k, want.data(), static_cast<tmsize_t>(bytes))
                                 : TIFFReadEncodedStrip(tif, k, want.data(), static_cast<tmsize_t>(bytes));
        ASSERT_EQ(n, static_cast<tmsize_t>(bytes)) << "libtiff's decode: " << messages.first_error();
        std::string why;
        ASSERT_TRUE(reader.read(k, BlockShape{bytes, tiled ? 16 : w, rows, tiled ? 16 : w, tiled ? 16 : h},
                                Shown{bytes, 1, bytes * 8}, got.data(), got.size(), messages, why))
            << why;
        EXPECT_TRUE(got == want) << "zq's decode differs from libtiff's";
    }
    EXPECT_EQ(reader.raw_reads(), blocks);
    EXPECT_EQ(reader.decodes(), blocks);
    TIFFClose(tif);
}

// The table: LZW, deflate and old deflate; each predictor at every width
// libtiff undoes it at (and none at widths of every kind); either byte
// order and fill order; strips and tiles; samples side by side and in
// planes apart.
TEST_F(TiffBlockDecode, EveryFormDecodesAsLibtiffDecodesIt) {
    struct Samples {
        uint16_t predictor, bits, format;
        uint16_t samples = 3;
        bool over = false;
    } samples[] = {
        {PREDICTOR_NONE, 1, SAMPLEFORMAT_UINT},         {PREDICTOR_NONE, 4, SAMPLEFORMAT_UINT},
        {PREDICTOR_NONE, 8, SAMPLEFORMAT_UINT},         {PREDICTOR_NONE, 12, SAMPLEFORMAT_UINT},
        {PREDICTOR_NONE, 16, SAMPLEFORMAT_UINT},        {PREDICTOR_NONE, 24, SAMPLEFORMAT_UINT},
        {PREDICTOR_NONE, 32, SAMPLEFORMAT_INT},         {PREDICTOR_NONE, 64, SAMPLEFORMAT_UINT},
        {PREDICTOR_NONE, 32, SAMPLEFORMAT_IEEEFP},      {PREDICTOR_NONE, 64, SAMPLEFORMAT_IEEEFP},
        {PREDICTOR_HORIZONTAL, 8, SAMPLEFORMAT_UINT},   {PREDICTOR_HORIZONTAL, 16, SAMPLEFORMAT_UINT},
        {PREDICTOR_HORIZONTAL, 32, SAMPLEFORMAT_INT},   {PREDICTOR_HORIZONTAL, 64, SAMPLEFORMAT_UINT},
        {PREDICTOR_HORIZONTAL, 32, SAMPLEFORMAT_IEEEFP}, {PREDICTOR_FLOATINGPOINT, 16, SAMPLEFORMAT_IEEEFP},
        {PREDICTOR_FLOATINGPOINT, 24, SAMPLEFORMAT_IEEEFP}, {PREDICTOR_FLOATINGPOINT, 32, SAMPLEFORMAT_IEEEFP},
        {PREDICTOR_FLOATINGPOINT, 64, SAMPLEFORMAT_IEEEFP},
        {PREDICTOR_HORIZONTAL, 8, SAMPLEFORMAT_UINT, 4},  // RGBA: the alpha's sums of its own
        {PREDICTOR_NONE, 8, SAMPLEFORMAT_UINT, 3, true},  // the last string runs past the strip
    };
    int forms = 0;
    for (const uint16_t coding : {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_DEFLATE})
        for (const Samples& s : samples)
            for (const uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE})
                for (const bool big : {false, true})
                    for (const bool lsb : {false, true})
                        for (const bool tiled : {false, true}) {
                            // libtiff inflates a strip whose stream holds more than
                            // the strip at once, into the strip alone, and hands over
                            // what that left: not a form it decodes whole.
                            if (s.over && coding != COMPRESSION_LZW) continue;
                            const Form f{coding, s.predictor, s.bits, s.format, planar, big, lsb, tiled, s.samples,
                                         s.over};
                            SCOPED_TRACE(describe(f));
                            const std::string path = dir + "/form.tif";
                            ASSERT_TRUE(write_form(path, f));
                            expect_libtiffs_bytes(path);
                            ++forms;
                        }
    std::printf("%d forms\n", forms);
}

// LZW as writers code it, for forms libtiff's coder does not write:
// new-style codes (from the high bit, widened a code early) or old-style
// ones (from the low bit, widened late); the table cleared when it is full
// (`clears`), or never, as some old files did, entries entered past the
// widest code until the table's end.
std::string lzw_codes(const std::vector<unsigned char>& data, bool old_style, bool clears) {
    std::string out;
    uint64_t held = 0;
    unsigned count = 0, width = 9;
    uint32_t next = 258;
    auto put = [&](uint32_t code) {
        if (old_style) {
            held |= uint64_t{code} << count;
            for (count += width; count >= 8; count -= 8, held >>= 8) out += static_cast<char>(held & 0xFF);
        } else {
            held = held << width | code;
            for (count += width; count >= 8; count -= 8) out += static_cast<char>((held >> (count - 8)) & 0xFF);
        }
    };
    std::map<std::pair<uint32_t, unsigned char>, uint32_t> table;
    put(256);
    uint32_t w = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
        const auto found = table.find({w, data[i]});
        if (found != table.end()) {
            w = found->second;
            continue;
        }
        put(w);
        if (next < 4096) table[{w, data[i]}] = next;
        ++next;
        if (next >= (old_style ? (1u << width) + 1 : 1u << width) && width < 12) ++width;
        if (clears && next == 4094) {
            put(256);
            table.clear();
            next = 258;
            width = 9;
        }
        w = data[i];
    }
    put(w);
    put(257);
    if (count > 0) out += static_cast<char>(old_style ? held & 0xFF : (held << (8 - count)) & 0xFF);
    return out;
}

// A picture of one strip of `data`, grey of 8 bits, its coded bytes as given.
bool write_coded_strip(const std::string& path, uint32_t w, uint32_t h, uint16_t predictor, const std::string& coded) {
    TIFF* out = TIFFOpen(path.c_str(), "wl");
    if (!out) return false;
    pictures::TestTiff t;
    t.width = w;
    t.height = h;
    t.compression = COMPRESSION_LZW;
    pictures::set_test_layout(out, t);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, h);
    if (predictor != PREDICTOR_NONE) TIFFSetField(out, TIFFTAG_PREDICTOR, predictor);
    const auto n = static_cast<tmsize_t>(coded.size());
    const bool ok = TIFFWriteRawStrip(out, 0, const_cast<char*>(coded.data()), n) == n;
    TIFFClose(out);
    return ok;
}

// Old-style LZW, and either style with a table never cleared (libtiff
// takes 1024 entries past the widest code): as libtiff decodes them, with
// the predictor undone too. Past the table's end libtiff refuses the
// data, and so does zq's decoder.
TEST_F(TiffBlockDecode, LzwOfEveryStyleDecodesAsLibtiffDecodesIt) {
    for (const bool old_style : {false, true})
        for (const bool clears : {true, false})
            for (const uint16_t predictor : {PREDICTOR_NONE, PREDICTOR_HORIZONTAL}) {
                SCOPED_TRACE(std::string(old_style ? "old style" : "new style") + (clears ? ", cleared" : ", never cleared") +
                             ", predictor " + std::to_string(predictor));
                // Noise enough to fill the table well past its widest code.
                const uint32_t w = 80, h = 61;
                std::vector<unsigned char> data(size_t{w} * h);
                for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * i * 7919) >> 5);
                const std::string path = dir + "/lzw.tif";
                ASSERT_TRUE(write_coded_strip(path, w, h, predictor, lzw_codes(data, old_style, clears)));
                expect_libtiffs_bytes(path);
            }
    // Codes enough to run the never-cleared table past its end.
    for (const bool old_style : {false, true}) {
        std::vector<unsigned char> data(200 * 200);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>((i * i * 7919) >> 5);
        const std::string coded = lzw_codes(data, old_style, false);
        size_t written = 0;
        std::vector<unsigned char> out(data.size());
        EXPECT_EQ(LzwDecoder().decode(reinterpret_cast<const unsigned char*>(coded.data()), coded.size(), out.data(),
                                      out.size(), written),
                  CodedEnd::damaged)
            << (old_style ? "old style" : "new style");
        const std::string path = dir + "/long.tif";
        ASSERT_TRUE(write_coded_strip(path, 200, 200, PREDICTOR_NONE, coded));
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        TiffMessageCapture quiet;
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, out.data(), static_cast<tmsize_t>(out.size())), -1);
        TIFFClose(tif);
    }
}

// Blocks cut short, by a byte or to half, in every coding decoded here and
// with each predictor: refused, naming the block and the coding's end.
TEST_F(TiffBlockDecode, ACutBlockIsRefusedInItsCodingsWords) {
    struct Case {
        uint16_t coding, predictor, bits, format;
        const char* why;
    } cases[] = {
        {COMPRESSION_LZW, PREDICTOR_NONE, 8, SAMPLEFORMAT_UINT, "its LZW data ends before its end-of-information code"},
        {COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 16, SAMPLEFORMAT_UINT,
         "its LZW data ends before its end-of-information code"},
        {COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 8, SAMPLEFORMAT_UINT,
         "its deflate data ends before its zlib stream does"},
        {COMPRESSION_DEFLATE, PREDICTOR_FLOATINGPOINT, 32, SAMPLEFORMAT_IEEEFP,
         "its deflate data ends before its zlib stream does"},
    };
    for (const Case& c : cases)
        for (const bool tiled : {false, true}) {
            SCOPED_TRACE(describe(Form{c.coding, c.predictor, c.bits, c.format, PLANARCONFIG_CONTIG, false, false, tiled}));
            const std::string path = dir + "/whole.tif", cut = dir + "/cut.tif";
            ASSERT_TRUE(write_form(path, Form{c.coding, c.predictor, c.bits, c.format, PLANARCONFIG_CONTIG, false, false,
                                              tiled}));
            const std::string text = file_text(path);
            for (const bool by_one : {true, false}) {
                pictures::write_bytes(cut, pictures::with_block_count(text, 1, [&](uint32_t n) {
                                          return by_one ? n - 1 : n / 2;
                                      }));
                TIFF* tif = TIFFOpen(cut.c_str(), "rm");
                ASSERT_NE(tif, nullptr);
                const uint64_t bytes = tiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, 3);
                std::vector<unsigned char> out(bytes);
                TiffBlockReader reader(tif, text.size());
                TiffMessageCapture messages;
                std::string why;
                EXPECT_FALSE(reader.read(1, BlockShape{bytes, 16, 3, 19, 17}, Shown{bytes, 1, bytes * 8}, out.data(),
                                         out.size(), messages, why));
                EXPECT_EQ(why, std::string(tiled ? "tile 1" : "strip 1") + " decodes short: " + c.why);
                TIFFClose(tif);
            }
        }
}

// The helper's own TIFFReadEncodedStrip and TIFFRGBAImageGet go on to
// libtiff's: found in this program, and where one is not, it is named
// (the helper then does not start) rather than called through nothing.
void* all_but_strips(const char* name) {
    return std::strcmp(name, "TIFFReadEncodedStrip") == 0 ? nullptr : dlsym(RTLD_NEXT, name);
}
void* all_but_rgba(const char* name) {
    return std::strcmp(name, "TIFFRGBAImageGet") == 0 ? nullptr : dlsym(RTLD_NEXT, name);
}

TEST(LibtiffCalls, TheHelpersCallsFindLibtiffsOwnOrSayWhichIsMissing) {
    std::string why;
    EXPECT_TRUE(find_libtiff_calls(why)) << why;
    EXPECT_FALSE(find_libtiff_calls(why, all_but_strips));
    EXPECT_EQ(why, "libtiff's own TIFFReadEncodedStrip is not found");
    EXPECT_FALSE(find_libtiff_calls(why, all_but_rgba));
    EXPECT_EQ(why, "libtiff's own TIFFRGBAImageGet is not found");
}

// ---- one read of each block ----

// A file's bytes read through a FreeImage stream, each byte's reads counted.
struct CountedFile {
    std::FILE* f = nullptr;
    std::vector<unsigned> reads;  // of each byte
};

unsigned DLL_CALLCONV counted_read(void* buffer, unsigned size, unsigned count, fi_handle h) {
    auto* c = static_cast<CountedFile*>(h);
    const long at = std::ftell(c->f);
    const size_t got = std::fread(buffer, size, count, c->f);
    for (size_t i = 0; i < got * size; ++i) ++c->reads[static_cast<size_t>(at) + i];
    return static_cast<unsigned>(got);
}
unsigned DLL_CALLCONV no_write(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV counted_seek(fi_handle h, long offset, int origin) {
    return std::fseek(static_cast<CountedFile*>(h)->f, offset, origin);
}
long DLL_CALLCONV counted_tell(fi_handle h) { return std::ftell(static_cast<CountedFile*>(h)->f); }

// The image library's bitmap of the file, every byte's reads counted.
std::vector<unsigned char> library_reads(const std::string& path, std::vector<unsigned>& reads) {
    CountedFile c;
    c.f = std::fopen(path.c_str(), "rb");
    std::vector<unsigned char> bitmap;
    if (!c.f) return bitmap;
    std::fseek(c.f, 0, SEEK_END);
    c.reads.assign(static_cast<size_t>(std::ftell(c.f)) + 1, 0);
    std::rewind(c.f);
    FreeImageIO io{counted_read, no_write, counted_seek, counted_tell};
    TiffMessageCapture quiet;
    if (FIBITMAP* dib = FreeImage_LoadFromHandle(FIF_TIFF, &io, &c, 0)) {
        const unsigned char* bits = FreeImage_GetBits(dib);
        bitmap.assign(bits, bits + size_t{FreeImage_GetPitch(dib)} * FreeImage_GetHeight(dib));
        FreeImage_Unload(dib);
    }
    std::fclose(c.f);
    reads = c.reads;
    return bitmap;
}

// The image library's reading of a stripped TIFF, each strip decoded by
// zq's reader in the library's own decode: every byte of every strip is
// read from the file once, each strip decoded once, and the bitmap is
// the library's own (as libtiff alone gives it). CMYK deflated and LZW
// (read strip by strip), YCbCr and CIE L*a*b* (read through libtiff's
// RGBA conversion), samples side by side and in planes apart.
TEST_F(TiffBlockDecode, TheLibrarysPathReadsAndDecodesEachStripOnce) {
    struct Case {
        const char* what;
        uint16_t photometric, samples, coding, planar;
    } cases[] = {
        {"CMYK deflated", PHOTOMETRIC_SEPARATED, 4, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG},
        {"CMYK LZW in planes", PHOTOMETRIC_SEPARATED, 4, COMPRESSION_LZW, PLANARCONFIG_SEPARATE},
        {"YCbCr deflated", PHOTOMETRIC_YCBCR, 3, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_CONTIG},
        {"CIE L*a*b* LZW", PHOTOMETRIC_CIELAB, 3, COMPRESSION_LZW, PLANARCONFIG_CONTIG},
        {"YCbCr LZW in planes", PHOTOMETRIC_YCBCR, 3, COMPRESSION_LZW, PLANARCONFIG_SEPARATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pictures::TestTiff t;
        t.width = 37;
        t.height = 29;
        t.samples = c.samples;
        t.photometric = c.photometric;
        t.compression = c.coding;
        t.planar = c.planar;
        t.rows = 4;
        const std::string path = dir + "/p.tif";
        if (c.photometric == PHOTOMETRIC_YCBCR) {
            // YCbCr unsubsampled: the library reads it through libtiff's conversion.
            TIFF* out = TIFFOpen(path.c_str(), "wl");
            ASSERT_NE(out, nullptr);
            pictures::set_test_layout(out, t);
            TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, t.rows);
            const uint32_t per_plane = (t.height - 1) / t.rows + 1;
            for (uint32_t k = 0; k < TIFFNumberOfStrips(out); ++k) {
                const tmsize_t n = TIFFVStripSize(out, std::min(t.rows, t.height - k % per_plane * t.rows));
                std::vector<unsigned char> data(static_cast<size_t>(n));
                for (size_t i = 0; i < data.size(); ++i) data[i] = byte_at(k, i);
                ASSERT_EQ(TIFFWriteEncodedStrip(out, k, data.data(), n), n);
            }
            TIFFClose(out);
        } else {
            ASSERT_TRUE(pictures::write_coded_tiff(path, t, byte_at));
        }
        std::vector<unsigned> unchecked_reads, reads;
        const std::vector<unsigned char> libtiffs = library_reads(path, unchecked_reads);
        ASSERT_FALSE(libtiffs.empty());
        LibraryBlockCheck check;
        EXPECT_TRUE(library_reads(path, reads) == libtiffs) << "the bitmap differs from libtiff's own";
        std::string why;
        EXPECT_TRUE(check.whole(why)) << why;
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const uint32_t strips = TIFFNumberOfStrips(tif);
        EXPECT_EQ(check.decodes(), strips);
        EXPECT_EQ(check.raw_reads(), strips);
        for (uint32_t k = 0; k < strips; ++k) {
            const uint64_t at = TIFFGetStrileOffset(tif, k), n = TIFFGetStrileByteCount(tif, k);
            for (uint64_t i = at; i < at + n; ++i) ASSERT_EQ(reads[i], 1u) << "strip " << k << ", byte " << i - at;
        }
        TIFFClose(tif);
    }
}

// zq's own reader and the tile pool read each block's bytes once: a file
// read through a handle of its own, each byte's reads counted.
struct CountedHandle {
    std::FILE* f;
    std::vector<unsigned>* reads;
};
tmsize_t handle_read(thandle_t h, void* to, tmsize_t n) {
    auto* c = static_cast<CountedHandle*>(h);
    const long at = std::ftell(c->f);
    const size_t got = std::fread(to, 1, static_cast<size_t>(n), c->f);
    for (size_t i = 0; i < got; ++i) ++(*c->reads)[static_cast<size_t>(at) + i];
    return static_cast<tmsize_t>(got);
}
tmsize_t handle_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t handle_seek(thandle_t h, toff_t at, int whence) {
    auto* c = static_cast<CountedHandle*>(h);
    return std::fseek(c->f, static_cast<long>(at), whence) == 0 ? static_cast<toff_t>(std::ftell(c->f))
                                                               : static_cast<toff_t>(-1);
}
int handle_close(thandle_t) { return 0; }
toff_t handle_size(thandle_t h) {
    auto* c = static_cast<CountedHandle*>(h);
    return c->reads->size();
}
int handle_map(thandle_t, void**, toff_t*) { return 0; }
void handle_unmap(thandle_t, void*, toff_t) {}

TEST_F(TiffBlockDecode, TheReaderReadsEachBlocksBytesOnce) {
    for (const uint16_t coding : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_ZSTD,
                                  COMPRESSION_CCITTFAX4})
        for (const bool tiled : {false, true}) {
            SCOPED_TRACE("coding " + std::to_string(coding) + (tiled ? ", tiles" : ", strips"));
            pictures::TestTiff t;
            t.width = 40;
            t.height = 35;
            t.compression = coding;
            const bool fax = coding == COMPRESSION_CCITTFAX4;
            t.bits = fax ? 1 : 8;
            t.photometric = fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
            t.rows = tiled ? 0 : 4;
            t.tile = tiled ? 16 : 0;
            const std::string path = dir + "/p.tif";
            ASSERT_TRUE(pictures::write_coded_tiff(path, t, byte_at));
            std::vector<unsigned> reads(file_text(path).size(), 0);
            CountedHandle h{std::fopen(path.c_str(), "rb"), &reads};
            ASSERT_NE(h.f, nullptr);
            TIFF* tif = TIFFClientOpen("p.tif", "rm", &h, handle_read, handle_write, handle_seek, handle_close,
                                       handle_size, handle_map, handle_unmap);
            ASSERT_NE(tif, nullptr);
            const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
            TiffBlockReader reader(tif, reads.size());
            TiffMessageCapture messages;
            const uint64_t largest = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
            std::vector<unsigned char> out(largest);
            for (uint32_t k = 0; k < blocks; ++k) {
                const uint32_t rows = tiled ? 16 : std::min(4u, 35 - k * 4);
                const uint64_t bytes = tiled ? largest : TIFFVStripSize64(tif, rows);
                std::string why;
                ASSERT_TRUE(reader.read(k, BlockShape{bytes, tiled ? 16u : 40u, rows, tiled ? 16u : 40u, tiled ? 16u : 35u},
                                        Shown{bytes, 1, bytes * 8}, out.data(), out.size(), messages, why))
                    << why;
                const uint64_t at = TIFFGetStrileOffset(tif, k), n = TIFFGetStrileByteCount(tif, k);
                for (uint64_t i = at; i < at + n; ++i) ASSERT_EQ(reads[i], 1u) << "block " << k;
            }
            EXPECT_EQ(reader.raw_reads(), blocks);
            // The fax codes have no end of their own: decoded twice from the
            // one read, over other bytes.
            EXPECT_EQ(reader.decodes(), fax ? 2 * blocks : blocks);
            TIFFClose(tif);
            std::fclose(h.f);
        }
}

}  // namespace
