// Model import in a helper process. Assimp reads a model file in a short
// lived program of zq's own (zqimport, installed beside zq), which writes
// the scene's arrays to a pipe; zq reads them back. A file that makes the
// library crash, loop into a signal or write nonsense costs that process
// only: zq reports the file and goes on. The helper reads under bounds of
// memory and processor time set from the bytes of the files it reads
// (meshes/zqimport/main.cpp); zq waits on it by state (core/helper_wait.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "meshes/model_holder.h"

struct aiScene;

// One mesh of the scene as Assimp gave it.
struct ImportedMesh {
    uint32_t material = 0;          // index into the scene's materials (may be out of range)
    std::vector<float> positions;   // 3 per vertex
    std::vector<float> normals;     // 3 per vertex, or empty when the mesh has none
    std::vector<float> uv;          // 2 per vertex (u, v as stored), or empty
    std::vector<uint32_t> triangles;  // the first three indices of each face of three or more
};

struct ImportedMaterial {
    MaterialColours colours;
    std::vector<std::string> diffuse;  // the diffuse texture slots, up to the first missing one
};

struct ImportedScene {
    std::string reason;  // unreadable: the library's reason, as it gave it
    std::vector<ImportedMaterial> materials;
    std::vector<ImportedMesh> meshes;
    std::vector<uint32_t> references;  // mesh indices of the node tree, depth first
};

enum class ModelImportResult {
    scene,       // a scene with meshes and a node tree
    empty,       // the file was read, but holds no mesh or no node tree
    unreadable,  // the library read no scene from the file
    failed,      // the helper crashed or wrote a broken stream
    too_costly,  // the read spent the helper's memory or processor time
    stopped,     // the helper neither ran nor answered for the quiet time: ended
    not_started, // the helper could not be started (missing, not a program ...)
};

// The error a script gets for an import that gave no scene: 164 for a file
// that cannot be read, 456 for one that costs more than its size allows,
// 457 for a helper that stopped answering, 448 for one that could not be
// started; 0 for a scene or an empty file.
int model_import_error(ModelImportResult result);

// The stream: "ZQM1", a status byte, then for a scene the materials, the
// meshes and the node tree's mesh references, for an unreadable file the
// library's reason (its length, then its bytes), and "DONE". Numbers are in
// the machine's own order: the stream never leaves the machine. A read that
// spent a bound writes no stream: the helper says why on stderr and ends
// with one of the kSpent statuses.
namespace model_stream_format {
constexpr char kMagic[4] = {'Z', 'Q', 'M', '1'};
constexpr char kEnd[4] = {'D', 'O', 'N', 'E'};
enum : unsigned char { kScene = 0, kEmpty = 1, kUnreadable = 2 };
// The helper's exit statuses for a read that spent its processor time, its
// memory, or memory under a lower limit zq was started with.
enum : int { kSpentTime = 3, kSpentMemory = 4, kSpentZqMemory = 5 };
}  // namespace model_stream_format

// The helper side (meshes/zqimport/model_encode.cpp, linked by the helper and the
// tests only): the stream for a scene (null: the library read nothing,
// for `reason`).
std::string encode_model_stream(const aiScene* scene, const std::string& reason = std::string());
// What zq will hold of the scene once every mesh reference is expanded (a
// mesh used by many nodes is copied for each): the sum over the node
// tree's references of the mesh's vertices (positions and normals, and
// texture coordinates when it has them) and triangles, in bytes; the
// number of references in `references`. The helper refuses a scene whose
// sum is past half of the machine's memory (the size it declares, held as
// a picture's is), so that no caller of zq expands more.
uint64_t expanded_model_bytes(const aiScene* scene, uint64_t* references = nullptr);
// The parent side: the status and scene of a stream; `failed` for any
// stream that is cut short, inconsistent, or has bytes left over.
ModelImportResult decode_model_stream(const unsigned char* data, size_t size, ImportedScene& scene);

// Runs the helper on the file and decodes its answer. Whenever no scene
// comes, a line on stderr says why, naming the file: the library's reason,
// the helper's crash, or (said by the helper) the bound the read spent.
// When the helper cannot be started, the line gives its path and the
// system's reason, and `helper` (when given) receives the path, for the
// caller's error 448. A helper that does not run at all and gives no
// answer for the quiet time (stopped, or blocked) is ended.
ModelImportResult import_model_file(const std::string& path, ImportedScene& scene, std::string* helper = nullptr);

// The box of the vertices the node tree references (+-infinity when none)
// and the move of each referenced mesh, once, to (p - c) * h.
ModelBounds imported_bounds(const ImportedScene& scene);
void recenter_imported(ImportedScene& scene, const float c[3], float h);
