// The audio renderer (see audio_render.h).
#include "sound/audio_render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/one_at_a_time.h"
#include "core/output_files.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/searchpath.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "maps/coordinate_maps.h"
#include "sound/sound_maps.h"
#include "sound/wave_file.h"

int render_table_allocations_left = -1;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFade = 0.005;  // seconds of fade in and out
constexpr int kMixChannels = 20;
constexpr int kMaxRingSpeakers = 17;
constexpr int kFixedChain = 8;
constexpr size_t kPlanSteps = 256;  // a larger graph takes the general walk

struct SoundEvent {
    int32_t start, end, channel;
    ListCell* chain;
    MapNode* map;
    MapNode* position_map;  // posraudio: the position's Map, or null
    Real3 position;         // the fixed position, or the Map's latest value
    // A chain of fixed transforms only (no Map in it): its transforms read
    // once, so a frame neither walks the List nor looks at its cells.
    bool fixed_chain;
    int32_t fixed_count;
    Transform1 fixed[kFixedChain];
    double fade_lo, fade_hi;  // a fixed chain's fade edges (its first transform's)
};

// An event's sound Map as the plan of its on-demand evaluation at every
// frame (see build_map_plan), made under the render's mask and the visit
// marks its passes left; any other graph, or a plan that no longer stands,
// takes the general walk.
struct EventPlan {
    enum : uint8_t { Unmade, Usable, Unusable } status = Unmade;
    int32_t mask = 0;
    uint64_t changes = 0;  // map_graph_changes when made
    uint64_t marks = 0;    // map_mark_writes when made
    std::vector<MapPlanStep> steps;
};

struct ControlEvent {
    int32_t start;
    MapNode* target;
    ListCell* value;
    int32_t index;
};

struct Speaker {
    int channel;
    double azimuth;
    double gain;
};

struct SpeakerLayout {
    // Each ring in azimuth order, closed by a copy of its first speaker
    // with azimuth + 2 pi.
    std::vector<Speaker> lower, upper;
    int top = -1;  // the top speaker's channel
    int channels = 0;
    uint32_t mask = 0;
};

// The renderer's state (one render at a time in the process).
struct RenderState {
    SoundEvent* events = nullptr;
    int32_t event_count = 0;
    ControlEvent* controls = nullptr;
    int32_t control_count = 0;
    int32_t next_control = 0;
    std::vector<EventPlan> plans;  // one for each event
    std::vector<int32_t> active;  // indices into events, sorted by end
    int32_t next_event = 0;
    int32_t largest_end = 0;
    SoundFile* out = nullptr;
    int channels = 0;
    int code = 2;
    double mix[kMixChannels] = {};
    std::vector<unsigned char> buffer;
    int32_t buffered = 0;  // samples
    int64_t clipped = 0;   // 16-bit samples limited to full scale
    MapVisitor visitor{};
    SpeakerLayout* layout = nullptr;
};

RenderState state;

void* table_alloc(size_t n) {
    if (render_table_allocations_left == 0) return nullptr;
    if (render_table_allocations_left > 0) --render_table_allocations_left;
    return std::malloc(n ? n : 1);
}

// ---- list access -------------------------------------------------------------------

// The cells of a List in order (a cyclic chain counts each cell once).
std::vector<ListCell*> cells_of(ListCell* list) {
    std::vector<ListCell*> cells;
    int32_t n = list_length(list);
    cells.reserve(static_cast<size_t>(n));
    for (ListCell* c = list; n-- > 0; c = c->next) cells.push_back(c);
    return cells;
}

MapNode* cell_map(ListCell* c) { return c->element_type == Maptyp ? map_node_of(cell_element(c)) : nullptr; }

// ---- validation --------------------------------------------------------------------

int value_type_of(ListCell* c) {
    if (c->element_type != Maptyp) return c->element_type;
    MapNode* m = map_node_of(cell_element(c));
    return m ? m->result_type : 0;
}

