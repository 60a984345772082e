/*
 * Runs calls of user functions and built-ins as the evaluator closes them, and returns from them.
 * call_pending takes the pre-frame stored when a call opened, widens the argument list by the
 * bracket kind, then either hands the arguments to call_builtin or saves the caller in a CallFrame
 * and switches the driver to the function's text. A call in tail position reuses the current frame
 * and moves its new arguments down over the old ones. return_from_call pops the frame, releases
 * the call's locals and arguments, moves the result down and restores the caller's text, place,
 * module and evaluator state. All of them share ip->frames (the current argument window), the
 * driver's call_depth and the bases of the six stacks, which each frame saves and restores.
 */
#include "core/frames.h"

#include <cstring>
#include <vector>

#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"

namespace {

inline ByteStack& stack_of(Interpreter* ip, int i) { return *ip->stacks.stack[i]; }

// The text of the bottom frame of an event or thread call: an empty last
// chunk (length word -1, then the NUL), so the call's end returns to nothing.
struct EmptyChunk {
    int32_t length = -1;
    char text[4] = {};
};
// A static object, so the text pointer stored in an event call's bottom frame stays valid after
// start_event_call returns.
const EmptyChunk empty_chunk;

// top is the index of the last used byte, so the top frame occupies bytes top-119 to top. Error 46
// when less than one frame lies above the current base, which keeps a caller's frames out of
// reach.
bool pop_frame(Interpreter* ip, CallFrame* out) {
    ByteStack& frames = stack_of(ip, FRAMES);
    if (frames.top < frames.base + sizeof(CallFrame)) {
        report_error(ip, 46);
        return false;
    }
    std::memcpy(out, frames.data + frames.top - sizeof(CallFrame) + 1, sizeof *out);
    frames.top -= sizeof(CallFrame);
    return true;
}

// The topmost frame's function field, in place on the stack.
unsigned char* top_frame_function_field(Interpreter* ip) {
    ByteStack& frames = stack_of(ip, FRAMES);
    // The field may be unaligned inside the stack bytes, so callers read and write it with memcpy.
    return frames.data + frames.top - sizeof(CallFrame) + 1 + offsetof(CallFrame, function);
}

// Same layout as pop_frame, 24-byte entries; error 47 when the current base holds none.
bool pop_preframe(Interpreter* ip, PreFrame* out) {
    ByteStack& pre = stack_of(ip, PREFRAM);
    if (pre.top < pre.base + sizeof(PreFrame)) {
        report_error(ip, 47);
        return false;
    }
    std::memcpy(out, pre.data + pre.top - sizeof(PreFrame) + 1, sizeof *out);
    pre.top -= sizeof(PreFrame);
    return true;
}

void release_preframe_callee(const PreFrame& pf) {
    // Only a String callee holds a reference; an Overload chain is left alone.
    if (!pf.callee_is_builtin && pf.callee) release_string_header(static_cast<StringHeader*>(pf.callee));
}

ValueDescriptor argument_descriptor(Interpreter* ip, int k) {
    // Descriptors are 8 bytes and arg_base_opadr is the byte just below the first one. For
    // example, with arg_base_opadr 16 and k = 2 the descriptor is read at 33.
    return read_descriptor(ip->stacks, static_cast<uint32_t>(ip->frames.arg_base_opadr + 8 * k + 1));
}

// Takes the n topmost operands off the stacks into `bytes`/`types` (their
// references move along), to be pushed again by push_saved_operands.
void pop_operands(Interpreter* ip, int n, std::vector<unsigned char>& bytes, std::vector<int>& types) {
    ByteStack& opand = stack_of(ip, OPAND);
    ByteStack& opadr = stack_of(ip, OPADR);
    // The first of the n topmost descriptors, e.g. opadr.top 63 and n = 2 give 48. The operands'
    // bytes are taken as one run from the first one's offset to the top, so they must lie packed
    // in order.
    uint32_t first = opadr.top - 8 * static_cast<uint32_t>(n) + 1;
    uint32_t start = static_cast<uint32_t>(read_descriptor(ip->stacks, first).offset);
    bytes.assign(opand.data + start, opand.data + opand.top + 1);
    types.clear();
    for (int k = 0; k < n; ++k) types.push_back(read_descriptor(ip->stacks, first + 8 * k).type);
    opand.top = start - 1;
    opadr.top = first - 1;
}
// Values are read back packed, each type_size bytes after the last, in the order pop_operands
// recorded their types.
void push_saved_operands(Interpreter* ip, const std::vector<unsigned char>& bytes, const std::vector<int>& types) {
    size_t at = 0;
    for (int type : types) {
        push_value(ip, type, bytes.data() + at);
        at += static_cast<size_t>(type_size(type));
    }
}

// The new call takes the current call's arguments followed by its own n.
void prepend_current_arguments(Interpreter* ip, int n) {
    // The order matters: the new operands come off first, retained copies of the current arguments
    // go on, and the new operands return above them.
    std::vector<unsigned char> bytes;
    std::vector<int> types;
    pop_operands(ip, n, bytes, types);
    forward_arguments(ip, 0);
    push_saved_operands(ip, bytes, types);
}

// Switches the driver to a function's text (the last step of every call).
void enter_function(Interpreter* ip, StringHeader* s, int32_t arg_base_opand, int32_t arg_base_opadr, int n) {
    FrameStack& fs = ip->frames;
    Driver& d = ip->driver;
    fs.arg_base_opand = arg_base_opand;
    fs.arg_base_opadr = arg_base_opadr;
    fs.arg_count = n;
    // The call reads the text it starts with, and its tokens, to its end,
    // whatever happens to the String's text meanwhile.
    const char* text = nullptr;
    // text_tokens also sets `text`, the text the tokens belong to, which the driver then reads
    // from position 0.
    d.tokens = text_tokens(ip, s, &text);
    d.token_index = 0;
    d.text = text;
    d.position = 0;
    d.line_byte = 0;
    switch_module(ip, s->module);
    restart_tokens(ip, true);
}

// Pushes a frame that saves the caller: its stack bases (then opened at the
// tops), arguments, text and place, module and resume state. The frame takes
// over one reference of `s`. False on error (the reference is released).
bool push_call_frame(Interpreter* ip, StringHeader* s, const EvaluatorState& state, const char* text,
                     int32_t position, unsigned char line_byte) {
    Driver& d = ip->driver;
    // The depth limit comes before anything is pushed. On every failure the reference the frame
    // would have owned is released, so callers need not.
    if (d.call_depth >= kMaxCallDepth) {
        release_string_header(s);
        report_error(ip, 26);
        return false;
    }
    FrameStack& fs = ip->frames;
    CallFrame& f = fs.current;
    f = CallFrame{};
    // Bases of stacks 0 to 5 in the order of saved_base; return_from_call and unwind_after_error
    // restore them from here.
    for (int i = 0; i < 6; ++i) f.saved_base[i] = static_cast<int32_t>(stack_of(ip, i).base);
    f.arg_base_opand = fs.arg_base_opand;
    f.arg_base_opadr = fs.arg_base_opadr;
    f.arg_count = static_cast<int16_t>(fs.arg_count);
    f.text = text;
    f.position = position;
    f.line_byte = line_byte;
    f.token_index = d.token_index;
    f.function = s;
    f.module = static_cast<int16_t>(current_module(ip));
    f.caller_state = state;
    if (!push_bytes(ip->stacks, FRAMES, &f, sizeof f)) {
        release_string_header(s);
        return false;
    }
    for (int i = 0; i < 6; ++i) open_stack_mark(ip->stacks, i);
    // The depth grows only once the frame is on the stack and the stacks are opened.
    d.call_depth += 1;
    return true;
}

}  // namespace

