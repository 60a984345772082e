// The cell-mesh built-ins, registered by register_gl_functions in their
// place among the GL module's rows.
#pragma once

void register_gl_cell_mesh_functions();
