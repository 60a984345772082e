#include "raytrace/band_output.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/picture_tape.h"
#include "raytrace/picture_loop.h"

PixelCell block_grid[17][17];
void (*band_line_observer)(const PixelCell* row, int32_t count) = nullptr;

namespace {

PictureState& P = picture;
constexpr uint16_t kKnown = CELL_TRACED | CELL_INTERPOLATED;

enum class Fill { Full, HalfOpen, HalfClosed };

// Walks a line of the grid (first point, distance between neighbouring
// points in cells) from index 0 to n in steps of step and fills each run of
// unfilled points between two known ones linearly: the full value, or half
// of it added (HalfOpen leaves the point unfilled for the crossing pass,
// HalfClosed marks it interpolated). Differences are divided rounding toward
// zero, so a falling run falls as a rising one rises.
void fill_line(PixelCell* first, int32_t spacing, int32_t n, int32_t step, Fill mode) {
    int32_t known = -1;
    for (int32_t i = 0; i <= n; i += step) {
        const PixelCell& w1 = first[i * spacing];
        if (!(w1.flags & kKnown)) continue;
        if (known >= 0 && i - known > step) {
            const PixelCell& w0 = first[known * spacing];
            const int32_t k = (i - known) / step;
            for (int ch = 0; ch < 4; ++ch) {
                const int32_t d = (int32_t{w1.channel[ch]} - int32_t{w0.channel[ch]}) / k;
                for (int32_t j = 1; j < k; ++j) {
                    PixelCell& c = first[(known + j * step) * spacing];
                    const auto v = static_cast<uint16_t>(w0.channel[ch] + j * d);
                    if (mode == Fill::Full)
                        c.channel[ch] = v;
                    else
                        c.channel[ch] = static_cast<uint16_t>(c.channel[ch] + (v >> 1));
                }
            }
            if (mode != Fill::HalfOpen)
                for (int32_t j = 1; j < k; ++j) first[(known + j * step) * spacing].flags |= CELL_INTERPOLATED;
        }
        known = i;
    }
}

PixelCell* grid_row(int32_t r) { return &block_grid[r][0]; }
PixelCell* grid_column(int32_t c) { return &block_grid[0][c]; }
constexpr int32_t kColumnSpacing = 17;

// Fills the grid at one spacing: the given rows and columns fully, then the
// rows and columns between them (those at multiples of step) by halves.
void fill_at(int32_t n, int32_t outer, int32_t step) {
    for (int32_t r = 0; r <= n; r += outer) fill_line(grid_row(r), 1, n, step, Fill::Full);
    for (int32_t c = 0; c <= n; c += outer) fill_line(grid_column(c), kColumnSpacing, n, step, Fill::Full);
    for (int32_t r = step; r < n; r += step) fill_line(grid_row(r), 1, n, step, Fill::HalfOpen);
    for (int32_t c = step; c < n; c += step) fill_line(grid_column(c), kColumnSpacing, n, step, Fill::HalfClosed);
}

void copy_sample(const PixelCell* cell, int64_t column, int64_t row) {
    if (!cell || !(cell->flags & CELL_TRACED)) return;
    PixelCell& g = block_grid[row][column];
    std::memcpy(g.channel, cell->channel, sizeof g.channel);
    g.flags = CELL_TRACED;
}

// A pixel corner's quadtree: the children of a cell of size units lie at
// offsets 0 and size / 2.
void copy_subtree(const PixelCell* cell, int64_t column, int64_t row, int32_t size) {
    if (!cell) return;
    if (!(cell->flags & CELL_SUBDIVIDED)) {
        copy_sample(cell, column, row);
        return;
    }
    const int32_t half = size / 2;
    if (half == 0) {
        copy_subtree(&cell->block->cell[0], column, row, 0);
        return;
    }
    for (int k = 0; k < 4; ++k)
        copy_subtree(&cell->block->cell[k], column + (k & 1) * half, row + (k >> 1) * half, half);
}

// Each plane's line goes out in one write; the matte bytes' lines on stdout
// likewise in one.
void write_raw_planes(const PixelCell* row) {
    const int32_t count = P.grid.picture_width, channels = P.grid.channel_count;
    static std::vector<unsigned char> line;
    static std::string matte_text;
    line.resize(static_cast<size_t>(count));
    for (int ch = 0; ch < 3; ++ch) {
        if (!P.planes[ch]) continue;
        for (int32_t i = 0; i < count; ++i) line[i] = static_cast<unsigned char>(row[i].channel[ch] > 255 ? 255 : row[i].channel[ch]);
        std::fwrite(line.data(), 1, line.size(), P.planes[ch]);
    }
    if (channels == 4) {
        matte_text.clear();
        char text[16];
        for (int32_t i = 0; i < count; ++i) {
            const int m = row[i].channel[3] > 255 ? 255 : row[i].channel[3];
            line[i] = static_cast<unsigned char>(m);
            const int n = std::snprintf(text, sizeof text, "m = %d\n", m);
            matte_text.append(text, static_cast<size_t>(n));
        }
        if (P.planes[3]) std::fwrite(line.data(), 1, line.size(), P.planes[3]);
        std::fwrite(matte_text.data(), 1, matte_text.size(), stdout);
    }
}

// The sample held at a pixel corner: the cell itself or, in a split cell,
// the child at the same position (child 0, all the way down).
const PixelCell* corner_sample(const PixelCell* cell) {
    while (cell->flags & CELL_SUBDIVIDED) cell = &cell->block->cell[0];
    return cell;
}

uint16_t traced_value(const PixelCell* cell, int ch) { return cell->flags & CELL_TRACED ? cell->channel[ch] : 0; }

// A band one pixel high whose samples lie on the pixel corners only: each
// block is a single pixel with its four corners and nothing between them to
// fill, so the pixel is the mean of its corners (an untraced corner counting
// 0), the same as the working-grid pass gives, without the grid. The corners
// to the right and below are read before the next block overwrites its own
// corner with its pixel.
void finish_corner_band(int channels) {
    PixelCell* upper = P.cache;
    const PixelCell* lower = P.cache + P.stride;
    const int64_t blocks = (P.x1 - P.x0) / 8;
    for (int64_t i = 0; i < blocks; ++i) {
        const PixelCell* c[4] = {corner_sample(&upper[i]), corner_sample(&upper[i + 1]), corner_sample(&lower[i]),
                                 corner_sample(&lower[i + 1])};
        uint32_t sum[4] = {};
        for (const PixelCell* k : c)
            for (int ch = 0; ch < channels; ++ch) sum[ch] += traced_value(k, ch);
        PixelCell* cell = &upper[i];
        if (cell->flags & CELL_SUBDIVIDED) free_cell_tree(cell);
        for (int ch = 0; ch < 4; ++ch) cell->channel[ch] = static_cast<uint16_t>(sum[ch] / 4);
    }
}

}  // namespace

