// The input side of an interpreter: where statements come from (command-line
// scripts, include files, the console), the call depth, the error state, the
// run and echo flags, and the ring of queued event calls.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct Interpreter;
struct StringHeader;
struct TokenStream;

constexpr int kMaxSuspendedFiles = 32;
constexpr int kEventWords = 4096;
constexpr int kEventData = 65536;

// The last input line, read whole however long, its '\n' included; it is
// '\0'-ended and reads as the C string it converts to.
struct InputLine {
    std::string text;
    operator char*() { return text.data(); }
};

struct Driver {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;

    int32_t call_depth = 1;
    const char* text = nullptr;  // current text: an input line or a function's text
    int32_t position = 0;        // index of the current character
    unsigned char line_byte = 0; // the text is an input line that may be continued
    // The tokens of the function text being run (null: scan the characters),
    // kept alive by the call's reference to its String; token_index is where
    // the next token is looked for first.
    const TokenStream* tokens = nullptr;
    int32_t token_index = 0;
    int32_t error = 0;           // 0, or the code of the last error raised

    InputLine line;
    FILE* file = nullptr;
    unsigned char reading_file = 0;
    unsigned char run = 1;
    int32_t next_item = 1;
    int32_t item_count = 0;
    char** items = nullptr;
    unsigned char echo = 0;
    unsigned char console_reached = 0;
    unsigned char stop_file = 0;
    FILE* include_stack[kMaxSuspendedFiles] = {};
    int32_t include_count = 0;

    // Event ring: records of queued user-function calls (GL thread).
    uint64_t* event_words = nullptr;
    unsigned char* event_data = nullptr;
    int32_t event_write = 0;
    int32_t event_read = 0;
    int32_t event_offset = 0;
    int32_t event_pending = 0;
    int32_t event_function_slot = 0;
    int32_t event_count_slot = 0;
    StringHeader* event_function = nullptr;
    unsigned char event_call = 0;  // an event or thread call is running
    // Room accounting of the data area: the bytes held by records not yet
    // run (wrap gaps included) begin at event_data_start.
    int32_t event_data_start = 0;
    int32_t event_data_held = 0;
    // The data state when the open record began, to take it back on a drop.
    int32_t event_record_offset = 0;
    int32_t event_record_held = 0;
    unsigned char event_open = 0;     // a record is being built
    unsigned char event_refused = 0;  // ... and was refused for want of room
};

void init_driver(Driver& d, Interpreter* ip, bool is_main);
void free_driver(Driver& d);

bool line_has_content(const char* line);
// Reads the next line (prompt kind 0 "} ", 1 "}\" ", 2 "{ "); true when it has content.
bool read_line(Driver& d, int prompt_kind);
void include_file(Driver& d, const char* name);
void reset_driver(Driver& d);
// Closes every open script and include file and drops the remaining
// command-line items: input continues at the console.
void close_all_input(Driver& d);
