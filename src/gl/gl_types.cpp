#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int FrameBuffertyp, Windowtyp, Drawabletyp, Glslprogramtyp, Meshobjecttyp;

void register_gl_types() {
    FrameBuffertyp = register_type("FrameBuffer", 8, nullptr, nullptr, nullptr, nullptr, false);
    Windowtyp = register_type("Window", 8, nullptr, nullptr, nullptr, nullptr, false);
    Drawabletyp = register_type("Drawable", 8, nullptr, nullptr, nullptr, nullptr, false);
    Glslprogramtyp = register_type("Glslprogram", 8, nullptr, nullptr, nullptr, nullptr, false);
    Meshobjecttyp = register_type("Meshobject", 8, nullptr, nullptr, nullptr, nullptr, false);
}

void register_gl_functions() {}
