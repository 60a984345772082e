// Writes JPEG data damaged in the ways its decoder decodes through with a
// warning (kDamages of unit/jpeg_damage_support.h), for the picture tests,
// each beside its clean twin, in JPEG files (baseline, 4:2:0, and
// progressive) of 64 x 48 pixels and in TIFFs of 32 x 24 pixels, where the second block alone is damaged: RGB
// (8-bit, JPEG in RGB, sampled 1 x 1) in tiles of 16 x 16 and in strips of
// 16 rows, CMYK in strips and tiles. Each block is a whole JPEG stream
// with its tables, written with a restart marker every MCU or two.
//   jpeg_damage_fixtures DIR
// writes NAME.jpg / NAME.tif for NAME = KIND_DAMAGE (KIND_clean the twin)
// and prints each KIND on a line of its own.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "unit/jpeg_damage_support.h"

namespace {

using namespace jpeg_damage;

void write_file(const std::string& path, const Bytes& d) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(d.data(), 1, d.size(), f) != d.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "%s not written\n", path.c_str());
        std::exit(1);
    }
}

void jpeg_files(const std::string& dir, const char* kind, bool progressive) {
    const Bytes clean = encode({64, 48, 3, JCS_RGB, false, progressive, 2});
    for (const char* damage : kDamages)
        write_file(dir + "/" + kind + "_" + damage + ".jpg", damaged(clean, damage));
    std::printf("%s\n", kind);
}

void jpeg_tiff(const std::string& dir, const char* kind, int components, bool tiled, int block) {
    for (const char* damage : kDamages)
        if (!write_tiff(dir + "/" + kind + "_" + damage + ".tif", components, tiled, block, damage)) std::exit(1);
    std::printf("%s\n", kind);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: jpeg_damage_fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    jpeg_files(dir, "baseline", false);
    jpeg_files(dir, "progressive", true);
    jpeg_tiff(dir, "rgb_tiles", 3, true, 16);
    jpeg_tiff(dir, "rgb_strips", 3, false, 16);
    jpeg_tiff(dir, "cmyk_tiles", 4, true, 16);
    jpeg_tiff(dir, "cmyk_strips", 4, false, 16);
    return 0;
}
