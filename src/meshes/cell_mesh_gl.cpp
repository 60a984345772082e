// The cell mesh's GL side: upload of its arrays and its draw call. Runs on
// the GL thread with the target window's context current.
#include <GL/glew.h>

#include "meshes/cell_mesh.h"

namespace ZQDL {

namespace {

void attribute_buffer(GLuint buffer, GLuint location, GLint components, const std::vector<float>& data) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(location, components, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(location);
}

}  // namespace

void ZQDLMesh::makeDrawable() {
    MeshArrays a;
    fill_arrays(a);
    if (vao != 0) {
        glDeleteBuffers(6, buffers);
        glDeleteVertexArrays(1, &vao);
    }
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(6, buffers);
    attribute_buffer(buffers[0], 0, 3, a.positions);
    attribute_buffer(buffers[1], 1, 3, a.normals);
    attribute_buffer(buffers[2], 2, 3, a.colours);
    attribute_buffer(buffers[3], 3, 1, a.gauss);
    attribute_buffer(buffers[4], 4, 1, a.mean);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[5]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(a.indices.size() * sizeof(uint32_t)),
                 a.indices.data(), GL_STATIC_DRAW);
    glBindVertexArray(0);
}

void ZQDLMesh::render() {
    glBindVertexArray(vao);
    glDrawElements(GL_TRIANGLES, 3 * drawnFaces, GL_UNSIGNED_INT, nullptr);
}

}  // namespace ZQDL
