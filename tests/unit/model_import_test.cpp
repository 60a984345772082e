#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>

#include "core/memory_figures.h"
#include "meshes/model_holder.h"
#include "meshes/model_stream.h"
#include "meshes/polymesh.h"
#include "meshes/zqimport/model_files.h"
#include "model_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class ModelImport : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("model_import_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        return (dir_ / name).string();
    }
    PolysetObject import(const std::string& path, bool recenter) {
        PolysetObject set;
        set.recenter = recenter;
        set.loaded = import_polyset(set, path, nullptr);
        return set;
    }
    static void release_parts(PolysetObject& set) {
        for (PolysetPart& p : set.parts) drop_poly(p.poly);
        set.parts.clear();
    }
    fs::path dir_;
};

const char* kTwoNodesOneMesh = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_geometries><geometry id="tri" name="tri"><mesh>
    <source id="p"><float_array id="pa" count="9">0 0 0 4 0 0 0 2 12.5</float_array>
      <technique_common><accessor source="#pa" count="3" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="s">
    <node id="a" name="a"><translate>10 0 0</translate><instance_geometry url="#tri"/></node>
    <node id="b" name="b"><instance_geometry url="#tri"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";

TEST(ModelScale, PowerOfTenNearestTheHeight) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        ModelBounds b;
        float scale;
    } cases[] = {
        {{{0, 0, 0}, {1, 1, 250}}, 0.01f},
        {{{0, 0, 0}, {1, 1, 0.3f}}, 10.0f},
        {{{0, 0, -6.25f}, {1, 1, 6.25f}}, 0.1f},
        {{{0, 0, 20000}, {1, 1, 20012.5f}}, 0.1f},
        // Flat in z: the largest extent decides.
        {{{0, 0, 5}, {30, 2, 5}}, 0.1f},
        // A single point, or no point at all: 1.
        {{{1, 1, 1}, {1, 1, 1}}, 1.0f},
        {{{inf, inf, inf}, {-inf, -inf, -inf}}, 1.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(model_scale(c.b), c.scale) << c.b.max[2];
}

TEST(ModelScale, DirectoryEndsAtEitherSlash) {
    struct Case {
        const char* path;
        const char* dir;
    } cases[] = {{"a/b/c.obj", "a/b/"}, {"a\\b\\c.obj", "a\\b\\"}, {"a\\b/c.obj", "a\\b/"}, {"c.obj", ""}};
    for (const Case& c : cases) EXPECT_EQ(model_directory(c.path), c.dir) << c.path;
}

TEST_F(ModelImport, ObjWithMaterials) {
    write("m.mtl",
          "newmtl red\nKd 1 0 0\nKs 0.5 0.5 0.5\nKa 0.1 0.2 0.3\nNs 10\nmap_Kd b.png\n"
          "newmtl blue\nKd 0 0 1\nmap_Kd a.png\nnewmtl green\nKd 0 1 0\nmap_Kd a.png\n");
    std::string path = write("m.obj",
                             "mtllib m.mtl\nv 0 0 0\nv 100 0 0\nv 0 100 0\nv 0 0 250\nvt 0.25 0.1\nvt 1 0\nvt 0 1\n"
                             "o a\nusemtl red\nf 1/1 2/2 3/3\no b\nusemtl blue\nf 1 2 4\no c\nusemtl green\nf 2 3 4\n");
    PolysetObject set = import(path, true);
    ASSERT_TRUE(set.loaded);
    ASSERT_EQ(set.parts.size(), 3u);
    EXPECT_FLOAT_EQ(set.size[0], 1.0f);
    EXPECT_FLOAT_EQ(set.size[1], 1.0f);
    EXPECT_FLOAT_EQ(set.size[2], 2.5f);
    // Texture paths in byte order, each once.
    std::vector<std::string> keys;
    for (const auto& [k, image] : set.textures) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"a.png", "b.png"}));
    const PolysetPart& red = set.parts[0];
    EXPECT_EQ(red.diffuse[0], 1.0f);
    EXPECT_EQ(red.diffuse[1], 0.0f);
    EXPECT_FLOAT_EQ(red.ambient[2], 0.3f);
    // This reader gives no shinpercent: black specular and index 0.
    EXPECT_EQ(red.specular[0], 0.0f);
    EXPECT_EQ(red.specular_index, 0.0f);
    // Recentred: (p - (50, 50, 125)) * 0.01; v flipped.
    ASSERT_TRUE(red.poly->uv);
    EXPECT_FLOAT_EQ(red.poly->vertices[3], 0.5f);
    EXPECT_FLOAT_EQ(red.poly->vertices[4], -0.5f);
    EXPECT_FLOAT_EQ(red.poly->vertices[5], -1.25f);
    EXPECT_FLOAT_EQ(red.poly->uv[1], 0.9f);
    release_parts(set);
}

TEST_F(ModelImport, MeshOfTwoNodesIsRecentredOnce) {
    std::string path = write("two.dae", kTwoNodesOneMesh);
    {
        // The fixture is what it claims: two nodes referring to one mesh.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, ModelHolder::kImportFlags);
        ASSERT_TRUE(scene);
        ASSERT_EQ(scene->mNumMeshes, 1u);
    }
    PolysetObject set = import(path, true);
    ASSERT_EQ(set.parts.size(), 2u);
    for (const PolysetPart& part : set.parts) {
        EXPECT_FLOAT_EQ(part.poly->vertices[6], -0.2f);
        EXPECT_FLOAT_EQ(part.poly->vertices[8], 0.625f);
    }
    EXPECT_FLOAT_EQ(set.size[2], 1.25f);
    release_parts(set);
}

TEST_F(ModelImport, FlatAndFarModels) {
    struct Case {
        const char* text;
        float size[3];
        float first[3];  // vertex 0 after recentring
    } cases[] = {
        {"v 0 0 5\nv 30 0 5\nv 0 2 5\nf 1 2 3\n", {3, 0.2f, 0}, {-1.5f, -0.1f, 0}},
        {"v 20000 20000 20000\nv 20001 20000 20000.3\nv 20000 20001 20000\nf 1 2 3\n", {10, 10, 3}, {-5, -5, -1.5f}},
    };
    for (const Case& c : cases) {
        PolysetObject set = import(write("f.obj", c.text), true);
        ASSERT_EQ(set.parts.size(), 1u) << c.text;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(set.size[k], c.size[k], 1e-2) << c.text;
            EXPECT_NEAR(set.parts[0].poly->vertices[k], c.first[k], 1e-2) << c.text;
        }
        release_parts(set);
    }
}

// A file the library cannot read is a failure (error 164 in a script),
// the library's reason on stderr after the file's name.
TEST_F(ModelImport, FilesThatAreNoModel) {
    testing::internal::CaptureStderr();
    PolysetObject set;
    bool failed = false;
    set.loaded = import_polyset(set, write("bad.obj", "no model here\n"), nullptr, &failed);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(set.loaded);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(set.parts.empty());
    EXPECT_EQ(err, (dir_ / "bad.obj").string() + ": OBJ-file is too small.\n");
    // Points and lines only: the import ends without triangles.
    PolysetObject lines = import(write("l.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n"), false);
    for (const PolysetPart& p : lines.parts) EXPECT_EQ(p.poly->triangle_count, 0);
    release_parts(lines);
}

