// Random point sets distributed by a density Map.
#include "maps/random_point_sets.h"

#include <cmath>
#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/rand48.h"
#include "core/type_indices.h"

namespace {

// D is 1, 2 or 3 in every instantiation here; other values fall through to the 3D counts.
constexpr int pow3(int d) { return d == 1 ? 3 : d == 2 ? 9 : 27; }
constexpr int pow5(int d) { return d == 1 ? 5 : d == 2 ? 25 : 125; }

// An axis-aligned box: `corner` is its lower corner on each axis and `size` its extent, never
// negative once region_of has made it.
template <int D>
struct Cell {
    double corner[D];
    double size[D];
};

// One call's state: the Map, the list being built, the threshold of the
// next point and the seed of every position and gap.
template <int D>
struct Sampler {
    MapNode* rho;
    MapVisitor visitor{};
    Interpreter* ip;
    // The points in emission order; `tail` makes each append constant time.
    ListCell* head = nullptr;
    ListCell* tail = nullptr;
    // The running integral at which the next point is placed; each point moves it on by an
    // exponential step of mean 1.
    double threshold = 0.0;
    Rand48Seed seed{};
    bool failed = false;  // a non-finite estimate, or an error raised

    // rho at one point; the coordinate stays set afterwards.
    double sample(const double* x) {
        // Only the coordinate of this dimension is set in MapDomain. When eval_map_if_needed
        // returns 0, q holds no value yet, so the evaluator runs and its result buffer is copied
        // out.
        if (D == 1) {
            MapDomain.time = x[0];
        } else if (D == 2) {
            MapDomain.position2.x = x[0];
            MapDomain.position2.y = x[1];
        } else {
            MapDomain.position3.x = x[0];
            MapDomain.position3.y = x[1];
            MapDomain.position3.z = x[2];
        }
        double q = 0.0;
        if (eval_map_if_needed(rho, reinterpret_cast<unsigned char*>(&q), &visitor, ip) == 0) {
            run_map_evaluator(rho, &visitor, ip);
            std::memcpy(&q, rho->result_buffer, sizeof q);
        }
        return q;
    }

    double volume(const Cell<D>& c) const {
        double v = 1.0;
        for (int k = 0; k < D; ++k) v *= c.size[k];
        return v;
    }

    // Simpson's rule over 3^D samples taken from a grid of `stride` points a
    // row, starting at `origin`, every `step` points.
    double simpson(const Cell<D>& c, const double* grid, int stride, int origin, int step) const {
        static const double w[3] = {1, 4, 1};
        double sum = 0.0;
        // Each i is read as D base-3 digits, the last axis lowest. Each digit picks a weight of 1,
        // 4 or 1 and moves `offset` by digit x step points along its axis, whose points lie
        // stride^(D-1-k) apart. For D = 1 and step 1 this gives size x (f0 + 4 f1 + f2) / 6.
        for (int i = 0; i < pow3(D); ++i) {
            int rest = i, offset = 0, scale = 1;
            double weight = 1.0;
            for (int k = D - 1; k >= 0; --k) {
                int digit = rest % 3;
                rest /= 3;
                weight *= w[digit];
                offset += digit * step * scale;
                scale *= stride;
            }
            sum += weight * grid[origin + offset];
        }
        // 6^D, since the weights along each axis sum to 6.
        double divisor = D == 1 ? 6.0 : D == 2 ? 36.0 : 216.0;
        return volume(c) * sum / divisor;
    }

    void emit(const Cell<D>& c) {
        double x[D];
        // A point uniform over the cell.
        for (int k = 0; k < D; ++k) x[k] = c.corner[k] + rand48_real_seeded(seed) * c.size[k];
        unsigned char value[32] = {};
        if (D == 1) {
            std::memcpy(value, x, sizeof(double));
        } else {
            std::memcpy(value, x, sizeof x);  // the unit byte after them stays 0
        }
        // After one failed allocation no more cells are made, yet the threshold below still
        // advances, so the loops calling emit still end.
        if (!failed_cell) {
            const int type = D == 1 ? Realtyp : D == 2 ? Real2typ : Real3typ;
            ListCell* cell = new_list_cell(type, value, nullptr, ip);
            if (!cell) {
                failed_cell = true;  // error 241 is raised; the list ends here
            } else {
                if (tail)
                    tail->next = cell;
                else
                    head = cell;
                tail = cell;
            }
        }
        threshold += -std::log(1.0 - rand48_real_seeded(seed));
    }
    bool failed_cell = false;

    // The sub-cell b (bit k of b: the upper half along axis k, the last
    // axis fastest).
    Cell<D> sub_cell(const Cell<D>& c, int b) const {
        Cell<D> s;
        for (int k = 0; k < D; ++k) {
            // Axis 0 takes the highest bit: for D = 2, b = 1 is the lower half in x and the upper
            // in y.
            int bit = (b >> (D - 1 - k)) & 1;
            s.size[k] = c.size[k] / 2;
            s.corner[k] = c.corner[k] + bit * s.size[k];
        }
        return s;
    }

