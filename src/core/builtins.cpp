/*
 * Builds the registry of built-ins. Each overload becomes a heap Overload record that is never
 * freed. Records are chained under a depth-1 symbol of the main interpreter, whose idval bytes
 * hold a pointer to the first record (Implfun) or to an OperatorHead (Implop).
 * define_function_tagged and define_operator_tagged resolve the name, refuse one bound to another
 * type with error 140, and then either append to the existing chain or bind a new pointer;
 * make_record fills each record from its tagged options. find_operator and find_linpol read the
 * registry back. The slot functions set up and copy the argument buffers that handlers receive.
 */
#include "core/builtins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/config.h"
#include "core/interpreter.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"

namespace {

// Names of functions and constants are cut to this length.
constexpr size_t kMaxBuiltinName = 80;

// Registry records live as long as the process. Names hold them through
// unaligned bytes on idval, so they are also listed here, where they stay
// visible as pointers (the list itself is never destroyed).
std::vector<const void*>& registry_records() {
    // The vector is heap-allocated and never deleted, so no destructor runs on it at exit and
    // every record stays reachable through a real pointer.
    static auto* records = new std::vector<const void*>;
    return *records;
}

// The first named record of each handler (start-up only).
std::map<BuiltinFn, const Overload*>& evaluator_records() {
    // Keyed by handler, it keeps only the first record that has a display name for each handler. A
    // swapping fold looks its left_fold up here.
    static auto* records = new std::map<BuiltinFn, const Overload*>;
    return *records;
}

// Turns the integer bits of a tag slot back into a function pointer, reversing TagSlot's function
// constructor.
template <typename Fn>
Fn function_from(intptr_t bits) {
    return reinterpret_cast<Fn>(bits);
}

// Reads a tagged option list into the record; stops at TAG_END or at the
// first tag it does not know (for functions, the fold tags count as unknown).
void read_options(Overload& o, const TagSlot* options, bool is_operator) {
    if (!options) return;
    // A tag that carries a value advances p once more inside its case, so the loop's ++p lands on
    // the next tag. For example, {TAG_CLASS, 1, TAG_NO_LIFT, TAG_END} sets class 1, then lift_mode
    // 1, then stops.
    for (const TagSlot* p = options;; ++p) {
        switch (p->bits) {
            case TAG_NO_LIFT:
                o.lift_mode = 1;
                break;
            case TAG_LIFT_UNTYPED:
                o.lift_mode = -1;
                break;
            case TAG_COMMON_TYPE:
                o.common_type = 1;
                break;
            case TAG_CLASS:
                // The slot's bits are narrowed to 32 bits; a negative class, meaning any class,
                // keeps its sign.
                o.conversion_class = static_cast<int32_t>((++p)->bits);
                break;
            case TAG_IGNORED:
                ++p;
                break;
            case TAG_NODE_HOOK:
                o.node_hook = function_from<NodeHookFn>((++p)->bits);
                break;
            case TAG_RESULT_TYPE_FN:
                o.result_type_fn = function_from<ResultTypeFn>((++p)->bits);
                break;
            case TAG_DISPLAY_NAME: {
                const char* text = reinterpret_cast<const char*>((++p)->bits);
                // A null text leaves display_name empty. A longer text is cut to 31 characters and
                // always ends in a NUL.
                if (text) {
                    std::strncpy(o.display_name, text, sizeof o.display_name - 1);
                    o.display_name[sizeof o.display_name - 1] = 0;
                }
                break;
            }
            case TAG_LEFT_FOLD:
                // Returning here leaves the rest of the list unread, so a function given a fold
                // tag also loses every option after it.
                if (!is_operator) return;
                o.left_fold = function_from<BuiltinFn>((++p)->bits);
                break;
            case TAG_RIGHT_FOLD:
                if (!is_operator) return;
                o.right_fold = function_from<BuiltinFn>((++p)->bits);
                break;
            case TAG_FOLD_SWAPS:
                if (!is_operator) return;
                o.fold_swaps = 1;
                o.fold_derivative = function_from<DerivativeFn>((++p)->bits);
                break;
            default:  // TAG_END or a tag not in the table
                return;
        }
    }
}

// A new record with its options and the parameter list cut to `limit`
// entries (limit < 0: all).
Overload* make_record(int result_type, int min_args, int max_args, const ParamTypes& params,
                      BuiltinFn handler, DerivativeFn derivative, const TagSlot* options, bool is_operator,
                      int limit) {
    // Value-initialized, so next, the fold fields, node_hook, result_type_fn and display_name all
    // start null or zero.
    Overload* o = new Overload{};
    registry_records().push_back(o);
    dispatch_tables_changed();
    // These defaults are set before the options are read, so TAG_NO_LIFT, TAG_LIFT_UNTYPED or
    // TAG_CLASS in the list override them.
    o->lift_mode = 0;
    o->conversion_class = 0;
    read_options(*o, options, is_operator);
    o->result_type = result_type;
    o->min_args = min_args;
    o->max_args = max_args;
    // limit is max_args for functions and the arity for operators. With max_args 2 and {Inttyp,
    // Realtyp, Booltyp}, only two types are kept. A negative limit keeps them all, and absent or
    // empty types leave parameter_types null.
    size_t count = params.present ? params.types.size() : 0;
    if (limit >= 0 && count > static_cast<size_t>(limit)) count = static_cast<size_t>(limit);
    if (count > 0) {
        // The extra entry holds the 0 terminator. The array, like the record, is never freed.
        o->parameter_types = new int16_t[count + 1];
        std::memcpy(o->parameter_types, params.types.data(), count * sizeof(int16_t));
        o->parameter_types[count] = 0;
    }
    o->handler = handler;
    o->derivative = derivative;
    o->is_operator = is_operator ? 1 : 0;
    // A node built through a swapping fold computes with left_fold, so it
    // shows the name of the overload that left_fold handles (registered
    // before: "+" ahead of "-", "*" ahead of "/").
    if (o->display_name[0] && !evaluator_records().count(handler)) evaluator_records()[handler] = o;
    // fold_record is set only when left_fold's handler was registered earlier with a display name;
    // otherwise it stays null.
    if (o->fold_swaps && o->left_fold) {
        auto it = evaluator_records().find(o->left_fold);
        if (it != evaluator_records().end()) o->fold_record = it->second;
    }
    return o;
}

// Looks the depth-1 symbol up in the main table, inserting it when missing.
SymbolReference depth1_symbol(const char* symbol) {
    // Two prefix bytes, the name, and its NUL.
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, 1, symbol);
    return find_local(main_interpreter, name, true, false);
}