TEST_F(ModelImport, ModelDataForTheMeshHolder) {
    write("m.mtl", "newmtl red\nKd 1 0 0\nmap_Kd z.png\nnewmtl blue\nKd 0 0 1\nmap_Kd B.png\n");
    std::string path = write("m.obj",
                             "mtllib m.mtl\nv 0 0 0\nv 0.3 0 0\nv 0 0.3 0\nv 0 0 0.3\nvt 0.25 0.1\n"
                             "o a\nusemtl red\nf 1/1 2/1 3/1\no b\nusemtl blue\nf 1 2 4\n");
    ModelData d = read_model(path, true, true);
    ASSERT_TRUE(d.loaded);
    EXPECT_EQ(d.texture_paths, (std::vector<std::string>{"B.png", "z.png"}));
    ASSERT_EQ(d.meshes.size(), 2u);
    // 0.3 high: scale 10, extent 3; recentred around (0.15, 0.15, 0.15).
    EXPECT_FLOAT_EQ(d.extent[2], 3.0f);
    EXPECT_FLOAT_EQ(d.meshes[0].positions[0], -1.5f);
    EXPECT_EQ(d.meshes[0].texture, "z.png");
    EXPECT_EQ(d.meshes[0].colours.diffuse[0], 1.0f);
    // The holder keeps v as stored.
    EXPECT_FLOAT_EQ(d.meshes[0].texcoords[1], 0.1f);
    EXPECT_EQ(d.meshes[0].indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(d.meshes[1].texture, "B.png");
    // Without recentring the positions stay; the extent is still scaled.
    ModelData kept = read_model(path, false, true);
    EXPECT_FLOAT_EQ(kept.meshes[0].positions[3], 0.3f);
    EXPECT_FLOAT_EQ(kept.extent[0], 3.0f);
    // Two nodes on one mesh: two records, the mesh moved once.
    ModelData two = read_model(write("two.dae", kTwoNodesOneMesh), true, true);
    ASSERT_EQ(two.meshes.size(), 2u);
    EXPECT_EQ(two.meshes[0].positions, two.meshes[1].positions);
    EXPECT_FLOAT_EQ(two.meshes[0].positions[8], 0.625f);
    testing::internal::CaptureStderr();
    ModelData bad = read_model(write("bad.obj", "no model\n"), false, true);
    EXPECT_FALSE(bad.loaded);
    EXPECT_EQ(bad.error, 164);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), (dir_ / "bad.obj").string() + ": OBJ-file is too small.\n");
}

