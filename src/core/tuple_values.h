// Value layouts of the fixed-size tuples. == compares value bytes, so the
// padding is spelled out as members: a copy carries it and a value-initialised
// value ({}) has it zero.
#pragma once
#include <cstdint>

struct Int2 { int32_t x, y; };
struct Int3 { int32_t x, y, z; };
struct Real2 { double x, y; uint8_t unit; uint8_t pad_[7]; };
struct Real3 { double x, y, z; uint8_t unit; uint8_t pad_[7]; };
struct Real4 { double x, y, z, w; uint8_t unit; uint8_t pad_[7]; };
struct Intl2 { Int2 first, second; };
struct Intl3 { Int3 first, second; };
struct Reall2 { double base[2]; double dir[2]; uint8_t unit; uint8_t pad_[7]; };
struct Reall3 { double base[3]; double dir[3]; uint8_t unit; uint8_t pad_[7]; };

static_assert(sizeof(Int2) == 8 && sizeof(Int3) == 12);
static_assert(sizeof(Real2) == 24 && sizeof(Real3) == 32 && sizeof(Real4) == 40);
static_assert(sizeof(Intl2) == 16 && sizeof(Intl3) == 24);
static_assert(sizeof(Reall2) == 40 && sizeof(Reall3) == 56);