// The sources of one event, from its element `first` on.
int validate_sources(const std::vector<ListCell*>& elements, size_t first) {
    for (size_t k = first; k < elements.size(); ++k) {
        ListCell* c = elements[k];
        if (c->element_type == Maptyp) {
            MapNode* m = map_node_of(cell_element(c));
            if (!m || m->result_type != Realtyp) return 263;
            continue;
        }
        if (c->element_type != Listtyp) return 262;
        std::vector<ListCell*> control = cells_of(list_value(cell_element(c)));
        if (control.empty() || !cell_map(control[0])) return 268;
        if (control.size() < 2) return 269;
        if (control.size() > 2 && control[2]->element_type != Inttyp) return 271;
        MapNode* target = cell_map(control[0]);
        int32_t index = control.size() > 2 ? read_int(cell_element(control[2])) : 0;
        if (index < 0 || index >= target->argc) return 272;
        if (value_type_of(control[1]) != target->args[index].type) return 270;
    }
    return 0;
}

int validate_events(ListCell* list, bool positional) {
    for (ListCell* e : cells_of(list)) {
        if (e->element_type != Listtyp) return 260;
        std::vector<ListCell*> elements = cells_of(list_value(cell_element(e)));
        if (elements.empty() || elements[0]->element_type != Listtyp ||
            !check_time_chain(list_value(cell_element(elements[0]))))
            return 261;
        size_t first = 1;
        if (positional) {
            if (elements.size() < 2) return 823;
            ListCell* p = elements[1];
            MapNode* m = cell_map(p);
            bool ok = p->element_type == Real3typ || (m && m->result_type == Real3typ);
            if (!ok) return 823;
            first = 2;
        }
        if (int code = validate_sources(elements, first)) return code;
    }
    return 0;
}

// ---- speakers ----------------------------------------------------------------------

bool lower_ring_bit(int32_t bit) {
    switch (bit) {
    case 0x1: case 0x2: case 0x4: case 0x10: case 0x20: case 0x40: case 0x80: case 0x100: case 0x200: case 0x400:
        return true;
    default:
        return false;
    }
}
bool upper_ring_bit(int32_t bit) {
    switch (bit) {
    case 0x1000: case 0x2000: case 0x4000: case 0x8000: case 0x10000: case 0x20000:
        return true;
    default:
        return false;
    }
}

void close_ring(std::vector<Speaker>& ring) {
    if (ring.empty()) return;
    std::stable_sort(ring.begin(), ring.end(), [](const Speaker& a, const Speaker& b) { return a.azimuth < b.azimuth; });
    Speaker closing = ring.front();
    closing.azimuth += kTwoPi;
    ring.push_back(closing);
}

// 406 for a speaker that is not a List of an Int and a Real, for no speaker
// at all, more than 18, more than 17 in a ring, or a second top speaker.
int parse_speakers(ListCell* list, SpeakerLayout& layout) {
    std::vector<ListCell*> speakers = cells_of(list);
    if (speakers.empty() || speakers.size() > static_cast<size_t>(kMaxSoundChannels)) return 406;
    for (size_t k = 0; k < speakers.size(); ++k) {
        ListCell* s = speakers[k];
        if (s->element_type != Listtyp) return 406;
        std::vector<ListCell*> pair = cells_of(list_value(cell_element(s)));
        if (pair.size() != 2 || pair[0]->element_type != Inttyp || pair[1]->element_type != Realtyp) return 406;
        int32_t bit = read_int(cell_element(pair[0]));
        double azimuth = read_real(cell_element(pair[1]));
        int channel = static_cast<int>(k);
        if (lower_ring_bit(bit)) {
            layout.lower.push_back({channel, azimuth, 0.0});
        } else if (upper_ring_bit(bit)) {
            layout.upper.push_back({channel, azimuth, 0.0});
        } else if (bit == 0x800) {
            if (layout.top >= 0) return 406;
            layout.top = channel;
        }
        layout.mask |= static_cast<uint32_t>(bit);
    }
    if (layout.lower.size() > static_cast<size_t>(kMaxRingSpeakers) ||
        layout.upper.size() > static_cast<size_t>(kMaxRingSpeakers))
        return 406;
    close_ring(layout.lower);
    close_ring(layout.upper);
    layout.channels = static_cast<int>(speakers.size());
    return 0;
}

