#include "gl/display_list.h"

#include "gl/windows.h"

std::atomic<bool> newdispmode{false};

void draw_window_contents(Window& w) {
    // The ray window shows the ray-trace picture instead, once a picture
    // sink draws it.
    if (w.ray_window) return;
    draw_display_list(w);
}

// No item kind is drawn yet: the pass ends at the first item, so a window
// with a list shows its cleared background and is swapped as usual.
void draw_display_list(Window&) {}
