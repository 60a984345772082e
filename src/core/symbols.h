// Symbol tables: open-addressing hash tables of names. Each interpreter has a
// local table for the locals of its calls (the main interpreter's also holds
// every built-in name at depth 1); one process-wide table holds the globals.
//
// Names carry a 2-byte scope prefix: locals the call depth at which they were
// made, globals the number of their module (globals outside modules have no
// prefix). Depth-1 names always live in the main interpreter's table.
#pragma once
#include <cstdint>
#include <mutex>

struct Interpreter;
struct StringHeader;
struct UserOperator;

struct SymbolEntry {
    int32_t value_offset;  // in idval (locals) or glbval (globals); 0 before a value
    uint16_t type;         // 0: the name exists without a value
    unsigned char protected_;
    unsigned char pad0;
    int32_t name_offset;   // in idtxt or glbtxt; 0 marks a free slot
    int32_t pad1;
};
static_assert(sizeof(SymbolEntry) == 16);

// What a lookup returns and what a Symbol value on the operand stack holds.
struct SymbolReference {
    int32_t slot;              // kNoSlot: not found
    unsigned char is_local;
    unsigned char in_main_table;
    unsigned char protected_;
    unsigned char pad;
};
static_assert(sizeof(SymbolReference) == 8);

// "Not found": no real slot has a negative number.
constexpr int32_t kNoSlot = -1;
constexpr SymbolReference kNotFound = {kNoSlot, 0, 0, 0, 0};
inline bool found(SymbolReference r) { return r.slot >= 0; }

struct SymbolTable {
    SymbolEntry* entries = nullptr;
    uint32_t size = 0;        // N, a power of 2
    uint32_t mask = 0;        // N - 1
    uint32_t probe_mask = 0;  // 4N - 1
};

// Longest name part (without prefix) that lookups keep.
constexpr int kMaxNameLength = 128;
// Largest number the 2-byte prefix encodes: the deepest call and the highest
// module number.
constexpr int kMaxScope = 32640;

struct SymbolTables {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;
    SymbolTable local;
    SymbolTable* global = nullptr;  // the process-wide table
    // The name of the current lookup, printed with error 127 (prefix skipped).
    char current_name[2 + kMaxNameLength + 1] = {};
    // Scratch buffer for building prefixed names.
    char name_buffer[2 + kMaxNameLength + 1] = {};

    // Module state of this interpreter. `module` is the current module number
    // (0: none open). A call of a String made in another module switches
    // `module` to the String's module; the first such switch below the top
    // level saves the top-level number in `top_module` and sets
    // `module_switch` until the top level is reached again.
    int32_t module = 0;
    int32_t top_module = 0;
    unsigned char module_switch = 0;
};

// The two process-wide locks: lookup and insertion in the global table, and
// stores into global variables. They are never held together.
extern std::mutex global_table_mutex;
extern std::mutex global_assignment_mutex;

void allocate_symbol_tables(SymbolTables& t);
void free_symbol_tables(SymbolTables& t);

// Scope prefix: first byte 0x80 | (e >> 8), second e & 0xFF, with
// e = s + (s >> 8), plus one when that addition changes the high byte.
// Decoding is (first & 0x7F) * 255 + second. Valid for 1 <= s <= kMaxScope.
inline void encode_scope(int s, char out[2]) {
    unsigned e = static_cast<unsigned>(s) + (static_cast<unsigned>(s) >> 8);
    if ((e >> 8) != (static_cast<unsigned>(s) >> 8)) e += 1;
    out[0] = static_cast<char>(0x80 | (e >> 8));
    out[1] = static_cast<char>(e & 0xFF);
}
inline int decode_scope(const char* prefix) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(prefix);
    return (p[0] & 0x7F) * 255 + p[1];
}
inline bool has_scope_prefix(const char* name) { return (static_cast<unsigned char>(name[0]) & 0x80) != 0; }
// The name without its prefix (names with a prefix start with a byte >= 0x80).
inline const char* plain_name(const char* name) { return has_scope_prefix(name) ? name + 2 : name; }

// Writes prefix(s) + plain (cut to kMaxNameLength) + NUL into out (room for
// 2 + kMaxNameLength + 1 bytes); s <= 0 writes no prefix.
void make_prefixed_name(char* out, int s, const char* plain);

// symbol_hash: sum of the products of byte pairs (unsigned), plus the last
// byte of an odd length, masked to the table.
uint32_t symbol_hash(const char* name, const SymbolTable& table);

