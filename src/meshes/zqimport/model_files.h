// The files Assimp reads for the import helper: the model and the files it
// names (an OBJ file's material libraries, a glTF file's buffers), opened
// as zq opens the files it looks up, a regular file only (a FIFO under a
// material's name would otherwise hold the helper, and zq waiting for it,
// until a writer came). Each file is counted whole when it is first opened,
// before the library reads a byte of it or allocates what it declares (a
// glTF buffer's length): its size, what it holds inflated when it is a zip
// archive, and, read by the OBJ reader, what that reader makes of its
// lines: objects (the model), materials (a library)
// (meshes/zqimport/model_counts.h). Each file is known by its device and
// inode, so that none counts twice, and each count is told to the helper,
// whose bounds grow with what its files hold.
// For the OBJ reader, the model is served with its material libraries
// first (obj_libraries.h), so that a face's material is the one its
// model's `usemtl` lines give it, and each library file is read once:
// one opened again (under another name, or as the reader's stand-in for a
// library that is missing) is served empty.
#pragma once
#include <assimp/DefaultIOSystem.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "meshes/zqimport/model_counts.h"

namespace Assimp {
class Importer;
}

class ModelFiles : public Assimp::DefaultIOSystem {
public:
    // `importer` is the one this system serves (asked which of its readers
    // reads the model); `counted` is called whenever a file was counted.
    ModelFiles(const Assimp::Importer& importer, std::function<void()> counted);

    // Counts the model at `path` before Assimp opens it, as Open would; it
    // is always served whole (Assimp opens it more than once). False when
    // it is no regular file.
    bool count_model(const std::string& path);

    bool Exists(const char* file) const override;
    Assimp::IOStream* Open(const char* file, const char* mode) override;

    // The files counted, the model first, each once.
    const std::vector<FileCounts>& files() const { return files_; }
    // Their bytes, and what the zip archives among them hold inflated.
    uint64_t bytes() const;
    // How often the file at `path` was served whole, and served empty,
    // since the reader was chosen (for the tests).
    std::pair<unsigned, unsigned> served(const std::string& path) const;

private:
    using FileId = std::pair<dev_t, ino_t>;
    class FileStream;
    // Counts the file if it is new; its id in *id.
    void count(int fd, const std::string& name, FileId* id);
    // Counts the OBJ reader's statements in the file `id` (once).
    void count_statements(int fd, const FileId& id);
    // Whether the reader chosen for the model is the OBJ reader.
    bool obj_chosen() const;
    // The OBJ model in `f` (at `path`), as that reader is served it; null
    // when it cannot be read. `f` is closed unless null is returned.
    Assimp::IOStream* obj_model(FILE* f, const std::string& path);

    const Assimp::Importer& importer_;
    std::function<void()> counted_;
    std::map<FileId, size_t> known_;  // per file counted, its place in files_
    std::vector<FileCounts> files_;
    std::set<FileId> scanned_;  // files whose statements were counted
    // The materials the libraries counted so far define: one defined again
    // in another library makes nothing new.
    std::unordered_set<std::string> materials_;
    // Per file, opens served whole and empty once the reader was chosen.
    std::map<FileId, std::pair<unsigned, unsigned>> served_;
    int obj_reader_ = -1;
    FileId model_{};
    std::string obj_model_;  // the OBJ model as served, once made
    bool obj_model_made_ = false;
};
