// Fractal surfaces.
#include "maps/fractals.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/rand48.h"
#include "core/type_indices.h"
#include "maps/time_random_colour.h"
#include "numeric/numeric_values.h"

// Read afresh at each build, so fracsize affects only Maps made after it; a built Map keeps its
// own size in its header.
Int2 fractal_size = {256, 256};

namespace {

// The node's private block: the size the grid was built with, then one
// byte (heights) or two bytes (slopes) a point, row-major.
struct FractalHeader {
    // Kept at the head of the block so lookups wrap by the size the grid was built with, not by
    // whatever fractal_size is later.
    int32_t w, h;
};

// The roughness Map's dependencies that visit_map_roots prepares; amplitude sets exactly these
// three domain fields.
constexpr int32_t kRoughnessMask = DEP_TIME | DEP_POSITION2 | DEP_PIXEL;

// Index reduced into 0..n-1, negatives included: C++ % keeps the sign, so wrap(-1, 256) is -1 +
// 256 = 255. n must be positive.
int64_t wrap(int64_t i, int64_t n) {
    int64_t r = i % n;
    return r < 0 ? r + n : r;
}

// Both coordinates wrap, so the steps read neighbours past any edge from the opposite side and the
// surface is periodic: at(w, 0) is at(0, 0).
struct Grid {
    float* v;
    int64_t w, h;
    float& at(int64_t x, int64_t y) { return v[wrap(y, h) * w + wrap(x, w)]; }
};

// The roughness: a constant exponent, or a Map of Real.
struct Roughness {
    MapNode* map = nullptr;
    double r = 0.75;
    bool pixel = false, position = false, time = false;
    MapVisitor visitor{};
    int64_t w = 1, h = 1;

