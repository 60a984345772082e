// Coordinate maps, the sample rates, the current sample (setmapdom), the
// default raster bounds and the registration of the map module.
#include "maps/coordinate_maps.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/interpreter.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "maps/differential_operators.h"
#include "maps/fractals.h"
#include "maps/map_utilities.h"

// The rates are in samples per second of time; set_sample_index and set_sample_time divide and
// multiply by them, so frqa, frqc and frqs change how every later setmapdom converts between
// indices and time.
double frame_rate = 30.0;
double control_rate = 100.0;
double sound_rate = 44100.0;
int32_t default_1d_bound = 0;
// m3d copies this when it gets no size argument; dbnd3 reads and sets it.
Int3 default_voxel_size = {0, 0, 0};
namespace {
// Per-thread scratch: each of the kMapScratchSlots slots owns a zero-filled heap buffer, which is
// freed when the thread ends and its thread_local instance is destroyed.
struct MapScratch {
    ArgSlot slots[kMapScratchSlots] = {};
    MapScratch() {
        // The buffer size is read once, on the thread's first call to map_scratch_slots. While the
        // type table reports no size yet, 8 bytes are used.
        size_t size = static_cast<size_t>(type_table.largest_size > 0 ? type_table.largest_size : 8);
        for (ArgSlot& s : slots) s.value = static_cast<unsigned char*>(std::calloc(1, size));
    }
    ~MapScratch() {
        for (ArgSlot& s : slots) std::free(s.value);
    }
};
}  // namespace

ArgSlot* map_scratch_slots() {
    // thread_local gives each thread its own slots, built on that thread's first call, so
    // evaluators on different threads never write the same buffers.
    thread_local MapScratch scratch;
    return scratch.slots;
}

namespace {

void push_node(Interpreter* ip, MapNode* node) {
    // store_map_value packs the node pointer into this 8-byte value, which is the form push_value
    // is given for a Maptyp.
    unsigned char value[8];
    store_map_value(value, node);
    push_value(ip, Maptyp, value);
}

// A node without arguments that reads one coordinate: depends on exactly
// that coordinate's bit.
void push_coordinate_map(Interpreter* ip, int type, BuiltinFn evaluator, int32_t flag, const char* name,
                         DerivativeFn rule) {
    // There are no arguments and no private block. A null result means make_map failed, and
    // nothing is pushed.
    MapNode* node = make_map(type, 0, nullptr, 0, evaluator, ip, rule, name, 0);
    if (!node) return;
    // The flag is assigned, not ORed, so the node depends on this one coordinate only.
    node->dependency_flags = flag;
    push_node(ip, node);
}

template <typename T>
void write_field(unsigned char* result, const T& field) {
    // result may be null, and then the evaluator writes nothing. The copy takes the field's full
    // size, for example all components of an Int3.
    if (result) std::memcpy(result, &field, sizeof field);
}

template <typename T>
T read_value(const unsigned char* v) {
    T x;
    // memcpy is used rather than a pointer cast, so the slot's bytes need no particular alignment
    // for T.
    std::memcpy(&x, v, sizeof x);
    return x;
}

void write_rule_result(ArgSlot* slots, double value) {
    // Derivative rules report their result in slot 0 as a Real.
    slots[0].type = static_cast<int16_t>(Realtyp);
    write_real(slots[0].value, value);
}

// The phase integrator of ftime and fftime. The private block holds the
// phase, the last step (kept for inspection, never read) and the time of
// the previous evaluation.
void integrate(ArgSlot* args, unsigned char* result, MapNode* node, bool wrap) {
    if (!node || !node->private_block) return;
    double block[3];
    std::memcpy(block, node->private_block, sizeof block);
    double f = read_real(args[0].value);
    double t = MapDomain.time;
    // Example: with phase 0.25, previous time 1.0, current time 1.5 and f = 2, the phase is 0.25 +
    // 0.5 * 2 = 1.25. The frequency read now is held over the whole step.
    double phase = block[0] + (t - block[2]) * f;
    block[1] = t - block[2];
    block[2] = t;
    // fftime keeps only the fractional part, so 1.25 becomes 0.25 and -0.25 becomes 0.75, because
    // floor rounds down, not toward zero.
    if (wrap) phase = phase - std::floor(phase);
    block[0] = phase;
    // The updated block is written back so that the next evaluation continues from this phase and
    // this time.
    std::memcpy(node->private_block, block, sizeof block);
    if (result) write_real(result, phase);
}

void push_integrator(ArgSlot* args, BuiltinFn evaluator, Interpreter* ip) {
    // The node has one argument, the frequency, and a private block of three doubles: the phase,
    // the last step and the previous time.
    MapNode* node = make_map(Realtyp, 1, args, 3 * sizeof(double), evaluator, ip, nullptr, nullptr, 0);
    if (!node) {
        // No node took over the frequency argument, so it is released here.
        release_value(args[0].type, args[0].value);
        return;
    }
    // The flag is ORed rather than assigned, so any flags the node already carries are kept and
    // DEP_CONTROL is added to them.
    node->dependency_flags |= DEP_CONTROL;
    push_node(ip, node);
}

// The node of a Map argument; a null Map is refused with 228.
MapNode* node_argument(ArgSlot& slot, Interpreter* ip) {
    MapNode* node = map_node_of(slot.value);
    if (!node) report_error(ip, 228);
    return node;
}

}  // namespace

