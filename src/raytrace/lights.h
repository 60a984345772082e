// Light samples of a crossing: one record per light that reaches the point,
// with its direction, cosine, intensity after falloff, spot cone and
// shadowing, and its colour filtered by the glass and media on the way;
// the shadow filtering and the sampled shadows of spherical area lights.
#pragma once
#include <cstdint>

#include "raytrace/rayalloc.h"

struct Obj;
struct Slat;

struct Lsp {
    Lsp* next;
    int32_t code;   // 5
    int32_t flags;  // every sample is temporary
    Lsp* next_sample;
    double cosine;     // -1 for an ambient light
    double intensity;  // negative for an ambient light
    double colour[3];
    double direction[3];  // unit, from the surface point to the light
    double radius;        // area-light radius, 0 for a point light
};

extern RecordPool lsp_pool;
extern bool shadow_found;
extern double light_distance;
extern Lsp* current_sample;
extern bool collect_crossings;
// Counts the area-light tests of a render (wrapping at 256); each test
// takes its rotation and offsets from it. Set to 0 when a render starts.
extern uint32_t area_call_counter;

// Prepends one sample per light of the chain that reaches the crossing
// (hit_point and normal set) to out.
void light_samples(Lsp*& out, void* chain, Xing* x, const double* weight);
void release_samples(Lsp* list);
double spot_factor(const double direction[3], Slat* spot, const double* weight);
// Filters current_sample through the crossings of a shadow ray (ray_origin,
// ray_direction); sets shadow_found when something opaque is before the
// light. Every crossing goes back to the pool; list is left empty.
void transmission_to_light(Xing*& list, const double* weight);
// 1 when current_sample survives its area light (intensity and colour
// possibly reduced), 0 when the light is wholly blocked.
int32_t area_light_visibility(double inverse_distance, Obj* tree, const double* weight, const double* sample_weight);

// The plane the area-light pattern is spread in, across the direction d
// (unit): e1, e2 unit and perpendicular to d and to each other.
void area_light_basis(const float d[3], float e1[3], float e2[3]);
// The fixed tables of the area sampling: rotations (A[k], B[k]) and
// offsets J[k], 256 each.
const float* area_table_a();
const float* area_table_b();
const float* area_table_j();
