#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Multvec2typ, Multvec3typ;

void register_multvec2_type() {
    Multvec2typ = register_type("Multvec2", 32, nullptr, nullptr, nullptr, nullptr, false);
}

void register_multvec3_type() {
    Multvec3typ = register_type("Multvec3", 64, nullptr, nullptr, nullptr, nullptr, false);
}
