// A block whose byte count libtiff works out for itself (the file's counts
// looking wrong to it) is read only where the bytes that count adds to the
// file's own are nobody else's: not the next block's, not the directory's
// or its tags' values. Else the block is refused, named; where they are
// its own it reads exactly what the file holds for it. Every path checks
// its blocks with the block reader, opened as the tile pool opens a file
// (mapped) and as the helper's child does (read).
#include <gtest/gtest.h>
#include <tiffio.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pictures/shared/tiff_block_places.h"
#include "pictures/shared/tiff_blocks.h"
#include "pictures/shared/tiff_messages.h"
#include "pictures/zqpicture/library_block_check.h"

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

// A little-endian number of N bytes at AT of a file's bytes.
uint64_t little_endian(const std::vector<unsigned char>& d, size_t at, unsigned n) {
    uint64_t v = 0;
    for (unsigned k = 0; k < n; ++k) v |= uint64_t{d[at + k]} << (8 * k);
    return v;
}

void put_little_endian(std::vector<unsigned char>& d, size_t at, unsigned n, uint64_t v) {
    for (unsigned k = 0; k < n; ++k) d[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

template <typename Change>
void patch_tag(const std::string& path, uint16_t tag, Change change) {
    std::vector<unsigned char> d = bytes_of(path);
    auto get = [&](size_t at, unsigned n) { return static_cast<uint32_t>(little_endian(d, at, n)); };
    auto put = [&](size_t at, unsigned n, uint32_t v) { put_little_endian(d, at, n, v); };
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
// with the file's directory and arrays read once: the reads, not their
// time, are counted.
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
    const TiffPlacesWork before = tiff_block_places_work();
    uint32_t whole = 0;
    std::string why;
    for (uint32_t b = 0; b < kStripCount; ++b)
        whole += tiff_block_whole(tif, b, size, BlockShape{16, 16, 1, 16, 1}, why) ? 1 : 0;
    const TiffPlacesWork after = tiff_block_places_work();
    TIFFClose(tif);
    EXPECT_EQ(whole, kStripCount) << why;
    // The header, the directory twice (its blocks' arrays once for the
    // counts, once with every directory's places) and its arrays.
    EXPECT_LE(after.reads - before.reads, 12u);
    EXPECT_LE(after.bytes - before.bytes, size);
}

// A little-endian classic TIFF's bytes with more put after them: arrays
// of values and directories, each at an even offset.
struct TiffTail {
    std::vector<unsigned char> d;
    struct Field {
        uint16_t tag, type;
        uint32_t count, value;  // the value itself (one LONG or SHORT), or its offset
    };
    void put(size_t at, unsigned n, uint32_t v) {
        for (unsigned k = 0; k < n; ++k) d[at + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    uint32_t get(size_t at, unsigned n) const {
        uint32_t v = 0;
        for (unsigned k = 0; k < n; ++k) v |= uint32_t{d[at + k]} << (8 * k);
        return v;
    }
    uint32_t end() {
        if (d.size() % 2) d.push_back(0);
        return static_cast<uint32_t>(d.size());
    }
    // An array of `values`, each of `bytes` bytes; its offset.
    uint32_t array(const std::vector<uint32_t>& values, unsigned bytes = 4) {
        const uint32_t at = end();
        d.resize(d.size() + values.size() * bytes);
        for (size_t i = 0; i < values.size(); ++i) put(at + i * bytes, bytes, values[i]);
        return at;
    }
    // A directory of `fields`, followed by `next`; its offset.
    uint32_t directory(const std::vector<Field>& fields, uint32_t next = 0) {
        const uint32_t at = end();
        d.resize(d.size() + 2 + 12 * fields.size() + 4);
        put(at, 2, static_cast<uint32_t>(fields.size()));
        for (size_t i = 0; i < fields.size(); ++i) {
            const size_t e = at + 2 + 12 * i;
            put(e, 2, fields[i].tag);
            put(e + 2, 2, fields[i].type);
            put(e + 4, 4, fields[i].count);
            put(e + 8, 4, fields[i].value);
        }
        put(at + 2 + 12 * fields.size(), 4, next);
        return at;
    }
    uint32_t first() const { return get(4, 4); }
    // The first directory written anew after the rest, with `more` among
    // its entries (in the order of their tags, as libtiff wants them).
    void add_to_first(const std::vector<Field>& more) {
        std::vector<Field> fields = more;
        const uint32_t n = get(first(), 2);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = first() + 2 + 12 * i;
            fields.push_back({static_cast<uint16_t>(get(e, 2)), static_cast<uint16_t>(get(e + 2, 2)), get(e + 4, 4),
                              get(e + 8, 4)});
        }
        std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
        put(4, 4, directory(fields, get(first() + 2 + 12 * n, 4)));
    }
    // Where the first directory's offset of the next lies.
    size_t first_next() const { return first() + 2 + 12 * get(first(), 2); }
    void write(const std::string& path) const {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    }
};

// TIFF types of values.
constexpr uint16_t kShort = 3, kLong = 4, kIfd = 13;

// A file read through a client's input over its bytes, every call of its
// read and every byte read counted: what is read of the file, whoever
// reads it.
struct CountedBytes {
    std::vector<unsigned char> d;
    uint64_t at = 0, read = 0, calls = 0;
    static tmsize_t on_read(thandle_t h, void* to, tmsize_t n) {
        auto* c = static_cast<CountedBytes*>(h);
        const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), c->at < c->d.size() ? c->d.size() - c->at : 0);
        std::memcpy(to, c->d.data() + c->at, static_cast<size_t>(k));
        c->at += k;
        c->read += k;
        ++c->calls;
        return static_cast<tmsize_t>(k);
    }
    static tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t on_seek(thandle_t h, toff_t to, int whence) {
        auto* c = static_cast<CountedBytes*>(h);
        c->at = whence == SEEK_SET ? to : whence == SEEK_CUR ? c->at + to : c->d.size() + to;
        return c->at;
    }
    static int on_close(thandle_t) { return 0; }
    static toff_t on_size(thandle_t h) { return static_cast<CountedBytes*>(h)->d.size(); }
    static int no_map(thandle_t, void**, toff_t*) { return 0; }
    static void no_unmap(thandle_t, void*, toff_t) {}
};

// The most this process held at once since `reset_peak` was last called
// (its peak resident size), less what it held then, in bytes; -1 where
// it cannot be told. A sanitizer's shadow and the freed memory it keeps
// aside are counted too: there it is not told.
long long reset_peak() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return -1;
#else
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak is the resident size again
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
#endif
}
long long peak_since(long long at) {
    if (at < 0) return -1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024 - at;
    return -1;
}

