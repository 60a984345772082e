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

// A TIFF of 32 x 24 pixels in JPEG blocks of `block` pixels (tiles of
// block x block, or strips of `block` rows), its second block damaged.
void jpeg_tiff(const std::string& dir, const char* kind, int components, bool tiled, int block) {
    const int width = 32, height = 24;
    for (const char* damage : kDamages) {
        const std::string path = dir + "/" + kind + "_" + damage + ".tif";
        TIFF* t = TIFFOpen(path.c_str(), "w");
        if (!t) std::exit(1);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, components);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, components == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        if (tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, block);
            TIFFSetField(t, TIFFTAG_TILELENGTH, block);
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, block);
        }
        const int across = tiled ? (width + block - 1) / block : 1, down = (height + block - 1) / block;
        const J_COLOR_SPACE space = components == 4 ? JCS_CMYK : JCS_RGB;
        for (int k = 0; k < across * down; ++k) {
            const int x0 = k % across * block, y0 = k / across * block;
            // a tile is coded whole, past the picture's edge; the last strip holds its rows alone
            const int w = tiled ? block : width, h = tiled ? block : std::min(block, height - y0);
            Bytes d = encode({w, h, components, space, true, false, 1}, x0, y0);
            if (k == 1) d = damaged(d, damage);
            const tmsize_t n = static_cast<tmsize_t>(d.size());
            if ((tiled ? TIFFWriteRawTile(t, k, d.data(), n) : TIFFWriteRawStrip(t, k, d.data(), n)) != n) std::exit(1);
        }
        TIFFClose(t);
    }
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
