// Sound synthesis (see synthesis.h).
#include "sound/synthesis.h"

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
#include "core/typetable.h"
#include "maps/coordinate_maps.h"
#include "sound/sound_maps.h"

float sine_table[kSineTableSize + 1];

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The largest delay ring: a delay of more than about 3 hours at 44100
// samples per second is refused rather than tried.
constexpr int64_t kMaxDelayRing = int64_t{1} << 29;

struct PhaseBlock {
    double phase;
};
struct NoiseBlock {
    Rand48Seed seed;
};
struct CycloBlock {
    Rand48Seed current, saved;
    int32_t c1, c2;
    double ramp;
    double previous;  // the Map's previous value
    // vocyclo only
    int32_t k, burst, active;
    double phase;
    double value;
};
struct VosimBlock {
    int32_t pulse;
    double pulse_phase, period_phase;
    double second;  // vono: the shape's second coordinate
};
struct DelayBlock {
    double* ring;
    int32_t capacity;
    int32_t write;
    double lowest;
    int32_t last_written;
};
struct SampleBlock {
    int32_t index;
    double position;
};

template <typename B>
B* block(MapNode* node) {
    return reinterpret_cast<B*>(node->private_block);
}

double arg_real(const ArgSlot* args, int argc, int j, double fallback) {
    return j < argc ? read_real(args[j].value) : fallback;
}

// One step of a phase in periods: advanced by f / R and kept in [0, 1).
double advance_phase(double phase, double f) {
    phase += f / sound_rate;
    return phase - std::floor(phase);
}

// A raised-cosine bump over one period, with the phase in periods: 0 at phase 0 and 1, and 1 at
// phase 0.5.
double raised_cosine(double phase) { return 0.5 + 0.5 * std::cos(kTwoPi * (phase - 0.5)); }

void push_map(Interpreter* ip, MapNode* node) {
    unsigned char value[8];
    store_map_value(value, node);
    push_value(ip, Maptyp, value);
}

void release_args(int argc, ArgSlot* args) {
    for (int j = 0; j < argc; ++j) release_value(args[j].type, args[j].value);
}

// A generator node over the call's arguments (their references pass in) with
// a zeroed private block of `size` bytes; null when it cannot be made (the
// arguments are released then).
MapNode* make_generator(int argc, ArgSlot* args, int size, BuiltinFn evaluator, const char* name,
                        Interpreter* ip) {
    // The private block comes back zeroed, so every block field below starts at 0 unless the
    // constructor sets it.
    MapNode* node = make_map(Realtyp, argc, args, size, evaluator, ip, nullptr, name, 0);
    if (!node) {
        release_args(argc, args);
        return nullptr;
    }
    // The block changes on each call, so the node is flagged as depending on the sample index.
    node->dependency_flags |= DEP_SAMPLE;
    return node;
}

void seed_from_global(Rand48Seed& current, Rand48Seed& saved) {
    // The shared generator is drawn from once before startrand_seed is copied; current and saved
    // start equal, so the first pattern begins at that seed.
    rand48_int32();
    current = startrand_seed;
    saved = startrand_seed;
}

// The cyclo step: counts the pattern down, restarts it or begins a new one,
// draws the next value v from the current seed (moving from y by `amount`).
double cyclo_step(CycloBlock* b, int32_t L, int32_t M, int32_t P, double amount, double y) {
    // c1 counts the draws left in the current run, and c2 the runs left in the pattern; a zeroed
    // block starts a pattern at once.
    b->c1 -= 1;
    if (b->c1 <= 0) {
        // A pattern is P runs of L draws that all replay the same sequence from saved, then one
        // run of M draws from saved again; the next pattern saves the seed where that run stopped.
        if (b->c2 <= 0) {
            b->c1 = L;
            b->saved = b->current;
            b->c2 = P + 1;
        }
        b->c2 -= 1;
        b->c1 = b->c2 > 0 ? L : M;
        b->current = b->saved;
    }
    double r = rand48_real_seeded(b->current);
    // 2r - 1 centres the draw on zero, and amount blends it with y: 1 gives the draw, 0 keeps y.
    // For example, y = 0.2, 2r - 1 = 0.6 and amount 0.5 give 0.4.
    return (2 * r - 1 - y) * amount + y;
}

