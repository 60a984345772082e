#include "core/registrations.h"

void register_core_constants() {}
void register_core_operators() {}
void register_core_commands() {}
