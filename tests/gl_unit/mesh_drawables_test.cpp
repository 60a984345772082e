// The mesh drawables' GL upload, read back from their buffers and compared
// with the CPU arrays they come from, and one draw of each through a small
// program: a window of this test process gives the context (label gl).
#include <GL/glew.h>
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl/texture_manager.h"
#include "meshes/mesh_drawables.h"
#include "meshes/model_holder.h"
#include "meshes/obj_reader.h"
#include "meshes/teapot.h"

namespace {

namespace fs = std::filesystem;

// Fixture with one freeglut window and context for the suite, plus a folder per test process for
// the model and picture files the tests write.
class MeshUpload : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        int argc = 1;
        char name[] = "mesh_drawables_test";
        char* argv[] = {name, nullptr};
        // One process, one freeglut: the other suites may have started it.
        if (!glutGet(GLUT_INIT_STATE)) glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DEPTH | GLUT_DOUBLE);
        glutInitWindowSize(64, 64);
        glutCreateWindow("mesh upload");
        glewExperimental = GL_TRUE;
        ready = glewInit() == GLEW_OK;
        // Drains every error flag left by context setup, so each later glGetError reports only
        // what the tested calls raised.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "no display";
        // Named by process id, so concurrent test processes do not share files. The folder is made
        // afresh for each test and removed in TearDown.
        dir_ = fs::temp_directory_path() / ("mesh_upload_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // When SetUp skipped, dir_ was never set, so nothing is removed.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // Binary mode keeps the picture bytes unchanged. name may include a subfolder, which must
    // already exist. Returns the file's full path.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }
    static bool ready;
    fs::path dir_;
};
bool MeshUpload::ready = false;

// The buffer's contents; the target's binding is left as it was (the
// element binding belongs to the bound vertex array).
template <typename T>
std::vector<T> read_buffer(GLenum target, GLuint buffer) {
    // Any target other than GL_ARRAY_BUFFER is taken as the element array. Restoring the earlier
    // binding matters there: element_data reads the bound vertex array's own element buffer, and
    // binding 0 afterwards would detach it from that array.
    GLint before = 0;
    glGetIntegerv(target == GL_ARRAY_BUFFER ? GL_ARRAY_BUFFER_BINDING : GL_ELEMENT_ARRAY_BUFFER_BINDING, &before);
    glBindBuffer(target, buffer);
    GLint bytes = 0;
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &bytes);
    std::vector<T> out(static_cast<size_t>(bytes) / sizeof(T));
    glGetBufferSubData(target, 0, bytes, out.data());
    glBindBuffer(target, static_cast<GLuint>(before));
    return out;
}

// The buffer and its size at an attribute location of the bound vertex
// array; buffer 0 when the attribute is not enabled.
struct Attribute {
    GLuint buffer;
    GLint size;
};
// Disabled locations report buffer 0 whatever their stored binding, so a test can check that a
// mesh leaves a location unused.
Attribute attribute(GLuint location) {
    GLint enabled = 0, size = 0, b = 0;
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &b);
    return enabled ? Attribute{static_cast<GLuint>(b), size} : Attribute{0, 0};
}

// On a disabled location it records the failures and returns an empty vector, so the caller's
// comparison fails as well instead of reading buffer 0.
std::vector<float> attribute_data(GLuint location, GLint expected_size) {
    Attribute a = attribute(location);
    EXPECT_NE(a.buffer, 0u) << "location " << location;
    EXPECT_EQ(a.size, expected_size) << "location " << location;
    return a.buffer ? read_buffer<float>(GL_ARRAY_BUFFER, a.buffer) : std::vector<float>{};
}

// Reads the index buffer of the bound vertex array. When none is bound it fails and returns an
// empty vector.
std::vector<uint32_t> element_data() {
    GLint b = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &b);
    EXPECT_NE(b, 0);
    return b ? read_buffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(b)) : std::vector<uint32_t>{};
}

// ObjMesh keeps signed indices; copying them into uint32_t lets them compare with the element
// buffer's contents.
std::vector<uint32_t> unsigned_of(const std::vector<int32_t>& v) { return {v.begin(), v.end()}; }