void free_delay_ring(MapNode* node) {
    DelayBlock* b = block<DelayBlock>(node);
    if (b) {
        std::free(b->ring);
        b->ring = nullptr;
    }
}

// Doubles the ring, keeping the stored samples in order: the part after the
// write index moves to the end of the new ring.
bool grow_ring(DelayBlock* b) {
    int64_t cap = b->capacity;
    // Refused, without touching the ring, when the doubled size would pass kMaxDelayRing; the
    // caller then reports the error.
    if (2 * cap > kMaxDelayRing) return false;
    double* ring = static_cast<double*>(std::calloc(static_cast<size_t>(2 * cap), sizeof(double)));
    if (!ring) return false;
    int64_t w = b->write;
    std::memcpy(ring, b->ring, static_cast<size_t>(w + 1) * sizeof(double));
    int64_t tail = cap - w - 1;
    // Samples after w are the oldest, so they go to the end, where reading back from w wraps onto
    // them. For cap 4 and w 1, [a b c d] becomes [a b 0 0 0 0 c d].
    std::memcpy(ring + 2 * cap - tail, b->ring + w + 1, static_cast<size_t>(tail) * sizeof(double));
    std::free(b->ring);
    b->ring = ring;
    b->capacity = static_cast<int32_t>(2 * cap);
    // After a doubling, lowest is the smallest frequency whose period, with 1% spare, fits the new
    // ring.
    b->lowest = 1.01 * sound_rate / b->capacity;
    return true;
}

double loaded_sample(const SoundFile* s, int64_t k) {
    // Reads channel 0 only, with 0 outside the frames or when nothing is loaded; interpolation can
    // therefore step one frame past either end.
    if (k < 0 || k >= s->frames || !s->channel_buffers) return 0.0;
    return s->channel_buffers[0][k];
}

}  // namespace

// ---- the sine table ---------------------------------------------------------------------

void fill_sine_table() {
    // The angle is accumulated by repeated addition; only the first quarter wave is computed, and
    // the other three quarters are mirrored from it.
    const float step = 0.0030679617f;
    float angle = 0.0f;
    sine_table[0] = 0.0f;
    // The quarter points are set exactly rather than taken from the accumulated angle.
    sine_table[512] = 1.0f;
    sine_table[1024] = 0.0f;
    sine_table[1536] = -1.0f;
    for (int k = 1; k < 512; ++k) {
        angle += step;
        float v = std::sin(angle);
        sine_table[k] = v;
        sine_table[1024 - k] = v;
        sine_table[1024 + k] = -v;
        sine_table[2048 - k] = -v;
    }
    sine_table[2048] = 0.0f;
}

double table_sine(double p) {
    // The phase is in periods; only its fraction is used, scaled to table entries and interpolated
    // linearly between neighbours.
    if (!std::isfinite(p)) return std::nan("");
    double x = (p - std::floor(p)) * kSineTableSize;
    double i = std::floor(x);
    double t = x - i;
    int k = static_cast<int>(i);
    // A phase just below a whole number can scale to exactly the table size, so the last entry is
    // returned instead of reading past it.
    if (k >= kSineTableSize) return sine_table[kSineTableSize];  // the phase rounded up to 1
    return sine_table[k] * (1 - t) + sine_table[k + 1] * t;
}

void tabsin_builtin(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double f = read_real(args[0].value);
    // There is no state: the phase is the sample index times f / R, so the value follows the
    // sample index directly.
    deliver_real(ip, result, table_sine(MapDomain.sample_index * f / sound_rate));
}

// ---- evaluators -------------------------------------------------------------------------------

void eval_fsin(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    PhaseBlock* b = block<PhaseBlock>(node);
    b->phase = advance_phase(b->phase, read_real(args[0].value));
    write_real(result, std::sin(kTwoPi * b->phase));
}

