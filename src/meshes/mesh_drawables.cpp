/*
 * Uploads the CPU arrays of the teapot, its control-point patches, the OBJ adjacency mesh and each
 * mesh of an imported model into vertex array objects, and issues their draw calls. Each builder
 * generates and binds a VAO, attaches attribute buffers with array_buffer and an index buffer with
 * index_buffer, then unbinds the VAO so that later buffer calls cannot change it. Imported models
 * first load their textures under ids claimed from a shared counter, then build one MeshRecord per
 * mesh. An assDrawable finds its record through the holder in its ObjectBox, and
 * release_meshobject frees that holder with the last reference.
 */
#include "meshes/mesh_drawables.h"

#include <GL/glew.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/shapes.h"
#include "gl/texture_manager.h"
#include "meshes/model_holder.h"
#include "meshes/obj_reader.h"
#include "meshes/teapot.h"

namespace {

// The element-array binding is stored in the currently bound VAO, so callers run this between
// binding their VAO and unbinding it; the new buffer's name is kept nowhere else.
template <typename Index>
void index_buffer(const std::vector<Index>& data) {
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(Index)), data.data(),
                 GL_STATIC_DRAW);
}

}  // namespace

// ---- the teapot ---------------------------------------------------------------------------

VBOTeapot::VBOTeapot(int32_t grid, const float lid[16]) {
    TeapotMesh t = build_teapot(grid, lid);
    faces = t.faces;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    array_buffer(kPositionLocation, t.positions, 3);
    array_buffer(kNormalLocation, t.normals, 3);
    array_buffer(kTexCoordLocation, t.texcoords, 2);
    index_buffer(t.indices);
    glBindVertexArray(0);
}

void VBOTeapot::render() {
    glBindVertexArray(vao);
    glDrawElements(GL_TRIANGLES, 6 * faces, GL_UNSIGNED_INT, nullptr);
}

VBOTeapotPatch::VBOTeapotPatch() {
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    array_buffer(kPositionLocation, build_teapot_patches(), 3);
    glBindVertexArray(0);
}

void VBOTeapotPatch::render() {
    // Each patch has 16 control points, so the 512 vertices drawn below make 32 patches.
    glPatchParameteri(GL_PATCH_VERTICES, 16);
    glBindVertexArray(vao);
    glDrawArrays(GL_PATCHES, 0, 512);
}

// ---- the OBJ mesh ---------------------------------------------------------------------------

bool VBOMeshAdj::readObjFile(const char* name, bool recenter) {
    ObjMesh mesh;
    // On a failed read nothing is uploaded or printed, and the VAO stays 0.
    if (!read_obj_file(name, recenter, mesh)) return false;
    storeVBO(mesh);
    print_obj_summary(name, mesh);
    return true;
}

void VBOMeshAdj::storeVBO(const ObjMesh& mesh) {
    // Adjacency triangles take six indices each (three corners and three neighbours), so size / 6
    // is the triangle count that render multiplies back by 6.
    faces = static_cast<int32_t>(mesh.indices.size() / 6);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    array_buffer(kPositionLocation, mesh.points, 3);
    array_buffer(kNormalLocation, mesh.normals, 3);
    // Texture coordinates and tangents are uploaded only as a pair; when either is missing, both
    // locations stay disabled.
    if (!mesh.texcoords.empty() && !mesh.tangents.empty()) {
        array_buffer(kTexCoordLocation, mesh.texcoords, 2);
        array_buffer(kTangentLocation, mesh.tangents, 4);
    }
    index_buffer(mesh.indices);
    glBindVertexArray(0);
    std::fputs("End storeVBO\n", stdout);
}

void VBOMeshAdj::render() {
    glBindVertexArray(vao);
    glDrawElements(GL_TRIANGLES_ADJACENCY, 6 * faces, GL_UNSIGNED_INT, nullptr);
}

// ---- imported models ------------------------------------------------------------------------

bool ModelHolder::importFile(const char* path) { return importData(read_model(path, recenter, loadTextures), path); }

