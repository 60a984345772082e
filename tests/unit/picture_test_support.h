// Shared by the picture tests: a fresh working directory per test, small
// TIFF files made with libtiff, and calls of built-ins by name.
#pragma once
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/call_builtin.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/stacks.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace pictures {

// One pixel of a test image: R, G, B, A.
struct Rgba {
    unsigned char r, g, b, a;
};
using PixelFn = std::function<Rgba(int32_t x, int32_t file_row)>;

// Writes an 8-bit RGB(A) TIFF: tiled with tile x tile tiles, or stripped
// when tile is 0. file_row 0 is the top row.
inline bool write_test_tiff(const std::string& path, int32_t w, int32_t h, int tile, int samples, const PixelFn& f,
                            uint16_t compression = COMPRESSION_NONE) {
    TIFF* t = TIFFOpen(path.c_str(), "wl");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (samples == 4) {
        uint16_t extra = EXTRASAMPLE_UNSPECIFIED;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    auto put = [&](unsigned char* p, int32_t x, int32_t row) {
        Rgba c = f(x, row);
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
        if (samples == 4) p[3] = c.a;
    };
    bool ok = true;
    if (tile > 0) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
        std::vector<unsigned char> buf(static_cast<size_t>(tile) * tile * samples);
        for (int32_t ty = 0; ty < h; ty += tile)
            for (int32_t tx = 0; tx < w; tx += tile) {
                for (int y = 0; y < tile; ++y)
                    for (int x = 0; x < tile; ++x)
                        put(&buf[(static_cast<size_t>(y) * tile + x) * samples], std::min(tx + x, w - 1),
                            std::min(ty + y, h - 1));
                ok &= TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, 0), buf.data(), buf.size()) >= 0;
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<unsigned char> row(static_cast<size_t>(w) * samples);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) put(&row[static_cast<size_t>(x) * samples], x, y);
            ok &= TIFFWriteScanline(t, row.data(), y, 0) >= 0;
        }
    }
    TIFFClose(t);
    return ok;
}

// A TIFF of any layout and coding libtiff writes, its decoded bytes given
// block by block (`fill`: the bytes of block k as libtiff decodes it), in
// strips of `rows` rows (0: one strip) or tiles of `tile` x `tile`, its
// samples side by side or each in a plane of its own (`planar`). NeXT
// and ThunderScan, which libtiff decodes but does not code, are coded
// here: each row in literals (NeXT: a literal row; ThunderScan: each
// 4-bit pixel raw).
struct TestTiff {
    uint32_t width = 1, height = 1;
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    uint32_t rows = 0;
    uint32_t tile = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t fill_order = FILLORDER_MSB2LSB;  // LSB2MSB: libtiff writes the coded bytes reversed bit by bit
};

// The layout fields of `t` that every test TIFF sets, its coding among them:
// false when libtiff does not take the coding.
inline bool set_test_layout(TIFF* out, const TestTiff& t) {
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, t.planar);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, t.photometric);
    if (t.fill_order != FILLORDER_MSB2LSB) TIFFSetField(out, TIFFTAG_FILLORDER, t.fill_order);
    return TIFFSetField(out, TIFFTAG_COMPRESSION, t.compression) != 0;
}

inline bool write_coded_tiff(const std::string& path, const TestTiff& t,
                             const std::function<unsigned char(uint32_t block, size_t i)>& fill) {
    TIFF* out = TIFFOpen(path.c_str(), "wl");
    if (!out) return false;
    bool ok = set_test_layout(out, t);
    if (t.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map(size_t{3} << t.bits);
        for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 40503u);
        const size_t n = size_t{1} << t.bits;
        TIFFSetField(out, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (t.photometric == PHOTOMETRIC_RGB && t.samples == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (t.compression == COMPRESSION_SGILOG) TIFFSetField(out, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_16BIT);
    if (t.tile) {
        TIFFSetField(out, TIFFTAG_TILEWIDTH, t.tile);
        TIFFSetField(out, TIFFTAG_TILELENGTH, t.tile);
    } else {
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, t.rows ? t.rows : t.height);
    }
    const bool own_code = t.compression == COMPRESSION_NEXT || t.compression == COMPRESSION_THUNDERSCAN;
    const uint32_t blocks = t.tile ? TIFFNumberOfTiles(out) : TIFFNumberOfStrips(out);
    // The strips of each plane in turn, the last of each the shortest.
    const uint32_t strip_rows = t.rows ? t.rows : t.height;
    const uint32_t strips_a_plane = (t.height + strip_rows - 1) / strip_rows;
    for (uint32_t k = 0; ok && k < blocks; ++k) {
        const uint32_t rows = t.tile ? t.tile : std::min(strip_rows, t.height - k % strips_a_plane * strip_rows);
        const tmsize_t n = t.tile ? TIFFTileSize(out) : TIFFVStripSize(out, rows);
        std::vector<unsigned char> data(static_cast<size_t>(n));
        for (size_t i = 0; i < data.size(); ++i) data[i] = fill(k, i);
        if (!own_code) {
            ok = (t.tile ? TIFFWriteEncodedTile(out, k, data.data(), n) : TIFFWriteEncodedStrip(out, k, data.data(), n)) >= 0;
            continue;
        }
        const size_t row_bytes = data.size() / rows;
        std::vector<unsigned char> coded;
        for (uint32_t r = 0; r < rows; ++r) {
            const unsigned char* row = data.data() + r * row_bytes;
            if (t.compression == COMPRESSION_NEXT) {
                coded.push_back(0x00);  // a literal row
                coded.insert(coded.end(), row, row + row_bytes);
            } else {
                for (size_t i = 0; i < (t.tile ? t.tile : t.width); ++i)
                    coded.push_back(static_cast<unsigned char>(0xC0 | ((row[i / 2] >> (i % 2 ? 0 : 4)) & 15)));
            }
        }
        const auto m = static_cast<tmsize_t>(coded.size());
        ok = (t.tile ? TIFFWriteRawTile(out, k, coded.data(), m) : TIFFWriteRawStrip(out, k, coded.data(), m)) == m;
    }
    TIFFClose(out);
    return ok;
}

// A TIFF of the layout `t` whose blocks are the coded bytes given, as they
// stand (a coding libtiff does not write, or writes otherwise).
inline bool write_raw_tiff(const std::string& path, const TestTiff& t, const std::vector<std::string>& blocks) {
    TIFF* out = TIFFOpen(path.c_str(), "wl");
    if (!out) return false;
    set_test_layout(out, t);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, t.rows ? t.rows : t.height);
    bool ok = true;
    for (size_t k = 0; k < blocks.size(); ++k) {
        const auto n = static_cast<tmsize_t>(blocks[k].size());
        ok = ok && TIFFWriteRawStrip(out, static_cast<uint32_t>(k), const_cast<char*>(blocks[k].data()), n) == n;
    }
    TIFFClose(out);
    return ok;
}