    // A constant roughness gives base^r, e.g. base 0.7071 with r 0.75 gives about 0.771. A Map is
    // evaluated at the point and gives the exponent instead; a time-dependent Map is handed base
    // as its time and its value is the amplitude itself. Only the domain fields the Map depends on
    // are set; when eval_map_if_needed returns 0 the evaluator runs and the value is copied from
    // the node's result buffer.
    double amplitude(int64_t x, int64_t y, double base, Interpreter* ip) {
        if (!map) return std::pow(base, r);
        if (pixel) MapDomain.pixel = Int2{static_cast<int32_t>(x), static_cast<int32_t>(y)};
        if (position) {
            // Grid indices scaled to [0, 1): x = 128 of 256 is 0.5.
            MapDomain.position2.x = static_cast<double>(x) / static_cast<double>(w);
            MapDomain.position2.y = static_cast<double>(y) / static_cast<double>(h);
        }
        if (time) MapDomain.time = base;
        double q = 0.0;
        if (eval_map_if_needed(map, reinterpret_cast<unsigned char*>(&q), &visitor, ip) == 0) {
            run_map_evaluator(map, &visitor, ip);
            std::memcpy(&q, map->result_buffer, sizeof q);
        }
        return time ? q : std::pow(base, q);
    }
};

// Both ends start at 0, so the range always contains 0 even when every value lies on one side of
// it.
struct Range {
    double max = 0.0, min = 0.0;
    void update(double v) {
        if (v > max)
            max = v;
        else if (v < min)
            min = v;
    }
};

// A byte for value v of a range: trunc(256 (v - min) / (max - min)) within
// 0..255; a range of zero width gives 0.
unsigned char to_byte(double v, const Range& range) {
    double span = range.max - range.min;
    if (!(span > 0.0)) return 0;
    double b = std::trunc((v - range.min) / span * 256);
    if (!(b >= 0.0)) return 0;
    // With range -2..2: v = 0 gives trunc(2 / 4 · 256) = 128; v = 2 gives 256, held at 255; a
    // negative or NaN b fails the test above and gives 0.
    return b > 255.0 ? 255 : static_cast<unsigned char>(b);
}

// The diamond-square steps. False when an error stopped them.
bool fill_grid(Grid& g, Roughness& rough, Rand48Seed gen, bool bump, Range& range, Range& slopes,
               Interpreter* ip) {
    // Each draw steps the generator and hands its upper word, halved, to normal_from_random. gen
    // is fill_grid's own copy, taken by value, so these draws leave the caller's seed alone.
    auto normal = [&gen]() {
        rand48_step(gen);
        return normal_from_random(gen.x[1] >> 1);
    };
    const int64_t w = g.w, h = g.h;
    double base = 1.0;
    // a is the half-step, from half the smaller side down to 1; with 256 × 256 it runs 128, 64,
    // ..., 1, eight rounds.
    for (int64_t a = (w < h ? w : h) / 2; a >= 1; a /= 2) {
        // Square step: the centre of each 2a-square gets the mean of its four corners plus scaled
        // noise. Corners at x0 + 2a wrap to the opposite edge; in the first round all corners are
        // the zeroed grid from calloc, so the first centres are pure noise.
        for (int64_t x0 = 0; x0 + a < w; x0 += 2 * a)
            for (int64_t y0 = 0; y0 + a < h; y0 += 2 * a) {
                double n = normal();
                double v = n * rough.amplitude(x0 + a, y0 + a, base, ip) +
                           0.25 * (static_cast<double>(g.at(x0 + 2 * a, y0 + 2 * a)) + g.at(x0, y0 + 2 * a) +
                                   g.at(x0 + 2 * a, y0) + g.at(x0, y0));
                // amplitude may evaluate a Map that raises an error; the build stops before the
                // cell is written.
                if (error_pending(ip)) return false;
                float& cell = g.at(x0 + a, y0 + a);
                cell = static_cast<float>(v);
                range.update(cell);
            }
        // base falls by √2 here and again after the diamond step, so it halves each round and the
        // diamond points get the smaller amplitude.
        base = base / 1.4142136;
        // Diamond step in two passes: pass 0 takes x = 0, 2a, ... with y = a, 3a, ..., pass 1 the
        // reverse, the edge midpoints of the squares. Each gets the mean of its four neighbours at
        // distance a, wrapped: for a = 128 on 256, (0, 128) averages (0, 0) twice and (128, 128)
        // twice.
        for (int pass = 0; pass < 2; ++pass) {
            const int64_t xs = pass == 0 ? 0 : a, ys = pass == 0 ? a : 0;
            for (int64_t x = xs; x < w; x += 2 * a)
                for (int64_t y = ys; y < h; y += 2 * a) {
                    double n = normal();
                    double v = n * rough.amplitude(x, y, base, ip) +
                               0.25 * (static_cast<double>(g.at(x, y + a)) + g.at(x, y - a) + g.at(x + a, y) +
                                       g.at(x - a, y));
                    if (error_pending(ip)) return false;
                    float& cell = g.at(x, y);
                    cell = static_cast<float>(v);
                    range.update(cell);
                    // Slopes are gathered only in the last round, from the cells its diamond
                    // passes set; their right and lower neighbours were set earlier in this round
                    // or in earlier rounds, so the differences use final heights.
                    if (bump && a == 1) {
                        slopes.update(static_cast<double>(g.at(x + 1, y)) - cell);
                        slopes.update(static_cast<double>(g.at(x, y + 1)) - cell);
                    }
                }
        }
        base = base / 1.4142136;
    }
    return true;
}

// Lookup evaluators: the pixel wrapped by the built size.
const unsigned char* lookup(MapNode* node, int per_point) {
    if (!node || !node->private_block) return nullptr;
    FractalHeader hd;
    std::memcpy(&hd, node->private_block, sizeof hd);
    if (hd.w < 1 || hd.h < 1) return nullptr;
    // The pixel, wrapped, picks a point of per_point bytes, row-major after the header; the raster
    // repeats in both directions.
    int64_t x = wrap(MapDomain.pixel.x, hd.w), y = wrap(MapDomain.pixel.y, hd.h);
    return node->private_block + sizeof hd + per_point * (y * hd.w + x);
}

ZQ_HANDLER(height_lookup) {
    const unsigned char* p = lookup(node, 1);
    // The byte scaled to [0, 1]: 255 gives 1.
    if (result && p) deliver_real(ip, result, p[0] / 255.0);
}

ZQ_HANDLER(slope_lookup) {
    const unsigned char* p = lookup(node, 2);
    if (!result || !p) return;
    Complex c = blank<Complex>();  // cartesian
    // Each byte scaled to [-1, 1]: 0 gives -1, 255 gives 1, 128 gives about 0.0039.
    c.re = (p[0] / 255.0 - 0.5) * 2;
    c.im = (p[1] / 255.0 - 0.5) * 2;
    std::memcpy(result, &c, sizeof c);
}

// Builds the grid and pushes the new raster Map. g is the roughness Map, or null for the constant
// r; it, or the node it was resampled to, is released before any return, and after an error
// nothing is pushed.
void build_fractal(MapNode* g, double r, bool bump, Interpreter* ip) {
    const int64_t w = fractal_size.x, h = fractal_size.y;
    // Nothing is drawn or made unless the grid and the block can be had:
    // w and h are below 2^31, so w·h fits 64 bits and the block size is
    // checked against what a node's block can hold.
    int64_t block = 0;
    float* grid = nullptr;
    if (w >= 1 && h >= 1) {
        // For 256 × 256 with bump: 256 · 256 · 2 + 8 = 131080 bytes, two slope bytes a point plus
        // the header.
        block = w * h * (bump ? 2 : 1) + static_cast<int64_t>(sizeof(FractalHeader));
        if (block <= 0x7FFFFFFF) grid = static_cast<float*>(std::calloc(static_cast<size_t>(w * h), sizeof(float)));
    }
    if (!grid) {
        release_map_node(g);
        report_error(ip, 205);
        return;
    }
    MapNode* node = make_map(bump ? Complextyp : Realtyp, 0, nullptr, static_cast<int>(block),
                             bump ? slope_lookup : height_lookup, ip, nullptr, nullptr, 0);
    if (!node) {
        std::free(grid);
        release_map_node(g);
        return;
    }
    // Marked as a raster of w × h pixels, the same marks the roughness check below reads on other
    // Maps.
    node->dependency_flags = DEP_PIXEL;
    node->raster_size = Int2{static_cast<int32_t>(w), static_cast<int32_t>(h)};

    // One draw of the shared generator; the build draws from a copy of what follows it.
    Rand48Seed gen;
    rand48_step_shared(startrand_seed, &gen);

    Roughness rough;
    rough.r = r;
    rough.w = w;
    rough.h = h;
    if (g) {
        // amplitude feeds grid indices 0..w-1, 0..h-1 as pixels, so a pixel-dependent roughness of
        // another raster size goes through wrap_raster_resample and the node it yields is used
        // instead.
        if ((g->dependency_flags & DEP_PIXEL) && (g->raster_size.x != w || g->raster_size.y != h)) {
            unsigned char value[8];
            store_map_value(value, g);
            wrap_raster_resample(value, ip);
            g = map_node_of(value);
        }
        if (g) {
            rough.map = g;
            rough.pixel = g->dependency_flags & DEP_PIXEL;
            rough.position = g->dependency_flags & DEP_POSITION2;
            rough.time = g->dependency_flags & DEP_TIME;
            // Prepares the visitor that amplitude passes to every evaluation, so it must come
            // before fill_grid.
            visit_map_roots(&g, 1, kRoughnessMask, &rough.visitor, ip);
        }
    }
    Grid grid_view{grid, w, h};
    Range range, slopes;
    // The resampling above may have raised an error; then nothing is filled.
    bool ok = !error_pending(ip) && fill_grid(grid_view, rough, gen, bump, range, slopes, ip);
    if (ok) {
        FractalHeader hd{static_cast<int32_t>(w), static_cast<int32_t>(h)};
        std::memcpy(node->private_block, &hd, sizeof hd);
        unsigned char* out = node->private_block + sizeof hd;
        // Bump output stores backward differences, wrapping at x = 0 and y = 0 to the last column
        // and row, mapped to bytes by the range of slopes gathered in the last round.
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const double v = grid_view.at(x, y);
                if (!bump) {
                    out[y * w + x] = to_byte(v, range);
                } else {
                    out[2 * (y * w + x)] = to_byte(v - grid_view.at(x - 1, y), slopes);
                    out[2 * (y * w + x) + 1] = to_byte(v - grid_view.at(x, y - 1), slopes);
                }
            }
    }
    std::free(grid);
    release_map_node(g);
    // An error raised while filling or writing discards the new node too.
    if (!ok || error_pending(ip)) {
        release_map_node(node);
        return;
    }
    push_value(ip, Maptyp, &node);
}