int32_t saturating_int(double x) {
    // Examples: NaN gives 0, 3e9 gives 2147483647, and -2.7 gives -2 because static_cast truncates
    // toward zero. -2147483647 - 1 spells the int32 minimum without a literal outside int's range.
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(x);
}

void set_sample_index(int32_t i, bool has_period, double period) {
    // Example with the starting rates and i = 30: time 1.0, control index truncate(30 * 100/30) =
    // 100, sample index 100 * 441 = 44100. The sample index comes from the already truncated
    // control index, so i = 1 gives control 3 and sample 1323, not 1470.
    MapDomain.frame_index = i;
    MapDomain.time = i / frame_rate;
    if (has_period) MapDomain.local_time = (i / frame_rate) / period;
    MapDomain.control_index = saturating_int(i * (control_rate / frame_rate));
    MapDomain.sample_index = saturating_int(MapDomain.control_index * (sound_rate / control_rate));
}

void set_sample_time(double t) {
    // Unlike set_sample_index, this leaves the local time as it is. Example: t = 1.5 with the
    // starting rates gives frame 45, control 150 and sample 66150. A negative t floors downward,
    // so -0.01 gives frame -1.
    MapDomain.time = t;
    MapDomain.frame_index = saturating_int(std::floor(t * frame_rate));
    MapDomain.control_index = saturating_int(std::floor(t * control_rate));
    MapDomain.sample_index = saturating_int(std::floor(t * sound_rate));
}

// ---- evaluators -------------------------------------------------------------------

void coordinate_index1_eval(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    // The field is read at evaluation time, not when the Map was built, so a Map made before a
    // setmapdom still sees the new sample.
    write_field(result, MapDomain.index1);
}
void coordinate_frame_index_eval(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    write_field(result, MapDomain.frame_index);
}
void coordinate_control_index_eval(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    write_field(result, MapDomain.control_index);
}
void coordinate_sample_index_eval(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    write_field(result, MapDomain.sample_index);
}
void coordinate_pixel_eval(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    write_field(result, MapDomain.pixel);
}
void coordinate_voxel_eval(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    write_field(result, MapDomain.voxel);
}
void coordinate_time_eval(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    write_field(result, MapDomain.time);
}
void coordinate_position2_eval(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    write_field(result, MapDomain.position2);
}
void coordinate_position3_eval(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    write_field(result, MapDomain.position3);
}
void coordinate_local_time_eval(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    write_field(result, MapDomain.local_time);
}

// ---- derivative rules ---------------------------------------------------------------

