// The cell mesh's GL upload, read back from the buffers: a window of this
// test process gives the context (run on a display, label gl).
#include <GL/glew.h>
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "meshes/cell_mesh.h"

using namespace ZQDL;

namespace {

// Fixture sharing one freeglut window, and so one GL context, across the suite's tests. Every test
// needs a current context, so SetUp skips each test when SetUpTestSuite could not make one.
class CellMeshUpload : public testing::Test {
protected:
    // Runs once, before any test. With no DISPLAY it returns at once and leaves ready false.
    // glewExperimental is set before glewInit so that GLEW loads every entry point, vertex array
    // functions included, and not only those the driver lists.
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        int argc = 1;
        char name[] = "cell_mesh_upload_test";
        char* argv[] = {name, nullptr};
        // One process, one freeglut: the other suites may have started it.
        if (!glutGet(GLUT_INIT_STATE)) glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DEPTH | GLUT_DOUBLE);
        glutInitWindowSize(64, 64);
        glutCreateWindow("cell mesh upload");
        glewExperimental = GL_TRUE;
        ready = glewInit() == GLEW_OK;
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "no display";
    }
    // True only when a window was made and glewInit succeeded.
    static bool ready;
};
bool CellMeshUpload::ready = false;

// Reads a buffer's whole store back as T. The element count is GL_BUFFER_SIZE divided by
// sizeof(T), so a 120-byte index buffer gives 30 uint32_t. It leaves target bound to 0 afterwards.
template <typename T>
std::vector<T> read_buffer(GLenum target, GLuint buffer) {
    glBindBuffer(target, buffer);
    GLint bytes = 0;
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &bytes);
    std::vector<T> out(static_cast<size_t>(bytes) / sizeof(T));
    glGetBufferSubData(target, 0, bytes, out.data());
    glBindBuffer(target, 0);
    return out;
}

// What the vertex array holds at an attribute location.
struct Attribute {
    GLint enabled, size, type, normalised, stride;
    GLuint buffer;
};
// Queries the currently bound vertex array, so the caller must bind the mesh's VAO first, as the
// test does before its loop.
Attribute attribute(GLuint location) {
    Attribute a{};
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &a.enabled);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.size);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.type);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &a.normalised);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.stride);
    GLint b = 0;
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &b);
    a.buffer = static_cast<GLuint>(b);
    return a;
}

TEST_F(CellMeshUpload, BuffersAfterASplitAndAReplacement) {
    ZQDLMesh m;
    m.buildStartMesh();
    m.optoGrowLargest();
    m.makeDrawable();
    ASSERT_NE(m.vao, 0u);
    EXPECT_EQ(m.drawnFaces, 10);
    MeshArrays expected;
    m.fill_arrays(expected);

    // buffers[5] is the element buffer, and buffers[0] to [4] are the per-vertex arrays at
    // attribute locations 0 to 4. After one split the mesh draws 10 faces, so 10 times 3 gives 30
    // indices.
    auto indices = read_buffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, m.buffers[5]);
    EXPECT_EQ(indices, expected.indices);
    ASSERT_EQ(indices.size(), 30u);
    const std::vector<float>* arrays[5] = {&expected.positions, &expected.normals, &expected.colours,
                                           &expected.gauss, &expected.mean};
    // Components per vertex at each location: 3 for positions, normals and colours, 1 for each
    // curvature.
    const GLint sizes[5] = {3, 3, 3, 1, 1};
    glBindVertexArray(m.vao);
    for (GLuint k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        auto data = read_buffer<float>(GL_ARRAY_BUFFER, m.buffers[k]);
        // The split mesh has 7 vertices, so positions hold 21 floats and each curvature holds 7.
        EXPECT_EQ(data.size(), 7u * sizes[k]);
        EXPECT_EQ(data, *arrays[k]);
        Attribute a = attribute(k);
        EXPECT_EQ(a.enabled, 1);
        EXPECT_EQ(a.size, sizes[k]);
        EXPECT_EQ(a.type, GL_FLOAT);
        EXPECT_EQ(a.normalised, 0);
        EXPECT_EQ(a.stride, 0);
        EXPECT_EQ(a.buffer, m.buffers[k]);
    }
    // The element binding belongs to the vertex array, so it is read while m.vao is bound.
    GLint element = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element);
    EXPECT_EQ(static_cast<GLuint>(element), m.buffers[5]);
    glBindVertexArray(0);
    // Curvatures normalised: the mean curvature's largest is 1.
    float largest = 0;
    for (float x : expected.mean) largest = std::max(largest, x);
    EXPECT_EQ(largest, 1.0f);

    // A second upload replaces the buffers with the grown mesh's.
    GLuint old_vao = m.vao;
    GLuint old_positions = m.buffers[0];
    m.optoGrowLargest();
    m.makeDrawable();
    EXPECT_EQ(m.drawnFaces, 12);
    // Each old name must either have been deleted or been reused as the new one. A live name
    // different from the current one would mean the first upload's objects were kept.
    EXPECT_FALSE(glIsVertexArray(old_vao) && old_vao != m.vao);
    EXPECT_FALSE(glIsBuffer(old_positions) && old_positions != m.buffers[0]);
    // Grown to 12 faces: 12 times 3 gives 36 indices, and its 8 vertices times 3 give 24 position
    // floats.
    EXPECT_EQ(read_buffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, m.buffers[5]).size(), 36u);
    EXPECT_EQ(read_buffer<float>(GL_ARRAY_BUFFER, m.buffers[0]).size(), 24u);
    // Catches any error flag raised by the uploads or by the queries above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