// ---- the output file ---------------------------------------------------------------

struct Output {
    std::string name;   // as given (or the default name)
    std::string path;   // the final path
    TempFile temp;      // the temporary file written, beside the file the path names
};

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Creates the temporary output in the first writable audio directory and
// writes its header. 446 with the name when the name is there and not a
// regular file (nothing is written then); 164 with the name when anything
// else fails.
bool open_sound_output(Output& o, int channels, int code, uint32_t mask, Interpreter* ip) {
    std::string dir;
    for (const std::string& d : search_directories("aup"))
        if (directory_writable(d)) {
            dir = d;
            break;
        }
    if (o.name.empty()) {
        char base[32];
        std::snprintf(base, sizeof base, "snd%d_", static_cast<int>(std::time(nullptr)));
        o.name = base;
        if (!dir.empty() && exists(dir + "/" + o.name)) {
            for (int k = 1;; ++k) {
                std::string candidate = o.name + "_" + std::to_string(k);
                if (!exists(dir + "/" + candidate)) {
                    o.name = candidate;
                    break;
                }
            }
        }
    }
    // An absolute name is the file's path (its directory must exist); a
    // relative one is taken in the audio directory.
    const bool absolute = o.name[0] == '/';
    if (dir.empty() && !absolute) {
        report_error(ip, 164, o.name.c_str());
        return false;
    }
    o.path = absolute ? o.name : dir + "/" + o.name;
    OutputStatus status = o.temp.create_output(o.path);
    if (status == OutputStatus::refused) {
        report_error(ip, kOutputRefused, o.name.c_str());
        return false;
    }
    FILE* f = status == OutputStatus::ok ? o.temp.take_stream("w+b") : nullptr;
    state.out = f ? wav_create(f, channels, sound_rate, code, mask) : nullptr;
    if (!state.out) {
        // A header that could not be written is a failed write, as later
        // samples would be.
        const bool write_failed = f && std::ferror(f);
        const int cause = write_failed ? o.temp.failure_cause() : 0;
        if (f) std::fclose(f);
        o.temp.discard();
        if (write_failed)
            report_error(ip, 222, failed_write_detail(o.name, cause).c_str());
        else
            report_error(ip, 164, o.name.c_str());
        return false;
    }
    return true;
}

// Writes the buffered samples; false when the write fails.
bool flush_buffer() {
    size_t bytes = static_cast<size_t>(state.buffered) * static_cast<size_t>(state.out->bytes_per_sample);
    state.buffered = 0;
    return wav_write(state.out, state.buffer.data(), bytes);
}

// Closes the output and renames it onto its name; 222 with the name and
// the cause (and the temporary file removed) when any write, the close or
// the rename failed.
bool finish_output(Output& o, bool writes_ok, Interpreter* ip) {
    bool ok = writes_ok;
    if (state.buffered > 0 && !flush_buffer()) ok = false;
    if (!wav_close(state.out)) ok = false;
    state.out = nullptr;
    int cause = 0;
    if (ok) {
        ok = o.temp.commit();
        if (!ok) cause = errno;
    } else {
        cause = o.temp.failure_cause();
        o.temp.discard();
    }
    if (!ok && !error_pending(ip)) report_error(ip, 222, failed_write_detail(o.name, cause).c_str());
    return ok;
}

// ---- collecting events -------------------------------------------------------------

int32_t frame_of(double seconds) { return truncate_to_int32(sound_rate * seconds); }

