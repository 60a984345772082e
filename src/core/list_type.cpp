#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Listtyp;

void register_list_type() {
    Listtyp = register_type("List", 8, nullptr, nullptr, nullptr, nullptr, false);
}
