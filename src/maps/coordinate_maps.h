// The coordinate maps (Maps that read one field of MapDomain), the sample
// rates that tie frame, control and sound-sample indices to time, the
// default raster bounds, and the start-up registration of the map module.
#pragma once
#include <cstdint>

#include "core/map.h"
#include "core/tuple_values.h"
#include "core/zqtypes.h"

// ---- process-wide settings (plain globals, no lock, like MapDomain) --------

extern double frame_rate;            // 30 at start; frqa
extern double control_rate;          // 100 at start; frqc
extern double sound_rate;            // 44100 at start; frqs
extern int32_t default_1d_bound;     // 0 at start; dbnd1
extern Int3 default_voxel_size;      // (0, 0, 0) at start; dbnd3
// (default_raster_size, interpolation_mode and coordinate_letters belong to
// the Map engine, core/map.h; dbnd2, polmode and xyzuvt set them.)

// Five working slots of the calling thread, each with a buffer as large as
// the largest value of any type (made on the thread's first use). Evaluators
// that need working values while no other evaluator can run (no child
// evaluation in between) may use them.
constexpr int kMapScratchSlots = 5;
ArgSlot* map_scratch_slots();

// ---- the current sample -------------------------------------------------------

// What setmapdom does with an Int index: frame index i, time i / frame_rate,
// with has_period also the local time (i / frame_rate) / period (else it is
// left alone), then the control and sound-sample indices derived from i
// through the rates (truncated toward zero).
void set_sample_index(int32_t i, bool has_period = false, double period = 0.0);
// What setmapdom does with a Real time: the time, and the frame, control and
// sound-sample indices as floors of t times each rate.
void set_sample_time(double t);

// A double as an int32 index: NaN gives 0, values beyond the range saturate.
int32_t saturating_int(double x);

// ---- coordinate maps ------------------------------------------------------------

// The evaluators: each writes one field of MapDomain into the result.
#define ZQ_MAP_BUILTIN(name)                                                                    \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, \
              Interpreter* ip)
ZQ_MAP_BUILTIN(coordinate_index1_eval);         // m1d: index1 (Int)
ZQ_MAP_BUILTIN(coordinate_frame_index_eval);    // m1da: frame_index (Int)
ZQ_MAP_BUILTIN(coordinate_control_index_eval);  // m1dc: control_index (Int)
ZQ_MAP_BUILTIN(coordinate_sample_index_eval);   // m1ds: sample_index (Int)
ZQ_MAP_BUILTIN(coordinate_pixel_eval);          // m2d: pixel (Int2)
ZQ_MAP_BUILTIN(coordinate_voxel_eval);          // m3d: voxel (Int3)
ZQ_MAP_BUILTIN(coordinate_time_eval);           // m1: time (Real)
ZQ_MAP_BUILTIN(coordinate_position2_eval);      // m2: position2 (Real2, all 24 bytes)
ZQ_MAP_BUILTIN(coordinate_position3_eval);      // m3: position3 (Real3, all 32 bytes)
ZQ_MAP_BUILTIN(coordinate_local_time_eval);     // lt: local_time (Real)

// The constructors (called directly, no arguments except m2d's and m3d's
// optional size): push a new coordinate Map.
ZQ_MAP_BUILTIN(m1d_builtin);
ZQ_MAP_BUILTIN(m1da_builtin);
ZQ_MAP_BUILTIN(m1dc_builtin);
ZQ_MAP_BUILTIN(m1ds_builtin);
ZQ_MAP_BUILTIN(m2d_builtin);
ZQ_MAP_BUILTIN(m3d_builtin);
ZQ_MAP_BUILTIN(m1_builtin);
ZQ_MAP_BUILTIN(m2_builtin);
ZQ_MAP_BUILTIN(m3_builtin);
ZQ_MAP_BUILTIN(lt_builtin);

// Phase integrators: ftime(f) integrates the frequency f (a Real or a Map of
// Real) over time; fftime keeps the phase in [0, 1).
ZQ_MAP_BUILTIN(ftime_builtin);
ZQ_MAP_BUILTIN(fftime_builtin);
ZQ_MAP_BUILTIN(ftime_eval);
ZQ_MAP_BUILTIN(fftime_eval);

// setmapdom overloads: Int [, Real period], Int2, Int3, Real, Real2, Real3.
ZQ_MAP_BUILTIN(setmapdom_index);
ZQ_MAP_BUILTIN(setmapdom_pixel);
ZQ_MAP_BUILTIN(setmapdom_voxel);
ZQ_MAP_BUILTIN(setmapdom_time);
ZQ_MAP_BUILTIN(setmapdom_position2);
ZQ_MAP_BUILTIN(setmapdom_position3);

// Getter-setters of the settings (no argument: read; one: set, then read).
ZQ_MAP_BUILTIN(frqa_builtin);
ZQ_MAP_BUILTIN(frqc_builtin);
ZQ_MAP_BUILTIN(frqs_builtin);
ZQ_MAP_BUILTIN(polmode_builtin);
ZQ_MAP_BUILTIN(xyzuvt_builtin);
ZQ_MAP_BUILTIN(dbnd1_builtin);                // [Int n]
ZQ_MAP_BUILTIN(dbnd1_map_builtin);            // Map m [, Int n]: the node's bound_1d
ZQ_MAP_BUILTIN(dbnd2_builtin);                // [Int2 s]
ZQ_MAP_BUILTIN(dbnd2_map_builtin);            // Map m [, Int2 s]: the node's raster_size
ZQ_MAP_BUILTIN(dbnd3_builtin);                // [Int3 s]
ZQ_MAP_BUILTIN(dbnd3_map_builtin);            // Map m: the node's voxel_size

// Derivative rules: 1.0 when the bit names the node's coordinate and the
// axis lies inside it (time: axis 0; 2D: axes 0 and 1; 3D: axes 0 to 2),
// else 0.0. The position rules also ask that the value component (the axis
// whose value is differentiated, chosen by the operator ' above or by the
// differential operator) be that axis: dx/dy is 0. The time rule does not
// consult it.
void coordinate_time_rule(MapNode* node, int bit, int component, int value_component,
                          ArgSlot* slots, Interpreter* ip);
void coordinate_position2_rule(MapNode* node, int bit, int component, int value_component,
                               ArgSlot* slots, Interpreter* ip);
void coordinate_position3_rule(MapNode* node, int bit, int component, int value_component,
                               ArgSlot* slots, Interpreter* ip);

#undef ZQ_MAP_BUILTIN

// ---- registration ----------------------------------------------------------------

// The map module at start-up: makes the main thread's map_scratch_slots, then
// register_map_constants, register_map_operators, register_map_functions.
void init_map_functions();
// dep1da dep1dc dep1ds dep2d dep3d dep1c dep2c dep3c, as Int constants.
void register_map_constants();
// The operator "@" (Map, Int), then the differential operators.
void register_map_operators();
// The coordinate maps, D1 D2 D3, setmapdom, the settings, the Map utilities
// and the fractal surfaces.
void register_map_functions();
