// The scaling of samples to zq's 8-bit channels, shared by every reader
// of pixels in the picture helper's child, and the wording of reasons.
#pragma once
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace pixel {

inline unsigned char from_unit(double v) {
    if (!(v > 0.0)) return 0;  // NaN too
    if (v >= 1.0) return 255;
    return static_cast<unsigned char>(std::lround(v * 255.0));
}

// An integer channel scaled from its full range (a signed one's negative
// values lie below it: black).
template <typename T>
unsigned char from_integer(T v) {
    constexpr double max = static_cast<double>(std::numeric_limits<T>::max());
    return from_unit(static_cast<double>(v) / max);
}

// 16-bit channels, the common case, in integers: v / 257 rounded (never a
// tie, 257 being odd), the same for every v as the scaling above.
template <>
inline unsigned char from_integer<uint16_t>(uint16_t v) {
    return static_cast<unsigned char>((v + 128u) / 257u);
}

// A pixel of zq's 4-byte layout: B, G, R, A.
inline void put(unsigned char* p, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = a;
}

// A reason with numbers in it, printf's way (64-bit ones as unsigned long
// long, %llu). For every reader of pictures, the tile pool's too. A C
// variadic, not a template, so that the compiler checks each format
// against its numbers.
[[gnu::format(printf, 1, 2)]] inline std::string said(const char* format, ...) {
    char text[200];
    std::va_list numbers;
    va_start(numbers, format);
    std::vsnprintf(text, sizeof text, format, numbers);
    va_end(numbers);
    return text;
}

}  // namespace pixel
