// The renderer entry and its commands: the settings table applied by every
// render, scene preparation, the sample grid and camera, the outputs, the
// depth pass, and the built-ins raytrace, rayenvdef and trcdebug (anitrace
// is in anitrace.cpp).
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/one_at_a_time.h"
#include "core/output_files.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "geometry/matrix3d.h"
#include "geometry/transform3d_types.h"
#include "maps/ode_values.h"
#include "pictures/picture_tape.h"
#include "raytrace/crossings.h"
#include "raytrace/lights.h"
#include "raytrace/picture_loop.h"
#include "raytrace/poly_roots.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/secondary.h"
#include "raytrace/shade_eval.h"
#include "raytrace/shading.h"
#include "raytrace/solid.h"

RenderState rs;
Obj* render_root = nullptr;
// The sample the picture loop traces with: the shaded picture sample.
SampleFn picture_sample_fn = trace_sample;

// ---- the jitter table -----------------------------------------------------------------

// 169 offsets (dx, dy) in pixels. The first five pairs are fixed; the rest
// come from a linear congruential generator (x' = 1103515245·x + 12345 mod
// 2^31, seed 20) scaled to four decimals in -0.4966 .. 0.4966, so every run
// and every build jitters alike.
const std::array<std::array<double, 2>, 169>& jitter_table() {
    static const std::array<std::array<double, 2>, 169> table = [] {
        std::array<std::array<double, 2>, 169> t{};
        const double given[5][2] = {{-0.4606, 0.3837}, {0.0437, 0.0956}, {0.0751 * -1, 0.0828},
                                    {-0.0127, -0.0951}, {0.2408, -0.3405}};
        uint32_t x = 20;
        auto next = [&x] {
            x = (1103515245u * x + 12345u) & 0x7FFFFFFFu;
            return std::round((x / 2147483648.0 - 0.5) * 9932.0) / 10000.0;
        };
        for (int i = 0; i < 169; ++i) {
            if (i < 5) {
                t[i] = {given[i][0], given[i][1]};
            } else {
                double a = next();
                t[i] = {a, next()};
            }
        }
        return t;
    }();
    return table;
}

// ---- settings -----------------------------------------------------------------------------

namespace {

struct Slot {
    int type;
    std::vector<unsigned char> def, cur;
};
Slot slots[kSettingCount];
std::set<std::string> default_names;
std::string base_name;

template <typename T>
void set_slot(int i, int type, const T& v) {
    slots[i].type = type;
    slots[i].def.assign(reinterpret_cast<const unsigned char*>(&v), reinterpret_cast<const unsigned char*>(&v) + sizeof v);
    slots[i].def.resize(type_size(type));
    slots[i].cur = slots[i].def;
}

template <typename T>
T cur(int i) {
    return load_value<T>(slots[i].cur.data());
}

// "img<seconds>_", with a counter when this process made the name before:
// a second render within the same second must not overwrite the first.
std::string default_picture_name() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "img%d_", static_cast<int>(std::time(nullptr)));
    std::string name = buf;
    for (int n = 1; default_names.count(name); ++n) {
        std::snprintf(buf, sizeof buf, "img%d_%d_", static_cast<int>(std::time(nullptr)), n);
        name = buf;
    }
    default_names.insert(name);
    return name;
}

// Sub-samples lie 8 to a pixel in the renderer's 32-bit positions. A
// window's last column or line may be moved out by up to 7 to fill whole
// coarse blocks; the position after it must still be an Int.
bool window_corner_fits(int64_t c) { return c >= 0 && 8 * (c + 8) <= INT32_MAX; }

}  // namespace

const std::string& picture_base_name() { return base_name; }

void restore_picture_name() {
    if (base_name.empty()) base_name = default_picture_name();
    tape.picture_name = base_name;
}

