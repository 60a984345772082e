// Random point sets: density(rho, region) draws points whose expected number
// in any part of the region is the integral of the Real Map rho over that
// part (rho over time for an interval, over the 2D position for a Reall2
// region, over the 3D position for a Reall3 region). The integral is
// estimated adaptively with Simpson's rule on recursively halved cells;
// points are placed at exponentially distributed steps of the running
// integral, each uniformly inside the small cell where its step ends.
#pragma once
#include "core/zqtypes.h"

// Cells are halved at most this many times; a cell that deep counts as
// converged and emits its points uniformly.
constexpr int kDensityMaxDepth = 40;

// The three density overloads (never lifted over Map arguments).
void register_density_functions();
