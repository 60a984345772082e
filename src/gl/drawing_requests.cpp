// Drawables, programs and textures on the GL thread. As for windows, a
// request whose target window does not exist does no GL work: with a reply
// it answers null, false or -1, without one it is dropped.
#include "gl/drawing_requests.h"

#include <GL/glew.h>

#include <new>

#include "core/interpreter.h"
#include "gl/shader_program.h"
#include "gl/shapes.h"
#include "gl/texture_manager.h"

namespace {

using Msg = std::shared_ptr<messaging::message_base>;

// Builds a drawable in `window`'s context; null without the window or when
// memory runs out.
template <typename Make>
Drawable* build_in(int32_t window, Make make) {
    // The window is switched to before make runs, so when the window does not exist nothing is
    // allocated and null is returned at once.
    if (!make_window_current(window)) return nullptr;
    // Only std::bad_alloc becomes null; any other exception thrown while building leaves this
    // function.
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Drawable* make_torus(const VBOtorus_request& r) {
    // The lambda captures the request by reference, which holds because build_in calls it before
    // returning.
    return build_in(r.window, [&] { return new VBOTorus(r.outer, r.inner, r.sides, r.rings); });
}
Drawable* make_plane(const VBOplane_request& r) {
    return build_in(r.window, [&] { return new VBOPlane(r.xsize, r.zsize, r.xdivs, r.zdivs); });
}
Drawable* make_sphere(const VBOsphere_request& r) {
    return build_in(r.window, [&] { return new VBOSphere(r.radius, r.slices, r.stacks); });
}
Drawable* make_points(const VBOpoints_request& r) {
    return build_in(r.window, [&] { return new VBOPoints(r.data, r.count, r.components); });
}

bool compile_file(int32_t window, ShaderProgram* p, std::FILE* f, int32_t type) {
    // A null program gives false before the window is touched, the same answer as a window that
    // does not exist.
    if (!p || !make_window_current(window)) return false;
    return p->compileFromFile(f, static_cast<uint32_t>(type));
}

bool compile_files(int32_t window, ShaderProgram* p, const std::vector<std::FILE*>& files, int32_t type) {
    if (!p || !make_window_current(window)) return false;
    // The program's source is reset, then each file is appended in list order, and the first
    // failing append stops with false. The accumulated source is compiled only when every append
    // succeeded. An empty list compiles the source as the reset left it.
    if (!p->resetSource()) return false;
    for (std::FILE* f : files)
        if (!p->appendFile(f)) return false;
    return p->compileSource(p->source.str(), static_cast<uint32_t>(type));
}

bool compile_source(int32_t window, ShaderProgram* p, const std::string& text, int32_t type) {
    if (!p || !make_window_current(window)) return false;
    return p->compileSource(text, static_cast<uint32_t>(type));
}

bool link_program(int32_t window, ShaderProgram* p) {
    if (!p || !make_window_current(window)) return false;
    return p->link();
}

int32_t subroutine_index(int32_t window, uint32_t program, uint32_t stage, const std::string& name) {
    if (!make_window_current(window)) return -1;
    // GL_INVALID_INDEX is folded into -1, the same value as a window that does not exist, so a
    // caller cannot tell the two apart.
    GLuint index = glGetSubroutineIndex(program, stage, name.c_str());
    return index == GL_INVALID_INDEX ? -1 : static_cast<int32_t>(index);
}

void load_texture(int32_t window, const std::string& path, int32_t id) {
    if (!make_window_current(window)) return;
    TextureManager::instance()->loadImageTexture(path.c_str(), static_cast<uint32_t>(id));
}

void bind_texture_work(int32_t window, int32_t id, int32_t unit) {
    if (!make_window_current(window)) return;
    // The unit is selected before the bind so that the texture lands on it: unit 3 selects
    // GL_TEXTURE0 + 3. That unit stays active after this returns.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    TextureManager::instance()->bindTexture(static_cast<uint32_t>(id));
}

void tex_parameters_work(int32_t window, int32_t target, const std::vector<TexParameter>& params) {
    if (!make_window_current(window)) return;
    apply_tex_parameter_values(target, params);
}

void cubemap_work(int32_t window, const std::string& base, const std::string& ext, int32_t id) {
    if (!make_window_current(window)) return;
    TextureManager::instance()->loadCubeMap(base.c_str(), ext.c_str(), static_cast<uint32_t>(id));
}

void color_texture_work(int32_t window, int32_t width, int32_t height, int32_t id, const unsigned char color[4]) {
    if (!make_window_current(window)) return;
    std::vector<unsigned char> pixels;
    try {
        // The size is multiplied in size_t so that two int32 factors cannot wrap in int
        // arithmetic: a 2 by 3 texture takes 2 * 3 * 4 = 24 bytes. If the buffer cannot be
        // allocated, no texture is loaded.
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Every pixel receives the four colour bytes in order, so with color {255, 0, 0, 255} each
    // group of 4 bytes reads 255, 0, 0, 255.
    for (size_t k = 0; k < pixels.size(); k += 4)
        for (int c = 0; c < 4; ++c) pixels[k + c] = color[c];
    TextureManager::instance()->loadColorTexture(width, height, static_cast<uint32_t>(id), pixels.data());
}

void data_texture_work(const load_data_texture_request& r) {
    if (!make_window_current(r.window)) return;
    // A request without a data buffer passes a null pointer, and the unsigned sizes are narrowed
    // to int32 for the texture manager.
    TextureManager::instance()->loadDataTexture(r.dims, static_cast<int32_t>(r.width), static_cast<int32_t>(r.height),
                                                static_cast<int32_t>(r.depth), r.element_kind,
                                                static_cast<uint32_t>(r.id), r.data ? r.data->data() : nullptr,
                                                r.components);
}

// ---- handlers ------------------------------------------------------------------------

template <typename R, Drawable* (*Make)(const R&)>
void handle_drawable(zqglut& g, const Msg& m) {
    // A reply is sent only when the message holds an R, and it carries the built pointer, null
    // included.
    if (auto* r = message_contents<R>(m)) g.reply_queue.send(pointer_reply{Make(*r)});
}

// These three shapes take no parameters, so their lambdas capture nothing and only the window is
// read from the request.
Drawable* make_cube(const VBOcube_request& r) { return build_in(r.window, [] { return new VBOCube; }); }
Drawable* make_skybox(const VBOskybox_request& r) { return build_in(r.window, [] { return new VBOSkybox; }); }
Drawable* make_quad(const VBOquad_request& r) { return build_in(r.window, [] { return new VBOQuad; }); }

void handle_compile_file(zqglut& g, const Msg& m) {
    if (auto* r = message_contents<compileShaderF_request>(m))
        g.reply_queue.send(bool_reply{compile_file(r->window, r->program, r->file, r->type)});
}
void handle_compile_source(zqglut& g, const Msg& m) {
    if (auto* r = message_contents<compileShaderS_request>(m))
        g.reply_queue.send(bool_reply{compile_source(r->window, r->program, r->source, r->type)});
}
void handle_link(zqglut& g, const Msg& m) {
    if (auto* r = message_contents<linkShader_request>(m))
        g.reply_queue.send(bool_reply{link_program(r->window, r->program)});
}
void handle_subroutine(zqglut& g, const Msg& m) {
    if (auto* r = message_contents<get_subroutine_index_request>(m))
        g.reply_queue.send(int_reply{subroutine_index(r->window, r->program_name, r->shadertype, r->name)});
}
// The texture handlers send no reply, because their clients use send_request and do not wait for
// one.
void handle_texture(zqglut&, const Msg& m) {
    if (auto* r = message_contents<texture_request>(m)) load_texture(r->window, r->path, r->id);
}
void handle_bind_texture(zqglut&, const Msg& m) {
    if (auto* r = message_contents<bind_texture_request>(m)) bind_texture_work(r->window, r->id, r->unit);
}
void handle_tex_parameters(zqglut&, const Msg& m) {
    if (auto* r = message_contents<tex_parameters_request>(m)) tex_parameters_work(r->window, r->target, r->params);
}
void handle_cubemap(zqglut&, const Msg& m) {
    if (auto* r = message_contents<cubemap_request>(m)) cubemap_work(r->window, r->base_name, r->extension, r->id);
}
void handle_color_texture(zqglut&, const Msg& m) {
    if (auto* r = message_contents<load_color_texture_request>(m))
        color_texture_work(r->window, r->width, r->height, r->id, r->color);
}
void handle_data_texture(zqglut&, const Msg& m) {
    if (auto* r = message_contents<load_data_texture_request>(m)) data_texture_work(*r);
}
void handle_compile_files(zqglut& g, const Msg& m) {
    if (auto* r = message_contents<compileShaders_request>(m))
        g.reply_queue.send(bool_reply{compile_files(r->window, r->program, r->files, r->type)});
}

// The current window is read atomically when a request is built, so a later window change does not
// affect a request already made.
int32_t window_of(Interpreter* ip) { return ip->current_window.load(); }

}  // namespace

// The table is indexed by message_id, so it must already hold more than 51 entries, 51 being the
// largest id here. Assigning a slot again would replace the earlier handler.
void install_drawing_request_handlers(std::vector<RequestHandler>& h) {
    h[VBOtorus_request::message_id] = handle_drawable<VBOtorus_request, make_torus>;
    h[VBOplane_request::message_id] = handle_drawable<VBOplane_request, make_plane>;
    h[VBOcube_request::message_id] = handle_drawable<VBOcube_request, make_cube>;
    h[VBOsphere_request::message_id] = handle_drawable<VBOsphere_request, make_sphere>;
    h[VBOskybox_request::message_id] = handle_drawable<VBOskybox_request, make_skybox>;
    h[VBOquad_request::message_id] = handle_drawable<VBOquad_request, make_quad>;
    h[VBOpoints_request::message_id] = handle_drawable<VBOpoints_request, make_points>;
    h[compileShaderF_request::message_id] = handle_compile_file;
    h[compileShaderS_request::message_id] = handle_compile_source;
    h[linkShader_request::message_id] = handle_link;
    h[get_subroutine_index_request::message_id] = handle_subroutine;
    h[texture_request::message_id] = handle_texture;
    h[bind_texture_request::message_id] = handle_bind_texture;
    h[tex_parameters_request::message_id] = handle_tex_parameters;
    h[cubemap_request::message_id] = handle_cubemap;
    h[load_color_texture_request::message_id] = handle_color_texture;
    h[load_data_texture_request::message_id] = handle_data_texture;
    h[compileShaders_request::message_id] = handle_compile_files;
}

// ---- client operations -----------------------------------------------------------------

namespace {
template <typename R, Drawable* (*Make)(const R&)>
Drawable* drawable_exchange(zqglut& g, Interpreter* ip, const R& r) {
    // On the GL thread the drawable is built at once, without a request. Elsewhere the request
    // goes to the GL thread and the pointer comes back in the reply.
    if (g.on_gl_thread(ip)) return Make(r);
    return static_cast<Drawable*>(g.exchange(r, wait_pointer_reply));
}
}  // namespace

Drawable* zqglut::VBOtorus(Interpreter* ip, float outer, float inner, int32_t sides, int32_t rings) {
    // Brace initialisation fills the request fields in declaration order with the window first, so
    // the arguments must follow the struct's field order.
    return drawable_exchange<VBOtorus_request, make_torus>(*this, ip, {window_of(ip), outer, inner, sides, rings});
}
Drawable* zqglut::VBOplane(Interpreter* ip, float xsize, float zsize, int32_t xdivs, int32_t zdivs) {
    return drawable_exchange<VBOplane_request, make_plane>(*this, ip, {window_of(ip), xsize, zsize, xdivs, zdivs});
}
Drawable* zqglut::VBOcube(Interpreter* ip) {
    return drawable_exchange<VBOcube_request, make_cube>(*this, ip, {window_of(ip)});
}
Drawable* zqglut::VBOsphere(Interpreter* ip, float radius, int32_t slices, int32_t stacks) {
    return drawable_exchange<VBOsphere_request, make_sphere>(*this, ip, {window_of(ip), radius, slices, stacks});
}
Drawable* zqglut::VBOskybox(Interpreter* ip) {
    return drawable_exchange<VBOskybox_request, make_skybox>(*this, ip, {window_of(ip)});
}
Drawable* zqglut::VBOquad(Interpreter* ip) {
    return drawable_exchange<VBOquad_request, make_quad>(*this, ip, {window_of(ip)});
}
Drawable* zqglut::VBOpoints(Interpreter* ip, const float* data, int32_t count, int32_t components) {
    return drawable_exchange<VBOpoints_request, make_points>(*this, ip, {window_of(ip), data, count, components});
}

int32_t zqglut::get_subroutine_index(Interpreter* ip, uint32_t program, uint32_t stage, const char* name) {
    if (on_gl_thread(ip)) return subroutine_index(window_of(ip), program, stage, name);
    // The C string is copied into the request's std::string, so name only has to last for the
    // call.
    return exchange(get_subroutine_index_request{window_of(ip), program, stage, name}, wait_int_reply);
}

void zqglut::texture(Interpreter* ip, const char* path, int32_t id) {
    // Off the GL thread this returns before the texture is loaded. The path is copied into the
    // request, so the caller's buffer may be freed at once.
    if (on_gl_thread(ip))
        load_texture(window_of(ip), path, id);
    else
        send_request(texture_request{window_of(ip), path, id});
}

void zqglut::bind_texture(Interpreter* ip, int32_t id, int32_t unit) {
    if (on_gl_thread(ip))
        bind_texture_work(window_of(ip), id, unit);
    else
        send_request(bind_texture_request{window_of(ip), id, unit});
}

void zqglut::cubemap(Interpreter* ip, const char* base, const char* extension, int32_t id) {
    if (on_gl_thread(ip))
        cubemap_work(window_of(ip), base, extension, id);
    else
        send_request(cubemap_request{window_of(ip), base, extension, id});
}

void zqglut::load_data_texture(Interpreter* ip, int32_t dims, uint32_t width, uint32_t height, uint32_t depth,
                               int32_t kind, int32_t id, std::vector<uint32_t>&& data, int32_t components) {
    // The vector is moved into a shared_ptr before the branch, so one request serves both paths
    // and the request owns the texels while it waits in the queue. The caller's vector is left
    // moved-from.
    load_data_texture_request r{window_of(ip), dims, width, height, depth, kind, id,
                                std::make_shared<std::vector<uint32_t>>(std::move(data)), components};
    if (on_gl_thread(ip))
        data_texture_work(r);
    else
        send_request(r);
}

bool gl_compile_file(Interpreter* ip, ShaderProgram* p, std::FILE* f, int32_t type) {
    zqglut& g = glut_object();
    if (g.on_gl_thread(ip)) return compile_file(window_of(ip), p, f, type);
    return g.exchange(compileShaderF_request{window_of(ip), p, f, type}, wait_bool_reply);
}

bool gl_compile_files(Interpreter* ip, ShaderProgram* p, const std::vector<std::FILE*>& files, int32_t type) {
    zqglut& g = glut_object();
    if (g.on_gl_thread(ip)) return compile_files(window_of(ip), p, files, type);
    // The list of handles is copied into the request, while the FILE objects themselves stay
    // shared with the caller.
    return g.exchange(compileShaders_request{window_of(ip), p, files, type}, wait_bool_reply);
}

bool gl_link(Interpreter* ip, ShaderProgram* p) {
    zqglut& g = glut_object();
    if (g.on_gl_thread(ip)) return link_program(window_of(ip), p);
    return g.exchange(linkShader_request{window_of(ip), p}, wait_bool_reply);
}

void gl_load_color_texture(Interpreter* ip, int32_t width, int32_t height, int32_t id, const unsigned char color[4]) {
    zqglut& g = glut_object();
    if (g.on_gl_thread(ip)) {
        color_texture_work(window_of(ip), width, height, id, color);
        return;
    }
    // The four colour bytes are copied into the request by value, so the caller's array need not
    // outlive this call. On the GL thread the array is read directly instead.
    load_color_texture_request r{window_of(ip), width, height, id, {color[0], color[1], color[2], color[3]}};
    g.send_request(r);
}

void gl_tex_parameters(Interpreter* ip, int32_t target, const std::vector<TexParameter>& params) {
    zqglut& g = glut_object();
    if (g.on_gl_thread(ip))
        tex_parameters_work(window_of(ip), target, params);
    else
        g.send_request(tex_parameters_request{window_of(ip), target, params});
}