void init_raytrace_settings() {
    Real3 zero = blank<Real3>(), grey = blank<Real3>();
    grey.x = grey.y = grey.z = 0.5;
    set_slot(0, Inttyp, int32_t{0x182});
    set_slot(1, Real3typ, zero);
    set_slot(2, Real3typ, zero);
    set_slot(3, Real3typ, grey);
    set_slot(4, Realtyp, 10000000.0);
    set_slot(5, Realtyp, 1.0);
    set_slot(6, Int2typ, Int2{1280, 1024});
    set_slot(7, Intl2typ, blank<Intl2>());
    set_slot(8, Transformtyp, identity_transform());
    set_slot(9, Realtyp, 1.0);
    set_slot(10, Inttyp, int32_t{8});
    set_slot(11, Inttyp, int32_t{1});
    set_slot(12, Inttyp, int32_t{1});
    set_slot(13, Int2typ, Int2{3, 0});
    set_slot(14, Inttyp, int32_t{2});
    set_slot(15, Stringtyp, static_cast<void*>(nullptr));
    set_slot(16, Maptyp, static_cast<void*>(nullptr));
}

void init_renderer() {
    init_poly_tables();
    pool_tracking = true;
    free_pools();
    rs.frame_last_column = 767;
    rs.frame_last_line = 575;
    rs.shift_x = rs.shift_y = 0;
    rs.first_column = rs.first_line = 0;
    rs.last_column = 767;
    rs.last_line = 575;
    rs.coarse_level_index = rs.fine_level_index = 0;
    rs.reflstep = rs.refrstep = 1;
    rs.curdepth = 7;
    trace_flags = (trace_flags & ~5) | 2;
}

