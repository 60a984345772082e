// The clock (realtime, time, settime), repeatable random numbers drawn from
// the shared integer generator (startrand, random, frandom, normrand), the
// colour conversions between RGB, a hue-warped HSV and a normalised
// luminance-chrominance space, and dithering. The registration of this
// module also registers the random point sets, noise and ODE values.
#pragma once
#include "core/rand48.h"
#include "core/tuple_values.h"
#include "core/zqtypes.h"

// Process-wide state.
extern Rand48Seed dither_seed;    // (5388, 9342, 24) at start; only dither draws from it
extern double hue_correction;     // 1.5 at start; hcorr
extern const double normrand_table[16];
extern double normrand_steps[15]; // normrand_table[k+1] - normrand_table[k]

// The wall clock in seconds since 1970 with millisecond resolution.
double wall_clock_seconds();
// Seconds since the time origin (what `time` reads); settime moves the origin.
double seconds_since_origin();
void set_time_reading(double t);

// Fills normrand_steps.
void build_normrand_table();
// A normal deviate for n in 0..32767 (the extremes give -4.25 and 4.25).
double normal_from_random(int32_t n);

// The colour conversions on plain values (the unit byte is copied).
Real3 rgb_to_hsv(const Real3& rgb);
Real3 hsv_to_rgb(const Real3& hsv);
Real3 nyuv_to_rgb(const Real3& yuv);
// The level dither picks for x with `levels` levels (0: none given), for
// the draw r in [0, 1).
double dither_level(double x, double levels, bool has_levels, double r);

// Registers realtime ... hcorr, the density functions, the noise functions,
// dither, the ODE functions, and then sets the time origin.
void register_time_random_functions();
