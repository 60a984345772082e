// The picture loop and band finishing with made-up samples: which lattice
// positions are traced and in what order, how the pixels are made from them,
// the conversion to bytes and the raw planes, and the stops.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/interpreter.h"
#include "raytrace/band_output.h"
#include "raytrace/picture_loop.h"
#include "raytrace/rayalloc.h"
#include "test_support.h"

namespace {

using Colour = std::array<uint16_t, 4>;

// The made-up scene: a colour per lattice position.
std::function<Colour(uint32_t, uint32_t)> scene;
std::vector<std::pair<uint32_t, uint32_t>> traced;
// Called after each sample (the number of samples so far); its status is
// the sample's.
std::function<int32_t(size_t)> after_sample;

int32_t fixture_sample(uint32_t x, uint32_t y, PixelCell* cell) {
    traced.emplace_back(x, y);
    Colour c = scene(x, y);
    for (int i = 0; i < 4; ++i) cell->channel[i] = c[i];
    cell->flags |= CELL_TRACED;
    return after_sample ? after_sample(traced.size()) : 0;
}

struct Line {
    std::vector<Colour> pixels;
    size_t samples_before;  // samples traced when the line was handed on
};
std::vector<Line> lines;

void observe(const PixelCell* row, int32_t count) {
    Line l;
    for (int32_t i = 0; i < count; ++i) l.pixels.push_back({row[i].channel[0], row[i].channel[1], row[i].channel[2], row[i].channel[3]});
    l.samples_before = traced.size();
    lines.push_back(l);
}

Colour flat(uint16_t r, uint16_t g, uint16_t b, uint16_t m = 0) { return {r, g, b, m}; }

class PictureLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_tracking = true;
        ip = test_interpreter();
        reset_test_stacks(ip);
        traced.clear();
        lines.clear();
        after_sample = nullptr;
        band_line_observer = observe;
    }
    void TearDown() override {
        band_line_observer = nullptr;
        after_sample = nullptr;
        reset_test_stacks(ip);
        free_pools();
    }
    // A picture of w x h pixels at the origin, the window extended as the
    // renderer entry extends it.
    static PictureGrid grid(int lc, int lf, int32_t w, int32_t h, int channels = 3) {
        PictureGrid g;
        g.coarse_level = lc;
        g.fine_level = lf;
        g.picture_width = w;
        g.picture_height = h;
        int32_t k = lc > 3 ? 1 << (lc - 3) : 1;
        g.last_column = (w + k - 1) / k * k - 1;
        g.last_line = (h + k - 1) / k * k - 1;
        g.channel_count = channels;
        return g;
    }
    int32_t run(const PictureGrid& g, FILE* const planes[4] = nullptr) {
        return trace_picture_grid(g, fixture_sample, ip, planes);
    }
    Interpreter* ip = nullptr;
};

bool traced_once() {
    std::set<std::pair<uint32_t, uint32_t>> seen(traced.begin(), traced.end());
    return seen.size() == traced.size();
}

TEST(ContrastTest, DiffersWhenTheDifferenceExceedsTheSmallerValueOverTheThreshold) {
    picture.grid.channel_count = 3;
    struct Case {
        uint16_t p, q;
        int level;
        bool differ;
    } cases[] = {
        {0, 1, 6, true},       // zero against anything
        {1, 0, 0, true},
        {0, 0, 0, false},
        {0x3FFF, 0x3FFF, 6, false},
        {100, 102, 6, false},  // 100 / 2 = 50, not below 40
        {100, 103, 6, true},   // 33
        {103, 100, 6, true},
        {100, 125, 0, false},  // 100 / 25 = 4, not below 4
        {100, 126, 0, true},   // 3
        {100, 110, 3, true},   // 10 against 16 at level 3
    };
    for (const Case& c : cases) {
        PixelCell a{}, b{};
        a.flags = CELL_TRACED;
        b.flags = CELL_INTERPOLATED;
        a.channel[1] = c.p;
        b.channel[1] = c.q;
        EXPECT_EQ(cells_differ(&a, &b, c.level), c.differ) << c.p << " " << c.q << " level " << c.level;
    }
}