bool apply_settings(ListCell* list, Interpreter* ip) {
    for (Slot& s : slots) s.cur = s.def;
    for (ListCell* e = list; e; e = e->next) {
        if (e->element_type != Listtyp) return report_error(ip, 350), false;
        ListCell* idx = list_value(cell_element(e));
        if (!idx) return report_error(ip, 351), false;
        if (idx->element_type != Inttyp) return report_error(ip, 352), false;
        int32_t i = read_int(cell_element(idx));
        if (i < 0 || i >= kSettingCount) return report_error(ip, 353), false;
        ListCell* val = idx->next;
        if (!val) return report_error(ip, 351), false;
        int type = val->element_type;
        std::vector<unsigned char> bytes(cell_element(val), cell_element(val) + type_size(type));
        if (type == Maptyp && slots[i].type != Maptyp) {
            MapNode* m = map_node_of(cell_element(val));
            if (m) {
                type = m->result_type;
                bytes.assign(type_size(type), 0);
                eval_map(m, bytes.data(), ip);
            }
        }
        if (type != slots[i].type) return report_error(ip, 354), false;
        slots[i].cur = bytes;
    }
    // Values the renderer cannot work with are refused before anything is set.
    Int2 size = cur<Int2>(6);
    Intl2 sub = cur<Intl2>(7);
    double zoom = cur<double>(9), ratio = cur<double>(5);
    if (size.x < 1 || size.y < 1) return report_error(ip, 409), false;
    if (!std::isfinite(zoom) || zoom == 0.0 || !std::isfinite(ratio) || ratio == 0.0)
        return report_error(ip, 356), false;
    int64_t w = size.x, h = size.y, x = sub.first.x, y = sub.first.y, sw = sub.second.x, sh = sub.second.y;
    int64_t first_col = 0, last_col = w - 1, first_line = 0, last_line = h - 1, shift_x = 0, shift_y = 0;
    if (sw > 1 && sh > 1) {
        first_col = x;
        last_col = x + sw - 1;
        first_line = y;
        last_line = y + sh - 1;
        if (x < 0) {
            first_col = 0;
            last_col = sw - 1;
            w -= x;
            shift_x = -x;
        }
        if (y < 0) {
            first_line = 0;
            last_line = sh - 1;
            h -= y;
            shift_y = -y;
        }
    }
    int32_t flags = cur<int32_t>(0);
    if ((flags & 2) && (!picture_side_valid(last_col - first_col + 1) || !picture_side_valid(last_line - first_line + 1)))
        return report_error(ip, 409), false;
    if (w > INT32_MAX || h > INT32_MAX) return report_error(ip, 409), false;
    if (!window_corner_fits(first_col) || !window_corner_fits(last_col) || !window_corner_fits(first_line) ||
        !window_corner_fits(last_line))
        return report_error(ip, 409), false;
    trace_flags = (trace_flags & ~0xFFF) | (flags & 0xFFF);
    rs.background = cur<Real3>(1);
    rs.neutral = cur<Real3>(2);
    rs.haze_colour = cur<Real3>(3);
    rs.haze_distance = cur<double>(4);
    rs.pixel_ratio = ratio;
    rs.frame_last_column = static_cast<int32_t>(w - 1);
    rs.frame_last_line = static_cast<int32_t>(h - 1);
    rs.shift_x = static_cast<int32_t>(shift_x);
    rs.shift_y = static_cast<int32_t>(shift_y);
    rs.first_column = static_cast<int32_t>(first_col);
    rs.last_column = static_cast<int32_t>(last_col);
    rs.first_line = static_cast<int32_t>(first_line);
    rs.last_line = static_cast<int32_t>(last_line);
    rs.curdepth = cur<int32_t>(10);
    rs.reflstep = cur<int32_t>(11);
    rs.refrstep = cur<int32_t>(12);
    Int2 res = cur<Int2>(13);
    rs.coarse_level_index = std::max(res.x, res.y);
    rs.fine_level_index = std::min(res.x, res.y);
    int32_t format = cur<int32_t>(14);
    if (format >= 0 && format <= 2) rs.file_format = format;
    rs.camera = cur<Transform>(8);
    rs.zoom = zoom;
    // The picture name: the whole name given (a newline or NUL ends it).
    std::string text;
    if (void* s = cur<void*>(15)) text = string_file_name(static_cast<StringHeader*>(s));
    if (text.empty()) {
        base_name = default_picture_name();
        tape.picture_name = base_name;
    } else {
        base_name = text;
        tape.picture_name = text;
    }
    // The background Map (held by the renderer from one command to the next).
    if (MapNode* m = cur<MapNode*>(16)) {
        release_map_node(rs.background_map);
        retain_map_node(m);
        rs.background_map = m;
        rs.use_background_map = false;
        MapNode* use = m;
        if (m->result_type != Real3typ) {
            use = nullptr;
            for (ConversionNode* c = type_record(Real3typ).conversions; c; c = c->next) {
                if (c->source != m->result_type || !c->convert) continue;
                unsigned char v[8];
                store_map_value(v, m);
                ArgSlot slot{static_cast<int16_t>(Maptyp), v};
                retain_map_node(m);
                use = make_map(Real3typ, 1, &slot, 0, c->convert, ip, nullptr, nullptr, 0);
                if (!use) release_map_node(m);
                break;
            }
        } else {
            retain_map_node(m);
        }
        if (use) {
            unsigned char v[8];
            store_map_value(v, use);
            if (use->dependency_flags & DEP_PIXEL) wrap_raster_resample(v, ip);
            release_map_node(rs.background_map);
            rs.background_map = map_node_of(v);
            rs.use_background_map = rs.background_map != nullptr;
        }
    } else {
        rs.use_background_map = false;
    }
    return !error_pending(ip);
}

// ---- preparation, grid and camera ------------------------------------------------------------

