// Kept apart: the X11 headers define names (Window, Complex) that the
// language's own types use.
#include <GL/glx.h>
#include <X11/Xlib.h>

bool x11_display_available() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

void* current_x11_display() { return glXGetCurrentDisplay(); }

int x11_connection_fd(void* display) { return display ? ConnectionNumber(static_cast<Display*>(display)) : -1; }

bool x11_events_pending(void* display) { return display && XPending(static_cast<Display*>(display)) > 0; }
