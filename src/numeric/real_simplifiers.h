// Algebra that keeps Real Map expressions small: the simplifiers of the
// lifted Real operators + - * / ^ (constant operands fold, neutral operands
// drop out), the nodes the simplifiers and derivative rules build, and the
// Map-side pieces of the Bool/Int/Real operators (the lazy node hook of the
// Bool `|` and `&`, the simplifier table entries).
#pragma once
#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/zqtypes.h"

// simplifier(operand pair, interpreter) (the SimplifierFn of call_builtin):
// each slot holds a Real, an Int or a Map (one reference). The result, a Real
// or a Map holding one reference, replaces the first slot (its bytes are
// written into the slot's buffer, which must hold 8 bytes); the second slot
// keeps no reference of its own.

void simplify_add(ArgSlot* slots, Interpreter* ip);
void simplify_subtract(ArgSlot* slots, Interpreter* ip);
void simplify_multiply(ArgSlot* slots, Interpreter* ip);
void simplify_divide(ArgSlot* slots, Interpreter* ip);
void simplify_power(ArgSlot* slots, Interpreter* ip);

// Whether the slot is a constant operand: a Real, an Int, or a constant Map
// (the node `Map` makes from a plain value) of result type Real or Int. Its
// value, as a double, goes to *value.
bool constant_operand(const ArgSlot& slot, double* value);

// Drops the reference the slot holds (Maps and other handle values).
void release_operand(ArgSlot& slot);

// The Real nodes of the simplifiers and derivative rules. Each takes over
// the references of its operand slots (a Map operand becomes a child) and
// leaves the new node as a Map in *out (which may be one of the operand
// slots). When making the node fails (error 195 raised), the operands are
// released and *out holds the Real 0.
enum class RealNode { sum, difference, product, quotient, power, negation, reciprocal, square };
void make_real_node(RealNode kind, ArgSlot* operands, ArgSlot* out, Interpreter* ip);
// A one-operand node of a Real function (evaluator, rule and name given),
// function form, over one more reference to the Map `operand`.
void make_function_node(BuiltinFn evaluator, DerivativeFn rule, const char* name,
                        MapNode* operand, ArgSlot* out, Interpreter* ip);

// Node hook of the Bool `|` and `&`: the second operand becomes a skipped
// child, evaluated by the operator only when its value decides the result.
void mark_second_operand_lazy(MapNode* node);

// Enters (Real +, simplify_add), (Real -, simplify_subtract), (Real *,
// simplify_multiply), (Real /, simplify_divide), (Real ^, simplify_power)
// in the simplifier table that call_builtin consults.
void fill_simplifier_table();
