// RIFF/WAVE files: the subset the system reads and writes. Beside 8-bit and
// 16-bit PCM (and 16-bit WAVE_FORMAT_EXTENSIBLE) there are three format tags
// of our own whose "fmt " chunk ends with the exact sample rate as a double,
// so that rates that are not whole numbers survive a write and a read back.
//
// Sample codes: 1 unsigned 8-bit PCM, 2 signed 16-bit (PCM of any other bit
// count, or extensible), 3 32-bit float (tag 0x3571), 4 a pair of 32-bit
// floats (amplitude, angular frequency; tag 0x3573), 5 a 4-byte sample
// (tag 0x3575, read as 16-bit words, never written).
//
// Readers never report errors themselves: a stream that is not a readable
// WAVE file is closed and null comes back, with what is wrong in words (for
// the caller to say on stderr, after the file's name); the caller raises
// its error.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int kMaxSoundChannels = 18;  // channels that carry a peak entry

struct SoundFile {
    FILE* stream = nullptr;
    int32_t mode = 0;                   // 0 read, 1 write
    unsigned char format[40] = {};      // the fmt fields as read or written
    int32_t code = 0;
    int32_t bytes_per_sample = 0;
    int32_t channels = 0;
    double rate = 0.0;                  // exact rate of the own tags, else the header's integer
    int32_t frames = 0;                 // data size / channels / bytes per sample
    int16_t** channel_buffers = nullptr;  // one per channel after wav_load_samples, else null
    uint32_t data_size = 0;             // bytes of the data chunk the file holds
    int64_t data_start = 0;             // offset of the first sample byte
    int32_t has_base_pitch = 0;
    double base_frequency = 0.0;        // Hz
    int32_t has_loop = 0;
    uint32_t loop_start = 0, loop_end = 0;  // sample frames
    bool write_failed = false;          // a write after the header failed
};

// Bytes of one sample of a code (1 to 5); 0 for any other code.
int sample_bytes(int code);

// Reads chunk headers from the current position, skipping the bodies of
// other chunks (odd sizes plus a pad byte). Sizes are unsigned and skipping
// only moves forward; a chunk that runs past the end of the file ends the
// search, except the chunk looked for, which is returned as it is. On
// success the stream stands at the chunk's first data byte and *size holds
// its size. Otherwise `why`, where given, says what ended the search: the
// end of the file, one inside a chunk header, or a chunk past it.
bool find_chunk(const char id[4], FILE* stream, uint32_t* size, std::string* why = nullptr);

// A plain PCM or own-format file; null (stream closed) when unreadable,
// which includes a header whose fields contradict each other: no channel
// or more than 256, a rate of 0 or above 100 MHz (not a number, for the own
// tags), a block align that is not channels times the sample size. Every
// refusal of a stream sets `why` (where given) to what is wrong, in words
// that follow the file's name ("format 0x0055 (MPEG layer III) is not
// read: ..."); a null stream leaves it empty.
SoundFile* wav_open(FILE* stream, std::string* why = nullptr);
// A WAVE_FORMAT_EXTENSIBLE file read as 16-bit samples; null (stream closed)
// when unreadable or its header contradicts itself (as for wav_open, `why`
// too).
SoundFile* wav_open_extensible(FILE* stream, std::string* why = nullptr);

// Writes the header of a new file (channel mask 0: no extensible header).
// Null when the header cannot be written (the stream stays with the caller).
// With a mask and code 3 the sub-format is IEEE float (first byte 03),
// which wav_open_extensible reads back as code 3.
SoundFile* wav_create(FILE* stream, int channels, double rate, int code, uint32_t channel_mask);

// Appends n bytes of interleaved samples; false (and write_failed set) when
// the write fails.
bool wav_write(SoundFile* f, const void* bytes, size_t n);

// Reads the whole data chunk into one 16-bit buffer per channel (frames + 8
// samples each, zeroed past the data): code 1 as (b - 128) * 256, code 3 as
// trunc(v * 32768) limited to -32767 .. 32767, other codes as 16-bit words.
// False without memory (nothing kept) or for codes 4 and 5.
bool wav_load_samples(SoundFile* f);

// Sample k of channel c read from the file (code 3 as the float, code 1 as
// (b - 128) / 128, other codes as 16-bit / 32768); 0 outside the data.
double wav_read_sample(SoundFile* f, int64_t k, int c);
// Frame k of a code-4 file: amplitude and angular frequency; zeros outside.
void wav_read_pair(SoundFile* f, int64_t k, float* amplitude, float* frequency);

// Completes the sizes of a written file (pad byte, RIFF size, data size),
// closes the stream and frees the buffers and the record. Returns false when
// a write, a size update or the close failed, or an earlier write had (a
// read-only file: always true). Null: true.
bool wav_close(SoundFile* f);
