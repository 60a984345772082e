// The requests for windows and frame buffers: what each does on the GL
// thread, their handlers and the client operations that send them.
//
// A request aims at a window: its own `window` field, or the window of the
// frame buffer it names. When that window does not exist (none made yet, or
// destroyed), the request does no freeglut or GL work: with a reply it
// answers -1 or null, without one it is dropped. freeglut would otherwise
// end the process (a redisplay with no current window) or work in whatever
// window happens to be current.
#include <GL/glew.h>
#include <GL/freeglut.h>

#include "core/interpreter.h"
#include "gl/drawing_requests.h"
#include "gl/glthread.h"
#include "gl/mesh_requests.h"
#include "gl/picking.h"
#include "gl/windows.h"
#include "meshes/cell_mesh.h"

namespace {

// ---- the work, on the GL thread -----------------------------------------------------

FrameBuffer* make_framebuffer(int32_t width, int32_t height, int32_t window) {
    if (!make_window_current(window)) return nullptr;
    return new FrameBuffer(width, height, window);
}

void resize_window(int32_t window, int32_t width, int32_t height) {
    if (!make_window_current(window)) return;
    if (glutGet(GLUT_WINDOW_WIDTH) != width || glutGet(GLUT_WINDOW_HEIGHT) != height)
        glutReshapeWindow(width, height);
}

void position_window(int32_t window, int32_t x, int32_t y) {
    if (!make_window_current(window)) return;
    glutPositionWindow(x, y);
}

void post_redisplay(int32_t window) {
    if (!make_window_current(window)) return;
    glutPostRedisplay();
}

void attach_color(FrameBuffer* fb, int32_t unit, int32_t attachment, const std::vector<TexParameter>& params,
                  int32_t internal_format, int32_t format) {
    if (!fb || !make_window_current(fb->window)) return;
    fb->attachColorTexture(unit, attachment, params, internal_format, format);
}

void attach_depth(FrameBuffer* fb, int32_t unit, const std::vector<TexParameter>& params) {
    if (!fb || !make_window_current(fb->window)) return;
    fb->attachDepthTexture(unit, params);
}

void attach_buffer(FrameBuffer* fb, int32_t attachment) {
    if (!fb || !make_window_current(fb->window)) return;
    fb->attachRenderBuffer(attachment);
}

// ---- handlers --------------------------------------------------------------------------

void handle_new_window(zqglut& g, const std::shared_ptr<messaging::message_base>& m) {
    auto* r = message_contents<new_window_request>(m);
    if (!r) return;
    g.reply_queue.send(int_reply{g.create_window(r->title.c_str())});
}

void handle_new_framebuffer(zqglut& g, const std::shared_ptr<messaging::message_base>& m) {
    auto* r = message_contents<new_framebuffer_request>(m);
    if (!r) return;
    g.reply_queue.send(pointer_reply{make_framebuffer(r->width, r->height, r->window)});
}

void handle_resize_window(zqglut&, const std::shared_ptr<messaging::message_base>& m) {
    if (auto* r = message_contents<resize_window_request>(m)) resize_window(r->window, r->width, r->height);
}

void handle_position_window(zqglut&, const std::shared_ptr<messaging::message_base>& m) {
    if (auto* r = message_contents<position_window_request>(m)) position_window(r->window, r->x, r->y);
}

void handle_display(zqglut&, const std::shared_ptr<messaging::message_base>& m) {
    if (auto* r = message_contents<display_request>(m)) post_redisplay(r->window);
}

void handle_attach_color_texture(zqglut&, const std::shared_ptr<messaging::message_base>& m) {
    if (auto* r = message_contents<attach_color_texture_request>(m))
        attach_color(r->framebuffer, r->unit, r->attachment, r->params, r->internal_format, r->format);
}

void handle_attach_depth_texture(zqglut&, const std::shared_ptr<messaging::message_base>& m) {
    if (auto* r = message_contents<attach_depth_texture_request>(m)) attach_depth(r->framebuffer, r->unit, r->params);
}

void handle_attach_buffer(zqglut&, const std::shared_ptr<messaging::message_base>& m) {
    if (auto* r = message_contents<attach_buffer_request>(m)) attach_buffer(r->framebuffer, r->attachment);
}

bool upload_mesh(int32_t window, ZQDL::ZQDLMesh* mesh) {
    if (!mesh || !make_window_current(window)) return false;
    mesh->makeDrawable();
    return true;
}

void handle_make_zqdl_drawable(zqglut& g, const std::shared_ptr<messaging::message_base>& m) {
    auto* r = message_contents<make_zqdl_drawable_request>(m);
    if (!r) return;
    g.reply_queue.send(bool_reply{upload_mesh(r->window, r->mesh)});
}

}  // namespace

