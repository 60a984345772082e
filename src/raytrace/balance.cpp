#include <initializer_list>

#include "raytrace/scene.h"
#include "raytrace/shading.h"

namespace {

bool slot_transmits(const void* slot) {
    return slot && (static_cast<const RecordHead*>(slot)->flags & OBJ_TRANSMITTING);
}

}  // namespace

int32_t mark_transmitting(Obj* o) {
    if (o->kind >= 30 && o->kind <= 49) {
        int32_t result = 0;
        for (Obj* c = o->children; c; c = c->next) result |= mark_transmitting(c);
        if (result)
            o->flags |= OBJ_TRANSMITTING;
        else
            o->flags &= ~OBJ_TRANSMITTING;
        return result;
    }
    int parts = (o->kind == 6 || o->kind == 50) ? 6 : 5;
    for (int i = 0; i < parts; ++i)
        if (slot_transmits(o->part_slots[i])) {
            o->flags |= OBJ_TRANSMITTING;
            return OBJ_TRANSMITTING;
        }
    for (const void* s : {o->nshad, o->base_shading, o->oshad})
        if (slot_transmits(s)) {
            o->flags |= OBJ_TRANSMITTING;
            return OBJ_TRANSMITTING;
        }
    return 0;
}