void cut_name(char* out, const char* name) {
    size_t n = std::strlen(name);
    // Names are cut at 80 characters, so two names that differ only after that share one symbol.
    if (n > kMaxBuiltinName) n = kMaxBuiltinName;
    std::memcpy(out, name, n);
    out[n] = 0;
}

// Binds a fresh depth-1 entry to a pointer value pushed onto main's idval.
bool bind_pointer(SymbolReference r, int type, const void* pointer) {
    // The pointer's own bytes are copied onto idval. An offset of 0 means the push failed, and the
    // entry is then left unbound.
    uint32_t offset = push_bytes(main_interpreter->stacks, IDVAL, &pointer, sizeof pointer);
    if (offset == 0) return false;
    SymbolEntry& e = symbol_entry(main_interpreter, r);
    e.value_offset = static_cast<int32_t>(offset);
    e.type = static_cast<uint16_t>(type);
    return true;
}

}  // namespace

// A null array leaves present false. Otherwise types are read up to the 0 terminator, which is not
// stored.
ParamTypes::ParamTypes(const int16_t* list) {
    if (!list) return;
    present = true;
    for (const int16_t* p = list; *p != 0; ++p) types.push_back(*p);
}

// A 0 ends the list, so {Inttyp, 0, Realtyp} keeps only Inttyp. An empty braced list still counts
// as present.
ParamTypes::ParamTypes(std::initializer_list<int> list) {
    present = true;
    for (int t : list) {
        if (t == 0) break;
        types.push_back(static_cast<int16_t>(t));
    }
}

Overload* new_overload_tagged(int result_type, int min_args, int max_args, const ParamTypes& params,
                              BuiltinFn handler, DerivativeFn derivative, const TagSlot* options) {
    return make_record(result_type, min_args, max_args, params, handler, derivative, options, false,
                       max_args);
}

