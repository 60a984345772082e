// Call frames of user functions. A user function is a String run as program
// text, its arguments left on the operand stack (reachable through '%').
// A call saves the caller's place in a CallFrame on the `frames` stack and
// switches the driver to the function's text; its end (or `return`) pops the
// frame and resumes the caller. Calls in tail position reuse the current
// frame, so tail recursion runs in constant space.
#pragma once
#include <cstdint>

#include "core/evaluator.h"
#include "core/tokenizer.h"
#include "core/zqtypes.h"

struct StringHeader;

// The deepest call: locals carry the depth in their two-byte scope prefix.
constexpr int kMaxCallDepth = kMaxScope;

// Saved by a call (120 bytes on `frames`: their count is the stack's room
// divided by this size, the deepest nesting of calls that do not return).
struct CallFrame {
    int32_t saved_base[6];  // bases of opand opadr optor hashadr idval idtxt
    int32_t arg_base_opand;
    int32_t arg_base_opadr;
    int16_t arg_count;
    const char* text;        // the caller's text and place in it
    int32_t position;
    unsigned char line_byte;
    StringHeader* function;  // the called String (one reference)
    int16_t module;          // the caller's module number
    int32_t token_index;     // where the caller's next token is looked for first
    EvaluatorState caller_state;
};
static_assert(sizeof(CallFrame) == 120);

// A call whose arguments are being evaluated (24 bytes on `prefram`).
struct PreFrame {
    int32_t opand_top;
    int32_t opadr_top;
    void* callee;  // Overload chain or String (one reference)
    unsigned char callee_is_builtin;
    unsigned char bracket;  // 1 when the call was opened with '['
};
static_assert(sizeof(PreFrame) == 24);

struct FrameStack {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;
    CallFrame current = {};  // the frame being built or popped
    PreFrame pending = {};   // the pre-frame being completed
    // The current call's arguments: the descriptors between arg_base_opadr
    // and the base of opadr (their bytes above arg_base_opand).
    int32_t arg_base_opand = 0;
    int32_t arg_base_opadr = 0;
    int32_t arg_count = 0;
};

// Performs the call closed by ')' (close_bracket 0) or ']' (1) with n
// arguments. tail: 1 or 0 when known, negative to have it found out with
// is_tail_position only when the call needs it. True when the evaluator goes
// on with the next token; false when a user function was started, `return`
// ended a call, or an error is pending.
bool call_pending(Interpreter* ip, int n, int tail, unsigned char close_bracket);
// Starts a user function whose n arguments are the n topmost operands (an
// operator falling through to its user function); the String is retained.
void call_user_function(Interpreter* ip, int n, StringHeader* function,
                        const EvaluatorState& state);
// The end of a function's text (or of a top-level statement), and `return`.
void return_from_call(Interpreter* ip);
// Removes the locals made in the current call.
void drop_locals(Interpreter* ip);
// Pushes retained copies of the current call's arguments i, i+1, ... (0-based).
void forward_arguments(Interpreter* ip, int i);
// The operator '%' on an Int: a retained copy of argument n (1-based) of the
// current call; error 134 when n <= 0 or n > the argument count.
void push_argument(Interpreter* ip, int32_t n);
// Handler of the built-in `return` (0 or 1 argument of any type).
void return_builtin(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                    MapVisitor* visitor, Interpreter* ip);
// After an error: pops every frame and pre-frame, drops the locals, closes
// the input files and resets the driver.
void unwind_after_error(Interpreter* ip);
// Starts an event or thread call of `function` whose argc arguments were
// pushed onto the empty operand stack: a bottom frame with an empty text,
// depth 2, the driver in the function's text. The caller sets the event-call
// flag and restarts the tokenizer. The String is retained.
void start_event_call(Interpreter* ip, StringHeader* function, int argc);
// The String of the function being executed (no reference added), or null
// at the top level.
StringHeader* current_function(Interpreter* ip);