// Counts the sound and control sources of the lists (already validated).
void count_sources(ListCell* const* lists, int count, bool positional, size_t* sounds, size_t* controls) {
    *sounds = *controls = 0;
    for (int i = 0; i < count; ++i)
        for (ListCell* e : cells_of(lists[i])) {
            std::vector<ListCell*> elements = cells_of(list_value(cell_element(e)));
            for (size_t k = positional ? 2 : 1; k < elements.size(); ++k)
                ++*(elements[k]->element_type == Maptyp ? sounds : controls);
        }
}

// Lists do not change once made, so a chain without Maps gives the same
// transforms at every frame.
void read_fixed_chain(SoundEvent& ev) {
    ev.fixed_chain = false;
    ev.fixed_count = 0;
    if (!ev.chain) return;  // (the general path's own treatment of an empty chain)
    int32_t n = list_length(ev.chain);
    if (n < 1 || n > kFixedChain) return;
    ListCell* c = ev.chain;
    for (int32_t k = 0; k < n; ++k, c = c->next) {
        if (c->element_type != Transform1typ) return;
        std::memcpy(&ev.fixed[k], cell_element(c), sizeof(Transform1));
    }
    ev.fixed_count = n;
    ev.fixed_chain = true;
    const Transform1& t = ev.fixed[0];
    ev.fade_lo = std::min(t.offset, t.offset + t.scale);
    ev.fade_hi = std::max(t.offset, t.offset + t.scale);
}

void collect_events(ListCell* list, int channel, bool positional, Interpreter* ip) {
    for (ListCell* e : cells_of(list)) {
        std::vector<ListCell*> elements = cells_of(list_value(cell_element(e)));
        ListCell* chain = list_value(cell_element(elements[0]));
        double e0 = sound_rate * chain_forward(chain, 0.0, nullptr, ip);
        int32_t f = frame_of(chain_forward(chain, 1.0, nullptr, ip));
        int32_t s = truncate_to_int32(e0);
        MapNode* position_map = nullptr;
        Real3 position = blank<Real3>();
        size_t first = 1;
        if (positional) {
            ListCell* p = elements[1];
            if (p->element_type == Real3typ)
                std::memcpy(&position, cell_element(p), sizeof position);
            else
                position_map = cell_map(p);
            first = 2;
        }
        for (size_t k = first; k < elements.size(); ++k) {
            ListCell* c = elements[k];
            if (c->element_type == Maptyp) {
                SoundEvent& ev = state.events[state.event_count++];
                ev.start = std::min(f, s);
                ev.end = std::max(f, s);
                ev.channel = channel;
                ev.chain = chain;
                ev.map = map_node_of(cell_element(c));
                ev.position_map = position_map;
                ev.position = position;
                read_fixed_chain(ev);
                state.largest_end = std::max(state.largest_end, ev.end);
            } else {
                std::vector<ListCell*> control = cells_of(list_value(cell_element(c)));
                ControlEvent& ce = state.controls[state.control_count++];
                ce.start = s;
                ce.target = cell_map(control[0]);
                ce.value = control[1];
                ce.index = control.size() > 2 ? read_int(cell_element(control[2])) : 0;
            }
        }
    }
}

// The three passes with mask 0x701 over every Map the frames evaluate: the
// sound Maps, and the Maps of chains and positions.
void refresh_sound_event_maps(Interpreter* ip) {
    std::vector<MapNode*> roots;
    for (int32_t k = 0; k < state.event_count; ++k) {
        const SoundEvent& ev = state.events[k];
        roots.push_back(ev.map);
        if (ev.position_map) roots.push_back(ev.position_map);
        for (ListCell* c : cells_of(ev.chain))
            if (MapNode* m = cell_map(c)) roots.push_back(m);
    }
    visit_map_roots(roots.data(), static_cast<int>(roots.size()), DEP_TIME | DEP_FRAME | DEP_CONTROL | DEP_SAMPLE,
                    &state.visitor, ip);
}

// ---- frames --------------------------------------------------------------------------

