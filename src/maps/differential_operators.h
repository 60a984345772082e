// Differential operators: D1, D2, D3 make Diffop values (products of partial
// derivatives by time, 2D position or 3D position). Operators compose by "*"
// and apply to Maps by "*" (derivative, gradient, divergence) and "**"
// (curl). A derivative is built symbolically, as a new Map graph or a
// constant, from the derivative rules that the Map nodes carry; nothing is
// evaluated.
#pragma once
#include "core/map.h"
#include "core/zqtypes.h"

// Applies the terms of d, first to last, to node r for value component c;
// the result (a Real, or a Map holding one reference) lands in slots[0] and
// the slots after it serve the rules as scratch. Consumes one reference of r.
void apply_diffop(const Diffop& d, MapNode* r, int c, ArgSlot* slots, Interpreter* ip);

// a * b: b's terms, then a's while fewer than 8 are in use.
Diffop compose_diffops(const Diffop& a, const Diffop& b);

#define ZQ_DIFFOP_BUILTIN(name)                                                                  \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, \
              Interpreter* ip)
ZQ_DIFFOP_BUILTIN(d1_builtin);
ZQ_DIFFOP_BUILTIN(d2_builtin);
ZQ_DIFFOP_BUILTIN(d3_builtin);
ZQ_DIFFOP_BUILTIN(diffop_compose);
ZQ_DIFFOP_BUILTIN(diffop2_compose);
ZQ_DIFFOP_BUILTIN(diffop3_compose);
ZQ_DIFFOP_BUILTIN(diffop_apply);   // Diffop * Map: derivative
ZQ_DIFFOP_BUILTIN(diffop2_apply);  // Diffop2 * Map: gradient or divergence
ZQ_DIFFOP_BUILTIN(diffop3_apply);  // Diffop3 * Map: gradient or divergence
ZQ_DIFFOP_BUILTIN(diffop3_curl);   // Diffop3 ** Map
#undef ZQ_DIFFOP_BUILTIN

// The operators "*" (Diffop, Diffop), (Diffop2, Diffop2), (Diffop3, Diffop3),
// (Diffop, Map), (Diffop3, Map), (Diffop2, Map) and "**" (Diffop3, Map).
void register_diffop_operators();
// D1, D2, D3.
void register_diffop_functions();
