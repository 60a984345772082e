// The picture sample: the primary ray's nearest crossing shaded with its
// object's lights, or the background; then the medium the eye sits in, or
// the haze; stored as 14-bit channels into the lattice cell.
#include "raytrace/picture_sample.h"

#include <cmath>

#include "raytrace/crossings.h"
#include "raytrace/lights.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/shade_eval.h"

// The interpreter the render reports on (the tape's header holds its own
// cell type of the same name, so it is not included here).
struct Interpreter;
extern Interpreter* renderer_interpreter;

namespace {

// The camera ray's channel weights: how much each channel counts in the
// picture, handed down to decide which rays are worth tracing.
const double kCameraWeight[3] = {0.299, 0.587, 0.114};

uint16_t channel_value(double v) {
    double s = v * 16384.0;
    if (std::isnan(s) || s < 0.0) return 0;  // a NaN channel counts as black
    if (s > 16383.0) return 16383;
    return static_cast<uint16_t>(s);
}

void shade_hit(Xing* c, double colour[3]) {
    Obj* o = c->hit_obj;
    c->slot = part_slot(c);
    void* slot = find_shading_slot(c);
    surface_at(c, o, slot, slot ? static_cast<RecordHead*>(slot)->flags : 0);
    for (int i = 0; i < 3; ++i) {
        c->hit_point[i] = eye_dir[i] * c->t;
        c->hit_dir[i] = eye_dir[i];
    }
    Lsp* samples = nullptr;
    if (o && o->light) light_samples(samples, o->light, c, kCameraWeight);
    Tnd* r = shade_crossing(slot, c, samples, kCameraWeight);
    release_samples(samples);
    colour[0] = r->x;
    colour[1] = r->y;
    colour[2] = r->z;
    release_result(r);
    double t = c->t;
    if (Obj* inside = c->left_obj) {
        if (inside->transcol) {
            double m[3];
            colour_of(inside->transcol, c, nullptr, kCameraWeight, m);
            if (m[0] < 0) {
                for (int i = 0; i < 3; ++i) colour[i] -= m[i] * t;
            } else {
                for (int i = 0; i < 3; ++i) colour[i] *= std::exp(-2.302585093 * t * m[i]);
            }
        }
    } else {
        first_hit_pending = false;
        if (rs.haze_distance < 1000000.0 && t > 0) {
            double f = std::exp(-2.302585093 * t / rs.haze_distance);
            colour[0] = f * colour[0] + (1 - f) * rs.haze_colour.x;
            colour[1] = f * colour[1] + (1 - f) * rs.haze_colour.y;
            colour[2] = f * colour[2] + (1 - f) * rs.haze_colour.z;
        }
    }
}

}  // namespace

int32_t trace_sample(uint32_t x, uint32_t y, PixelCell* cell) {
    int32_t status;
    Xing* list = primary_crossings(x, y, render_root, renderer_interpreter, status);
    if (status) return status;
    clip_front(list);
    double colour[3];
    if (!list) {
        cell->channel[3] = 0x3FFF;
        Tnd* b = background_colour();
        colour[0] = b->x;
        colour[1] = b->y;
        colour[2] = b->z;
        release_result(b);
    } else {
        cell->channel[3] = 0;
        shade_hit(list, colour);
        release_xing(list);
    }
    for (int i = 0; i < 3; ++i) cell->channel[i] = channel_value(colour[i]);
    cell->flags |= CELL_TRACED;
    return 0;
}