bool ModelHolder::importData(const ModelData& data, const char* path) {
    if (!data.loaded) return false;
    for (int k = 0; k < 3; ++k) extent[k] = data.extent[k];
    const std::string directory = model_directory(path);
    // Each distinct texture path gets one entry, with -1 meaning not loaded; paths whose load
    // fails keep -1.
    for (const std::string& p : data.texture_paths) textures[p] = -1;
    TextureManager* manager = TextureManager::instance();
    for (auto& [p, id] : textures) {
        const std::string file = model_texture_file(directory, p);
        // The counter's value, taken only when the texture loads.
        int32_t candidate = next_texture_id.load();
        if (!manager->loadImageTexture(file.c_str(), static_cast<uint32_t>(candidate))) continue;
        // The counter moves to candidate + 1 only if it still holds candidate; otherwise the
        // texture is loaded again under a freshly taken id.
        int32_t expected = candidate;
        if (!next_texture_id.compare_exchange_strong(expected, candidate + 1)) {
            // An interpreter thread took that id meanwhile; its texture,
            // queued behind this import, will replace ours under it.
            candidate = take_texture_id();
            if (!manager->loadImageTexture(file.c_str(), static_cast<uint32_t>(candidate))) continue;
        }
        id = candidate;
    }
    meshes.reserve(data.meshes.size());
    for (const ModelMeshData& m : data.meshes) buildMesh(m);
    return true;
}

void ModelHolder::buildMesh(const ModelMeshData& mesh) {
    MeshRecord r;
    glGenVertexArrays(1, &r.vao);
    glBindVertexArray(r.vao);
    array_buffer(kPositionLocation, mesh.positions, 3);
    array_buffer(kNormalLocation, mesh.normals, 3);
    if (!mesh.texcoords.empty()) array_buffer(kTexCoordLocation, mesh.texcoords, 2);
    index_buffer(mesh.indices);
    glBindVertexArray(0);
    // Plain triangles take three indices each.
    r.faces = static_cast<int32_t>(mesh.indices.size() / 3);
    // A texture whose load failed gives -1; when textures are off or the mesh names none,
    // textureId keeps its default.
    if (loadTextures && !mesh.texture.empty()) {
        auto it = textures.find(mesh.texture);
        r.textureId = it != textures.end() ? it->second : -1;
    }
    for (int k = 0; k < 3; ++k) {
        r.diffuseColour[k] = mesh.colours.diffuse[k];
        r.specularColour[k] = mesh.colours.specular[k];
        r.ambientColour[k] = mesh.colours.ambient[k];
    }
    r.shininess = mesh.colours.shininess;
    meshes.push_back(r);
}

// ---- one mesh of a model ---------------------------------------------------------------------

assDrawable::~assDrawable() { release_meshobject(reinterpret_cast<unsigned char*>(&model)); }

void assDrawable::render() {
    const MeshRecord* r = mesh_record_of(this);
    if (!r) return;
    glBindVertexArray(r->vao);
    glDrawElements(GL_TRIANGLES, 3 * r->faces, GL_UNSIGNED_INT, nullptr);
}

ModelHolder* model_holder_of(Drawable* d) {
    auto* a = dynamic_cast<assDrawable*>(d);
    // Null for any other Drawable type and for a drawable without a box.
    if (!a || !a->model) return nullptr;
    return static_cast<ModelHolder*>(a->model->object);
}

const MeshRecord* mesh_record_of(Drawable* d) {
    ModelHolder* h = model_holder_of(d);
    if (!h) return nullptr;
    const int32_t n = static_cast<assDrawable*>(d)->mesh;
    // Negative or too-large mesh numbers give null rather than indexing past the list.
    if (n < 0 || static_cast<size_t>(n) >= h->meshes.size()) return nullptr;
    return &h->meshes[static_cast<size_t>(n)];
}

void release_meshobject(unsigned char* value) {
    ObjectBox* box = box_of(value);
    // fetch_sub returns the count before the decrement, so only the release that sees 1 frees
    // anything; with a count of 2, the first release sees 2 and returns.
    if (!box || std::atomic_ref<int32_t>(box->refcount).fetch_sub(1) != 1) return;
    delete static_cast<ModelHolder*>(box->object);
    std::free(box);
}