void forward_arguments(Interpreter* ip, int i) {
    FrameStack& fs = ip->frames;
    // Stops at the first error. Each copy is retained before it is pushed because the pushed value
    // holds its own reference.
    for (int k = i; k < fs.arg_count && ip->driver.error == 0; ++k) {
        ValueDescriptor d = argument_descriptor(ip, k);
        unsigned char* v = stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset));
        retain_value(d.type, v);
        push_value(ip, d.type, v);
    }
}

void push_argument(Interpreter* ip, int32_t n) {
    FrameStack& fs = ip->frames;
    // n is 1-based: '%' with 1 reads descriptor 0.
    if (n <= 0 || n > fs.arg_count) {
        report_error(ip, 134);
        return;
    }
    ValueDescriptor d = argument_descriptor(ip, n - 1);
    unsigned char* v = stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset));
    retain_value(d.type, v);
    push_value(ip, d.type, v);
}

void drop_locals(Interpreter* ip) {
    ByteStack& hashadr = stack_of(ip, HASHADR);
    SymbolTable& table = ip->symbols.local;
    // HASHADR holds one 4-byte slot number for each local made in the current call. Popping down
    // to its base frees only these; the caller's locals lie below the base.
    while (hashadr.top >= hashadr.base + 4) {
        int32_t slot;
        std::memcpy(&slot, hashadr.data + hashadr.top - 3, 4);
        hashadr.top -= 4;
        SymbolEntry& entry = table.entries[static_cast<uint32_t>(slot) & table.mask];
        // The value goes and the entry is zeroed, so the slot reads as free.
        release_stack_value(ip->stacks, IDVAL, entry);
        entry.value_offset = 0;
        entry.type = 0;
        entry.protected_ = 0;
        entry.name_offset = 0;
    }
}

