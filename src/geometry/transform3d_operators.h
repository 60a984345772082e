// Operators of the 3D geometry module: vector products on Real3 and Real4;
// incidence and measurement between points (Real3), lines (Reall3 read as
// point and direction) and planes (Plane3); and the algebra of Transform,
// Ctransform and Dtransform.
//
// Every handler has the BuiltinFn shape: called directly (no result buffer)
// it pushes its result and raises its numbered errors; as the evaluator of a
// Map node it writes the result buffer, raises nothing and, on failure,
// leaves the buffer as it was. Handlers work on copies of their operands
// (normalising a line direction or a plane happens in the copy), so a Map
// evaluated twice gives the same value.
#pragma once
#include "core/zqtypes.h"
#include "geometry/transform_values.h"

struct MapNode;

#define ZQ_GEOMETRY3_HANDLER(name) \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip)
ZQ_GEOMETRY3_HANDLER(real3_dot);                 // Real3 * Real3
ZQ_GEOMETRY3_HANDLER(real3_cross);               // Real3 ** Real3
ZQ_GEOMETRY3_HANDLER(real4_dot);                 // Real4 * Real4
ZQ_GEOMETRY3_HANDLER(line_line_angle);           // Reall3 ^ Reall3, 0..pi
ZQ_GEOMETRY3_HANDLER(line_plane_angle);          // Reall3 ^ Plane3, folded into [-pi/2, pi/2)
ZQ_GEOMETRY3_HANDLER(plane_line_angle);          // Plane3 ^ Reall3
ZQ_GEOMETRY3_HANDLER(plane_plane_angle);         // Plane3 ^ Plane3, folded
ZQ_GEOMETRY3_HANDLER(point_point_distance);      // Real3 ~ Real3
ZQ_GEOMETRY3_HANDLER(point_line_distance);       // Real3 ~ Reall3
ZQ_GEOMETRY3_HANDLER(line_point_distance);       // Reall3 ~ Real3
ZQ_GEOMETRY3_HANDLER(point_plane_distance);      // Real3 ~ Plane3, signed
ZQ_GEOMETRY3_HANDLER(plane_point_distance);      // Plane3 ~ Real3, signed
ZQ_GEOMETRY3_HANDLER(line_line_distance);        // Reall3 ~ Reall3
ZQ_GEOMETRY3_HANDLER(line_through_points);       // Real3 |+ Real3
ZQ_GEOMETRY3_HANDLER(plane_through_point_and_line);  // Real3 |+ Reall3
ZQ_GEOMETRY3_HANDLER(point_line_parallel);       // Real3 || Reall3
ZQ_GEOMETRY3_HANDLER(point_line_perpendicular);  // Real3 |_ Reall3
ZQ_GEOMETRY3_HANDLER(line_point_plane);          // Reall3 |+ Real3
ZQ_GEOMETRY3_HANDLER(line_point_parallel);       // Reall3 || Real3
ZQ_GEOMETRY3_HANDLER(line_point_perpendicular);  // Reall3 |_ Real3
ZQ_GEOMETRY3_HANDLER(point_plane_parallel);      // Real3 || Plane3
ZQ_GEOMETRY3_HANDLER(point_plane_perpendicular); // Real3 |_ Plane3
ZQ_GEOMETRY3_HANDLER(plane_point_parallel);      // Plane3 || Real3
ZQ_GEOMETRY3_HANDLER(plane_point_perpendicular); // Plane3 |_ Real3
ZQ_GEOMETRY3_HANDLER(common_perpendicular);      // Reall3 |_ Reall3
ZQ_GEOMETRY3_HANDLER(line_plane_intersection);   // Reall3 |* Plane3
ZQ_GEOMETRY3_HANDLER(plane_line_intersection);   // Plane3 |* Reall3
ZQ_GEOMETRY3_HANDLER(plane_plane_intersection);  // Plane3 |* Plane3
ZQ_GEOMETRY3_HANDLER(transform_apply_point);     // Transform * Real3
ZQ_GEOMETRY3_HANDLER(transform_apply_homogeneous);  // Transform * Real4
// Transform * Reall3: the point by the whole matrix, the direction by the
// 3x3 block alone (also for projective matrices).
ZQ_GEOMETRY3_HANDLER(transform_apply_line);
ZQ_GEOMETRY3_HANDLER(transform_apply_plane);     // Transform * Plane3
// Transform * Transform. As a Map evaluator with a skipped second child, the
// child is evaluated at the origin of the accumulated transform G·a (see
// enclosing_transform).
ZQ_GEOMETRY3_HANDLER(compose_transform);
ZQ_GEOMETRY3_HANDLER(transform_sum);             // Transform + Transform
ZQ_GEOMETRY3_HANDLER(dtransform_multiply);       // Dtransform * Dtransform, pairwise
ZQ_GEOMETRY3_HANDLER(ctransform_multiply);       // Ctransform * Ctransform
ZQ_GEOMETRY3_HANDLER(ctransform_power);          // Ctransform ^ Real
// Transform ^ Real: called directly it pushes a Transform, a Ctransform
// (complex power) or a Dtransform (a real power as two factors); as a Map
// evaluator always a Transform (the real part, or the product).
ZQ_GEOMETRY3_HANDLER(transform_power);
ZQ_GEOMETRY3_HANDLER(transform_invert);          // /Transform
ZQ_GEOMETRY3_HANDLER(transform_divide);          // Transform / Transform
ZQ_GEOMETRY3_HANDLER(transform_column);          // Transform ' Int
#undef ZQ_GEOMETRY3_HANDLER

// Node hook of the Transform product: a second operand that depends on the
// 3D position is left to the evaluator (its child entry is marked skip).
void mark_position3_operand(MapNode* node);

// Registered at start-up right after the Line2 tables, before
// register_transform_functions.
void register_transform_operators();
