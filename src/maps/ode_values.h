// ODE-driven values: an ODE Map is a Map of Real3 whose value is a point
// moved by an ordinary differential equation, integrated one animation frame
// at a time (Euler, Heun or fourth-order Runge-Kutta). The equation is given
// as Maps over the 3D position (m3) and the current velocity (v3): a
// velocity field, or an acceleration field with an optional velocity field.
// The node steps its stored state lazily from the frame it last reached to
// the current frame index, forward or backward.
#pragma once
#include <cstdint>

#include "core/map.h"
#include "core/tuple_values.h"
#include "core/zqtypes.h"

// The private block of an ODE Map.
struct OdeState {
    Real3 initial_position;
    Real3 initial_velocity;  // zero for a first-order equation
    Real3 position;          // the state at `frame`
    Real3 velocity;
    int32_t frame;
    int32_t method;          // 0 Euler, 1 Heun, 2 Runge-Kutta
    int32_t first_order;     // 1: child 0 is the velocity field
    int32_t spare;
};
static_assert(sizeof(OdeState) == 144);

// The velocity of the state being differentiated, which v3 reads. Each
// thread integrates with its own.
extern thread_local Real3 ode_velocity;

// Evaluator of ODE Maps.
void ode_eval(int argc, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip);
// Puts an ODE Map back to frame 0 and its initial state; other nodes are
// left alone. Has the shape of a visitor's node hook.
void reset_ode(MapNode* node, MapVisitor* visitor = nullptr);

// v3, the three ode forms, order (read, set) and velocity, lift mode 1.
void register_ode_functions();
