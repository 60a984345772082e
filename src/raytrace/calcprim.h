// Crossings of a ray with the quadric-like primitives in their own space:
// the unit ball, the unit cylinder and cone with caps, and the unit cube.
// The ray o + t·d is not normalised, so t compares across objects. Every
// routine returns the crossings of the whole line in ascending t, an
// entering crossing first, or null; a ray that only touches a surface
// yields nothing.
#pragma once
#include "raytrace/rayalloc.h"

// A crossing of the primitive obj at t, entering or leaving, of surface part
// `part`, with the ray it was found on (in the primitive's space).
Xing* primitive_crossing(Obj* obj, bool enter, double t, int32_t part, const double o[3], const double d[3]);

using IntersectFn = Xing* (*)(Obj* obj, const double o[3], const double d[3]);

Xing* intersect_ball(Obj* obj, const double o[3], const double d[3]);
Xing* intersect_cylinder(Obj* obj, const double o[3], const double d[3]);
Xing* intersect_cone(Obj* obj, const double o[3], const double d[3]);
Xing* intersect_cube(Obj* obj, const double o[3], const double d[3]);
// The curved primitives: the torus, extrusions (13, caps 14 and 15),
// surfaces of revolution (18) and patch lists as shells (22, 23) or solids
// (24, 25); profile and patch kinds read the object's geometry list.
Xing* intersect_torus(Obj* obj, const double o[3], const double d[3]);
Xing* intersect_extrusion(Obj* obj, const double o[3], const double d[3]);
Xing* intersect_revolution(Obj* obj, const double o[3], const double d[3]);
Xing* intersect_patch_shell(Obj* obj, const double o[3], const double d[3]);
Xing* intersect_patch_solid(Obj* obj, const double o[3], const double d[3]);
// The kinds without a shape of their own: no crossings.
Xing* intersect_nothing(Obj* obj, const double o[3], const double d[3]);

// The routine of a primitive kind: kinds 0 to 49 by the table; every other
// kind yields no crossings.
IntersectFn intersection_routine(int32_t kind);
