// Derivative rules of Real Map expressions: the Real operators (unary - and
// /, + - * / ^) and the Real functions sqr exp log sin cos tan. Each rule has
// the DerivativeFn shape: it differentiates `node` with respect to one axis
// (`component`) of one coordinate (`bit`) and writes the result, a Real or a
// Map holding one reference, into slots[0]. The derivative of the second
// child of a two-operand node is computed into slots[1], so the rule of that
// child works from slots[1] onward.
#pragma once
#include "core/builtins.h"
#include "core/zqtypes.h"

#define ZQ_DERIVATIVE_RULE(name)                                                        \
    void name(MapNode* node, int bit, int component, int value_component, ArgSlot* slots, \
              Interpreter* ip)
// Operators.
ZQ_DERIVATIVE_RULE(negation_rule);
ZQ_DERIVATIVE_RULE(reciprocal_rule);
ZQ_DERIVATIVE_RULE(sum_rule);
ZQ_DERIVATIVE_RULE(difference_rule);
ZQ_DERIVATIVE_RULE(product_rule);
ZQ_DERIVATIVE_RULE(quotient_rule);
ZQ_DERIVATIVE_RULE(power_rule);
// Functions.
ZQ_DERIVATIVE_RULE(square_rule);
ZQ_DERIVATIVE_RULE(exponential_rule);
ZQ_DERIVATIVE_RULE(logarithm_rule);
ZQ_DERIVATIVE_RULE(sine_rule);
ZQ_DERIVATIVE_RULE(cosine_rule);
ZQ_DERIVATIVE_RULE(tangent_rule);
#undef ZQ_DERIVATIVE_RULE

// The derivative of the node's argument at `position` into *slot: Real 0 for
// a plain argument, or for a child without a rule or whose dependency flags
// lack `bit`; otherwise the child's rule, working from `slot` onward.
void child_derivative(MapNode* node, int position, int bit, int component, int value_component,
                      ArgSlot* slot, Interpreter* ip);