// Material libraries whose first statement is a texture map before any
// `newmtl` make Assimp 5.2 crash: the helper dies, zq reports the file.
TEST_F(ModelImport, CrashOfTheImportHelperIsAFailure) {
    for (const char* statement : {"map_Kd tex.png", "map_Ks tex.png", "bump tex.png"}) {
        write("m.mtl", std::string(statement) + "\n");
        std::string path = write("tri.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        ImportedScene scene;
        EXPECT_EQ(import_model_file(path, scene), ModelImportResult::failed) << statement;
        EXPECT_TRUE(scene.meshes.empty());
        ModelData d = read_model(path, true, true);
        EXPECT_EQ(d.error, 164) << statement;
        EXPECT_FALSE(d.loaded);
        PolysetObject set;
        bool failed = false;
        set.loaded = import_polyset(set, path, nullptr, &failed);
        EXPECT_TRUE(failed) << statement;
        EXPECT_FALSE(set.loaded);
        EXPECT_TRUE(set.parts.empty());
    }
    // A good model after them: read as before, and not a failure.
    PolysetObject set;
    bool failed = true;
    set.loaded = import_polyset(set, write("ok.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), nullptr, &failed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(set.loaded);
    ASSERT_EQ(set.parts.size(), 1u);
    EXPECT_EQ(set.parts[0].poly->triangle_count, 1);
    release_parts(set);
}

TEST(ModelScale, TextureFileOfAModel) {
    struct Case {
        const char* directory;
        const char* texture;
        const char* file;
    } cases[] = {{"models/", "t.tga", "models/t.tga"},
                 {"models/", "sub/t.tga", "models/sub/t.tga"},
                 {"models/", "/home/u/tex/t.tga", "/home/u/tex/t.tga"},
                 {"", "t.tga", "t.tga"},
                 {"", "/t.tga", "/t.tga"}};
    for (const Case& c : cases) EXPECT_EQ(model_texture_file(c.directory, c.texture), c.file) << c.texture;
}

// A texture its material names by an absolute path is read from that path,
// a relative one from the model's folder; a missing one is named on stderr
// as it was looked for.
TEST_F(ModelImport, TexturesByAbsoluteAndRelativePaths) {
    fs::create_directories(dir_ / "pics");
    fs::create_directories(dir_ / "model");
    const std::string pixels = std::string("P6\n2 1\n255\n") + std::string("\xff\x00\x00\x00\xff\x00", 6);
    const std::string absolute = write("pics/abs.ppm", pixels);
    write("model/rel.ppm", pixels);
    const std::string missing = (dir_ / "pics" / "missing.ppm").string();
    write("model/m.mtl", "newmtl a\nmap_Kd " + absolute + "\nnewmtl r\nmap_Kd rel.ppm\nnewmtl m\nmap_Kd " + missing + "\n");
    const std::string path = write("model/m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n"
                                                  "usemtl a\nf 1/1 2/1 3/1\nusemtl r\nf 1/1 2/1 3/1\nusemtl m\nf 1/1 2/1 3/1\n");
    auto* box = new PolysetBox{1, new PolysetObject};
    testing::internal::CaptureStderr();
    box->set->loaded = import_polyset(*box->set, path, test_interpreter());
    const std::string err = testing::internal::GetCapturedStderr();
    PolysetObject& set = *box->set;
    EXPECT_TRUE(set.loaded);
    ASSERT_EQ(set.textures.size(), 3u);
    EXPECT_TRUE(set.textures[absolute].mapping);
    EXPECT_TRUE(set.textures["rel.ppm"].mapping);
    EXPECT_FALSE(set.textures[missing].mapping);
    ASSERT_EQ(set.parts.size(), 3u);
    EXPECT_TRUE(set.parts[0].texture);
    EXPECT_TRUE(set.parts[1].texture);
    EXPECT_FALSE(set.parts[2].texture);
    EXPECT_EQ(err.rfind("warning: texture picture not read (error 164", 0), 0u) << err;
    const std::string named = "): " + missing + "\n";
    EXPECT_TRUE(err.size() > named.size() && err.compare(err.size() - named.size(), named.size(), named) == 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    unsigned char value[sizeof box];
    std::memcpy(value, &box, sizeof box);
    release_polyset(value);
}

// Only the textures of the materials the model's parts use are read, and
// a missing one said: of a library of 300 materials, each naming a picture
// that is not there, the three a model uses (one of them twice) give three
// warnings, and the polyset and the mesh holder three textures.
TEST_F(ModelImport, TexturesOnlyOfTheMaterialsTheModelUses) {
    write("p.mtl", model_fixtures::pictured_materials(300));
    std::string obj = "mtllib p.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\n";
    for (const char* m : {"m5", "m17", "m250", "m5"}) obj += std::string("usemtl ") + m + "\nf 1/1 2/1 3/1\n";
    const std::string path = write("p.obj", obj);
    const std::vector<std::string> used{"p17.ppm", "p250.ppm", "p5.ppm"};
    testing::internal::CaptureStderr();
    PolysetObject set = import(path, false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(set.loaded);
    EXPECT_EQ(set.parts.size(), 4u);
    std::vector<std::string> keys;
    for (const auto& [k, image] : set.textures) keys.push_back(k);
    EXPECT_EQ(keys, used);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    for (const std::string& picture : used) EXPECT_NE(err.find((dir_ / picture).string() + "\n"), std::string::npos) << err;
    release_parts(set);
    testing::internal::CaptureStderr();
    const ModelData data = read_model(path, false, true);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(data.texture_paths, used);
}

// The helper's answer as zq decodes it: a whole stream round-trips, and
// every stream that is cut short, has bytes left over, or points outside
// its own arrays is a failure, never a partial scene.
TEST_F(ModelImport, StreamDecoding) {
    write("m.mtl", "newmtl red\nKd 1 0 0\nmap_Kd a.png\n");
    std::string path = write("m.obj", "mtllib m.mtl\nv 0 0 0\nv 2 0 0\nv 0 2 0\nv 0 0 2\nvt 0.5 0.25\n"
                                      "usemtl red\nf 1/1 2/1 3/1\nf 1/1 2/1 4/1\n");
    std::string stream;
    {
        Assimp::Importer importer;
        stream = encode_model_stream(importer.ReadFile(path, ModelHolder::kImportFlags));
    }
    auto decode = [](const std::string& s, ImportedScene& scene) {
        return decode_model_stream(reinterpret_cast<const unsigned char*>(s.data()), s.size(), scene);
    };
    ImportedScene scene;
    ASSERT_EQ(decode(stream, scene), ModelImportResult::scene);
    ASSERT_EQ(scene.references.size(), 1u);
    const ImportedMesh& mesh = scene.meshes[scene.references[0]];
    EXPECT_EQ(mesh.triangles.size(), 6u);
    EXPECT_EQ(mesh.uv.size(), 2 * mesh.positions.size() / 3);
    EXPECT_EQ(mesh.normals.size(), mesh.positions.size());
    ASSERT_LT(mesh.material, scene.materials.size());
    EXPECT_EQ(scene.materials[mesh.material].colours.diffuse[0], 1.0f);
    EXPECT_EQ(scene.materials[mesh.material].diffuse, (std::vector<std::string>{"a.png"}));
    // The statuses without a scene.
    EXPECT_EQ(decode(encode_model_stream(nullptr), scene), ModelImportResult::unreadable);
    EXPECT_EQ(decode(std::string("ZQM1\1DONE", 9), scene), ModelImportResult::empty);
    // Every cut, and one byte too many.
    for (size_t n = 0; n < stream.size(); ++n)
        EXPECT_EQ(decode(stream.substr(0, n), scene), ModelImportResult::failed) << n;
    EXPECT_EQ(decode(stream + "x", scene), ModelImportResult::failed);
    EXPECT_TRUE(scene.meshes.empty());
    // A triangle index beyond the mesh's vertices, a reference beyond the
    // meshes, a count larger than the stream: the last words of the stream
    // are the reference list (count 1, mesh 0) and "DONE".
    struct Case {
        const char* what;
        size_t from_end;  // the 32-bit word this far before the end
        uint32_t value;
    } cases[] = {{"reference", 8, 1}, {"reference count", 12, 2}, {"reference count", 12, 0xFFFFFFFFu},
                 {"triangle index", 16, 1000}, {"triangle count", 16 + 4 * 6, 3}};
    for (const Case& c : cases) {
        std::string bad = stream;
        std::memcpy(bad.data() + bad.size() - c.from_end, &c.value, 4);
        EXPECT_EQ(decode(bad, scene), ModelImportResult::failed) << c.what << " " << c.value;
    }
}

// A stream built word by word, as the helper writes one.
struct StreamText {
    std::string s = std::string("ZQM1", 4);
    StreamText& byte(unsigned char b) { return s += static_cast<char>(b), *this; }
    StreamText& word(uint32_t w) { return s.append(reinterpret_cast<const char*>(&w), 4), *this; }
    StreamText& text(const std::string& t) { return s += t, *this; }
    // A mesh of material 0, three vertices, no normals or uv, one triangle
    // of the given indices.
    StreamText& triangle(uint32_t a, uint32_t b, uint32_t c) {
        word(0).word(3).byte(0);
        for (int k = 0; k < 9; ++k) word(0);
        return word(1).word(a).word(b).word(c);
    }
};

// A stream zq refuses leaves no part of itself behind: no material, mesh,
// reference or reason of what came before the fault.
TEST_F(ModelImport, ARefusedStreamLeavesTheSceneEmpty) {
    const std::string material = StreamText().word(0x3f800000).word(0).word(0).word(0).word(0).word(0).word(0).word(0)
                                     .word(0).word(0).word(1).word(5).text("a.png").s.substr(4);
    const std::string mesh = StreamText().triangle(0, 1, 2).s.substr(4);
    struct Case {
        const char* what;
        std::string stream;
    } cases[] = {
        {"an empty mesh, then the end of the stream", StreamText().byte(0).word(0).word(1).word(0).word(0).byte(0).word(0).s},
        {"an empty mesh, its reference count cut",
         StreamText().byte(0).word(0).word(1).word(0).word(0).byte(0).word(0).text(std::string(2, '\0')).s},
        {"a material and a mesh of two, cut", StreamText().byte(0).word(1).text(material).word(2).text(mesh).s},
        {"a reference beyond the meshes", StreamText().byte(0).word(1).text(material).word(1).text(mesh).word(1).word(1).text("DONE").s},
        {"an index beyond the second mesh's vertices",
         StreamText().byte(0).word(0).word(2).text(mesh).triangle(0, 1, 3).word(1).word(0).text("DONE").s},
        {"a whole scene without its end", StreamText().byte(0).word(0).word(1).text(mesh).word(1).word(0).text("DON").s},
        {"a whole scene and a byte more", StreamText().byte(0).word(0).word(1).text(mesh).word(1).word(0).text("DONEx").s},
        {"a reason cut", StreamText().byte(2).word(10).text("no mo").s},
        {"a reason without the end", StreamText().byte(2).word(5).text("no mo").s},
        {"a status that is none", StreamText().byte(7).text("DONE").s},
    };
    // The fixture is what it claims: whole, the scene decodes.
    ImportedScene whole;
    const std::string good = StreamText().byte(0).word(1).text(material).word(1).text(mesh).word(1).word(0).text("DONE").s;
    ASSERT_EQ(decode_model_stream(reinterpret_cast<const unsigned char*>(good.data()), good.size(), whole),
              ModelImportResult::scene);
    ASSERT_EQ(whole.meshes.size(), 1u);
    ASSERT_EQ(whole.materials.size(), 1u);
    EXPECT_EQ(whole.materials[0].diffuse, (std::vector<std::string>{"a.png"}));
    for (const Case& c : cases) {
        ImportedScene scene = whole;
        EXPECT_EQ(decode_model_stream(reinterpret_cast<const unsigned char*>(c.stream.data()), c.stream.size(), scene),
                  ModelImportResult::failed)
            << c.what;
        EXPECT_TRUE(scene.meshes.empty()) << c.what;
        EXPECT_TRUE(scene.materials.empty()) << c.what;
        EXPECT_TRUE(scene.references.empty()) << c.what;
        EXPECT_EQ(scene.reason, "") << c.what;
    }
}

// A face has the material the last `usemtl` before it names, whichever
// library the model names defines it, before or after that line, and the
// default material where no `usemtl` comes before it, whatever the
// libraries define; every name of an `mtllib` line is read, an absolute
// one at its path, and one that cannot be read is said on stderr, naming
// the model. Libraries a, b, "my lib.mtl" (x), sub/c, d, e, u and
// elsewhere/w define materials 0 to 9 each, but that d1 is named
// "DefaultMaterial" (the reader's own default's name) and d2
// "DefaultMaterial.1", e1 is a `newmtl` without a name (which the reader
// takes for the default's), and u.mtl begins with a byte-order mark; F is
// a face, told apart from the others by its vertices, @ the folder of the
// model and its libraries.
TEST_F(ModelImport, EachFaceHasTheMaterialItsModelGives) {
    const char* libraries[] = {"a", "b", "c", "x", "d", "e", "u", "w"};
    const int kLibraries = 8;
    fs::create_directories(dir_ / "sub");
    fs::create_directories(dir_ / "elsewhere");
    for (int l = 0; l < kLibraries; ++l) {
        std::ostringstream o;
        if (l == 6) o << "\xEF\xBB\xBF";
        for (int i = 0; i < 10; ++i) {
            const std::string name = l == 4 && i == 1   ? " DefaultMaterial"
                                     : l == 4 && i == 2 ? " DefaultMaterial.1"
                                     : l == 5 && i == 1 ? ""
                                                        : " " + (libraries[l] + std::to_string(i));
            o << "newmtl" << name << "\nKd " << (l + 1) / 10.0 << ' ' << i / 10.0 << " 0.5\n";
        }
        write(l == 2   ? "sub/c.mtl"
              : l == 3 ? "my lib.mtl"
              : l == 7 ? "elsewhere/w.mtl"
                       : std::string(libraries[l]) + ".mtl",
              o.str());
    }
    // The material of a diffuse colour: its name, or "default".
    auto name_of = [&](const float* kd) -> std::string {
        if (kd[0] == 0.6f && kd[1] == 0.6f && kd[2] == 0.6f) return "default";
        const int l = static_cast<int>(std::lround(kd[0] * 10)) - 1, i = static_cast<int>(std::lround(kd[1] * 10));
        return l >= 0 && l < kLibraries && kd[2] == 0.5f ? libraries[l] + std::to_string(i) : "?";
    };
    const std::string at = dir_.string();
    struct Case {
        const char* obj;
        std::vector<std::string> faces;
        const char* said = "";  // on stderr
    } cases[] = {
        {"mtllib a.mtl\nusemtl a5\nF\nmtllib b.mtl\nF\n", {"a5", "a5"}},
        {"mtllib a.mtl\nmtllib b.mtl\nusemtl b5\nmtllib a.mtl\nF\n", {"b5"}},
        {"mtllib a.mtl\nusemtl b0\nmtllib b.mtl\nF\n", {"b0"}},
        {"mtllib a.mtl\nF\n", {"default"}},
        {"mtllib a.mtl b.mtl\nusemtl a0\nF\n", {"a0"}},
        {"mtllib a.mtl\nF\nusemtl a5\nF\nusemtl a9\nF\n", {"default", "a5", "a9"}},
        // A `usemtl` of a name no library defines: the default colours.
        {"mtllib a.mtl\nusemtl a5\nF\nusemtl none\nF\nmtllib b.mtl\n", {"a5", "default"}},
        {"o one\nmtllib a.mtl\nusemtl a0\nF\no two\nF\nmtllib b.mtl\nF\n", {"a0", "a0", "a0"}},
        // Names with a path, or a blank that names one file.
        {"mtllib sub/c.mtl a.mtl\nusemtl c5\nF\nusemtl a5\nF\n", {"c5", "a5"}},
        {"mtllib a.mtl\nusemtl x0\nmtllib my lib.mtl\nF\n", {"x0"}},
        // Lines ended by CR LF, and a name on a joined line.
        {"mtllib a.mtl \\\r\n b.mtl\r\nusemtl b0\r\nF\r\nusemtl a5\r\nF\r\n", {"b0", "a5"}},
        // A library defining the default's name, first or second, gives
        // it to the faces that name it only.
        {"mtllib d.mtl\nF\nusemtl DefaultMaterial\nF\nusemtl d0\nF\n", {"default", "d1", "d0"}},
        {"mtllib a.mtl d.mtl\nF\no next\nF\nusemtl DefaultMaterial\nF\nusemtl DefaultMaterial.1\nF\n",
         {"default", "default", "d1", "d2"}},
        {"mtllib e.mtl\nF\nusemtl DefaultMaterial\nF\nmtllib d.mtl\n", {"default", "d1"}},
        {"mtllib d.mtl\ng part\nF\nmtllib e.mtl\nusemtl DefaultMaterial\nF\n", {"default", "e1"}},
        // An absolute name, elsewhere than the model's folder.
        {"mtllib @/elsewhere/w.mtl\nusemtl w3\nF\nF\n", {"w3", "w3"}},
        {"mtllib a.mtl\nmtllib @/elsewhere/w.mtl\nF\nusemtl w3\nF\n", {"default", "w3"}},
        // Byte-order marks at the start of the model and of a library.
        {"\xEF\xBB\xBFmtllib u.mtl\nusemtl u0\nF\nusemtl u4\nF\n", {"u0", "u4"}},
        // Libraries that cannot be read: said, the model opens.
        {"mtllib gone.mtl a.mtl\nusemtl a1\nF\nusemtl gone0\nF\n", {"a1", "default"},
         "warning: material library not read (No such file or directory): @/gone.mtl, named by @/m.obj\n"},
        {"mtllib sub\nusemtl a0\nmtllib a.mtl\nF\n", {"a0"},
         "warning: material library not read (not a regular file): @/sub, named by @/m.obj\n"},
        {"mtllib @/gone/w.mtl\nusemtl w3\nF\n", {"default"},
         "warning: material library not read (No such file or directory): @/gone/w.mtl, named by @/m.obj\n"},
    };
    for (const Case& c : cases) {
        std::string obj;
        int faces = 0;
        std::string said;
        for (const char* p = c.said; *p; ++p) said += *p == '@' ? at : std::string(1, *p);
        for (const char* p = c.obj; *p; ++p) {
            if (*p == '@') {
                obj += at;
                continue;
            }
            if (*p != 'F') {
                obj += *p;
                continue;
            }
            const std::string x = std::to_string(++faces);
            obj += "v " + x + " 0 0\nv " + x + " 1 0\nv " + x + " 0 1\nf -3 -2 -1";
        }
        ImportedScene scene;
        testing::internal::CaptureStderr();
        const ModelImportResult result = import_model_file(write("m.obj", obj), scene);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, ModelImportResult::scene) << c.obj << err;
        EXPECT_EQ(err, said) << c.obj;
        std::vector<std::string> got(c.faces.size(), "none");
        for (uint32_t r : scene.references) {
            const ImportedMesh& mesh = scene.meshes[r];
            for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
                const size_t face = static_cast<size_t>(mesh.positions[3 * mesh.triangles[t]]) - 1;
                ASSERT_LT(face, got.size()) << c.obj;
                got[face] = mesh.material < scene.materials.size()
                                ? name_of(scene.materials[mesh.material].colours.diffuse)
                                : "out of range";
            }
        }
        EXPECT_EQ(got, c.faces) << c.obj;
    }
}

// ---- the helper's bounds -------------------------------------------------------

using namespace model_fixtures;

uint64_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The most a model may come to: half of the machine's memory.
uint64_t half_the_memory() { return half_the_machine_memory(); }

// A ZAE whose COLLADA file holds 100 MB of blanks in a comment: about
// 100 KB zipped, and the library inflates all of it and parses it.
std::string blank_zae() {
    std::string dae = repeated_collada(0, 1, 10);
    dae.insert(dae.find("<asset>"), "<!--" + std::string(100000000, ' ') + "-->\n");
    return zae(dae);
}

// Each file as the helper reads it: one whose reading costs far more than
// what it holds allows (a declared count, nodes that multiply) is refused,
// the bound it spent said on stderr with the file's name; one the library
// crashes on or cannot read fails, its reason said likewise; sound models
// open: of 100,000 triangles, an OBJ that names its material library
// 30,000 times, and models whose files hold far more than their own bytes
// (a library of 10,000 materials, a glTF buffer of 280 MB, a zipped model
// that inflates 1,000 times, an OBJ whose faces name 10,000 materials no
// library defines). Told by the outcome and what stderr says, not by time.
TEST_F(ModelImport, EachModelIsReadUnderBoundsItsSizeSets) {
    write("m.mtl", materials(1000));
    write("many.mtl", materials(10000));
    std::string buffer;
    uint64_t length = 280000000;
    const std::string gltf_text = gltf("big.bin", length, 0, &buffer);
    write("big.bin", buffer);
    fs::resize_file(dir_ / "big.bin", length);  // holes: no disk
    struct Case {
        const char* name;
        std::string text;
        ModelImportResult result;
        const char* said;  // stderr after "NAME: " (the start of it), or "" for nothing
        size_t triangles;  // of a scene
    } cases[] = {
        // Which of its bounds these two spend first depends on how fast the
        // machine allocates (and on how loaded it is): either refuses them.
        {"declared.ply", declared_ply(1000000), ModelImportResult::too_costly, "reading it took more than the ", 0},
        {"nested.dae", nested_collada(23), ModelImportResult::too_costly, "reading it took more than the ", 0},
        {"declared2e9.ply", declared_ply(2000000000), ModelImportResult::too_costly,
         "reading it took more than the 256 MB of memory a model of 198 bytes may take\n", 0},
        {"itself.dae", nested_collada(0), ModelImportResult::failed,
         "the import library crashed reading it (signal 11, ", 0},
        {"none.obj", "no model here\n", ModelImportResult::unreadable, "OBJ-file is too small.", 0},
        {"sound.ply", sound_ply(100000), ModelImportResult::scene, "", 100000},
        {"sound.obj", sound_obj(100000), ModelImportResult::scene, "", 100000},
        {"named.obj", named_again(30000), ModelImportResult::scene, "", 1},
        {"nested_sound.dae", nested_collada(11), ModelImportResult::scene, "", 1024},
        {"library.obj", library_obj("many.mtl"), ModelImportResult::scene, "", 2},
        {"undefined.obj", undefined_materials_obj(10000), ModelImportResult::scene, "", 10000},
        {"big.gltf", gltf_text, ModelImportResult::scene, "", 1},
        {"blank.zae", blank_zae(), ModelImportResult::scene, "", 162},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.name, c.text);
        ImportedScene scene;
        testing::internal::CaptureStderr();
        const ModelImportResult got = import_model_file(path, scene);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.result) << c.name << ": " << err;
        if (*c.said)
            EXPECT_EQ(err.rfind(path + ": " + c.said, 0), 0u) << c.name << ": " << err;
        else
            EXPECT_EQ(err, "") << c.name;
        EXPECT_EQ(err.empty() ? 0 : std::count(err.begin(), err.end(), '\n'), *c.said ? 1 : 0) << c.name;
        size_t triangles = 0;
        for (uint32_t r : scene.references) triangles += scene.meshes[r].triangles.size() / 3;
        EXPECT_EQ(triangles, c.triangles) << c.name;
    }
    // Every way a script gets an error for it.
    EXPECT_EQ(model_import_error(ModelImportResult::too_costly), 456);
    EXPECT_EQ(model_import_error(ModelImportResult::failed), 164);
    EXPECT_EQ(model_import_error(ModelImportResult::unreadable), 164);
    EXPECT_EQ(model_import_error(ModelImportResult::empty), 0);
    // polyset and the mesh holder's read alike.
    PolysetObject set;
    bool failed = false;
    testing::internal::CaptureStderr();
    set.loaded = import_polyset(set, (dir_ / "nested.dae").string(), nullptr, &failed);
    ModelData data = read_model((dir_ / "declared2e9.ply").string(), true, true);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(set.loaded);
    EXPECT_EQ(data.error, 456);
    EXPECT_FALSE(data.loaded);
}

// A mesh used by many nodes is small in the helper's answer and large
// once zq copies it for every node: the size the scene declares, held as a
// picture's is to half of the machine's memory. 4,000 nodes on one strip of
// 3,000 vertices (over 400 MB, a forest of one tree) open, with every
// reference; as many nodes as take a strip of 30,000 vertices past half of
// the memory are refused for every caller, with the reason naming the file.
// Three nodes on it open, each with the whole strip.
TEST_F(ModelImport, RepeatedMeshReferencesAreBoundedByHalfTheMemory) {
    const std::string forest = write("forest.dae", repeated_collada(3000, 4000));
    const std::string few = write("few.dae", repeated_collada(3000, 3));
    uint64_t each = 0;
    {
        // The fixtures are what they claim: one mesh for all the nodes.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(forest, ModelHolder::kImportFlags);
        ASSERT_TRUE(scene);
        ASSERT_EQ(scene->mNumMeshes, 1u);
        uint64_t references = 0;
        EXPECT_GT(expanded_model_bytes(scene, &references), uint64_t{400} << 20);
        EXPECT_EQ(references, 4000u);
        scene = importer.ReadFile(write("one.dae", repeated_collada(30000, 1)), ModelHolder::kImportFlags);
        ASSERT_TRUE(scene);
        each = expanded_model_bytes(scene);
        ASSERT_GT(each, 0u);
    }
    ImportedScene scene;
    testing::internal::CaptureStderr();
    EXPECT_EQ(import_model_file(forest, scene), ModelImportResult::scene);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(scene.meshes.size(), 1u);
    EXPECT_EQ(scene.references, std::vector<uint32_t>(4000, 0));

    const uint64_t nodes = half_the_memory() / each + 1;
    const std::string many = write("many.dae", repeated_collada(30000, static_cast<int>(nodes)));
    testing::internal::CaptureStderr();
    EXPECT_EQ(import_model_file(many, scene), ModelImportResult::too_costly);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, many + ": its " + std::to_string(nodes) + " references to meshes come to " +
                       std::to_string(nodes * each) + " bytes, more than the " +
                       std::to_string(half_the_memory() >> 20) +
                       " MB of memory, half of the machine's, that a model may come to (a model of " +
                       std::to_string(file_size(many)) + " bytes)\n");
    EXPECT_TRUE(scene.meshes.empty());
    PolysetObject set;
    bool failed = false;
    testing::internal::CaptureStderr();
    set.loaded = import_polyset(set, many, nullptr, &failed);
    ModelData data = read_model(many, true, true);
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(set.loaded);
    EXPECT_TRUE(set.parts.empty());
    EXPECT_EQ(data.error, 456);
    EXPECT_FALSE(data.loaded);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    // A few references: read as before.
    testing::internal::CaptureStderr();
    ASSERT_EQ(import_model_file(few, scene), ModelImportResult::scene);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(scene.meshes.size(), 1u);
    EXPECT_EQ(scene.references, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(scene.meshes[0].triangles.size(), 3u * 2998);
    PolysetObject three = import(few, true);
    ASSERT_TRUE(three.loaded);
    ASSERT_EQ(three.parts.size(), 3u);
    for (const PolysetPart& part : three.parts) EXPECT_EQ(part.poly->triangle_count, 2998);
    EXPECT_FLOAT_EQ(three.size[0], 1.499f);
    release_parts(three);
}

// The files the helper reads, each counted once for its bounds: an OBJ
// that names its material library 30,000 times, or under 64 spellings of
// its name, has it opened and read whole once by the helper (for its
// materials and the names the default must avoid, in one pass) and once
// by the library, with the materials of one read; a library opened again
// under another name, or as the library's stand-in for missing ones (the
// model's own name with ".mtl"), is served empty; a name that is no
// regular file is neither opened nor counted. Each library that cannot be
// read is said once.
TEST_F(ModelImport, AMaterialLibraryNamedAgainIsReadOnce) {
    const std::string mtl = write("m.mtl", materials(1000));
    const std::string b = write("b.mtl", "newmtl m5\nKd 0 0 1\n");
    const std::string stand_in = write("fall.mtl", materials(10));
    ASSERT_EQ(mkfifo((dir_ / "fifo.mtl").c_str(), 0600), 0);
    struct Read {
        std::string stream;
        uint64_t bytes;
        std::pair<unsigned, unsigned> m, b, stand_in;  // served whole, and empty
        std::vector<FileCounts> files;
        std::string said;  // on stderr
        std::pair<unsigned, unsigned> m_here, stand_in_here;  // opened and read whole by the helper
    };
    auto read = [&](const std::string& path) {
        Assimp::Importer importer;
        size_t told = 0;
        auto* files = new ModelFiles(importer, [&] { ++told; });
        importer.SetIOHandler(files);
        EXPECT_TRUE(files->count_model(path));
        testing::internal::CaptureStderr();
        const aiScene* scene = importer.ReadFile(path, ModelHolder::kImportFlags);
        Read r{encode_model_stream(scene),      files->bytes(),     files->served(mtl),
               files->served(b),                files->served(stand_in), files->files(),
               testing::internal::GetCapturedStderr(), files->read_here(mtl), files->read_here(stand_in)};
        // Told of each file, and of the statements of each library.
        size_t libraries = 0;
        for (const FileCounts& f : r.files) libraries += f.materials > 0;
        EXPECT_EQ(told, r.files.size() + libraries);
        return r;
    };
    const std::string many = write("many.obj", named_again(30000));
    const Read once = read(write("once.obj", named_again(1)));
    const Read again = read(many);
    EXPECT_EQ(again.m, (std::pair<unsigned, unsigned>{1, 0}));
    EXPECT_EQ(again.bytes, file_size(many) + file_size(mtl));
    ASSERT_EQ(again.files.size(), 2u);
    EXPECT_EQ(again.files[1].materials, 1000u);
    EXPECT_EQ(again.stream, once.stream);
    EXPECT_EQ(again.said + once.said, "");
    EXPECT_EQ(once.m, (std::pair<unsigned, unsigned>{1, 0}));
    EXPECT_EQ(once.m_here, (std::pair<unsigned, unsigned>{1, 1}));
    EXPECT_EQ(again.m_here, (std::pair<unsigned, unsigned>{1, 1}));
    // ./m.mtl, .//m.mtl, ././m.mtl, ...: one file.
    const std::string spelt_path = write("spelt.obj", spelt_again(64, "m.mtl"));
    const Read spelt = read(spelt_path);
    EXPECT_EQ(spelt.m_here, (std::pair<unsigned, unsigned>{1, 1}));
    EXPECT_EQ(spelt.m, (std::pair<unsigned, unsigned>{1, 63}));
    EXPECT_EQ(spelt.bytes, file_size(spelt_path) + file_size(mtl));
    ASSERT_EQ(spelt.files.size(), 2u);
    EXPECT_EQ(spelt.files[1].materials, 1000u);
    EXPECT_EQ(spelt.files[0].materials, 0u);
    EXPECT_EQ(spelt.stream, once.stream);
    EXPECT_EQ(spelt.said, "");
    // m, b, then m again by another name: read once each.
    const std::string face = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m5\nf 1 2 3\n";
    const std::string both_path = write("both.obj", "mtllib m.mtl b.mtl\n" + face);
    const std::string turns_path = write("turns.obj", "mtllib m.mtl\nmtllib b.mtl\nmtllib ./m.mtl\n" + face);
    const Read both = read(both_path);
    const Read turns = read(turns_path);
    EXPECT_EQ(turns.m, (std::pair<unsigned, unsigned>{1, 1}));
    EXPECT_EQ(turns.m_here, (std::pair<unsigned, unsigned>{1, 1}));
    EXPECT_EQ(turns.b, (std::pair<unsigned, unsigned>{1, 0}));
    EXPECT_EQ(turns.stream, both.stream);
    EXPECT_EQ(turns.bytes, both.bytes + file_size(turns_path) - file_size(both_path));
    // Three libraries missing: the stand-in is read for the first only.
    const std::string fall = write("fall.obj", "mtllib x.mtl\nmtllib y.mtl z.mtl\n" + face);
    const Read fallen = read(fall);
    EXPECT_EQ(fallen.stand_in, (std::pair<unsigned, unsigned>{1, 2}));
    EXPECT_EQ(fallen.stand_in_here, (std::pair<unsigned, unsigned>{1, 1}));
    EXPECT_EQ(fallen.bytes, file_size(fall) + file_size(stand_in));
    std::string said;
    for (const char* missing : {"x", "y", "z"})
        said += "warning: material library not read (No such file or directory): " + (dir_ / missing).string() +
                ".mtl, named by " + fall + "\n";
    EXPECT_EQ(fallen.said, said);
    // A FIFO under a library's name: not opened, not counted.
    const std::string fifo = write("fifo.obj", "mtllib fifo.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const Read fifo_read = read(fifo);
    EXPECT_EQ(fifo_read.bytes, file_size(fifo));
    EXPECT_EQ(fifo_read.said, "warning: material library not read (not a regular file): " + (dir_ / "fifo.mtl").string() +
                                  ", named by " + fifo + "\n");
}

// Each file is counted whole as it is first opened, before the library
// reads a byte of it or allocates what the model declares of it: a glTF
// buffer by its file's size (a megabyte, of which the model uses 36
// bytes), a zip archive by what its entries hold inflated, an OBJ model by
// its objects and groups, a library by its materials.
TEST_F(ModelImport, EachFileIsCountedWholeAsItIsOpened) {
    std::string buffer;
    uint64_t length = 1 << 20;
    const std::string tri = write("tri.gltf", gltf("b.bin", length, 0, &buffer));
    write("b.bin", buffer);
    fs::resize_file(dir_ / "b.bin", length);
    std::string dae = repeated_collada(0, 1, 10);
    const std::string zipped = write("grid.zae", zae(dae));
    // Lines the reader skips, or that make nothing new, count nothing: an
    // indented first line of a library, a name defined again.
    write("m.mtl", "  newmtl skipped\n" + materials(3) + "  newmtl indented\nnewmtl m1\n# newmtl no\n");
    const std::string objects =
        write("objects.obj", "mtllib m.mtl\n" + objects_obj(1000, false) +
                                 "  o indented\n\to\ttabbed\no ob7\n# o no\ng a\ng b c\ng b c\no\n");
    auto counts = [&](const std::string& path) {
        Assimp::Importer importer;
        auto* files = new ModelFiles(importer, nullptr);
        importer.SetIOHandler(files);
        EXPECT_TRUE(files->count_model(path));
        const aiScene* scene = importer.ReadFile(path, ModelHolder::kImportFlags);
        EXPECT_TRUE(scene) << importer.GetErrorString();
        return files->files();
    };
    std::vector<FileCounts> got = counts(tri);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, file_size(tri));
    EXPECT_EQ(got[1].bytes, uint64_t{1} << 20);
    EXPECT_EQ(got[1].name.substr(got[1].name.size() - 5), "b.bin");
    got = counts(zipped);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, file_size(zipped));
    EXPECT_EQ(got[0].entries, 2u);
    EXPECT_EQ(got[0].inflated, dae.size() + 72);  // the manifest: 72 bytes
    got = counts(objects);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].objects, 1000u);
    EXPECT_EQ(got[0].groups, 2u);
    EXPECT_EQ(got[1].materials, 4u);
    EXPECT_EQ(got[0].materials + got[0].entries + got[1].objects + got[1].groups + got[1].entries, 0u);
    // The reason names them.
    EXPECT_EQ(describe_counts(got), "a model of " + std::to_string(file_size(objects)) +
                                        " bytes (1000 objects, 2 groups) and the files it names, " + got[1].name +
                                        " of " + std::to_string(file_size((dir_ / "m.mtl").string())) +
                                        " bytes (4 materials)");
}

