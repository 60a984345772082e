// Fuzz target of the marker-file reader of tmorph: the bytes as a file, read
// with marker counts around what it holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sound/sound_maps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::tmpfile();
    if (!f) return 0;
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        return 0;
    }
    const int32_t held = size >= 4 ? static_cast<int32_t>((size - 4) / 8) : 0;
    std::vector<double> markers;
    double total = 0;
    for (int32_t n : {-1, 0, held, held + 1}) {
        std::rewind(f);
        if (read_marker_file(f, n, &total, markers) && markers.size() != static_cast<size_t>(n)) __builtin_trap();
    }
    std::fclose(f);
    return 0;
}
