// Writes the model files of tests/unit/model_fixtures.h, for the script
// and GL tests of model import and bench/run.sh:
//   model_fixtures KIND FILE [N [M]]
// KIND is declared_ply (N declared vertices and faces), sound_ply (N
// vertices and triangles), sound_obj (N triangles), objects_obj and
// cubes_obj (N objects), nested_dae (N levels; 0, a node instancing
// itself), repeated_dae (a strip of N vertices, M nodes), forest_dae (a
// grid of N x N vertices, M nodes), materials and blender_materials (a
// library of N), library_obj and blender_library_obj (two triangles of the
// library N names), named_obj (N mtllib lines of m.mtl), face_obj and
// indented_face_obj (one face of N corners behind M `o` lines without a
// name, or indented), gltf (a grid of N x N vertices, or one triangle
// with 0, in FILE.bin of at least M bytes), zae (a grid of N x N
// vertices), three_mf (a grid of N x N vertices), stl (an ASCII grid of N
// x N vertices), and the import library's own exports of a grid of N x N
// vertices, assimp_3mf and assimp_zae (its COLLADA file zipped).
#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "unit/model_fixtures.h"

namespace {

bool write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    return static_cast<bool>(f);
}

// A grid of side x side vertices as the library's scene, written by its
// exporter in `format` to `path`; false when it cannot.
bool export_grid(int side, const char* format, const std::string& path) {
    aiScene scene;
    // The mesh in a node under the root (the 3MF exporter writes those).
    scene.mRootNode = new aiNode();
    auto* node = new aiNode("grid");
    node->mParent = scene.mRootNode;
    node->mMeshes = new unsigned[1]{0};
    node->mNumMeshes = 1;
    scene.mRootNode->addChildren(1, &node);
    scene.mMaterials = new aiMaterial*[1]{new aiMaterial()};
    scene.mNumMaterials = 1;
    auto* mesh = new aiMesh();
    scene.mMeshes = new aiMesh*[1]{mesh};
    scene.mNumMeshes = 1;
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mNumVertices = static_cast<unsigned>(side * side);
    mesh->mVertices = new aiVector3D[mesh->mNumVertices];
    mesh->mNormals = new aiVector3D[mesh->mNumVertices];
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) mesh->mNormals[i] = aiVector3D(0, 0, 1);
    for (unsigned i = 0; i < mesh->mNumVertices; ++i)
        mesh->mVertices[i] = aiVector3D(static_cast<float>(i % side), static_cast<float>(i / side),
                                        static_cast<float>(i * 7 % 97) * 0.01f);
    mesh->mNumFaces = static_cast<unsigned>(2 * (side - 1) * (side - 1));
    mesh->mFaces = new aiFace[mesh->mNumFaces];
    unsigned f = 0;
    for (int r = 0; r + 1 < side; ++r)
        for (int c = 0; c + 1 < side; ++c) {
            const unsigned a = static_cast<unsigned>(r * side + c), s = static_cast<unsigned>(side);
            const unsigned corners[2][3] = {{a, a + 1, a + s}, {a + 1, a + s + 1, a + s}};
            for (const auto& t : corners) {
                mesh->mFaces[f].mNumIndices = 3;
                mesh->mFaces[f].mIndices = new unsigned[3]{t[0], t[1], t[2]};
                ++f;
            }
        }
    Assimp::Exporter exporter;
    if (exporter.Export(&scene, format, path) == AI_SUCCESS) return true;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), exporter.GetErrorString());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace model_fixtures;
    if (argc < 3) {
        std::fprintf(stderr, "usage: model_fixtures KIND FILE [N [M]]\n");
        return 2;
    }
    const std::string kind = argv[1], file = argv[2];
    const long long n = argc > 3 ? std::atoll(argv[3]) : 0, m = argc > 4 ? std::atoll(argv[4]) : 0;
    const int ni = static_cast<int>(n), mi = static_cast<int>(m);
    std::string text;
    if (kind == "declared_ply") {
        text = declared_ply(static_cast<uint64_t>(n));
    } else if (kind == "sound_ply") {
        text = sound_ply(ni);
    } else if (kind == "sound_obj") {
        text = sound_obj(ni);
    } else if (kind == "objects_obj" || kind == "cubes_obj") {
        text = objects_obj(ni, kind == "cubes_obj");
    } else if (kind == "nested_dae") {
        text = nested_collada(ni);
    } else if (kind == "repeated_dae") {
        text = repeated_collada(ni, mi);
    } else if (kind == "forest_dae") {
        text = repeated_collada(0, mi, ni);
    } else if (kind == "materials" || kind == "blender_materials") {
        text = materials(ni, kind == "blender_materials");
    } else if (kind == "library_obj" || kind == "blender_library_obj") {
        if (argc < 4) return 2;
        text = library_obj(argv[3], kind == "blender_library_obj");
    } else if (kind == "named_obj") {
        text = named_again(ni);
    } else if (kind == "face_obj" || kind == "indented_face_obj") {
        text = one_face_obj(ni, mi, kind == "indented_face_obj");
    } else if (kind == "gltf") {
        const std::string bin = file + ".bin";
        const size_t slash = bin.rfind('/');
        uint64_t length = static_cast<uint64_t>(m);
        std::string buffer;
        text = gltf(slash == std::string::npos ? bin : bin.substr(slash + 1), length, ni, &buffer);
        // The buffer's bytes, then holes up to its length.
        std::FILE* f = std::fopen(bin.c_str(), "wb");
        if (!f || std::fwrite(buffer.data(), 1, buffer.size(), f) != buffer.size() ||
            std::fseek(f, static_cast<long>(length) - 1, SEEK_SET) != 0 ||
            (length > buffer.size() && std::fputc(0, f) == EOF) || std::fclose(f) != 0) {
            std::perror(bin.c_str());
            return 1;
        }
    } else if (kind == "zae") {
        text = zae(repeated_collada(0, 1, ni));
    } else if (kind == "three_mf") {
        text = three_mf(ni);
    } else if (kind == "stl") {
        text = ascii_stl(ni);
    } else if (kind == "assimp_3mf" || kind == "assimp_zae") {
        // The ZAE: the COLLADA file zipped.
        const std::string to = kind == "assimp_zae" ? file + ".dae" : file;
        if (!export_grid(ni, kind == "assimp_3mf" ? "3mf" : "collada", to)) return 1;
        if (kind == "assimp_3mf") return 0;
        std::ifstream dae(to, std::ios::binary);
        text = zae(std::string(std::istreambuf_iterator<char>(dae), {}));
        std::remove(to.c_str());
    } else {
        std::fprintf(stderr, "model_fixtures: no kind %s\n", kind.c_str());
        return 2;
    }
    if (!write(file, text)) {
        std::perror(file.c_str());
        return 1;
    }
    return 0;
}