// What the OBJ reader makes of a model's lines and of its libraries', as
// the helper counts it for its bounds, beside what the library makes of
// the same file: lines it skips (indented, or joined to a comment), `o`
// lines without a name or naming an object again, `g` lines naming the
// group they are in, `usemtl` lines naming no material, the default or
// one named before, `newmtl` lines naming the default or one defined
// before, make nothing and count nothing, however many.
TEST_F(ModelImport, CountsWhatTheReaderMakesOfTheLines) {
    using namespace std::string_literals;
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    std::string unnamed, tabbed, again, defined_again;
    for (int i = 0; i < 1000; ++i) {
        unnamed += "o\n";
        tabbed += "\to ob" + std::to_string(i) + "\n";
        again += "o part\n";
        defined_again += "newmtl m\n";
    }
    auto scene_of = [](Assimp::Importer& importer, const std::string& path) {
        const aiScene* scene = importer.ReadFile(path, 0);
        EXPECT_TRUE(scene) << path << ": " << importer.GetErrorString();
        return scene;
    };
    struct Model {
        const char* what;
        std::string text;
        uint64_t objects, groups;
        uint64_t materials = 0;  // that `usemtl` lines make: no library defines them
    } models[] = {
        {"named objects", "o a\no b\no c\n", 3, 0},
        {"no name", unnamed + "o \no\t\n", 0, 0},
        {"indented", tabbed + " o a\n", 0, 0},
        {"one name again", again, 1, 0},
        {"names seen before", "o a\no b\no a\no b\n", 2, 0},
        {"first words starting with o", "obj x\noffset\no a b\no\tc\n", 3, 0},
        {"every line end", "o a\ro b\fo c\0o d\r\no e\n"s, 5, 0},
        // "ab"; "e", the rest of its line after the LF taken as it is unread
        {"joined lines", "o a\\\nb\n# o c\\\no d\no e\\\n\no f\n", 2, 0},
        {"groups", "g a\ng a\ng b\ng a\n\tg c\ng\ng \ng a \ng a\n", 0, 6},
        {"a byte-order mark", "\xEF\xBB\xBFo a\no b\n", 2, 0},
        {"materials named", "usemtl a\nusemtl b\nusemtl a\nusemtl\tc\nusemtl   b\n", 0, 0, 3},
        {"no name, or the default's", "usemtl\nusemtl \t\nusemtl DefaultMaterial\nusemtl DefaultMaterial.1\n", 0, 0, 1},
        {"indented, or other first words", " usemtl a\n\tusemtl b\nusemtlx c\nUsemtl d\nusemt e\nu f\n", 0, 0},
        {"names with blanks", "usemtl a b\nusemtl a  b\nusemtl a\tb\nusemtl a \t\nusemtl a\n", 0, 0, 4},
        {"every line end for a material", "usemtl a\rusemtl b\fusemtl c\0usemtl d\r\nusemtl e\n"s, 0, 0, 5},
        // "ab", "e", "k" and "x\\y"
        {"joined material lines", "usemtl a\\\nb\n# usemtl c\\\nusemtl d\nusemtl e\\\n\nusemtl f\nuse\\\nmtl k\nusemtl x\\y\n",
         0, 0, 4},
        {"a byte-order mark before a material", "\xEF\xBB\xBFusemtl a\nusemtl b\n", 0, 0, 2},
    };
    for (const Model& m : models) {
        const std::string path = write("m.obj", m.text + tri);
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const ObjParts got = obj_parts(fd, file_size(path));
        close(fd);
        EXPECT_EQ(got.objects, m.objects) << m.what;
        EXPECT_EQ(got.groups, m.groups) << m.what;
        EXPECT_EQ(undefined_materials(got.used, {}), m.materials) << m.what;
        // The library reading the file as it is loses a first line behind
        // a byte-order mark; zq serves it the model without one.
        if (m.text.compare(0, 3, "\xEF\xBB\xBF") == 0) continue;
        Assimp::Importer importer;
        if (const aiScene* scene = scene_of(importer, path)) {
            EXPECT_EQ(scene->mRootNode->mNumChildren, m.objects + m.groups) << m.what;
        }
        // The materials are in the scene once a face makes a mesh: the
        // reader's default first.
        Assimp::Importer with_face;
        if (const aiScene* scene = scene_of(with_face, write("f.obj", m.text + tri + "f 1 2 3\n"))) {
            EXPECT_EQ(scene->mNumMaterials, m.materials + 1) << m.what;
        }
    }
    struct Library {
        const char* what;
        std::string text;
        uint64_t materials;
    } libraries[] = {
        {"named materials", "newmtl a\nKd 1 0 0\nnewmtl b\n", 2},
        {"one name again", defined_again + "newmtl  m \t\n", 1},
        {"indented but the first line", "  newmtl a\n  newmtl b\nKd 1 0 0\n\t newmtl c\n", 2},
        {"no name, or the default's", "newmtl\nnewmtl \t\nnewmtl DefaultMaterial\n", 0},
        {"first words", "newmtlx a\nNewmtl b\nne c\nnEwmtl d\n# newmtl e\nmtl f\n", 3},
        {"names with blanks", "newmtl a b\nnewmtl a  b\nnewmtl a\tb\n", 3},
        {"every line end", "newmtl a\rnewmtl b\fnewmtl c\0newmtl d\r\nnewmtl e"s, 5},
        {"a byte-order mark", "\xEF\xBB\xBFnewmtl a\n", 1},
    };
    auto materials_of = [&](const std::vector<std::string>& texts, std::vector<uint64_t>* each) {
        std::string model;
        std::unordered_set<std::string> defined;
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string name = "l" + std::to_string(i) + ".mtl", path = write(name, texts[i]);
            const int fd = open(path.c_str(), O_RDONLY);
            EXPECT_GE(fd, 0);
            each->push_back(library_materials(fd, file_size(path), defined));
            close(fd);
            model += "mtllib " + name + "\n";
        }
        Assimp::Importer importer;
        const aiScene* scene = scene_of(importer, write("m.obj", model + tri + "o q\nf 1 2 3\n"));
        return scene ? scene->mNumMaterials - 1 : 0;  // the reader's default first
    };
    for (const Library& l : libraries) {
        std::vector<uint64_t> got;
        const uint64_t made = materials_of({l.text}, &got);
        EXPECT_EQ(got[0], l.materials) << l.what;
        EXPECT_EQ(made, l.materials) << l.what;
    }
    // A material a library before defined is none new.
    std::vector<uint64_t> got;
    EXPECT_EQ(materials_of({"newmtl a\nnewmtl b\n", "newmtl b\nnewmtl c\n", "newmtl a\n"}, &got), 3u);
    EXPECT_EQ(got, (std::vector<uint64_t>{2, 1, 0}));
}

