// The picture loop: a coarse lattice of sub-sample positions is traced row
// by row and refined, level by level, where neighbouring samples differ;
// traced samples live in a bounded cache of pixel rows whose cells split into
// quadtrees where samples are finer than a pixel. Bands of finished lines
// leave the cache from the top (band_output.h) and the cache scrolls.
//
// Positions are sub-samples, 8 a pixel; y grows downwards in line order.
// Level L is the lattice step 2^L: 3 is one pixel, 6 eight pixels.
#pragma once
#include <cstdint>
#include <cstdio>

#include "raytrace/picture_sample.h"
#include "raytrace/rayalloc.h"

struct Interpreter;

constexpr int32_t kPixelCacheCells = 526000;
// Blocks in use above which bands are flushed early (between coarse rows).
constexpr int32_t kPix4Limit = 180000;
constexpr int kLevelCount = 7;

// What the loop traces: the levels, the sampled window (already extended so
// that its sides are multiples of the coarse step), the written picture's
// size and the outputs.
struct PictureGrid {
    int32_t coarse_level = 6, fine_level = 3;
    int32_t first_column = 0, last_column = 0, first_line = 0, last_line = 0;
    int32_t picture_width = 0, picture_height = 0;
    int32_t channel_count = 3;   // 4 with a matte
    int32_t flags = 0;           // 1 raw planes, 2 the tape, 0x100 dither
    int32_t debug_letter = 0;    // 'h' brackets every tape line with a message
    int32_t pix4_limit = kPix4Limit;
};

// A queued lattice position.
struct PositionCell {
    PositionCell* next;
    uint32_t x, y;
};
struct PositionQueue {
    PositionCell* head = nullptr;
    PositionCell* tail = nullptr;
};

struct PictureState {
    PictureGrid grid;
    int32_t coarse_level = 6, fine_level = 3, coarse_step = 64, fine_step = 8;
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // lattice bounds, inclusive
    int32_t stride = 0;                      // cells a cache row: sampled width + 1
    int32_t rows = 0;                        // pixel rows the cache holds
    int32_t cache_first_line = 0;
    int64_t cache_top = 0, cache_bottom = 0;  // lattice rows the cache holds
    PixelCell* cache = nullptr;
    int32_t pix4_in_use = 0;
    PositionQueue current_queue[kLevelCount], pending_queue[kLevelCount];
    uint16_t refine_thresholds[kLevelCount][4] = {{4, 4, 4, 4},     {8, 8, 8, 8},     {12, 12, 12, 12}, {16, 16, 16, 16},
                                                  {20, 20, 20, 20}, {30, 30, 30, 30}, {40, 40, 40, 40}};
    int32_t lines_written = 0;
    SampleFn sample = nullptr;
    Interpreter* ip = nullptr;
    FILE* planes[4] = {};                     // red, green, blue, matte
};
extern PictureState picture;

extern RecordPool pix4_pool, clist_pool;

// Renders a picture over grid through sample, reporting stops on ip's error
// state (ip may be null) and writing lines to planes (for the raw-plane
// flag) and to the tape: 0, 312 when the cache cannot hold two coarse steps
// of rows, 313 when it cannot be allocated, or the first non-zero sample
// status. Pool records are taken from the renderer's pools.
int32_t trace_picture_grid(const PictureGrid& grid, SampleFn sample, Interpreter* ip, FILE* const planes[4]);

// The sample the renderer entry hands to trace_picture (null: no picture
// lines are traced).
extern SampleFn picture_sample_fn;

// The renderer's raw plane files, handed to the loop by the renderer entry.
extern FILE* render_planes[4];

// Cells of the lattice: the cell that holds position (x, y), or null when it
// does not exist yet; locate_cell splits cells on the way so that it exists.
// Both return null for a position outside the cache.
PixelCell* find_cell(int64_t x, int64_t y);
PixelCell* locate_cell(int64_t x, int64_t y);
// The cache cell of the pixel corner at or above-left of (x, y), or null.
PixelCell* cache_cell(int64_t x, int64_t y);
// The contrast test at a level; prints a message and says no for a missing
// cell or one that holds no value.
bool cells_differ(const PixelCell* a, const PixelCell* b, int level);
// Gives a cell's quadtree back to the pool; the cell's flags become 0.
void free_cell_tree(PixelCell* cell);
// After a band is finished: frees the band's rows, then moves the cache up
// by the band.
void clear_band();
void scroll_cache();
// The band height in sub-samples: max(coarse step, 8).
inline int32_t band_step() { return picture.coarse_step > 8 ? picture.coarse_step : 8; }