void install_request_handlers(std::vector<RequestHandler>& h) {
    h[new_window_request::message_id] = handle_new_window;
    h[new_framebuffer_request::message_id] = handle_new_framebuffer;
    h[resize_window_request::message_id] = handle_resize_window;
    h[position_window_request::message_id] = handle_position_window;
    // 5 to 16 and 18, 19: drawables, meshes and shaders; 17 is reserved.
    h[display_request::message_id] = handle_display;
    h[attach_color_texture_request::message_id] = handle_attach_color_texture;
    h[attach_depth_texture_request::message_id] = handle_attach_depth_texture;
    h[attach_buffer_request::message_id] = handle_attach_buffer;
    h[make_zqdl_drawable_request::message_id] = handle_make_zqdl_drawable;
    // 24 to 51: subroutines, textures, panels, picking, shader files.
    install_drawing_request_handlers(h);
    install_mesh_request_handlers(h);
    install_picking_request_handlers(h);
}

// ---- client operations ------------------------------------------------------------------

int32_t zqglut::new_window(Interpreter* ip, const char* title) {
    if (on_gl_thread(ip)) return create_window(title);
    return exchange(new_window_request{title}, wait_int_reply);
}

FrameBuffer* zqglut::new_framebuffer(Interpreter* ip, int32_t width, int32_t height) {
    int32_t window = ip->current_window.load();
    if (on_gl_thread(ip)) return make_framebuffer(width, height, window);
    return static_cast<FrameBuffer*>(exchange(new_framebuffer_request{width, height, window}, wait_pointer_reply));
}

void zqglut::display(Interpreter* ip, int32_t window) {
    if (on_gl_thread(ip))
        post_redisplay(window);
    else
        send_request(display_request{window});
}

void zqglut::attach_color_texture(Interpreter* ip, FrameBuffer* fb, int32_t unit, int32_t attachment,
                                  const std::vector<TexParameter>& params, int32_t internal_format, int32_t format) {
    if (on_gl_thread(ip))
        attach_color(fb, unit, attachment, params, internal_format, format);
    else
        send_request(attach_color_texture_request{fb, unit, attachment, params, internal_format, format, ip});
}

void zqglut::attach_depth_texture(Interpreter* ip, FrameBuffer* fb, int32_t unit,
                                  const std::vector<TexParameter>& params) {
    if (on_gl_thread(ip))
        attach_depth(fb, unit, params);
    else
        send_request(attach_depth_texture_request{fb, unit, params, ip});
}

// Requests without a client operation of their own, used by built-ins.
void request_resize(Interpreter* ip, int32_t window, int32_t width, int32_t height) {
    zqglut& g = glut_object();
    if (g.on_gl_thread(ip))
        resize_window(window, width, height);
    else
        g.send_request(resize_window_request{window, width, height});
}

void request_position(Interpreter* ip, int32_t window, int32_t x, int32_t y) {
    zqglut& g = glut_object();
    if (g.on_gl_thread(ip))
        position_window(window, x, y);
    else
        g.send_request(position_window_request{window, x, y});
}

void request_attach_buffer(Interpreter* ip, FrameBuffer* fb, int32_t attachment) {
    zqglut& g = glut_object();
    if (g.on_gl_thread(ip))
        attach_buffer(fb, attachment);
    else
        g.send_request(attach_buffer_request{fb, attachment});
}

bool request_mesh_upload(Interpreter* ip, ZQDL::ZQDLMesh* mesh) {
    zqglut& g = glut_object();
    int32_t window = ip->current_window.load();
    if (g.on_gl_thread(ip)) return upload_mesh(window, mesh);
    return g.exchange(make_zqdl_drawable_request{window, mesh}, wait_bool_reply);
}
