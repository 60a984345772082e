// The meeting point of the picture loop and the picture sample: the cell a
// sample is traced into, and the two entry points. The loop decides which
// lattice positions are traced and how the pixels are made from them; the
// sample shades one position.
#pragma once
#include <cstdint>

struct Pix4;

// One lattice sample or one finished pixel. Channels are 14-bit fixed point
// (0x4000 = 1.0); traced samples hold 0 .. 0x3FFF, the matte 0 on a hit and
// 0x3FFF on the background. A subdivided cell holds the address of its
// children instead of the channels.
struct PixelCell {
    union {
        uint16_t channel[4];  // red, green, blue, matte
        Pix4* block;
    };
    uint16_t flags;
};

enum : uint16_t {
    CELL_SUBDIVIDED = 0x1,
    CELL_TRACED = 0x2,
    CELL_INTERPOLATED = 0x4,
};

// The four children of a cell of side s, at (0,0), (s/2,0), (0,s/2),
// (s/2,s/2): the x bit selects +1, the y bit +2.
struct Pix4 {
    PixelCell cell[4];
};

// Traces lattice position (x, y) (sub-sample units, 8 a pixel) into cell:
// 0, or the status that stops the render (98765 when it is abandoned).
using SampleFn = int32_t (*)(uint32_t x, uint32_t y, PixelCell* cell);

// The picture sample: primary ray, nearest crossing, shading or background,
// medium or haze, stored into the cell with its traced flag.
int32_t trace_sample(uint32_t x, uint32_t y, PixelCell* cell);

// Renders the prepared scene's picture through `sample`, band by band into
// the raw planes and the tape; returns the renderer's error code.
int32_t trace_picture(SampleFn sample);
