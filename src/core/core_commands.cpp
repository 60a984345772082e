// The core constants, operators and commands: the built-ins through which
// scripts reach the interpreter itself (program and file control, settings,
// introspection, modules, variables by name, the per-type conversion
// functions). They are registered last, so the per-type names cover the
// types of every module.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/driver.h"
#include "core/evaluator.h"
#include "core/frames.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/print_real.h"
#include "core/registrations.h"
#include "core/searchpath.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"

// Every built-in gets the same signature, so each can be stored as a BuiltinFn; a non-null result
// means it was called as a Map evaluator and writes its value there instead of pushing it.
#define BUILTIN(name)                                                                           \
    void name([[maybe_unused]] int argc, [[maybe_unused]] ArgSlot* args,                        \
              [[maybe_unused]] unsigned char* result, [[maybe_unused]] MapNode* node,           \
              [[maybe_unused]] MapVisitor* visitor, [[maybe_unused]] Interpreter* ip)

namespace {

// Names in String arguments: the text up to the first newline, at most 128
// characters (8 for the keys of `path`).
constexpr int kNameArgument = 128;
constexpr int kPathKey = 8;

// The largest module number the name prefix encodes.
constexpr int kMaxModule = kMaxScope;
// Numbers handed out by startmodule() without an argument.
int module_counter = 1;

void push_int(Interpreter* ip, int32_t v) { push_value(ip, Inttyp, &v); }
void push_bool(Interpreter* ip, bool v) {
    unsigned char b = v ? 1 : 0;
    push_value(ip, Booltyp, &b);
}

// Releases the half-open range of arguments from `from` up to, but not including, `to`.
void release_args(ArgSlot* args, int from, int to) {
    for (int j = from; j < to; ++j) release_value(args[j].type, args[j].value);
}

// The name a String argument gives (the String is released).
std::string take_name(ArgSlot& arg, int limit) {
    // One byte more than the longest name, for the terminating NUL, so `limit` must not exceed
    // kNameArgument.
    char buffer[kNameArgument + 1];
    string_to_buffer(buffer, string_value(arg.value), limit);
    // Once the text is copied out, the String is released, so the caller is left holding no
    // reference to it.
    release_value(arg.type, arg.value);
    return buffer;
}

// ---- constants and operators ------------------------------------------------

// `%n` and `$n`: argument n of the current call.
BUILTIN(argument_operator) {
    // The operand is released before error 149 is reported, as nothing is pushed that would take
    // it.
    if (args[0].type != Inttyp) {
        release_value(args[0].type, args[0].value);
        report_error(ip, 149);
        return;
    }
    push_argument(ip, read_int(args[0].value));
}

bool same_value(const ArgSlot* args) {
    // Only the type's own bytes are compared; for handle types these are the pointers, so two
    // distinct objects with equal contents compare unequal.
    return args[0].type == args[1].type &&
           std::memcmp(args[0].value, args[1].value, static_cast<size_t>(type_size(args[0].type))) == 0;
}

// `==` and `!=`: the same type and the same value bytes (handles: the same
// object). As Map evaluators they write the Bool into the result buffer.
void compare_values(ArgSlot* args, unsigned char* result, Interpreter* ip, bool want_equal) {
    bool equal = same_value(args);
    // For `!=` with two equal values, equal is true and want_equal is false, which gives 0.
    unsigned char b = (equal == want_equal) ? 1 : 0;
    // As a Map evaluator the arguments are neither released nor consumed; only the Bool is
    // written.
    if (result) {
        *result = b;
        return;
    }
    release_args(args, 0, 2);
    push_value(ip, Booltyp, &b);
}
BUILTIN(equal_operator) { compare_values(args, result, ip, true); }
BUILTIN(not_equal_operator) { compare_values(args, result, ip, false); }

// `&` (depth 0) and `&&` (depth 1, then the relink phase), through the copy memo.
// Out of memory part-way, the half-made copy is released and the original
// stays as it was.
void copy_operand(ArgSlot* args, Interpreter* ip, int depth) {
    int type = args[0].type;
    std::vector<unsigned char> copy;
    bool out_of_memory = false;
    try {
        copy.assign(static_cast<size_t>(type_size(type)) + 8, 0);
        copy_typed_value(type, copy.data(), args[0].value, depth, 0, ip);
        // copy_typed_value reports through driver.error, and errors 154 and 241 are both treated
        // as the copy being refused.
        out_of_memory = ip->driver.error == 154 || ip->driver.error == 241;
        if (depth == 1 && !out_of_memory) {
            // The relink phase (last argument 1) runs over the finished copy in place, with the
            // copy as both source and destination.
            copy_typed_value(type, copy.data(), copy.data(), depth, 1, ip);
            out_of_memory = ip->driver.error == 154 || ip->driver.error == 241;
        }
    } catch (const std::bad_alloc&) {
        // A copy function that grows a container of its own; what it made
        // so far is linked into copy and is released with it.
        out_of_memory = true;
        if (!ip->driver.error) report_error(ip, 154);
    }
    // The memo is cleared on every path, whether or not the copy succeeded, so the next copy
    // starts with an empty memo.
    memo_clear();
    // The original operand is released in every case; on success only the copy is pushed.
    release_value(type, args[0].value);
    // A copy refused part-way (no memory, or nested too deep) is not the
    // value asked for: it goes, and the error ends the statement.
    if (out_of_memory || ip->driver.error) {
        // The copy buffer is empty only if assign itself threw, and then there is nothing to
        // release.
        if (!copy.empty()) release_value(type, copy.data());
        return;
    }
    push_value(ip, type, copy.data());
}
BUILTIN(copy_operator) { copy_operand(args, ip, 0); }
BUILTIN(deep_copy_operator) { copy_operand(args, ip, 1); }

// ---- commands -----------------------------------------------------------------

// The functions named like the types: call_builtin has converted the argument.
BUILTIN(convert_to_type) {
    // In the Map path the converted bytes go straight into the result buffer.
    if (result) {
        std::memcpy(result, args[0].value, static_cast<size_t>(type_size(args[0].type)));
        return;
    }
    push_value(ip, args[0].type, args[0].value);
}

BUILTIN(version_command) {
    double v = 0.01;
    push_value(ip, Realtyp, &v);
}

BUILTIN(exit_command) {
    SymbolTables& s = ip->symbols;
    // Inside a call with module_switch set, exit stops the run. Otherwise, inside a module it only
    // ends that module and returns its number: after startmodule(3), exit returns 3, sets the
    // module to 0 and the run goes on.
    if (ip->driver.call_depth > 1 && s.module_switch) {
        ip->driver.run = 0;
        push_int(ip, 0);
    } else if (s.module != 0) {
        int32_t n = s.module;
        s.module = 0;
        push_int(ip, n);
    } else {
        ip->driver.run = 0;
        push_int(ip, 0);
    }
}

BUILTIN(exitfile_command) {
    SymbolTables& s = ip->symbols;
    int32_t n = 0;
    // A module is ended, and its number returned, only when module_switch is clear; otherwise the
    // result is 0.
    if (s.module != 0 && !s.module_switch) {
        n = s.module;
        s.module = 0;
    }
    // stop_file is set only while a file is being read, so at the prompt exitfile stops nothing.
    if (ip->driver.reading_file) ip->driver.stop_file = 1;
    push_int(ip, n);
}

BUILTIN(echo_command) {
    // With an argument the flag is set; either form then returns the flag's current value.
    if (argc == 1) ip->driver.echo = read_bool(args[0].value) ? 1 : 0;
    push_bool(ip, ip->driver.echo != 0);
}

BUILTIN(eolmode_command) {
    if (argc == 1) ip->evaluator.eol_mode = read_bool(args[0].value) ? 1 : 0;
    push_bool(ip, ip->evaluator.eol_mode != 0);
}

BUILTIN(prpr_command) {
    if (argc == 1) set_print_precision(read_real(args[0].value));
    // The value returned is zero_threshold as set_print_precision leaves it, not the argument
    // itself.
    push_value(ip, Realtyp, &zero_threshold);
}

BUILTIN(pars_command) { push_int(ip, ip->frames.arg_count); }

BUILTIN(typeof_command) {
    int32_t type = args[0].type;
    // The type number is read before the operand is released.
    release_value(args[0].type, args[0].value);
    push_int(ip, type);
}

BUILTIN(print_command) {
    PrintFn print = type_record(args[0].type).print;
    // A type without a print function prints nothing; the argument is not released because it is
    // pushed back as the result.
    if (print) print(args[0].value);
    std::fflush(stdout);
    push_value(ip, args[0].type, args[0].value);
}

BUILTIN(refcnt_command) {
    const TypeRecord& r = type_record(args[0].type);
    int32_t count = 0;
    void* object = value_pointer(args[0].value);
    // The count is read from the object's first four bytes only for types with a release function
    // that are not OSG-referenced, and only for a non-null object; otherwise 0 is returned.
    if (r.release && !r.is_osg_referenced && object) std::memcpy(&count, object, 4);
    release_value(args[0].type, args[0].value);
    push_int(ip, count);
}

BUILTIN(startmodule_command) {
    SymbolTables& s = ip->symbols;
    int32_t n = argc == 1 ? read_int(args[0].value) : 0;
    // Checks run in this order: 248 under module_switch, 245 when a module is already open, then
    // 244 for a number out of range.
    if (s.module_switch) {
        report_error(ip, 248);
        return;
    }
    if (s.module != 0) {
        report_error(ip, 245);
        return;
    }
    // Zero, a negative number or no argument takes the next counter number; the counter grows only
    // here, so once it passes kMaxModule every later call of this form fails with 244.
    if (n <= 0) {
        if (module_counter > kMaxModule) {
            report_error(ip, 244);
            return;
        }
        n = module_counter++;
    } else if (n > kMaxModule) {
        report_error(ip, 244);
        return;
    }
    s.module = n;
    push_int(ip, n);
}

BUILTIN(endmodule_command) {
    SymbolTables& s = ip->symbols;
    if (s.module_switch) {
        report_error(ip, 248);
        return;
    }
    if (s.module == 0) {
        report_error(ip, 246);
        return;
    }
    int32_t n = s.module;
    s.module = 0;
    push_int(ip, n);
}

// Runs `each` on the name of every String argument; a non-String argument
// stops with 149, and after any error the remaining arguments are released.
template <typename F>
bool for_each_name(int argc, ArgSlot* args, Interpreter* ip, F each) {
    // On a non-String argument the current one is not taken yet, so release starts at j.
    for (int j = 0; j < argc; ++j) {
        if (args[j].type != Stringtyp) {
            release_args(args, j, argc);
            report_error(ip, 149);
            return false;
        }
        std::string name = take_name(args[j], kNameArgument);
        each(name);
        if (error_pending(ip)) {
            // Argument j has already been released by take_name, so only those after it are
            // released here.
            release_args(args, j + 1, argc);
            return false;
        }
    }
    return true;
}

// import and export: aliases between the module's globals and the top level.
void link_names(int argc, ArgSlot* args, Interpreter* ip, bool import) {
    int module = ip->symbols.module;
    // Outside a module there is no prefix to link to: every argument is released and 246 is
    // raised.
    if (module == 0) {
        release_args(args, 0, argc);
        report_error(ip, 246);
        return;
    }
    bool ok = for_each_name(argc, args, ip, [&](const std::string& name) {
        // Room for the two-character module prefix, the longest name and the NUL.
        char prefixed[2 + kMaxNameLength + 1];
        make_prefixed_name(prefixed, module, name.c_str());
        if (import) {
            // Import refuses with 247 when the module's prefixed name already exists; export
            // refuses when the top-level name does.
            if (name_exists(ip, prefixed, name.c_str()))
                report_error(ip, 247, name.c_str());
            else
                alias_global(ip, prefixed, name.c_str());
        } else {
            if (name_exists(ip, name.c_str(), name.c_str()))
                report_error(ip, 247, name.c_str());
            else
                alias_global(ip, name.c_str(), prefixed);
        }
    });
    // The result is the number of names, pushed only when every one was linked.
    if (ok) push_int(ip, argc);
}
BUILTIN(import_command) { link_names(argc, args, ip, true); }
BUILTIN(export_command) { link_names(argc, args, ip, false); }

void set_protection(int argc, ArgSlot* args, Interpreter* ip, unsigned char value) {
    bool ok = for_each_name(argc, args, ip, [&](const std::string& name) {
        SymbolReference r = find_global_in_module(ip, name.c_str(), false, true);
        // A name that is not found, or whose entry has type 0, raises 127; returning here stops
        // for_each_name at that name.
        if (!found(r) || symbol_entry(ip, r).type == 0) {
            report_error(ip, 127, name.c_str());
            return;
        }
        symbol_entry(ip, r).protected_ = value;
    });
    if (ok) push_int(ip, argc);
}
BUILTIN(protect_command) { set_protection(argc, args, ip, 1); }
BUILTIN(unprotect_command) { set_protection(argc, args, ip, 0); }

BUILTIN(read_command) {
    std::string name = take_name(args[0], kNameArgument);
    // An empty name reads nothing; the result is 0 either way.
    if (!name.empty()) include_file(ip->driver, name.c_str());
    push_int(ip, 0);
}

BUILTIN(uimode_command) {
    // With an argument the argument is returned unchanged; without one the result is T.
    if (argc == 1) {
        push_value(ip, args[0].type, args[0].value);
        return;
    }
    push_bool(ip, true);
}

// assign and define: name = value and name := value at the top level.
void assign_by_name(ArgSlot* args, Interpreter* ip, bool define) {
    std::string name = take_name(args[0], kNameArgument);
    int type = args[1].type;
    unsigned char* value = args[1].value;
    SymbolReference r;
    // When no target is found the value is released and nothing is pushed.
    if (!top_level_target(ip, name.c_str(), define, &r)) {
        release_value(type, value);
        return;
    }
    // The variable takes one reference, the result another.
    retain_value(type, value);
    store_variable(ip, r, type, value, define);
    if (error_pending(ip)) {
        release_value(type, value);
        return;
    }
    push_value(ip, type, value);
}
BUILTIN(assign_command) { assign_by_name(args, ip, false); }
BUILTIN(define_command) { assign_by_name(args, ip, true); }

BUILTIN(getid_command) {
    std::string name = take_name(args[0], kNameArgument);
    char prefixed[2 + kMaxNameLength + 1];
    // The name is prefixed with module number 1 whatever the current module is.
    make_prefixed_name(prefixed, 1, name.c_str());
    SymbolReference r = find_local(ip, prefixed, false, true);
    if (!found(r)) return;  // 127 raised by the lookup
    push_variable_value(ip, r, name.c_str());
}

BUILTIN(exists_command) {
    std::string name = take_name(args[0], kNameArgument);
    char prefixed[2 + kMaxNameLength + 1];
    // Unlike getid, exists uses the current module's prefix.
    make_prefixed_name(prefixed, ip->symbols.module, name.c_str());
    push_bool(ip, name_exists(ip, prefixed, name.c_str()));
}

BUILTIN(stacks_command) {
    print_stacks(ip->stacks);
    push_int(ip, 0);
}

BUILTIN(types_command) {
    list_types();
    push_int(ip, 0);
}

BUILTIN(typename_command) {
    int32_t n = read_int(args[0].value);
    // Type numbers run from 1 to type_table.count; any other number gives "no type".
    const char* name = (n >= 1 && n <= type_table.count) ? type_record(n).name : "no type";
    StringHeader* s = make_string(name, ip);
    // When make_string gives null, nothing is pushed.
    if (s) push_string(ip, s);
}

BUILTIN(path_command) {
    std::string key = take_name(args[0], kPathKey);
    StringHeader* s = make_string(find_search_list(key.c_str()), ip);
    if (s) push_string(ip, s);
}

BUILTIN(self_command) {
    StringHeader* f = current_function(ip);
    // The function's own name String is retained, because the pushed copy takes a reference of its
    // own; outside a function the result is an empty String.
    if (f) {
        retain_string(f);
        push_string(ip, f);
        return;
    }
    StringHeader* s = make_string("", ip);
    if (s) push_string(ip, s);
}

}  // namespace

