// The audio renderer: scores of timed events mixed into WAVE files.
//
// raudio renders one event list per output channel; posraudio renders one
// event list over a speaker layout (a lower ring, an upper ring and a top
// speaker), panning each event by its position. An event places Real sound
// Maps in time through a time chain and may carry control changes that
// replace an argument of some Map at the event's start. The renderer walks
// the frames from the first event's start to the last event's end,
// evaluates each active event's Map once per frame under the current
// sample index, time, control index and local time, fades each event in and
// out over 5 ms, mixes, converts and streams the frames to the file, and
// gives the file back as a raw sound map.
//
// The file is written under a temporary name in its target directory and
// renamed onto its name once complete, so sound maps still reading a file of
// that name keep their data, and a failed render leaves an existing file as
// it was.
#pragma once
#include <cstdint>
#include <string>

#include "core/zqtypes.h"

// Frames rendered at most by one call.
constexpr int32_t kMaxRenderFrames = 20000000;
// Samples buffered before a write.
constexpr int kRenderBufferSamples = 65536;

#define ZQ_RENDER_HANDLER(name)                                                                 \
    void name(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, \
              Interpreter* ip)
// raudio(name, code, events of channel 0 [, events of channel 1])
ZQ_RENDER_HANDLER(raudio_builtin);
// posraudio(name, code, speakers, events)
ZQ_RENDER_HANDLER(posraudio_builtin);
#undef ZQ_RENDER_HANDLER

// For tests: when >= 0, the number of event-table allocations that still
// succeed; the next one fails as if memory ran out. -1: off.
extern int render_table_allocations_left;

// Registers raudio and posraudio (the first of the audio functions).
void register_render_functions();
