#include "core/evaluator.h"

#include "core/interpreter.h"

// Until statements are evaluated, each step ends the statement read.
void evaluate_token(Interpreter* ip) { reset_driver(ip->driver); }