TEST(ContrastTest, TheMatteCountsOnlyWithFourChannels) {
    PixelCell a{}, b{};
    a.flags = b.flags = CELL_TRACED;
    a.channel[3] = 0x3FFF;
    picture.grid.channel_count = 3;
    EXPECT_FALSE(cells_differ(&a, &b, 6));
    picture.grid.channel_count = 4;
    EXPECT_TRUE(cells_differ(&a, &b, 6));
    picture.grid.channel_count = 3;
}

TEST(ContrastTest, MissingOrEmptyCellsPrintAndCountAsEqual) {
    PixelCell a{}, empty{};
    a.flags = CELL_TRACED;
    a.channel[0] = 5;
    std::string out = capture_stdout([&] { EXPECT_FALSE(cells_differ(&a, nullptr, 3)); });
    EXPECT_EQ(out, "COMPARE NON EXISTING PIXELS !! \n");
    out = capture_stdout([&] { EXPECT_FALSE(cells_differ(&empty, &a, 3)); });
    EXPECT_EQ(out, "COMPARE NOT TRACED OR CALCULATED PIXELS !\n");
}

TEST_F(PictureLoop, AFlatSceneTracesOnlyTheCoarseLatticeAndFillsEveryPixel) {
    // 20 x 13 pixels at coarse level 6: the window grows to 24 x 16, the
    // extra columns and lines are sampled but not handed on.
    scene = [](uint32_t, uint32_t) { return flat(128 * 64, 64 * 64, 32 * 64); };
    PictureGrid g = grid(6, 3, 20, 13);
    ASSERT_EQ(run(g), 0);
    EXPECT_EQ(traced.size(), size_t{(192 / 64 + 1) * (128 / 64 + 1)});
    EXPECT_TRUE(traced_once());
    ASSERT_EQ(lines.size(), 13u);
    for (const Line& l : lines) {
        ASSERT_EQ(l.pixels.size(), 20u);
        for (const Colour& c : l.pixels) EXPECT_EQ(c, flat(128 * 64, 64 * 64, 32 * 64, 0));
    }
    EXPECT_EQ(picture.lines_written, 16) << "the extension's lines are counted";
    EXPECT_EQ(picture.pix4_in_use, 0);
}

TEST_F(PictureLoop, CoarseEqualToFineTracesEveryLatticePointAndAveragesFourCorners) {
    // A value per position, so that every corner differs and the division
    // by four leaves remainders.
    scene = [](uint32_t x, uint32_t y) {
        return flat(static_cast<uint16_t>(x * 5 + y * 3 + 1), static_cast<uint16_t>(x * x + y),
                    static_cast<uint16_t>(7 * y + 2));
    };
    ASSERT_EQ(run(grid(3, 3, 4, 3)), 0);
    EXPECT_EQ(traced.size(), 5u * 4u);
    EXPECT_TRUE(traced_once());
    ASSERT_EQ(lines.size(), 3u);
    for (uint32_t q = 0; q < 3; ++q)
        for (uint32_t p = 0; p < 4; ++p)
            for (int ch = 0; ch < 3; ++ch) {
                uint32_t sum = scene(8 * p, 8 * q)[ch] + scene(8 * p + 8, 8 * q)[ch] + scene(8 * p, 8 * q + 8)[ch] +
                               scene(8 * p + 8, 8 * q + 8)[ch];
                EXPECT_EQ(lines[q].pixels[p][ch], sum / 4) << p << "," << q << " channel " << ch;
            }
}

TEST_F(PictureLoop, CoarseEqualToFineAtLevelSixInterpolatesALinearSceneExactly) {
    // Samples every 8 pixels; red rises 2 a sub-sample across, green 3 a
    // sub-sample down: every pixel is the exact mean of its corners.
    scene = [](uint32_t x, uint32_t y) {
        return flat(static_cast<uint16_t>(2 * x), static_cast<uint16_t>(3 * y), 0x1000);
    };
    ASSERT_EQ(run(grid(6, 6, 16, 16)), 0);
    EXPECT_EQ(traced.size(), 9u);
    ASSERT_EQ(lines.size(), 16u);
    for (uint32_t q = 0; q < 16; ++q)
        for (uint32_t p = 0; p < 16; ++p)
            EXPECT_EQ(lines[q].pixels[p], flat(static_cast<uint16_t>(16 * p + 8), static_cast<uint16_t>(24 * q + 12), 0x1000, 0))
                << p << "," << q;
}

