// Filling a Polyset from a model file read by the import helper: one part
// per mesh reference of the node tree, with the material's colours and its
// diffuse texture as an image Map.
#include <cstdio>

#include "core/interpreter.h"
#include "meshes/model_holder.h"
#include "meshes/model_stream.h"
#include "meshes/polymesh.h"
#include "meshes/texture_loading.h"

namespace {

void add_part(PolysetObject& set, const ImportedScene& scene, const ImportedMesh& mesh, Interpreter* ip) {
    const int32_t vertices = static_cast<int32_t>(mesh.positions.size() / 3);
    const int32_t triangles = static_cast<int32_t>(mesh.triangles.size() / 3);
    bool uv = !mesh.uv.empty() && vertices > 0;
    Poly* p = new_poly(vertices, triangles, true, uv, ip);
    if (!p) return;
    for (size_t k = 0; k < mesh.positions.size(); ++k) p->vertices[k] = mesh.positions[k];
    for (size_t k = 0; k < mesh.normals.size(); ++k) p->normals[k] = mesh.normals[k];
    if (uv)
        for (size_t v = 0; v < static_cast<size_t>(vertices); ++v) {
            p->uv[2 * v] = mesh.uv[2 * v];
            p->uv[2 * v + 1] = 1 - mesh.uv[2 * v + 1];
        }
    for (size_t k = 0; k < mesh.triangles.size(); ++k) p->triangles[k] = static_cast<int32_t>(mesh.triangles[k]);

    PolysetPart part{};
    part.poly = p;
    MaterialColours colours{{0.8f, 0.8f, 0.8f}, {0, 0, 0}, {0.2f, 0.2f, 0.2f}, 0};
    if (mesh.material < scene.materials.size()) {
        const ImportedMaterial& material = scene.materials[mesh.material];
        colours = material.colours;
        if (!material.diffuse.empty() && !material.diffuse[0].empty()) {
            LoadedImage& image = set.textures[material.diffuse[0]];
            if (image.mapping) part.texture = make_shared_texture_map(image, ip);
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

}  // namespace

bool import_polyset(PolysetObject& set, const std::string& path, Interpreter* ip, bool* failed) {
    if (failed) *failed = false;
    std::string directory = model_directory(path);
    ImportedScene scene;
    std::string helper;
    const ModelImportResult result = import_model_file(path, scene, &helper);
    if (result != ModelImportResult::scene) {
        // An empty file gives an empty set; anything else raises its error
        // (its reason said on stderr): the file's name, or the helper's.
        const int error = model_import_error(result);
        if (error == 0) return false;
        if (failed) *failed = true;
        if (ip) report_error(ip, error, result == ModelImportResult::not_started ? helper.c_str() : path.c_str());
        return false;
    }
    if (set.load_textures) {
        for (const std::string& texture : used_textures(scene)) set.textures.emplace(texture, LoadedImage{});
        // The textures are read by the picture helper, as every picture is.
        for (auto& [texture, image] : set.textures) {
            image = load_texture_image(model_texture_file(directory, texture));
            if (image.mapping) retain_shared_bitmap(image);
        }
    }
    ModelBounds b = imported_bounds(scene);
    if (b.min[0] > b.max[0]) b = ModelBounds{{0, 0, 0}, {0, 0, 0}};  // no vertex referenced
    float h = model_scale(b);
    float c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = (b.min[k] + b.max[k]) / 2;
        set.size[k] = (b.max[k] - b.min[k]) * h;
    }
    if (set.recenter) recenter_imported(scene, c, h);
    for (uint32_t r : scene.references) add_part(set, scene, scene.meshes[r], ip);
    return true;
}
