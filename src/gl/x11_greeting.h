#pragma once

#include <string>

// zq's own first connection to an X display: the connection setup of the X
// protocol, sent and read here so that a server's refusal is heard with its
// reason (Xlib's library writes that reason straight to descriptor 2, on
// every try, and zq's threads share that descriptor).

enum class ServerAnswer {
    Unreachable,  // no connection, or one dropped before the server answered
    Refused,      // the server answered no, with its reason
    Accepted,     // the server took the connection
    NotTried,     // a display name or a key that only Xlib makes
};

struct DisplayGreeting {
    ServerAnswer answer = ServerAnswer::Unreachable;
    std::string reason;  // Refused: the server's reason, as one line
    int fd = -1;         // Accepted: the open connection, the caller's to close
};

// Connects to the display `name` (as DISPLAY names it) the way Xlib does:
// the same socket, the same key from the authority file. Waits for the
// server's answer however long it takes, as every X client does.
DisplayGreeting greet_display(const char* name);

// Reads a server's answer to the connection setup from `fd`, sent in this
// machine's byte order: Refused with `reason` set, Accepted, or Unreachable
// when the answer is cut short or is none of these.
ServerAnswer read_setup_answer(int fd, std::string& reason);
