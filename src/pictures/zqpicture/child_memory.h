// The picture child's memory: the helpers' allocator
// (helper_bounds/child_memory.h), whose refusals the child says to zq at
// once and whose large blocks are memory files in a child.
#pragma once
#include "helper_bounds/child_memory.h"

namespace picture_child {

using helper_bounds::FileBlock;
using helper_bounds::file_block_holding;
using helper_bounds::file_blocks_on;
using helper_bounds::kFileBlockLeast;
using helper_bounds::take_file_block;

}  // namespace picture_child
