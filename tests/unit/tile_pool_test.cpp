// The tile pool and the image Maps over tiled TIFF files and over images
// in memory: pixel addressing, the least-recently-used slots, sharing of
// open files, the outbound modes, grey and gradient kinds, and the errors.
#include <FreeImage.h>
#include <sys/mman.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "pictures/image_builtins.h"
#include "pictures/image_maps.h"
#include "pictures/loaded_image.h"
#include "pictures/shared/tiff_blocks.h"
#include "pictures/shared/tiff_messages.h"
#include "pictures/tile_pool.h"
#include "picture_test_support.h"

using namespace pictures;

namespace {

// R = x, G = file row, B = 7, A = 200: every pixel names its place.
Rgba place(int32_t x, int32_t row) {
    // The casts keep only the low byte of each value, so the tests keep both coordinates below
    // 256; the widest file here, at 128 pixels, still gives each column its own red.
    return Rgba{static_cast<unsigned char>(x), static_cast<unsigned char>(row), 7, 200};
}

// The fixture saves the tile pool's two size globals so a test may shrink them, then restores them
// and rebuilds the pool afterwards. It also releases every map a test made through file_map or
// pushed onto maps.
class TilePool : public PictureTest {
protected:
    void SetUp() override {
        PictureTest::SetUp();
        // These saved sizes are what TearDown puts back before it rebuilds the pool, so a test's
        // smaller pool or file table does not reach the next test.
        saved_pool = zqtiffpool;
        saved_files = zqtiffiles;
        outbound_mode = 0;
    }
    void TearDown() override {
        // The maps are released before the sizes are restored and the pool is rebuilt, so each map
        // gives up its file reference while the pool it read from still exists.
        for (MapNode* m : maps) release_map_node(m);
        maps.clear();
        zqtiffpool = saved_pool;
        zqtiffiles = saved_files;
        allocate_tile_pool();
        outbound_mode = 0;
        PictureTest::TearDown();
    }
    // The name is given without its extension, and the tests write name + ".tif". Making the map
    // does not open the file: the file opens at the first evaluation, as the file-limit test
    // shows. EXPECT rather than ASSERT is used because this function returns a value.
    MapNode* file_map(const std::string& name, int kind = IMAGE_COLOUR, int32_t w = 1, int32_t h = 1) {
        MapNode* m = make_image_file_map(name, w, h, kind, ip);
        EXPECT_NE(m, nullptr);
        maps.push_back(m);
        return m;
    }
    // The map is taken out of maps before it is released, so TearDown does not release it a second
    // time.
    void drop(MapNode* m) {
        std::erase(maps, m);
        release_map_node(m);
    }
    Real4 colour_at(MapNode* m, int32_t x, int32_t y) { return eval_at<Real4>(m, x, y); }

