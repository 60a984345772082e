// The callbacks of every GLUT window. freeglut calls them inside
// glutMainLoopEvent on the GL thread. The display callback throttles and
// draws; the input callbacks record the event's values in the GL
// interpreter's event ring and queue the user function that the window
// names for the event, which the GL loop runs on a later turn.
#include <GL/glew.h>
#include <GL/freeglut.h>

#include <cstring>

#include "core/event_ring.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "geometry/matrix3d.h"
#include "gl/display_list.h"
#include "gl/glthread.h"
#include "gl/windows.h"

namespace {

// The window of freeglut's current window, when it is one of zq's.
Window* current_table_window() {
    if (!glut_object().freeglut_started()) return nullptr;
    int id = glutGetWindow();
    if (id < 1) return nullptr;
    return find_window(id);
}

// Takes a reference for the event ring, unless the window's last reference
// is already gone (its destruction is on its way to the GL thread).
bool retain_window(Window* w) {
    std::atomic_ref<int32_t> count(w->refcount);
    int32_t n = count.load();
    while (n > 0)
        if (count.compare_exchange_weak(n, n + 1)) return true;
    return false;
}

Interpreter* gl_ip() { return glut_object().gl_interpreter.load(std::memory_order_acquire); }

// Starts the record of an event for callback slot `slot`; false (nothing
// started) when the window names no function for it. With `window` the
// Window is taken for the record first (with a reference of its own); a
// window whose last reference is gone gets no events.
bool open_event(Window* w, int slot, char name[32], bool window) {
    {
        std::lock_guard<std::mutex> lock(w->lock);
        std::memcpy(name, w->callback_names[slot], 32);
    }
    name[31] = 0;
    if (!name[0]) return false;
    if (window && !retain_window(w)) return false;
    open_event_record(gl_ip()->driver);
    return true;
}

void push_int(int32_t v) { push_event_value(gl_ip()->driver, Inttyp, &v); }

void push_int2(int32_t x, int32_t y) {
    Int2 v{x, y};
    push_event_value(gl_ip()->driver, Int2typ, &v);
}

// Records the Window; open_event took its reference.
void push_window(Window* w) { push_event_value(gl_ip()->driver, Windowtyp, &w); }

void queue(const char* name) { queue_event_callback(gl_ip()->driver, name); }

void display_callback() {
    Window* w = current_table_window();
    if (!w) return;
    glutSetWindow(w->glut_id);
    uint32_t now = gl_milliseconds();
    if (!display_due(now, w->last_draw)) {
        glutPostRedisplay();
        return;
    }
    w->last_draw = now;
    Interpreter* ip = gl_ip();
    begin_view_pass(*w);
    w->setup(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT), ip);
    // The pass's clock lives in a record of the pass's own, a copy of the
    // shared one (what `setmapdom` set still shows): it never reaches the
    // evaluations of other threads, a sound or picture rendered beside the
    // window among them.
    MapDomainScope pass_domain;
    MapDomain.time = now / 1000.0;
    bool draw = w->display_list || w->ray_window;
    if (w->display_list) {
        std::memset(&enclosing_transform_base, 0, sizeof enclosing_transform_base);
        for (int i = 0; i < 4; ++i) enclosing_transform_base.m[5 * i] = 1.0;
        enclosing_transform_base.affine = 1;
        enclosing_transform = &enclosing_transform_base;
        MapVisitor visitor{};
        visit_value(Listtyp, reinterpret_cast<unsigned char*>(&w->display_list), 0, &visitor, ip);
    }
    if (draw) draw_window_contents(*w);
    // Errors of the pass's Maps have been printed; they must not stop the
    // next queued call or pass.
    ip->driver.error = 0;
    end_view_pass(*w);
    if (!draw) return;
    glutPostRedisplay();
    glutSwapBuffers();
}

void mouse_callback(int button, int state, int x, int y) {
    Window* w = current_table_window();
    char name[32];
    if (!w || !open_event(w, CB_MOUSE, name, true)) return;
    push_int(button == 1 ? 1 : button == 2 ? 2 : 0);
    unsigned char down = state == GLUT_DOWN ? 1 : 0;
    push_event_value(gl_ip()->driver, Booltyp, &down);
    push_int2(x, y);
    push_window(w);
    push_int(glutGetModifiers());
    queue(name);
}

void motion_callback(int x, int y) {
    Window* w = current_table_window();
    char name[32];
    if (!w || !open_event(w, CB_MOTION, name, true)) return;
    push_int2(x, y);
    push_window(w);
    queue(name);
}

void key_event(int slot, int key, int x, int y) {
    Window* w = current_table_window();
    char name[32];
    if (!w || !open_event(w, slot, name, true)) return;
    push_int(key);
    push_int2(x, y);
    push_window(w);
    queue(name);
}

void keyboard_callback(unsigned char key, int x, int y) { key_event(CB_KEYBOARD, key, x, y); }

void special_callback(int key, int x, int y) { key_event(CB_SPECIAL, key, x, y); }

void wheel_callback(int, int direction, int, int) {
    Window* w = current_table_window();
    char name[32];
    if (!w || !open_event(w, CB_WHEEL, name, false)) return;
    push_int(direction);
    queue(name);
}

void reshape_callback(int width, int height) {
    Window* w = current_table_window();
    if (!w) return;
    // The picking buffer keeps the old size: the next pick makes a new one.
    if (w->pick_buffer) {
        w->pick_buffer->destroy();
        w->pick_buffer = nullptr;
    }
    char name[32];
    if (!open_event(w, CB_RESHAPE, name, true)) return;
    push_int2(width, height);
    push_window(w);
    queue(name);
}

}  // namespace

void install_window_callbacks() {
    glutDisplayFunc(display_callback);
    glutMouseFunc(mouse_callback);
    glutMotionFunc(motion_callback);
    glutKeyboardFunc(keyboard_callback);
    glutSpecialFunc(special_callback);
    glutReshapeFunc(reshape_callback);
    glutMouseWheelFunc(wheel_callback);
}