int32_t fill_block_grid(int32_t n, int32_t p) {
    // The spacing of the traced samples: the largest power of two (at most
    // n) dividing every traced point's row and column.
    int32_t bits = n;
    for (int32_t r = 0; r <= n; ++r)
        for (int32_t c = 0; c <= n; ++c)
            if (block_grid[r][c].flags & CELL_TRACED) bits |= r | c;
    const int32_t b = bits & -bits;
    // The edges first, the interior points the mean of a row and a column run.
    fill_at(n, n, b);
    if (p >= b) return b;
    // Samples sparser than the pixel corners: the rows and columns of the
    // samples at pixel spacing, then every pixel row and column.
    fill_at(n, b, p);
    return p;
}

void finish_band() {
    const int64_t band = band_step(), top = P.cache_top;
    const int32_t u = P.fine_step < 8 ? P.fine_step : 8;
    const int32_t n = static_cast<int32_t>(band / u), p = 8 / u;
    const int channels = P.grid.channel_count == 4 ? 4 : 3;
    if (band == 8 && u == 8) {
        finish_corner_band(channels);
        return;
    }
    for (int64_t bx = P.x0; bx < P.x1; bx += band) {
        for (int64_t y = top; y <= top + band; y += P.fine_step) copy_sample(find_cell(bx + band, y), n, (y - top) / u);
        for (int64_t x = bx; x < bx + band; x += P.fine_step) copy_sample(find_cell(x, top + band), (x - bx) / u, n);
        for (int64_t y = top; y < top + band; y += 8)
            for (int64_t x = bx; x < bx + band; x += 8) copy_subtree(cache_cell(x, y), (x - bx) / u, (y - top) / u, p);
        const int32_t f = fill_block_grid(n, p);
        const uint32_t points = static_cast<uint32_t>((p / f + 1) * (p / f + 1));
        for (int32_t pr = 0; pr < band / 8; ++pr) {
            for (int32_t pc = 0; pc < band / 8; ++pc) {
                uint32_t sum[4] = {};
                for (int32_t r = pr * p; r <= pr * p + p; r += f)
                    for (int32_t c = pc * p; c <= pc * p + p; c += f)
                        for (int ch = 0; ch < channels; ++ch) sum[ch] += block_grid[r][c].channel[ch];
                PixelCell* cell = cache_cell(bx + 8 * pc, top + 8 * pr);
                if (cell->flags & CELL_SUBDIVIDED) free_cell_tree(cell);
                for (int ch = 0; ch < 4; ++ch) cell->channel[ch] = static_cast<uint16_t>(sum[ch] / points);
            }
        }
        for (int32_t r = 0; r <= n; r += f)
            for (int32_t c = 0; c <= n; c += f) block_grid[r][c] = PixelCell{};
    }
}

