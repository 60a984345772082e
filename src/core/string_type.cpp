// The String and Operator types: registration, printers, the String
// operators and built-ins (`sprintf`, `edit`, `system` among them).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/output_files.h"
#include "core/registrations.h"
#include "core/shell_command.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int Stringtyp, Operatortyp;

namespace {

// No process could be made for a command.
constexpr int kCannotStartProcess = 452;

// The shell could not be started (a process limit): 452 with the reason.
void shell_not_started(Interpreter* ip, int error) {
    const std::string what = std::string("sh: ") + std::strerror(error);
    report_error(ip, kCannotStartProcess, what.c_str());
}

// The command `edit` runs (process-wide; the default is vi).
char editor_text[64] = "vi";

// Writes a plain result into the Map evaluator's buffer, or pushes it.
void give(Interpreter* ip, unsigned char* result, int type, const void* value) {
    if (result)
        std::memcpy(result, value, static_cast<size_t>(type_size(type)));
    else
        push_value(ip, type, value);
}

// Handlers called directly own their String arguments; as Map evaluators
// the node owns them.
void consume(unsigned char* result, ArgSlot& slot) {
    if (!result) release_value(slot.type, slot.value);
}

UserOperator* operator_value(const unsigned char* slot) {
    UserOperator* op;
    std::memcpy(&op, slot, sizeof op);
    return op;
}

// Reads a String's text as one run of bytes, chunk by chunk, padding
// dropped (a small helper around flatten_string with its failure case).
struct FlatText {
    char* text = nullptr;
    explicit FlatText(const StringHeader* s) : text(flatten_string(s)) {}
    ~FlatText() { std::free(text); }
    FlatText(const FlatText&) = delete;
    FlatText& operator=(const FlatText&) = delete;
};

}  // namespace

const char* editor_command() { return editor_text; }

// ---- Operator values -----------------------------------------------------------

void release_operator(unsigned char* value) {
    UserOperator* op = operator_value(value);
    if (!op) return;
    if (std::atomic_ref<int32_t>(op->refcount).fetch_sub(1) != 1) return;
    release_string_header(op->function);
    std::free(op);
}

void print_operator(unsigned char* value) {
    UserOperator* op = operator_value(value);
    std::printf("prio %d\n", op ? op->priority : 0);
    write_string(op ? op->function : nullptr, stdout);
    std::fputc('\n', stdout);
}

void register_string_types() {
    Stringtyp = register_type("String", 8, release_string, print_string, nullptr, copy_string_value, false);
    Operatortyp = register_type("Operator", 8, release_operator, print_operator, nullptr, nullptr, false);
}

// ---- operators -----------------------------------------------------------------

namespace {

void string_join(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    StringHeader* a = string_value(args[0].value);
    StringHeader* b = string_value(args[1].value);
    size_t na = string_length(a), nb = string_length(b);
    char* buffer = static_cast<char*>(std::malloc(na + nb + 1));
    StringHeader* s = nullptr;
    if (!buffer) {
        report_error(ip, 154);
    } else {
        size_t k = 0;
        auto append = [&](const char* c, size_t n) {
            std::memcpy(buffer + k, c, n);
            k += n;
        };
        for_each_chunk(a, append);
        for_each_chunk(b, append);
        s = make_string_n(buffer, k, ip);
        std::free(buffer);
    }
    consume(result, args[0]);
    consume(result, args[1]);
    if (s) give(ip, result, Stringtyp, &s);
}

template <typename Test>
void string_compare(ArgSlot* args, unsigned char* result, Interpreter* ip, Test test) {
    int c = compare_strings(string_value(args[0].value), string_value(args[1].value));
    unsigned char b = test(c) ? 1 : 0;
    consume(result, args[0]);
    consume(result, args[1]);
    give(ip, result, Booltyp, &b);
}

void string_equal(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    string_compare(args, result, ip, [](int c) { return c == 0; });
}
void string_not_equal(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    string_compare(args, result, ip, [](int c) { return c != 0; });
}
void string_greater(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    string_compare(args, result, ip, [](int c) { return c > 0; });
}
void string_less(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    string_compare(args, result, ip, [](int c) { return c < 0; });
}
void string_greater_equal(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    string_compare(args, result, ip, [](int c) { return c >= 0; });
}
void string_less_equal(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    string_compare(args, result, ip, [](int c) { return c <= 0; });
}

// The characters of s from position `from` on, at most `count` of them
// (count < 0: all). A position outside the text gives the empty String.
StringHeader* substring(const StringHeader* s, int32_t from, int32_t count, Interpreter* ip) {
    std::string text;
    if (from >= 0) try {
        size_t skip = static_cast<size_t>(from);
        for_each_chunk(s, [&](const char* c, size_t n) {
            if (skip >= n) {
                skip -= n;
                return;
            }
            text.append(c + skip, n - skip);
            skip = 0;
        });
        if (count >= 0 && text.size() > static_cast<size_t>(count)) text.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        report_error(ip, 154);
        return nullptr;
    }
    return make_string_n(text.data(), text.size(), ip);
}

// s ' i: the character at position i as a String.
void string_character(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    StringHeader* s = substring(string_value(args[0].value), read_int(args[1].value), 1, ip);
    consume(result, args[0]);
    if (s) give(ip, result, Stringtyp, &s);
}

// s @ i: the text from position i on.
void string_from(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    StringHeader* s = substring(string_value(args[0].value), read_int(args[1].value), -1, ip);
    consume(result, args[0]);
    if (s) give(ip, result, Stringtyp, &s);
}

}  // namespace

