// Lattice noise, its Map nodes and derivative rule, and noisound.
#include "maps/noise.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/rand48.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "maps/coordinate_maps.h"
#include "numeric/real_simplifiers.h"

// Builds lattice noise and its Map nodes. A seeded permutation hashes each integer lattice point
// to its own rand48 stream, which gives a value and one slope per axis (lattice_record), and
// hermite_step blends the corner records of the point's cell one axis at a time. The handlers
// divide the point by the optional scale, reuse a node's cached corner records while the cell
// stays the same, and read value, slope or second derivative from the reduced record according to
// the node's order. noise_derivative_rule clones a node with its order raised. noisound nodes step
// a point once per evaluation through a wrapping lattice. register_noise_functions fills the
// permutation and tables before defining any built-in.
uint32_t noise_permutation[1024];
// Two bytes per entry, indexed 8 * w + 4 * px + 2 * py: mirror x, then mirror y.
unsigned char noisound_mirror_table[32];
// One byte per entry, indexed 4 * w + 2 * px + py: whether the two lattice axes are exchanged.
unsigned char noisound_swap_table[16];

namespace {

// The private blocks of noise Map nodes. A node computes its corner
// records at its first evaluation (`computed`), whatever cell that is.
struct Noise3State {
    // The cell the records belong to; it is compared only once `computed` is set.
    int32_t cell[3];
    int32_t computed;
    // Corner q's record as lattice_record writes it: three slopes, then the value at index 3.
    double records[8][4];
    // Derivative order 0..3, from the built-in's name or raised by the derivative rule; with 0 the
    // kind picks the mode.
    int32_t order;
    // The axis whose second derivative mode 2 computes, and the slot that modes 1 and 2 deliver.
    int32_t coordinate;
    int32_t spare[2];
};
struct Noise2State {
    int32_t cell[2];
    double records[4][3];
    int32_t order;
    int32_t coordinate;
    int32_t computed;
    int32_t spare;
};
struct Noise1State {
    int32_t cell[1];
    int32_t spare0;
    double records[2][2];
    int32_t order;
    int32_t coordinate;
    int32_t computed;
    int32_t spare;
};
// node_state and state_order tell the state kinds apart by private_size alone, so these five sizes
// must stay distinct.
static_assert(sizeof(Noise3State) == 288 && sizeof(Noise2State) == 120 && sizeof(Noise1State) == 56);

// Written into cell[0] of each new noise state; the first evaluation still computes, because
// `computed` starts at 0.
constexpr int32_t kStartCell = 26951;

// The state of noisound nodes (all zero at start, the cached cell
// included). Like noise nodes they compute every corner record at their
// first evaluation, so that the start cell is no different from the others.
struct Noisound2State {
    // Position in lattice units, advanced each evaluation and moved back into the period window
    // when its cell changes.
    double point[2];
    double spare0;
    // Drifts by drift / sound_rate per evaluation; its floor is the first cell of the periodic
    // window.
    double origin[2];
    double spare1;
    // Flipped on each wrap along that axis; together with w it selects the mirror and swap flags.
    int32_t parity[2];
    int32_t cell[2];
    double records[4][3];
    int32_t computed;
    int32_t spare2[3];
};
struct Noisound3State {
    double point[3];
    double spare0;
    double origin[3];
    double spare1;
    int32_t cell[3];
    int32_t spare2;
    double records[8][4];
    int32_t computed;
    int32_t spare3[3];
};
static_assert(sizeof(Noisound2State) == 176 && sizeof(Noisound3State) == 352);

// A cell index: floor of x, saturated into an int32 (NaN gives 0).
int32_t cell_of(double x) { return truncate_to_int32(std::floor(x)); }

// c + 1 without overflow trouble: the lattice wraps through the hash anyway.
int32_t next_index(int32_t c) { return static_cast<int32_t>(static_cast<uint32_t>(c) + 1u); }

// An array in a struct, so that read_point can return it by value.
template <int N>
struct PointOf {
    double p[N];
};

// Copies the first N doubles of the argument's value into p.
template <int N>
PointOf<N> read_point(const ArgSlot& slot) {
    PointOf<N> r{};
    std::memcpy(r.p, slot.value, sizeof r.p);
    return r;
}

// The scale defaults to 1 and the seed to 0 when those arguments are absent.
double scale_arg(int argc, const ArgSlot* args) { return argc > 1 ? read_real(args[1].value) : 1.0; }
int32_t seed_arg(int argc, const ArgSlot* args) { return argc > 2 ? read_int(args[2].value) : 0; }

// The block is used only when its size is exactly sizeof(State). With no node (a direct call) or
// another kind's block, the result is null and the callers use a fresh zeroed state.
template <typename State>
State* node_state(MapNode* node) {
    if (!node || !node->private_block || node->private_size != static_cast<int32_t>(sizeof(State))) return nullptr;
    return reinterpret_cast<State*>(node->private_block);
}

// The cell of the point (each coordinate divided by the scale argument) and
// the position inside it, axis by axis; the state's corner records are
// computed anew when the cell differs from the one they were computed for
// (or at the first evaluation). Corner q takes the next index along axis k
// where bit N - 1 - k of q is set. False when a coordinate is not finite.
template <int N, typename State>
bool set_up_cell(State* st, const double* p, int argc, const ArgSlot* args, NoiseKind kind, double* f) {
    // Example: p = 2.5 with scale 2 gives x = 1.25, cell 1, fraction 0.25. A scale of 0 makes x
    // infinite or NaN, and so gives the NaN result.
    const double scale = scale_arg(argc, args);
    int32_t cell[N];
    for (int k = 0; k < N; ++k) {
        double x = p[k] / scale;
        if (!std::isfinite(x)) return false;
        cell[k] = cell_of(x);
        f[k] = x - std::floor(x);
    }
    // Same cell as the cached records: nothing is recomputed.
    if (st->computed && std::memcmp(cell, st->cell, sizeof cell) == 0) return true;
    std::memcpy(st->cell, cell, sizeof cell);
    st->computed = 1;
    const int32_t seed = seed_arg(argc, args);
    // For N = 2, corners 0..3 are (c0, c1), (c0, c1 + 1), (c0 + 1, c1) and (c0 + 1, c1 + 1): bit 1
    // of q selects axis 0 and bit 0 selects axis 1.
    for (int q = 0; q < (1 << N); ++q) {
        int32_t c[N];
        for (int k = 0; k < N; ++k) c[k] = (q >> (N - 1 - k)) & 1 ? next_index(cell[k]) : cell[k];
        lattice_record(c, N, seed, kind, st->records[q]);
    }
    return true;
}

// The NaN takes the type the row was registered with: Real3 for 3D dnoise, Real2 for 2D dnoise,
// and Real for the 1D form and every other kind.
void deliver_nan(Interpreter* ip, unsigned char* result, int dim, NoiseKind kind) {
    const double nan = std::nan("");
    if (kind == NoiseKind::gradient && dim == 3) {
        Real3 g{};
        g.x = g.y = g.z = nan;
        deliver(ip, Real3typ, result, g);
    } else if (kind == NoiseKind::gradient && dim == 2) {
        Real2 g{};
        g.x = g.y = nan;
        deliver(ip, Real2typ, result, g);
    } else {
        deliver_real(ip, result, nan);
    }
}

// ---- evaluation --------------------------------------------------------------

// The evaluation mode: the order the built-in's name set, else 1 for the
// gradient forms and 0 for the others.
int noise_mode(NoiseKind kind, int32_t order) {
    // A gradient with order 0 uses mode 1, so that the slots hold first derivatives for the
    // gradient vector.
    if (order > 0) return order;
    return kind == NoiseKind::gradient ? 1 : 0;
}

template <NoiseKind Kind>
void noise3(int argc, ArgSlot* args, unsigned char* result, MapNode* node, Interpreter* ip) {
    // The fallback state has computed = 0, so a direct call computes all corner records on each
    // call.
    Noise3State fresh{};
    Noise3State* st = node_state<Noise3State>(node);
    if (!st) st = &fresh;
    const int mode = noise_mode(Kind, st->order);
    PointOf<3> p = read_point<3>(args[0]);
    double f[3];
    if (!set_up_cell<3>(st, p.p, argc, args, Kind, f)) return deliver_nan(ip, result, 3, Kind);
    double r[8][4];
    // Interpolation overwrites records, so it works on a copy and keeps the cached ones intact.
    std::memcpy(r, st->records, sizeof r);
    const int dc = st->coordinate;
    // Axis 2 first: pairs (0,1) (2,3) (4,5) (6,7) differ in bit 0. Then the bit-1 pairs and the
    // bit-2 pair, leaving the result in r[0]. In mode 0 each step keeps only the slopes below its
    // axis, so r[0][3] ends as the value.
    for (int q = 0; q < 8; q += 2) hermite_step(r[q], r[q + 1], 2, f[2], 3, mode, dc);
    hermite_step(r[0], r[2], 1, f[1], 3, mode, dc);
    hermite_step(r[4], r[6], 1, f[1], 3, mode, dc);
    hermite_step(r[0], r[4], 0, f[0], 3, mode, dc);
    // dnoise with no derivative order delivers the three first derivatives.
    if (Kind == NoiseKind::gradient && st->order == 0) {
        Real3 g{};
        g.x = r[0][0];
        g.y = r[0][1];
        g.z = r[0][2];
        deliver(ip, Real3typ, result, g);
        return;
    }
    // The value is clamped to [0, 1], or to [-1, 1] for bnoise.
    if (mode == 0) {
        double v = r[0][3];
        const double lo = Kind == NoiseKind::signed_ ? -1.0 : 0.0;
        if (v < lo) v = lo;
        if (v > 1.0) v = 1.0;
        deliver_real(ip, result, v);
        return;
    }
    // Modes 1 and 2 deliver slot dc, the derivative along that axis; any dc outside 0..3 reads
    // slot 0.
    deliver_real(ip, result, mode == 3 ? 0.0 : r[0][dc >= 0 && dc < 4 ? dc : 0]);
}

template <NoiseKind Kind>
void noise2(int argc, ArgSlot* args, unsigned char* result, MapNode* node, Interpreter* ip) {
    Noise2State fresh{};
    Noise2State* st = node_state<Noise2State>(node);
    if (!st) st = &fresh;
    const int mode = noise_mode(Kind, st->order);
    PointOf<2> p = read_point<2>(args[0]);
    double f[2];
    if (!set_up_cell<2>(st, p.p, argc, args, Kind, f)) return deliver_nan(ip, result, 2, Kind);
    double r[4][3];
    std::memcpy(r, st->records, sizeof r);
    const int dc = st->coordinate;
    // Axis 1 first over the pairs (0,1) and (2,3), then axis 0 over (0,2); r[0][2] is the value.
    hermite_step(r[0], r[1], 1, f[1], 2, mode, dc);
    hermite_step(r[2], r[3], 1, f[1], 2, mode, dc);
    hermite_step(r[0], r[2], 0, f[0], 2, mode, dc);
    if (Kind == NoiseKind::gradient && st->order == 0) {
        Real2 g{};
        g.x = r[0][0];
        g.y = r[0][1];
        deliver(ip, Real2typ, result, g);
        return;
    }
    if (mode == 0) return deliver_real(ip, result, r[0][2]);
    deliver_real(ip, result, mode == 3 ? 0.0 : r[0][dc >= 0 && dc < 3 ? dc : 0]);
}

template <NoiseKind Kind>
void noise1(int argc, ArgSlot* args, unsigned char* result, MapNode* node, Interpreter* ip) {
    Noise1State fresh{};
    Noise1State* st = node_state<Noise1State>(node);
    if (!st) st = &fresh;
    const int mode = noise_mode(Kind, st->order);
    const double p = read_real(args[0].value);
    double f;
    if (!set_up_cell<1>(st, &p, argc, args, Kind, &f)) return deliver_nan(ip, result, 1, Kind);
    double r[2][2];
    std::memcpy(r, st->records, sizeof r);
    hermite_step(r[0], r[1], 0, f, 1, mode, st->coordinate);
    // Mode 0 delivers the value slot. Other modes deliver slot 0, which hermite_step filled
    // according to the mode.
    deliver_real(ip, result, mode == 0 ? r[0][1] : r[0][0]);
}

// Dim is a template constant, so each instance keeps a single branch.
template <int Dim, NoiseKind Kind>
void noise_handler(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    if (Dim == 3)
        noise3<Kind>(argc, args, result, node, ip);
    else if (Dim == 2)
        noise2<Kind>(argc, args, result, node, ip);
    else
        noise1<Kind>(argc, args, result, node, ip);
}

// Node hooks: the node's state, with the derivative order and coordinate of
// the built-in's name. A hook cannot raise an error: without memory the node
// keeps no state and evaluates as a direct call does.
template <typename State>
void install_state(MapNode* node, int32_t order, int32_t coordinate) {
    // calloc leaves `computed` and the records zero, so the node computes its corners at its first
    // evaluation.
    auto* s = static_cast<State*>(std::calloc(1, sizeof(State)));
    if (!s) return;
    s->cell[0] = kStartCell;
    s->order = order;
    s->coordinate = coordinate;
    // Any block the node already had is freed before the new one takes its place.
    std::free(node->private_block);
    node->private_block = reinterpret_cast<unsigned char*>(s);
    node->private_size = static_cast<int32_t>(sizeof(State));
}

// Order and Coordinate come from the row's name in define_noise_rows: noise21 gives order 2 and
// coordinate 1.
template <int Dim, int Order, int Coordinate>
void noise_node_hook(MapNode* node) {
    if (!node) return;
    if (Dim == 3)
        install_state<Noise3State>(node, Order, Coordinate);
    else if (Dim == 2)
        install_state<Noise2State>(node, Order, Coordinate);
    else
        install_state<Noise1State>(node, Order, Coordinate);
}

// The order and coordinate fields of any noise state.
bool state_order(MapNode* node, int32_t** order, int32_t** coordinate) {
    // Each kind is tried in turn; only the one whose size matches private_size succeeds.
    if (Noise3State* s = node_state<Noise3State>(node)) {
        *order = &s->order;
        *coordinate = &s->coordinate;
    } else if (Noise2State* s = node_state<Noise2State>(node)) {
        *order = &s->order;
        *coordinate = &s->coordinate;
    } else if (Noise1State* s = node_state<Noise1State>(node)) {
        *order = &s->order;
        *coordinate = &s->coordinate;
    } else {
        return false;
    }
    return true;
}

// ---- noisound ---------------------------------------------------------------------

// (x mod n) made non-negative.
int64_t wrap_index(int64_t x, int64_t n) {
    // Example: wrap_index(-1, 4) has r = -1, which becomes 3.
    int64_t r = x % n;
    return r < 0 ? r + n : r;
}

// A period component: its floor, at least 1.
int64_t period_of(double p) {
    // Examples: 3.7 gives 3, 0.5 gives 0 and so 1, and NaN gives 0 and so 1.
    int32_t n = cell_of(p);
    return n < 1 ? 1 : n;
}

// Carries corner records over when the cell moves along one axis: `bit` is
// the corner index bit of that axis; moving up, the upper corners' records
// become the lower ones and the upper ones are to be computed.
template <int Corners, int Width>
void carry_records(double (*records)[Width], bool* compute, int bit, bool up) {
    // Example with 4 corners, bit 2 (axis 0), moving up: record 0 takes record 2's and record 1
    // takes record 3's, and corners 2 and 3 are marked for computing.
    for (int q = 0; q < Corners; ++q) {
        if (q & bit) continue;
        const int lower = q, upper = q | bit;
        if (up) {
            std::memcpy(records[lower], records[upper], sizeof records[lower]);
            compute[upper] = true;
        } else {
            std::memcpy(records[upper], records[lower], sizeof records[upper]);
            compute[lower] = true;
        }
    }
}

// Each call is one sample step: it advances the point and origin, then interpolates the noise at
// the point's cell within the period window.
void noisound2_eval(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    Noisound2State fresh{};
    Noisound2State* st = node_state<Noisound2State>(node);
    if (!st) st = &fresh;
    Real2 d = load_arg<Real2>(args[0]), period = load_arg<Real2>(args[1]), drift = load_arg<Real2>(args[2]);
    const int32_t seed = argc > 3 ? read_int(args[3].value) : 0;
    // w picks the mirror/swap row; anything outside 0..3 uses row 0, whose flags are all zero.
    int32_t w = argc > 4 ? read_int(args[4].value) : 0;
    if (w < 0 || w > 3) w = 0;

    double length = std::sqrt(d.x * d.x + d.y * d.y);
    // The factor is the largest |component| divided by the length. Example: d = (3, 4) gives
    // length 5 and factor 0.8, so the step is (2.4, 3.2) / sound_rate. A zero d gives factor 0
    // rather than 0 / 0.
    double factor = length == 0.0 ? 0.0 : std::fmax(std::fabs(d.x), std::fabs(d.y)) / length;
    st->point[0] += d.x * factor / sound_rate;
    st->point[1] += d.y * factor / sound_rate;
    st->origin[0] += drift.x / sound_rate;
    st->origin[1] += drift.y / sound_rate;
    for (int k = 0; k < 2; ++k)
        if (!std::isfinite(st->point[k]) || !std::isfinite(st->origin[k])) return deliver_real(ip, result, std::nan(""));

    const int64_t n[2] = {period_of(period.x), period_of(period.y)};
    const int64_t o[2] = {cell_of(st->origin[0]), cell_of(st->origin[1])};
    int64_t c[2];
    double f[2];
    for (int k = 0; k < 2; ++k) {
        c[k] = cell_of(st->point[k]);
        f[k] = st->point[k] - std::floor(st->point[k]);
    }
    bool compute[4] = {false, false, false, false};
    if (c[0] != st->cell[0] || c[1] != st->cell[1]) {
        for (int k = 0; k < 2; ++k) {
            // The corner bit of each axis, matching index 2 * i + j below: axis 0 is bit 2, axis 1
            // is bit 1.
            const int bit = k == 0 ? 2 : 1;
            const bool up = c[k] > st->cell[k], down = c[k] < st->cell[k];
            if (up || down) carry_records<4, 3>(st->records, compute, bit, up);
            // u is the new cell's place in the window, and old is the cached cell's place.
            const int64_t u = wrap_index(c[k] - o[k], n[k]);
            const int64_t old = st->cell[k] - o[k];
            // Example with n = 4 and o = 0: old cell 3 moving up to 4 gives u = 0 < 3, so parity
            // flips. The cell becomes 0 and the point becomes 0 + f.
            if ((up && u < old) || (down && u > old)) st->parity[k] ^= 1;
            c[k] = o[k] + u;
            st->point[k] = static_cast<double>(c[k]) + f[k];
            st->cell[k] = static_cast<int32_t>(c[k]);
        }
    }
    // The first evaluation computes all four corners, whether or not the cell moved.
    if (!st->computed) {
        st->computed = 1;
        for (bool& b : compute) b = true;
    }
    const int px = st->parity[0] & 1, py = st->parity[1] & 1;
    const bool mirror_x = noisound_mirror_table[8 * w + 4 * px + 2 * py];
    const bool mirror_y = noisound_mirror_table[8 * w + 4 * px + 2 * py + 1];
    const bool swap = noisound_swap_table[4 * w + 2 * px + py];
    int64_t u[2];
    // The window index of each cached cell, used to place the corners.
    for (int k = 0; k < 2; ++k) u[k] = wrap_index(static_cast<int64_t>(st->cell[k]) - o[k], n[k]);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            if (!compute[2 * i + j]) continue;
            int64_t xi = u[0] + i, yi = u[1] + j;
            // An upper corner past the window's end wraps to index 0, so the lattice repeats every
            // n cells.
            if (i == 1 && xi >= n[0]) xi = 0;
            if (j == 1 && yi >= n[1]) yi = 0;
            // Mirroring reverses the index within the window: with n = 4, index 0 becomes 3.
            if (mirror_x) xi = n[0] - 1 - xi;
            if (mirror_y) yi = n[1] - 1 - yi;
            int32_t lattice[2] = {static_cast<int32_t>(o[0] + xi), static_cast<int32_t>(o[1] + yi)};
            if (swap) std::swap(lattice[0], lattice[1]);
            lattice_record(lattice, 2, seed, NoiseKind::signed_, st->records[2 * i + j]);
        }
    double r[4][3];
    std::memcpy(r, st->records, sizeof r);
    // Mode 0 interpolation; r[0][2] ends as the value.
    hermite_step(r[0], r[1], 1, f[1], 2, 0, 0);
    hermite_step(r[2], r[3], 1, f[1], 2, 0, 0);
    hermite_step(r[0], r[2], 0, f[0], 2, 0, 0);
    deliver_real(ip, result, r[0][2]);
}

