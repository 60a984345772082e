#include "meshes/model_holder.h"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <cmath>
#include <limits>
#include <vector>

void ModelHolder::nodeBounds(const aiScene* scene, const aiNode* node, float min[3], float max[3]) {
    if (!node) return;
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
        unsigned index = node->mMeshes[m];
        if (index >= scene->mNumMeshes) continue;
        const aiMesh* mesh = scene->mMeshes[index];
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D& p = mesh->mVertices[v];
            const float q[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k) {
                if (q[k] > max[k]) max[k] = q[k];
                if (q[k] < min[k]) min[k] = q[k];
            }
        }
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c) nodeBounds(scene, node->mChildren[c], min, max);
}

namespace {

void recenter_tree(const aiScene* scene, const aiNode* node, const float c[3], float h, std::vector<bool>& done) {
    if (!node) return;
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
        unsigned index = node->mMeshes[m];
        if (index >= scene->mNumMeshes || done[index]) continue;
        done[index] = true;
        aiMesh* mesh = scene->mMeshes[index];
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            aiVector3D& p = mesh->mVertices[v];
            p.x = (p.x - c[0]) * h;
            p.y = (p.y - c[1]) * h;
            p.z = (p.z - c[2]) * h;
        }
    }
    for (unsigned k = 0; k < node->mNumChildren; ++k) recenter_tree(scene, node->mChildren[k], c, h, done);
}

}  // namespace

void ModelHolder::recenterNodes(const aiScene* scene, const aiNode* node, const float c[3], float h) {
    std::vector<bool> done(scene->mNumMeshes, false);
    recenter_tree(scene, node, c, h, done);
}

ModelBounds model_bounds(const aiScene* scene) {
    const float inf = std::numeric_limits<float>::infinity();
    ModelBounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
    ModelHolder::nodeBounds(scene, scene->mRootNode, b.min, b.max);
    return b;
}

float model_scale(const ModelBounds& b) {
    float extent = b.max[2] - b.min[2];
    if (!(extent > 0) || !std::isfinite(extent)) {
        extent = 0;
        for (int k = 0; k < 3; ++k) {
            float e = b.max[k] - b.min[k];
            if (std::isfinite(e) && e > extent) extent = e;
        }
    }
    if (!(extent > 0)) return 1.0f;
    return 1.0f / std::pow(10.0f, std::floor(std::log10(extent) + 0.5f));
}

std::string model_directory(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

MaterialColours material_colours(const aiMaterial* material) {
    MaterialColours c{{0.8f, 0.8f, 0.8f}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0};
    auto colour = [&](const char* key, float out[3]) {
        aiColor4D v;
        if (aiGetMaterialColor(material, key, 0, 0, &v) == AI_SUCCESS) {
            out[0] = v.r;
            out[1] = v.g;
            out[2] = v.b;
        }
    };
    colour("$clr.diffuse", c.diffuse);
    colour("$clr.specular", c.specular);
    colour("$clr.ambient", c.ambient);
    float shininess = 0, percent = 0;
    unsigned one = 1, two = 1;
    if (aiGetMaterialFloatArray(material, "$mat.shininess", 0, 0, &shininess, &one) == AI_SUCCESS &&
        aiGetMaterialFloatArray(material, "$mat.shinpercent", 0, 0, &percent, &two) == AI_SUCCESS) {
        c.shininess = shininess * percent;
    } else {
        c.specular[0] = c.specular[1] = c.specular[2] = 0;
        c.shininess = 0;
    }
    return c;
}

#include <assimp/Importer.hpp>

#include <cstdio>
#include <set>

namespace {

void collect_meshes(const aiScene* scene, const aiNode* node, bool load_textures, ModelData& data) {
    if (!node) return;
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
        if (node->mMeshes[m] >= scene->mNumMeshes) continue;
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
        ModelMeshData out;
        out.positions.reserve(3 * mesh->mNumVertices);
        out.normals.assign(3 * mesh->mNumVertices, 0.0f);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            out.positions.insert(out.positions.end(), {mesh->mVertices[v].x, mesh->mVertices[v].y, mesh->mVertices[v].z});
            if (mesh->mNormals) {
                out.normals[3 * v] = mesh->mNormals[v].x;
                out.normals[3 * v + 1] = mesh->mNormals[v].y;
                out.normals[3 * v + 2] = mesh->mNormals[v].z;
            }
            if (mesh->HasTextureCoords(0))
                out.texcoords.insert(out.texcoords.end(), {mesh->mTextureCoords[0][v].x, mesh->mTextureCoords[0][v].y});
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices < 3) continue;
            out.indices.insert(out.indices.end(), {face.mIndices[0], face.mIndices[1], face.mIndices[2]});
        }
        out.colours = MaterialColours{{0.8f, 0.8f, 0.8f}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0};
        if (mesh->mMaterialIndex < scene->mNumMaterials) {
            const aiMaterial* material = scene->mMaterials[mesh->mMaterialIndex];
            out.colours = material_colours(material);
            aiString s;
            if (load_textures && aiGetMaterialTexture(material, aiTextureType_DIFFUSE, 0, &s) == AI_SUCCESS)
                out.texture.assign(s.C_Str(), s.length);
        }
        data.meshes.push_back(std::move(out));
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c) collect_meshes(scene, node->mChildren[c], load_textures, data);
}

}  // namespace

ModelData read_model(const std::string& path, bool recenter, bool load_textures) {
    ModelData data;
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, ModelHolder::kImportFlags);
    if (!scene) {
        std::fprintf(stderr, "Unable to import file: %s\n", path.c_str());
        return data;
    }
    if (scene->mNumMeshes == 0 || !scene->mRootNode) return data;
    if (load_textures) {
        std::set<std::string> paths;
        for (unsigned m = 0; m < scene->mNumMaterials; ++m) {
            aiString s;
            for (unsigned slot = 0;
                 aiGetMaterialTexture(scene->mMaterials[m], aiTextureType_DIFFUSE, slot, &s) == AI_SUCCESS; ++slot)
                if (s.length > 0) paths.emplace(s.C_Str(), s.length);
        }
        data.texture_paths.assign(paths.begin(), paths.end());
    }
    ModelBounds b = model_bounds(scene);
    if (b.min[0] > b.max[0]) b = ModelBounds{{0, 0, 0}, {0, 0, 0}};
    float h = model_scale(b);
    float c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = (b.min[k] + b.max[k]) / 2;
        data.extent[k] = (b.max[k] - b.min[k]) * h;
    }
    if (recenter) ModelHolder::recenterNodes(scene, scene->mRootNode, c, h);
    collect_meshes(scene, scene->mRootNode, load_textures, data);
    data.loaded = true;
    return data;
}
