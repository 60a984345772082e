// Cell mesh timings: vertex splits per second while growing from the
// octahedron to 5,000 vertices, then explicit diffusion steps per second on
// that mesh. Writes the mesh's edge table for the numpy version of the step
// (bench/cell_mesh_numpy.py) to the file named by the first argument.
#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "meshes/cell_mesh.h"

using namespace ZQDL;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    ZQDLMesh m;
    m.buildStartMesh();
    auto t0 = Clock::now();
    int splits = 0;
    while (m.vertex_count() < 5000) {
        m.optoGrowLargest();
        ++splits;
    }
    double split_s = std::chrono::duration<double>(Clock::now() - t0).count();

    int k = 0;
    for (MeshFace* f : m.faces) f->values[0] = static_cast<float>((k++ * 37) % 101) / 100.0f;
    const int steps = 2000;
    t0 = Clock::now();
    float smallest = 0;
    for (int s = 0; s < steps; ++s) smallest = m.runDiffusion(0, 0.1f);
    double diff_s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("splits %d to %d vertices: %.0f splits/s\n", splits, m.vertex_count(), splits / split_s);
    std::printf("diffusion on %d faces: %.0f steps/s (smallest %g)\n", m.face_count(), steps / diff_s, smallest);

    if (argc > 1) {
        // Faces by index; per edge: face A, face B, length, perimeters; then the start values.
        std::unordered_map<const MeshFace*, int> index;
        int i = 0;
        for (MeshFace* f : m.faces) index[f] = i++;
        FILE* out = std::fopen(argv[1], "w");
        if (!out) return 1;
        std::fprintf(out, "%d %d\n", m.face_count(), static_cast<int>(m.edges.size()));
        for (MeshEdge* e : m.edges)
            std::fprintf(out, "%d %d %.9g %.9g %.9g\n", index[e->cornerA->face], index[e->cornerB->face],
                         edge_length(e), e->cornerA->face->perimeter, e->cornerB->face->perimeter);
        k = 0;
        for (MeshFace* f : m.faces) std::fprintf(out, "%.9g\n", static_cast<float>((k++ * 37) % 101) / 100.0f);
        std::fclose(out);
    }
    return 0;
}