void apply_controls(int32_t s, Interpreter* ip) {
    while (state.next_control < state.control_count && state.controls[state.next_control].start <= s) {
        const ControlEvent& ce = state.controls[state.next_control++];
        int type = ce.value->element_type;
        unsigned char* bytes = cell_element(ce.value);
        // The argument takes a reference of its own; the list keeps its own.
        retain_value(type, bytes);
        set_map_argument(ce.target, ce.index, ArgSlot{static_cast<int16_t>(type), bytes}, ip);
        if (error_pending(ip)) {
            release_value(type, bytes);
            return;
        }
    }
}

void update_active(int32_t s) {
    while (state.next_event < state.event_count && state.events[state.next_event].start <= s) {
        int32_t k = state.next_event++;
        int32_t end = state.events[k].end;
        auto at = std::upper_bound(state.active.begin(), state.active.end(), end,
                                   [](int32_t e, int32_t i) { return e < state.events[i].end; });
        state.active.insert(at, k);
    }
    size_t done = 0;
    while (done < state.active.size() && state.events[state.active[done]].end <= s) ++done;
    state.active.erase(state.active.begin(), state.active.begin() + static_cast<std::ptrdiff_t>(done));
}

void set_domain(int32_t s) {
    MapDomain.sample_index = s;
    MapDomain.time = s / sound_rate;
    MapDomain.control_index = truncate_to_int32(s * control_rate / sound_rate);
}

// The fade at `time` of an event whose innermost transform spans lo to hi:
// linear over 5 ms after the earlier edge and before the later one.
inline double fade_between(double lo, double hi, double time) {
    double u = time - lo;
    if (u < kFade) return u / kFade;
    double v = hi - time;
    if (v < kFade) return v / kFade;
    return 1.0;
}

// The fade of an event at the current time (of its innermost transform).
double fade_of(const SoundEvent& ev, Interpreter* ip) {
    if (ev.fixed_chain) return fade_between(ev.fade_lo, ev.fade_hi, MapDomain.time);
    Transform1 t{1.0, 0.0};
    if (ev.chain) t = chain_element(ev.chain, &state.visitor, ip);
    double lo = std::min(t.offset, t.offset + t.scale), hi = std::max(t.offset, t.offset + t.scale);
    return fade_between(lo, hi, MapDomain.time);
}

bool marked_shared(const MapNode* node, const void*) { return node->visit_mark != 0; }

void make_plan(EventPlan& plan, MapNode* root) {
    plan.steps.clear();
    plan.mask = state.visitor.mask;
    plan.changes = map_graph_changes.load(std::memory_order_relaxed);
    plan.marks = map_mark_writes;
    bool ok = build_map_plan(plan.steps, root, plan.mask, marked_shared, nullptr, kPlanSteps);
    plan.status = ok ? EventPlan::Usable : EventPlan::Unusable;
}

// Runs the plan of the event's sound Map, made again when it may no longer
// stand for its graph (an argument of a node changed, other coordinates
// move, or visit marks were set since it was made); false when the general
// walk must run.
bool run_plan(const SoundEvent& ev, double* v, Interpreter* ip) {
    if (state.plans.empty()) return false;
    EventPlan& plan = state.plans[static_cast<size_t>(&ev - state.events)];
    if (plan.status == EventPlan::Unmade || plan.changes != map_graph_changes.load(std::memory_order_relaxed) ||
        plan.marks != map_mark_writes || plan.mask != state.visitor.mask)
        make_plan(plan, ev.map);
    if (plan.status != EventPlan::Usable) return false;
    run_map_plan(plan.steps.data(), plan.steps.size(), nullptr, &state.visitor, ip);
    std::memcpy(v, ev.map->result_buffer, sizeof *v);
    return true;
}

