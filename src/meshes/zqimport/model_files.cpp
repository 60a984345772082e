#include "meshes/zqimport/model_files.h"

#include <assimp/DefaultIOStream.h>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/regular_file.h"

namespace {

class RegularFileStream : public Assimp::DefaultIOStream {
public:
    RegularFileStream(FILE* file, const std::string& name) : DefaultIOStream(file, name) {}
};

}  // namespace

ModelFiles::ModelFiles(const Assimp::Importer& importer, std::function<void(uint64_t)> counted)
    : importer_(importer), counted_(std::move(counted)) {
    const size_t obj = importer.GetImporterIndex(".obj");
    if (obj != static_cast<size_t>(-1)) obj_reader_ = static_cast<int>(obj);
}

void ModelFiles::count(int fd, FileId* id) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    *id = FileId{st.st_dev, st.st_ino};
    if (!seen_.insert(*id).second) return;
    const auto size = static_cast<uint64_t>(st.st_size);
    bytes_ += size;
    if (counted_) counted_(size);
}

bool ModelFiles::count_model(const std::string& path) {
    int fd = open_regular_file(path, true);
    if (fd < 0) return false;
    count(fd, &model_);
    close(fd);
    return true;
}

bool ModelFiles::Exists(const char* file) const {
    int fd = open_regular_file(file, true);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool ModelFiles::reads_again() const {
    // Assimp names the reader it chose, once it has, by this property
    // (-1 while it is still choosing).
    return obj_reader_ >= 0 && importer_.GetPropertyInteger("importerIndex", -1) == obj_reader_;
}

Assimp::IOStream* ModelFiles::Open(const char* file, const char* mode) {
    if (std::strpbrk(mode, "wa+")) return nullptr;  // the helper only reads
    FILE* f = fopen_regular_file(file);
    if (!f) return nullptr;
    FileId id{};
    count(fileno(f), &id);
    const bool chosen = importer_.GetPropertyInteger("importerIndex", -1) >= 0;
    if (chosen) {
        auto& [whole, empty] = served_[id];
        if (id != model_) {
            if (whole > 0 && id == last_whole_ && reads_again()) {
                std::fclose(f);
                ++empty;
                static const uint8_t nothing = 0;
                return new Assimp::MemoryIOStream(&nothing, 0);
            }
            last_whole_ = id;
        }
        ++whole;
    }
    return new RegularFileStream(f, file);
}

std::pair<unsigned, unsigned> ModelFiles::served(const std::string& path) const {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    auto it = served_.find(FileId{st.st_dev, st.st_ino});
    return it == served_.end() ? std::pair<unsigned, unsigned>{0, 0} : it->second;
}
