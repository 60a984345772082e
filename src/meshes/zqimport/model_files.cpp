#include "meshes/zqimport/model_files.h"

#include <assimp/DefaultIOStream.h>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/memory_figures.h"
#include "core/regular_file.h"
#include "meshes/zqimport/obj_libraries.h"

// A file as Assimp reads it (the library's own stream, opened here).
class ModelFiles::FileStream : public Assimp::DefaultIOStream {
public:
    FileStream(FILE* file, const std::string& name) : DefaultIOStream(file, name) {}
};

ModelFiles::ModelFiles(const Assimp::Importer& importer, std::function<void()> counted)
    : importer_(importer), counted_(std::move(counted)) {
    const size_t obj = importer.GetImporterIndex(".obj");
    if (obj != static_cast<size_t>(-1)) obj_reader_ = static_cast<int>(obj);
}

void ModelFiles::count(int fd, const std::string& name, FileId* id) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    *id = FileId{st.st_dev, st.st_ino};
    if (known_.count(*id)) return;
    known_.emplace(*id, files_.size());
    FileCounts c;
    c.name = name;
    c.bytes = static_cast<uint64_t>(st.st_size);
    const ZipHolding zip = zip_holding(fd, c.bytes);
    c.inflated = zip.inflated;
    c.entries = zip.entries;
    files_.push_back(std::move(c));
    if (counted_) counted_();
}

// Once the OBJ reader reads the file: what it makes of the model's lines
// (its objects, whose square its time grows with, and its groups) and of a
// library's (its materials, each costing it tens of kilobytes, whatever
// its bytes), by the reader's own rule for which lines it reads.
void ModelFiles::count_statements(int fd, const FileId& id) {
    auto it = known_.find(id);
    if (it == known_.end() || !scanned_.insert(id).second) return;
    FileCounts& c = files_[it->second];
    if (id == model_) {
        const ObjParts parts = obj_parts(fd, c.bytes);
        c.objects = parts.objects;
        c.groups = parts.groups;
    } else {
        c.materials = library_materials(fd, c.bytes, materials_);
    }
    if ((c.objects || c.groups || c.materials) && counted_) counted_();
}

uint64_t ModelFiles::bytes() const {
    uint64_t sum = 0;
    for (const FileCounts& c : files_) sum = saturating_sum(sum, saturating_sum(c.bytes, c.inflated));
    return sum;
}

bool ModelFiles::count_model(const std::string& path) {
    int fd = open_regular_file(path, true);
    if (fd < 0) return false;
    count(fd, path, &model_);
    close(fd);
    return true;
}

bool ModelFiles::Exists(const char* file) const {
    int fd = open_regular_file(file, true);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool ModelFiles::obj_chosen() const {
    // Assimp names the reader it chose, once it has, by this property
    // (-1 while it is still choosing).
    return obj_reader_ >= 0 && importer_.GetPropertyInteger("importerIndex", -1) == obj_reader_;
}

Assimp::IOStream* ModelFiles::obj_model(FILE* f, const std::string& path) {
    if (!obj_model_made_) {
        std::string text;
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
        if (std::ferror(f)) return nullptr;
        // A library name is looked for as the reader looks for it: in the
        // model's folder.
        const size_t slash = path.find_last_of("\\/");
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const auto names_a_file = [&](const std::string& name) {
            return Exists((folder.empty() ? name : folder + '/' + name).c_str());
        };
        if (!obj_libraries_first(text, names_a_file, &obj_model_)) obj_model_ = std::move(text);
        obj_model_made_ = true;
    }
    std::fclose(f);
    return new Assimp::MemoryIOStream(reinterpret_cast<const uint8_t*>(obj_model_.data()), obj_model_.size());
}

Assimp::IOStream* ModelFiles::Open(const char* file, const char* mode) {
    if (std::strpbrk(mode, "wa+")) return nullptr;  // the helper only reads
    FILE* f = fopen_regular_file(file);
    if (!f) return nullptr;
    FileId id{};
    count(fileno(f), file, &id);
    const bool chosen = importer_.GetPropertyInteger("importerIndex", -1) >= 0;
    if (chosen && obj_chosen()) count_statements(fileno(f), id);
    if (chosen) {
        auto& [whole, empty] = served_[id];
        if (id == model_ && obj_chosen()) {
            // Counted whole already: served as the OBJ reader should read it.
            if (Assimp::IOStream* model = obj_model(f, file)) {
                ++whole;
                return model;
            }
            std::rewind(f);
        } else if (id != model_ && whole > 0 && obj_chosen()) {
            std::fclose(f);
            ++empty;
            static const uint8_t nothing = 0;
            return new Assimp::MemoryIOStream(&nothing, 0);
        }
        ++whole;
    }
    return new FileStream(f, file);
}

std::pair<unsigned, unsigned> ModelFiles::served(const std::string& path) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    auto it = served_.find(FileId{st.st_dev, st.st_ino});
    return it == served_.end() ? std::pair<unsigned, unsigned>{0, 0} : it->second;
}