// Global table (all under the global-table mutex). Full table: 124 when
// inserting, else 127 unless quiet; missing and not inserting: 127 unless quiet.
SymbolReference find_global(Interpreter* ip, const char* name, bool insert, bool quiet);
// The same with the module prefix added while a module is open.
SymbolReference find_global_in_module(Interpreter* ip, const char* plain, bool insert, bool quiet);

// Local lookup of a prefixed name (the prefix is the depth). Depth 1 searches
// the main interpreter's table, other depths this interpreter's table.
// insert: make the name at its depth when missing; with `a` the new slot is
// recorded on hashadr so the call's end removes it. Not inserting: search from
// the depth down to 1; when missing everywhere and `a` is set, continue with
// find_global_in_module (error 127 when missing), else return kNotFound.
SymbolReference find_local(Interpreter* ip, const char* prefixed, bool insert, bool a);
// The prefixed name is in this interpreter's own local table (no fallback).
bool local_exists(Interpreter* ip, const char* prefixed);
// A depth-1 (built-in) name: `plain` at depth 1 in the main table.
bool is_builtin_name(Interpreter* ip, const char* plain);
// The plain name is a depth-1 name, or the global `global_name` has a value.
bool name_exists(Interpreter* ip, const char* global_name, const char* plain);
// Binds new_name (a global name as stored) to the storage of existing_name,
// which must have a value (else 127 with its name).
void alias_global(Interpreter* ip, const char* new_name, const char* existing_name);
// The String that the variable `plain` holds (found like a name token: locals
// from the current depth down, then the globals), with a reference of its own
// taken together with the read; else 405 and null.
StringHeader* lookup_string_variable(Interpreter* ip, const char* plain);
// The Operator value bound to the global named by the one or two characters
// (module prefix applied): true with its priority and its function text, the
// text retained (read and retained under the global-assignment lock, so that
// a store on another thread cannot free it in between); false when there is
// none; a value of another type raises 405.
bool find_user_operator(Interpreter* ip, const char* chars, int32_t* priority, StringHeader** function);

// The entry a reference names, its stored name and its value bytes (null when
// it has no value). Locals live in the idval of the table's owner, globals in
// glbval.
SymbolEntry& symbol_entry(Interpreter* ip, SymbolReference r);
const char* symbol_name(Interpreter* ip, SymbolReference r);
unsigned char* symbol_value(Interpreter* ip, SymbolReference r);
// The interpreter whose stacks hold a local reference's name and value.
Interpreter* symbol_owner(Interpreter* ip, SymbolReference r);

// Copies a variable's value bytes into `out` (room for the largest type) and
// takes a reference of its own for the copy; returns the type, 0 when the
// variable has no value. A global is read and retained under the
// global-assignment lock: a store on another thread releases the old value
// only after the lock, so what was read cannot be freed before it is retained.
int read_variable_retained(Interpreter* ip, SymbolReference r, unsigned char* out);
// The type of a global's value (0: none yet), read under the assignment lock.
int global_value_type(Interpreter* ip, SymbolReference r);

// Stores into globals, under the global-assignment lock:
// exchange_global_value copies `size` bytes of the new value over the
// global's storage and the previous bytes into old_value; the caller releases
// the old value after the call (the lock is dropped by then).
void exchange_global_value(Interpreter* ip, SymbolReference r, const unsigned char* value, int size,
                           unsigned char* old_value);
// A global without a value gets one: the bytes are pushed onto glbval and the
// entry's offset and type set (define also sets the protected byte). False
// when glbval is full (error 29 raised; the caller releases the value).
bool bind_global_value(Interpreter* ip, SymbolReference r, int type, const unsigned char* value, bool define);
// The same, but a global that another thread gave a value meanwhile is left
// as it is: false with *bound_type its type (no error raised, the caller
// stores as into an existing variable); false with *bound_type 0 on error 29.
bool bind_new_global(Interpreter* ip, SymbolReference r, int type, const unsigned char* value, bool define,
                     int* bound_type);

// Module switches of calls (see SymbolTables). switch_module enters the module
// of a called String (a no-op when it is the current one); restore_top_module,
// when a switch is pending, puts the top-level module back and clears the
// pending flag (at the return to depth 1 and after an error).
void switch_module(Interpreter* ip, int module);
void restore_top_module(Interpreter* ip);
int current_module(const Interpreter* ip);
