#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/numeric_values.h"

int Complextyp, Dualtyp;

void register_complex_types() {
    Complextyp = register_type("Complex", sizeof(Complex), nullptr, nullptr, nullptr, nullptr, false);
    Dualtyp = register_type("Dual", sizeof(Dual), nullptr, nullptr, nullptr, nullptr, false);
}
