/*
 * Routes libtiff's warnings and errors through one process-wide pair of handlers whose state is
 * kept per thread. While a TiffMessageCapture lives, the first error and first warning are kept;
 * otherwise warnings are ignored and errors go to the handler found at install time. Captures nest
 * by depth, and only the outermost one resets and clears the kept text.
 */
#include "pictures/shared/tiff_messages.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "pictures/shared/jpeg_warnings.h"

namespace {

TIFFErrorHandler previous_error = nullptr;

// The capture of the current thread: depth of nesting, the file it reads,
// and the first error and warning.
thread_local int capture_depth = 0;
thread_local const char* capture_file = nullptr;
thread_local std::string captured;
thread_local std::string captured_warning;
thread_local bool printed = false;
thread_local bool dropped_here = false;

// Keeps the first message of a capture in `into` as "module: text", the
// module left out where the text begins with it or it names the file.
void keep(std::string& into, const char* module, const char* fmt, va_list ap) {
    if (!into.empty()) return;  // the first message explains the failure
    char text[512];
    // Longer messages are cut to 511 characters plus the terminator.
    std::vsnprintf(text, sizeof text, fmt, ap);
    const size_t n = module ? std::strlen(module) : 0;
    // The module becomes a prefix only when it is non-empty, not already at the start of the text
    // and not the captured file's name; e.g. module "M" with text "bad code" is kept as "M: bad
    // code".
    if (n > 0 && std::strncmp(text, module, n) != 0 && !(capture_file && std::strcmp(capture_file, module) == 0))
        into = std::string(module) + ": ";
    into += text;
}

void keep_or_drop_warning(const char* module, const char* fmt, va_list ap) {
    if (capture_depth > 0 && !dropped_here) keep(captured_warning, module, fmt, ap);
}

void keep_or_print_error(const char* module, const char* fmt, va_list ap) {
    if (dropped_here) return;
    if (capture_depth > 0)
        keep(captured, module, fmt, ap);
    else if (previous_error)
        previous_error(module, fmt, ap);
}

void keep_text(std::string& into, const char* module, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    keep(into, module, fmt, ap);
    va_end(ap);
}

}  // namespace

void tiff_refusal(const char* file, const std::string& why) {
    if (dropped_here) return;
    if (capture_depth > 0)
        keep_text(captured, file, "%s", why.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", file ? file : "TIFF", why.c_str());
}

void set_tiff_message_handlers() {
    TIFFSetWarningHandler(keep_or_drop_warning);
    previous_error = TIFFSetErrorHandler(keep_or_print_error);
    // Guards a second call: without it, uncaptured errors would be forwarded to this same handler
    // over and over.
    if (previous_error == keep_or_print_error) previous_error = nullptr;
}

void drop_tiff_messages(bool dropped) { dropped_here = dropped; }

// Only the outermost capture starts from empty text, no JPEG losses and a fresh printed flag; a
// nested one adds to what the outer one gathered, and the saved file name comes back in the
// destructor.
TiffMessageCapture::TiffMessageCapture(const char* file) : outer_(capture_depth == 0), outer_file_(capture_file) {
    if (outer_) {
        captured.clear();
        captured_warning.clear();
        forget_jpeg_losses();
        printed = false;
    }
    if (file) capture_file = file;
    ++capture_depth;
}

TiffMessageCapture::~TiffMessageCapture() {
    --capture_depth;
    capture_file = outer_file_;
    if (outer_) {
        captured.clear();
        captured_warning.clear();
    }
}

const std::string& TiffMessageCapture::first_error() const { return captured; }
const std::string& TiffMessageCapture::first_warning() const { return captured_warning; }

void TiffMessageCapture::clear() {
    captured.clear();
    captured_warning.clear();
    forget_jpeg_losses();
}

void TiffMessageCapture::report(const char* file) {
    if (printed || captured.empty()) return;
    printed = true;
    // libtiff names the file as the module of some messages.
    const std::string named = file ? std::string(file) + ": " : std::string();
    if (named.empty() || captured.compare(0, named.size(), named) == 0)
        std::fprintf(stderr, "%s\n", captured.c_str());
    else
        std::fprintf(stderr, "%s%s\n", named.c_str(), captured.c_str());
}

TiffMessagesApart::TiffMessagesApart() : error_(std::move(captured)), warning_(std::move(captured_warning)) {
    captured.clear();
    captured_warning.clear();
}

TiffMessagesApart::~TiffMessagesApart() {
    // A set-apart message replaces whatever the inner work kept, so the earlier message stays
    // first; when nothing had been set apart, the inner message survives.
    if (!error_.empty()) captured = std::move(error_);
    if (!warning_.empty()) captured_warning = std::move(warning_);
}
