/*
 * Refills record pools a block at a time and frees all their blocks at once. take_record_growing
 * callocs per_block records, runs the pool's init function on each, threads the free list through
 * each record's first word, and lists the pool on its first growth. When pool_tracking is on, each
 * block is also pushed onto the mal_head list. free_pools frees those blocks and resets every
 * listed pool plus xing_pool; running out of memory prints the pool name and exits with status 1.
 */
#include "raytrace/rayalloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/startup.h"

bool pool_tracking = false;
int32_t debug_letter = 0;

namespace {

// One remembered block.
struct Mal {
    Mal* next;
    void* block;
};
Mal* mal_head = nullptr;

void out_of_memory(const char* name) {
    std::printf("NO MALLOC %s\n", name);
    std::fflush(stdout);
    zq_exit(1);
}

void track_block(void* block) {
    // An untracked block is never recorded here, so free_pools cannot free it.
    if (!pool_tracking) return;
    auto* m = static_cast<Mal*>(std::malloc(sizeof(Mal)));
    if (!m) out_of_memory("MAL");
    m->next = mal_head;
    m->block = block;
    mal_head = m;
}

void init_xing(void* r) {
    // A new block is zeroed: the entering flag, t, the object links, the
    // local point, the part, the element and the slot start cleared.
    (void)r;
}

RecordPool* all_pools[16];
int pool_count = 0;

}  // namespace

RecordPool xing_pool{"XING", sizeof(Xing), 10, init_xing, nullptr, 0};

void* take_record_growing(RecordPool& pool) {
    if (!pool.free_head) {
        if (pool.count == 0) {
            bool known = false;
            // After free_pools resets count to 0 the pool grows from 0 again while already listed;
            // this check keeps it from being listed twice.
            for (int i = 0; i < pool_count; ++i) known |= all_pools[i] == &pool;
            if (!known && pool_count < 16) all_pools[pool_count++] = &pool;
        }
        auto* block = static_cast<unsigned char*>(std::calloc(pool.per_block, pool.record_size));
        if (!block) out_of_memory(pool.name);
        track_block(block);
        pool.count += pool.per_block;
        if (debug_letter == 'e') std::printf("MALLOC %s %10d\n", pool.name, pool.count);
        for (int32_t i = 0; i < pool.per_block; ++i) {
            unsigned char* r = block + i * pool.record_size;
            if (pool.init_block_record) pool.init_block_record(r);
            // The link is written after the init function, overwriting the record's first word;
            // with per_block 10, record 9 gets nullptr.
            void* next = i + 1 < pool.per_block ? block + (i + 1) * pool.record_size : nullptr;
            std::memcpy(r, &next, sizeof next);
        }
        pool.free_head = block;
    }
    void* r = pool.free_head;
    pool.free_head = *static_cast<void**>(r);
    return r;
}


void release_xings(Xing* list) {
    while (list) {
        // Read before release, because giving the record back overwrites its first word, which is
        // next.
        Xing* next = list->next;
        release_xing(list);
        list = next;
    }
}

void free_pools() {
    while (mal_head) {
        Mal* m = mal_head;
        mal_head = m->next;
        std::free(m->block);
        std::free(m);
    }
    for (int i = 0; i < pool_count; ++i) {
        all_pools[i]->free_head = nullptr;
        all_pools[i]->count = 0;
    }
    // Reset even when xing_pool could not be listed because all 16 places were taken.
    xing_pool.free_head = nullptr;
    xing_pool.count = 0;
}