void coordinate_time_rule(MapNode*, int bit, int component, int, ArgSlot* slots, Interpreter*) {
    // Any component other than 0, or any other bit, gives 0.0. value_component is ignored, so for
    // m1 only d/dt yields 1.
    write_rule_result(slots, (bit & DEP_TIME) && component == 0 ? 1.0 : 0.0);
}
// The value component names the axis whose value is differentiated: dx/dx
// is 1, dx/dy is 0.
void coordinate_position2_rule(MapNode*, int bit, int component, int value_component, ArgSlot* slots,
                               Interpreter*) {
    // Example: bit DEP_POSITION2 with component 1 and value_component 1 gives 1.0 (dy/dy).
    // value_component 0 gives 0.0 (dx/dy). Component 2 lies outside the 2D range and gives 0.0.
    bool same = (bit & DEP_POSITION2) && component >= 0 && component < 2 && value_component == component;
    write_rule_result(slots, same ? 1.0 : 0.0);
}
void coordinate_position3_rule(MapNode*, int bit, int component, int value_component, ArgSlot* slots,
                               Interpreter*) {
    bool same = (bit & DEP_POSITION3) && component >= 0 && component < 3 && value_component == component;
    write_rule_result(slots, same ? 1.0 : 0.0);
}

// ---- constructors ----------------------------------------------------------------------

void m1d_builtin(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // m1d reads index1 but carries DEP_FRAME, the same bit as m1da. It has no derivative rule, so
    // apply_diffop gives 0 for any derivative of it.
    push_coordinate_map(ip, Inttyp, coordinate_index1_eval, DEP_FRAME, "m1d", nullptr);
}
void m1da_builtin(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    push_coordinate_map(ip, Inttyp, coordinate_frame_index_eval, DEP_FRAME, "m1da", nullptr);
}
void m1dc_builtin(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    push_coordinate_map(ip, Inttyp, coordinate_control_index_eval, DEP_CONTROL, "m1dc", nullptr);
}
void m1ds_builtin(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    push_coordinate_map(ip, Inttyp, coordinate_sample_index_eval, DEP_SAMPLE, "m1ds", nullptr);
}
void m2d_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // m2d and m3d build their nodes directly instead of through push_coordinate_map, because they
    // also record a size. Their nodes get no name.
    MapNode* node = make_map(Int2typ, 0, nullptr, 0, coordinate_pixel_eval, ip, nullptr, nullptr, 0);
    if (!node) return;
    node->dependency_flags = DEP_PIXEL;
    // With an argument, the Int2 size comes from it; otherwise the current default_raster_size is
    // copied into the node, so a later dbnd2 does not change this node.
    node->raster_size = argc > 0 ? read_value<Int2>(args[0].value) : default_raster_size;
    push_node(ip, node);
}
void m3d_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapNode* node = make_map(Int3typ, 0, nullptr, 0, coordinate_voxel_eval, ip, nullptr, nullptr, 0);
    if (!node) return;
    node->dependency_flags = DEP_VOXEL;
    // The same choice as in m2d, with default_voxel_size as the fallback.
    node->voxel_size = argc > 0 ? read_value<Int3>(args[0].value) : default_voxel_size;
    push_node(ip, node);
}
void m1_builtin(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // Among these coordinate maps only m1, m2 and m3 get a derivative rule, so only they give
    // nonzero results under D1, D2 and D3.
    push_coordinate_map(ip, Realtyp, coordinate_time_eval, DEP_TIME, "m1", coordinate_time_rule);
}
void m2_builtin(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    push_coordinate_map(ip, Real2typ, coordinate_position2_eval, DEP_POSITION2, "m2", coordinate_position2_rule);
}
void m3_builtin(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    push_coordinate_map(ip, Real3typ, coordinate_position3_eval, DEP_POSITION3, "m3", coordinate_position3_rule);
}
void lt_builtin(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // lt shares DEP_TIME with m1 but has no rule, so D1 applied to it gives 0.
    push_coordinate_map(ip, Realtyp, coordinate_local_time_eval, DEP_TIME, "lt", nullptr);
}

// ---- phase integrators ---------------------------------------------------------------------

void ftime_eval(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    integrate(args, result, node, false);
}
void fftime_eval(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    integrate(args, result, node, true);
}
void ftime_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // The frequency, a plain Real or a Map, becomes the node's single argument.
    push_integrator(args, ftime_eval, ip);
}
void fftime_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    push_integrator(args, fftime_eval, ip);
}

// ---- setmapdom ---------------------------------------------------------------------------------