    int saved_pool = 0, saved_files = 0;
    std::vector<MapNode*> maps;
};

// Picture y counts up from the file's last row, so file_row = 29 - y on this 30-row file. For
// example, (17, 13) reads file row 16 and (0, 29) reads file row 0.
TEST_F(TilePool, PixelsCountRowsFromTheBottomOfTheFile) {
    ASSERT_TRUE(write_test_tiff("a.tif", 40, 30, 16, 3, place));
    MapNode* m = file_map("a");
    struct Case {
        int32_t x, y, file_row;
    } cases[] = {{0, 0, 29}, {39, 0, 29}, {0, 29, 0}, {17, 13, 16}, {33, 20, 9}};
    for (const Case& c : cases) {
        Real4 v = colour_at(m, c.x, c.y);
        // Red holds x and green holds the file row, so one read checks both the column and the row
        // flip.
        EXPECT_EQ(v.x, c.x / 255.0) << c.x << "," << c.y;
        EXPECT_EQ(v.y, c.file_row / 255.0) << c.x << "," << c.y;
        EXPECT_EQ(v.z, 7 / 255.0);
        // place writes alpha 200, but only three samples reach the file, and such a map reports
        // alpha 1.
        EXPECT_EQ(v.w, 1.0) << "three samples give alpha 1";
    }
    EXPECT_EQ(error, 0);
}

TEST_F(TilePool, FourSamplesGiveTheirAlpha) {
    ASSERT_TRUE(write_test_tiff("a4.tif", 20, 20, 16, 4, place));
    EXPECT_EQ(colour_at(file_map("a4"), 3, 4).w, 200 / 255.0);
}

// A 48 x 48 file in 16-pixel tiles has 3 x 3 = 9 tiles, one more than the 8 slots set here.
TEST_F(TilePool, EightSlotsOverNineTilesEvictTheLeastRecentlyUsed) {
    zqtiffpool = 8;
    allocate_tile_pool();
    ASSERT_TRUE(write_test_tiff("t9.tif", 48, 48, 16, 3, place));
    MapNode* m = file_map("t9");
    // Tile k is column k % 3, row k / 3 of the file: pixel (16 (k % 3), file row 16 (k / 3)).
    auto read_tile = [&](int k) { colour_at(m, 16 * (k % 3), 47 - 16 * (k / 3)); };
    // Reading tiles 0 to 7 fills all eight slots. For example, k = 4 reads x = 16, y = 47 - 16 =
    // 31, which is file row 16: column 1, row 1 of tiles.
    for (int k = 0; k < 8; ++k) read_tile(k);
    OpenTiffFile& f = open_file(0);
    for (int k = 0; k < 8; ++k) EXPECT_NE(f.tiles[k], nullptr) << k;
    // tile_loads counts the tiles decoded into slots, so a count that does not change proves a
    // read was a hit.
    uint64_t loads = tile_loads;
    read_tile(3);  // a hit: nothing decoded, tile 3 becomes the most recent
    EXPECT_EQ(tile_loads, loads);
    read_tile(8);  // the ninth tile takes the slot of the first read
    // Tile 0 is now the least recent, because the hit refreshed tile 3, so tile 8 takes tile 0's
    // slot.
    EXPECT_EQ(f.tiles[0], nullptr);
    EXPECT_NE(f.tiles[8], nullptr);
    read_tile(0);  // and reading the first again evicts the second
    EXPECT_EQ(f.tiles[1], nullptr);
    EXPECT_NE(f.tiles[0], nullptr);
    EXPECT_NE(f.tiles[3], nullptr) << "the recent hit kept its tile";
    // Exactly two decodes were needed: tile 8, and tile 0 read back in. The hit on tile 3 cost
    // none.
    EXPECT_EQ(tile_loads, loads + 2);
    // (20, 27) is file row 20, tile 4, which has stayed resident through both evictions.
    EXPECT_EQ(colour_at(m, 20, 47 - 20).x, 20 / 255.0) << "pixels still right after eviction";
}

// A colour map and a grey map of the same path open the file only once and share it with a
// reference count of 2.
TEST_F(TilePool, MapsOfOnePathShareOneFileUntilTheLastIsReleased) {
    ASSERT_TRUE(write_test_tiff("s.tif", 20, 20, 16, 3, place));
    MapNode* a = file_map("s");
    MapNode* b = file_map("s", IMAGE_GREY);
    colour_at(a, 0, 0);
    eval_at<double>(b, 1, 1);
    ASSERT_EQ(open_file_count(), 1);
    EXPECT_EQ(open_file(0).refcount, 2);
    // On a 20 x 20 file in 16-pixel tiles there are 2 x 2 tiles. (0, 0) is file row 19 and (1, 1)
    // is file row 18, so both reads land in tile 2 = row 1 * 2 + column 0. The slot pointer stays
    // readable after the file closes, because the slot belongs to the pool.
    const TileSlot* slot = open_file(0).tiles[2];
    ASSERT_NE(slot, nullptr);
    drop(a);
    EXPECT_EQ(open_file_count(), 1);
    EXPECT_EQ(open_file(0).refcount, 1);
    drop(b);
    EXPECT_EQ(open_file_count(), 0);
    // The last release closes the file and empties the slots its tiles held: no pixels and no
    // owner remain.
    EXPECT_EQ(slot->pixels, nullptr) << "the file's slots are freed";
    EXPECT_EQ(slot->owner, nullptr);
    std::string status = capture_stdout([] { print_tile_pool_status(); });
    // Once no file is open, the status text ends with the files header and no entry under it.
    EXPECT_EQ(status.substr(status.size() - 7), "files:\n");
}

TEST_F(TilePool, StatusListsSlotsFilesAndTiles) {
    zqtiffpool = 8;
    allocate_tile_pool();
    ASSERT_TRUE(write_test_tiff("st.tif", 20, 20, 16, 3, place));
    MapNode* m = file_map("st");
    colour_at(m, 0, 0);  // file row 19: tile 2
    // The one tile loaded went to slot 7, and the listing puts slot 7 before the untouched slots 0
    // to 6. The file line gives its entry index, reference count and name, then each resident tile
    // with the slot that holds it.
    EXPECT_EQ(capture_stdout([] { print_tile_pool_status(); }),
              "pool:\n   i:   7\n   i:   0\n   i:   1\n   i:   2\n   i:   3\n   i:   4\n   i:   5\n   i:   6\n"
              "files:\n   i:   0 ref:  1 st.tif\n    tile   2 in pool   7\n");
}

// The image is 100 pixels wide, and red = x names the column actually read. Mode 1 wraps modulo
// 100: 250 → 50 and -101 → 99. Mode 2 mirrors with period 200: 101 → 98, 199 → 0, 200 → 0 and -2 →
// 1. Mode 0 and the unlisted mode 7 give zeros outside, while an inside x (5) reads normally.
TEST_F(TilePool, OutboundModesMapCoordinatesOutsideTheImage) {
    ASSERT_TRUE(write_test_tiff("w.tif", 100, 2, 16, 3, [](int32_t x, int32_t) { return Rgba{static_cast<unsigned char>(x), 0, 0, 0}; }));
    MapNode* m = file_map("w");
    struct Case {
        int mode;
        int32_t x;
        int column;  // -1: zeros
    } cases[] = {{1, -1, 99}, {1, 100, 0},  {1, 250, 50}, {1, -101, 99}, {2, -1, 0},  {2, -2, 1},
                 {2, 100, 99}, {2, 200, 0}, {2, 199, 0},  {2, 101, 98},  {0, -1, -1}, {0, 100, -1},
                 {7, 100, -1}, {0, 5, 5}};
    for (const Case& c : cases) {
        // outbound_mode is a global read at evaluation time, so it can change between reads of the
        // same map.
        outbound_mode = c.mode;
        Real4 v = colour_at(m, c.x, 0);
        if (c.column < 0) {
            EXPECT_EQ(v.x, 0.0) << c.mode << " " << c.x;
            EXPECT_EQ(v.w, 0.0) << "outside yields all four channels 0";
        } else {
            EXPECT_EQ(v.x, c.column / 255.0) << c.mode << " " << c.x;
            EXPECT_EQ(v.w, 1.0);
        }
    }
    outbound_mode = 1;
    // Here red depends only on x, so reading 3 at y = -1 shows the row was wrapped back inside
    // rather than given zeros.
    EXPECT_EQ(colour_at(m, 3, -1).x, 3 / 255.0) << "rows wrap too";
}

// Each case writes a uniform 4 x 4 file, so any pixel gives its grey level. White gives 255, but
// the three primaries sum to 76 + 149 + 28 = 253, so the levels are not simple per-channel shares
// of 255.
TEST_F(TilePool, GreyWeighsTheChannels) {
    struct Case {
        Rgba c;
        int grey;
    } cases[] = {{{255, 255, 255, 0}, 255}, {{255, 0, 0, 0}, 76}, {{0, 255, 0, 0}, 149}, {{0, 0, 255, 0}, 28},
                 {{10, 20, 30, 0}, 18}};
    int i = 0;
    for (const Case& c : cases) {
        std::string name = "g" + std::to_string(i++);
        ASSERT_TRUE(write_test_tiff(name + ".tif", 4, 4, 16, 3, [&](int32_t, int32_t) { return c.c; }));
        // The grey kind evaluates to one double in place of four channels.
        EXPECT_EQ(eval_at<double>(file_map(name, IMAGE_GREY), 1, 1), c.grey / 255.0) << name;
    }
}

// With equal channels the grey level equals the byte, so the differences come out as 10 and 50
// levels. The points (3, 1) on the right edge and (2, 0) and (3, 0) on picture row 0, the file's
// last row, have no next pixel and must step back to the previous one to give the same values.
TEST_F(TilePool, GradientTakesForwardDifferencesAndStepsBackAtTheEdges) {
    // grey = red here (G = B = 0 would weigh it); use white-ish levels: R=G=B=v.
    auto level = [](int32_t x, int32_t row) {
        // The largest level, 10 * 3 + 50 * 2 = 130, still fits in a byte.
        unsigned char v = static_cast<unsigned char>(10 * x + 50 * row);
        return Rgba{v, v, v, 0};
    };
    ASSERT_TRUE(write_test_tiff("d.tif", 4, 3, 16, 3, level));
    MapNode* m = file_map("d", IMAGE_GRADIENT);
    // picture row y is file row 2 - y; d/dx = 10, the row below is 50 higher.
    struct Case {
        int32_t x, y;
    } cases[] = {{0, 2}, {1, 1}, {3, 1}, {2, 0}, {3, 0}};
    for (const Case& c : cases) {
        Real2 g = eval_at<Real2>(m, c.x, c.y);
        EXPECT_EQ(g.x, 10 / 255.0) << c.x << "," << c.y;
        EXPECT_EQ(g.y, 50 / 255.0) << c.x << "," << c.y;
    }
    // A 1 x 1 file has no neighbour on either axis to step to or back to.
    ASSERT_TRUE(write_test_tiff("line.tif", 1, 1, 16, 3, level));
    Real2 g = eval_at<Real2>(file_map("line", IMAGE_GRADIENT), 0, 0);
    EXPECT_EQ(g.x, 0.0) << "a side of one pixel has no difference";
    EXPECT_EQ(g.y, 0.0);
    EXPECT_EQ(error, 0);
}

// Two different causes are checked, with different codes. strip.tif is written with tile size 0,
// and the other file does not exist. After the error is raised at the first read, later reads of
// the same map give zeros without raising again.
TEST_F(TilePool, FilesThatCannotBeUsedRaiseOnceThenYieldZeros) {
    ASSERT_TRUE(write_test_tiff("strip.tif", 8, 8, 0, 3, place));
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"strip", 276}, {"missing", 194}};
    for (const Case& c : cases) {
        MapNode* m = file_map(c.name);
        Real4 v = colour_at(m, 1, 1);
        EXPECT_EQ(error, c.code) << c.name;
        EXPECT_EQ(v.x, 0.0);
        colour_at(m, 1, 1);
        EXPECT_EQ(error, 0) << c.name << ": never retried";
    }
    // A file holding text rather than TIFF data raises the same code as a missing file.
    std::ofstream("junk.tif") << "not a tiff at all";
    colour_at(file_map("junk"), 0, 0);
    EXPECT_EQ(error, 194);
}

