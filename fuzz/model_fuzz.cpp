// Fuzz target of model import. zq reads models through a helper process
// (zqimport) that runs Assimp and answers with a stream of the scene's
// arrays; a crash of the library ends the helper only. Two inputs:
//  - bytes starting "ZQM1" are a helper's answer, decoded as zq decodes it:
//    a scene that decodes must point inside its own arrays, and a stream
//    refused must leave nothing of itself in the scene;
//  - anything else is a model: the bytes up to the first line "#MTL" are an
//    OBJ file, the rest its material library; the pair is written to a
//    temporary directory and imported into a Polyset as the `polyset`
//    built-in does (through the helper), with and without recentring.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/companion_path.h"
#include "meshes/model_stream.h"
#include "meshes/polymesh.h"

namespace {

std::string temp_directory() {
    static std::string dir = [] {
        // The import helper is where the build put it.
        set_companion_folder(ZQ_FUZZ_DATDIR);
        char pattern[] = "/tmp/model_fuzz_XXXXXX";
        const char* d = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void write_file(const std::string& path, const std::string& text) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

void decode_stream(const uint8_t* data, size_t size) {
    ImportedScene scene;
    const ModelImportResult result = decode_model_stream(data, size, scene);
    if (result != ModelImportResult::scene) {
        if (!scene.meshes.empty() || !scene.references.empty() || !scene.materials.empty() ||
            (!scene.reason.empty() && result != ModelImportResult::unreadable))
            __builtin_trap();
        return;
    }
    for (const ImportedMesh& mesh : scene.meshes) {
        size_t vertices = mesh.positions.size() / 3;
        if (mesh.positions.size() != 3 * vertices || (!mesh.normals.empty() && mesh.normals.size() != 3 * vertices) ||
            (!mesh.uv.empty() && mesh.uv.size() != 2 * vertices) || mesh.triangles.size() % 3 != 0)
            __builtin_trap();
        for (uint32_t i : mesh.triangles)
            if (i >= vertices) __builtin_trap();
    }
    for (uint32_t r : scene.references)
        if (r >= scene.meshes.size()) __builtin_trap();
    // The parent's own work on a decoded scene.
    ModelBounds b = imported_bounds(scene);
    float c[3] = {0, 0, 0};
    recenter_imported(scene, c, model_scale(b));
}

void import_model(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t split = text.find("\n#MTL\n");
    std::string obj = split == std::string::npos ? text : text.substr(0, split);
    std::string mtl = split == std::string::npos ? std::string() : text.substr(split + 6);
    std::string dir = temp_directory();
    write_file(dir + "/model.obj", "mtllib model.mtl\n" + obj);
    write_file(dir + "/model.mtl", mtl);
    for (bool recenter : {false, true}) {
        PolysetBox* box = new PolysetBox{1, new PolysetObject};
        box->set->recenter = recenter;
        box->set->loaded = import_polyset(*box->set, dir + "/model.obj", nullptr);
        for (const PolysetPart& part : box->set->parts)
            for (int32_t i = 0; i < 3 * part.poly->triangle_count; ++i)
                if (part.poly->triangles[i] < 0 || part.poly->triangles[i] >= part.poly->vertex_count)
                    __builtin_trap();
        unsigned char value[sizeof box];
        __builtin_memcpy(value, &box, sizeof box);
        release_polyset(value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 4 && std::memcmp(data, "ZQM1", 4) == 0)
        decode_stream(data, size);
    else
        import_model(data, size);
    return 0;
}
