#include "core/symbols.h"

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/errors.h"
#include "core/interpreter.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "core/typetable.h"

std::mutex global_table_mutex;
std::mutex global_assignment_mutex;

static SymbolTable global_table;

static bool allocate_table(SymbolTable& t, int bits) {
    t.size = 1u << bits;
    t.mask = t.size - 1;
    t.probe_mask = 4 * t.size - 1;
    t.entries = static_cast<SymbolEntry*>(std::calloc(t.size, sizeof(SymbolEntry)));
    return t.entries != nullptr;
}

void allocate_symbol_tables(SymbolTables& t) {
    if (!allocate_table(t.local, locsymnb) || (t.is_main && !allocate_table(global_table, glbsymnb))) {
        report_error(t.ip->driver, 173);
        std::exit(1);
    }
    t.global = &global_table;
}

void free_symbol_tables(SymbolTables& t) {
    std::free(t.local.entries);
    t.local = SymbolTable{};
}

int current_module(const Interpreter* ip) { return ip->symbols.module; }

void make_prefixed_name(char* out, int s, const char* plain) {
    int at = 0;
    if (s > 0) {
        encode_scope(s, out);
        at = 2;
    }
    size_t n = std::strlen(plain);
    if (n > static_cast<size_t>(kMaxNameLength)) n = kMaxNameLength;
    std::memcpy(out + at, plain, n);
    out[at + n] = 0;
}

namespace {

// The unmasked sum of the byte-pair products (plus the odd last byte).
uint32_t pair_sum(const char* name, size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(p[i]) * p[i + 1];
    if (length & 1) sum += p[length - 1];
    return sum;
}

}  // namespace

uint32_t symbol_hash(const char* name, const SymbolTable& table) {
    return pair_sum(name, std::strlen(name)) & table.mask;
}

namespace {

enum class Probe { Found, Free, Full };

struct ProbeResult {
    Probe kind;
    uint32_t slot;
};

// Walks the table from the name's hash h: l := 5l mod 4N visits every slot
// once (5 has order N modulo 4N); coming back to the start means the table is full.
ProbeResult probe(const SymbolTable& t, const unsigned char* names, const char* name, uint32_t h);
ProbeResult probe(const SymbolTable& t, const unsigned char* names, const char* name) {
    return probe(t, names, name, symbol_hash(name, t));
}
ProbeResult probe(const SymbolTable& t, const unsigned char* names, const char* name, uint32_t h) {
    uint32_t slot = h;
    uint32_t l = 1;
    for (;;) {
        const SymbolEntry& e = t.entries[slot];
        if (e.name_offset == 0) return {Probe::Free, slot};
        const unsigned char* stored = names + e.name_offset;
        if (stored[0] == static_cast<unsigned char>(name[0]) &&
            std::strcmp(reinterpret_cast<const char*>(stored), name) == 0)
            return {Probe::Found, slot};
        l = (5 * l) & t.probe_mask;
        if (l == 1) return {Probe::Full, 0};
        slot = (h + (l >> 2)) & t.mask;
    }
}

// The probe of the global table for a name it already holds, without the
// table's lock: a global's slot, once made, is never freed or moved (the
// table does not grow), and its name is written before the slot's name
// offset is published (release; read here with acquire). A slot that is
// not found yet may be being made: the caller asks again under the lock.
bool probe_published(const SymbolTable& t, const unsigned char* names, const char* name, uint32_t h,
                     uint32_t* out) {
    uint32_t slot = h;
    uint32_t l = 1;
    for (;;) {
        int32_t offset = std::atomic_ref<int32_t>(t.entries[slot].name_offset).load(std::memory_order_acquire);
        if (offset == 0) return false;
        const unsigned char* stored = names + offset;
        if (stored[0] == static_cast<unsigned char>(name[0]) &&
            std::strcmp(reinterpret_cast<const char*>(stored), name) == 0) {
            *out = slot;
            return true;
        }
        l = (5 * l) & t.probe_mask;
        if (l == 1) return false;
        slot = (h + (l >> 2)) & t.mask;
    }
}

// Pushes n bytes onto a stack without reporting; 0 when they do not fit.
uint32_t push_raw(ByteStack& b, const void* bytes, uint32_t n) {
    if (b.top + n >= b.capacity) return 0;
    uint32_t at = b.top + 1;
    std::memcpy(b.data + at, bytes, n);
    b.top += n;
    return at;
}

void remember_name(Interpreter* ip, const char* name) {
    char* out = ip->symbols.current_name;
    size_t n = std::strlen(name);
    if (n > sizeof ip->symbols.current_name - 1) n = sizeof ip->symbols.current_name - 1;
    std::memcpy(out, name, n);
    out[n] = 0;
}

// A cleared entry naming the name stored at `offset`.
SymbolEntry fresh_entry(uint32_t offset) {
    SymbolEntry e{};
    e.name_offset = static_cast<int32_t>(offset);
    return e;
}

// Error 127 with the name of the lookup (kept as the current name).
void report_unbound(Interpreter* ip, const char* name) {
    remember_name(ip, name);
    report_error(ip, 127, plain_name(ip->symbols.current_name));
}

// Set once a global is made whose name is not a name of the language (the
// name of a user operator): until then no operator lookup needs the table.
std::atomic<bool> operator_globals_exist{false};

SymbolTable& local_table_for_depth(Interpreter* ip, int depth) {
    return depth == 1 ? main_interpreter->symbols.local : ip->symbols.local;
}

Interpreter* local_owner(Interpreter* ip, int depth) { return depth == 1 ? main_interpreter : ip; }

}  // namespace

