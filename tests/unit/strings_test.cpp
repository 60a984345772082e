// String records: chunk chains read by their length words (UTF-8 text holds
// 0x80 bytes), padding, flattening, comparison, the sprintf format check and
// the in-place text replacement of `edit`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/strings.h"
#include "test_support.h"

namespace {

// A String of the given pieces, one chunk each (as source lines give them).
StringHeader* chunked(std::initializer_list<const char*> pieces) {
    char* first = nullptr;
    char* last = nullptr;
    for (const char* p : pieces) {
        char* c = new_chunk(p, std::strlen(p));
        if (last)
            link_chunk(last, c);
        else
            first = c;
        last = c;
    }
    return make_string_from_chunks(first, nullptr);
}

std::string flat(const StringHeader* s) {
    char* f = flatten_string(s);
    std::string out(f);
    std::free(f);
    return out;
}

TEST(StringChunks, LinkPadsToFourAndKeepsTextWithoutPadding) {
    // Length word L: characters plus 0xFF padding, with L + 1 a multiple of 4.
    struct Case {
        const char* text;
        int32_t length_word;
    } cases[] = {{"", 3}, {"a", 3}, {"ab", 3}, {"abc", 3}, {"abcd", 7}, {"abcdefgh", 11}};
    for (const Case& c : cases) {
        char* a = new_chunk(c.text, std::strlen(c.text));
        char* b = new_chunk("z", 1);
        link_chunk(a, b);
        EXPECT_EQ(chunk_length_word(a), c.length_word) << c.text;
        EXPECT_EQ(static_cast<unsigned char>(a[c.length_word]), kChunkMark) << c.text;
        EXPECT_EQ(next_chunk(a), b) << c.text;
        EXPECT_EQ(chunk_text_length(a), std::strlen(c.text)) << c.text;
        EXPECT_TRUE(chunk_is_last(b));
        EXPECT_EQ(next_chunk(b), nullptr);
        free_chunks(a);
    }
}

TEST(StringChunks, Utf8BytesAreTextNotChunkMarks) {
    // U+0100 is C4 80 and U+20AC is E2 82 AC: both hold bytes >= 0x80. The
    // first chunk's text even ends in 0x80 right before its real mark.
    StringHeader* s = chunked({"x\xC4\x80", "\xE2\x82\xAC", "end"});
    EXPECT_EQ(string_length(s), 3u + 3u + 3u);
    EXPECT_EQ(flat(s), "x\xC4\x80\xE2\x82\xAC" "end");
    std::string seen;
    for_each_chunk(s, [&](const char* c, size_t n) {
        seen += '[';
        seen.append(c, n);
        seen += ']';
    });
    EXPECT_EQ(seen, "[x\xC4\x80][\xE2\x82\xAC][end]");
    // A reader stepping through the first chunk meets the text's own 0x80 at
    // index 2 and the chunk's end (its mark) only at index 3.
    const char* c = s->text;
    EXPECT_EQ(static_cast<unsigned char>(c[2]), 0x80);
    EXPECT_FALSE(chunk_ends_at(c, 2));
    EXPECT_TRUE(chunk_ends_at(c, 3));
    EXPECT_FALSE(chunk_ends_at(next_chunk(next_chunk(c)), 3));  // the last chunk ends at its NUL
    release_string_header(s);
}

TEST(StringChunks, PrintAndWriteDropPadding) {
    StringHeader* s = chunked({"ab\n", "c"});
    std::string printed = capture_stdout([&] {
        unsigned char slot[8];
        std::memcpy(slot, &s, 8);
        print_string(slot);
    });
    EXPECT_EQ(printed, "ab\nc\n");
    release_string_header(s);
}

TEST(Strings, MadeWithoutTextHoldsOneEmptyChunk) {
    StringHeader* s = make_string(nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->text, nullptr);
    EXPECT_TRUE(chunk_is_last(s->text));
    EXPECT_EQ(s->refcount, 1);
    EXPECT_EQ(string_length(s), 0u);
    EXPECT_EQ(flat(s), "");
    release_string_header(s);
}

TEST(Strings, StringToBufferStopsAtNewlineOrCount) {
    char buf[16];
    StringHeader* s = chunked({"hello\nworld", "more"});
    string_to_buffer(buf, s, 10);
    EXPECT_STREQ(buf, "hello");
    string_to_buffer(buf, s, 3);
    EXPECT_STREQ(buf, "hel");
    string_to_buffer(buf, nullptr, 3);
    EXPECT_STREQ(buf, "");
    release_string_header(s);
    // Only the first chunk counts.
    StringHeader* t = chunked({"ab", "cd"});
    string_to_buffer(buf, t, 10);
    EXPECT_STREQ(buf, "ab");
    release_string_header(t);
}

TEST(Strings, CompareIsUnsignedAndIgnoresChunking) {
    struct Case {
        StringHeader* a;
        StringHeader* b;
        int want;
    } cases[] = {
        {chunked({"abc"}), chunked({"ab", "c"}), 0},
        {chunked({"abd"}), chunked({"abc"}), 1},
        {chunked({"ab"}), chunked({"abc"}), -1},
        {chunked({"", "a"}), chunked({"a", ""}), 0},
        {chunked({"\xC3\xA9"}), chunked({"z"}), 1},  // bytes compare unsigned
        {chunked({""}), chunked({""}), 0},
    };
    for (Case& c : cases) {
        EXPECT_EQ(compare_strings(c.a, c.b), c.want) << flat(c.a) << " vs " << flat(c.b);
        EXPECT_EQ(compare_strings(c.b, c.a), -c.want);
        release_string_header(c.a);
        release_string_header(c.b);
    }
}

TEST(Strings, SprintfAcceptsExactlyOneFittingConversion) {
    struct Case {
        const char* format;
        bool real;
        char want;
    } cases[] = {
        {"%5.2f", true, 'f'},  {"%d", false, 'd'},    {"x=%+08.3e!", true, 'e'},
        {"%-#x", false, 'x'},  {"100%% %c", false, 'c'}, {"%a", true, 'a'},
        {"%G", true, 'G'},     {"%i", false, 'i'},    {"%o%%", false, 'o'},
        {"%d", true, 0},       {"%f", false, 0},      {"%s", false, 0},
        {"%n", false, 0},      {"%p", false, 0},      {"%*d", false, 0},
        {"%.*f", true, 0},     {"%d %d", false, 0},   {"%%", false, 0},
        {"plain", true, 0},    {"%ld", false, 0},     {"%Lf", true, 0},
        {"%", false, 0},       {"%5", false, 0},      {"%1001d", false, 0},
        {"%.1001f", true, 0},  {"%1000d", false, 'd'}, {"%F", true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sprintf_conversion(c.format, c.real), c.want) << c.format << (c.real ? " real" : " int");
}

TEST(Strings, ReplacedTextStaysReadableWhileOthersHoldTheString) {
    StringHeader* s = chunked({"old ", "text"});
    retain_string(s);  // a second holder, e.g. the frame of a running call
    const char* reading = s->text;
    replace_string_text(s, new_chunk("new", 3));
    EXPECT_EQ(flat(s), "new");
    // The old chain is still intact for whoever was reading it.
    EXPECT_EQ(std::string(reading, chunk_text_length(reading)), "old ");
    EXPECT_EQ(std::string(next_chunk(reading)), "text");
    release_string_header(s);
    release_string_header(s);  // frees the header, its text and the retired text
}

TEST(Strings, CopyValueIsIndependent) {
    StringHeader* s = chunked({"ab", "cd"});
    unsigned char slot[8], out[8];
    std::memcpy(slot, &s, 8);
    copy_string_value(out, slot, 0, 0, nullptr);
    StringHeader* c = string_value(out);
    ASSERT_NE(c, s);
    EXPECT_EQ(flat(c), "abcd");
    EXPECT_EQ(compare_strings(c, s), 0);
    unsigned char untouched[8] = {};
    copy_string_value(untouched, slot, 0, 1, nullptr);  // phase 1 does nothing
    EXPECT_EQ(string_value(untouched), nullptr);
    release_string_header(c);
    release_string_header(s);
}

}  // namespace
