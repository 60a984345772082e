// Fuzz target of the model import through Assimp: the bytes up to the first
// line "#MTL" are an OBJ file, the rest its material library; the pair is
// written to a temporary directory and imported into a Polyset as the
// `polyset` built-in does, with and without recentring.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "meshes/polymesh.h"

namespace {

std::string temp_directory() {
    static std::string dir = [] {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    return 0;
}
