// libtiff's warning and error messages: one handler for the whole process,
// in zq and in the picture helper alike. zq installs it when it opens
// libtiff (pictures/tiff_library.cpp), before any call of zq's reaches the
// library; the helper installs it at its start. Warnings are dropped
// unless a TiffMessageCapture keeps them for a reader that judges its data
// by them, and the errors of a read that runs under a TiffMessageCapture
// are kept for that read alone, on its own thread; every other error (the
// TIFF writer) goes to stderr as libtiff prints it.
#pragma once
#include <cstring>
#include <string>

// A codec's message with the strip or tile `name` in it: libtiff names the
// strip it holds as current in some messages, which while a tile is read
// is none (strip 4294967295).
inline std::string naming_block(std::string text, const std::string& name) {
    for (const char* none : {"Strip 4294967295", "strip 4294967295"})
        for (size_t at; (at = text.find(none)) != std::string::npos;) text.replace(at, std::strlen(none), name);
    return text;
}

// Installs the handler; called once, by whatever opens libtiff.
void set_tiff_message_handlers();

// zq's refusal of a file it does not hand to libtiff, said as libtiff's
// errors are: kept by the thread's TiffMessageCapture as "file: why",
// else on stderr in those words (dropped where they are,
// drop_tiff_messages).
void tiff_refusal(const char* file, const std::string& why);

// While set on a thread, libtiff's messages there are dropped, kept by no
// capture and never printed: they are about a picture the image library
// reads beside the one opened (a TIFF's thumbnail directory), which
// neither refuses the picture nor says a word.
void drop_tiff_messages(bool dropped);

// While one lives on a thread, libtiff's errors and warnings on that thread
// are kept instead of printed, each as "module: text", the module left out
// where the text begins with it already or where it is the name of the
// file read (given here; the reason a reader gives names the file itself).
// Nested captures share the outer one's text.
class TiffMessageCapture {
public:
    explicit TiffMessageCapture(const char* file = nullptr);
    ~TiffMessageCapture();
    TiffMessageCapture(const TiffMessageCapture&) = delete;
    TiffMessageCapture& operator=(const TiffMessageCapture&) = delete;
    // The first error kept so far, or empty.
    const std::string& first_error() const;
    // The first warning kept so far, or empty (never printed).
    const std::string& first_warning() const;
    // Forgets what was kept: the next message is the first again (and
    // the JPEG decoder's warnings: pictures/shared/jpeg_warnings.h).
    void clear();
    // Prints the first error kept, once, on stderr (for a read that
    // failed), after `file` and a colon when given and not said already.
    void report(const char* file = nullptr);

private:
    bool outer_;
    const char* outer_file_;
};

// While one lives, the messages kept before it on its thread are set
// apart: the work inside it is judged by its own messages alone (a
// block's decode inside the image library's longer read), and at its end
// those set apart stand first again, before what it kept.
class TiffMessagesApart {
public:
    TiffMessagesApart();
    ~TiffMessagesApart();
    TiffMessagesApart(const TiffMessagesApart&) = delete;
    TiffMessagesApart& operator=(const TiffMessagesApart&) = delete;

private:
    std::string error_, warning_;
};
