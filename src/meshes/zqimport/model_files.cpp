#include "meshes/zqimport/model_files.h"

#include <assimp/DefaultIOStream.h>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Once the OBJ reader reads the file: what it makes of a library's lines
// (its materials, each costing it tens of kilobytes, whatever its bytes),
// by the reader's own rule for which lines it reads, in one pass that also
// gives the names the model's default material must avoid. The model's
// own lines are counted as it is served (obj_model), and added to what it
// defines should it name itself as a library.
bool ModelFiles::count_statements(int fd, const FileId& id) {
    auto it = known_.find(id);
    if (it == known_.end() || !scanned_.insert(id).second) return true;
    FileCounts& c = files_[it->second];
    ++helper_reads_[id].second;
    bool whole = true;
    const uint64_t made = library_materials(fd, c.bytes, materials_, &whole);
    const int error = errno;
    c.materials = saturating_sum(c.materials, made);
    if (made && counted_) counted_();
    errno = error;
    return whole;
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
    const std::string asked = file;
    const std::string* path = obj_library(asked);
    if (!path) return false;
    int fd = open_regular_file(*path, true);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool ModelFiles::obj_chosen() const {
    // Assimp names the reader it chose, once it has, by this property
    // (-1 while it is still choosing).
    return obj_reader_ >= 0 && importer_.GetPropertyInteger("importerIndex", -1) == obj_reader_;
}

bool ModelFiles::read_library(const std::string& path, int* error) {
    // A file read already, under this name or another: not again.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && scanned_.count(FileId{st.st_dev, st.st_ino})) return true;
    int fd = open_regular_file(path, true);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // Counted before it is read, as the reader's read of it is.
    FileId id{};
    count(fd, path, &id);
    ++helper_reads_[id].first;
    const bool whole = count_statements(fd, id);
    *error = errno;
    close(fd);
    return whole;
}

Assimp::IOStream* ModelFiles::obj_model(FILE* f, const std::string& path) {
    if (!obj_model_made_) {
        const auto known = known_.find(model_);
        if (known == known_.end()) return nullptr;
        // Its objects and groups, and the materials its `usemtl` lines
        // name, counted once, and told once the libraries are read.
        std::unordered_set<std::string> used;
        const bool counting = !model_counted_;
        if (counting) {
            ObjParts parts = obj_parts(fileno(f), files_[known->second].bytes);
            ++helper_reads_[model_].second;
            files_[known->second].objects = parts.objects;
            files_[known->second].groups = parts.groups;
            used = std::move(parts.used);
            model_counted_ = true;
        }
        const auto told = [&, at = known->second] {  // files_ grows as libraries are read
            if (!counting) return;
            FileCounts& counts = files_[at];
            counts.materials = saturating_sum(counts.materials, undefined_materials(used, materials_));
            if ((counts.objects || counts.groups || counts.materials) && counted_) counted_();
        };
        std::string text;
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
        ++helper_reads_[model_].second;
        if (std::ferror(f)) {
            told();
            return nullptr;
        }
        const std::string_view model = without_byte_order_mark(text);
        // The reader asks for a library under the model's folder, whatever
        // its name; the file read for it is that one, or one named by an
        // absolute path, that path.
        const size_t slash = path.find_last_of("\\/");
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const auto asked = [&](const std::string& name) { return folder.empty() ? name : folder + '/' + name; };
        const auto file_of = [&](const std::string& name) { return name[0] == '/' ? name : asked(name); };
        const auto names_a_file = [&](const std::string& name) {
            int fd = open_regular_file(file_of(name), true);
            if (fd >= 0) close(fd);
            return fd >= 0;
        };
        // Its stand-in for a library that is missing: the model's own name
        // with "mtl" for its last three characters.
        const std::string stand_in = (path.size() >= 3 ? path.substr(0, path.size() - 3) : path) + "mtl";
        ObjLibraries split;
        if (split_obj_libraries(model, names_a_file, &split)) {
            // Each library as the reader will read it, and in that order,
            // for the names it defines: faces before any `usemtl` are given
            // a material none defines.
            bool stand_in_read = false;
            for (const std::string& name : split.names) {
                const std::string file = file_of(name);
                libraries_.emplace(asked(name), file);
                int error = 0;
                if (read_library(file, &error)) continue;
                // A name that is there but no regular file is refused as
                // a missing one: said as what it is.
                struct stat st {};
                const char* why =
                    error == ENOENT && stat(file.c_str(), &st) == 0 ? "not a regular file" : std::strerror(error);
                std::fprintf(stderr, "warning: material library not read (%s): %s, named by %s\n", why, file.c_str(),
                             path.c_str());
                if (!stand_in_read) {
                    stand_in_read = true;
                    read_library(stand_in, &error);
                }
            }
            // Served with a `usemtl` line of its own, which the reader
            // makes a material of when it is not its own default's.
            const std::string default_name = unused_default_name(materials_);
            used.insert(default_name);
            obj_model_ = obj_libraries_first(split, default_name);
        } else {
            obj_model_ = std::string(model);
        }
        told();
        libraries_.emplace(stand_in, stand_in);
        obj_path_ = path;
        obj_model_made_ = true;
    }
    std::fclose(f);
    return new Assimp::MemoryIOStream(reinterpret_cast<const uint8_t*>(obj_model_.data()), obj_model_.size());
}

const std::string* ModelFiles::obj_library(const std::string& file) const {
    if (!obj_model_made_ || file == obj_path_ || !obj_chosen()) return &file;
    const auto it = libraries_.find(file);
    return it == libraries_.end() ? nullptr : &it->second;
}

Assimp::IOStream* ModelFiles::Open(const char* file, const char* mode) {
    if (std::strpbrk(mode, "wa+")) return nullptr;  // the helper only reads
    const std::string asked = file;
    const std::string* path = obj_library(asked);
    if (!path) return nullptr;
    FILE* f = fopen_regular_file(*path);
    if (!f) return nullptr;
    FileId id{};
    count(fileno(f), *path, &id);
    const bool chosen = importer_.GetPropertyInteger("importerIndex", -1) >= 0;
    // A library not read yet (the model's lines are counted as it is served).
    if (chosen && obj_chosen() && id != model_) count_statements(fileno(f), id);
    if (chosen) {
        auto& [whole, empty] = served_[id];
        if (id == model_ && obj_chosen()) {
            // Counted whole already: served as the OBJ reader should read it.
            if (Assimp::IOStream* model = obj_model(f, *path)) {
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
    return new FileStream(f, *path);
}

std::pair<unsigned, unsigned> ModelFiles::served(const std::string& path) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    auto it = served_.find(FileId{st.st_dev, st.st_ino});
    return it == served_.end() ? std::pair<unsigned, unsigned>{0, 0} : it->second;
}

std::pair<unsigned, unsigned> ModelFiles::read_here(const std::string& path) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    auto it = helper_reads_.find(FileId{st.st_dev, st.st_ino});
    return it == helper_reads_.end() ? std::pair<unsigned, unsigned>{0, 0} : it->second;
}
