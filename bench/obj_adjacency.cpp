// Reading an OBJ grid of 200 x 200 cells (80,000 triangles) with normals,
// tangents and the adjacency list, beside Assimp importing the same file
// asked for the same outputs. Prints the best of three of each and the
// ratio.
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "meshes/model_holder.h"
#include "meshes/obj_reader.h"

namespace {

template <typename F>
double best_of_three(F f) {
    double best = 1e30;
    for (int k = 0; k < 3; ++k) {
        auto s = std::chrono::steady_clock::now();
        f();
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count();
        if (t < best) best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/tmp/zq_bench_grid.obj";
    const int n = 200;
    {
        std::ofstream out(path);
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x) out << "v " << x << ' ' << y << ' ' << ((x * y) % 7) * 0.1 << '\n';
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x) out << "vt " << x / double(n) << ' ' << y / double(n) << '\n';
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 1, d = c + 1;
                out << "f " << a << '/' << a << ' ' << b << '/' << b << ' ' << d << '/' << d << '\n';
                out << "f " << a << '/' << a << ' ' << d << '/' << d << ' ' << c << '/' << c << '\n';
            }
    }
    size_t triangles = 0;
    double zq = best_of_three([&] {
        ObjMesh mesh;
        read_obj_file(path.c_str(), true, mesh);
        triangles = mesh.indices.size() / 6;
    });
    size_t faces = 0;
    double assimp = best_of_three([&] {
        Assimp::Importer importer;
        // What zq computes: shared points, triangles, averaged normals and
        // tangents (the adjacency is built from the shared points; Assimp
        // has no step of its own for it).
        const unsigned flags = aiProcess_JoinIdenticalVertices | aiProcess_Triangulate |
                               aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace;
        const aiScene* scene = importer.ReadFile(path, flags);
        faces = scene && scene->mNumMeshes ? scene->mMeshes[0]->mNumFaces : 0;
    });
    std::remove(path.c_str());
    std::printf("OBJ grid of %zu triangles: zq read + adjacency %.3f s, Assimp import %.3f s (%zu faces), zq/assimp %.2f\n",
                triangles, zq, assimp, faces, zq / assimp);
    return 0;
}
