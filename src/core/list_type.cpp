// The List type: cells, the type record's functions, the copy memo of `&`
// and `&&`, the List operators and built-ins, and the bracket form.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Listtyp;

// ---- cells -----------------------------------------------------------------------

namespace {

bool stored_apart(int type) { return type_size(type) > 8; }

void set_cell_pointer(ListCell* c, void* p) { std::memcpy(c->element, &p, sizeof p); }

void write_list(unsigned char* slot, ListCell* c) { std::memcpy(slot, &c, sizeof c); }

// Stores the value bytes as the cell's element (a separate block for types
// above 8 bytes). False without memory.
bool store_element(ListCell* c, int type, const unsigned char* value) {
    c->element_type = type;
    if (stored_apart(type)) {
        void* block = std::malloc(static_cast<size_t>(type_size(type)));
        if (!block) return false;
        std::memcpy(block, value, static_cast<size_t>(type_size(type)));
        set_cell_pointer(c, block);
    } else {
        std::memset(c->element, 0, sizeof c->element);
        std::memcpy(c->element, value, static_cast<size_t>(type_size(type)));
    }
    return true;
}

// Releases the cell's element and frees its separate block.
void drop_element(ListCell* c) {
    unsigned char* e = cell_element(c);
    release_value(c->element_type, e);
    if (stored_apart(c->element_type)) std::free(e);
    std::memset(c->element, 0, sizeof c->element);
}

ListCell* last_cell(ListCell* c) {
    while (c && c->next) c = c->next;
    return c;
}

}  // namespace

unsigned char* cell_element(ListCell* c) {
    if (stored_apart(c->element_type)) return static_cast<unsigned char*>(value_pointer(c->element));
    return c->element;
}

ListCell* new_list_cell(int element_type, const unsigned char* value, ListCell* next, Interpreter* ip) {
    ListCell* c = static_cast<ListCell*>(std::calloc(1, sizeof(ListCell)));
    if (!c || !store_element(c, element_type, value)) {
        std::free(c);
        release_value(element_type, const_cast<unsigned char*>(value));
        release_cell(next);
        if (ip) report_error(ip, 241);
        return nullptr;
    }
    c->refcount = 1;
    c->is_reference = 0;
    c->next = next;
    return c;
}

void retain_cell(ListCell* c) {
    if (c) std::atomic_ref<int32_t>(c->refcount).fetch_add(1);
}

void release_cell(ListCell* c) {
    // Iterative along the chain, so a long list does not recurse per cell.
    while (c) {
        if (std::atomic_ref<int32_t>(c->refcount).fetch_sub(1) != 1) return;
        drop_element(c);
        ListCell* next = c->next;
        std::free(c);
        c = next;
    }
}

int32_t list_length(const ListCell* c) {
    int32_t n = 0;
    for (; c; c = c->next) ++n;
    return n;
}

void push_list(Interpreter* ip, ListCell* c) { push_value(ip, Listtyp, &c); }

// ---- the type record ---------------------------------------------------------------

void release_list(unsigned char* value) { release_cell(list_value(value)); }

void print_list(unsigned char* value) { std::fputs(list_value(value) ? "list\n" : "nil\n", stdout); }

void visit_list_value(unsigned char* value, MapVisitor* visitor, Interpreter* ip) {
    // lput can make a list hold itself; nesting is followed only this deep so
    // that such a list is visited once instead of recursing without end.
    constexpr int kMaxNesting = 64;
    thread_local int nesting = 0;
    if (nesting >= kMaxNesting) return;
    ++nesting;
    for (ListCell* c = list_value(value); c; c = c->next) {
        // A Solid refreshes its own Maps when it is rendered.
        if (c->element_type == Solidtyp) continue;
        VisitFn visit = type_record(c->element_type).visit;
        if (visit) visit(cell_element(c), visitor, ip);
    }
    --nesting;
}

