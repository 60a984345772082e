// Sound maps, time chains, time warps and the sound-font table (see
// sound_maps.h).
#include "sound/sound_maps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/searchpath.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "sound/audio_render.h"
#include "maps/coordinate_maps.h"
#include "numeric/numeric_values.h"

// One peak per output channel, indexed 0 to kMaxSoundChannels - 1 and zero at start.
double render_peaks[kMaxSoundChannels] = {};
// Filled only by opensoundfont, in slot order, and only under its mutex; each entry owns an open
// SoundFile whose samples were loaded first.
SoundFile* sound_font_table[kMaxSoundFonts] = {};
// Raised with a release store only after the new slot is written, so a reader that loads the count
// with acquire order sees every slot below it filled.
std::atomic<int> sound_font_count{0};

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Only meaningful on nodes built by make_sound_map, whose private block has the size of
// SoundMapBlock; the built-ins below check the evaluator before calling this.
SoundMapBlock* block_of(MapNode* node) { return reinterpret_cast<SoundMapBlock*>(node->private_block); }

// The three evaluators make_sound_map installs. Seeing one of them is how a node is recognised as
// a sound map; complexsmp and tmorph nodes use other evaluators and fail this test.
bool is_sound_evaluator(BuiltinFn f) {
    return f == eval_sound_raw || f == eval_sound_interp || f == eval_sound_complex;
}

// Installed as the node's private_release. It closes the file and frees the name copy, then clears
// both pointers so the block keeps no pointer to released memory.
void release_sound_block(MapNode* node) {
    SoundMapBlock* b = block_of(node);
    if (!b) return;
    wav_close(b->file);
    std::free(b->name);
    b->file = nullptr;
    b->name = nullptr;
}

// Packs the node into an 8-byte Map value and pushes it on the interpreter's stack as the
// built-in's result.
void push_map(Interpreter* ip, MapNode* node) {
    unsigned char value[8];
    store_map_value(value, node);
    push_value(ip, Maptyp, value);
}

void push_real(Interpreter* ip, double x) { push_value(ip, Realtyp, &x); }

// The Map node of an argument slot that holds a Map (null otherwise).
MapNode* map_arg(const ArgSlot& slot) { return slot.type == Maptyp ? map_node_of(slot.value) : nullptr; }

// Opens and reads the header of a named sound file: 164 with the name when
// it is missing or not a readable WAVE file (open_wave).
SoundFile* open_sound_file(const std::string& name, Interpreter* ip, std::string* opened = nullptr) {
    // The path starts empty and is set only when a file is found, so on failure *opened is empty
    // and open_wave gets a null stream.
    std::string path;
    FILE* f = open_sound_input(name, &path);
    if (opened) *opened = path;
    return open_wave(f, path, name, false, ip);
}

// The polar flag tells readers of the Complex that re holds the modulus and im the angle, not x
// and y.
Complex polar(double modulus, double angle) {
    Complex c = blank<Complex>();
    c.polar = 1;
    c.re = modulus;
    c.im = angle;
    return c;
}

// Forcing the angle to 0 at the origin keeps signed zeros from giving pi there; for example
// atan2(0, -0) is pi, but the angle of (0, -0) comes out 0 here.
Complex to_polar_point(double x, double y) {
    double m = std::hypot(x, y);
    return polar(m, m == 0.0 ? 0.0 : std::atan2(y, x));
}

// The segment of time t (seconds) in a file of `rate`: c and f.
bool segment_of(double t, double rate, int mode, double shift, int64_t* c, double* f) {
    // The position in samples. With rate 44100 and t = 0.5, b = 22050. Mode 0 floors this to
    // sample 22050 with f = 0. Modes 1 and 2 first subtract half a sample, giving c = 22049 and f
    // = 0.5, halfway between samples 22049 and 22050.
    double b = t * rate + shift;
    if (mode >= 1) b -= 0.5;
    double fl = std::floor(b);
    // The bound keeps the int64_t cast in range. NaN fails both comparisons, so it is refused too.
    if (!(fl > -9.0e18 && fl < 9.0e18)) return false;  // not finite or far outside any file
    *c = static_cast<int64_t>(fl);
    *f = b - fl;
    return true;
}

