// What shading needs at a chosen crossing of a quadric-like primitive (the
// ball, cylinder, cone and cube with their caps and faces): the object-space
// hit point, the surface coordinates (u, v) that shading Maps read as their
// 2D position, and the unit eye-space normal. A routine does only the work
// the needs word asks for: 0x1 surface coordinates, 0x4 the normal, 0x40 a
// bump map (the normal and the tangent frame the bump offset is added in).
#pragma once
#include <cstdint>

#include "raytrace/rayalloc.h"

struct Obj;

constexpr int32_t NEED_SURFACE_COORDS = 0x1;
constexpr int32_t NEED_NORMAL = 0x4;
constexpr int32_t NEED_BUMP = 0x40;

// The object-space normal facing the side the ray comes from and the two
// tangent directions a bump pair (a, b) moves it along.
struct SurfaceFrame {
    double n[3];
    double ea[3];
    double eb[3];
};

// Writes `local_x/y/z` where the routine needs the hit point, `param_u` and
// `param_v` (needs 0x1), `normal` (needs 0x4 or 0x40) and, for 0x40, the
// frame for `apply_bump`. The frame is left alone otherwise; it may be null
// when needs has no 0x40.
using SurfaceFn = void (*)(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);

void surface_ball(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_cylinder_side(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_cap_z0(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_cap_z1(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_cone_side(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_cube_x0(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_cube_x1(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_cube_y0(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_cube_y1(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_cube_z0(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_cube_z1(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
// The torus, extrusion side and caps, surface of revolution and patches.
void surface_torus(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_extrusion_side(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_extrusion_z0(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_extrusion_z1(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_revolution(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);
void surface_patch(Xing* x, Obj* obj, int32_t needs, SurfaceFrame* frame);

// The routine for a crossing: indexed by the hit object's kind plus the
// crossing's part, 0 to 55; null outside the table and for kinds without
// crossings.
SurfaceFn surface_routine(int32_t index);

// n_eye = normalise(Mᵀ n) with M the linear part of obj's inverse matrix.
void normal_to_eye(const Obj* obj, const double n[3], double out[3]);

// The bump step: the normal moved by an absolute vector (a, b, c) when
// `absolute`, else by a·e_a + b·e_b, then taken to eye space into `normal`.
void apply_bump(Xing* x, const Obj* obj, const SurfaceFrame& frame, double a, double b, double c, bool absolute);
