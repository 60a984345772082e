// Drawing a window's display list on the GL thread.
#pragma once
#include <atomic>

struct Window;

// Read every item in the nested form (the `newdispmode` built-in).
extern std::atomic<bool> newdispmode;

// The drawing of one display pass after the window's view is set up and its
// list's Maps are refreshed: the display list (or, for the ray window, the
// ray-trace picture).
void draw_window_contents(Window& w);
// Draws the items of the window's display list in order.
void draw_display_list(Window& w);
