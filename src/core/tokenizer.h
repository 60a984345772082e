// The tokenizer: cuts the driver's current text (an input line, or the text
// of a String being executed) into tokens, one at a time, on demand of the
// evaluator, which asks for the next token after handling the previous one.
//
// A String run as a function is read into a token stream once (text_tokens):
// the token that starts at each place of the text, with the places where it
// ends. A call then takes its tokens from the stream instead of the
// characters, and the driver's text and position move exactly as the scan
// would move them, so error echoes, branch skips and the tail check (which
// still read characters) see the same place. What a token means beyond its
// characters is decided when it is taken, never in the stream: the scope of
// a name (the call depth), and how the characters of an operator split (the
// operators defined at that moment, unary or binary). Places the stream
// holds no token for (string literals, '.' starting a number, malformed
// scope marks, the text after an unclosed literal) are scanned by
// characters as before.
//
// Reading a String's text: the text is a chain of chunks; a chunk's end is
// found from its length word (see core/strings.h), never from a byte of the
// text, so UTF-8 text is read safely. Input lines are plain NUL-terminated
// texts; the driver's line byte tells which kind of text is current.
#pragma once
#include <cstdint>
#include <vector>

#include "core/symbols.h"

struct Interpreter;
struct Overload;
struct OperatorHead;
struct StringHeader;
struct TokenStream;

enum TokenKind : int32_t {
    TOK_NONE = -1,      // none yet (set at the start of every scan)
    TOK_END = 0,        // end of text
    TOK_OPEN = 1,       // '(' or '[' (bracket byte)
    TOK_CLOSE = 2,      // ')' or ']' (bracket byte)
    TOK_COMMA = 3,
    TOK_QUESTION = 6,
    TOK_COLON = 7,
    TOK_ASSIGN = 8,     // a name followed by '=' (not '=='); the '=' is consumed
    TOK_OPERATOR = 9,   // priority, built-in chain, user function text
    TOK_REAL = 10,
    TOK_INT = 11,
    TOK_NAME = 12,
    TOK_SEMICOLON = 13,
    TOK_STRING = 14,    // string_value, owned until the evaluator pushes it
    TOK_DEFINE = 15,    // a name followed by ':='; the ':=' is consumed
};

// Name characters a token keeps; further ones are read and dropped.
constexpr int kMaxTokenName = 126;

// A remembered lookup of a built-in operator: valid while `generation` is
// the current dispatch generation (0: empty).
struct RememberedOperator {
    uint32_t generation;
    bool unary;
    char c1;
    char c2;  // ' ' for a one-character operator
    OperatorHead* head;  // null: not bound
};
constexpr int kRememberedOperators = 256;  // a power of 2

struct Tokenizer {
    Interpreter* ip = nullptr;
    unsigned char is_main = 0;
    char name[2 + kMaxTokenName + 1] = {};  // 2-byte scope prefix, name, NUL
    int32_t kind = TOK_NONE;
    int32_t priority = 0;
    Overload* builtin_chain = nullptr;
    // Not next to builtin_chain: the two are written one by one and read at
    // once into an operator entry, where a single wide read of both would
    // have to wait for the two writes.
    double real_value = 0;
    StringHeader* user_function = nullptr;
    int32_t int_value = 0;
    StringHeader* string_value = nullptr;
    unsigned char bracket = 0;  // 0 for '(' ')', 1 for '[' ']'
    int32_t current = 0;        // current character (unsigned byte value), 0 at the end
    unsigned char integer_flag = 0;
    RememberedOperator operators[kRememberedOperators] = {};
    // Function texts of user operators scanned by the running top-level
    // statement or event call, one reference each (see scan_operator).
    std::vector<StringHeader*> held_operator_functions;
};

// The scope prefix of names (encode_scope, decode_scope, kMaxScope) is
// defined with the symbol tables: a backquote or "::" before a name gives
// scope 1, otherwise the prefix is the current call depth.

// ---- characters ----------------------------------------------------------------
// Advances to the next character that is graphic, a blank or NUL; other bytes
// (chunk padding, control characters, bytes >= 0x80) are skipped; at a chunk's
// end the next chunk is entered (position -1 there, then on). Does nothing
// while an error is pending or at the NUL.
void next_char(Interpreter* ip);
// The next such character after the current one, without moving; 0x80 when
// the current chunk ends first.
int peek_char(Interpreter* ip);
void skip_spaces(Interpreter* ip);
// Re-reads the current character at the driver's position (after the driver's
// text and position were set from elsewhere, e.g. a saved call frame).
void resync_char(Interpreter* ip);

// ---- tokens ----------------------------------------------------------------------
// Scans a number at the current character; sets the integer flag.
double scan_number(Interpreter* ip);
// Builds the String of a literal (current character the opening quote).
void scan_string(Interpreter* ip);
// Reads one token into the tokenizer.
void next_token(Interpreter* ip);
// Sets the evaluator's operand-expected flag, steps the position back by one,
// re-reads the current character and reads a token: used after a new line
// was read into the same buffer and to start in a new text.
void restart_tokens(Interpreter* ip, bool operand_expected);
// The driver's restart between statements: restart_tokens with an operand expected.
void restart_tokenizer(Interpreter* ip);

// ---- branches ------------------------------------------------------------------
// After a false '?' condition: skips the then-branch. 1 when its ':' was found
// (the position is after it), -1 when the branch ends the statement (the
// position is at the ';' or the end).
int skip_then_branch(Interpreter* ip);
// After the value of a true condition, at its ':': skips the else-branch,
// stopping before the ',', ';', ')', ']' or ':' that ends it, or at the end.
void skip_else_branch(Interpreter* ip);
// True when nothing of the current text but else-branches and ';' follows the
// current position, so a call here may reuse the current frame. Always false
// at call depth 1 and while a Map-condition '?' is open. The position is kept.
bool is_tail_position(Interpreter* ip);

// ---- token streams ----------------------------------------------------------------
// The token stream of the String's current text, made on the first call
// (and published for every thread: it never changes afterwards), and that
// text, in *text. Null when none could be made: the characters are scanned.
// The caller holds a reference to the String, which keeps both alive.
const TokenStream* text_tokens(Interpreter* ip, StringHeader* s, const char** text);
void free_token_stream(TokenStream* tokens);
// The String's published token stream when `chunk` is a chunk of the text
// it was read from, else null (the caller holds a reference to the String).
const TokenStream* tokens_of_text(StringHeader* s, const char* chunk);

// Releases the user operators' function texts held for the statement that
// has just ended (at the return to the top level and after an error).
void release_held_operator_functions(Interpreter* ip);
// Releases a string literal the tokenizer still owns (not pushed yet).
void drop_token_string(Interpreter* ip);
