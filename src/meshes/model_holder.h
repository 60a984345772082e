// The parts of model import that both importers share (the Meshobject model
// holder and the Polyset import): the bounding box of a node tree, the move
// and scale to the origin, the scale rule, and reading a material's colours.
#pragma once
#include <string>

struct aiScene;
struct aiNode;
struct aiMaterial;

struct ModelBounds {
    float min[3];
    float max[3];
};

namespace ModelHolder {

// The Assimp post-processing flags of both imports: join identical
// vertices, triangulate, generate normals, sort by primitive type.
constexpr unsigned kImportFlags = 0x802A;

// Widens the box by every vertex position of every mesh of the node and of
// its descendants (node transformations are not applied).
void nodeBounds(const aiScene* scene, const aiNode* node, float min[3], float max[3]);
// Every vertex position p of the meshes the node tree references becomes
// (p - c) * h; a mesh referenced by several nodes is moved once.
void recenterNodes(const aiScene* scene, const aiNode* node, const float c[3], float h);

}  // namespace ModelHolder

// The box of the whole tree, starting from +-infinity (an empty tree keeps
// the infinite box).
ModelBounds model_bounds(const aiScene* scene);
// The scale: the inverse of the power of ten nearest to the z extent when
// that is positive, else to the largest extent, else 1.
float model_scale(const ModelBounds& b);
// The directory of a model file: up to and including its last '/' or '\'.
std::string model_directory(const std::string& path);

struct MaterialColours {
    float diffuse[3];
    float specular[3];
    float ambient[3];
    float shininess;  // shininess x shinpercent, or 0 (and a black specular)
};
MaterialColours material_colours(const aiMaterial* material);

#include <cstdint>
#include <vector>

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
// false (message on stderr for a file that is no model) leaves the rest empty.
struct ModelData {
    bool loaded = false;
    float extent[3] = {0, 0, 0};
    std::vector<std::string> texture_paths;  // byte order, each once
    std::vector<ModelMeshData> meshes;       // one per mesh reference, in node order
};
ModelData read_model(const std::string& path, bool recenter, bool load_textures);
