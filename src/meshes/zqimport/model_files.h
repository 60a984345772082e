// The files Assimp reads for the import helper: the model and the files it
// names (an OBJ file's material libraries, a glTF file's buffers), opened
// as zq opens the files it looks up, a regular file only (a FIFO under a
// material's name would otherwise hold the helper, and zq waiting for it,
// until a writer came). Each file is counted whole when it is first opened,
// before the library reads a byte of it or allocates what it declares (a
// glTF buffer's length): its size, what it holds inflated when it is a zip
// archive, and, read by the OBJ reader, what that reader makes of its
// lines: objects, and materials of names no library defines (the model),
// materials (a library) (meshes/zqimport/model_counts.h). Each file is
// known by its device and inode, so that none counts twice, and each count
// is told to the helper, whose bounds grow with what its files hold.
// For the OBJ reader, the model is served with its material libraries
// first (obj_libraries.h), so that a face's material is the one its
// model's `usemtl` lines give it, and each library file is read once,
// whatever names it is given: by the helper, in one pass that counts its
// materials and the names the default material must avoid, and by the
// reader; one opened again (under another name, or as the reader's
// stand-in for a library that is missing) is served empty. A library is read where the
// model names it (an absolute name at that path, though the reader asks
// for it under the model's folder), and the stand-in where one is
// missing; the library's guesses at other places are not read, so that
// the files read are the ones the model names and the ones looked for to
// give faces before any `usemtl` a material none of them defines.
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
    // How often the helper itself opened the file at `path` to read it,
    // and read it whole, apart from the library's reads (for the tests).
    std::pair<unsigned, unsigned> read_here(const std::string& path) const;

private:
    using FileId = std::pair<dev_t, ino_t>;
    class FileStream;
    // Counts the file if it is new; its id in *id.
    void count(int fd, const std::string& name, FileId* id);
    // Counts the materials a library, the file `id`, defines for the OBJ
    // reader (once); false (errno set) when it could not be read whole.
    bool count_statements(int fd, const FileId& id);
    // Whether the reader chosen for the model is the OBJ reader.
    bool obj_chosen() const;
    // The OBJ model in `f` (at `path`), as that reader is served it; null
    // when it cannot be read. `f` is closed unless null is returned. A
    // library it names that cannot be read is said on stderr.
    Assimp::IOStream* obj_model(FILE* f, const std::string& path);
    // Counts and reads the library at `path` for the materials it
    // defines, unless that file was read under another name; false (the
    // errno in *error) when it cannot be.
    bool read_library(const std::string& path, int* error);
    // The file to open for `file` as the library asks for it: itself, or,
    // once the OBJ model is served, the library the model names by it (or
    // the reader's stand-in); null for any other (the library's guesses
    // under other names are not read).
    const std::string* obj_library(const std::string& file) const;

    const Assimp::Importer& importer_;
    std::function<void()> counted_;
    std::map<FileId, size_t> known_;  // per file counted, its place in files_
    std::vector<FileCounts> files_;
    std::set<FileId> scanned_;  // files whose materials were counted
    bool model_counted_ = false;  // and whether the model's lines were
    // The materials the libraries counted so far define (the reader's
    // default's name too, when one does): one defined again in another
    // library makes nothing new.
    std::unordered_set<std::string> materials_;
    // Per file, opens served whole and empty once the reader was chosen,
    // and the helper's own opens and whole reads of it.
    std::map<FileId, std::pair<unsigned, unsigned>> served_, helper_reads_;
    int obj_reader_ = -1;
    FileId model_{};
    std::string obj_model_;  // the OBJ model as served, once made
    std::string obj_path_;   // and the path it was read from
    // The libraries as the OBJ reader asks for them, and the files read.
    std::map<std::string, std::string> libraries_;
    bool obj_model_made_ = false;
};
