// WAVE files: headers read from crafted byte images, samples loaded, and
// files written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sound/wave_file.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends exactly the first four characters of text, without its terminator, so every chunk id and
// form tag takes four bytes; text shorter than four characters would be read past its end.
void add(Bytes& b, const char* text) { b.insert(b.end(), text, text + 4); }
// Writes the low 16 bits little-endian, low byte first; higher bits are dropped by the casts, e.g.
// 0x1234 gives 0x34 then 0x12.
void add16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
// Little-endian 32-bit value as two 16-bit halves, low half first, e.g. 0xFFFFFFF6 becomes F6 FF
// FF FF.
void add32(Bytes& b, uint32_t v) {
    add16(b, v & 0xFFFF);
    add16(b, v >> 16);
}
// Writes id, the body's own size (never counting the pad), the body, then one zero pad byte when
// the body is odd and pad is set; a 3-byte body thus takes 4 + 4 + 3 + 1 = 12 bytes, so the next
// chunk stays on an even offset.
void add_chunk(Bytes& b, const char* id, const Bytes& body, bool pad = true) {
    add(b, id);
    add32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) b.push_back(0);
}
// Builds the 16 standard fmt fields plus extra zero bytes; bytes per sample is bits / 8 by integer
// division, so 24 bits give 3 and 0 bits give 0. For example (1, 2, 44100, 8, 1) gives byte rate
// 88200, block align 2 and a 17-byte body.
Bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0) {
    Bytes f;
    uint16_t bytes = static_cast<uint16_t>(bits / 8);
    add16(f, tag);
    add16(f, channels);
    add32(f, rate);
    add32(f, rate * channels * bytes);
    // The product goes through uint32_t into add16, which keeps only its low 16 bits.
    add16(f, static_cast<uint32_t>(channels * bytes));
    add16(f, bits);
    // Extra zeros lengthen the chunk past 16 bytes, e.g. 2 for an 18-byte fmt or 24 for one the
    // size of the 40-byte extensible form, with all added fields zero.
    f.insert(f.end(), extra, 0);
    return f;
}
// A zeroed sampler body of the given size, with the note at offset 12, its fraction at 16 and the
// loop bounds at 44 and 48; a field that does not fit is cut byte by byte. So size 16 holds the
// note but no fraction, 20 holds both, 36 holds no loop value and 60 holds all four.
Bytes smpl_body(uint32_t note, uint32_t fraction, size_t size, uint32_t loop_start = 0, uint32_t loop_end = 0) {
    Bytes s(size, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4 && at + i < size; ++i) s[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put(12, note);
    put(16, fraction);
    put(44, loop_start);
    put(48, loop_end);
    return s;
}
// RIFF header around the chunks (the RIFF size is not read).
Bytes riff(const Bytes& chunks) {
    Bytes b;
    b.reserve(12 + chunks.size());
    add(b, "RIFF");
    // The RIFF size counts the four "WAVE" bytes plus the chunks, not the eight bytes of the RIFF
    // id and size; the first chunk thus starts at byte 12, the offset the reader's messages give.
    add32(b, static_cast<uint32_t>(chunks.size() + 4));
    add(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// Copies the image into an anonymous temporary file and rewinds it so the reader starts at byte 0;
// an empty image gives an empty stream.
FILE* stream_of(const Bytes& b) {
    FILE* f = std::tmpfile();
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::rewind(f);
    return f;
}

// Rewinds first, so the whole file is read whatever the stream position was, one byte at a time
// until EOF.
Bytes file_bytes(FILE* f) {
    Bytes b;
    std::rewind(f);
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<unsigned char>(c));
    return b;
}
uint32_t u32(const Bytes& b, size_t at) {
    // The top byte is widened to uint32_t before the 24-bit shift so a byte of 0x80 or more does
    // not shift into an int's sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

Bytes pcm16(std::initializer_list<int16_t> samples) {
    Bytes d;
    // Each sample goes in as its two's-complement bit pattern, little-endian, e.g. -1 becomes FF
    // FF.
    for (int16_t s : samples) add16(d, static_cast<uint16_t>(s));
    return d;
}

}  // namespace

// The code values follow sample_bytes: 8-bit PCM opens as 1, 16-bit PCM as 2 and the own 0x3571
// tag as 3, and frames are data bytes over the block align.
TEST(WaveFile, HeadersThatOpen) {
    struct Case {
        const char* what;
        Bytes file;
        int code, channels, frames;
        double rate;
    };
    // A 3-byte LIST body gets a pad byte, so the fmt chunk starts at 12 + 12 = 24 only if the
    // reader skips the pad as well.
    Bytes junk_odd = {1, 2, 3};
    Bytes chunks_junk;
    add_chunk(chunks_junk, "LIST", junk_odd);
    add_chunk(chunks_junk, "fmt ", fmt_body(1, 1, 8000, 16));
    add_chunk(chunks_junk, "data", pcm16({1, 2, 3, 4}));
    Bytes chunks_18;
    // Two extra bytes give an 18-byte fmt; the reader must skip them to find the data chunk right
    // after.
    add_chunk(chunks_18, "fmt ", fmt_body(1, 1, 22050, 16, 2));
    add_chunk(chunks_18, "data", pcm16({5, 6, 7}));
    Bytes chunks_odd_fmt;
    // One extra byte gives a 17-byte fmt followed by a pad; 8-bit stereo has block align 2, so the
    // 6 data bytes are 3 frames.
    add_chunk(chunks_odd_fmt, "fmt ", fmt_body(1, 2, 44100, 8, 1));
    add_chunk(chunks_odd_fmt, "data", Bytes(6, 128));
    Bytes chunks_own;
    // Own tag 0x3571 at 32 bits, with the exact rate appended as a host-order double after the 16
    // standard bytes; the integer field says 44100 but the opened rate must be 44100.25, so it
    // comes from the double. The 12 data bytes at 4 bytes each make 3 frames.
    Bytes own = fmt_body(0x3571, 1, 44100, 32);
    double exact = 44100.25;
    own.insert(own.end(), reinterpret_cast<unsigned char*>(&exact), reinterpret_cast<unsigned char*>(&exact) + 8);
    add_chunk(chunks_own, "fmt ", own);
    add_chunk(chunks_own, "data", Bytes(12, 0));
    // A streaming writer leaves 0xFFFFFFFF as the data size.
    Bytes chunks_stream;
    // The data chunk header is written by hand so its size can be 0xFFFFFFFF while only 10 bytes
    // follow; 5 frames are expected, 10 bytes over align 2.
    add_chunk(chunks_stream, "fmt ", fmt_body(1, 1, 8000, 16));
    add(chunks_stream, "data");
    add32(chunks_stream, 0xFFFFFFFFu);
    Bytes five = pcm16({1, 2, 3, 4, 5});
    chunks_stream.insert(chunks_stream.end(), five.begin(), five.end());
    const Case cases[] = {
        {"odd chunk before fmt, skipped with its pad byte", riff(chunks_junk), 2, 1, 4, 8000},
        {"18-byte fmt", riff(chunks_18), 2, 1, 3, 22050},
        {"odd fmt size skips one more byte", riff(chunks_odd_fmt), 1, 2, 3, 44100},
        {"own float tag with the exact rate", riff(chunks_own), 3, 1, 3, 44100.25},
        {"data size cut to the bytes the file holds", riff(chunks_stream), 2, 1, 5, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream from stream_of goes straight to wav_open; wav_close must report success for
        // each case.
        SoundFile* s = wav_open(stream_of(c.file));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->code, c.code);
        EXPECT_EQ(s->channels, c.channels);
        EXPECT_EQ(s->frames, c.frames);
        EXPECT_EQ(s->rate, c.rate);
        // No smpl chunk in any of these files, so none has a base pitch.
        EXPECT_EQ(s->has_base_pitch, 0);
        EXPECT_TRUE(wav_close(s));
    }
}

// Every refusal of a stream says what is wrong (the caller puts it on
// stderr after the file's name): each way the reader refuses a file.
TEST(WaveFile, HeadersThatDoNotOpen) {
    struct Case {
        const char* what;
        Bytes file;
        const char* why;
    };
    // Wraps a fmt body and a data body, in that order, into a full RIFF image.
    auto with_fmt = [](const Bytes& fmt, const Bytes& data) {
        Bytes c;
        add_chunk(c, "fmt ", fmt);
        add_chunk(c, "data", data);
        return riff(c);
    };
    Bytes tag3 = with_fmt(fmt_body(3, 1, 44100, 32), Bytes(8, 0));
    // MPEG tag with 0 bits and a 30-byte fmt: refused by tag, not by size.
    Bytes mpeg = with_fmt(fmt_body(0x55, 1, 44100, 0, 14), Bytes(8, 0));
    Bytes tag_unknown = with_fmt(fmt_body(0x1234, 1, 44100, 16), Bytes(8, 0));
    // The 0xFFFE tag with a body the size of the extensible form is still refused by wav_open;
    // only wav_open_extensible reads that form.
    Bytes extensible = with_fmt(fmt_body(0xFFFE, 1, 44100, 16, 24), Bytes(8, 0));
    Bytes pcm24 = with_fmt(fmt_body(1, 1, 44100, 24), Bytes(6, 0));
    // Cut to 14 bytes, the bits field is gone; with_fmt already adds the RIFF header.
    Bytes f14 = fmt_body(1, 1, 8000, 16);
    f14.resize(14);
    Bytes short_fmt = with_fmt(f14, pcm16({1}));
    // Own tag without the 8 bytes of the exact rate.
    Bytes own_short = with_fmt(fmt_body(0x3571, 1, 8000, 32), Bytes(8, 0));
    Bytes no_channels = with_fmt(fmt_body(1, 0, 8000, 16), pcm16({1}));
    // A LIST chunk that declares nearly 4 GB before the fmt.
    Bytes list;
    add(list, "LIST");
    add32(list, 0xFFFFFFF6u);
    add(list, "INFO");
    add_chunk(list, "fmt ", fmt_body(1, 1, 8000, 16));
    add_chunk(list, "data", pcm16({1, 2}));
    // A chunk claiming more bytes than the file has hides the data.
    Bytes past_end;
    // The fmt chunk takes bytes 12 to 35, so the oversized "junk" header is at byte 36, in a file
    // of 12 + 24 + 8 + 12 = 56 bytes.
    add_chunk(past_end, "fmt ", fmt_body(1, 1, 8000, 16));
    add(past_end, "junk");
    add32(past_end, 0xFFFFFFF0u);
    add_chunk(past_end, "data", pcm16({1, 2}));
    // An id that is not text is shown byte by byte.
    Bytes binary_id;
    // The message shows the unprintable bytes and the quote as \xNN escapes and the 'a' as it
    // stands; the file is 12 + 8 + 24 = 44 bytes.
    binary_id.insert(binary_id.end(), {0x00, 0x01, 'a', '"'});
    add32(binary_id, 100);
    add_chunk(binary_id, "fmt ", fmt_body(1, 1, 8000, 16));
    // The fmt chunk declares more than the file holds, or its bytes are cut.
    Bytes fmt_long;
    add(fmt_long, "fmt ");
    // 1000 declared against a file of 12 + 8 + 16 = 36 bytes gives the past-the-end message.
    add32(fmt_long, 1000);
    Bytes body = fmt_body(1, 1, 8000, 16);
    fmt_long.insert(fmt_long.end(), body.begin(), body.end());
    Bytes fmt_cut;
    add(fmt_cut, "fmt ");
    // 16 declared but only 10 follow: a different message from the 1000-byte case, saying the file
    // ends inside the fmt chunk.
    add32(fmt_cut, 16);
    fmt_cut.insert(fmt_cut.end(), body.begin(), body.begin() + 10);
    Bytes no_fmt;
    add_chunk(no_fmt, "data", pcm16({1, 2}));
    Bytes cut_header;
    add_chunk(cut_header, "fmt ", fmt_body(1, 1, 8000, 16));
    // Three bytes of a chunk header after the fmt chunk, which ends at byte 36.
    cut_header.insert(cut_header.end(), {'d', 'a', 't'});
    Bytes no_data;
    add_chunk(no_data, "fmt ", fmt_body(1, 1, 8000, 16));
    Bytes data_first;  // the data is looked for after the fmt only
    add_chunk(data_first, "data", pcm16({1, 2}));
    add_chunk(data_first, "fmt ", fmt_body(1, 1, 8000, 16));
    Bytes not_wave = riff(no_data);
    // The form type lives at bytes 8 to 11 of the RIFF header.
    std::memcpy(not_wave.data() + 8, "AVI ", 4);
    Bytes not_riff = riff(no_data);
    // Only the first four bytes change, so everything after the id is still well formed.
    std::memcpy(not_riff.data(), "RIFX", 4);
    const Case cases[] = {
        {"empty", Bytes{}, "the file is empty"},
        {"five bytes", Bytes{'R', 'I', 'F', 'F', 0}, "its 5 bytes are too few for a RIFF header"},
        {"not RIFF", not_riff, "not a RIFF file (it starts with \"RIFX\")"},
        {"not WAVE", not_wave, "a RIFF file of form \"AVI \", not WAVE"},
        {"LIST past the end", riff(list),
         "its \"LIST\" chunk at byte 12 declares 4294967286 bytes, past the end of the file (60 bytes)"},
        {"chunk past the end of the file", riff(past_end),
         "its \"junk\" chunk at byte 36 declares 4294967280 bytes, past the end of the file (56 bytes)"},
        {"id of no text", riff(binary_id),
         "its \"\\x00\\x01a\\x22\" chunk at byte 12 declares 100 bytes, past the end of the file (44 bytes)"},
        {"no fmt chunk", riff(no_fmt), "no \"fmt \" chunk"},
        {"fmt shorter than its fields", short_fmt,
         "its \"fmt \" chunk holds 14 bytes, fewer than the 16 of a format"},
        {"fmt cut by the end", riff(fmt_cut), "the file ends inside its \"fmt \" chunk"},
        {"fmt past the end", riff(fmt_long),
         "its \"fmt \" chunk declares 1000 bytes, past the end of the file (36 bytes)"},
        {"format tag 3", tag3,
         "format 0x0003 (IEEE float) is not read: only PCM of 8 or 16 bits and zq's own formats 0x3571, "
         "0x3573, 0x3575"},
        {"MPEG", mpeg,
         "format 0x0055 (MPEG layer III) is not read: only PCM of 8 or 16 bits and zq's own formats 0x3571, "
         "0x3573, 0x3575"},
        {"extensible", extensible,
         "format 0xFFFE (extensible) is not read: only PCM of 8 or 16 bits and zq's own formats 0x3571, "
         "0x3573, 0x3575"},
        {"unknown tag", tag_unknown,
         "format 0x1234 is not read: only PCM of 8 or 16 bits and zq's own formats 0x3571, 0x3573, 0x3575"},
        {"PCM of 24 bits", pcm24, "PCM of 24 bits is not read: only 8 and 16"},
        {"own tag with a 16-byte fmt", own_short,
         "its \"fmt \" chunk of format 0x3571 holds 16 bytes, fewer than the 24 with the exact rate"},
        {"no channels", no_channels, "no channels"},
        {"end inside a chunk header", riff(cut_header), "the file ends inside a chunk header at byte 36"},
        {"no data chunk", riff(no_data), "no \"data\" chunk after the \"fmt \" chunk"},
        {"data before the fmt", riff(data_first), "no \"data\" chunk after the \"fmt \" chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The sentinel shows that every refusal overwrites the message.
        std::string why = "left as it was";
        EXPECT_EQ(wav_open(stream_of(c.file), &why), nullptr);
        EXPECT_EQ(why, c.why);
    }
    // No stream: nothing was read, nothing to say.
    std::string why = "left as it was";
    // A null stream also returns null, and the message is set to empty rather than left alone.
    EXPECT_EQ(wav_open(nullptr, &why), nullptr);
    EXPECT_EQ(why, "");
}

// The extensible reader (of the files zq writes) says why as well.
TEST(WaveFile, ExtensibleHeadersThatDoNotOpen) {
    struct Case {
        const char* what;
        Bytes file;
        const char* why;
    };
    Bytes plain;
    // Tag 1 with a 40-byte fmt: the size is enough, so the tag is what gets refused.
    add_chunk(plain, "fmt ", fmt_body(1, 1, 8000, 16, 24));
    add_chunk(plain, "data", pcm16({1}));
    Bytes short_fmt;
    // Tag 1 and 16 bytes: the expected message is about the size, so the extensible reader checks
    // the size before the tag.
    add_chunk(short_fmt, "fmt ", fmt_body(1, 1, 8000, 16));
    add_chunk(short_fmt, "data", pcm16({1}));
    Bytes no_channels;
    // The extensible tag with a full-sized fmt but zero channels.
    add_chunk(no_channels, "fmt ", fmt_body(0xFFFE, 0, 8000, 16, 24));
    add_chunk(no_channels, "data", pcm16({1}));
    const Case cases[] = {
        {"plain PCM", riff(plain), "format 0x0001, not the extensible format 0xFFFE"},
        {"16-byte fmt", riff(short_fmt),
         "its \"fmt \" chunk holds 16 bytes, fewer than the 40 of the extensible format"},
        {"no channels", riff(no_channels), "no channels"},
        {"not RIFF", Bytes(20, 'x'), "not a RIFF file (it starts with \"xxxx\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_EQ(wav_open_extensible(stream_of(c.file), &why), nullptr);
        EXPECT_EQ(why, c.why);
    }
}

TEST(WaveFile, SamplerChunk) {
    struct Case {
        uint32_t note, fraction;
        size_t size;
        int has_pitch, has_loop;
        double frequency;
    };
    // The expected frequencies fit 440 * 2^((note - 69) / 12): 69 gives 440, 81 gives 880, 60
    // about 261.63. At size 16 the fraction field is missing, so no pitch is set; the last case
    // scales 440 by 2^(fraction / 4.295e9 / 12).
    const Case cases[] = {
        {69, 0, 60, 1, 1, 440.0},
        {60, 0, 60, 1, 1, 261.6255653},
        {69, 0, 36, 1, 0, 440.0},  // no loop fields
        {81, 0, 20, 1, 0, 880.0},  // the pitch alone
        {69, 0, 16, 0, 0, 0.0},    // the pitch fraction is not there
        {69, 2147500000u, 60, 1, 1, 440.0 * std::pow(2.0, 2147500000.0 / 4.295e9 / 12.0)},
    };
    for (const Case& c : cases) {
        // Labels each case by note and size, e.g. 69060 for note 69 in a 60-byte chunk.
        SCOPED_TRACE(c.note * 1000 + c.size);
        Bytes chunks;
        add_chunk(chunks, "fmt ", fmt_body(1, 1, 44100, 16));
        add_chunk(chunks, "data", pcm16({1, 2, 3}));  // odd size: pad byte before smpl
        // Loop bounds 3 and 9, seen only when the chunk reaches the loop fields (size 60 here).
        add_chunk(chunks, "smpl", smpl_body(c.note, c.fraction, c.size, 3, 9));
        SoundFile* s = wav_open(stream_of(riff(chunks)));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->has_base_pitch, c.has_pitch);
        EXPECT_EQ(s->has_loop, c.has_loop);
        if (c.has_pitch) {
            EXPECT_NEAR(s->base_frequency, c.frequency, 5e-8);
        }
        if (c.has_loop) {
            EXPECT_EQ(s->loop_start, 3u);
            EXPECT_EQ(s->loop_end, 9u);
        }
        wav_close(s);
    }
}

TEST(WaveFile, LoadSamples) {
    // 8-bit stereo, 3 frames: channel 0 gets bytes 0, 2, 4, channel 1 bytes 1, 3, 5.
    Bytes c8;
    add_chunk(c8, "fmt ", fmt_body(1, 2, 8000, 8));
    // 8-bit samples are unsigned and become (b - 128) * 256: 0 gives -32768, 255 gives 32512, 129
    // gives 256, 64 gives -16384.
    add_chunk(c8, "data", Bytes{0, 255, 128, 129, 64, 192});
    SoundFile* s = wav_open(stream_of(riff(c8)));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(wav_load_samples(s));
    const int16_t want0[] = {-32768, 0, -16384}, want1[] = {32512, 256, 16384};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s->channel_buffers[0][k], want0[k]) << k;
        EXPECT_EQ(s->channel_buffers[1][k], want1[k]) << k;
    }
    // The buffer reaches past the three frames, and its slots beyond the data read as zero.
    EXPECT_EQ(s->channel_buffers[0][3], 0);  // zeroed past the data
    // wav_read_sample takes a frame then a channel and scales by 1/32768: 32512 / 32768 = 127/128;
    // frames 3 and -1 are out of range and give 0.
    EXPECT_DOUBLE_EQ(wav_read_sample(s, 0, 1), 127 / 128.0);
    EXPECT_EQ(wav_read_sample(s, 3, 0), 0.0);
    EXPECT_EQ(wav_read_sample(s, -1, 0), 0.0);
    wav_close(s);

    // Three channels of 16 bits: one buffer each.
    Bytes c3;
    add_chunk(c3, "fmt ", fmt_body(1, 3, 8000, 16));
    // Six samples over 3 channels are 2 frames; channel c of frame k is sample 3k + c, so [0][1]
    // is 4, [1][1] is 5 and [2][0] is 3.
    add_chunk(c3, "data", pcm16({1, 2, 3, 4, 5, 6}));
    s = wav_open(stream_of(riff(c3)));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(wav_load_samples(s));
    EXPECT_EQ(s->channel_buffers[0][1], 4);
    EXPECT_EQ(s->channel_buffers[1][1], 5);
    EXPECT_EQ(s->channel_buffers[2][0], 3);
    wav_close(s);

    // Floats: trunc(v * 32768), limited to +-32767.
    Bytes cf;
    Bytes own = fmt_body(0x3571, 1, 100, 32);
    double rate = 100.0;
    own.insert(own.end(), reinterpret_cast<unsigned char*>(&rate), reinterpret_cast<unsigned char*>(&rate) + 8);
    add_chunk(cf, "fmt ", own);
    Bytes floats;
    // 0.5 gives 16384; -1.0 would give -32768 and is held at -32767; 2.0 is held at 32767;
    // -0.00002 * 32768 is about -0.655 and truncates to 0; NaN gives 0.
    for (float v : {0.5f, -1.0f, 2.0f, -0.00002f, std::nanf("")}) {
        unsigned char b[4];
        std::memcpy(b, &v, 4);
        floats.insert(floats.end(), b, b + 4);
    }
    add_chunk(cf, "data", floats);
    s = wav_open(stream_of(riff(cf)));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(wav_load_samples(s));
    const int16_t wantf[] = {16384, -32767, 32767, 0, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(s->channel_buffers[0][k], wantf[k]) << k;
    EXPECT_DOUBLE_EQ(wav_read_sample(s, 0, 0), 0.5);
    wav_close(s);

    // Pairs are not loaded.
    Bytes c4;
    // Tag 0x3573 at 64 bits opens as code 4 with 8-byte samples; loading refuses it and leaves
    // channel_buffers null.
    Bytes pair = fmt_body(0x3573, 1, 100, 64);
    pair.insert(pair.end(), reinterpret_cast<unsigned char*>(&rate), reinterpret_cast<unsigned char*>(&rate) + 8);
    add_chunk(c4, "fmt ", pair);
    add_chunk(c4, "data", Bytes(16, 0));
    s = wav_open(stream_of(riff(c4)));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->code, 4);
    EXPECT_FALSE(wav_load_samples(s));
    EXPECT_EQ(s->channel_buffers, nullptr);
    wav_close(s);
}

TEST(WaveFile, WrittenFilesReadBack) {
    struct Case {
        int code, samples;
        uint32_t mask;
        double rate;
        uint32_t data_size, riff_size;
        size_t length;
    };
    // Lengths add up from a 12-byte RIFF header, an fmt chunk of 8 + 16 bytes (plain), 8 + 24 (own
    // float with the exact rate) or 8 + 40 (with a mask), then the data header, data and any pad;
    // code 1 gives 12 + 24 + 8 + 3 + 1 = 48. The RIFF size is the length less 8.
    const Case cases[] = {
        {2, 3, 0, 44100, 6, 42, 50},
        {1, 3, 0, 44100, 3, 40, 48},  // one pad byte
        {3, 3, 0, 44100.25, 12, 56, 64},
        {2, 3, 0x3, 44100, 6, 66, 74},
        {3, 3, 0x3, 48000, 12, 72, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code * 100 + c.mask);
        FILE* f = std::tmpfile();
        // A channel mask means stereo here, since every mask in the cases is 0x3.
        int channels = c.mask ? 2 : 1;
        SoundFile* w = wav_create(f, channels, c.rate, c.code, c.mask);
        ASSERT_NE(w, nullptr);
        unsigned char zeros[64] = {};
        // At most 4 bytes * 3 samples = 12, well inside the 64 zero bytes.
        int bytes = sample_bytes(c.code) * c.samples;
        ASSERT_TRUE(wav_write(w, zeros, static_cast<size_t>(bytes)));
        // wav_close closes the stream: read the result through a second handle.
        char path[64];
        // Opens the same file again through its descriptor under /proc, a Linux path; this must
        // happen before wav_close, since a tmpfile is removed once its last handle closes.
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(f));
        FILE* again = std::fopen(path, "rb");
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(wav_close(w));
        Bytes b = file_bytes(again);
        EXPECT_EQ(b.size(), c.length);
        EXPECT_EQ(u32(b, 4), c.riff_size);
        // The data chunk is last, so its size field sits 4 bytes before the data and its pad, e.g.
        // 48 - 3 - 1 - 4 = 40 for code 1.
        EXPECT_EQ(u32(b, b.size() - c.data_size - (c.data_size & 1) - 4), c.data_size);
        std::rewind(again);
        // Files written with a mask are read back through the extensible reader.
        SoundFile* r = c.mask ? wav_open_extensible(again) : wav_open(again);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->rate, c.rate);
        EXPECT_EQ(r->channels, channels);
        // Frames are samples over channels by integer division: 3 stereo samples are 1 frame.
        EXPECT_EQ(r->frames, c.samples / channels);
        wav_close(r);
    }
}