// A picture whose first tile's count is short, its bytes all there (so
// that libtiff works the counts out, and every directory is walked to
// tell where the file's bytes lie), the directories `more` builds after
// it (the one it gives linked as the next of the picture's), and `pad`
// bytes after them that nothing points to: the file's bytes.
std::vector<unsigned char> walked_file(const std::string& path, uint32_t (*more)(TiffTail& t), size_t pad = 0) {
    write_picture(path, kTiles);
    patch_tag(path, TIFFTAG_TILEBYTECOUNTS, [](std::vector<uint32_t>& v) { v[0] = 5; });
    TiffTail t{bytes_of(path)};
    const size_t link = t.first_next();
    t.put(link, 4, more(t));
    t.d.resize(t.d.size() + pad);
    t.write(path);
    return t.d;
}

// What checking tile 0 of the file at `path` (of bytes `d`) did, opened
// by its path (`way` "r" or "rm") or through a client's input ("client"):
// why the tile was refused (empty where it was not), the calls of the
// client's read and the bytes they read meanwhile (0 by a path), and the
// most held at once (peak_since).
struct TileCheck {
    std::string why;
    uint64_t calls = 0, bytes = 0;
    long long peak = -1;
};
TileCheck check_tile_0(const std::string& path, const std::vector<unsigned char>& d, const std::string& way) {
    TileCheck seen;
    TiffMessageCapture quiet;
    CountedBytes counted{d};
    TIFF* tif = way == "client"
                    ? TIFFClientOpen(path.c_str(), "r", &counted, CountedBytes::on_read, CountedBytes::on_write,
                                     CountedBytes::on_seek, CountedBytes::on_close, CountedBytes::on_size,
                                     CountedBytes::no_map, CountedBytes::no_unmap)
                    : TIFFOpen(path.c_str(), way.c_str());
    if (!tif) {
        seen.why = "not opened";
        return seen;
    }
    const uint64_t calls = counted.calls, bytes = counted.read;
    const long long at = reset_peak();
    tiff_block_whole(tif, 0, d.size(), BlockShape{768, 16, 16, 16, 16}, seen.why);
    seen.peak = peak_since(at);
    seen.calls = counted.calls - calls;
    seen.bytes = counted.read - bytes;
    TIFFClose(tif);
    return seen;
}

// Whatever a file's directories hold, checking a tile of it reads no more
// of the file than 8 times its `size` and 64 KiB, and the tile's own 768
// bytes; in calls of 2 KiB or more but a few; and holds no more at once,
// beside the little libtiff and the reader hold.
void expect_within_the_file(const TileCheck& seen, uint64_t size, const std::string& name) {
    const uint64_t most = 8 * size + 65536;
    EXPECT_LE(seen.bytes, most + 768) << name;
    EXPECT_LE(seen.calls, 16 + seen.bytes / 2048) << name;
    if (seen.peak >= 0) {
        EXPECT_LE(static_cast<uint64_t>(seen.peak), most + (uint64_t{8} << 20)) << name;
    }
}

constexpr char kWalkRefusal[] =
    "tile 0 cannot be checked: its file's directories hold more entries and values than a walk of them may read";

