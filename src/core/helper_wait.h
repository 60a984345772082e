// How zq waits on a helper program (the picture helper and its children,
// the model-import helper): by state, never by the clock alone. An answer
// is waited for as long as the helper, or its child, runs at all, seen by
// the kernel's finest counters (its run time in nanoseconds), so that one
// a busy machine lets run a millisecond now and then is waited for (the
// helper's own bounds of processor time and memory end a costly read,
// helper_bounds/child_bounds.h). One that does not run and gives no answer
// for the quiet time (stopped, or blocked on what never comes) is for the
// caller to end.
#pragma once
#include <sys/types.h>

#include <cstdint>

// How long a helper or child may do nothing, neither running at all nor
// answering, before it is taken for stopped or blocked for good.
constexpr int64_t kQuietMs = 30000;

// Waits until `fd` is ready for `events`, for as long as the helper (a
// child of zq), or its child (0: not known), runs at all. False when
// neither ran for kQuietMs.
bool ready_while_at_work(int fd, short events, pid_t helper, pid_t child);