namespace {

// find_global for a name whose length and (unmasked) pair sum are known.
SymbolReference find_global_summed(Interpreter* ip, const char* name, size_t length, uint32_t sum, bool insert,
                                   bool quiet) {
    int code = 0;
    SymbolReference result = kNotFound;
    {
        SymbolTable& t = *ip->symbols.global;
        ByteStack& txt = *ip->stacks.stack[GLBTXT];
        // Most lookups find a global made long ago: no lock for them.
        uint32_t known = 0;
        if (probe_published(t, txt.data, name, sum & t.mask, &known))
            return {static_cast<int32_t>(known), 0, 0, t.entries[known].protected_, 0};
        std::lock_guard<std::mutex> lock(global_table_mutex);
        ProbeResult p = probe(t, txt.data, name, sum & t.mask);
        if (p.kind == Probe::Found) {
            result = {static_cast<int32_t>(p.slot), 0, 0, t.entries[p.slot].protected_, 0};
        } else if (p.kind == Probe::Full) {
            if (insert)
                code = 124;
            else if (!quiet)
                code = 127;
        } else if (!insert) {
            if (!quiet) code = 127;
        } else {
            uint32_t offset = push_raw(txt, name, static_cast<uint32_t>(length + 1));
            if (offset == 0) {
                code = 30;
            } else {
                if (!std::isalpha(static_cast<unsigned char>(*plain_name(name))))
                    operator_globals_exist.store(true, std::memory_order_relaxed);
                // The name offset goes last, published for probe_published.
                SymbolEntry& made = t.entries[p.slot];
                made.value_offset = 0;
                made.type = 0;
                made.protected_ = 0;
                std::atomic_ref<int32_t>(t.entries[p.slot].name_offset)
                    .store(static_cast<int32_t>(offset), std::memory_order_release);
                int32_t slot = static_cast<int32_t>(p.slot);
                if (push_raw(*ip->stacks.stack[GLBADR], &slot, 4) == 0) code = 28;
                result = {slot, 0, 0, 0, 0};
            }
        }
    }
    if (code == 127)
        report_unbound(ip, name);
    else if (code)
        report_error(ip, code);
    return code == 28 ? result : (code ? kNotFound : result);
}

// find_global_in_module for a plain name of known length (at most
// kMaxNameLength) and pair sum: the global lookup that ends every search for
// a name that is no local, done without measuring and summing it again.
SymbolReference find_module_global(Interpreter* ip, const char* plain, size_t length, uint32_t plain_sum,
                                   bool insert, bool quiet) {
    char name[2 + kMaxNameLength + 1];
    size_t at = 0;
    uint32_t sum = plain_sum;
    if (ip->symbols.module > 0) {
        encode_scope(ip->symbols.module, name);
        at = 2;
        sum += static_cast<uint32_t>(static_cast<unsigned char>(name[0])) * static_cast<unsigned char>(name[1]);
    }
    std::memcpy(name + at, plain, length);
    name[at + length] = 0;
    return find_global_summed(ip, name, at + length, sum, insert, quiet);
}

}  // namespace

SymbolReference find_global(Interpreter* ip, const char* name, bool insert, bool quiet) {
    size_t length = std::strlen(name);
    return find_global_summed(ip, name, length, pair_sum(name, length), insert, quiet);
}

SymbolReference find_global_in_module(Interpreter* ip, const char* plain, bool insert, bool quiet) {
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, ip->symbols.module, plain);
    return find_global(ip, name, insert, quiet);
}

