/*
 * Holds the type indices that register_polymesh_types assigns Poly and Polyset.
 */
#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Polytyp, Polysettyp;