    // Offset in the 5^D grid of sub-cell b's first point.
    static int sub_origin(int b) {
        int offset = 0;
        // Each axis adds 0 or 2 (the grid's middle point) in base 5: for D = 2, b = 3 gives 2 x 5
        // + 2 = 12, the grid's centre.
        for (int k = 0; k < D; ++k) offset = offset * 5 + 2 * ((b >> (D - 1 - k)) & 1);
        return offset;
    }

    void non_finite() {
        // Error 429 is raised once, and not over an error already pending.
        if (!failed && !error_pending(ip)) report_error(ip, 429);
        failed = true;
    }

    // The 3^D samples of sub-cell b out of the 5^D grid.
    static void sub_samples(const double* grid, int b, double* out) {
        int origin = sub_origin(b);
        for (int i = 0; i < pow3(D); ++i) {
            int rest = i, offset = 0, scale = 1;
            for (int k = D - 1; k >= 0; --k) {
                // Step 1 in rows of 5 points: these become `known` for the sub-cell's own refine.
                offset += (rest % 3) * scale;
                rest /= 3;
                scale *= 5;
            }
            out[i] = grid[origin + offset];
        }
    }

    // Returns the integral of the cell (check mode).
    double refine(const Cell<D>& c, double c0, double S, const double* known, bool emit_mode, int depth) {
        // Builds a 5^D grid at quarter steps, estimates each of the 2^D halves, then either
        // recurses to check them or walks the threshold through them.
        if (failed) return 0.0;
        double grid[pow5(D)];
        for (int i = 0; i < pow5(D); ++i) {
            int rest = i, even = 1, k3 = 0, scale3 = 1;
            double x[D];
            for (int k = D - 1; k >= 0; --k) {
                int digit = rest % 5;
                rest /= 5;
                x[k] = c.corner[k] + c.size[k] * (digit * 0.25);
                // A point whose every digit is even lies on the half-step grid of `known`, where
                // its digit is digit / 2. It is reused, not sampled again: for D = 1, 3 of the 5
                // points are known and 2 are sampled.
                if (digit % 2) even = 0;
                k3 += (digit / 2) * scale3;
                scale3 *= 3;
            }
            grid[i] = even ? known[k3] : sample(x);
        }
        constexpr int kSubs = 1 << D;
        double s[kSubs];
        double sum = 0.0;
        for (int b = 0; b < kSubs; ++b) {
            s[b] = simpson(sub_cell(c, b), grid, 5, sub_origin(b), 1);
            if (!std::isfinite(s[b])) {
                non_finite();
                return 0.0;
            }
            sum += s[b];
        }
        // An error raised while the Map was evaluated stops the whole call.
        if (error_pending(ip)) {
            failed = true;
            return 0.0;
        }
        const bool deepest = depth >= kDensityMaxDepth;
        double sub_known[pow3(D)];
        if (!emit_mode) {
            // Not converged: each half is checked on its own, starting from the running integral
            // so far, and the sum of their refined integrals replaces S.
            if (std::fabs(sum - S) > 0.05 && !deepest) {
                double acc = 0.0;
                for (int b = 0; b < kSubs && !failed; ++b) {
                    sub_samples(grid, b, sub_known);
                    acc += refine(sub_cell(c, b), c0 + acc, s[b], sub_known, false, depth + 1);
                }
                return acc;
            }
            // Converged: ends[b] is the running integral at the end of sub-cell b, and each
            // threshold below the last end goes to the first sub-cell ending past it. Example: c0
            // = 2, s = {0.3, 0.5}, threshold 2.4 gives ends = {2.3, 2.8}, so sub-cell 1 is refined
            // from 2.3.
            double ends[kSubs];
            double running = c0;
            for (int b = 0; b < kSubs; ++b) ends[b] = running = running + s[b];
            int next = 0;
            while (!failed && threshold < ends[kSubs - 1]) {
                int b = next;
                while (b < kSubs && !(ends[b] > threshold)) ++b;
                if (b >= kSubs) break;
                sub_samples(grid, b, sub_known);
                const double start = b == 0 ? c0 : ends[b - 1];
                if (deepest)
                    emit_uniform(sub_cell(c, b), ends[b]);
                else
                    refine(sub_cell(c, b), start, s[b], sub_known, true, depth + 1);
                next = b + 1;
            }
            // The finer estimate, so the parent's running integral matches the ends the points
            // were placed against.
            return sum;
        }
        // Emit mode: the threshold lies inside this cell.
        int b = 0;
        double running = c0;
        while (!failed && threshold < c0 + S) {
            double start = running;
            while (b < kSubs) {
                start = running;
                running = running + s[b];
                if (running > threshold) break;
                ++b;
            }
            // b stays at kSubs, so points keep landing in the last sub-cell until the threshold
            // passes c0 + S.
            if (b >= kSubs) {
                // The sub-cell estimates add up to less than the cell's.
                emit(sub_cell(c, kSubs - 1));
                continue;
            }
            // A sub-cell whose estimate is below 0.1 gets its points uniformly instead of being
            // refined further.
            if (s[b] < 0.1 || deepest) {
                emit_uniform(sub_cell(c, b), running);
            } else {
                sub_samples(grid, b, sub_known);
                refine(sub_cell(c, b), start, s[b], sub_known, true, depth + 1);
            }
            ++b;
        }
        // The estimate the caller already counted; emit-mode callers ignore it.
        return S;
    }