// No argument (argc 0) gives roughness 0.75.
double roughness_arg(int argc, ArgSlot* args) { return argc > 0 ? read_real(args[0].value) : 0.75; }

ZQ_HANDLER(rfract_real) { build_fractal(nullptr, roughness_arg(argc, args), false, ip); }
ZQ_HANDLER(bfract_real) { build_fractal(nullptr, roughness_arg(argc, args), true, ip); }

void build_with_map(ArgSlot* args, bool bump, Interpreter* ip) {
    MapNode* g = map_node_of(args[0].value);
    // The roughness Map must yield Real; otherwise error 149 is raised, g is released and nothing
    // is pushed.
    if (!g || g->result_type != Realtyp) {
        release_map_node(g);
        report_error(ip, 149);
        return;
    }
    build_fractal(g, 0.75, bump, ip);
}

ZQ_HANDLER(rfract_map) { build_with_map(args, false, ip); }
ZQ_HANDLER(bfract_map) { build_with_map(args, true, ip); }

ZQ_HANDLER(fracsize_pair) {
    if (argc > 0) {
        Int2 s = load_arg<Int2>(args[0]);
        // With no argument the current size is only pushed; otherwise each side goes through
        // fractal_dimension first.
        fractal_size = Int2{fractal_dimension(s.x), fractal_dimension(s.y)};
    }
    push_value(ip, Int2typ, &fractal_size);
}

