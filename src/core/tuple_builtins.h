// The tuple types Int2, Int3, Real2, Real3, Real4, Intl2, Intl3, Reall2 and
// Reall3: printers, conversions, operators, constructors and the derivative
// rules of the real vectors.
#pragma once
#include "core/builtins.h"
#include "core/tuple_values.h"
#include "core/zqtypes.h"

// ---- printers (PrintFn) -------------------------------------------------------
void print_int2(unsigned char* value);    // each component "% 12d\n"
void print_int3(unsigned char* value);
void print_real2(unsigned char* value);   // each component print_real + newline
void print_real3(unsigned char* value);
void print_real4(unsigned char* value);   // also the printer of Plane3
void print_intl2(unsigned char* value);   // per component "% 12d  % 12d\n"
void print_intl3(unsigned char* value);
void print_reall2(unsigned char* value);  // base padded, two blanks, direction
void print_reall3(unsigned char* value);

// n reals on one line: each but the last padded and followed by two blanks,
// the last unpadded and ending the line. The rows of the pair tuples,
// matrices, lines and multivectors print this way.
void print_real_row(const double* values, int n);
// A row-major n×n matrix, a row a line.
void print_real_matrix(const double* m, int n);

// ---- handlers other modules use -------------------------------------------------
#define ZQ_TUPLE_HANDLER(name)                                                           \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, \
              Interpreter* ip)
// `'` (Real2, Int) -> Real: component 0 or 1; out of range: error 203 when
// called directly, the result buffer left as it was inside a Map. It reads
// the first two doubles of its first operand, so Transform1 shares it.
ZQ_TUPLE_HANDLER(real2_component);
// `'` (Real3, Int) -> Real.
ZQ_TUPLE_HANDLER(real3_component);
// Evaluators of `real2` and `real3` (0 to 2 / 0 to 3 Real arguments).
ZQ_TUPLE_HANDLER(real2_constructor);
ZQ_TUPLE_HANDLER(real3_constructor);
#undef ZQ_TUPLE_HANDLER

// ---- derivative rules (DerivativeFn) ----------------------------------------------
// Component selection of a Real2 or Real3 node: the selected component of the
// derivative of child 0.
void component_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                    Interpreter* ip);
// `real2` / `real3` nodes: component c is the derivative of child c.
void constructor_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                      Interpreter* ip);
// Real * Real3: component c of (u·v)' is u'·v_c + u·v_c'.
void scaled_vector_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                        Interpreter* ip);

// ---- registration (start-up, built-in tables step "tuple functions and operators") ----
void register_tuple_operators();
void register_tuple_functions();