// The materials the reader makes for `usemtl` names no library defines
// are counted for the bounds as those a library defines are: each such
// name once, in the model's counts, as many as the library makes beside
// the ones its libraries define (told by its scene's materials, the
// reader's default first), whether the model names no library, one that
// is missing (its stand-in read instead, when there is one), or one that
// defines some of the names or the default's (the model is then served a
// `usemtl` of another name, a material of its own). Such a model opens
// with its faces grey, however many names: 10,000 of them after a missing
// library, in 209 KB.
TEST_F(ModelImport, MaterialsNoLibraryDefinesAreCounted) {
    write("l.mtl", "newmtl a\nKd 1 0 0\nnewmtl c\n");
    write("d.mtl", "newmtl DefaultMaterial\nKd 0 1 0\nnewmtl a\n");
    write("c4.mtl", "newmtl b\nnewmtl e\n");  // the stand-in of c4.obj
    const std::string faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\nusemtl b\nf 1 2 3\nusemtl a\nf 1 2 3\n"
                              "usemtl DefaultMaterial\nf 1 2 3\n";
    struct Case {
        const char* what;
        std::string obj;
        uint64_t model, libraries;  // materials counted of the model, of its libraries
    } cases[] = {
        {"no library", faces, 2, 0},
        {"a missing library", "mtllib gone.mtl\n" + faces, 2, 0},
        {"a library defining some", "mtllib l.mtl\n" + faces, 1, 2},
        {"a library defining the default's", "mtllib d.mtl\n" + faces, 2, 1},
        {"a missing library's stand-in defining some", "mtllib gone.mtl\n" + faces, 1, 2},
        {"a library under two names", "mtllib l.mtl\nmtllib ./l.mtl\n" + faces, 1, 2},
        {"the model's own `newmtl` lines, which define nothing", "newmtl a\nnewmtl z\n" + faces, 2, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string path = write("c" + std::to_string(i) + ".obj", c.obj);
        Assimp::Importer importer;
        auto* files = new ModelFiles(importer, nullptr);
        importer.SetIOHandler(files);
        ASSERT_TRUE(files->count_model(path));
        testing::internal::CaptureStderr();
        const aiScene* scene = importer.ReadFile(path, 0);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(scene) << c.what << ": " << importer.GetErrorString();
        uint64_t libraries = 0;
        for (size_t f = 1; f < files->files().size(); ++f) libraries += files->files()[f].materials;
        EXPECT_EQ(files->files()[0].materials, c.model) << c.what;
        EXPECT_EQ(libraries, c.libraries) << c.what;
        EXPECT_EQ(scene->mNumMaterials, c.model + c.libraries + 1) << c.what;
    }
    const std::string many = write("many.obj", undefined_materials_obj(10000, "gone.mtl"));
    ImportedScene scene;
    testing::internal::CaptureStderr();
    ASSERT_EQ(import_model_file(many, scene), ModelImportResult::scene);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: material library not read (No such file or directory): " +
                                                          (dir_ / "gone.mtl").string() + ", named by " + many + "\n");
    size_t triangles = 0;
    for (uint32_t r : scene.references) {
        const ImportedMesh& mesh = scene.meshes[r];
        triangles += mesh.triangles.size() / 3;
        ASSERT_LT(mesh.material, scene.materials.size());
        const float* kd = scene.materials[mesh.material].colours.diffuse;
        EXPECT_TRUE(kd[0] == 0.6f && kd[1] == 0.6f && kd[2] == 0.6f) << kd[0] << ' ' << kd[1] << ' ' << kd[2];
    }
    EXPECT_EQ(triangles, 10000u);
}