// Directories to walk, built after a picture's; each builder gives the
// first.
//
// A chain of `n` empty directories.
uint32_t empty_chain(TiffTail& t, uint32_t n) {
    uint32_t next = 0;
    for (uint32_t i = 0; i < n; ++i) next = t.directory({}, next);
    return next;
}
// `n` directories whose arrays of 4,096 blocks' offsets and counts are
// each their own, every one starting 4 bytes after the one before.
uint32_t own_block_arrays(TiffTail& t, uint32_t n) {
    std::vector<uint32_t> values(4096 + n);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(i + 1);
    const uint32_t places = t.array(values);
    uint32_t next = 0;
    for (uint32_t i = 0; i < n; ++i)
        next = t.directory({{273, kLong, 4096, places + 4 * i}, {279, kLong, 4096, places + 4 * i + 2}}, next);
    return next;
}
// A SubIFD array of `n` pointers to directories of 4,096 entries, each 2
// bytes after the one before: the bytes 00 10 over and over read as a
// count of 4,096 wherever one starts, as entries of a tag and a type
// nobody knows, and as the offset of a next directory past the end of
// the file. Each is read from the file on its own (half the buffer or
// more).
uint32_t overlapping_entries(TiffTail& t, uint32_t n) {
    const uint32_t at = t.end();
    t.d.resize(at + 2 * n + 2 + 12 * 4096 + 4);
    for (size_t i = at + 1; i < t.d.size(); i += 2) t.d[i] = 0x10;
    std::vector<uint32_t> starts(n);
    for (uint32_t i = 0; i < n; ++i) starts[i] = at + 2 * i;
    return t.directory({{330, kLong, n, t.array(starts)}});
}
// A directory of `n` SubIFD entries, each naming 4,096 pointers of its
// own (every array starting 4 bytes after the one before), all to one
// small directory.
uint32_t own_pointer_arrays(TiffTail& t, uint32_t n) {
    const uint32_t small = t.directory({{256, kShort, 1, 1}});
    const uint32_t pointers = t.array(std::vector<uint32_t>(4096 + n, small));
    std::vector<TiffTail::Field> fields;
    for (uint32_t i = 0; i < n; ++i) fields.push_back({330, kLong, 4096, pointers + 4 * i});
    return t.directory(fields);
}
// A SubIFD array of `n` pointers, each to a directory of its own past the
// end of the file.
uint32_t pointers_past_the_end(TiffTail& t, uint32_t n) {
    std::vector<uint32_t> to(n);
    for (uint32_t i = 0; i < n; ++i) to[i] = 0x40000000 + i;
    return t.directory({{330, kLong, n, t.array(to)}});
}
// A chain of `n` empty directories laid in turn in two runs `gap` bytes
// apart: each lies far from the one before.
uint32_t far_apart(TiffTail& t, uint32_t n, uint32_t gap) {
    const uint32_t a = t.end(), half = (n + 1) / 2, b = a + 6 * half + gap;
    t.d.resize(b + 6 * half);
    auto place = [&](uint32_t j) { return (j % 2 ? b : a) + 6 * (j / 2); };
    for (uint32_t j = 0; j < n; ++j) t.put(place(j) + 2, 4, j + 1 < n ? place(j + 1) : 0);
    return place(0);
}

// How the pages of a chain lie and the order the chain takes them in
// (chain_of_pages).
enum class Chain {
    in_order,        // one after another, each after its strip
    edited,          // every other page's directory written anew at the end of the file and relinked
    back_and_forth,  // every other page after the large strip, the chain going in turn before it and after
    reversed,        // the first half before the large strip, the rest after, the chain from the last back
    shuffled,        // a third after the large strip, the chain in an order of its own
};

// `n` grey pages of `side` x `side` pixels (one by default), each a strip
// of its pixels before its directory, some before and some after the 64
// KiB strip of a page of 256 x 256 (the first of the chain, its directory
// after its strip), laid and linked as `chain` says, as writers and tag
// editors leave them; the first.
uint32_t chain_of_pages(TiffTail& t, Chain chain, uint32_t n, uint32_t side = 1) {
    auto page = [&](uint32_t side, uint32_t strip, uint32_t bytes) {
        return t.directory({{256, kShort, 1, side},
                            {257, kShort, 1, side},
                            {258, kShort, 1, 8},
                            {259, kShort, 1, 1},
                            {262, kShort, 1, 1},
                            {273, kLong, 1, strip},
                            {277, kShort, 1, 1},
                            {278, kShort, 1, side},
                            {279, kLong, 1, bytes}});
    };
    auto small_page = [&](uint32_t i) {
        const uint32_t strip = t.end();
        t.d.resize(strip + side * side, static_cast<unsigned char>(i));
        return page(side, strip, side * side);
    };
    auto after = [&](uint32_t i) {
        switch (chain) {
        case Chain::back_and_forth: return i % 2 == 1;
        case Chain::reversed: return i >= n / 2;
        case Chain::shuffled: return i % 3 == 0;
        default: return false;
        }
    };
    std::vector<uint32_t> at(n);
    for (uint32_t i = 0; i < n; ++i)
        if (!after(i)) at[i] = small_page(i);
    const uint32_t strip = t.end();
    t.d.resize(strip + 65536, 0x5a);
    const uint32_t large = page(256, strip, 65536);
    for (uint32_t i = 0; i < n; ++i)
        if (after(i) || (chain == Chain::edited && i % 2 == 1)) {
            // An edited page: its directory copied to the end, its strip
            // where it was.
            if (chain == Chain::edited) {
                const std::vector<unsigned char> copy(t.d.begin() + at[i], t.d.begin() + at[i] + 2 + 12 * 9 + 4);
                at[i] = t.end();
                t.d.insert(t.d.end(), copy.begin(), copy.end());
            } else {
                at[i] = small_page(i);
            }
        }
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = chain == Chain::reversed ? n - 1 - i : i;
    if (chain == Chain::shuffled) {
        uint32_t state = 12345;
        for (uint32_t i = n - 1; i > 0; --i) {
            state = state * 1103515245u + 12345u;
            std::swap(order[i], order[(state >> 8) % (i + 1)]);
        }
    }
    uint32_t from = large;
    for (const uint32_t i : order) {
        t.put(from + 2 + 12 * 9, 4, at[i]);
        from = at[i];
    }
    t.put(from + 2 + 12 * 9, 4, 0);
    return large;
}

