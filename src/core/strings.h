// Strings: the language's text type, also the form of user functions. A
// String value is a pointer to a StringHeader; its text is a chain of chunks
// that the tokenizer reads in place, one chunk per source line.
//
// Chunk layout (the pointer to a chunk is the pointer to its text):
//   int32 length word L, standing right before the text;
//   L = -1: the last chunk; its text ends at a NUL;
//   L >= 0: L bytes of text (the last of them may be 0xFF padding so that
//           L + 1 is a multiple of 4), then the byte 0x80, then the 8-byte
//           pointer to the next chunk's text.
// A chunk's end is found from its length word only: the text itself may hold
// 0x80 bytes (UTF-8), which never mean anything to the chunk walk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/zqtypes.h"

struct TokenStream;

struct StringHeader {
    int32_t refcount;  // 1 at creation
    // Text of the first chunk; null only for a header still being built.
    // Replaced in place by `edit` and panel text fields while other threads
    // may read it: read it through string_text.
    char* text;
    int32_t module;    // module open when the String was made
    // Texts (and their token streams) replaced while someone else held the
    // String: a running call may still be reading them, so they live as long
    // as the header. A list of small records (see strings.cpp).
    void* retired;
    // The tokens of `text`, made by the first call of the String and never
    // changed once published (null: none yet). See text_tokens.
    TokenStream* tokens;
};

// The current first chunk of a String's text. The text it names stays
// readable while the caller holds a reference to the String, even when
// another thread replaces the text meanwhile.
inline char* string_text(const StringHeader* s) {
    return std::atomic_ref<char*>(const_cast<StringHeader*>(s)->text).load();
}
// Serializes replacing a String's text with publishing its token stream.
std::mutex& string_text_mutex();
// Under string_text_mutex: keeps a token stream that is no longer the
// String's until the header dies (a running call may still use it).
void retire_string_tokens(StringHeader* s, TokenStream* tokens);

struct UserOperator {
    int32_t refcount;
    StringHeader* function;  // one reference
    int32_t priority;
};

constexpr unsigned char kChunkMark = 0x80;
constexpr unsigned char kChunkPad = 0xFF;

// ---- chunk access ----------------------------------------------------------

// The length word of the chunk whose text starts at `text`.
inline int32_t chunk_length_word(const char* text) {
    int32_t n;
    std::memcpy(&n, text - 4, 4);
    return n;
}
inline bool chunk_is_last(const char* text) { return chunk_length_word(text) < 0; }
// The next chunk's text, or null for the last chunk.
inline char* next_chunk(const char* text) {
    int32_t n = chunk_length_word(text);
    if (n < 0) return nullptr;
    char* p;
    std::memcpy(&p, text + n + 1, sizeof p);
    return p;
}
// Reading a String's text at index `pos` of the chunk `text`: true when pos
// is the chunk's continuation mark, where the text goes on in
// next_chunk(text). Decided by the length word, never by the byte there.
inline bool chunk_ends_at(const char* text, int32_t pos) {
    int32_t n = chunk_length_word(text);
    return n >= 0 && pos == n;
}
// Number of bytes of the chunk's text that belong to the String: the text up
// to its NUL for the last chunk; the L bytes without trailing 0xFF padding
// for a continued chunk.
size_t chunk_text_length(const char* text);
// Bytes of the chunk, padding included: L, or the length up to the NUL.
inline size_t chunk_extent(const char* text) {
    int32_t n = chunk_length_word(text);
    return n >= 0 ? static_cast<size_t>(n) : std::strlen(text);
}

// Makes a last chunk (L = -1) holding the n bytes and a NUL, with room to be
// continued later by link_chunk. Returns its text, or null without memory.
char* new_chunk(const char* bytes, size_t n);
// Turns the last chunk `text` (made by new_chunk) into a continued one:
// pads its text with 0xFF, writes the mark and the pointer to `next`.
void link_chunk(char* text, char* next);
// Frees one chunk (not the ones after it).
void free_chunk(char* text);
// Frees a chain of chunks starting at `text` (null does nothing).
void free_chunks(char* text);

// ---- Strings ---------------------------------------------------------------

// A new String: refcount 1, the interpreter's current module number, one
// last chunk holding a copy of the text (an empty chunk for a null text).
// Without memory: error 154 and null.
StringHeader* make_string(const char* text, Interpreter* ip);
// The same from n bytes that need not end in a NUL.
StringHeader* make_string_n(const char* bytes, size_t n, Interpreter* ip);
// A header around an existing chunk chain (the tokenizer's literals);
// refcount 1 and the interpreter's module. Without memory: error 154, null
// (the chain is then left to the caller).
StringHeader* make_string_from_chunks(char* first_chunk, Interpreter* ip);

// Copies at most n characters of the first chunk into dest and ends them with
// a NUL; a newline ends the copy and is not copied; a null String gives "".
// dest must hold n + 1 bytes.
void string_to_buffer(char* dest, const StringHeader* s, int n);
// The file name a String gives: its whole text, over every chunk, up to the
// first newline or NUL, however long; "" for a null String. A file name is
// never cut to a length: the start of a long name may name another file.
std::string string_file_name(const StringHeader* s);
// A new NUL-terminated buffer holding every chunk's text in order, padding
// dropped; the caller frees it with std::free. Null without memory.
char* flatten_string(const StringHeader* s);
// Total number of characters, padding excluded.
size_t string_length(const StringHeader* s);
// -1, 0 or 1: the texts compared as unsigned bytes, like strcmp.
int compare_strings(const StringHeader* a, const StringHeader* b);
// Writes every chunk's text (padding dropped) to the file descriptor /
// stdio stream. Returns false when a write failed.
bool write_string(const StringHeader* s, int fd);
void write_string(const StringHeader* s, FILE* f);

// Walks the text of a String chunk by chunk: for each chunk, f(bytes, n) with
// its bytes without padding.
template <typename F>
void for_each_chunk(const StringHeader* s, F f) {
    if (!s) return;
    for (const char* c = string_text(s); c; c = next_chunk(c)) f(c, chunk_text_length(c));
}

// Reference counting of Strings through their value slots.
inline StringHeader* string_value(const unsigned char* slot) {
    StringHeader* s;
    std::memcpy(&s, slot, sizeof s);
    return s;
}
void retain_string(StringHeader* s);
void release_string_header(StringHeader* s);
// The type record's release and print functions (value slot holding a String).
void release_string(unsigned char* value);
void print_string(unsigned char* value);
void copy_string_value(unsigned char* result, unsigned char* value, int depth, int phase,
                       Interpreter* ip);
void release_operator(unsigned char* value);
void print_operator(unsigned char* value);
// Gives the String a new first chunk (chain), in place: every holder sees
// the new text from its next read of it on; a call already running it goes
// on with the text it started with. The old chunks and token stream are
// freed at once when nobody else holds the String, else kept until the
// header is freed. Safe against other threads reading or replacing the text.
void replace_string_text(StringHeader* s, char* text);
// Pushes a String value (its reference moves to the stack).
void push_string(Interpreter* ip, StringHeader* s);

// The conversion character of a `sprintf` format when it holds exactly one
// conversion fitting an Int (d i o u x X c) or a Real (e E f g G a), with
// flags, width and precision, and "%%" anywhere; 0 when it does not fit.
char sprintf_conversion(const char* format, bool real_argument);

// The editor command of `edit` (process-wide, at most 63 characters).
const char* editor_command();

// Registration (called by start-up in its fixed order).
void register_string_types();
void register_string_functions();
void register_string_operators();