// Fills four coefficients from the samples around segment c: mode 0 p(c);
// mode 1 p(c) and the difference; mode 2 the Catmull-Rom form p1, m1, a2, a3.
template <typename Read>
void fit_segment(int mode, int64_t c, double* k, Read p) {
    // Modes 0 and 1 read samples c and c + 1; mode 2 reads c - 1 through c + 2. Mode 1 example:
    // p(c) = 0.2 and p(c + 1) = 0.6 give k = {0.2, 0.4}. The mode 2 cubic passes through p1 at f =
    // 0 and p2 at f = 1. Its slope is (p2 - p0) / 2 at p1 and (p3 - p1) / 2 at p2.
    if (mode == 0) {
        k[0] = p(c);
    } else if (mode == 1) {
        double p0 = p(c);
        k[0] = p0;
        k[1] = p(c + 1) - p0;
    } else {
        double p0 = p(c - 1), p1 = p(c), p2 = p(c + 1), p3 = p(c + 2);
        double m1 = (p2 - p0) / 2;
        double a3 = 2 * (p1 - p2) + m1 + (p3 - p1) / 2;
        double a2 = p2 - a3 - m1 - p1;
        k[0] = p1;
        k[1] = m1;
        k[2] = a2;
        k[3] = a3;
    }
}

// The cubic is evaluated in Horner form. Only mode 2 reads k[2] and k[3]. The mode 1 example above
// at f = 0.25 gives 0.2 + 0.4 * 0.25 = 0.3.
double segment_value(int mode, const double* k, double f) {
    if (mode == 0) return k[0];
    if (mode == 1) return k[0] + k[1] * f;
    return ((k[3] * f + k[2]) * f + k[1]) * f + k[0];
}

}  // namespace

// ---- files and names ---------------------------------------------------------------

FILE* open_sound_input(const std::string& name, std::string* path) {
    // Only a regular file counts (opening a FIFO would wait for a writer).
    std::string found = name;
    // The search runs in the "aup" path list and rewrites found in place with the path it opened;
    // *path is left untouched when nothing is found.
    FILE* f = fopen_in_search_path("aup", found);
    if (f) *path = found;
    return f;
}

// extensible selects wav_open_extensible over wav_open. The reason is printed only when a stream
// existed, so a file that is not found yields error 164 with the name and nothing on stderr.
SoundFile* open_wave(FILE* f, const std::string& path, const std::string& name, bool extensible, Interpreter* ip) {
    std::string why;
    SoundFile* s = extensible ? wav_open_extensible(f, &why) : wav_open(f, &why);
    if (s) return s;
    if (f) std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    report_error(ip, 164, name.c_str());
    return nullptr;
}

// Releases the argument's value after copying the name out, so callers must not release that slot
// again.
std::string take_sound_name(ArgSlot& arg) {
    std::string name = string_file_name(string_value(arg.value));
    release_value(arg.type, arg.value);
    return name;
}

namespace {

// The largest |sample| of each channel of the file's data, as the raw map
// reads them (code 3 floats, code 1 offset bytes, other codes 16-bit words),
// in one pass over the data chunk. Pair files (code 4) have no samples.
void file_peaks(SoundFile* f, double* peaks) {
    // Peaks stay all zero when the stream is missing, when the shape is unusable or when the seek
    // fails.
    std::fill(peaks, peaks + kMaxSoundChannels, 0.0);
    const int bps = f->bytes_per_sample, channels = f->channels;
    if (!f->stream || f->code == 4 || bps <= 0 || channels <= 0 || f->frames <= 0) return;
    const int64_t frame_bytes = static_cast<int64_t>(bps) * channels;
    // Reading is limited to the smaller of the frame count and the data chunk, then cut to whole
    // frames. For example, 2 bytes by 2 channels is 4 bytes per frame; 1000 frames with a
    // 3999-byte chunk reads 3996 bytes.
    int64_t left = std::min<int64_t>(static_cast<int64_t>(f->frames) * frame_bytes, f->data_size);
    left -= left % frame_bytes;
    if (fseeko(f->stream, static_cast<off_t>(f->data_start), SEEK_SET) != 0) return;
    // The block holds a whole number of frames and each read is trimmed to whole frames, so every
    // block starts on channel 0, which the channel computed from at relies on.
    std::vector<unsigned char> block(static_cast<size_t>(frame_bytes) * 4096);
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        size_t got = std::fread(block.data(), 1, want, f->stream);
        got -= got % static_cast<size_t>(frame_bytes);
        if (got == 0) break;
        for (size_t at = 0; at < got; at += static_cast<size_t>(bps)) {
            const unsigned char* p = block.data() + at;
            int c = static_cast<int>((at / static_cast<size_t>(bps)) % static_cast<size_t>(channels));
            double v;
            if (f->code == 3) {
                float x;
                std::memcpy(&x, p, 4);
                v = x;
            } else if (f->code == 1) {
                // Unsigned bytes are centred on 128: byte 0 reads -1.0, 128 reads 0.0 and 255
                // reads about 0.992.
                v = (p[0] - 128) / 128.0;
            } else {
                // A little-endian signed word: bytes 0x00 0x80 form 0x8000, which reads -1.0.
                v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))) / 32768.0;
            }
            // Channels past kMaxSoundChannels are read but not recorded.
            if (c < kMaxSoundChannels && std::fabs(v) > peaks[c]) peaks[c] = std::fabs(v);
        }
        left -= static_cast<int64_t>(got);
    }
}

}  // namespace

