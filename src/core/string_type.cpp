#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Stringtyp, Operatortyp;

void register_string_types() {
    Stringtyp = register_type("String", 8, nullptr, nullptr, nullptr, nullptr, false);
    Operatortyp = register_type("Operator", 8, nullptr, nullptr, nullptr, nullptr, false);
}

void register_string_functions() {}
void register_string_operators() {}
