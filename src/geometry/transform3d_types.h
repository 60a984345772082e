// The 3D geometry types Plane3, Transform, Ctransform and Dtransform: their
// printers and the conversions that link them with each other and with
// Real4, Real3, Quat and DualQuat (registered by register_transform_types).
//
// Every conversion has the BuiltinFn shape: it reads its one argument,
// builds the converted value in local storage and copies it into the result
// buffer when one is given, else pushes it. None raises an error.
#pragma once
#include "core/zqtypes.h"
#include "geometry/transform_values.h"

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
