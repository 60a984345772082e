// Rays sent from a surface point: mirror rays, refracted rays and glass
// (both at once, weighted by the Fresnel reflectance), the depth budget
// that bounds their nesting, and the colour seen along one such ray with
// the haze or medium it travels through.
#pragma once
#include <cstdint>

#include "raytrace/rayalloc.h"

struct Lsp;
struct Obj;
struct Slat;
struct Tnd;

extern int32_t depth_budget;
extern bool ray_in_air;
// Secondary rays being shaded one inside the other; none nest deeper than
// kMaxNesting, whatever the budget and the steps.
extern int32_t secondary_nesting;
constexpr int32_t kMaxNesting = 256;

double fresnel_reflectance(double c, double n);
// The ratio of refractive indices across the crossing (entered over left,
// air counting 1).
double refraction_ratio(Xing* x);
// The colour of a reflection, refraction or glass node at x.
Tnd* shade_secondary_node(Slat* node, Xing* x, Lsp* samples, const double* weight);
// The colour seen along the ray origin + t·direction through `tree`; `from`
// is the crossing being shaded, at which a medium's colour is read.
Tnd* trace_secondary(Obj* tree, const double origin[3], const double direction[3], const double* weight,
                     int32_t step, Xing* from);
