#include "gl/glthread.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <system_error>

#include "core/driver.h"
#include "core/event_ring.h"
#include "core/interpreter.h"
#include "core/startup.h"
#include "gl/windows.h"

void* x11_open_probe(std::string& why);
void x11_close_probe(void* display);
void* current_x11_display();
int x11_connection_fd(void* display);
bool x11_events_pending(void* display);

namespace {

// Window ids whose GLUT windows exist (GL thread only).
std::set<int32_t> live_windows;

// The X connection of freeglut (GL thread only), known once a window exists.
void* x_display = nullptr;

// True when a window draws continuously (it has a display list, or shows
// the ray-trace picture).
bool any_window_drawing() {
    return any_window([](Window* w) {
        // A setter holding the lock is changing the window: count it as drawing.
        std::unique_lock<std::mutex> lock(w->lock, std::try_to_lock);
        return !lock.owns_lock() || w->display_list || w->ray_window;
    });
}

}  // namespace

void signal_wake_fd(int fd) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

zqglut& glut_object() {
    static zqglut* object = new zqglut;
    return *object;
}

zqglut::zqglut() : handlers(kRequestHandlers, nullptr) { install_request_handlers(handlers); }

bool on_gl_thread() {
    return std::this_thread::get_id() == glut_object().gl_thread_id();
}

bool gl_window_exists(int32_t id) { return live_windows.count(id) != 0; }

bool make_window_current(int32_t id) {
    if (!gl_window_exists(id)) return false;
    glutSetWindow(id);
    return true;
}

void forget_gl_window(int32_t id) { live_windows.erase(id); }

uint32_t gl_milliseconds() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

// freeglut starts with the first window, and only when the display can be
// opened: without one, glutInit would end the process, and scripts that
// open no window must run headless. A window refused for want of a display
// says why on stderr, once for each window asked for. freeglut gets a copy
// of the arguments, since it removes the options it knows while the main
// thread reads the vector.
bool zqglut::start_freeglut() {
    if (glut_started_) return true;
    std::string why;
    void* probe = x11_open_probe(why);
    if (!probe) {
        std::fprintf(stderr, "zq: no window: %s\n", why.c_str());
        return false;
    }
    glut_argv_.clear();
    int n = argc ? *argc : 0;
    for (int i = 0; i < n; ++i) glut_argv_.push_back(strdup((*argv)[i] ? (*argv)[i] : ""));
    if (n == 0) glut_argv_.push_back(strdup("zq"));
    glut_argv_.push_back(nullptr);
    glut_argc_ = static_cast<int>(glut_argv_.size()) - 1;
    glutInit(&glut_argc_, glut_argv_.data());
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE);
    x11_close_probe(probe);
    glut_started_ = true;
    return true;
}

int32_t zqglut::create_window(const char* title) {
    if (!start_freeglut()) return -1;
    int32_t id = glutCreateWindow(title);
    window_count += 1;
    glutSetWindow(id);
    glewInit();
    if (!x_display) x_display = current_x11_display();
    install_window_callbacks();
    live_windows.insert(id);
    return id;
}

int32_t zqglut::create_plain_window(const char* title) {
    if (!start_freeglut()) return -1;
    int32_t id = glutCreateWindow(title);
    window_count += 1;
    glutSetWindow(id);
    if (!x_display) x_display = current_x11_display();
    return id;
}

void zqglut::handle(const std::shared_ptr<messaging::message_base>& m) {
    if (m->id == gl_job_request::message_id) {
        if (auto* job = message_contents<gl_job_request>(m)) {
            if (job->work) job->work();
            if (job->reply) reply_queue.send(bool_reply{true});
        }
        return;
    }
    if (m->id < kRequestHandlers && handlers[static_cast<size_t>(m->id)]) handlers[static_cast<size_t>(m->id)](*this, m);
}

void zqglut::set_wake_fd(int fd) {
    wake_fd_.store(fd);
    request_queue.set_wake_fd(fd);
}

void zqglut::wake() {
    int fd = wake_fd_.load();
    if (fd >= 0) signal_wake_fd(fd);
}

