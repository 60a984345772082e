// Live values: Maps whose value is read from a small storage area that a
// panel control writes while the user works it. A live value is a node
// without arguments whose private block holds the storage; its evaluator
// names its kind.
//
// The storage is shared between the GL thread (the controls) and every
// thread that evaluates the Map or calls setlive: single words are read and
// written atomically, and the multi-word kinds (a rotation's 16 floats, an
// XY translation's pair) are read and written as one snapshot under a small
// lock word kept in front of the storage.
#pragma once
#include <cstdint>

#include "core/builtins.h"

struct Interpreter;
struct MapNode;

enum class LiveKind { None, Bool, Int, Real, Transform, TransX, TransY, TransXY, TransZ };

// The kind of a live value; None for any other node (also null).
LiveKind live_kind(const MapNode* node);

// Words of storage of a kind (int32 for Bool and Int, floats otherwise).
int live_words(LiveKind kind);

// A handle on the storage of one live value, as the panel controls use it.
// The node must stay alive while the handle is used (controls keep a
// reference to it for ever).
struct LiveRef {
    LiveKind kind = LiveKind::None;
    unsigned char* block = nullptr;  // the node's private block

    explicit operator bool() const { return block != nullptr; }
    int32_t get_int() const;
    void set_int(int32_t v) const;
    // Reads / writes the first n floats as one snapshot.
    void get_floats(float* out, int n) const;
    void set_floats(const float* in, int n) const;
};

LiveRef live_ref(MapNode* node);

// Registers the eight constructors and the five setlive overloads, in
// their order (part of the panel module's registration).
void register_live_functions();