// TIFFSetDirectory to directory `number` of the file of bytes `d` at
// `path`, through a client's input whose reads are counted: whether it was
// read, the bytes read meanwhile, and libtiff's first error.
struct SetDirectory {
    bool read = false;
    uint64_t bytes = 0;
    uint32_t width = 0;
    std::string error;
};
SetDirectory set_directory(const std::string& path, const std::vector<unsigned char>& d, tdir_t number) {
    SetDirectory seen;
    CountedBytes counted{d};
    LibraryBlockCheck check;
    TiffMessageCapture messages;
    TIFF* tif = TIFFClientOpen(path.c_str(), "r", &counted, CountedBytes::on_read, CountedBytes::on_write,
                               CountedBytes::on_seek, CountedBytes::on_close, CountedBytes::on_size,
                               CountedBytes::no_map, CountedBytes::no_unmap);
    if (!tif) {
        seen.error = "not opened: " + messages.first_error();
        return seen;
    }
    const uint64_t before = counted.read;
    seen.read = TIFFSetDirectory(tif, number) == 1;
    seen.bytes = counted.read - before;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &seen.width);
    seen.error = messages.first_error();
    TIFFClose(tif);
    return seen;
}

// The directories after a picture's, and those its tags point to, are
// walked once, whatever they hold: each directory read once, each array
// of values with one read, a directory pointed to again not followed
// again, arrays many directories share read and spanned once. A picture
// whose first tile's count is short (its bytes all there, so that libtiff
// works the counts out and every directory is walked) opens after them,
// the walk's work counted; where they would cost more than the walk's
// budget, the tile is refused saying so. Whatever they hold, the bytes
// read of the file (counted where they are read), the calls of its read
// and what is held at once stay within a few times the file. What the walk
// spends follows what the directories hold, not the order the chain takes
// them in: pages of a chain in any order open, and the last of them is
// found as TIFFSetDirectory reads it.
TEST_F(TiffBlockPlaces, TheDirectoriesAreWalkedOnceWhateverTheyHold) {
    // Each builds the directories after the picture's in `t` and gives
    // the first of them.
    struct WalkCase {
        const char* name;
        uint32_t (*more)(TiffTail& t);
        const char* refused;
        tdir_t last_page = 0;  // of a chain of pages: the number of its last directory
        uint32_t last_side = 1;  // and its width
    };
    constexpr uint32_t kPages = 151;
    const WalkCase cases[] = {
        {"151 pages in order", [](TiffTail& t) { return chain_of_pages(t, Chain::in_order, kPages); }, "",
         kPages + 1},
        {"151 pages, every other one edited by a tag editor",
         [](TiffTail& t) { return chain_of_pages(t, Chain::edited, kPages); }, "", kPages + 1},
        {"151 pages in turn before a 64 KiB strip and after it",
         [](TiffTail& t) { return chain_of_pages(t, Chain::back_and_forth, kPages); }, "", kPages + 1},
        {"19 pages in turn before a 64 KiB strip and after it",
         [](TiffTail& t) { return chain_of_pages(t, Chain::back_and_forth, 19); }, "", 20},
        {"151 pages, the chain reversed", [](TiffTail& t) { return chain_of_pages(t, Chain::reversed, kPages); },
         "", kPages + 1},
        {"151 pages, the chain shuffled", [](TiffTail& t) { return chain_of_pages(t, Chain::shuffled, kPages); },
         "", kPages + 1},
        // More pages than the walk keeps, in an order of their own: each
        // page of the file read about once however far the chain jumps.
        {"10,000 pages, the chain shuffled (1.2 MB)",
         [](TiffTail& t) { return chain_of_pages(t, Chain::shuffled, 10000); }, "", 10001},
        {"700 pages of 64 x 64, the chain shuffled (3 MB)",
         [](TiffTail& t) { return chain_of_pages(t, Chain::shuffled, 700, 64); }, "", 701, 64},
        {"400 directories sharing one pair of arrays of 4096 places",
         [](TiffTail& t) {
             const uint32_t places = t.array(std::vector<uint32_t>(4096, 0));
             const uint32_t counts = t.array(std::vector<uint32_t>(4096, 1));
             for (uint32_t i = 0; i < 4096; ++i) t.put(places + 4 * i, 4, places + i);  // past the picture
             uint32_t next = 0;
             for (int i = 0; i < 400; ++i)
                 next = t.directory({{273, kLong, 4096, places}, {279, kLong, 4096, counts}}, next);
             return next;
         },
         ""},
        {"a chain of 4000 directories, each pointing 4096 times to one small directory",
         [](TiffTail& t) {
             const uint32_t small = t.directory({{256, kShort, 1, 1}});
             const uint32_t pointers = t.array(std::vector<uint32_t>(4096, small));
             uint32_t next = 0;
             for (int i = 0; i < 4000; ++i) next = t.directory({{330, kLong, 4096, pointers}}, next);
             return next;
         },
         ""},
        {"a directory of 800 SubIFD entries of 4096 values each",
         [](TiffTail& t) {
             const uint32_t small = t.directory({{256, kShort, 1, 1}});
             const uint32_t pointers = t.array(std::vector<uint32_t>(4096, small));
             return t.directory(std::vector<TiffTail::Field>(800, {330, kIfd, 4096, pointers}));
         },
         ""},
        {"a loop of 64 directories, each pointing to all of them and the picture's",
         [](TiffTail& t) {
             std::vector<uint32_t> all(65, t.first());
             const uint32_t pointers = t.array(all);
             uint32_t first = 0;
             for (uint32_t i = 0; i < 64; ++i) {
                 const uint32_t at = t.directory({{34665, kLong, 65, pointers}}, 0);
                 if (i == 0) first = at;
                 t.put(pointers + 4 * (i + 1), 4, at);
                 if (i > 0) t.put(at - 4, 4, at);  // the one before's next
             }
             t.put(t.end() - 4, 4, first);  // the last's next: the first again
             return first;
         },
         ""},
        {"400 directories of arrays of 4096 places, each its own, overlapping",
         [](TiffTail& t) { return own_block_arrays(t, 400); }, kWalkRefusal},
        {"400 directories of arrays of 4096 short places, each its own, overlapping",
         [](TiffTail& t) {
             std::vector<uint32_t> values(4096 + 800);
             for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(i + 1);
             const uint32_t places = t.array(values, 2);
             uint32_t next = 0;
             for (uint32_t i = 0; i < 400; ++i)
                 next = t.directory({{273, kShort, 4096, places + 2 * i}, {279, kShort, 4096, places + 2 * i}},
                                    next);
             return next;
         },
         kWalkRefusal},
        // Each empty directory costs the walk two reads, a place and a
        // pointer for a few bytes of the file: so many of them spend the
        // budget in a few calls of the file's read.
        {"a SubIFD array of 300,000 pointers, each to its own empty directory",
         [](TiffTail& t) {
             const uint32_t zeros = t.end();  // each byte the start of a directory of no entries and no next
             t.d.resize(t.d.size() + 300000 + 6);
             std::vector<uint32_t> pointers(300000);
             for (uint32_t i = 0; i < pointers.size(); ++i) pointers[i] = zeros + i;
             return t.directory({{330, kLong, 300000, t.array(pointers)}});
         },
         kWalkRefusal},
        {"a chain of 150,000 empty directories", [](TiffTail& t) { return empty_chain(t, 150000); }, kWalkRefusal},
        // The arrays of the first directory hold every other directory's
        // blocks: those are read and held once.
        {"100 directories whose arrays of 1,250,000 places differ only in their counts",
         [](TiffTail& t) {
             constexpr uint32_t n = 1250000;
             const uint32_t places = t.array(std::vector<uint32_t>(n, 0));
             const uint32_t counts = t.array(std::vector<uint32_t>(n, 1));
             for (uint32_t i = 0; i < n; ++i) t.put(places + 4 * i, 4, places + i);  // past the picture
             uint32_t next = 0;
             for (uint32_t i = 0; i < 100; ++i)
                 next = t.directory({{273, kLong, n - i, places}, {279, kLong, n - i, counts}}, next);
             return next;
         },
         ""},
    };
    const std::string path = dir + "/picture.tif";
    for (const WalkCase& c : cases) {
        const std::vector<unsigned char> d = walked_file(path, c.more);
        // The file's places are told at the first tile, by one walk.
        for (const char* way : {"r", "rm", "client"}) {
            const TileCheck seen = check_tile_0(path, d, way);
            const std::string name = std::string(c.name) + ", opened " + way;
            if (*c.refused == 0) {
                EXPECT_EQ(seen.why, "") << name;
                // What opens reads each directory and array about once.
                EXPECT_LE(seen.bytes, 4 * d.size() + 65536) << name;
            } else {
                EXPECT_EQ(seen.why.rfind(c.refused, 0), 0u) << name << ": " << seen.why;
            }
            expect_within_the_file(seen, d.size(), name);
        }
        // Every block of what opens holds its own bytes.
        if (*c.refused == 0) {
            EXPECT_EQ(first_refusal(path, "r"), "") << c.name;
        }
        // The last page, found by following the chain to it.
        if (c.last_page != 0) {
            const SetDirectory seen = set_directory(path, d, c.last_page);
            EXPECT_TRUE(seen.read) << c.name << ": " << seen.error;
            EXPECT_EQ(seen.width, c.last_side) << c.name;
            EXPECT_LE(seen.bytes, 8 * d.size() + 65536) << c.name;
        }
    }
}

