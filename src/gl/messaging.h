// Message queues between interpreter threads and the GL thread: requests go
// to the GL thread, replies come back. Every message is a shared, wrapped
// copy of a plain struct with the struct's message id; the GL thread
// dispatches requests by that id.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gl/tex_parameters.h"

struct Interpreter;
struct FrameBuffer;
namespace ZQDL {
class ZQDLMesh;
}

namespace messaging {

struct message_base {
    int32_t id = -1;  // set by the sender after the contents are copied
    virtual ~message_base() = default;
};

template <typename T>
struct wrapped_message : message_base {
    T contents;
    wrapped_message(const T& c, int32_t message_id) : contents(c) { id = message_id; }
};

// The close message (id 0): the GL loop ends when it takes it. The loop
// also throws one to leave itself.
struct close_queue {
    static constexpr int32_t message_id = 0;
};

}  // namespace messaging

// ---- requests ------------------------------------------------------------------

struct new_window_request {
    static constexpr int32_t message_id = 1;
    std::string title;
};

// A frame buffer is made in the context of `window`, its creator's current
// window; it keeps that window for all of its later GL work.
struct new_framebuffer_request {
    static constexpr int32_t message_id = 2;
    int32_t width;
    int32_t height;
    int32_t window;
};

struct resize_window_request {
    static constexpr int32_t message_id = 3;
    int32_t window;
    int32_t width;
    int32_t height;
};

struct position_window_request {
    static constexpr int32_t message_id = 4;
    int32_t window;
    int32_t x;
    int32_t y;
};

struct display_request {
    static constexpr int32_t message_id = 20;
    int32_t window;
};

// The texture parameters were read from the script's List on the sending
// thread (which reported a malformed one itself), so no language value and
// no error state crosses threads.
struct attach_color_texture_request {
    static constexpr int32_t message_id = 21;
    FrameBuffer* framebuffer;
    int32_t unit;
    int32_t attachment;
    std::vector<TexParameter> params;
    int32_t internal_format;
    int32_t format;
    Interpreter* interp;
};

struct attach_depth_texture_request {
    static constexpr int32_t message_id = 22;
    FrameBuffer* framebuffer;
    int32_t unit;
    std::vector<TexParameter> params;
    Interpreter* interp;
};

struct attach_buffer_request {
    static constexpr int32_t message_id = 23;
    FrameBuffer* framebuffer;
    int32_t attachment;
};

// Uploads a cell mesh for a window; bool_reply false when the window does
// not exist.
struct make_zqdl_drawable_request {
    static constexpr int32_t message_id = 28;
    int32_t window;
    ZQDL::ZQDLMesh* mesh;
};

// A pick in window `window`. The GL thread takes (or makes) the window's
// picking buffer itself while it handles the request, so `framebuffer` is
// left null by senders: a reshape may replace the buffer at any time.
struct buffer_pick_request {
    static constexpr int32_t message_id = 50;
    int32_t window;
    FrameBuffer* framebuffer;
    int32_t x;
    int32_t y;
};

// GL-thread work for which the protocol has no request of its own (a
// window's size, the cursor, draw buffers, destroying a released window or
// frame buffer): it runs in request order on the GL thread, and answers
// bool_reply true when `reply` is set.
struct gl_job_request {
    static constexpr int32_t message_id = 56;
    std::function<void()> work;
    bool reply = false;
};

// ---- replies -------------------------------------------------------------------

struct int_reply {
    static constexpr int32_t message_id = 53;
    int32_t value;
};

struct pointer_reply {
    static constexpr int32_t message_id = 54;
    void* value;
};

struct bool_reply {
    static constexpr int32_t message_id = 55;
    bool value;
};

template <typename T>
constexpr bool is_reply_v = T::message_id >= int_reply::message_id && T::message_id <= bool_reply::message_id;

// Adds 1 to an eventfd counter.
void signal_wake_fd(int fd);

// ---- the queue -----------------------------------------------------------------

class message_queue {
public:
    // Appends a new wrapped copy of `contents` with `id`. A reply wakes every
    // waiter. A request wakes nobody, but marks the queue's wake-up file
    // descriptor, when it has one, for an idle GL loop that polls it.
    template <typename T>
    void send(const T& contents, int32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::make_shared<messaging::wrapped_message<T>>(contents, id));
        if constexpr (is_reply_v<T>) {
            cond_.notify_all();
        } else if (wake_fd_ >= 0) {
            signal_wake_fd(wake_fd_);
        }
    }
    template <typename T>
    void send(const T& contents) {
        send(contents, T::message_id);
    }
    // Takes the front message without blocking, or an empty pointer.
    std::shared_ptr<messaging::message_base> try_pop() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) return nullptr;
        auto m = std::move(queue_.front());
        queue_.pop_front();
        return m;
    }
    // Blocks until a message is there, then takes it.
    std::shared_ptr<messaging::message_base> wait_and_pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return !queue_.empty(); });
        auto m = std::move(queue_.front());
        queue_.pop_front();
        return m;
    }
    // The file descriptor (an eventfd) that sending a request marks.
    void set_wake_fd(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_fd_ = fd;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::shared_ptr<messaging::message_base>> queue_;
    int wake_fd_ = -1;
};

// The contents of a message of type T, or null when the message is of
// another type.
template <typename T>
T* message_contents(const std::shared_ptr<messaging::message_base>& m) {
    auto* w = dynamic_cast<messaging::wrapped_message<T>*>(m.get());
    return w ? &w->contents : nullptr;
}
