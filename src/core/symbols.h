// Symbol tables: open-addressing hash tables of names. Each interpreter has a
// local table for the locals of its calls (the main interpreter's also holds
// every built-in name at depth 1); one process-wide table holds the globals.
#pragma once
#include <cstdint>

struct Interpreter;

struct SymbolEntry {
    int32_t value_offset;  // in idval (locals) or glbval (globals); 0 before a value
    uint16_t type;         // 0: the name exists without a value
    unsigned char protected_;
    int32_t name_offset;   // in idtxt or glbtxt; 0 marks a free slot
};

struct SymbolReference {
    int32_t slot;
    unsigned char is_local;
    unsigned char in_main_table;
    unsigned char protected_;
    unsigned char pad;
};
static_assert(sizeof(SymbolReference) == 8);

struct SymbolTable {
    SymbolEntry* entries = nullptr;
    uint32_t size = 0;
    uint32_t mask = 0;
    uint32_t probe_mask = 0;
};

struct SymbolTables {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;
    SymbolTable local;
    SymbolTable* global = nullptr;  // the process-wide table
    char current_name[2 + 2 + 128 + 1] = {};
};

void allocate_symbol_tables(SymbolTables& t);
void free_symbol_tables(SymbolTables& t);
