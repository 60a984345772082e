#include "core/evaluator.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/frames.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/tokenizer.h"
#include "core/type_indices.h"
#include "core/typetable.h"

namespace {

inline ByteStack& stack_of(Interpreter* ip, int i) { return *ip->stacks.stack[i]; }

// Scratch areas for values taken off the stacks: one for each role, so that a
// store can hold the value, the target and a converted copy at once.
enum ScratchRole { SCRATCH_VALUE = 0, SCRATCH_TARGET = 1, SCRATCH_STORE = 2, SCRATCH_OLD = 3, SCRATCH_READ = 4 };
constexpr int kScratchRoles = 5;
unsigned char* scratch(Interpreter* ip, int role) {
    Evaluator& e = ip->evaluator;
    size_t size = static_cast<size_t>(type_table.largest_size > 8 ? type_table.largest_size : 8);
    if (e.scratch.size() < kScratchRoles * size) e.scratch.assign(kScratchRoles * size, 0);
    return e.scratch.data() + role * size;
}

// Takes the topmost operand off the stacks, copying its bytes to `out`
// (which then owns its reference). Error 41 when none lies above the base.
bool pop_operand(Interpreter* ip, int* type, unsigned char* out) {
    ByteStack& opadr = stack_of(ip, OPADR);
    if (opadr.top < opadr.base + 8) {
        report_error(ip, 41);
        return false;
    }
    ValueDescriptor d = top_descriptor(ip->stacks);
    opadr.top -= 8;
    ByteStack& opand = stack_of(ip, OPAND);
    std::memcpy(out, opand.data + d.offset, static_cast<size_t>(type_size(d.type)));
    opand.top = static_cast<uint32_t>(d.offset - 1);
    *type = d.type;
    return true;
}

// ---- operator stack ----------------------------------------------------------------

bool has_entry(Interpreter* ip) {
    ByteStack& optor = stack_of(ip, OPTOR);
    return optor.top >= optor.base + 32;
}
// Reads an entry of optor field by field, as push_entry writes it.
OperatorEntry entry_at(const unsigned char* p) {
    OperatorEntry e;
    e.kind = p[offsetof(OperatorEntry, kind)];
    e.unary = p[offsetof(OperatorEntry, unary)];
    std::memcpy(e.reserved0, p + offsetof(OperatorEntry, reserved0), sizeof e.reserved0);
    std::memcpy(&e.priority, p + offsetof(OperatorEntry, priority), sizeof e.priority);
    std::memcpy(&e.builtin_chain, p + offsetof(OperatorEntry, builtin_chain), sizeof e.builtin_chain);
    std::memcpy(&e.user_function, p + offsetof(OperatorEntry, user_function), sizeof e.user_function);
    std::memcpy(&e.reserved1, p + offsetof(OperatorEntry, reserved1), sizeof e.reserved1);
    return e;
}
OperatorEntry top_entry(Interpreter* ip) {
    ByteStack& optor = stack_of(ip, OPTOR);
    return entry_at(optor.data + optor.top - 31);
}
// The kind of the topmost entry (the caller checks there is one).
unsigned char top_entry_kind(Interpreter* ip) {
    ByteStack& optor = stack_of(ip, OPTOR);
    return optor.data[optor.top - 31 + offsetof(OperatorEntry, kind)];
}
bool pop_entry(Interpreter* ip, OperatorEntry* out) {
    ByteStack& optor = stack_of(ip, OPTOR);
    if (optor.top < optor.base + 32) {
        report_error(ip, 42);
        return false;
    }
    *out = entry_at(optor.data + optor.top - 31);
    optor.top -= 32;
    return true;
}
// Writes the entry onto optor field by field. It has just been made from
// small stores, and a wide copy of it would wait until they had all landed;
// this happens for every operator, so the copy follows the fields.
bool push_entry(Interpreter* ip, const OperatorEntry& e) {
    uint32_t at = reserve_bytes(ip->stacks, OPTOR, sizeof e);
    if (at == 0) return false;
    unsigned char* p = stack_address(ip->stacks, OPTOR, at);
    p[offsetof(OperatorEntry, kind)] = e.kind;
    p[offsetof(OperatorEntry, unary)] = e.unary;
    std::memcpy(p + offsetof(OperatorEntry, reserved0), e.reserved0, sizeof e.reserved0);
    std::memcpy(p + offsetof(OperatorEntry, priority), &e.priority, sizeof e.priority);
    std::memcpy(p + offsetof(OperatorEntry, builtin_chain), &e.builtin_chain, sizeof e.builtin_chain);
    std::memcpy(p + offsetof(OperatorEntry, user_function), &e.user_function, sizeof e.user_function);
    std::memcpy(p + offsetof(OperatorEntry, reserved1), &e.reserved1, sizeof e.reserved1);
    return true;
}
OperatorEntry simple_entry(unsigned char kind) {
    OperatorEntry e{};
    e.kind = kind;
    return e;
}

void read_on(Interpreter* ip) {
    ip->evaluator.operand_expected = 0;
    next_token(ip);
}

// ---- operands and unary operators ------------------------------------------------

// After an operand is complete: applies the unary operators waiting above it,
// unless the operand may still be called (a built-in function or a String).
// False when a user function was started or an error is pending.
bool apply_unary_operators(Interpreter* ip) {
    ip->evaluator.resume.mode = MODE_OPERAND;
    while (has_entry(ip)) {
        OperatorEntry e = top_entry(ip);
        if (e.kind != ENTRY_OPERATOR || !e.unary) break;
        ByteStack& opadr = stack_of(ip, OPADR);
        if (opadr.top >= opadr.base + 8) {
            int type = top_descriptor(ip->stacks).type;
            if (type == Implfuntyp || type == Stringtyp) break;
        }
        stack_of(ip, OPTOR).top -= 32;
        if (!apply_operator(ip, e, 1)) return false;
    }
    return ip->driver.error == 0;
}

void operand_done(Interpreter* ip) {
    if (apply_unary_operators(ip)) read_on(ip);
}

void push_variable(Interpreter* ip) {
    Tokenizer& t = ip->tokenizer;
    SymbolReference ref = find_local(ip, t.name, false, true);
    if (ip->driver.error) return;
    if (!found(ref)) {
        report_error(ip, 127, plain_name(t.name));
        return;
    }
    push_variable_value(ip, ref, plain_name(t.name));
}

// ---- binary operators -------------------------------------------------------------

// Reduces for the binary operator `entry` and pushes it (mode 2, resumable;
// the caller has put the entry into the resume state as `pending`).
void continue_push_operator(Interpreter* ip, const OperatorEntry& entry) {
    Evaluator& e = ip->evaluator;
    e.resume.mode = MODE_PUSH;
    while (has_entry(ip)) {
        OperatorEntry top = top_entry(ip);
        if (top.kind != ENTRY_OPERATOR) break;
        if (!top.unary && top.priority < entry.priority) break;
        stack_of(ip, OPTOR).top -= 32;
        if (!apply_operator(ip, top, top.unary ? 1 : 2)) return;
    }
    if (!push_entry(ip, entry)) return;
    e.operand_expected = 1;
    next_token(ip);
}

// Writes the entry of the operator token, every byte, in place.
void set_operator_entry(OperatorEntry& out, const Tokenizer& t, unsigned char unary) {
    out.kind = ENTRY_OPERATOR;
    out.unary = unary;
    out.reserved0[0] = out.reserved0[1] = 0;
    out.priority = t.priority;
    out.builtin_chain = t.builtin_chain;
    out.user_function = t.user_function;
    out.reserved1 = 0;
}

void push_operator(Interpreter* ip) {
    Tokenizer& t = ip->tokenizer;
    Evaluator& e = ip->evaluator;
    OperatorEntry entry;
    set_operator_entry(entry, t, e.operand_expected);
    if (entry.unary) {
        if (!push_entry(ip, entry)) return;
        next_token(ip);
        return;
    }
    // Made from the token again rather than copied from `entry`: a copy would
    // read at once, in wide pieces, what was just written field by field.
    set_operator_entry(e.resume.pending, t, 0);
    continue_push_operator(ip, entry);
}

// ---- assignments -----------------------------------------------------------------

void store_assignment(Interpreter* ip, bool define) {
    unsigned char* value = scratch(ip, SCRATCH_VALUE);
    unsigned char* target = scratch(ip, SCRATCH_TARGET);
    int type = 0, target_type = 0;
    if (!pop_operand(ip, &type, value)) return;
    if (!pop_operand(ip, &target_type, target)) {
        release_value(type, value);
        return;
    }
    if (target_type != Symboltyp) {
        release_value(target_type, target);
        release_value(type, value);
        report_error(ip, 139);
        return;
    }
    SymbolReference ref;
    std::memcpy(&ref, target, sizeof ref);
    // The value of the assignment is the assigned value: one reference for
    // the variable, one for the operand pushed again.
    retain_value(type, value);
    store_variable(ip, ref, type, value, define);
    if (ip->driver.error) {
        release_value(type, value);
        return;
    }
    push_value(ip, type, value);
}

void assignment_target(Interpreter* ip) {
    Tokenizer& t = ip->tokenizer;
    bool define = t.kind == TOK_DEFINE;
    SymbolReference ref;
    if (decode_scope(t.name) > 1) {
        ref = find_local(ip, t.name, true, true);
        if (ip->driver.error) return;
        if (!define && symbol_entry(ip, ref).protected_) {
            report_error(ip, 275);
            return;
        }
    } else if (!top_level_target(ip, plain_name(t.name), define, &ref)) {
        return;
    }
    push_value(ip, Symboltyp, &ref);
    if (!push_entry(ip, simple_entry(define ? ENTRY_DEFINE : ENTRY_ASSIGN))) return;
    ip->evaluator.operand_expected = 1;
    next_token(ip);
}

// ---- brackets and calls ----------------------------------------------------------

// Writes the pre-frame onto prefram field by field, as push_entry does.
bool push_preframe(Interpreter* ip, const PreFrame& pf) {
    uint32_t at = reserve_bytes(ip->stacks, PREFRAM, sizeof pf);
    if (at == 0) return false;
    unsigned char* p = stack_address(ip->stacks, PREFRAM, at);
    std::memset(p, 0, sizeof pf);
    std::memcpy(p + offsetof(PreFrame, opand_top), &pf.opand_top, sizeof pf.opand_top);
    std::memcpy(p + offsetof(PreFrame, opadr_top), &pf.opadr_top, sizeof pf.opadr_top);
    std::memcpy(p + offsetof(PreFrame, callee), &pf.callee, sizeof pf.callee);
    p[offsetof(PreFrame, callee_is_builtin)] = pf.callee_is_builtin;
    p[offsetof(PreFrame, bracket)] = pf.bracket;
    return true;
}

// Pops the callee (a built-in function or a String) and records the pending call.
void start_call(Interpreter* ip, unsigned char bracket) {
    unsigned char* callee = scratch(ip, SCRATCH_VALUE);
    int type = 0;
    if (!pop_operand(ip, &type, callee)) return;
    if (type != Implfuntyp && type != Stringtyp) {
        release_value(type, callee);
        report_error(ip, 130);
        return;
    }
    PreFrame pf{};
    pf.opand_top = static_cast<int32_t>(stack_of(ip, OPAND).top);
    pf.opadr_top = static_cast<int32_t>(stack_of(ip, OPADR).top);
    std::memcpy(&pf.callee, callee, sizeof pf.callee);
    pf.callee_is_builtin = type == Implfuntyp;
    pf.bracket = bracket;
    if (!push_preframe(ip, pf)) {
        release_value(type, callee);
        return;
    }
    push_entry(ip, simple_entry(ENTRY_CALL));
}

void open_bracket(Interpreter* ip) {
    Evaluator& e = ip->evaluator;
    Tokenizer& t = ip->tokenizer;
    if (e.operand_expected) {
        if (t.bracket) {
            // A List literal: a call of the List constructor. It counts as
            // opened with '(', so inside a function [ ... ] ends with all the
            // function's arguments (and [] is all of them).
            Overload* constructor = list_constructor();
            push_value(ip, Implfuntyp, &constructor);
            start_call(ip, 0);
        } else {
            push_entry(ip, simple_entry(ENTRY_GROUP));
        }
    } else {
        start_call(ip, t.bracket);
    }
    if (ip->driver.error) return;
    e.operand_expected = 1;
    next_token(ip);
}

void close_bracket(Interpreter* ip, unsigned char bracket) {
    Evaluator& e = ip->evaluator;
    if (!has_entry(ip)) {
        report_error(ip, 131);
        return;
    }
    OperatorEntry entry;
    if (!pop_entry(ip, &entry)) return;
    int argc = 0;
    switch (entry.kind) {
        case ENTRY_GROUP:
            if (e.operand_expected) {
                report_error(ip, 131);
                return;
            }
            operand_done(ip);
            return;
        case ENTRY_COMMA: {
            if (e.operand_expected) {
                report_error(ip, 131);
                return;
            }
            int commas = 1;
            while (has_entry(ip) && top_entry_kind(ip) == ENTRY_COMMA) {
                stack_of(ip, OPTOR).top -= 32;
                ++commas;
            }
            if (!has_entry(ip) || top_entry_kind(ip) != ENTRY_CALL) {
                report_error(ip, 132);
                return;
            }
            stack_of(ip, OPTOR).top -= 32;
            argc = commas + 1;
            break;
        }
        case ENTRY_CALL:
            argc = e.operand_expected ? 0 : 1;
            break;
        default:
            report_error(ip, 131);
            return;
    }
    if (call_pending(ip, argc, -1, bracket)) operand_done(ip);
}

// ---- conditionals --------------------------------------------------------------

void test_condition(Interpreter* ip) {
    Evaluator& e = ip->evaluator;
    unsigned char* value = scratch(ip, SCRATCH_VALUE);
    int type = 0;
    if (!pop_operand(ip, &type, value)) return;
    bool truth = false;
    if (type == Booltyp) {
        truth = value[0] != 0;
    } else if (type == Inttyp) {
        int32_t i;
        std::memcpy(&i, value, 4);
        truth = i != 0;
    } else if (type == Realtyp) {
        double x;
        std::memcpy(&x, value, 8);
        truth = !(x == 0);  // NaN counts as true
    } else if (type == Listtyp) {
        truth = list_value(value) != nullptr;
        release_value(type, value);
    } else if (type == Maptyp) {
        // Both branches are evaluated and joined by condmap.
        MapNode* node = map_node_of(value);
        int result = node ? node->result_type : 0;
        if (result != Booltyp && result != Inttyp && result != Realtyp) {
            release_value(type, value);
            report_error(ip, 228);
            return;
        }
        push_value(ip, type, value);
        if (!push_entry(ip, simple_entry(ENTRY_MAP_QUESTION))) return;
        e.operand_expected = 1;
        next_token(ip);
        return;
    } else {
        release_value(type, value);
        report_error(ip, 149);
        return;
    }
    if (!truth) {
        int r = skip_then_branch(ip);
        if (ip->driver.error) return;
        if (r != 1) {
            // No else-branch: the conditional's value is the empty List.
            ListCell* none = nullptr;
            push_value(ip, Listtyp, &none);
            read_on(ip);
            return;
        }
    }
    e.operand_expected = 1;
    next_token(ip);
}

void handle_colon(Interpreter* ip) {
    Evaluator& e = ip->evaluator;
    if (has_entry(ip) && top_entry_kind(ip) == ENTRY_MAP_QUESTION) {
        if (!push_entry(ip, simple_entry(ENTRY_MAP_COLON))) return;
        e.operand_expected = 1;
        next_token(ip);
        return;
    }
    // The then-branch of a true condition is complete.
    skip_else_branch(ip);
    if (ip->driver.error) return;
    read_on(ip);
}

// ---- reductions and statement ends ---------------------------------------------

// Applies the entries above the base of optor: operators, and with `all` also
// assignments and Map conditionals. False when a user function was started
// or an error is pending (mode 1: the function's return continues here).
bool reduce_operators(Interpreter* ip, bool all) {
    ip->evaluator.resume.mode = MODE_REDUCE;
    while (has_entry(ip)) {
        OperatorEntry entry = top_entry(ip);
        if (entry.kind == ENTRY_OPERATOR) {
            stack_of(ip, OPTOR).top -= 32;
            if (!apply_operator(ip, entry, entry.unary ? 1 : 2)) return false;
            continue;
        }
        if (!all) break;
        if (entry.kind == ENTRY_ASSIGN || entry.kind == ENTRY_DEFINE) {
            stack_of(ip, OPTOR).top -= 32;
            store_assignment(ip, entry.kind == ENTRY_DEFINE);
            if (ip->driver.error) return false;
            continue;
        }
        if (entry.kind == ENTRY_MAP_COLON) {
            stack_of(ip, OPTOR).top -= 32;
            OperatorEntry question;
            if (!pop_entry(ip, &question)) return false;
            Overload* condmap = find_condmap(ip);
            if (!condmap) return false;
            call_builtin(ip, 3, condmap, 0);
            if (ip->driver.error) return false;
            continue;
        }
        break;
    }
    return ip->driver.error == 0;
}

void end_statement(Interpreter* ip) {
    if (has_entry(ip)) {
        report_error(ip, 137);
        return;
    }
    return_from_call(ip);
}

void end_with_semicolon(Interpreter* ip) {
    if (has_entry(ip)) {
        report_error(ip, 138);
        return;
    }
    ip->evaluator.operand_expected = 1;
    next_token(ip);
    if (ip->driver.error) return;
    if (ip->tokenizer.kind == TOK_END) {
        end_statement(ip);
        return;
    }
    // The statement's value is dropped.
    release_operands(ip->stacks);
    stack_of(ip, OPAND).top = stack_of(ip, OPAND).base;
    stack_of(ip, OPADR).top = stack_of(ip, OPADR).base;
}

// The tokens that first reduce the operator stack, then act; also the
// continuation of mode 1 after a user operator returned.
void reduce_and_act(Interpreter* ip, int kind, unsigned char bracket) {
    if (!reduce_operators(ip, kind != TOK_QUESTION)) return;
    Evaluator& e = ip->evaluator;
    switch (kind) {
        case TOK_END:
            end_statement(ip);
            break;
        case TOK_CLOSE:
            close_bracket(ip, bracket);
            break;
        case TOK_COMMA:
            if (!push_entry(ip, simple_entry(ENTRY_COMMA))) return;
            e.operand_expected = 1;
            next_token(ip);
            break;
        case TOK_QUESTION:
            test_condition(ip);
            break;
        case TOK_COLON:
            handle_colon(ip);
            break;
        case TOK_SEMICOLON:
            end_with_semicolon(ip);
            break;
        default:
            break;
    }
}

void dispatch(Interpreter* ip) {
    Evaluator& e = ip->evaluator;
    Tokenizer& t = ip->tokenizer;
    Driver& d = ip->driver;
    switch (t.kind) {
        case TOK_END:
            if (d.line_byte && !e.eol_mode) {
                // Statements run on over lines until ';'.
                read_line(d, 2);
                restart_tokens(ip, e.operand_expected != 0);
                return;
            }
            if (e.operand_expected) {
                report_error(ip, 137);
                return;
            }
            reduce_and_act(ip, TOK_END, 0);
            return;
        case TOK_OPEN:
            open_bracket(ip);
            return;
        case TOK_CLOSE:
            reduce_and_act(ip, TOK_CLOSE, t.bracket);
            return;
        case TOK_COMMA:
            if (e.operand_expected) {
                report_error(ip, 132);
                return;
            }
            reduce_and_act(ip, TOK_COMMA, 0);
            return;
        case TOK_QUESTION:
            if (e.operand_expected) {
                report_error(ip, 143);
                return;
            }
            reduce_and_act(ip, TOK_QUESTION, 0);
            return;
        case TOK_COLON:
            if (e.operand_expected) {
                report_error(ip, 144);
                return;
            }
            reduce_and_act(ip, TOK_COLON, 0);
            return;
        case TOK_ASSIGN:
        case TOK_DEFINE:
            if (!e.operand_expected) {
                report_error(ip, 133);
                return;
            }
            assignment_target(ip);
            return;
        case TOK_OPERATOR:
            push_operator(ip);
            return;
        case TOK_REAL:
        case TOK_INT:
            if (!e.operand_expected) {
                report_error(ip, 136);
                return;
            }
            if (t.kind == TOK_REAL)
                push_value(ip, Realtyp, &t.real_value);
            else
                push_value(ip, Inttyp, &t.int_value);
            if (d.error) return;
            operand_done(ip);
            return;
        case TOK_NAME:
            if (!e.operand_expected) {
                report_error(ip, 128);
                return;
            }
            push_variable(ip);
            if (d.error) return;
            operand_done(ip);
            return;
        case TOK_SEMICOLON:
            if (e.operand_expected) {
                report_error(ip, 138);
                return;
            }
            reduce_and_act(ip, TOK_SEMICOLON, 0);
            return;
        case TOK_STRING: {
            StringHeader* s = t.string_value;
            t.string_value = nullptr;
            if (!e.operand_expected) {
                release_string_header(s);
                report_error(ip, 155);
                return;
            }
            // No unary operators yet: a String may still be called.
            push_value(ip, Stringtyp, &s);
            if (d.error) return;
            read_on(ip);
            return;
        }
        default:
            return;
    }
}

// Continues a state saved in a call frame, now that the call has returned
// and its value is the topmost operand.
void run_resume(Interpreter* ip) {
    Evaluator& e = ip->evaluator;
    EvaluatorState state = e.resume;
    e.operand_expected = state.operand_expected;
    switch (state.mode) {
        case MODE_OPERAND:
            operand_done(ip);
            break;
        case MODE_REDUCE:
            reduce_and_act(ip, state.token_kind, state.bracket);
            break;
        case MODE_PUSH:
            // e.resume.pending is state.pending already.
            continue_push_operator(ip, state.pending);
            break;
        default:
            break;
    }
}

}  // namespace

