#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "geometry/transform1.h"

int Transform1typ;

// A plain value of two doubles, without conversions into or out of it.
void register_transform1_type() {
    Transform1typ = register_type("Transform1", sizeof(Transform1), nullptr, print_transform1, nullptr, nullptr, false);
}
