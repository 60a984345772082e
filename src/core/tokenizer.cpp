#include "core/tokenizer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <new>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/builtins.h"
#include "core/evaluator.h"
#include "core/interpreter.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/typetable.h"

namespace {

// Character classes of the language's text, as <ctype.h> gives them in the
// "C" locale (which the interpreter never changes): the graphic characters
// are 0x21..0x7E, letters A-Z and a-z. Bytes from 0x80 up (UTF-8) are none
// of them.
// CH_SECOND marks the characters that may be the second character of an
// operator: the punctuation characters (ispunct) but for `.()[],:;".
// CH_QUOTED and CH_BRANCH mark the characters that skipping a branch passes
// without a look: inside a string literal all but the quote, outside one all
// but the brackets, the quote, ',', ';', '?' and ':' (the NUL is neither).
enum : unsigned char { CH_SCANNED = 1, CH_LETTER = 2, CH_DIGIT = 4, CH_SECOND = 8, CH_QUOTED = 16, CH_BRANCH = 32 };
constexpr auto character_classes = [] {
    std::array<unsigned char, 256> t{};
    t[0] = CH_SCANNED;
    t[' '] = CH_SCANNED;
    for (int c = 0x21; c <= 0x7E; ++c) t[c] = CH_SCANNED;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= CH_LETTER;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= CH_LETTER;
    for (int c = '0'; c <= '9'; ++c) t[c] |= CH_DIGIT;
    for (int c = 0x21; c <= 0x7E; ++c)
        if (!(t[c] & (CH_LETTER | CH_DIGIT))) t[c] |= CH_SECOND;
    for (const char* p = "`.()[],:;\""; *p; ++p) t[static_cast<unsigned char>(*p)] &= ~CH_SECOND;
    for (int c = 0x20; c <= 0x7E; ++c) t[c] |= CH_QUOTED | CH_BRANCH;
    t['"'] &= ~CH_QUOTED;
    for (const char* p = "\"()[],;?:"; *p; ++p) t[static_cast<unsigned char>(*p)] &= ~CH_BRANCH;
    return t;
}();

// A character the scanner stops at: graphic, a blank or the NUL. Everything
// else (chunk padding, control characters, bytes of multi-byte UTF-8) is
// stepped over between tokens.
inline bool is_scanned(unsigned c) { return c < 256 && (character_classes[c] & CH_SCANNED); }
inline bool is_letter(int c) { return c >= 0 && c < 256 && (character_classes[c] & CH_LETTER); }
inline bool is_alnum(int c) { return c >= 0 && c < 256 && (character_classes[c] & (CH_LETTER | CH_DIGIT)); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_second_operator_char(int c) { return c >= 0 && c < 256 && (character_classes[c] & CH_SECOND); }

inline const unsigned char* text_bytes(const Driver& d) {
    return reinterpret_cast<const unsigned char*>(d.text);
}

// The end of the chunk being read, for a continued chunk of a String's text
// (the L of its length word); -1 for an input line and for the last chunk,
// which both end at a NUL.
inline int32_t chunk_end(const Driver& d) { return d.line_byte ? -1 : chunk_length_word(d.text); }

// The work of next_char, inlined into the scanners: it runs once for every
// character of every statement.
[[gnu::always_inline]] inline void step_char(Interpreter* ip) {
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

// Steps on while the current character is of one of the `classes`, as
// repeated step_char calls would, but with the place kept in registers until
// the end: the branch skippers pass most characters without a look.
void step_while(Interpreter* ip, unsigned char classes) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    if (d.error != 0 || t.current == 0 || !(character_classes[static_cast<unsigned char>(t.current)] & classes)) return;
    int32_t pos = d.position;
    int32_t end = chunk_end(d);
    const unsigned char* text = text_bytes(d);
    for (;;) {
        ++pos;
        if (end >= 0 && pos >= end) {
            d.text = next_chunk(d.text);
            text = text_bytes(d);
            end = chunk_end(d);
            pos = -1;
            continue;
        }
        unsigned c = text[pos];
        if (!is_scanned(c) || (character_classes[c] & classes)) continue;
        d.position = pos;
        t.current = static_cast<int32_t>(c);
        return;
    }
}

[[gnu::always_inline]] inline void step_over_spaces(Interpreter* ip) {
    while (ip->tokenizer.current == ' ' && ip->driver.error == 0) step_char(ip);
}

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

void next_char(Interpreter* ip) { step_char(ip); }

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

void skip_spaces(Interpreter* ip) { step_over_spaces(ip); }

// After a name's characters: '=' (not '==') makes the name an assignment
// target and ':=' a definition, either consumed; else it is a plain name.
static int32_t name_ending(Interpreter* ip) {
    step_over_spaces(ip);
    int c = ip->tokenizer.current;
    if (c == '=' && peek_char(ip) != '=') {
        step_char(ip);
        return TOK_ASSIGN;
    }
    if (c == ':' && peek_char(ip) == '=') {
        step_char(ip);
        step_char(ip);
        return TOK_DEFINE;
    }
    return TOK_NAME;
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
    step_char(ip);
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
                step_char(ip);
                step_char(ip);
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
    if (base == 10 && is_digit(t.current)) {
        // Most numbers in a program are short decimal integers. Up to nine
        // digits are summed in an int, which gives the value the double sum
        // below gives (every partial sum is exact); when no digit, fraction
        // or exponent follows, that is the number.
        int32_t sum = 0;
        for (int n = 0; n < 9 && is_digit(t.current); ++n) {
            sum = sum * 10 + (t.current - '0');
            step_char(ip);
        }
        if (!is_digit(t.current) && t.current != '.' && t.current != 'e' && t.current != 'E') {
            t.integer_flag = 1;
            return sum;
        }
        value = sum;
    }
    bool fraction = false, exponent = false;
    for (int v; (v = digit(t.current)) >= 0; step_char(ip)) value = value * base + v;
    if (t.current == '.' && digit(peek_char(ip)) >= 0) {
        fraction = true;
        step_char(ip);
        double scale = 1;
        for (int v; (v = digit(t.current)) >= 0; step_char(ip)) {
            scale /= base;
            value += v * scale;
        }
    }
    if (t.current == 'e' || t.current == 'E') {
        exponent = true;
        step_char(ip);
        double sign = 1;
        if (t.current == '+' || t.current == '-') {
            if (t.current == '-') sign = -1;
            step_char(ip);
        }
        double e = 0;
        for (int v; (v = digit(t.current)) >= 0; step_char(ip)) e = e * base + v;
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
    step_char(ip);
    t.kind = TOK_STRING;
}

// ---- tokens -----------------------------------------------------------------------

// find_operator for the tokenizer, remembering its answers: the lookup
// hashes and compares the operator's name in the table of built-in names for
// every operator token, while the binding of an operator changes only when
// overloads are registered (which moves the dispatch generation on).
static OperatorHead* builtin_operator(Interpreter* ip, bool unary, char c1, char c2) {
    Tokenizer& t = ip->tokenizer;
    const uint32_t generation = current_dispatch_generation();
    const unsigned char u1 = static_cast<unsigned char>(c1), u2 = static_cast<unsigned char>(c2);
    // One-character operators (c2 ' ') never share a place: 31 is odd.
    RememberedOperator& r = t.operators[((u1 * 31u + u2) * 2u + (unary ? 1u : 0u)) & (kRememberedOperators - 1)];
    if (r.generation == generation && r.unary == unary && r.c1 == c1 && r.c2 == c2) return r.head;
    OperatorHead* head = find_operator(ip, unary, c1, c2);
    // A lookup that raised an error is not an answer to remember.
    if (ip->driver.error == 0) r = RememberedOperator{generation, unary, c1, c2, head};
    return head;
}

// Keeps a user operator's function text (retained by the lookup) alive while
// the statement that scanned it runs: the operator's entry waits on the
// operator stack, unretained, until the call, and another thread may assign
// the operator's global meanwhile. A text already held gives its new
// reference back.
static StringHeader* hold_operator_function(Interpreter* ip, StringHeader* function) {
    std::vector<StringHeader*>& held = ip->tokenizer.held_operator_functions;
    for (StringHeader* h : held) {
        if (h == function) {
            release_string_header(function);
            return function;
        }
    }
    held.push_back(function);
    return function;
}

void release_held_operator_functions(Interpreter* ip) {
    std::vector<StringHeader*>& held = ip->tokenizer.held_operator_functions;
    for (StringHeader* h : held) release_string_header(h);
    held.clear();
}

// A place in a text with the character there, as the scan leaves it.
struct TextPlace {
    const char* text;
    int32_t position;
    int32_t current;
};

inline TextPlace place_of(const Interpreter* ip) {
    return TextPlace{ip->driver.text, ip->driver.position, ip->tokenizer.current};
}
inline void go_to(Interpreter* ip, const TextPlace& p) {
    ip->driver.text = p.text;
    ip->driver.position = p.position;
    ip->tokenizer.current = p.current;
}

// Splits and binds an operator whose first character c1 has just been
// stepped over (c2 is the character now current): the two characters when
// a built-in or user operator of them exists, else c1 alone. `second`, when
// given, is where the text stands after c2 (from a token stream), instead
// of stepping over it.
static void resolve_operator(Interpreter* ip, char c1, int c2, const TextPlace* second) {
    Tokenizer& t = ip->tokenizer;
    bool unary = ip->evaluator.operand_expected != 0;
    OperatorHead* head = nullptr;
    bool user = false;
    int32_t user_priority = 0;
    StringHeader* user_function = nullptr;
    bool found_two = false;
    if (is_second_operator_char(c2)) {
        head = builtin_operator(ip, unary, c1, static_cast<char>(c2));
        if (ip->driver.error) return;
        char chars[3] = {c1, static_cast<char>(c2), 0};
        user = find_user_operator(ip, chars, &user_priority, &user_function);
        if (ip->driver.error) return;
        if (head || user) {
            found_two = true;
            if (second)
                go_to(ip, *second);
            else
                step_char(ip);
        }
    }
    if (!found_two) {
        head = builtin_operator(ip, unary, c1, ' ');
        if (ip->driver.error) return;
        char chars[2] = {c1, 0};
        user = find_user_operator(ip, chars, &user_priority, &user_function);
        if (ip->driver.error) return;
    }
    if (!head && !user) {
        report_error(ip, 129);
        return;
    }
    t.kind = TOK_OPERATOR;
    t.priority = head ? head->priority : user_priority;
    t.builtin_chain = head ? head->first : nullptr;
    t.user_function = user ? hold_operator_function(ip, user_function) : nullptr;
}

static void scan_operator(Interpreter* ip) {
    char c1 = static_cast<char>(ip->tokenizer.current);
    step_char(ip);
    resolve_operator(ip, c1, ip->tokenizer.current, nullptr);
}

// ---- token streams -----------------------------------------------------------------

// The token that starts at a place of a String's text (before the blanks
// that the scan passes first), and where the scan of it ends.
struct CachedToken {
    TextPlace start;
    TextPlace end;   // after the token (operators: after both characters)
    TextPlace one;   // operators: after the first character alone
    int32_t kind;    // TOK_*; TOK_NONE: scanned by characters
    int32_t next;    // the token at `end`, -1: none
    int32_t next_one;  // operators: the token at `one`
    int32_t int_value;
    double real_value;
    uint32_t name_at;  // names: the characters kept, in the stream's `names`
    uint32_t name_length;
    unsigned char marked;  // a backquote or "::" forced the top level
    unsigned char bracket;
    char c1, c2;  // operators: the characters (c2 0 when no second may follow)
    // Whether the text from this token's start on leaves a call there in
    // tail position (see is_tail_position): 0 not known yet, 1 yes, 2 no.
    // The answer depends on the characters alone, so it is found on the
    // first call that asks and kept; threads that share the stream may
    // find it together and store the same answer.
    mutable unsigned char tail;
    // Where skip_else_branch, started at this token's start, ends: bit 63
    // set, the chunk's number from bit 40, the character there from bit 32
    // and the position below; 0 not known yet. Kept as `tail` is.
    mutable uint64_t skip_end;
};

struct TokenStream {
    const char* text;                 // the first chunk it was read from
    std::vector<const char*> chunks;  // every chunk, in order
    std::vector<CachedToken> tokens;  // tokens[0] starts the text
    // (chunk number << 32 | position) of each token's start, and the token,
    // sorted, to find the token at a place a branch skip went to.
    std::vector<std::pair<uint64_t, int32_t>> by_place;
    std::string names;
};

void free_token_stream(TokenStream* tokens) { delete tokens; }

namespace {

int64_t place_key(const TokenStream& ts, const char* text, int32_t position) {
    for (size_t i = 0; i < ts.chunks.size(); ++i)
        if (ts.chunks[i] == text) return static_cast<int64_t>((static_cast<uint64_t>(i) << 32) | static_cast<uint32_t>(position));
    return -1;
}

// Passes a string literal as scan_string reads one from a String's text:
// false when it is not closed (the scan reports that error itself).
bool pass_string_literal(Interpreter* ip) {
    Driver& d = ip->driver;
    auto text_end = [&]() -> int32_t {
        return chunk_is_last(d.text) ? -1 : static_cast<int32_t>(chunk_text_length(d.text));
    };
    int32_t pos = d.position;
    int32_t end = text_end();
    for (;;) {
        ++pos;
        if (end >= 0 && pos >= end) {
            d.text = next_chunk(d.text);
            end = text_end();
            pos = -1;
            continue;
        }
        unsigned char c = text_bytes(d)[pos];
        if (c == 0) return false;
        if (c == '"') {
            bool doubled = (end < 0 || pos + 1 < end) && text_bytes(d)[pos + 1] == '"';
            if (!doubled) break;
            ++pos;
        }
    }
    d.position = pos;
    ip->tokenizer.current = '"';
    step_char(ip);
    return true;
}

// Reads the token at k.start as next_token would, without binding or
// reporting anything. False when the scan cannot go on after it.
bool read_cached_token(Interpreter* ip, CachedToken& k, std::string& names) {
    Tokenizer& t = ip->tokenizer;
    go_to(ip, k.start);
    k.kind = TOK_NONE;
    k.next = k.next_one = -1;
    step_over_spaces(ip);
    int c = t.current;
    if (c == '`') {
        step_char(ip);
        k.marked = 1;
    } else if (c == ':' && peek_char(ip) == ':') {
        step_char(ip);
        step_char(ip);
        k.marked = 1;
    }
    if (k.marked) {
        c = t.current;
        if (!is_letter(c)) return false;  // error 129, reported by the scan
    }
    if (is_letter(c)) {
        k.name_at = static_cast<uint32_t>(names.size());
        int n = 0;
        while (is_alnum(t.current)) {
            if (n < kMaxTokenName) {
                names.push_back(static_cast<char>(t.current));
                ++n;
            }
            step_char(ip);
        }
        k.name_length = static_cast<uint32_t>(n);
        k.kind = name_ending(ip);
        k.end = place_of(ip);
        return true;
    }
    if (is_digit(c) || (c == '.' && is_digit(peek_char(ip)))) {
        // A '.' starts a number only where an operand is expected, which
        // the stream cannot know: such a token is scanned when it is met.
        bool dot = c == '.';
        double v = scan_number(ip);
        if (!dot) {
            if (t.integer_flag) {
                k.int_value = static_cast<int32_t>(v + 0.5);
                k.kind = TOK_INT;
            } else {
                k.real_value = v;
                k.kind = TOK_REAL;
            }
        }
        k.end = place_of(ip);
        return true;
    }
    switch (c) {
        case '"':
            // A literal makes a new String every time it is met: scanned.
            if (!pass_string_literal(ip)) return false;
            k.end = place_of(ip);
            return true;
        case '(':
        case '[':
        case ')':
        case ']':
            k.bracket = c == '[' || c == ']';
            k.kind = c == '(' || c == '[' ? TOK_OPEN : TOK_CLOSE;
            break;
        case ',':
            k.kind = TOK_COMMA;
            break;
        case ':':
            k.kind = TOK_COLON;
            break;
        case ';':
            k.kind = TOK_SEMICOLON;
            break;
        case '?':
            k.kind = TOK_QUESTION;
            break;
        case 0:
            k.kind = TOK_END;
            k.end = place_of(ip);
            return false;
        default: {
            k.kind = TOK_OPERATOR;
            k.c1 = static_cast<char>(c);
            step_char(ip);
            k.one = place_of(ip);
            if (is_second_operator_char(t.current)) {
                k.c2 = static_cast<char>(t.current);
                step_char(ip);
            }
            k.end = place_of(ip);
            return true;
        }
    }
    step_char(ip);
    k.end = place_of(ip);
    return true;
}

// Reads every token of the text, from its start and from every place where
// a token read before may end (an operator ends after one character or
// two), on the interpreter's own scanner, whose state is kept.
TokenStream* read_token_stream(Interpreter* ip, const char* text) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    const char* saved_text = d.text;
    const int32_t saved_position = d.position;
    const unsigned char saved_line_byte = d.line_byte;
    const int32_t saved_error = d.error;
    const int32_t saved_current = t.current;
    const int32_t saved_integer_flag = t.integer_flag;
    TokenStream* ts = new TokenStream;
    ts->text = text;
    for (const char* c = text; c; c = next_chunk(c)) ts->chunks.push_back(c);
    d.text = text;
    d.position = 0;
    d.line_byte = 0;
    d.error = 0;
    resync_char(ip);
    std::unordered_map<uint64_t, int32_t> seen;
    std::vector<int32_t> pending;
    auto token_at = [&](const TextPlace& p) -> int32_t {
        int64_t key = place_key(*ts, p.text, p.position);
        if (key < 0) return -1;
        auto known = seen.find(static_cast<uint64_t>(key));
        if (known != seen.end()) return known->second;
        CachedToken k{};
        k.start = p;
        int32_t index = static_cast<int32_t>(ts->tokens.size());
        ts->tokens.push_back(k);
        ts->by_place.emplace_back(static_cast<uint64_t>(key), index);
        seen.emplace(static_cast<uint64_t>(key), index);
        pending.push_back(index);
        return index;
    };
    token_at(place_of(ip));
    while (!pending.empty()) {
        int32_t i = pending.back();
        pending.pop_back();
        CachedToken k = ts->tokens[static_cast<size_t>(i)];
        bool goes_on = read_cached_token(ip, k, ts->names);
        if (goes_on) {
            k.next = token_at(k.end);
            if (k.kind == TOK_OPERATOR && k.c2) k.next_one = token_at(k.one);
            else k.next_one = k.next;
        }
        ts->tokens[static_cast<size_t>(i)] = k;
    }
    std::sort(ts->by_place.begin(), ts->by_place.end());
    d.text = saved_text;
    d.position = saved_position;
    d.line_byte = saved_line_byte;
    d.error = saved_error;
    t.current = saved_current;
    t.integer_flag = static_cast<unsigned char>(saved_integer_flag);
    return ts;
}

// The token of the running function's stream that starts where the text
// stands, or null.
const CachedToken* token_here(const Driver& d) {
    const TokenStream& ts = *d.tokens;
    const int32_t hint = d.token_index;
    if (hint >= 0 && static_cast<size_t>(hint) < ts.tokens.size()) {
        const CachedToken& k = ts.tokens[static_cast<size_t>(hint)];
        if (k.start.text == d.text && k.start.position == d.position) return &k;
    }
    int64_t key = place_key(ts, d.text, d.position);
    if (key < 0) return nullptr;
    auto at = std::lower_bound(ts.by_place.begin(), ts.by_place.end(),
                               std::pair<uint64_t, int32_t>(static_cast<uint64_t>(key), INT32_MIN));
    if (at == ts.by_place.end() || at->first != static_cast<uint64_t>(key)) return nullptr;
    return &ts.tokens[static_cast<size_t>(at->second)];
}

// Takes the token at the current place from the running function's stream,
// as next_token would scan it. False when the stream has none there.
bool take_cached_token(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    const CachedToken* k = token_here(d);
    if (!k || k->kind == TOK_NONE) {
        d.token_index = -1;
        return false;
    }
    switch (k->kind) {
        case TOK_NAME:
        case TOK_ASSIGN:
        case TOK_DEFINE:
            encode_scope(k->marked ? 1 : d.call_depth, t.name);
            std::memcpy(t.name + 2, d.tokens->names.data() + k->name_at, k->name_length);
            t.name[2 + k->name_length] = 0;
            break;
        case TOK_INT:
            t.int_value = k->int_value;
            t.integer_flag = 1;
            break;
        case TOK_REAL:
            t.real_value = k->real_value;
            t.integer_flag = 0;
            break;
        case TOK_OPEN:
        case TOK_CLOSE:
            t.bracket = k->bracket;
            break;
        case TOK_OPERATOR: {
            go_to(ip, k->one);
            resolve_operator(ip, k->c1, static_cast<unsigned char>(k->c2), &k->end);
            d.token_index = d.text == k->end.text && d.position == k->end.position ? k->next : k->next_one;
            return true;
        }
        default:
            break;
    }
    go_to(ip, k->end);
    t.kind = k->kind;
    d.token_index = k->next;
    return true;
}

}  // namespace

const TokenStream* tokens_of_text(StringHeader* s, const char* chunk) {
    const TokenStream* ts = std::atomic_ref<TokenStream*>(s->tokens).load(std::memory_order_acquire);
    if (!ts || !chunk) return nullptr;
    for (const char* c : ts->chunks)
        if (c == chunk) return ts;
    return nullptr;
}

const TokenStream* text_tokens(Interpreter* ip, StringHeader* s, const char** text) {
    const char* current = string_text(s);
    const TokenStream* ts = std::atomic_ref<TokenStream*>(s->tokens).load(std::memory_order_acquire);
    if (ts && ts->text == current) {
        *text = current;
        return ts;
    }
    std::lock_guard<std::mutex> lock(string_text_mutex());
    current = s->text;
    *text = current;
    TokenStream* published = s->tokens;
    if (published && published->text == current) return published;
    if (!current) return nullptr;
    TokenStream* made = nullptr;
    try {
        made = read_token_stream(ip, current);
    } catch (const std::bad_alloc&) {
        return nullptr;  // the characters are scanned
    }
    retire_string_tokens(s, published);
    std::atomic_ref<TokenStream*>(s->tokens).store(made, std::memory_order_release);
    return made;
}

void next_token(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    t.kind = TOK_NONE;
    drop_token_string(ip);
    if (d.error != 0) return;
    if (d.tokens && take_cached_token(ip)) return;
    step_over_spaces(ip);
    int c = t.current;

    // Scope: a backquote or "::" forces the top level.
    int scope = d.call_depth;
    bool marked = false;
    if (c == '`') {
        step_char(ip);
        marked = true;
    } else if (c == ':' && peek_char(ip) == ':') {
        step_char(ip);
        step_char(ip);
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
            step_char(ip);
        }
        t.name[2 + n] = 0;
        t.kind = name_ending(ip);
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
            step_char(ip);
            return;
        case ')':
        case ']':
            t.bracket = c == ']';
            t.kind = TOK_CLOSE;
            step_char(ip);
            return;
        case ',':
            t.kind = TOK_COMMA;
            step_char(ip);
            return;
        case ':':
            t.kind = TOK_COLON;
            step_char(ip);
            return;
        case ';':
            t.kind = TOK_SEMICOLON;
            step_char(ip);
            return;
        case '?':
            t.kind = TOK_QUESTION;
            step_char(ip);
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
        step_while(ip, in_string ? CH_QUOTED : CH_BRANCH);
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
            step_char(ip);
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
                    step_char(ip);
                } else if (next == '=') {
                    // part of an assignment
                } else if (depth == 0) {
                    if (questions == 0) {
                        step_char(ip);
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
        step_char(ip);
    }
}

namespace {

void skip_else_branch_by_characters(Interpreter* ip);

// The stream's token that starts where the text stands, when it is the one
// the stream goes on with (no search), or null.
const CachedToken* next_stream_token(const Driver& d) {
    if (!d.tokens || d.error != 0 || d.line_byte || d.token_index < 0 ||
        static_cast<size_t>(d.token_index) >= d.tokens->tokens.size())
        return nullptr;
    const CachedToken& k = d.tokens->tokens[static_cast<size_t>(d.token_index)];
    return k.start.text == d.text && k.start.position == d.position ? &k : nullptr;
}

}  // namespace

// In a function's token stream the skip from a place goes where it went
// before (a skip that raised an error is not kept: it raises it again).
void skip_else_branch(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    const CachedToken* here = next_stream_token(d);
    if (!here) {
        skip_else_branch_by_characters(ip);
        return;
    }
    const uint64_t known = std::atomic_ref<uint64_t>(here->skip_end).load(std::memory_order_relaxed);
    if (known != 0) {
        d.text = d.tokens->chunks[static_cast<size_t>((known >> 40) & 0x7FFFFF)];
        d.position = static_cast<int32_t>(static_cast<uint32_t>(known));
        t.current = static_cast<int32_t>((known >> 32) & 0xFF);
        return;
    }
    skip_else_branch_by_characters(ip);
    if (d.error != 0 || t.current < 0 || t.current > 0xFF) return;
    int64_t key = place_key(*d.tokens, d.text, d.position);
    if (key < 0 || (static_cast<uint64_t>(key) >> 32) > 0x7FFFFF) return;
    const uint64_t end = (uint64_t{1} << 63) | ((static_cast<uint64_t>(key) >> 32) << 40) |
                         (static_cast<uint64_t>(t.current) << 32) | (static_cast<uint64_t>(key) & 0xFFFFFFFFu);
    std::atomic_ref<uint64_t>(here->skip_end).store(end, std::memory_order_relaxed);
}

namespace {

void skip_else_branch_by_characters(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    int depth = 0, questions = 0;
    bool in_string = false;
    for (;;) {
        if (d.error) return;
        step_while(ip, in_string ? CH_QUOTED : CH_BRANCH);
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
            step_char(ip);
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
                    step_char(ip);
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
        step_char(ip);
    }
}

}  // namespace

bool is_tail_position(Interpreter* ip) {
    Driver& d = ip->driver;
    Tokenizer& t = ip->tokenizer;
    if (d.call_depth <= 1) return false;
    // An open Map conditional evaluates both branches: nothing is in tail position.
    ByteStack& optor = *ip->stacks.stack[OPTOR];
    for (uint32_t at = optor.base + 1; at + 31 <= optor.top; at += 32)
        if (optor.data[at] == ENTRY_MAP_QUESTION) return false;

    // In a function's token stream the answer found at this place before
    // stands (a scan that raised an error is not kept: it raises it again).
    // After the closing bracket of a call the stream's next token stands
    // here; elsewhere the characters are scanned.
    const CachedToken* here = next_stream_token(d);
    if (here) {
        const unsigned char known = std::atomic_ref<unsigned char>(here->tail).load(std::memory_order_relaxed);
        if (known != 0) return known == 1;
    }

    const char* saved_text = d.text;
    int32_t saved_position = d.position;
    int32_t saved_current = t.current;
    bool tail = false;
    for (;;) {
        step_over_spaces(ip);
        if (d.error) break;
        int c = t.current;
        if (c == 0) {
            tail = true;
            break;
        }
        if (c == ':') {
            int next = peek_char(ip);
            if (next == '=' || next == ':') break;
            step_char(ip);
            skip_else_branch(ip);
            continue;
        }
        if (c == ';') {
            step_char(ip);
            continue;
        }
        break;
    }
    if (here && d.error == 0)
        std::atomic_ref<unsigned char>(here->tail).store(tail ? 1 : 2, std::memory_order_relaxed);
    d.text = saved_text;
    d.position = saved_position;
    t.current = saved_current;
    return tail;
}
