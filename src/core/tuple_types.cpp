#include "core/registrations.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Int2typ, Int3typ, Real2typ, Real3typ, Real4typ, Intl2typ, Intl3typ, Reall2typ, Reall3typ;

void register_tuple_types() {
    Int2typ = register_type("Int2", sizeof(Int2), nullptr, nullptr, nullptr, nullptr, false);
    Int3typ = register_type("Int3", sizeof(Int3), nullptr, nullptr, nullptr, nullptr, false);
    Real2typ = register_type("Real2", sizeof(Real2), nullptr, nullptr, nullptr, nullptr, false);
    Real3typ = register_type("Real3", sizeof(Real3), nullptr, nullptr, nullptr, nullptr, false);
    Real4typ = register_type("Real4", sizeof(Real4), nullptr, nullptr, nullptr, nullptr, false);
    Intl2typ = register_type("Intl2", sizeof(Intl2), nullptr, nullptr, nullptr, nullptr, false);
    Intl3typ = register_type("Intl3", sizeof(Intl3), nullptr, nullptr, nullptr, nullptr, false);
    Reall2typ = register_type("Reall2", sizeof(Reall2), nullptr, nullptr, nullptr, nullptr, false);
    Reall3typ = register_type("Reall3", sizeof(Reall3), nullptr, nullptr, nullptr, nullptr, false);
}
