// The Utah teapot on the CPU: the tessellated mesh (positions, normals,
// texture coordinates, triangle indices, with a matrix applied to the lid)
// and the raw control points of the 32 patch copies for tessellation shaders.
#pragma once
#include <cstdint>
#include <vector>

struct TeapotMesh {
    std::vector<float> positions;  // 3 per vertex
    std::vector<float> normals;    // 3 per vertex
    std::vector<float> texcoords;  // 2 per vertex
    std::vector<uint32_t> indices; // 6 per grid cell
    int32_t faces = 0;             // 32 grid^2
};

// The largest grid whose index count (192 grid^2) still fits an int32.
constexpr int32_t kTeapotMaxGrid = 3344;

// The teapot of `grid` cells per patch side (1 to kTeapotMaxGrid) with the
// lid's vertices moved by the column-major matrix `lid` (normals kept).
TeapotMesh build_teapot(int32_t grid, const float lid[16]);
// The 16 mirrored control points of each of the 32 patch copies: 512 x 3 floats.
std::vector<float> build_teapot_patches();
