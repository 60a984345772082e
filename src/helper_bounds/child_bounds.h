// The bounds of memory and processor time a helper program reads a file
// under (a child of the picture helper, the model-import helper), so that a
// file its library spins on or spends gigabytes on ends that process
// alone, never zq. Both helpers compile this folder; zq does not.
#pragma once
#include <sys/resource.h>

#include <cstdint>

namespace helper_bounds {

// The bound of the address space last set was cut by a lower hard limit
// zq was started with: a refusal then is zq's memory, not the file's cost.
extern bool memory_cut;

// Sets the resource limit `resource` (RLIMIT_*) to `value`: its soft limit
// and, with `fixed`, its hard one, never above a hard limit zq was started
// with.
void bound(int resource, rlim_t value, bool fixed);

// Takes the process's address space and processor time now as the start
// its bounds come on top of.
void mark_start_space();

// Runs `handler` when the processor time bound is spent (SIGXCPU). The
// signal is unblocked too: a zq started with it blocked hands its helpers
// that mask, and a blocked SIGXCPU would leave only the hard limit's
// SIGKILL, taken for a reader that ended without a word.
void on_time_spent(void (*handler)(int));

// Memory of `extra` bytes past the start, processor time of `seconds`
// more than used so far; past the time SIGXCPU comes, and with `fixed`
// SIGKILL a few seconds later should the library be deaf to it. No
// wall-clock bound: a helper on a busy machine reads however slowly it is
// let to, and one that is stopped, or blocked without spending time, is
// ended by zq (core/helper_wait.h).
void set_bounds(uint64_t extra, unsigned seconds, bool fixed);

// Memory of `extra` bytes and processor time of `seconds` past the start,
// soft limits only, so that they can be raised again (a helper whose
// bounds grow with the files it reads).
void set_bounds_from_start(uint64_t extra, unsigned seconds);

}  // namespace helper_bounds