void copy_list_value(unsigned char* result, unsigned char* value, int depth, int phase, Interpreter* ip) {
    // A deep copy descends once per level of nested Lists; past this depth it
    // refuses (228) and shares the rest instead of running out of stack.
    constexpr int kMaxNesting = 10000;
    thread_local int nesting = 0;
    if (nesting >= kMaxNesting) {
        if (phase == 0) {
            if (ip && !ip->driver.error) report_error(ip, 228);
            std::memcpy(result, value, 8);
            retain_value(Listtyp, result);
        }
        return;  // nothing below this depth was copied, so nothing to relink
    }
    ++nesting;
    if (phase == 0)
        write_list(result, copy_list(list_value(value), depth, ip));
    else
        relink_list_copy(list_value(result), ip);
    --nesting;
}

// ---- copy memo -----------------------------------------------------------------------

namespace {

struct MemoEntry {
    void* copy;
    bool relinked;
};

// Lives only while one `&` or `&&` runs on this thread; work threads copy at
// the same time, each with its own table.
std::map<const void*, MemoEntry>& memo() {
    thread_local std::map<const void*, MemoEntry> table;
    return table;
}

}  // namespace

bool memo_put(const void* key, void* copy, bool relinked) {
    try {
        memo()[key] = MemoEntry{copy, relinked};
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void* memo_get(const void* key) {
    auto it = memo().find(key);
    return it == memo().end() ? nullptr : it->second.copy;
}

bool memo_mark_relinked(const void* key) {
    auto it = memo().find(key);
    if (it != memo().end()) {
        it->second.relinked = true;
        return true;
    }
    return memo_put(key, nullptr, true);
}

bool memo_is_relinked(const void* key) {
    auto it = memo().find(key);
    return it != memo().end() && it->second.relinked;
}

void memo_clear() { memo().clear(); }

// ---- copying -----------------------------------------------------------------------------

namespace {
bool out_of_memory(Interpreter* ip) { return ip->driver.error == 154 || ip->driver.error == 241; }
}  // namespace

ListCell* copy_list(ListCell* c, int depth, Interpreter* ip) {
    ListCell* first = nullptr;
    ListCell** link = &first;  // where the next copy is hooked in
    for (; c; c = c->next) {
        // A cell copied before by this `&` or `&&`: share that copy, so
        // shared tails stay shared and a cycle closes on itself.
        if (ListCell* done = static_cast<ListCell*>(memo_get(c))) {
            retain_cell(done);
            *link = done;
            return first;
        }
        ListCell* copy = static_cast<ListCell*>(std::calloc(1, sizeof(ListCell)));
        unsigned char* block = nullptr;
        if (copy && stored_apart(c->element_type)) {
            block = static_cast<unsigned char*>(std::calloc(1, static_cast<size_t>(type_size(c->element_type))));
            if (!block) {
                std::free(copy);
                copy = nullptr;
            }
        }
        if (!copy) {
            if (ip) report_error(ip, 241);
            return first;
        }
        copy->refcount = 1;
        copy->is_reference = c->is_reference;
        copy->element_type = c->element_type;
        if (block) set_cell_pointer(copy, block);
        if (!memo_put(c, copy, false)) {
            // Nothing refers to this cell yet: free it, keep what is linked.
            std::free(block);
            std::free(copy);
            if (ip) report_error(ip, 154);
            return first;
        }
        unsigned char* from = cell_element(c);
        unsigned char* to = cell_element(copy);
        CopyFn copy_fn = type_record(c->element_type).copy;
        if (depth == 1 && !c->is_reference && copy_fn) {
            copy_fn(to, from, 1, 0, ip);
        } else {
            std::memcpy(to, from, static_cast<size_t>(type_size(c->element_type)));
            retain_value(c->element_type, to);
        }
        *link = copy;
        link = &copy->next;
        if (ip && out_of_memory(ip)) return first;
    }
    return first;
}

void relink_list_copy(ListCell* c, Interpreter* ip) {
    for (; c && !memo_is_relinked(c); c = c->next) {
        if (!memo_mark_relinked(c)) {
            // Without the mark a cycle would be walked for ever.
            if (ip && !ip->driver.error) report_error(ip, 154);
            return;
        }
        unsigned char* e = cell_element(c);
        if (c->is_reference) {
            // A reference whose target was copied by the same `&&` now points
            // at that copy. Any other reference still holds the original,
            // which belongs to no copy and is left alone.
            if (c->element_type == Listtyp) {
                ListCell* target = list_value(e);
                if (ListCell* copy = target ? static_cast<ListCell*>(memo_get(target)) : nullptr) {
                    retain_cell(copy);
                    release_cell(target);
                    write_list(e, copy);
                }
            }
            continue;
        }
        CopyFn copy_fn = type_record(c->element_type).copy;
        if (copy_fn) copy_fn(e, e, 1, 1, ip);
    }
}

// ---- the bracket form ------------------------------------------------------------------

void build_list(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* list = nullptr;
    for (int k = argc - 1; k >= 0; --k) {
        list = new_list_cell(args[k].type, args[k].value, list, ip);
        if (!list) {
            // The cell released its element and the cells after it; the
            // arguments before it are still ours.
            for (int j = 0; j < k; ++j) release_value(args[j].type, args[j].value);
            return;
        }
    }
    push_list(ip, list);
}

Overload* list_constructor() {
    static Overload* constructor =
        new_overload(Listtyp, 0, -1, nullptr, build_list, nullptr, TAG_NO_LIFT);
    return constructor;
}

// ---- registration ------------------------------------------------------------------------

void register_list_type() {
    Listtyp = register_type("List", 8, release_list, print_list, visit_list_value, copy_list_value, false);
}

void register_nil_constant() {
    ListCell* nil = nullptr;
    register_constant("nil", Listtyp, &nil);
    list_constructor();
}

namespace {

// Handlers called directly own their arguments and release them.

void release_arg(ArgSlot& a) { release_value(a.type, a.value); }

// Pushes the element's value with its own type, one reference added.
void push_element(Interpreter* ip, ListCell* c) {
    unsigned char* e = cell_element(c);
    retain_value(c->element_type, e);
    push_value(ip, c->element_type, e);
}

void cons_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* c = new_list_cell(args[0].type, args[0].value, list_value(args[1].value), ip);
    if (c) push_list(ip, c);
}

void head_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* l = list_value(args[0].value);
    if (!l) {
        report_error(ip, 242);
        return;
    }
    push_element(ip, l);
    release_cell(l);
}

void tail_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* l = list_value(args[0].value);
    if (!l) {
        report_error(ip, 242);
        return;
    }
    ListCell* rest = l->next;
    retain_cell(rest);
    release_cell(l);
    push_list(ip, rest);
}

