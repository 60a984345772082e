#include "meshes/zqimport/model_files.h"

#include <assimp/DefaultIOStream.h>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/regular_file.h"
#include "meshes/zqimport/obj_libraries.h"

// A named file as Assimp reads it: the bytes it reads are counted as they
// are, up to the file's size, so that a file named but barely read raises
// the bounds by what was read of it only.
class ModelFiles::CountedStream : public Assimp::DefaultIOStream {
public:
    CountedStream(FILE* file, const std::string& name, ModelFiles& files, FileId id)
        : DefaultIOStream(file, name), files_(files), id_(id) {}
    size_t Read(void* buffer, size_t size, size_t count) override {
        const size_t got = DefaultIOStream::Read(buffer, size, count);
        files_.consumed(id_, static_cast<uint64_t>(got) * size);
        return got;
    }

private:
    ModelFiles& files_;
    FileId id_;
};

ModelFiles::ModelFiles(const Assimp::Importer& importer, std::function<void(uint64_t)> counted)
    : importer_(importer), counted_(std::move(counted)) {
    const size_t obj = importer.GetImporterIndex(".obj");
    if (obj != static_cast<size_t>(-1)) obj_reader_ = static_cast<int>(obj);
}

void ModelFiles::count(int fd, FileId* id, bool whole) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    *id = FileId{st.st_dev, st.st_ino};
    const auto size = static_cast<uint64_t>(st.st_size);
    if (!left_.emplace(*id, size).second) return;
    if (whole) consumed(*id, size);
}

void ModelFiles::consumed(const FileId& id, uint64_t bytes) {
    auto it = left_.find(id);
    if (it == left_.end() || bytes == 0 || it->second == 0) return;
    const uint64_t add = bytes < it->second ? bytes : it->second;
    it->second -= add;
    bytes_ += add;
    if (counted_) counted_(add);
}

bool ModelFiles::count_model(const std::string& path) {
    int fd = open_regular_file(path, true);
    if (fd < 0) return false;
    count(fd, &model_, true);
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
    count(fileno(f), &id, false);
    const bool chosen = importer_.GetPropertyInteger("importerIndex", -1) >= 0;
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
    return new CountedStream(f, file, *this, id);
}

std::pair<unsigned, unsigned> ModelFiles::served(const std::string& path) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    auto it = served_.find(FileId{st.st_dev, st.st_ino});
    return it == served_.end() ? std::pair<unsigned, unsigned>{0, 0} : it->second;
}
