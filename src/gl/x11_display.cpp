// Kept apart: the X11 headers define names (Window, Complex) that the
// language's own types use.
#include <GL/glx.h>
#include <X11/Xlib.h>

// The probing connection stays open until freeglut has its own: a server
// whose last client leaves resets, and may refuse the next connection while
// it does.
void* x11_open_probe() { return XOpenDisplay(nullptr); }

void x11_close_probe(void* display) {
    if (display) XCloseDisplay(static_cast<Display*>(display));
}

void* current_x11_display() { return glXGetCurrentDisplay(); }

int x11_connection_fd(void* display) { return display ? ConnectionNumber(static_cast<Display*>(display)) : -1; }

bool x11_events_pending(void* display) { return display && XPending(static_cast<Display*>(display)) > 0; }
