#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Listtyp;

void register_list_type() {
    Listtyp = register_type("List", 8, nullptr, nullptr, nullptr, nullptr, false);
}

void register_nil_constant() {}
void register_list_functions() {}
void register_list_operators() {}