// Each cost the walk charges has a file that it alone makes too costly:
// one a walk that let that cost go free would walk whole, reading or
// holding far more than the file, and that is refused because the walk
// stops at its budget (the bytes after the directories, which nothing
// points to, set the budget between the walk's cost with that charge and
// without it).
TEST_F(TiffBlockPlaces, EachCostOfTheWalkHasAFileItRefuses) {
    struct CostCase {
        const char* costs;  // the charges without any one of which the file would be walked whole
        const char* name;
        uint32_t (*more)(TiffTail& t);
        size_t pad;  // bytes after the directories, nothing's: the file's budget between the two costs
    };
    const CostCase cases[] = {
        {"each entry, each byte read", "a SubIFD array of 6 pointers into overlapping directories of 4,096 entries",
         [](TiffTail& t) { return overlapping_entries(t, 6); }, 0},
        {"each read, each directory, each place, each read of the file, each byte read",
         "a chain of 2,000 empty directories",
         [](TiffTail& t) { return empty_chain(t, 2000); }, 7500},
        {"each value, each pointer", "a directory of 4 SubIFD entries of 4,096 pointers each, all to one directory",
         [](TiffTail& t) { return own_pointer_arrays(t, 4); }, 0},
        {"each directory", "a SubIFD array of 8,000 pointers past the end of the file, each to its own directory",
         [](TiffTail& t) { return pointers_past_the_end(t, 8000); }, 0},
        {"each turn to another page", "a chain of 6,000 empty directories laid in turn 70 KB apart",
         [](TiffTail& t) { return far_apart(t, 6000, 70000); }, 0},
        {"each place, each value", "2 directories of arrays of 4,096 places, each its own, overlapping",
         [](TiffTail& t) { return own_block_arrays(t, 2); }, 22000},
    };
    const std::string path = dir + "/picture.tif";
    for (const CostCase& c : cases) {
        const std::vector<unsigned char> d = walked_file(path, c.more, c.pad);
        for (const char* way : {"r", "rm", "client"}) {
            const TileCheck seen = check_tile_0(path, d, way);
            const std::string name = std::string(c.name) + " (" + c.costs + "), opened " + way;
            EXPECT_EQ(seen.why.rfind(kWalkRefusal, 0), 0u) << name << ": " << seen.why;
            expect_within_the_file(seen, d.size(), name);
        }
    }
}

