// RIFF/WAVE reading and writing (see wave_file.h).
#include "sound/wave_file.h"

#include <sys/types.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned char kPcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool read_bytes(FILE* f, void* p, size_t n) { return std::fread(p, 1, n, f) == n; }

int64_t file_length(FILE* f) {
    off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(f);
    if (fseeko(f, here, SEEK_SET) != 0) return -1;
    return end;
}

// Moves forward by n bytes; false when that passes the end of the file.
bool skip_forward(FILE* f, uint64_t n, int64_t length) {
    off_t here = ftello(f);
    if (here < 0) return false;
    uint64_t target = static_cast<uint64_t>(here) + n;
    if (length >= 0 && target > static_cast<uint64_t>(length)) return false;
    return fseeko(f, static_cast<off_t>(target), SEEK_SET) == 0;
}

SoundFile* fail(FILE* f, SoundFile* s = nullptr) {
    if (f) std::fclose(f);
    delete s;
    return nullptr;
}

// The refusal: `why` (where given) says what is wrong, and the stream is
// closed.
SoundFile* refuse(std::string* why, std::string what, FILE* f, SoundFile* s = nullptr) {
    if (why) *why = std::move(what);
    return fail(f, s);
}

std::string number(uint64_t n) { return std::to_string(n); }

// A chunk or form id as text: printable bytes as they are, others as \xNN,
// in double quotes.
std::string id_text(const unsigned char* id) {
    std::string t = "\"";
    for (int i = 0; i < 4; ++i) {
        if (id[i] >= 0x20 && id[i] < 0x7F && id[i] != '"' && id[i] != '\\') {
            t += static_cast<char>(id[i]);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", id[i]);
            t += hex;
        }
    }
    return t + "\"";
}
std::string id_text(const char* id) { return id_text(reinterpret_cast<const unsigned char*>(id)); }

std::string tag_text(uint16_t tag) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%04X", tag);
    return t;
}

// The name of a format tag that other programs write, for the refusal.
const char* tag_name(uint16_t tag) {
    switch (tag) {
    case 0x0002: return "Microsoft ADPCM";
    case 0x0003: return "IEEE float";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG";
    case 0x0055: return "MPEG layer III";
    case 0x00FF: return "AAC";
    case 0xFFFE: return "extensible";
    default: return nullptr;
    }
}

// Why a RIFF header is not a WAVE file's; empty when it is one.
std::string riff_header_refusal(FILE* f) {
    unsigned char h[12];
    const size_t n = std::fread(h, 1, 12, f);
    if (n < 12) {
        if (std::ferror(f)) return "it cannot be read";
        return n == 0 ? "the file is empty" : "its " + number(n) + " bytes are too few for a RIFF header";
    }
    if (std::memcmp(h, "RIFF", 4) != 0) return "not a RIFF file (it starts with " + id_text(h) + ")";
    if (std::memcmp(h + 8, "WAVE", 4) != 0) return "a RIFF file of form " + id_text(h + 8) + ", not WAVE";
    return {};
}

// Headers whose fields contradict each other are refused rather than read
// as nonsense (a rate of 0 gives an endless sound, a block of another size
// than a frame reads the wrong bytes as samples): the channel count within
// kMaxReadChannels, the rate above 0 and at most kMaxReadRate, and the block
// align equal to a frame of the sample size read. The byte-rate field is
// left alone: real files often get it wrong, and nothing reads it.
constexpr int kMaxReadChannels = 256;
constexpr double kMaxReadRate = 100e6;  // above every audio and radio I/Q rate

// Why the header's fields contradict each other; empty when they agree.
std::string header_refusal(const SoundFile* s, uint16_t block_align) {
    if (s->channels < 1) return "no channels";
    if (s->channels > kMaxReadChannels)
        return number(static_cast<uint64_t>(s->channels)) + " channels, more than " + number(kMaxReadChannels);
    if (!(s->rate > 0.0 && s->rate <= kMaxReadRate)) {
        char r[40];
        std::snprintf(r, sizeof r, "%.10g", s->rate);
        return std::string("sample rate ") + r + " Hz: a rate must be above 0 and at most 100 MHz";
    }
    const int frame = s->channels * s->bytes_per_sample;
    if (block_align != frame)
        return "block align " + number(block_align) + " where a frame of " +
               number(static_cast<uint64_t>(s->channels)) + (s->channels == 1 ? " channel of " : " channels of ") +
               number(static_cast<uint64_t>(s->bytes_per_sample)) + "-byte samples is " +
               number(static_cast<uint64_t>(frame)) + (frame == 1 ? " byte" : " bytes");
    return {};
}