// A little-endian classic TIFF's bytes (as libtiff writes them) with the
// byte count of strip or tile `block` changed to change(count).
inline std::string with_block_count(std::string d, int block, const std::function<uint32_t(uint32_t)>& change) {
    auto at = [&](uint32_t offset, int bytes) {
        uint32_t v = 0;
        for (int k = bytes - 1; k >= 0; --k)
            v = v << 8 | (offset + k < d.size() ? static_cast<unsigned char>(d[offset + k]) : 0u);
        return v;
    };
    const uint32_t ifd = at(4, 4);
    for (uint32_t e = ifd + 2; e < ifd + 2 + 12 * at(ifd, 2); e += 12) {
        if (at(e, 2) != TIFFTAG_TILEBYTECOUNTS && at(e, 2) != TIFFTAG_STRIPBYTECOUNTS) continue;
        const int size = at(e + 2, 2) == TIFF_SHORT ? 2 : 4;
        const uint32_t place = (at(e + 4, 4) * size <= 4 ? e + 8 : at(e + 8, 4)) + block * size;
        const uint32_t count = change(at(place, size));
        for (int k = 0; k < size && place + k < d.size(); ++k) d[place + k] = static_cast<char>(count >> (8 * k));
    }
    return d;
}

// Writes `bytes` as the file `path`.
inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.close();
    ASSERT_TRUE(f.good()) << path;
}

// Changes the byte count of strip or tile `block` of the file `path`.
inline void change_block_count(const char* path, int block, const std::function<uint32_t(uint32_t)>& change) {
    write_bytes(path, with_block_count(file_text(path), block, change));
}

// A test that runs in a new empty directory (removed afterwards). The image
// list holds "." (the default list's second entry), so files made here are
// found and pictures are written here.
class PictureTest : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        reset();
        char templ[] = "/tmp/zq_pictures_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        char* cwd = getcwd(nullptr, 0);
        old_dir = cwd;
        std::free(cwd);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        MapDomain = MapDomainRecord{};
    }
    void TearDown() override {
        reset();
        MapDomain = MapDomainRecord{};
        default_raster_size = Int2{0, 0};
        EXPECT_EQ(chdir(old_dir.c_str()), 0);
        std::string cmd = "chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    void reset() {
        release_operands(ip->stacks);
        reset_test_stacks(ip);
    }

    static Overload* chain_of(const char* plain) {
        char name[2 + kMaxNameLength + 1];
        make_prefixed_name(name, 1, plain);
        SymbolReference r = find_local(main_interpreter, name, false, false);
        return found(r) ? implfun_chain(symbol_value(main_interpreter, r)) : nullptr;
    }

    // Calls a built-in with the values pushed as they are (each a type and
    // its bytes; a handle's reference passes to the call). Returns the
    // result's bytes (empty when nothing was pushed); the type lands in
    // result_type, the error in error, the printed text in output.
    std::vector<unsigned char> call(const char* name, std::vector<std::pair<int, std::vector<unsigned char>>> args) {
        reset();
        for (auto& a : args) push_value(ip, a.first, a.second.data());
        Overload* chain = chain_of(name);
        EXPECT_NE(chain, nullptr) << name;
        output = capture_stdout([&] { call_builtin(ip, static_cast<int>(args.size()), chain, 0); });
        error = ip->driver.error;
        std::vector<unsigned char> r;
        result_type = 0;
        if (operand_count(ip->stacks) > 0) {
            ValueDescriptor d = top_descriptor(ip->stacks);
            unsigned char* p = stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset));
            result_type = d.type;
            r.assign(p, p + type_size(d.type));
        }
        reset_test_stacks(ip);
        return r;
    }
    MapNode* call_map(const char* name, std::vector<std::pair<int, std::vector<unsigned char>>> args) {
        std::vector<unsigned char> r = call(name, std::move(args));
        if (result_type != Maptyp) return nullptr;
        return map_node_of(r.data());
    }

    template <typename T>
    T eval_at(MapNode* m, int32_t x, int32_t y) {
        T v{};
        MapDomain.pixel = Int2{x, y};
        output = capture_stdout([&] { eval_map(m, reinterpret_cast<unsigned char*>(&v), ip); });
        error = ip->driver.error;
        ip->driver.error = 0;
        return v;
    }

    Interpreter* ip = nullptr;
    std::string dir, old_dir, output;
    int error = 0;
    int result_type = 0;
};

template <typename T>
std::pair<int, std::vector<unsigned char>> arg(int type, const T& v) {
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return {type, b};
}

}  // namespace pictures
