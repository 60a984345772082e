#include "core/registrations.h"

void register_number_operators() {}