// Takes ownership of file: every failure path closes it. With argc == 0 the result is a raw map
// indexed by sample; with one time argument it is a Complex map for pair files (code 4) and an
// interpolating Real map otherwise.
MapNode* make_sound_map(const std::string& name, SoundFile* file, int argc, ArgSlot* args, Interpreter* ip,
                        const double* peaks) {
    int type = file->code == 4 ? Complextyp : Realtyp;
    BuiltinFn evaluator = argc == 0 ? eval_sound_raw : file->code == 4 ? eval_sound_complex : eval_sound_interp;
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    MapNode* node = copy ? make_map(type, argc, args, sizeof(SoundMapBlock), evaluator, ip, nullptr,
                                    argc == 0 ? "opensound" : "topensound", 0)
                         : nullptr;
    if (!node) {
        // A failed make_map is left to report its own error; only a failed name copy reports 195
        // here, and only when no error is pending.
        if (!copy && !error_pending(ip)) report_error(ip, 195);
        std::free(copy);
        wav_close(file);
        return nullptr;
    }
    std::memcpy(copy, name.c_str(), name.size() + 1);
    SoundMapBlock* b = block_of(node);
    b->name = copy;
    b->file = file;
    b->frames = file->frames;
    b->channel = 0;
    b->mode = 0;
    b->cache_valid = 0;
    b->cached_segment = 3579;
    // Caller-given peaks are copied. Raw maps scan the file, and time-driven maps keep zeros,
    // which maxsmpval never reads since it answers only for raw maps.
    if (peaks)
        std::memcpy(b->peaks, peaks, sizeof b->peaks);
    else if (argc == 0)
        file_peaks(file, b->peaks);
    else
        std::fill(std::begin(b->peaks), std::end(b->peaks), 0.0);
    node->private_release = release_sound_block;
    // Raw maps read MapDomain.sample_index, so they are flagged as depending on the sample
    // coordinate.
    if (argc == 0) node->dependency_flags |= DEP_SAMPLE;
    return node;
}

// ---- evaluators ------------------------------------------------------------------------

void eval_sound_raw(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    if (!node || !result) return;
    SoundMapBlock* b = block_of(node);
    int32_t s = MapDomain.sample_index;
    if (b->file->code == 4) {
        // A frame of pairs stands for the polar value (A, W / sound rate).
        float a, w;
        wav_read_pair(b->file, s, &a, &w);
        Complex c = polar(a, w / sound_rate);
        std::memcpy(result, &c, sizeof c);
        return;
    }
    // Indices before the first frame or past the last read as 0.0.
    write_real(result, s < 0 || s >= b->frames ? 0.0 : wav_read_sample(b->file, s, b->channel));
}

// args[0] holds the time Map's value in seconds. For example, with mode 2, rate 44100 and t = 1.0,
// c = 44099 and f = 0.5, and the fit reads samples 44098 through 44101.
void eval_sound_interp(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    if (!node || !result) return;
    SoundMapBlock* b = block_of(node);
    int64_t c;
    double f;
    // A time that is not finite or lies far outside any file gives 0.0.
    if (!segment_of(read_real(args[0].value), b->file->rate, b->mode, 0.0, &c, &f)) {
        write_real(result, 0.0);
        return;
    }
    // Times falling in the same segment reuse the fitted coefficients; a new segment, or setaupol
    // clearing cache_valid, forces a refit.
    if (!b->cache_valid || c != b->cached_segment) {
        fit_segment(b->mode, c, b->coefficients,
                    [b](int64_t k) { return wav_read_sample(b->file, k, b->channel); });
        b->cached_segment = c;
        b->cache_valid = 1;
    }
    write_real(result, segment_value(b->mode, b->coefficients, f));
}

