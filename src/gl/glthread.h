// The GL thread: it owns freeglut, every GL context and the GL interpreter,
// which runs the user functions that window events queue. Interpreter
// threads reach it through the request queue; an exchange (a request and
// the wait for its reply) is open for one thread at a time.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl/messaging.h"

struct Interpreter;
struct FrameBuffer;
class Drawable;
class ModelHolder;
class zqglut;

using RequestHandler = void (*)(zqglut& glut, const std::shared_ptr<messaging::message_base>& m);
constexpr int kRequestHandlers = 52;

class zqglut {
public:
    int* argc = nullptr;
    char*** argv = nullptr;
    std::thread* thread = nullptr;
    std::atomic<bool> looping{true};
    message_queue request_queue;
    message_queue reply_queue;
    int32_t window_count = 0;  // windows ever made (GL thread only)
    std::vector<RequestHandler> handlers;
    std::atomic<Interpreter*> gl_interpreter{nullptr};

    zqglut();

    // The thread body.
    void run();
    // Creates a GLUT window with the callbacks; its GLUT id (GL thread).
    int32_t create_window(const char* title);
    // Creates a GLUT window without the GL window callbacks (a panel
    // window, which installs its own); it counts for the loop's pumping
    // rule like any window. Its GLUT id, or -1 when freeglut cannot start
    // (GL thread).
    int32_t create_plain_window(const char* title);

    // True when `ip` is the GL interpreter (the caller runs on the GL thread).
    bool on_gl_thread(Interpreter* ip) const { return ip && ip == gl_interpreter.load(std::memory_order_acquire); }

    // Client operations: inline on the GL thread, else a request.
    int32_t new_window(Interpreter* ip, const char* title);
    FrameBuffer* new_framebuffer(Interpreter* ip, int32_t width, int32_t height);
    void display(Interpreter* ip, int32_t window);
    void attach_color_texture(Interpreter* ip, FrameBuffer* fb, int32_t unit, int32_t attachment,
                              const std::vector<TexParameter>& params, int32_t internal_format, int32_t format);
    void attach_depth_texture(Interpreter* ip, FrameBuffer* fb, int32_t unit, const std::vector<TexParameter>& params);
    // Drawables, subroutines and textures (their work in drawing_requests.cpp).
    Drawable* VBOtorus(Interpreter* ip, float outer, float inner, int32_t sides, int32_t rings);
    Drawable* VBOplane(Interpreter* ip, float xsize, float zsize, int32_t xdivs, int32_t zdivs);
    Drawable* VBOcube(Interpreter* ip);
    Drawable* VBOsphere(Interpreter* ip, float radius, int32_t slices, int32_t stacks);
    Drawable* VBOskybox(Interpreter* ip);
    Drawable* VBOquad(Interpreter* ip);
    Drawable* VBOpoints(Interpreter* ip, const float* data, int32_t count, int32_t components);
    // Mesh drawables and model holders (their work in mesh_requests.cpp).
    ModelHolder* VBOassMesh(Interpreter* ip, const char* path, bool recenter);
    Drawable* VBOteapot(Interpreter* ip, int32_t grid, const float lid[16]);
    Drawable* VBOteapotpatch(Interpreter* ip);
    Drawable* VBOmeshadj(Interpreter* ip, const char* path, bool recenter);
    int32_t get_subroutine_index(Interpreter* ip, uint32_t program, uint32_t stage, const char* name);
    void texture(Interpreter* ip, const char* path, int32_t id);
    void bind_texture(Interpreter* ip, int32_t id, int32_t unit);
    void cubemap(Interpreter* ip, const char* base, const char* extension, int32_t id);
    void load_data_texture(Interpreter* ip, int32_t dims, uint32_t width, uint32_t height, uint32_t depth,
                           int32_t kind, int32_t id, std::vector<uint32_t>&& data, int32_t components);

    // Sends a request that has no reply (ip must not be the GL interpreter).
    template <typename T>
    void send_request(const T& request) {
        request_queue.send(request);
    }
    // One exchange: sends the request and waits for its reply with `wait`,
    // holding the exchange lock throughout.
    template <typename T, typename Wait>
    auto exchange(const T& request, Wait wait) {
        std::lock_guard<std::mutex> lock(exchange_mutex_);
        request_queue.send(request);
        return wait();
    }
    // GL-thread work without a request of its own: run at once on the GL
    // thread, else queued behind the caller's earlier requests; with `wait`
    // the call returns when the work is done.
    void run_job(Interpreter* ip, std::function<void()> work, bool wait);
    // The same for callers that know no interpreter (release functions).
    void run_job_from_any_thread(std::function<void()> work);

    bool freeglut_started() const { return glut_started_; }
    // Wakes the GL loop from its idle sleep (a setting it reads changed).
    void wake();
    // The eventfd that wakes the idle loop (set before the thread starts).
    void set_wake_fd(int fd);
    std::thread::id gl_thread_id() const { return thread_id_.load(); }

private:
    bool start_freeglut();
    void wait_for_work();
    std::atomic<int> wake_fd_{-1};
    void handle(const std::shared_ptr<messaging::message_base>& m);
    std::mutex exchange_mutex_;
    bool glut_started_ = false;
    std::atomic<std::thread::id> thread_id_{};
    int glut_argc_ = 0;
    std::vector<char*> glut_argv_;
};

// The one GL thread object of the process (never destroyed: the process
// may end while the thread still runs).
zqglut& glut_object();

// The reply waits on the reply queue: the expected reply's value, else -1,
// null or false (the unexpected reply is consumed).
int32_t wait_int_reply();
void* wait_pointer_reply();
bool wait_bool_reply();

// True on the GL thread.
bool on_gl_thread();
// True when `id` names a window that exists (GL thread).
bool gl_window_exists(int32_t id);
// Makes window `id` current when it exists; false otherwise (GL thread).
bool make_window_current(int32_t id);
// Forgets a window id (its GLUT window was destroyed; GL thread).
void forget_gl_window(int32_t id);

// Requests 3, 4 and 23, which built-ins send themselves (inline on the GL
// thread).
void request_resize(Interpreter* ip, int32_t window, int32_t width, int32_t height);
void request_position(Interpreter* ip, int32_t window, int32_t x, int32_t y);
void request_attach_buffer(Interpreter* ip, FrameBuffer* fb, int32_t attachment);
// Uploads a cell mesh for the caller's current window (inline on the GL
// thread, else request 28); false when that window does not exist.
bool request_mesh_upload(Interpreter* ip, ZQDL::ZQDLMesh* mesh);

// Starts the GL thread; returns at once. False, with the system's reason in
// `why`, when its wake-up descriptor or the thread cannot be made.
bool start_glthread(int* argc, char*** argv, std::string& why);
// Puts the close message on the request queue.
void send_close_queue();
// Waits for the GL thread to end (nothing when it never started).
void join_glthread();

// The request handlers by message id (ids without a handler stay null).
void install_request_handlers(std::vector<RequestHandler>& handlers);
// The window callbacks (display, mouse, motion, keyboard, special, reshape,
// wheel) installed on the current window.
void install_window_callbacks();
// The 32-bit millisecond clock of the display throttle (monotonic, wraps).
uint32_t gl_milliseconds();
