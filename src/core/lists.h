// Lists: shared, reference-counted chains of cells holding typed values of
// any type. A List value is a pointer to its first cell, null for `nil`.
// Several operators change a chain in place, so every holder sees it.
//
// The copy memo: while one `&` or `&&` runs, maps every object already copied
// to its copy, so shared parts stay shared (and cycles end) in the copy.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/zqtypes.h"

struct Overload;

struct ListCell {
    int32_t refcount;      // held by List values and by the previous cell's next
    int32_t is_reference;  // set by setref: `&&` redirects instead of copying
    int32_t element_type;
    unsigned char element[8];  // the value (types up to 8 bytes) or a pointer to a copy
    ListCell* next;
};

// The bytes of a cell's element (inside the cell, or its separate copy).
unsigned char* cell_element(ListCell* c);

// A new cell: refcount 1, not a reference; the value's bytes are copied
// (into a separate block for types above 8 bytes); the element's and next's
// references pass into the cell. Without memory: error 241 and null (the
// element and next are then released).
ListCell* new_list_cell(int element_type, const unsigned char* value, ListCell* next,
                        Interpreter* ip);

inline ListCell* list_value(const unsigned char* slot) {
    ListCell* c;
    std::memcpy(&c, slot, sizeof c);
    return c;
}
void retain_cell(ListCell* c);
// Drops one reference of the cell; cells reaching 0 release their element and
// pass the drop on to their next cell (iteratively, so long chains are safe).
void release_cell(ListCell* c);
// Number of cells of a chain; a cyclic chain counts each cell once.
int32_t list_length(const ListCell* c);
// Pushes a List value (its reference moves to the stack).
void push_list(Interpreter* ip, ListCell* c);

// The type record's functions.
void release_list(unsigned char* value);
void print_list(unsigned char* value);
void visit_list_value(unsigned char* value, MapVisitor* visitor, Interpreter* ip);
void copy_list_value(unsigned char* result, unsigned char* value, int depth, int phase,
                     Interpreter* ip);

// The two phases of copying a List.
ListCell* copy_list(ListCell* c, int depth, Interpreter* ip);
void relink_list_copy(ListCell* c, Interpreter* ip);

// ---- copy memo -------------------------------------------------------------
// The memo belongs to the calling thread (each interpreter has a thread of
// its own), so copies on different threads never meet. memo_put and
// memo_mark_relinked return false when there is no memory for the entry;
// the caller then reports 154 and stops copying.
bool memo_put(const void* key, void* copy, bool relinked);
void* memo_get(const void* key);
bool memo_mark_relinked(const void* key);
bool memo_is_relinked(const void* key);
// Empties the memo (the end of one `&` or `&&`).
void memo_clear();

// ---- the bracket form --------------------------------------------------------
// Handler of the unregistered List constructor: a List of all its arguments
// in order, each value's type kept.
void build_list(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                MapVisitor* visitor, Interpreter* ip);
// The Overload that an `Implfun` value of the List constructor points at
// (any number of untyped arguments, result List, never lifted).
Overload* list_constructor();

// Registration (called by start-up in its fixed order).
void register_list_type();
void register_nil_constant();
void register_list_functions();
void register_list_operators();
