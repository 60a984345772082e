#include "core/lasting_spawn.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>

namespace {

// One call, handed to the lasting thread; `done` once it has its result.
struct SpawnCall {
    const ChildProgram* program;
    pid_t* pid;
    sigset_t mask;  // the caller's, which the program starts with when it names none
    int result = 0;
    bool done = false;
};

// The lasting thread and the call in hand. Never destroyed: the thread
// waits on it while zq's static objects are destroyed as zq exits.
struct LastingThread {
    std::mutex one_call;  // callers, one at a time; guards `running`
    bool running = false;
    std::mutex mutex;  // the call in hand
    std::condition_variable handed, answered;
    SpawnCall* call = nullptr;
};

LastingThread& lasting() {
    static LastingThread* thread = new LastingThread;
    return *thread;
}

int spawn(SpawnCall& c) {
    ChildProgram program = *c.program;
    if (!program.mask) program.mask = &c.mask;
    return start_child_program(program, c.pid);
}

void* serve(void* lasting_thread) {
    LastingThread& t = *static_cast<LastingThread*>(lasting_thread);
    std::unique_lock lock(t.mutex);
    for (;;) {
        t.handed.wait(lock, [&] { return t.call != nullptr; });
        SpawnCall* c = t.call;
        t.call = nullptr;
        c->result = spawn(*c);
        c->done = true;
        t.answered.notify_all();
    }
}

// Starts the lasting thread with every signal blocked: the signals sent to
// zq are for its other threads to take. 0, or why it could not start. A
// plain pthread: it may start when no descriptor is left (a picture opened
// under a low `ulimit -n`), where the sanitizers' check of std::thread's
// state object, which needs a pipe, would fail.
int start(LastingThread& t) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    int error = pthread_create(&thread, nullptr, serve, &t);
    if (error == 0) pthread_detach(thread);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return error;
}

}  // namespace

int spawn_from_lasting_thread(const ChildProgram& program, pid_t* pid) {
    LastingThread& t = lasting();
    std::lock_guard one(t.one_call);
    if (!t.running) {
        if (int error = start(t)) return error;
        t.running = true;
    }
    SpawnCall c{&program, pid, {}};
    pthread_sigmask(SIG_BLOCK, nullptr, &c.mask);
    std::unique_lock lock(t.mutex);
    t.call = &c;
    t.handed.notify_one();
    t.answered.wait(lock, [&] { return c.done; });
    return c.result;
}