Obj* prepare_scene(const Transform& camera, SolidNode* scene) {
    reset_shading_memo();
    Obj* root = convert_scene(camera, scene);
    if (render_error) return nullptr;
    root->csg_root = nullptr;
    clear_csg_roots(root);
    assign_csg_roots(root);
    convert_shading(root, root);
    if (render_error) return nullptr;
    // Every object's default shading: a dim grey diffuse term, refractive
    // index 1.
    Slat* grey = new_slat();
    grey->code = 0x8414;
    grey->next = grey->first_arg = grey->second_arg = grey->fourth_arg = grey->radius = nullptr;
    grey->third_arg = new_tnd(0.1, 0.1, 0.1);
    root->base_shading = grey;
    root->refrind = new_snd(1.0);
    mark_shading_dependencies(root);
    inherit_attributes(root);
    compose_matrices(root);
    compute_slabs(root);
    combine_slabs(root);
    // Reshaping for fewer objects per ray; the slabs are computed again after.
    mark_transmitting(root);
    simplify_unions(root);
    flatten(root->children);
    combine_slabs(root);
    split_groups(root);
    compute_slabs(root);
    combine_slabs(root);
    mark_transmitting(root);
    assign_csg_roots(root);
    mark_invisible(root->children);
    remove_invisible(root->children);
    root->parent = nullptr;
    set_parents(root);
    return root;
}

void set_up_sample_grid() {
    int64_t w = int64_t{rs.frame_last_column} - rs.shift_x + 1, h = int64_t{rs.frame_last_line} - rs.shift_y + 1;
    rs.view_centre_x = 4.0 * static_cast<double>(w + 2 * rs.shift_x) + 0.4;
    rs.view_centre_y = 4.0 * static_cast<double>(h + 2 * rs.shift_y) + 0.5;
    double s = 1.0 / (4.0 * static_cast<double>(std::max<uint64_t>(w, h)) * rs.zoom);
    rs.view_scale_x = rs.view_scale_y = s;
    if (w < h)
        rs.view_scale_x = rs.pixel_ratio * s;
    else
        rs.view_scale_y = s / rs.pixel_ratio;
    rs.picture_width = rs.last_column - rs.first_column + 1;
    rs.picture_height = rs.last_line - rs.first_line + 1;
    // The indices are limited before the 3 is added: any Int may come in.
    int lc = std::clamp(rs.coarse_level_index, -3, 3) + 3, lf = std::clamp(rs.fine_level_index, -3, 3) + 3;
    lf = std::min(lf, lc);
    if (lf == 0) lc = std::min(lc, 3);
    if (lf == 1) lc = std::min(lc, 5);
    rs.fine_step = 1 << lf;
    rs.coarse_step = 1 << lc;
    if (lc > 3) {
        int k = 1 << (lc - 3);
        while ((rs.last_column - rs.first_column + 1) % k) ++rs.last_column;
        while ((rs.last_line - rs.first_line + 1) % k) ++rs.last_line;
    }
    rs.x0 = 8 * rs.first_column;
    rs.y0 = 8 * rs.first_line;
}

namespace {
MapVisitor background_visitor;
Interpreter* render_interpreter = nullptr;
}  // namespace

void set_up_camera_and_background() {
    rs.position_scale_x = 1.0 / (rs.frame_last_column - rs.shift_x);
    rs.position_scale_y = 1.0 / (rs.frame_last_line - rs.shift_y);
    // What of the background does not depend on the position is evaluated
    // once for the render.
    if (rs.use_background_map && rs.background_map)
        visit_map_roots(&rs.background_map, 1, 0x6, &background_visitor, render_interpreter);
}

void background_map_colour(double out[3]) {
    MapNode* m = rs.background_map;
    if (!eval_map_if_needed(m, nullptr, &background_visitor, render_interpreter))
        run_map_evaluator(m, &background_visitor, render_interpreter);
    Real3 c = load_value<Real3>(m->result_buffer);
    out[0] = c.x;
    out[1] = c.y;
    out[2] = c.z;
}

// ---- outputs ------------------------------------------------------------------------------------