void setmapdom_index(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    int32_t i = read_int(args[0].value);
    // The optional second argument is the period. Without it, has_period is false and the local
    // time keeps its old value. The index itself is pushed back as the result.
    set_sample_index(i, argc > 1, argc > 1 ? read_real(args[1].value) : 0.0);
    push_value(ip, Inttyp, &i);
}
void setmapdom_pixel(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // The pixel, voxel and position forms set only their own field; the indices and the time are
    // left untouched.
    MapDomain.pixel = read_value<Int2>(args[0].value);
    push_value(ip, Int2typ, &MapDomain.pixel);
}
void setmapdom_voxel(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapDomain.voxel = read_value<Int3>(args[0].value);
    push_value(ip, Int3typ, &MapDomain.voxel);
}
void setmapdom_time(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // The given t is pushed back, not the floored indices derived from it.
    double t = read_real(args[0].value);
    set_sample_time(t);
    push_value(ip, Realtyp, &t);
}
void setmapdom_position2(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapDomain.position2 = read_value<Real2>(args[0].value);
    push_value(ip, Real2typ, &MapDomain.position2);
}
void setmapdom_position3(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    MapDomain.position3 = read_value<Real3>(args[0].value);
    push_value(ip, Real3typ, &MapDomain.position3);
}

// ---- settings ------------------------------------------------------------------------------------

namespace {

template <typename T>
void get_set(int argc, ArgSlot* args, T& setting, int type, Interpreter* ip) {
    // With an argument the setting is overwritten first, so the pushed value is always the current
    // setting. A local copy of it is what is pushed.
    if (argc > 0) setting = read_value<T>(args[0].value);
    T value = setting;
    push_value(ip, type, &value);
}

// The Map forms of dbnd1 / dbnd2: with a second argument set the node's
// field and return the Map itself, else return the field.
template <typename T>
void node_get_set(int argc, ArgSlot* args, T MapNode::*field, int type, Interpreter* ip) {
    MapNode* node = node_argument(args[0], ip);
    // node_argument has already reported 228 for a null Map, and nothing is pushed.
    if (!node) return;
    if (argc > 1) {
        node->*field = read_value<T>(args[1].value);
        push_value(ip, Maptyp, args[0].value);  // the reference passes on
        return;
    }
    T value = node->*field;
    // The getter consumes the Map argument: the field is copied out first, then the Map's
    // reference is dropped.
    release_map(args[0].value);
    push_value(ip, type, &value);
}

}  // namespace

void frqa_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    get_set(argc, args, frame_rate, Realtyp, ip);
}
void frqc_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    get_set(argc, args, control_rate, Realtyp, ip);
}
void frqs_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    get_set(argc, args, sound_rate, Realtyp, ip);
}
void polmode_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    get_set(argc, args, interpolation_mode, Inttyp, ip);
}
void xyzuvt_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    get_set(argc, args, coordinate_letters, Booltyp, ip);
}
void dbnd1_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    get_set(argc, args, default_1d_bound, Inttyp, ip);
}
void dbnd2_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    get_set(argc, args, default_raster_size, Int2typ, ip);
}
void dbnd3_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    get_set(argc, args, default_voxel_size, Int3typ, ip);
}
void dbnd1_map_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // bound_1d is the per-node counterpart of default_1d_bound.
    node_get_set(argc, args, &MapNode::bound_1d, Inttyp, ip);
}
void dbnd2_map_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    node_get_set(argc, args, &MapNode::raster_size, Int2typ, ip);
}
void dbnd3_map_builtin(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    // argc is fixed at 1, so this form always reads voxel_size and never sets it. It is registered
    // only with a single Map argument.
    node_get_set(1, args, &MapNode::voxel_size, Int3typ, ip);
}

// ---- registration ------------------------------------------------------------------------------------

void register_map_constants() {
    struct Constant {
        const char* name;
        int32_t value;
    };
    // Static storage keeps the values, and the addresses handed to register_constant, alive for
    // the whole program.
    static const Constant constants[] = {
        {"dep1da", DEP_FRAME}, {"dep1dc", DEP_CONTROL},  {"dep1ds", DEP_SAMPLE},    {"dep2d", DEP_PIXEL},
        {"dep3d", DEP_VOXEL},  {"dep1c", DEP_TIME},      {"dep2c", DEP_POSITION2}, {"dep3c", DEP_POSITION3},
    };
    // Each name becomes an Int constant holding one dependency bit, the same bits the coordinate
    // maps store in dependency_flags.
    for (const Constant& c : constants) register_constant(c.name, Inttyp, &c.value);
}