// The position is nudged up by a millionth of a sample before flooring. coefficients[0..3] hold
// the first axis and coefficients[4..7] the second; in mode 0 these are the raw amplitude and W.
void eval_sound_complex(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    if (!node || !result) return;
    SoundMapBlock* b = block_of(node);
    int64_t c;
    double f;
    Complex out = polar(0.0, 0.0);
    if (segment_of(read_real(args[0].value), b->file->rate, b->mode, 0.000001, &c, &f)) {
        if (!b->cache_valid || c != b->cached_segment) {
            if (b->mode == 0) {
                float a, w;
                wav_read_pair(b->file, c, &a, &w);
                b->coefficients[0] = a;
                b->coefficients[4] = w;
            } else {
                // Modes 1 and 2 turn each pair into a Cartesian point and interpolate x and y
                // separately, then go back to polar form, so the path runs between points rather
                // than through amplitude and angle apart.
                auto point = [b](int64_t k, int axis) {
                    float a, w;
                    wav_read_pair(b->file, k, &a, &w);
                    double angle = w / sound_rate;
                    return axis == 0 ? a * std::cos(angle) : a * std::sin(angle);
                };
                fit_segment(b->mode, c, b->coefficients, [&](int64_t k) { return point(k, 0); });
                fit_segment(b->mode, c, b->coefficients + 4, [&](int64_t k) { return point(k, 1); });
            }
            b->cached_segment = c;
            b->cache_valid = 1;
        }
        // An out-of-range time leaves out at polar (0, 0).
        if (b->mode == 0)
            out = polar(b->coefficients[0], b->coefficients[4] / sound_rate);
        else
            out = to_polar_point(segment_value(b->mode, b->coefficients, f),
                                 segment_value(b->mode, b->coefficients + 4, f));
    }
    std::memcpy(result, &out, sizeof out);
}

// The private block holds a running phase. Each call adds the input's angle to it, wraps it with
// fmod by 2 pi and outputs cos(phase) times the amplitude. An angle of 0.01 per call therefore
// advances the phase 0.01 each evaluation. fmod keeps the sign, so negative angles give phases in
// (-2 pi, 0], which cos does not mind.
void eval_complexsmp(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    if (!node || !result) return;
    Complex c = load_value<Complex>(args[0].value);
    double angle, amplitude;
    if (c.polar) {
        angle = c.im;
        amplitude = c.re;
    } else {
        angle = c.re == 0.0 && c.im == 0.0 ? 0.0 : std::atan2(c.im, c.re);
        amplitude = std::hypot(c.re, c.im);
    }
    double phase;
    std::memcpy(&phase, node->private_block, sizeof phase);
    phase = std::fmod(angle + phase, kTwoPi);
    std::memcpy(node->private_block, &phase, sizeof phase);
    write_real(result, std::cos(phase) * amplitude);
}

namespace {

// The time-warp block: n, E, then x[0 .. n + 1] and y[0 .. n + 1].
struct WarpHeader {
    // n is the marker count and end is the first file's total length; x and y each hold n + 2
    // points, including the two ends.
    int32_t n;
    double end;
};
// The x array starts right after the header and y starts n + 2 doubles later.
double* warp_x(MapNode* node) { return reinterpret_cast<double*>(node->private_block + sizeof(WarpHeader)); }
WarpHeader* warp_header(MapNode* node) { return reinterpret_cast<WarpHeader*>(node->private_block); }

}  // namespace

void eval_time_warp(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    if (!node || !result) return;
    const WarpHeader* h = warp_header(node);
    const double* x = warp_x(node);
    const double* y = x + h->n + 2;
    double a = read_real(args[0].value);
    double v = 0.0;
    // Times at or before 0 and at or past end get offset 0. Inside that range x[n + 1] = end
    // exceeds a, so a match is always found.
    if (a > 0.0 && a < h->end) {
        for (int i = 1; i <= h->n + 1; ++i) {
            // Since x[0] = 0 < a and every earlier x was below a, x[i - 1] < a <= x[i] holds here,
            // so the divisor is positive.
            if (x[i] >= a) {
                v = y[i - 1] + (y[i] - y[i - 1]) * (a - x[i - 1]) / (x[i] - x[i - 1]);
                break;
            }
        }
    }
    write_real(result, v);
}

// args[0] is the chain and args[1] the time Map's value; the visitor is passed on so chain Maps
// tied to the run are evaluated inside it.
void eval_local_time(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor,
                     Interpreter* ip) {
    if (!node || !result) return;
    write_real(result, chain_inverse(list_value(args[0].value), read_real(args[1].value), visitor, ip));
}

// ---- chains ----------------------------------------------------------------------------------

bool check_time_chain(ListCell* chain) {
    // Every element must be a Transform1 or a Map yielding one; an empty chain passes.
    int32_t n = list_length(chain);
    ListCell* c = chain;
    for (int32_t k = 0; k < n; ++k, c = c->next) {
        if (c->element_type == Transform1typ) continue;
        if (c->element_type == Maptyp) {
            MapNode* m = map_node_of(cell_element(c));
            if (m && m->result_type == Transform1typ) continue;
        }
        return false;
    }
    return true;
}

