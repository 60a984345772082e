// Triangle meshes of the language (Poly) and imported sets of them with
// their materials (Polyset). The ray tracer renders a Poly; it copies the
// record at each render and shares the arrays.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pictures/loaded_image.h"

struct Interpreter;
struct MapNode;

struct Poly {
    int32_t refcount;
    int32_t triangle_count;
    int32_t vertex_count;
    int32_t solid;
    int32_t has_normals;
    int32_t has_uv;
    float* vertices;     // vertex_count x 3
    float* normals;      // vertex_count x 3, or null
    float* uv;           // vertex_count x 2, or null
    int32_t* triangles;  // triangle_count x 3 vertex indices
};

// A mesh with every array zero-filled and one reference. Null (error 281
// raised on ip when ip is given) when a count is negative or memory runs out;
// nothing is left allocated then.
Poly* new_poly(int32_t vertex_count, int32_t triangle_count, bool normals, bool uv, Interpreter* ip);
// Drops one reference; the last frees the arrays and the record.
void drop_poly(Poly* p);
void release_poly(unsigned char* value);
void print_poly(unsigned char* value);

struct PolysetPart {
    Poly* poly;         // one reference
    MapNode* texture;   // one reference, or null
    float diffuse[3];
    float specular[3];
    float ambient[3];
    float specular_index;
};

struct PolysetObject {
    bool recenter = false;
    bool load_textures = true;
    float size[3] = {0, 0, 0};
    bool loaded = false;
    std::vector<PolysetPart> parts;
    // Texture path (as the model file writes it) -> its image; its mapping
    // is null when it could not be loaded. Each bitmap is counted by
    // retain_shared_bitmap: one count for this table, one per Map over it.
    std::map<std::string, LoadedImage> textures;
};

struct PolysetBox {
    int32_t refcount;
    PolysetObject* set;
};

void release_polyset(unsigned char* value);
void print_polyset(unsigned char* value);

// A bitmap shared by several users (a texture table and the Maps over it):
// a process-wide count per bitmap; the last release unloads it.
void retain_shared_bitmap(const LoadedImage& image);
void release_shared_bitmap(const LoadedImage& image);
// A colour Map over a shared bitmap that holds one count of it.
MapNode* make_shared_texture_map(const LoadedImage& image, Interpreter* ip);

// Fills the set from a model file; the result is the set's `loaded`. When
// no model comes but an empty file's (a file the library cannot read or
// crashes on, one that costs more than its size allows, a helper that
// stopped or could not start) *failed is set and the import's error
// (model_import_error) is raised on ip (when given), the reason on stderr.
bool import_polyset(PolysetObject& set, const std::string& path, Interpreter* ip, bool* failed = nullptr);

void register_polymesh_functions();