// The 3D oscillator wraps the point into the period window like the 2D one, but keeps no parity
// and applies no mirroring or swapping.
void noisound3_eval(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    Noisound3State fresh{};
    Noisound3State* st = node_state<Noisound3State>(node);
    if (!st) st = &fresh;
    Real3 d = load_arg<Real3>(args[0]), period = load_arg<Real3>(args[1]), drift = load_arg<Real3>(args[2]);
    const int32_t seed = argc > 3 ? read_int(args[3].value) : 0;

    const double dv[3] = {d.x, d.y, d.z}, qv[3] = {drift.x, drift.y, drift.z}, pv[3] = {period.x, period.y, period.z};
    double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    double largest = std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z)));
    // The factor here is length over largest. Example: d = (1, 1, 0) gives √2 / 1, so each axis
    // moves by √2 / sound_rate.
    double factor = length == 0.0 ? 0.0 : length / largest;
    for (int k = 0; k < 3; ++k) {
        st->point[k] += dv[k] * factor / sound_rate;
        st->origin[k] += qv[k] / sound_rate;
        if (!std::isfinite(st->point[k]) || !std::isfinite(st->origin[k])) return deliver_real(ip, result, std::nan(""));
    }
    int64_t n[3], o[3], c[3];
    double f[3];
    for (int k = 0; k < 3; ++k) {
        n[k] = period_of(pv[k]);
        o[k] = cell_of(st->origin[k]);
        c[k] = cell_of(st->point[k]);
        f[k] = st->point[k] - std::floor(st->point[k]);
    }
    bool compute[8] = {};
    if (c[0] != st->cell[0] || c[1] != st->cell[1] || c[2] != st->cell[2]) {
        for (int k = 0; k < 3; ++k) {
            // Axis k uses bit 4 >> k (axis 0 is bit 4), as set_up_cell orders its corners.
            const int bit = 4 >> k;
            const bool up = c[k] > st->cell[k], down = c[k] < st->cell[k];
            if (up || down) carry_records<8, 4>(st->records, compute, bit, up);
            c[k] = o[k] + wrap_index(c[k] - o[k], n[k]);
            st->point[k] = static_cast<double>(c[k]) + f[k];
            st->cell[k] = static_cast<int32_t>(c[k]);
        }
    }
    if (!st->computed) {
        st->computed = 1;
        for (bool& b : compute) b = true;
    }
    for (int q = 0; q < 8; ++q) {
        if (!compute[q]) continue;
        int32_t lattice[3];
        for (int k = 0; k < 3; ++k) {
            int64_t v = st->cell[k];
            // Example with o = 0 and n = 3: cell 2's upper corner 3 reaches o + n, so it wraps to
            // 0.
            if (q & (4 >> k)) {
                v = v + 1;
                if (v >= o[k] + n[k]) v = o[k];
            }
            lattice[k] = static_cast<int32_t>(v);
        }
        lattice_record(lattice, 3, seed, NoiseKind::signed_, st->records[q]);
    }
    double r[8][4];
    std::memcpy(r, st->records, sizeof r);
    for (int q = 0; q < 8; q += 2) hermite_step(r[q], r[q + 1], 2, f[2], 3, 0, 0);
    hermite_step(r[0], r[2], 1, f[1], 3, 0, 0);
    hermite_step(r[4], r[6], 1, f[1], 3, 0, 0);
    hermite_step(r[0], r[4], 0, f[0], 3, 0, 0);
    // r[0][3] is the value after all three axes.
    deliver_real(ip, result, r[0][3]);
}

