// The tape: the one streaming interface through which every picture is
// written. inittape opens a picture, each tapeline form appends one line
// (bottom line first), endtape turns the temporary Targa file into the
// final tiled TIFF, and make_picture_map hands that file back as an image
// Map. While a picture is produced only one line per channel and one packed
// line are held. One picture at a time in the whole process: every built-in
// that drives the tape holds WorkTurn(WorkKind::Picture) (core/one_at_a_time.h)
// from naming the picture to make_picture_map, and a second writer waits.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/tuple_values.h"

struct Interpreter;
struct MapNode;

struct TapeState {
    std::string picture_name;      // set by the caller before inittape; names both files
    int32_t picture_channels = 4;  // 3 (RGB) or 4 (RGBA), set by the caller
    int32_t width = 0;
    int32_t lines_written = 0;
    unsigned char* rows[4] = {};   // red, green, blue, alpha; the first picture_channels allocated
    int32_t row_length = 0;        // width rounded up to even
    FILE* temp = nullptr;          // the temporary Targa file
    std::string temp_path;
    std::string tiff_path;         // the file the last endtape wrote (empty: none)
    bool write_failed = false;     // a write to the Targa failed (reported)
};
extern TapeState tape;

// A ray-traced line is a row of PixelCells: of their 16-bit channel words
// red, green, blue and matte only the low bytes are read.
#include "raytrace/picture_sample.h"
// The renderer's picture width and the interpreter it reports errors on;
// the PixelCell form of tapeline takes its line length and interpreter here.
extern int32_t renderer_picture_width;
extern Interpreter* renderer_interpreter;

// Sides a picture may have: 1 to 65535 pixels (the Targa fields are 16-bit).
inline bool picture_side_valid(int64_t n) { return n >= 1 && n <= 65535; }

// Opens a picture: channel rows, the temporary Targa file (a new file of a
// unique name in the "tga" subdirectory of the first writable image
// directory; for an absolute picture name a hidden one beside the picture),
// its header, the sink's begin. Errors 401, 408, 222, and 446 (with the
// path) when <picture_name>.tif exists and is not a regular file: nothing
// is then made; 401 with the path, nothing made, when that path is too long
// to be opened again. The "tga" folder is made when missing. With an error
// already set it only records the width and clears lines written.
void inittape(int32_t width, int32_t height, Interpreter* ip);
// Appends a line; all three forms return at once when an error is set.
void tapeline(const PixelCell* cells);
// 4 bytes a pixel (R, G, B, A) whatever the channel count.
void tapeline_bytes(const unsigned char* pixels, int32_t count, Interpreter* ip);
// Real4 colours, each channel v as trunc(v x 256) clamped to 0 .. 255
// (NaN gives 0). Alpha is not inverted.
void tapeline_reals(const Real4* values, int32_t count, Interpreter* ip);
// Closes the picture: reads the Targa back and writes <picture_name>.tif,
// as given for an absolute name, else in the first writable image directory
// (through a temporary file renamed over it, so an old file of the name is
// replaced only by a whole new one), then deletes the Targa, whether the
// picture was made or not; a picture not made removes the "tga" folder
// when its inittape made it and it is empty. Errors 230, 408, 401 (the TIFF
// cannot be made: detail its path; nothing is then renamed), 222 (a write
// to the TIFF failed: detail its path and the cause), 446 (the name has
// become something other than a regular file since inittape).
void endtape(Interpreter* ip);
// A write to the picture's temporary file failed: error 222 with the
// picture's path and the cause ("File too large", "No space left on
// device"). endtape then makes no picture: no TIFF, the Targa and a "tga"
// folder the picture made removed, the old picture file kept.
void report_picture_write_error(Interpreter* ip);
// An image Map (colour) over exactly the file the last endtape wrote, of
// its width and lines. Null, with no error, when no picture was written.
MapNode* make_picture_map(Interpreter* ip);
// Pushes that Map, or nil when no picture was written (nothing when an
// error is set).
void push_picture_map(Interpreter* ip);