namespace {
// The name and cause that go with render_error when a file failed.
std::string render_error_detail;
FILE* planes[4];
FILE* depth_file;
bool tape_open = false;
// The raw planes and the depth file are written to temporaries beside their
// names and renamed over them when the render closes its outputs: a render
// that is killed, or whose writes fail, leaves the old files whole.
const char* const kPlaneNames[4] = {"qjpict.red", "qjpict.grn", "qjpict.blu", "qjpict.mat"};
const char* const kDepthName = "qjpict.dep";
TempFile plane_temps[4];
TempFile depth_temp;

int plane_count() { return (trace_flags & 1) ? ((trace_flags & 0x80) ? 4 : 3) : 0; }

// The render's first failure with one of its files: the error and, in
// render_error_detail, the file's name and the cause of a failed write.
void fail_output(int32_t code, const char* name, const TempFile& t) {
    if (render_error) return;
    render_error = code;
    render_error_detail = failed_write_detail(name, t.failure_cause());
}

FILE* open_temporary(TempFile& t, const char* name) {
    return t.create_output(name) == OutputStatus::ok ? t.take_stream("wb") : nullptr;
}

bool open_outputs(Interpreter* ip) {
    // Every name is looked at before anything is written: one that is not
    // a regular file (a FIFO would wait for a reader for ever) is refused,
    // and no file of the render is touched.
    std::string resolved;
    for (int i = 0; i < plane_count(); ++i)
        if (check_output_target(kPlaneNames[i], resolved) == OutputTarget::refused) {
            report_error(ip, kOutputRefused, kPlaneNames[i]);
            return false;
        }
    if ((trace_flags & 0x400) && check_output_target(kDepthName, resolved) == OutputTarget::refused) {
        report_error(ip, kOutputRefused, kDepthName);
        return false;
    }
    if (trace_flags & 2) {
        if (debug_letter == 'h') std::printf("start inittape\n");
        tape.picture_channels = rs.channel_count;
        inittape(rs.picture_width, rs.picture_height, ip);
        tape_open = true;
        if (debug_letter == 'h') std::printf("end   inittape\n");
        // The picture reported why it could not start (its name refused, no
        // image directory ...).
        if (!tape.temp) return false;
    }
    for (int i = 0; i < plane_count(); ++i) {
        planes[i] = open_temporary(plane_temps[i], kPlaneNames[i]);
        if (!planes[i]) fail_output(400, kPlaneNames[i], plane_temps[i]);
    }
    if (trace_flags & 0x400) {
        depth_file = open_temporary(depth_temp, kDepthName);
        if (!depth_file) fail_output(400, kDepthName, depth_temp);
    }
    return render_error == 0;
}

// Closes a raw file and puts it in place when every write to it succeeded
// and the render had all its outputs; otherwise the old file stays. A
// render abandoned for an error in the scene keeps what it traced, as its
// picture does.
void close_output(FILE*& f, TempFile& t, const char* name, bool complete) {
    if (!f) {
        t.discard();
        return;
    }
    bool ok = !std::ferror(f);
    if (std::fclose(f) != 0) ok = false;
    f = nullptr;
    if (!ok || !complete) {
        if (!ok) fail_output(400, name, t);
        t.discard();
        return;
    }
    if (!t.commit()) fail_output(400, name, t);
}

void close_outputs(Interpreter* ip, bool opened) {
    if (tape_open) {
        tape_open = false;
        if (debug_letter == 'h') std::printf("start endtape\n");
        endtape(ip);
        if (debug_letter == 'h') std::printf("end   endtape\n");
    }
    for (int i = 0; i < 4; ++i) close_output(planes[i], plane_temps[i], kPlaneNames[i], opened);
    close_output(depth_file, depth_temp, kDepthName, opened);
}
}  // namespace

int write_depth(double value) {
    float f = static_cast<float>(value);
    unsigned char b[4];
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(u >> (8 * i));
    if (depth_file && std::fwrite(b, 1, 4, depth_file) == 4) return 0;
    fail_output(401, kDepthName, depth_temp);
    return 1;
}

// ---- one sample and the depth pass -------------------------------------------------------------

