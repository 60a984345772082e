// The files Assimp reads for the import helper: the model and the files it
// names (an OBJ file's material libraries, a glTF file's buffers), opened
// as zq opens the files it looks up, a regular file only (a FIFO under a
// material's name would otherwise hold the helper, and zq waiting for it,
// until a writer came). Each file is counted whole when it is first opened,
// before the library reads a byte of it or allocates what it declares (a
// glTF buffer's length): its size, what it holds inflated when it is a zip
// archive, and, read by the OBJ reader, its objects (the model) or its
// materials (a library) (meshes/zqimport/model_counts.h). Each file is
// known by its device and inode, so that none counts twice, and each count
// is told to the helper, whose bounds grow with what its files hold.
// An OBJ file that names one material library many times has it read once:
// Assimp's OBJ reader reads a library again, whole, at every `mtllib`
// line, so a few kilobytes named a few thousand times cost minutes. A
// library it opens again with no other file read since its last read is
// served empty: its materials stay as that read left them, which a read
// again would only set to the same values. (Read again, it would also make
// its last material the one in use, so that a `usemtl` of that material
// right after it was passed over and the faces after it kept the material
// used before; served empty, the material in use stays the one the last
// `usemtl` named.) A library opened again after another was read is read
// whole, since that one may have changed its materials; the model itself
// is always served whole.
#pragma once
#include <assimp/DefaultIOSystem.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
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
    // Whether the reader chosen for the model reads a file named again
    // whole each time (the OBJ reader's material libraries).
    bool reads_again() const;

    const Assimp::Importer& importer_;
    std::function<void()> counted_;
    std::map<FileId, size_t> known_;  // per file counted, its place in files_
    std::vector<FileCounts> files_;
    std::set<FileId> scanned_;  // files whose statements were counted
    // Per file, opens served whole and empty once the reader was chosen.
    std::map<FileId, std::pair<unsigned, unsigned>> served_;
    int obj_reader_ = -1;
    FileId model_{};
    FileId last_whole_{};  // the last file but the model served whole once the reader was chosen
};
