/*
 * Renders a picture by adaptive sampling: every coarse-lattice position of a row is traced, and
 * wherever two neighbouring samples differ the midpoint is queued and traced at the next finer
 * level, down to the fine level. Samples are stored in a cache of pixel rows whose cells split
 * into four-cell blocks when a sample falls inside a pixel. trace_picture_grid sets up the shared
 * state P, allocates the cache, and walks the coarse rows top to bottom. Between rows it calls
 * flush_band whenever the next row lies below the cache or too many blocks are in use, and
 * end_picture releases everything on every exit path.
 */
#include "raytrace/picture_loop.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/interpreter.h"
#include "pictures/picture_tape.h"
#include "raytrace/band_output.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"

// The one picture state; every function here reads and writes it through P.
PictureState picture;
FILE* render_planes[4] = {};

RecordPool pix4_pool{"PIX4", sizeof(Pix4), 100, nullptr, nullptr, 0};
RecordPool clist_pool{"CLIST", sizeof(PositionCell), 100, nullptr, nullptr, 0};

namespace {

PictureState& P = picture;

// A null interpreter means the loop is never interrupted.
bool interrupted() { return P.ip && error_pending(P.ip); }

// Flags are cleared so each cell of a fresh block reads as neither traced nor split; pix4_in_use
// drives the early band flush.
Pix4* new_pix4() {
    auto* b = static_cast<Pix4*>(take_record(pix4_pool));
    for (PixelCell& c : b->cell) c.flags = 0;
    ++P.pix4_in_use;
    return b;
}

// Appends at the tail, so each queue is served first in, first out; coordinates are stored as
// 32-bit values.
void append(PositionQueue& q, int64_t x, int64_t y) {
    auto* c = static_cast<PositionCell*>(take_record(clist_pool));
    c->next = nullptr;
    c->x = static_cast<uint32_t>(x);
    c->y = static_cast<uint32_t>(y);
    if (q.tail)
        q.tail->next = c;
    else
        q.head = c;
    q.tail = c;
}

// The loop leaves head null; tail is reset separately so the queue reads as empty.
void give_back_queue(PositionQueue& q) {
    while (PositionCell* c = q.head) {
        q.head = c->next;
        give_back_record(clist_pool, c);
    }
    q.tail = nullptr;
}

// Traces one position into its cell; the sample's status.
int32_t trace_at(int64_t x, int64_t y, PixelCell* cell) {
    return P.sample(static_cast<uint32_t>(x), static_cast<uint32_t>(y), cell);
}

// Only traced cells take part in a comparison; interpolated ones do not.
bool counts(const PixelCell* c) { return c && (c->flags & CELL_TRACED); }

// Queues a corner of a square next to a differing pair at level i, unless it
// is outside the picture or traced already; positions at or below the next
// coarse row wait until that row is traced.
void queue_position(int i, int64_t x, int64_t y, int64_t row) {
    // The bound is y1 rather than cache_bottom, because a position below the cache may still be
    // queued as pending.
    if (x < P.x0 || x > P.x1 || y < P.cache_top || y > P.y1) return;
    if (y <= P.cache_bottom && counts(find_cell(x, y))) return;
    // With coarse step 64 and row 128, y 190 goes to this row's queue and y 192 waits for row 192.
    // Both queues are at level i, so a position added to current_queue[i] is drained by the
    // refine_level call that is already running.
    append(y < row + P.coarse_step ? P.current_queue[i] : P.pending_queue[i], x, y);
}

int32_t trace_coarse_row(int64_t y) {
    // Each traced position is compared with its left neighbour and, when the row above is still
    // cached, its upper neighbour. A difference queues the midpoint one level down: with cs 64 and
    // x 128, the queued position is x 96.
    const int lc = P.coarse_level, cs = P.coarse_step;
    for (int64_t x = P.x0; x <= P.x1; x += cs) {
        PixelCell* cell = locate_cell(x, y);
        if (int32_t st = trace_at(x, y, cell)) return st;
        if (x > P.x0 && cells_differ(cell, find_cell(x - cs, y), lc))
            append(P.current_queue[lc - 1], x - cs / 2, y);
        if (P.cache_top < y && cells_differ(cell, find_cell(x, y - cs), lc))
            append(P.current_queue[lc - 1], x, y - cs / 2);
    }
    return 0;
}

// Drains level i in step s = 2^i. Positions queued during the drain join the same loop, so the
// level ends only when no new position turns up.
int32_t refine_level(int i, int64_t row) {
    const int64_t s = int64_t{1} << i;
    PositionQueue& q = P.current_queue[i];
    while (PositionCell* c = q.head) {
        q.head = c->next;
        if (!q.head) q.tail = nullptr;
        const int64_t x = c->x, y = c->y;
        // The cell is returned to the pool before the position is traced; only x and y are kept.
        give_back_record(clist_pool, c);
        // Positions come from pairs inside the cache; a position outside it
        // has no cell and is left alone.
        if (x < P.x0 || x > P.x1 || y < P.cache_top || y > P.cache_bottom) continue;
        PixelCell* cell = locate_cell(x, y);
        // The same position can be queued by several pairs; a second visit is skipped.
        if (cell->flags & CELL_TRACED) continue;
        if (int32_t st = trace_at(x, y, cell)) return st;
        struct Side {
            int64_t dx, dy;
            int64_t corner[4][2];
        };
        // For each side, dx and dy give the neighbour s away, and corner lists the four positions
        // one step above and below (or left and right of) the pair.
        static const Side sides[4] = {
            {-1, 0, {{-1, -1}, {0, -1}, {-1, 1}, {0, 1}}},
            {1, 0, {{1, -1}, {0, -1}, {1, 1}, {0, 1}}},
            {0, -1, {{-1, -1}, {-1, 0}, {1, -1}, {1, 0}}},
            {0, 1, {{-1, 0}, {-1, 1}, {1, 0}, {1, 1}}},
        };
        for (const Side& side : sides) {
            int64_t nx = x + side.dx * s, ny = y + side.dy * s;
            if (nx < P.x0 || nx > P.x1 || ny < P.cache_top || ny > P.cache_bottom) continue;
            PixelCell* n = find_cell(nx, ny);
            if (!counts(n) || !cells_differ(cell, n, i)) continue;
            // Below the fine level nothing is queued, so queue fine_level - 1 stays empty.
            if (i > P.fine_level) append(P.current_queue[i - 1], x + side.dx * s / 2, y + side.dy * s / 2);
            for (const auto& k : side.corner) queue_position(i, x + k[0] * s, y + k[1] * s, row);
        }
    }
    return 0;
}

int32_t process_coarse_row(int64_t y) {
    // Without refinement, the row is only traced and no queue is touched.
    if (P.coarse_level == P.fine_level) {
        for (int64_t x = P.x0; x <= P.x1; x += P.coarse_step)
            if (int32_t st = trace_at(x, y, locate_cell(x, y))) return st;
        return 0;
    }
    if (int32_t st = trace_coarse_row(y)) return st;
    for (int i = P.coarse_level - 1; i >= P.fine_level; --i)
        if (int32_t st = refine_level(i, y)) return st;
    // At this point every current queue is empty, because each level from coarse-1 down to fine
    // was drained, so the pending queues can replace them without losing cells.
    for (int i = 0; i < kLevelCount; ++i) {
        P.current_queue[i] = P.pending_queue[i];
        P.pending_queue[i] = PositionQueue{};
    }
    return 0;
}

void end_picture() {
    if (P.cache) {
        // Only the cache's rows are ever used; the rest of the block stays
        // untouched (and unmapped), so it is not walked either.
        const int64_t used = int64_t{P.rows} * P.stride;
        for (int64_t i = 0; i < used; ++i) free_cell_tree(&P.cache[i]);
        std::free(P.cache);
        P.cache = nullptr;
    }
    for (int i = 0; i < kLevelCount; ++i) {
        give_back_queue(P.current_queue[i]);
        give_back_queue(P.pending_queue[i]);
    }
}

// The descent from a pixel corner to position (x, y) through the bits 4, 2,
// 1 of both coordinates; split says whether missing cells are made.
PixelCell* descend(int64_t x, int64_t y, bool split) {
    // Starts at the pixel cell and, for bits 4, 2 and 1, takes the child picked by that bit of x
    // and y. It stops once no lower bit is set. For x 12 and y 8, bit 4 picks cell[1] and the
    // descent ends at bit 2.
    PixelCell* c = cache_cell(x, y);
    if (!c) return nullptr;
    for (int64_t bit = 4; bit && ((x | y) & (2 * bit - 1)); bit >>= 1) {
        if (!(c->flags & CELL_SUBDIVIDED)) {
            if (!split) return nullptr;
            Pix4* b = new_pix4();
            // On a split, a traced value moves into cell[0], the child at the parent's corner; it
            // is copied before the cell is pointed at the block.
            if (c->flags & CELL_TRACED) {
                std::memcpy(b->cell[0].channel, c->channel, sizeof c->channel);
                b->cell[0].flags = CELL_TRACED;
            }
            c->block = b;
            c->flags = CELL_SUBDIVIDED;
        }
        c = &c->block->cell[((x & bit) ? 1 : 0) + ((y & bit) ? 2 : 0)];
    }
    while (c->flags & CELL_SUBDIVIDED) c = &c->block->cell[0];
    return c;
}

}  // namespace

