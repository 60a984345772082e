#include "meshes/model_stream.h"

#include <assimp/material.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

extern char** environ;

namespace {

// The stream: "ZQM1", a status byte, then for a scene the materials, the
// meshes and the node tree's mesh references, and "DONE". Numbers are in
// the machine's own order: the stream never leaves the machine.
constexpr char kMagic[4] = {'Z', 'Q', 'M', '1'};
constexpr char kEnd[4] = {'D', 'O', 'N', 'E'};
enum : unsigned char { kScene = 0, kEmpty = 1, kUnreadable = 2 };

void put_bytes(std::string& out, const void* p, size_t n) {
    if (n > 0) out.append(static_cast<const char*>(p), n);
}
void put_u32(std::string& out, uint32_t v) { put_bytes(out, &v, 4); }
void put_float(std::string& out, float v) { put_bytes(out, &v, 4); }

void put_references(const aiScene* scene, const aiNode* node, std::vector<uint32_t>& refs) {
    if (!node) return;
    for (unsigned m = 0; m < node->mNumMeshes; ++m)
        if (node->mMeshes[m] < scene->mNumMeshes) refs.push_back(node->mMeshes[m]);
    for (unsigned c = 0; c < node->mNumChildren; ++c) put_references(scene, node->mChildren[c], refs);
}

class Reader {
public:
    Reader(const unsigned char* data, size_t size) : p_(data), end_(data + size) {}
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    bool bytes(void* out, size_t n) {
        if (n == 0) return true;  // `out` may be an empty vector's null data
        if (n > left()) return false;
        std::memcpy(out, p_, n);
        p_ += n;
        return true;
    }
    bool u32(uint32_t& v) { return bytes(&v, 4); }
    // A count of items of `each` bytes that the rest of the stream can hold.
    bool count(uint32_t& n, size_t each) { return u32(n) && n <= left() / each; }
    bool floats(std::vector<float>& v, size_t n) {
        v.resize(n);
        return bytes(v.data(), 4 * n);
    }
    bool words(std::vector<uint32_t>& v, size_t n) {
        v.resize(n);
        return bytes(v.data(), 4 * n);
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
};

// Where the helper is: beside the running program, else (tests, fuzzers
// and tools of the build tree) where the build put it.
std::string helper_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        std::string exe(buf, static_cast<size_t>(n));
        std::string beside = exe.substr(0, exe.rfind('/') + 1) + "zqimport";
        if (access(beside.c_str(), X_OK) == 0) return beside;
    }
#ifdef ZQ_IMPORT_HELPER
    return ZQ_IMPORT_HELPER;
#else
    return "zqimport";
#endif
}

// Runs the helper on the file; its whole output in `out`. False when it
// could not start or did not end with status 0.
bool run_helper(const std::string& path, std::string& out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string helper = helper_path();
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    char chunk[65536];
    for (;;) {
        ssize_t got = read(fds[0], chunk, sizeof chunk);
        if (got > 0) {
            out.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string encode_model_stream(const aiScene* scene) {
    std::string out(kMagic, 4);
    if (!scene) {
        out += static_cast<char>(kUnreadable);
    } else if (scene->mNumMeshes == 0 || !scene->mRootNode) {
        out += static_cast<char>(kEmpty);
    } else {
        out += static_cast<char>(kScene);
        put_u32(out, scene->mNumMaterials);
        for (unsigned m = 0; m < scene->mNumMaterials; ++m) {
            MaterialColours c = material_colours(scene->mMaterials[m]);
            for (int k = 0; k < 3; ++k) put_float(out, c.diffuse[k]);
            for (int k = 0; k < 3; ++k) put_float(out, c.specular[k]);
            for (int k = 0; k < 3; ++k) put_float(out, c.ambient[k]);
            put_float(out, c.shininess);
            std::vector<std::string> slots;
            aiString s;
            for (unsigned slot = 0;
                 aiGetMaterialTexture(scene->mMaterials[m], aiTextureType_DIFFUSE, slot, &s) == AI_SUCCESS; ++slot)
                slots.emplace_back(s.C_Str(), s.length);
            put_u32(out, static_cast<uint32_t>(slots.size()));
            for (const std::string& t : slots) {
                put_u32(out, static_cast<uint32_t>(t.size()));
                out += t;
            }
        }
        put_u32(out, scene->mNumMeshes);
        for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
            const aiMesh* mesh = scene->mMeshes[i];
            put_u32(out, mesh->mMaterialIndex);
            put_u32(out, mesh->mNumVertices);
            bool normals = mesh->mNormals != nullptr, uv = mesh->HasTextureCoords(0);
            out += static_cast<char>((normals ? 1 : 0) | (uv ? 2 : 0));
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                put_float(out, mesh->mVertices[v].x);
                put_float(out, mesh->mVertices[v].y);
                put_float(out, mesh->mVertices[v].z);
            }
            if (normals)
                for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                    put_float(out, mesh->mNormals[v].x);
                    put_float(out, mesh->mNormals[v].y);
                    put_float(out, mesh->mNormals[v].z);
                }
            if (uv)
                for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                    put_float(out, mesh->mTextureCoords[0][v].x);
                    put_float(out, mesh->mTextureCoords[0][v].y);
                }
            uint32_t triangles = 0;
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                if (mesh->mFaces[f].mNumIndices >= 3) ++triangles;
            put_u32(out, triangles);
            for (unsigned f = 0; f < mesh->mNumFaces; ++f)
                if (mesh->mFaces[f].mNumIndices >= 3) put_bytes(out, mesh->mFaces[f].mIndices, 12);
        }
        std::vector<uint32_t> refs;
        put_references(scene, scene->mRootNode, refs);
        put_u32(out, static_cast<uint32_t>(refs.size()));
        put_bytes(out, refs.data(), 4 * refs.size());
    }
    out.append(kEnd, 4);
    return out;
}

