// The 3D geometry types Plane3, Transform, Ctransform and Dtransform: their
// printers and the conversions that link them with each other and with
// Real4, Real3, Quat and DualQuat (registered by register_transform_types);
// and the value helpers that the 3D operators and built-ins share.
//
// Every conversion has the BuiltinFn shape: it reads its one argument,
// builds the converted value in local storage and copies it into the result
// buffer when one is given, else pushes it. None raises an error.
#pragma once
#include "core/tuple_values.h"
#include "core/zqtypes.h"
#include "geometry/transform_values.h"

// ---- values shared by the 3D operators and built-ins ---------------------------------

// The affine identity.
Transform identity_transform();
// The Real3 (x, y, z), unit flag 0.
Real3 make_real3(double x, double y, double z);
// The point base + t·direction of a line.
Real3 point_on_line(const Reall3& line, double t);
// Make the direction of a line, or the normal of a plane, of length 1 and set
// the flag that says so; false for a zero direction or normal.
bool unit_line(Reall3& line);
bool unit_plane(Plane3& plane);
// The result of a matrix function that may be complex, with the real parts
// in t and the imaginary parts in imaginary: a complex result is pushed as a
// Ctransform on direct calls, and is written as its real part inside Map
// evaluation (a Map node has one result type).
void deliver_transform_result(Interpreter* ip, unsigned char* result, const Transform& t,
                              const double* imaginary, bool complex_result);

// ---- printers and conversions ----------------------------------------------------------

// (Plane3 prints with print_real4, the Real4 printer: it has the same layout.)
// Four rows: three entries padded and followed by two blanks, then the last.
void print_transform(unsigned char* value);
// Four rows of "re±|im|i " entries (polar entries in cartesian form).
void print_ctransform(unsigned char* value);
// first, an empty line, second.
void print_dtransform(unsigned char* value);

#define ZQ_GEOMETRY3_CONVERSION(name) \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip)
ZQ_GEOMETRY3_CONVERSION(plane_to_real4);
ZQ_GEOMETRY3_CONVERSION(transform_to_ctransform);
ZQ_GEOMETRY3_CONVERSION(transform_to_dtransform);
ZQ_GEOMETRY3_CONVERSION(dtransform_to_ctransform);
ZQ_GEOMETRY3_CONVERSION(quat_to_transform);
ZQ_GEOMETRY3_CONVERSION(transform_to_quat);
ZQ_GEOMETRY3_CONVERSION(dtransform_to_transform);
ZQ_GEOMETRY3_CONVERSION(ctransform_to_transform);
// (1, 0, 0, 0) + ε(0, x, y, z): read as a rigid motion, the translation by
// twice the vector.
ZQ_GEOMETRY3_CONVERSION(real3_to_dualquat);
ZQ_GEOMETRY3_CONVERSION(dualquat_to_transform);
ZQ_GEOMETRY3_CONVERSION(transform_to_dualquat);
#undef ZQ_GEOMETRY3_CONVERSION
