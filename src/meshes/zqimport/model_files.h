// The files Assimp reads for the import helper: the model and the files it
// names (an OBJ file's material libraries, say), opened as zq opens the
// files it looks up, a regular file only (a FIFO under a material's name
// would otherwise hold the helper, and zq waiting for it, until a writer
// came). The model is counted whole before it is read; every other file
// by the bytes read of it, up to its size, as they are read: a file named
// by the model but barely read (a glTF buffer read for the length the
// model gives it) counts for what was read. Each file is known by its
// device and inode, so that no byte of it counts twice, and each count is
// told to the helper, whose bounds grow with the bytes it reads.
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
#include <string>
#include <utility>

namespace Assimp {
class Importer;
}

class ModelFiles : public Assimp::DefaultIOSystem {
public:
    // `importer` is the one this system serves (asked which of its readers
    // reads the model); `counted` is called with every count added: the
    // model's size, and the bytes newly read of the files it names.
    ModelFiles(const Assimp::Importer& importer, std::function<void(uint64_t)> counted);

    // Counts the model at `path` before Assimp opens it, as Open would; it
    // is always served whole (Assimp opens it more than once). False when
    // it is no regular file.
    bool count_model(const std::string& path);

    bool Exists(const char* file) const override;
    Assimp::IOStream* Open(const char* file, const char* mode) override;

    // The bytes counted: the model's, and those read of each file it
    // names, up to that file's size.
    uint64_t bytes() const { return bytes_; }
    // How often the file at `path` was served whole, and served empty,
    // since the reader was chosen (for the tests).
    std::pair<unsigned, unsigned> served(const std::string& path) const;

private:
    using FileId = std::pair<dev_t, ino_t>;
    class CountedStream;
    // Knows the file if it is new, counted whole when `whole`; its id in *id.
    void count(int fd, FileId* id, bool whole);
    // Counts `bytes` read of the file, up to what is left of its size.
    void consumed(const FileId& id, uint64_t bytes);
    // Whether the reader chosen for the model is the OBJ reader.
    bool obj_chosen() const;
    // The OBJ model in `f` (at `path`), as that reader is served it; null
    // when it cannot be read. `f` is closed unless null is returned.
    Assimp::IOStream* obj_model(FILE* f, const std::string& path);

    const Assimp::Importer& importer_;
    std::function<void(uint64_t)> counted_;
    std::map<FileId, uint64_t> left_;  // per file known, its bytes not yet counted
    uint64_t bytes_ = 0;
    // Per file, opens served whole and empty once the reader was chosen.
    std::map<FileId, std::pair<unsigned, unsigned>> served_;
    int obj_reader_ = -1;
    FileId model_{};
    std::string obj_model_;  // the OBJ model as served, once made
    bool obj_model_made_ = false;
};
