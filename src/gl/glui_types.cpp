/*
 * Registers the Glui and Gluic value types and keeps a process-wide, mutex-guarded list of
 * callback records. A Glui or Gluic value points to a heap box whose first int32 is its reference
 * count. Both types release through release_glui_box, and that works only because the count comes
 * first in both boxes.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "gl/glui_binding.h"

int Gluityp, Gluictyp;

namespace {

// The refcount is the first int32 of both boxes. Counts change atomically:
// the GL thread takes references when a control calls back.
void drop(int32_t* refcount, void* box) {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The box is then passed to std::free and must have come from malloc.
    if (std::atomic_ref<int32_t>(*refcount).fetch_sub(1) == 1) std::free(box);
}

void print_glui(unsigned char*) { std::fputs("glui\n", stdout); }

void print_gluic(unsigned char* value) {
    auto* box = static_cast<GluicBox*>(value_pointer(value));
    std::printf("glui control type %d\n", box ? box->code : 0);
}

std::mutex& records_mutex() {
    static std::mutex m;
    return m;
}
std::vector<GluiCallback*>& records() {
    static std::vector<GluiCallback*> v;
    return v;
}

}  // namespace

void retain_glui_box(GluiBox* box) {
    if (box) std::atomic_ref<int32_t>(box->refcount).fetch_add(1);
}

void retain_gluic_box(GluicBox* box) {
    if (box) std::atomic_ref<int32_t>(box->refcount).fetch_add(1);
}

void release_glui_box(unsigned char* value) {
    void* box = value_pointer(value);
    if (box) drop(static_cast<int32_t*>(box), box);
}

// The returned id is the record's index. The vector is private to this file and nothing here
// removes entries, so ids stay valid.
int32_t add_glui_callback(GluiCallback* record) {
    std::lock_guard<std::mutex> lock(records_mutex());
    records().push_back(record);
    return static_cast<int32_t>(records().size() - 1);
}

GluiCallback* glui_callback_record(int32_t id) {
    std::lock_guard<std::mutex> lock(records_mutex());
    // Any id outside the list, including a negative one, gives null.
    if (id < 0 || static_cast<size_t>(id) >= records().size()) return nullptr;
    return records()[static_cast<size_t>(id)];
}

int32_t glui_callback_count() {
    std::lock_guard<std::mutex> lock(records_mutex());
    return static_cast<int32_t>(records().size());
}

void register_glui_types() {
    Gluityp = register_type("Glui", 8, release_glui_box, print_glui, nullptr, nullptr, false);
    Gluictyp = register_type("Gluic", 8, release_glui_box, print_gluic, nullptr, nullptr, false);
}
