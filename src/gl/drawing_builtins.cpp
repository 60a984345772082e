// Every handler owns one reference to each handle argument: it passes on
// the one it returns and releases the others, on the error paths too. GL
// work runs on the GL thread in the caller's current window.
#include "gl/drawing_builtins.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base_types.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/registrations.h"
#include "core/searchpath.h"
#include "core/strings.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "gl/drawable.h"
#include "gl/drawing_requests.h"
#include "gl/gl_matrices.h"
#include "gl/glthread.h"
#include "gl/shader_program.h"
#include "gl/shapes.h"
#include "gl/texture_manager.h"
#include "maps/coordinate_maps.h"

namespace {

// Error raised when shape divisions, point counts or texture sizes fall outside the accepted
// range.
constexpr int kShapeOutOfRange = 428;

// Releases slots from `from` up to argc - 1; the default of 0 releases every argument.
void release_args(int argc, ArgSlot* args, int from = 0) {
    for (int j = from; j < argc; ++j) release_value(args[j].type, args[j].value);
}

// The first argument's reference moves to the stack as the result without a release, so only the
// others are released.
void return_first(int argc, ArgSlot* args, Interpreter* ip) {
    release_args(argc, args, 1);
    push_value(ip, args[0].type, args[0].value);
}

void push_int(Interpreter* ip, int32_t n) { push_value(ip, Inttyp, &n); }

// Null when the slot holds a null box.
ShaderProgram* program_arg(const ArgSlot& a) { return static_cast<ShaderProgram*>(boxed_object(a.value)); }

// The text of a String argument, at most n characters, cut at a line feed.
std::string text_arg(const ArgSlot& a, int n) {
    // The vector is zero-filled and one longer than n, so buf[n] stays zero and the string below
    // stops at n characters at most.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    string_to_buffer(buf.data(), string_value(a.value), n);
    return std::string(buf.data());
}

// ---- shapes ------------------------------------------------------------------------------

ZQ_HANDLER(vbotorus_builtin) {
    double outer = read_real(args[0].value), inner = read_real(args[1].value);
    int32_t sides = read_int(args[2].value), rings = read_int(args[3].value);
    // Counts rejected here report 428 before any GL work is requested.
    if (!torus_arguments_ok(sides, rings)) {
        report_error(ip, kShapeOutOfRange);
        return;
    }
    // A null result from the GL thread turns into error 427 inside push_drawable.
    push_drawable(ip, glut_object().VBOtorus(ip, static_cast<float>(outer), static_cast<float>(inner), sides, rings));
}

ZQ_HANDLER(vboplane_builtin) {
    double xsize = read_real(args[0].value), zsize = read_real(args[1].value);
    int32_t xdivs = read_int(args[2].value), zdivs = read_int(args[3].value);
    if (!plane_arguments_ok(xdivs, zdivs)) {
        report_error(ip, kShapeOutOfRange);
        return;
    }
    push_drawable(ip, glut_object().VBOplane(ip, static_cast<float>(xsize), static_cast<float>(zsize), xdivs, zdivs));
}

// The argument-free shapes push whatever the GL thread built, with the same null handling.
ZQ_HANDLER(vbocube_builtin) { push_drawable(ip, glut_object().VBOcube(ip)); }
ZQ_HANDLER(vboskybox_builtin) { push_drawable(ip, glut_object().VBOskybox(ip)); }
ZQ_HANDLER(vboquad_builtin) { push_drawable(ip, glut_object().VBOquad(ip)); }

ZQ_HANDLER(vbosphere_builtin) {
    double radius = read_real(args[0].value);
    int32_t slices = read_int(args[1].value), stacks = read_int(args[2].value);
    if (!sphere_arguments_ok(slices, stacks)) {
        report_error(ip, kShapeOutOfRange);
        return;
    }
    push_drawable(ip, glut_object().VBOsphere(ip, static_cast<float>(radius), slices, stacks));
}

ZQ_HANDLER(vbopoints_builtin) {
    ListCell* list = list_value(args[0].value);
    // A null list reports 416 and builds nothing.
    if (!list) {
        release_args(argc, args);
        report_error(ip, 416);
        return;
    }
    // The first cell fixes the element type for the whole list, so mixing Real2 and Real3 cells
    // reports 412.
    const int type = list->element_type;
    if (type != Real3typ && type != Real2typ) {
        release_args(argc, args);
        report_error(ip, 412);
        return;
    }
    const int components = type == Real3typ ? 3 : 2;
    std::vector<float> points;
    for (ListCell* c = list; c; c = c->next) {
        if (c->element_type != type) {
            release_args(argc, args);
            report_error(ip, 412);
            return;
        }
        double v[3];
        // Only `components` doubles are copied, so a Real2 cell is never read past its two values.
        std::memcpy(v, cell_element(c), sizeof(double) * components);
        for (int k = 0; k < components; ++k) points.push_back(static_cast<float>(v[k]));
        // The count is checked after each cell, so an oversized list stops early; for example,
        // five Real3 cells give 15 floats and a count of 5.
        if (!points_arguments_ok(static_cast<int64_t>(points.size()) / components, components)) {
            release_args(argc, args);
            report_error(ip, kShapeOutOfRange);
            return;
        }
    }
    const int32_t count = static_cast<int32_t>(points.size() / components);
    Drawable* d = glut_object().VBOpoints(ip, points.data(), count, components);
    // The floats were already copied out of the list, so the list is released once VBOpoints
    // returns and before the push.
    release_args(argc, args);
    push_drawable(ip, d);
}

// ---- programs ----------------------------------------------------------------------------

ZQ_HANDLER(glslprogram_builtin) {
    // The new program's box starts at count 1, and that reference goes to the stack.
    ObjectBox* box = new_object_box(new ShaderProgram);
    push_value(ip, Glslprogramtyp, &box);
}

ZQ_HANDLER(linkshader_builtin) {
    // A failed link reports 426 and releases the program along with the other arguments.
    if (!gl_link(ip, program_arg(args[0]))) {
        release_args(argc, args);
        report_error(ip, 426);
        return;
    }
    return_first(argc, args, ip);
}

// Opens a shader file in binary mode: the name as it stands, else along
// the shader directories; a regular file only.
std::FILE* open_shader(const std::string& name) {
    std::string path = name;
    return fopen_in_search_path("shader", path);
}

ZQ_HANDLER(setshader_file_builtin) {
    const std::string name = string_file_name(string_value(args[1].value));
    std::FILE* f = open_shader(name);
    if (!f) {
        release_args(argc, args);
        // Error 164 carries the file name as the caller wrote it.
        report_error(ip, 164, name.c_str());
        return;
    }
    bool ok = gl_compile_file(ip, program_arg(args[0]), f, read_int(args[2].value));
    // The file is closed before the result is checked, so it is closed on both paths.
    std::fclose(f);
    if (!ok) {
        release_args(argc, args);
        report_error(ip, 411);
        return;
    }
    return_first(argc, args, ip);
}

ZQ_HANDLER(setshader_list_builtin) {
    ListCell* list = list_value(args[1].value);
    // Every element is checked before any file is opened, so a non-String element reports 421 with
    // no files to close.
    for (ListCell* c = list; c; c = c->next) {
        if (c->element_type != Stringtyp) {
            release_args(argc, args);
            report_error(ip, 421);
            return;
        }
    }
    std::vector<std::FILE*> files;
    for (ListCell* c = list; c; c = c->next) {
        const std::string name = string_file_name(string_value(cell_element(c)));
        std::FILE* f = open_shader(name);
        if (!f) {
            // Files already opened for earlier elements are closed before the error is reported.
            for (std::FILE* g : files) std::fclose(g);
            release_args(argc, args);
            report_error(ip, 164, name.c_str());
            return;
        }
        files.push_back(f);
    }
    bool ok = gl_compile_files(ip, program_arg(args[0]), files, read_int(args[2].value));
    // All files are closed after compiling, whether or not the compile succeeded.
    for (std::FILE* g : files) std::fclose(g);
    if (!ok) {
        release_args(argc, args);
        report_error(ip, 411);
        return;
    }
    return_first(argc, args, ip);
}

// Sets one uniform of the program on the GL thread, after the caller's
// earlier requests: `set` gets the location when it is not negative.
template <typename Set>
void set_uniform(Interpreter* ip, ShaderProgram* p, const std::string& name, Set set) {
    // The window is read when the request is made, so the job targets the window that was current
    // at the setuniform call, even if it changes later.
    int32_t window = ip->current_window.load();
    glut_object().run_job(
        ip,
        [window, p, name, set] {
            // Nothing happens for a null program, a program without a positive handle, or a window
            // that cannot be made current.
            if (!p || p->programHandle <= 0 || !make_window_current(window)) return;
            // The glUniform calls act on the program in use, so it is selected first.
            glUseProgram(static_cast<GLuint>(p->programHandle));
            GLint loc = glGetUniformLocation(static_cast<GLuint>(p->programHandle), name.c_str());
            // A location of -1 means the name is not an active uniform in the program; that
            // request is dropped silently.
            if (loc >= 0) set(loc);
        },
        true);
}

// Transform indexes row r, column c as m[4r + c]. GL wants column-major order, so, for example,
// out[1] = m[4], which is row 1, column 0.
void linear_part(float out[9], const Transform& t) {
    // Column-major: m[0][0], m[1][0], m[2][0], m[0][1], ...
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) out[3 * c + r] = static_cast<float>(t.m[4 * r + c]);
}

