// The GL module's built-ins for windows, views, frame buffers, event and
// display control, the mirror functions, and its Int constants.
//
// Every handler owns one reference to each handle argument: it passes on
// the one it returns, keeps the ones it stores, and releases the others,
// on the error paths too. GL and freeglut work runs on the GL thread, at
// once when the caller is the GL interpreter, else by a request.
#include <GL/glew.h>
#include <GL/freeglut.h>

#include <cstring>
#include <vector>

#include "core/base_types.h"
#include "core/handler_io.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/registrations.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "gl/cell_mesh_builtins.h"
#include "gl/display_list.h"
#include "gl/drawing_builtins.h"
#include "gl/gl_builtins.h"
#include "gl/glthread.h"
#include "gl/mesh_builtins.h"
#include "gl/picking.h"
#include "gl/ray_window.h"
#include "gl/windows.h"
#include "numeric/numeric_values.h"

namespace {

// Error codes passed to report_error; the other codes in this file are written as literals.
constexpr int kNoGlWindow = 427;
constexpr int kArgumentOutOfRange = 428;

// freeglut ends the process on a cursor outside its set, and X on a window
// side of 0 or beyond its 16-bit fields: such values never reach them.
bool glut_cursor_valid(int32_t c) {
    // Two separate ranges are accepted, so values that fall between them are refused as well as
    // those outside both.
    return (c >= GLUT_CURSOR_RIGHT_ARROW && c <= GLUT_CURSOR_BOTTOM_LEFT_CORNER) ||
           (c >= GLUT_CURSOR_INHERIT && c <= GLUT_CURSOR_FULL_CROSSHAIR);
}
// 1 and 32767 pass; 0 and 40000 do not.
bool window_side_valid(int32_t n) { return n >= 1 && n <= 32767; }

void release_args(int argc, ArgSlot* args, int from = 0) {
    // from lets a handler keep the first argument, as return_first does with from = 1.
    for (int j = from; j < argc; ++j) release_value(args[j].type, args[j].value);
}

Window* window_arg(const ArgSlot& a) { return static_cast<Window*>(value_pointer(a.value)); }
FrameBuffer* framebuffer_arg(const ArgSlot& a) { return static_cast<FrameBuffer*>(value_pointer(a.value)); }

// Sets the current window of the caller and of the GL interpreter.
void set_both_current(Interpreter* ip, int32_t id) {
    ip->current_window.store(id);
    // When no GL interpreter exists yet, the load gives null and only the caller's window changes.
    if (Interpreter* gl = glut_object().gl_interpreter.load(std::memory_order_acquire)) gl->current_window.store(id);
}

void push_int(Interpreter* ip, int32_t n) { push_value(ip, Inttyp, &n); }

// Returns the first argument (its reference goes with the result) and
// releases the others.
void return_first(int argc, ArgSlot* args, Interpreter* ip) {
    release_args(argc, args, 1);
    push_value(ip, args[0].type, args[0].value);
}

// ---- windows and their events ----------------------------------------------------------

ZQ_HANDLER(window_builtin) {
    // Room for the title plus its terminating zero. string_to_buffer gets a limit of 75, one less
    // than the buffer, and the String is released once it has been copied.
    char title[76];
    if (argc > 0) {
        string_to_buffer(title, string_value(args[0].value), 75);
        release_args(argc, args);
    } else {
        std::strcpy(title, "ZQGL window");
    }
    // The Window is allocated before the GL window exists and is deleted again on a negative id,
    // so a failed call registers nothing.
    Window* w = new Window;
    int32_t id = glut_object().new_window(ip, title);
    if (id < 0) {
        delete w;
        report_error(ip, kNoGlWindow);
        return;
    }
    w->glut_id = id;
    // Only once a valid id exists is the window entered under it and made current for both
    // interpreters.
    enter_window(id, w);
    set_both_current(ip, id);
    push_value(ip, Windowtyp, &w);
}

ZQ_HANDLER(setwindow_builtin) {
    set_both_current(ip, window_arg(args[0])->glut_id);
    return_first(argc, args, ip);
}

ZQ_HANDLER(display_builtin) {
    int32_t id = window_arg(args[0])->glut_id;
    set_both_current(ip, id);
    // The window is made current before the redraw is requested, so this interpreter's later
    // drawing calls target it too.
    glut_object().display(ip, id);
    return_first(argc, args, ip);
}

ZQ_HANDLER(postredisplay_builtin) {
    // Without an argument the caller's current window is used. The id is read before the arguments
    // are released.
    int32_t id = argc > 0 ? window_arg(args[0])->glut_id : ip->current_window.load();
    release_args(argc, args);
    glut_object().display(ip, id);
    // The result is the id that was redrawn, not the window.
    push_int(ip, id);
}

ZQ_HANDLER(setobj_builtin) {
    Window* w = window_arg(args[0]);
    {
        ViewWriter writer(*w);
        // The old list is retired through the writer before the field is overwritten; otherwise
        // its reference would be lost.
        writer.retire_list(w->display_list);
        w->display_list = list_value(args[1].value);  // the argument's reference
        // Records the interpreter that set the list.
        w->owner = ip;
    }
    // The redraw is requested only after the writer's block has ended.
    glut_object().display(ip, w->glut_id);
    // Neither argument is released: the window's reference goes with the result and the list's
    // reference stays in display_list.
    push_value(ip, Windowtyp, args[0].value);
}

ZQ_HANDLER(getobj_builtin) {
    Window* w = window_arg(args[0]);
    ListCell* list;
    {
        ViewWriter writer(*w);
        list = w->display_list;
        // This extra reference belongs to the returned List, because the window keeps its own.
        retain_cell(list);
    }
    release_args(argc, args);
    push_value(ip, Listtyp, &list);
}

ZQ_HANDLER(setpick_builtin) {
    Window* w = window_arg(args[0]);
    {
        ViewWriter writer(*w);
        writer.retire_list(w->pick_list);
        w->pick_list = list_value(args[1].value);  // the argument's reference
    }
    // No redraw follows here, unlike setobj; the references are kept the same way as in setobj.
    push_value(ip, Windowtyp, args[0].value);
}

ZQ_HANDLER(pick_builtin) {
    Window* w = window_arg(args[0]);
    Int2 p = load_arg<Int2>(args[1]);
    // A kPickNoWindow result is reported as kNoGlWindow; any other id is returned as an Int.
    int32_t id = window_pick(w, p.x, p.y, ip);
    release_args(argc, args);
    if (id == kPickNoWindow) {
        report_error(ip, kNoGlWindow);
        return;
    }
    push_int(ip, id);
}

ZQ_HANDLER(setraywindow_builtin) {
    set_ray_window(window_arg(args[0]), ip);
    glut_object().display(ip, window_arg(args[0])->glut_id);
    return_first(argc, args, ip);
}

template <int Slot>
ZQ_HANDLER(set_callback_builtin) {
    Window* w = window_arg(args[0]);
    // The name is cut to fit the 32-byte buffer, and all 32 bytes are copied into the slot chosen
    // by the template argument, so each callback name slot must hold at least 32 bytes.
    char name[32];
    string_to_buffer(name, string_value(args[1].value), 31);
    {
        ViewWriter writer(*w);
        std::memcpy(w->callback_names[Slot], name, sizeof name);
    }
    return_first(argc, args, ip);
}

ZQ_HANDLER(sizeof_window_builtin) {
    // The id is taken before the arguments are released.
    int32_t id = window_arg(args[0])->glut_id;
    release_args(argc, args);
    Int2 size{0, 0};
    bool found = false;
    // The job fills size and found through references, and they are read only after run_job
    // returns. found stays false when the window cannot be made current, and that is reported as
    // an error instead of a 0 by 0 size.
    glut_object().run_job(
        ip,
        [&] {
            if (!make_window_current(id)) return;
            size = Int2{glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT)};
            found = true;
        },
        true);
    if (!found) {
        report_error(ip, kNoGlWindow);
        return;
    }
    push_value(ip, Int2typ, &size);
}