// ---- public ------------------------------------------------------------------------

void evaluate_token(Interpreter* ip) {
    Driver& d = ip->driver;
    if (d.error != 0) {
        unwind_after_error(ip);
        return;
    }
    Evaluator& e = ip->evaluator;
    Tokenizer& t = ip->tokenizer;
    e.resume.token_kind = t.kind;
    e.resume.operand_expected = e.operand_expected;
    e.resume.bracket = t.bracket;
    dispatch(ip);
    // Returns of user functions continue their callers here, one after the
    // other, so that returns never nest in C++.
    while (e.resume_pending && d.error == 0) {
        e.resume_pending = 0;
        run_resume(ip);
    }
    e.resume_pending = 0;
    if (d.error != 0) unwind_after_error(ip);
}

bool apply_operator(Interpreter* ip, const OperatorEntry& entry, int argc) {
    if (entry.builtin_chain) {
        int code = call_builtin(ip, argc, entry.builtin_chain, 1);
        if (code == 0) return ip->driver.error == 0;
        if ((code == 148 || code == 149) && entry.user_function) {
            call_user_function(ip, argc, entry.user_function, ip->evaluator.resume);
            return false;
        }
        report_error(ip, code);
        return false;
    }
    if (entry.user_function) {
        if (operand_count(ip->stacks) < static_cast<uint32_t>(argc)) {
            report_error(ip, 41);
            return false;
        }
        call_user_function(ip, argc, entry.user_function, ip->evaluator.resume);
        return false;
    }
    report_error(ip, 129);
    return false;
}

