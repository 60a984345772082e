// The allocation limit of the calling thread: when >= 0, the number of
// operator new calls that still succeed; the next one throws std::bad_alloc
// (the nothrow forms give null). -1: no limit.
#pragma once

extern thread_local long allocations_left;
