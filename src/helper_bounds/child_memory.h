// A helper program's memory: every allocation of the process comes
// through here (a replacement of malloc and its kin), comes back cleared,
// and its first refusal under the address-space bound
// (helper_bounds/child_bounds.h) is told to the program at once
// (memory_refused). Where the program turns them on (a picture child),
// every large block is a memory file of its own, mapped: the bitmap the
// library decodes into is then already in a file zq can map, and 24- or
// 32-bit colour goes to zq without a copy.
#pragma once
#include <cstddef>

namespace helper_bounds {

// An allocation was refused: defined by each program that links this
// allocator, called at every refusal (the program says it once). It runs
// inside malloc: it must not allocate.
void memory_refused();

// Blocks of at least this many bytes go in memory files.
constexpr size_t kFileBlockLeast = size_t{1} << 20;

struct FileBlock {
    void* base;
    size_t size;
    int fd;
};

// Whether large blocks go in memory files (set in a picture child, once it
// runs; off elsewhere).
extern bool file_blocks_on;

// The block that starts at p, taken out of the table (size 0: none).
FileBlock take_file_block(void* p);

// The block holding the n bytes at p, left in the table (size 0: none).
FileBlock file_block_holding(const void* p, size_t n);

}  // namespace helper_bounds