PixelCell* cache_cell(int64_t x, int64_t y) {
    if (!P.cache || x < P.x0 || x > P.x1 || y < P.cache_top || y > P.cache_bottom) return nullptr;
    // The row is (y - cache_top) / 8 and the column is (x - x0) / 8. With x0 0, x 20 and y 9 below
    // cache_top, this gives cell stride + 2.
    return &P.cache[(y - P.cache_top) / 8 * P.stride + (x - P.x0) / 8];
}

PixelCell* find_cell(int64_t x, int64_t y) { return descend(x, y, false); }
PixelCell* locate_cell(int64_t x, int64_t y) { return descend(x, y, true); }

bool cells_differ(const PixelCell* a, const PixelCell* b, int level) {
    if (!a || !b) {
        std::printf("COMPARE NON EXISTING PIXELS !! \n");
        return false;
    }
    const uint16_t known = CELL_TRACED | CELL_INTERPOLATED;
    if (!(a->flags & known) || !(b->flags & known)) {
        std::printf("COMPARE NOT TRACED OR CALCULATED PIXELS !\n");
        return false;
    }
    for (int c = 0; c < P.grid.channel_count && c < 4; ++c) {
        // r is the smaller value over the difference, so a low r means a strong relative contrast.
        // For 100 and 90, r is 9: this refines at level 2 (threshold 12) but not at level 1
        // (threshold 8). Equal values give 30000, which passes every threshold.
        uint16_t p = a->channel[c], q = b->channel[c], r;
        if (p > q)
            r = static_cast<uint16_t>(q / (p - q));
        else if (q > p)
            r = static_cast<uint16_t>(p / (q - p));
        else
            r = 30000;
        if (r < P.refine_thresholds[level][c]) return true;
    }
    return false;
}