bool call_pending(Interpreter* ip, int n, int tail, unsigned char close_bracket) {
    Driver& d = ip->driver;
    FrameStack& fs = ip->frames;
    PreFrame& pf = fs.pending;
    if (!pop_preframe(ip, &pf)) return false;
    // The operands of the arguments must all be present, else error 146 and the callee reference
    // is released.
    if (operand_count(ip->stacks) < static_cast<uint32_t>(n)) {
        release_preframe_callee(pf);
        report_error(ip, 146);
        return false;
    }
    ByteStack& opand = stack_of(ip, OPAND);
    ByteStack& opadr = stack_of(ip, OPADR);
    ByteStack& optor = stack_of(ip, OPTOR);
    // The current call's argument count, taken before the argument window can change.
    const int c = fs.arg_count;
    bool user = !pf.callee_is_builtin;
    bool open_square = pf.bracket != 0;
    bool close_square = close_bracket != 0;
    // Only a user function or a '[' ... ')' call needs tail position, so is_tail_position is asked
    // only then. A built-in in '(' ... ')' gets 0.
    bool needs_tail = user || (open_square && !close_square);
    if (tail < 0) tail = needs_tail ? is_tail_position(ip) : 0;
    if (d.error) {
        release_preframe_callee(pf);
        return false;
    }
    // A tail call reuses the current frame: nothing of the caller's
    // expression may wait below the arguments, operands nor operators.
    bool tail_ok = tail && pf.opadr_top == static_cast<int32_t>(opadr.base) &&
                   pf.opand_top == static_cast<int32_t>(opand.base) && optor.top == optor.base;
    // keep_current applies only to '[' ... ')' as a user tail call.
    bool tail_call = user && tail_ok;
    bool keep_current = false;  // '[' ... ')' as a tail call: the current arguments stay first

    // '(' ... ']' appends all current arguments after the given ones. With c = 3 and n = 1 the
    // call gets 4, the given one first.
    if (!open_square && close_square) {
        forward_arguments(ip, 0);
        n += c;
    } else if (open_square && close_square) {
        if (c > n) {
            forward_arguments(ip, n);
            n = c;
        }
    } else if (open_square && !close_square) {
        // The current arguments can precede the new ones only when nothing of the caller's
        // expression lies between them, which tail_ok checks; otherwise error 172.
        if (!tail_ok) {
            release_preframe_callee(pf);
            report_error(ip, 172);
            return false;
        }
        // As a tail call the current arguments already lie directly below the new ones, so they
        // stay where they are.
        if (tail_call)
            keep_current = true;
        else
            prepend_current_arguments(ip, n);
        n += c;
    }
    if (d.error) {
        release_preframe_callee(pf);
        return false;
    }

    if (!user) {
        Overload* chain = static_cast<Overload*>(pf.callee);
        // Taken before the call, since a `return` built-in changes call_depth.
        bool was_top_level = d.call_depth == 1;
        call_builtin(ip, n, chain, 0);
        ip->evaluator.operand_expected = 0;
        // At a nested depth `return` has already switched the driver to the caller, so the
        // evaluator must not go on with the old tokens.
        if (chain->handler == return_builtin && !was_top_level) return false;
        return d.error == 0;
    }

    StringHeader* s = static_cast<StringHeader*>(pf.callee);
    if (!tail_call) {
        // The caller goes on after an operand: its value is the call's result.
        EvaluatorState state = ip->evaluator.resume;
        state.mode = MODE_OPERAND;
        // The pre-frame's reference to the String passes to the frame. The argument window starts
        // at the operand tops recorded when the call opened.
        if (!push_call_frame(ip, s, state, d.text, d.position, d.line_byte)) return false;
        enter_function(ip, s, pf.opand_top, pf.opadr_top, n);
        return false;
    }

    // Tail call: the current call's locals and arguments go, the new
    // arguments move down to where the current ones began.
    drop_locals(ip);
    ByteStack& idval = stack_of(ip, IDVAL);
    ByteStack& idtxt = stack_of(ip, IDTXT);
    // The current call's local values and names are discarded along with their table entries.
    idval.top = idval.base;
    idtxt.top = idtxt.base;
    if (!keep_current) {
        // The old arguments are released before their bytes are overwritten.
        for (int k = c - 1; k >= 0; --k) {
            ValueDescriptor a = argument_descriptor(ip, k);
            release_value(a.type, stack_address(ip->stacks, OPAND, static_cast<uint32_t>(a.offset)));
        }
        uint32_t bytes = opand.top - opand.base;
        uint32_t descriptors = opadr.top - opadr.base;
        // How far the new arguments move down. For example, with arg_base_opand 100 and opand.base
        // 140 the shift is 40, so an offset of 150 becomes 110.
        int32_t shift = static_cast<int32_t>(opand.base) - fs.arg_base_opand;
        std::memmove(opand.data + fs.arg_base_opand + 1, opand.data + opand.base + 1, bytes);
        std::memmove(opadr.data + fs.arg_base_opadr + 1, opadr.data + opadr.base + 1, descriptors);
        // Each moved descriptor's offset is corrected by the shift so it points at its moved
        // bytes.
        for (uint32_t at = static_cast<uint32_t>(fs.arg_base_opadr) + 1; at < fs.arg_base_opadr + descriptors; at += 8) {
            ValueDescriptor v = read_descriptor(ip->stacks, at);
            v.offset -= shift;
            std::memcpy(opadr.data + at, &v, sizeof v);
        }
        opand.top = static_cast<uint32_t>(fs.arg_base_opand) + bytes;
        opadr.top = static_cast<uint32_t>(fs.arg_base_opadr) + descriptors;
    }
    // Raising the bases above the arguments makes them the new argument window. With keep_current
    // this window spans the old and the new arguments together.
    opand.base = opand.top;
    opadr.base = opadr.top;
    optor.base = optor.top;
    if (d.call_depth > 1) {
        // The frame now holds the new function; the old one is released.
        unsigned char* field = top_frame_function_field(ip);
        StringHeader* old;
        std::memcpy(&old, field, sizeof old);
        std::memcpy(field, &s, sizeof s);
        if (old) release_string_header(old);
    }
    enter_function(ip, s, fs.arg_base_opand, fs.arg_base_opadr, n);
    return false;
}