void register_string_operators() {
    const int16_t ss[] = {static_cast<int16_t>(Stringtyp), static_cast<int16_t>(Stringtyp), 0};
    const int16_t si[] = {static_cast<int16_t>(Stringtyp), static_cast<int16_t>(Inttyp), 0};
    define_operator(false, "#", 160, Stringtyp, ss, string_join, nullptr, TAG_NO_LIFT, TAG_END);
    // Registered before the core "==" and "!=" (same object), so two Strings
    // with the same text compare equal.
    define_operator(false, "==", 50, Booltyp, ss, string_equal, nullptr, TAG_NO_LIFT, TAG_END);
    define_operator(false, "!=", 50, Booltyp, ss, string_not_equal, nullptr, TAG_NO_LIFT, TAG_END);
    define_operator(false, ">", 50, Booltyp, ss, string_greater, nullptr, TAG_END);
    define_operator(false, "<", 50, Booltyp, ss, string_less, nullptr, TAG_END);
    define_operator(false, ">=", 50, Booltyp, ss, string_greater_equal, nullptr, TAG_END);
    define_operator(false, "<=", 50, Booltyp, ss, string_less_equal, nullptr, TAG_END);
    define_operator(false, "'", 160, Stringtyp, si, string_character, nullptr, TAG_NO_LIFT, TAG_END);
    define_operator(false, "@", 160, Stringtyp, si, string_from, nullptr, TAG_NO_LIFT, TAG_END);
}

// ---- functions -----------------------------------------------------------------