Xing* primary_crossings(uint32_t x, uint32_t y, Obj* root, Interpreter* ip, int32_t& status) {
    status = 0;
    ++rs.sample_counter;
    MapDomain.position2.x = (static_cast<double>(x / 8) - rs.shift_x) * rs.position_scale_x;
    MapDomain.position2.y = (static_cast<double>(y / 8) - rs.shift_y) * rs.position_scale_y;
    if (rs.sample_counter == 0 && error_pending(ip)) {
        status = 98765;
        return nullptr;
    }
    double X = x, Y = y;
    if (trace_flags & 0x200) {
        uint32_t step = static_cast<uint32_t>(rs.fine_step);
        const auto& j = jitter_table()[((x / step) % 13) * 13 + (y / step) % 13];
        X += rs.fine_step * j[0];
        Y += rs.fine_step * j[1];
    }
    double px = (X - rs.view_centre_x) * rs.view_scale_x, py = (Y - rs.view_centre_y) * rs.view_scale_y;
    double n = std::sqrt(px * px + py * py + 1.0);
    eye_dir[0] = px / n;
    eye_dir[1] = py / n;
    eye_dir[2] = -1.0 / n;
    // Every sample says it is a primary ray, whether or not the scene is reachable.
    primary_ray = true;
    Xing* list = nullptr;
    if (!(root->flags & (OBJ_UNHITTABLE | OBJ_BEHIND_EYE))) {
        prepare_ray_slabs();
        if (slab_test(root)) list = csg_intersect(root);
    }
    return list;
}

int32_t trace_depth_sample(uint32_t x, uint32_t y, Obj* root, Interpreter* ip) {
    int32_t status;
    Xing* list = primary_crossings(x, y, root, ip, status);
    if (status) return status;
    clip_front(list);
    int failed;
    if (list) {
        failed = write_depth(-eye_dir[2] * list->t);
        release_xing(list);
    } else {
        failed = write_depth(1000000000.0);
    }
    return failed ? 401 : 0;
}

void depth_pass(Obj* root, Interpreter* ip) {
    int64_t y_end = int64_t{rs.y0} + 8 * int64_t{rs.picture_height};
    int64_t x_end = int64_t{rs.x0} + 8 * int64_t{rs.picture_width};
    for (int64_t y = rs.y0 + 4; y < y_end; y += 8) {
        if (error_pending(ip)) return;
        for (int64_t x = rs.x0 + 4; x < x_end; x += 8) {
            int32_t status = trace_depth_sample(static_cast<uint32_t>(x), static_cast<uint32_t>(y), root, ip);
            if (status) {
                render_error = status;
                return;
            }
        }
    }
}

int32_t render_scene(SolidNode* scene, Interpreter* ip) {
    render_error = 0;
    render_error_detail.clear();
    renderer_interpreter = ip;
    Obj* root = prepare_scene(rs.camera, scene);
    if (render_error) {
        free_scene();
        return render_error;
    }
    render_root = root;
    depth_budget = rs.curdepth;
    area_call_counter = 0;
    render_interpreter = ip;
    set_up_sample_grid();
    set_up_camera_and_background();
    first_hit_pending = true;
    propagate_map_flags(root, 0);
    rs.channel_count = (trace_flags & 0x80) ? 4 : 3;
    renderer_picture_width = rs.picture_width;
    const bool opened = open_outputs(ip);
    if (opened) {
        if (trace_flags & 0x400) {
            depth_pass(root, ip);
        } else if (picture_sample_fn) {
            std::copy(planes, planes + 4, render_planes);
            trace_picture(picture_sample_fn);
        }
    }
    close_outputs(ip, opened);
    render_root = nullptr;
    free_scene();
    return render_error;
}

int32_t render_frame(SolidNode* scene, Interpreter* ip) {
    unsigned char v[8];
    std::memcpy(v, &scene, sizeof scene);
    MapVisitor visitor;
    visit_value(Solidtyp, v, 0x6, &visitor, ip);
    refresh_solid_transforms(identity_transform(), scene, &visitor, ip);
    shading_visitor = &visitor;
    int32_t status = render_scene(scene, ip);
    shading_visitor = nullptr;
    release_conversion_maps();
    return status;
}