Overload* define_function_tagged(const char* name, int result_type, int min_args, int max_args,
                                 const ParamTypes& params, BuiltinFn handler, DerivativeFn derivative,
                                 const TagSlot* options) {
    char symbol[kMaxBuiltinName + 1];
    cut_name(symbol, name);
    SymbolReference r = depth1_symbol(symbol);
    // When the name cannot be found or inserted, null is returned and no error is raised here.
    if (!found(r)) return nullptr;
    SymbolEntry& e = symbol_entry(main_interpreter, r);
    // A name bound to a constant, an operator or anything other than an Implfun is left as it is:
    // error 140 is raised and no record is made.
    if (e.type != 0 && e.type != Implfuntyp) {
        report_error(main_interpreter, 140, symbol);
        return nullptr;
    }
    Overload* o = make_record(result_type, min_args, max_args, params, handler, derivative, options, false,
                              max_args);
    // Appending at the end keeps the chain in registration order.
    if (e.type == Implfuntyp) {
        Overload* last = implfun_chain(symbol_value(main_interpreter, r));
        while (last->next) last = last->next;
        last->next = o;
        return o;
    }
    if (!bind_pointer(r, Implfuntyp, o)) return nullptr;
    return o;
}

Overload* define_operator_tagged(bool unary, const char* chars, int priority, int result_type,
                                 const ParamTypes& params, BuiltinFn handler, DerivativeFn derivative,
                                 const TagSlot* options) {
    // For a one-character operator, chars[1] is the NUL, which operator_symbol turns into a blank.
    // An empty text is never read past its first byte.
    char c1 = chars[0];
    char c2 = c1 ? chars[1] : 0;
    char symbol[4];
    operator_symbol(symbol, unary, c1, c2);
    SymbolReference r = depth1_symbol(symbol);
    if (!found(r)) return nullptr;
    SymbolEntry& e = symbol_entry(main_interpreter, r);
    if (e.type != 0 && e.type != Imploptyp) {
        report_error(main_interpreter, 140);
        return nullptr;
    }
    int arity = unary ? 1 : 2;
    // An operator takes exactly its arity in arguments, and its parameter list is cut to that
    // arity.
    Overload* o = make_record(result_type, arity, arity, params, handler, derivative, options, true, arity);
    if (e.type == Imploptyp) {
        OperatorHead* head = implop_head(symbol_value(main_interpreter, r));
        // The priority of a binary operator is fixed by its first registration. A later, different
        // nonzero priority only prints a warning, and 0 means keep the existing one.
        if (!unary && priority != 0 && priority != head->priority)
            std::fprintf(stderr, "warning: new priority %d of operator %c%c will not overwrite %d\n", priority,
                         symbol[1], symbol[2], head->priority);
        Overload* last = head->first;
        while (last->next) last = last->next;
        last->next = o;
        return o;
    }
    // The head is listed in registry_records as well, because idval holds only its address.
    OperatorHead* head = new OperatorHead{unary ? 999 : priority, o};
    registry_records().push_back(head);
    if (!bind_pointer(r, Imploptyp, head)) return nullptr;
    return o;
}

void register_constant(const char* name, int type, const void* value) {
    char symbol[kMaxBuiltinName + 1];
    cut_name(symbol, name);
    SymbolReference r = depth1_symbol(symbol);
    if (!found(r)) return;
    SymbolEntry& e = symbol_entry(main_interpreter, r);
    // Any existing binding wins, including a built-in function or operator.
    if (e.type != 0) {
        std::fprintf(stderr, "warning: implicit constant %s not overwritten\n", symbol);
        return;
    }
    e.type = static_cast<uint16_t>(type);
    // type_size(type) bytes are copied from value, so value must point at that many.
    uint32_t offset = push_bytes(main_interpreter->stacks, IDVAL, value, static_cast<uint32_t>(type_size(type)));
    // A full idval leaves the name bound without storage (offset 0).
    symbol_entry(main_interpreter, r).value_offset = static_cast<int32_t>(offset);
}

void operator_symbol(char out[4], bool unary, char c1, char c2) {
    // For example, binary "+" gives {2, '+', ' ', 0} and unary "-" gives {1, '-', ' ', 0}.
    out[0] = unary ? 1 : 2;
    out[1] = c1;
    out[2] = (c2 == 0) ? ' ' : c2;
    out[3] = 0;
}

