// The 1D affine map x -> scale·x + offset (type Transform1): its printer,
// its operators and built-ins, and the time frames of its compositions.
//
// Every handler has the BuiltinFn shape: called directly (no result buffer)
// it pushes its result, as the evaluator of a Map node it writes the result
// buffer. No handler changes its operands.
#pragma once
#include "core/zqtypes.h"
#include "geometry/transform_values.h"

struct MapNode;

// The Transform1 enclosing the composition being evaluated as a Map (null
// stands for the identity (1, 0)). Only compose_transform1 reads and writes
// it; it points into that handler's frame while it evaluates its second
// operand and is restored before the handler returns.
extern thread_local Transform1* enclosing_time_transform;

// PrintFn of Transform1: the scale padded, two blanks, the offset.
void print_transform1(unsigned char* value);

// Node hook of the composition: a second operand that depends on time is
// left to the evaluator (its child entry is marked skip).
void mark_time_operand(MapNode* node);

#define ZQ_TRANSFORM1_HANDLER(name) \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip)
ZQ_TRANSFORM1_HANDLER(transform1_invert);     // /t: (1/s, -o/s)
ZQ_TRANSFORM1_HANDLER(transform1_apply_int);  // t * i, truncated toward zero
// t * x. Reads the first two doubles of its first operand, so it also serves
// the Real2 taken as a 1D map (scale, offset).
ZQ_TRANSFORM1_HANDLER(transform1_apply_real);
ZQ_TRANSFORM1_HANDLER(transform1_power);      // t ^ p
// a * b = a∘b (b first). As a Map evaluator with a skipped second child, the
// child is evaluated inside the accumulated time frame E∘a.
ZQ_TRANSFORM1_HANDLER(compose_transform1);
ZQ_TRANSFORM1_HANDLER(transform1_quotient);   // a / b = a∘b⁻¹
ZQ_TRANSFORM1_HANDLER(transform1_make);       // transf(a, b)
ZQ_TRANSFORM1_HANDLER(transform1_translate);  // translate(b)
ZQ_TRANSFORM1_HANDLER(transform1_scale);      // scale(s, c): s about the fixed point c
#undef ZQ_TRANSFORM1_HANDLER

// The built-in tables, registered at start-up in this order, after the Oct
// tables and before the 2D geometry tables.
void register_transform1_operators();
void register_transform1_functions();