// A program of the given stages (type, source); 0 when one fails.
GLuint program(const std::vector<std::pair<GLenum, const char*>>& stages) {
    // Each shader's compile status is checked before it is attached. A compile or link log becomes
    // a test failure, and 0 is returned so the caller's ASSERT_NE stops the test.
    GLuint p = glCreateProgram();
    for (auto [type, text] : stages) {
        GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[1024];
            glGetShaderInfoLog(s, sizeof log, nullptr, log);
            ADD_FAILURE() << log;
            return 0;
        }
        glAttachShader(p, s);
    }
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024];
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        ADD_FAILURE() << log;
        return 0;
    }
    return p;
}

// Shrinks positions to a fifth so the model falls inside the clip volume of the 64 by 64 window.
const char* kVertex = R"(#version 400
layout (location = 0) in vec3 VertexPosition;
void main() { gl_Position = vec4(0.2 * VertexPosition, 1.0); }
)";
// An oblique view, so that no triangle of the model fixture is seen edge-on.
const char* kObliqueVertex = R"(#version 400
layout (location = 0) in vec3 P;
void main() { gl_Position = vec4(0.5 * (P.x + 0.3 * P.z), 0.5 * (P.y + 0.6 * P.z), 0.0, 1.0); }
)";
// The one colour drew_something looks for. Its green 0.5 times 255 is 127.5, which may be stored
// as 127 or 128.
const char* kFragment = R"(#version 400
out vec4 FragColor;
void main() { FragColor = vec4(1.0, 0.5, 0.0, 1.0); }
)";
// Sees each triangle with its neighbours' far vertices; emits the triangle.
const char* kAdjacency = R"(#version 400
layout (triangles_adjacency) in;
layout (triangle_strip, max_vertices = 3) out;
void main() {
    for (int k = 0; k < 6; k += 2) { gl_Position = gl_in[k].gl_Position; EmitVertex(); }
    EndPrimitive();
}
)";
// Passes positions through unscaled; kEvaluation applies the 0.2 scale after interpolation.
const char* kPatchVertex = R"(#version 400
layout (location = 0) in vec3 VertexPosition;
void main() { gl_Position = vec4(VertexPosition, 1.0); }
)";
// Patches of 16 control points, the count the patch test reads back from GL_PATCH_VERTICES.
// Tessellation levels of 4 split each patch into 4 by 4 quads.
const char* kControl = R"(#version 400
layout (vertices = 16) out;
void main() {
    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
    gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = gl_TessLevelOuter[3] = 4.0;
    gl_TessLevelInner[0] = gl_TessLevelInner[1] = 4.0;
}
)";
// Bilinear in the patch's corners: enough to draw the patches.
const char* kEvaluation = R"(#version 400
layout (quads) in;
void main() {
    float u = gl_TessCoord.x, v = gl_TessCoord.y;
    vec4 p = mix(mix(gl_in[0].gl_Position, gl_in[3].gl_Position, v), mix(gl_in[12].gl_Position, gl_in[15].gl_Position, v), u);
    gl_Position = vec4(0.2 * p.xyz, 1.0);
}
)";

// Draws `d` with program p into the window; the GL error after the draw.
GLenum draw(Drawable& d, GLuint p) {
    // glFinish makes sure the frame is complete before drew_something reads pixels. Unbinding the
    // program and vertex array leaves the next draw or query starting clean. glGetError returns
    // one pending flag.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(p);
    d.render();
    glFinish();
    glUseProgram(0);
    glBindVertexArray(0);
    return glGetError();
}