void eval_saw2(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    PhaseBlock* b = block<PhaseBlock>(node);
    double w = read_real(args[1].value);
    // Only the fraction of w is used. The wave rises from -1 to 1 over [0, w) and falls back over
    // [w, 1); with w = 0.25, phases 0.125 and 0.625 both give 0.
    w -= std::floor(w);
    b->phase = advance_phase(b->phase, read_real(args[0].value));
    double p = b->phase;
    write_real(result, w > p ? 2 * p / w - 1 : 2 * (1 - (p - w) / (1 - w)) - 1);
}

void eval_wnoise(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    write_real(result, rand48_real_seeded(block<NoiseBlock>(node)->seed));
}

void eval_cyclo(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    CycloBlock* b = block<CycloBlock>(node);
    int32_t p = read_int(args[0].value);
    if (p < 1) p = 1;
    bool smooth = argc > 4 && read_bool(args[4].value);
    double amount = arg_real(args, argc, 5, 1.0);
    double y = b->previous;
    double value = y;
    // A new target is drawn every p samples; between draws the value holds, or ramps when smooth.
    if (MapDomain.sample_index % p == 0) {
        double v = cyclo_step(b, read_int(args[1].value), read_int(args[2].value), read_int(args[3].value), amount, y);
        if (smooth)
            b->ramp = (v - y) / p;
        else
            value = v;
    }
    if (smooth) value = y + b->ramp;
    b->previous = value;
    write_real(result, value);
}

void eval_vocyclo(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    CycloBlock* b = block<CycloBlock>(node);
    double f = read_real(args[0].value);
    int32_t p = read_int(args[1].value);
    if (p < 1) p = 1;
    int32_t L = read_int(args[2].value);
    bool smooth = argc > 5 && read_bool(args[5].value);
    double amount = arg_real(args, argc, 6, 1.0);
    double value = 0.0;
    // The burst is counted down before it is tested, so a burst of L*p leaves L*p - 1 active
    // samples before output falls to 0.
    if (b->active && --b->burst > 0) {
        b->k += 1;
        if (b->k % p == 0) {
            double y = b->value;
            double v = cyclo_step(b, L, read_int(args[3].value), read_int(args[4].value), amount, y);
            if (smooth) {
                b->ramp = (v - y) / p;
                b->value = y + b->ramp;
            } else {
                b->value = v;
            }
        } else if (smooth) {
            b->value += b->ramp;
        }
        value = b->value;
    } else {
        b->active = 0;
        // Clearing the value makes each burst's first ramp start from 0.
        b->value = 0.0;
    }
    b->phase += f / sound_rate;
    // Each completed period of f starts a burst of L*p samples, clamped to the int32 range because
    // the product is taken in 64 bits.
    if (b->phase >= 1.0) {
        b->phase -= std::floor(b->phase);
        b->active = 1;
        int64_t burst = int64_t{L} * p;
        b->burst = burst > 0x7FFFFFFF ? 0x7FFFFFFF : burst < 0 ? 0 : static_cast<int32_t>(burst);
    }
    write_real(result, value);
}

namespace {

// The VOSIM envelope of one sample: the pulse runs on or ends, and a period
// that completes starts a new pulse when none runs.
double vosim_step(VosimBlock* b, double f, double g) {
    double value = 0.0;
    // A running pulse advances at g; on passing 1 it ends, and that sample is 0.
    if (b->pulse) {
        b->pulse_phase += g / sound_rate;
        if (b->pulse_phase >= 1.0) {
            b->pulse = 0;
            b->pulse_phase = 0.0;
        } else {
            value = raised_cosine(b->pulse_phase);
        }
    }
    b->period_phase += f / sound_rate;
    if (b->period_phase >= 1.0) {
        b->period_phase -= std::floor(b->period_phase);
        // A period that completes while a pulse is still running, as when g < f, starts no pulse.
        if (!b->pulse) {
            // The period's leftover fraction is rescaled to the pulse rate, so the pulse starts at
            // the right sub-sample offset: with f 100, g 400 and a leftover of 0.001, the pulse
            // begins at 0.004.
            b->pulse_phase = b->period_phase * g / f;
            value = raised_cosine(b->pulse_phase);
            b->pulse = 1;
        }
    }
    return value;
}

}  // namespace

