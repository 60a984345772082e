// The scene-export module: OpenSceneGraph objects as language values, the
// constructors, the geometry array setters, the two "+" operators that
// connect objects, the binding constants and `writenode`.
//
// A value holds the object as its osg::Referenced base pointer and one
// reference, counted by OpenSceneGraph itself through the ref hooks; every
// use casts it back to the class it needs.
#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Node>
#include <osg/Notify>
#include <osg/PrimitiveSet>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/lists.h"
#include "core/osgref.h"
#include "core/registrations.h"
#include "core/searchpath.h"
#include "core/strings.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"

// Type indices filled in by register_osg_types; the handlers and register_osg_functions read them,
// so they hold no usable index until that call has run.
int OSG_Nodetyp, OSG_Geodetyp, OSG_Grouptyp, OSG_Geometrytyp, OSG_Drawabletyp, OSG_DrawArraystyp,
    OSG_PrimitiveSettyp;

namespace {

constexpr int kWrongElement = 421;
constexpr int kCannotWrite = 422;
constexpr int kNoDirectory = 164;

// A value's bytes hold the object's osg::Referenced pointer, which value_pointer reads back.
osg::Referenced* referenced_of(const unsigned char* value) {
    return static_cast<osg::Referenced*>(value_pointer(value));
}

// dynamic_cast yields null when the object is of another class, so every caller checks the result
// before using it.
template <typename T>
T* object_of(const unsigned char* value) {
    return dynamic_cast<T*>(referenced_of(value));
}

// Passes the address of the pointer variable, so the pushed value's 8 bytes are the pointer
// itself; the value takes over whatever reference the caller holds.
void push_object(Interpreter* ip, int type, osg::Referenced* object) { push_value(ip, type, &object); }

// Callers pass from = 1 to keep the first argument, whose reference then goes with the result they
// push.
void release_args(int argc, ArgSlot* args, int from = 0) {
    for (int j = from; j < argc; ++j) release_value(args[j].type, args[j].value);
}

// Installed as osg_ref_hook and osg_unref_hook; they change OpenSceneGraph's own count, and an
// unref that brings it to zero deletes the object.
void ref_object(void* p) { static_cast<osg::Referenced*>(p)->ref(); }
void unref_object(void* p) { static_cast<osg::Referenced*>(p)->unref(); }

// OpenSceneGraph's notices go to stderr: stdout belongs to the script.
class StderrNotifyHandler : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity, const char* message) override { std::fputs(message, stderr); }
};

#define OSG_PRINTER(name, text) \
    void name(unsigned char*) { std::fputs(text, stdout); }
OSG_PRINTER(print_node, "OSG Node\n")
OSG_PRINTER(print_geode, "OSG Geode\n")
OSG_PRINTER(print_group, "OSG Group\n")
OSG_PRINTER(print_geometry, "OSG Geometry\n")
OSG_PRINTER(print_drawable, "OSG Drawable\n")
OSG_PRINTER(print_drawarrays, "OSG DrawArrays\n")
OSG_PRINTER(print_primitiveset, "OSG PrimitiveSet\n")
#undef OSG_PRINTER

// The conversions pass the same object on as the more general type: into an
// argument slot with a reference of its own, pushed with the argument's.
ZQ_HANDLER(osg_pass_on) {
    // Writing into a slot copies the pointer while the argument keeps its own reference, hence the
    // extra ref; pushing hands the argument's reference on instead.
    if (result) {
        std::memcpy(result, args[0].value, sizeof(void*));
        osg_ref(value_pointer(args[0].value));
    } else {
        push_value(ip, args[0].type, args[0].value);
    }
}
// The same handler under three names, one for each conversion registered in register_osg_types.
ZQ_HANDLER(osg_node_convert) { osg_pass_on(argc, args, result, node, visitor, ip); }
ZQ_HANDLER(osg_drawable_convert) { osg_pass_on(argc, args, result, node, visitor, ip); }
ZQ_HANDLER(osg_primitiveset_convert) { osg_pass_on(argc, args, result, node, visitor, ip); }

// ---- constructors -------------------------------------------------------------------

template <typename T, int* Type>
ZQ_HANDLER(construct_builtin) {
    // OpenSceneGraph objects start with a count of zero; this ref is the value's one reference, so
    // the value's release is what deletes the object.
    osg::Referenced* object = new T;
    object->ref();
    push_object(ip, *Type, object);
}

ZQ_HANDLER(drawarrays_builtin) {
    // Arguments are mode, first and count; the trailing 0 is the instance count.
    osg::Referenced* object = new osg::DrawArrays(static_cast<GLenum>(read_int(args[0].value)),
                                                  read_int(args[1].value), read_int(args[2].value), 0);
    object->ref();
    push_object(ip, OSG_DrawArraystyp, object);
}

