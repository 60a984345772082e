// The 2D geometry module: lines of the plane (Line2), real 3x3 projective or
// affine matrices (Transform2), their complex variant (Ctransform2) and
// pairs of real matrices standing for their product (Dtransform2), with the
// printers, conversions, operators and built-ins of these types.
//
// Every handler has the BuiltinFn shape: called directly (no result buffer)
// it pushes its result and raises its numbered errors; as the evaluator of a
// Map node it writes the result buffer, raises nothing and, on failure,
// leaves the buffer as it was. Handlers work on copies of their operands,
// so a constant operand held in a Map node keeps its value.
#pragma once
#include "core/zqtypes.h"
#include "geometry/transform_values.h"

struct MapNode;

// The Transform2 enclosing the product being evaluated as a Map (null
// stands for the affine identity). Only compose_transform2 reads and writes
// it, pointing it into its own frame while it evaluates its second operand.
extern thread_local Transform2* enclosing_transform2;

// The affine identity.
Transform2 identity_transform2();

// ---- the two forms of a line ---------------------------------------------------
// Only the primary form (`form` 0: point-direction, else implicit) is
// authoritative; these fill in the other one from it.

// form 0: coeffs from point and direction (normalised unless the direction
// is known to be unit; coeffs_unit tells whether that worked). Else nothing.
void line2_ensure_implicit(Line2& line);
// form not 0: point (the foot of the perpendicular from the origin) and unit
// direction (b, -a) from the coefficients, normalised first unless known to
// be unit. Else nothing.
void line2_ensure_pointdir(Line2& line);

// ---- printers and conversions (registered by register_line2_types) -----------------

void print_line2(unsigned char* value);
void print_transform2(unsigned char* value);
void print_ctransform2(unsigned char* value);
void print_dtransform2(unsigned char* value);

#define ZQ_GEOMETRY2_HANDLER(name) \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip)
// A Real3 (a, b, c) or Reall2 (point, direction) that gives no line (zero
// (a, b), zero direction) raises 157 on every call outside Map evaluation,
// with or without a result buffer, and writes nothing.
ZQ_GEOMETRY2_HANDLER(real3_to_line2);
ZQ_GEOMETRY2_HANDLER(reall2_to_line2);
ZQ_GEOMETRY2_HANDLER(line2_to_real3);
ZQ_GEOMETRY2_HANDLER(line2_to_reall2);
ZQ_GEOMETRY2_HANDLER(transform2_to_ctransform2);
ZQ_GEOMETRY2_HANDLER(transform2_to_dtransform2);
ZQ_GEOMETRY2_HANDLER(dtransform2_to_ctransform2);
ZQ_GEOMETRY2_HANDLER(dtransform2_to_transform2);
ZQ_GEOMETRY2_HANDLER(ctransform2_to_transform2);

// ---- operators --------------------------------------------------------------------------