// The open-file table is cut to 4 entries. Unlike the unusable files above, the fifth file raises
// at every evaluation, because it may succeed once an entry frees.
TEST_F(TilePool, OneFileTooManyRaisesAtEachEvaluationUntilOneCloses) {
    zqtiffiles = 4;
    allocate_tile_pool();
    std::vector<MapNode*> open;
    for (int i = 0; i < 5; ++i) {
        std::string name = "f" + std::to_string(i);
        ASSERT_TRUE(write_test_tiff(name + ".tif", 4, 4, 16, 3, place));
        open.push_back(file_map(name));
    }
    // Only evaluations open files, so exactly four entries are taken here.
    for (int i = 0; i < 4; ++i) colour_at(open[i], 0, 0);
    EXPECT_EQ(error, 0);
    for (int k = 0; k < 2; ++k) {
        colour_at(open[4], 0, 0);
        EXPECT_EQ(error, 278);
    }
    drop(open[1]);
    Real4 v = colour_at(open[4], 2, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(v.x, 2 / 255.0);
    // Dropping open[1] closes the only map of f1, which frees entry 1; the waiting file takes that
    // entry.
    EXPECT_EQ(image_file_block(open[4])->file_index, 1) << "the freed entry is taken";
}

// A tile whose data the file does not hold whole is refused: the first
// pixel read of it gives 164 naming the file, with the reason naming the
// tile on stderr, once; no pixel of it shows anything but zeros (never a
// slot's former tile), it is not decoded again, and every other tile keeps
// its values. Tiles of 16 over 48 x 40: the last row of tiles is cut by
// the picture's edge. The LZW and deflate tiles lose only their last
// bytes: libtiff's decoders fill the tile before they miss the end code
// or the checksum, and take such a tile as whole (deflate's with other
// values), so only the block check refuses them; an uncompressed tile
// cut or running past the file libtiff refuses too.
TEST_F(TilePool, ATileTheFileDoesNotHoldWholeIsRefusedOnce) {
    // Each case damages one tile of a fresh 48 x 40 file: either by rewriting its byte count
    // through change, or by overwriting its first 64 bytes with 0xFF.
    struct Case {
        const char* name;
        uint16_t compression;
        int tile;
        std::function<uint32_t(uint32_t)> change;  // null: the tile's first bytes garbled
        bool decoder_takes_it;                      // libtiff's decoder alone calls the cut tile whole
        const char* reason;
    } cases[] = {
        {"none_middle", COMPRESSION_NONE, 4, [](uint32_t n) { return n / 2; }, false,
         "tile 4 holds 512 bytes, fewer than the 1024 of its rows"},
        {"none_edge_past_end", COMPRESSION_NONE, 8, [](uint32_t n) { return n + 30000; }, false,
         "tile 8 runs past the end of the file: "},
        {"lzw_first", COMPRESSION_LZW, 0, [](uint32_t n) { return n - 1; }, true,
         "tile 0 decodes short: its LZW data ends before its end-of-information code"},
        {"lzw_middle", COMPRESSION_LZW, 4, [](uint32_t n) { return n - 1; }, true,
         "tile 4 decodes short: its LZW data ends before its end-of-information code"},
        {"deflate_edge", COMPRESSION_ADOBE_DEFLATE, 7, [](uint32_t n) { return n - 2; }, true,
         "tile 7 decodes short: its deflate data ends before its zlib stream does"},
        {"deflate_middle", COMPRESSION_ADOBE_DEFLATE, 4, [](uint32_t n) { return n - 1; }, true,
         "tile 4 decodes short: its deflate data ends before its zlib stream does"},
        {"lzw_garbled", COMPRESSION_LZW, 3, nullptr, false, "tile 3 decodes short: "},
    };
    // With 8 slots and the nines file below, every slot holds nonzero pixels before the damaged
    // tile is read, so zeros prove nothing of a slot's former tile shows.
    zqtiffpool = 8;
    allocate_tile_pool();
    // The nines file is 128 x 16 in 16-pixel tiles: one row of 8 tiles, one for each slot.
    ASSERT_TRUE(write_test_tiff("nines.tif", 16 * 8, 16, 16, 3, [](int32_t, int32_t) { return Rgba{9, 9, 9, 9}; }));
    for (const Case& c : cases) {
        const std::string file = std::string(c.name) + ".tif";
        // A 48 x 40 image gives 3 x 3 tiles numbered row * 3 + column. The last row of tiles holds
        // only 8 image rows.
        ASSERT_TRUE(write_test_tiff(file, 48, 40, 16, 4, place, c.compression));
        if (c.change) {
            change_block_count(file.c_str(), c.tile, c.change);
        } else {
            TIFF* t = TIFFOpen(file.c_str(), "r");
            ASSERT_NE(t, nullptr);
            // The tile's data offset in the file is where the 64 garbling bytes are written.
            uint64_t at = TIFFGetStrileOffset(t, c.tile);
            TIFFClose(t);
            std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(at));
            for (int i = 0; i < 64; ++i) f.put('\xFF');
        }
        // Only for cases libtiff accepts on its own is this premise checked, so those cases test
        // the block check and not libtiff.
        if (c.decoder_takes_it) {
            // The premise: without the block check the tile would open.
            TIFF* t = TIFFOpen(file.c_str(), "r");
            ASSERT_NE(t, nullptr);
            std::vector<unsigned char> pixels(static_cast<size_t>(TIFFTileSize(t)));
            std::string why;
            {
                TiffMessageCapture messages;
                const tmsize_t got = TIFFReadEncodedTile(t, static_cast<uint32_t>(c.tile), pixels.data(),
                                                         static_cast<tmsize_t>(pixels.size()));
                // tiff_decoded_whole judges libtiff's result from the captured messages and the
                // byte count; here it must call the cut tile whole.
                EXPECT_TRUE(tiff_decoded_whole(c.compression, messages, got, static_cast<tmsize_t>(pixels.size()),
                                               "tile", why))
                    << c.name << ": libtiff itself refuses the cut: " << why;
            }
            TIFFClose(t);
        }
        MapNode* nines = file_map("nines");
        for (int k = 0; k < 8; ++k) colour_at(nines, 16 * k, 0);  // every slot holds nines
        MapNode* m = file_map(c.name);
        // The point (5, 3) inside the tile is used. For tile 4 that is x = 21 and file row 19,
        // read at picture y = 39 - 19 = 20.
        const int32_t x = 16 * (c.tile % 3) + 5, row = 16 * (c.tile / 3) + 3;
        testing::internal::CaptureStderr();
        Real4 v = colour_at(m, x, 39 - row);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, 164) << c.name;
        // stderr must begin with the file name and the reason, and a prefix reason only fixes the
        // start of the line.
        EXPECT_EQ(said.rfind(file + ": " + c.reason, 0), 0u) << c.name << ": " << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << c.name << ": one line: " << said;
        // The message must not hold 4294967295, the largest 32-bit unsigned value.
        EXPECT_EQ(said.find("4294967295"), std::string::npos) << c.name;
        // The program output must end with the file's name followed by one last character.
        EXPECT_EQ(output.find(file), output.size() - file.size() - 1) << c.name << ": " << output;
        EXPECT_EQ(v.x + v.y + v.z + v.w, 0.0) << c.name;

        // Second pass: the same tile, read through the colour map and then through new grey and
        // gradient maps of the same file, must give zeros, raise nothing, print nothing and decode
        // nothing.
        uint64_t loads = tile_loads;
        MapNode* grey = file_map(c.name, IMAGE_GREY);
        MapNode* gradient = file_map(c.name, IMAGE_GRADIENT);
        testing::internal::CaptureStderr();
        // (x + 1, one file row lower) stays inside the refused tile.
        v = colour_at(m, x + 1, 39 - row - 1);
        EXPECT_EQ(error, 0) << c.name << ": reported once";
        EXPECT_EQ(v.x + v.y + v.z + v.w, 0.0) << c.name;
        EXPECT_EQ(eval_at<double>(grey, x, 39 - row), 0.0) << c.name;
        EXPECT_EQ(error, 0) << c.name;
        Real2 g = eval_at<Real2>(gradient, x, 39 - row);
        EXPECT_EQ(g.x, 0.0) << c.name;
        EXPECT_EQ(g.y, 0.0) << c.name;
        EXPECT_EQ(error, 0) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(tile_loads, loads) << c.name << ": not decoded again";

        // Every other tile is read at (2, 1) inside it, including tile 8, which the picture's edge
        // cuts. Four samples give alpha 200 here.
        for (int k = 0; k < 9; ++k) {
            if (k == c.tile) continue;
            const int32_t kx = 16 * (k % 3) + 2, krow = 16 * (k / 3) + 1;
            v = colour_at(m, kx, 39 - krow);
            EXPECT_EQ(v.x, kx / 255.0) << c.name << " tile " << k;
            EXPECT_EQ(v.y, krow / 255.0) << c.name << " tile " << k;
            EXPECT_EQ(v.w, 200 / 255.0) << c.name << " tile " << k;
            EXPECT_EQ(error, 0) << c.name << " tile " << k;
        }
        // All four maps are dropped, so the nines file and this case's file close before the next
        // case reuses the pool.
        for (MapNode* n : {nines, m, grey, gradient}) drop(n);
    }
}