void resume_evaluator(Interpreter* ip, const EvaluatorState& state) {
    ip->evaluator.resume = state;
    ip->evaluator.resume_pending = 1;
}

Overload* find_condmap(Interpreter* ip) {
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, 1, "condmap");
    SymbolReference ref = find_local(ip, name, false, false);
    if (ip->driver.error) return nullptr;
    if (found(ref)) {
        int type = 0;
        unsigned char* v = variable_address(ip, ref, &type);
        if (type == Implfuntyp && v) return implfun_chain(v);
    }
    report_error(ip, 143);
    return nullptr;
}

unsigned char* variable_address(Interpreter* ip, SymbolReference ref, int* type) {
    SymbolEntry& entry = symbol_entry(ip, ref);
    *type = entry.type;
    return entry.type ? symbol_value(ip, ref) : nullptr;
}

void push_variable_value(Interpreter* ip, SymbolReference ref, const char* name) {
    // Read and retained in one step (under the assignment lock for a
    // global): another thread's store cannot release the value in between.
    // The retain comes before the push: a push that fails releases what it
    // was given.
    unsigned char* v = scratch(ip, SCRATCH_READ);
    int type = read_variable_retained(ip, ref, v);
    if (!type) {
        report_error(ip, 127, name);
        return;
    }
    push_value(ip, type, v);
}