// The event's sound Map for this sample.
double sound_value(const SoundEvent& ev, Interpreter* ip) {
    double v;
    if (run_plan(ev, &v, ip)) return v;
    unsigned char value[8];
    if (eval_map_if_needed(ev.map, value, &state.visitor, ip)) {
        std::memcpy(&v, value, sizeof v);
    } else {
        run_map_evaluator(ev.map, &state.visitor, ip);
        std::memcpy(&v, ev.map->result_buffer, sizeof v);
    }
    return v;
}

// Sets the event's local time and gives its fade.
double prepare_event(const SoundEvent& ev, Interpreter* ip) {
    if (ev.fixed_chain) {
        // The same steps as chain_inverse, innermost transform last.
        const double time = MapDomain.time;
        double y = time;
        for (int32_t k = ev.fixed_count - 1; k >= 0; --k) y = (y - ev.fixed[k].offset) / ev.fixed[k].scale;
        MapDomain.local_time = y;
        return fade_between(ev.fade_lo, ev.fade_hi, time);
    }
    MapDomain.local_time = chain_inverse(ev.chain, MapDomain.time, &state.visitor, ip);
    return fade_of(ev, ip);
}

void pan(std::vector<Speaker>& ring, double phi, double d, double w, bool spread_to_top, double& top) {
    if (ring.empty() || w == 0.0) return;
    const size_t n = ring.size() - 1;  // without the closing copy
    size_t k = 0;
    while (k < n && ring[k].azimuth < phi) ++k;
    // k == n: the closing copy, which stands for the first speaker.
    size_t found = k == n ? 0 : k;
    size_t pred = k == 0 ? n - 1 : k - 1;
    double pred_azimuth = k == 0 ? ring[n - 1].azimuth - kTwoPi : ring[k - 1].azimuth;
    double span = ring[k].azimuth - pred_azimuth;
    double f = span > 0.0 ? (phi - pred_azimuth) / span : 1.0;
    f = std::clamp(f, 0.0, 1.0);
    ring[pred].gain += (1 - f) * d * w;
    ring[found].gain += f * d * w;
    if (spread_to_top)
        top += (1 - d) * w;
    else
        for (size_t j = 0; j < n; ++j) ring[j].gain += (1 - d) * w / static_cast<double>(n);
}

void add_ring(const std::vector<Speaker>& ring, double fade) {
    if (ring.empty()) return;
    for (size_t j = 0; j + 1 < ring.size(); ++j) state.mix[ring[j].channel] += fade * ring[j].gain;
}

void positional_mix(SoundEvent& ev, double fade, double g, Interpreter* ip) {
    SpeakerLayout& layout = *state.layout;
    for (Speaker& sp : layout.lower) sp.gain = 0.0;
    for (Speaker& sp : layout.upper) sp.gain = 0.0;
    if (ev.position_map) {
        unsigned char value[sizeof(Real3)];
        eval_map_node(ev.position_map, value, &state.visitor, ip);
        std::memcpy(&ev.position, value, sizeof ev.position);
    }
    const double x = ev.position.x, y = ev.position.y, z = ev.position.z;
    double d = std::hypot(x, z);
    double phi = std::atan2(z, x);
    if (phi < 0) phi += kTwoPi;
    double theta = std::atan2(y, d);
    bool upper = !layout.upper.empty();
    bool has_top = layout.top >= 0;
    double m = 0.0, h = 0.0, t = 0.0;
    if (theta < 0.01) {
        m = g;
    } else if (upper && theta < kPi / 4) {
        double e = theta / (kPi / 4);
        m = (1 - e) * g;
        h = e * g;
    } else if (upper) {
        if (has_top) {
            double e = (theta - kPi / 4) / (kPi / 4);
            h = (1 - e) * g;
            t = e * g;
        } else {
            h = g;
        }
    } else if (has_top) {
        double e = theta / (kPi / 2);
        m = (1 - e) * g;
        t = e * g;
    } else {
        m = g;
    }
    pan(layout.lower, phi, d, m, false, t);
    pan(layout.upper, phi, d, h, has_top, t);
    add_ring(layout.lower, fade);
    add_ring(layout.upper, fade);
    if (t != 0.0) state.mix[layout.top] += fade * t;
}

