// Kept apart: the X11 headers define names (Window, Complex) that the
// language's own types use.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "gl/x11_greeting.h"

namespace {

// A server whose last client has left resets, and while it does it drops
// the connections that reach it: a display that works can drop a
// connection for a moment, above all one made just after another program
// on it ended. The probe is tried again a fixed number of times, with
// pauses that grow to a fixed longest, about 2 s in all, before the
// display is taken as one that cannot be opened.
constexpr int kOpenTries = 9;
constexpr int kFirstPauseMs = 25;
constexpr int kLongestPauseMs = 400;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// A display freeglut can start on: one with GLX that answers. freeglut
// ends the process on a display without it. Null, with `why` set and the
// connection closed, when the display has none.
Display* with_glx(Display* display, const std::string& name, std::string& why) {
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(display, "GLX", &opcode, &first_event, &first_error)) {
        why = "display \"" + name + "\" has no GLX";
    } else {
        // An error answering the query must not reach Xlib's default
        // handler, which prints it and ends the process. Only this thread
        // calls Xlib.
        int (*before)(Display*, XErrorEvent*) = XSetErrorHandler(ignore_x_error);
        int major = 0, minor = 0;
        bool answered = glXQueryVersion(display, &major, &minor);
        XSetErrorHandler(before);
        if (answered) return display;
        why = "display \"" + name + "\" has no usable GLX";
    }
    XCloseDisplay(display);
    return nullptr;
}

}  // namespace

// The probing connection stays open until freeglut has its own: with a
// client on it, the server does not reset between the two. Null when no
// window can be opened on the display, with `why` saying which display and
// what failed.
//
// zq greets the server itself first (x11_greeting.h): a server that answers
// no gives its reason once, in zq's line, and is not tried again, since it
// would answer the same; one that drops the connection unanswered, or has
// no socket yet, is resetting or starting, and is tried again. Xlib's
// connection, made while zq's own holds the server, then gets the answer
// zq's got. A display name or a key that zq does not handle itself goes to
// Xlib alone.
void* x11_open_probe(std::string& why) {
    const char* name = XDisplayName(nullptr);
    if (!name || !*name) {
        why = "DISPLAY is not set";
        return nullptr;
    }
    const std::string shown(name);
    int pause = kFirstPauseMs;
    int paused = 0;
    for (int tries = 1;; ++tries) {
        DisplayGreeting greeting = greet_display(name);
        if (greeting.answer == ServerAnswer::Refused) {
            why = "display \"" + shown + "\" refused the connection: " + greeting.reason;
            return nullptr;
        }
        if (greeting.answer != ServerAnswer::Unreachable) {
            Display* display = XOpenDisplay(nullptr);
            if (greeting.fd >= 0) close(greeting.fd);
            if (display) return with_glx(display, shown, why);
        }
        if (tries == kOpenTries) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        paused += pause;
        pause = std::min(2 * pause, kLongestPauseMs);
    }
    why = "cannot open display \"" + shown + "\" (" + std::to_string(kOpenTries) + " tries over " +
          std::to_string((paused + 500) / 1000) + " s)";
    return nullptr;
}

void x11_close_probe(void* display) {
    if (display) XCloseDisplay(static_cast<Display*>(display));
}

void* current_x11_display() { return glXGetCurrentDisplay(); }

int x11_connection_fd(void* display) { return display ? ConnectionNumber(static_cast<Display*>(display)) : -1; }

bool x11_events_pending(void* display) { return display && XPending(static_cast<Display*>(display)) > 0; }
