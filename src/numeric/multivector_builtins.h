// The language types Multvec2 and Multvec3: printers, operators and the
// constructors multvec2 and multvec3 over the kernels of multivector_kernels.h.
#pragma once

// PrintFn of Multvec2: scalar; e1, e2; e12.
void print_multvec2(unsigned char* value);
// PrintFn of Multvec3: scalar; e1, e2, e3; e23, e31, e12; e123.
void print_multvec3(unsigned char* value);

// Registration, near the end of the built-in table order (after the sound
// synthesis tables): Multvec2 operators and functions, then Multvec3's.
void register_multvec2_operators();
void register_multvec2_functions();
void register_multvec3_operators();
void register_multvec3_functions();