// Converts the frame's accumulators into samples; false when a write failed.
bool output_frame() {
    const int channels = state.channels;
    if (state.buffered + channels > kRenderBufferSamples && !flush_buffer()) return false;
    for (int c = 0; c < channels; ++c) {
        double v = state.mix[c];
        if (c < kMaxSoundChannels && std::fabs(v) > render_peaks[c]) render_peaks[c] = std::fabs(v);
        if (state.code == 3) {
            float x = static_cast<float>(v);
            std::memcpy(state.buffer.data() + 4 * static_cast<size_t>(state.buffered), &x, 4);
        } else {
            int32_t i = truncate_to_int32(v * 32768);
            if (i < -32767 || i > 32767) ++state.clipped;
            i = std::clamp(i, -32767, 32767);
            int16_t sample = static_cast<int16_t>(i);
            std::memcpy(state.buffer.data() + 2 * static_cast<size_t>(state.buffered), &sample, 2);
        }
        ++state.buffered;
    }
    return true;
}

bool render_frame(int32_t s, Interpreter* ip) {
    apply_controls(s, ip);
    if (error_pending(ip)) return true;
    update_active(s);
    set_domain(s);
    std::fill(std::begin(state.mix), std::end(state.mix), 0.0);
    for (int32_t k : state.active) {
        SoundEvent& ev = state.events[k];
        double fade = prepare_event(ev, ip);
        double g = sound_value(ev, ip);
        if (state.layout)
            positional_mix(ev, fade, g, ip);
        else
            state.mix[ev.channel] += g * fade;
    }
    if (error_pending(ip)) return true;  // the frames so far stay; this one is not written
    return output_frame();
}

void free_tables() {
    std::free(state.events);
    std::free(state.controls);
    state.events = nullptr;
    state.controls = nullptr;
    state.event_count = state.control_count = 0;
    state.active.clear();
    state.plans.clear();
}