// Starts from {1.0, 0.0} and returns that unchanged for a cell of any other type.
Transform1 chain_element(ListCell* c, MapVisitor* visitor, Interpreter* ip) {
    Transform1 t{1.0, 0.0};
    if (c->element_type == Transform1typ) {
        std::memcpy(&t, cell_element(c), sizeof t);
    } else if (c->element_type == Maptyp) {
        MapNode* m = map_node_of(cell_element(c));
        if (m && m->result_type == Transform1typ) {
            unsigned char value[sizeof(Transform1)];
            // Inside a run only a Map that moves with the run's coordinates
            // is evaluated on demand; any other is not kept up to date by
            // the run's passes (it sits inside a List) and is evaluated whole.
            if (visitor && (m->dependency_flags & visitor->mask))
                eval_map_node(m, value, visitor, ip);
            else
                eval_map(m, value, ip);
            std::memcpy(&t, value, sizeof t);
        }
    }
    return t;
}

// Elements apply first to last as scale * x + offset. Example: with (2, 1) then (0.5, 0), x = 3
// becomes 7 and then 3.5.
double chain_forward(ListCell* chain, double x, MapVisitor* visitor, Interpreter* ip) {
    int32_t n = list_length(chain);
    ListCell* c = chain;
    for (int32_t k = 0; k < n; ++k, c = c->next) {
        Transform1 t = chain_element(c, visitor, ip);
        x = t.scale * x + t.offset;
    }
    return x;
}

// All elements are evaluated first to last, in forward order, then undone last to first. With the
// example above, y = 3.5 becomes 7 and then 3. Up to 8 elements are kept on the stack; longer
// chains use the vector.
double chain_inverse(ListCell* chain, double y, MapVisitor* visitor, Interpreter* ip) {
    int32_t n = list_length(chain);
    if (n == 0) return y;
    Transform1 local[8];
    std::vector<Transform1> many;
    Transform1* t = local;
    if (n > 8) {
        many.resize(static_cast<size_t>(n));
        t = many.data();
    }
    ListCell* c = chain;
    for (int32_t k = 0; k < n; ++k, c = c->next) t[k] = chain_element(c, visitor, ip);
    for (int32_t k = n - 1; k >= 0; --k) y = (y - t[k].offset) / t[k].scale;
    return y;
}

// a is reshaped into u, then scaled by x and shifted by y. If z = 0, u = a. If |z| < 1, u solves z
// u^2 + (1 - z) u = a, so 0 maps to 0 and 1 to 1; z = 0.5 and a = 0.5 give about 0.618. Otherwise
// the exponent is 1 / 2^|z|; z = 1 and a = 0.25 give 0.5.
double curve_value(double x, double y, double z, double a) {
    double u;
    double az = std::fabs(z);
    if (z == 0.0) {
        u = a;
    } else if (az < 1.0) {
        u = (std::sqrt(4 * z * a + (1 - z) * (1 - z)) + z - 1) / (2 * z);
    } else {
        double c = std::pow(2.0, az);
        u = z < 0 ? 1 - std::pow(1 - a, 1 / c) : std::pow(a, 1 / c);
    }
    return u * x + y;
}

// The Real3's x is the scale, y the offset and z the shape; the right operand is a.
void curve_operator(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    Real3 q = load_arg<Real3>(args[0]);
    deliver_real(ip, result, curve_value(q.x, q.y, q.z, read_real(args[1].value)));
}

// The layout is a 4-byte float total, then n records of 8 bytes, of which only the first 4 are
// read as a float in host byte order. A negative n or a short read returns false.
bool read_marker_file(FILE* f, int32_t n, double* total, std::vector<double>& markers) {
    markers.clear();
    unsigned char b[8];
    float v;
    if (n < 0 || std::fread(b, 1, 4, f) != 4) return false;
    std::memcpy(&v, b, 4);
    *total = v;
    for (int32_t k = 0; k < n; ++k) {
        if (std::fread(b, 1, 8, f) != 8) return false;
        std::memcpy(&v, b, 4);
        markers.push_back(v);
    }
    return true;
}

// ---- built-ins ---------------------------------------------------------------------------------

