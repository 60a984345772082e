// String records and their chunk chains: making, walking, comparing,
// flattening and freeing them.
#include "core/strings.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "core/interpreter.h"
#include "core/tokenizer.h"
#include "core/type_indices.h"

namespace {

// A retired text of a String changed in place by `edit`: kept until the
// header dies, since a running call may be reading it.
struct RetiredText {
    char* text;            // or null
    TokenStream* tokens;   // or null
    RetiredText* next;
};

// Texts are replaced, and token streams published, one at a time.
std::mutex text_mutex;

// Keeps the text and the token stream until the header dies. False without
// memory (then they are left alive for good rather than freed while in use).
bool retire(StringHeader* s, char* text, TokenStream* tokens) {
    RetiredText* r = static_cast<RetiredText*>(std::malloc(sizeof(RetiredText)));
    if (!r) return false;
    r->text = text;
    r->tokens = tokens;
    r->next = static_cast<RetiredText*>(s->retired);
    s->retired = r;
    return true;
}

int32_t read_length_word(const char* text) { return chunk_length_word(text); }

void write_length_word(char* text, int32_t n) { std::memcpy(text - 4, &n, 4); }

}  // namespace

size_t chunk_text_length(const char* text) {
    int32_t n = read_length_word(text);
    if (n < 0) return std::strlen(text);
    // Padding fills at most three bytes (the mark then stands where L + 1 is
    // a multiple of 4); only that many trailing 0xFF bytes can be padding.
    size_t len = static_cast<size_t>(n);
    for (int k = 0; k < 3 && len > 0 && static_cast<unsigned char>(text[len - 1]) == kChunkPad; ++k)
        --len;
    return len;
}

char* new_chunk(const char* bytes, size_t n) {
    // Length word, text, up to 3 padding bytes, mark (or NUL), next pointer.
    unsigned char* block = static_cast<unsigned char*>(std::calloc(1, 4 + n + 3 + 1 + sizeof(char*)));
    if (!block) return nullptr;
    char* text = reinterpret_cast<char*>(block + 4);
    write_length_word(text, -1);
    if (n) std::memcpy(text, bytes, n);
    text[n] = 0;
    return text;
}

void link_chunk(char* text, char* next) {
    size_t n = std::strlen(text);
    size_t pad = 3 - n % 4;
    std::memset(text + n, kChunkPad, pad);
    size_t length = n + pad;
    text[length] = static_cast<char>(kChunkMark);
    std::memcpy(text + length + 1, &next, sizeof next);
    write_length_word(text, static_cast<int32_t>(length));
}

void free_chunk(char* text) {
    if (text) std::free(text - 4);
}

void free_chunks(char* text) {
    while (text) {
        char* next = next_chunk(text);
        free_chunk(text);
        text = next;
    }
}

// The module number that new Strings take: the calling interpreter's.
static int32_t current_module_of(Interpreter* ip) { return ip ? current_module(ip) : 0; }

StringHeader* make_string_from_chunks(char* first_chunk, Interpreter* ip) {
    StringHeader* s = static_cast<StringHeader*>(std::calloc(1, sizeof(StringHeader)));
    if (!s) {
        if (ip) report_error(ip, 154);
        return nullptr;
    }
    s->refcount = 1;
    s->text = first_chunk;
    s->module = current_module_of(ip);
    s->retired = nullptr;
    s->tokens = nullptr;
    return s;
}

StringHeader* make_string_n(const char* bytes, size_t n, Interpreter* ip) {
    char* chunk = new_chunk(bytes, n);
    if (!chunk) {
        if (ip) report_error(ip, 154);
        return nullptr;
    }
    StringHeader* s = make_string_from_chunks(chunk, ip);
    if (!s) free_chunk(chunk);
    return s;
}

StringHeader* make_string(const char* text, Interpreter* ip) {
    return make_string_n(text ? text : "", text ? std::strlen(text) : 0, ip);
}

void string_to_buffer(char* dest, const StringHeader* s, int n) {
    size_t k = 0;
    const char* t = s ? string_text(s) : nullptr;
    if (t && n > 0) {
        size_t len = chunk_text_length(t);
        size_t limit = static_cast<size_t>(n);
        while (k < len && k < limit && t[k] != '\n') {
            dest[k] = t[k];
            ++k;
        }
    }
    dest[k] = 0;
}

std::string string_file_name(const StringHeader* s) {
    std::string name;
    bool ended = false;
    for_each_chunk(s, [&](const char* c, size_t n) {
        if (ended) return;
        size_t k = 0;
        while (k < n && c[k] != '\n' && c[k] != 0) ++k;
        name.append(c, k);
        ended = k < n;
    });
    return name;
}

size_t string_length(const StringHeader* s) {
    size_t total = 0;
    for_each_chunk(s, [&](const char*, size_t n) { total += n; });
    return total;
}

