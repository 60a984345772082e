#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Octtyp;

void register_oct_type() {
    Octtyp = register_type("Oct", 72, nullptr, nullptr, nullptr, nullptr, false);
}
