// Feeds the bytes as a picture file to openimage's path through the
// picture helper: zq's own checks of the file, the helper's answers and
// the pixels it maps, read through a memory-image Map as colour, grey and
// gradient values, at the corners and just outside. The image library runs
// in the helper's children: its crashes and hangs end them, not the
// fuzzer, which looks for faults on zq's side.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/interpreter.h"
#include "scratch_files.h"
#include "core/map.h"
#include "core/stacks.h"
#include "core/startup.h"
#include "core/typetable.h"
#include "pictures/image_builtins.h"
#include "pictures/image_maps.h"
#include "pictures/loaded_image.h"

namespace {
Interpreter* ip = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch_directory();
    ip = quiet_picture_interpreter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!write_input("in.img", data, size)) return 0;
    unsigned char out[64];
    for (int kind = 0; kind < 3; ++kind) {
        open_image("in.img", kind, ip);
        if (ip->driver.error == 0 && operand_count(ip->stacks) > 0) {
            ValueDescriptor d = top_descriptor(ip->stacks);
            MapNode* m = map_node_of(stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset)));
            int32_t w = m->raster_size.x, h = m->raster_size.y;
            const Int2 at[] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}, {-1, 0}, {w, h}};
            for (Int2 p : at) {
                MapDomain.pixel = p;
                eval_map(m, out, ip);
            }
        }
        release_operands(ip->stacks);
        ip->stacks[OPAND].top = ip->stacks[OPAND].base = 0;
        ip->stacks[OPADR].top = ip->stacks[OPADR].base = 0;
        ip->driver.error = 0;
    }
    return 0;
}
