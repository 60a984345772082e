// Feeds the bytes as a file to what the model-import helper counts of the
// files it reads before the library reads them (meshes/zqimport/
// model_counts.h): a zip archive's central directory, and what the OBJ
// reader makes of the lines of a model (its objects, groups and the
// material names of its `usemtl` lines) or material library. Whatever the
// directory declares, the reader stays inside the file and counts no more
// than it can hold.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "meshes/zqimport/model_counts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("model_counts", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const ZipHolding zip = zip_holding(fd, size);
    if (zip.inflated > size * kMostInflation || (zip.entries == 0 && zip.inflated != 0)) std::abort();
    // Each object or group a line of at least a byte and its end, each
    // name a `usemtl` line uses of eight, each material a library defines
    // of five; a library read again defines nothing new. Each defined
    // name is a material, but the reader's default's.
    const ObjParts parts = obj_parts(fd, size);
    if (parts.objects + parts.groups > size / 2 + 1) std::abort();
    if (parts.used.size() > size / 8 + 1) std::abort();
    for (const std::string& name : parts.used)
        if (name.empty() || name.back() == ' ' || name.back() == '\t') std::abort();
    std::unordered_set<std::string> defined;
    bool whole = false;
    const uint64_t materials = library_materials(fd, size, defined, &whole);
    if (!whole || materials != defined.size() - defined.count("DefaultMaterial") || materials > size / 5 + 1)
        std::abort();
    if (library_materials(fd, size, defined) != 0) std::abort();
    // The names it uses that the file, read as a library, does not define.
    const uint64_t undefined = undefined_materials(parts.used, defined);
    uint64_t outside = 0;
    for (const std::string& name : parts.used) outside += !defined.count(name) && name != "DefaultMaterial";
    if (undefined != outside || undefined_materials(parts.used, {}) < undefined) std::abort();
    close(fd);
    return 0;
}
