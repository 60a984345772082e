// The final form of every picture: a tiled TIFF of 64 x 64 tiles, 8-bit
// RGB or RGBA, the tiles at the right and bottom edges filled by repeating
// the last column and row. LZW with horizontal differencing under kompres.
#pragma once
#include <cstdint>

typedef struct tiff TIFF;

// Whether later pictures are written LZW-compressed (kompres; off at start).
extern unsigned char compression_flag;

// Sets the directory tags and writes every tile of the picture: width x
// height pixels of 4 bytes (R, G, B, A), row 0 the bottom row (the first
// line handed to the tape). The file's first row is the picture's top row.
// Returns the number of tiles the library refused to write (0: all
// written). The caller opens and closes the handle. Out of memory for the
// tile buffer ends the process with status 1.
int write_tiled_tiff(TIFF* tif, const unsigned char* picture, int32_t width, int32_t height, bool alpha);
