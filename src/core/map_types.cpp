#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Maptyp, Diffoptyp, Diffop2typ, Diffop3typ;

void register_map_types() {
    Maptyp = register_type("Map", 8, nullptr, nullptr, nullptr, nullptr, false);
    Diffoptyp = register_type("Diffop", 68, nullptr, nullptr, nullptr, nullptr, false);
    Diffop2typ = register_type("Diffop2", 136, nullptr, nullptr, nullptr, nullptr, false);
    Diffop3typ = register_type("Diffop3", 204, nullptr, nullptr, nullptr, nullptr, false);
}
