// The scene-export module (see meshes/osg_scene.h): the OpenSceneGraph
// objects behind zq's OSG values, and writing them to files.
#include "meshes/osg_scene.h"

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

// OpenSceneGraph's notices go to stderr: stdout belongs to the script.
class StderrNotifyHandler : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity, const char* message) override { std::fputs(message, stderr); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OsgSceneCalls* zq_osg_scene_calls() {
    static const OsgSceneCalls* calls = [] {
        osg::setNotifyHandler(new StderrNotifyHandler);
        static const OsgSceneCalls table{make,      make_drawarrays,  ref,          unref,
                                         set_array, add_primitiveset, add_drawable, write_node};
        return &table;
    }();
    return calls;
}