// A rate as the whole number of the header: trunc(rate + 0.5), kept inside
// the field's range.
uint32_t header_rate(double rate) {
    double r = std::trunc(rate + 0.5);
    if (!(r >= 0.0)) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(r);
}

// Skips the rest of a fmt chunk of `size` bytes past the `read` bytes read
// (and its pad byte); false, with `why`, when that passes the end.
bool skip_rest_of_fmt(FILE* f, uint32_t size, uint32_t read, std::string* why) {
    if (size <= read) return true;
    const uint32_t extra = size - read;
    const int64_t length = file_length(f);
    if (skip_forward(f, static_cast<uint64_t>(extra) + (extra & 1u), length)) return true;
    if (why)
        *why = "its \"fmt \" chunk declares " + number(size) + " bytes, past the end of the file (" +
               number(static_cast<uint64_t>(length < 0 ? 0 : length)) + " bytes)";
    return false;
}

// The fmt chunk, at least `least` bytes of it; false with `why` otherwise.
bool find_fmt(FILE* f, uint32_t least, uint32_t* size, std::string* why, const char* format) {
    if (!find_chunk("fmt ", f, size, why)) return false;
    if (*size < least) {
        if (why)
            *why = "its \"fmt \" chunk holds " + number(*size) + " bytes, fewer than the " + number(least) + " of " +
                   format;
        return false;
    }
    return true;
}

// Reads n bytes of the fmt chunk; false with `why` when the file ends first.
bool read_fmt(FILE* f, unsigned char* p, size_t n, std::string* why) {
    if (read_bytes(f, p, n)) return true;
    if (why) *why = std::ferror(f) ? "it cannot be read" : "the file ends inside its \"fmt \" chunk";
    return false;
}

// The data chunk after the fmt: fills the size (cut to what the file holds),
// the start and the frame count.
bool read_data_chunk(FILE* f, SoundFile* s, std::string* why) {
    uint32_t size = 0;
    if (!find_chunk("data", f, &size, why)) {
        // The search starts after the fmt chunk: a data chunk before it
        // is not read.
        if (why && *why == "no \"data\" chunk") *why += " after the \"fmt \" chunk";
        return false;
    }
    off_t start = ftello(f);
    int64_t length = file_length(f);
    if (start < 0 || length < 0) {
        if (why) *why = "it cannot be read";
        return false;
    }
    int64_t held = length - start;
    if (held < 0) held = 0;
    if (static_cast<int64_t>(size) > held) size = static_cast<uint32_t>(held);
    s->data_size = size;
    s->data_start = start;
    uint64_t frames = size / static_cast<uint32_t>(s->channels) / static_cast<uint32_t>(s->bytes_per_sample);
    s->frames = frames > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(frames);
    return true;
}

}  // namespace

int sample_bytes(int code) {
    switch (code) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    case 5: return 4;
    default: return 0;
    }
}

bool find_chunk(const char id[4], FILE* f, uint32_t* size, std::string* why) {
    if (why) why->clear();
    int64_t length = file_length(f);
    for (;;) {
        const off_t at = ftello(f);
        unsigned char h[8];
        const size_t n = std::fread(h, 1, 8, f);
        if (n < 8) {
            if (!why) return false;
            if (std::ferror(f) || at < 0)
                *why = "it cannot be read";
            else if (n > 0)
                *why = "the file ends inside a chunk header at byte " + number(static_cast<uint64_t>(at));
            else
                *why = "no " + id_text(id) + " chunk";
            return false;
        }
        uint32_t n32 = get32(h + 4);
        if (std::memcmp(h, id, 4) == 0) {
            *size = n32;
            return true;
        }
        if (!skip_forward(f, static_cast<uint64_t>(n32) + (n32 & 1u), length)) {
            if (why)
                *why = "its " + id_text(h) + " chunk at byte " + number(static_cast<uint64_t>(at)) + " declares " +
                       number(n32) + " bytes, past the end of the file (" +
                       number(static_cast<uint64_t>(length < 0 ? 0 : length)) + " bytes)";
            return false;
        }
    }
}

