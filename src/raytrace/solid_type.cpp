#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Solidtyp;

void register_solid_type() {
    Solidtyp = register_type("Solid", 8, nullptr, nullptr, nullptr, nullptr, false);
}
