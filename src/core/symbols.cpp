#include "core/symbols.h"

#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/errors.h"
#include "core/interpreter.h"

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
