// Writes the model files of tests/unit/model_fixtures.h, for the script
// and GL tests of model import and bench/run.sh:
//   model_fixtures KIND FILE [N [M]]
// KIND is declared_ply (N declared vertices and faces), sound_ply (N
// vertices and triangles), sound_obj (N triangles), objects_obj and
// cubes_obj (N objects), nested_dae (N levels; 0, a node instancing
// itself), repeated_dae (a strip of N vertices, M nodes), forest_dae (a
// grid of N x N vertices, M nodes), materials and blender_materials (a
// library of N), library_obj and blender_library_obj (two triangles of the
// library N names), named_obj (N mtllib lines of m.mtl), gltf (a grid of N
// x N vertices, or one triangle with 0, in FILE.bin of at least M bytes),
// zae (a grid of N x N vertices), three_mf (a grid of N x N vertices).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "unit/model_fixtures.h"

namespace {

bool write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    return static_cast<bool>(f);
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
