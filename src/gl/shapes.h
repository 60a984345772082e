// The simple shapes: quad, plane, point set, cube, skybox, sphere and
// torus. Each one's vertex arrays are built in CPU memory by a function of
// its own (testable without GL); the classes upload them into one vertex
// array on the GL thread.
#pragma once
#include <cstdint>
#include <vector>

#include "gl/drawable.h"

// Makes a buffer of `data` for the bound vertex array at attribute
// `location`, `size` floats a vertex, enabled; returns its name.
unsigned array_buffer(unsigned location, const std::vector<float>& data, int size);

// The CPU arrays of a shape: positions (3 floats a vertex), normals (3),
// texture coordinates (2) and indices; an empty array has no buffer.
struct ShapeArrays {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    std::vector<uint32_t> indices;
};

ShapeArrays quad_arrays();
ShapeArrays plane_arrays(float xsize, float zsize, int32_t xdivs, int32_t zdivs);
ShapeArrays cube_arrays();
ShapeArrays skybox_arrays();
ShapeArrays sphere_arrays(float radius, int32_t slices, int32_t stacks);
ShapeArrays torus_arrays(float outer, float inner, int32_t sides, int32_t rings);

// Whether shape arguments lie within what the shapes can be built from
// (counts at least their minimum, every array size within int32).
bool plane_arguments_ok(int64_t xdivs, int64_t zdivs);
bool sphere_arguments_ok(int64_t slices, int64_t stacks);
bool torus_arguments_ok(int64_t sides, int64_t rings);
bool points_arguments_ok(int64_t count, int64_t components);

// ---- the drawables (constructed on the GL thread with a current context) ----

class VBOQuad : public Drawable {
public:
    VBOQuad();
    void render() override;
    uint32_t vao = 0;
};

class VBOPlane : public Drawable {
public:
    VBOPlane(float xsize, float zsize, int32_t xdivs, int32_t zdivs);
    void render() override;
    uint32_t vao = 0;
    int32_t faces = 0;
};

class VBOPoints : public Drawable {
public:
    VBOPoints(const float* data, int32_t count, int32_t components);
    void render() override;
    uint32_t vao = 0;
    int32_t components = 0;
    int32_t count = 0;
};

class VBOCube : public Drawable {
public:
    VBOCube();
    void render() override;
    uint32_t vao = 0;
};

class VBOSkybox : public Drawable {
public:
    VBOSkybox();
    void render() override;
    uint32_t vao = 0;
};

class VBOSphere : public Drawable {
public:
    VBOSphere(float radius, int32_t slices, int32_t stacks);
    void render() override;
    uint32_t vao = 0;
    int32_t nVerts = 0;
    int32_t elements = 0;
    float radius = 0;
    int32_t slices = 0;
    int32_t stacks = 0;
};

class VBOTorus : public Drawable {
public:
    VBOTorus(float outer, float inner, int32_t sides, int32_t rings);
    void render() override;
    uint32_t vao = 0;
    int32_t faces = 0;
    int32_t rings = 0;
    int32_t sides = 0;
};

// Uploads `a` into a new vertex array (attributes 0, 1, 2 and the index
// buffer for the non-empty arrays) and returns its name; the vertex array
// is unbound afterwards (GL thread). Meshes use it too.
uint32_t upload_shape(const ShapeArrays& a);
