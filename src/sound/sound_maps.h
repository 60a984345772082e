// Sound files as Maps, time chains and time warps.
//
// A raw sound map yields the sample of the current sound-sample index; an
// interpolating sound map reads its file at the time a time Map gives (hold,
// linear or cubic), so a recording can be resampled, stretched or warped.
// Files of pairs (amplitude, angular frequency) become Complex maps that
// complexsmp turns back into a waveform. Time chains (Lists of Transform1
// values or Maps of Transform1) place events in time; tmorph warps one
// marker timeline onto another. Sounds loaded whole for the sample player
// live in sound_font_table.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/map.h"
#include "core/zqtypes.h"
#include "geometry/transform_values.h"
#include "sound/wave_file.h"

struct ListCell;

// The private block of every sound Map.
struct SoundMapBlock {
    char* name;                // the file name the map was opened with (malloc'd)
    SoundFile* file;           // owned; closed with the map
    int32_t frames;
    int32_t channel;           // the channel read
    int32_t mode;              // 0 hold, 1 linear, 2 cubic
    int32_t cache_valid;       // the coefficients below belong to cached_segment
    int64_t cached_segment;
    double coefficients[8];    // four per component
    double peaks[kMaxSoundChannels];  // largest |sample| per channel (a render's, or the file's own)
};

// The per-channel peaks of the last render (largest |value| written as
// 16-bit samples); the renderer resets and raises them.
extern double render_peaks[kMaxSoundChannels];

// The sounds loaded whole (at most kMaxSoundFonts), in load order. Entries
// are never removed or changed once entered. Threads load sound fonts at the
// same time: an entry is appended under a mutex and published by raising the
// count after it is in place, so a reader that loads the count and takes an
// index below it finds the entry complete, without a lock.
constexpr int kMaxSoundFonts = 100;
extern SoundFile* sound_font_table[kMaxSoundFonts];
extern std::atomic<int> sound_font_count;

// Opens a sound file for reading: the name itself, else along the audio
// search list. The path opened is left in *path. Null when not found.
FILE* open_sound_input(const std::string& name, std::string* path);
// Reads the WAVE header of `f`, the file at `path` (null: none was found or
// opened), as wav_open does (wav_open_extensible when `extensible`). Null,
// the stream closed, when it is no readable WAVE file: 164 naming `name`,
// and for a file that exists what is wrong on stderr, naming `path` (as a
// refused picture's reason is said).
SoundFile* open_wave(FILE* f, const std::string& path, const std::string& name, bool extensible, Interpreter* ip);
// A file name from a String argument: the text up to the first newline (the
// String is released).
std::string take_sound_name(ArgSlot& arg);

// A marker file of tmorph: a 32-bit float total length in seconds, then
// records of 8 bytes, each starting with a 32-bit float marker time (all
// little-endian). Reads the total and n markers; false when n < 0 or the
// stream holds fewer.
bool read_marker_file(FILE* stream, int32_t n, double* total, std::vector<double>& markers);

// A sound Map over an open file (taking it over): no argument gives the raw
// map (flag 0x400), one (the time Map, whose reference passes in) the
// interpolating one. Null on failure (error raised; the file is closed, the
// time Map stays with the caller). The peaks of a render are given by the
// renderer; without them a raw map reads its file's own peaks once (0 for
// pair files, whose frames are no samples).
MapNode* make_sound_map(const std::string& name, SoundFile* file, int argc, ArgSlot* args, Interpreter* ip,
                        const double* peaks = nullptr);

// The chain's Transform1 at cell c (a Map of Transform1 is evaluated now,
// inside the visitor's run when one is given).
Transform1 chain_element(ListCell* c, MapVisitor* visitor, Interpreter* ip);
// True when every element is a Transform1 or a Map of result type Transform1.
bool check_time_chain(ListCell* chain);
// Tn(...T1(x)) and its inverse T1^-1(...Tn^-1(y)); an empty chain is the identity.
double chain_forward(ListCell* chain, double x, MapVisitor* visitor, Interpreter* ip);
double chain_inverse(ListCell* chain, double y, MapVisitor* visitor, Interpreter* ip);

// The curve (x, y, z) * a: from y to x + y as a runs over 0 .. 1, bent by z.
double curve_value(double x, double y, double z, double a);

#define ZQ_SOUND_HANDLER(name)                                                                  \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, \
              Interpreter* ip)
// Evaluators (recognised by the queries below).
ZQ_SOUND_HANDLER(eval_sound_raw);
ZQ_SOUND_HANDLER(eval_sound_interp);
ZQ_SOUND_HANDLER(eval_sound_complex);
ZQ_SOUND_HANDLER(eval_complexsmp);
ZQ_SOUND_HANDLER(eval_time_warp);
ZQ_SOUND_HANDLER(eval_local_time);
// The operator * (Real3, Real): also a Map evaluator.
ZQ_SOUND_HANDLER(curve_operator);
#undef ZQ_SOUND_HANDLER

// The curve operator, registered in its place in the start-up order.
void register_curve_operator();
// The sound maps, chains and the renderers (raudio, posraudio first).
void register_audio_functions();
