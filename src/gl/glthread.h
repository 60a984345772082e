// The GL thread: it owns every window and GL context and takes requests off
// its queue until the close message arrives.
#pragma once
#include "gl/messaging.h"

extern message_queue gl_request_queue;
extern message_queue gl_reply_queue;

// Starts the GL thread; returns at once.
void start_glthread(int* argc, char*** argv);
// Puts the close message on the request queue.
void send_close_queue();
// Waits for the GL thread to end (no-op when it never started).
void join_glthread();