void call_user_function(Interpreter* ip, int n, StringHeader* function, const EvaluatorState& state) {
    Driver& d = ip->driver;
    // The frame takes one reference while the caller keeps its own.
    retain_string(function);
    if (!push_call_frame(ip, function, state, d.text, d.position, d.line_byte)) return;
    // The arguments are the n topmost operands, now below the new bases.
    ByteStack& opadr = stack_of(ip, OPADR);
    // push_call_frame opened the stacks at the tops, so the arguments now lie just below the new
    // bases. For example, opadr.top 79 and n = 2 give 63; with no arguments the window is empty at
    // the operand top.
    int32_t arg_base_opadr = static_cast<int32_t>(opadr.top) - 8 * n;
    int32_t arg_base_opand = n > 0 ? read_descriptor(ip->stacks, static_cast<uint32_t>(arg_base_opadr) + 1).offset - 1
                                   : static_cast<int32_t>(stack_of(ip, OPAND).top);
    enter_function(ip, function, arg_base_opand, arg_base_opadr, n);
}

void return_from_call(Interpreter* ip) {
    Driver& d = ip->driver;
    StackSet& s = ip->stacks;
    FrameStack& fs = ip->frames;
    // At depth 1 there is no frame: this is the end of a top-level statement or of an event call's
    // bottom frame.
    if (d.call_depth <= 1) {
        restore_top_module(ip);
        release_held_operator_functions(ip);
        if (d.event_call) {
            // An event call keeps its result for the code that started it. An interactive
            // statement instead prints its result when its type has a printer.
            hold_top_value(s);
        } else if (d.error == 0 && d.echo && !d.reading_file && operand_count(s) > 0) {
            ValueDescriptor v = top_descriptor(s);
            PrintFn print = type_record(v.type).print;
            if (print) print(stack_address(s, OPAND, static_cast<uint32_t>(v.offset)));
            std::fflush(stdout);
        }
        reset_driver(d);
        return;
    }
    ByteStack& opand = stack_of(ip, OPAND);
    ByteStack& opadr = stack_of(ip, OPADR);
    // The result descriptor must lie above the call's base, else error 41.
    if (opadr.top < opadr.base + 8) {
        report_error(ip, 41);
        return;
    }
    ValueDescriptor result = top_descriptor(s);
    // The result's descriptor comes off, so the release loop below spares it; its bytes stay until
    // they are pushed again.
    opadr.top -= 8;
    d.call_depth -= 1;
    drop_locals(ip);
    // The arguments and whatever else is left of the call.
    for (uint32_t at = opadr.top; at >= static_cast<uint32_t>(fs.arg_base_opadr) + 8; at -= 8) {
        ValueDescriptor v = read_descriptor(s, at - 7);
        release_value(v.type, stack_address(s, OPAND, static_cast<uint32_t>(v.offset)));
    }
    CallFrame& f = fs.current;
    if (!pop_frame(ip, &f)) {
        release_value(result.type, stack_address(s, OPAND, static_cast<uint32_t>(result.offset)));
        return;
    }
    // The caller's stack bases come back from the frame.
    for (int i = 0; i < 6; ++i) close_stack_mark(s, i, f.saved_base[i]);
    opadr.top = static_cast<uint32_t>(fs.arg_base_opadr);
    opand.top = static_cast<uint32_t>(fs.arg_base_opand);
    // The value moves down onto the new top.
    push_value(s, result.type, stack_address(s, OPAND, static_cast<uint32_t>(result.offset)));
    fs.arg_base_opand = f.arg_base_opand;
    fs.arg_base_opadr = f.arg_base_opadr;
    fs.arg_count = f.arg_count;
    d.text = f.text;
    d.position = f.position;
    d.line_byte = f.line_byte;
    d.token_index = f.token_index;
    if (f.function) release_string_header(f.function);
    if (d.call_depth > 1)
        ip->symbols.module = f.module;
    else
        restore_top_module(ip);
    // The caller's tokens: those of the String that the frame below holds
    // (the caller's), when they are of the text the caller runs. A caller
    // whose text was replaced meanwhile reads on by characters.
    StringHeader* caller = d.line_byte ? nullptr : current_function(ip);
    d.tokens = caller ? tokens_of_text(caller, d.text) : nullptr;
    resync_char(ip);
    resume_evaluator(ip, f.caller_state);
}

