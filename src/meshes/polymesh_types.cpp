#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Polytyp, Polysettyp;

void register_polymesh_types() {
    Polytyp = register_type("Poly", 8, nullptr, nullptr, nullptr, nullptr, false);
    Polysettyp = register_type("Polyset", 8, nullptr, nullptr, nullptr, nullptr, false);
}
