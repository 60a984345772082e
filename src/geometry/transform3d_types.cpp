#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Plane3typ, Transformtyp, Ctransformtyp, Dtransformtyp;

void register_transform_types() {
    Plane3typ = register_type("Plane3", 40, nullptr, nullptr, nullptr, nullptr, false);
    Transformtyp = register_type("Transform", 136, nullptr, nullptr, nullptr, nullptr, false);
    Ctransformtyp = register_type("Ctransform", 392, nullptr, nullptr, nullptr, nullptr, false);
    Dtransformtyp = register_type("Dtransform", 264, nullptr, nullptr, nullptr, nullptr, false);
}