void register_map_operators() {
    // "@" binds at precedence 160, takes a Map and an Int, and gives a Map. The differential
    // operators are registered right after it.
    define_operator(false, "@", 160, Maptyp, {Maptyp, Inttyp}, map_argument_operator, nullptr, TAG_NO_LIFT);
    register_diffop_operators();
}

void register_map_functions() {
    const int M = Maptyp, I = Inttyp, R = Realtyp, B = Booltyp;
    const int I2 = Int2typ, I3 = Int3typ, R2 = Real2typ, R3 = Real3typ;

    // The coordinate maps take no arguments, except m2d and m3d, which accept one optional size.
    define_function("m1d", M, 0, 0, nullptr, m1d_builtin, nullptr, TAG_NO_LIFT);
    define_function("m1da", M, 0, 0, nullptr, m1da_builtin, nullptr, TAG_NO_LIFT);
    define_function("m1dc", M, 0, 0, nullptr, m1dc_builtin, nullptr, TAG_NO_LIFT);
    define_function("m1ds", M, 0, 0, nullptr, m1ds_builtin, nullptr, TAG_NO_LIFT);
    define_function("m2d", M, 0, 1, {I2}, m2d_builtin, nullptr, TAG_NO_LIFT);
    define_function("m3d", M, 0, 1, {I3}, m3d_builtin, nullptr, TAG_NO_LIFT);
    // m1, m2 and m3 also give define_function their derivative rule, besides the one set on each
    // node.
    define_function("m1", M, 0, 0, nullptr, m1_builtin, coordinate_time_rule, TAG_NO_LIFT);
    define_function("m2", M, 0, 0, nullptr, m2_builtin, coordinate_position2_rule, TAG_NO_LIFT);
    define_function("m3", M, 0, 0, nullptr, m3_builtin, coordinate_position3_rule, TAG_NO_LIFT);
    define_function("lt", M, 0, 0, nullptr, lt_builtin, nullptr, TAG_NO_LIFT);
    register_diffop_functions();
    // The integrators take the frequency through a typed parameter so that a
    // Map of Real passes in as it is (a Map of Int through a conversion node).
    define_function("ftime", M, 1, 1, {R}, ftime_builtin, nullptr);
    define_function("fftime", M, 1, 1, {R}, fftime_builtin, nullptr);
    // setmapdom is overloaded on its argument type, and each form returns the value it set, typed
    // like its argument. Only the Int form takes a second argument, the Real period.
    define_function("setmapdom", I, 1, 2, {I, R}, setmapdom_index, nullptr, TAG_NO_LIFT);
    define_function("setmapdom", I2, 1, 1, {I2}, setmapdom_pixel, nullptr, TAG_NO_LIFT);
    define_function("setmapdom", I3, 1, 1, {I3}, setmapdom_voxel, nullptr, TAG_NO_LIFT);
    define_function("setmapdom", R, 1, 1, {R}, setmapdom_time, nullptr, TAG_NO_LIFT);
    define_function("setmapdom", R2, 1, 1, {R2}, setmapdom_position2, nullptr, TAG_NO_LIFT);
    define_function("setmapdom", R3, 1, 1, {R3}, setmapdom_position3, nullptr, TAG_NO_LIFT);
    // evalmap's result is the Map's result type (result type 0: argument 0's).
    define_function("evalmap", 0, 1, 1, {M}, evalmap_builtin, nullptr, TAG_NO_LIFT);
    define_function("pars", I, 1, 1, {M}, pars_builtin, nullptr, TAG_NO_LIFT);
    define_function("condmap", M, 3, 3, {M}, condmap_builtin, nullptr, TAG_NO_LIFT);
    define_function("Map", M, 1, 1, nullptr, map_builtin, nullptr, TAG_NO_LIFT);
    define_function("maprint", M, 1, 1, nullptr, maprint_builtin, nullptr, TAG_NO_LIFT);
    register_fractal_functions();
    define_function("idep", I, 1, 2, {M, I}, idep_builtin, nullptr, TAG_NO_LIFT);
    // trfmap is registered three times, once for each point type Int2, Real2 and Real3. Each time
    // it has a Real result and gets the node hook and the result-type function.
    for (int point : {I2, R2, R3})
        define_function("trfmap", R, 2, 2, {M, point}, trfmap_builtin, nullptr, TAG_NODE_HOOK, trfmap_node_hook,
                        TAG_RESULT_TYPE_FN, trfmap_result_type);
    define_function("realm", R2, 1, 1, {I2}, realm_point_builtin, nullptr);
    define_function("realm", M, 2, 2, {M, I2}, realm_map_builtin, nullptr, TAG_NO_LIFT);
    define_function("typeofmap", I, 1, 1, {M}, typeofmap_builtin, nullptr, TAG_NO_LIFT);
    define_function("setmap", M, 2, 3, {M, -1, I}, setmap_builtin, nullptr, TAG_NO_LIFT);
    // dbnd1 and dbnd2 each have four forms: read the default, set the default, read a Map's own
    // bound, and set a Map's bound while returning the Map. dbnd3 has no form that sets a Map's
    // bound.
    define_function("dbnd1", I, 0, 0, nullptr, dbnd1_builtin, nullptr, TAG_NO_LIFT);
    define_function("dbnd1", I, 1, 1, {I}, dbnd1_builtin, nullptr, TAG_NO_LIFT);
    define_function("dbnd1", I, 1, 1, {M}, dbnd1_map_builtin, nullptr, TAG_NO_LIFT);
    define_function("dbnd1", M, 2, 2, {M, I}, dbnd1_map_builtin, nullptr, TAG_NO_LIFT);
    define_function("dbnd2", I2, 0, 0, nullptr, dbnd2_builtin, nullptr, TAG_NO_LIFT);
    define_function("dbnd2", I2, 1, 1, {I2}, dbnd2_builtin, nullptr, TAG_NO_LIFT);
    define_function("dbnd2", I2, 1, 1, {M}, dbnd2_map_builtin, nullptr, TAG_NO_LIFT);
    define_function("dbnd2", M, 2, 2, {M, I2}, dbnd2_map_builtin, nullptr, TAG_NO_LIFT);
    define_function("dbnd3", I3, 0, 0, nullptr, dbnd3_builtin, nullptr, TAG_NO_LIFT);
    define_function("dbnd3", I3, 1, 1, {I3}, dbnd3_builtin, nullptr, TAG_NO_LIFT);
    define_function("dbnd3", I3, 1, 1, {M}, dbnd3_map_builtin, nullptr, TAG_NO_LIFT);
    define_function("frqa", R, 0, 0, nullptr, frqa_builtin, nullptr, TAG_NO_LIFT);
    define_function("frqa", R, 1, 1, {R}, frqa_builtin, nullptr, TAG_NO_LIFT);
    define_function("frqc", R, 0, 0, nullptr, frqc_builtin, nullptr, TAG_NO_LIFT);
    define_function("frqc", R, 1, 1, {R}, frqc_builtin, nullptr, TAG_NO_LIFT);
    define_function("frqs", R, 0, 0, nullptr, frqs_builtin, nullptr, TAG_NO_LIFT);
    define_function("frqs", R, 1, 1, {R}, frqs_builtin, nullptr, TAG_NO_LIFT);
    define_function("polmode", I, 0, 0, nullptr, polmode_builtin, nullptr, TAG_NO_LIFT);
    define_function("polmode", I, 1, 1, {I}, polmode_builtin, nullptr, TAG_NO_LIFT);
    define_function("islikemap", B, 2, 2, {M, M}, islikemap_builtin, nullptr, TAG_NO_LIFT);
    define_function("isequalmap", B, 2, 2, {M, M}, isequalmap_builtin, nullptr, TAG_NO_LIFT);
    define_function("xyzuvt", B, 1, 1, {B}, xyzuvt_builtin, nullptr, TAG_NO_LIFT);
}

void init_map_functions() {
    // The calling thread's scratch slots are made first, then the constants, the operators and the
    // functions are registered in that order.
    map_scratch_slots();
    register_map_constants();
    register_map_operators();
    register_map_functions();
}
