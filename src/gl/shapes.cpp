/*
 * Builds the vertices, normals, texture coordinates and triangle indices of simple shapes in CPU
 * vectors, then uploads them into GL vertex arrays. Each *_arrays function fills a ShapeArrays,
 * and upload_shape turns it into one vertex array with a buffer for each non-empty array. The VBO
 * classes call upload_shape in their constructors and keep the element counts their render methods
 * draw. The *_arguments_ok checks bound the counts, so that the int32 sizes and uint32 indices
 * made here stay in range.
 */
#include "gl/shapes.h"

#include <GL/glew.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Kept as int64 so the limit checks can compare 64-bit products against it.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The eight corners of the unit cube's faces, four per face in drawing
// order (faces +z, +x, -z, -x, -y, +y).
const float kCubeCorners[24][3] = {
    {-0.5f, -0.5f, 0.5f},  {0.5f, -0.5f, 0.5f},   {0.5f, 0.5f, 0.5f},    {-0.5f, 0.5f, 0.5f},
    {0.5f, -0.5f, 0.5f},   {0.5f, -0.5f, -0.5f},  {0.5f, 0.5f, -0.5f},   {0.5f, 0.5f, 0.5f},
    {-0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},  {0.5f, 0.5f, -0.5f},   {0.5f, -0.5f, -0.5f},
    {-0.5f, -0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f},   {-0.5f, 0.5f, -0.5f},  {-0.5f, -0.5f, -0.5f},
    {-0.5f, -0.5f, 0.5f},  {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f},  {0.5f, -0.5f, 0.5f},
    {-0.5f, 0.5f, 0.5f},   {0.5f, 0.5f, 0.5f},    {0.5f, 0.5f, -0.5f},   {-0.5f, 0.5f, -0.5f},
};
// Normal k/4 belongs to corners 4k to 4k+3, so each face has one flat normal.
const float kCubeNormals[6][3] = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}, {0, 1, 0}};

void put3(std::vector<float>& v, float a, float b, float c) {
    v.push_back(a);
    v.push_back(b);
    v.push_back(c);
}
void put2(std::vector<float>& v, float a, float b) {
    v.push_back(a);
    v.push_back(b);
}
// Narrows to uint32. The argument checks keep every index below the int32 maximum.
void tri(std::vector<uint32_t>& v, int64_t a, int64_t b, int64_t c) {
    v.push_back(static_cast<uint32_t>(a));
    v.push_back(static_cast<uint32_t>(b));
    v.push_back(static_cast<uint32_t>(c));
}


}  // namespace

// Stride 0 means the floats are tightly packed; the new buffer stays bound to GL_ARRAY_BUFFER
// afterwards.
unsigned array_buffer(unsigned location, const std::vector<float>& data, int size) {
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_ARRAY_BUFFER, b);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(location);
    return b;
}

// ---- CPU arrays -----------------------------------------------------------------

ShapeArrays quad_arrays() {
    ShapeArrays a;
    // Two triangles as six separate vertices with no indices; VBOQuad draws them with
    // glDrawArrays(6).
    a.positions = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
    a.texcoords = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    return a;
}

ShapeArrays plane_arrays(float xsize, float zsize, int32_t xdivs, int32_t zdivs) {
    ShapeArrays a;
    const float x2 = xsize / 2.0f, z2 = zsize / 2.0f;
    // Spacing between grid lines; for example zsize 2 and zdivs 4 give 0.5 along z.
    const float ifac = zsize / static_cast<float>(zdivs), jfac = xsize / static_cast<float>(xdivs);
    for (int32_t i = 0; i <= zdivs; ++i) {
        for (int32_t j = 0; j <= xdivs; ++j) {
            // Row i runs along z and column j along x, so the vertex index is i*(xdivs+1)+j.
            put3(a.positions, static_cast<float>(j) * jfac - x2, 0.0f, static_cast<float>(i) * ifac - z2);
            // The first texture coordinate follows z (i) and the second follows x (j).
            put2(a.texcoords, static_cast<float>(i) / static_cast<float>(zdivs),
                 static_cast<float>(j) / static_cast<float>(xdivs));
        }
    }
    for (int64_t i = 0; i < zdivs; ++i) {
        for (int64_t j = 0; j < xdivs; ++j) {
            // For xdivs 2 at i=0, j=0: k=0, giving triangles (0,3,4) and (0,4,1) over the first
            // cell.
            int64_t k = i * (xdivs + 1) + j;
            tri(a.indices, k, k + xdivs + 1, k + xdivs + 2);
            tri(a.indices, k, k + xdivs + 2, k + 1);
        }
    }
    return a;
}

ShapeArrays cube_arrays() {
    ShapeArrays a;
    for (int k = 0; k < 24; ++k) {
        put3(a.positions, kCubeCorners[k][0], kCubeCorners[k][1], kCubeCorners[k][2]);
        const float* n = kCubeNormals[k / 4];
        put3(a.normals, n[0], n[1], n[2]);
    }
    // Every face gets the same four corner coordinates, (0,0) to (0,1).
    for (int f = 0; f < 6; ++f) a.texcoords.insert(a.texcoords.end(), {0, 0, 1, 0, 1, 1, 0, 1});
    for (int f = 0; f < 6; ++f) {
        tri(a.indices, 4 * f, 4 * f + 1, 4 * f + 2);
        tri(a.indices, 4 * f, 4 * f + 2, 4 * f + 3);
    }
    return a;
}

