// The OpenSceneGraph side of scene export, built as a module of its own
// (zqosg.so, from meshes/osg_scene.cpp) that zq opens at the first scene
// object a script makes: OpenSceneGraph is large, and loading and binding
// it at every start of zq cost more than the rest of start-up together.
//
// The module uses nothing of zq: zq hands it plain numbers and gets back
// objects as osg::Referenced pointers (as void*), each made with one
// reference of its own.
#pragma once
#include <cstddef>

struct OsgSceneCalls {
    enum Kind { node, geode, group, geometry };
    enum Array { vertices, normals, colours };
    void* (*make)(int kind);
    void* (*make_drawarrays)(unsigned mode, int first, int count);
    void (*ref)(void* object);
    void (*unref)(void* object);
    // Gives the geometry a new array of `count` vectors (3 floats each, 4
    // for colours) bound by `binding` (normals and colours); false when
    // `object` is no geometry.
    bool (*set_array)(void* object, int array, const float* values, size_t count, int binding);
    // Adds the primitive set to the geometry, the drawable to the geode;
    // nothing when either object is of another class.
    void (*add_primitiveset)(void* geometry, void* set);
    void (*add_drawable)(void* geode, void* drawable);
    // False when `object` is no node or the file could not be written.
    bool (*write_node)(void* object, const char* path);
    // True when every primitive set of every geometry under the node reads
    // only elements that exist in the vertex array and in every other array
    // bound per vertex, and, when the file at `path` goes to the AC3D writer,
    // is none that writer cannot write (a strip or fan of fewer than two
    // vertices). Else false, with `why` (of `size` bytes) naming the first
    // geometry and primitive set at fault, and the array or the set's kind.
    bool (*check_scene)(void* object, const char* path, char* why, size_t size);
};

// The module's one entry point.
extern "C" const OsgSceneCalls* zq_osg_scene_calls();
constexpr const char* kOsgSceneEntry = "zq_osg_scene_calls";
