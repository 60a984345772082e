// anitrace: renders a numbered sequence of pictures of one scene while it
// steps the frame index and the time, each frame under its own name.
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/one_at_a_time.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "maps/coordinate_maps.h"
#include "pictures/picture_tape.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/solid.h"

namespace {

constexpr int kBadStep = 357;

// The whole base name followed by the frame number ("%4.4d").
std::string frame_name(const std::string& base, int32_t frame) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%4.4d", frame);
    return base + digits;
}

ZQ_HANDLER(anitrace_builtin) {
    (void)result, (void)node, (void)visitor;
    SolidNode* scene = solid_node_of(args[0].value);
    const int32_t first = load_arg<int32_t>(args[1]);
    const int32_t last = load_arg<int32_t>(args[2]);
    ListCell* settings = argc > 3 ? list_value(args[3].value) : nullptr;
    const int32_t step = argc > 4 ? load_arg<int32_t>(args[4]) : 1;
    auto release_all = [&] {
        release_solid_node(scene);
        if (settings) release_cell(settings);
    };
    // A step below 1 would never reach the last frame.
    if (step < 1) {
        release_all();
        report_error(ip, kBadStep);
        return;
    }
    // One render and one picture at a time: a second waits.
    RenderTurns turns(ip);
    if (!turns.held()) {
        release_all();
        return;
    }
    ode_reset_walk(scene, ip);
    int32_t status = 0;
    bool wrote_no_picture = false;  // the last frame rendered had no picture output
    // 64 bits: the frame after the last may lie past the int32 range.
    for (int64_t frame = first; frame <= last; frame += step) {
        MapDomain.frame_index = static_cast<int32_t>(frame);
        MapDomain.time = static_cast<double>(frame) / frame_rate;
        if (!apply_settings(settings, ip)) {
            release_all();
            restore_picture_name();
            return;
        }
        tape.picture_name = frame_name(picture_base_name(), static_cast<int32_t>(frame));
        wrote_no_picture = !(trace_flags & 2);
        status = render_frame(scene, ip);
        // The picture output reports its own failures (an image directory
        // that cannot be written, say): they end the sequence too.
        if (status || error_pending(ip)) break;
    }
    release_all();
    restore_picture_name();
    if (status) {
        report_render_error(ip, status);
        return;
    }
    if (error_pending(ip)) return;
    push_render_value(ip, wrote_no_picture);
}

}  // namespace

void register_anitrace_function() {
    define_function("anitrace", Maptyp, 3, 5, {Solidtyp, Inttyp, Inttyp, Listtyp, Inttyp}, anitrace_builtin, nullptr,
                    TAG_NO_LIFT);
}
