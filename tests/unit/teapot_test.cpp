/*
 * Checks the teapot data table and the mesh built from it. Patches 0 to 5 each give four mirrored
 * copies and patches 6 to 9 two, 32 copies in all, and the mesh holds one grid of (g + 1)²
 * vertices per copy in copy order. Because of that order the tests can find a copy's vertices at
 * copy * (g + 1)²: copies 4 to 11 are the body, 12 to 15 start with the lid's apex, 12 to 19 move
 * with the lid matrix, and 20 to 23 start with the bottom's centre.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "meshes/teapot.h"
#include "meshes/teapot_data.h"

namespace {

// A 4x4 matrix whose element 14 is the z translation, as the lid test's check of z alone shows.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Single entries and sums over both tables fix their contents, so a changed index or point fails
// here even where the meshes still look plausible.
TEST(Teapot, TableAnchorsAndSums) {
    const int32_t rim[8] = {102, 103, 104, 105, 4, 5, 6, 7};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(kTeapotPatches[0][k], rim[k]);
    struct Anchor {
        int point;
        float x, y, z;
    } anchors[] = {{0, 0.2f, 0, 2.7f}, {96, 0, 0, 3.15f}, {118, 0, 0, 0}};
    for (const Anchor& a : anchors) {
        EXPECT_EQ(kTeapotPoints[a.point][0], a.x);
        EXPECT_EQ(kTeapotPoints[a.point][1], a.y);
        EXPECT_EQ(kTeapotPoints[a.point][2], a.z);
    }
    long index_sum = 0;
    for (const auto& patch : kTeapotPatches)
        for (int32_t i : patch) index_sum += i;
    EXPECT_EQ(index_sum, 9806);
    double sums[3] = {0, 0, 0};
    for (const auto& p : kTeapotPoints)
        for (int d = 0; d < 3; ++d) sums[d] += p[d];
    EXPECT_NEAR(sums[0], 68.628, 1e-4);
    EXPECT_NEAR(sums[1], -68.718, 1e-4);
    EXPECT_NEAR(sums[2], 220.6875, 1e-4);
}

// Vertices are 32 * (g + 1)², faces 32 * g² and indices six per face: grid 2 gives 32 * 9 = 288
// vertices, 128 faces and 768 indices.
TEST(Teapot, CountsPerGrid) {
    struct Case {
        int grid;
        size_t vertices, indices;
        int faces;
    } cases[] = {{1, 128, 192, 32}, {2, 288, 768, 128}, {4, 800, 3072, 512}};
    for (const Case& c : cases) {
        TeapotMesh m = build_teapot(c.grid, kIdentity);
        EXPECT_EQ(m.positions.size(), 3 * c.vertices) << c.grid;
        EXPECT_EQ(m.normals.size(), 3 * c.vertices) << c.grid;
        EXPECT_EQ(m.texcoords.size(), 2 * c.vertices) << c.grid;
        EXPECT_EQ(m.indices.size(), c.indices) << c.grid;
        EXPECT_EQ(m.faces, c.faces) << c.grid;
        for (uint32_t i : m.indices) ASSERT_LT(i, c.vertices);
    }
}

// With grid 1 every vertex is a corner control point of its copy, mirrored.
TEST(Teapot, GridOneVerticesAreMirroredCorners) {
    TeapotMesh m = build_teapot(1, kIdentity);
    struct Copy {
        float mx, my;
        bool reversed;
    };
    // A copy mirrored in one axis takes its columns in reverse order; the copy mirrored in both
    // axes keeps the table's order.
    const Copy four[4] = {{1, 1, false}, {-1, 1, true}, {1, -1, true}, {-1, -1, false}};
    const Copy two[2] = {{1, 1, false}, {1, -1, true}};
    size_t v = 0;
    for (int patch = 0; patch < 10; ++patch) {
        const Copy* copies = patch <= 5 ? four : two;
        for (int c = 0; c < (patch <= 5 ? 4 : 2); ++c)
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j, ++v) {
                    // With grid 1 the vertices (i, j) sit at the patch's corner control points,
                    // rows and columns 0 and 3.
                    int k = 3 * i, l = 3 * j;
                    int column = copies[c].reversed ? 3 - l : l;
                    const float* p = kTeapotPoints[kTeapotPatches[patch][4 * k + column]];
                    EXPECT_FLOAT_EQ(m.positions[3 * v], copies[c].mx * p[0]) << patch << " " << c;
                    EXPECT_FLOAT_EQ(m.positions[3 * v + 1], copies[c].my * p[1]) << patch << " " << c;
                    EXPECT_FLOAT_EQ(m.positions[3 * v + 2], p[2]) << patch << " " << c;
                    EXPECT_FLOAT_EQ(m.texcoords[2 * v], static_cast<float>(i));
                    EXPECT_FLOAT_EQ(m.texcoords[2 * v + 1], static_cast<float>(j));
                }
    }
    EXPECT_EQ(v, 128u);
}

TEST(Teapot, NormalsAreUnitAndPointOutwards) {
    for (int g = 1; g <= 8; ++g) {
        TeapotMesh m = build_teapot(g, kIdentity);
        size_t side = static_cast<size_t>(g + 1) * (g + 1);
        for (size_t v = 0; v < m.normals.size() / 3; ++v) {
            const float* n = &m.normals[3 * v];
            ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-4) << "grid " << g << " vertex " << v;
        }
        // Row 0 of the lid copies (patch 3: copies 12-15) is the apex, of the
        // bottom copies (patch 5: copies 20-23) the centre.
        for (size_t copy = 12; copy < 16; ++copy)
            for (size_t j = 0; j <= static_cast<size_t>(g); ++j) {
                // Row 0 of copy c starts at vertex c * (g + 1)²; its g + 1 vertices must have
                // exactly (0, 0, 1).
                const float* n = &m.normals[3 * (copy * side + j)];
                EXPECT_EQ(n[0], 0.0f);
                EXPECT_EQ(n[1], 0.0f);
                EXPECT_EQ(n[2], 1.0f);
            }
        for (size_t copy = 20; copy < 24; ++copy)
            for (size_t j = 0; j <= static_cast<size_t>(g); ++j)
                EXPECT_EQ(m.normals[3 * (copy * side + j) + 2], -1.0f);
        // The body (copies 4 to 11) faces away from the axis.
        for (size_t v = 4 * side; v < 12 * side; ++v) {
            const float* p = &m.positions[3 * v];
            const float* n = &m.normals[3 * v];
            // Only x and y enter the product, so the check is that the normal points away from the
            // z axis.
            EXPECT_GT(p[0] * n[0] + p[1] * n[1], 0.0f) << "grid " << g << " vertex " << v;
        }
    }
}

TEST(Teapot, LidMatrixMovesOnlyTheLid) {
    const float h = 0.75f;
    float lifted[16];
    std::copy(kIdentity, kIdentity + 16, lifted);
    // Element 14 lifts by h along z; every other vertex and all normals must come out as without
    // the lift.
    lifted[14] = h;
    for (int g : {1, 3}) {
        TeapotMesh a = build_teapot(g, kIdentity), b = build_teapot(g, lifted);
        size_t side = static_cast<size_t>(g + 1) * (g + 1);
        for (size_t v = 0; v < a.positions.size() / 3; ++v) {
            // The lid is patches 3 and 4, copies 12 to 19, (g + 1)² vertices each.
            bool lid = v >= 12 * side && v < 20 * side;
            EXPECT_EQ(b.positions[3 * v], a.positions[3 * v]);
            EXPECT_EQ(b.positions[3 * v + 1], a.positions[3 * v + 1]);
            EXPECT_EQ(b.positions[3 * v + 2], a.positions[3 * v + 2] + (lid ? h : 0.0f)) << v;
        }
        EXPECT_EQ(a.normals, b.normals);
    }
}

TEST(Teapot, PatchesHoldMirroredControlPointsInTheOppositeOrder) {
    std::vector<float> p = build_teapot_patches();
    // 32 copies of 16 control points, three floats each.
    ASSERT_EQ(p.size(), 512u * 3);
    // Copy 1 of patch 0: reversed along each row, not mirrored.
    for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l)
            for (int d = 0; d < 3; ++d)
                EXPECT_EQ(p[3 * (4 * k + l) + d], kTeapotPoints[kTeapotPatches[0][4 * k + 3 - l]][d]);
    // Copy 2 of patch 0: table order, mirrored in x.
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(p[3 * (16 + l)], -kTeapotPoints[kTeapotPatches[0][l]][0]);
        EXPECT_EQ(p[3 * (16 + l) + 1], kTeapotPoints[kTeapotPatches[0][l]][1]);
    }
    // The last copy: the spout's second copy, mirrored in y, table order.
    EXPECT_EQ(p[3 * 496 + 1], -kTeapotPoints[kTeapotPatches[9][0]][1]);
    EXPECT_EQ(p[3 * 496], kTeapotPoints[kTeapotPatches[9][0]][0]);
}

}  // namespace