void length_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* l = list_value(args[0].value);
    int32_t n = list_length(l);
    release_cell(l);
    push_value(ip, Inttyp, &n);
}

void lput_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* l = list_value(args[0].value);
    if (!l) {
        release_arg(args[1]);
        report_error(ip, 242);
        return;
    }
    // Make room for the new value first, so a failure leaves the old one.
    unsigned char* block = nullptr;
    if (stored_apart(args[1].type)) {
        block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(type_size(args[1].type))));
        if (!block) {
            release_arg(args[1]);
            release_cell(l);
            report_error(ip, 241);
            return;
        }
    }
    drop_element(l);
    l->element_type = args[1].type;
    if (block) {
        std::memcpy(block, args[1].value, static_cast<size_t>(type_size(args[1].type)));
        set_cell_pointer(l, block);
    } else {
        std::memcpy(l->element, args[1].value, static_cast<size_t>(type_size(args[1].type)));
    }
    push_list(ip, l);
}

void setref_fn(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* l = list_value(args[0].value);
    if (!l) {
        report_error(ip, 242);
        return;
    }
    l->is_reference = argc > 1 ? (read_bool(args[1].value) != 0) : 1;
    push_list(ip, l);
}

// l ' i: element i (from 0) with its own type.
void list_element_op(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* l = list_value(args[0].value);
    int32_t i = read_int(args[1].value);
    if (i < 0) {
        release_cell(l);
        report_error(ip, 225);
        return;
    }
    ListCell* c = l;
    for (int32_t k = 0; c && k < i; ++k) c = c->next;
    if (!c) {
        release_cell(l);
        report_error(ip, 242);
        return;
    }
    push_element(ip, c);
    release_cell(l);
}

// l @ i: the tail from element i on, sharing its cells.
void list_tail_op(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* l = list_value(args[0].value);
    int32_t i = read_int(args[1].value);
    if (i < 0) {
        release_cell(l);
        report_error(ip, 225);
        return;
    }
    ListCell* c = l;
    for (int32_t k = 0; c && k < i; ++k) c = c->next;
    retain_cell(c);
    release_cell(l);
    push_list(ip, c);
}