namespace {

#define SOUND_BUILTIN(name)                                                                     \
    void name([[maybe_unused]] int argc, [[maybe_unused]] ArgSlot* args, unsigned char*, MapNode*, \
              MapVisitor*, Interpreter* ip)

// The map has no time argument, so it is a raw map read by sample index, with its peaks scanned at
// open.
SOUND_BUILTIN(opensound_builtin) {
    std::string name = take_sound_name(args[0]);
    SoundFile* s = open_sound_file(name, ip);
    if (!s) return;
    if (MapNode* node = make_sound_map(name, s, 0, nullptr, ip)) push_map(ip, node);
}

// The name argument is always consumed first. Every failure below releases args[1]; on success it
// becomes the node's argument.
SOUND_BUILTIN(topensound_builtin) {
    std::string name = take_sound_name(args[0]);
    MapNode* t = map_arg(args[1]);
    if (!t || t->result_type != Realtyp) {
        release_value(args[1].type, args[1].value);
        report_error(ip, 228);
        return;
    }
    SoundFile* s = open_sound_file(name, ip);
    if (!s) {
        release_value(args[1].type, args[1].value);
        return;
    }
    int32_t channel = argc > 2 ? read_int(args[2].value) : 0;
    // The channel must exist in this file. On this path the file is closed here, since
    // make_sound_map has not taken it.
    if (channel < 0 || channel >= s->channels) {
        wav_close(s);
        release_value(args[1].type, args[1].value);
        report_error(ip, 228);
        return;
    }
    MapNode* node = make_sound_map(name, s, 1, &args[1], ip);
    if (!node) {
        release_value(args[1].type, args[1].value);
        return;
    }
    // Set after creation because make_sound_map always starts channel at 0.
    block_of(node)->channel = channel;
    push_map(ip, node);
}

SOUND_BUILTIN(complexsmp_builtin) {
    MapNode* c = map_arg(args[0]);
    if (!c || c->result_type != Complextyp) {
        release_value(args[0].type, args[0].value);
        report_error(ip, 228);
        return;
    }
    // The private block is one double, the running phase eval_complexsmp reads and writes.
    MapNode* node = make_map(Realtyp, 1, args, sizeof(double), eval_complexsmp, ip, nullptr, "complexsmp", 0);
    if (!node) {
        release_value(args[0].type, args[0].value);
        return;
    }
    // The phase advances on each evaluation, so the node is tied to the sample coordinate.
    node->dependency_flags |= DEP_SAMPLE;
    push_map(ip, node);
}

SOUND_BUILTIN(setaupol_builtin) {
    MapNode* m = map_arg(args[0]);
    // Raw maps are refused because they interpolate nothing and have no mode.
    if (!m || (m->evaluator != eval_sound_interp && m->evaluator != eval_sound_complex)) {
        release_value(args[0].type, args[0].value);
        report_error(ip, 228);
        return;
    }
    int32_t k = read_int(args[1].value);
    SoundMapBlock* b = block_of(m);
    // k is clamped to the modes fit_segment knows: -1 becomes 0 and 5 becomes 2.
    b->mode = k < 0 ? 0 : k > 2 ? 2 : k;
    // The block is changed in place, so every holder of this node sees the new mode; clearing the
    // cache makes the next call refit under it.
    b->cache_valid = 0;
    push_value(ip, Maptyp, args[0].value);
}

// Reads the total and n marker times of a named marker file; false when the
// file is missing or shorter than that.
bool read_markers(const std::string& name, int32_t n, double* total, std::vector<double>& markers) {
    std::string path;
    FILE* f = open_sound_input(name, &path);
    if (!f) return false;
    bool ok = read_marker_file(f, n, total, markers);
    std::fclose(f);
    return ok;
}

// Builds a warp that moves the first file's markers onto the second's, as offsets over the time
// Map's value. Both names are consumed before any check, and every failure releases args[3].
SOUND_BUILTIN(tmorph_builtin) {
    std::string a = take_sound_name(args[0]);
    std::string b = take_sound_name(args[1]);
    int32_t n = read_int(args[2].value);
    // With mirror, the second file's markers are reflected about its total, m becoming eb - m,
    // before sorting.
    bool mirror = argc > 4 && read_bool(args[4].value);
    double ea = 0, eb = 0;
    std::vector<double> xa, xb;
    if (n < 0 || !read_markers(a, n, &ea, xa)) {
        release_value(args[3].type, args[3].value);
        report_error(ip, 164, a.c_str());
        return;
    }
    if (!read_markers(b, n, &eb, xb)) {
        release_value(args[3].type, args[3].value);
        report_error(ip, 164, b.c_str());
        return;
    }
    MapNode* t = map_arg(args[3]);
    if (!t || t->result_type != Realtyp) {
        release_value(args[3].type, args[3].value);
        report_error(ip, 228);
        return;
    }
    size_t points = static_cast<size_t>(n) + 2;
    size_t size = sizeof(WarpHeader) + 2 * points * sizeof(double);
    // make_map takes the private size as an int, so it must fit in 31 bits.
    if (size > 0x7FFFFFFF) {
        release_value(args[3].type, args[3].value);
        report_error(ip, 195);
        return;
    }
    MapNode* node = make_map(Realtyp, 1, &args[3], static_cast<int>(size), eval_time_warp, ip, nullptr, "tmorph", 0);
    if (!node) {
        release_value(args[3].type, args[3].value);
        return;
    }
    std::sort(xa.begin(), xa.end());
    if (mirror)
        for (double& m : xb) m = eb - m;
    std::sort(xb.begin(), xb.end());
    WarpHeader* h = warp_header(node);
    h->n = n;
    h->end = ea;
    double* x = warp_x(node);
    double* y = x + points;
    // The offset is 0 at time 0 and at the first file's end, so the warp starts and ends
    // unshifted.
    x[0] = y[0] = 0.0;
    for (int32_t k = 1; k <= n; ++k) {
        x[k] = xa[static_cast<size_t>(k - 1)];
        y[k] = xb[static_cast<size_t>(k - 1)] - xa[static_cast<size_t>(k - 1)];
    }
    x[n + 1] = ea;
    y[n + 1] = 0.0;
    push_map(ip, node);
}

// For a sound map this is frames over the rate, for example 88200 frames at 44100 give 2.0. For a
// warp it is its end; anything else gives 0.
SOUND_BUILTIN(timelength_builtin) {
    MapNode* m = map_arg(args[0]);
    double v = 0.0;
    if (m && is_sound_evaluator(m->evaluator)) {
        SoundMapBlock* b = block_of(m);
        v = b->frames / b->file->rate;
    } else if (m && m->evaluator == eval_time_warp) {
        v = warp_header(m)->end;
    }
    release_value(args[0].type, args[0].value);
    push_real(ip, v);
}

SOUND_BUILTIN(frqs_map_builtin) {
    MapNode* m = map_arg(args[0]);
    // Only sound maps report a rate; any other argument gives 0.
    double v = m && is_sound_evaluator(m->evaluator) ? block_of(m)->file->rate : 0.0;
    release_value(args[0].type, args[0].value);
    push_real(ip, v);
}

SOUND_BUILTIN(maxsmpval_builtin) {
    MapNode* m = map_arg(args[0]);
    double v = 0.0;
    if (m && m->evaluator == eval_sound_raw) {
        SoundMapBlock* b = block_of(m);
        int channels = b->file->channels;
        // An index inside the file's channels picks that channel's peak; an omitted or
        // out-of-range index gives the largest peak. For example, peaks {0.3, 0.8} give 0.3 for
        // index 0 and 0.8 for index 5.
        int32_t i = argc > 1 ? read_int(args[1].value) : -1;
        if (i >= 0 && i < channels) {
            v = i < kMaxSoundChannels ? b->peaks[i] : 0.0;
        } else {
            for (int c = 0; c < channels && c < kMaxSoundChannels; ++c) v = std::max(v, b->peaks[c]);
        }
    }
    release_value(args[0].type, args[0].value);
    push_real(ip, v);
}

SOUND_BUILTIN(opensoundfont_builtin) {
    std::string name = take_sound_name(args[0]);
    std::string path;
    SoundFile* s = open_sound_file(name, ip, &path);
    if (!s) return;
    // Files of code 4 or 5 are refused: they can be opened, but a font entry holds samples.
    if (s->code == 4 || s->code == 5) {
        // A readable file of frames that are no samples.
        std::fprintf(stderr, "%s: its frames are %s (format %s), which a sound font does not hold\n",
                     path.c_str(), s->code == 4 ? "pairs of amplitude and frequency" : "4-byte samples",
                     s->code == 4 ? "0x3573" : "0x3575");
        wav_close(s);
        report_error(ip, 164, name.c_str());
        return;
    }
    // The samples are loaded outside the table's mutex (a long read); the
    // room is looked at again when the entry goes in, since other threads
    // may have filled the table meanwhile.
    if (sound_font_count.load() >= kMaxSoundFonts || !wav_load_samples(s)) {
        wav_close(s);
        report_error(ip, 266);
        return;
    }
    int32_t index = -1;
    {
        static std::mutex table_mutex;
        std::lock_guard<std::mutex> lock(table_mutex);
        int n = sound_font_count.load(std::memory_order_relaxed);
        if (n < kMaxSoundFonts) {
            sound_font_table[n] = s;
            sound_font_count.store(n + 1, std::memory_order_release);
            index = n;
        }
    }
    if (index < 0) {
        wav_close(s);
        report_error(ip, 266);
        return;
    }
    // The result is the slot just filled in sound_font_table.
    push_value(ip, Inttyp, &index);
}

SOUND_BUILTIN(tlm1_builtin) {
    ListCell* chain = list_value(args[0].value);
    if (!check_time_chain(chain)) {
        release_value(args[0].type, args[0].value);
        report_error(ip, 261);
        return;
    }
    // Without a visitor, every Map in the chain is evaluated whole.
    double v = chain_inverse(chain, read_real(args[1].value), nullptr, ip);
    release_value(args[0].type, args[0].value);
    push_real(ip, v);
}

SOUND_BUILTIN(itlm1_builtin) {
    ListCell* chain = list_value(args[0].value);
    if (!check_time_chain(chain)) {
        release_value(args[0].type, args[0].value);
        report_error(ip, 261);
        return;
    }
    // This is the forward direction of tlm1: each element applies as scale * x + offset.
    double v = chain_forward(chain, read_real(args[1].value), nullptr, ip);
    release_value(args[0].type, args[0].value);
    push_real(ip, v);
}

SOUND_BUILTIN(tlm1_map_builtin) {
    ListCell* chain = list_value(args[0].value);
    MapNode* t = map_arg(args[1]);
    // A bad chain reports 261 before a bad time argument is looked at, which reports 149.
    int code = !check_time_chain(chain) ? 261 : !t || t->result_type != Realtyp ? 149 : 0;
    if (code) {
        release_value(args[0].type, args[0].value);
        release_value(args[1].type, args[1].value);
        report_error(ip, code);
        return;
    }
    // The chain and the time Map become the node's two arguments; no private block is needed.
    MapNode* node = make_map(Realtyp, 2, args, 0, eval_local_time, ip, nullptr, "tlm1", 0);
    if (!node) {
        release_value(args[0].type, args[0].value);
        release_value(args[1].type, args[1].value);
        return;
    }
    // The chain's own Maps are read by the evaluator: their coordinates count.
    int32_t n = list_length(chain);
    ListCell* c = chain;
    for (int32_t k = 0; k < n; ++k, c = c->next)
        if (c->element_type == Maptyp) node->dependency_flags |= map_node_of(cell_element(c))->dependency_flags;
    push_map(ip, node);
}

#undef SOUND_BUILTIN

}  // namespace

