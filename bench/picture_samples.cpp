// zq with a counting picture sample: every lattice position the picture loop
// traces is counted in an 8-byte file mapped shared, so the count survives
// the program's immediate exit. The file is named by ZQ_SAMPLE_COUNT_FILE.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/companion_path.h"
#include "core/startup.h"
#include "raytrace/picture_loop.h"
#include "raytrace/picture_sample.h"

namespace {

int64_t* sample_count = nullptr;

int32_t counting_sample(uint32_t x, uint32_t y, PixelCell* cell) {
    ++*sample_count;
    return trace_sample(x, y, cell);
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = std::getenv("ZQ_SAMPLE_COUNT_FILE");
    int fd = path ? open(path, O_RDWR | O_CREAT | O_TRUNC, 0644) : -1;
    if (fd < 0 || ftruncate(fd, sizeof(int64_t)) != 0) {
        std::fprintf(stderr, "picture_samples: set ZQ_SAMPLE_COUNT_FILE to a writable file\n");
        return 2;
    }
    void* p = mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return 2;
    sample_count = static_cast<int64_t*>(p);
    picture_sample_fn = counting_sample;
    // Built apart from zq: its helpers and module are in the build's folder.
    set_companion_folder(ZQ_BUILD_DIR);
    static char short_name[] = "zq";
    argv[0] = short_name;
    return run_main(argc, argv);
}
