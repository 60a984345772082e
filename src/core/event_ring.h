// The event ring: window, mouse, keyboard and panel callbacks on the GL
// thread may not run user code there and then. Each callback records a call
// instead (the user function named for the event and the event's values) in
// the ring of the GL thread's interpreter, and that thread's loop runs one
// queued call per turn with run_queued_event.
//
// A record is a run of consecutive words (indices modulo kEventWords):
//   word 0       the user function: a String (one reference, held until run)
//   word 1       number of values v
//   word 2 + 2k  type index of value k
//   word 3 + 2k  offset of value k's bytes in the data area
// The values' bytes are copied into the data area, filled circularly; a
// handle value carries one reference, which the ring holds until the value is
// pushed for the call.
//
// The ring is bounded: a record that would overwrite one not yet run is
// refused whole (its values are released) and never runs; nothing queued is
// ever overwritten. Only the interpreter's own thread touches its ring.
#pragma once

struct Driver;

// Starts a record.
void open_event_record(Driver& d);
// Appends one value (its bytes; a handle value's reference passes to the
// ring) to the open record. A value that does not fit refuses the record.
void push_event_value(Driver& d, int type, const void* value);
// Closes the open record with the String held by the variable `name`.
// Returns the record's function slot, or -1 when the record was dropped:
// refused for want of room, or the name holds no String (error 405 raised on
// the driver's interpreter). A dropped record's values are released.
int queue_event_callback(Driver& d, const char* name);
// Runs the oldest closed record, if any, to completion: its values become
// the call's arguments %1 ... and the function's result is kept as the
// interpreter's held value. Clears the error state first.
void run_queued_event(Driver& d);
// Number of closed records waiting to run.
int queued_event_count(const Driver& d);
// Releases the references of every record not yet run and empties the ring.
void clear_event_ring(Driver& d);

// Runs an event or thread call already started with start_event_call (the
// event-call flag set) until its return or an error's unwind ends it.
void run_event_call(Driver& d);
