#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Transform1typ;

void register_transform1_type() {
    Transform1typ = register_type("Transform1", 16, nullptr, nullptr, nullptr, nullptr, false);
}