void register_core_constants() {
    // For each type one Int constant is made, named after the type with "typ" added and holding
    // the type's number: a type named X gives Xtyp.
    for (int i = 1; i <= type_table.count; ++i) {
        std::string name = std::string(type_record(i).name) + "typ";
        int32_t index = i;
        register_constant(name.c_str(), Inttyp, &index);
    }
    unsigned char f = 0, t = 1;
    register_constant("F", Booltyp, &f);
    register_constant("T", Booltyp, &t);
    // return is registered as a constant whose value is an Implfuntyp overload of return_builtin,
    // not as a command.
    Overload* ret = new_overload(0, 0, 1, nullptr, return_builtin, nullptr, TAG_NO_LIFT, 0);
    register_constant("return", Implfuntyp, &ret);
}

void register_core_operators() {
    // `%` and `$` are two spellings of the same operator.
    define_operator(true, "%", 999, Inttyp, nullptr, argument_operator, nullptr, TAG_NO_LIFT, 0);
    define_operator(true, "$", 999, Inttyp, nullptr, argument_operator, nullptr, TAG_NO_LIFT, 0);
    // Both comparisons carry TAG_LIFT_UNTYPED and TAG_COMMON_TYPE, unlike the other operators
    // here, which carry TAG_NO_LIFT.
    define_operator(false, "==", 50, Booltyp, nullptr, equal_operator, nullptr, TAG_LIFT_UNTYPED,
                    TAG_COMMON_TYPE, 0);
    define_operator(false, "!=", 50, Booltyp, nullptr, not_equal_operator, nullptr, TAG_LIFT_UNTYPED,
                    TAG_COMMON_TYPE, 0);
    define_operator(true, "&", 999, 0, nullptr, copy_operator, nullptr, TAG_NO_LIFT, 0);
    define_operator(true, "&&", 999, 0, nullptr, deep_copy_operator, nullptr, TAG_NO_LIFT, 0);
}