TEST_F(PictureLoop, RefinementOrderOnASmallLattice) {
    // 2 x 2 pixels, coarse step 2 pixels: only the bottom right corner
    // differs. The pairs that differ queue their midpoints, each traced
    // position queues the corners of the squares along its differing edges,
    // and queued positions already traced are skipped.
    scene = [](uint32_t x, uint32_t y) { return x == 16 && y == 16 ? flat(0x3000, 0x3000, 0x3000) : flat(0x1000, 0x1000, 0x1000); };
    ASSERT_EQ(run(grid(4, 3, 2, 2)), 0);
    std::vector<std::pair<uint32_t, uint32_t>> order = {{0, 0}, {16, 0}, {0, 16}, {16, 16}, {8, 16}, {16, 8}, {8, 8}};
    EXPECT_EQ(traced, order);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].pixels[0][0], 0x1000);
    EXPECT_EQ(lines[0].pixels[1][0], 0x1000);
    EXPECT_EQ(lines[1].pixels[0][0], 0x1000);
    EXPECT_EQ(lines[1].pixels[1][0], 0x1800) << "three corners at 0x1000, one at 0x3000";
}

TEST_F(PictureLoop, AnEdgeIsRefinedToEveryPixelCornerBesideIt) {
    // A vertical edge between the pixel corners 96 and 104, default levels.
    scene = [](uint32_t x, uint32_t) { return x < 100 ? flat(0x1000, 0x1000, 0x1000) : flat(0x3000, 0x3000, 0x3000); };
    ASSERT_EQ(run(grid(6, 3, 32, 24)), 0);
    EXPECT_TRUE(traced_once());
    std::set<std::pair<uint32_t, uint32_t>> seen(traced.begin(), traced.end());
    for (uint32_t y = 0; y <= 192; y += 8) {
        EXPECT_TRUE(seen.count({96, y})) << y;
        EXPECT_TRUE(seen.count({104, y})) << y;
    }
    // Far from the edge only the coarse lattice.
    for (auto [x, y] : traced)
        if (x < 64 || x > 128) {
            EXPECT_TRUE(x % 64 == 0 && y % 64 == 0) << x << "," << y;
        }
    ASSERT_EQ(lines.size(), 24u);
    for (const Line& l : lines)
        for (uint32_t p = 0; p < 32; ++p)
            EXPECT_EQ(l.pixels[p][0], p < 12 ? 0x1000 : p == 12 ? 0x2000 : 0x3000) << p;
}

TEST_F(PictureLoop, FineSamplesBelowAPixelAreAveragedOverThePixel) {
    // Fine level 0: a pixel is the mean of its 81 lattice points when all
    // are traced. Red grows with the trailing zeros of x, green with those of
    // y, so that every pair of neighbours at every level differs.
    auto steps = [](uint32_t v) { return static_cast<uint16_t>(64 * (1 + std::countr_zero(v | 64))); };
    scene = [steps](uint32_t x, uint32_t y) { return flat(steps(x), steps(y), 0x100); };
    ASSERT_EQ(run(grid(3, 0, 3, 2)), 0);
    EXPECT_TRUE(traced_once());
    EXPECT_EQ(traced.size(), 25u * 17u);
    ASSERT_EQ(lines.size(), 2u);
    for (uint32_t q = 0; q < 2; ++q)
        for (uint32_t p = 0; p < 3; ++p) {
            uint32_t sum = 0;
            for (uint32_t y = 8 * q; y <= 8 * q + 8; ++y)
                for (uint32_t x = 8 * p; x <= 8 * p + 8; ++x) sum += scene(x, y)[0];
            EXPECT_EQ(lines[q].pixels[p][0], sum / 81) << p << "," << q;
            EXPECT_EQ(lines[q].pixels[p][2], 0x100);
        }
    EXPECT_EQ(picture.pix4_in_use, 0) << "every block back in the pool";
}