// Kind follows the registrations below: 0 is Real3, 1 is Real4, 2 is a full 4x4 Transform, 3 is
// its upper 3x3, 4 is Real, 5 is Int and 6 is Bool.
template <int Kind>
void setuniform_impl(int argc, ArgSlot* args, Interpreter* ip) {
    ShaderProgram* p = program_arg(args[0]);
    // Uniform names longer than 75 characters are cut.
    std::string name = text_arg(args[1], 75);
    if constexpr (Kind == 0) {
        Real3 v = load_arg<Real3>(args[2]);
        set_uniform(ip, p, name, [v](GLint l) { glUniform3f(l, float(v.x), float(v.y), float(v.z)); });
    } else if constexpr (Kind == 1) {
        Real4 v = load_arg<Real4>(args[2]);
        set_uniform(ip, p, name, [v](GLint l) { glUniform4f(l, float(v.x), float(v.y), float(v.z), float(v.w)); });
    } else if constexpr (Kind == 2) {
        float m[16];
        transform_to_gl(m, load_arg<Transform>(args[2]));
        // The values go into a vector so that the queued job carries its own copy.
        std::vector<float> mv(m, m + 16);
        set_uniform(ip, p, name, [mv](GLint l) { glUniformMatrix4fv(l, 1, GL_FALSE, mv.data()); });
    } else if constexpr (Kind == 3) {
        float m[9];
        linear_part(m, load_arg<Transform>(args[2]));
        std::vector<float> mv(m, m + 9);
        set_uniform(ip, p, name, [mv](GLint l) { glUniformMatrix3fv(l, 1, GL_FALSE, mv.data()); });
    } else if constexpr (Kind == 4) {
        float v = static_cast<float>(read_real(args[2].value));
        set_uniform(ip, p, name, [v](GLint l) { glUniform1f(l, v); });
    } else if constexpr (Kind == 5) {
        int32_t v = read_int(args[2].value);
        set_uniform(ip, p, name, [v](GLint l) { glUniform1i(l, v); });
    } else {
        // Any nonzero Bool is sent as 1.
        int32_t v = read_int(args[2].value) ? 1 : 0;
        set_uniform(ip, p, name, [v](GLint l) { glUniform1i(l, v); });
    }
    // The program is returned whether or not the uniform turns out to exist.
    return_first(argc, args, ip);
}

