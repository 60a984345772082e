// The temporary picture file: run-length encoded true-colour Targa (image
// type 10), written one line at a time with its height rewritten after
// every line, and read back whole once the picture is complete. Only files
// of this writer are read, so the reader knows just this subset.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

struct Interpreter;

// The writer's state (one picture at a time in the process).
struct TargaWriter {
    unsigned char* packing = nullptr;  // one packed line, width x channels bytes
    int32_t width = 0;                 // pixels of a full line
    int32_t line_bytes = 0;            // width x channels
    int32_t packet_pixels = 0;         // pixels covered by the current line's packets
};
extern TargaWriter targa_writer;

// Writes the 18-byte header (width and height by absolute value; the
// descriptor tells 8 alpha bits for 4 channels and the signs given) and
// allocates the packing buffer. Errors 222 (write), 408 (memory).
void tga_write_header(FILE* f, int32_t width, int32_t height, int channels, Interpreter* ip);
// Packs pixels 0 .. count - 1 of the rows (red, green, blue[, alpha]) as
// B, G, R[, A] and writes the line's packets: a run packet for 3 or more
// equal neighbours, raw packets for the rest, at most 128 pixels a packet.
// The 3-channel encoder scans the whole width whatever the count. Errors
// 222 (write), 410 (packets cover another count than the one handed in).
void tga_encode_line3(FILE* f, int32_t count, unsigned char* const rows[4], Interpreter* ip);
void tga_encode_line4(FILE* f, int32_t count, unsigned char* const rows[4], Interpreter* ip);
// Rewrites the header's height field with `lines` (low 16 bits). Error 222.
void tga_update_height(FILE* f, int32_t lines, Interpreter* ip);
// Frees the packing buffer.
void tga_free_writer();

// Decodes one line of `count` pixels from the file's current position into
// dest (4 bytes a pixel: R, G, B, A; A = 255 for 3-byte pixels). What the
// file lacks (it ends early or is not a line of this writer) reads as
// zeros, and the result is false. bytes_per_pixel is 1 to 4.
bool tga_read_line(FILE* f, unsigned char* dest, int32_t count, int bytes_per_pixel);

// A whole file of this writer: its width, lines and bytes per pixel from the
// header, the lines in file order as R, G, B, A pixels. False when the
// header cannot be read or names no picture this reader decodes (pixels
// then stays empty); error code 230 or 408 in *code for the caller to raise.
bool tga_read_picture(FILE* f, std::vector<unsigned char>& pixels, int32_t& width, int32_t& lines, int& code);