// JPEG's decoder fills a tile whose data run out with grey and only warns:
// the data's missing end-of-image marker refuses the tile.
TEST_F(TilePool, AJpegTileCutShortIsRefused) {
    // A 32 x 16 file has two tiles, and tile 1 loses half its bytes. (20, 5) has x of 16 or more,
    // so it falls in tile 1.
    ASSERT_TRUE(write_test_tiff("jpeg.tif", 32, 16, 16, 3, place, COMPRESSION_JPEG));
    change_block_count("jpeg.tif", 1, [](uint32_t n) { return n / 2; });
    MapNode* m = file_map("jpeg");
    testing::internal::CaptureStderr();
    Real4 v = colour_at(m, 20, 5);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, 164);
    EXPECT_EQ(said.rfind("jpeg.tif: tile 1 decodes short: ", 0), 0u) << said;
    EXPECT_EQ(v.x + v.y + v.z + v.w, 0.0);
    // JPEG is lossy, so tile 0's red is only checked to within 4 levels.
    EXPECT_NEAR(colour_at(m, 5, 5).x, 5 / 255.0, 4 / 255.0) << "the whole tile keeps its values";
    EXPECT_EQ(error, 0);
}

// After the rename, the path names a new file. The map made afterwards opens it separately instead
// of sharing the old entry, so two files are open.
TEST_F(TilePool, ANewFileUnderTheSamePathIsNotShared) {
    ASSERT_TRUE(write_test_tiff("p.tif", 4, 4, 16, 3, [](int32_t, int32_t) { return Rgba{1, 0, 0, 0}; }));
    MapNode* old_map = file_map("p");
    EXPECT_EQ(colour_at(old_map, 0, 0).x, 1 / 255.0);
    ASSERT_TRUE(write_test_tiff("p.new", 4, 4, 16, 3, [](int32_t, int32_t) { return Rgba{2, 0, 0, 0}; }));
    ASSERT_EQ(std::rename("p.new", "p.tif"), 0);
    MapNode* new_map = file_map("p");
    EXPECT_EQ(colour_at(new_map, 0, 0).x, 2 / 255.0) << "a later map reads the new file";
    EXPECT_EQ(colour_at(old_map, 1, 1).x, 1 / 255.0) << "a bound map keeps the old one";
    EXPECT_EQ(open_file_count(), 2);
}

