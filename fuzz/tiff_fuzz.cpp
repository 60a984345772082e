// Feeds the bytes as an image file to the image Maps over tiled TIFF files:
// the file is checked and opened through the tile pool, and pixels of every
// tile are read as colour, grey and gradient values under each outbound
// mode. A small pool makes tiles move in and out of the slots.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/interpreter.h"
#include "scratch_files.h"
#include "core/map.h"
#include "core/searchpath.h"
#include "core/startup.h"
#include "pictures/image_maps.h"
#include "pictures/tile_pool.h"

namespace {
Interpreter* ip = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch_directory();
    zqtiffpool = 8;
    ip = quiet_picture_interpreter();
    allocate_tile_pool();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!write_input("in.tif", data, size)) return 0;
    MapNode* maps[3];
    for (int kind = 0; kind < 3; ++kind) maps[kind] = make_image_file_map("in", 1, 1, kind, ip);
    unsigned char out[64];
    // The first evaluation opens the file; its size comes from the pool entry.
    MapDomain.pixel = Int2{0, 0};
    for (MapNode* m : maps) eval_map(m, out, ip);
    ImageFileBlock* b = image_file_block(maps[0]);
    if (b && b->file_index >= 0) {
        const OpenTiffFile& file = open_file(b->file_index);
        int32_t w = file.width, h = file.height;
        int32_t step_x = file.tile_width, step_y = file.tile_length;
        int reads = 0;
        for (int mode = 0; mode < 3; ++mode) {
            outbound_mode = mode;
            for (int32_t y = -1; y <= h && reads < 600; y += (y < 0 || y + step_y > h) ? 1 : step_y)
                for (int32_t x = -1; x <= w && reads < 600; x += (x < 0 || x + step_x > w) ? 1 : step_x, ++reads) {
                    MapDomain.pixel = Int2{x, y};
                    for (MapNode* m : maps) eval_map(m, out, ip);
                }
        }
        outbound_mode = 0;
    }
    for (MapNode* m : maps) release_map_node(m);
    ip->driver.error = 0;
    // A file the pool does not read says why.
    if (TIFF* t = open_tiff_file("in.tif")) {
        TiffLayout layout;
        std::string why;
        if (!read_tiff_layout(t, layout, &why) && why.empty()) std::abort();
        TIFFClose(t);
    }
    return 0;
}
