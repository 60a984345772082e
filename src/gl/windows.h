// The render targets of the GL module: a Window (an on-screen GLUT window
// with a display list and named event callbacks) and a FrameBuffer (an
// off-screen GL frame-buffer object). Both begin with the same View: camera,
// zoom, near and far planes, the matrices last computed and the GL state
// applied before drawing.
//
// Records are made and their settings written by built-ins on any
// interpreter thread and read by the GL thread's drawing passes. Each view
// has a lock: a setter holds it while it writes, a pass while it draws, so a
// pass never reads half-written settings, and a Map or List that a setter
// replaces is released only after the pass that used it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/tuple_values.h"
#include "geometry/transform_values.h"
#include "gl/tex_parameters.h"

struct Interpreter;
struct ListCell;
struct MapNode;
struct FrameBuffer;

struct View {
    int32_t refcount = 1;     // first int32: the count of the language values
    int32_t camera_kind = 0;  // 0: `camera` holds the camera; Maptyp: `camera_map` yields it
    Transform camera;         // identity, kind word 1
    MapNode* camera_map = nullptr;  // one reference when camera_kind is Maptyp
    int32_t zoom_kind = 0;    // 0: `zoom`; Maptyp: `zoom_map` (result Real)
    uint8_t ortho = 0;
    double zoom = 1.0;
    MapNode* zoom_map = nullptr;
    double near = 0.3;
    double far = 100.0;
    uint8_t user_projection = 0;
    float projection[16];     // column-major, identity at creation
    float modelview[16];
    uint8_t depth_test = 1;
    uint8_t multisample = 1;
    Real4 clear_color{};      // (0, 0, 0, 1)
    uint32_t clear_mask = 0x4100;  // GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT
    uint8_t cull_face = 0;
    uint32_t cull_mode = 0x405;    // GL_BACK
    uint8_t polygon_offset = 0;
    float offset_factor = 2.5f;
    float offset_units = 10.0f;
    ListCell* pick_list = nullptr;  // one reference
    uint8_t ray_window = 0;
    Interpreter* owner = nullptr;
    std::mutex lock;

    View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // GL state of the view: depth test, multisampling, blending, clear colour.
    void applyState();
    // State, clear, viewport; projection (unless user_projection) and camera
    // matrices recomputed, the view's Maps evaluated with `ip`.
    void setup(int32_t width, int32_t height, Interpreter* ip);
    // Drops the references to a camera Map and a zoom Map.
    void releaseMembers();
};

struct Window : View {
    int32_t glut_id = -1;
    char callback_names[6][32] = {};  // mouse, motion, wheel, keyboard, special, reshape
    uint32_t last_draw = 0;
    ListCell* display_list = nullptr;  // one reference
    FrameBuffer* current_framebuffer = nullptr;  // borrowed
    FrameBuffer* pick_buffer = nullptr;          // owned

    // Closes the GLUT window and frees the record (GL thread).
    void destroy();
};

// A window is drawn at most once in 17 ms of the 32-bit millisecond clock;
// one unsigned subtraction keeps this right across the clock's wrap.
inline bool display_due(uint32_t now, uint32_t last_draw) { return now - last_draw >= 17u; }

enum CallbackSlot { CB_MOUSE, CB_MOTION, CB_WHEEL, CB_KEYBOARD, CB_SPECIAL, CB_RESHAPE };

struct FrameBuffer : View {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t color_renderbuffer = 0xFFFFFFFFu;  // none
    uint32_t depth_renderbuffer = 0xFFFFFFFFu;
    uint32_t stencil_renderbuffer = 0;
    uint32_t fbo = 0;
    int32_t texture_unit = 0;
    int32_t texture = -1;
    // The window whose context the frame buffer was made in: the current
    // window of its creator. Its attachments and destruction use it too.
    int32_t window = -1;

    // Runs on the GL thread with the frame buffer's window current.
    FrameBuffer(int32_t w, int32_t h, int32_t window_id);
    void attachColorTexture(int32_t unit, int32_t attachment, const std::vector<TexParameter>& params,
                            int32_t internal_format, int32_t format);
    void attachDepthTexture(int32_t unit, const std::vector<TexParameter>& params);
    void attachRenderBuffer(int32_t attachment);
    // Frees the GL objects (when its window still exists) and the record.
    void destroy();
};

// Windows by GLUT id; ids 1 to 63 are entered. The table holds no reference.
constexpr int kWindowTableSize = 64;
extern std::atomic<Window*> window_table[kWindowTableSize];

// Every window by GLUT id: the table above for its ids, a map beside it for
// the higher ones (freeglut never gives an id twice, so a long session goes
// past 63). Entered when the window is made, removed when it is destroyed;
// no reference is held.
void enter_window(int32_t glut_id, Window* w);
void remove_window(int32_t glut_id);
Window* find_window(int32_t glut_id);
// True when `pred` holds for some window (asked of each until it does).
// The higher ids' map is locked meanwhile: `pred` must not wait for a lock.
bool any_window(const std::function<bool(Window*)>& pred);

// The view of a Window or FrameBuffer value.
View* view_of(int type, const unsigned char* value);

// ---- writing view settings ----------------------------------------------------

// Holds a view's lock while a setter writes; Lists and Maps the setter
// replaces are released when it ends (after the lock is let go). On the GL
// thread inside a pass of the same view the lock is already held: the
// releases then wait until the pass ends.
class ViewWriter {
public:
    explicit ViewWriter(View& v);
    ~ViewWriter();
    ViewWriter(const ViewWriter&) = delete;
    ViewWriter& operator=(const ViewWriter&) = delete;
    // Releases the value (a List or Map handle) once the writer ends.
    void retire_list(ListCell* c);
    void retire_map(MapNode* m);

private:
    View& view_;
    bool locked_;
    std::vector<ListCell*> lists_;
    std::vector<MapNode*> maps_;
};

// The GL thread marks the view it is drawing (its lock held).
void begin_view_pass(View& v);
void end_view_pass(View& v);
