/*
 * Builds the teapot from cubic Bézier patch tables. The ten table patches become 32 through
 * mirrored copies. build_teapot samples each copy on a (grid+1) by (grid+1) lattice. For each
 * point it appends the position, a unit normal from the cross product of the two partial
 * derivatives, and texture coordinates, and it adds two triangles per cell. It then moves the
 * lid's vertices by the lid matrix. build_teapot_patches returns each copy's 16 control points,
 * mirrored but not sampled and with no lid matrix. Both walk the copies through copies_of and
 * copy_of, so their patch order matches.
 */
#include "meshes/teapot.h"

#include <cmath>

#include "meshes/teapot_data.h"

namespace {

// Describes one mirrored copy: mirror multiplies each coordinate. In every table entry, exactly
// one of reversed and negated is set.
struct Copy {
    float mirror[3];
    bool reversed;  // control points reversed along each row (mesh order)
    bool negated;   // normal negated
};

// Patches 0 to 5 get all four copies, the handle and spout the first and third.
constexpr Copy kCopies[4] = {
    {{1, 1, 1}, false, true},
    {{-1, 1, 1}, true, false},
    {{1, -1, 1}, true, false},
    {{-1, -1, 1}, false, true},
};

int copies_of(int patch) { return patch <= 5 ? 4 : 2; }
// For patches 6 to 9, c is 0 or 1 and selects entries 0 and 2: the original and the copy mirrored
// in y.
const Copy& copy_of(int patch, int c) { return patch <= 5 ? kCopies[c] : kCopies[2 * c]; }

// Q[k][l] of a patch in table order or reversed along l.
void control_points(int patch, bool reversed, float q[4][4][3]) {
    for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) {
            // Row k of a patch is table entries 4k to 4k+3. When reversed, the row is read from
            // the end, so l = 0 takes entry 4k+3.
            const float* p = kTeapotPoints[kTeapotPatches[patch][4 * k + (reversed ? 3 - l : l)]];
            for (int d = 0; d < 3; ++d) q[k][l][d] = p[d];
        }
}

void normalise(float v[3]) {
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero-length vector is left as it is.
    if (len > 0)
        for (int d = 0; d < 3; ++d) v[d] /= len;
}

}  // namespace

