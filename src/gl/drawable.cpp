/*
 * Wraps heap objects in reference-counted boxes that serve as language values, and pushes new
 * drawables onto an interpreter's stack. A new box starts at count 1. When the drawable or its box
 * is missing, push_drawable reports error 427 and pushes nothing.
 */
#include "gl/drawable.h"

#include <cstdlib>

#include "core/interpreter.h"
#include "core/type_indices.h"
#include "core/typetable.h"

ObjectBox* new_object_box(void* object) {
    auto* box = static_cast<ObjectBox*>(std::calloc(1, sizeof(ObjectBox)));
    if (!box) return nullptr;
    box->refcount = 1;
    box->object = object;
    return box;
}

ObjectBox* box_of(const unsigned char* value) { return static_cast<ObjectBox*>(value_pointer(value)); }

void* boxed_object(const unsigned char* value) {
    ObjectBox* b = box_of(value);
    return b ? b->object : nullptr;
}

bool push_drawable(Interpreter* ip, Drawable* d) {
    if (!d) {
        report_error(ip, 427);
        return false;
    }
    ObjectBox* box = new_object_box(d);
    if (!box) {
        // The box could not be made, so nothing else owns the drawable and it is freed here.
        delete d;
        report_error(ip, 427);
        return false;
    }
    push_value(ip, Drawabletyp, &box);
    return true;
}