ModelImportResult decode_model_stream(const unsigned char* data, size_t size, ImportedScene& scene) {
    scene = ImportedScene{};
    Reader in(data, size);
    char magic[4];
    unsigned char status = 0;
    if (!in.bytes(magic, 4) || std::memcmp(magic, kMagic, 4) != 0 || !in.bytes(&status, 1)) return ModelImportResult::failed;
    ModelImportResult result = ModelImportResult::failed;
    if (status == kUnreadable) {
        result = ModelImportResult::unreadable;
    } else if (status == kEmpty) {
        result = ModelImportResult::empty;
    } else if (status == kScene) {
        uint32_t count = 0;
        if (!in.count(count, 44)) return ModelImportResult::failed;
        scene.materials.resize(count);
        for (ImportedMaterial& m : scene.materials) {
            float f[10];
            uint32_t slots = 0;
            if (!in.bytes(f, sizeof f) || !in.count(slots, 4)) return ModelImportResult::failed;
            std::memcpy(m.colours.diffuse, f, 12);
            std::memcpy(m.colours.specular, f + 3, 12);
            std::memcpy(m.colours.ambient, f + 6, 12);
            m.colours.shininess = f[9];
            m.diffuse.resize(slots);
            for (std::string& t : m.diffuse) {
                uint32_t length = 0;
                if (!in.count(length, 1)) return ModelImportResult::failed;
                t.resize(length);
                if (!in.bytes(t.data(), length)) return ModelImportResult::failed;
            }
        }
        if (!in.count(count, 13)) return ModelImportResult::failed;
        scene.meshes.resize(count);
        for (ImportedMesh& mesh : scene.meshes) {
            uint32_t vertices = 0, triangles = 0;
            unsigned char flags = 0;
            if (!in.u32(mesh.material) || !in.count(vertices, 12) || !in.bytes(&flags, 1) || flags > 3 ||
                !in.floats(mesh.positions, 3 * size_t{vertices}) ||
                ((flags & 1) && !in.floats(mesh.normals, 3 * size_t{vertices})) ||
                ((flags & 2) && !in.floats(mesh.uv, 2 * size_t{vertices})) || !in.count(triangles, 12) ||
                !in.words(mesh.triangles, 3 * size_t{triangles}))
                return ModelImportResult::failed;
            for (uint32_t i : mesh.triangles)
                if (i >= vertices) return ModelImportResult::failed;
        }
        if (!in.count(count, 4) || !in.words(scene.references, count)) return ModelImportResult::failed;
        for (uint32_t r : scene.references)
            if (r >= scene.meshes.size()) return ModelImportResult::failed;
        result = ModelImportResult::scene;
    }
    char end[4];
    if (result == ModelImportResult::failed || !in.bytes(end, 4) || std::memcmp(end, kEnd, 4) != 0 || in.left() != 0) {
        scene = ImportedScene{};
        return ModelImportResult::failed;
    }
    return result;
}

ModelImportResult import_model_file(const std::string& path, ImportedScene& scene) {
    scene = ImportedScene{};
    std::string out;
    if (!run_helper(path, out)) return ModelImportResult::failed;
    return decode_model_stream(reinterpret_cast<const unsigned char*>(out.data()), out.size(), scene);
}

ModelBounds imported_bounds(const ImportedScene& scene) {
    const float inf = std::numeric_limits<float>::infinity();
    ModelBounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (uint32_t r : scene.references) {
        const std::vector<float>& p = scene.meshes[r].positions;
        for (size_t v = 0; v + 2 < p.size(); v += 3)
            for (int k = 0; k < 3; ++k) {
                if (p[v + k] > b.max[k]) b.max[k] = p[v + k];
                if (p[v + k] < b.min[k]) b.min[k] = p[v + k];
            }
    }
    return b;
}

void recenter_imported(ImportedScene& scene, const float c[3], float h) {
    std::vector<bool> done(scene.meshes.size(), false);
    for (uint32_t r : scene.references) {
        if (done[r]) continue;
        done[r] = true;
        std::vector<float>& p = scene.meshes[r].positions;
        for (size_t v = 0; v + 2 < p.size(); v += 3)
            for (int k = 0; k < 3; ++k) p[v + k] = (p[v + k] - c[k]) * h;
    }
}
