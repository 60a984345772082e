// The picture child's bounds of memory and processor time, set from what
// the picture declares, so that a file the library spins on or spends
// gigabytes on ends that child alone: the helpers' bounds
// (helper_bounds/child_bounds.h), and what the picture child adds to them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "helper_bounds/child_bounds.h"
#include "pictures/shared/picture_helper_protocol.h"

namespace picture_child {

using helper_bounds::bound;
using helper_bounds::mark_start_space;
using helper_bounds::set_bounds;

// Before zq has set the bounds (while the library tells the format and
// reads a header alone): what no header needs.
constexpr uint64_t kFirstMemory = uint64_t{256} << 20;
constexpr unsigned kFirstSeconds = picture_protocol::kFirstSeconds;

// The handler of SIGXCPU: the child says so and ends.
void out_of_time(int);

}  // namespace picture_child
