// Where every picture line goes besides its file: a display installs three
// operations here to show a picture while it is written. Until one is
// installed the operations do nothing. None of them reports a failure.
#pragma once
#include <cstdint>

struct PictureSink {
    // Once per picture, after the temporary file's header is written. The
    // returned row buffer belongs to the sink; callers do not use it.
    unsigned char* (*begin)(int32_t width, int32_t height);
    // Once per line, after the line is encoded: four rows (red, green,
    // blue, alpha), bytes 0 to 255, the picture width long.
    void (*row)(unsigned char* const rows[4]);
    // Once at the end of the picture, after its final file is written.
    void (*end)();
};

// Installs a sink (null members stay no-ops); a null sink uninstalls.
void install_picture_sink(const PictureSink* sink);

unsigned char* picture_sink_begin(int32_t width, int32_t height);
void picture_sink_row(unsigned char* const rows[4]);
void picture_sink_end();