namespace {

void string_length_fn(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    size_t n = string_length(string_value(args[0].value));
    int32_t len = n > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(n);
    consume(result, args[0]);
    give(ip, result, Inttyp, &len);
}

void editor_fn(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    if (argc == 0) {
        StringHeader* s = make_string(editor_text, ip);
        push_string(ip, s);
        return;
    }
    // The command is the first chunk, cut before its first newline and after
    // 63 characters; the argument itself is the result.
    string_to_buffer(editor_text, string_value(args[0].value), 63);
    push_value(ip, Stringtyp, args[0].value);
}

// The text between single quotes for the shell, with every quote escaped.
std::string shell_quote(const char* text) {
    std::string q = "'";
    for (const char* p = text; *p; ++p) {
        if (*p == '\'')
            q += "'\\''";
        else
            q += *p;
    }
    q += "'";
    return q;
}

// Reads the whole file at path into a new last chunk (null with *failed set
// when it cannot be opened or read; null with *no_memory when out of memory).
char* read_file_chunk(const char* path, bool* failed, bool* no_memory) {
    *failed = *no_memory = false;
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) {
        *failed = true;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        *failed = true;
        return nullptr;
    }
    size_t size = static_cast<size_t>(st.st_size);
    char* buffer = static_cast<char*>(std::malloc(size + 1));
    if (!buffer) {
        ::close(fd);
        *no_memory = true;
        return nullptr;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t r = ::read(fd, buffer + got, size - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    char* chunk = new_chunk(buffer, got);
    std::free(buffer);
    if (!chunk) *no_memory = true;
    return chunk;
}

// edit(s): hands the String to the external editor through a private
// temporary file and takes the edited text back in place.
// Set (to anything) in the environment, `system` runs nothing and gives -1
// and `edit` has no editor: for test harnesses that feed the interpreter
// arbitrary statements.
bool shell_switched_off() { return std::getenv("ZQNOSHELL") != nullptr; }

// Output buffered by zq comes before the command's own. The main thread
// flushes every stream; another thread only the standard output and error:
// flushing all would wait on the lock of the standard input, which the
// main thread holds for as long as it waits at the console for a line.
static void flush_before_a_command() {
    if (getpid() == gettid()) {
        std::fflush(nullptr);
    } else {
        std::fflush(stdout);
        std::fflush(stderr);
    }
}

void edit_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    StringHeader* s = string_value(args[0].value);
    if (editor_text[0] == 0 || shell_switched_off()) {
        release_string_header(s);
        report_error(ip, 149);
        return;
    }
    const char* dir = std::getenv("TMPDIR");
    const std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/zqeditXXXXXX";
    // A scratch file (mode 0600), removed with the others should zq be
    // interrupted while the editor runs.
    TempFile scratch;
    if (!scratch.create_scratch(pattern, 0)) {
        release_string_header(s);
        report_error(ip, 164, pattern.c_str());
        return;
    }
    const std::string path = scratch.temp_path();
    bool written = write_string(s, scratch.fd());
    scratch.close_fd();
    flush_before_a_command();
    if (!written) {
        scratch.discard();
        release_string_header(s);
        report_error(ip, 164, path.c_str());
        return;
    }
    std::string command = std::string(editor_text) + " " + shell_quote(path.c_str());
    int error = 0;
    run_shell(command.c_str(), &error);
    if (error != 0) {
        // No editor ran: the String keeps its text, and the script hears why.
        scratch.discard();
        release_string_header(s);
        shell_not_started(ip, error);
        return;
    }
    // Editors may replace the file rather than rewrite it: read it by path.
    bool failed = false, no_memory = false;
    char* chunk = read_file_chunk(path.c_str(), &failed, &no_memory);
    scratch.discard();
    if (!chunk) {
        // The String keeps its old text.
        release_string_header(s);
        if (no_memory)
            report_error(ip, 154);
        else
            report_error(ip, 164, path.c_str());
        return;
    }
    replace_string_text(s, chunk);
    push_value(ip, Stringtyp, args[0].value);
}

// system(s): the command's exit status; 128 + the signal number for a
// command ended by a signal; -1 when the shell is switched off or its status
// is lost. A shell that cannot be started (a process limit) raises 452.
void system_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    StringHeader* s = string_value(args[0].value);
    FlatText command(s);
    release_string_header(s);
    if (!command.text) {
        report_error(ip, 154);
        return;
    }
    flush_before_a_command();
    int raw = -1;
    if (!shell_switched_off()) {
        int error = 0;
        raw = run_shell(command.text, &error);
        if (error != 0) {
            shell_not_started(ip, error);
            return;
        }
    }
    int32_t status;
    if (raw == -1)
        status = -1;
    else if (WIFEXITED(raw))
        status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw))
        status = 128 + WTERMSIG(raw);
    else
        status = raw;
    push_value(ip, Inttyp, &status);
}

void operator_fn(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    StringHeader* f = string_value(args[0].value);
    UserOperator* op = static_cast<UserOperator*>(std::calloc(1, sizeof(UserOperator)));
    if (!op) {
        release_string_header(f);
        report_error(ip, 154);
        return;
    }
    op->refcount = 1;
    op->function = f;  // the argument's reference passes into the operator
    op->priority = argc > 1 ? read_int(args[1].value) : 0;
    push_value(ip, Operatortyp, &op);
}

void funof_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    UserOperator* op = operator_value(args[0].value);
    StringHeader* f = op ? op->function : nullptr;
    retain_string(f);
    release_value(Operatortyp, args[0].value);
    if (f) push_value(ip, Stringtyp, &f);
}

void priof_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    UserOperator* op = operator_value(args[0].value);
    int32_t p = op ? op->priority : 0;
    release_value(Operatortyp, args[0].value);
    push_value(ip, Inttyp, &p);
}

// Int(s): the code of the first character, 0 to 255; 0 for an empty String.
void string_code_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    StringHeader* s = string_value(args[0].value);
    int32_t code = 0;
    bool found = false;
    for_each_chunk(s, [&](const char* c, size_t n) {
        if (!found && n > 0) {
            code = static_cast<unsigned char>(c[0]);
            found = true;
        }
    });
    release_string_header(s);
    push_value(ip, Inttyp, &code);
}

// char(c): the one-character String of c's low byte; a low byte of 0 gives
// the empty String.
void char_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    char c = static_cast<char>(static_cast<uint32_t>(read_int(args[0].value)) & 0xFF);
    StringHeader* s = make_string_n(&c, c ? 1 : 0, ip);
    push_string(ip, s);
}

void int_string_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", read_int(args[0].value));
    push_string(ip, make_string(text, ip));
}