SoundFile* wav_open(FILE* f, std::string* why) {
    if (why) why->clear();
    if (!f) return nullptr;
    std::string riff = riff_header_refusal(f);
    if (!riff.empty()) return refuse(why, riff, f);
    uint32_t fmt_size = 0;
    if (!find_fmt(f, 16, &fmt_size, why, "a format")) return fail(f);
    SoundFile* s = new SoundFile;
    unsigned char* fm = s->format;
    if (!read_fmt(f, fm, 16, why)) return fail(f, s);
    uint16_t tag = get16(fm), channels = get16(fm + 2), bits = get16(fm + 14);
    uint32_t expected = 16;
    switch (tag) {
    case 1:
        // Plain PCM is read as unsigned bytes or 16-bit words; other widths
        // (24, 32 bits) would come out as wrong samples, so they are refused.
        if (bits != 8 && bits != 16)
            return refuse(why, "PCM of " + number(bits) + " bits is not read: only 8 and 16", f, s);
        s->code = bits == 8 ? 1 : 2;
        break;
    case 0x3571: s->code = 3; break;
    case 0x3573: s->code = 4; break;
    case 0x3575: s->code = 5; break;
    default: {
        const char* name = tag_name(tag);
        return refuse(why,
                      "format " + tag_text(tag) + (name ? std::string(" (") + name + ")" : std::string()) +
                          " is not read: only PCM of 8 or 16 bits and zq's own formats 0x3571, 0x3573, 0x3575",
                      f, s);
    }
    }
    if (channels == 0) return refuse(why, "no channels", f, s);
    if (s->code >= 3) {
        expected = 24;
        if (fmt_size < 24)
            return refuse(why,
                          "its \"fmt \" chunk of format " + tag_text(tag) + " holds " + number(fmt_size) +
                              " bytes, fewer than the 24 with the exact rate",
                          f, s);
        if (!read_fmt(f, fm + 16, 8, why)) return fail(f, s);
        std::memcpy(&s->rate, fm + 16, 8);
    } else {
        s->rate = get32(fm + 4);
    }
    if (!skip_rest_of_fmt(f, fmt_size, expected, why)) return fail(f, s);
    s->bytes_per_sample = sample_bytes(s->code);
    s->channels = channels;
    std::string contradiction = header_refusal(s, get16(fm + 12));
    if (!contradiction.empty()) return refuse(why, contradiction, f, s);
    if (!read_data_chunk(f, s, why)) return fail(f, s);

    // The sampler chunk after the data: the base pitch and the first loop,
    // each read only when the chunk (and the file) holds its fields.
    uint64_t after = static_cast<uint64_t>(s->data_start) + s->data_size + (s->data_size & 1u);
    uint32_t smpl_size = 0;
    if (fseeko(f, static_cast<off_t>(after), SEEK_SET) == 0 && find_chunk("smpl", f, &smpl_size) &&
        smpl_size >= 20) {
        unsigned char c[52];
        size_t want = smpl_size >= 52 ? 52 : 20;
        if (read_bytes(f, c, want)) {
            uint32_t note = get32(c + 12), fraction = get32(c + 16);
            s->has_base_pitch = 1;
            s->base_frequency = 440.0 * std::pow(2.0, (note + fraction / 4.295e9 - 69.0) / 12.0);
            if (want == 52) {
                s->has_loop = 1;
                s->loop_start = get32(c + 44);
                s->loop_end = get32(c + 48);
            }
        }
    }
    s->stream = f;
    s->mode = 0;
    return s;
}

SoundFile* wav_open_extensible(FILE* f, std::string* why) {
    if (why) why->clear();
    if (!f) return nullptr;
    std::string riff = riff_header_refusal(f);
    if (!riff.empty()) return refuse(why, riff, f);
    uint32_t fmt_size = 0;
    if (!find_fmt(f, 40, &fmt_size, why, "the extensible format")) return fail(f);
    SoundFile* s = new SoundFile;
    unsigned char* fm = s->format;
    if (!read_fmt(f, fm, 40, why)) return fail(f, s);
    if (get16(fm) != 0xFFFE)
        return refuse(why, "format " + tag_text(get16(fm)) + ", not the extensible format 0xFFFE", f, s);
    if (get16(fm + 2) == 0) return refuse(why, "no channels", f, s);
    if (!skip_rest_of_fmt(f, fmt_size, 40, why)) return fail(f, s);
    // The float sub-format (first byte 3) is what the renderer writes for
    // float samples; everything else is read as 16-bit words.
    s->code = fm[24] == 3 ? 3 : 2;
    s->bytes_per_sample = sample_bytes(s->code);
    s->channels = get16(fm + 2);
    s->rate = get32(fm + 4);
    std::string contradiction = header_refusal(s, get16(fm + 12));
    if (!contradiction.empty()) return refuse(why, contradiction, f, s);
    if (!read_data_chunk(f, s, why)) return fail(f, s);
    s->stream = f;
    return s;
}