// The node stores the arguments and gets a zeroed state block of the matching noisound size. On
// failure the arguments are released, and nothing is pushed.
template <int Dim>
void noisound_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    const int size = Dim == 2 ? sizeof(Noisound2State) : sizeof(Noisound3State);
    MapNode* node = make_map(Realtyp, argc, args, size, Dim == 2 ? noisound2_eval : noisound3_eval, ip, nullptr,
                             nullptr, 0);
    if (!node) {
        for (int i = 0; i < argc; ++i) release_value(args[i].type, args[i].value);
        return;
    }
    node->dependency_flags |= DEP_SAMPLE;
    push_value(ip, Maptyp, &node);
}

// ---- registration helpers ------------------------------------------------------------

template <int Dim>
void define_noise_rows(int point_type) {
    // Every row takes the point, an optional scale and an optional seed, so 1 to 3 arguments.
    const int R = Realtyp, I = Inttyp;
    define_function("noise", R, 1, 3, {point_type, R, I}, noise_handler<Dim, NoiseKind::plain>, noise_derivative_rule,
                    TAG_NODE_HOOK, noise_node_hook<Dim, 0, 0>, TAG_DISPLAY_NAME, "noise");
    struct Digits {
        const char* name;
        NodeHookFn hook;
    };
    // The first digit is the order and the second the coordinate: noise32 gives order 3 along axis
    // 2. Order 0 with coordinate 0 is plain "noise".
    const Digits digits[] = {
        {"noise10", noise_node_hook<Dim, 1, 0>}, {"noise20", noise_node_hook<Dim, 2, 0>},
        {"noise30", noise_node_hook<Dim, 3, 0>}, {"noise01", noise_node_hook<Dim, 0, 1>},
        {"noise11", noise_node_hook<Dim, 1, 1>}, {"noise21", noise_node_hook<Dim, 2, 1>},
        {"noise31", noise_node_hook<Dim, 3, 1>}, {"noise02", noise_node_hook<Dim, 0, 2>},
        {"noise12", noise_node_hook<Dim, 1, 2>}, {"noise22", noise_node_hook<Dim, 2, 2>},
        {"noise32", noise_node_hook<Dim, 3, 2>},
    };
    for (const Digits& d : digits)
        define_function(d.name, R, 1, 3, {point_type, R, I}, noise_handler<Dim, NoiseKind::plain>,
                        noise_derivative_rule, TAG_NODE_HOOK, d.hook, TAG_DISPLAY_NAME, d.name);
    // bnoise and dnoise are registered without a derivative rule, and their nodes start at order
    // 0.
    define_function("bnoise", R, 1, 3, {point_type, R, I}, noise_handler<Dim, NoiseKind::signed_>, nullptr,
                    TAG_NODE_HOOK, noise_node_hook<Dim, 0, 0>);
    // The dnoise result type follows the point: Real3, Real2 or Real.
    const int gradient_type = Dim == 3 ? Real3typ : Dim == 2 ? Real2typ : Realtyp;
    define_function("dnoise", gradient_type, 1, 3, {point_type, R, I}, noise_handler<Dim, NoiseKind::gradient>,
                    nullptr, TAG_NODE_HOOK, noise_node_hook<Dim, 0, 0>);
}

}  // namespace