// A turn that found no work sleeps instead of polling again at once, until
// a request is sent or, while freeglut is pumped, the window system has
// input. A window that draws continuously needs its next pass soon after
// its last one: then the sleep lasts at most a few milliseconds.
void zqglut::wait_for_work() {
    bool pumping = window_count != 0 && looping.load(std::memory_order_relaxed);
    if (pumping && x11_events_pending(x_display)) return;
    const int wake_fd = wake_fd_.load();
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {-1, POLLIN, 0}};
    int count = 1;
    if (pumping && x_display) {
        fds[1].fd = x11_connection_fd(x_display);
        count = 2;
    }
    int timeout = -1;
    if (pumping) timeout = any_window_drawing() ? 4 : 17;
    if (request_queue.size() == 0) poll(fds, static_cast<nfds_t>(count), timeout);
    uint64_t n;
    [[maybe_unused]] ssize_t r = read(wake_fd, &n, sizeof n);
}

void zqglut::run() {
    thread_id_.store(std::this_thread::get_id());
    Interpreter* ip = create_interpreter(new Interpreter, false, -1);
    init_interpreter(ip, false);
    gl_interpreter.store(ip, std::memory_order_release);
    Driver& d = ip->driver;
    try {
        for (;;) {
            bool worked = queued_event_count(d) > 0;
            run_queued_event(d);
            if (window_count != 0 && looping.load(std::memory_order_relaxed)) glutMainLoopEvent();
            std::shared_ptr<messaging::message_base> m = request_queue.try_pop();
            if (m) {
                worked = true;
                if (m->id == messaging::close_queue::message_id) throw messaging::close_queue{};
                if (m->id > 0) handle(m);
            }
            m.reset();
            if (!worked && queued_event_count(d) == 0) wait_for_work();
        }
    } catch (const messaging::close_queue&) {
    }
}

// ---- client operations ------------------------------------------------------------

int32_t wait_int_reply() {
    auto m = glut_object().reply_queue.wait_and_pop();
    auto* r = m->id == int_reply::message_id ? message_contents<int_reply>(m) : nullptr;
    return r ? r->value : -1;
}

void* wait_pointer_reply() {
    auto m = glut_object().reply_queue.wait_and_pop();
    auto* r = m->id == pointer_reply::message_id ? message_contents<pointer_reply>(m) : nullptr;
    return r ? r->value : nullptr;
}

bool wait_bool_reply() {
    auto m = glut_object().reply_queue.wait_and_pop();
    auto* r = m->id == bool_reply::message_id ? message_contents<bool_reply>(m) : nullptr;
    return r ? r->value : false;
}

void zqglut::run_job(Interpreter* ip, std::function<void()> work, bool wait) {
    if (on_gl_thread(ip) || ::on_gl_thread()) {
        work();
        return;
    }
    if (wait)
        exchange(gl_job_request{std::move(work), true}, wait_bool_reply);
    else
        send_request(gl_job_request{std::move(work), false});
}

void zqglut::run_job_from_any_thread(std::function<void()> work) { run_job(nullptr, std::move(work), false); }

// ---- start and end ---------------------------------------------------------------

// The wake-up descriptor is made here, on the calling thread, before the
// thread and before any script runs: then nothing the script opens can
// have taken the last descriptor, and the idle loop always has something
// to sleep on that a request (the close message above all) marks. Without
// it the loop could not be woken, so the thread is not started at all.
bool start_glthread(int* argc, char*** argv, std::string& why) {
    zqglut& g = glut_object();
    g.argc = argc;
    g.argv = argv;
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    g.set_wake_fd(fd);
    try {
        g.thread = new std::thread([&g] { g.run(); });
    } catch (const std::system_error& e) {
        why = e.code().message();
        return false;
    } catch (const std::bad_alloc&) {
        why = std::strerror(ENOMEM);
        return false;
    }
    return true;
}

void send_close_queue() { glut_object().request_queue.send(messaging::close_queue{}); }

void join_glthread() {
    zqglut& g = glut_object();
    if (g.thread && g.thread->joinable()) g.thread->join();
}
