// The helper side of model import: a scene as Assimp gives it, written as
// the stream that zq reads back (meshes/model_stream.h). Only the helper
// and the tests use this file; zq itself never links Assimp, so that the
// library and its dependencies are not loaded at every start.
#include <assimp/material.h>
#include <assimp/scene.h>

#include <string>
#include <vector>

#include "meshes/model_holder.h"
#include "meshes/model_stream.h"

namespace {

// Appends n raw bytes from p in the host's byte order; with n of zero nothing is appended and p is
// never read, which covers an empty reference list.
void put_bytes(std::string& out, const void* p, size_t n) {
    if (n > 0) out.append(static_cast<const char*>(p), n);
}
// put_u32 and put_float each write four bytes as the value lies in memory, with no change of byte
// order.
void put_u32(std::string& out, uint32_t v) { put_bytes(out, &v, 4); }
void put_float(std::string& out, float v) { put_bytes(out, &v, 4); }

// Walks the node tree depth first, a node's own meshes before its children's, appending each mesh
// index it names; an index at or past mNumMeshes is dropped, and a mesh named by three nodes
// appears three times.
void put_references(const aiScene* scene, const aiNode* node, std::vector<uint32_t>& refs) {
    if (!node) return;
    for (unsigned m = 0; m < node->mNumMeshes; ++m)
        if (node->mMeshes[m] < scene->mNumMeshes) refs.push_back(node->mMeshes[m]);
    for (unsigned c = 0; c < node->mNumChildren; ++c) put_references(scene, node->mChildren[c], refs);
}

}  // namespace

// Estimates the geometry bytes once every node reference is expanded: each mesh is sized once,
// then the sizes are summed per reference, so *references receives how many mesh instances the
// tree holds.
uint64_t expanded_model_bytes(const aiScene* scene, uint64_t* references) {
    // Zeroed first so that a caller sees zero references on every early return.
    if (references) *references = 0;
    if (!scene || !scene->mRootNode || scene->mNumMeshes == 0) return 0;
    // Each mesh's bytes once, then each reference adds its mesh's.
    std::vector<uint64_t> each(scene->mNumMeshes, 0);
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[i];
        uint64_t triangles = 0;
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
            if (mesh->mFaces[f].mNumIndices >= 3) ++triangles;
        // Position and normal floats are counted whether or not the mesh has normals, plus two
        // floats when the first UV channel exists: 32 bytes per vertex with UVs, 24 without.
        const uint64_t per_vertex = 4 * (3 + 3 + (mesh->HasTextureCoords(0) ? 2 : 0));
        // Example: 100 vertices with UVs and 50 triangles give 32*100 + 12*50 = 3800 bytes, and a
        // mesh that two nodes name adds 7600 to the sum.
        each[i] = per_vertex * mesh->mNumVertices + 12 * triangles;
    }
    std::vector<uint32_t> refs;
    put_references(scene, scene->mRootNode, refs);
    if (references) *references = refs.size();
    uint64_t sum = 0;
    // put_references has already dropped out-of-range indices, so every r indexes each.
    for (uint32_t r : refs) sum += each[r];
    return sum;
}

MaterialColours material_colours(const aiMaterial* material) {
    // Used for any key the material lacks: grey diffuse of 0.8, black specular, ambient of 0.2,
    // shininess 0.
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
    // Each count is both in and out for aiGetMaterialFloatArray: the most floats to read, then how
    // many were read.
    unsigned one = 1, two = 1;
    // The exponent is scaled by its strength, so 32 and 0.5 give 16; if either key is missing, the
    // specular highlight is turned off, overriding any specular colour read above.
    if (aiGetMaterialFloatArray(material, "$mat.shininess", 0, 0, &shininess, &one) == AI_SUCCESS &&
        aiGetMaterialFloatArray(material, "$mat.shinpercent", 0, 0, &percent, &two) == AI_SUCCESS) {
        c.shininess = shininess * percent;
    } else {
        c.specular[0] = c.specular[1] = c.specular[2] = 0;
        c.shininess = 0;
    }
    return c;
}

