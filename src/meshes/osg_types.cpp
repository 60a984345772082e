#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"

int OSG_Nodetyp, OSG_Geodetyp, OSG_Grouptyp, OSG_Geometrytyp, OSG_Drawabletyp, OSG_DrawArraystyp,
    OSG_PrimitiveSettyp;

void register_osg_types() {
    OSG_Nodetyp = register_type("OSG_Node", 8, nullptr, nullptr, nullptr, nullptr, true);
    OSG_Geodetyp = register_type("OSG_Geode", 8, nullptr, nullptr, nullptr, nullptr, true);
    OSG_Grouptyp = register_type("OSG_Group", 8, nullptr, nullptr, nullptr, nullptr, true);
    OSG_Geometrytyp = register_type("OSG_Geometry", 8, nullptr, nullptr, nullptr, nullptr, true);
    OSG_Drawabletyp = register_type("OSG_Drawable", 8, nullptr, nullptr, nullptr, nullptr, true);
    OSG_DrawArraystyp = register_type("OSG_DrawArrays", 8, nullptr, nullptr, nullptr, nullptr, true);
    OSG_PrimitiveSettyp = register_type("OSG_PrimitiveSet", 8, nullptr, nullptr, nullptr, nullptr, true);
}

void register_osg_functions() {}
