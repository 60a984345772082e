// The picture child's memory: every allocation of the process comes
// through here (a replacement of malloc and its kin), comes back cleared,
// and its refusal under the child's address-space bound is said to zq at
// once. In a child, every large block is a memory file of its own, mapped:
// the bitmap the library decodes into is then already in a file zq can
// map, and 24- or 32-bit colour goes to zq without a copy.
#pragma once
#include <cstddef>

namespace picture_child {

// Blocks of at least this many bytes go in memory files.
constexpr size_t kFileBlockLeast = size_t{1} << 20;

struct FileBlock {
    void* base;
    size_t size;
    int fd;
};

// Whether large blocks go in memory files (set in a child, once it runs).
extern bool file_blocks_on;

// The block that starts at p, taken out of the table (size 0: none).
FileBlock take_file_block(void* p);

// The block holding the n bytes at p, left in the table (size 0: none).
FileBlock file_block_holding(const void* p, size_t n);

}  // namespace picture_child
