#include "gl/glthread.h"

#include <thread>

message_queue gl_request_queue;
message_queue gl_reply_queue;

namespace {
// Never destroyed: the process may end while the thread still runs.
std::thread* gl_thread = nullptr;
int* gl_argc = nullptr;
char*** gl_argv = nullptr;

void gl_loop() {
    for (;;) {
        std::shared_ptr<messaging::message_base> m = gl_request_queue.wait_and_pop();
        if (m->id() == messaging::close_queue::message_id) return;
    }
}
}  // namespace

void start_glthread(int* argc, char*** argv) {
    gl_argc = argc;
    gl_argv = argv;
    gl_thread = new std::thread(gl_loop);
}

// Until windows exist the loop has nothing to pump, so it sleeps on the queue;
// the close message therefore wakes it.
void send_close_queue() { gl_request_queue.push(messaging::close_queue{}, true); }

void join_glthread() {
    if (gl_thread && gl_thread->joinable()) gl_thread->join();
}
