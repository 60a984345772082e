// The panel module's values: a Glui is one panel window, a Gluic one
// control in it. Both are boxes with a reference count; releasing the last
// reference frees the box only (panels and controls live until the process
// ends).
#pragma once
#include <cstdint>

struct ListCell;

namespace panel {
class PanelWindow;
struct Control;
}  // namespace panel

struct GluiBox {
    int32_t refcount;
    int32_t pad_;
    panel::PanelWindow* window;
};

struct GluicBox {
    int32_t refcount;
    int32_t code;  // the control's kind (panel::ControlType)
    panel::Control* control;
};

// One record per control that can call back (never freed). Its index in
// the record table is the control's id.
struct GluiCallback {
    char callbackName[32];
    GluicBox* control;  // one reference
    ListCell* values;   // the script's reference; null when none
};

void retain_glui_box(GluiBox* box);
void retain_gluic_box(GluicBox* box);
// Releases a Glui or Gluic value (the type's release function).
void release_glui_box(unsigned char* value);

// Appends a record and returns its id (thread-safe).
int32_t add_glui_callback(GluiCallback* record);
// The record of an id, or null (thread-safe).
GluiCallback* glui_callback_record(int32_t id);
// Number of records.
int32_t glui_callback_count();

// Called on the GL thread when the control with this id changed: queues
// the user function named by its record in the GL interpreter.
void glui_control_callback(int32_t id);