void eval_vosim(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    write_real(result, vosim_step(block<VosimBlock>(node), read_real(args[0].value), read_real(args[1].value)));
}

void eval_vono(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip) {
    VosimBlock* b = block<VosimBlock>(node);
    double g = read_real(args[1].value);
    double h = read_real(args[2].value);
    double e = vosim_step(b, read_real(args[0].value), g);
    // The shape's second coordinate accumulates args[3] / R on every sample, whether or not a
    // pulse runs.
    b->second += read_real(args[3].value) / sound_rate;
    double value = 0.0;
    if (b->pulse) {
        // The shape child is marked skip by mark_shape_skip, so it is evaluated here, at a
        // position of its own, only while a pulse runs; without a child, args[4] holds a plain
        // value.
        MapNode* shape = node->children[4].child;
        double s;
        if (shape) {
            Real2 saved = MapDomain.position2;
            Real2 at = saved;
            // Across a pulse, x runs from -h/g to h/g.
            at.x = (b->pulse_phase - 0.5) * 2 * h / g;
            at.y = b->second;
            at.unit = 0;
            // Position2 and the visitor mask are set only around this evaluation and then
            // restored, so the rest of the evaluation sees the caller's position.
            MapDomain.position2 = at;
            int32_t mask = visitor ? visitor->mask : 0;
            if (visitor) visitor->mask |= DEP_POSITION2;
            eval_map_node(shape, args[4].value, visitor, ip);
            if (visitor) visitor->mask = mask;
            MapDomain.position2 = saved;
        }
        s = read_real(args[4].value);
        value = e * s;
    }
    write_real(result, value);
}

void eval_delay(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    DelayBlock* b = block<DelayBlock>(node);
    double x = read_real(args[0].value);
    double f = read_real(args[1].value);
    const double R = sound_rate;
    bool usable = std::isfinite(f) && f > 0.0;
    // D is the delay in samples, one period of f; the ring needs floor(D) + 2 entries, covering
    // the newest sample and floor(D) + 1 before it.
    double D = usable ? R / f : 0.0;
    if (usable) {
        double need = std::floor(D) + 2;
        // A ring too large to be had is refused before any growing.
        bool fits = need <= kMaxDelayRing && (b->lowest <= f || 1.01 * R / f <= kMaxDelayRing);
        while (b->lowest > f || b->capacity < need) {
            if (!fits || !grow_ring(b)) {
                // No ring for this delay: the sample is silent, and a render
                // stops with the error.
                if (ip && !error_pending(ip)) report_error(ip, 266);
                usable = false;
                break;
            }
        }
    }
    int32_t s = MapDomain.sample_index;
    // The ring advances once per sample index, so evaluating the node again within one sample does
    // not push the input twice.
    if (s != b->last_written) {
        b->write = (b->write + 1) % b->capacity;
        b->ring[b->write] = x;
        b->last_written = s;
    }
    double value = 0.0;
    if (usable) {
        int64_t back = static_cast<int64_t>(std::floor(D));
        int64_t j = b->write - back;
        if (j < 0) j += b->capacity;
        int64_t j1 = j - 1;
        if (j1 < 0) j1 += b->capacity;
        double fr = D - std::floor(D);
        // Interpolation runs between floor(D) and floor(D) + 1 samples back: for D = 2.25 the
        // result is 0.75 of ring[w-2] plus 0.25 of ring[w-3].
        value = (1 - fr) * b->ring[j] + fr * b->ring[j1];
    }
    write_real(result, value);
}

