#include "core/rand48.h"

#include <cstring>
#include <mutex>

const uint16_t rand48_multiplier[3] = {0xE66D, 0xDEEC, 0x0005};
const uint16_t rand48_addend[3] = {0x000B, 0x0000, 0x0000};

Rand48Seed rand48_noise_seed = {{0x330E, 0xABCD, 0x1234}};
Rand48Seed startrand_seed = {{0x007B, 0x11D7, 0x037A}};

namespace {

std::mutex shared_seed_lock;

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

uint64_t words_to_u48(const uint16_t w[3]) {
    return uint64_t{w[0]} | (uint64_t{w[1]} << 16) | (uint64_t{w[2]} << 32);
}

// X'/2^48 without rounding: the 48 bits become the top of the mantissa of a
// number in [1, 2), and 1 is subtracted (exact, the result has at most 48
// significant bits).
double u48_to_unit_double(uint64_t x) {
    uint64_t bits = 0x3FF0000000000000ULL | (x << 4);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d - 1.0;
}

}  // namespace

uint64_t rand48_step(Rand48Seed& seed) {
    // The product wraps modulo 2^64, which keeps the low 48 bits exact.
    uint64_t x = (words_to_u48(rand48_multiplier) * words_to_u48(seed.x) +
                  words_to_u48(rand48_addend)) & kMask48;
    seed.x[0] = static_cast<uint16_t>(x);
    seed.x[1] = static_cast<uint16_t>(x >> 16);
    seed.x[2] = static_cast<uint16_t>(x >> 32);
    return x;
}

double rand48_real() { return u48_to_unit_double(rand48_step(rand48_noise_seed)); }

double rand48_real_seeded(Rand48Seed& seed) { return u48_to_unit_double(rand48_step(seed)); }

int32_t rand48_uint31_seeded(Rand48Seed& seed) {
    return static_cast<int32_t>(rand48_step(seed) >> 17);
}

int32_t rand48_int32() {
    uint64_t x = rand48_step_shared(startrand_seed, nullptr);
    // Conversion of an out-of-range value to a signed type is modular (C++20).
    return static_cast<int32_t>(static_cast<uint32_t>(x >> 16));
}

uint64_t rand48_step_shared(Rand48Seed& seed, Rand48Seed* after) {
    std::lock_guard<std::mutex> hold(shared_seed_lock);
    uint64_t x = rand48_step(seed);
    if (after) *after = seed;
    return x;
}

double rand48_real_shared(Rand48Seed& seed) { return u48_to_unit_double(rand48_step_shared(seed, nullptr)); }

int32_t rand48_uint31_shared(Rand48Seed& seed) {
    return static_cast<int32_t>(rand48_step_shared(seed, nullptr) >> 17);
}

Rand48Seed rand48_load_shared(const Rand48Seed& seed) {
    std::lock_guard<std::mutex> hold(shared_seed_lock);
    return seed;
}

void rand48_store_shared(Rand48Seed& seed, const Rand48Seed& value) {
    std::lock_guard<std::mutex> hold(shared_seed_lock);
    seed = value;
}

Rand48Seed rand48_seed_from_int(int32_t s) {
    uint32_t u = static_cast<uint32_t>(s);
    return Rand48Seed{{0x330E, static_cast<uint16_t>(u & 0xFFFF), static_cast<uint16_t>(u >> 16)}};
}
