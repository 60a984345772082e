// Starting a long-lived helper program so that it ends with zq, however zq
// ends, stopped or not. The kernel is asked, before the helper's program
// starts, to kill it when its parent ends (PR_SET_PDEATHSIG with SIGKILL,
// which ends a stopped process too: a stopped helper runs no code that
// could watch for zq's end, and one stopped while its libraries load has
// run none of its own). The kernel takes the parent to be the *thread* that started
// the helper, not zq's process: a helper started from a work thread would
// be killed as that thread ends, while zq goes on using it. A helper that
// outlives the call that started it (the picture helper) is therefore
// started from one thread of zq's that runs until zq ends. A helper that
// its caller waits for and reaps before returning (the model-import
// helper) may be started from the calling thread, which outlives it.
#pragma once
#include <sys/types.h>

#include "core/child_process.h"

// start_child_program(program, pid), run on the thread that lasts as long
// as zq (started at the first call), with the calling thread's signal
// mask when the program names none. 0, or the error number: the start's
// (a failed exec included), or why the lasting thread could not be
// started (a thread limit), in which case the next call tries again.
int spawn_from_lasting_thread(const ChildProgram& program, pid_t* pid);