SoundFile* wav_create(FILE* f, int channels, double rate, int code, uint32_t mask) {
    if (!f) return nullptr;
    int bytes = sample_bytes(code);
    unsigned char h[68] = {};
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    uint32_t fmt_size;
    uint16_t tag;
    if (mask != 0) {
        fmt_size = 40;
        tag = 0xFFFE;
    } else if (code >= 3 && code <= 5) {
        fmt_size = 24;
        tag = static_cast<uint16_t>(code == 3 ? 0x3571 : code == 4 ? 0x3573 : 0x3575);
    } else {
        fmt_size = 16;
        tag = 1;
    }
    // A header the reader would refuse is not written: a PCM rate is the
    // nearest whole number (below 0.5 it would read as 0), the own float
    // codes keep the rate exactly.
    double stored_rate = fmt_size == 24 ? rate : header_rate(rate);
    if (!(stored_rate > 0.0 && stored_rate <= kMaxReadRate) || channels < 1 || channels > kMaxReadChannels)
        return nullptr;
    put32(h + 16, fmt_size);
    unsigned char* fm = h + 20;
    put16(fm, tag);
    put16(fm + 2, static_cast<uint32_t>(channels));
    put32(fm + 4, header_rate(rate));
    double average = std::trunc(channels * rate * bytes);
    put32(fm + 8, average >= 0.0 && average < 4294967296.0 ? static_cast<uint32_t>(average) : 0u);
    put16(fm + 12, static_cast<uint32_t>(bytes * channels));
    put16(fm + 14, static_cast<uint32_t>(bytes * 8));
    if (fmt_size == 24) {
        std::memcpy(fm + 16, &rate, 8);
    } else if (fmt_size == 40) {
        put16(fm + 16, 22);
        put16(fm + 18, static_cast<uint32_t>(bytes * 8));
        put32(fm + 20, mask);
        fm[24] = code == 3 ? 3 : 1;
        std::memcpy(fm + 26, kPcmGuidTail, sizeof kPcmGuidTail);
    }
    unsigned char* d = fm + fmt_size;
    std::memcpy(d, "data", 4);
    put32(d + 4, 0);
    size_t total = static_cast<size_t>(d + 8 - h);
    if (std::fwrite(h, 1, total, f) != total || std::fflush(f) != 0) return nullptr;
    SoundFile* s = new SoundFile;
    std::memcpy(s->format, fm, fmt_size);
    s->stream = f;
    s->mode = 1;
    s->code = code;
    s->bytes_per_sample = bytes;
    s->channels = channels;
    s->rate = rate;
    s->data_start = static_cast<int64_t>(total);
    return s;
}

bool wav_write(SoundFile* s, const void* bytes, size_t n) {
    if (!s || !s->stream) return false;
    if (n > 0 && std::fwrite(bytes, 1, n, s->stream) != n) s->write_failed = true;
    return !s->write_failed;
}