void return_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    if (argc >= 1) {
        push_value(ip, args[0].type, args[0].value);
    } else {
        ListCell* none = nullptr;
        push_value(ip, Listtyp, &none);
    }
    // After an error or at the top level the pushed value is left as the result and nothing is
    // unwound.
    if (ip->driver.error || ip->driver.call_depth <= 1) return;
    // Calls still open in the function's expression are abandoned.
    ByteStack& optor = stack_of(ip, OPTOR);
    // Operator entries are 32 bytes. Each pending call in the function's expression has a
    // pre-frame whose callee reference must go.
    for (uint32_t at = optor.base + 1; at + 31 <= optor.top; at += 32) {
        if (optor.data[at] != ENTRY_CALL) continue;
        PreFrame pf;
        if (!pop_preframe(ip, &pf)) return;
        release_preframe_callee(pf);
    }
    return_from_call(ip);
}

void unwind_after_error(Interpreter* ip) {
    Driver& d = ip->driver;
    StackSet& s = ip->stacks;
    if (d.reading_file) close_all_input(d);
    // A zero base lets pop every frame, not only the current call's.
    stack_of(ip, FRAMES).base = 0;
    d.error = 0;
    ByteStack& frames = stack_of(ip, FRAMES);
    while (frames.top >= sizeof(CallFrame)) {
        // Each call's locals go before the frame is popped. Restoring the caller's IDTXT, IDVAL
        // and HASHADR bases afterwards makes the next pass drop the caller's locals.
        drop_locals(ip);
        CallFrame f;
        std::memcpy(&f, frames.data + frames.top - sizeof(CallFrame) + 1, sizeof f);
        frames.top -= sizeof(CallFrame);
        if (f.function) release_string_header(f.function);
        // The call's locals' values and names go with it.
        close_stack_mark(s, IDTXT, f.saved_base[IDTXT]);
        close_stack_mark(s, IDVAL, f.saved_base[IDVAL]);
        stack_of(ip, HASHADR).base = static_cast<uint32_t>(f.saved_base[HASHADR]);
    }
    ByteStack& pre = stack_of(ip, PREFRAM);
    pre.base = 0;
    while (pre.top >= sizeof(PreFrame)) {
        PreFrame pf;
        std::memcpy(&pf, pre.data + pre.top - sizeof(PreFrame) + 1, sizeof pf);
        pre.top -= sizeof(PreFrame);
        release_preframe_callee(pf);
    }
    ip->tokenizer.kind = TOK_NONE;
    d.tokens = nullptr;
    restore_top_module(ip);
    release_held_operator_functions(ip);
    // With no frames left the driver is back at the top level.
    d.call_depth = 1;
    reset_driver(d);
}