TEST(WaveFile, HeaderWriteToFullDevice) {
    // Every write to /dev/full fails, so the header write inside wav_create fails.
    FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(wav_create(f, 1, 44100, 2, 0), nullptr);
    // After the refusal the test closes the stream itself.
    std::fclose(f);
}

TEST(WaveFile, SampleBytes) {
    const int want[] = {0, 1, 2, 4, 8, 4, 0};
    // Bytes per sample by code: 1 and 2 for the PCM codes, 4 for the float code 3, 8 for the pair
    // code 4, 4 for code 5, and 0 at both ends of the range.
    for (int code = 0; code <= 6; ++code) EXPECT_EQ(sample_bytes(code), want[code]) << code;
}

namespace {

// A fmt body with each field given: the block align and the byte rate need
// not agree with the rest.
Bytes raw_fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byte_rate, uint16_t align, uint16_t bits) {
    Bytes f;
    add16(f, tag);
    add16(f, channels);
    add32(f, rate);
    add32(f, byte_rate);
    add16(f, align);
    add16(f, bits);
    return f;
}
// One of the own tags, with the exact rate after the 16 bytes.
Bytes own_fmt(uint16_t tag, uint16_t channels, double rate, uint16_t align, uint16_t bits) {
    // The integer rate is 44100 and the byte rate 0, so what the reader reports must come from the
    // double, appended in host byte order.
    Bytes f = raw_fmt(tag, channels, 44100, 0, align, bits);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(&rate);
    f.insert(f.end(), r, r + 8);
    return f;
}
// The extensible form zq writes, with the sub-format's first byte.
Bytes extensible_fmt(uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits, unsigned char sub) {
    // Adds the 2-byte extension size 22, the valid bits, channel mask 0x3 and a 16-byte sub-format
    // that starts with sub, for 40 bytes in all.
    Bytes f = raw_fmt(0xFFFE, channels, rate, 0, align, bits);
    add16(f, 22);
    add16(f, bits);
    add32(f, 0x3);
    f.push_back(sub);
    f.insert(f.end(), 15, 0);
    return f;
}
Bytes file_of(const Bytes& fmt, size_t data_bytes) {
    Bytes chunks;
    add_chunk(chunks, "fmt ", fmt);
    add_chunk(chunks, "data", Bytes(data_bytes, 0));
    return riff(chunks);
}

}  // namespace

