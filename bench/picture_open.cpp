// Opening a picture file, zq's way (the image library in a child of the
// picture helper, the pixels handed back in a memory file) beside the
// library called in the same process, as zq once did. Processor time of
// both sides, the helper's and its children's included.
//
//   picture_open FILE N   prints: in-process ms, helper ms (each a mean of
//                         N opens, after one of each not counted)
#include <FreeImage.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/companion_path.h"
#include "pictures/loaded_image.h"

namespace {

double self_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The picture helper's processor time with that of the children it reaped.
double helper_seconds() {
    DIR* d = opendir("/proc");
    double total = 0;
    while (dirent* e = d ? readdir(d) : nullptr) {
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
        FILE* f = std::fopen(path, "r");
        if (!f) continue;
        char line[1024] = {};
        size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[n] = 0;
        const char* close = std::strrchr(line, ')');
        if (!std::strstr(line, "(zqpicture)") || !close) continue;
        int ppid = 0;
        unsigned long long ut = 0, st = 0, cut = 0, cst = 0;
        if (std::sscanf(close + 2, "%*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu", &ppid, &ut, &st,
                        &cut, &cst) == 5 &&
            ppid == getpid())
            total += static_cast<double>(ut + st + cut + cst) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    if (d) closedir(d);
    return total;
}

// The in-process path: the library reads the file and converts any layout
// but 24- or 32-bit colour to 32 bits.
void open_in_process(const char* path) {
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path, 0);
    FIBITMAP* dib = FreeImage_Load(fif, path, 0);
    if (!dib) std::exit(1);
    unsigned bpp = FreeImage_GetBPP(dib);
    if (FreeImage_GetImageType(dib) != FIT_BITMAP || (bpp != 24 && bpp != 32)) {
        FIBITMAP* c = FreeImage_ConvertTo32Bits(dib);
        FreeImage_Unload(dib);
        dib = c;
    }
    FreeImage_Unload(dib);
}

void open_through_helper(const char* path) {
    LoadedImage image = load_image_file(path);
    if (!image.mapping) std::exit(1);
    release_loaded_image(image);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const char* path = argv[1];
    int n = std::atoi(argv[2]);
    // Built apart from zq: its picture helper is in the build's folder.
    set_companion_folder(ZQ_BUILD_DIR);
    FreeImage_Initialise(FALSE);
    open_in_process(path);
    open_through_helper(path);  // starts the helper
    double s0 = self_seconds();
    for (int i = 0; i < n; ++i) open_in_process(path);
    double in_process = (self_seconds() - s0) / n;
    s0 = self_seconds();
    double h0 = helper_seconds();
    for (int i = 0; i < n; ++i) open_through_helper(path);
    // The helper reaps each child as it ends: wait for the last one's time.
    usleep(200000);
    double helper = (self_seconds() - s0 + helper_seconds() - h0) / n;
    std::printf("%.3f %.3f\n", in_process * 1e3, helper * 1e3);
    return 0;
}
