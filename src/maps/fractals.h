// Fractal surfaces: rfract and bfract make a height field by diamond-square
// midpoint displacement on a periodic grid of fractal_size points and return
// it as a raster Map of that size: rfract the heights (Real in [0, 1]),
// bfract the slopes in x and y (Complex, both parts in [-1, 1]). The
// roughness is a constant or a Map of Real giving the amplitude point by
// point. The whole grid is computed when the Map is made.
#pragma once
#include <cstdint>

#include "core/tuple_values.h"
#include "core/zqtypes.h"

extern Int2 fractal_size;  // (256, 256) at start; both powers of two (fracsize)

// What fracsize makes of one requested size: 2^round(log2(max(s, 1))), the
// shift taken modulo 32 (so it may wrap to a size below 1).
int32_t fractal_dimension(int32_t s);

// The rfract / bfract / fracsize overloads (lift mode 1).
void register_fractal_functions();
