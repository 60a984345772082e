// The language types Quat and DualQuat: printers, conversions, operators and
// built-in functions over the kernels of quat_kernels.h.
#pragma once
#include "core/zqtypes.h"
#include "numeric/numeric_values.h"

struct Interpreter;

// PrintFn of Quat: w, x, y, z, one per line.
void print_quat(unsigned char* value);
// PrintFn of DualQuat: per component w, x, y, z a line with the q0 component
// padded and then the qe component.
void print_dualquat(unsigned char* value);

// Conversions out of Quat (class 1). They read only the first two doubles of
// their argument (w, x), so Oct shares them.
void quat_to_complex(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                     MapVisitor* visitor, Interpreter* ip);
void quat_to_real(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                  MapVisitor* visitor, Interpreter* ip);
void quat_to_int(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                 MapVisitor* visitor, Interpreter* ip);

// The Quat `linpol`: spherical interpolation (quat_slerp), the handler that
// raster resampling finds for Quat values.
void quat_linpol(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                 MapVisitor* visitor, Interpreter* ip);

// What `sqrt` of a Dual with a negative real part gives when called directly:
// pushes the DualQuat dualquat_identity, whatever the operand.
void dual_sqrt_negative_fallback(Dual operand, Interpreter* ip);

// Registration, in the built-in table order: operators, then functions (both
// right after the Complex and Dual tables).
void register_quat_operators();
void register_quat_functions();