// The central directory of a zip archive as the helper reads it: each
// entry's inflated size counted, never more than its compressed bytes can
// inflate to, and all of them never more than the archive can; a Zip64
// archive's by its own records; an archive that is cut, or whose directory
// lies outside it or breaks off, counts what it holds whole before that.
TEST(ZipHolding, CountsWhatTheDirectoryDeclaresUpToWhatItCanHold) {
    // A megabyte of digits that deflate to about half.
    std::string big;
    for (uint32_t x = 1; big.size() < (1 << 20);) big += static_cast<char>('0' + (x = x * 1103515245 + 12345) % 10);
    const std::string small = "some bytes";
    const std::string both = zip_archive({{"big", big}, {"small", small}});
    const size_t end = both.size() - 22;  // the end record
    auto at = [&](const std::string& s, size_t offset, uint32_t v) {
        std::string out = s;
        for (int k = 0; k < 4; ++k) out[offset + k] = static_cast<char>(v >> 8 * k & 0xFF);
        return out;
    };
    const size_t directory = both.find("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    uint32_t big_packed = 0;  // the first entry's compressed bytes
    for (int k = 3; k >= 0; --k) big_packed = big_packed << 8 | static_cast<unsigned char>(both[directory + 20 + k]);
    const size_t second = both.find("PK\x01\x02", directory + 4);
    // Each entry declaring 4 GB from more bytes than the archive has: each
    // could inflate to 1032 times the archive, both together no more.
    const std::string overlapping = at(at(at(at(both, directory + 20, 0xFFFFFFF0), directory + 24, 0xFFFFFFF0),
                                          second + 20, 0xFFFFFFF0),
                                       second + 24, 0xFFFFFFF0);
    // Zip64: the sizes and the directory's place in records of their own;
    // the first entry declaring a terabyte there.
    const std::string zip64 = zip_archive({{"big", big}, {"small", small}}, true);
    const size_t inflated64 = zip64.find("PK\x01\x02") + 46 + 3 + 4;  // past the header, "big", the field's head
    const std::string terabyte = at(at(zip64, inflated64, 0), inflated64 + 4, 0x100);
    struct Case {
        const char* what;
        std::string bytes;
        uint64_t inflated, entries;
    } cases[] = {
        {"whole", both, big.size() + small.size(), 2},
        {"a comment after it", both + "trailing words", big.size() + small.size(), 2},
        {"no end record", both.substr(0, end), 0, 0},
        {"directory past the end", at(both, end + 16, static_cast<uint32_t>(both.size())), 0, 0},
        {"second entry broken", at(both, second, 0x12345678), big.size(), 1},
        {"first declares 4 GB", at(both, directory + 24, 0xFFFFFFF0), 0, 2},
        {"no zip", "ply\nformat ascii 1.0\n" + std::string(100, ' '), 0, 0},
        {"each declares the whole archive", overlapping, overlapping.size() * kMostInflation, 2},
        {"Zip64", zip64, big.size() + small.size(), 2},
        {"Zip64, first declares a terabyte", terabyte, 0, 2},
    };
    cases[9].inflated = uint64_t{big_packed} * kMostInflation + 1024 + small.size();
    cases[5].inflated = std::min<uint64_t>(uint64_t{big_packed} * kMostInflation + 1024 + small.size(),
                                           both.size() * kMostInflation);
    ASSERT_GT(cases[5].inflated, big.size());
    const std::string path = (fs::temp_directory_path() / ("zip_holding_" + std::to_string(getpid()))).string();
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary) << c.bytes;
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_TRUE(f);
        const ZipHolding h = zip_holding(fileno(f), c.bytes.size());
        std::fclose(f);
        EXPECT_EQ(h.entries, c.entries) << c.what;
        EXPECT_EQ(h.inflated, c.inflated) << c.what;
    }
    std::remove(path.c_str());
}

