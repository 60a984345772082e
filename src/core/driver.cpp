#include "core/driver.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/errors.h"
#include "core/event_ring.h"
#include "core/interpreter.h"
#include "core/searchpath.h"
#include "core/startup.h"

void init_driver(Driver& d, Interpreter* ip, bool is_main) {
    d = Driver{};
    d.ip = ip;
    d.is_main = is_main ? 1 : 0;
    d.event_words = static_cast<uint64_t*>(std::calloc(kEventWords, sizeof(uint64_t)));
    d.event_data = static_cast<unsigned char*>(std::calloc(kEventData + 4, 1));
}

void free_driver(Driver& d) {
    if (d.event_words) clear_event_ring(d);
    std::free(d.event_words);
    std::free(d.event_data);
    d.event_words = nullptr;
    d.event_data = nullptr;
}

bool line_has_content(const char* line) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
    while (*p && std::isspace(*p)) ++p;
    if (*p == 0) return false;
    return !(p[0] == '/' && p[1] == '*');
}

static void end_of_file(Driver& d, bool read_failed) {
    if (read_failed) report_error(d, 162);
    std::fclose(d.file);
    d.file = nullptr;
    if (d.include_count > 0) {
        d.file = d.include_stack[--d.include_count];
    } else {
        d.reading_file = 0;
    }
    d.stop_file = 0;
    d.error = 0;
}

// Reads one line whole, however long, with its '\n' when it has one; false
// at the end of the input (or a read error) before any character.
static bool read_whole_line(FILE* f, std::string& line) {
    line.clear();
    flockfile(f);
    int c;
    while ((c = getc_unlocked(f)) != EOF) {
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    funlockfile(f);
    return !line.empty();
}

bool read_line(Driver& d, int prompt_kind) {
    d.text = d.line;
    d.line_byte = 1;
    d.tokens = nullptr;
    d.position = 0;
    d.line[0] = 0;
    if (d.reading_file) {
        if (!d.stop_file && read_whole_line(d.file, d.line.text)) {
            d.text = d.line;
            if (d.echo) {
                std::printf("%s", d.text);
                std::fflush(stdout);
            }
            return line_has_content(d.line);
        }
        bool failed = !d.stop_file && std::ferror(d.file);
        d.line[0] = 0;
        end_of_file(d, failed);
        return false;
    }
    if (d.next_item < d.item_count) {
        const char* item = d.items[d.next_item++];
        if (item[0] == '-') {
            // The options follow the script files.
            d.next_item = d.item_count;
        } else if (item[0] != 0) {
            include_file(d, item);
            if (d.error != 0) zq_exit(0);
        }
        return false;
    }
    if (!d.console_reached) {
        d.console_reached = 1;
        d.echo = static_cast<unsigned char>(echo_config);
    }
    static const char* prompts[3] = {"} ", "}\" ", "{ "};
    std::fputs(prompts[prompt_kind >= 0 && prompt_kind <= 2 ? prompt_kind : 0], stdout);
    std::fflush(stdout);
    if (!read_whole_line(stdin, d.line.text)) {
        // End of input on the console ends the program.
        zq_exit(0);
    }
    d.text = d.line;
    return line_has_content(d.line);
}

namespace {

// A directory opens for reading but is no script.
FILE* not_a_directory(FILE* f) {
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// A script by name, here or along the library list.
FILE* open_script(const std::string& name) {
    FILE* f = not_a_directory(std::fopen(name.c_str(), "rb"));
    if (!f) f = not_a_directory(open_in_search_path("lib", name.c_str()));
    return f;
}

}  // namespace

void include_file(Driver& d, const char* name) {
    if (d.reading_file && d.include_count >= kMaxSuspendedFiles) {
        report_error(d, 176);
        return;
    }
    if (std::strlen(name) >= 124) {
        report_error(d, 163);
        return;
    }
    // A name without a dot is first a script of the usual extension, here
    // or along the library list; only when there is none is the name taken
    // as it is (a script without an extension, or a pipe such as the
    // /dev/fd/63 of a shell's <(...)).
    FILE* f = nullptr;
    if (!std::strchr(name, '.')) f = open_script(std::string(name) + '.' + program_base_name);
    if (!f) f = open_script(name);
    if (!f) {
        report_error(d, 164, name);
        d.error = 0;  // the script that asked carries on
        return;
    }
    if (d.reading_file) d.include_stack[d.include_count++] = d.file;
    d.file = f;
    d.reading_file = 1;
}

void close_all_input(Driver& d) {
    if (d.file) std::fclose(d.file);
    d.file = nullptr;
    while (d.include_count > 0) std::fclose(d.include_stack[--d.include_count]);
    d.reading_file = 0;
    d.stop_file = 0;
    d.next_item = d.item_count;
}

void reset_driver(Driver& d) {
    Interpreter* ip = d.ip;
    StackSet& s = ip->stacks;
    d.error = 0;
    // The process-wide stacks (8..10) keep base 0 for good; other threads'
    // interpreters use them at the same time, so only this one's are reset.
    for (int i = 0; i < 8; ++i) s.stack[i]->base = 0;
    release_operands(s);
    for (int i : {OPAND, OPADR, OPTOR, HASHADR, FRAMES, PREFRAM}) s.stack[i]->top = 0;
    d.tokens = nullptr;
    if (d.event_call) {
        d.event_call = 0;
        return;
    }
    while (!read_line(d, 0)) {}
    d.error = 0;
    ip->frames.arg_count = 0;
    ip->frames.arg_base_opand = 0;
    ip->frames.arg_base_opadr = 0;
    d.call_depth = 1;
    restart_tokenizer(ip);
}