// ---- array setters ------------------------------------------------------------------

enum class ArrayKind { vertices, normals, colours };

void set_array(int argc, ArgSlot* args, Interpreter* ip, ArrayKind kind) {
    osg::Geometry* g = object_of<osg::Geometry>(args[0].value);
    ListCell* list = list_value(args[1].value);
    const int element = kind == ArrayKind::colours ? Real4typ : Real3typ;
    // Only the colour and normal setters accept a third argument, so the vertex setter always
    // takes this default, and the binding is then never used.
    int32_t binding = argc > 2 ? read_int(args[2].value) : osg::Geometry::BIND_PER_VERTEX;
    // A binding OpenSceneGraph does not know would be written as a bare
    // number that its readers reject.
    bool bad = binding < 0 || binding > 4;
    // Stops at the first element of the wrong type, for example a Real4 in a vertex list; an empty
    // list passes and yields an empty array.
    for (ListCell* c = list; c && !bad; c = c->next)
        if (c->element_type != element) bad = true;
    // On failure every argument, the geometry included, is released and nothing is pushed.
    if (bad || !g) {
        release_args(argc, args);
        report_error(ip, kWrongElement);
        return;
    }
    auto attribute_binding = static_cast<osg::Array::Binding>(binding);
    if (kind == ArrayKind::colours) {
        // The ref_ptr keeps the new array alive until the geometry holds its own reference;
        // setting it replaces any earlier colour array.
        osg::ref_ptr<osg::Vec4Array> array = new osg::Vec4Array;
        g->setColorArray(array.get());
        g->setColorBinding(static_cast<osg::Geometry::AttributeBinding>(attribute_binding));
        for (ListCell* c = list; c; c = c->next) {
            Real4 v = load_value<Real4>(cell_element(c));
            // Components are narrowed to float, the precision of OpenSceneGraph's arrays.
            array->push_back(osg::Vec4(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z),
                                       static_cast<float>(v.w)));
        }
    } else {
        osg::ref_ptr<osg::Vec3Array> array = new osg::Vec3Array;
        if (kind == ArrayKind::vertices) {
            g->setVertexArray(array.get());
        } else {
            g->setNormalArray(array.get());
            // Only normals and colours get a binding; the vertex array has none set here.
            g->setNormalBinding(static_cast<osg::Geometry::AttributeBinding>(attribute_binding));
        }
        for (ListCell* c = list; c; c = c->next) {
            Real3 v = load_value<Real3>(cell_element(c));
            array->push_back(osg::Vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)));
        }
    }
    // Releases the list and any binding, but not the geometry, whose reference passes to the
    // pushed result.
    release_args(argc, args, 1);
    push_value(ip, OSG_Geometrytyp, args[0].value);
}

ZQ_HANDLER(setvertexarray_builtin) { set_array(argc, args, ip, ArrayKind::vertices); }
ZQ_HANDLER(setnormalarray_builtin) { set_array(argc, args, ip, ArrayKind::normals); }
ZQ_HANDLER(setcolorarray_builtin) { set_array(argc, args, ip, ArrayKind::colours); }

// ---- operators ----------------------------------------------------------------------

ZQ_HANDLER(add_primitiveset_operator) {
    osg::Geometry* g = object_of<osg::Geometry>(args[0].value);
    osg::PrimitiveSet* s = object_of<osg::PrimitiveSet>(args[1].value);
    // A null on either side is skipped silently and the geometry is still returned.
    if (g && s) g->addPrimitiveSet(s);
    release_args(argc, args, 1);
    push_value(ip, OSG_Geometrytyp, args[0].value);
}

ZQ_HANDLER(add_drawable_operator) {
    osg::Geode* g = object_of<osg::Geode>(args[0].value);
    osg::Drawable* d = object_of<osg::Drawable>(args[1].value);
    if (g && d) g->addDrawable(d);
    release_args(argc, args, 1);
    push_value(ip, OSG_Geodetyp, args[0].value);
}

// ---- writing ------------------------------------------------------------------------

ZQ_HANDLER(writenode_builtin) {
    // Room for 80 characters and the terminator, the limit passed to string_to_buffer.
    char name[81];
    string_to_buffer(name, string_value(args[1].value), 80);
    // The string argument is done with once copied; only the node is still held.
    release_args(argc, args, 1);
    std::string path = name;
    if (!writable_osg_directory(path)) {
        // The node's reference is dropped before the error, as no value is pushed.
        release_args(1, args);
        report_error(ip, kNoDirectory, name);
        return;
    }
    osg::Node* n = object_of<osg::Node>(args[0].value);
    // osgDB picks the writer plug-in from the path's extension and writes with the registry's
    // global options.
    if (!n || !osgDB::writeNodeFile(*n, path, osgDB::Registry::instance()->getOptions())) {
        release_args(1, args);
        report_error(ip, kCannotWrite);
        return;
    }
    // The node's reference moves to the result, so writenode returns the node it was given.
    push_value(ip, OSG_Nodetyp, args[0].value);
}