ShapeArrays skybox_arrays() {
    ShapeArrays a;
    for (int k = 0; k < 24; ++k)
        put3(a.positions, kCubeCorners[k][0] * 50.0f, kCubeCorners[k][1] * 50.0f, kCubeCorners[k][2] * 50.0f);
    // Reversed winding: the faces are seen from inside.
    for (int f = 0; f < 6; ++f) {
        // The second and third indices are swapped against cube_arrays, which reverses the
        // winding.
        tri(a.indices, 4 * f, 4 * f + 2, 4 * f + 1);
        tri(a.indices, 4 * f, 4 * f + 3, 4 * f + 2);
    }
    return a;
}

ShapeArrays sphere_arrays(float radius, int32_t slices, int32_t stacks) {
    ShapeArrays a;
    // Theta goes around the z axis over the slices; phi goes from +z (0) to -z (pi) over the
    // stacks.
    const float theta_step = static_cast<float>(2.0 * kPi / slices);
    const float phi_step = static_cast<float>(kPi / stacks);
    for (int32_t i = 0; i <= slices; ++i) {
        const float theta = static_cast<float>(i) * theta_step;
        for (int32_t j = 0; j <= stacks; ++j) {
            const float phi = static_cast<float>(j) * phi_step;
            // A unit normal; the position is the normal scaled by the radius.
            const float nx = std::cos(theta) * std::sin(phi), ny = std::sin(theta) * std::sin(phi), nz = std::cos(phi);
            put3(a.normals, nx, ny, nz);
            put3(a.positions, radius * nx, radius * ny, radius * nz);
            put2(a.texcoords, static_cast<float>(i) / static_cast<float>(slices),
                 static_cast<float>(j) / static_cast<float>(stacks));
        }
    }
    for (int64_t i = 0; i < slices; ++i) {
        // Each column of constant theta holds stacks+1 vertices; s starts column i and t starts
        // column i+1.
        const int64_t s = i * (stacks + 1), t = (i + 1) * (stacks + 1);
        for (int64_t j = 0; j < stacks; ++j) {
            // At phi 0, both s and t lie on the pole, so one triangle closes the cap instead of
            // two.
            if (j == 0) {
                tri(a.indices, s, s + 1, t + 1);
            } else if (j == stacks - 1) {
                tri(a.indices, s + j, s + j + 1, t + j);
            } else {
                tri(a.indices, s + j, s + j + 1, t + j + 1);
                tri(a.indices, t + j, s + j, t + j + 1);
            }
        }
    }
    return a;
}

ShapeArrays torus_arrays(float outer, float inner, int32_t sides, int32_t rings) {
    ShapeArrays a;
    const float ring_step = static_cast<float>(2.0 * kPi / rings);
    const float side_step = static_cast<float>(2.0 * kPi / sides);
    const float two_pi = static_cast<float>(2.0 * kPi);
    // Rings 0 and rings repeat the same positions with u = 0 and 2*pi, which gives the seam its
    // own texture coordinates. Sides are not repeated; they wrap by index.
    for (int32_t i = 0; i <= rings; ++i) {
        const float u = static_cast<float>(i) * ring_step;
        const float cu = std::cos(u), su = std::sin(u);
        for (int32_t j = 0; j < sides; ++j) {
            const float v = static_cast<float>(j) * side_step;
            const float cv = std::cos(v), sv = std::sin(v);
            const float d = outer + inner * cv;
            put3(a.positions, d * cu, d * su, inner * sv);
            // The direction (cv*cu, cv*su, sv) scaled by d. Dividing by the length removes d, and
            // the guard skips the division when d is 0.
            float nx = cv * cu * d, ny = cv * su * d, nz = sv * d;
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            if (len > 0.0f) {
                nx /= len;
                ny /= len;
                nz /= len;
            }
            put3(a.normals, nx, ny, nz);
            put2(a.texcoords, u / two_pi, v / two_pi);
        }
    }
    for (int64_t i = 0; i < rings; ++i) {
        const int64_t ra = i * sides, rb = (i + 1) * sides;
        for (int64_t j = 0; j < sides; ++j) {
            // Wraps the last side to the first; for example with sides 4, j=3 gives jn=0.
            const int64_t jn = (j + 1) % sides;
            tri(a.indices, ra + j, rb + j, rb + jn);
            tri(a.indices, ra + j, rb + jn, ra + jn);
        }
    }
    return a;
}

// ---- argument limits ------------------------------------------------------------