// ---- memory images ------------------------------------------------------------------------------

// Saves a PNG through FreeImage: bpp 24 (colour from f) or 8 (grey levels,
// the red of f). Row 0 of f is the top row as a viewer shows it.
void save_png(const char* path, int w, int h, int bpp, const std::function<Rgba(int, int)>& f) {
    // FreeImage is initialised on each call before it is used.
    FreeImage_Initialise(FALSE);
    FIBITMAP* dib = FreeImage_Allocate(w, h, bpp);
    if (bpp == 8) {
        RGBQUAD* pal = FreeImage_GetPalette(dib);
        // The grey palette maps index i to level i, so an 8-bit pixel's byte is its grey level.
        for (int i = 0; i < 256; ++i) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
    }
    for (int y = 0; y < h; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);  // FreeImage keeps the bottom row first
        for (int x = 0; x < w; ++x) {
            Rgba c = f(x, y);
            if (bpp == 8) {
                line[x] = c.r;
            } else {
                // The FI_RGBA_ offsets give each channel's byte position in FreeImage's pixel
                // layout.
                line[3 * x + FI_RGBA_RED] = c.r;
                line[3 * x + FI_RGBA_GREEN] = c.g;
                line[3 * x + FI_RGBA_BLUE] = c.b;
            }
        }
    }
    // A failed save aborts the calling test, which is allowed here because this function returns
    // void.
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, dib, path, 0));
    FreeImage_Unload(dib);
}

