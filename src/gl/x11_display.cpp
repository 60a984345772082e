// Kept apart: the X11 headers define names (Window, Complex) that the
// language's own types use.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

// A server whose last client has left resets, and while it does it drops
// the connections that reach it: a display that works can refuse a
// connection for a moment, above all one made just after another program
// on it ended. The probe is tried again a fixed number of times, with
// pauses that grow to a fixed longest, about 2 s in all, before the
// display is taken as one that cannot be opened.
constexpr int kOpenTries = 9;
constexpr int kFirstPauseMs = 25;
constexpr int kLongestPauseMs = 400;

}  // namespace

// The probing connection stays open until freeglut has its own: with a
// client on it, the server does not reset between the two. Null when the
// display cannot be opened, with `why` saying which display and what failed.
void* x11_open_probe(std::string& why) {
    const char* name = XDisplayName(nullptr);
    if (!name || !*name) {
        why = "DISPLAY is not set";
        return nullptr;
    }
    int pause = kFirstPauseMs;
    int paused = 0;
    for (int tries = 1;; ++tries) {
        if (Display* display = XOpenDisplay(nullptr)) return display;
        if (tries == kOpenTries) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        paused += pause;
        pause = std::min(2 * pause, kLongestPauseMs);
    }
    why = "cannot open display \"" + std::string(name) + "\" (" + std::to_string(kOpenTries) + " tries over " +
          std::to_string((paused + 500) / 1000) + " s)";
    return nullptr;
}

void x11_close_probe(void* display) {
    if (display) XCloseDisplay(static_cast<Display*>(display));
}

void* current_x11_display() { return glXGetCurrentDisplay(); }

int x11_connection_fd(void* display) { return display ? ConnectionNumber(static_cast<Display*>(display)) : -1; }

bool x11_events_pending(void* display) { return display && XPending(static_cast<Display*>(display)) > 0; }