void start_event_call(Interpreter* ip, StringHeader* function, int argc) {
    FrameStack& fs = ip->frames;
    Driver& d = ip->driver;
    ByteStack& opand = stack_of(ip, OPAND);
    ByteStack& opadr = stack_of(ip, OPADR);
    // The pushed values are the call's arguments.
    int32_t arg_base_opadr = static_cast<int32_t>(opadr.top) - 8 * argc;
    int32_t arg_base_opand = argc > 0 ? read_descriptor(ip->stacks, static_cast<uint32_t>(arg_base_opadr) + 1).offset - 1
                                      : static_cast<int32_t>(opand.top);
    // The bottom frame saves an empty argument window, which the final return restores.
    fs.arg_base_opand = 0;
    fs.arg_base_opadr = 0;
    fs.arg_count = 0;
    // push_call_frame raises this to 2, so the function's end returns to the empty text rather
    // than ending the event call outright.
    d.call_depth = 1;
    retain_string(function);
    EvaluatorState state{};
    // The frame owns the reference taken just above.
    if (!push_call_frame(ip, function, state, empty_chunk.text, 0, 0)) return;
    enter_function(ip, function, arg_base_opand, arg_base_opadr, argc);
}

StringHeader* current_function(Interpreter* ip) {
    // Top-level code has no frame; otherwise the top frame holds the String of the running call.
    if (ip->driver.call_depth <= 1) return nullptr;
    ByteStack& frames = stack_of(ip, FRAMES);
    if (frames.top < frames.base + sizeof(CallFrame)) return nullptr;
    StringHeader* s;
    std::memcpy(&s, top_frame_function_field(ip), sizeof s);
    return s;
}
