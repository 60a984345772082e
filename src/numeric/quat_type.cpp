#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/numeric_values.h"

int Quattyp, DualQuattyp;

void register_quat_types() {
    Quattyp = register_type("Quat", sizeof(Quat), nullptr, nullptr, nullptr, nullptr, false);
    DualQuattyp = register_type("DualQuat", sizeof(DualQuat), nullptr, nullptr, nullptr, nullptr, false);
}
