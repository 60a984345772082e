// The cell mesh: a closed triangle mesh that grows like a tissue of cells.
//
// A half-edge structure with corner records: each triangle has three
// corners; a corner sits at a vertex and owns the edge that leaves that
// vertex along the triangle's boundary (counter-clockwise seen from
// outside); each edge has two corners, one on each side. Records are
// allocated one by one and kept in lists in creation order; list order is
// the index order of the GPU buffers and the order in which Maps see the
// elements.
//
// Vertices split where the triangles around them are large, growth fields
// lengthen edges that then relax as damped springs, and ten concentration
// channels diffuse between the triangles. All fields are single precision;
// several results (which vertex splits, and where) depend on the exact
// float arithmetic, so the constants and comparisons below are kept as
// they are.
//
// The mesh knows nothing of GL: operations that show their progress call
// `upload_hook`, which the built-ins set to the real upload and tests to a
// recorder. The CPU half of the upload (`fill_arrays`) lives here too.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "gl/drawable.h"

struct Interpreter;
struct MapNode;

namespace ZQDL {

constexpr int kChannels = 10;

struct Vec3f {
    float x = 0, y = 0, z = 0;
};

struct MeshVertex;
struct MeshEdge;
struct MeshFace;
class ZQDLMesh;

struct MeshCorner {
    MeshVertex* vertex = nullptr;
    MeshEdge* edge = nullptr;
    MeshFace* face = nullptr;
    MeshCorner* next = this;
    MeshCorner* prev = this;
    float angle = 0;
    float flux[kChannels] = {};
};

struct MeshVertex {
    int32_t index = 0;
    ZQDLMesh* mesh = nullptr;
    std::list<MeshCorner*> corners;
    Vec3f position;
    Vec3f velocity;
    Vec3f normal;
    Vec3f colour{0.7f, 0.7f, 0.7f};
    float gauss = 0;
    float meanCurv = 0;
    float values[kChannels] = {};
    Vec3f gradients[kChannels];
    float meanArea = 0;
    int32_t minValence = 0;
    float level = 0;
    bool moved = false;
    float growthValue = 0;
    Vec3f growthVector;
};

struct MeshEdge {
    MeshCorner* cornerA = nullptr;
    MeshCorner* cornerB = nullptr;
    float restLength = 0;
    float dihedral = 0;
};

struct MeshFace {
    MeshCorner* head = nullptr;
    Vec3f normal;
    float area = 0;
    float values[kChannels] = {};
    float sources[kChannels] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    float perimeter = 0;
};

// The CPU side of an upload: one entry per vertex in list order, indices
// per face in list order.
struct MeshArrays {
    std::vector<float> positions, normals, colours, gauss, mean;
    std::vector<uint32_t> indices;
};

class ZQDLMesh : public Drawable {
public:
    std::list<MeshVertex*> vertices;
    std::list<MeshEdge*> edges;
    std::list<MeshFace*> faces;
    MeshVertex* currentVertex = nullptr;
    int32_t drawnFaces = 0;
    uint32_t vao = 0;
    uint32_t buffers[6] = {};
    // No vertex splits before the first optoGrow sets the threshold.
    float areaThreshold = __builtin_inff();
    float minGauss = 0, maxGauss = 0, minMean = 0, maxMean = 0;

    // Called where the mesh shows its progress (growDiffu) and by the
    // built-ins that upload; may be empty.
    std::function<void(ZQDLMesh&)> upload_hook;

    ZQDLMesh() = default;
    ZQDLMesh(const ZQDLMesh&) = delete;
    ZQDLMesh& operator=(const ZQDLMesh&) = delete;
    ~ZQDLMesh() override;

    void buildStartMesh();
    void updateGeometry();
    void faceGeometry(MeshFace* f);
    void edgeGeometry(MeshEdge* e);
    void vertexGeometry(MeshVertex* v);

    // Sets each vertex's index and fills the arrays of an upload; sets
    // drawnFaces.
    void fill_arrays(MeshArrays& out);
    void upload() {
        if (upload_hook) upload_hook(*this);
    }
    // The GL upload: needs the target window's context current (GL
    // thread). Replaces the buffers of an earlier upload.
    void makeDrawable();
    // Draws the last upload (GL thread).
    void render() override;

    // Growth.
    void splitVertex(MeshCorner* lhs, MeshCorner* rhs);
    Vec3f edgePoint(const MeshCorner* k) const;
    void optoGrow(MeshVertex* v);
    // The optogrow built-in's work: the threshold becomes the largest mean
    // area and the first vertex that has it splits.
    void optoGrowLargest();
    Vec3f springForce(const MeshVertex* v, Vec3f x) const;
    void relaxStep(MeshVertex* v);
    void levelGrow();
    // The map's result type decides scalar or vector growth.
    void growDiffu(MapNode* map, Interpreter* ip);
    void growLevel(MapNode* map, Interpreter* ip);
    void applyMap(MapNode* map, Interpreter* ip);
    void setMeshColor(MapNode* map, Interpreter* ip);

    // Diffusion.
    void edgeFlux(MeshEdge* e, int i);
    void edgeFluxes(MeshEdge* e);
    void vertexChannel(MeshVertex* v, int i);
    void vertexChannels(MeshVertex* v);
    void diffuSource(int i, MapNode* map, Interpreter* ip);
    void unSource(int i);
    float runDiffusion(int i, float h);
    void setColorDiffuse(MapNode* map, int i, int j, int k, Interpreter* ip);

    int32_t vertex_count() const { return static_cast<int32_t>(vertices.size()); }
    int32_t face_count() const { return static_cast<int32_t>(faces.size()); }

private:
    std::vector<MeshVertex*> relaxList_;
    void relaxationPasses(bool geometry_and_upload);
    void splittingLoop(bool upload_each);
    void markMoved(MeshVertex* v);
};

// Small helpers shared with tests.
inline MeshCorner* twin(const MeshCorner* c) {
    if (!c->edge) return nullptr;
    return c->edge->cornerA == c ? c->edge->cornerB : c->edge->cornerA;
}
// The far end of a corner's edge.
inline MeshVertex* far_vertex(const MeshCorner* c) {
    MeshCorner* t = twin(c);
    return t ? t->vertex : nullptr;
}
// The corner at the same vertex in the neighbouring face.
inline MeshCorner* rotate(const MeshCorner* c) {
    MeshCorner* t = twin(c);
    return t ? t->next : nullptr;
}
float edge_length(const MeshEdge* e);

}  // namespace ZQDL