template <int Kind>
ZQ_HANDLER(setuniform_builtin) {
    setuniform_impl<Kind>(argc, args, ip);
}

ZQ_HANDLER(getsubroutine_builtin) {
    ShaderProgram* p = program_arg(args[0]);
    std::string name = text_arg(args[1], 75);
    int32_t stage = read_int(args[2].value);
    // The handle and name are copied out first, so the arguments can be released before the GL
    // query; a null program queries handle 0.
    int32_t handle = p ? p->programHandle : 0;
    release_args(argc, args);
    push_int(ip, glut_object().get_subroutine_index(ip, static_cast<uint32_t>(handle), static_cast<uint32_t>(stage),
                                                    name.c_str()));
}

// ---- textures ------------------------------------------------------------------------------

ZQ_HANDLER(texture_file_builtin) {
    const std::string name = string_file_name(string_value(args[0].value));
    // Only the name is kept, so every later path has no argument reference left to return or
    // release.
    release_args(argc, args);
    std::string path = name;
    // An empty name or a file not found along the "prd" path reports 164. On success, path holds
    // the located file.
    if (name.empty() || !find_in_search_path("prd", path)) {
        report_error(ip, 164, name.c_str());
        return;
    }
    // The texture id is taken and returned at once, while the file itself is loaded by the GL
    // thread request.
    int32_t id = take_texture_id();
    glut_object().texture(ip, path.c_str(), id);
    push_int(ip, id);
}