// Directories far apart cost a turn to another page each, read once: 6,000
// empty ones laid in turn in two runs 70 KB apart (a file of 109 KB) are
// refused, having read no more of the file than 8 times it and 64 KiB.
// The chain libtiff follows to a directory so many after the first is
// read under the same budget: past it, the directory is not read.
TEST_F(TiffBlockPlaces, DirectoriesFarApartAreReadWithinTheBudget) {
    const std::string path = dir + "/picture.tif";
    const std::vector<unsigned char> d = walked_file(path, [](TiffTail& t) { return far_apart(t, 6000, 70000); });
    for (const char* way : {"r", "rm", "client"}) {
        const TileCheck seen = check_tile_0(path, d, way);
        EXPECT_EQ(seen.why.rfind(kWalkRefusal, 0), 0u) << way << ": " << seen.why;
        expect_within_the_file(seen, d.size(), way);
    }
    // The directory so many after the first, found (or not) as
    // TIFFSetDirectory reads it.
    for (const tdir_t number : {tdir_t{6000}, tdir_t{2}}) {
        const SetDirectory seen = set_directory(path, d, number);
        EXPECT_FALSE(seen.read) << number;
        EXPECT_LE(seen.bytes, 8 * d.size() + 65536) << number;
        const size_t said = seen.error.find(
            "directory 6000 cannot be found: its file's directories hold more entries and values than a walk of "
            "them may read: over ");
        if (number == 6000) {
            EXPECT_NE(said, std::string::npos) << seen.error;
        } else {
            // Found, and given to libtiff to read, which refuses a
            // directory of no entries itself.
            EXPECT_NE(seen.error, "");
            EXPECT_EQ(seen.error.find("cannot be found"), std::string::npos) << seen.error;
        }
    }
}

// libtiff reads every entry's values as it reads a directory, each
// entry's on its own however many name one region: a directory whose
// entries' values come to more than its file may give libtiff to read is
// refused before libtiff reads it, the reason kept as libtiff's errors
// are, on every way of opening a file (mapped and read, by its path, its
// descriptor or a client's input, whose reads are counted). Sound files
// open as before: many tags each of its own values, a large ICC profile,
// values past the end of the file (which libtiff cannot read at all).
TEST_F(TiffBlockPlaces, ADirectoryWhoseValuesComeToMoreThanItsFileMayGiveIsRefusedBeforeLibtiffReadsIt) {
    constexpr uint16_t kUndefined = 7;
    struct ValuesCase {
        const char* name;
        std::vector<TiffTail::Field> (*more)(TiffTail& t);
        bool refused;
    };
    const ValuesCase cases[] = {
        {"4,000 tags of type UNDEFINED naming the same 100,000 bytes",
         [](TiffTail& t) {
             const uint32_t region = t.end();
             t.d.resize(t.d.size() + 100000);
             std::vector<TiffTail::Field> f;
             for (uint16_t i = 0; i < 4000; ++i) f.push_back({static_cast<uint16_t>(60000 + i), kUndefined, 100000, region});
             return f;
         },
         true},
        {"1,500 IFD entries naming one array of 4,096 pointers",
         [](TiffTail& t) {
             const uint32_t small = t.directory({{256, kShort, 1, 1}});
             const uint32_t array = t.array(std::vector<uint32_t>(4096, small));
             std::vector<TiffTail::Field> f;
             for (uint16_t i = 0; i < 1500; ++i) f.push_back({static_cast<uint16_t>(60000 + i), kIfd, 4096, array});
             return f;
         },
         true},
        {"1,000 tags each of 100 bytes of its own",
         [](TiffTail& t) {
             std::vector<TiffTail::Field> f;
             for (uint16_t i = 0; i < 1000; ++i) {
                 const uint32_t at = t.end();
                 t.d.resize(t.d.size() + 100, static_cast<unsigned char>(i));
                 f.push_back({static_cast<uint16_t>(60000 + i), kUndefined, 100, at});
             }
             return f;
         },
         false},
        {"an ICC profile of 4 MB",
         [](TiffTail& t) {
             const uint32_t at = t.end();
             t.d.resize(t.d.size() + (4u << 20), 7);
             return std::vector<TiffTail::Field>{{34675, kUndefined, 4u << 20, at}};
         },
         false},
        {"1,000 tags naming 100,000 bytes past the end of the file",
         [](TiffTail&) {
             std::vector<TiffTail::Field> f;
             for (uint16_t i = 0; i < 1000; ++i)
                 f.push_back({static_cast<uint16_t>(60000 + i), kUndefined, 100000, 1u << 30});
             return f;
         },
         false},
    };
    const std::string path = dir + "/picture.tif";
    for (const ValuesCase& c : cases) {
        write_picture(path, kTiles);
        TiffTail t{bytes_of(path)};
        t.add_to_first(c.more(t));
        t.write(path);
        const uint64_t size = t.d.size();
        const std::string said = path + ": its directory at byte ";
        // By its path and by its descriptor, mapped and read: refused with
        // the reason, or opened.
        for (const char* mode : {"r", "rm"})
            for (const bool by_descriptor : {false, true}) {
                TiffMessageCapture messages;
                const int fd = by_descriptor ? open(path.c_str(), O_RDONLY) : -1;
                TIFF* tif = by_descriptor ? TIFFFdOpen(fd, path.c_str(), mode) : TIFFOpen(path.c_str(), mode);
                const std::string how = std::string(mode) + (by_descriptor ? ", by its descriptor" : ", by its path");
                EXPECT_EQ(tif == nullptr, c.refused) << c.name << ", " << how << ": " << messages.first_error();
                if (c.refused) {
                    EXPECT_EQ(messages.first_error().rfind(said, 0), 0u) << c.name << ", " << how << ": "
                                                                         << messages.first_error();
                }
                if (tif) {
                    TIFFClose(tif);
                } else if (fd >= 0) {
                    close(fd);
                }
            }
        // Through a client's input: no more is read than the file may
        // give libtiff to read, and the file's own bytes once.
        CountedBytes counted{t.d};
        TiffMessageCapture messages;
        TIFF* tif = TIFFClientOpen(path.c_str(), "rm", &counted, CountedBytes::on_read, CountedBytes::on_write,
                                   CountedBytes::on_seek, CountedBytes::on_close, CountedBytes::on_size,
                                   CountedBytes::no_map, CountedBytes::no_unmap);
        EXPECT_EQ(tif == nullptr, c.refused) << c.name << ": " << messages.first_error();
        if (tif) TIFFClose(tif);
        EXPECT_LE(counted.read, tiff_directory_values_most(size) + size) << c.name;
    }
}