TEST_F(TilePool, OpenedImagesOfAnyFormatReadYZeroAtTheBottom) {
    // 3 pixels wide: 9 bytes of pixels in rows padded to 12.
    auto f = [](int x, int y) { return Rgba{static_cast<unsigned char>(10 + x), static_cast<unsigned char>(100 + y), 200, 0}; };
    save_png("three.png", 3, 2, 24, f);
    // The TIFF gets the same pixels, with f's y taken as the file row, so both files must read
    // alike.
    ASSERT_TRUE(write_test_tiff("three.tif", 3, 2, 16, 3, [&](int32_t x, int32_t row) { return f(x, row); }));
    // Both files are opened the same way and must give the same pixels.
    for (const char* name : {"three.png", "three"}) {
        open_image(name, IMAGE_COLOUR, ip);
        ASSERT_EQ(ip->driver.error, 0) << name;
        // open_image leaves the map on the operand stack. It is taken from there, the stacks are
        // reset, and the map is kept in maps for release.
        ValueDescriptor d = top_descriptor(ip->stacks);
        MapNode* m = map_node_of(stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset)));
        reset_test_stacks(ip);
        maps.push_back(m);
        EXPECT_EQ(m->raster_size.x, 3);
        EXPECT_EQ(m->raster_size.y, 2);
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 2; ++y) {
                Real4 v = colour_at(m, x, y);
                EXPECT_EQ(v.x, (10 + x) / 255.0) << name << " " << x << "," << y;
                // Picture y = 0 is the file's last row (f's y = 1), so green reads 100 + (1 - y).
                EXPECT_EQ(v.y, (100 + (1 - y)) / 255.0) << name << " y = 0 is the bottom row";
                EXPECT_EQ(v.z, 200 / 255.0);
                EXPECT_EQ(v.w, 1.0);
            }
    }
}

