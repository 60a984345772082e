// The renderer's process-wide state for one render, its start-up and
// registration, and the steps of a render that tests drive one by one.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/tuple_values.h"
#include "geometry/transform_values.h"

struct Interpreter;
struct ListCell;
struct MapNode;
struct Obj;
struct SolidNode;

constexpr int kSettingCount = 17;

struct RenderState {
    int32_t frame_last_column = 767, frame_last_line = 575;
    int32_t shift_x = 0, shift_y = 0;
    int32_t first_column = 0, last_column = 767, first_line = 0, last_line = 575;
    int32_t coarse_level_index = 0, fine_level_index = 0;
    int32_t fine_step = 8, coarse_step = 64;
    int32_t picture_width = 0, picture_height = 0;
    int32_t x0 = 0, y0 = 0;
    int32_t channel_count = 3;
    int32_t curdepth = 7, reflstep = 1, refrstep = 1, file_format = 2;
    double zoom = 1.0, pixel_ratio = 1.0;
    double view_centre_x = 0, view_centre_y = 0, view_scale_x = 0, view_scale_y = 0;
    double position_scale_x = 0, position_scale_y = 0;
    Real3 background{}, neutral{}, haze_colour{};
    double haze_distance = 1e7;
    Transform camera{};
    MapNode* background_map = nullptr;
    bool use_background_map = false;
    uint8_t sample_counter = 0;
};
extern RenderState rs;

// 169 pairs (dx, dy) of sub-pixel offsets.
const std::array<std::array<double, 2>, 169>& jitter_table();

void init_renderer();
void init_raytrace_settings();
void register_raytrace_constants();
void register_raytrace_functions();

// Resets the settings to their defaults and applies the list; false (an
// error raised) when it is refused.
bool apply_settings(ListCell* list, Interpreter* ip);
Obj* prepare_scene(const Transform& camera, SolidNode* scene);
void set_up_sample_grid();
void set_up_camera_and_background();
// The background Map's colour at the current coordinates.
void background_map_colour(double out[3]);
// The scene root of the render in progress (null between renders).
extern Obj* render_root;
// The first steps of every sample: the primary ray of sub-sample (x, y)
// (jittered on request) into eye_dir and its crossings with the scene;
// status 98765 (and no crossings) when the render is abandoned.
struct Xing;
Xing* primary_crossings(uint32_t x, uint32_t y, Obj* root, Interpreter* ip, int32_t& status);
// One depth sample at sub-sample (x, y): 0, 401 or 98765.
int32_t trace_depth_sample(uint32_t x, uint32_t y, Obj* root, Interpreter* ip);
int write_depth(double value);
int32_t render_scene(SolidNode* scene, Interpreter* ip);
int32_t render_frame(SolidNode* scene, Interpreter* ip);

// The picture base name the last settings applied chose.
const std::string& picture_base_name();
// The picture name back to the base name (a new default one when empty).
void restore_picture_name();
// Puts every ODE-driven value of the scene back to its initial state.
void ode_reset_walk(SolidNode* scene, Interpreter* ip);
// The value of a render command that ended without an error: nil when its
// last render wrote no picture (no Tapedump: a depth or raw-plane render),
// else the picture Map of the last picture written.
void push_render_value(Interpreter* ip, bool wrote_no_picture);
// Reports the status render_frame returned, once: with the file's name and
// the cause when one of the render's files failed (a raw plane, the depth
// file), and not at all when the picture output has reported its own
// failure already.
void report_render_error(Interpreter* ip, int32_t status);
// Registers anitrace (between raytrace and rayenvdef).
void register_anitrace_function();
