// The cell mesh without GL: structure, geometry, vertex splitting, growth
// with spring relaxation, diffusion, and Maps evaluated at its elements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/interpreter.h"
#include "core/map.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "meshes/cell_mesh.h"
#include "meshes/mesh_value_maps.h"
#include "test_support.h"

using namespace ZQDL;

namespace {

constexpr float kSqrt3 = 1.7320508f;
constexpr float kSqrt2 = 1.4142135f;
constexpr float kPi = 3.14159265f;

// Every structural invariant of a closed mesh: twins pair up, rings close
// in three, corners sit at their vertex, edges point back, V - E + F = 2.
void expect_closed(const ZQDLMesh& m) {
    std::set<const MeshCorner*> in_vertices;
    for (const MeshVertex* v : m.vertices)
        for (const MeshCorner* c : v->corners) {
            EXPECT_EQ(c->vertex, v);
            EXPECT_TRUE(in_vertices.insert(c).second) << "corner listed twice";
        }
    size_t corners = 0;
    for (const MeshFace* f : m.faces) {
        const MeshCorner* c = f->head;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->next->next->next, c);
        EXPECT_EQ(c->prev->prev->prev, c);
        for (int k = 0; k < 3; ++k, c = c->next) {
            ++corners;
            EXPECT_EQ(c->face, f);
            EXPECT_EQ(c->next->prev, c);
            EXPECT_TRUE(in_vertices.count(c)) << "corner missing from its vertex";
            ASSERT_NE(c->edge, nullptr);
            const MeshCorner* t = twin(c);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(twin(t), c);
            EXPECT_NE(t->face, f);
            // The twin sits at the far end and runs the other way.
            EXPECT_EQ(t->vertex, c->next->vertex);
            EXPECT_EQ(t->next->vertex, c->vertex);
        }
    }
    EXPECT_EQ(corners, in_vertices.size());
    for (const MeshEdge* e : m.edges) {
        EXPECT_EQ(e->cornerA->edge, e);
        EXPECT_EQ(e->cornerB->edge, e);
    }
    EXPECT_EQ(corners, 2 * m.edges.size());
    EXPECT_EQ(static_cast<long>(m.vertices.size()) - static_cast<long>(m.edges.size()) +
                  static_cast<long>(m.faces.size()),
              2);
}

bool finite(Vec3f v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void expect_no_nan(const ZQDLMesh& m) {
    for (const MeshVertex* v : m.vertices) {
        ASSERT_TRUE(finite(v->position) && finite(v->normal) && finite(v->velocity));
        ASSERT_TRUE(std::isfinite(v->gauss) && std::isfinite(v->meanCurv) && std::isfinite(v->meanArea));
        for (int i = 0; i < kChannels; ++i) ASSERT_TRUE(std::isfinite(v->values[i]) && finite(v->gradients[i]));
    }
    for (const MeshFace* f : m.faces) {
        ASSERT_TRUE(finite(f->normal) && std::isfinite(f->area) && std::isfinite(f->perimeter));
        const MeshCorner* c = f->head;
        for (int k = 0; k < 3; ++k, c = c->next) ASSERT_TRUE(std::isfinite(c->angle));
    }
    for (const MeshEdge* e : m.edges) ASSERT_TRUE(std::isfinite(e->dihedral) && std::isfinite(e->restLength));
}

MeshVertex* vertex_at(const ZQDLMesh& m, size_t i) {
    auto it = m.vertices.begin();
    std::advance(it, i);
    return *it;
}
MeshFace* face_at(const ZQDLMesh& m, size_t i) {
    auto it = m.faces.begin();
    std::advance(it, i);
    return *it;
}
MeshEdge* edge_at(const ZQDLMesh& m, size_t i) {
    auto it = m.edges.begin();
    std::advance(it, i);
    return *it;
}
size_t index_of(const ZQDLMesh& m, const MeshVertex* v) {
    size_t i = 0;
    for (const MeshVertex* x : m.vertices) {
        if (x == v) return i;
        ++i;
    }
    return i;
}

// ---- Maps of the test's own over the 3D position --------------------------------

double g_scalar = 0;
Real3 g_vector{};
std::vector<Real3> g_points;  // where the Maps were evaluated
ZQDLMesh* g_mesh = nullptr;
std::vector<const MeshVertex*> g_current;  // currentVertex at each evaluation

Real3 here() { return MapDomain.position3; }

void record(const Real3& p) {
    g_points.push_back(p);
    if (g_mesh) g_current.push_back(g_mesh->currentVertex);
}
void constant_real(int, ArgSlot*, unsigned char* r, MapNode*, MapVisitor*, Interpreter*) {
    record(here());
    std::memcpy(r, &g_scalar, sizeof g_scalar);
}
void constant_real3(int, ArgSlot*, unsigned char* r, MapNode*, MapVisitor*, Interpreter*) {
    record(here());
    std::memcpy(r, &g_vector, sizeof g_vector);
}
void identity_real3(int, ArgSlot*, unsigned char* r, MapNode*, MapVisitor*, Interpreter*) {
    Real3 p = here();
    record(p);
    std::memcpy(r, &p, sizeof p);
}
// 1 above z = 0, -1 elsewhere.
void upper_half(int, ArgSlot*, unsigned char* r, MapNode*, MapVisitor*, Interpreter*) {
    Real3 p = here();
    record(p);
    double v = p.z > 0 ? 1.0 : -1.0;
    std::memcpy(r, &v, sizeof v);
}
// 3z: a source where z > 0, none elsewhere.
void three_z(int, ArgSlot*, unsigned char* r, MapNode*, MapVisitor*, Interpreter*) {
    Real3 p = here();
    record(p);
    double v = 3 * p.z;
    std::memcpy(r, &v, sizeof v);
}

class CellMesh : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        MapDomain = MapDomainRecord{};
        g_points.clear();
        g_current.clear();
        g_mesh = nullptr;
    }
    void TearDown() override {
        for (MapNode* n : maps) release_map_node(n);
        MapDomain = MapDomainRecord{};
        g_mesh = nullptr;
    }
    MapNode* map(int type, BuiltinFn fn) {
        MapNode* n = make_map(type, 0, nullptr, 0, fn, ip, nullptr, nullptr, 0);
        EXPECT_NE(n, nullptr);
        n->dependency_flags = DEP_POSITION3;
        maps.push_back(n);
        return n;
    }
    Interpreter* ip = nullptr;
    std::vector<MapNode*> maps;
};

