#include "core/errors.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/driver.h"
#include "core/interpreter.h"
#include "core/searchpath.h"

char program_base_name[32] = "zq";

namespace {

std::atomic<bool> main_input_error{false};

// Reading input has begun once the command-line items are handed to the
// driver; from the console on, a terminal means a person at the keyboard.
bool counts_for_exit_status(const Driver& d) {
    if (!d.items) return false;
    return !d.console_reached || !isatty(STDIN_FILENO);
}

}  // namespace

bool main_input_failed() { return main_input_error.load(); }

namespace {

// The message file as read at start (load_error_messages): every error
// keeps its text when no descriptor is left to open the file again, and a
// file that changes while zq runs does not change the messages.
struct MessageFile {
    std::atomic<bool> loaded{false};
    bool opened = false;
    std::vector<char> text;
};
MessageFile message_file;

// The message file: in the working directory, else in the "dat" list.
FILE* open_message_file(const char* file_name) {
    FILE* f = std::fopen(file_name, "rb");
    if (f) return f;
    // Reporting must work when memory has run out, and the lookup
    // composes its paths in growing strings.
    try {
        return open_in_search_path("dat", file_name);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void message_file_name(char* out, size_t size) { std::snprintf(out, size, "%serr.dat", program_base_name); }

// Record `code` of a message file (64 bytes a record, one line of at most
// 64 characters; a record past the end reads as empty).
void copy_record(const char* record, size_t n, char* out, int size) {
    char line[65] = {};
    std::memcpy(line, record, n);
    line[n] = 0;
    if (char* nl = std::strchr(line, '\n')) *nl = 0;
    std::snprintf(out, size, "%s", line);
}

}  // namespace

void load_error_messages() {
    char file_name[64];
    message_file_name(file_name, sizeof file_name);
    message_file.opened = false;
    message_file.text.clear();
    if (FILE* f = open_message_file(file_name)) {
        message_file.opened = true;
        char block[4096];
        size_t n;
        try {
            while ((n = std::fread(block, 1, sizeof block, f)) > 0)
                message_file.text.insert(message_file.text.end(), block, block + n);
        } catch (const std::bad_alloc&) {
            // What was read is kept; later records read as empty.
        }
        std::fclose(f);
    }
    message_file.loaded.store(true);
}

void read_error_message(int code, char* out, int size) {
    char file_name[64];
    message_file_name(file_name, sizeof file_name);
    if (message_file.loaded.load()) {
        if (!message_file.opened) {
            std::snprintf(out, size, "I/O error at opening errormessage file %s ", file_name);
        } else if (code < 0) {
            std::snprintf(out, size, "I/O error at seeking in errormessage file");
        } else {
            const std::vector<char>& t = message_file.text;
            const size_t at = static_cast<size_t>(code) * 64;
            const size_t n = at < t.size() ? std::min<size_t>(64, t.size() - at) : 0;
            copy_record(n ? t.data() + at : "", n, out, size);
        }
        return;
    }
    // Before the start-up has read the file (the test programs): read now.
    FILE* f = open_message_file(file_name);
    if (!f) {
        std::snprintf(out, size, "I/O error at opening errormessage file %s ", file_name);
        return;
    }
    if (code < 0 || std::fseek(f, static_cast<long>(code) * 64, SEEK_SET) != 0) {
        std::snprintf(out, size, "I/O error at seeking in errormessage file");
        std::fclose(f);
        return;
    }
    char record[64];
    size_t n = std::fread(record, 1, 64, f);
    std::fclose(f);
    copy_record(record, n, out, size);
}

void report_error(Driver& d, int code, const char* detail) {
    char message[160];
    read_error_message(code, message, sizeof message);
    // The report is several writes; holding the stream's lock across them
    // keeps it whole when threads report errors at the same time.
    flockfile(stdout);
    std::fputs("\a", stdout);
    if (detail) {
        size_t n = std::strlen(message);
        while (n > 1 && message[n - 1] == ' ') message[--n] = 0;
    }
    Interpreter* ip = d.ip;
    bool is_main = ip ? ip->is_main : true;
    int thread_number = ip ? ip->thread_number : -1;
    if (is_main && counts_for_exit_status(d)) main_input_error.store(true);
    if (is_main)
        std::printf("main thread; error %3d: %s", code, message);
    else
        std::printf("work thread %d; error %3d: %s", thread_number, code, message);
    if (detail) std::printf(" %s", detail);
    std::printf("\n");
    d.error = code;
    if (d.text && d.position > 0) {
        int pos = d.position;
        int len = static_cast<int>(strnlen(d.text, pos));
        if (len > pos) len = pos;
        int start = len > 80 ? len - 80 : 0;
        std::printf("%.*s\n", len - start, d.text + start);
    }
    std::fflush(stdout);
    funlockfile(stdout);
}
