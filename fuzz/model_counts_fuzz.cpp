// Feeds the bytes as a file to what the model-import helper counts of the
// files it reads before the library reads them (meshes/zqimport/
// model_counts.h): a zip archive's central directory, and an OBJ file's or
// material library's statements. Whatever the directory declares, the
// reader stays inside the file and counts no more than it can hold.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "meshes/zqimport/model_counts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("model_counts", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const ZipHolding zip = zip_holding(fd, size);
    if (zip.inflated > size * kMostInflation || (zip.entries == 0 && zip.inflated != 0)) std::abort();
    static const char* const keywords[] = {"o", "g", "newmtl"};
    uint64_t counts[3];
    statements(fd, size, keywords, counts, 3);
    if (counts[0] + counts[1] + counts[2] > size / 2 + 1) std::abort();
    close(fd);
    return 0;
}
