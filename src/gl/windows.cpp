/*
 * Implements the View, Window and FrameBuffer records, the registry of windows by GLUT id, and the
 * locking that lets setters and drawing passes share a view. Ids below kWindowTableSize live in an
 * atomic array read without a lock; higher ids live in a map guarded by its own mutex. A pass on
 * the GL thread runs between begin_view_pass and end_view_pass. A ViewWriter made on that same
 * thread during the pass skips the lock the pass already holds and leaves its releases to
 * end_view_pass, so nothing the pass is reading is freed under it.
 */
#include "gl/windows.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <cstring>
#include <map>
#include <mutex>

#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "gl/gl_matrices.h"
#include "gl/glthread.h"

// Atomic slots let find_window read low ids without a lock while another thread enters or removes
// a window.
std::atomic<Window*> window_table[kWindowTableSize];

namespace {

std::mutex later_windows_lock;
// Every read and write of this map holds later_windows_lock.
std::map<int32_t, Window*> later_windows;  // ids from kWindowTableSize on

// Column-major 4x4 identity: the diagonal sits at indices 0, 5, 10 and 15, exactly the i with i %
// 5 == 0.
void set_identity(float m[16]) {
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// The view the GL thread is drawing (its lock held), and the values that
// setters on the GL thread replaced meanwhile.
thread_local View* view_in_pass = nullptr;
// Lists and Maps retired by ViewWriters made inside the current pass on this thread; end_view_pass
// releases them once the pass is over.
thread_local std::vector<ListCell*> lists_after_pass;
thread_local std::vector<MapNode*> maps_after_pass;

}  // namespace

// Zeroing and then setting every fifth element gives the identity camera with affine set to 1.
View::View() {
    std::memset(&camera, 0, sizeof camera);
    for (int i = 0; i < 4; ++i) camera.m[5 * i] = 1.0;
    camera.affine = 1;
    clear_color.w = 1.0;
    set_identity(projection);
    set_identity(modelview);
}

// Depth test and multisampling follow the view's flags, but alpha blending is switched on for
// every view.
void View::applyState() {
    if (depth_test)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    if (multisample)
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(static_cast<float>(clear_color.x), static_cast<float>(clear_color.y),
                 static_cast<float>(clear_color.z), static_cast<float>(clear_color.w));
}

// applyState must come before glClear so the clear uses this view's clear colour.
void View::setup(int32_t width, int32_t height, Interpreter* ip) {
    applyState();
    glClear(clear_mask);
    glViewport(0, 0, width, height);
    double z = zoom;
    // A zoom Map's result buffer begins with a double, which replaces the fixed zoom for this pass
    // only; the zoom field itself is not written.
    if (zoom_kind == Maptyp && zoom_map) {
        eval_map(zoom_map, nullptr, ip);
        std::memcpy(&z, zoom_map->result_buffer, sizeof z);
    }
    // With user_projection set, projection keeps whatever a setter wrote into it.
    if (!user_projection) {
        double p[16];
        view_projection(p, ortho != 0, z, static_cast<double>(width) / static_cast<double>(height), near, far);
        gl_from_double(projection, p);
    }
    // The camera is copied so a Map's result never overwrites the stored camera.
    Transform t = camera;
    if (camera_kind == Maptyp && camera_map) {
        eval_map(camera_map, nullptr, ip);
        std::memcpy(&t, camera_map->result_buffer, sizeof t);
    }
    transform_to_gl(modelview, t);
}

// Only the Map kinds hold a reference; resetting pointers and kinds makes a second call release
// nothing.
void View::releaseMembers() {
    if (camera_kind == Maptyp && camera_map) release_map_node(camera_map);
    if (zoom_kind == Maptyp && zoom_map) release_map_node(zoom_map);
    camera_map = nullptr;
    zoom_map = nullptr;
    camera_kind = 0;
    zoom_kind = 0;
}

// Negative ids are ignored; a low id is one atomic store, a high id an entry in the locked map.
void enter_window(int32_t glut_id, Window* w) {
    if (glut_id < 0) return;
    if (glut_id < kWindowTableSize) {
        window_table[glut_id].store(w);
        return;
    }
    std::lock_guard<std::mutex> hold(later_windows_lock);
    later_windows[glut_id] = w;
}

void remove_window(int32_t glut_id) {
    if (glut_id < 0) return;
    if (glut_id < kWindowTableSize) {
        window_table[glut_id].store(nullptr);
        return;
    }
    std::lock_guard<std::mutex> hold(later_windows_lock);
    later_windows.erase(glut_id);
}

Window* find_window(int32_t glut_id) {
    if (glut_id < 0) return nullptr;
    if (glut_id < kWindowTableSize) return window_table[glut_id].load();
    std::lock_guard<std::mutex> hold(later_windows_lock);
    auto it = later_windows.find(glut_id);
    return it == later_windows.end() ? nullptr : it->second;
}

// Low slots are scanned without a lock, so a window may come or go during the scan; the map part
// calls pred with the lock held.
bool any_window(const std::function<bool(Window*)>& pred) {
    for (auto& slot : window_table)
        if (Window* w = slot.load(); w && pred(w)) return true;
    std::lock_guard<std::mutex> hold(later_windows_lock);
    for (const auto& [id, w] : later_windows)
        if (pred(w)) return true;
    return false;
}

// Leaving the registry first means find_window, and so the window callbacks, stop finding the
// record before any of it is freed.
void Window::destroy() {
    remove_window(glut_id);
    if (pick_buffer) {
        pick_buffer->destroy();
        pick_buffer = nullptr;
    }
    // The GLUT window is destroyed only while it still exists, so a window GLUT already closed is
    // not destroyed twice.
    if (gl_window_exists(glut_id)) {
        glutDestroyWindow(glut_id);
        forget_gl_window(glut_id);
    }
    if (FrameBuffer* fb = current_framebuffer) {
        current_framebuffer = nullptr;
        release_value(FrameBuffertyp, reinterpret_cast<unsigned char*>(&fb));
    }
    release_cell(display_list);
    release_cell(pick_list);
    display_list = nullptr;
    pick_list = nullptr;
    releaseMembers();
    // The record frees itself; nothing may touch it after this line.
    delete this;
}

// Only the frame-buffer name is made here; storage comes from the attach methods, each of which
// needs the same context current.
FrameBuffer::FrameBuffer(int32_t w, int32_t h, int32_t window_id) : width(w), height(h), window(window_id) {
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    fbo = name;
}

// Allocates uninitialised storage of the frame buffer's size, attaches it, makes it the only draw
// buffer, and unbinds so later drawing goes to the default frame buffer.
void FrameBuffer::attachColorTexture(int32_t unit, int32_t attachment, const std::vector<TexParameter>& params,
                                     int32_t internal_format, int32_t format) {
    texture_unit = unit;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, name);
    texture = static_cast<int32_t>(name);
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, static_cast<GLenum>(format), GL_UNSIGNED_BYTE,
                 nullptr);
    apply_tex_parameter_values(GL_TEXTURE_2D, params);
    GLenum target = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(attachment);
    glFramebufferTexture2D(GL_FRAMEBUFFER, target, GL_TEXTURE_2D, name, 0);
    glDrawBuffers(1, &target);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A depth-only target: GL_NONE as draw buffer stops colour output, and clear_mask drops the colour
