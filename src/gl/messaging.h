// Message queues between interpreter threads and the GL thread: requests go
// to the GL thread, replies come back. Only replies notify, and only reply
// waits block.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace messaging {

struct message_base {
    virtual ~message_base() = default;
    virtual int id() const = 0;
};

template <typename Msg>
struct wrapped_message : message_base {
    Msg contents;
    explicit wrapped_message(const Msg& m) : contents(m) {}
    int id() const override { return Msg::message_id; }
};

// The close message (id 0): the GL loop ends when it takes it.
struct close_queue {
    static constexpr int message_id = 0;
};

}  // namespace messaging

class message_queue {
public:
    template <typename Msg>
    void push(const Msg& m, bool notify = false) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::make_shared<messaging::wrapped_message<Msg>>(m));
        }
        if (notify) cond_.notify_all();
    }
    // Takes the next message without blocking, or null.
    std::shared_ptr<messaging::message_base> try_pop() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty()) return nullptr;
        auto m = queue_.front();
        queue_.pop_front();
        return m;
    }
    // Blocks until a message arrives.
    std::shared_ptr<messaging::message_base> wait_and_pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return !queue_.empty(); });
        auto m = queue_.front();
        queue_.pop_front();
        return m;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::shared_ptr<messaging::message_base>> queue_;
};