// The directory TIFFReadDirectory reads after an Exif directory was read
// is the one after the picture's, as libtiff reads it: a second page whose
// values come to more than its file may give libtiff to read is refused
// there too, and a sound one is read. A SubIFD is read whatever the page
// after the first holds.
TEST_F(TiffBlockPlaces, TheDirectoryReadAfterAnExifOneIsTheNextPagesAndIsChecked) {
    constexpr uint16_t kUndefined = 7;
    const std::string path = dir + "/picture.tif";
    for (const bool too_much : {true, false}) {
        write_picture(path, kStrips);
        TiffTail t{bytes_of(path)};
        // The second page: the first's entries, and with them 1,000 tags
        // each naming the same 20,000 bytes.
        std::vector<TiffTail::Field> fields;
        if (too_much) {
            const uint32_t region = t.end();
            t.d.resize(t.d.size() + 20000);
            for (uint16_t i = 0; i < 1000; ++i)
                fields.push_back({static_cast<uint16_t>(60000 + i), kUndefined, 20000, region});
        }
        const uint32_t n = t.get(t.first(), 2);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = t.first() + 2 + 12 * i;
            fields.push_back({static_cast<uint16_t>(t.get(e, 2)), static_cast<uint16_t>(t.get(e + 2, 2)),
                              t.get(e + 4, 4), t.get(e + 8, 4)});
        }
        // A SubIFD of the first's entries alone.
        const uint32_t sub = t.directory(std::vector<TiffTail::Field>(fields.end() - n, fields.end()));
        std::stable_sort(fields.begin(), fields.end(),
                         [](const TiffTail::Field& a, const TiffTail::Field& b) { return a.tag < b.tag; });
        const uint32_t second = t.directory(fields);
        // The Exif directory: its version alone, followed by none.
        const uint32_t exif = t.directory({{36864, kUndefined, 4, 0x30333230}});
        t.add_to_first({{34665, kLong, 1, exif}});
        t.put(t.first_next(), 4, second);
        t.write(path);
        const std::string said = "its directory at byte " + std::to_string(second) + " ";
        for (const bool exif_first : {false, true}) {
            const std::string how = std::string(too_much ? "too much" : "sound") + (exif_first ? ", Exif read" : "");
            LibraryBlockCheck check;
            TiffMessageCapture messages;
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr) << how << ": " << messages.first_error();
            if (exif_first) {
                ASSERT_EQ(TIFFReadEXIFDirectory(tif, exif), 1) << how << ": " << messages.first_error();
                EXPECT_EQ(TIFFCurrentDirOffset(tif), exif) << how;
            }
            EXPECT_EQ(TIFFReadDirectory(tif), too_much ? 0 : 1) << how << ": " << messages.first_error();
            if (too_much) {
                EXPECT_NE(messages.first_error().find(said), std::string::npos) << how << ": " << messages.first_error();
            } else {
                EXPECT_EQ(TIFFCurrentDirOffset(tif), second) << how;
            }
            TIFFClose(tif);
        }
        // The SubIFD libtiff reads by TIFFReadDirectory inside
        // TIFFSetSubDirectory is the one checked, not the second page.
        LibraryBlockCheck check;
        TiffMessageCapture messages;
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr) << messages.first_error();
        EXPECT_EQ(TIFFSetSubDirectory(tif, sub), 1) << too_much << ": " << messages.first_error();
        EXPECT_EQ(TIFFCurrentDirOffset(tif), sub);
        TIFFClose(tif);
    }
}