// Headers whose fields contradict each other open as nothing (the caller's
// error 164) rather than as a sound of endless or zero length, or with the
// wrong bytes taken for samples; the byte rate is never looked at.
TEST(WaveFile, HeadersThatContradictThemselves) {
    struct Case {
        const char* what;
        Bytes file;
        const char* why;  // null: it opens
        bool extensible;
    };
    // The double rates for the own tag; their messages print them as "nan" and "inf".
    const double nan = std::nan(""), inf = HUGE_VAL;
    // The limits shown: a rate above 0 and at most 100000000, at most 256 channels, and a block
    // align equal to channels times bytes per sample, e.g. 2 * 2 = 4 for 16-bit stereo. The
    // extensible case with 24 bits and sub-format 1 is still judged against 2-byte samples.
    const Case cases[] = {
        {"rate 0", file_of(raw_fmt(1, 1, 0, 0, 2, 16), 8),
         "sample rate 0 Hz: a rate must be above 0 and at most 100 MHz", false},
        {"rate 0xFFFFFFFF", file_of(raw_fmt(1, 1, 0xFFFFFFFFu, 0, 2, 16), 8),
         "sample rate 4294967295 Hz: a rate must be above 0 and at most 100 MHz", false},
        {"rate above 100 MHz", file_of(raw_fmt(1, 1, 100000001, 0, 2, 16), 8),
         "sample rate 100000001 Hz: a rate must be above 0 and at most 100 MHz", false},
        {"rate 100 MHz", file_of(raw_fmt(1, 1, 100000000, 0, 2, 16), 8), nullptr, false},
        {"rate 1", file_of(raw_fmt(1, 1, 1, 2, 2, 16), 8), nullptr, false},
        {"65535 channels of a byte", file_of(raw_fmt(1, 65535, 8000, 0, 65535, 8), 65535),
         "65535 channels, more than 256", false},
        {"257 channels", file_of(raw_fmt(1, 257, 8000, 0, 514, 16), 514), "257 channels, more than 256", false},
        {"256 channels", file_of(raw_fmt(1, 256, 8000, 0, 512, 16), 512), nullptr, false},
        {"8 bits, align 2", file_of(raw_fmt(1, 1, 8000, 8000, 2, 8), 8),
         "block align 2 where a frame of 1 channel of 1-byte samples is 1 byte", false},
        {"16 bits, align 1", file_of(raw_fmt(1, 1, 8000, 16000, 1, 16), 8),
         "block align 1 where a frame of 1 channel of 2-byte samples is 2 bytes", false},
        {"16-bit stereo, align 2", file_of(raw_fmt(1, 2, 8000, 32000, 2, 16), 8),
         "block align 2 where a frame of 2 channels of 2-byte samples is 4 bytes", false},
        {"align 0", file_of(raw_fmt(1, 1, 8000, 16000, 0, 16), 8),
         "block align 0 where a frame of 1 channel of 2-byte samples is 2 bytes", false},
        {"byte rate 0", file_of(raw_fmt(1, 2, 8000, 0, 4, 16), 8), nullptr, false},
        {"byte rate of another file", file_of(raw_fmt(1, 2, 8000, 12345, 4, 16), 8), nullptr, false},
        {"own float, align 4", file_of(own_fmt(0x3571, 1, 44100.5, 4, 32), 8), nullptr, false},
        {"own float, align 2", file_of(own_fmt(0x3571, 1, 44100.5, 2, 32), 8),
         "block align 2 where a frame of 1 channel of 4-byte samples is 4 bytes", false},
        {"own float, rate 0.5", file_of(own_fmt(0x3571, 1, 0.5, 4, 32), 8), nullptr, false},
        {"own float, rate 0", file_of(own_fmt(0x3571, 1, 0.0, 4, 32), 8),
         "sample rate 0 Hz: a rate must be above 0 and at most 100 MHz", false},
        {"own float, rate -44100", file_of(own_fmt(0x3571, 1, -44100.0, 4, 32), 8),
         "sample rate -44100 Hz: a rate must be above 0 and at most 100 MHz", false},
        {"own float, rate NaN", file_of(own_fmt(0x3571, 1, nan, 4, 32), 8),
         "sample rate nan Hz: a rate must be above 0 and at most 100 MHz", false},
        {"own float, rate infinite", file_of(own_fmt(0x3571, 1, inf, 4, 32), 8),
         "sample rate inf Hz: a rate must be above 0 and at most 100 MHz", false},
        {"own pairs, stereo align 16", file_of(own_fmt(0x3573, 2, 44100, 16, 64), 16), nullptr, false},
        {"own pairs, stereo align 8", file_of(own_fmt(0x3573, 2, 44100, 8, 64), 16),
         "block align 8 where a frame of 2 channels of 8-byte samples is 16 bytes", false},
        {"extensible float, align 8", file_of(extensible_fmt(2, 48000, 8, 32, 3), 16), nullptr, true},
        {"extensible 16 bits, align 4", file_of(extensible_fmt(2, 48000, 4, 16, 1), 16), nullptr, true},
        {"extensible 16 bits, align 6", file_of(extensible_fmt(2, 48000, 6, 24, 1), 16),
         "block align 6 where a frame of 2 channels of 2-byte samples is 4 bytes", true},
        {"extensible, rate 0", file_of(extensible_fmt(2, 0, 4, 16, 1), 16),
         "sample rate 0 Hz: a rate must be above 0 and at most 100 MHz", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        // The extensible flag picks the reader; a file opens exactly when no message is expected,
        // and on success the message stays empty.
        SoundFile* s =
            c.extensible ? wav_open_extensible(stream_of(c.file), &why) : wav_open(stream_of(c.file), &why);
        EXPECT_EQ(s != nullptr, c.why == nullptr);
        EXPECT_EQ(why, c.why ? c.why : "");
        wav_close(s);
    }
}

// The writer makes no header its own reader refuses: a PCM rate that
// rounds to 0 or passes the reader's limit, or a channel count outside it,
// creates nothing; the own float codes keep a fractional rate.
TEST(WaveFile, WriterRefusesHeadersTheReaderRefuses) {
    struct Case {
        const char* what;
        int channels;
        double rate;
        int code;
        uint32_t mask;
        bool written;
    };
    // PCM rates are whole numbers in the header: 0.3 is refused while 0.5 is written, and the
    // float code 3 takes 0.3 since it keeps the exact rate.
    const Case cases[] = {
        {"PCM, rate 0.3", 1, 0.3, 2, 0, false},
        {"PCM, rate 0.5", 1, 0.5, 2, 0, true},
        {"PCM, rate above 100 MHz", 1, 100000001.0, 2, 0, false},
        {"extensible, rate 0.2", 2, 0.2, 2, 3, false},
        {"own float, rate 0.3", 1, 0.3, 3, 0, true},
        {"own float, rate 0", 1, 0.0, 3, 0, false},
        {"257 channels", 257, 8000.0, 2, 0, false},
        {"no channel", 0, 8000.0, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        SoundFile* w = wav_create(f, c.channels, c.rate, c.code, c.mask);
        EXPECT_EQ(w != nullptr, c.written);
        // Nothing was created, so the stream is still the test's to close.
        if (!w) {
            std::fclose(f);
            continue;
        }
        // What is written reads back (through a second handle: wav_close
        // closes the stream).
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(f));
        FILE* again = std::fopen(path, "rb");
        ASSERT_NE(again, nullptr);
        // The second handle is opened first, so the temporary file still exists when wav_close
        // closes the writer's stream.
        ASSERT_TRUE(wav_close(w));
        SoundFile* r = c.mask ? wav_open_extensible(again) : wav_open(again);
        EXPECT_NE(r, nullptr);
        // A failed open leaves the second handle with the test, which closes it.
        if (r) wav_close(r);
        else std::fclose(again);
    }
}