    // Treats the density as flat in c: points uniform over it until the threshold reaches `end`,
    // the running integral at c's end.
    void emit_uniform(const Cell<D>& c, double end) {
        while (!failed && threshold < end) emit(c);
    }

    void start(const Cell<D>& region) {
        // The region's 3^D samples at half steps form the first `known` grid; refining then starts
        // from a running integral of 0.
        double known[pow3(D)];
        for (int i = 0; i < pow3(D); ++i) {
            int rest = i;
            double x[D];
            for (int k = D - 1; k >= 0; --k) {
                x[k] = region.corner[k] + region.size[k] * ((rest % 3) * 0.5);
                rest /= 3;
            }
            known[i] = sample(x);
        }
        double S = simpson(region, known, 3, 0, 1);
        if (!std::isfinite(S)) {
            non_finite();
            return;
        }
        refine(region, 0.0, S, known, false, 0);
    }
};

// Corner and extent of a region; a negative extent is made positive and
// the corner moved by it.
template <int D>
Cell<D> region_of(const double* corner, const double* extent) {
    Cell<D> c;
    for (int k = 0; k < D; ++k) {
        c.corner[k] = corner[k];
        c.size[k] = extent[k];
        // Example: corner 2 with extent -3 gives corner -1 and size 3.
        if (c.size[k] < 0) {
            c.corner[k] += c.size[k];
            c.size[k] = -c.size[k];
        }
    }
    return c;
}

template <int D>
void density_call(ArgSlot* args, Interpreter* ip) {
    MapNode* rho = map_node_of(args[0].value);
    Cell<D> region;
    if (D == 1) {
        // For an interval, x is its start and y its extent.
        Real2 r = load_arg<Real2>(args[1]);
        region = region_of<D>(&r.x, &r.y);
    } else if (D == 2) {
        Reall2 r = load_arg<Reall2>(args[1]);
        region = region_of<D>(r.base, r.dir);
    } else {
        Reall3 r = load_arg<Reall3>(args[1]);
        region = region_of<D>(r.base, r.dir);
    }
    // A missing Map, or one not of Real values, raises error 228.
    if (!rho || rho->result_type != Realtyp) {
        release_map_node(rho);
        report_error(ip, 228);
        return;
    }
    const int32_t bit = D == 1 ? DEP_TIME : D == 2 ? DEP_POSITION2 : DEP_POSITION3;
    // A rho that does not depend on this dimension's coordinate gives the empty list.
    if (!(rho->dependency_flags & bit)) {
        release_map_node(rho);
        push_list(ip, nullptr);
        return;
    }
    Sampler<D> s;
    s.rho = rho;
    s.ip = ip;
    visit_map_roots(&rho, 1, bit, &s.visitor, ip);
    // One draw of the shared generator; the points come from a copy of
    // the seed that follows it.
    uint64_t x = rand48_step_shared(startrand_seed, &s.seed);
    // The first threshold is an exponential step from 0, like each later step in emit.
    double u = static_cast<double>(x) / 281474976710656.0;
    s.threshold = -std::log(1.0 - u);
    s.start(region);
    release_map_node(rho);
    // On any failure the list built so far is freed and nothing is pushed.
    if (s.failed || s.failed_cell || error_pending(ip)) {
        release_cell(s.head);
        return;
    }
    push_list(ip, s.head);
}

ZQ_HANDLER(density3) { density_call<3>(args, ip); }
ZQ_HANDLER(density2) { density_call<2>(args, ip); }
ZQ_HANDLER(density1) { density_call<1>(args, ip); }

}  // namespace

void register_density_functions() {
    const int M = Maptyp;
    // The overloads are told apart by the region's type: Reall3 is a 3D box, Reall2 a 2D one, and
    // Real2 a time interval.
    define_function("density", Listtyp, 2, 2, {M, Reall3typ}, density3, nullptr, TAG_NO_LIFT);
    define_function("density", Listtyp, 2, 2, {M, Reall2typ}, density2, nullptr, TAG_NO_LIFT);
    define_function("density", Listtyp, 2, 2, {M, Real2typ}, density1, nullptr, TAG_NO_LIFT);
}