bool top_level_target(Interpreter* ip, const char* name, bool define, SymbolReference* out) {
    if (is_builtin_name(ip, name)) {
        report_error(ip, 140);
        return false;
    }
    SymbolReference ref = find_global_in_module(ip, name, true, false);
    if (ip->driver.error) return false;
    if (!define && symbol_entry(ip, ref).protected_) {
        report_error(ip, 275);
        return false;
    }
    *out = ref;
    return true;
}

// The constant Map that a plain value becomes when it is stored into a
// variable of type Map: the depth-1 built-in `Map` makes it. The value's
// reference is consumed; false when no Map could be made.
static bool make_constant_map(Interpreter* ip, int type, const unsigned char* value, unsigned char* out) {
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, 1, "Map");
    SymbolReference ref = find_local(ip, name, false, false);
    int ftype = 0;
    unsigned char* f = found(ref) ? variable_address(ip, ref, &ftype) : nullptr;
    if (ip->driver.error || !f || ftype != Implfuntyp) {
        release_value(type, const_cast<unsigned char*>(value));
        if (ip->driver.error == 0) report_error(ip, 140);
        return false;
    }
    push_value(ip, type, value);
    call_builtin(ip, 1, implfun_chain(f), 0);
    if (ip->driver.error) return false;
    int result_type = 0;
    if (!pop_operand(ip, &result_type, out)) return false;
    if (result_type != Maptyp) {
        release_value(result_type, out);
        report_error(ip, 140);
        return false;
    }
    return true;
}

