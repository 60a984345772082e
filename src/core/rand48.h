// The one random generator of the system: the 48-bit linear congruential
// generator of the POSIX rand48 family, X' = (a * X + c) mod 2^48, so that
// every random sequence can be reproduced from its seed.
#pragma once
#include <cstdint>

// Generator state X (0 <= X < 2^48) as three 16-bit words, lowest first.
struct Rand48Seed {
    uint16_t x[3];
};

// Parameters of the step as 16-bit words, lowest first: the multiplier
// 0x5DEECE66D and the addend 0xB. Constant; the fractal builder reads them too.
extern const uint16_t rand48_multiplier[3];
extern const uint16_t rand48_addend[3];

// Process-wide seeds. The noise seed (start 0x1234ABCD330E) feeds rand48_real
// and is written only by the noise module. startrand_seed (start
// 0x037A11D7007B, words 123, 4567, 890) feeds rand48_int32 and the random
// built-ins; `startrand` sets it.
extern Rand48Seed rand48_noise_seed;
extern Rand48Seed startrand_seed;

// One step of the recurrence on the given state; returns the new X.
uint64_t rand48_step(Rand48Seed& seed);

// Steps the noise seed; X'/2^48 in [0, 1), exactly (as drand48).
double rand48_real();
// Steps the caller's seed; X'/2^48 in [0, 1), exactly (as erand48).
double rand48_real_seeded(Rand48Seed& seed);
// Steps the caller's seed; X' >> 17, in [0, 2^31 - 1] (as nrand48).
int32_t rand48_uint31_seeded(Rand48Seed& seed);
// Steps startrand_seed; X' >> 16 as a signed 32-bit integer (as mrand48).
int32_t rand48_int32();

// Seeds that several threads step (startrand_seed, the dither seed) go
// through these: each call is one indivisible step, read or write under one
// small lock, so that concurrent draws each get a whole step of the
// sequence. rand48_int32 takes the same lock.
double rand48_real_shared(Rand48Seed& seed);
int32_t rand48_uint31_shared(Rand48Seed& seed);
Rand48Seed rand48_load_shared(const Rand48Seed& seed);
void rand48_store_shared(Rand48Seed& seed, const Rand48Seed& value);
// One step of the seed; the new words go to *after. Returns X'.
uint64_t rand48_step_shared(Rand48Seed& seed, Rand48Seed* after);

// The seed that srand48(s) makes: words 0x330E, low 16 bits of s, high 16 bits of s.
Rand48Seed rand48_seed_from_int(int32_t s);
