// Lattice noise over 1D, 2D and 3D points: random values and slopes at the
// integer lattice points, joined by cubic Hermite interpolation one axis at
// a time. `noise`, `bnoise` (signed), `dnoise` (gradient) and the derivative
// forms noise10 ... noise32 give a value for a plain point, and become Map
// nodes (which cache their lattice cell) over a Map point; noise Maps carry a
// derivative rule. `noisound` is a noise oscillator for sound: a point that
// moves through a periodic lattice by one step per sound sample.
#pragma once
#include <cstdint>

#include "core/zqtypes.h"

// What a lattice record is drawn for: the kind decides the slope scale and
// whether the value is made signed.
enum class NoiseKind { plain, signed_, gradient };

extern uint32_t noise_permutation[1024];
extern unsigned char noisound_mirror_table[32];
extern unsigned char noisound_swap_table[16];

// Fills noise_permutation (reseeds the process-wide noise seed).
void init_noise_permutation();
// Fills the two noisound tables.
void init_noisound_tables();

// The record of lattice point c (n = 1..3 coordinates) for seed and kind:
// n slopes, then the value, into out[0..n]. Draws from a seed of its own,
// so it may run on any thread.
void lattice_record(const int32_t* c, int n, int32_t seed, NoiseKind kind, double* out);

// One axis of the Hermite interpolation between records a (lower) and b
// (upper): slopes at index k, values at index n, fraction t. Mode 0 blends
// the slopes below k; 1 gives first derivatives, 2 the second derivative
// along `derivative_coordinate`, 3 zeros. The result replaces a.
void hermite_step(double* a, const double* b, int k, double t, int n, int mode, int derivative_coordinate);

// The derivative rule of noise Maps.
void noise_derivative_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                           Interpreter* ip);

// Registers noise, the two-digit forms, bnoise, dnoise (each for Real3,
// Real2 and Real points) and the two noisound forms; fills the tables.
void register_noise_functions();