ZQ_HANDLER(fracsize_one) {
    int32_t n = fractal_dimension(read_int(args[0].value));
    fractal_size = Int2{n, n};
    push_value(ip, Int2typ, &fractal_size);
}

}  // namespace

int32_t fractal_dimension(int32_t s) {
    // 0.6931472 is ln 2, so k is log2 of the size rounded to nearest: log2 300 ≈ 8.23 gives 8
    // (size 256), log2 384 ≈ 8.58 gives 9 (size 512); 0 or 1 give k = 0 and size 1.
    double k = std::trunc(std::log(static_cast<double>(s > 1 ? s : 1)) / 0.6931472 + 0.5);
    uint32_t shift = static_cast<uint32_t>(k) % 32;
    return static_cast<int32_t>(uint32_t{1} << shift);
}

void register_fractal_functions() {
    const int M = Maptyp, R = Realtyp, I = Inttyp, I2 = Int2typ;
    // Each name has two overloads told apart by argument type: rfract with an optional Real or
    // with exactly one Map, the same for bfract, and fracsize with an optional Int2 or exactly one
    // Int.
    define_function("rfract", M, 0, 1, {R}, rfract_real, nullptr, TAG_NO_LIFT);
    define_function("bfract", M, 0, 1, {R}, bfract_real, nullptr, TAG_NO_LIFT);
    define_function("rfract", M, 1, 1, {M}, rfract_map, nullptr, TAG_NO_LIFT);
    define_function("bfract", M, 1, 1, {M}, bfract_map, nullptr, TAG_NO_LIFT);
    define_function("fracsize", I2, 0, 1, {I2}, fracsize_pair, nullptr, TAG_NO_LIFT);
    define_function("fracsize", I2, 1, 1, {I}, fracsize_one, nullptr, TAG_NO_LIFT);
}
