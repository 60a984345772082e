// libtiff's warning and error messages. zq installs its own handlers for
// the whole process when it opens libtiff (maps/tiff_library.cpp), before
// any call of zq's reaches the library: warnings are dropped unless a
// TiffMessageCapture keeps them for a reader that judges its data by them
// (the tile pool), and the errors of a read that runs under a
// TiffMessageCapture are kept for that read alone, on its own thread;
// every other error (the TIFF writer) goes to stderr as libtiff prints it.
#pragma once
#include <cstring>
#include <string>

// A codec's message with the strip or tile `name` in it: libtiff names the
// strip it holds as current in some messages, which while a tile is read
// is none (strip 4294967295). For every reader of libtiff's messages, the
// picture helper's child too.
inline std::string naming_block(std::string text, const std::string& name) {
    for (const char* none : {"Strip 4294967295", "strip 4294967295"})
        for (size_t at; (at = text.find(none)) != std::string::npos;) text.replace(at, std::strlen(none), name);
    return text;
}

// Makes sure the handlers are in place: opens libtiff, which installs them,
// if no call has opened it yet. For a user of another library that calls
// libtiff itself (FreeImage), before that library first runs.
void install_tiff_message_handlers();
// Installs the handlers; called once, by the opening of libtiff.
void set_tiff_message_handlers();

// While one lives on a thread, libtiff's errors and warnings on that thread
// are kept instead of printed. Nested captures share the outer one's text.
class TiffMessageCapture {
public:
    TiffMessageCapture();
    ~TiffMessageCapture();
    TiffMessageCapture(const TiffMessageCapture&) = delete;
    TiffMessageCapture& operator=(const TiffMessageCapture&) = delete;
    // The first error kept so far ("module: text"), or empty.
    const std::string& first_error() const;
    // The first warning kept so far, or empty (never printed).
    const std::string& first_warning() const;
    // Prints the first error kept, once, on stderr (for a read that
    // failed), after `file` and a colon when given and not said already.
    void report(const char* file = nullptr);

private:
    bool outer_;
};
