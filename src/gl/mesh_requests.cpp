// Mesh drawables and model holders on the GL thread. As for the shapes, a
// request whose window does not exist builds nothing and answers null.
#include "gl/mesh_requests.h"

#include <GL/glew.h>

#include <cstring>
#include <memory>
#include <new>

#include "core/interpreter.h"
#include "meshes/mesh_drawables.h"
#include "meshes/model_holder.h"

namespace {

constexpr int kFileNotFound = 164;
constexpr int kHelperNotStarted = 448;

using Msg = std::shared_ptr<messaging::message_base>;

template <typename T, typename Make>
T* build_in(int32_t window, Make make) {
    if (!make_window_current(window)) return nullptr;
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ModelHolder* make_model(const VBOassMesh_request& r) {
    return build_in<ModelHolder>(r.window, [&] {
        auto h = std::make_unique<ModelHolder>(r.recenter);
        ModelData data = read_model(r.path, h->recenter, h->loadTextures);
        if (data.error != 0) {
            if (r.unstarted_helper) *r.unstarted_helper = data.unstarted_helper;
            if (r.error) r.error->store(data.error);
            return static_cast<ModelHolder*>(nullptr);
        }
        h->loaded = h->importData(data, r.path.c_str());
        return h.release();
    });
}
Drawable* make_teapot(const VBOteapot_request& r) {
    return build_in<Drawable>(r.window, [&] { return new VBOTeapot(r.grid, r.lid); });
}
Drawable* make_teapot_patch(const VBOteapotpatch_request& r) {
    return build_in<Drawable>(r.window, [] { return new VBOTeapotPatch; });
}
Drawable* make_mesh_adj(const VBOmeshadj_request& r) {
    return build_in<Drawable>(r.window, [&] {
        auto m = std::make_unique<VBOMeshAdj>();
        if (!m->readObjFile(r.path.c_str(), r.recenter)) {
            if (r.unreadable) r.unreadable->store(true);
            return static_cast<VBOMeshAdj*>(nullptr);
        }
        m->mode = GL_TRIANGLES_ADJACENCY;
        return m.release();
    });
}

template <typename R, typename T, T* (*Make)(const R&)>
void handle(zqglut& g, const Msg& m) {
    if (auto* r = message_contents<R>(m)) g.reply_queue.send(pointer_reply{Make(*r)});
}

// Inline on the GL thread, else one exchange.
template <typename R, typename T, T* (*Make)(const R&)>
T* build(zqglut& g, Interpreter* ip, const R& r) {
    if (g.on_gl_thread(ip)) return Make(r);
    return static_cast<T*>(g.exchange(r, wait_pointer_reply));
}

int32_t window_of(Interpreter* ip) { return ip->current_window.load(); }

}  // namespace

void install_mesh_request_handlers(std::vector<RequestHandler>& h) {
    h[VBOassMesh_request::message_id] = handle<VBOassMesh_request, ModelHolder, make_model>;
    h[VBOteapot_request::message_id] = handle<VBOteapot_request, Drawable, make_teapot>;
    h[VBOteapotpatch_request::message_id] = handle<VBOteapotpatch_request, Drawable, make_teapot_patch>;
    h[VBOmeshadj_request::message_id] = handle<VBOmeshadj_request, Drawable, make_mesh_adj>;
}

// A model file that gives no model but an empty file's raises the import's
// error (model_import_error) with its name and gives no holder: 164 for a
// file the library cannot read or crashes on, 456 for one that costs more
// than its size allows, 457 for a helper that stopped answering; a helper
// that cannot be started raises 448 with the helper's path.
ModelHolder* zqglut::VBOassMesh(Interpreter* ip, const char* path, bool recenter) {
    auto error = std::make_shared<std::atomic<int>>(0);
    auto helper = std::make_shared<std::string>();
    ModelHolder* h = build<VBOassMesh_request, ModelHolder, make_model>(
        *this, ip, {window_of(ip), path, recenter, error, helper});
    if (!h && error->load() != 0)
        report_error(ip, error->load(), error->load() == kHelperNotStarted ? helper->c_str() : path);
    return h;
}

Drawable* zqglut::VBOteapot(Interpreter* ip, int32_t grid, const float lid[16]) {
    VBOteapot_request r{window_of(ip), grid, {}};
    std::memcpy(r.lid, lid, sizeof r.lid);
    return build<VBOteapot_request, Drawable, make_teapot>(*this, ip, r);
}

Drawable* zqglut::VBOteapotpatch(Interpreter* ip) {
    return build<VBOteapotpatch_request, Drawable, make_teapot_patch>(*this, ip, {window_of(ip)});
}

// A path that cannot be opened or is no regular file raises error 164 with
// its name and gives no drawable.
Drawable* zqglut::VBOmeshadj(Interpreter* ip, const char* path, bool recenter) {
    auto unreadable = std::make_shared<std::atomic<bool>>(false);
    Drawable* d =
        build<VBOmeshadj_request, Drawable, make_mesh_adj>(*this, ip, {window_of(ip), path, recenter, unreadable});
    if (!d && unreadable->load()) report_error(ip, kFileNotFound, path);
    return d;
}
