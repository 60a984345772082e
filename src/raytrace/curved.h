// The geometry of the profile and patch primitives and what the renderer
// needs of it besides the intersections: the boxes of profile segments, the
// extent of every segment and patch along a direction (their slabs), and the
// slab test of a patch.
//
// An extrusion (kind 13; caps 14 and 15) sweeps a closed profile in the xy
// plane along z from 0 to 1; a surface of revolution (kind 18) turns a
// profile in the (r, z) half-plane about the z axis; a patch list (kinds 22
// and 24) is a set of tensor-product polynomial patches over the unit
// square. The scene description gives none of them geometry yet: an object
// of these kinds whose `geometry` list is empty has empty slabs and no
// crossings.
#pragma once
#include <cstdint>

#include "raytrace/poly_roots.h"

struct Obj;

enum SegmentType : int32_t { SEGMENT_ARC = 1, SEGMENT_CURVE = 2 };

// One segment of a profile, in the profile's order. The coordinates are
// (x, y) for an extrusion and (r, z) for a surface of revolution.
struct ProfileSegment {
    ProfileSegment* next;
    int32_t seg_type;  // 1 circular arc, 2 polynomial curve, others skipped
    int32_t degree;    // of a curve
    double u_start;    // the profile's surface coordinate at the start
    // Min corner (a, b, 0) and max corner (a, b, 1), from segment_box.
    double box[6];
    // Arc: centre a, centre b, radius, start angle, angular extent (radians;
    // negative runs clockwise). Curve: the first coordinate's coefficients
    // c1[0..n], then the second's c2[0..n], in ascending powers of the
    // parameter s in [0, 1]. A curve of degree below 1 or above 19 is
    // skipped like a segment of unknown type.
    double data[2 * (POLY_MAX_DEGREE + 1)];
};

enum PatchType : int32_t { PATCH_BIQUADRATIC = 3, PATCH_BICUBIC = 4, PATCH_BILINEAR = 5 };

// One patch of a patch list: P(u, v) = (X, Y, Z) over [0, 1]², each
// coordinate a tensor-product polynomial of degree n (coefficient
// i·(n + 1) + j multiplies u^i·v^j), x, y and z in turn.
struct Patch {
    Patch* next;
    int32_t patch_type;  // 3 biquadratic, 4 bicubic, 5 bilinear, others skipped
    double u_offset, u_scale, v_offset, v_scale;  // patch parameters to (u, v)
    float slabs[13][2];  // {max, min} in eye space, from the slab pass
    double coef[3 * 16];
};

// The degree of a patch type, 0 for an unknown type.
int patch_degree(int32_t patch_type);

// A curve segment the routines use (arcs always are).
bool usable_segment(const ProfileSegment* s, int max_degree);

// Fills the segment's box; with fold the first coordinate is a radius and
// its range is folded to non-negative values.
void segment_box(ProfileSegment* s, bool fold);
// The range of w · p over one segment swept as an extrusion, or turned as a
// surface of revolution, in the primitive's own space; false for a skipped
// segment.
bool extrusion_support(const ProfileSegment* s, const double w[3], double& lo, double& hi);
bool revolution_support(const ProfileSegment* s, const double w[3], double& lo, double& hi);
// The range of w · P over one patch, by its degree (k, the slab direction,
// is not needed for the range itself).
void bilinear_support(const Patch* p, int k, const double w[3], double& lo, double& hi);
void biquadratic_support(const Patch* p, int k, const double w[3], double& lo, double& hi);
void bicubic_support(const Patch* p, int k, const double w[3], double& lo, double& hi);

// The range of w · p over an object of kind 13, 18, 22 or 24 along slab
// direction k (f = d_k · t the eye-space offset); false when the geometry
// list is empty. Boxes are filled on direction 0, patch slabs stored.
bool geometry_support(Obj* obj, int k, const double w[3], double f, double& lo, double& hi);

// Helpers of the profile intersections.
int curve_parameter_roots(int n, double value, const double* coefficients, double* out);
double closest_value(double x, const double* values, int count);
// The partial derivatives Pu and Pv of a patch at (u, v).
void patch_partials(const Patch* p, double u, double v, double pu[3], double pv[3]);
// 1 when N · d ≥ 0 at (u, v) for N = Pu × Pv.
int biquadratic_faces_ray(double u, double v, const double* coef, const double d[3]);
int bicubic_faces_ray(double u, double v, const double* coef, const double d[3]);
