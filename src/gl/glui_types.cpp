#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Gluityp, Gluictyp;

void register_glui_types() {
    Gluityp = register_type("Glui", 8, nullptr, nullptr, nullptr, nullptr, false);
    Gluictyp = register_type("Gluic", 8, nullptr, nullptr, nullptr, nullptr, false);
}

void register_glui_functions() {}