TEST_F(PictureLoop, APictureTooWideForTheCacheIsRefusedBeforeTracing) {
    scene = [](uint32_t, uint32_t) { return flat(1, 1, 1); };
    band_line_observer = nullptr;
    struct Case {
        int lc, lf;
        int32_t width;
        int32_t status;
    } cases[] = {
        {6, 3, 32880, 312},   // 32881 cells a row leave 15 rows, two coarse steps need 16
        {6, 3, 32872, 0},
        {3, 3, 263000, 312},  // one row only
        {2, 2, 600000, 312},
    };
    for (const Case& c : cases) {
        traced.clear();
        EXPECT_EQ(run(grid(c.lc, c.lf, c.width, 1)), c.status) << c.width;
        if (c.status) {
            EXPECT_TRUE(traced.empty());
        }
    }
}

TEST_F(PictureLoop, AnInterpreterErrorStopsTheLoopBeforeTheNextRow) {
    // Coarse = fine = level 3 on 4 x 6 pixels: the cache holds 4 lines, so
    // line 0 leaves it before the row at y = 32 and line 1 before y = 40.
    // The error set while the row at y = 40 is traced stops the loop before
    // the next row; nothing more is flushed.
    scene = [](uint32_t, uint32_t) { return flat(64, 64, 64); };
    after_sample = [this](size_t n) {
        if (n == 5 * 5 + 2) ip->driver.error = 1;
        return 0;
    };
    ASSERT_EQ(run(grid(3, 3, 4, 6)), 0);
    EXPECT_EQ(traced.size(), 6u * 5u);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(picture.lines_written, 2);
}

TEST_F(PictureLoop, ASampleStatusStopsTheLoopAndBecomesTheResult) {
    scene = [](uint32_t, uint32_t) { return flat(64, 64, 64); };
    after_sample = [](size_t n) { return n == 5 * 5 + 2 ? 98765 : 0; };
    EXPECT_EQ(run(grid(3, 3, 4, 6)), 98765);
    EXPECT_EQ(traced.size(), 5u * 5u + 2);
    EXPECT_EQ(lines.size(), 2u) << "lines handed on before stay handed on";
    EXPECT_EQ(picture.cache, nullptr) << "the cache is freed";
}

TEST_F(PictureLoop, TooManyBlocksFlushBandsEarlyButNeverBeforeTheirLowerEdgeIsTraced) {
    // An edge refined to fine level 0 keeps blocks in use; with a limit of
    // one block every band leaves as soon as it may.
    scene = [](uint32_t x, uint32_t) { return x < 43 ? flat(0x1000, 0x1000, 0x1000) : flat(0x3000, 0x3000, 0x3000); };
    PictureGrid g = grid(3, 0, 10, 8);
    ASSERT_EQ(run(g), 0);
    std::vector<Line> normal = lines;
    std::vector<std::pair<uint32_t, uint32_t>> normal_traced = traced;
    lines.clear();
    traced.clear();
    g.pix4_limit = 1;
    ASSERT_EQ(run(g), 0);
    EXPECT_TRUE(traced_once());
    ASSERT_EQ(lines.size(), 8u);
    for (size_t k = 0; k < lines.size(); ++k) {
        // Every coarse point of the band's lower edge was traced before the
        // band left, no point two rows below it.
        std::set<std::pair<uint32_t, uint32_t>> before(traced.begin(), traced.begin() + lines[k].samples_before);
        uint32_t edge = 8 * static_cast<uint32_t>(k + 1);
        for (uint32_t x = 0; x <= 80; x += 8) EXPECT_TRUE(before.count({x, edge})) << "line " << k << " x " << x;
        for (auto [x, y] : before) {
            EXPECT_LT(y, edge + 8) << "line " << k;
        }
        EXPECT_EQ(lines[k].pixels, normal[k].pixels) << "line " << k;
    }
    EXPECT_LT(lines[0].samples_before, normal[0].samples_before) << "the first band left early";
    EXPECT_EQ(traced.size(), normal_traced.size());
}

// ---- band finishing on hand-made grids ----------------------------------------------

