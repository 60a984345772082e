// Shading records of a render and the conversion of a scene's attribute
// lists into them: SLAT nodes for shading terms, lights, spots and Maps,
// SND scalar and TND colour constants. Lists without a Map are converted
// once and shared; positions and directions go into eye space.
#pragma once
#include <cstdint>

#include "raytrace/rayalloc.h"

struct MapNode;
struct Obj;

// What every record starts with (objects too): the flag folding reads
// `code` and `flags` of whatever an argument slot points at.
struct RecordHead {
    void* next;
    int32_t code;
    int32_t flags;
};

struct Slat {
    void* next;
    int32_t code;
    int32_t flags;
    MapNode* map;
    void* first_arg;
    void* second_arg;
    void* third_arg;
    void* fourth_arg;
    void* radius;
};

struct Snd {
    void* next;
    int32_t code;
    int32_t flags;
    double value;
};

struct Tnd {
    void* next;
    int32_t code;
    int32_t flags;
    double x, y, z;
};

extern RecordPool slat_pool, snd_pool, tnd_pool;
Slat* new_slat();
Snd* new_snd(double value);
Tnd* new_tnd(double x, double y, double z);

// Converts the attribute slots of obj's subtree; render_error on failure.
// `camera` is the camera object (the scene's root).
void convert_shading(Obj* obj, Obj* camera);
// Empties the memo of shared lists (the start of every conversion).
void reset_shading_memo();
// Releases the conversion Maps the last conversion made.
void release_conversion_maps();

// Flag folding and inheritance over the object tree.
int32_t mark_record(void* record);
void mark_shading_dependencies(Obj* o);
void inherit_attributes(Obj* o);
void propagate_map_flags(Obj* o, int32_t bit);
Obj* find_object(const void* source, Obj* tree);