void real_string_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", read_real(args[0].value));
    push_string(ip, make_string(text, ip));
}

// String(m): the Map's expression text; empty for a node without a name.
void map_string_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    std::string text;
    bool made = true;
    try {
        map_text(text, 0, map_node_of(args[0].value));
    } catch (const std::bad_alloc&) {
        made = false;  // a graph that shares its nodes can spell out to more than memory holds
    }
    release_value(Maptyp, args[0].value);
    if (!made) {
        report_error(ip, 154);
        return;
    }
    push_string(ip, make_string_n(text.data(), text.size(), ip));
}

}  // namespace

// ---- sprintf -------------------------------------------------------------------

// Checks a format for exactly one conversion that fits the argument kind
// (d i o u x X c for an Int; e E f g G a for a Real) with optional flags,
// width and precision; "%%" stands for a percent sign anywhere. Returns the
// conversion character, or 0 when the format does not fit. Widths and
// precisions above 1000 are refused: the result is cut to 79 characters
// anyway, and huge ones would only make the formatter work for nothing.
char sprintf_conversion(const char* format, bool real_argument) {
    const char* accepted = real_argument ? "eEfgGa" : "diouxXc";
    char conversion = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        long width = 0;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + (*p - '0');
            if (width > 1000) return 0;
            ++p;
        }
        if (*p == '.') {
            ++p;
            long precision = 0;
            while (*p >= '0' && *p <= '9') {
                precision = precision * 10 + (*p - '0');
                if (precision > 1000) return 0;
                ++p;
            }
        }
        if (*p == 0 || !std::strchr(accepted, *p) || conversion != 0) return 0;
        conversion = *p;
    }
    return conversion;
}

namespace {

constexpr size_t kSprintfBuffer = 80;  // results hold at most 79 characters

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
void sprintf_with(ArgSlot* args, Interpreter* ip, T value, bool real_argument) {
    StringHeader* f = string_value(args[0].value);
    FlatText format(f);
    release_string_header(f);
    if (!format.text) {
        report_error(ip, 154);
        return;
    }
    char conversion = sprintf_conversion(format.text, real_argument);
    if (conversion == 0) {
        report_error(ip, 149);
        return;
    }
    char text[kSprintfBuffer];
    int n;
    if (std::strchr("ouxX", conversion))
        n = std::snprintf(text, sizeof text, format.text, static_cast<unsigned>(value));
    else
        n = std::snprintf(text, sizeof text, format.text, value);
    if (n < 0) {
        report_error(ip, 149);
        return;
    }
    push_string(ip, make_string(text, ip));
}
#pragma GCC diagnostic pop

void sprintf_int_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    sprintf_with(args, ip, read_int(args[1].value), false);
}

void sprintf_real_fn(int, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    sprintf_with(args, ip, read_real(args[1].value), true);
}

}  // namespace

void register_string_functions() {
    const int16_t s[] = {static_cast<int16_t>(Stringtyp), 0};
    const int16_t si[] = {static_cast<int16_t>(Stringtyp), static_cast<int16_t>(Inttyp), 0};
    const int16_t sr[] = {static_cast<int16_t>(Stringtyp), static_cast<int16_t>(Realtyp), 0};
    const int16_t o[] = {static_cast<int16_t>(Operatortyp), 0};
    const int16_t i[] = {static_cast<int16_t>(Inttyp), 0};
    const int16_t r[] = {static_cast<int16_t>(Realtyp), 0};
    define_function("length", Inttyp, 1, 1, s, string_length_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("editor", Stringtyp, 0, 1, s, editor_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("edit", Stringtyp, 1, 1, s, edit_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("system", Inttyp, 1, 1, s, system_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("operator", Operatortyp, 1, 2, si, operator_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("funof", Stringtyp, 1, 1, o, funof_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("priof", Inttyp, 1, 1, o, priof_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("Int", Inttyp, 1, 1, s, string_code_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("char", Stringtyp, 1, 1, i, char_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("String", Stringtyp, 1, 1, i, int_string_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("sprintf", Stringtyp, 2, 2, si, sprintf_int_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("String", Stringtyp, 1, 1, r, real_string_fn, nullptr, TAG_NO_LIFT, TAG_END);
    define_function("sprintf", Stringtyp, 2, 2, sr, sprintf_real_fn, nullptr, TAG_NO_LIFT, TAG_END);
    const int16_t m[] = {static_cast<int16_t>(Maptyp), 0};
    define_function("String", Stringtyp, 1, 1, m, map_string_fn, nullptr, TAG_NO_LIFT, TAG_END);
}
