// Sound synthesis: Maps that make sound one sample at a time.
//
// Oscillators (fsin, saw), noise (wnoise), random step sequences that
// repeat (cyclo, vocyclo), pulse generators after the VOSIM method (vosim,
// vono), a delay line (delay) and a sample player over a loaded sound
// (sample); and tabsin, a table sine of the current sample index. Every
// constructor makes a Real Map whose arguments may be numbers or Maps, with
// a private block holding its state, and marks it as depending on the
// sound-sample index. The state advances at every evaluation, so each such
// Map is meant to be evaluated once per sample.
#pragma once
#include <cstdint>

#include "core/zqtypes.h"

struct MapNode;
struct MapVisitor;

// 2049 single-precision entries of one sine period; entry 2048 is 0 and is
// read only as the right neighbour of entry 2047 (or alone when the phase
// rounds up to a whole period).
constexpr int kSineTableSize = 2048;
extern float sine_table[kSineTableSize + 1];
// Fills sine_table by adding the single-precision step 2*pi/2048, never by a
// sine per angle of its own.
void fill_sine_table();
// The interpolated table sine of phase p in periods (NaN for non-finite p).
double table_sine(double p);

#define ZQ_SYNTH_HANDLER(name)                                                                  \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, \
              Interpreter* ip)
// tabsin(f): lifted like any numeric built-in; called directly it reads the
// current sample index.
ZQ_SYNTH_HANDLER(tabsin_builtin);
// The evaluators of the generators.
ZQ_SYNTH_HANDLER(eval_fsin);
ZQ_SYNTH_HANDLER(eval_saw2);
ZQ_SYNTH_HANDLER(eval_wnoise);
ZQ_SYNTH_HANDLER(eval_cyclo);
ZQ_SYNTH_HANDLER(eval_vocyclo);
ZQ_SYNTH_HANDLER(eval_vosim);
ZQ_SYNTH_HANDLER(eval_vono);
ZQ_SYNTH_HANDLER(eval_delay);
ZQ_SYNTH_HANDLER(eval_sample);
#undef ZQ_SYNTH_HANDLER

// Node hook of vono: its shape (argument 4) is evaluated by vono itself at
// the pulse's 2D position.
void mark_shape_skip(MapNode* node);

// Fills the sine table and registers the synthesis built-ins.
void register_synth_functions();