void eval_sample(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    SampleBlock* b = block<SampleBlock>(node);
    int32_t i = read_int(args[0].value);
    // A Map index is checked here on every sample, since its value can change; any index below
    // sound_font_count names an entry already in place.
    if (i < 0 || i >= sound_font_count || sound_font_table[i]->base_frequency == 0.0) {
        write_real(result, 0.0);
        return;
    }
    const SoundFile* S = sound_font_table[i];
    // The position moves in file frames. At the base frequency and equal rates it advances 1 per
    // sample; 880 Hz against a base of 440 with a 22050 file at 44100 also gives 1.
    b->position += read_real(args[1].value) * S->rate / (sound_rate * S->base_frequency);
    double fl = std::floor(b->position);
    // Out-of-range or NaN positions are silent rather than converted to int64.
    if (!(fl > -9.0e18 && fl < 9.0e18)) {
        write_real(result, 0.0);
        return;
    }
    int64_t c = static_cast<int64_t>(fl);
    bool loop = S->has_loop && S->loop_end > S->loop_start;
    if (loop && c >= S->loop_end) {
        int64_t start = S->loop_start, length = static_cast<int64_t>(S->loop_end) - S->loop_start;
        // Past loop_end the frame wraps into [loop_start, loop_end): with start 100, end 200 and c
        // 250, the frame is 150. The position itself is never wrapped.
        c = start + (c - start) % length;
    } else if (!loop && c >= S->frames - 1) {
        write_real(result, 0.0);
        return;
    }
    double fr = b->position - fl;
    // Samples are divided by 32768, the 16-bit scale.
    write_real(result, (loaded_sample(S, c) * (1 - fr) + loaded_sample(S, c + 1) * fr) / 32768);
}

void mark_shape_skip(MapNode* node) {
    if (node && node->argc > 4) node->children[4].skip = 1;
}

// ---- constructors ---------------------------------------------------------------------------------

namespace {

#define SYNTH_BUILTIN(name)                                                                     \
    void name([[maybe_unused]] int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, \
              Interpreter* ip)

SYNTH_BUILTIN(fsin_builtin) {
    if (MapNode* n = make_generator(argc, args, sizeof(PhaseBlock), eval_fsin, "fsin", ip)) push_map(ip, n);
}
SYNTH_BUILTIN(saw_builtin) {
    if (MapNode* n = make_generator(argc, args, sizeof(PhaseBlock), eval_fsin, "saw", ip)) push_map(ip, n);
}
SYNTH_BUILTIN(saw2_builtin) {
    if (MapNode* n = make_generator(argc, args, sizeof(PhaseBlock), eval_saw2, "saw", ip)) push_map(ip, n);
}
SYNTH_BUILTIN(wnoise_builtin) {
    // No arguments are taken, and each wnoise map starts from the same fixed seed, so every one
    // yields the same sequence.
    MapNode* n = make_generator(0, args, sizeof(NoiseBlock), eval_wnoise, "wnoise", ip);
    if (!n) return;
    block<NoiseBlock>(n)->seed = Rand48Seed{{123, 456, 789}};
    push_map(ip, n);
}
SYNTH_BUILTIN(cyclo_builtin) {
    MapNode* n = make_generator(argc, args, sizeof(CycloBlock), eval_cyclo, "cyclo", ip);
    if (!n) return;
    CycloBlock* b = block<CycloBlock>(n);
    seed_from_global(b->current, b->saved);
    push_map(ip, n);
}
SYNTH_BUILTIN(vocyclo_builtin) {
    MapNode* n = make_generator(argc, args, sizeof(CycloBlock), eval_vocyclo, "vocyclo", ip);
    if (!n) return;
    CycloBlock* b = block<CycloBlock>(n);
    seed_from_global(b->current, b->saved);
    push_map(ip, n);
}
SYNTH_BUILTIN(vosim_builtin) {
    if (MapNode* n = make_generator(argc, args, sizeof(VosimBlock), eval_vosim, "vosim", ip)) push_map(ip, n);
}
SYNTH_BUILTIN(vono_builtin) {
    if (MapNode* n = make_generator(argc, args, sizeof(VosimBlock), eval_vono, "vono", ip)) {
        mark_shape_skip(n);
        push_map(ip, n);
    }
}

SYNTH_BUILTIN(delay_builtin) {
    // The starting ring: two periods of a Map's first frequency (it may
    // fall to about half of it before the ring grows), or one period of a
    // plain one; two samples when the frequency is not usable.
    double f0;
    bool is_map = args[1].type == Maptyp;
    if (is_map) {
        unsigned char value[8];
        // A Map frequency is evaluated once here to size the starting ring.
        eval_map(map_node_of(args[1].value), value, ip);
        f0 = read_real(value);
    } else {
        f0 = read_real(args[1].value);
    }
    const double R = sound_rate;
    double capacity = 2.0, lowest = 0.0;
    if (std::isfinite(f0) && f0 > 0.0) {
        // With R 44100 and f0 441, a Map frequency gets 200 entries and lowest 222.705, and a
        // plain one gets 101.
        capacity = is_map ? std::trunc(2 * R / f0) : std::ceil(R / f0) + 1;
        if (is_map) lowest = 0.505 * f0;
        if (capacity < 2) capacity = 2;
    }
    double* ring = capacity <= static_cast<double>(kMaxDelayRing)
                       ? static_cast<double*>(std::calloc(static_cast<size_t>(capacity), sizeof(double)))
                       : nullptr;
    // On this failure the arguments are released here, since no node has taken them yet.
    if (!ring) {
        release_args(argc, args);
        report_error(ip, 266);
        return;
    }
    MapNode* n = make_generator(argc, args, sizeof(DelayBlock), eval_delay, "delay", ip);
    if (!n) {
        // make_generator has already released the arguments, so only the ring is freed.
        std::free(ring);
        return;
    }
    DelayBlock* b = block<DelayBlock>(n);
    b->ring = ring;
    b->capacity = static_cast<int32_t>(capacity);
    b->lowest = lowest;
    // The ring is freed together with the node, through free_delay_ring.
    n->private_release = free_delay_ring;
    push_map(ip, n);
}

SYNTH_BUILTIN(sample_builtin) {
    // A plain index is checked once, at construction; a Map index is left to eval_sample.
    if (args[0].type != Maptyp) {
        int32_t i = read_int(args[0].value);
        if (i < 0 || i >= sound_font_count || sound_font_table[i]->base_frequency == 0.0) {
            release_args(argc, args);
            report_error(ip, 228);
            return;
        }
    }
    if (MapNode* n = make_generator(argc, args, sizeof(SampleBlock), eval_sample, "sample", ip)) push_map(ip, n);
}

#undef SYNTH_BUILTIN

void add_sample_dependency(MapNode* node) {
    if (node) node->dependency_flags |= DEP_SAMPLE;
}

}  // namespace

