// The scene-export module (see meshes/osg_scene.h): the OpenSceneGraph
// objects behind zq's OSG values, and writing them to files.
#include "meshes/osg_scene.h"

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Node>
#include <osg/NodeVisitor>
#include <osg/Notify>
#include <osg/PrimitiveSet>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

osg::Referenced* referenced(void* object) { return static_cast<osg::Referenced*>(object); }

template <typename T>
T* object_of(void* object) {
    return dynamic_cast<T*>(referenced(object));
}

void* with_reference(osg::Referenced* object) {
    object->ref();
    return object;
}

void* make(int kind) {
    switch (kind) {
    case OsgSceneCalls::geode: return with_reference(new osg::Geode);
    case OsgSceneCalls::group: return with_reference(new osg::Group);
    case OsgSceneCalls::geometry: return with_reference(new osg::Geometry);
    default: return with_reference(new osg::Node);
    }
}

void* make_drawarrays(unsigned mode, int first, int count) {
    return with_reference(new osg::DrawArrays(static_cast<GLenum>(mode), first, count, 0));
}

void ref(void* object) { referenced(object)->ref(); }
void unref(void* object) { referenced(object)->unref(); }

bool set_array(void* object, int array, const float* v, size_t count, int binding) {
    osg::Geometry* g = object_of<osg::Geometry>(object);
    if (!g) return false;
    auto attribute_binding = static_cast<osg::Geometry::AttributeBinding>(binding);
    if (array == OsgSceneCalls::colours) {
        osg::ref_ptr<osg::Vec4Array> a = new osg::Vec4Array;
        g->setColorArray(a.get());
        g->setColorBinding(attribute_binding);
        for (size_t i = 0; i < count; ++i, v += 4) a->push_back(osg::Vec4(v[0], v[1], v[2], v[3]));
    } else {
        osg::ref_ptr<osg::Vec3Array> a = new osg::Vec3Array;
        if (array == OsgSceneCalls::vertices) {
            g->setVertexArray(a.get());
        } else {
            g->setNormalArray(a.get());
            g->setNormalBinding(attribute_binding);
        }
        for (size_t i = 0; i < count; ++i, v += 3) a->push_back(osg::Vec3(v[0], v[1], v[2]));
    }
    return true;
}

void add_primitiveset(void* geometry, void* set) {
    osg::Geometry* g = object_of<osg::Geometry>(geometry);
    osg::PrimitiveSet* s = object_of<osg::PrimitiveSet>(set);
    if (g && s) g->addPrimitiveSet(s);
}

void add_drawable(void* geode, void* drawable) {
    osg::Geode* g = object_of<osg::Geode>(geode);
    osg::Drawable* d = object_of<osg::Drawable>(drawable);
    if (g && d) g->addDrawable(d);
}

bool write_node(void* object, const char* path) {
    osg::Node* n = object_of<osg::Node>(object);
    return n && osgDB::writeNodeFile(*n, path, osgDB::Registry::instance()->getOptions());
}

// ---- what the writers cannot write ----------------------------------------------------
//
// The writers trust a primitive set's range: past the arrays the STL, DXF,
// POV and 3DS writers read unowned memory (and crash), the OBJ and .osgt
// ones write faces naming vertices that do not exist. And the AC3D writer
// cannot write a strip or fan of fewer than two vertices (it counts from
// the end less two, unsigned): for one of a single vertex it declares
// thousands of millions of surfaces it never writes, and for one that ends
// at the start of the arrays it writes triangles without end. So a scene
// is checked before anything of it is written.

// An array that primitive sets index vertex by vertex, and what it is called.
struct PerVertexArray {
    const osg::Array* array;  // null: none (for the vertex array: no vertex exists)
    std::string name;
};

std::vector<PerVertexArray> per_vertex_arrays(const osg::Geometry& g) {
    // Vertices, and texture coordinates left without a binding, are read per vertex.
    std::vector<PerVertexArray> arrays{{g.getVertexArray(), "vertex array"}};
    auto add = [&](const osg::Array* a, std::string name, bool unbound_is_per_vertex = false) {
        if (!a) return;
        osg::Array::Binding b = a->getBinding();
        if (b == osg::Array::BIND_PER_VERTEX || (unbound_is_per_vertex && b == osg::Array::BIND_UNDEFINED))
            arrays.push_back({a, std::move(name)});
    };
    add(g.getNormalArray(), "normal array");
    add(g.getColorArray(), "colour array");
    add(g.getSecondaryColorArray(), "secondary colour array");
    add(g.getFogCoordArray(), "fog coordinate array");
    for (unsigned i = 0; i < g.getNumTexCoordArrays(); ++i)
        add(g.getTexCoordArray(i), "texture coordinate array " + std::to_string(i), true);
    for (unsigned i = 0; i < g.getNumVertexAttribArrays(); ++i)
        add(g.getVertexAttribArray(i), "vertex attribute array " + std::to_string(i));
    return arrays;
}

