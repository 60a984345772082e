// The mesh drawables: the tessellated teapot, the teapot's control points
// as patches, the OBJ mesh drawn with adjacency, and one mesh of an
// imported model. Their CPU arrays come from the teapot builders, the OBJ
// reader and the model reader; these classes upload them on the GL thread
// with the target window's context current.
#pragma once
#include <cstdint>

#include "gl/drawable.h"

struct ObjMesh;
class ModelHolder;
struct MeshRecord;

// The tangent attribute of the OBJ mesh (4 floats).
constexpr uint32_t kTangentLocation = 3;

class VBOTeapot : public Drawable {
public:
    // grid cells per patch side (1 to kTeapotMaxGrid); lid: column-major matrix.
    VBOTeapot(int32_t grid, const float lid[16]);
    void render() override;
    uint32_t vao = 0;
    int32_t faces = 0;
};

class VBOTeapotPatch : public Drawable {
public:
    VBOTeapotPatch();
    void render() override;
    uint32_t vao = 0;
};

class VBOMeshAdj : public Drawable {
public:
    // Reads the OBJ file, uploads it and prints the summary; false (nothing
    // built or printed) when the file cannot be opened or is no regular file.
    bool readObjFile(const char* name, bool recenter);
    // Uploads the finished mesh (indices: the adjacency list).
    void storeVBO(const ObjMesh& mesh);
    void render() override;
    int32_t faces = 0;
    uint32_t vao = 0;
};

// One mesh of the holder in a Meshobject value. The drawable owns one
// reference to that value; drawing a mesh number the holder lacks draws
// nothing.
class assDrawable : public Drawable {
public:
    assDrawable(ObjectBox* model_box, int32_t mesh_number) : model(model_box), mesh(mesh_number) {}
    ~assDrawable() override;
    void render() override;
    ObjectBox* model;
    int32_t mesh;
};

// The holder behind a Drawable when it is an assDrawable, else null.
ModelHolder* model_holder_of(Drawable* d);
// The record of an assDrawable's mesh, or null (no assDrawable, or a mesh
// number outside the holder's meshes).
const MeshRecord* mesh_record_of(Drawable* d);

// The Meshobject type's release: the holder is freed with the last
// reference (its GL names stay in their context).
void release_meshobject(unsigned char* value);
