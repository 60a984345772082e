// Built-ins that make a Map out of something else (Map, maprint, realm),
// choose between Maps lazily (condmap), evaluate a Map at a moved coordinate
// (trfmap), and look into or edit a Map node (evalmap, pars, typeofmap,
// idep, the operator @, setmap, islikemap, isequalmap).
#pragma once
#include "core/map.h"
#include "core/zqtypes.h"

#define ZQ_MAP_UTILITY(name)                                                                    \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, \
              Interpreter* ip)

// ---- constant Maps ------------------------------------------------------------

// Evaluator of a constant Map: copies its one argument into the result.
ZQ_MAP_UTILITY(constant_map_eval);
// Its derivative rule: Real 0.0.
void constant_map_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                       Interpreter* ip);
// A constant Map (name "Map", function form) over a plain value of `type`,
// taking over the value's reference. Null on failure (error raised; the
// value then stays with the caller).
MapNode* make_constant_map(int type, unsigned char* value, Interpreter* ip);

// ---- handlers (called directly by call_builtin) ---------------------------------

ZQ_MAP_UTILITY(map_builtin);        // Map(v): a Map stays itself, a plain value becomes a constant Map
ZQ_MAP_UTILITY(maprint_builtin);    // maprint(v): a node that prints its argument at each evaluation
ZQ_MAP_UTILITY(condmap_builtin);    // condmap(c, a, b): the conditional Map
ZQ_MAP_UTILITY(realm_map_builtin);  // realm(Map m, Int2 s): m sampled at the pixels of an s raster
ZQ_MAP_UTILITY(evalmap_builtin);    // evalmap(m): m's value now
ZQ_MAP_UTILITY(pars_builtin);       // pars(m): the node's argument count
ZQ_MAP_UTILITY(typeofmap_builtin);  // typeofmap(m): the node's result type
ZQ_MAP_UTILITY(idep_builtin);       // idep(m [, f]): the node's dependency flags
ZQ_MAP_UTILITY(map_argument_operator);  // m @ i: argument i of the node
ZQ_MAP_UTILITY(setmap_builtin);     // setmap(m, v [, i]): replaces argument i
ZQ_MAP_UTILITY(islikemap_builtin);  // same evaluator
ZQ_MAP_UTILITY(isequalmap_builtin); // same node

// ---- handlers that are also evaluators --------------------------------------------

// trfmap(m, p) with p an Int2 pixel, a Real2 or a Real3 position: m evaluated
// with that coordinate replaced by p. Lifted over a Map p it is the
// evaluator of a transformed Map (see trfmap_node_hook); called directly it
// pushes m's value.
ZQ_MAP_UTILITY(trfmap_builtin);
// realm(p) with an Int2 p: p divided by the raster size of the node it
// evaluates (a lifted realm), by (1, 1) when called directly.
ZQ_MAP_UTILITY(realm_point_builtin);

// ---- evaluators ---------------------------------------------------------------------

ZQ_MAP_UTILITY(print_map_eval);        // prints argument 0, then copies it
ZQ_MAP_UTILITY(conditional_map_eval);  // evaluates only the branch the condition chooses
ZQ_MAP_UTILITY(rasterised_map_eval);   // child 0 at the pixel's normalised 2D position

#undef ZQ_MAP_UTILITY

// Node hook of the lifted trfmap: the moved Map (child 0) is evaluated only
// by the evaluator (skip), and the node depends on p's coordinates and on
// those of m other than the replaced one. A raster m under the Real2 form is
// first wrapped for resampling.
void trfmap_node_hook(MapNode* node);
// Result type of trfmap: the result type of m (argument 0).
int trfmap_result_type(int argc, int16_t* types);