// What the set reads outside elements 0 to size - 1; empty when nothing.
// A first or count below 0 is outside (as OpenGL refuses it); a count of 0
// reads nothing, whatever its first.
std::string read_outside(const osg::PrimitiveSet& set, uint64_t size) {
    if (const auto* d = dynamic_cast<const osg::DrawArrays*>(&set)) {
        // In 64 bits, first + count of two 32-bit values cannot overflow.
        const int64_t first = d->getFirst(), count = d->getCount();
        if (first >= 0 && count >= 0 && (count == 0 || static_cast<uint64_t>(first + count) <= size)) return {};
        return "first " + std::to_string(first) + ", count " + std::to_string(count);
    }
    // Indexed sets (and any other kind): every index they read.
    for (unsigned i = 0, n = set.getNumIndices(); i < n; ++i)
        if (set.index(i) >= size) return "index " + std::to_string(set.index(i));
    return {};
}

// The kind of a set the AC3D writer cannot write (a strip or fan of fewer
// than two vertices, whatever its first); empty when it can.
std::string ac3d_unwritable(const osg::PrimitiveSet& set) {
    if (set.getNumIndices() >= 2) return {};
    switch (set.getMode()) {
    case osg::PrimitiveSet::TRIANGLE_STRIP: return "triangle strip";
    case osg::PrimitiveSet::TRIANGLE_FAN: return "triangle fan";
    case osg::PrimitiveSet::QUAD_STRIP: return "quad strip";
    default: return {};
    }
}

// Finds the first geometry, in the order of the graph, one of whose sets
// reads outside an array it reads per vertex or, for the AC3D writer, is
// one that writer cannot write.
class SceneCheck : public osg::NodeVisitor {
public:
    explicit SceneCheck(bool ac3d) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), ac3d_(ac3d) {}

    void apply(osg::Geometry& g) override {
        ++geometries_;
        const std::vector<PerVertexArray> arrays = per_vertex_arrays(g);
        for (unsigned i = 0; i < g.getNumPrimitiveSets(); ++i) {
            const osg::PrimitiveSet* set = g.getPrimitiveSet(i);
            if (!set) continue;
            const std::string where =
                "geometry " + std::to_string(geometries_) + ", primitive set " + std::to_string(i + 1) + ": ";
            for (const PerVertexArray& a : arrays) {
                const uint64_t size = a.array ? a.array->getNumElements() : 0;
                const std::string range = read_outside(*set, size);
                if (range.empty()) continue;
                found(where + range + " outside the " + a.name + " of " + std::to_string(size));
                return;
            }
            const std::string kind = ac3d_ ? ac3d_unwritable(*set) : std::string();
            if (!kind.empty()) {
                found(where + kind + " of count " + std::to_string(set->getNumIndices()) +
                      ", which the AC3D writer cannot write");
                return;
            }
        }
    }

    std::string fault;  // empty while every set can be written

private:
    void found(std::string what) {
        fault = std::move(what);
        setTraversalMode(TRAVERSE_NONE);
    }

    bool ac3d_;
    unsigned geometries_ = 0;
};

bool check_scene(void* object, const char* path, char* why, size_t size) {
    osg::Node* n = object_of<osg::Node>(object);
    if (!n) return true;  // no node: write_node refuses it
    // The plug-in that writes is chosen by the extension, whatever its case.
    SceneCheck check(osgDB::getLowerCaseFileExtension(path) == "ac");
    n->accept(check);
    if (check.fault.empty()) return true;
    std::snprintf(why, size, "(%s)", check.fault.c_str());
    return false;
}

// OpenSceneGraph's notices go to stderr: stdout belongs to the script.
class StderrNotifyHandler : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity, const char* message) override { std::fputs(message, stderr); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OsgSceneCalls* zq_osg_scene_calls() {
    static const OsgSceneCalls* calls = [] {
        osg::setNotifyHandler(new StderrNotifyHandler);
        static const OsgSceneCalls table{make,         make_drawarrays, ref,        unref,       set_array,
                                         add_primitiveset, add_drawable, write_node, check_scene};
        return &table;
    }();
    return calls;
}