// bit so setup clears depth alone.
void FrameBuffer::attachDepthTexture(int32_t unit, const std::vector<TexParameter>& params) {
    texture_unit = unit;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, name);
    texture = static_cast<int32_t>(name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE,
                 nullptr);
    apply_tex_parameter_values(GL_TEXTURE_2D, params);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, name, 0);
    GLenum none = GL_NONE;
    glDrawBuffers(1, &none);
    clear_mask = GL_DEPTH_BUFFER_BIT;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// For example GL_DEPTH_ATTACHMENT gets depth_renderbuffer with GL_DEPTH_COMPONENT storage; any
// attachment other than the three only binds and unbinds.
void FrameBuffer::attachRenderBuffer(int32_t attachment) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    uint32_t* slot = nullptr;
    GLenum storage = 0;
    if (attachment == GL_COLOR_ATTACHMENT0) {
        slot = &color_renderbuffer;
        storage = GL_RGBA8;
    } else if (attachment == GL_DEPTH_ATTACHMENT) {
        slot = &depth_renderbuffer;
        storage = GL_DEPTH_COMPONENT;
    } else if (attachment == GL_STENCIL_ATTACHMENT) {
        slot = &stencil_renderbuffer;
        storage = GL_STENCIL_INDEX8;
    }
    if (slot) {
        GLuint name = 0;
        glGenRenderbuffers(1, &name);
        *slot = name;
        glBindRenderbuffer(GL_RENDERBUFFER, name);
        glRenderbufferStorage(GL_RENDERBUFFER, storage, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, static_cast<GLenum>(attachment), GL_RENDERBUFFER, name);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FrameBuffer::destroy() {
    releaseMembers();
    // A window whose last pass drew into this frame buffer must not draw
    // into it again.
    any_window([this](Window* w) {
        if (w->current_framebuffer == this) w->current_framebuffer = nullptr;
        return false;
    });
    // GL names are deleted only when the creating window's context can be made current; 0xFFFFFFFF
    // marks a renderbuffer never made.
    if (make_window_current(window)) {
        GLuint name = fbo;
        glDeleteFramebuffers(1, &name);
        if (color_renderbuffer != 0xFFFFFFFFu) {
            name = color_renderbuffer;
            glDeleteRenderbuffers(1, &name);
        }
        if (depth_renderbuffer != 0xFFFFFFFFu) {
            name = depth_renderbuffer;
            glDeleteRenderbuffers(1, &name);
        }
    }
    delete this;
}

// Both records derive from View, so the value's pointer converts directly; any other type gives
// null.
View* view_of(int type, const unsigned char* value) {
    void* p = value_pointer(value);
    if (type == Windowtyp) return static_cast<Window*>(p);
    if (type == FrameBuffertyp) return static_cast<FrameBuffer*>(p);
    return nullptr;
}

// ---- view locks ----------------------------------------------------------------------

ViewWriter::ViewWriter(View& v) : view_(v), locked_(view_in_pass != &v) {
    // Inside this thread's pass of the same view the lock is already held, and locking a
    // std::mutex the thread already owns is undefined.
    if (locked_) view_.lock.lock();
}

// Unlocked writers pass their retirements to the pass; locked ones let go of the lock before
// releasing, so releases never run under it.
ViewWriter::~ViewWriter() {
    if (!locked_) {
        lists_after_pass.insert(lists_after_pass.end(), lists_.begin(), lists_.end());
        maps_after_pass.insert(maps_after_pass.end(), maps_.begin(), maps_.end());
        return;
    }
    view_.lock.unlock();
    for (ListCell* c : lists_) release_cell(c);
    for (MapNode* m : maps_) release_map_node(m);
}

// Null handles are not recorded.
void ViewWriter::retire_list(ListCell* c) {
    if (c) lists_.push_back(c);
}

void ViewWriter::retire_map(MapNode* m) {
    if (m) maps_.push_back(m);
}

// Locks before marking, so view_in_pass only names a view whose lock this thread holds.
void begin_view_pass(View& v) {
    v.lock.lock();
    view_in_pass = &v;
}

// The mark is cleared and the lock dropped first; swapping into locals leaves the thread_local
// vectors empty before any release runs.
void end_view_pass(View& v) {
    view_in_pass = nullptr;
    v.lock.unlock();
    std::vector<ListCell*> lists;
    std::vector<MapNode*> maps;
    lists.swap(lists_after_pass);
    maps.swap(maps_after_pass);
    for (ListCell* c : lists) release_cell(c);
    for (MapNode* m : maps) release_map_node(m);
}