// The bounds of the models that were refused though sound, from their
// counts, against what the library was seen to spend on them (on a
// machine slower than this one): each at least three times that; the
// 198-byte PLY that declares millions still gets the least.
TEST(ReadBounds, SoundModelsGetThriceWhatTheyCost) {
    const uint64_t MB = uint64_t{1} << 20, most = uint64_t{12} << 30;
    auto model = [](uint64_t bytes, uint64_t objects = 0) {
        FileCounts f;
        f.bytes = bytes;
        f.objects = objects;
        return f;
    };
    FileCounts library = model(3760044);
    library.materials = 20000;
    FileCounts zipped = model(19600000);
    zipped.inflated = 180000000;
    zipped.entries = 3;
    struct Case {
        const char* what;
        std::vector<FileCounts> files;
        uint64_t memory, seconds;  // what it cost
    } cases[] = {
        {"20,000 materials", {model(113), library}, 696 * MB, 4},
        {"100,000 cube objects", {model(28000000, 100000)}, 560 * MB, 105},
        {"50,000 one-triangle objects", {model(838000, 50000)}, 180 * MB, 10},
        {"3MF of 2.88 M triangles", {zipped}, 1600 * MB, 7},
        {"glTF of a 447 MB buffer", {model(900), model(447000000)}, 2000 * MB, 10},
    };
    for (const Case& c : cases) {
        const ReadBounds b = read_bounds(c.files, most);
        EXPECT_GE(b.memory, 3 * c.memory) << c.what;
        EXPECT_GE(b.seconds, 3 * c.seconds) << c.what;
    }
    const ReadBounds ply = read_bounds({model(198)}, most);
    EXPECT_EQ(ply.memory >> 20, 256u);
    EXPECT_EQ(ply.seconds, 2u);
    // Never more memory than half of the machine's.
    EXPECT_EQ(read_bounds({model(uint64_t{1} << 40)}, most).memory, most);
}

}  // namespace