SymbolReference find_local(Interpreter* ip, const char* prefixed, bool insert, bool a) {
    char name[2 + kMaxNameLength + 1];
    size_t length = std::strlen(prefixed);
    if (length > sizeof name - 1) length = sizeof name - 1;
    std::memcpy(name, prefixed, length);
    name[length] = 0;
    const bool has_prefix = has_scope_prefix(name) && length >= 2;
    int depth = has_prefix ? decode_scope(name) : 1;
    if (depth < 1) depth = 1;
    if (!insert && depth > 1 && ip->stacks.stack[HASHADR]->top == 0) {
        // Every local above depth 1 is recorded on hashadr until its call
        // ends: with none recorded, the levels above 1 cannot hold the name
        // and the search goes straight to depth 1 (deep recursions without
        // locals would otherwise probe every level on every name).
        depth = 1;
        encode_scope(depth, name);
    }
    // The prefix is the first byte pair: only its product changes from depth
    // to depth, the rest of the sum stays.
    const uint32_t rest = has_prefix ? pair_sum(name + 2, length - 2) : pair_sum(name, length);
    for (;;) {
        SymbolTable& t = local_table_for_depth(ip, depth);
        Interpreter* owner = local_owner(ip, depth);
        ByteStack& txt = *owner->stacks.stack[IDTXT];
        unsigned char in_main = (depth == 1 || ip->is_main) ? 1 : 0;
        uint32_t sum = rest;
        if (has_prefix)
            sum += static_cast<uint32_t>(static_cast<unsigned char>(name[0])) * static_cast<unsigned char>(name[1]);
        ProbeResult p = probe(t, txt.data, name, sum & t.mask);
        if (p.kind == Probe::Found) {
            return {static_cast<int32_t>(p.slot), 1, in_main, t.entries[p.slot].protected_, 0};
        }
        if (p.kind == Probe::Full) {
            if (insert)
                report_error(ip, 126);
            else
                report_unbound(ip, name);
            return kNotFound;
        }
        if (insert) {
            uint32_t offset = push_raw(txt, name, static_cast<uint32_t>(length + 1));
            if (offset == 0) {
                report_error(ip, 25);
                return kNotFound;
            }
            t.entries[p.slot] = fresh_entry(offset);
            int32_t slot = static_cast<int32_t>(p.slot);
            if (a && push_raw(*ip->stacks.stack[HASHADR], &slot, 4) == 0) {
                // The slot cannot be recorded for removal: free it again.
                t.entries[p.slot] = SymbolEntry{};
                report_error(ip, 23);
                return kNotFound;
            }
            return {slot, 1, in_main, 0, 0};
        }
        if (depth <= 1 || !has_prefix) break;
        --depth;
        encode_scope(depth, name);
    }
    if (!a) return kNotFound;
    // With a prefix the plain name is the rest of `name` (cut as
    // make_prefixed_name cuts it), summed from an even offset as `rest`.
    if (has_prefix) return find_module_global(ip, name + 2, length - 2, rest, false, false);
    return find_global_in_module(ip, plain_name(prefixed), false, false);
}

bool local_exists(Interpreter* ip, const char* prefixed) {
    ProbeResult p = probe(ip->symbols.local, ip->stacks.stack[IDTXT]->data, prefixed);
    return p.kind == Probe::Found;
}

bool is_builtin_name(Interpreter*, const char* plain) {
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, 1, plain);
    ProbeResult p = probe(main_interpreter->symbols.local, main_interpreter->stacks.stack[IDTXT]->data, name);
    return p.kind == Probe::Found;
}

bool name_exists(Interpreter* ip, const char* global_name, const char* plain) {
    if (is_builtin_name(ip, plain)) return true;
    SymbolReference r = find_global(ip, global_name, false, true);
    return found(r) && global_value_type(ip, r) != 0;
}

SymbolEntry& symbol_entry(Interpreter* ip, SymbolReference r) {
    if (!r.is_local) return ip->symbols.global->entries[r.slot];
    Interpreter* owner = r.in_main_table ? main_interpreter : ip;
    return owner->symbols.local.entries[r.slot];
}

Interpreter* symbol_owner(Interpreter* ip, SymbolReference r) {
    return (r.is_local && r.in_main_table) ? main_interpreter : ip;
}

const char* symbol_name(Interpreter* ip, SymbolReference r) {
    const SymbolEntry& e = symbol_entry(ip, r);
    Interpreter* owner = symbol_owner(ip, r);
    return reinterpret_cast<const char*>(
        stack_address(owner->stacks, r.is_local ? IDTXT : GLBTXT, static_cast<uint32_t>(e.name_offset)));
}

unsigned char* symbol_value(Interpreter* ip, SymbolReference r) {
    const SymbolEntry& e = symbol_entry(ip, r);
    if (e.type == 0 || e.value_offset == 0) return nullptr;
    Interpreter* owner = symbol_owner(ip, r);
    return stack_address(owner->stacks, r.is_local ? IDVAL : GLBVAL, static_cast<uint32_t>(e.value_offset));
}

