#include "core/lasting_spawn.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>

namespace {

// One call, handed to the lasting thread; `done` once it has its result.
struct SpawnCall {
    pid_t* pid;
    const char* path;
    const posix_spawn_file_actions_t* actions;
    char* const* argv;
    char* const* envp;
    sigset_t mask;  // the caller's, which the program starts with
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
    posix_spawnattr_t attributes;
    int r = posix_spawnattr_init(&attributes);
    if (r != 0) return r;
    r = posix_spawnattr_setsigmask(&attributes, &c.mask);
    if (r == 0) r = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    if (r == 0) r = posix_spawn(c.pid, c.path, c.actions, &attributes, c.argv, c.envp);
    posix_spawnattr_destroy(&attributes);
    return r;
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

int spawn_from_lasting_thread(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                              char* const argv[], char* const envp[]) {
    LastingThread& t = lasting();
    std::lock_guard one(t.one_call);
    if (!t.running) {
        if (int error = start(t)) return error;
        t.running = true;
    }
    SpawnCall c{pid, path, actions, argv, envp, {}};
    pthread_sigmask(SIG_BLOCK, nullptr, &c.mask);
    std::unique_lock lock(t.mutex);
    t.call = &c;
    t.handed.notify_one();
    t.answered.wait(lock, [&] { return c.done; });
    return c.result;
}
