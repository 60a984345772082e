// Feeds the bytes as a temporary picture file to the Targa reader that
// turns a finished picture into its final file: header, run and raw packets
// of any kind, truncated anywhere.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "pictures/targa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Pictures of more than a million pixels are left out: the reader
    // allocates the whole picture, which is all right for files this
    // system wrote but would only measure the allocator here.
    if (size >= 16) {
        uint32_t w = data[12] | (data[13] << 8), h = data[14] | (data[15] << 8);
        if (static_cast<uint64_t>(w) * h > (1u << 20)) return 0;
    }
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    std::vector<unsigned char> pixels;
    int32_t width = 0, lines = 0;
    int code = 0;
    if (tga_read_picture(f, pixels, width, lines, code) && !pixels.empty()) {
        volatile unsigned sum = 0;
        for (unsigned char b : pixels) sum = sum + b;
    }
    std::fclose(f);
    return 0;
}
