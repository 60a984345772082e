/*
 * Finds which drawable of a window's pick list lies under a pixel: it draws the list off screen
 * with each drawable painted in its own id, then reads back one pixel. window_pick calls
 * pick_in_window directly on the GL thread, or sends a buffer_pick_request whose handler calls it
 * there. pick_in_window holds the window's view lock, gets the picking frame buffer and copies the
 * window's last matrices into it. pick_at then compiles the picking program, walks the pick list
 * through draw_pick_list with a PickDraw that numbers drawables from 1, and deletes the program
 * again.
 */
#include "gl/picking.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <cmath>
#include <cstring>

#include "core/lists.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "gl/display_list.h"
#include "gl/drawable.h"
#include "gl/gl_check.h"
#include "gl/gl_matrices.h"
#include "gl/shader_program.h"
#include "gl/windows.h"

const char* const kPickVertexSource =
    "#version 400\nlayout (location = 0) in vec3 VertexPosition;\nuniform mat4 MVP;\nvoid main()\n{\n"
    "    gl_Position = MVP * vec4(VertexPosition,1.0);\n}";
// The id is split into base-256 digits, lowest first, written to red, green, blue and alpha in
// turn; id 300 gives red 44 and green 1.
const char* const kPickFragmentSource =
    "#version 400\nuniform int ObjectId;\nlayout( location = 0 ) out vec4 FragColor;\nvoid main()\n{\n"
    "  int oi = ObjectId;\n  int oir = oi % 256;\n  oi = oi / 256;\n  int oig = oi % 256;\n  oi = oi / 256;\n"
    "  int oib = oi % 256;\n  oi = oi / 256;\n  int oia = oi % 256;\n"
    "  FragColor = vec4( oir / 255.0, oig / 255.0, oib / 255.0, oia / 255.0 );\n}";

// Rounds rather than truncates, so a value read back slightly below d/255 still gives d.
int32_t pick_digit_from_float(float red) { return static_cast<int32_t>(std::lround(red * 255.0f)); }

namespace {

// The transform an element names: a Transform, or a Map whose result is one
// (its last computed value).
bool element_transform(ListCell* c, Transform& t) {
    const unsigned char* v = cell_element(c);
    int type = c->element_type;
    // A map node stands for its last result. One not yet computed counts as the identity
    // transform, with ones at indices 0, 5, 10 and 15.
    if (type == Maptyp) {
        MapNode* m = map_node_of(v);
        if (!m || m->result_type != Transformtyp) return false;
        if (!m->result_buffer) {
            t = Transform{};
            for (int i = 0; i < 4; ++i) t.m[5 * i] = 1.0;
            t.affine = 1;
            return true;
        }
        v = m->result_buffer;
        type = Transformtyp;
    }
    if (type != Transformtyp) return false;
    std::memcpy(&t, v, sizeof t);
    return true;
}

bool element_real(ListCell* c, double& r) {
    if (c->element_type != Realtyp) return false;
    std::memcpy(&r, cell_element(c), sizeof r);
    return true;
}

Drawable* element_drawable(ListCell* c) {
    return c->element_type == Drawabletyp ? drawable_of(cell_element(c)) : nullptr;
}

// Sets the per-drawable uniforms while the pick list is drawn. id starts at 1 because the buffer
// is cleared to 0, which marks a pixel with no drawable.
struct PickDraw {
    const FrameBuffer& fb;
    GLint mvp_location;
    GLint id_location;
    int32_t id = 1;

    void draw(Drawable* d, const Transform& t, double scale, int line_before, int line_after) {
        float m[16], mv[16], mvp[16];
        transform_to_gl_scaled(m, t, scale);
        gl_multiply(mv, fb.modelview, m);
        // The product is projection times modelview times the element's transform scaled by scale.
        gl_multiply(mvp, fb.projection, mv);
        if (mvp_location >= 0) glUniformMatrix4fv(mvp_location, 1, GL_FALSE, mvp);
        if (id_location >= 0) glUniform1i(id_location, id);
        // Counted even when the drawable is null, so each id matches the drawable's position in
        // drawing order.
        ++id;
        gl_check(line_before);
        if (d) d->render();
        gl_check(line_after);
    }
};

// Draws the pick list; false for a malformed item.
bool draw_pick_list(ListCell* list, PickDraw& pd) {
    // Read once, so one pick uses a single layout for every item.
    const bool nested_mode = newdispmode.load();
    for (ListCell* e = list; e; e = e->next) {
        if (e->element_type != Listtyp) return false;
        ListCell* item = list_value(cell_element(e));
        if (!item) continue;
        // Nested form: within an item, each Drawable uses the latest transform and scale seen
        // before it, and a Drawable before any transform makes the list malformed.
        if (nested_mode || item->element_type == Listtyp) {
            bool have_t = false;
            Transform t{};
            double scale = 1.0;
            for (ListCell* c = item; c; c = c->next) {
                double r;
                if (element_transform(c, t)) {
                    have_t = true;
                } else if (element_real(c, r)) {
                    scale = r;
                } else if (c->element_type == Drawabletyp) {
                    if (!have_t) return false;
                    pd.draw(element_drawable(c), t, scale, 1484, 1488);
                }
            }
        } else if (item->element_type == Drawabletyp) {
            Transform t;
            if (!item->next || !element_transform(item->next, t)) return false;
            double scale = 1.0;
            if (item->next->next) element_real(item->next->next, scale);
            pd.draw(element_drawable(item), t, scale, 1562, 1566);
        }
    }
    return true;
}

void delete_program(ShaderProgram& p) {
    // Attached shaders are detached and deleted together with the program; the handle is zeroed,
    // so a second call does nothing.
    if (p.programHandle <= 0) return;
    GLuint program = static_cast<GLuint>(p.programHandle);
    GLint count = 0;
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &count);
    std::vector<GLuint> shaders(static_cast<size_t>(count > 0 ? count : 0));
    GLsizei got = 0;
    if (count > 0) glGetAttachedShaders(program, count, &got, shaders.data());
    glUseProgram(0);
    for (GLsizei i = 0; i < got; ++i) {
        glDetachShader(program, shaders[static_cast<size_t>(i)]);
        glDeleteShader(shaders[static_cast<size_t>(i)]);
    }
    glDeleteProgram(program);
    p.programHandle = 0;
}

