#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "gl/drawable.h"
#include "gl/glthread.h"
#include "gl/shader_program.h"
#include "gl/windows.h"
#include "meshes/mesh_drawables.h"

int FrameBuffertyp, Windowtyp, Drawabletyp, Glslprogramtyp, Meshobjecttyp;

namespace {

// Drops one reference of a Window or FrameBuffer record; true at the step
// from 1 to 0. Counts change atomically: the GL thread takes references for
// the event ring while interpreter threads drop theirs.
bool drop_reference(View* v) { return v && std::atomic_ref<int32_t>(v->refcount).fetch_sub(1) == 1; }

}  // namespace

// The last reference destroys the record on the GL thread, after every
// request sent before it; the GL work is done at once there.
void release_framebuffer(unsigned char* value) {
    auto* fb = static_cast<FrameBuffer*>(value_pointer(value));
    if (!drop_reference(fb)) return;
    glut_object().run_job_from_any_thread([fb] { fb->destroy(); });
}

void release_window(unsigned char* value) {
    auto* w = static_cast<Window*>(value_pointer(value));
    if (!drop_reference(w)) return;
    glut_object().run_job_from_any_thread([w] { w->destroy(); });
}

// A drawable or program box is freed with its object; the object's GL
// names stay in their context.
void release_drawable(unsigned char* value) {
    ObjectBox* box = box_of(value);
    if (!box || std::atomic_ref<int32_t>(box->refcount).fetch_sub(1) != 1) return;
    delete static_cast<Drawable*>(box->object);
    std::free(box);
}

void release_glslprogram(unsigned char* value) {
    ObjectBox* box = box_of(value);
    if (!box || std::atomic_ref<int32_t>(box->refcount).fetch_sub(1) != 1) return;
    delete static_cast<ShaderProgram*>(box->object);
    std::free(box);
}

void print_drawable(unsigned char*) { std::fputs("drawable\n", stdout); }
void print_glslprogram(unsigned char*) { std::fputs("glslprogram\n", stdout); }
void print_meshobject(unsigned char*) { std::fputs("meshobject\n", stdout); }

void print_framebuffer(unsigned char*) { std::fputs("frame buffer\n", stdout); }

void print_window(unsigned char* value) {
    auto* w = static_cast<Window*>(value_pointer(value));
    std::printf("window %d\n", w ? w->glut_id : -1);
}

void register_gl_types() {
    FrameBuffertyp = register_type("FrameBuffer", 8, release_framebuffer, print_framebuffer, nullptr, nullptr, false);
    Windowtyp = register_type("Window", 8, release_window, print_window, nullptr, nullptr, false);
    Drawabletyp = register_type("Drawable", 8, release_drawable, print_drawable, nullptr, nullptr, false);
    Glslprogramtyp = register_type("Glslprogram", 8, release_glslprogram, print_glslprogram, nullptr, nullptr, false);
    Meshobjecttyp = register_type("Meshobject", 8, release_meshobject, print_meshobject, nullptr, nullptr, false);
}
