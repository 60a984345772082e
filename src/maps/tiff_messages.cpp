/*
 * Routes libtiff's warnings and errors through thread-local state shared by the handler functions
 * and TiffMessageCapture. While a capture lives on the thread, the first error and the first
 * warning are kept as "module: text". Outside a capture, warnings are dropped and errors go to the
 * handler that was installed before. The outermost capture clears the kept text when it starts and
 * again when it ends, so nested captures share it. report prints the kept error at most once per
 * outermost capture.
 */
#include "maps/tiff_messages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

#include "maps/tiff_library.h"

namespace {

// The handler this one replaced when it was installed; errors raised outside a capture are passed
// on to it.
TIFFErrorHandler previous_error = nullptr;

// The capture of the current thread: depth of nesting, and the first error.
thread_local int capture_depth = 0;
thread_local std::string captured;
thread_local std::string captured_warning;
thread_local bool printed = false;

// Keeps the first message of a capture in `into` as "module: text".
void keep(std::string& into, const char* module, const char* fmt, va_list ap) {
    // Later messages of the same capture are ignored; the text is cut to 511 characters by
    // vsnprintf.
    if (!into.empty()) return;  // the first message explains the failure
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (module) into = std::string(module) + ": ";
    into += text;
}

void keep_or_drop_warning(const char* module, const char* fmt, va_list ap) {
    if (capture_depth > 0) keep(captured_warning, module, fmt, ap);
}

void keep_or_print_error(const char* module, const char* fmt, va_list ap) {
    if (capture_depth > 0)
        keep(captured, module, fmt, ap);
    else if (previous_error)
        previous_error(module, fmt, ap);
}

}  // namespace

void install_tiff_message_handlers() { open_tiff_library(); }

void set_tiff_message_handlers() {
    TIFFSetWarningHandler(keep_or_drop_warning);
    previous_error = TIFFSetErrorHandler(keep_or_print_error);
    // A second installation would find its own handler here and forward to itself without end;
    // nulling it sends errors outside captures nowhere instead.
    if (previous_error == keep_or_print_error) previous_error = nullptr;
}

// Only the outermost capture resets the kept text and `printed`, so a nested capture cannot erase
// its outer one's error.
TiffMessageCapture::TiffMessageCapture() : outer_(capture_depth == 0) {
    if (outer_) {
        captured.clear();
        captured_warning.clear();
        printed = false;
    }
    ++capture_depth;
}

TiffMessageCapture::~TiffMessageCapture() {
    --capture_depth;
    if (outer_) {
        captured.clear();
        captured_warning.clear();
    }
}

const std::string& TiffMessageCapture::first_error() const { return captured; }
const std::string& TiffMessageCapture::first_warning() const { return captured_warning; }

void TiffMessageCapture::report(const char* file) {
    if (printed || captured.empty()) return;
    printed = true;
    // libtiff names the file as the module of some messages.
    const std::string named = file ? std::string(file) + ": " : std::string();
    // Printed as kept when no file is given or when libtiff already put "file: " first; otherwise
    // the file is added in front.
    if (named.empty() || captured.compare(0, named.size(), named) == 0)
        std::fprintf(stderr, "%s\n", captured.c_str());
    else
        std::fprintf(stderr, "%s%s\n", named.c_str(), captured.c_str());
}