// The drawing and read-back in the picking buffer (its window current).
int32_t pick_at(FrameBuffer& fb, ListCell* pick_list, int32_t x, int32_t y) {
    // A position outside the buffer counts as no hit.
    if (x < 0 || y < 0 || x >= fb.width || y >= fb.height) return 0;
    glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Depth testing keeps the nearest drawable. Multisampling and blending are off, so each pixel
    // holds one exact id rather than a mix.
    glDisable(GL_MULTISAMPLE);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glClear(fb.clear_mask);
    glViewport(0, 0, fb.width, fb.height);
    // The program is built for each pick. If linking fails, the uniform locations stay -1 and
    // their calls are skipped.
    ShaderProgram program;
    program.compileSource(kPickVertexSource, GL_VERTEX_SHADER);
    program.compileSource(kPickFragmentSource, GL_FRAGMENT_SHADER);
    program.link();
    GLint mvp_location = -1, id_location = -1;
    if (program.programHandle > 0 && program.linked) {
        GLuint handle = static_cast<GLuint>(program.programHandle);
        glUseProgram(handle);
        mvp_location = glGetUniformLocation(handle, "MVP");
        id_location = glGetUniformLocation(handle, "ObjectId");
    }
    PickDraw pd{fb, mvp_location, id_location};
    int32_t result = -1;
    if (draw_pick_list(pick_list, pd)) {
        glFlush();
        // glFinish makes sure drawing is complete before the read.
        glFinish();
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        unsigned char rgba[4] = {0, 0, 0, 0};
        // GL counts rows from the bottom, so with height 480 the position y 0 reads row 479.
        glReadPixels(x, fb.height - y - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // Only the red channel is read, which holds the lowest digit of the id.
        result = pick_digit_from_byte(rgba[0]);
    }
    delete_program(program);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return result;
}

// The window's picking buffer of its current size, made when missing (its
// window current).
FrameBuffer* ensure_pick_buffer(Window& w) {
    // The buffer is made once, with the window size at that moment, and reused on later picks.
    if (w.pick_buffer) return w.pick_buffer;
    auto* fb = new FrameBuffer(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT), w.glut_id);
    fb->attachRenderBuffer(GL_COLOR_ATTACHMENT0);
    fb->attachRenderBuffer(GL_DEPTH_ATTACHMENT);
    w.pick_buffer = fb;
    return fb;
}

void handle_buffer_pick(zqglut& g, const std::shared_ptr<messaging::message_base>& m) {
    auto* r = message_contents<buffer_pick_request>(m);
    // Messages with other contents are ignored and get no reply.
    if (!r) return;
    g.reply_queue.send(int_reply{pick_in_window(r->window, r->x, r->y)});
}

}  // namespace

int32_t pick_in_window(int32_t glut_id, int32_t x, int32_t y) {
    Window* w = find_window(glut_id);
    // Also fails when the window cannot be made current, since the GL work needs its context.
    if (!w || !make_window_current(glut_id)) return kPickNoWindow;
    // The view's lock keeps the pick list and the matrices of the last pass
    // whole while they are used.
    ViewWriter hold(*w);
    FrameBuffer* fb = ensure_pick_buffer(*w);
    // PickDraw reads the matrices from the frame buffer, so the window's matrices are copied into
    // it.
    std::memcpy(fb->projection, w->projection, sizeof fb->projection);
    std::memcpy(fb->modelview, w->modelview, sizeof fb->modelview);
    return pick_at(*fb, w->pick_list, x, y);
}

int32_t window_pick(Window* w, int32_t x, int32_t y, Interpreter* ip) {
    zqglut& g = glut_object();
    if (g.on_gl_thread(ip)) return pick_in_window(w->glut_id, x, y);
    // Off the GL thread, the request is sent and the caller waits for the int reply.
    return g.exchange(buffer_pick_request{w->glut_id, nullptr, x, y}, wait_int_reply);
}

void install_picking_request_handlers(std::vector<RequestHandler>& h) {
    // The table is indexed by message id, so it must already be large enough.
    h[buffer_pick_request::message_id] = handle_buffer_pick;
}
