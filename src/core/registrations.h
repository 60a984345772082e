// The registration functions that start-up calls in its fixed order: the
// types of each module, then the built-in tables.
#pragma once

void register_base_types();
void register_string_types();
void register_map_types();
void register_list_type();
void register_complex_types();
void register_quat_types();
void register_oct_type();
void register_tuple_types();
void register_transform1_type();
void register_line2_types();
void register_transform_types();
void register_solid_type();
void register_polymesh_types();
void register_multvec2_type();
void register_multvec3_type();

// Built-in tables, in the order start-up registers them.
void register_string_functions();
void register_string_operators();
void register_nil_constant();
void register_list_functions();
void register_list_operators();
void register_number_operators();
void register_core_constants();
void register_core_operators();
void register_core_commands();

// Modules that bring their own types and functions (GL, scene export, panels).
void register_gl_types();
void register_gl_functions();
void register_osg_types();
void register_osg_functions();
void register_glui_types();
void register_glui_functions();
