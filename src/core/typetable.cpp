/*
 * Manages a fixed-capacity table of type records indexed from 1. Each record holds a size, handler
 * functions, a name and a linked list of conversions into that type. allocate_type_table must run
 * before register_type, which hands out consecutive indices and ends the program once capacity is
 * reached. add_conversion grows a target's list and calls dispatch_tables_changed. Retain, release
 * and copy choose among the osg reference count, a type's own functions and a plain byte copy.
 */
#include "core/typetable.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/osgref.h"

TypeTable type_table;
// Starts at 1: a zeroed remembered outcome never counts as current.
std::atomic<uint32_t> dispatch_generation{1};

void allocate_type_table(int capacity) {
    // calloc zeroes every record, including the never-used slot 0, so an unregistered record has
    // no handlers and no conversions.
    type_table.records = static_cast<TypeRecord*>(std::calloc(capacity, sizeof(TypeRecord)));
    if (!type_table.records) {
        std::printf("number of types exceeds maxtypes %d\n", capacity - 1);
        std::fflush(stdout);
        std::exit(1);
    }
    type_table.capacity = capacity;
    type_table.count = 0;
    type_table.largest_size = 0;
}

void free_type_table() {
    if (!type_table.records) return;
    for (int i = 1; i <= type_table.count; ++i) {
        ConversionNode* c = type_table.records[i].conversions;
        while (c) {
            ConversionNode* next = c->next;
            delete c;
            c = next;
        }
        std::free(type_table.records[i].name);
    }
    std::free(type_table.records);
    // Resetting to an empty TypeTable leaves records null, so a second call returns at once.
    type_table = TypeTable{};
}

int register_type(const char* name, int size, ReleaseFn release, PrintFn print, VisitFn visit,
                  CopyFn copy, bool is_osg_referenced) {
    // Index 0 is never handed out, so the first registered type gets 1.
    int index = type_table.count + 1;
    if (index >= type_table.capacity) {
        // maxtypes was raised by one at start-up; report the configured value.
        std::printf("number of types exceeds maxtypes %d\n", type_table.capacity - 1);
        std::fflush(stdout);
        std::exit(1);
    }
    type_table.count = index;
    TypeRecord& r = type_table.records[index];
    r.size = size;
    r.release = release;
    r.print = print;
    r.visit = visit;
    r.copy = copy;
    r.is_osg_referenced = is_osg_referenced ? 1 : 0;
    r.conversions = nullptr;
    r.name = strdup(name);
    if (size > type_table.largest_size) type_table.largest_size = size;
    return index;
}

void add_conversion(int target, int source, BuiltinFn convert, int conversion_class) {
    TypeRecord& r = type_table.records[target];
    // The new node goes at the head of the list, so the newest conversion comes first. For Quat,
    // the Real4 conversion is listed before the Real3 one.
    r.conversions = new ConversionNode{source, convert, conversion_class, r.conversions};
    dispatch_tables_changed();
}

void* value_pointer(const unsigned char* value) {
    void* p;
    // memcpy reads the stored pointer from value bytes that need not be aligned for a pointer.
    std::memcpy(&p, value, sizeof p);
    return p;
}

void release_handle(const TypeRecord& r, unsigned char* value) {
    if (r.is_osg_referenced) {
        osg_unref(value_pointer(value));
    } else if (r.release) {
        r.release(value);
    }
}

void retain_handle(const TypeRecord& r, unsigned char* value) {
    if (r.is_osg_referenced) {
        osg_ref(value_pointer(value));
    } else if (r.release) {
        // The count is the first int32 of the handle, and a null handle is left alone.
        void* p = value_pointer(value);
        // Handles can be shared between interpreter threads: count atomically.
        if (p) std::atomic_ref<int32_t>(*static_cast<int32_t*>(p)).fetch_add(1);
    }
}

void copy_typed_value(int type, unsigned char* result, unsigned char* value, int depth, int phase,
                      Interpreter* ip) {
    TypeRecord& r = type_table.records[type];
    if (r.copy) {
        r.copy(result, value, depth, phase, ip);
    } else if (phase == 0) {
        retain_value(type, value);
        std::memcpy(result, value, r.size);
    }
}

void list_types() {
    for (int i = 1; i <= type_table.count; ++i) {
        TypeRecord& r = type_table.records[i];
        // The name is cut or padded to 12 characters, and '*' marks a type with a release
        // function. Each conversion prints its source index, followed by ".class" when the class
        // is nonzero or by two blanks otherwise.
        std::printf("%3d %12.12s%c %3d ", i, r.name, r.release ? '*' : ' ', r.size);
        if (r.conversions) {
            std::printf(" C");
            for (ConversionNode* c = r.conversions; c; c = c->next) {
                std::printf(" %2d", c->source);
                if (c->conversion_class != 0)
                    std::printf(".%d", c->conversion_class);
                else
                    std::printf("  ");
            }
        }
        std::printf("\n");
    }
}