void store_variable(Interpreter* ip, SymbolReference ref, int type, const unsigned char* value,
                    bool define) {
    unsigned char* given = const_cast<unsigned char*>(value);
    SymbolEntry& entry = symbol_entry(ip, ref);
    bool global = !ref.is_local;
    int var_type = global ? global_value_type(ip, ref) : entry.type;

    if (var_type == 0 && global) {
        // A new global, unless another thread binds it first: then the
        // value is stored into it as into any existing variable.
        if (bind_new_global(ip, ref, type, value, define, &var_type)) return;
        if (var_type == 0) {
            release_value(type, given);
            return;
        }
    }
    if (var_type == 0) {
        // A new local.
        Interpreter* owner = symbol_owner(ip, ref);
        uint32_t at = push_bytes(owner->stacks, IDVAL, value, static_cast<uint32_t>(type_size(type)));
        if (!at) {
            if (owner != ip && ip->driver.error == 0) report_error(ip, 24);
            release_value(type, given);
            return;
        }
        entry.value_offset = static_cast<int32_t>(at);
        entry.type = static_cast<uint16_t>(type);
        if (define) entry.protected_ = 1;
        return;
    }
    if (define) {
        release_value(type, given);
        report_error(ip, 294);
        return;
    }

    // The bytes that go into the variable, of the variable's type.
    const unsigned char* stored = value;
    unsigned char* converted = scratch(ip, SCRATCH_STORE);
    if (var_type != type) {
        if (var_type == Maptyp) {
            if (!make_constant_map(ip, type, value, converted)) return;
        } else {
            ConversionNode* node = type_record(var_type).conversions;
            while (node && !(node->source == type && node->convert)) node = node->next;
            if (!node) {
                release_value(type, given);
                report_error(ip, 140);
                return;
            }
            ArgSlot slot{static_cast<int16_t>(type), given};
            std::memset(converted, 0, static_cast<size_t>(type_size(var_type)));
            node->convert(1, &slot, converted, nullptr, nullptr, ip);
            release_value(type, given);
            if (ip->driver.error) return;
        }
        stored = converted;
    }
    int size = type_size(var_type);
    unsigned char* old = scratch(ip, SCRATCH_OLD);
    if (global) {
        exchange_global_value(ip, ref, stored, size, old);
    } else {
        unsigned char* place = symbol_value(ip, ref);
        std::memcpy(old, place, static_cast<size_t>(size));
        std::memcpy(place, stored, static_cast<size_t>(size));
    }
    // The old value goes after the store (and after the lock of a global).
    release_value(var_type, old);
}
