// Fuzz target of the OBJ reader: the bytes as an OBJ text, read and
// finished (normals, tangents, recentring, adjacency) both ways.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "meshes/obj_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (bool recenter : {false, true}) {
        std::istringstream in(text);
        ObjMesh mesh;
        read_obj_statements(in, mesh);
        finish_obj_mesh(mesh, recenter);
        // Every adjacency entry names a point.
        for (int32_t i : mesh.indices)
            if (i < 0 || static_cast<size_t>(i) >= mesh.points.size() / 3) __builtin_trap();
    }
    return 0;
}