class BlockGrid : public ::testing::Test {
  protected:
    void SetUp() override { std::memset(block_grid, 0, sizeof block_grid); }
    void TearDown() override { std::memset(block_grid, 0, sizeof block_grid); }
    static void put(int r, int c, uint16_t v) {
        block_grid[r][c].channel[0] = v;
        block_grid[r][c].flags = CELL_TRACED;
    }
    static uint16_t at(int r, int c) { return block_grid[r][c].channel[0]; }
};

TEST_F(BlockGrid, RisingAndFallingRunsDivideTowardZero) {
    struct Case {
        uint16_t left, right;
        std::vector<uint16_t> row;  // columns 0 .. 8 of row 0
    } cases[] = {
        {0, 800, {0, 100, 200, 300, 400, 500, 600, 700, 800}},
        {100, 0, {100, 88, 76, 64, 52, 40, 28, 16, 0}},   // -100 / 8 = -12, not -13
        {3, 0, {3, 3, 3, 3, 3, 3, 3, 3, 0}},              // -3 / 8 = 0: never below 0
        {0x3FFF, 0, {0x3FFF, 14336, 12289, 10242, 8195, 6148, 4101, 2054, 0}},  // -2047 a step
    };
    for (const Case& c : cases) {
        std::memset(block_grid, 0, sizeof block_grid);
        put(0, 0, c.left);
        put(0, 8, c.right);
        put(8, 0, c.left);
        put(8, 8, c.right);
        EXPECT_EQ(fill_block_grid(8, 1), 1);
        for (int col = 0; col <= 8; ++col) {
            EXPECT_EQ(at(0, col), c.row[col]) << c.left << "->" << c.right << " column " << col;
            EXPECT_TRUE(block_grid[0][col].flags & (CELL_TRACED | CELL_INTERPOLATED));
        }
    }
}

TEST_F(BlockGrid, InteriorPointsAreTheSumOfHalvedRowAndColumnRuns) {
    // Pixels of one unit (fine level 3 or more). Three corners 0, the
    // fourth 160: the bottom row and right column rise
    // by 20 a unit; an interior point adds half of its row's run and half of
    // its column's, each truncated.
    put(0, 0, 0);
    put(0, 8, 0);
    put(8, 0, 0);
    put(8, 8, 160);
    EXPECT_EQ(fill_block_grid(8, 1), 1);
    EXPECT_EQ(at(8, 4), 80);
    EXPECT_EQ(at(4, 8), 80);
    EXPECT_EQ(at(4, 4), 40);
    EXPECT_EQ(at(1, 1), 2);   // row run 20 / 8 = 2 -> 1, column likewise
    EXPECT_EQ(at(1, 3), 6);   // row 6 -> 3; column 60 / 8 = 7 -> 3
    EXPECT_EQ(at(2, 6), 30);
    for (int r = 0; r <= 8; ++r)
        for (int c = 0; c <= 8; ++c) EXPECT_TRUE(block_grid[r][c].flags & (CELL_TRACED | CELL_INTERPOLATED)) << r << "," << c;
}

TEST_F(BlockGrid, SparseSamplesAreFilledAtTheirSpacingThenAtThePixelSpacing) {
    // Units of 2 sub-samples (fine level 1), pixels of 4 units, samples only
    // at the block corners and the middle of the block.
    put(0, 0, 0);
    put(0, 16, 1600);
    put(16, 0, 0);
    put(16, 16, 1600);
    put(8, 8, 800);
    EXPECT_EQ(fill_block_grid(16, 4), 4);
    for (int r = 0; r <= 16; r += 4)
        for (int c = 0; c <= 16; c += 4) EXPECT_EQ(at(r, c), 100 * c) << r << "," << c;
    // Points between the pixel spacing are not touched.
    EXPECT_EQ(block_grid[0][2].flags, 0);
    EXPECT_EQ(block_grid[2][4].flags, 0);
    EXPECT_EQ(block_grid[5][5].flags, 0);
}

TEST_F(BlockGrid, SamplesDenserThanPixelsKeepTheirSpacing) {
    // A traced point at unit 1 makes the spacing 1; with pixels of 8 units
    // (fine level 0) every point is filled.
    put(0, 0, 10);
    put(0, 8, 10);
    put(8, 0, 10);
    put(8, 8, 10);
    put(1, 1, 90);
    EXPECT_EQ(fill_block_grid(8, 8), 1);
    EXPECT_EQ(at(1, 1), 90);
    EXPECT_EQ(at(0, 5), 10);
    for (int r = 0; r <= 8; ++r)
        for (int c = 0; c <= 8; ++c) EXPECT_NE(block_grid[r][c].flags, 0) << r << "," << c;
}