// l > n: detaches the n cells after the first one and returns them.
void list_detach_op(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* l = list_value(args[0].value);
    int32_t n = read_int(args[1].value);
    if (n <= 0) {
        release_cell(l);
        push_list(ip, nullptr);
        return;
    }
    if (!l || !l->next) {
        push_list(ip, l);
        return;
    }
    ListCell* first = l->next;  // first->reference held by l->next becomes the result's
    ListCell* last = first;
    for (int32_t k = 1; k < n && last->next; ++k) last = last->next;
    l->next = last->next;  // takes over last's reference to the rest
    last->next = nullptr;
    release_cell(l);
    push_list(ip, first);
}

// Whether the two chains share a cell. Chains that meet run on together to
// one end, so comparing their last cells answers it.
bool chains_meet(ListCell* a, ListCell* b) { return a && b && last_cell(a) == last_cell(b); }

// a # b: b appended after the last cell of a; a is returned.
void list_append_op(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* a = list_value(args[0].value);
    ListCell* b = list_value(args[1].value);
    if (!a) {
        push_list(ip, b);
        return;
    }
    if (chains_meet(a, b)) {
        // The join would make the chain run into itself forever.
        release_cell(a);
        release_cell(b);
        report_error(ip, 228);
        return;
    }
    if (b) last_cell(a)->next = b;  // b's reference moves into the chain
    push_list(ip, a);
}

// a < b: b inserted between the first and the second cell of a.
void list_insert_op(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ListCell* a = list_value(args[0].value);
    ListCell* b = list_value(args[1].value);
    if (!a) {
        push_list(ip, b);
        return;
    }
    if (!b) {
        push_list(ip, a);
        return;
    }
    if (chains_meet(a, b)) {
        release_cell(a);
        release_cell(b);
        report_error(ip, 228);
        return;
    }
    ListCell* second = a->next;
    a->next = b;
    last_cell(b)->next = second;
    push_list(ip, a);
}

}  // namespace

void register_list_functions() {
    const int16_t any_list[] = {-1, static_cast<int16_t>(Listtyp), 0};
    const int16_t list[] = {static_cast<int16_t>(Listtyp), 0};
    const int16_t list_any[] = {static_cast<int16_t>(Listtyp), -1, 0};
    const int16_t list_bool[] = {static_cast<int16_t>(Listtyp), static_cast<int16_t>(Booltyp), 0};
    define_function("cons", Listtyp, 2, 2, any_list, cons_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("head", Inttyp, 1, 1, list, head_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("tail", Listtyp, 1, 1, list, tail_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("length", Inttyp, 1, 1, list, length_fn, nullptr, TAG_NO_LIFT, TAG_END);
    // mlength (List) -> Map comes here with the Map engine.
    define_function("lput", Listtyp, 2, 2, list_any, lput_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("setref", Listtyp, 1, 2, list_bool, setref_fn, nullptr, TAG_NO_LIFT, TAG_END);
    // mapl (List) -> Map comes here with the Map engine.
}

void register_list_operators() {
    const int16_t list_int[] = {static_cast<int16_t>(Listtyp), static_cast<int16_t>(Inttyp), 0};
    const int16_t list_list[] = {static_cast<int16_t>(Listtyp), static_cast<int16_t>(Listtyp), 0};
    define_operator(false, "'", 160, Inttyp, list_int, list_element_op, nullptr, TAG_NO_LIFT, TAG_END);
    define_operator(false, "@", 160, Listtyp, list_int, list_tail_op, nullptr, TAG_NO_LIFT, TAG_END);
    define_operator(false, ">", 50, Listtyp, list_int, list_detach_op, nullptr, TAG_NO_LIFT, TAG_END);
    define_operator(false, "#", 160, Listtyp, list_list, list_append_op, nullptr, TAG_NO_LIFT, TAG_END);
    define_operator(false, "<", 50, Listtyp, list_list, list_insert_op, nullptr, TAG_NO_LIFT, TAG_END);
    // ' (List, Map) -> Map, the lazy element selection, comes here with the
    // Map engine.
}