char* flatten_string(const StringHeader* s) {
    size_t total = string_length(s);
    char* out = static_cast<char*>(std::malloc(total + 1));
    if (!out) return nullptr;
    size_t k = 0;
    for_each_chunk(s, [&](const char* c, size_t n) {
        std::memcpy(out + k, c, n);
        k += n;
    });
    out[k] = 0;
    return out;
}

namespace {

// Reads a String's text byte by byte across its chunks.
struct TextReader {
    const char* chunk = nullptr;
    size_t length = 0;
    size_t pos = 0;

    explicit TextReader(const StringHeader* s) {
        chunk = s ? string_text(s) : nullptr;
        settle();
    }
    // Moves past empty and finished chunks.
    void settle() {
        while (chunk) {
            length = chunk_text_length(chunk);
            if (pos < length) return;
            chunk = next_chunk(chunk);
            pos = 0;
        }
    }
    bool at_end() const { return chunk == nullptr; }
    unsigned char take() {
        unsigned char c = static_cast<unsigned char>(chunk[pos++]);
        if (pos >= length) {
            chunk = next_chunk(chunk);
            pos = 0;
            settle();
        }
        return c;
    }
};

}  // namespace

int compare_strings(const StringHeader* a, const StringHeader* b) {
    TextReader ra(a), rb(b);
    for (;;) {
        if (ra.at_end()) return rb.at_end() ? 0 : -1;
        if (rb.at_end()) return 1;
        unsigned char ca = ra.take(), cb = rb.take();
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

bool write_string(const StringHeader* s, int fd) {
    bool ok = true;
    for_each_chunk(s, [&](const char* c, size_t n) {
        while (ok && n > 0) {
            ssize_t w = ::write(fd, c, n);
            if (w <= 0) {
                ok = false;
                break;
            }
            c += w;
            n -= static_cast<size_t>(w);
        }
    });
    return ok;
}

void write_string(const StringHeader* s, FILE* f) {
    for_each_chunk(s, [&](const char* c, size_t n) {
        if (n) std::fwrite(c, 1, n, f);
    });
}

void retain_string(StringHeader* s) {
    if (s) std::atomic_ref<int32_t>(s->refcount).fetch_add(1);
}

void release_string_header(StringHeader* s) {
    if (!s) return;
    if (std::atomic_ref<int32_t>(s->refcount).fetch_sub(1) != 1) return;
    free_chunks(s->text);
    free_token_stream(s->tokens);
    RetiredText* r = static_cast<RetiredText*>(s->retired);
    while (r) {
        RetiredText* next = r->next;
        free_chunks(r->text);
        free_token_stream(r->tokens);
        std::free(r);
        r = next;
    }
    std::free(s);
}

std::mutex& string_text_mutex() { return text_mutex; }

void retire_string_tokens(StringHeader* s, TokenStream* tokens) {
    if (tokens) retire(s, nullptr, tokens);
}

// Called by `edit` and the panels' text fields, possibly on another thread
// than one running the String. The new text is published whole (a reader
// sees the old or the new first chunk, never a torn pointer); the old one,
// with its token stream, is freed at once only when the caller holds the
// only reference, else kept until the header dies: a running call holds a
// reference and reads the text (and tokens) it started with. The store of
// the new text comes before the look at the count, and a reader takes its
// reference before it reads the text (both sequentially consistent), so a
// reader that the look missed reads the new text.
void replace_string_text(StringHeader* s, char* text) {
    std::lock_guard<std::mutex> lock(text_mutex);
    char* old = s->text;
    TokenStream* old_tokens = s->tokens;
    std::atomic_ref<TokenStream*>(s->tokens).store(nullptr);
    std::atomic_ref<char*>(s->text).store(text);
    if (!old && !old_tokens) return;
    if (std::atomic_ref<int32_t>(s->refcount).load() <= 1) {
        free_chunks(old);
        free_token_stream(old_tokens);
        return;
    }
    retire(s, old, old_tokens);  // without memory both stay alive for good
}

void release_string(unsigned char* value) { release_string_header(string_value(value)); }

void print_string(unsigned char* value) {
    write_string(string_value(value), stdout);
    std::fputc('\n', stdout);
}

void copy_string_value(unsigned char* result, unsigned char* value, int, int phase, Interpreter* ip) {
    if (phase != 0) return;
    StringHeader* s = string_value(value);
    char* flat = flatten_string(s);
    StringHeader* copy = nullptr;
    if (!flat) {
        if (ip) report_error(ip, 154);
    } else {
        copy = make_string(flat, ip);
        std::free(flat);
    }
    std::memcpy(result, &copy, sizeof copy);
}

void push_string(Interpreter* ip, StringHeader* s) {
    if (!s) return;
    push_value(ip, Stringtyp, &s);
}
