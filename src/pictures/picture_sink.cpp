/*
 * Holds one copied sink and forwards each begin, row and end call to it; a null member does
 * nothing.
 */
#include "pictures/picture_sink.h"

namespace {
PictureSink installed{nullptr, nullptr, nullptr};
}

// Copied by value, so the caller's struct need not outlive this call.
void install_picture_sink(const PictureSink* sink) { installed = sink ? *sink : PictureSink{nullptr, nullptr, nullptr}; }

unsigned char* picture_sink_begin(int32_t width, int32_t height) {
    return installed.begin ? installed.begin(width, height) : nullptr;
}

void picture_sink_row(unsigned char* const rows[4]) {
    if (installed.row) installed.row(rows);
}

void picture_sink_end() {
    if (installed.end) installed.end();
}