ZQ_HANDLER(position_builtin) {
    Int2 p = load_arg<Int2>(args[1]);
    request_position(ip, window_arg(args[0])->glut_id, p.x, p.y);
    return_first(argc, args, ip);
}

ZQ_HANDLER(resize_builtin) {
    Int2 s = load_arg<Int2>(args[1]);
    // Both sides are checked before any request is made, so 640 by 0 is refused with
    // kArgumentOutOfRange and nothing changes.
    if (!window_side_valid(s.x) || !window_side_valid(s.y)) {
        release_args(argc, args);
        report_error(ip, kArgumentOutOfRange);
        return;
    }
    request_resize(ip, window_arg(args[0])->glut_id, s.x, s.y);
    return_first(argc, args, ip);
}

ZQ_HANDLER(aspect_builtin) { return_first(argc, args, ip); }

ZQ_HANDLER(cursor_builtin) {
    int32_t id = window_arg(args[0])->glut_id;
    int32_t cursor = read_int(args[1].value);
    if (!glut_cursor_valid(cursor)) {
        release_args(argc, args);
        report_error(ip, kArgumentOutOfRange);
        return;
    }
    // The job captures id and cursor by value, so it does not depend on this handler's locals.
    glut_object().run_job(
        ip,
        [id, cursor] {
            if (make_window_current(id)) glutSetCursor(cursor);
        },
        false);
    return_first(argc, args, ip);
}

