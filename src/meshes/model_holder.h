// The parts of model import that both importers share (the Meshobject model
// holder and the Polyset import): the bounding box of a node tree, the move
// and scale to the origin, the scale rule, and reading a material's colours.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct aiScene;
struct aiMaterial;
struct ImportedScene;

struct ModelBounds {
    float min[3];
    float max[3];
};

class ModelHolder;

// The scale: the inverse of the power of ten nearest to the z extent when
// that is positive, else to the largest extent, else 1.
float model_scale(const ModelBounds& b);
// The directory of a model file: up to and including its last '/' or '\'.
std::string model_directory(const std::string& path);
// The file of a texture a model's material names, for a model in
// `directory` (model_directory): an absolute path as it is, a relative one
// from that directory.
std::string model_texture_file(const std::string& directory, const std::string& texture);

struct MaterialColours {
    float diffuse[3];
    float specular[3];
    float ambient[3];
    float shininess;  // shininess x shinpercent, or 0 (and a black specular)
};
MaterialColours material_colours(const aiMaterial* material);

// The paths of the diffuse textures of the materials the model's parts
// (its mesh references) use, each once: the textures read, no others.
std::set<std::string> used_textures(const ImportedScene& scene);

// One mesh reference of an imported model, ready for upload.
struct ModelMeshData {
    std::vector<float> positions;  // 3 per vertex
    std::vector<float> normals;    // 3 per vertex (zero when the mesh has none)
    std::vector<float> texcoords;  // 2 per vertex (u, v as stored), or empty
    std::vector<uint32_t> indices; // the first three indices of each face of three or more
    std::string texture;           // diffuse slot 0's path, or empty
    MaterialColours colours;
};

// A model file read for the Meshobject holder, without GL work: `loaded`
// false leaves the rest empty; `error` is the error the caller raises when
// no model came (model_import_error: 164 for a file that cannot be read,
// 456 for one that costs more than its size allows, ..., the reason said
// on stderr), 0 for a model or an empty file; `unstarted_helper` is the
// helper's path when it could not be started (error 448).
struct ModelData {
    bool loaded = false;
    int error = 0;
    std::string unstarted_helper;
    float extent[3] = {0, 0, 0};
    std::vector<std::string> texture_paths;  // byte order, each once
    std::vector<ModelMeshData> meshes;       // one per mesh reference, in node order
};
ModelData read_model(const std::string& path, bool recenter, bool load_textures);

// One mesh of a holder on the GPU: its vertex array, triangle count,
// diffuse texture id (0 without one, -1 when it did not load) and colours.
struct MeshRecord {
    uint32_t vao = 0;
    int32_t faces = 0;
    int32_t textureId = 0;
    float diffuseColour[3] = {0.8f, 0.8f, 0.8f};
    float specularColour[3] = {0, 0, 0};
    float ambientColour[3] = {0.2f, 0.2f, 0.2f};
    float shininess = 0;
};

// The object behind a Meshobject value: an imported model with one vertex
// array per mesh reference, its materials and its textures' ids. Built on
// the GL thread in the context that draws it; its GL names are never
// deleted.
class ModelHolder {
public:
    // The Assimp post-processing flags of both imports: join identical
    // vertices, triangulate, generate normals, sort by primitive type.
    static constexpr unsigned kImportFlags = 0x802A;

    explicit ModelHolder(bool recenter_model) : recenter(recenter_model) {}

    // Imports the file (the CPU work of read_model), loads the textures
    // under ids from next_texture_id and uploads every mesh (GL thread).
    bool importFile(const char* path);
    // The same for a file already read by read_model (textures and upload).
    bool importData(const ModelData& data, const char* path);
    // Uploads one mesh and appends its record (GL thread).
    void buildMesh(const ModelMeshData& mesh);

    const aiScene* scene = nullptr;  // the import keeps its scene to itself
    bool recenter = false;
    bool loadTextures = true;
    bool tangents = false;
    float extent[3] = {0, 0, 0};
    bool loaded = false;
    std::vector<MeshRecord> meshes;
    std::map<std::string, int32_t> textures;
};
