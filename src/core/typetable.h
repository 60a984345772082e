// The type table: every language type is a small index handed out in
// registration order from 1; its record says how big a value is and how to
// release, print, visit, copy and convert it.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/zqtypes.h"

struct ConversionNode {
    int source;
    BuiltinFn convert;
    int conversion_class;
    ConversionNode* next;
};

struct TypeRecord {
    int size;
    ReleaseFn release;
    PrintFn print;
    VisitFn visit;
    CopyFn copy;
    unsigned char is_osg_referenced;
    ConversionNode* conversions;  // conversions INTO this type, newest first
    char* name;
};

struct TypeTable {
    TypeRecord* records = nullptr;
    int capacity = 0;  // maxtypes + 1 after start-up raised maxtypes
    int count = 0;
    int largest_size = 0;
};

extern TypeTable type_table;

// Allocates the zero-filled table for capacity records (index 0 stays unused).
void allocate_type_table(int capacity);
// Frees the table (tests only; the program never frees it).
void free_type_table();

int register_type(const char* name, int size, ReleaseFn release, PrintFn print, VisitFn visit,
                  CopyFn copy, bool is_osg_referenced);
void add_conversion(int target, int source, BuiltinFn convert, int conversion_class);

inline TypeRecord& type_record(int type) { return type_table.records[type]; }
inline int type_size(int type) { return type_table.records[type].size; }

// Reference-count helpers for handle values; no-ops for plain values.
// Inline because every operand that is copied or dropped passes here and
// most values (Bool, Int, Real, ...) hold no reference: for them the test of
// the record is all the work.
void release_handle(const TypeRecord& r, unsigned char* value);
void retain_handle(const TypeRecord& r, unsigned char* value);
inline bool holds_reference(const TypeRecord& r) { return r.is_osg_referenced || r.release; }
inline void release_value(int type, unsigned char* value) {
    if (type <= 0 || type > type_table.count) return;
    const TypeRecord& r = type_table.records[type];
    if (holds_reference(r)) release_handle(r, value);
}
inline void retain_value(int type, unsigned char* value) {
    if (type <= 0 || type > type_table.count) return;
    const TypeRecord& r = type_table.records[type];
    if (holds_reference(r)) retain_handle(r, value);
}
void copy_typed_value(int type, unsigned char* result, unsigned char* value, int depth, int phase,
                      Interpreter* ip);
// The handle pointer stored (unaligned) in a value slot.
void* value_pointer(const unsigned char* value);
// Counts the changes of the tables that decide which overload a call takes
// (new overloads, new conversions). A remembered outcome of an overload walk
// holds only while the count it was made under is the current one.
extern std::atomic<uint32_t> dispatch_generation;
inline uint32_t current_dispatch_generation() { return dispatch_generation.load(std::memory_order_relaxed); }
inline void dispatch_tables_changed() { dispatch_generation.fetch_add(1, std::memory_order_relaxed); }

// Prints the type list of the 'types' command.
void list_types();