void alias_global(Interpreter* ip, const char* new_name, const char* existing_name) {
    SymbolReference existing = find_global(ip, existing_name, false, true);
    if (!found(existing) || symbol_entry(ip, existing).type == 0) {
        report_unbound(ip, existing_name);
        return;
    }
    SymbolReference alias = find_global(ip, new_name, true, false);
    if (!found(alias)) return;
    std::lock_guard<std::mutex> lock(global_assignment_mutex);
    SymbolEntry& from = symbol_entry(ip, existing);
    SymbolEntry& to = symbol_entry(ip, alias);
    to.value_offset = from.value_offset;
    to.type = from.type;
}

StringHeader* lookup_string_variable(Interpreter* ip, const char* plain) {
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, ip->driver.call_depth, plain);
    SymbolReference r = find_local(ip, name, false, false);
    if (!found(r) || symbol_entry(ip, r).type == 0) r = find_global_in_module(ip, plain, false, true);
    if (found(r)) {
        // Read and retained in one step, as any read of a variable.
        std::vector<unsigned char> value(static_cast<size_t>(type_table.largest_size > 8 ? type_table.largest_size : 8));
        int type = read_variable_retained(ip, r, value.data());
        if (type == Stringtyp) return static_cast<StringHeader*>(value_pointer(value.data()));
        if (type) release_value(type, value.data());
    }
    report_error(ip, 405, plain);
    return nullptr;
}

bool find_user_operator(Interpreter* ip, const char* chars, int32_t* priority, StringHeader** function) {
    if (!operator_globals_exist.load(std::memory_order_relaxed)) return false;
    SymbolReference r = find_global_in_module(ip, chars, false, true);
    if (!found(r)) return false;
    bool wrong_type = false;
    {
        std::lock_guard<std::mutex> lock(global_assignment_mutex);
        unsigned char* value = symbol_value(ip, r);
        if (!value) return false;
        if (symbol_entry(ip, r).type != Operatortyp) {
            wrong_type = true;
        } else {
            UserOperator* op = static_cast<UserOperator*>(value_pointer(value));
            *priority = op->priority;
            *function = op->function;
            retain_string(op->function);
        }
    }
    if (wrong_type) {
        report_error(ip, 405, chars);
        return false;
    }
    return true;
}

int read_variable_retained(Interpreter* ip, SymbolReference r, unsigned char* out) {
    std::unique_lock<std::mutex> lock(global_assignment_mutex, std::defer_lock);
    if (!r.is_local) lock.lock();
    int type = symbol_entry(ip, r).type;
    unsigned char* value = type ? symbol_value(ip, r) : nullptr;
    if (!value) return 0;
    std::memcpy(out, value, static_cast<size_t>(type_size(type)));
    retain_value(type, out);
    return type;
}

int global_value_type(Interpreter* ip, SymbolReference r) {
    std::lock_guard<std::mutex> lock(global_assignment_mutex);
    return symbol_entry(ip, r).type;
}

void exchange_global_value(Interpreter* ip, SymbolReference r, const unsigned char* value, int size,
                           unsigned char* old_value) {
    std::lock_guard<std::mutex> lock(global_assignment_mutex);
    unsigned char* place = stack_address(ip->stacks, GLBVAL,
                                         static_cast<uint32_t>(symbol_entry(ip, r).value_offset));
    std::memcpy(old_value, place, static_cast<size_t>(size));
    std::memcpy(place, value, static_cast<size_t>(size));
}

bool bind_new_global(Interpreter* ip, SymbolReference r, int type, const unsigned char* value, bool define,
                     int* bound_type) {
    bool ok = false;
    *bound_type = 0;
    {
        std::lock_guard<std::mutex> lock(global_assignment_mutex);
        SymbolEntry& e = symbol_entry(ip, r);
        if (e.type != 0) {
            // Another thread bound it since the caller looked.
            *bound_type = e.type;
            return false;
        }
        uint32_t offset = push_raw(*ip->stacks.stack[GLBVAL], value, static_cast<uint32_t>(type_size(type)));
        ok = offset != 0;
        if (ok) {
            e.value_offset = static_cast<int32_t>(offset);
            e.type = static_cast<uint16_t>(type);
            if (define) e.protected_ = 1;
        }
    }
    if (!ok) report_error(ip, 29);
    return ok;
}

bool bind_global_value(Interpreter* ip, SymbolReference r, int type, const unsigned char* value, bool define) {
    int bound_type = 0;
    return bind_new_global(ip, r, type, value, define, &bound_type);
}

void switch_module(Interpreter* ip, int module) {
    SymbolTables& s = ip->symbols;
    if (module == s.module) return;
    if (!s.module_switch) {
        s.top_module = s.module;
        s.module_switch = 1;
    }
    s.module = module;
}

void restore_top_module(Interpreter* ip) {
    SymbolTables& s = ip->symbols;
    if (!s.module_switch) return;
    s.module = s.top_module;
    s.module_switch = 0;
}
