// Kept apart: the X11 headers define names (Window, Complex) that the
// language's own types use.
#include <X11/Xlib.h>

bool x11_display_available() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}
