/*
 * Reads a model file through the import helper into plain arrays, with no GL work, for a holder to
 * upload later. read_model gets the scene from import_model_file and collects the textures of the
 * materials in use. It then takes the box of the referenced vertices and its power-of-ten scale,
 * and optionally moves and scales the meshes to the origin. Last, it copies each mesh reference
 * with its colours and texture. When no scene comes, `error` holds the model_import_error code and
 * `loaded` stays false, which an empty file also does, with error 0.
 */
#include "meshes/model_holder.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "meshes/model_stream.h"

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
    // Example: a z extent of 250 gives log10 2.4, plus 0.5 floored to 2, so a scale of 0.01; an
    // extent of 0.37 gives floor(0.07) = 0 and a scale of 1.
    return 1.0f / std::pow(10.0f, std::floor(std::log10(extent) + 0.5f));
}

std::string model_directory(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string model_texture_file(const std::string& directory, const std::string& texture) {
    // Only a leading '/' counts as absolute.
    return !texture.empty() && texture[0] == '/' ? texture : directory + texture;
}

std::set<std::string> used_textures(const ImportedScene& scene) {
    // A library may define thousands of materials of which a model uses a
    // few: each picture read is a helper's work, and each missing one a
    // warning, so only the materials of the model's parts count.
    std::vector<bool> used(scene.materials.size(), false);
    for (uint32_t r : scene.references)
        if (scene.meshes[r].material < used.size()) used[scene.meshes[r].material] = true;
    std::set<std::string> paths;
    for (size_t m = 0; m < used.size(); ++m)
        if (used[m])
            for (const std::string& texture : scene.materials[m].diffuse)
                if (!texture.empty()) paths.insert(texture);
    return paths;
}

ModelData read_model(const std::string& path, bool recenter, bool load_textures) {
    ModelData data;
    ImportedScene scene;
    const ModelImportResult result = import_model_file(path, scene, &data.unstarted_helper);
    if (result != ModelImportResult::scene) {
        data.error = model_import_error(result);
        return data;
    }
    if (load_textures) {
        const std::set<std::string> paths = used_textures(scene);
        data.texture_paths.assign(paths.begin(), paths.end());
    }
    ModelBounds b = imported_bounds(scene);
    // With no referenced vertex the box is still +inf to -inf; the zero box then gives a scale of
    // 1, a centre at the origin and zero extents.
    if (b.min[0] > b.max[0]) b = ModelBounds{{0, 0, 0}, {0, 0, 0}};
    float h = model_scale(b);
    float c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = (b.min[k] + b.max[k]) / 2;
        data.extent[k] = (b.max[k] - b.min[k]) * h;
    }
    if (recenter) recenter_imported(scene, c, h);
    data.meshes.reserve(scene.references.size());
    for (uint32_t r : scene.references) {
        const ImportedMesh& mesh = scene.meshes[r];
        ModelMeshData out;
        out.positions = mesh.positions;
        out.normals = mesh.normals;
        // A mesh without normals gets zeros, one triple per position.
        out.normals.resize(mesh.positions.size(), 0.0f);
        out.texcoords = mesh.uv;
        out.indices = mesh.triangles;
        out.colours = MaterialColours{{0.8f, 0.8f, 0.8f}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0};
        if (mesh.material < scene.materials.size()) {
            const ImportedMaterial& material = scene.materials[mesh.material];
            out.colours = material.colours;
            if (load_textures && !material.diffuse.empty()) out.texture = material.diffuse[0];
        }
        data.meshes.push_back(std::move(out));
    }
    data.loaded = true;
    return data;
}