// The directory so many after another in the chain: found by following
// the chain, which ends (0) once it is seen to come back to a directory
// it passed, read in few reads of the file however many steps are asked
// for.
TEST_F(TiffBlockPlaces, TheDirectoryAfterAnotherStopsWhereTheChainComesBack) {
    const std::string path = dir + "/picture.tif";
    write_picture(path, kStrips);
    TiffTail t{bytes_of(path)};
    const uint32_t first = t.first();
    // first -> a -> b -> c -> a ...
    const uint32_t c = t.directory({{256, kShort, 1, 1}});
    const uint32_t b = t.directory({{256, kShort, 1, 1}}, c);
    const uint32_t a = t.directory({{256, kShort, 1, 1}}, b);
    t.put(c + 2 + 12, 4, a);
    t.put(t.first_next(), 4, a);
    CountedBytes counted{t.d};
    TiffInput in;
    in.client = &counted;
    in.read = CountedBytes::on_read;
    in.seek = CountedBytes::on_seek;
    in.size = t.d.size();
    EXPECT_EQ(tiff_directory_after(in, 0, 0), first);
    EXPECT_EQ(tiff_directory_after(in, 0, 1), a);
    EXPECT_EQ(tiff_directory_after(in, 0, 3), c);
    EXPECT_EQ(tiff_directory_after(in, b, 1), c);
    for (const uint64_t steps : {uint64_t{1000}, uint64_t{1} << 40}) {
        const TiffPlacesWork before = tiff_block_places_work();
        EXPECT_EQ(tiff_directory_after(in, 0, steps), 0u) << steps;
        EXPECT_EQ(tiff_directory_after(in, c, steps), 0u) << steps;
        const TiffPlacesWork after = tiff_block_places_work();
        EXPECT_LE(after.reads - before.reads, 12u) << steps;
    }
}

// An entry's values out of line at offset 0 are the tag's, like those at
// any other offset: a description whose 900 characters the file puts at
// its very start holds the bytes of the one strip after the header, and a
// count libtiff works out for that strip runs into them.
TEST_F(TiffBlockPlaces, ValuesOutOfLineAtOffsetZeroAreTheTags) {
    const std::string path = dir + "/picture.tif";
    write_picture(path, Layout{20, 40, 1, 40, 0, 10});
    patch_tag(path, TIFFTAG_STRIPBYTECOUNTS, [](std::vector<uint32_t>& v) { v[0] = 5; });
    ASSERT_EQ(first_refusal(path, "r", true), "");  // its rows lie before the directory
    TiffTail t{bytes_of(path)};
    for (uint32_t e = 0; e < t.get(t.first(), 2); ++e) {
        const size_t entry = t.first() + 2 + 12 * e;
        if (t.get(entry, 2) != TIFFTAG_IMAGEDESCRIPTION) continue;
        t.put(entry + 4, 4, 900);
        t.put(entry + 8, 4, 0);
    }
    t.write(path);
    for (const char* mode : {"r", "rm"})
        EXPECT_EQ(first_refusal(path, mode, true),
                  "strip 0 is 5 bytes by its file's count, and the 800 libtiff reads in its place run into the values "
                  "of tag 270 from their byte 0")
            << mode;
}

// A BigTIFF's offsets reach to 2^64. An array of pointers that lies past
// the end of the file, its read refused, and that another entry names
// with a longer count is not read where its offset and the values
// followed already add up past 2^64 and round to the file's own bytes:
// here to a pointer to a directory whose strip lies in the bytes libtiff
// works out for tile 0, which would refuse it.
TEST_F(TiffBlockPlaces, PointersPastTheLastOffsetAreNotReadWhereTheirPlaceWrapsRound) {
    const std::string path = dir + "/picture.tif";
    write_picture(path, kTiles, -1, 0, "w8");
    std::vector<unsigned char> d = bytes_of(path);
    auto get = [&](size_t at, unsigned n) { return little_endian(d, at, n); };
    auto put = [&](size_t at, unsigned n, uint64_t v) { put_little_endian(d, at, n, v); };
    auto append = [&](unsigned n, uint64_t v) {
        d.resize(d.size() + n);
        put(d.size() - n, n, v);
    };
    ASSERT_EQ(get(0, 2), 0x4949u);
    ASSERT_EQ(get(2, 2), 43u);
    struct Entry {
        uint64_t tag, type, count, value;
    };
    std::vector<Entry> entries;
    const uint64_t first = get(8, 8);
    for (uint64_t e = 0; e < get(first, 8); ++e) {
        const size_t at = first + 8 + 20 * e;
        entries.push_back({get(at, 2), get(at + 2, 2), get(at + 4, 8), get(at + 12, 8)});
    }
    // Tile 0's count short, its bytes all there: libtiff works the counts
    // out. (libtiff writes the 4 tiles' offsets as LONG8, out of line, and
    // their counts as SHORT, in the entry.)
    uint64_t tile0 = 0;
    for (Entry& e : entries) {
        if (e.tag == TIFFTAG_TILEOFFSETS && e.type == 16) tile0 = get(e.value, 8);
        if (e.tag == TIFFTAG_TILEBYTECOUNTS && e.type == 3) e.value = (e.value & ~uint64_t{0xffff}) | 5;
    }
    ASSERT_NE(tile0, 0u);
    while (d.size() % 8) d.push_back(0);
    const uint64_t other = d.size();  // of one strip 100 bytes into tile 0's
    append(8, 2);
    for (const uint64_t tag : {273, 279}) {
        append(2, tag);
        append(2, 16);
        append(8, 1);
        append(8, tag == 273 ? tile0 + 100 : 10);
    }
    append(8, 0);
    const uint64_t pointer = d.size();
    append(8, other);
    // Two tags of pointers (IFD8) at the last 8 bytes of offsets, the
    // second one pointer longer: its last would lie past 2^64 by `pointer`.
    const uint64_t followed = pointer / 8 + 1;
    entries.push_back({65000, 18, followed, UINT64_MAX - 7});
    entries.push_back({65001, 18, followed + 1, UINT64_MAX - 7});
    put(8, 8, d.size());
    append(8, entries.size());
    for (const Entry& e : entries) {
        append(2, e.tag);
        append(2, e.type);
        append(8, e.count);
        append(8, e.value);
    }
    append(8, 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    for (const char* mode : {"r", "rm"}) EXPECT_EQ(first_refusal(path, mode), "") << mode;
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
