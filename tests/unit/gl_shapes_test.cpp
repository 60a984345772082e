// The simple shapes' CPU arrays, checked without GL.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "gl/drawable.h"
#include "gl/shapes.h"

namespace {

// Reads vertex k from a flat x, y, z array; the caller must keep 3k + 2 inside the vector.
std::array<float, 3> vertex(const std::vector<float>& p, size_t k) { return {p[3 * k], p[3 * k + 1], p[3 * k + 2]}; }

std::array<float, 3> cross(std::array<float, 3> a, std::array<float, 3> b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
std::array<float, 3> sub(std::array<float, 3> a, std::array<float, 3> b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(std::array<float, 3> a, std::array<float, 3> b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Signs of (face normal by winding) . (triangle centroid) for each triangle:
// positive when the front face looks away from the origin.
std::vector<float> facing(const ShapeArrays& a) {
    std::vector<float> out;
    // The test t + 2 < size stops before a trailing partial triangle.
    for (size_t t = 0; t + 2 < a.indices.size(); t += 3) {
        auto p0 = vertex(a.positions, a.indices[t]), p1 = vertex(a.positions, a.indices[t + 1]),
             p2 = vertex(a.positions, a.indices[t + 2]);
        std::array<float, 3> c = {(p0[0] + p1[0] + p2[0]) / 3, (p0[1] + p1[1] + p2[1]) / 3, (p0[2] + p1[2] + p2[2]) / 3};
        // The winding normal (p1 − p0) × (p2 − p0) is dotted with the centroid; for a shape around
        // the origin, the sign tells outward from inward.
        out.push_back(dot(cross(sub(p1, p0), sub(p2, p0)), c));
    }
    return out;
}

void expect_indices_in_range(const ShapeArrays& a) {
    const size_t n = a.positions.size() / 3;
    // An ASSERT inside a void helper only leaves the helper, but the failure is still recorded for
    // the calling test.
    for (uint32_t i : a.indices) ASSERT_LT(i, n);
}

TEST(GlShapes, SizesOfEachShape) {
    struct Case {
        const char* name;
        ShapeArrays a;
        size_t vertices, indices;
        bool normals, texcoords;
    };
    // A plane has (xdivs + 1)(zdivs + 1) vertices and 6·xdivs·zdivs indices: 3×2 gives 12 and 36.
    // A sphere has (slices + 1)(stacks + 1) vertices and 6·slices·(stacks − 1) indices: 8×5 gives
    // 54 and 192. A torus has (rings + 1)·sides vertices and 6·sides·rings indices: 5×7 gives 40
    // and 210. The quad is 6 vertices with no indices.
    const Case cases[] = {
        {"quad", quad_arrays(), 6, 0, false, true},
        {"plane 1x1", plane_arrays(2, 2, 1, 1), 4, 6, false, true},
        {"plane 3x2", plane_arrays(3, 2, 3, 2), 12, 36, false, true},
        {"cube", cube_arrays(), 24, 36, true, true},
        {"skybox", skybox_arrays(), 24, 36, false, false},
        {"sphere 4x2", sphere_arrays(1, 4, 2), 15, 24, true, true},
        {"sphere 1x2", sphere_arrays(1, 1, 2), 6, 6, true, true},
        {"sphere 8x5", sphere_arrays(2, 8, 5), 54, 8 * 4 * 6, true, true},
        {"torus 3x3", torus_arrays(1, 0.25f, 3, 3), 12, 54, true, true},
        {"torus 5x7", torus_arrays(1, 0.25f, 5, 7), 40, 210, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.positions.size(), 3 * c.vertices);
        EXPECT_EQ(c.a.indices.size(), c.indices);
        EXPECT_EQ(c.a.normals.size(), c.normals ? 3 * c.vertices : 0);
        EXPECT_EQ(c.a.texcoords.size(), c.texcoords ? 2 * c.vertices : 0);
        expect_indices_in_range(c.a);
    }
}

TEST(GlShapes, PlaneOfOneDivisionHasTheTwoTrianglesInOrder) {
    ShapeArrays a = plane_arrays(2, 4, 1, 1);
    // Vertex index is row·(xdivs + 1) + column, so 0 and 1 form the z = −2 row and 2 and 3 the z =
    // 2 row.
    EXPECT_EQ(a.indices, (std::vector<uint32_t>{0, 2, 3, 0, 3, 1}));
    // Rows run along z, columns along x; texture coordinates (i, j).
    EXPECT_EQ(vertex(a.positions, 0), (std::array<float, 3>{-1, 0, -2}));
    EXPECT_EQ(vertex(a.positions, 1), (std::array<float, 3>{1, 0, -2}));
    EXPECT_EQ(vertex(a.positions, 2), (std::array<float, 3>{-1, 0, 2}));
    EXPECT_EQ(a.texcoords, (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1}));
    // Every triangle faces up (+y), where the constant normal points.
    for (size_t t = 0; t < a.indices.size(); t += 3) {
        // For the first triangle, (v2 − v0) × (v3 − v0) = (0,0,4) × (2,0,4) = (0, 8, 0), which
        // points up.
        auto n = cross(sub(vertex(a.positions, a.indices[t + 1]), vertex(a.positions, a.indices[t])),
                       sub(vertex(a.positions, a.indices[t + 2]), vertex(a.positions, a.indices[t])));
        EXPECT_GT(n[1], 0) << t;
    }
}

TEST(GlShapes, SphereOfTwoStacksHasOneTrianglePerPolePerSlice) {
    for (int slices : {1, 3, 8}) {
        SCOPED_TRACE(slices);
        ShapeArrays a = sphere_arrays(1, slices, 2);
        ASSERT_EQ(a.indices.size(), 6u * slices);
        for (int i = 0; i < slices; ++i) {
            // Slice i's column of stacks + 1 = 3 vertices starts at 3i: s + 1 is its equator
            // vertex, and t is the start of the next column. Each pole gives one triangle per
            // slice.
            const uint32_t s = i * 3, t = (i + 1) * 3;
            EXPECT_EQ(a.indices[6 * i], s);
            EXPECT_EQ(a.indices[6 * i + 1], s + 1);
            EXPECT_EQ(a.indices[6 * i + 2], t + 1);
            EXPECT_EQ(a.indices[6 * i + 3], s + 1);
            EXPECT_EQ(a.indices[6 * i + 4], s + 2);
            EXPECT_EQ(a.indices[6 * i + 5], t + 1);
        }
    }
}

TEST(GlShapes, SpherePolesSeamAndRadius) {
    ShapeArrays a = sphere_arrays(2.5f, 6, 4);
    // j = 0 is the +z pole, j = stacks the -z pole.
    EXPECT_FLOAT_EQ(vertex(a.positions, 0)[2], 2.5f);
    // Vertex 4 is j = stacks in column 0, the −z pole.
    EXPECT_FLOAT_EQ(vertex(a.positions, 4)[2], -2.5f);
    for (size_t k = 0; k < a.positions.size() / 3; ++k) {
        auto p = vertex(a.positions, k), n = vertex(a.normals, k);
        EXPECT_NEAR(std::sqrt(dot(p, p)), 2.5f, 1e-5f) << k;
        // Each position is the radius times its normal, so the normals are the unit directions
        // from the centre.
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(p[c], 2.5f * n[c]) << k;
    }
    // The seam is duplicated: slice 6 lies on slice 0, with u = 1.
    for (int j = 0; j <= 4; ++j) {
        // Column 6 starts at vertex 6·(stacks + 1) = 30 and repeats column 0, with u = 1 instead
        // of 0, so the texture does not wrap back across the last slice.
        auto first = vertex(a.positions, j), last = vertex(a.positions, 6 * 5 + j);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(first[c], last[c], 1e-5f);
        EXPECT_FLOAT_EQ(a.texcoords[2 * (6 * 5 + j)], 1.0f);
    }
    // Every triangle faces outwards.
    for (float f : facing(a)) EXPECT_GT(f, 0);
}

TEST(GlShapes, TorusOfThreeByThreeRepeatsItsFirstRing) {
    ShapeArrays a = torus_arrays(1.0f, 0.25f, 3, 3);
    ASSERT_EQ(a.positions.size(), 36u);
    for (int j = 0; j < 3; ++j) {
        // Ring i starts at vertex 3i. Ring 3, at vertices 9 to 11, repeats ring 0 with u = 1,
        // while ring 0's u is 0.
        auto first = vertex(a.positions, j), last = vertex(a.positions, 9 + j);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(first[c], last[c], 1e-5f);
        EXPECT_FLOAT_EQ(a.texcoords[2 * j], 0.0f);
        EXPECT_NEAR(a.texcoords[2 * (9 + j)], 1.0f, 1e-6f);
    }
    // Vertex 0: u = v = 0, on the outer equator.
    EXPECT_EQ(vertex(a.positions, 0), (std::array<float, 3>{1.25f, 0, 0}));
    EXPECT_EQ(vertex(a.normals, 0), (std::array<float, 3>{1, 0, 0}));
    // Each quad between side j of ring i and the next ring gives the triangles (j, j+3, j+4) and
    // (j, j+4, j+1).
    EXPECT_EQ((std::vector<uint32_t>(a.indices.begin(), a.indices.begin() + 12)),
              (std::vector<uint32_t>{0, 3, 4, 0, 4, 1, 1, 4, 5, 1, 5, 2}));
    // The side index wraps within the ring.
    EXPECT_EQ((std::vector<uint32_t>(a.indices.begin() + 12, a.indices.begin() + 18)),
              (std::vector<uint32_t>{2, 5, 3, 2, 3, 0}));
}

TEST(GlShapes, TorusNormalsAreUnitAndPointAwayFromTheTube) {
    ShapeArrays a = torus_arrays(2.0f, 0.5f, 12, 16);
    for (size_t k = 0; k < a.normals.size() / 3; ++k) {
        auto n = vertex(a.normals, k), p = vertex(a.positions, k);
        EXPECT_NEAR(dot(n, n), 1.0f, 1e-5f);
        // The tube's centre below p lies on the ring of radius 2.
        float r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
        // Projects p onto the ring of radius 2 in the xy plane; the normal must point away from
        // that centre of the tube.
        std::array<float, 3> centre = {p[0] * 2.0f / r, p[1] * 2.0f / r, 0};
        EXPECT_GT(dot(n, sub(p, centre)), 0) << k;
    }
}

TEST(GlShapes, CubeFacesOutwardsAndSkyboxInwardsOnTheSameRays) {
    ShapeArrays cube = cube_arrays(), sky = skybox_arrays();
    for (size_t k = 0; k < 24; ++k) {
        auto c = vertex(cube.positions, k), s = vertex(sky.positions, k);
        // Skybox corners are the cube's corners scaled by 50, in the same vertex order.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s[i], 50.0f * c[i]) << k;
        // The face normal goes with its corners.
        auto n = vertex(cube.normals, k);
        // The cube's corners are at ±0.5, so a face's unit axis normal dotted with any of its
        // corners gives 0.5.
        EXPECT_EQ(dot(n, c), 0.5f) << k;
    }
    for (float f : facing(cube)) EXPECT_GT(f, 0);
    // The skybox has the same rays but reversed winding (0, 2, 1 against 0, 1, 2), so its faces
    // look inwards.
    for (float f : facing(sky)) EXPECT_LT(f, 0);
    EXPECT_EQ((std::vector<uint32_t>(sky.indices.begin(), sky.indices.begin() + 6)),
              (std::vector<uint32_t>{0, 2, 1, 0, 3, 2}));
}

TEST(GlShapes, QuadIsTwoCounterClockwiseTriangles) {
    ShapeArrays a = quad_arrays();
    for (int t = 0; t < 2; ++t) {
        auto n = cross(sub(vertex(a.positions, 3 * t + 1), vertex(a.positions, 3 * t)),
                       sub(vertex(a.positions, 3 * t + 2), vertex(a.positions, 3 * t)));
        // A positive z on each triangle's winding normal means it is counter-clockwise seen from
        // +z.
        EXPECT_GT(n[2], 0);
    }
    // Texture coordinates follow the positions: (x + 1) / 2, (y + 1) / 2.
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(a.texcoords[2 * k], (a.positions[3 * k] + 1) / 2);
        EXPECT_EQ(a.texcoords[2 * k + 1], (a.positions[3 * k + 1] + 1) / 2);
    }
}

TEST(GlShapes, ArgumentLimits) {
    struct Case {
        const char* what;
        bool ok;
        bool expected;
    };
    const Case cases[] = {
        {"plane 1x1", plane_arguments_ok(1, 1), true},
        {"plane 0 xdivs", plane_arguments_ok(0, 1), false},
        {"plane negative zdivs", plane_arguments_ok(1, -3), false},
        {"plane vertex count past int32", plane_arguments_ok(40000, 40000), false},
        {"plane index count past int32", plane_arguments_ok(20000, 20000), false},
        {"plane 2000x2000", plane_arguments_ok(2000, 2000), true},
        {"sphere 1x2", sphere_arguments_ok(1, 2), true},
        {"sphere one stack", sphere_arguments_ok(8, 1), false},
        {"sphere no slices", sphere_arguments_ok(0, 8), false},
        {"sphere huge", sphere_arguments_ok(2147483647, 2), false},
        {"torus 1x1", torus_arguments_ok(1, 1), true},
        {"torus no sides", torus_arguments_ok(0, 4), false},
        {"torus no rings", torus_arguments_ok(4, 0), false},
        {"torus past int32", torus_arguments_ok(30000, 30000), false},
        {"points none", points_arguments_ok(0, 3), true},
        {"points of 4 components", points_arguments_ok(1, 4), false},
        {"points past int32", points_arguments_ok(1000000000, 3), false},
    };
    // Each check ran when the table was built; the loop only compares the stored results.
    for (const Case& c : cases) EXPECT_EQ(c.ok, c.expected) << c.what;
}

// Freeing a drawable through its base runs the shape's destructor.
TEST(GlShapes, DrawableFreedThroughItsBaseRunsTheShapesDestructor) {
    // Static so the local struct's destructor can reach it without a capture.
    static int destroyed = 0;
    struct Probe : Drawable {
        void render() override {}
        ~Probe() override { ++destroyed; }
    };
    Drawable* d = new Probe;
    // A Drawable starts with mode 4.
    EXPECT_EQ(d->mode, 4);
    delete d;
    // One destructor run shows that deleting through a Drawable pointer dispatches to the derived
    // destructor.
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