void register_synth_functions() {
    const int M = Maptyp, I = Inttyp, R = Realtyp, B = Booltyp;
    // The table is filled before any function that reads it is defined.
    fill_sine_table();
    // tabsin reads the sample index itself: a lifted one depends on it.
    define_function("tabsin", R, 1, 1, {R}, tabsin_builtin, nullptr, TAG_NODE_HOOK, add_sample_dependency);
    define_function("fsin", M, 1, 1, {R}, fsin_builtin, nullptr);
    define_function("saw", M, 1, 1, {R}, saw_builtin, nullptr);
    define_function("wnoise", M, 0, 0, nullptr, wnoise_builtin, nullptr, TAG_NO_LIFT);
    define_function("cyclo", M, 4, 6, {I, I, I, I, B, R}, cyclo_builtin, nullptr);
    define_function("vocyclo", M, 5, 7, {R, I, I, I, I, B, R}, vocyclo_builtin, nullptr);
    // saw is defined twice, told apart by arity: one argument takes fsin_builtin's path, two take
    // saw2.
    define_function("saw", M, 2, 2, {R, R}, saw2_builtin, nullptr);
    define_function("vosim", M, 2, 2, {R, R}, vosim_builtin, nullptr);
    define_function("delay", M, 2, 2, {R, R}, delay_builtin, nullptr);
    // The hook marks the shape child to be skipped, as vono_builtin does, so that eval_vono
    // evaluates it itself.
    define_function("vono", M, 5, 5, {R, R, R, R, R}, vono_builtin, nullptr, TAG_NODE_HOOK, mark_shape_skip);
    define_function("sample", M, 2, 2, {I, R}, sample_builtin, nullptr);
}