ZQ_HANDLER(cubemap_builtin) {
    const std::string base = string_file_name(string_value(args[0].value));
    const std::string ext = string_file_name(string_value(args[1].value));
    release_args(argc, args);
    // The negx face locates the directory, and the other five faces are expected beside it.
    const std::string tail = "negx." + ext;
    std::string path = base + tail;
    if (!find_in_search_path("prd", path)) {
        report_error(ip, 164, (base + tail).c_str());
        return;
    }
    // Strips "negx.<ext>" from the found path; for example, base "sky_" with ext "png" found as
    // "data/sky_negx.png" gives "data/sky_".
    std::string base_path = path.substr(0, path.size() - tail.size());
    // Every face beside the one found must be a regular file too: the GL
    // thread reads them, and one that is missing, a FIFO or a device is
    // reported here rather than left as a cube with faces missing.
    for (const char* face : {"posx", "posy", "negy", "posz", "negz"}) {
        if (!readable_regular_file(base_path + face + "." + ext)) {
            // The error names the face as the caller would spell it, not the searched path.
            report_error(ip, 164, (base + face + "." + ext).c_str());
            return;
        }
    }
    int32_t id = take_texture_id();
    glut_object().cubemap(ip, base_path.c_str(), ext.c_str(), id);
    push_int(ip, id);
}