// ---- built-ins ---------------------------------------------------------------------------------------

void push_render_value(Interpreter* ip, bool wrote_no_picture) {
    if (wrote_no_picture) {
        ListCell* none = nullptr;
        push_value(ip, Listtyp, &none);
        return;
    }
    push_picture_map(ip);
}

void report_render_error(Interpreter* ip, int32_t status) {
    if (error_pending(ip)) return;
    report_error(ip, status, render_error_detail.empty() ? nullptr : render_error_detail.c_str());
}

void ode_reset_walk(SolidNode* scene, Interpreter* ip) {
    unsigned char v[8];
    std::memcpy(v, &scene, sizeof scene);
    MapVisitor visitor{0, reset_ode, map_visit_enter, walk_map_children};
    visit_solid(v, &visitor, ip);
    visitor.step = map_visit_leave;
    visit_solid(v, &visitor, ip);
}

namespace {

ZQ_HANDLER(raytrace_builtin) {
    SolidNode* scene = solid_node_of(args[0].value);
    ListCell* settings = argc > 1 ? list_value(args[1].value) : nullptr;
    auto release_all = [&] {
        release_solid_node(scene);
        if (settings) release_cell(settings);
    };
    // One render and one picture at a time: a second waits.
    RenderTurns turns(ip);
    if (!turns.held()) {
        release_all();
        return;
    }
    if (!apply_settings(settings, ip)) {
        release_all();
        return;
    }
    ode_reset_walk(scene, ip);
    int32_t status = render_frame(scene, ip);
    release_all();
    if (status) {
        report_render_error(ip, status);
        return;
    }
    // The picture output reports its own failures (an image directory that
    // cannot be written, say): no picture to hand back then.
    if (error_pending(ip)) return;
    push_render_value(ip, !(trace_flags & 2));
}

ZQ_HANDLER(rayenvdef_builtin) {
    int32_t i = load_arg<int32_t>(args[0]);
    if (i < 0 || i >= kSettingCount) {
        report_error(ip, 353);
        return;
    }
    if (type_record(slots[i].type).release) {
        report_error(ip, 355);
        return;
    }
    push_value(ip, slots[i].type, slots[i].def.data());
}

ZQ_HANDLER(trcdebug_builtin) {
    if (argc > 0) debug_letter = load_arg<int32_t>(args[0]);
    push_value(ip, Inttyp, &debug_letter);
}

}  // namespace

void register_raytrace_constants() {
    static const char* names[kSettingCount] = {"trcmsk",     "backcol",       "neutcol",    "hazecol",  "hazedist",
                                               "pixelratio", "rendersize",    "subrendersize", "camtraf", "camzoom",
                                               "curdepth",   "reflstep",      "refrstep",   "resolution",
                                               "renderfileformat", "renderfilename", "backmap"};
    for (int32_t i = 0; i < kSettingCount; ++i) register_constant(names[i], Inttyp, &i);
    static const struct {
        const char* name;
        int32_t value;
    } flags[] = {{"Tapedump", 2}, {"Matting", 128}, {"Dither", 256}, {"Jitter", 512}, {"Depthfile", 1024}, {"Dangle", 2048}};
    for (const auto& f : flags) register_constant(f.name, Inttyp, &f.value);
}

void register_raytrace_functions() {
    define_function("raytrace", Maptyp, 1, 2, {Solidtyp, Listtyp}, raytrace_builtin, nullptr, TAG_NO_LIFT);
    register_anitrace_function();
    define_function("rayenvdef", Inttyp, 1, 1, {Inttyp}, rayenvdef_builtin, nullptr, TAG_NO_LIFT);
    define_function("trcdebug", Inttyp, 0, 1, {Inttyp}, trcdebug_builtin, nullptr, TAG_NO_LIFT);
}
