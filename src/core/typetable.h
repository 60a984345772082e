// The type table: every language type is a small index handed out in
// registration order from 1; its record says how big a value is and how to
// release, print, visit, copy and convert it.
#pragma once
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
void release_value(int type, unsigned char* value);
void retain_value(int type, unsigned char* value);
void copy_typed_value(int type, unsigned char* result, unsigned char* value, int depth, int phase,
                      Interpreter* ip);
// The handle pointer stored (unaligned) in a value slot.
void* value_pointer(const unsigned char* value);
// Prints the type list of the 'types' command.
void list_types();