bool plane_arguments_ok(int64_t xdivs, int64_t zdivs) {
    // Checks the float count of the positions ((xdivs+1)*(zdivs+1)*3) and the index count
    // (xdivs*zdivs*6) against int32. For xdivs = zdivs = 2 these are 27 and 24.
    if (xdivs < 1 || zdivs < 1 || xdivs >= kInt32Max || zdivs >= kInt32Max) return false;
    return (xdivs + 1) * (zdivs + 1) * 3 <= kInt32Max && xdivs * zdivs * 6 <= kInt32Max;
}

bool sphere_arguments_ok(int64_t slices, int64_t stacks) {
    // Needs stacks of at least 2, because the index count slices*(stacks-1)*6 must have at least
    // one band.
    if (slices < 1 || stacks < 2 || slices >= kInt32Max || stacks >= kInt32Max) return false;
    return (slices + 1) * (stacks + 1) * 3 <= kInt32Max && slices * (stacks - 1) * 6 <= kInt32Max;
}

bool torus_arguments_ok(int64_t sides, int64_t rings) {
    if (sides < 1 || rings < 1 || sides >= kInt32Max || rings >= kInt32Max) return false;
    // The torus has rings+1 rows of `sides` vertices and 6 indices per side per ring.
    return (rings + 1) * sides * 3 <= kInt32Max && sides * rings * 6 <= kInt32Max;
}

bool points_arguments_ok(int64_t count, int64_t components) {
    // Only 2 or 3 floats per point are accepted, and the total float count must fit int32.
    return count >= 0 && (components == 2 || components == 3) && count * components <= kInt32Max;
}

// ---- GL ---------------------------------------------------------------------------

uint32_t upload_shape(const ShapeArrays& a) {
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    if (!a.positions.empty()) array_buffer(kPositionLocation, a.positions, 3);
    if (!a.normals.empty()) array_buffer(kNormalLocation, a.normals, 3);
    if (!a.texcoords.empty()) array_buffer(kTexCoordLocation, a.texcoords, 2);
    // The element buffer binding is stored in the bound vertex array, so the draw calls later need
    // only bind the VAO.
    if (!a.indices.empty()) {
        GLuint b = 0;
        glGenBuffers(1, &b);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(a.indices.size() * sizeof(uint32_t)),
                     a.indices.data(), GL_STATIC_DRAW);
    }
    // Unbinding means later buffer binds cannot change this vertex array.
    glBindVertexArray(0);
    return vao;
}

VBOQuad::VBOQuad() { vao = upload_shape(quad_arrays()); }
void VBOQuad::render() {
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Each grid cell gives two triangles, and render draws 6*faces indices.
VBOPlane::VBOPlane(float xsize, float zsize, int32_t xdivs, int32_t zdivs) : faces(xdivs * zdivs) {
    vao = upload_shape(plane_arrays(xsize, zsize, xdivs, zdivs));
}
void VBOPlane::render() {
    glBindVertexArray(vao);
    // The plane has no normal array, so the attribute stays disabled and the constant (0,1,0) set
    // here applies to every vertex.
    glVertexAttrib3f(kNormalLocation, 0.0f, 1.0f, 0.0f);
    glDrawElements(GL_TRIANGLES, 6 * faces, GL_UNSIGNED_INT, nullptr);
}

VBOPoints::VBOPoints(const float* data, int32_t n, int32_t comps) : components(comps), count(n) {
    mode = GL_POINTS;
    // Copies n*comps floats from `data`, which must hold at least that many.
    std::vector<float> points(data, data + static_cast<size_t>(n) * static_cast<size_t>(comps));
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    array_buffer(kPositionLocation, points, comps);
    glBindVertexArray(0);
}
void VBOPoints::render() {
    glBindVertexArray(vao);
    glDrawArrays(static_cast<GLenum>(mode), 0, count);
}

// The cube and the skybox share one drawing body.
static void draw_36(uint32_t vao) {
    glBindVertexArray(vao);
    // 6 faces × 2 triangles × 3 indices = 36.
    glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_INT, nullptr);
}

VBOCube::VBOCube() { vao = upload_shape(cube_arrays()); }
void VBOCube::render() { draw_36(vao); }

VBOSkybox::VBOSkybox() { vao = upload_shape(skybox_arrays()); }
void VBOSkybox::render() { draw_36(vao); }

VBOSphere::VBOSphere(float r, int32_t sl, int32_t st)
    : nVerts((sl + 1) * (st + 1)), elements(sl * (st - 1) * 6), radius(r), slices(sl), stacks(st) {
    vao = upload_shape(sphere_arrays(r, sl, st));
}
void VBOSphere::render() {
    glBindVertexArray(vao);
    glDrawElements(GL_TRIANGLES, elements, GL_UNSIGNED_INT, nullptr);
}

// faces = sides*rings, and each contributes 6 indices.
VBOTorus::VBOTorus(float outer, float inner, int32_t s, int32_t r) : faces(s * r), rings(r), sides(s) {
    vao = upload_shape(torus_arrays(outer, inner, s, r));
}
void VBOTorus::render() {
    glBindVertexArray(vao);
    glDrawElements(GL_TRIANGLES, 6 * faces, GL_UNSIGNED_INT, nullptr);
}
