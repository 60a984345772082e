#include "core/builtins.h"

#include <cstdlib>

#include "core/config.h"
#include "core/interpreter.h"
#include "core/typetable.h"

void allocate_parameter_slots(FunctionCaller& c) {
    c.slot_count = maxpars;
    c.buffer_size = type_table.largest_size > 0 ? type_table.largest_size : 8;
    c.raw = static_cast<ArgSlot*>(std::calloc(maxpars, sizeof(ArgSlot)));
    c.args = static_cast<ArgSlot*>(std::calloc(maxpars, sizeof(ArgSlot)));
    c.buffers = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(maxpars), c.buffer_size));
    for (int i = 0; i < maxpars; ++i) c.args[i].value = c.buffers + static_cast<size_t>(i) * c.buffer_size;
}

void free_parameter_slots(FunctionCaller& c) {
    std::free(c.raw);
    std::free(c.args);
    std::free(c.buffers);
    c.raw = c.args = nullptr;
    c.buffers = nullptr;
}