// Whether the drawing left anything but the clear colour.
bool drew_something() {
    // The whole 64 by 64 window, four bytes per pixel. A pixel with red 255 and green 127 or 128
    // can only come from kFragment, because the clear leaves other values.
    std::vector<unsigned char> px(64 * 64 * 4);
    glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    for (size_t k = 0; k < px.size(); k += 4)
        if (px[k] == 255 && px[k + 1] >= 127 && px[k + 1] <= 128) return true;
    return false;
}

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Each grid step splits every patch further: 32 faces at grid 1 and 288 at grid 3. The buffers
// must equal build_teapot's arrays for the same lid matrix.
TEST_F(MeshUpload, TeapotBuffersEqualTheTessellation) {
    // The lid lifted and turned a little: the buffers hold the moved lid.
    const float lid[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0.25f, 1};
    for (int32_t grid : {1, 3}) {
        SCOPED_TRACE(grid);
        VBOTeapot t(grid, lid);
        TeapotMesh expected = build_teapot(grid, lid);
        EXPECT_EQ(t.faces, 32 * grid * grid);
        ASSERT_NE(t.vao, 0u);
        glBindVertexArray(t.vao);
        EXPECT_EQ(attribute_data(0, 3), expected.positions);
        EXPECT_EQ(attribute_data(1, 3), expected.normals);
        EXPECT_EQ(attribute_data(2, 2), expected.texcoords);
        // The teapot fills only locations 0 to 2.
        EXPECT_EQ(attribute(3).buffer, 0u);
        EXPECT_EQ(element_data(), expected.indices);
        glBindVertexArray(0);
        EXPECT_EQ(t.mode, GL_TRIANGLES);
        GLuint p = program({{GL_VERTEX_SHADER, kVertex}, {GL_FRAGMENT_SHADER, kFragment}});
        ASSERT_NE(p, 0u);
        EXPECT_EQ(draw(t, p), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_TRUE(drew_something());
        glDeleteProgram(p);
    }
}

// 512 control points are 32 patches of 16. Each holds 3 floats, and there is no index buffer,
// because the points are drawn in order as patches.
TEST_F(MeshUpload, TeapotPatchesAreTheControlPoints) {
    VBOTeapotPatch t;
    glBindVertexArray(t.vao);
    std::vector<float> points = attribute_data(0, 3);
    EXPECT_EQ(points.size(), 512u * 3);
    EXPECT_EQ(points, build_teapot_patches());
    EXPECT_EQ(attribute(1).buffer, 0u);
    GLint element = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element);
    EXPECT_EQ(element, 0);
    glBindVertexArray(0);
    GLuint p = program({{GL_VERTEX_SHADER, kPatchVertex},
                        {GL_TESS_CONTROL_SHADER, kControl},
                        {GL_TESS_EVALUATION_SHADER, kEvaluation},
                        {GL_FRAGMENT_SHADER, kFragment}});
    ASSERT_NE(p, 0u);
    EXPECT_EQ(draw(t, p), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_TRUE(drew_something());
    GLint vertices = 0;
    // Read after the draw, because render is what sets the patch size.
    glGetIntegerv(GL_PATCH_VERTICES, &vertices);
    EXPECT_EQ(vertices, 16);
    glDeleteProgram(p);
}

TEST_F(MeshUpload, ObjMeshWithAndWithoutTextureCoordinates) {
    struct Case {
        const char* text;
        bool textured;
    } cases[] = {
        // Two triangles sharing an edge, with texture coordinates: tangents.
        {"v 0 0 0\nv 2 0 0\nv 0 2 0\nv 2 2 1\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nf 1/1 2/2 3/3\nf 3/3 2/2 4/4\n", true},
        // A quad's worth of triangles without texture coordinates or normals.
        {"v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3\nf 1 3 4\n", false},
    };
    // The geometry stage takes triangles with adjacency and emits indices 0, 2 and 4 of each group
    // of six: the triangle's own vertices.
    GLuint p = program({{GL_VERTEX_SHADER, kVertex}, {GL_GEOMETRY_SHADER, kAdjacency}, {GL_FRAGMENT_SHADER, kFragment}});
    ASSERT_NE(p, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = write("m.obj", c.text);
        // Both recentring choices. expected is read with the same flag, so the buffers must match
        // either way.
        for (bool recenter : {false, true}) {
            ObjMesh expected;
            ASSERT_TRUE(read_obj_file(path.c_str(), recenter, expected));
            VBOMeshAdj m;
            testing::internal::CaptureStdout();
            m.readObjFile(path.c_str(), recenter);
            std::string out = testing::internal::GetCapturedStdout();
            // rfind from position 0 returning 0 means out starts with the expected report.
            // Anything printed after it is allowed.
            EXPECT_EQ(out.rfind("End storeVBO\nLoaded mesh from: " + path + "\n 4 points\n 2 faces\n 4 normals\n", 0),
                      0u)
                << out;
            EXPECT_EQ(m.faces, 2);
            glBindVertexArray(m.vao);
            EXPECT_EQ(attribute_data(0, 3), expected.points);
            EXPECT_EQ(attribute_data(1, 3), expected.normals);
            if (c.textured) {
                EXPECT_EQ(attribute_data(2, 2), expected.texcoords);
                // Four components per vertex: 4 vertices give 16 floats.
                EXPECT_EQ(attribute_data(3, 4), expected.tangents);
                EXPECT_EQ(expected.tangents.size(), 16u);
            } else {
                EXPECT_EQ(attribute(2).buffer, 0u);
                EXPECT_EQ(attribute(3).buffer, 0u);
            }
            std::vector<uint32_t> adjacency = element_data();
            EXPECT_EQ(adjacency, unsigned_of(expected.indices));
            // Two triangles with six indices each, their own three plus a far vertex per edge,
            // make 12.
            EXPECT_EQ(adjacency.size(), 12u);
            glBindVertexArray(0);
            // Drawing with triangles_adjacency matches the geometry stage's input and the
            // six-per-triangle index buffer.
            m.mode = GL_TRIANGLES_ADJACENCY;
            EXPECT_EQ(draw(m, p), static_cast<GLenum>(GL_NO_ERROR));
            EXPECT_TRUE(drew_something());
        }
    }
    glDeleteProgram(p);
}

// Both paths must fail quietly, leaving no vertex array and no faces.
TEST_F(MeshUpload, UnreadableObjPathBuildsNothing) {
    // A missing file and a directory: false, nothing uploaded or printed,
    // and the process goes on (the caller raises the error).
    for (const std::string& path : {std::string("/nonexistent/dir/m.obj"), dir_.string()}) {
        VBOMeshAdj m;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(m.readObjFile(path.c_str(), false)) << path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
        EXPECT_EQ(m.vao, 0u) << path;
        EXPECT_EQ(m.faces, 0) << path;
    }
}

// A 2 x 1 binary PPM of one red and one green pixel.
std::string two_pixels() { return std::string("P6\n2 1\n255\n") + std::string("\xff\x00\x00\x00\xff\x00", 6); }

// Three objects, each with its own material: one picture that loads, one that is missing, and one
// with no map_Kd.
TEST_F(MeshUpload, ModelHolderUploadsEveryMeshWithItsMaterial) {
    write("red.ppm", two_pixels());
    write("m.mtl",
          "newmtl red\nKd 1 0 0\nKa 0.1 0.2 0.3\nmap_Kd red.ppm\n"
          "newmtl blue\nKd 0 0 1\nmap_Kd missing.png\nnewmtl plain\nKd 0 1 0\n");
    std::string path = write("m.obj",
                             "mtllib m.mtl\nv 0 0 0\nv 100 0 0\nv 0 100 0\nv 0 0 250\nvt 0.25 0.1\nvt 1 0\nvt 0 1\n"
                             "o a\nusemtl red\nf 1/1 2/2 3/3\no b\nusemtl blue\nf 1 2 4\no c\nusemtl plain\nf 2 3 4\n");
    ModelData expected = read_model(path, true, true);
    ASSERT_TRUE(expected.loaded);
    ASSERT_EQ(expected.meshes.size(), 3u);
    // Ids are read relative to the counter's current value, so earlier tests' textures do not
    // matter. Only red.ppm loads, so exactly one id is taken.
    const int32_t first_id = next_texture_id.load();
    ModelHolder h(true);
    h.loaded = h.importFile(path.c_str());
    ASSERT_TRUE(h.loaded);
    EXPECT_FLOAT_EQ(h.extent[2], 2.5f);
    // Paths in byte order; the missing picture keeps -1 and takes no id.
    ASSERT_EQ(h.textures.size(), 2u);
    EXPECT_EQ(h.textures["missing.png"], -1);
    EXPECT_EQ(h.textures["red.ppm"], first_id);
    EXPECT_EQ(next_texture_id.load(), first_id + 1);
    ASSERT_EQ(h.meshes.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const MeshRecord& r = h.meshes[k];
        const ModelMeshData& e = expected.meshes[k];
        EXPECT_EQ(r.faces, static_cast<int32_t>(e.indices.size() / 3));
        glBindVertexArray(r.vao);
        EXPECT_EQ(attribute_data(0, 3), e.positions);
        EXPECT_EQ(attribute_data(1, 3), e.normals);
        if (e.texcoords.empty())
            EXPECT_EQ(attribute(2).buffer, 0u);
        else
            EXPECT_EQ(attribute_data(2, 2), e.texcoords);
        EXPECT_EQ(element_data(), e.indices);
        glBindVertexArray(0);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(r.diffuseColour[c], e.colours.diffuse[c]);
            EXPECT_EQ(r.ambientColour[c], e.colours.ambient[c]);
            EXPECT_EQ(r.specularColour[c], e.colours.specular[c]);
        }
        EXPECT_EQ(r.shininess, e.colours.shininess);
    }
    EXPECT_EQ(h.meshes[0].textureId, first_id);
    EXPECT_EQ(h.meshes[1].textureId, -1);
    // The material with no map_Kd gives textureId 0, unlike the -1 of a picture that could not be
    // read.
    EXPECT_EQ(h.meshes[2].textureId, 0);
    EXPECT_EQ(h.meshes[0].diffuseColour[0], 1.0f);
    EXPECT_EQ(h.meshes[2].diffuseColour[1], 1.0f);

    // Each mesh through an assDrawable, and numbers outside the meshes,
    // which draw nothing.
    ObjectBox* box = new_object_box(new ModelHolder(std::move(h)));
    // The oblique view keeps every fixture triangle visible, so each real mesh leaves pixels
    // behind.
    GLuint p = program({{GL_VERTEX_SHADER, kObliqueVertex}, {GL_FRAGMENT_SHADER, kFragment}});
    ASSERT_NE(p, 0u);
    // 3 and -1 lie outside the three meshes. They give no record and draw nothing, yet the draw
    // must raise no GL error.
    for (int32_t n : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE(n);
        // Each assDrawable takes one reference to box and gives it back when destroyed, so the
        // count is raised before each one is made. After the loop it is back to 1.
        ++box->refcount;
        assDrawable d(box, n);
        EXPECT_EQ(mesh_record_of(&d) != nullptr, n >= 0 && n < 3);
        EXPECT_EQ(draw(d, p), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(drew_something(), n >= 0 && n < 3);
    }
    glDeleteProgram(p);
    // Each drawable gave its reference back.
    EXPECT_EQ(box->refcount, 1);
    // Gives back the last reference, passed as the address of the box pointer.
    release_meshobject(reinterpret_cast<unsigned char*>(&box));
}

// A texture named by an absolute path is read from that path, not looked
// for under the model's folder.
TEST_F(MeshUpload, ModelHolderReadsATextureByItsAbsolutePath) {
    // The picture sits in a sibling folder, so a lookup under model/ would not find it.
    fs::create_directories(dir_ / "pics");
    fs::create_directories(dir_ / "model");
    const std::string picture = write("pics/red.ppm", two_pixels());
    write("model/m.mtl", "newmtl red\nKd 1 0 0\nmap_Kd " + picture + "\n");
    const std::string path =
        write("model/m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl red\nf 1/1 2/1 3/1\n");
    const int32_t first_id = next_texture_id.load();
    ModelHolder h(true);
    testing::internal::CaptureStderr();
    h.loaded = h.importFile(path.c_str());
    // An empty stderr shows the texture was found at its absolute path, with nothing reported.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(h.loaded);
    ASSERT_EQ(h.textures.size(), 1u);
    EXPECT_EQ(h.textures[picture], first_id);
    ASSERT_EQ(h.meshes.size(), 1u);
    EXPECT_EQ(h.meshes[0].textureId, first_id);
}

// x.obj is written but the import is given a path that does not exist. The open error names that
// path twice.
TEST_F(MeshUpload, FailedImportLeavesAnEmptyHolder) {
    std::string path = write("x.obj", "this is no model\n");
    ModelHolder h(false);
    testing::internal::CaptureStderr();
    h.loaded = h.importFile((dir_ / "none.obj").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              (dir_ / "none.obj").string() + ": Unable to open file \"" + (dir_ / "none.obj").string() + "\".\n");
    EXPECT_FALSE(h.loaded);
    EXPECT_TRUE(h.meshes.empty());
    EXPECT_EQ(h.extent[0], 0.0f);
    // Not an assDrawable: no holder, no record.
    VBOTeapotPatch t;
    EXPECT_EQ(model_holder_of(&t), nullptr);
    EXPECT_EQ(mesh_record_of(&t), nullptr);
}

}  // namespace
