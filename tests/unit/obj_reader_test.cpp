/*
 * Checks the OBJ reader by feeding it text through an input stream and looking at the mesh and at
 * what it prints. read_text runs read_obj_statements and, when asked, finish_obj_mesh, with stdout
 * captured around both so warnings from either step land in one string. Tests with finish off see
 * the plain triangle list; tests with it on see the finished mesh, whose indices hold six entries
 * per triangle. That adjacency is checked on small cases and against a brute-force scan over
 * random triangle lists, and the tests also cover face tokens, normals and tangents, recentring
 * and the printed summary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "meshes/obj_reader.h"

namespace {

// The mesh as read, together with all stdout text the reader printed while reading and finishing
// it.
struct Read {
    ObjMesh mesh;
    std::string out;
};

// With finish false, mesh.indices stays the triangle list with three zero-based point indices per
// face and no normals or tangents are derived.
Read read_text(const std::string& text, bool finish = true, bool recenter = false) {
    Read r;
    std::istringstream in(text);
    testing::internal::CaptureStdout();
    read_obj_statements(in, r.mesh);
    if (finish) finish_obj_mesh(r.mesh, recenter);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// The adjacency of the plain scan over every pair of triangles.
std::vector<int32_t> pairwise_adjacency(const std::vector<int32_t>& tri) {
    // Six entries per triangle: slot 2e holds corner e, and slot 2e+1 holds the corner of the
    // neighbouring triangle opposite edge (e, e+1). For the triangles (0,1,2) and (2,1,3), edge
    // 1-2 of the first is edge 2-1 of the second, so slot 3 of the first becomes 3 and slot 1 of
    // the second becomes 0.
    size_t n = tri.size() / 3;
    std::vector<int32_t> adj(6 * n, -1);
    for (size_t t = 0; t < n; ++t)
        for (int e = 0; e < 3; ++e) adj[6 * t + 2 * e] = tri[3 * t + e];
    auto edge = [&](size_t t, int e, int k) { return tri[3 * t + (e + k) % 3]; };
    auto opp = [&](size_t t, int e) { return tri[3 * t + (e + 2) % 3]; };
    for (size_t t1 = 0; t1 < n; ++t1)
        for (size_t t2 = t1 + 1; t2 < n; ++t2)
            for (int e1 = 0; e1 < 3; ++e1)
                for (int e2 = 0; e2 < 3; ++e2) {
                    int a1 = edge(t1, e1, 0), b1 = edge(t1, e1, 1), a2 = edge(t2, e2, 0), b2 = edge(t2, e2, 1);
                    // Edges match in either direction. When three or more triangles share an edge,
                    // each later matching pair overwrites the earlier one, so the last pair in
                    // scan order decides.
                    if ((a1 == a2 && b1 == b2) || (a1 == b2 && b1 == a2)) {
                        adj[6 * t1 + 2 * e1 + 1] = opp(t2, e2);
                        adj[6 * t2 + 2 * e2 + 1] = opp(t1, e1);
                    }
                }
    // An edge without a neighbour points at its own triangle's opposite corner, so every odd slot
    // ends up filled.
    for (size_t t = 0; t < n; ++t)
        for (int e = 0; e < 3; ++e)
            if (adj[6 * t + 2 * e + 1] == -1) adj[6 * t + 2 * e + 1] = opp(t, e);
    return adj;
}

// The four corners of the unit square in z = 0. Tests that prepend it can use point indices 1 to
// 4, or -1 to -4.
const char* kSquare = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";

TEST(ObjReader, AdjacencyOfSmallMeshes) {
    struct Case {
        const char* text;
        std::vector<int32_t> adjacency;
    } cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {0, 2, 1, 0, 2, 1}},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 3 2 4", {0, 2, 1, 3, 2, 1, 2, 0, 1, 2, 3, 1}},
        // The last line has no line end; other statements are ignored.
        {"o x\ng y\nv 0 0 0\nvp 1\nv 1 0 0\ns 1\nusemtl m\nv 0 1 0\n  f 1 2 3  ", {0, 2, 1, 0, 2, 1}},
    };
    for (const Case& c : cases) {
        Read r = read_text(c.text);
        EXPECT_EQ(r.mesh.indices, c.adjacency) << c.text;
    }
}

TEST(ObjReader, FaceTokensAndWarnings) {
    struct Case {
        std::string faces;
        std::string out;
        std::vector<int32_t> triangles;  // before adjacency
        int32_t face_lines;
    } cases[] = {
        {"f 1/1/1 2/2/2 3/3/3\n", "", {0, 1, 2}, 1},
        {"f 1/2/1 2/3/2 3/1/3\n", std::string(3 * 47, '\0'), {0, 1, 2}, 1},
        {"f 1//2 2//3 3//1\n", "", {0, 1, 2}, 1},
        {"f 1/1 2/2 3/3\n", "", {0, 1, 2}, 1},
        {"f 1 2 3 4\n", "Found non-triangular face.\n", {}, 1},
        {"f 0 1 2 3\n", "Missing point index!!!", {0, 1, 2}, 1},
        // Relative indices count back from the points read so far.
        {"f -1 -2 -3\n", "", {3, 2, 1}, 1},
        {"f 1 2 9\nf 1 2 -9\nf 1 2 3\n", "Face index out of range.\nFace index out of range.\n", {0, 1, 2}, 3},
        {"# f 1 2 3\n\n   \nF 1 2 3\n", "", {}, 0},
    };
    // A warning is printed once per corner whose texture or normal index differs from its point
    // index. Cases 1 and 2 differ at all three corners, so each expects three warnings.
    const std::string texture_warning = "Texture and point indices are not consistent.\n";
    const std::string normal_warning = "Normal and point indices are not consistent.\n";
    cases[1].out = texture_warning + texture_warning + texture_warning;
    cases[2].out = normal_warning + normal_warning + normal_warning;
    for (const Case& c : cases) {
        // Four points, texture coordinates and normals come first, so -1 refers to point 4 (index
        // 3) and 9 or -9 is out of range. An out-of-range face is dropped but still counts in
        // face_lines.
        std::string text = std::string(kSquare) + "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n" + c.faces;
        Read r = read_text(text, false);
        EXPECT_EQ(r.out, c.out) << c.faces;
        EXPECT_EQ(r.mesh.indices, c.triangles) << c.faces;
        EXPECT_EQ(r.mesh.face_lines, c.face_lines) << c.faces;
    }
}

TEST(ObjReader, ShortListsAndMissingNumbers) {
    // Missing numbers are 0.
    Read r = read_text("v 1\nv 1 2\nv x 2 3\nf 1 2 3\n", false);
    EXPECT_EQ(r.mesh.points, (std::vector<float>{1, 0, 0, 1, 2, 0, 0, 0, 0}));
    // One normal for four points: averaged normals replace it.
    r = read_text(std::string(kSquare) + "vn 1 0 0\nvt 0 0\nf 1 2 3\nf 3 2 4\n");
    ASSERT_EQ(r.mesh.normals.size(), 12u);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r.mesh.normals[3 * i + 2], 1.0f);
    // One texture coordinate for four points: no texture coordinates, no tangents.
    EXPECT_TRUE(r.mesh.texcoords.empty());
    EXPECT_TRUE(r.mesh.tangents.empty());
}

TEST(ObjReader, NormalsAndTangentsAreUnitOrDefined) {
    // A degenerate triangle (two equal points) adds nothing; point 5 is
    // in no triangle; the texture coordinates of the second triangle are
    // all equal (zero determinant).
    Read r = read_text(std::string(kSquare) +
                       "v 5 5 5\nvt 0 0\nvt 1 0\nvt 0 1\nvt 0 1\nvt 0 1\nf 1 2 3\nf 3 4 4\nf 4 4 4\n");
    // Five points give 15 normal floats and 20 tangent floats, four per point.
    ASSERT_EQ(r.mesh.normals.size(), 15u);
    for (int i = 0; i < 5; ++i) {
        float x = r.mesh.normals[3 * i], y = r.mesh.normals[3 * i + 1], z = r.mesh.normals[3 * i + 2];
        EXPECT_FALSE(std::isnan(x) || std::isnan(y) || std::isnan(z)) << i;
    }
    EXPECT_EQ(r.mesh.normals[9 + 2], 0.0f);  // point 4 is only in degenerate triangles
    ASSERT_EQ(r.mesh.tangents.size(), 20u);
    for (int i = 0; i < 5; ++i) {
        const float* t = &r.mesh.tangents[4 * i];
        // Every tangent must have unit length and be perpendicular to its normal. This includes
        // point 5, which is in no triangle, and the points of the zero-determinant triangle.
        EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-5) << i;
        const float* n = &r.mesh.normals[3 * i];
        EXPECT_NEAR(t[0] * n[0] + t[1] * n[1] + t[2] * n[2], 0.0f, 1e-5) << i;
    }
    // In the first triangle, texture coordinates (0,0), (1,0), (0,1) sit on points (0,0), (1,0),
    // (0,1), so u grows along x and the tangent's x is 1.
    EXPECT_FLOAT_EQ(r.mesh.tangents[0], 1.0f);  // u runs along x
}

TEST(ObjReader, RecentringMovesTheBoxCentre) {
    // The bounding box runs from (1,2,3) to (3,6,5), so its centre is (2,4,4). Subtracting it
    // turns (1,2,3) into (-1,-2,-1).
    Read r = read_text("v 1 2 3\nv 3 6 5\nv 2 2 4\nf 1 2 3\n", true, true);
    EXPECT_EQ(r.mesh.points, (std::vector<float>{-1, -2, -1, 1, 2, 1, 0, -2, 0}));
}

TEST(ObjReader, AdjacencyEqualsPairwiseScanOnRandomMeshes) {
    // A fixed seed keeps failures reproducible. With only 2 to 9 points, repeated corners and
    // edges shared by three or more triangles come up often, which tests the last-pair-wins rule.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        int points = 2 + static_cast<int>(rng() % 8);
        int triangles = 1 + static_cast<int>(rng() % 30);
        std::vector<int32_t> tri;
        for (int i = 0; i < 3 * triangles; ++i) tri.push_back(static_cast<int32_t>(rng() % points));
        std::vector<int32_t> adj = tri;
        // build_adjacency rewrites the triangle list in place into the six-entry layout.
        build_adjacency(adj);
        ASSERT_EQ(adj, pairwise_adjacency(tri)) << "round " << round;
    }
}

TEST(ObjReader, SummaryAndMissingFile) {
    // The second face line has only two indices, yet the summary reports 2 faces. No texture
    // coordinates are given, so 0 tangents are reported too.
    Read r = read_text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2\n");
    testing::internal::CaptureStdout();
    print_obj_summary("tri.obj", r.mesh);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Loaded mesh from: tri.obj\n 3 points\n 2 faces\n 3 normals\n 0 tangents \n 0 texture coordinates.\n");
    ObjMesh m;
    // read_obj_file returns false for a path that does not exist.
    EXPECT_FALSE(read_obj_file("/nonexistent/file.obj", false, m));
}

}  // namespace