// texture (map [, dimensions [, texel type]]): the Map sampled on this
// thread into a data texture, uploaded on the GL thread.
ZQ_HANDLER(texture_map_builtin) {
    MapNode* m = map_node_of(args[0].value);
    // The texel type defaults to Real4.
    const int texel = argc > 2 ? read_int(args[2].value) : Real4typ;
    int components = 0;
    bool integer = false;
    // Int, Int2 and Int3 give 1 to 3 integer components, and Real to Real4 give 1 to 4 real
    // components. Any other type leaves 0 and reports 228.
    if (texel == Inttyp || texel == Int2typ || texel == Int3typ) {
        integer = true;
        components = texel == Inttyp ? 1 : texel == Int2typ ? 2 : 3;
    } else if (texel == Realtyp || texel == Real2typ || texel == Real3typ || texel == Real4typ) {
        components = texel == Realtyp ? 1 : texel == Real2typ ? 2 : texel == Real3typ ? 3 : 4;
    }
    if (!m || components == 0) {
        release_args(argc, args);
        report_error(ip, 228);
        return;
    }
    // A Map of another result type is wrapped in a new Map that applies the first conversion from
    // its type listed for the texel type; with no such conversion, 228 is reported.
    if (m->result_type != texel) {
        ConversionNode* conv = type_record(texel).conversions;
        while (conv && (conv->source != m->result_type || !conv->convert)) conv = conv->next;
        if (!conv) {
            release_args(argc, args);
            report_error(ip, 228);
            return;
        }
        ArgSlot slot{static_cast<int16_t>(Maptyp), args[0].value};
        MapNode* wrapped = make_map(texel, 1, &slot, 0, conv->convert, ip, nullptr, nullptr, 0);
        if (!wrapped) {
            release_args(argc, args);
            return;
        }
        m = wrapped;  // the wrapper took over the argument's reference
    }
    int32_t dims;
    if (argc > 1) {
        dims = read_int(args[1].value);
        if (dims < 1 || dims > 3) {
            // Releases the argument's Map, or the wrapper that holds it.
            release_map_node(m);
            report_error(ip, 420);
            return;
        }
    } else {
        // With no dimension argument, a Map that depends on frame, control or sample becomes 1D, a
        // voxel-dependent one becomes 3D, and anything else becomes 2D.
        dims = (m->dependency_flags & (DEP_FRAME | DEP_CONTROL | DEP_SAMPLE)) ? 1
               : (m->dependency_flags & DEP_VOXEL)                           ? 3
                                                                             : 2;
    }
    int64_t w = 0, h = 0, z = 0;
    if (dims == 1) w = default_1d_bound;
    if (dims == 2) w = default_raster_size.x, h = default_raster_size.y;
    if (dims == 3) w = default_voxel_size.x, h = default_voxel_size.y, z = default_voxel_size.z;
    const int64_t texels = dims == 1 ? w : dims == 2 ? w * h : w * h * z;
    // The cap is 2^26 texels; for example, 512 x 512 x 256 is exactly 2^26 and passes, while one
    // more slice is rejected.
    if (w < 0 || h < 0 || z < 0 || texels > (int64_t{1} << 26)) {
        release_map_node(m);
        report_error(ip, kShapeOutOfRange);
        return;
    }
    // 1D data keeps the texel's component count; 2D and 3D always store four floats per texel.
    const int per_texel = dims == 1 ? components : 4;
    // uint32_t slots hold either raw int32 bits or float bits.
    std::vector<uint32_t> data(static_cast<size_t>(texels > 0 ? texels : 0) * per_texel);
    MapVisitor run{};
    const int mask = dims == 1 ? 0x701 : dims == 2 ? 0x802 : 0x1004;
    visit_map_roots(&m, 1, mask, &run, ip);
    // The texel type's value (at most 4 doubles or 3 int32), read whole.
    unsigned char value[40];
    auto sample = [&](size_t at) {
        std::memset(value, 0, sizeof value);
        // When eval_map_if_needed returns false, the evaluator runs and its result is copied, 4
        // bytes per integer component or 8 per real.
        if (!eval_map_if_needed(m, value, &run, ip)) {
            run_map_evaluator(m, &run, ip);
            std::memcpy(value, m->result_buffer, integer ? 4 * components : 8 * components);
        }
        // Unset components stay 0 and alpha stays 1, so a Real3 texel (r, g, b) is stored as (r,
        // g, b, 1).
        float f[4] = {0, 0, 0, 1};
        for (int c = 0; c < components; ++c) {
            if (integer) {
                int32_t n;
                std::memcpy(&n, value + 4 * c, 4);
                // 1D integer texels keep their raw int32 bits, with no float conversion.
                if (dims == 1) {
                    std::memcpy(&data[at + c], &n, 4);
                    continue;
                }
                f[c] = static_cast<float>(n);
            } else {
                double d;
                std::memcpy(&d, value + 8 * c, 8);
                f[c] = static_cast<float>(d);
            }
        }
        if (dims == 1 && integer) return;
        const int count = dims == 1 ? components : 4;
        std::memcpy(&data[at], f, sizeof(float) * count);
    };
    // The texels' coordinates stay on this thread (see MapDomainScope).
    MapDomainScope texel_domain;
    if (dims == 1) {
        // A pending error stops the fill after the current texel in 1D, after the current row in
        // 2D and after the current slice in 3D.
        for (int64_t j = 0; j < w && !error_pending(ip); ++j) {
            MapDomain.index1 = MapDomain.frame_index = MapDomain.control_index = MapDomain.sample_index =
                static_cast<int32_t>(j);
            // Time runs j / w and never reaches 1; for example, w = 4 gives 0, 0.25, 0.5 and 0.75.
            MapDomain.time = static_cast<double>(j) / static_cast<double>(w);
            sample(static_cast<size_t>(j) * per_texel);
        }
    } else if (dims == 2) {
        for (int64_t k = 0; k < h && !error_pending(ip); ++k)
            for (int64_t j = 0; j < w; ++j) {
                MapDomain.pixel = Int2{static_cast<int32_t>(j), static_cast<int32_t>(k)};
                MapDomain.position2.x = static_cast<double>(j) / static_cast<double>(w);
                MapDomain.position2.y = static_cast<double>(k) / static_cast<double>(h);
                // Texels are stored row by row, four floats each.
                sample(static_cast<size_t>(k * w + j) * 4);
            }
    } else {
        for (int64_t l = 0; l < z && !error_pending(ip); ++l)
            for (int64_t k = 0; k < h; ++k)
                for (int64_t j = 0; j < w; ++j) {
                    MapDomain.voxel = Int3{static_cast<int32_t>(j), static_cast<int32_t>(k), static_cast<int32_t>(l)};
                    MapDomain.position3.x = static_cast<double>(j) / static_cast<double>(w);
                    MapDomain.position3.y = static_cast<double>(k) / static_cast<double>(h);
                    MapDomain.position3.z = static_cast<double>(l) / static_cast<double>(z);
                    // Slices follow one another, each stored row by row.
                    sample(static_cast<size_t>((l * h + k) * w + j) * 4);
                }
    }
    // Drops the one reference held, either the argument's or the wrapper's, on every path past
    // this point.
    release_map_node(m);
    // On error, no texture id is taken and nothing is pushed.
    if (error_pending(ip)) return;
    // Kind 0 marks 1D integer data; everything else is float.
    const int32_t kind = (dims == 1 && integer) ? 0 : 1;
    const int32_t id = take_texture_id();
    glut_object().load_data_texture(ip, dims, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                    static_cast<uint32_t>(z), kind, id, std::move(data), per_texel);
    push_int(ip, id);
}

