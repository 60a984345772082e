// The language type Oct: printer, operators and built-in functions over the
// kernels of oct_kernels.h.
#pragma once

// PrintFn of Oct: e0 ... e7, one per line.
void print_oct(unsigned char* value);

// Registration, in the built-in table order right after the Quat tables.
void register_oct_operators();
void register_oct_functions();