// ---- conversion to bytes and the raw planes ---------------------------------------------

TEST(LineConversion, TruncationKeepsTheTopEightBits) {
    const std::pair<uint16_t, uint16_t> cases[] = {{0x3FFF, 255}, {0x3FC0, 255}, {0x3FBF, 254}, {0x40, 1},
                                                   {0x3F, 0},     {0x4000, 255}, {0xFFFF, 255}, {0, 0}};
    for (auto [in, out] : cases) {
        PixelCell row[1] = {};
        for (uint16_t& v : row[0].channel) v = in;
        truncate_line(row, 1, 3);
        EXPECT_EQ(row[0].channel[0], out) << in;
        EXPECT_EQ(row[0].channel[2], out) << in;
        EXPECT_EQ(row[0].channel[3], in) << "no matte with three channels";
    }
    PixelCell m[1] = {};
    m[0].channel[3] = 0x3FBF;
    truncate_line(m, 1, 4);
    EXPECT_EQ(m[0].channel[3], 254);
}

TEST(LineConversion, DitherOfFlatFields) {
    static const uint8_t bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
    };
    const int offset[3][2] = {{0, 0}, {2, 5}, {5, 2}};
    for (uint16_t value : {uint16_t{0}, uint16_t{0x3FFF}, uint16_t{32}, uint16_t{0x40}, uint16_t{128 * 64}}) {
        int ones[3] = {};
        for (int line = 0; line < 8; ++line) {
            PixelCell row[8] = {};
            for (PixelCell& c : row)
                for (uint16_t& v : c.channel) v = value;
            dither_line(row, 8, 4, line);
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(row[i].channel[3], value > 0x3FFF ? 255 : value >> 6) << "the matte is truncated";
                for (int ch = 0; ch < 3; ++ch) {
                    int d = bayer[(i + offset[ch][0]) % 8][(line + offset[ch][1]) % 8];
                    int expect = value == 0 ? 0 : value == 0x3FFF ? 255 : value == 32 ? (d >= 32) : value == 0x40 ? 1 : 128;
                    EXPECT_EQ(row[i].channel[ch], expect) << value << " line " << line << " cell " << i << " channel " << ch;
                    ones[ch] += row[i].channel[ch] == 1;
                }
            }
        }
        if (value == 32) {
            for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(ones[ch], 32) << "half the positions";
        }
    }
    // Red at line 1 reads the 32 of the first matrix row: 32 + 32 = 64.
    PixelCell row[1] = {};
    row[0].channel[0] = 32;
    dither_line(row, 1, 3, 1);
    EXPECT_EQ(row[0].channel[0], 1);
}

TEST_F(PictureLoop, RawPlanesHoldThePictureAndTheMatteLinesArePrinted) {
    scene = [](uint32_t, uint32_t) { return flat(128 * 64, 64 * 64, 32 * 64, 0x3FFF); };
    FILE* planes[4] = {std::tmpfile(), std::tmpfile(), std::tmpfile(), std::tmpfile()};
    for (FILE* f : planes) ASSERT_NE(f, nullptr);
    PictureGrid g = grid(6, 3, 5, 3, 4);
    g.flags = 1 | 0x100;  // raw planes, dithered: multiples of 64 stay exact
    std::string out = capture_stdout([&] { EXPECT_EQ(run(g, planes), 0); });
    std::string expect;
    for (int i = 0; i < 15; ++i) expect += "m = 255\n";
    EXPECT_EQ(out, expect);
    const int bytes[4] = {128, 64, 32, 255};
    for (int p = 0; p < 4; ++p) {
        std::rewind(planes[p]);
        std::vector<int> got;
        for (int c; (c = std::fgetc(planes[p])) != EOF;) got.push_back(c);
        EXPECT_EQ(got, std::vector<int>(15, bytes[p])) << "plane " << p;
        std::fclose(planes[p]);
    }
}

}  // namespace
