// Picking: which drawable of a window's pick list lies under a pixel. The
// pick list is drawn into the window's private picking frame buffer with a
// program that paints the n-th drawable with the number n; one pixel is
// read back.
#pragma once
#include <climits>
#include <cstdint>
#include <vector>

#include "gl/glthread.h"

struct Interpreter;
struct Window;

// The picking program's texts. Each base-256 digit d of the id is written
// as d / 255, which an 8-bit channel stores exactly.
extern const char* const kPickVertexSource;
extern const char* const kPickFragmentSource;

// The digit an 8-bit red channel holds.
inline int32_t pick_digit_from_byte(uint8_t red) { return red; }
// The same from a float read back (0 to 1).
int32_t pick_digit_from_float(float red);

// Returned by pick when the window no longer exists.
constexpr int32_t kPickNoWindow = INT32_MIN;

// The pick at (x, y) (y down from the window's top) on the GL thread: takes
// or makes the picking buffer, copies the window's matrices of its last
// pass and draws the pick list. The id, 0 where no drawable covers the
// pixel or the position lies outside the window, -1 for a malformed pick
// list, kPickNoWindow when window `glut_id` does not exist.
int32_t pick_in_window(int32_t glut_id, int32_t x, int32_t y);

// From any interpreter: inline on the GL thread, else by request.
int32_t window_pick(Window* w, int32_t x, int32_t y, Interpreter* ip);

// Registers the pick request's handler.
void install_picking_request_handlers(std::vector<RequestHandler>& h);