// ---- structure and geometry ------------------------------------------------------------

TEST(CellMeshStart, OctahedronOrdersAndGeometry) {
    ZQDLMesh m;
    m.buildStartMesh();
    ASSERT_EQ(m.vertices.size(), 6u);
    ASSERT_EQ(m.edges.size(), 12u);
    ASSERT_EQ(m.faces.size(), 8u);
    expect_closed(m);

    const float pos[6][3] = {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}};
    const int tri[8][3] = {{0, 2, 1}, {0, 3, 2}, {0, 4, 3}, {0, 1, 4}, {5, 1, 2}, {5, 2, 3}, {5, 3, 4}, {5, 4, 1}};
    const int edg[12][2] = {{0, 2}, {0, 3}, {0, 4}, {0, 1}, {5, 1}, {5, 2},
                            {5, 3}, {5, 4}, {2, 1}, {3, 2}, {4, 3}, {1, 4}};
    for (int i = 0; i < 6; ++i) {
        const MeshVertex* v = vertex_at(m, i);
        SCOPED_TRACE(i);
        EXPECT_EQ(v->position.x, pos[i][0]);
        EXPECT_EQ(v->position.y, pos[i][1]);
        EXPECT_EQ(v->position.z, pos[i][2]);
        // The normal lies along the vertex's axis.
        EXPECT_NEAR(v->normal.x, pos[i][0], 1e-6);
        EXPECT_NEAR(v->normal.y, pos[i][1], 1e-6);
        EXPECT_NEAR(v->normal.z, pos[i][2], 1e-6);
        EXPECT_NEAR(v->gauss, kPi / kSqrt3, 1e-4);   // 1.8138
        EXPECT_NEAR(v->meanCurv, 1.5076, 1e-3);
        EXPECT_NEAR(v->meanArea, kSqrt3 / 2, 1e-6);
        EXPECT_EQ(v->minValence, 4);
        EXPECT_EQ(v->corners.size(), 4u);
        EXPECT_EQ(v->colour.x, 0.7f);
        // Corners listed in ascending face order.
        int last = -1;
        for (const MeshCorner* c : v->corners) {
            int f = 0;
            while (face_at(m, f) != c->face) ++f;
            EXPECT_GT(f, last);
            last = f;
        }
    }
    for (int f = 0; f < 8; ++f) {
        const MeshFace* face = face_at(m, f);
        SCOPED_TRACE(f);
        const MeshCorner* c = face->head;
        for (int k = 0; k < 3; ++k, c = c->next) {
            EXPECT_EQ(index_of(m, c->vertex), static_cast<size_t>(tri[f][k]));
            EXPECT_NEAR(c->angle, kPi / 3, 1e-6);
        }
        EXPECT_NEAR(face->area, kSqrt3 / 2, 1e-6);
        EXPECT_NEAR(face->perimeter, 3 * kSqrt2, 1e-6);
        // Outward: the normal points the way of the centroid.
        Vec3f ctr{};
        c = face->head;
        for (int k = 0; k < 3; ++k, c = c->next) {
            ctr.x += c->vertex->position.x;
            ctr.y += c->vertex->position.y;
            ctr.z += c->vertex->position.z;
        }
        EXPECT_GT(ctr.x * face->normal.x + ctr.y * face->normal.y + ctr.z * face->normal.z, 0);
        for (int i = 0; i < kChannels; ++i) {
            EXPECT_EQ(face->values[i], 0);
            EXPECT_EQ(face->sources[i], -1);
        }
    }
    for (int e = 0; e < 12; ++e) {
        const MeshEdge* edge = edge_at(m, e);
        SCOPED_TRACE(e);
        EXPECT_EQ(index_of(m, edge->cornerA->vertex), static_cast<size_t>(edg[e][0]));
        EXPECT_EQ(index_of(m, edge->cornerB->vertex), static_cast<size_t>(edg[e][1]));
        EXPECT_NEAR(edge->dihedral, std::acos(1.0 / 3.0), 1e-5);  // 1.2310
    }
    EXPECT_NEAR(m.minGauss, 1.8138, 1e-4);
    EXPECT_EQ(m.minGauss, m.maxGauss);
    EXPECT_EQ(m.minMean, m.maxMean);
    EXPECT_EQ(m.currentVertex, nullptr);
    EXPECT_TRUE(std::isinf(m.areaThreshold));
}