// ---- views ------------------------------------------------------------------------------------

ZQ_HANDLER(settrf_transform_builtin) {
    View* v = view_of(args[0].type, args[0].value);
    Transform t = load_arg<Transform>(args[1]);
    {
        ViewWriter writer(*v);
        // A Map camera is retired before it is dropped, while a fixed Transform needs no release.
        // camera_kind 0 marks the fixed transform, and the flag set by setprojection is cleared.
        if (v->camera_kind == Maptyp) writer.retire_map(v->camera_map);
        v->camera_map = nullptr;
        v->camera_kind = 0;
        v->camera = t;
        v->user_projection = 0;
    }
    return_first(argc, args, ip);
}

ZQ_HANDLER(settrf_map_builtin) {
    View* v = view_of(args[0].type, args[0].value);
    MapNode* m = map_node_of(args[1].value);
    // The Map must compute a Transform. A null Map or any other result type is refused before the
    // view is touched.
    if (!m || map_result_type(m) != Transformtyp) {
        release_args(argc, args);
        report_error(ip, 228);
        return;
    }
    {
        ViewWriter writer(*v);
        if (v->camera_kind == Maptyp) writer.retire_map(v->camera_map);
        v->camera_map = m;  // the argument's reference
        v->camera_kind = Maptyp;
        v->user_projection = 0;
    }
    // The Map argument is not released, because its reference now belongs to camera_map.
    push_value(ip, args[0].type, args[0].value);
}

ZQ_HANDLER(setzoom_real_builtin) {
    View* v = view_of(args[0].type, args[0].value);
    double z = read_real(args[1].value);
    {
        ViewWriter writer(*v);
        if (v->zoom_kind == Maptyp) writer.retire_map(v->zoom_map);
        v->zoom_map = nullptr;
        v->zoom_kind = 0;
        v->zoom = z;
    }
    return_first(argc, args, ip);
}

ZQ_HANDLER(setzoom_map_builtin) {
    View* v = view_of(args[0].type, args[0].value);
    MapNode* m = map_node_of(args[1].value);
    if (!m || map_result_type(m) != Realtyp) {
        release_args(argc, args);
        report_error(ip, 228);
        return;
    }
    {
        ViewWriter writer(*v);
        if (v->zoom_kind == Maptyp) writer.retire_map(v->zoom_map);
        // Unlike the camera setters, a zoom Map leaves user_projection as it was.
        v->zoom_map = m;
        v->zoom_kind = Maptyp;
    }
    push_value(ip, args[0].type, args[0].value);
}

ZQ_HANDLER(setortho_builtin) {
    View* v = view_of(args[0].type, args[0].value);
    {
        ViewWriter writer(*v);
        v->ortho = read_bool(args[1].value) ? 1 : 0;
    }
    return_first(argc, args, ip);
}