OperatorHead* find_operator(Interpreter* ip, bool unary, char c1, char c2) {
    // The depth-1 symbol: prefix of depth 1, then the three characters.
    char name[6];
    // encode_scope fills the two prefix bytes, and the symbol with its NUL fills the other four.
    // These six bytes are what each probe compares.
    encode_scope(1, name);
    operator_symbol(name + 2, unary, c1, c2);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(name);
    Interpreter* m = main_interpreter;
    SymbolTable& t = m->symbols.local;
    const unsigned char* names = m->stacks.stack[IDTXT]->data;
    // The same walk as every lookup; the depth-1 table is never written here.
    uint32_t h = (static_cast<uint32_t>(b[0]) * b[1] + static_cast<uint32_t>(b[2]) * b[3] + b[4]) & t.mask;
    uint32_t slot = h;
    uint32_t l = 1;
    for (;;) {
        const SymbolEntry& e = t.entries[slot];
        // An empty slot ends the probe, because the symbol was never inserted.
        if (e.name_offset == 0) return nullptr;
        if (std::memcmp(names + e.name_offset, name, 6) == 0) {
            // A name that is inserted but unbound counts as absent, with no error.
            if (e.type == 0) return nullptr;
            // A symbol bound to something other than an operator head, or bound without storage,
            // is error 129.
            if (e.type != Imploptyp || e.value_offset == 0) {
                report_error(ip, 129);
                return nullptr;
            }
            return implop_head(stack_address(m->stacks, IDVAL, static_cast<uint32_t>(e.value_offset)));
        }
        l = (5 * l) & t.probe_mask;
        if (l == 1) {
            report_error(ip, 127, name + 2);
            return nullptr;
        }
        slot = (h + (l >> 2)) & t.mask;
    }
}

BuiltinFn find_linpol(int type) {
    Interpreter* m = main_interpreter;
    char name[2 + 8];
    make_prefixed_name(name, 1, "linpol");
    SymbolReference r = find_local(m, name, false, false);
    if (found(r) && symbol_entry(m, r).type == Implfuntyp) {
        unsigned char* value = symbol_value(m, r);
        // Only the first declared parameter is compared. The first overload in chain order whose
        // first type equals type wins, and an overload without parameter types never matches.
        for (Overload* o = value ? implfun_chain(value) : nullptr; o; o = o->next)
            if (o->parameter_types && o->parameter_types[0] == type) return o->handler;
    }
    // This is reached when the name is missing, holds no Implfun, or has no match. The error flag
    // is cleared at once, so the caller has to test for null.
    report_error(m, 290);
    m->driver.error = 0;
    return nullptr;
}

Overload* implfun_chain(const unsigned char* value) { return static_cast<Overload*>(value_pointer(value)); }

OperatorHead* implop_head(const unsigned char* value) { return static_cast<OperatorHead*>(value_pointer(value)); }

void allocate_parameter_slots(FunctionCaller& c) {
    // The buffer size is the largest type size registered when this runs, or 8 when none is known
    // yet.
    c.slot_count = maxpars;
    c.buffer_size = type_table.largest_size > 0 ? type_table.largest_size : 8;
    c.raw = static_cast<ArgSlot*>(std::calloc(maxpars, sizeof(ArgSlot)));
    c.args = static_cast<ArgSlot*>(std::calloc(maxpars, sizeof(ArgSlot)));
    c.buffers = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(maxpars), c.buffer_size));
    // Only the argument slots get buffers, each buffer_size bytes apart. The raw slots stay null
    // here and later point at operand bytes.
    for (int i = 0; i < maxpars; ++i) c.args[i].value = c.buffers + static_cast<size_t>(i) * c.buffer_size;
}

void free_parameter_slots(FunctionCaller& c) {
    std::free(c.raw);
    std::free(c.args);
    std::free(c.buffers);
    // Nulling the pointers makes a second call free null, which does nothing.
    c.raw = c.args = nullptr;
    c.buffers = nullptr;
}

void copy_argument(FunctionCaller& c, int j) {
    ArgSlot& raw = c.raw[j];
    ArgSlot& arg = c.args[j];
    arg.type = raw.type;
    // The copy takes the raw type's size in bytes, and then retain_value is applied to the copy
    // held in the argument slot.
    move_bytes(arg.value, raw.value, static_cast<uint32_t>(type_size(raw.type)));
    retain_value(raw.type, arg.value);
}
