// Evaluation of the shading records at one crossing: the scalar and colour
// evaluators, the diffuse and specular terms, shading Maps read at the
// surface point, the choice of a crossing's shading slot, the sum over a
// slot's chain and the colours of rays that hit nothing; and the surface
// step that runs a primitive's surface routine with its bump map.
//
// Every evaluation returns a record: either a constant of the tree, never
// changed, or a record taken for this evaluation only, marked temporary.
// Whoever receives a result hands it to `release_result` when done.
#pragma once
#include <cstdint>

#include "raytrace/rayalloc.h"
#include "raytrace/shading.h"

struct Lsp;
struct MapVisitor;
struct Obj;

constexpr int32_t RECORD_TEMPORARY = 0x10000;
constexpr int32_t SLOT_TRANSMITS = 0x40000;

enum ShadeCode : int32_t {
    CODE_DIFFUSE = 0x8414,
    CODE_SPECULAR = 0x8814,
    CODE_REFLECT = 0x8c14,
    CODE_REFRACT = 0x49014,
    CODE_GLASS = 0x4d40c,
    CODE_SCALAR_MAP = 0xa80f,
    CODE_COLOUR_MAP = 0xa40f,
    CODE_BUMP_MAP = 0xb4cf,
    CODE_SPOT = 0xd800,
    CODE_SCALAR = 0x40000000,
    CODE_COLOUR = 0x20000000,
};

// The visitor the render prepared the scene's Maps with (null outside a
// render: a shading Map is then evaluated in full).
extern MapVisitor* shading_visitor;

Tnd* temporary_tnd(double x, double y, double z);
Snd* temporary_snd(double value);
// Puts a temporary record (colour, scalar or light sample) back on its
// pool; constants and null are left alone.
void release_result(void* record);

Tnd* shade_node(void* node, Xing* x, Lsp* samples, const double* weight);
Snd* scalar_node_value(void* node, Xing* x);
// A scalar node's value, or `absent` for a null node.
double scalar_or(void* node, Xing* x, double absent);
// A colour node's value into out (node not null).
void colour_of(void* node, Xing* x, Lsp* samples, const double* weight, double out[3]);
void* find_shading_slot(Xing* x);
Tnd* shade_crossing(void* slot, Xing* x, Lsp* samples, const double* weight);
Tnd* background_colour();
Tnd* neutral_colour();

// The hit object's shading slot for the crossing's part (null when the part
// has none).
void* part_slot(const Xing* x);

// Evaluates a Map node (scalar, colour or bump) at the crossing into buf
// (at least 32 bytes); `object_point` replaces the 3D position taken from
// the hit point when given.
void eval_shading_map(Slat* node, Xing* x, unsigned char* buf, const double* object_point = nullptr);

// The bump value of the slot chain at x on obj: 1 with an absolute vector
// (a, b, c), 0 with a tangent pair (a, b) or without a bump (a = b = 0).
int32_t bump_offset(double& a, double& b, double& c, void* chain, Xing* x, Obj* obj);
// The surface routine of x's primitive with the needs word, then the bump
// map when the needs ask for it.
void surface_at(Xing* x, Obj* obj, void* chain, int32_t needs);
