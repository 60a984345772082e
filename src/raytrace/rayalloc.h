// Record pools of the renderer: every record kind has a free list refilled a
// block at a time; every block is remembered, and after a render all blocks
// are freed at once. A record no longer needed during a render goes back to
// the front of its free list and is the next one taken.
#pragma once
#include <cstddef>
#include <cstdint>

struct Obj;

// One crossing of a ray with a surface, in ascending order of t in a list.
struct Xing {
    Xing* next;
    int32_t is_entry;   // 1 where the ray passes into the object
    double t;           // ray parameter, the same in every space
    Obj* left_obj;      // the object the ray is inside before the crossing
    Obj* entered_obj;   // the object the ray is inside after it; set: entering
    Obj* hit_obj;       // the primitive whose surface was crossed
    double local_x, local_y, local_z;  // the crossing in the primitive's space
    int32_t part;       // surface part of the primitive
    double param_u, param_v;
    void* element;      // profile segment, triangle or patch hit
    double ray_org[3], ray_dir[3];  // the ray in the primitive's space
    double hit_point[3], hit_dir[3];
    double normal[3];
    void* slot;         // shading slot chosen for the crossing
    double spare;       // a word for the surface routines
};

// Whether blocks are remembered for freeing (on once the renderer starts).
extern bool pool_tracking;
// The renderer's debug letter: 'e' prints a line for every block made.
extern int32_t debug_letter;

// A pool: records are linked through their first word.
struct RecordPool {
    const char* name;     // "OBJ", "XING", ...
    size_t record_size;
    int32_t per_block;
    void (*init_block_record)(void* record);  // the contents a new record gets
    void* free_head;
    int32_t count;        // records created in the current render
};

// Makes a block for an empty pool and takes its first record. Ends the
// process (status 1) when memory runs out.
void* take_record_growing(RecordPool& pool);
// Takes a record from the pool, making a block first when it is empty; the
// common case, a non-empty free list, is inline.
inline void* take_record(RecordPool& pool) {
    if (void* r = pool.free_head) {
        pool.free_head = *static_cast<void**>(r);
        return r;
    }
    return take_record_growing(pool);
}
// Gives a record back: it is the next one taken from that pool.
inline void give_back_record(RecordPool& pool, void* record) {
    *static_cast<void**>(record) = pool.free_head;
    pool.free_head = record;
}

extern RecordPool xing_pool;

// Takes a crossing (every ray takes several).
inline Xing* new_xing() {
    return static_cast<Xing*>(take_record(xing_pool));
}
inline void release_xing(Xing* x) { give_back_record(xing_pool, x); }
// Gives back a whole list.
void release_xings(Xing* list);

// Frees every tracked block and empties every pool (counts back to 0).
void free_pools();
