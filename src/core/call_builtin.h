// Calling built-ins: takes the arguments off the value stacks, picks the
// first overload whose count, parameter types and conversion class fit, and
// either calls its handler or, when a Map stands where the overload expects a
// plain value, lifts the call into a new Map node.
#pragma once
#include <map>

#include "core/builtins.h"

struct Interpreter;

// A simplifier of lifted Real operators: folds constant operands or builds a
// smaller graph; leaves its result (type and value) in slot 0.
using SimplifierFn = void (*)(ArgSlot* slots, Interpreter* ip);

// Handler -> simplifier, consulted before a lifted call builds a node. Filled
// at start-up by the registration of the Real operators.
extern std::map<BuiltinFn, SimplifierFn> simplifier_table;

// Performs a call of `argc` arguments (the topmost operands) with the overload
// chain `chain`. Returns 0 on success and whenever the failure has been
// reported (the error is then pending). With quiet 1 the codes 100, 148 and
// 149 are returned unreported, and for 148 and 149 the arguments stay on the
// stacks byte for byte as before; with quiet 0, 100 is reported and returned.
int call_builtin(Interpreter* ip, int argc, Overload* chain, int quiet);

// The result type a call with these argument slots gets from an overload:
// result type r > 0 (or the result type function), else the type of argument
// -r (a Map argument's result type).
int overload_result_type(const Overload* o, int argc, const ArgSlot* slots);
