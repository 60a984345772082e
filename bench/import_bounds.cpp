// import_bounds MODEL [FILE...]: the bounds the import helper reads MODEL
// under, when it names the FILEs, counted as the helper counts them
// (meshes/zqimport/model_counts.h), without reading the model: its bytes,
// what a zip archive holds inflated, the objects and groups an OBJ model
// makes, the materials its libraries define and those its `usemtl` lines
// name that none defines. Prints the memory bound in
// bytes and the processor-time bound in seconds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "meshes/zqimport/model_counts.h"

namespace {

bool ends_with(const std::string& s, const char* end) {
    const std::string e = end;
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<FileCounts> files;
    std::unordered_set<std::string> materials;  // defined by the libraries before
    std::unordered_set<std::string> used;       // by the model's `usemtl` lines
    for (int i = 1; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            std::perror(argv[i]);
            return 1;
        }
        FileCounts c;
        c.name = argv[i];
        c.bytes = static_cast<uint64_t>(st.st_size);
        const ZipHolding zip = zip_holding(fd, c.bytes);
        c.inflated = zip.inflated;
        c.entries = zip.entries;
        if (i == 1 && ends_with(c.name, ".obj")) {
            const ObjParts parts = obj_parts(fd, c.bytes);
            c.objects = parts.objects;
            c.groups = parts.groups;
            used = parts.used;
        } else if (i > 1 && ends_with(c.name, ".mtl")) {
            c.materials = library_materials(fd, c.bytes, materials);
        }
        close(fd);
        files.push_back(c);
    }
    if (!files.empty()) files[0].materials += undefined_materials(used, materials);
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    const ReadBounds b = read_bounds(files, static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 2);
    std::printf("%llu %llu\n", static_cast<unsigned long long>(b.memory), static_cast<unsigned long long>(b.seconds));
    return 0;
}
