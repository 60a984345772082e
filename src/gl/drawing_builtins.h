// The GL module's built-ins for shapes, GLSL programs and uniforms,
// textures and glperspective, registered in their places of the module's
// fixed order by register_gl_functions.
#pragma once
#include "geometry/transform_values.h"

// vbotorus, vboplane, vbocube, vboskybox, vbosphere.
void register_gl_shape_functions();
// vboquad.
void register_gl_quad_function();
// vbopoints.
void register_gl_points_function();
// glslprogram through glperspective (the program, uniform and texture rows).
void register_gl_program_texture_functions();
// texparameters.
void register_gl_texparameters_function();

// The perspective projection of glperspective, computed in single precision.
Transform gl_perspective(double fovy, double aspect, double near, double far);
