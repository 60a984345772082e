// The language types Complex and Dual: printers, conversions, operators and
// built-in functions over the kernels of complex_kernels.h.
#pragma once
#include "core/zqtypes.h"
#include "numeric/numeric_values.h"

// PrintFn of Complex: a polar value is shown in cartesian form,
// "<re> + <|im|> i" or "<re> - <|im|> i".
void print_complex(unsigned char* value);
// PrintFn of Dual: "<a0> + <|a1|> e" or "<a0> - <|a1|> e".
void print_dual(unsigned char* value);

// The Complex `linpol` (cartesian linear interpolation), the handler that
// raster resampling finds for Complex values.
void complex_linpol(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                    MapVisitor* visitor, Interpreter* ip);

// Registration, in the built-in table order: operators, then functions (both
// right after the Real math functions).
void register_complex_operators();
void register_complex_functions();