ZQ_GEOMETRY2_HANDLER(real2_dot);                // Real2 * Real2
ZQ_GEOMETRY2_HANDLER(line2_angle);              // Line2 ^ Line2, folded into [-pi/2, pi/2)
ZQ_GEOMETRY2_HANDLER(real2_distance);           // Real2 ~ Real2
ZQ_GEOMETRY2_HANDLER(point_line2_distance);     // Real2 ~ Line2, signed
ZQ_GEOMETRY2_HANDLER(line2_point_distance);     // Line2 ~ Real2, signed
ZQ_GEOMETRY2_HANDLER(line2_through_points);     // Real2 |+ Real2
ZQ_GEOMETRY2_HANDLER(point_line2_parallel);     // Real2 || Line2
ZQ_GEOMETRY2_HANDLER(point_line2_perpendicular);  // Real2 |_ Line2
ZQ_GEOMETRY2_HANDLER(line2_point_parallel);     // Line2 || Real2
ZQ_GEOMETRY2_HANDLER(line2_point_perpendicular);  // Line2 |_ Real2
ZQ_GEOMETRY2_HANDLER(line2_intersection);       // Line2 |* Line2
ZQ_GEOMETRY2_HANDLER(transform2_apply_int2);    // Transform2 * Int2
ZQ_GEOMETRY2_HANDLER(transform2_apply_real2);   // Transform2 * Real2
ZQ_GEOMETRY2_HANDLER(transform2_apply_line2);   // Transform2 * Line2
// Transform2 * Transform2. As a Map evaluator with a skipped second child,
// the child is evaluated at the origin of the accumulated transform E·a.
ZQ_GEOMETRY2_HANDLER(compose_transform2);
ZQ_GEOMETRY2_HANDLER(dtransform2_multiply);     // Dtransform2 * Dtransform2
ZQ_GEOMETRY2_HANDLER(ctransform2_multiply);     // Ctransform2 * Ctransform2
ZQ_GEOMETRY2_HANDLER(transform2_invert);        // /Transform2
ZQ_GEOMETRY2_HANDLER(transform2_divide);        // Transform2 / Transform2
ZQ_GEOMETRY2_HANDLER(transform2_column);        // Transform2 ' Int
ZQ_GEOMETRY2_HANDLER(real2_cross);              // Real2 ** Real2
ZQ_GEOMETRY2_HANDLER(real2_invert_map);         // /Real2, the Real2 as a 1D map

// Node hook of the Transform2 product: a second operand that depends on the
// 2D position is left to the evaluator (its child entry is marked skip).
void mark_position_operand(MapNode* node);

// ---- built-ins ----------------------------------------------------------------------------

ZQ_GEOMETRY2_HANDLER(line2_point_at);           // linepnt(Line2, Real)
ZQ_GEOMETRY2_HANDLER(transform2_from_9);        // transf(9 Reals), column by column
ZQ_GEOMETRY2_HANDLER(transform2_from_6);        // transf(6 Reals), affine
ZQ_GEOMETRY2_HANDLER(transform2_from_columns);  // transf(Real2 u, v, t)
ZQ_GEOMETRY2_HANDLER(ctransform2_from_9);       // transf(9 Complex)
ZQ_GEOMETRY2_HANDLER(ctransform2_from_6);       // transf(6 Complex), affine
ZQ_GEOMETRY2_HANDLER(dtransform2_from_pair);    // transf(Transform2, Transform2)
ZQ_GEOMETRY2_HANDLER(real2_hypot);              // hypot(Real2)
ZQ_GEOMETRY2_HANDLER(real2_norm);               // norm(Real2): 291 for zero
ZQ_GEOMETRY2_HANDLER(line2_norm);               // norm(Line2): 157 for a zero line
ZQ_GEOMETRY2_HANDLER(transform2_det);           // det(Transform2)
ZQ_GEOMETRY2_HANDLER(transform2_translate_vector);  // translate(Real2)
ZQ_GEOMETRY2_HANDLER(transform2_translate_xy);      // translate(Real, Real)
ZQ_GEOMETRY2_HANDLER(transform2_scale_about);       // scale(Real, Real2)
ZQ_GEOMETRY2_HANDLER(transform2_scale_along);       // scale(Real, Line2)
ZQ_GEOMETRY2_HANDLER(transform2_rotate);            // rotate(Real, Real2)
ZQ_GEOMETRY2_HANDLER(transform2_skew);              // skew(Real2, Line2)
ZQ_GEOMETRY2_HANDLER(transform2_mirror_point);      // mirror(Real2)
ZQ_GEOMETRY2_HANDLER(transform2_mirror_line);       // mirror(Line2)
ZQ_GEOMETRY2_HANDLER(real2_linpol);                 // linpol(Real2, Real2, Real)
#undef ZQ_GEOMETRY2_HANDLER

// The built-in tables, registered at start-up in this order, right after
// the Transform1 tables.
void register_line2_operators();
void register_line2_functions();
