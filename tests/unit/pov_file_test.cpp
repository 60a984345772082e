// The POV writer's meshes made into what POV-Ray reads: index lists of
// vectors the writer left out, and meshes of no face, go; the rest stays
// byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "meshes/pov_file.h"

namespace {

const char* const kCamera =
    "camera { // following POV-Ray\n"
    "   location <0.5, 0, -1.5>\n"
    "}\n";

// A mesh2 as the writer makes it: a face list of `faces` triangles, and
// the optional lists named.
std::string mesh(int faces, bool normal_vectors, bool normal_indices, bool uv_indices) {
    std::string m = "mesh2\n{\n   vertex_vectors\n   {\n      3,\n      < 0, 0, 0 >\n      < 1, 0, 0 >\n"
                    "      < 0, 0, 1 >\n   }\n";
    if (normal_vectors) m += "   normal_vectors\n   {\n      1,\n      < 0, 1, 0 >\n   }\n";
    m += "   face_indices\n   {\n      " + std::to_string(faces) + ",\n";
    for (int f = 0; f < faces; ++f) m += "      < 0, 1, 2 >\n";
    m += faces ? "   }\n" : "      }\n";
    if (normal_indices) m += "   normal_indices\n   {\n      1,\n      < 0, 0, 0 >\n   }\n";
    if (uv_indices) m += "   uv_indices\n   {\n      1,\n      < 0, 1, 2 >\n   }\n";
    m += "   texture {\n      pigment {\n         color rgbf < 0.8, 0.8, 0.8, 0 >\n      }\n   }\n}\n";
    return m;
}

TEST(PovFile, KeepsOnlyWhatPovRayReads) {
    struct Case {
        const char* what;
        std::string in, want;
    };
    const Case cases[] = {
        {"a whole mesh stays", mesh(1, true, true, false), mesh(1, true, true, false)},
        {"normal indices without normal vectors go", mesh(1, false, true, false), mesh(1, false, false, false)},
        {"uv indices without uv vectors go", mesh(2, true, true, true), mesh(2, true, true, false)},
        {"both go", mesh(1, false, true, true), mesh(1, false, false, false)},
        {"a mesh of no face goes", mesh(0, false, true, true), ""},
        {"each mesh on its own", mesh(0, false, true, true) + mesh(1, false, true, true) + mesh(1, true, true, false),
         mesh(1, false, false, false) + mesh(1, true, true, false)},
        {"the vectors of one mesh are not another's", mesh(1, true, true, false) + mesh(1, false, true, false),
         mesh(1, true, true, false) + mesh(1, false, false, false)},
        {"a file without meshes", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(without_unlisted_pov_indices(kCamera + c.in), kCamera + c.want) << c.what;
    }
}

TEST(PovFile, AMeshLeftOpenStaysAsItCame) {
    const std::string open = std::string(kCamera) + "mesh2\n{\n   face_indices\n   {\n      0,\n";
    EXPECT_EQ(without_unlisted_pov_indices(open), open);
}

}  // namespace
