// Work threads: `thread` (f, values...) runs the user function f on a thread
// of its own with an interpreter of its own; `end` collects its result.
// Threads are numbered by their slot in a process-wide list; a slot freed by
// `end` is reused by the next thread.
//
// A work thread shares the type table, the built-in tables, the global table
// and the global stacks with every other interpreter. Its call's result stays
// in its interpreter (the held value) until `end` takes a reference to it.
#pragma once
#include <vector>

#include "core/zqtypes.h"

// Registers `thread`, `isready`, `end` and `threads` (start-up, after the
// Multvec tables).
void register_thread_functions();

// The built-ins (tag 1: never lifted over Maps).
// thread (String f, values...) -> Int slot number.
void thread_builtin(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                    MapVisitor* visitor, Interpreter* ip);
// isready (Int slot) -> Bool: the thread's call is over.
void isready_builtin(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                     MapVisitor* visitor, Interpreter* ip);
// end (Int slot) -> the result of a finished thread (which is then ended and
// its slot freed), or Int 0: a running thread is not touched; a finished one
// whose call ended in an error or without a value gives 0 and is ended too.
void end_builtin(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                 MapVisitor* visitor, Interpreter* ip);
// threads () -> List of the slot numbers in use, highest first.
void threads_builtin(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                     MapVisitor* visitor, Interpreter* ip);

// The slot numbers in use, lowest first (tests and diagnostics).
std::vector<int> live_thread_slots();