bool wav_load_samples(SoundFile* s) {
    if (!s || !s->stream || s->code == 4 || s->code == 5) return false;
    const int channels = s->channels;
    const size_t frames = static_cast<size_t>(s->frames);
    int16_t** buffers = static_cast<int16_t**>(std::calloc(static_cast<size_t>(channels), sizeof(int16_t*)));
    unsigned char* data = static_cast<unsigned char*>(std::malloc(s->data_size ? s->data_size : 1));
    bool ok = buffers && data;
    for (int c = 0; ok && c < channels; ++c) {
        buffers[c] = static_cast<int16_t*>(std::calloc(frames + 8, sizeof(int16_t)));
        ok = buffers[c] != nullptr;
    }
    if (!ok) {
        for (int c = 0; buffers && c < channels; ++c) std::free(buffers[c]);
        std::free(buffers);
        std::free(data);
        return false;
    }
    size_t got = 0;
    if (fseeko(s->stream, static_cast<off_t>(s->data_start), SEEK_SET) == 0)
        got = std::fread(data, 1, s->data_size, s->stream);
    const size_t bps = static_cast<size_t>(s->bytes_per_sample);
    for (size_t k = 0; k < frames; ++k) {
        for (int c = 0; c < channels; ++c) {
            size_t at = (k * channels + c) * bps;
            if (at + bps > got) break;
            const unsigned char* p = data + at;
            int16_t v;
            if (s->code == 1) {
                v = static_cast<int16_t>((p[0] - 128) * 256);
            } else if (s->code == 3) {
                float x;
                std::memcpy(&x, p, 4);
                double y = std::trunc(static_cast<double>(x) * 32768.0);
                if (y != y) y = 0.0;  // NaN
                if (y > 32767.0) y = 32767.0;
                if (y < -32767.0) y = -32767.0;
                v = static_cast<int16_t>(y);
            } else {
                v = static_cast<int16_t>(get16(p));
            }
            buffers[c][k] = v;
        }
    }
    std::free(data);
    if (s->channel_buffers) {
        for (int c = 0; c < channels; ++c) std::free(s->channel_buffers[c]);
        std::free(s->channel_buffers);
    }
    s->channel_buffers = buffers;
    return true;
}

double wav_read_sample(SoundFile* s, int64_t k, int c) {
    if (!s || !s->stream || k < 0 || k >= s->frames || c < 0 || c >= s->channels) return 0.0;
    const int bps = s->bytes_per_sample;
    int64_t at = s->data_start + static_cast<int64_t>(bps) * (k * s->channels + c);
    if (at + bps > s->data_start + static_cast<int64_t>(s->data_size)) return 0.0;
    unsigned char p[8] = {};
    if (fseeko(s->stream, static_cast<off_t>(at), SEEK_SET) != 0 || !read_bytes(s->stream, p, static_cast<size_t>(bps)))
        return 0.0;
    if (s->code == 3) {
        float x;
        std::memcpy(&x, p, 4);
        return x;
    }
    if (s->code == 1) return (p[0] - 128) / 128.0;
    return static_cast<int16_t>(get16(p)) / 32768.0;
}

void wav_read_pair(SoundFile* s, int64_t k, float* amplitude, float* frequency) {
    *amplitude = 0.0f;
    *frequency = 0.0f;
    if (!s || !s->stream || k < 0 || k >= s->frames || s->bytes_per_sample != 8) return;
    int64_t at = s->data_start + 8 * k * s->channels;
    unsigned char p[8];
    if (fseeko(s->stream, static_cast<off_t>(at), SEEK_SET) != 0 || !read_bytes(s->stream, p, 8)) return;
    std::memcpy(amplitude, p, 4);
    std::memcpy(frequency, p + 4, 4);
}

bool wav_close(SoundFile* s) {
    if (!s) return true;
    bool ok = !s->write_failed;
    if (s->stream && s->mode == 1) {
        off_t end = ftello(s->stream);
        if (end < 0) {
            ok = false;
        } else {
            if (end & 1) {
                unsigned char zero = 0;
                if (std::fwrite(&zero, 1, 1, s->stream) != 1) ok = false;
            }
            int64_t data = end - s->data_start;
            int64_t length = end + (end & 1);
            unsigned char w[4];
            put32(w, static_cast<uint32_t>(length - 8));
            if (fseeko(s->stream, 4, SEEK_SET) != 0 || std::fwrite(w, 1, 4, s->stream) != 4) ok = false;
            put32(w, static_cast<uint32_t>(data));
            if (fseeko(s->stream, static_cast<off_t>(s->data_start - 4), SEEK_SET) != 0 ||
                std::fwrite(w, 1, 4, s->stream) != 4)
                ok = false;
            if (std::fflush(s->stream) != 0) ok = false;
        }
    }
    if (s->stream && std::fclose(s->stream) != 0 && s->mode == 1) ok = false;
    if (s->channel_buffers) {
        for (int c = 0; c < s->channels; ++c) std::free(s->channel_buffers[c]);
        std::free(s->channel_buffers);
    }
    delete s;
    return ok;
}
