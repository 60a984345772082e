#include "core/errors.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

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

void read_error_message(int code, char* out, int size) {
    char file_name[64];
    std::snprintf(file_name, sizeof file_name, "%serr.dat", program_base_name);
    FILE* f = std::fopen(file_name, "rb");
    if (!f) {
        // Reporting must work when memory has run out, and the lookup
        // composes its paths in growing strings.
        try {
            f = open_in_search_path("dat", file_name);
        } catch (const std::bad_alloc&) {
            f = nullptr;
        }
    }
    if (!f) {
        std::snprintf(out, size, "I/O error at opening errormessage file %s ", file_name);
        return;
    }
    if (code < 0 || std::fseek(f, static_cast<long>(code) * 64, SEEK_SET) != 0) {
        std::snprintf(out, size, "I/O error at seeking in errormessage file");
        std::fclose(f);
        return;
    }
    char record[65] = {};
    // One line of at most 64 characters; a record past the end reads as empty.
    size_t n = std::fread(record, 1, 64, f);
    record[n] = 0;
    if (char* nl = std::strchr(record, '\n')) *nl = 0;
    std::fclose(f);
    std::snprintf(out, size, "%s", record);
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