void register_curve_operator() {
    // Makes Real3 * Real a curve: x scales, y shifts and z shapes the Real, through curve_value.
    define_operator(false, "*", 70, Realtyp, {Real3typ, Realtyp}, curve_operator, nullptr);
}

void register_audio_functions() {
    const int M = Maptyp, I = Inttyp, R = Realtyp, S = Stringtyp, L = Listtyp, B = Booltyp;
    // The render functions are registered before the others.
    register_render_functions();
    define_function("tlm1", R, 2, 2, {L, R}, tlm1_builtin, nullptr, TAG_NO_LIFT);
    define_function("itlm1", R, 2, 2, {L, R}, itlm1_builtin, nullptr, TAG_NO_LIFT);
    define_function("opensound", M, 1, 1, {S}, opensound_builtin, nullptr, TAG_NO_LIFT);
    define_function("topensound", M, 2, 3, {S, M, I}, topensound_builtin, nullptr, TAG_NO_LIFT);
    define_function("complexsmp", M, 1, 1, {M}, complexsmp_builtin, nullptr, TAG_NO_LIFT);
    define_function("setaupol", M, 2, 2, {M, I}, setaupol_builtin, nullptr, TAG_NO_LIFT);
    define_function("tmorph", M, 4, 5, {S, S, I, M, B}, tmorph_builtin, nullptr, TAG_NO_LIFT);
    define_function("timelength", R, 1, 1, {M}, timelength_builtin, nullptr, TAG_NO_LIFT);
    // tlm1 is defined a second time, over a Map time, with a handler that returns a Map instead of
    // a Real.
    define_function("tlm1", M, 2, 2, {L, M}, tlm1_map_builtin, nullptr, TAG_NO_LIFT);
    define_function("frqs", R, 1, 1, {M}, frqs_map_builtin, nullptr, TAG_NO_LIFT);
    define_function("maxsmpval", R, 1, 2, {M, I}, maxsmpval_builtin, nullptr, TAG_NO_LIFT);
    define_function("opensoundfont", I, 1, 1, {S}, opensoundfont_builtin, nullptr, TAG_NO_LIFT);
}
