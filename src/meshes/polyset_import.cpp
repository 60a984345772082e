// Filling a Polyset from a model file through Assimp: one part per mesh
// reference of the node tree, with the material's colours and its diffuse
// texture as an image Map.
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>

#include "meshes/model_holder.h"
#include "meshes/polymesh.h"
#include "meshes/texture_loading.h"

namespace {

// The diffuse texture path of a slot, or false when the slot is empty.
bool diffuse_texture(const aiMaterial* material, unsigned slot, std::string& path) {
    aiString s;
    if (aiGetMaterialTexture(material, aiTextureType_DIFFUSE, slot, &s) != AI_SUCCESS) return false;
    path.assign(s.C_Str(), s.length);
    return true;
}

void add_part(PolysetObject& set, const aiScene* scene, const aiMesh* mesh, Interpreter* ip) {
    // Faces of fewer than three indices (points and lines) give no triangle.
    std::vector<const aiFace*> faces;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
        if (mesh->mFaces[f].mNumIndices >= 3) faces.push_back(&mesh->mFaces[f]);
    bool uv = mesh->HasTextureCoords(0);
    Poly* p = new_poly(static_cast<int32_t>(mesh->mNumVertices), static_cast<int32_t>(faces.size()), true, uv, ip);
    if (!p) return;
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
        const aiVector3D& q = mesh->mVertices[v];
        float* out = p->vertices + 3 * static_cast<size_t>(v);
        out[0] = q.x;
        out[1] = q.y;
        out[2] = q.z;
        if (mesh->mNormals) {
            const aiVector3D& n = mesh->mNormals[v];
            float* nout = p->normals + 3 * static_cast<size_t>(v);
            nout[0] = n.x;
            nout[1] = n.y;
            nout[2] = n.z;
        }
        if (uv) {
            p->uv[2 * v] = mesh->mTextureCoords[0][v].x;
            p->uv[2 * v + 1] = 1 - mesh->mTextureCoords[0][v].y;
        }
    }
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k) p->triangles[3 * f + k] = static_cast<int32_t>(faces[f]->mIndices[k]);

    PolysetPart part{};
    part.poly = p;
    const aiMaterial* material =
        mesh->mMaterialIndex < scene->mNumMaterials ? scene->mMaterials[mesh->mMaterialIndex] : nullptr;
    MaterialColours colours{{0.8f, 0.8f, 0.8f}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0};
    if (material) {
        colours = material_colours(material);
        std::string path;
        if (diffuse_texture(material, 0, path) && !path.empty()) {
            LoadedImage& image = set.textures[path];
            if (image.bitmap) part.texture = make_shared_texture_map(image, ip);
        }
    }
    for (int k = 0; k < 3; ++k) {
        part.diffuse[k] = colours.diffuse[k];
        part.specular[k] = colours.specular[k];
        part.ambient[k] = colours.ambient[k];
    }
    part.specular_index = colours.shininess;
    set.parts.push_back(part);
}

void add_parts(PolysetObject& set, const aiScene* scene, const aiNode* node, Interpreter* ip) {
    if (!node) return;
    for (unsigned m = 0; m < node->mNumMeshes; ++m)
        if (node->mMeshes[m] < scene->mNumMeshes) add_part(set, scene, scene->mMeshes[node->mMeshes[m]], ip);
    for (unsigned c = 0; c < node->mNumChildren; ++c) add_parts(set, scene, node->mChildren[c], ip);
}

}  // namespace

bool import_polyset(PolysetObject& set, const std::string& path, Interpreter* ip) {
    std::string directory = model_directory(path);
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, ModelHolder::kImportFlags);
    if (!scene) {
        std::fprintf(stderr, "Unable to import file: %s\n", path.c_str());
        return false;
    }
    if (scene->mNumMeshes == 0 || !scene->mRootNode) return false;
    if (set.load_textures) {
        for (unsigned m = 0; m < scene->mNumMaterials; ++m) {
            std::string texture;
            for (unsigned slot = 0; diffuse_texture(scene->mMaterials[m], slot, texture); ++slot)
                if (!texture.empty()) set.textures.emplace(texture, LoadedImage{});
        }
        for (auto& [texture, image] : set.textures) {
            image = load_texture_image(directory + texture);
            if (image.bitmap) retain_shared_bitmap(image.bitmap);
        }
    }
    ModelBounds b = model_bounds(scene);
    if (b.min[0] > b.max[0]) b = ModelBounds{{0, 0, 0}, {0, 0, 0}};  // no vertex referenced
    float h = model_scale(b);
    float c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = (b.min[k] + b.max[k]) / 2;
        set.size[k] = (b.max[k] - b.min[k]) * h;
    }
    if (set.recenter) ModelHolder::recenterNodes(scene, scene->mRootNode, c, h);
    add_parts(set, scene, scene->mRootNode, ip);
    return true;
}