unsigned char colour_byte(double v) {
    // Scales to 0..255 by flooring v * 256 and clamping: 0.5 gives 128, 1.0 gives 256 clamped to
    // 255, and NaN fails b > 0 and gives 0.
    double b = std::floor(v * 256.0);
    return static_cast<unsigned char>(!(b > 0) ? 0 : b > 255 ? 255 : b);
}

ZQ_HANDLER(texture_colour_builtin) {
    Real4 c = load_arg<Real4>(args[0]);
    int32_t w = argc > 1 ? read_int(args[1].value) : 1;
    // The height defaults to the width, so texture(c, 8) is 8 x 8, and texture(c) alone is 1 x 1.
    int32_t h = argc > 2 ? read_int(args[2].value) : w;
    release_args(argc, args);
    // Sizes below 1 or above 2^28 texels report 428.
    if (w < 1 || h < 1 || static_cast<int64_t>(w) * h > (int64_t{1} << 28)) {
        report_error(ip, kShapeOutOfRange);
        return;
    }
    unsigned char rgba[4] = {colour_byte(c.x), colour_byte(c.y), colour_byte(c.z), colour_byte(c.w)};
    int32_t id = take_texture_id();
    gl_load_color_texture(ip, w, h, id, rgba);
    push_int(ip, id);
}

ZQ_HANDLER(bindtexture_builtin) {
    int32_t id = read_int(args[0].value);
    int32_t unit = argc > 1 ? read_int(args[1].value) : 0;
    release_args(argc, args);
    // The id is passed on unchecked, and the unit defaults to 0.
    glut_object().bind_texture(ip, id, unit);
    push_int(ip, id);
}

ZQ_HANDLER(texturesize_builtin) {
    Int2 size{0, 0};
    // Read after the caller's earlier texture requests are done.
    glut_object().run_job(
        ip,
        [&size] {
            TextureManager* t = TextureManager::instance();
            // The job writes the local size through its reference capture, and the push below
            // reads it.
            size = Int2{t->lastWidth.load(), t->lastHeight.load()};
        },
        true);
    push_value(ip, Int2typ, &size);
}

ZQ_HANDLER(texparameters_builtin) {
    // The target defaults to GL_TEXTURE_2D.
    int32_t target = argc > 1 ? read_int(args[1].value) : GL_TEXTURE_2D;
    bool malformed = false;
    std::vector<TexParameter> params = read_tex_parameters(list_value(args[0].value), malformed);
    // Whatever read_tex_parameters returned is sent before a malformed list is reported as 417.
    gl_tex_parameters(ip, target, params);
    if (malformed) {
        release_args(argc, args);
        report_error(ip, 417);
        return;
    }
    return_first(argc, args, ip);
}

ZQ_HANDLER(glperspective_builtin) {
    Transform t = gl_perspective(read_real(args[0].value), read_real(args[1].value), read_real(args[2].value),
                                 read_real(args[3].value));
    push_value(ip, Transformtyp, &t);
}

void def(const char* name, int result, int min_args, int max_args, const ParamTypes& params, BuiltinFn handler) {
    define_function(name, result, min_args, max_args, params, handler, nullptr, TAG_NO_LIFT);
}

}  // namespace

