// Band finishing: the traced samples of the band at the top of the picture
// cache are copied block by block into a 17 x 17 working grid, the lattice
// points never traced are interpolated in integers, each pixel becomes the
// mean of its grid points, and the band's lines are converted to bytes and
// handed to the raw planes and the tape.
#pragma once
#include <cstdint>

#include "raytrace/picture_sample.h"

// The working grid of one block, [row][column]; all zero between uses.
extern PixelCell block_grid[17][17];

// Fills the unfilled points of block_grid over n units (n + 1 points a side)
// from its traced points, for pixels of p units: linear runs along the
// edges, interior points the mean of their row and column runs, and, when
// the samples are sparser than the pixel corners, the same again at the
// pixel spacing. Returns the final spacing.
int32_t fill_block_grid(int32_t n, int32_t p);

// Finishes the top band of the cache, outputs its lines, frees and scrolls.
void flush_band();
// Interpolates and averages every block of the top band into its pixel
// cells (the first part of flush_band).
void finish_band();
// Hands the band's lines on: converted, to the raw planes and the tape.
void output_band();

// In-place conversion of a line of count cells to bytes: value >> 6 (255
// above 0x3FFF), or the 8 x 8 ordered dither for line number line.
void truncate_line(PixelCell* row, int32_t count, int32_t channels);
void dither_line(PixelCell* row, int32_t count, int32_t channels, int32_t line);

// Called, when set, with each line about to be converted and written (its
// 14-bit values), for tests.
extern void (*band_line_observer)(const PixelCell* row, int32_t count);
