// The shapes every module shares: argument slots, the one calling shape of
// built-ins and conversions, and the callbacks a language type provides.
#pragma once
#include <cstdint>
#include <cstddef>

struct Interpreter;
struct MapNode;
struct MapVisitor;

// One argument of a built-in, operator, conversion or Map evaluator: the type
// index and a pointer to the value bytes (which need not be aligned).
struct ArgSlot {
    int16_t type;
    unsigned char* value;
};

// The one calling shape. Called directly (result == nullptr) a handler pushes
// its result with push_value; called as a Map evaluator it writes into result.
using BuiltinFn = void (*)(int argc, ArgSlot* args, unsigned char* result,
                           MapNode* node, MapVisitor* visitor, Interpreter* ip);

// Drops the reference that the value in the slot holds.
using ReleaseFn = void (*)(unsigned char* value);
// Prints the value on stdout.
using PrintFn = void (*)(unsigned char* value);
// Walks the Maps a value contains.
using VisitFn = void (*)(unsigned char* value, MapVisitor* visitor, Interpreter* ip);
// Deep copy for '&' and '&&'.
using CopyFn = void (*)(unsigned char* result, unsigned char* value, int depth, int phase,
                        Interpreter* ip);
// Registers a module's types or its functions at start-up.
using RegistrationFn = void (*)();