// A shuffle of 0..1023. With rand48 giving [0, 1), j falls in i..1023.
void init_noise_permutation() {
    rand48_noise_seed = Rand48Seed{{13070, 52502, 1883}};
    for (uint32_t i = 0; i < 1024; ++i) noise_permutation[i] = i;
    for (int i = 0; i < 1023; ++i) {
        int j = i + static_cast<int>(rand48_real() * (1024 - i));
        std::swap(noise_permutation[i], noise_permutation[j]);
    }
}

void init_noisound_tables() {
    // The tables are zeroed first; then each of the 16 combinations of w, px and py is written
    // from flags.
    std::memset(noisound_mirror_table, 0, sizeof noisound_mirror_table);
    std::memset(noisound_swap_table, 0, sizeof noisound_swap_table);
    // [w][px][py] = {mirror x, mirror y, swap}
    static const unsigned char flags[4][2][2][3] = {
        {{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
        {{{0, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 1, 0}}},
        {{{0, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}}},
        {{{0, 0, 0}, {1, 0, 1}}, {{0, 1, 1}, {1, 1, 0}}},
    };
    for (int w = 0; w < 4; ++w)
        for (int px = 0; px < 2; ++px)
            for (int py = 0; py < 2; ++py) {
                noisound_mirror_table[8 * w + 4 * px + 2 * py] = flags[w][px][py][0];
                noisound_mirror_table[8 * w + 4 * px + 2 * py + 1] = flags[w][px][py][1];
                noisound_swap_table[4 * w + 2 * px + py] = flags[w][px][py][2];
            }
}

void lattice_record(const int32_t* c, int n, int32_t seed, NoiseKind kind, double* out) {
    // Only the seed's low 10 bits choose the starting entry.
    uint32_t h = noise_permutation[static_cast<uint16_t>(seed) & 1023];
    // Only the low 10 bits of each coordinate affect the hash, so the noise repeats every 1024
    // cells along each axis.
    for (int k = 0; k < n; ++k) h = noise_permutation[(static_cast<uint32_t>(c[k]) ^ h) & 1023];
    // The permutation's entries are below 1024, so h >> 16 is 0 and h sits whole in the middle
    // word.
    Rand48Seed local{{13070, static_cast<uint16_t>(h & 0xFFFF), static_cast<uint16_t>(h >> 16)}};
    double v = rand48_real_seeded(local);
    // d = v - round(v) lies in [-0.5, 0.5]; v = 0.8 gives -0.2. The signed kind scales it by 8 and
    // maps v to [-1, 1); the plain kind scales by 4; the gradient kind keeps it.
    double d = v - std::floor(v + 0.5);
    if (kind == NoiseKind::signed_) {
        d = 8 * d;
        v = 2 * v - 1;
    } else if (kind == NoiseKind::plain) {
        d = 4 * d;
    }
    // Each slope is a draw in [-1, 1) times d.
    for (int k = 0; k < n; ++k) out[k] = (2 * rand48_real_seeded(local) - 1) * d;
    out[n] = v;
}

// The cubic p(t) = A t³ + B t² + s0 t + y0 meets p(0) = y0, p(1) = y1, p'(0) = s0 and p'(1) = s1.
// Example: y0 = 0, y1 = 1, s0 = s1 = 0 give A = -2, B = 3 and p(0.5) = 0.5.
void hermite_step(double* a, const double* b, int k, double t, int n, int mode, int derivative_coordinate) {
    const double s0 = a[k], s1 = b[k], y0 = a[n], y1 = b[n];
    const double A = s0 + s1 + 2 * (y0 - y1);
    const double B = y1 - y0 - s0 - A;
    a[n] = ((A * t + B) * t + s0) * t + y0;
    switch (mode) {
    case 0:
        // Slots from k up are no longer needed in mode 0, so only the lower slopes are blended.
        for (int i = 0; i < k; ++i) a[i] = a[i] + (b[i] - a[i]) * t;
        break;
    case 1:
        // Slot k gets p'(t). The other slots, including the derivatives that earlier axis steps
        // left above k, are interpolated linearly.
        for (int i = 0; i < n; ++i) a[i] = i == k ? (3 * A * t + 2 * B) * t + s0 : a[i] + (b[i] - a[i]) * t;
        break;
    case 2:
        for (int i = 0; i < n; ++i)
            a[i] = i == k && k == derivative_coordinate ? 6 * A * t + 2 * B : a[i] + (b[i] - a[i]) * t;
        break;
    default:
        // Mode 3 zeros the slots below n, while the value slot keeps its interpolation.
        for (int i = 0; i < n; ++i) a[i] = 0.0;
        break;
    }
}

// Divides the point's derivative in `dp` by the node's scale argument: a
// plain number stays a number, a Map becomes a quotient node. False when a
// node could not be made.
static bool apply_scale_factor(MapNode* node, ArgSlot& dp, Interpreter* ip) {
    // Without a scale argument the factor is 1.
    if (node->argc < 2) return true;
    // A constant zero derivative stays zero, whatever the scale.
    if (dp.type != Maptyp && (dp.type == Inttyp ? read_int(dp.value) == 0 : read_real(dp.value) == 0.0)) return true;
    MapNode* scale_map = node->children ? node->children[1].child : nullptr;
    if (!scale_map) {
        const ArgSlot& s = node->args[1];
        double scale = s.type == Inttyp ? read_int(s.value) : read_real(s.value);
        if (scale == 1.0) return true;
        if (dp.type != Maptyp) {
            // Example: dp = 3 with scale 2 becomes 1.5.
            double v = dp.type == Inttyp ? read_int(dp.value) : read_real(dp.value);
            dp.type = static_cast<int16_t>(Realtyp);
            write_real(dp.value, v / scale);
            return true;
        }
        alignas(8) unsigned char buffers[2][8];
        ArgSlot operands[2] = {{dp.type, buffers[0]}, {static_cast<int16_t>(Realtyp), buffers[1]}};
        std::memcpy(buffers[0], dp.value, 8);
        write_real(buffers[1], scale);
        // A Map derivative becomes a quotient node, and success means dp now holds a Map.
        make_real_node(RealNode::quotient, operands, &dp, ip);
        return dp.type == Maptyp;
    }
    // A scale given by a Map: the factor at the point where it is read.
    alignas(8) unsigned char buffers[2][8];
    ArgSlot operands[2] = {{dp.type, buffers[0]}, {static_cast<int16_t>(Maptyp), buffers[1]}};
    std::memcpy(buffers[0], dp.value, 8);
    retain_map_node(scale_map);
    store_map_value(buffers[1], scale_map);
    make_real_node(RealNode::quotient, operands, &dp, ip);
    return dp.type == Maptyp;
}

// Writes d(noise)/d(component) into slots[0]: a clone one order higher, times the point's
// derivative over the scale.
void noise_derivative_rule(MapNode* node, int bit, int component, int, ArgSlot* slots, Interpreter* ip) {
    auto set_real = [](ArgSlot& s, double v) {
        s.type = static_cast<int16_t>(Realtyp);
        write_real(s.value, v);
    };
    // Without a Map point the noise does not vary, so the derivative is 0.
    MapNode* point = node && node->argc > 0 && node->children ? node->children[0].child : nullptr;
    if (!point) {
        set_real(slots[0], 0.0);
        return;
    }
    // A copy that shares the children, with its own state one order higher.
    MapNode* copy = clone_map_node(node, ip);
    if (!copy) {
        set_real(slots[0], 0.0);
        return;
    }
    // The copy shares each child Map and argument value with node, so each one gets a further
    // reference for the copy to hold.
    for (int i = 0; i < copy->argc; ++i) {
        if (copy->children[i].child)
            retain_map_node(copy->children[i].child);
        else
            retain_value(copy->args[i].type, copy->args[i].value);
    }
    int32_t *order = nullptr, *coordinate = nullptr;
    int new_order = 1;
    if (state_order(copy, &order, &coordinate)) {
        // The order rises by one and stops at 3: 2 gives 3, and 3 stays 3, the mode that yields
        // zeros.
        new_order = *order + 1 < 3 ? *order + 1 : 3;
        *order = new_order;
        *coordinate = component;
    }
    copy->result_type = static_cast<int16_t>(Realtyp);
    // Example: noise10 differentiated along component 1 becomes "noise21". Without a noise state,
    // new_order stays 1.
    std::snprintf(copy->display_name, sizeof copy->display_name, "noise%d%d", new_order, component);

    // The point's derivative along this axis, for the value component of
    // that same axis.
    if (point->derivative_rule && (point->dependency_flags & bit))
        point->derivative_rule(point, bit, component, component, slots, ip);
    else
        set_real(slots[0], 0.0);
    // The noise reads the point divided by its scale S, so each derivative
    // along the point carries a factor 1 / S (1 / S² at the second order,
    // as the rule is applied once per order).
    if (!apply_scale_factor(node, slots[0], ip)) {
        release_map_node(copy);
        set_real(slots[0], 0.0);
        return;
    }
    // A constant derivative of 0 gives 0, and of 1 gives the copy alone; anything else becomes a
    // product node.
    if (slots[0].type != Maptyp) {
        double dp = slots[0].type == Inttyp ? read_int(slots[0].value) : read_real(slots[0].value);
        if (dp == 0.0) {
            release_map_node(copy);
            set_real(slots[0], 0.0);
            return;
        }
        if (dp == 1.0) {
            slots[0].type = static_cast<int16_t>(Maptyp);
            store_map_value(slots[0].value, copy);
            return;
        }
    }
    // dp and the copy become the two operands of a product node.
    alignas(8) unsigned char buffers[2][8];
    ArgSlot operands[2] = {{slots[0].type, buffers[0]}, {static_cast<int16_t>(Maptyp), buffers[1]}};
    std::memcpy(buffers[0], slots[0].value, 8);
    store_map_value(buffers[1], copy);
    make_real_node(RealNode::product, operands, &slots[0], ip);
}

void register_noise_functions() {
    // lattice_record reads the permutation, so it is filled before any row is defined.
    init_noise_permutation();
    init_noisound_tables();
    define_noise_rows<3>(Real3typ);
    define_noise_rows<2>(Real2typ);
    define_noise_rows<1>(Realtyp);
    const int M = Maptyp, I = Inttyp, R2 = Real2typ, R3 = Real3typ;
    // Both noisound forms are Map-valued. The 2D form takes an optional seed and w; the 3D form
    // takes an optional seed.
    define_function("noisound", M, 3, 5, {R2, R2, R2, I, I}, noisound_builtin<2>, nullptr);
    define_function("noisound", M, 3, 4, {R3, R3, R3, I}, noisound_builtin<3>, nullptr);
}