// The stream is 4 magic bytes, one kind byte, that kind's payload, then 4 end bytes; a null scene
// gives kUnreadable with the reason as a u32 length and its bytes, and no meshes or no root gives
// kEmpty with no payload.
std::string encode_model_stream(const aiScene* scene, const std::string& reason) {
    std::string out(model_stream_format::kMagic, 4);
    if (!scene) {
        out += static_cast<char>(model_stream_format::kUnreadable);
        put_u32(out, static_cast<uint32_t>(reason.size()));
        out += reason;
    } else if (scene->mNumMeshes == 0 || !scene->mRootNode) {
        out += static_cast<char>(model_stream_format::kEmpty);
    } else {
        out += static_cast<char>(model_stream_format::kScene);
        // Per material: diffuse, specular and ambient as three floats each, then shininess, then
        // the diffuse texture paths as a u32 count, each path a u32 length and its bytes.
        put_u32(out, scene->mNumMaterials);
        for (unsigned m = 0; m < scene->mNumMaterials; ++m) {
            MaterialColours c = material_colours(scene->mMaterials[m]);
            for (int k = 0; k < 3; ++k) put_float(out, c.diffuse[k]);
            for (int k = 0; k < 3; ++k) put_float(out, c.specular[k]);
            for (int k = 0; k < 3; ++k) put_float(out, c.ambient[k]);
            put_float(out, c.shininess);
            std::vector<std::string> slots;
            aiString s;
            // Slots are read from 0 until the first one Assimp cannot give, so a missing slot ends
            // the list.
            for (unsigned slot = 0;
                 aiGetMaterialTexture(scene->mMaterials[m], aiTextureType_DIFFUSE, slot, &s) == AI_SUCCESS; ++slot)
                slots.emplace_back(s.C_Str(), s.length);
            put_u32(out, static_cast<uint32_t>(slots.size()));
            for (const std::string& t : slots) {
                put_u32(out, static_cast<uint32_t>(t.size()));
                out += t;
            }
        }
        put_u32(out, scene->mNumMeshes);
        for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
            const aiMesh* mesh = scene->mMeshes[i];
            // Per mesh: material index, vertex count, a flags byte (1 for normals, 2 for the first
            // UV channel), then positions, normals and UVs as separate arrays, each of the last
            // two only when its flag is set.
            put_u32(out, mesh->mMaterialIndex);
            put_u32(out, mesh->mNumVertices);
            bool normals = mesh->mNormals != nullptr, uv = mesh->HasTextureCoords(0);
            out += static_cast<char>((normals ? 1 : 0) | (uv ? 2 : 0));
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                put_float(out, mesh->mVertices[v].x);
                put_float(out, mesh->mVertices[v].y);
                put_float(out, mesh->mVertices[v].z);
            }
            if (normals)
                for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                    put_float(out, mesh->mNormals[v].x);
                    put_float(out, mesh->mNormals[v].y);
                    put_float(out, mesh->mNormals[v].z);
                }
            if (uv)
                for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                    // Only u and v are written; the third texture coordinate is dropped.
                    put_float(out, mesh->mTextureCoords[0][v].x);
                    put_float(out, mesh->mTextureCoords[0][v].y);
                }
            // Counted first because the count comes before the indices; faces with fewer than
            // three indices are left out, and from a larger face only its first three indices (12
            // bytes) are written.
            uint32_t triangles = 0;
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                if (mesh->mFaces[f].mNumIndices >= 3) ++triangles;
            put_u32(out, triangles);
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                if (mesh->mFaces[f].mNumIndices >= 3) put_bytes(out, mesh->mFaces[f].mIndices, 12);
        }
        std::vector<uint32_t> refs;
        put_references(scene, scene->mRootNode, refs);
        // The flattened node references close the scene, in the same order expanded_model_bytes
        // sums them.
        put_u32(out, static_cast<uint32_t>(refs.size()));
        put_bytes(out, refs.data(), 4 * refs.size());
    }
    out.append(model_stream_format::kEnd, 4);
    return out;
}
