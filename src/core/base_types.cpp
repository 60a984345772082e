#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Symboltyp, Implfuntyp, Imploptyp, Booltyp, Inttyp, Realtyp;

void register_base_types() {
    Symboltyp = register_type("Symbol", 8, nullptr, nullptr, nullptr, nullptr, false);
    Implfuntyp = register_type("Implfun", 8, nullptr, nullptr, nullptr, nullptr, false);
    Imploptyp = register_type("Implop", 8, nullptr, nullptr, nullptr, nullptr, false);
    Booltyp = register_type("Bool", 1, nullptr, nullptr, nullptr, nullptr, false);
    Inttyp = register_type("Int", 4, nullptr, nullptr, nullptr, nullptr, false);
    Realtyp = register_type("Real", 8, nullptr, nullptr, nullptr, nullptr, false);
}