// Validates, writes and closes the file. True when the file is complete
// under its name and no error is pending.
bool render_sound(ListCell* const* lists, int count, SpeakerLayout* layout, int code, Output& out,
                  Interpreter* ip) {
    state.event_count = state.control_count = state.next_control = state.next_event = 0;
    state.largest_end = INT32_MIN;
    state.active.clear();
    state.layout = layout;
    state.code = code;
    state.channels = layout ? layout->channels : count;
    std::fill(std::begin(render_peaks), std::end(render_peaks), 0.0);
    for (int i = 0; i < count; ++i)
        if (int e = validate_events(lists[i], layout != nullptr)) {
            report_error(ip, e);
            return false;
        }
    if (!open_sound_output(out, state.channels, code, layout ? layout->mask : 0, ip)) return false;

    size_t sounds, controls;
    count_sources(lists, count, layout != nullptr, &sounds, &controls);
    state.events = static_cast<SoundEvent*>(table_alloc(sounds * sizeof(SoundEvent)));
    state.controls = static_cast<ControlEvent*>(table_alloc(controls * sizeof(ControlEvent)));
    bool buffer_ok = true;
    try {
        state.buffer.resize(static_cast<size_t>(kRenderBufferSamples) * 4);
    } catch (...) {
        buffer_ok = false;
    }
    if (!state.events || !state.controls || !buffer_ok) {
        free_tables();
        wav_close(state.out);
        state.out = nullptr;
        out.temp.discard();
        report_error(ip, 266);
        return false;
    }
    state.buffered = 0;
    for (int i = 0; i < count; ++i) collect_events(lists[i], i, layout != nullptr, ip);
    std::stable_sort(state.events, state.events + state.event_count, [](const SoundEvent& a, const SoundEvent& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::stable_sort(state.controls, state.controls + state.control_count,
                     [](const ControlEvent& a, const ControlEvent& b) { return a.start < b.start; });
    refresh_sound_event_maps(ip);
    try {
        state.plans.assign(static_cast<size_t>(state.event_count), EventPlan{});
    } catch (...) {
        state.plans.clear();  // every event takes the general walk
    }

    bool writes_ok = true;
    state.clipped = 0;
    int64_t requested = 0;
    int32_t rendered = 0;
    if (state.event_count > 0 && !error_pending(ip)) {
        int32_t s = state.events[0].start;
        requested = static_cast<int64_t>(state.largest_end) - s;
        for (; rendered < kMaxRenderFrames && s < state.largest_end; ++rendered, ++s) {
            if (!render_frame(s, ip)) {
                writes_ok = false;
                break;
            }
            if (error_pending(ip)) break;
        }
    }
    free_tables();
    bool ok = finish_output(out, writes_ok, ip);
    // What the file lacks or holds changed is said, not left to be found.
    if (ok && rendered == kMaxRenderFrames && requested > kMaxRenderFrames)
        std::fprintf(stderr, "%s: sound of %lld frames (%.6g s) cut to the longest render, %d frames (%.6g s)\n",
                     out.name.c_str(), static_cast<long long>(requested), requested / sound_rate, kMaxRenderFrames,
                     kMaxRenderFrames / sound_rate);
    if (ok && state.clipped > 0)
        std::fprintf(stderr, "%s: %lld samples clipped at full scale; decrease volume?\n", out.name.c_str(),
                     static_cast<long long>(state.clipped));
    return ok && !error_pending(ip);
}

void release_args(int argc, ArgSlot* args) {
    for (int j = 0; j < argc; ++j) release_value(args[j].type, args[j].value);
}

// Reads the written file back as a raw sound map.
void push_written_map(const Output& out, bool extensible, Interpreter* ip) {
    SoundFile* s = open_wave(fopen_regular_file(out.path), out.path, out.name, extensible, ip);
    if (!s) return;
    if (MapNode* node = make_sound_map(out.path, s, 0, nullptr, ip, render_peaks)) {
        unsigned char value[8];
        store_map_value(value, node);
        push_value(ip, Maptyp, value);
    }
}

}  // namespace

void raudio_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    WorkTurn turn(WorkKind::Audio, ip);  // one audio render at a time: a second waits
    if (!turn.held()) {
        release_args(argc, args);
        return;
    }
    Output out;
    out.name = take_sound_name(args[0]);
    int code = read_int(args[1].value) == 3 ? 3 : 2;
    ListCell* lists[2] = {list_value(args[2].value), argc > 3 ? list_value(args[3].value) : nullptr};
    bool ok = render_sound(lists, argc > 3 ? 2 : 1, nullptr, code, out, ip);
    release_args(argc - 1, args + 1);
    if (ok) push_written_map(out, false, ip);
}

void posraudio_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    WorkTurn turn(WorkKind::Audio, ip);
    if (!turn.held()) {
        release_args(argc, args);
        return;
    }
    Output out;
    out.name = take_sound_name(args[0]);
    int code = read_int(args[1].value) == 3 ? 3 : 2;
    SpeakerLayout layout;
    if (int e = parse_speakers(list_value(args[2].value), layout)) {
        release_args(argc - 1, args + 1);
        report_error(ip, e);
        return;
    }
    ListCell* lists[1] = {list_value(args[3].value)};
    bool ok = render_sound(lists, 1, &layout, code, out, ip);
    state.layout = nullptr;
    release_args(argc - 1, args + 1);
    if (ok) push_written_map(out, true, ip);
}

void register_render_functions() {
    const int M = Maptyp, I = Inttyp, S = Stringtyp, L = Listtyp;
    define_function("raudio", M, 3, 4, {S, I, L, L}, raudio_builtin, nullptr, TAG_NO_LIFT);
    define_function("posraudio", M, 4, 4, {S, I, L, L}, posraudio_builtin, nullptr, TAG_NO_LIFT);
}