void register_core_commands() {
    // One conversion function per type, named like the type, with one parameter of that type, so
    // the argument reaches convert_to_type already converted.
    for (int i = 1; i <= type_table.count; ++i)
        define_function(type_record(i).name, i, 1, 1, {i}, convert_to_type, nullptr, TAG_CLASS, -1, 0);

    struct Command {
        const char* name;
        int result;
        int min, max;
        std::vector<int> params;
        BuiltinFn handler;
    };
    const Command commands[] = {
        {"version", Realtyp, 0, 0, {}, version_command},
        {"exit", Inttyp, 0, 0, {}, exit_command},
        {"exitfile", Inttyp, 0, 0, {}, exitfile_command},
        {"echo", Booltyp, 0, 1, {Booltyp}, echo_command},
        {"eolmode", Booltyp, 0, 1, {Booltyp}, eolmode_command},
        {"prpr", Realtyp, 0, 1, {Realtyp}, prpr_command},
        {"pars", Inttyp, 0, 0, {}, pars_command},
        {"typeof", Inttyp, 1, 1, {}, typeof_command},
        {"print", 0, 1, 1, {}, print_command},
        {"refcnt", Inttyp, 1, 1, {}, refcnt_command},
        {"startmodule", Inttyp, 0, 1, {Inttyp}, startmodule_command},
        {"endmodule", Inttyp, 0, 0, {}, endmodule_command},
        {"import", Inttyp, 1, -1, {}, import_command},
        {"export", Inttyp, 1, -1, {}, export_command},
        {"protect", Inttyp, 1, -1, {}, protect_command},
        {"unprotect", Inttyp, 1, -1, {}, unprotect_command},
        {"read", Inttyp, 1, 1, {Stringtyp}, read_command},
        {"uimode", Booltyp, 0, 1, {Booltyp}, uimode_command},
        {"assign", -1, 2, 2, {Stringtyp}, assign_command},
        {"define", -1, 2, 2, {Stringtyp}, define_command},
        {"getid", Inttyp, 1, 1, {Stringtyp}, getid_command},
        {"exists", Booltyp, 1, 1, {Stringtyp}, exists_command},
        {"stacks", Inttyp, 0, 0, {}, stacks_command},
        {"types", Inttyp, 0, 0, {}, types_command},
        {"typename", Stringtyp, 1, 1, {Inttyp}, typename_command},
        {"path", Stringtyp, 1, 1, {Stringtyp}, path_command},
        {"self", Stringtyp, 0, 0, {}, self_command},
    };
    for (const Command& c : commands) {
        // define_function takes a zero-terminated int16_t list, so the int parameter types are
        // copied and a 0 appended; an empty list is passed as null.
        std::vector<int16_t> list(c.params.begin(), c.params.end());
        list.push_back(0);
        define_function(c.name, c.result, c.min, c.max, c.params.empty() ? ParamTypes(nullptr) : ParamTypes(list.data()),
                        c.handler, nullptr, TAG_NO_LIFT, 0);
    }
}