TEST_F(TilePool, GreyImagesAreConvertedToWholePixels) {
    save_png("grey.png", 3, 2, 8, [](int x, int y) { return Rgba{static_cast<unsigned char>(40 * x + 5 * y), 0, 0, 0}; });
    open_image("grey.png", IMAGE_COLOUR, ip);
    ASSERT_EQ(ip->driver.error, 0);
    ValueDescriptor d = top_descriptor(ip->stacks);
    MapNode* m = map_node_of(stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset)));
    reset_test_stacks(ip);
    maps.push_back(m);
    // The bottom row is f's y = 1, so at x = 2 the level is 40 * 2 + 5 * 1 = 85. It appears in all
    // three channels.
    Real4 v = colour_at(m, 2, 0);  // bottom row: y = 1 of the picture
    EXPECT_EQ(v.x, 85 / 255.0);
    EXPECT_EQ(v.y, 85 / 255.0);
    EXPECT_EQ(v.z, 85 / 255.0);
    EXPECT_EQ(v.w, 1.0);
}

TEST_F(TilePool, MemoryMapsOfUnconvertedBitmapsKeepTheMeshAddressing) {
    // Eight bytes hold two rows of four bytes each: three grey pixels and one padding byte per
    // row.
    void* mapping = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    unsigned char* rows = static_cast<unsigned char*>(mapping);  // 3 grey pixels a row, padded to 4
    rows[2] = 77;      // stored bottom row
    rows[4 + 2] = 99;  // stored top row
    LoadedImage im{mapping, rows, 3, 2, 1, 4, 8};
    MapNode* m = make_memory_map(im, IMAGE_COLOUR, ip);
    maps.push_back(m);
    // The second stored row, offset 4, is row h - 1, so y = 0 reads 99 and y = 1 reads 77.
    Real4 v = colour_at(m, 2, 0);  // y = 0 is stored row h - 1 here
    EXPECT_EQ(v.x, 99 / 255.0);
    EXPECT_EQ(v.y, 99 / 255.0);
    EXPECT_EQ(v.z, 99 / 255.0);
    EXPECT_EQ(v.w, 1.0);
    EXPECT_EQ(colour_at(m, 2, 1).x, 77 / 255.0);
    // x = 3 is one past the width, and with outbound mode 0 it gives zeros, alpha included.
    EXPECT_EQ(colour_at(m, 3, 0).w, 0.0) << "outside: zeros";
}

// The PNG's y counts from the top, and the picture's y counts up from the bottom. The memory
// gradient must still give 10 across and 50 between rows at inner points and edge points, as the
// file kind does.
TEST_F(TilePool, MemoryGradientTakesTheFileKindsDifferences) {
    auto level = [](int x, int y) {
        unsigned char v = static_cast<unsigned char>(10 * x + 50 * y);  // y from the top: the row below is 50 higher
        return Rgba{v, v, v, 0};
    };
    save_png("lv.png", 4, 3, 24, level);
    open_image("lv.png", IMAGE_GRADIENT, ip);
    ASSERT_EQ(ip->driver.error, 0);
    ValueDescriptor d = top_descriptor(ip->stacks);
    MapNode* m = map_node_of(stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset)));
    reset_test_stacks(ip);
    maps.push_back(m);
    for (auto [x, y] : {std::pair{0, 2}, {3, 1}, {2, 0}, {3, 0}}) {
        Real2 g = eval_at<Real2>(m, x, y);
        EXPECT_EQ(g.x, 10 / 255.0) << x << "," << y;
        EXPECT_EQ(g.y, 50 / 255.0) << x << "," << y;
    }
}

}  // namespace