ZQ_HANDLER(setprojection_builtin) {
    View* v = view_of(args[0].type, args[0].value);
    {
        ViewWriter writer(*v);
        v->user_projection = 1;
        // Only i = 0, 5, 10 and 15 satisfy i % 5 == 0, which are the diagonal of a 4 by 4 matrix
        // in 16 floats, so the stored projection is the identity.
        for (int i = 0; i < 16; ++i) v->projection[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    return_first(argc, args, ip);
}

void near_far(int argc, ArgSlot* args, Interpreter* ip, bool given, double n, double f) {
    View* v = view_of(args[0].type, args[0].value);
    Real2 r{};
    {
        ViewWriter writer(*v);
        // The pair is kept only when both values are positive and near < far. (0.1, 100) is
        // stored, while (5, 1) or (0, 10) leave the view unchanged, and the current pair is
        // returned in every case.
        if (given && n > 0 && f > 0 && n < f) {
            v->near = n;
            v->far = f;
        }
        r.x = v->near;
        r.y = v->far;
    }
    // Every argument is released, the view included, because the result is a new Real2.
    release_args(argc, args);
    push_value(ip, Real2typ, &r);
}

ZQ_HANDLER(glnearfar_reals_builtin) {
    near_far(argc, args, ip, true, read_real(args[1].value), read_real(args[2].value));
}

ZQ_HANDLER(glnearfar_real2_builtin) {
    // With only the view given, the current pair is read and nothing is changed.
    Real2 nf = argc > 1 ? load_arg<Real2>(args[1]) : Real2{};
    near_far(argc, args, ip, argc > 1, nf.x, nf.y);
}

ZQ_HANDLER(gldepthtest_builtin) {
    View* v = view_of(args[0].type, args[0].value);
    {
        ViewWriter writer(*v);
        v->depth_test = read_bool(args[1].value) ? 1 : 0;
    }
    return_first(argc, args, ip);
}

ZQ_HANDLER(glmultisample_builtin) {
    View* v = view_of(args[0].type, args[0].value);
    {
        ViewWriter writer(*v);
        v->multisample = read_bool(args[1].value) ? 1 : 0;
    }
    return_first(argc, args, ip);
}

ZQ_HANDLER(glclearcolor_builtin) {
    View* v = view_of(args[0].type, args[0].value);
    Real4 c = load_arg<Real4>(args[1]);
    {
        ViewWriter writer(*v);
        v->clear_color = c;
    }
    return_first(argc, args, ip);
}

// setmode (view, code, ...): face culling and polygon offset of a view.
ZQ_HANDLER(setmode_builtin) {
    // setmode is registered without parameter types, so the handler checks the view and the code
    // type itself.
    View* v = argc > 0 ? view_of(args[0].type, args[0].value) : nullptr;
    int code = 0;
    if (!v || args[1].type != Inttyp) {
        release_args(argc, args);
        report_error(ip, 149);
        return;
    }
    code = read_int(args[1].value);
    // A code that is neither GL_CULL_FACE nor GL_POLYGON_OFFSET_FILL changes nothing and still
    // returns the view.
    if (code == GL_CULL_FACE) {
        if (argc < 3 || args[2].type != Inttyp) {
            release_args(argc, args);
            report_error(ip, 149);
            return;
        }
        int32_t m = read_int(args[2].value);
        // The writer lives until the end of this branch and covers both fields.
        ViewWriter writer(*v);
        v->cull_face = m != 0 ? 1 : 0;
        // A mode of 0 turns culling off but keeps the earlier cull_mode; any other value, such as
        // GLBACK, is stored as the mode.
        if (m != 0) v->cull_mode = static_cast<uint32_t>(m);
    } else if (code == GL_POLYGON_OFFSET_FILL) {
        // Exactly four arguments are needed: the view, the code, the factor and the units.
        if (argc != 4) {
            release_args(argc, args);
            report_error(ip, 148);
            return;
        }
        if (args[2].type != Realtyp || args[3].type != Realtyp) {
            release_args(argc, args);
            report_error(ip, 149);
            return;
        }
        float factor = static_cast<float>(read_real(args[2].value));
        ViewWriter writer(*v);
        // A factor of 0 or less switches the offset off and leaves the stored factor and units as
        // they were. The units are read only when the offset is switched on.
        if (factor > 0) {
            v->polygon_offset = 1;
            v->offset_factor = factor;
            v->offset_units = static_cast<float>(read_real(args[3].value));
        } else {
            v->polygon_offset = 0;
        }
    }
    return_first(argc, args, ip);
}

// ---- frame buffers ----------------------------------------------------------------------------

ZQ_HANDLER(framebuffer_builtin) {
    FrameBuffer* fb = glut_object().new_framebuffer(ip, read_int(args[0].value), read_int(args[1].value));
    // A null frame buffer is reported as kNoGlWindow, and owner is set only after a successful
    // creation.
    if (!fb) {
        report_error(ip, kNoGlWindow);
        return;
    }
    fb->owner = ip;
    push_value(ip, FrameBuffertyp, &fb);
}

ZQ_HANDLER(attachdepthbuffer_builtin) {
    request_attach_buffer(ip, framebuffer_arg(args[0]), GL_DEPTH_ATTACHMENT);
    return_first(argc, args, ip);
}

// The parameter List is read here: the elements before a malformed one go
// with the request, the texture is attached all the same, and the error is
// raised on this interpreter.
ZQ_HANDLER(attachcolortexture_builtin) {
    FrameBuffer* fb = framebuffer_arg(args[0]);
    bool malformed = false;
    std::vector<TexParameter> params = read_tex_parameters(list_value(args[3].value), malformed);
    // The optional formats default to GL_RGBA, so with argc 5 only the internal format comes from
    // the script.
    int32_t internal_format = argc > 4 ? read_int(args[4].value) : GL_RGBA;
    int32_t format = argc > 5 ? read_int(args[5].value) : GL_RGBA;
    glut_object().attach_color_texture(ip, fb, read_int(args[1].value), read_int(args[2].value), params,
                                       internal_format, format);
    // The error is raised only after the attach call, and in that case the frame buffer is
    // released instead of returned.
    if (malformed) {
        release_args(argc, args);
        report_error(ip, 417);
        return;
    }
    return_first(argc, args, ip);
}

ZQ_HANDLER(attachdepthtexture_builtin) {
    FrameBuffer* fb = framebuffer_arg(args[0]);
    bool malformed = false;
    std::vector<TexParameter> params = read_tex_parameters(list_value(args[2].value), malformed);
    // Same order as attachcolortexture: attach first, then report a malformed list.
    glut_object().attach_depth_texture(ip, fb, read_int(args[1].value), params);
    if (malformed) {
        release_args(argc, args);
        report_error(ip, 417);
        return;
    }
    return_first(argc, args, ip);
}

ZQ_HANDLER(gldrawbuffers_builtin) {
    FrameBuffer* fb = framebuffer_arg(args[0]);
    ListCell* list = list_value(args[1].value);
    // At most 8 buffers are allowed. The length and every element type are checked before any GL
    // work, so a rejected list leaves the frame buffer untouched.
    if (list_length(list) > 8) {
        release_args(argc, args);
        report_error(ip, 418);
        return;
    }
    std::vector<GLenum> buffers;
    for (ListCell* c = list; c; c = c->next) {
        if (c->element_type != Inttyp) {
            release_args(argc, args);
            report_error(ip, 419);
            return;
        }
        buffers.push_back(static_cast<GLenum>(read_int(cell_element(c))));
    }
    // The window and the FBO are copied out and buffers is captured by value, so the job holds
    // nothing that belongs to this handler or its arguments.
    int32_t window = fb->window;
    uint32_t fbo = fb->fbo;
    glut_object().run_job(
        ip,
        [window, fbo, buffers] {
            if (!make_window_current(window)) return;
            // The frame buffer is bound only around glDrawBuffers, and binding 0 is restored
            // afterwards.
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        },
        false);
    return_first(argc, args, ip);
}

// ---- control ----------------------------------------------------------------------------------

ZQ_HANDLER(newdispmode_builtin) {
    // With no argument the flag is only read; the result is always the stored value.
    if (argc > 0) newdispmode.store(read_bool(args[0].value) != 0);
    unsigned char b = newdispmode.load() ? 1 : 0;
    push_value(ip, Booltyp, &b);
}

ZQ_HANDLER(glutlooping_builtin) {
    unsigned char b = read_bool(args[0].value) ? 1 : 0;
    glut_object().looping.store(b != 0);
    // wake is called after looping has been stored.
    glut_object().wake();
    push_value(ip, Booltyp, &b);
}

// The String is returned as it came, together with its reference.
ZQ_HANDLER(progcall_builtin) { push_value(ip, args[0].type, args[0].value); }

// ---- mirrors ----------------------------------------------------------------------------------

template <int Axis>
ZQ_HANDLER(mirror_quat_builtin) {
    Quat r = mirror_quat(load_arg<Quat>(args[0]), Axis);
    push_value(ip, Quattyp, &r);
}

template <int Axis>
ZQ_HANDLER(mirror_transform_builtin) {
    Transform t = load_arg<Transform>(args[0]);
    Transform r = mirror_transform(t, Axis);
    push_value(ip, Transformtyp, &r);
}

// ---- constants -----------------------------------------------------------------------------------

struct NamedInt {
    const char* name;
    int32_t value;
};

const NamedInt kConstants[] = {
    // special keys
    {"KEYF1", 1}, {"KEYF2", 2}, {"KEYF3", 3}, {"KEYF4", 4}, {"KEYF5", 5}, {"KEYF6", 6}, {"KEYF7", 7},
    {"KEYF8", 8}, {"KEYF9", 9}, {"KEYF10", 10}, {"KEYF11", 11}, {"KEYF12", 12}, {"KEYLEFT", 100},
    {"KEYRIGHT", 102}, {"KEYUP", 101}, {"KEYDOWN", 103}, {"KEYPAGEUP", 104}, {"KEYPAGEDOWN", 105},
    {"KEYHOME", 106}, {"KEYEND", 107}, {"KEYINSERT", 108},
    // cursors
    {"CURSORLEFTARROW", 1}, {"CURSORNWSE", 16}, {"CURSORNESW", 17}, {"CURSORCROSSHAIR", 9},
    {"CURSORCYCLE", 5}, {"CURSORUPDOWN", 10}, {"CURSORLEFTRIGHT", 11}, {"CURSORFOURARROW", 6},
    {"CURSORUPARROW", 12},
    // shader stages
    {"VERTEX", 35633}, {"FRAGMENT", 35632}, {"GEOMETRY", 36313}, {"TESSCONTROL", 36488},
    {"TESSEVALUATION", 36487},
    // display-list state codes
    {"RENDERTOWINDOW", 0}, {"LINEWIDTH", 1}, {"POINTSIZE", 2}, {"PATCHPARAMETERI", 3},
    // primitive modes
    {"GLPOINTS", 0}, {"GLLINES", 1}, {"GLTRIANGLES", 4}, {"GLPATCHES", 14}, {"GLQUADS", 7},
    // texture targets
    {"GLTEXTURE1D", 3552}, {"GLTEXTURE2D", 3553}, {"GLTEXTURE3D", 32879}, {"GLTEXTURECUBEMAP", 34067},
    // texture parameter names
    {"GLTEXTUREBASELEVEL", 33084}, {"GLTEXTUREBORDERCOLOR", 4100}, {"GLTEXTURECOMPAREMODE", 34892},
    {"GLTEXTURECOMPAREFUNC", 34893}, {"GLTEXTURELODBIAS", 34049}, {"GLTEXTUREMAGFILTER", 10240},
    {"GLTEXTUREMAXLEVEL", 33085}, {"GLTEXTUREMAXLOD", 33083}, {"GLTEXTUREMINFILTER", 10241},
    {"GLTEXTUREMINLOD", 33082}, {"GLTEXTUREWRAPS", 10242}, {"GLTEXTUREWRAPT", 10243},
    {"GLTEXTUREWRAPR", 32882},
    // view modes
    {"GLPOLYGONOFFSETFILL", 32823}, {"GLCULLFACE", 2884}, {"GLFRONT", 1028}, {"GLBACK", 1029},
    {"GLFRONT_AND_BACK", 1032},
    // formats and buffers
    {"GLNONE", 0}, {"GLRGB", 6407}, {"GLRGBA", 6408}, {"GLRGB32F", 34837}, {"GLCOLORATTACHMENT", 36064},
    {"GLLEFT", 1030}, {"GLRIGHT", 1031},
    // comparison
    {"GLCOMPAREREFTOTEXTURE", 34894}, {"GLLEQUAL", 515}, {"GLGEQUAL", 518}, {"GLLESS", 513},
    {"GLGREATER", 516}, {"GLEQUAL", 514}, {"GLNOTEQUAL", 517}, {"GLALWAYS", 519}, {"GLNEVER", 512},
    // filters and wrapping
    {"GLNEAREST", 9728}, {"GLLINEAR", 9729}, {"GLNEARESTMIPMAPNEAREST", 9984},
    {"GLNEARESTMIPMAPLINEAR", 9986}, {"GLLINEARMIPMAPNEAREST", 9985}, {"GLLINEARMIPMAPLINEAR", 9987},
    {"GLREPEAT", 10497}, {"GLMIRROREDREPEAT", 33648}, {"GLCLAMPTOEDGE", 33071}, {"GLCLAMPTOBORDER", 33069},
    // modifier keys
    {"GLUTACTIVESHIFT", 1}, {"GLUTACTIVECTRL", 2}, {"GLUTACTIVEALT", 4},
};
// The table's entry count is fixed at 95 at compile time, so adding or removing a constant without
// updating this check fails to build.
static_assert(sizeof kConstants / sizeof kConstants[0] == 95);

// Every built-in of the module is registered without lifting over Maps.
void def(const char* name, int result, int min_args, int max_args, const ParamTypes& params, BuiltinFn handler) {
    define_function(name, result, min_args, max_args, params, handler, nullptr, TAG_NO_LIFT);
}

// The view setters of one view type, in their registration order.
void register_view_setters(int view) {
    // settrf and setzoom are each registered twice, first for Transform and Real and then for Map,
    // with setortho in between; each row's position is part of the fixed order.
    def("settrf", view, 2, 2, {view, Transformtyp}, settrf_transform_builtin);
    def("setzoom", view, 2, 2, {view, Realtyp}, setzoom_real_builtin);
    def("setortho", view, 2, 2, {view, Booltyp}, setortho_builtin);
    def("settrf", view, 2, 2, {view, Maptyp}, settrf_map_builtin);
    def("setzoom", view, 2, 2, {view, Maptyp}, setzoom_map_builtin);
    def("setprojection", view, 1, 1, {view}, setprojection_builtin);
}

void register_view_state(int view) {
    def("gldepthtest", view, 2, 2, {view, Booltyp}, gldepthtest_builtin);
    def("glmultisample", view, 2, 2, {view, Booltyp}, glmultisample_builtin);
    def("glclearcolor", view, 2, 2, {view, Real4typ}, glclearcolor_builtin);
}

}  // namespace

Quat mirror_quat(const Quat& q, int axis) {
    Quat r = q;
    // Axis 0 negates y and z, and axis 1 negates x and z. Any other axis swaps w with x and y with
    // z, negating the new y and z: for w 1, x 0, y 0, z 0 it gives w 0, x 1, y 0, z 0.
    if (axis == 0) {
        r.y = -q.y;
        r.z = -q.z;
    } else if (axis == 1) {
        r.x = -q.x;
        r.z = -q.z;
    } else {
        r.w = q.x;
        r.x = q.w;
        r.y = -q.z;
        r.z = -q.y;
    }
    return r;
}

Transform mirror_transform(const Transform& t, int axis) {
    // Each row lists the four elements of m negated for one axis, so axis 0 flips m[1], m[2], m[4]
    // and m[8]. axis indexes this table, so only 0, 1 and 2 are valid, and the template handlers
    // pass exactly those.
    static const int kFlips[3][4] = {{1, 2, 4, 8}, {1, 4, 6, 9}, {1, 5, 8, 10}};
    Transform r = t;
    for (int i : kFlips[axis]) r.m[i] = -t.m[i];
    return r;
}

void register_gl_window_functions() {
    def("window", Windowtyp, 0, 1, {Stringtyp}, window_builtin);
    // The frame buffer setters are registered before setwindow and the Window ones after pick, so
    // moving a row changes the fixed order.
    register_view_setters(FrameBuffertyp);
    def("setwindow", Windowtyp, 1, 1, {Windowtyp}, setwindow_builtin);
    def("setobj", Windowtyp, 2, 2, {Windowtyp, Listtyp}, setobj_builtin);
    def("getobj", Listtyp, 1, 1, {Windowtyp}, getobj_builtin);
    def("setpick", Windowtyp, 2, 2, {Windowtyp, Listtyp}, setpick_builtin);
    def("pick", Inttyp, 2, 2, {Windowtyp, Int2typ}, pick_builtin);
    register_view_setters(Windowtyp);
    def("display", Windowtyp, 1, 1, {Windowtyp}, display_builtin);
    def("setmouse", Windowtyp, 2, 2, {Windowtyp, Stringtyp}, set_callback_builtin<CB_MOUSE>);
    def("setmotion", Windowtyp, 2, 2, {Windowtyp, Stringtyp}, set_callback_builtin<CB_MOTION>);
    def("setwheel", Windowtyp, 2, 2, {Windowtyp, Stringtyp}, set_callback_builtin<CB_WHEEL>);
    def("setkey", Windowtyp, 2, 2, {Windowtyp, Stringtyp}, set_callback_builtin<CB_KEYBOARD>);
    def("setspecial", Windowtyp, 2, 2, {Windowtyp, Stringtyp}, set_callback_builtin<CB_SPECIAL>);
    def("setreshape", Windowtyp, 2, 2, {Windowtyp, Stringtyp}, set_callback_builtin<CB_RESHAPE>);
    def("sizeof", Int2typ, 1, 1, {Windowtyp}, sizeof_window_builtin);
    def("position", Windowtyp, 2, 2, {Windowtyp, Int2typ}, position_builtin);
    def("resize", Windowtyp, 2, 2, {Windowtyp, Int2typ}, resize_builtin);
    def("aspect", Windowtyp, 2, 2, {Windowtyp, Realtyp}, aspect_builtin);
    def("cursor", Windowtyp, 2, 2, {Windowtyp, Inttyp}, cursor_builtin);
    // glnearfar has two forms for each view type: three arguments with separate Reals, or one or
    // two arguments with an optional Real2.
    def("glnearfar", Real2typ, 3, 3, {Windowtyp, Realtyp, Realtyp}, glnearfar_reals_builtin);
    def("glnearfar", Real2typ, 1, 2, {Windowtyp, Real2typ}, glnearfar_real2_builtin);
    register_view_state(Windowtyp);
    def("attachdepthbuffer", FrameBuffertyp, 1, 1, {FrameBuffertyp}, attachdepthbuffer_builtin);
    def("attachdepthtexture", FrameBuffertyp, 3, 3, {FrameBuffertyp, Inttyp, Listtyp}, attachdepthtexture_builtin);
    def("attachcolortexture", FrameBuffertyp, 4, 6, {FrameBuffertyp, Inttyp, Inttyp, Listtyp, Inttyp, Inttyp},
        attachcolortexture_builtin);
    def("glnearfar", Real2typ, 3, 3, {FrameBuffertyp, Realtyp, Realtyp}, glnearfar_reals_builtin);
    def("glnearfar", Real2typ, 1, 2, {FrameBuffertyp, Real2typ}, glnearfar_real2_builtin);
    register_view_state(FrameBuffertyp);
    def("gldrawbuffers", FrameBuffertyp, 2, 2, {FrameBuffertyp, Listtyp}, gldrawbuffers_builtin);
    def("mirx", Quattyp, 1, 1, {Quattyp}, mirror_quat_builtin<0>);
    def("miry", Quattyp, 1, 1, {Quattyp}, mirror_quat_builtin<1>);
    def("mirz", Quattyp, 1, 1, {Quattyp}, mirror_quat_builtin<2>);
    def("mirx", Transformtyp, 1, 1, {Transformtyp}, mirror_transform_builtin<0>);
    def("miry", Transformtyp, 1, 1, {Transformtyp}, mirror_transform_builtin<1>);
    def("mirz", Transformtyp, 1, 1, {Transformtyp}, mirror_transform_builtin<2>);
    def("progcall", Stringtyp, 1, 1, {Stringtyp}, progcall_builtin);
}

void register_gl_constants() {
    // Each entry is registered as an Int constant by pointer into the static table, which lasts
    // for the whole run.
    for (const NamedInt& c : kConstants) register_constant(c.name, Inttyp, &c.value);
}

void register_gl_framebuffer_function() {
    def("framebuffer", FrameBuffertyp, 2, 2, {Inttyp, Inttyp}, framebuffer_builtin);
}

// No parameter types are given, so setmode_builtin checks its own arguments.
void register_gl_setmode_function() { def("setmode", 0, 2, -1, nullptr, setmode_builtin); }

void register_gl_control_functions() {
    def("newdispmode", Booltyp, 0, 1, {Booltyp}, newdispmode_builtin);
    def("setraywindow", Windowtyp, 1, 1, {Windowtyp}, setraywindow_builtin);
    def("postredisplay", Inttyp, 0, 1, {Windowtyp}, postredisplay_builtin);
    def("glutlooping", Booltyp, 1, 1, {Booltyp}, glutlooping_builtin);
}

// The module's built-ins in their fixed order: the window, view and frame
// buffer rows, the constants, the shapes, meshes, programs and textures
// (among which `framebuffer` and `setmode`), the cell mesh, and the event
// and display controls last.
void register_gl_functions() {
    // Rows from the shape, mesh, program and cell mesh registrations are interleaved with this
    // file's rows, so each call must stay in its place.
    register_gl_window_functions();
    register_gl_constants();
    register_gl_shape_functions();
    register_gl_mesh_functions();
    register_gl_quad_function();
    register_gl_mesh_accessor_functions();
    register_gl_points_function();
    register_gl_program_texture_functions();
    register_gl_framebuffer_function();
    register_gl_texparameters_function();
    register_gl_setmode_function();
    // The cell mesh.
    register_gl_cell_mesh_functions();
    register_gl_control_functions();
}
