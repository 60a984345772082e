#include "core/tokenizer.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "core/builtins.h"
#include "core/evaluator.h"
#include "core/interpreter.h"
#include "core/strings.h"
#include "core/symbols.h"

namespace {

// Character classes of the language's text, as <ctype.h> gives them in the
// "C" locale (which the interpreter never changes): the graphic characters
// are 0x21..0x7E, letters A-Z and a-z. Bytes from 0x80 up (UTF-8) are none
// of them.
enum : unsigned char { CH_SCANNED = 1, CH_LETTER = 2, CH_DIGIT = 4 };
constexpr auto character_classes = [] {
    std::array<unsigned char, 256> t{};
    t[0] = CH_SCANNED;
    t[' '] = CH_SCANNED;
    for (int c = 0x21; c <= 0x7E; ++c) t[c] = CH_SCANNED;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= CH_LETTER;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= CH_LETTER;
    for (int c = '0'; c <= '9'; ++c) t[c] |= CH_DIGIT;
    return t;
}();

// A character the scanner stops at: graphic, a blank or the NUL. Everything
// else (chunk padding, control characters, bytes of multi-byte UTF-8) is
// stepped over between tokens.
inline bool is_scanned(unsigned c) { return c < 256 && (character_classes[c] & CH_SCANNED); }
inline bool is_letter(int c) { return c >= 0 && c < 256 && (character_classes[c] & CH_LETTER); }
inline bool is_alnum(int c) { return c >= 0 && c < 256 && (character_classes[c] & (CH_LETTER | CH_DIGIT)); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

inline const unsigned char* text_bytes(const Driver& d) {
    return reinterpret_cast<const unsigned char*>(d.text);
}

// The end of the chunk being read, for a continued chunk of a String's text
// (the L of its length word); -1 for an input line and for the last chunk,
// which both end at a NUL.
inline int32_t chunk_end(const Driver& d) { return d.line_byte ? -1 : chunk_length_word(d.text); }

// Reads the next input line into the driver's buffer (prompt kind 1 inside a
// string literal, 2 inside an open expression) and stands on its first
// character.
void continue_on_next_line(Interpreter* ip, int prompt) {
    Driver& d = ip->driver;
    read_line(d, prompt);
    resync_char(ip);
}

}  // namespace

// ---- characters ------------------------------------------------------------------

void next_char(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    if (d.error != 0 || t.current == 0) return;
    int32_t pos = d.position;
    int32_t end = chunk_end(d);
    for (;;) {
        ++pos;
        if (end >= 0 && pos >= end) {
            d.text = next_chunk(d.text);
            end = chunk_end(d);
            pos = -1;
            continue;
        }
        unsigned c = text_bytes(d)[pos];
        if (is_scanned(c)) {
            d.position = pos;
            t.current = static_cast<int32_t>(c);
            return;
        }
    }
}

int peek_char(Interpreter* ip) {
    Driver& d = ip->driver;
    if (ip->tokenizer.current == 0) return 0;
    int32_t pos = d.position;
    int32_t end = chunk_end(d);
    for (;;) {
        ++pos;
        if (end >= 0 && pos >= end) return 0x80;
        unsigned c = text_bytes(d)[pos];
        if (is_scanned(c)) return static_cast<int>(c);
    }
}

void skip_spaces(Interpreter* ip) {
    while (ip->tokenizer.current == ' ' && ip->driver.error == 0) next_char(ip);
}

void resync_char(Interpreter* ip) {
    Driver& d = ip->driver;
    d.position = (d.position > 0 ? d.position : 0) - 1;
    ip->tokenizer.current = 1;  // not the NUL, so next_char moves
    if (d.error != 0) {
        // next_char does nothing now; stand on the character all the same.
        d.position += 1;
        ip->tokenizer.current = d.text ? static_cast<unsigned char>(d.text[d.position]) : 0;
        return;
    }
    next_char(ip);
}

// ---- numbers ------------------------------------------------------------------------

double scan_number(Interpreter* ip) {
    Tokenizer& t = ip->tokenizer;
    int base = 10;
    if (t.current == '0') {
        int next = peek_char(ip);
        if (next != '.') {
            base = 8;
            if (next == 'x') {
                next_char(ip);
                next_char(ip);
                base = 16;
            }
        }
    }
    // Base 8 uses the decimal digit test, so 8 and 9 count with their values.
    auto digit = [base](int c) -> int {
        if (is_digit(c)) return c - '0';
        if (base == 16) {
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        }
        return -1;
    };
    double value = 0;
    bool fraction = false, exponent = false;
    for (int v; (v = digit(t.current)) >= 0; next_char(ip)) value = value * base + v;
    if (t.current == '.' && digit(peek_char(ip)) >= 0) {
        fraction = true;
        next_char(ip);
        double scale = 1;
        for (int v; (v = digit(t.current)) >= 0; next_char(ip)) {
            scale /= base;
            value += v * scale;
        }
    }
    if (t.current == 'e' || t.current == 'E') {
        exponent = true;
        next_char(ip);
        double sign = 1;
        if (t.current == '+' || t.current == '-') {
            if (t.current == '-') sign = -1;
            next_char(ip);
        }
        double e = 0;
        for (int v; (v = digit(t.current)) >= 0; next_char(ip)) e = e * base + v;
        value *= std::pow(static_cast<double>(base), sign * e);
    }
    t.integer_flag = (!fraction && !exponent && value <= 2147483647.0) ? 1 : 0;
    return value;
}

// ---- string literals ------------------------------------------------------------

void drop_token_string(Interpreter* ip) {
    Tokenizer& t = ip->tokenizer;
    if (t.string_value) {
        release_string_header(t.string_value);
        t.string_value = nullptr;
    }
}

void scan_string(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    std::string chars;  // the characters of the chunk being built
    char* first = nullptr;
    char* last = nullptr;
    bool out_of_memory = false;
    auto close_chunk = [&]() {
        if (out_of_memory) return;
        char* c = new_chunk(chars.data(), chars.size());
        chars.clear();
        if (!c) {
            out_of_memory = true;
            return;
        }
        if (last)
            link_chunk(last, c);
        else
            first = c;
        last = c;
    };
    // The bytes of the text's chunk that belong to it (padding excluded).
    auto text_end = [&]() -> int32_t {
        return d.line_byte || chunk_is_last(d.text) ? -1 : static_cast<int32_t>(chunk_text_length(d.text));
    };
    int32_t pos = d.position;  // at the opening quote
    int32_t end = text_end();
    for (;;) {
        ++pos;
        if (end >= 0 && pos >= end) {
            // The executed text goes on in its next chunk: so does the literal.
            close_chunk();
            d.text = next_chunk(d.text);
            end = text_end();
            pos = -1;
            continue;
        }
        unsigned char c = text_bytes(d)[pos];
        if (c == 0) {
            if (d.line_byte && d.call_depth <= 1) {
                // At the top level a literal goes on over input lines.
                close_chunk();
                read_line(d, 1);
                end = text_end();
                pos = -1;
                continue;
            }
            d.position = pos;
            t.current = 0;
            free_chunks(first);
            report_error(ip, 153);
            return;
        }
        if (c == '"') {
            bool doubled = (end < 0 || pos + 1 < end) && text_bytes(d)[pos + 1] == '"';
            if (!doubled) break;
            ++pos;
        }
        chars.push_back(static_cast<char>(c));
    }
    close_chunk();
    d.position = pos;  // the closing quote
    t.current = '"';
    if (out_of_memory) {
        free_chunks(first);
        report_error(ip, 154);
        return;
    }
    StringHeader* s = make_string_from_chunks(first, ip);
    if (!s) {
        free_chunks(first);
        if (d.error == 0) report_error(ip, 154);
        return;
    }
    t.string_value = s;
    next_char(ip);
    t.kind = TOK_STRING;
}

// ---- tokens -----------------------------------------------------------------------

static void scan_operator(Interpreter* ip) {
    Tokenizer& t = ip->tokenizer;
    bool unary = ip->evaluator.operand_expected != 0;
    char c1 = static_cast<char>(t.current);
    next_char(ip);
    int c2 = t.current;
    OperatorHead* head = nullptr;
    UserOperator* user = nullptr;
    bool found_two = false;
    if (c2 > 0 && c2 < 0x80 && std::ispunct(static_cast<unsigned char>(c2)) && !std::strchr("`.()[],:;\"", c2)) {
        head = find_operator(ip, unary, c1, static_cast<char>(c2));
        if (ip->driver.error) return;
        char chars[3] = {c1, static_cast<char>(c2), 0};
        user = find_user_operator(ip, chars);
        if (ip->driver.error) return;
        if (head || user) {
            found_two = true;
            next_char(ip);
        }
    }
    if (!found_two) {
        head = find_operator(ip, unary, c1, ' ');
        if (ip->driver.error) return;
        char chars[2] = {c1, 0};
        user = find_user_operator(ip, chars);
        if (ip->driver.error) return;
    }
    if (!head && !user) {
        report_error(ip, 129);
        return;
    }
    t.kind = TOK_OPERATOR;
    t.priority = head ? head->priority : user->priority;
    t.builtin_chain = head ? head->first : nullptr;
    t.user_function = user ? user->function : nullptr;
}

void next_token(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    t.kind = TOK_NONE;
    drop_token_string(ip);
    if (d.error != 0) return;
    skip_spaces(ip);
    int c = t.current;

    // Scope: a backquote or "::" forces the top level.
    int scope = d.call_depth;
    bool marked = false;
    if (c == '`') {
        next_char(ip);
        marked = true;
    } else if (c == ':' && peek_char(ip) == ':') {
        next_char(ip);
        next_char(ip);
        marked = true;
    }
    if (marked) {
        scope = 1;
        c = t.current;
        if (!is_letter(c)) {
            report_error(ip, 129);
            return;
        }
    }

    if (is_letter(c)) {
        encode_scope(scope, t.name);
        int n = 0;
        while (is_alnum(t.current)) {
            if (n < kMaxTokenName) t.name[2 + n++] = static_cast<char>(t.current);
            next_char(ip);
        }
        t.name[2 + n] = 0;
        skip_spaces(ip);
        if (t.current == '=' && peek_char(ip) != '=') {
            next_char(ip);
            t.kind = TOK_ASSIGN;
        } else if (t.current == ':' && peek_char(ip) == '=') {
            next_char(ip);
            next_char(ip);
            t.kind = TOK_DEFINE;
        } else {
            t.kind = TOK_NAME;
        }
        return;
    }

    if (is_digit(c) || (c == '.' && ip->evaluator.operand_expected && is_digit(peek_char(ip)))) {
        double v = scan_number(ip);
        if (t.integer_flag) {
            t.int_value = static_cast<int32_t>(v + 0.5);
            t.kind = TOK_INT;
        } else {
            t.real_value = v;
            t.kind = TOK_REAL;
        }
        return;
    }

    switch (c) {
        case '"':
            scan_string(ip);
            return;
        case '(':
        case '[':
            t.bracket = c == '[';
            t.kind = TOK_OPEN;
            next_char(ip);
            return;
        case ')':
        case ']':
            t.bracket = c == ']';
            t.kind = TOK_CLOSE;
            next_char(ip);
            return;
        case ',':
            t.kind = TOK_COMMA;
            next_char(ip);
            return;
        case ':':
            t.kind = TOK_COLON;
            next_char(ip);
            return;
        case ';':
            t.kind = TOK_SEMICOLON;
            next_char(ip);
            return;
        case '?':
            t.kind = TOK_QUESTION;
            next_char(ip);
            return;
        case 0:
            t.kind = TOK_END;
            return;
        default:
            scan_operator(ip);
            return;
    }
}

void restart_tokens(Interpreter* ip, bool operand_expected) {
    ip->evaluator.operand_expected = operand_expected ? 1 : 0;
    resync_char(ip);
    next_token(ip);
}

void restart_tokenizer(Interpreter* ip) { restart_tokens(ip, true); }

// ---- branches ----------------------------------------------------------------------

int skip_then_branch(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    int depth = 0, questions = 0;
    bool in_string = false;
    for (;;) {
        if (d.error) return -1;
        int c = t.current;
        if (c == 0) {
            if (in_string && d.line_byte) {
                continue_on_next_line(ip, 1);
                continue;
            }
            if (in_string || ip->evaluator.eol_mode || !d.line_byte) return -1;
            continue_on_next_line(ip, 2);
            continue;
        }
        if (in_string) {
            if (c == '"') in_string = false;  // a doubled quote closes and reopens
            next_char(ip);
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '(':
            case '[':
                ++depth;
                break;
            case ')':
            case ']':
                if (depth == 0) {
                    report_error(ip, 145);
                    return -1;
                }
                --depth;
                break;
            case ',':
                if (depth == 0) {
                    report_error(ip, 145);
                    return -1;
                }
                break;
            case '?':
                if (depth == 0) ++questions;
                break;
            case ':': {
                int next = peek_char(ip);
                if (next == ':') {
                    next_char(ip);
                } else if (next == '=') {
                    // part of an assignment
                } else if (depth == 0) {
                    if (questions == 0) {
                        next_char(ip);
                        return 1;
                    }
                    --questions;
                }
                break;
            }
            case ';':
                if (depth == 0) return -1;
                break;
            default:
                break;
        }
        next_char(ip);
    }
}

void skip_else_branch(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    int depth = 0, questions = 0;
    bool in_string = false;
    for (;;) {
        if (d.error) return;
        int c = t.current;
        if (c == 0) {
            if (in_string && d.line_byte) {
                continue_on_next_line(ip, 1);
                continue;
            }
            if (depth > 0) report_error(ip, 145);
            return;
        }
        if (in_string) {
            if (c == '"') in_string = false;
            next_char(ip);
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '(':
            case '[':
                ++depth;
                break;
            case ')':
            case ']':
                if (depth == 0) return;
                --depth;
                break;
            case ',':
            case ';':
                if (depth == 0) return;
                break;
            case '?':
                if (depth == 0) ++questions;
                break;
            case ':': {
                int next = peek_char(ip);
                if (next == ':') {
                    next_char(ip);
                } else if (next == '=') {
                    // part of an assignment
                } else if (depth == 0) {
                    if (questions == 0) return;
                    --questions;
                }
                break;
            }
            default:
                break;
        }
        next_char(ip);
    }
}

bool is_tail_position(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    if (d.call_depth <= 1) return false;
    // An open Map conditional evaluates both branches: nothing is in tail position.
    ByteStack& optor = *ip->stacks.stack[OPTOR];
    for (uint32_t at = optor.base + 1; at + 31 <= optor.top; at += 32)
        if (optor.data[at] == ENTRY_MAP_QUESTION) return false;

    const char* saved_text = d.text;
    int32_t saved_position = d.position;
    int32_t saved_current = t.current;
    bool tail = false;
    for (;;) {
        skip_spaces(ip);
        if (d.error) break;
        int c = t.current;
        if (c == 0) {
            tail = true;
            break;
        }
        if (c == ':') {
            int next = peek_char(ip);
            if (next == '=' || next == ':') break;
            next_char(ip);
            skip_else_branch(ip);
            continue;
        }
        if (c == ';') {
            next_char(ip);
            continue;
        }
        break;
    }
    d.text = saved_text;
    d.position = saved_position;
    t.current = saved_current;
    return tail;
}
