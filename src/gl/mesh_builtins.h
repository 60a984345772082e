// The GL module's built-ins for the mesh drawables and model holders,
// registered in their places of the module's fixed order by
// register_gl_functions.
#pragma once

// vboteapot, vboteapotpatch, vbomesh, vbomeshadj.
void register_gl_mesh_functions();
// sizeof, isloaded, nummeshes (Meshobject), meshdrawable, and sizeof,
// diffuse, specular, ambient, shininess, texture (Drawable).
void register_gl_mesh_accessor_functions();