void free_cell_tree(PixelCell* cell) {
    if (cell->flags & CELL_SUBDIVIDED) {
        Pix4* b = cell->block;
        for (PixelCell& c : b->cell) free_cell_tree(&c);
        give_back_record(pix4_pool, b);
        // Keeps the block count used by the early flush test in step with the pool.
        --P.pix4_in_use;
    }
    cell->flags = 0;
}

void clear_band() {
    // A band covers band_step / 8 pixel rows: 8 rows when the coarse step is 64.
    const int64_t n = int64_t{band_step() / 8} * P.stride;
    for (int64_t i = 0; i < n; ++i) free_cell_tree(&P.cache[i]);
}

void scroll_cache() {
    const int32_t a = band_step() / 8;
    const size_t kept = static_cast<size_t>(P.rows - a) * P.stride, moved = static_cast<size_t>(a) * P.stride;
    std::memmove(P.cache, P.cache + moved, kept * sizeof(PixelCell));
    // The vacated rows still hold copies of moved block pointers; clearing their flags keeps them
    // from being freed twice. clear_band must run first.
    for (size_t i = kept; i < kept + moved; ++i) P.cache[i].flags = 0;
    P.cache_first_line += a;
    P.cache_top += 8 * a;
    P.cache_bottom += 8 * a;
}