// Every builtin here is defined with no extra data and TAG_NO_LIFT.
void def(const char* name, int result, int min_args, int max_args, const ParamTypes& params, BuiltinFn handler) {
    define_function(name, result, min_args, max_args, params, handler, nullptr, TAG_NO_LIFT);
}

}  // namespace

void register_osg_types() {
    osg_ref_hook = ref_object;
    osg_unref_hook = unref_object;
    osg::setNotifyHandler(new StderrNotifyHandler);
    // Size 8 holds one pointer.
    OSG_Nodetyp = register_type("OSG_Node", 8, nullptr, print_node, nullptr, nullptr, true);
    OSG_Geodetyp = register_type("OSG_Geode", 8, nullptr, print_geode, nullptr, nullptr, true);
    OSG_Grouptyp = register_type("OSG_Group", 8, nullptr, print_group, nullptr, nullptr, true);
    OSG_Geometrytyp = register_type("OSG_Geometry", 8, nullptr, print_geometry, nullptr, nullptr, true);
    OSG_Drawabletyp = register_type("OSG_Drawable", 8, nullptr, print_drawable, nullptr, nullptr, true);
    OSG_DrawArraystyp = register_type("OSG_DrawArrays", 8, nullptr, print_drawarrays, nullptr, nullptr, true);
    OSG_PrimitiveSettyp =
        register_type("OSG_PrimitiveSet", 8, nullptr, print_primitiveset, nullptr, nullptr, true);
    // Lets a group or geode stand where a node is expected, as writenode's first argument does.
    add_conversion(OSG_Nodetyp, OSG_Grouptyp, osg_node_convert, 0);
    add_conversion(OSG_Nodetyp, OSG_Geodetyp, osg_node_convert, 0);
    // Lets a geometry be the right operand of geode + drawable, and a drawarrays that of geometry
    // + primitive set.
    add_conversion(OSG_Drawabletyp, OSG_Geometrytyp, osg_drawable_convert, 0);
    add_conversion(OSG_PrimitiveSettyp, OSG_DrawArraystyp, osg_primitiveset_convert, 0);
}

void register_osg_functions() {
    // Reads OSG_Geometrytyp, so register_osg_types must run first.
    const int I = Inttyp, G = OSG_Geometrytyp, L = Listtyp;
    def("node", OSG_Nodetyp, 0, 0, nullptr, construct_builtin<osg::Node, &OSG_Nodetyp>);
    def("geode", OSG_Geodetyp, 0, 0, nullptr, construct_builtin<osg::Geode, &OSG_Geodetyp>);
    def("group", OSG_Grouptyp, 0, 0, nullptr, construct_builtin<osg::Group, &OSG_Grouptyp>);
    def("geometry", G, 0, 0, nullptr, construct_builtin<osg::Geometry, &OSG_Geometrytyp>);
    def("drawarrays", OSG_DrawArraystyp, 3, 3, {I, I, I}, drawarrays_builtin);
    def("setVertexArray", G, 2, 2, {G, L}, setvertexarray_builtin);
    def("setColorArray", G, 2, 3, {G, L, I}, setcolorarray_builtin);
    def("setNormalArray", G, 2, 3, {G, L, I}, setnormalarray_builtin);
    // Values 0 to 4 follow osg::Geometry::AttributeBinding from BIND_OFF to BIND_PER_VERTEX, the
    // same range set_array accepts.
    const int32_t bindings[] = {0, 1, 2, 3, 4};
    register_constant("BINDOFF", I, &bindings[0]);
    register_constant("BINDOVERALL", I, &bindings[1]);
    register_constant("BINDPERPRIMITIVESET", I, &bindings[2]);
    register_constant("BINDPERPRIMITIVE", I, &bindings[3]);
    register_constant("BINDPERVERTEX", I, &bindings[4]);
    // Returns the left operand, so the result can be used in a further expression.
    define_operator(false, "+", 60, G, {G, OSG_PrimitiveSettyp}, add_primitiveset_operator, nullptr, TAG_NO_LIFT);
    define_operator(false, "+", 60, OSG_Geodetyp, {OSG_Geodetyp, OSG_Drawabletyp}, add_drawable_operator, nullptr,
                    TAG_NO_LIFT);
    def("writenode", OSG_Nodetyp, 2, 2, {OSG_Nodetyp, Stringtyp}, writenode_builtin);
}