TeapotMesh build_teapot(int32_t grid, const float lid[16]) {
    TeapotMesh mesh;
    const int g = grid;
    const size_t side = static_cast<size_t>(g) + 1;
    // Each of the 32 copies gives g*g cells of two triangles. For g = 4 that is 512 faces, 3072
    // indices and 800 vertices.
    mesh.faces = 32 * g * g;
    mesh.positions.reserve(32 * side * side * 3);
    mesh.normals.reserve(32 * side * side * 3);
    mesh.texcoords.reserve(32 * side * side * 2);
    mesh.indices.reserve(static_cast<size_t>(6) * mesh.faces);

    // The basis and its derivative at every parameter value, shared by all copies.
    std::vector<float> b(4 * side), db(4 * side);
    const float step = 1.0f / static_cast<float>(g);
    for (size_t i = 0; i < side; ++i) {
        float t = static_cast<float>(i) * step, s = 1 - t;
        float* bi = &b[4 * i];
        float* di = &db[4 * i];
        // These are the cubic Bernstein weights at t = i/g, with their derivatives below. For g =
        // 4 and i = 1 they are 0.421875, 0.421875, 0.140625 and 0.015625, which sum to 1.
        bi[0] = s * s * s;
        bi[1] = 3 * t * s * s;
        bi[2] = 3 * t * t * s;
        bi[3] = t * t * t;
        di[0] = -3 * s * s;
        di[1] = 3 * s * s - 6 * t * s;
        di[2] = 6 * t * s - 3 * t * t;
        di[3] = 3 * t * t;
    }

    for (int patch = 0; patch < 10; ++patch) {
        for (int c = 0; c < copies_of(patch); ++c) {
            const Copy& copy = copy_of(patch, c);
            float q[4][4][3];
            control_points(patch, copy.reversed, q);
            const uint32_t start = static_cast<uint32_t>(mesh.positions.size() / 3);
            for (size_t i = 0; i < side; ++i)
                for (size_t j = 0; j < side; ++j) {
                    float p[3] = {0, 0, 0}, du[3] = {0, 0, 0}, dv[3] = {0, 0, 0};
                    for (int k = 0; k < 4; ++k)
                        for (int l = 0; l < 4; ++l)
                            for (int d = 0; d < 3; ++d) {
                                // i weights the rows k and j weights the columns l, so du is the
                                // derivative along i and dv the derivative along j.
                                p[d] += b[4 * i + k] * b[4 * j + l] * q[k][l][d];
                                du[d] += db[4 * i + k] * b[4 * j + l] * q[k][l][d];
                                dv[d] += b[4 * i + k] * db[4 * j + l] * q[k][l][d];
                            }
                    float n[3] = {du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2],
                                  du[0] * dv[1] - du[1] * dv[0]};
                    normalise(n);
                    for (int d = 0; d < 3; ++d) {
                        mesh.positions.push_back(copy.mirror[d] * p[d]);
                        // Normals take the copy's mirror, then its sign.
                        n[d] *= copy.mirror[d] * (copy.negated ? -1 : 1);
                    }
                    // The lid's apex and the bottom's centre are a single
                    // point: the derivative there gives no direction, so the
                    // surface's limit normal stands in.
                    if (i == 0 && (patch == 3 || patch == 5)) {
                        n[0] = n[1] = 0;
                        n[2] = patch == 3 ? 1.0f : -1.0f;
                    }
                    mesh.normals.insert(mesh.normals.end(), n, n + 3);
                    mesh.texcoords.push_back(static_cast<float>(i) / static_cast<float>(g));
                    mesh.texcoords.push_back(static_cast<float>(j) / static_cast<float>(g));
                }
            for (uint32_t i = 0; i < static_cast<uint32_t>(g); ++i)
                for (uint32_t j = 0; j < static_cast<uint32_t>(g); ++j) {
                    // Each lattice row is g+1 vertices long, so k+1 is the next column, k+g+1 the
                    // next row and k+g+2 the diagonal. For g = 2, the first cell gives
                    // start+{0,4,3} and start+{0,1,4}.
                    uint32_t k = start + i * (g + 1) + j;
                    const uint32_t cell[6] = {k, k + g + 2, k + g + 1, k, k + 1, k + g + 2};
                    mesh.indices.insert(mesh.indices.end(), cell, cell + 6);
                }
        }
    }

    // The lid: the copies of patches 3 and 4.
    for (size_t v = 12 * side * side; v < 20 * side * side; ++v) {
        float* p = &mesh.positions[3 * v];
        float x = p[0], y = p[1], z = p[2];
        // lid is read as a column-major 4x4 matrix applied to (x, y, z, 1). Entries 12 to 14 are
        // the translation, and its bottom row is unused.
        p[0] = lid[0] * x + lid[4] * y + lid[8] * z + lid[12];
        p[1] = lid[1] * x + lid[5] * y + lid[9] * z + lid[13];
        p[2] = lid[2] * x + lid[6] * y + lid[10] * z + lid[14];
    }
    return mesh;
}

// This yields 32 copies of 16 points: 512 points of 3 floats, in the same order of patches and
// copies as build_teapot.
std::vector<float> build_teapot_patches() {
    std::vector<float> points;
    points.reserve(512 * 3);
    for (int patch = 0; patch < 10; ++patch)
        for (int c = 0; c < copies_of(patch); ++c) {
            const Copy& copy = copy_of(patch, c);
            float q[4][4][3];
            // The patch drawable takes the opposite order of the mesh.
            control_points(patch, !copy.reversed, q);
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < 4; ++l)
                    for (int d = 0; d < 3; ++d) points.push_back(copy.mirror[d] * q[k][l][d]);
        }
    return points;
}
