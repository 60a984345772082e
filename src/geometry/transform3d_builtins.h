// Built-in functions of the 3D geometry module: constructors of planes,
// lines, points and transforms, norms and determinants, exponential,
// logarithm and interpolation of transforms, and the getter-setter
// cmplmatpow of complex_power_flag.
//
// Handlers follow the rules of the 3D operators (transform3d_operators.h):
// direct calls push and raise numbered errors, Map evaluation writes the
// result buffer or nothing, operands are never changed.
#pragma once
#include "core/zqtypes.h"
#include "geometry/transform_values.h"

#define ZQ_GEOMETRY3_BUILTIN(name) \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip)
ZQ_GEOMETRY3_BUILTIN(plane_from_coefficients);  // plane(a, b, c, d): 158 for a zero normal
ZQ_GEOMETRY3_BUILTIN(line3_point_at);           // linepnt(Reall3, Real)
ZQ_GEOMETRY3_BUILTIN(transform_from_16);        // transf(16 Reals), column by column
ZQ_GEOMETRY3_BUILTIN(transform_from_12);        // transf(12 Reals), affine
ZQ_GEOMETRY3_BUILTIN(transform_from_columns);   // transf(Real3 x, y, z, t)
ZQ_GEOMETRY3_BUILTIN(ctransform_from_16);       // transf(16 Complex)
ZQ_GEOMETRY3_BUILTIN(ctransform_from_12);       // transf(12 Complex), affine
ZQ_GEOMETRY3_BUILTIN(dtransform_from_pair);     // transf(Transform, Transform)
ZQ_GEOMETRY3_BUILTIN(real3_hypot);              // hypot(Real3)
ZQ_GEOMETRY3_BUILTIN(real3_norm);               // norm(Real3): 291 for zero; flag not set
ZQ_GEOMETRY3_BUILTIN(line3_norm);               // norm(Reall3): 157
ZQ_GEOMETRY3_BUILTIN(plane3_norm);              // norm(Plane3): 157
ZQ_GEOMETRY3_BUILTIN(transform_det);            // det(Transform), all 16 entries
// exp and log of a Transform: called directly a complex result comes as a
// Ctransform; as a Map evaluator the real part as a Transform.
ZQ_GEOMETRY3_BUILTIN(transform_exp);
ZQ_GEOMETRY3_BUILTIN(transform_log);
ZQ_GEOMETRY3_BUILTIN(transform_striptrans);     // striptrans(Transform)
ZQ_GEOMETRY3_BUILTIN(transform_translate_vector);  // translate(Real3)
ZQ_GEOMETRY3_BUILTIN(transform_translate_xyz);     // translate(Real, Real, Real)
ZQ_GEOMETRY3_BUILTIN(transform_scale_about);       // scale(Real, Real3)
ZQ_GEOMETRY3_BUILTIN(transform_scale_along);       // scale(Real, Reall3)
ZQ_GEOMETRY3_BUILTIN(transform_rotate);            // rotate(Real, Reall3)
ZQ_GEOMETRY3_BUILTIN(transform_skew);              // skew(Real3, Reall3)
ZQ_GEOMETRY3_BUILTIN(transform_mirror_point);      // mirror(Real3)
ZQ_GEOMETRY3_BUILTIN(transform_mirror_line);       // mirror(Reall3): half-turn
ZQ_GEOMETRY3_BUILTIN(transform_mirror_plane);      // mirror(Plane3)
ZQ_GEOMETRY3_BUILTIN(transform_of_line);           // trfof(Reall3)
ZQ_GEOMETRY3_BUILTIN(real3_linpol);                // linpol(Real3, Real3, Real)
ZQ_GEOMETRY3_BUILTIN(transform_linpol);            // linpol(Transform, Transform, Real)
ZQ_GEOMETRY3_BUILTIN(cmplmatpow);                  // cmplmatpow([Bool]) -> Bool
#undef ZQ_GEOMETRY3_BUILTIN

// Registered at start-up right after register_transform_operators.
void register_transform_functions();
