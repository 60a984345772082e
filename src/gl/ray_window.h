// The ray window: a window that shows every picture written through the
// picture tape, line by line, on a full-window textured quad.
#pragma once
#include <cstdint>

struct Interpreter;
struct Window;

// Makes `w` a ray window and installs the picture sink (once for good); the
// sink's GL work goes to the window that is `ip`'s current window now.
void set_ray_window(Window* w, Interpreter* ip);

// The ray branch of the display pass (GL thread).
void draw_ray_picture(Window& w);

// The sink operations (exposed for tests).
unsigned char* sink_begin(int32_t width, int32_t height);
void sink_row(unsigned char* const rows[4]);
void sink_end();
