// The picture child's bounds of memory and processor time, set from what
// the picture declares, so that a file the library spins on or spends
// gigabytes on ends that child alone.
#pragma once
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>

#include "pictures/shared/picture_helper_protocol.h"

namespace picture_child {

// Before zq has set the bounds (while the library tells the format and
// reads a header alone): what no header needs.
constexpr uint64_t kFirstMemory = uint64_t{256} << 20;
constexpr unsigned kFirstSeconds = picture_protocol::kFirstSeconds;

// Sets the resource limit `resource` (RLIMIT_*) to `value`: its soft limit
// and, with `fixed`, its hard one, never above a hard limit zq was started
// with.
void bound(int resource, rlim_t value, bool fixed);

// Takes the child's address space now as the start its bounds come on top
// of.
void mark_start_space();

// Memory of `extra` bytes past the start, processor time of `seconds`
// more; past the time SIGXCPU comes (the child says so and ends), and
// SIGKILL a few seconds later should the library be deaf to it. No
// wall-clock bound: a child on a busy machine decodes however slowly it is
// let to, and one that is stopped, or blocked without spending time, is
// ended by zq (pictures/picture_helper.h).
void set_bounds(uint64_t extra, unsigned seconds, bool fixed);

// The handler of SIGXCPU.
void out_of_time(int);

}  // namespace picture_child
