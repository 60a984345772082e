// The one rule by which every printer writes a real number, and the two
// process-wide settings that `prpr` changes.
#pragma once
#include <cstdint>
#include <string>

// Significant digits printed (default 5).
extern int32_t print_digits;
// Magnitudes below it print as zero (default 1e-05).
extern double zero_threshold;

// The text print_real writes for x under the current settings: " 0.0" for
// zero and magnitudes below zero_threshold; the exponent form (three-digit
// exponent) when the magnitude is far from 1; otherwise fixed with trailing
// zeros cut. NaN and infinities give " nan", " inf", "-inf". With pad, blanks
// are appended up to print_digits + 3 characters; with newline, "\n" follows.
std::string format_real(double x, bool newline, bool pad);

// Writes format_real(x, newline, pad) on stdout.
void print_real(double x, bool newline, bool pad);

// What prpr(x) does: zero_threshold = x clamped to [0, 1] (NaN counts as 0);
// print_digits = 16 when x <= 1e-16, else floor(0.5 - log10 x), at least 0.
void set_print_precision(double x);