void flush_band() {
    finish_band();
    output_band();
    clear_band();
    scroll_cache();
}

void truncate_line(PixelCell* row, int32_t count, int32_t channels) {
    for (int32_t i = 0; i < count; ++i)
        for (int ch = 0; ch < channels && ch < 4; ++ch) {
            uint16_t& v = row[i].channel[ch];
            v = v > 0x3FFF ? 255 : static_cast<uint16_t>(v >> 6);
        }
}

void dither_line(PixelCell* row, int32_t count, int32_t channels, int32_t line) {
    static const uint8_t bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
    };
    // Each colour reads the matrix at its own offset, so the three patterns
    // do not line up.
    static const int offset[3][2] = {{0, 0}, {2, 5}, {5, 2}};
    const uint32_t n = static_cast<uint32_t>(line);
    for (int32_t i = 0; i < count; ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            uint16_t& v = row[i].channel[ch];
            const uint32_t d = bayer[(static_cast<uint32_t>(i) + offset[ch][0]) % 8][(n + offset[ch][1]) % 8];
            const uint32_t w = (v + d) / 64;
            v = static_cast<uint16_t>(w > 255 ? 255 : w);
        }
        if (channels == 4) {
            uint16_t& m = row[i].channel[3];
            m = m > 0x3FFF ? 255 : static_cast<uint16_t>(m >> 6);
        }
    }
}

void output_band() {
    const int32_t lines = band_step() / 8;
    for (int32_t r = 0; r < lines; ++r, ++P.lines_written) {
        if (P.lines_written >= P.grid.picture_height) continue;
        PixelCell* row = P.cache + static_cast<int64_t>(r) * P.stride;
        const int32_t width = P.grid.picture_width;
        if (band_line_observer) band_line_observer(row, width);
        if (P.grid.flags & 0x100)
            dither_line(row, width, P.grid.channel_count, P.lines_written);
        else
            truncate_line(row, width, P.grid.channel_count);
        if (P.grid.flags & 1) write_raw_planes(row);
        if (P.grid.flags & 2) {
            if (P.grid.debug_letter == 'h') std::printf("start tapeline\n");
            tapeline(row);
            if (P.grid.debug_letter == 'h') std::printf("end   tapeline\n");
        }
    }
}