// Flat triangles: V1 put on the line from V2 to V0 makes F0 flat, where the
// cosines round to just past 1 and Heron's product to just below 0. The
// angles become 0 or pi and the area 0, never NaN.
TEST(CellMeshStart, FlatTrianglesGiveNoNan) {
    for (float t : {0.007f, 0.013f, 0.026f, 0.5f}) {
        SCOPED_TRACE(t);
        ZQDLMesh m;
        m.buildStartMesh();
        vertex_at(m, 1)->position = {-1 + t, t, 0};
        m.updateGeometry();
        const MeshFace* f0 = face_at(m, 0);
        EXPECT_FALSE(std::isnan(f0->area));
        EXPECT_NEAR(f0->area, 0, 1e-3);
        const MeshCorner* k = f0->head;
        for (int i = 0; i < 3; ++i, k = k->next) {
            EXPECT_FALSE(std::isnan(k->angle)) << i;
        }
        for (const MeshFace* f : m.faces) EXPECT_GE(f->area, 0);
        for (const MeshEdge* e : m.edges) {
            bool normals = std::isfinite(e->cornerA->face->normal.x) && std::isfinite(e->cornerB->face->normal.x);
            if (normals) {
                EXPECT_FALSE(std::isnan(e->dihedral));
            }
        }
    }
}

// ---- vertex splitting ----------------------------------------------------------------------

TEST(CellMeshSplit, OptoGrowOfFreshMesh) {
    ZQDLMesh m;
    m.buildStartMesh();
    MeshVertex* v0 = vertex_at(m, 0);
    v0->colour = {0.1f, 0.2f, 0.3f};
    v0->level = 0.25f;
    m.optoGrowLargest();
    EXPECT_EQ(m.vertices.size(), 7u);
    EXPECT_EQ(m.edges.size(), 15u);
    EXPECT_EQ(m.faces.size(), 10u);
    expect_closed(m);
    EXPECT_NEAR(m.areaThreshold, kSqrt3 / 2, 1e-6);
    EXPECT_NEAR(v0->position.x, 0, 1e-6);
    EXPECT_NEAR(v0->position.y, 0.88889, 1e-5);
    EXPECT_NEAR(v0->position.z, -0.55555, 1e-5);
    MeshVertex* j = m.vertices.back();
    EXPECT_NEAR(j->position.x, 0, 1e-6);
    EXPECT_NEAR(j->position.y, 0.88889, 1e-5);
    EXPECT_NEAR(j->position.z, 0.55555, 1e-5);
    // The new vertex has the default colour and the split vertex's level.
    EXPECT_EQ(j->colour.x, 0.7f);
    EXPECT_EQ(j->colour.y, 0.7f);
    EXPECT_EQ(j->colour.z, 0.7f);
    EXPECT_EQ(j->level, 0.25f);
    // The corners of F3 and F0 went to the new vertex, in walk order.
    ASSERT_EQ(j->corners.size(), 4u);
    EXPECT_EQ(j->corners.front()->face, face_at(m, 3));
    EXPECT_EQ((*std::next(j->corners.begin()))->face, face_at(m, 0));
    ASSERT_EQ(v0->corners.size(), 4u);
    EXPECT_EQ(v0->corners.front()->face, face_at(m, 1));
    // New triangles T = (V2, J, V0) and U = (V4, V0, J).
    const MeshFace* T = face_at(m, 8);
    const MeshFace* U = face_at(m, 9);
    EXPECT_EQ(T->head->vertex, vertex_at(m, 2));
    EXPECT_EQ(T->head->next->vertex, j);
    EXPECT_EQ(T->head->next->next->vertex, v0);
    EXPECT_EQ(U->head->vertex, vertex_at(m, 4));
    EXPECT_EQ(U->head->next->vertex, v0);
    EXPECT_EQ(U->head->next->next->vertex, j);
    // Every face still faces outwards and the geometry is complete.
    for (const MeshFace* f : m.faces) {
        Vec3f p = f->head->vertex->position;
        EXPECT_GT(p.x * f->normal.x + p.y * f->normal.y + p.z * f->normal.z, 0);
    }
    // The recorded elements were brought up to date: a full update changes nothing.
    std::vector<float> before;
    for (const MeshVertex* v : m.vertices) before.insert(before.end(), {v->gauss, v->meanCurv, v->meanArea, v->normal.y});
    for (const MeshEdge* e : m.edges) before.push_back(e->dihedral);
    m.updateGeometry();
    std::vector<float> after;
    for (const MeshVertex* v : m.vertices) after.insert(after.end(), {v->gauss, v->meanCurv, v->meanArea, v->normal.y});
    for (const MeshEdge* e : m.edges) after.push_back(e->dihedral);
    EXPECT_EQ(before, after);
}

// Edges of 10000 and longer still give a shortest edge to split across.
TEST(CellMeshSplit, OptoGrowOfAHugeMesh) {
    ZQDLMesh m;
    m.buildStartMesh();
    for (MeshVertex* v : m.vertices) v->position = {v->position.x * 1e4f, v->position.y * 1e4f, v->position.z * 1e4f};
    m.updateGeometry();
    m.optoGrowLargest();
    EXPECT_EQ(m.vertices.size(), 7u);
    expect_closed(m);
    EXPECT_NEAR(m.vertices.back()->position.z, 0.55555e4f, 1);
}