Transform gl_perspective(double fovy, double aspect, double near, double far) {
    // fovy is in degrees, and 0.017453292 converts it to radians; t is the tangent of half the
    // field of view.
    const float t = std::tan(static_cast<float>(fovy) * 0.5f * 0.017453292f);
    const float n = static_cast<float>(near), f = static_cast<float>(far), a = static_cast<float>(aspect);
    Transform m{};
    // Row-major like Transform (m[4r + c]); for example, fovy 90, aspect 1, near 1 and far 3 give
    // m[0] = m[5] = 1, m[10] = -2 and m[11] = -3.
    m.m[0] = 1.0f / (t * a);
    m.m[5] = 1.0f / t;
    m.m[10] = -(f + n) / (f - n);
    m.m[11] = -2.0f * f * n / (f - n);
    m.m[14] = -1.0f;
    // Every entry not set above stays zero from m{}, and affine = 0 marks the projection as not
    // affine.
    m.affine = 0;
    return m;
}

void register_gl_shape_functions() {
    def("vbotorus", Drawabletyp, 4, 4, {Realtyp, Realtyp, Inttyp, Inttyp}, vbotorus_builtin);
    def("vboplane", Drawabletyp, 4, 4, {Realtyp, Realtyp, Inttyp, Inttyp}, vboplane_builtin);
    def("vbocube", Drawabletyp, 0, 0, {}, vbocube_builtin);
    def("vboskybox", Drawabletyp, 0, 0, {}, vboskybox_builtin);
    def("vbosphere", Drawabletyp, 3, 3, {Realtyp, Inttyp, Inttyp}, vbosphere_builtin);
}

void register_gl_quad_function() { def("vboquad", Drawabletyp, 0, 0, {}, vboquad_builtin); }

void register_gl_points_function() { def("vbopoints", Drawabletyp, 1, 1, {Listtyp}, vbopoints_builtin); }

void register_gl_program_texture_functions() {
    const int P = Glslprogramtyp;
    def("glslprogram", P, 0, 0, {}, glslprogram_builtin);
    def("linkshader", P, 1, 1, {P}, linkshader_builtin);
    def("setshader", P, 3, 3, {P, Stringtyp, Inttyp}, setshader_file_builtin);
    // The setuniform overloads differ only in the third parameter's type, which picks the Kind the
    // handler is instantiated with.
    def("setuniform", P, 3, 3, {P, Stringtyp, Real3typ}, setuniform_builtin<0>);
    def("setuniform", P, 3, 3, {P, Stringtyp, Real4typ}, setuniform_builtin<1>);
    def("setuniform", P, 3, 3, {P, Stringtyp, Transformtyp}, setuniform_builtin<2>);
    def("setuniform3", P, 3, 3, {P, Stringtyp, Transformtyp}, setuniform_builtin<3>);
    def("setuniform", P, 3, 3, {P, Stringtyp, Realtyp}, setuniform_builtin<4>);
    def("setuniform", P, 3, 3, {P, Stringtyp, Inttyp}, setuniform_builtin<5>);
    def("setuniform", P, 3, 3, {P, Stringtyp, Booltyp}, setuniform_builtin<6>);
    def("getsubroutine", Inttyp, 3, 3, {P, Stringtyp, Inttyp}, getsubroutine_builtin);
    def("setshader", P, 3, 3, {P, Listtyp, Inttyp}, setshader_list_builtin);
    // The three texture overloads are chosen by the first parameter: a file name, a Map, or a
    // Real4 colour.
    def("texture", Inttyp, 1, 1, {Stringtyp}, texture_file_builtin);
    def("cubemap", Inttyp, 2, 2, {Stringtyp, Stringtyp}, cubemap_builtin);
    def("texture", Inttyp, 1, 3, {Maptyp, Inttyp, Inttyp}, texture_map_builtin);
    def("texture", Inttyp, 1, 3, {Real4typ, Inttyp, Inttyp}, texture_colour_builtin);
    def("bindtexture", Inttyp, 1, 2, {Inttyp, Inttyp}, bindtexture_builtin);
    def("texturesize", Int2typ, 0, 0, {}, texturesize_builtin);
    def("glperspective", Transformtyp, 4, 4, {Realtyp, Realtyp, Realtyp, Realtyp}, glperspective_builtin);
}

void register_gl_texparameters_function() {
    def("texparameters", Listtyp, 1, 2, {Listtyp, Inttyp}, texparameters_builtin);
}