int32_t trace_picture_grid(const PictureGrid& grid, SampleFn sample, Interpreter* ip, FILE* const planes[4]) {
    P.grid = grid;
    P.sample = sample;
    P.ip = ip;
    renderer_picture_width = grid.picture_width;
    for (int i = 0; i < 4; ++i) P.planes[i] = planes ? planes[i] : nullptr;
    // The levels as the renderer entry limits them, so that a block of the
    // band fits the working grid.
    int lc = grid.coarse_level < 0 ? 0 : grid.coarse_level > 6 ? 6 : grid.coarse_level;
    // The fine level is clamped to 0..coarse level.
    int lf = grid.fine_level < 0 ? 0 : grid.fine_level > lc ? lc : grid.fine_level;
    if (lf == 0 && lc > 3) lc = 3;
    if (lf == 1 && lc > 5) lc = 5;
    P.coarse_level = lc;
    P.fine_level = lf;
    P.coarse_step = 1 << lc;
    P.fine_step = 1 << lf;
    for (int i = 0; i < kLevelCount; ++i) {
        P.current_queue[i] = P.pending_queue[i] = PositionQueue{};
        static const uint16_t thresholds[kLevelCount] = {4, 8, 12, 16, 20, 30, 40};
        for (uint16_t& t : P.refine_thresholds[i]) t = thresholds[i];
    }
    std::memset(block_grid, 0, sizeof block_grid);
    P.lines_written = 0;
    P.x0 = 8 * int64_t{grid.first_column};
    // x1 includes the corner to the right of the last column, which is why stride is width + 1.
    P.x1 = 8 * (int64_t{grid.last_column} + 1);
    P.y0 = 8 * int64_t{grid.first_line};
    P.y1 = 8 * (int64_t{grid.last_line} + 1);
    const int64_t width = int64_t{grid.last_column} - grid.first_column + 1;
    P.cache_first_line = grid.first_line;
    P.cache_top = P.y0;
    // Rows: at least two coarse steps (two lines below the pixel level), at
    // most four coarse steps and 64 lines.
    int64_t rows = width >= 1 && width < kPixelCacheCells ? kPixelCacheCells / (width + 1) : 0;
    if (lc > 3) {
        const int64_t k = P.coarse_step / 8;
        rows -= rows % k;
        if (rows < 2 * k) return 312;
    } else if (rows < 2) {
        return 312;
    }
    if (lc > 1 && rows > P.coarse_step / 2) rows = P.coarse_step / 2;
    if (rows > 64) rows = 64;
    P.stride = static_cast<int32_t>(width + 1);
    P.rows = static_cast<int32_t>(rows);
    P.cache_bottom = P.cache_top + 8 * rows - 1;
    // The full kPixelCacheCells cells are allocated and zeroed, although only rows * stride are
    // used.
    P.cache = static_cast<PixelCell*>(std::calloc(kPixelCacheCells, sizeof(PixelCell)));
    if (!P.cache) return 313;
    P.pix4_in_use = 0;

    int32_t status = 0;
    bool stopped = false;
    const int64_t band = band_step();
    for (int64_t y = P.y0; y <= P.y1 && !stopped; y += P.coarse_step) {
        if (interrupted()) {
            stopped = true;
            break;
        }
        // Too many blocks force bands out early, but only a band whose lower
        // edge has been traced: the limit is exceeded until then.
        while (y > P.cache_bottom || (P.pix4_in_use > grid.pix4_limit && P.cache_top + band <= y - P.coarse_step)) {
            flush_band();
            if (interrupted()) {
                stopped = true;
                break;
            }
        }
        if (stopped) break;
        status = process_coarse_row(y);
        if (status) stopped = true;
    }
    if (!stopped) {
        // After an interruption or a failed sample, the remaining bands are not flushed.
        while (P.cache_top < P.y1) {
            flush_band();
            if (interrupted()) break;
        }
    }
    // Status stays 0 when the loop stops on an interruption.
    end_picture();
    return status;
}

int32_t trace_picture(SampleFn sample) {
    PictureGrid grid;
    // Steps become levels by their trailing zero bits: a step of 64 gives level 6.
    grid.coarse_level = std::countr_zero(static_cast<uint32_t>(rs.coarse_step));
    grid.fine_level = std::countr_zero(static_cast<uint32_t>(rs.fine_step));
    grid.first_column = rs.first_column;
    grid.last_column = rs.last_column;
    grid.first_line = rs.first_line;
    grid.last_line = rs.last_line;
    grid.picture_width = rs.picture_width;
    grid.picture_height = rs.picture_height;
    grid.channel_count = rs.channel_count;
    grid.flags = trace_flags;
    grid.debug_letter = debug_letter;
    int32_t status = trace_picture_grid(grid, sample, renderer_interpreter, render_planes);
    // A zero status leaves render_error as it was, so an earlier error is still returned.
    if (status) render_error = status;
    return render_error;
}