TEST(CellMeshSplit, CornersOfDifferentVerticesChangeNothing) {
    ZQDLMesh m;
    m.buildStartMesh();
    MeshCorner* a = vertex_at(m, 0)->corners.front();
    MeshCorner* b = vertex_at(m, 1)->corners.front();
    std::string out = capture_stdout([&] { m.splitVertex(a, b); });
    EXPECT_EQ(out, "face vertices not at same vertex\n");
    EXPECT_EQ(m.vertices.size(), 6u);
    EXPECT_EQ(m.faces.size(), 8u);
    expect_closed(m);
}

// Splitting between every pair of corners of a vertex (each distance
// around it) keeps the mesh closed and puts the new triangles on the
// right sides.
TEST(CellMeshSplit, EveryCornerPairKeepsTheMeshClosed) {
    for (int first = 0; first < 4; ++first)
        for (int turns = 1; turns < 4; ++turns) {
            SCOPED_TRACE(std::to_string(first) + " " + std::to_string(turns));
            ZQDLMesh m;
            m.buildStartMesh();
            MeshVertex* v = vertex_at(m, 0);
            MeshCorner* lhs = *std::next(v->corners.begin(), first);
            MeshCorner* rhs = lhs;
            for (int k = 0; k < turns; ++k) rhs = rotate(rhs);
            m.splitVertex(lhs, rhs);
            expect_closed(m);
            expect_no_nan(m);
            EXPECT_EQ(v->corners.size() + m.vertices.back()->corners.size(), 8u);
        }
}

// Random splits of random vertices and growth passes between them.
TEST(CellMeshSplit, RandomSplitsAndGrowthStayClosedWithoutNan) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        ZQDLMesh m;
        m.buildStartMesh();
        for (int step = 0; step < 300; ++step) {
            MeshVertex* v = vertex_at(m, rng() % m.vertices.size());
            if (step % 3 == 2) {
                m.optoGrow(v);
            } else {
                MeshCorner* lhs = *std::next(v->corners.begin(), rng() % v->corners.size());
                MeshCorner* rhs = lhs;
                int turns = 1 + static_cast<int>(rng() % (v->corners.size() - 1));
                for (int k = 0; k < turns; ++k) rhs = rotate(rhs);
                m.splitVertex(lhs, rhs);
            }
            if (step % 50 == 49) {
                for (MeshVertex* x : m.vertices) x->level = static_cast<float>(rng() % 100) / 400.0f;
                m.areaThreshold = __builtin_inff();
                m.levelGrow();
            }
        }
        EXPECT_EQ(m.vertices.size(), 306u);
        expect_closed(m);
        expect_no_nan(m);
    }
}

// ---- growth ---------------------------------------------------------------------------

