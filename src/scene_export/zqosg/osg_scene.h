// The OpenSceneGraph side of scene export, built as a module of its own
// (zqosg.so, from scene_export/zqosg/osg_scene.cpp) that zq opens at the first scene
// object a script makes: OpenSceneGraph is large, and loading and binding
// it at every start of zq cost more than the rest of start-up together.
//
// The module uses nothing of zq: zq hands it plain numbers and gets back
// objects as osg::Referenced pointers (as void*), each made with one
// reference of its own.
#pragma once
#include <cstddef>
#include <string>

struct OsgSceneCalls {
    enum Kind { node, geode, group, geometry };
    enum Array { vertices, normals, colours };
    // The primitive sets a format does not hold, left out of its file
    // (prepare_scene), for the caller's notices once the file is written.
    struct LeftOut {
        unsigned patches = 0;
        unsigned lines = 0;   // lines, line strips and loops, with adjacency too
        unsigned points = 0;
    };
    void* (*make)(int kind);
    void* (*make_drawarrays)(unsigned mode, int first, int count);
    void (*ref)(void* object);
    void (*unref)(void* object);
    // Gives the geometry a new array of `count` vectors (3 floats each, 4
    // for colours) bound by `binding` (normals and colours); false when
    // `object` is no geometry.
    bool (*set_array)(void* object, int array, const float* values, size_t count, int binding);
    // Adds the primitive set to the geometry, the drawable to the geode;
    // nothing when either object is of another class. A geode expands a
    // geometry's arrays bound per primitive as it takes it: such a
    // geometry is first put in the form below, itself, as for
    // OpenSceneGraph's own formats. When one of its primitive sets reads
    // what does not exist, the drawable is not added and add_drawable is
    // false, with `why` (of `size` bytes) naming the geometry (by the place
    // it would have in the geode) and the array.
    void (*add_primitiveset)(void* geometry, void* set);
    bool (*add_drawable)(void* geode, void* drawable, char* why, size_t size);
    // False when `object` is no node or the file could not be written,
    // with `why` saying why: the name has no extension, no plug-in writes
    // the extension's files or none writes scenes, or the plug-in's own
    // reason (its message, else its last warning, or the text of what it
    // threw), whole, on one line (its line breaks and other control
    // characters blanks); empty when a plug-in fails without one. One
    // thread at a time in the process loads or runs a plug-in (no plug-in
    // is known to be safe from several at once). The plug-in is the
    // extension's alone, whatever other plug-ins earlier writes loaded.
    // What the plug-in says in `why` names `shown_as` where it names
    // `path` (a hidden temporary, or a FIFO); nothing it says is printed.
    bool (*write_node)(void* object, const char* path, const char* shown_as, std::string* why);
    // The scene under the node as the writer of the file at `path` (chosen
    // by its extension) is to get it, as a new object with a reference of
    // its own: a copy in which every geometry's primitive sets end at their
    // last whole primitive, sets that draw nothing (a set of a mode that
    // OpenGL does not draw among them) are left out (before their range
    // is looked at; a negative count is refused in a set of any mode),
    // and arrays bound per primitive are per vertex; for
    // every format but OpenSceneGraph's own, arrays bound overall or per
    // primitive set are per vertex too, arrays bound off are left out, and
    // so are geometries that draw nothing. An AC3D file's sets of points
    // are left out (once they have counted for the arrays) and its
    // geometries get a default material where they have none; a DXF file's
    // sets of points and lines that start past the first vertex are
    // indexed (its writer reads them from the start). Outside
    // OpenSceneGraph's own formats, sets of patches are left out, and so
    // are the sets of lines and points of a .stl or .3ds file, which holds
    // only triangles (their numbers in `left_out`), and each geometry
    // holds only the vertices it draws, each array of their elements, so
    // that its arrays are all as long as its vertex array. Null when a
    // primitive set reads an element that does not exist (in the vertex
    // array or an array bound per vertex), or an array bound otherwise
    // lacks an element that is read, with `why` naming the first geometry
    // at fault (counted from 1 in the order of the graph) and the array;
    // null with `why` empty when `object` is no node. Null too, with `why`
    // saying so, when the name alone shows that no file can be written (no
    // extension, one that no plug-in writes scenes of), which is asked
    // before anything else, so that the name's reason is given whatever
    // the scene and whatever would become of a write (a full disk); and
    // for a file whose readers refuse one of none of the kinds of
    // primitive the scene draws (a .3ds or .stl file of no triangle). A
    // node alone (no group) goes to .osgjs as an empty group: that writer
    // writes nothing of a plain node. `why` is whole, on one line;
    // *thrown is true when it is the text of what the plug-in threw as it
    // was asked what it writes.
    //
    // The copy shares the scene's arrays, primitive sets and state sets
    // (and a state set keeps a list of the drawables that hold it): it is
    // made, looked at, mended and released with the plug-in lock held, as
    // a write is, so that no thread's copy or writer touches what another
    // thread's shares while it does.
    void* (*prepare_scene)(void* object, const char* path, LeftOut* left_out, std::string* why, bool* thrown);
    // Releases the reference of a scene from prepare_scene.
    void (*release_prepared)(void* prepared);
    // Mends, in place, the file at `path` that a writer (chosen by the
    // file's extension) wrote of `prepared`, a scene from prepare_scene,
    // where the writer leaves it wanting: the AC3D writer's line strips and
    // loops, written as polygons, get the types of open and closed lines;
    // the DXF writer's empty file for a scene that draws nothing gets the
    // sections of a DXF file. False when the file cannot be read or
    // written, or is not what the writer writes of the scene (`why`, of
    // `size` bytes, then says so).
    bool (*finish_file)(void* prepared, const char* path, char* why, size_t size);
};

// The module's one entry point.
extern "C" const OsgSceneCalls* zq_osg_scene_calls();
constexpr const char* kOsgSceneEntry = "zq_osg_scene_calls";
