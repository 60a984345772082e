#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Line2typ, Transform2typ, Ctransform2typ, Dtransform2typ;

void register_line2_types() {
    Line2typ = register_type("Line2", 80, nullptr, nullptr, nullptr, nullptr, false);
    Transform2typ = register_type("Transform2", 80, nullptr, nullptr, nullptr, nullptr, false);
    Ctransform2typ = register_type("Ctransform2", 224, nullptr, nullptr, nullptr, nullptr, false);
    Dtransform2typ = register_type("Dtransform2", 152, nullptr, nullptr, nullptr, nullptr, false);
}