TEST(CellMeshGrowth, LevelGrowRestLengths) {
    struct Case {
        float level;
        float factor;  // of every rest length
        bool moves;
    } cases[] = {{0.0f, 1.0f, false}, {0.005f, 1.0f, false}, {0.5f, 1.5f, true}, {-0.5f, 1.5f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        ZQDLMesh m;
        m.buildStartMesh();
        for (MeshVertex* v : m.vertices) v->level = c.level;
        m.levelGrow();
        // No split before the first optogrow sets the threshold.
        EXPECT_EQ(m.vertices.size(), 6u);
        for (const MeshEdge* e : m.edges) EXPECT_FLOAT_EQ(e->restLength, c.factor * kSqrt2);
        if (c.moves) {
            EXPECT_GT(vertex_at(m, 0)->position.y, 1.2f);
            // Converged: lengths follow the rest lengths within 10 %.
            for (const MeshEdge* e : m.edges)
                EXPECT_LE(std::fabs(e->restLength - edge_length(e)) / edge_length(e), 0.1f);
        } else {
            for (const MeshVertex* v : m.vertices) {
                EXPECT_FALSE(v->moved);
                EXPECT_EQ(v->velocity.x, 0);
            }
            EXPECT_EQ(vertex_at(m, 0)->position.y, 1.0f);
        }
    }
}

// One edge's ends at level 0.5 and the rest at 0: only that edge grows,
// and its two vertices (A then B) are the ones that move.
TEST(CellMeshGrowth, LevelGrowOneEdge) {
    ZQDLMesh m;
    m.buildStartMesh();
    MeshEdge* e = edge_at(m, 0);  // V0-V2
    vertex_at(m, 0)->level = 0.5f;
    vertex_at(m, 2)->level = 0.5f;
    m.levelGrow();
    EXPECT_FLOAT_EQ(e->restLength, 1.5f * kSqrt2);
    EXPECT_FLOAT_EQ(edge_at(m, 8)->restLength, 1.25f * kSqrt2);  // V2-V1: mean level 0.25
    EXPECT_FLOAT_EQ(edge_at(m, 4)->restLength, kSqrt2);          // V5-V1: 0
    EXPECT_TRUE(vertex_at(m, 0)->moved);
    EXPECT_TRUE(vertex_at(m, 2)->moved);
    EXPECT_FLOAT_EQ(edge_at(m, 10)->restLength, kSqrt2);        // V4-V3: 0
    EXPECT_GT(edge_length(e), kSqrt2);
}

// After optogrow the splitting loop of levelgrow splits large vertices.
TEST(CellMeshGrowth, LevelGrowSplitsAfterOptoGrow) {
    ZQDLMesh m;
    m.buildStartMesh();
    m.optoGrowLargest();
    for (MeshVertex* v : m.vertices) v->level = 0.5f;
    m.levelGrow();
    EXPECT_GT(m.vertices.size(), 7u);
    for (const MeshVertex* v : m.vertices) EXPECT_LE(v->meanArea, m.areaThreshold);
    expect_closed(m);
    expect_no_nan(m);
}

TEST(CellMeshGrowth, RelaxStepIsRungeKuttaOfTheSpring) {
    // A vertex whose edges are all at rest feels only the normal push.
    ZQDLMesh m;
    m.buildStartMesh();
    for (MeshEdge* e : m.edges) e->restLength = edge_length(e);
    MeshVertex* v = vertex_at(m, 0);
    Vec3f f = m.springForce(v, v->position);
    EXPECT_NEAR(f.x, 0, 1e-7);
    EXPECT_NEAR(f.y, 0.001f, 1e-7);
    // Stretched springs pull back: rest length 2 pushes V0 outwards.
    for (MeshCorner* c : v->corners) c->edge->restLength = 2;
    f = m.springForce(v, v->position);
    float expected = (2 - kSqrt2) / kSqrt2 + 0.001f;  // four springs, each 1/4 of (0, 1/√2, .)·(2-√2)
    EXPECT_NEAR(f.y, expected, 1e-5);
    EXPECT_NEAR(f.x, 0, 1e-6);
    EXPECT_NEAR(f.z, 0, 1e-6);
    m.relaxStep(v);
    EXPECT_GT(v->position.y, 1.0f);
    EXPECT_GT(v->velocity.y, 0.0f);
}

TEST_F(CellMesh, GrowLevelApplyMapAndColour) {
    ZQDLMesh m;
    m.buildStartMesh();
    g_scalar = 0.3;
    m.growLevel(map(Realtyp, constant_real), ip);
    for (const MeshVertex* v : m.vertices) EXPECT_EQ(v->level, 0.3f);

    // Identity colour: every vertex gets its position; the geometry stays.
    g_points.clear();
    m.setMeshColor(map(Real3typ, identity_real3), ip);
    ASSERT_EQ(g_points.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const MeshVertex* v = vertex_at(m, i);
        EXPECT_EQ(v->colour.x, v->position.x);
        EXPECT_EQ(v->colour.y, v->position.y);
        EXPECT_EQ(v->colour.z, v->position.z);
        EXPECT_EQ(g_points[i].y, v->position.y);  // list order
    }

    // A constant translation keeps normals and curvatures.
    std::vector<float> before;
    for (const MeshVertex* v : m.vertices) before.insert(before.end(), {v->normal.x, v->normal.y, v->normal.z, v->gauss, v->meanCurv});
    g_vector = Real3{};
    g_vector.x = 2;
    g_vector.y = -1;
    g_vector.z = 0.5;
    m.applyMap(map(Real3typ, constant_real3), ip);
    EXPECT_EQ(vertex_at(m, 0)->position.x, 2.0f);
    EXPECT_EQ(vertex_at(m, 0)->position.y, 0.0f);
    EXPECT_EQ(vertex_at(m, 0)->position.z, 0.5f);
    size_t k = 0;
    for (const MeshVertex* v : m.vertices)
        for (float x : {v->normal.x, v->normal.y, v->normal.z, v->gauss, v->meanCurv}) EXPECT_NEAR(x, before[k++], 1e-5);
    // The implicit position is given back.
    EXPECT_EQ(MapDomain.position3.x, 0);
}

TEST_F(CellMesh, GrowDiffuUploadsPassByPassAndSetsCurrentVertex) {
    struct Case {
        const char* name;
        int type;
        double scalar;
        Real3 vec;
        bool grows;
        int passes;  // at least
    } cases[] = {
        {"scalar 0", Realtyp, 0, {}, false, 1},
        {"scalar 0.005", Realtyp, 0.005, {}, false, 1},
        {"scalar 0.3", Realtyp, 0.3, {}, true, 1},
        {"scalar -0.3", Realtyp, -0.3, {}, true, 1},
        {"scalar 3", Realtyp, 3, {}, true, 2},
        {"vector (0, 0, 0.4)", Real3typ, 0, Real3{0, 0, 0.4, 0, {}}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZQDLMesh m;
        m.buildStartMesh();
        int uploads = 0;
        std::vector<float> seen_area;  // V0's mean area at each upload
        m.upload_hook = [&](ZQDLMesh& x) {
            EXPECT_EQ(&x, &m);
            ++uploads;
            seen_area.push_back(vertex_at(x, 0)->meanArea);
        };
        g_scalar = c.scalar;
        g_vector = c.vec;
        g_mesh = &m;
        g_current.clear();
        m.growDiffu(map(c.type, c.type == Realtyp ? constant_real : constant_real3), ip);
        g_mesh = nullptr;
        ASSERT_EQ(g_current.size(), 6u);
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(g_current[i], vertex_at(m, i));
        EXPECT_EQ(m.currentVertex, vertex_at(m, 5));
        EXPECT_EQ(m.vertices.size(), 6u);  // no split before the first optogrow
        if (c.grows) {
            // Each pass updates the geometry before it uploads.
            ASSERT_GE(uploads, c.passes);
            EXPECT_GT(seen_area[0], 1.1f * kSqrt3 / 2);
            EXPECT_GT(vertex_at(m, 0)->position.y * vertex_at(m, 0)->position.y +
                          vertex_at(m, 0)->position.z * vertex_at(m, 0)->position.z,
                      1.01f);
        } else {
            EXPECT_EQ(uploads, 1);  // one converged pass
            EXPECT_EQ(vertex_at(m, 0)->position.y, 1.0f);
        }
        expect_no_nan(m);
    }
}

TEST_F(CellMesh, GrowDiffuSplitsWithAnUploadEach) {
    ZQDLMesh m;
    m.buildStartMesh();
    m.optoGrowLargest();
    std::vector<size_t> sizes;
    m.upload_hook = [&](ZQDLMesh& x) { sizes.push_back(x.vertices.size()); };
    g_scalar = 0.5;
    m.growDiffu(map(Realtyp, constant_real), ip);
    ASSERT_FALSE(sizes.empty());
    EXPECT_GT(m.vertices.size(), 7u);
    // The passes upload 7 vertices, then each split one more.
    size_t first_split = 0;
    while (first_split < sizes.size() && sizes[first_split] == 7) ++first_split;
    for (size_t k = first_split; k < sizes.size(); ++k) EXPECT_EQ(sizes[k], 8 + (k - first_split));
    EXPECT_EQ(sizes.back(), m.vertices.size());
    expect_closed(m);
    expect_no_nan(m);
}

// ---- upload arrays ------------------------------------------------------------------------

TEST(CellMeshUpload, ArraysAfterASplit) {
    ZQDLMesh m;
    m.buildStartMesh();
    m.optoGrowLargest();
    MeshArrays a;
    m.fill_arrays(a);
    EXPECT_EQ(m.drawnFaces, 10);
    ASSERT_EQ(a.indices.size(), 30u);
    for (auto* v : {&a.positions, &a.normals, &a.colours}) EXPECT_EQ(v->size(), 21u);
    EXPECT_EQ(a.gauss.size(), 7u);
    EXPECT_EQ(a.mean.size(), 7u);
    size_t i = 0;
    for (const MeshFace* f : m.faces) {
        const MeshCorner* c = f->head;
        for (int k = 0; k < 3; ++k, c = c->next) EXPECT_EQ(a.indices[i++], index_of(m, c->vertex));
    }
    float scale = std::sqrt(std::max(m.maxGauss, -m.minGauss));
    i = 0;
    float largest = 0;
    for (const MeshVertex* v : m.vertices) {
        EXPECT_EQ(v->index, static_cast<int32_t>(i));
        EXPECT_EQ(a.positions[3 * i + 2], v->position.z);
        EXPECT_EQ(a.normals[3 * i + 1], v->normal.y);
        EXPECT_EQ(a.colours[3 * i], v->colour.x);
        float sg = v->gauss > 0 ? 1.0f : v->gauss < 0 ? -1.0f : 0.0f;
        EXPECT_EQ(a.gauss[i], sg * std::sqrt(std::fabs(v->gauss)) / scale);
        EXPECT_EQ(a.mean[i], v->meanCurv / m.maxMean);
        EXPECT_LE(std::fabs(a.gauss[i]), 1.0f);
        largest = std::max(largest, a.mean[i]);
        ++i;
    }
    EXPECT_EQ(largest, 1.0f);
    // A second fill follows the mesh.
    m.optoGrowLargest();
    m.fill_arrays(a);
    EXPECT_EQ(a.indices.size(), 36u);
    EXPECT_EQ(m.drawnFaces, 12);
}

// ---- diffusion ------------------------------------------------------------------------------


TEST_F(CellMesh, DiffusionOfTheUpperHalf) {
    const int ch = 4;
    ZQDLMesh m;
    m.buildStartMesh();
    m.diffuSource(ch, map(Realtyp, three_z), ip);
    // Centroids sit at |z| = 1/3: sources of 1 above, none below.
    ASSERT_EQ(g_points.size(), 8u);
    EXPECT_NEAR(g_points[0].z, 1.0 / 3, 1e-7);
    const std::set<int> upper = {0, 3, 4, 7};
    for (int f = 0; f < 8; ++f) {
        const MeshFace* face = face_at(m, f);
        if (upper.count(f)) {
            EXPECT_FLOAT_EQ(face->sources[ch], 1.0f);
            EXPECT_FLOAT_EQ(face->values[ch], 1.0f);
        } else {
            EXPECT_FLOAT_EQ(face->sources[ch], -1.0f);
            EXPECT_EQ(face->values[ch], 0.0f);
        }
        for (int i = 0; i < kChannels; ++i) {
            if (i != ch) {
                EXPECT_EQ(face->sources[i], -1);
            }
        }
    }
    // V1 is surrounded by source faces of 1.
    EXPECT_FLOAT_EQ(vertex_at(m, 1)->values[ch], 1.0f);
    EXPECT_NEAR(vertex_at(m, 1)->gradients[ch].z, 0, 1e-7);
    EXPECT_NEAR(vertex_at(m, 1)->gradients[ch].x, 0, 1e-7);

    m.unSource(ch);
    // Two steps of 0.3.
    struct Step {
        float upper, lower, returned;
    } steps[] = {{0.9f, 0.1f, 0.1f}, {0.82f, 0.18f, 0.18f}};
    for (const Step& s : steps) {
        float r = m.runDiffusion(ch, 0.3f);
        EXPECT_NEAR(r, s.returned, 1e-6);
        for (int f = 0; f < 8; ++f) EXPECT_NEAR(face_at(m, f)->values[ch], upper.count(f) ? s.upper : s.lower, 1e-6);
    }
    // The vertices lag: they read the fluxes of the second step's start.
    for (MeshVertex* v : m.vertices) m.vertexChannel(v, ch);
    const float values[6] = {0.5f, 0.82f, 0.5f, 0.18f, 0.5f, 0.5f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(vertex_at(m, i)->values[ch], values[i], 1e-6) << i;
    for (int i : {0, 2, 4, 5}) {
        const Vec3f g = vertex_at(m, i)->gradients[ch];
        EXPECT_NEAR(g.x, 0, 1e-6) << i;
        EXPECT_NEAR(g.y, 0, 1e-6) << i;
        EXPECT_NEAR(g.z, 0.37712, 1e-5) << i;
    }
    // Other channels are untouched.
    EXPECT_EQ(face_at(m, 0)->values[ch + 1], 0);
}

TEST_F(CellMesh, SourcesStayAndUnsourceFreezes) {
    const int ch = 0;
    ZQDLMesh m;
    m.buildStartMesh();
    m.diffuSource(ch, map(Realtyp, upper_half), ip);
    for (int k = 0; k < 20; ++k) m.runDiffusion(ch, 0.2f);
    EXPECT_EQ(face_at(m, 0)->values[ch], 1.0f);
    EXPECT_EQ(face_at(m, 0)->sources[ch], 1.0f);
    float lower = face_at(m, 1)->values[ch];
    EXPECT_GT(lower, 0.5f);
    EXPECT_LT(lower, 1.0f);
    // A source's value is put back even if something changed it.
    face_at(m, 0)->values[ch] = 7;
    m.runDiffusion(ch, 0.2f);
    EXPECT_EQ(face_at(m, 0)->values[ch], 1.0f);
    // Unsource keeps the value; from then on it flows.
    m.unSource(ch);
    EXPECT_EQ(face_at(m, 0)->sources[ch], -1.0f);
    EXPECT_EQ(face_at(m, 0)->values[ch], 1.0f);
    m.runDiffusion(ch, 0.2f);
    EXPECT_LT(face_at(m, 0)->values[ch], 1.0f);
    // A negative Map value removes a source without changing the value.
    g_scalar = -1;
    face_at(m, 2)->sources[ch] = 0.25f;
    float v2 = face_at(m, 2)->values[ch];
    m.diffuSource(ch, map(Realtyp, constant_real), ip);
    EXPECT_EQ(face_at(m, 2)->sources[ch], -1.0f);
    EXPECT_EQ(face_at(m, 2)->values[ch], v2);
}

TEST_F(CellMesh, DiffusionWithoutSourcesConserves) {
    ZQDLMesh m;
    m.buildStartMesh();
    // Uneven faces, then some splits so faces differ in size.
    m.optoGrowLargest();
    m.optoGrowLargest();
    m.optoGrowLargest();
    float x = 0.1f;
    for (MeshFace* f : m.faces) f->values[2] = (x += 0.37f);
    auto area_sum = [&] {
        double s = 0;
        for (const MeshFace* f : m.faces) s += f->values[2];
        return s;
    };
    double start = area_sum();
    for (int k = 0; k < 100; ++k) m.runDiffusion(2, 0.1f);
    EXPECT_NEAR(area_sum(), start, 1e-3 * start);
    // Equal values stay, and the step returns the smaller of 1 and the value.
    for (MeshFace* f : m.faces) f->values[3] = 0.4f;
    EXPECT_EQ(m.runDiffusion(3, 0.5f), 0.4f);
    for (const MeshFace* f : m.faces) EXPECT_EQ(f->values[3], 0.4f);
    for (MeshFace* f : m.faces) f->values[3] = 3;
    EXPECT_EQ(m.runDiffusion(3, 0.5f), 1.0f);
}

TEST_F(CellMesh, SplitFacesTakeTheirNeighboursChannels) {
    ZQDLMesh m;
    m.buildStartMesh();
    // Channel 0: sources everywhere (the new faces' sources are the means);
    // channel 1: a source on one neighbour only.
    for (MeshFace* f : m.faces) f->sources[0] = 0.5f;
    face_at(m, 0)->sources[0] = 1.0f;  // face of lhs
    face_at(m, 1)->values[1] = 0.6f;
    face_at(m, 0)->sources[1] = 0.2f;
    face_at(m, 0)->values[1] = 0.9f;
    m.optoGrowLargest();
    const MeshFace* T = face_at(m, 8);  // between F0 (lhs) and F1 (W)
    const MeshFace* U = face_at(m, 9);  // between F3 (W') and F2 (rhs)
    EXPECT_FLOAT_EQ(T->sources[0], 0.75f);
    EXPECT_FLOAT_EQ(T->values[0], 0.75f);
    EXPECT_FLOAT_EQ(U->sources[0], 0.5f);
    EXPECT_EQ(T->sources[1], -1);
    EXPECT_FLOAT_EQ(T->values[1], (0.2f + 0.6f) / 2);
    EXPECT_EQ(U->values[1], 0);
    // Fluxes across the new edges are those of the new concentrations.
    const MeshCorner* c = T->head;
    for (int k = 0; k < 3; ++k, c = c->next) {
        float before = c->flux[1];
        m.edgeFlux(c->edge, 1);  // recompute: equal
        EXPECT_EQ(c->flux[1], before);
    }
}

TEST_F(CellMesh, SetColorDiffuseReadsThreeChannels) {
    ZQDLMesh m;
    m.buildStartMesh();
    for (MeshFace* f : m.faces) {
        f->values[1] = 0.25f;
        f->values[5] = 0.5f;
        f->sources[9] = 0.75f;
    }
    face_at(m, 0)->values[1] = 1.0f;
    m.setColorDiffuse(map(Real3typ, identity_real3), 1, 5, 9, ip);
    // V2 has F0, F1, F4, F5: angle-weighted mean (1 + 3 * 0.25) / 4.
    const MeshVertex* v2 = vertex_at(m, 2);
    EXPECT_NEAR(v2->colour.x, 1.75f / 4, 1e-6);
    EXPECT_NEAR(v2->colour.y, 0.5f, 1e-6);
    EXPECT_NEAR(v2->colour.z, 0.75f, 1e-6);
    EXPECT_NEAR(vertex_at(m, 3)->colour.x, 0.25f, 1e-6);
}

// ---- mesh value Maps ------------------------------------------------------------------

int g_holder_releases = 0;
ZQDLMesh* mesh_of_holder(void* h) { return static_cast<ZQDLMesh*>(h); }
void count_release(void*) { ++g_holder_releases; }

TEST_F(CellMesh, ValueMapsReadTheCurrentVertex) {
    set_mesh_holder_ops({mesh_of_holder, count_release});
    g_holder_releases = 0;
    {
        ZQDLMesh m;
        m.buildStartMesh();
        MapNode* val = make_mesh_value_map(&m, 3, false, ip);
        MapNode* grad = make_mesh_value_map(&m, 3, true, ip);
        ASSERT_TRUE(val && grad);
        EXPECT_EQ(val->result_type, Realtyp);
        EXPECT_EQ(grad->result_type, Real3typ);
        EXPECT_EQ(val->dependency_flags, -1);
        EXPECT_EQ(val->raster_size.x, 1);
        EXPECT_EQ(val->raster_size.y, 1);
        EXPECT_EQ(val->argc, 0);
        const unsigned char* snap = reinterpret_cast<const unsigned char*>(&val->domain_snapshot);
        for (size_t k = 0; k < sizeof(MapDomainRecord); ++k) ASSERT_EQ(snap[k], 0x01);
        // No current vertex yet: 0 and (0, 0, 0).
        double v = -1;
        eval_map(val, reinterpret_cast<unsigned char*>(&v), ip);
        EXPECT_EQ(v, 0);
        MeshVertex* x = vertex_at(m, 2);
        x->values[3] = 0.625f;
        x->gradients[3] = {1, -2, 0.5f};
        x->values[4] = 9;
        m.currentVertex = x;
        eval_map(val, reinterpret_cast<unsigned char*>(&v), ip);
        EXPECT_EQ(v, 0.625);
        Real3 g{};
        eval_map(grad, reinterpret_cast<unsigned char*>(&g), ip);
        EXPECT_EQ(g.x, 1);
        EXPECT_EQ(g.y, -2);
        EXPECT_EQ(g.z, 0.5);
        // Inside growdiffu they follow the vertex being evaluated: a growth
        // Map made of the value Map sees each vertex's own value.
        for (MeshVertex* w : m.vertices) w->values[3] = 0;
        m.growDiffu(val, ip);
        EXPECT_EQ(m.currentVertex, m.vertices.back());
        // A clone shares the block: the holder goes back once, with the last.
        MapNode* c = clone_map_node(val, ip);
        ASSERT_NE(c, nullptr);
        release_map_node(val);
        EXPECT_EQ(g_holder_releases, 0);
        release_map_node(c);
        EXPECT_EQ(g_holder_releases, 1);
        release_map_node(grad);
        EXPECT_EQ(g_holder_releases, 2);
    }
    set_mesh_holder_ops({mesh_of_holder, [](void*) {}});
}

TEST_F(CellMesh, GrowDiffuReadsTheDiffusionAtEachVertex) {
    set_mesh_holder_ops({mesh_of_holder, [](void*) {}});
    ZQDLMesh m;
    m.buildStartMesh();
    // Sources of 1 above z = 0: V1's value is 1, the equator's 1/2, V3's 0.
    m.diffuSource(0, map(Realtyp, upper_half), ip);
    MapNode* val = make_mesh_value_map(&m, 0, false, ip);
    ASSERT_NE(val, nullptr);
    maps.push_back(val);
    m.growDiffu(val, ip);
    const float expected[6] = {0.5f, 1, 0.5f, 0, 0.5f, 0.5f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(vertex_at(m, i)->growthValue, expected[i], 1e-6) << i;
}

}  // namespace
