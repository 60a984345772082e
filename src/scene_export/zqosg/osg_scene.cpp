// The scene-export module (see scene_export/zqosg/osg_scene.h): the OpenSceneGraph
// objects behind zq's OSG values, and writing them to files.
#include "scene_export/zqosg/osg_scene.h"

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Material>
#include <osg/Node>
#include <osg/NodeVisitor>
#include <osg/Notify>
#include <osg/PrimitiveSet>
#include <osg/StateSet>
#include <osgDB/DynamicLibrary>
#include <osgDB/FileNameUtils>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/output_files.h"
#include "scene_export/export_pipes.h"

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

// ---- writing, and why a write failed ----------------------------------------------------

// What the plug-ins say while this thread writes a file: every mention of
// the path they were given (a hidden temporary, or a FIFO) names the
// user's file instead, and the last warning is kept as the reason of a
// failed write that gives none.
struct WriteNotices {
    bool on = false;
    std::string path, shown_as, last_warning;
};
thread_local WriteNotices write_notices;

std::string shown(std::string text) {
    const WriteNotices& w = write_notices;
    if (!w.on || w.path.empty()) return text;
    for (size_t at = text.find(w.path); at != std::string::npos; at = text.find(w.path, at + w.shown_as.size()))
        text.replace(at, w.path.size(), w.shown_as);
    return text;
}

// A plug-in's reason as zq gives it, in its error and on one stderr line:
// whole, each line break or other control character a blank (a terminal
// acts on none of them), and no blank at the end.
std::string one_line(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// OpenSceneGraph's notices are the plug-ins' chatter as they load and
// write (the address of a reader, the size of a header, a node class they
// write as its base, a kind of primitive a format does not hold): none
// reaches the user. A write keeps its last warning (or worse), for
// write_node to give as the reason of a failed write that gives none;
// nothing is ever printed from here, so what a plug-in says can never show
// beside zq's own reason, whether the plug-in reports success or failure.
class PluginNotifyHandler : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity severity, const char* message) override {
        WriteNotices& w = write_notices;
        if (!w.on || severity > osg::WARN) return;
        std::string line = shown(message);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (!line.empty()) w.last_warning = line;
    }
};

// Whether this thread is running plug-in code: loading a plug-in or
// writing a file with one.
thread_local int in_plugins = 0;

struct InPlugins {
    InPlugins() { ++in_plugins; }
    ~InPlugins() { --in_plugins; }
    InPlugins(const InPlugins&) = delete;
    InPlugins& operator=(const InPlugins&) = delete;
};

// A few plug-ins (and the libraries under them) write on std::cout and
// std::cerr rather than through the notify handler. Those streams are
// given this buffer: what a thread writes while it loads a plug-in or runs
// a plug-in's write goes nowhere; what any other thread writes goes on to
// the stream's own buffer as before. It keeps no characters of its own (every write comes
// to xsputn or overflow on the writing thread), so threads never share a
// partial line and the check of the thread is made for every write.
//
// The descriptors 1 and 2 themselves are not turned away during a write:
// they are the whole process's. zq's other threads print on them at any
// time (errors, results, reasons), and the helpers and commands they
// start meanwhile would inherit the redirection for their whole lives, so
// a redirection would lose their lines, or hold every other thread's
// output (and the start of every helper) for as long as a write takes.
class PluginStreamFilter : public std::streambuf {
public:
    explicit PluginStreamFilter(std::streambuf* to) : to_(to) {}

protected:
    int_type overflow(int_type c) override {
        if (in_plugins || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return to_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char* p, std::streamsize n) override {
        return in_plugins ? n : to_->sputn(p, n);
    }
    int sync() override { return in_plugins ? 0 : to_->pubsync(); }

private:
    std::streambuf* to_;
};

void filter_plugin_streams() {
    for (std::ostream* s : {&std::cout, &std::cerr, &std::clog}) s->rdbuf(new PluginStreamFilter(s->rdbuf()));
}

// ---- the plug-in of an extension ------------------------------------------------------------
//
// OpenSceneGraph hands a file to every plug-in loaded that takes its
// extension, and loads the plug-in named after the extension only when
// none does: what wrote a name would then depend on what was written
// before (the STL plug-in, once loaded, takes .sta files and refuses them;
// .asc files are written only once the .3dc plug-in is loaded). So the
// plug-in of an extension is chosen by the extension alone: the library
// OpenSceneGraph names for it (after its own aliases), or, for the
// extensions a library of another name declares, that library, loaded
// here; and only that library's readers-writers are asked.

// Extensions whose plug-in's library is named after another extension.
struct LibraryOf {
    const char* ext;
    const char* library_ext;
};
constexpr LibraryOf kLibraryOf[] = {
    {"asc", "3dc"},   // the 3DC point-cloud plug-in
    {"osg2", "osg"},  // OpenSceneGraph's native formats
    {"osgz", "gz"},   // .osg compressed
    {"ivez", "gz"},   // .ive compressed
};

// No plug-in is known to be safe to run from several threads at once: the
// Inventor plug-in's first write sets up its library's globals unguarded,
// and three threads' first .iv writes at once corrupt the heap. So one
// thread at a time in the whole process loads a plug-in, reads the list
// of readers-writers it adds to, or writes a file with one; another waits.
std::mutex plugin_use;

// The plug-in's readers-writers that take the extension, in the order
// OpenSceneGraph registered them; `refusal` says why none writes scenes
// (no extension, no plug-in of it, or one that writes no scenes).
struct ExtensionPlugin {
    std::vector<osgDB::ReaderWriter*> writers;
    std::string refusal;
};

// The caller holds plugin_use.
ExtensionPlugin plugin_of(const std::string& ext) {
    ExtensionPlugin p;
    if (ext.empty()) {
        p.refusal = "the name has no extension, which chooses the format";
        return p;
    }
    std::string library_ext = ext;
    for (const LibraryOf& l : kLibraryOf)
        if (ext == l.ext) library_ext = l.library_ext;
    const InPlugins quiet;
    osgDB::Registry* registry = osgDB::Registry::instance();
    const std::string library = registry->createLibraryNameForExtension(library_ext);
    registry->loadLibrary(library);
    osgDB::DynamicLibrary* loaded = registry->getLibrary(library);
    link_map* plugin_map = nullptr;
    if (loaded && dlinfo(loaded->getHandle(), RTLD_DI_LINKMAP, &plugin_map) != 0) plugin_map = nullptr;
    bool any = false;
    if (plugin_map)
        for (osgDB::ReaderWriter* rw : registry->getReaderWriterList()) {
            if (!rw->acceptsExtension(ext)) continue;
            // A reader-writer belongs to the library that holds its class.
            Dl_info info;
            link_map* map = nullptr;
            if (!dladdr1(&typeid(*rw), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || map != plugin_map)
                continue;
            any = true;
            if (rw->supportedFeatures() & osgDB::ReaderWriter::FEATURE_WRITE_NODE) p.writers.push_back(rw);
        }
    if (!any)
        p.refusal = "no plug-in writes ." + ext + " files";
    else if (p.writers.empty())
        p.refusal = "the ." + ext + " plug-in writes no scenes";
    return p;
}

// The same for the extension of a file's name; the caller holds plugin_use.
ExtensionPlugin plugin_of_file(const char* path) { return plugin_of(osgDB::getLowerCaseFileExtension(path)); }

// Why the plug-in of the file's extension wrote no file, in words a user
// can act on: the plug-in's own reason (its message, else its last
// warning), naming the user's file; empty when the plug-in gives none.
std::string write_failure(const osgDB::ReaderWriter::WriteResult& r, const std::string& ext) {
    if (r.status() == osgDB::ReaderWriter::WriteResult::NOT_IMPLEMENTED)
        return "the ." + ext + " plug-in writes no scenes";
    if (!r.message().empty()) return one_line(shown(r.message()));
    if (!write_notices.last_warning.empty()) return one_line(write_notices.last_warning);
    // A plug-in that takes the extension for other work (the network one
    // takes files of every extension, for addresses) declines the file.
    if (r.status() == osgDB::ReaderWriter::WriteResult::FILE_NOT_HANDLED)
        return "no plug-in writes ." + ext + " files";
    // No reason of its own: the caller judges the write by the file it left.
    return {};
}

// Runs plug-in code (a look-up, which asks the plug-ins what they do, or
// a write): false when it throws, with the exception's text, naming the
// user's file, in `thrown`; zq goes on.
template <typename F>
bool plugin_call(const std::string& ext, std::string& thrown, F&& f) {
    try {
        f();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being cancelled: not the plug-in's failure
    } catch (const std::exception& e) {
        thrown = one_line(shown(e.what()));
    } catch (...) {
    }
    if (thrown.empty()) thrown = "the ." + ext + " plug-in failed with an exception that gives no reason";
    return false;
}

bool write_node(void* object, const char* path, const char* shown_as, std::string* why) {
    why->clear();
    osg::Node* n = object_of<osg::Node>(object);
    if (!n) return false;
    const std::string ext = osgDB::getLowerCaseFileExtension(path);
    const std::lock_guard<std::mutex> one_at_a_time(plugin_use);
    ExtensionPlugin plugin;
    std::string thrown;
    if (!plugin_call(ext, thrown, [&] { plugin = plugin_of(ext); })) {
        *why = thrown;
        return false;
    }
    if (plugin.writers.empty()) {
        *why = plugin.refusal;
        return false;
    }
    // The notices are this write's until it returns, or throws.
    struct Notices {
        Notices(const char* path, const char* shown_as) { write_notices = {true, path, shown_as, {}}; }
        ~Notices() { write_notices = {}; }
    } notices(path, shown_as);
    const InPlugins quiet;
    // As OpenSceneGraph does with the readers-writers it asks: the first
    // that does not decline the file decides.
    osgDB::ReaderWriter::WriteResult r(osgDB::ReaderWriter::WriteResult::FILE_NOT_HANDLED);
    const bool returned = plugin_call(ext, thrown, [&] {
        for (osgDB::ReaderWriter* rw : plugin.writers) {
            r = rw->writeNode(*n, path, osgDB::Registry::instance()->getOptions());
            if (r.status() != osgDB::ReaderWriter::WriteResult::FILE_NOT_HANDLED) break;
        }
    });
    if (!returned) {
        *why = thrown;
        return false;
    }
    if (!r.success()) *why = write_failure(r, ext);
    return r.success();
}

// ---- geometries the writers and the library can take --------------------------------
//
// Neither the writers nor OpenSceneGraph itself check a primitive set
// against the arrays it indexes. Past the vertex array the STL, DXF, POV
// and 3DS writers read unowned memory (and crash) and the OBJ and .osgt
// ones name vertices that do not exist; a geode that takes a geometry with
// an array bound per primitive expands it per vertex, reading every vertex
// of every set and one element per primitive, wherever they are. Sets that
// draw nothing trip the writers too: the POV writer never ends on an empty
// set far past the vertices, the AC3D one on a strip or fan of fewer than
// two, and an incomplete primitive at the end of a set is written with the
// vertices after the set. And the POV writer writes an array bound
// overall or per primitive set as if it were bound per vertex, naming
// normals it never writes, and it and the OBJ writer take an array bound
// off as bound overall.
//
// So one function checks a geometry and puts what it draws in a form all
// of them take: prepare_geometry, for the geode that takes the geometry and
// for the copy of the scene that a writer gets.

// The binding of one element per primitive (zq's BINDPERPRIMITIVE), which
// the library keeps only until it expands the array per vertex.
constexpr auto kBindPerPrimitive = static_cast<osg::Array::Binding>(3);

// What a primitive of the mode takes, by OpenGL's rules: a set draws whole
// multiples of `step` vertices, and nothing with fewer than `least`.
struct Shape {
    int64_t step, least;
};

Shape shape_of(GLenum mode) {
    switch (mode) {
    case osg::PrimitiveSet::LINES: return {2, 2};
    case osg::PrimitiveSet::LINE_LOOP:
    case osg::PrimitiveSet::LINE_STRIP: return {1, 2};
    case osg::PrimitiveSet::TRIANGLES: return {3, 3};
    case osg::PrimitiveSet::TRIANGLE_STRIP:
    case osg::PrimitiveSet::TRIANGLE_FAN:
    case osg::PrimitiveSet::POLYGON: return {1, 3};
    case osg::PrimitiveSet::QUADS: return {4, 4};
    case osg::PrimitiveSet::QUAD_STRIP: return {2, 4};
    case osg::PrimitiveSet::LINES_ADJACENCY: return {4, 4};
    case osg::PrimitiveSet::LINE_STRIP_ADJACENCY: return {1, 4};
    case osg::PrimitiveSet::TRIANGLES_ADJACENCY: return {6, 6};
    case osg::PrimitiveSet::TRIANGLE_STRIP_ADJACENCY: return {2, 6};
    // Points, and patches (of a size no set holds): every vertex counts.
    default: return {1, 1};
    }
}

// Whether the mode is one OpenGL draws, points to patches. It refuses a
// set of any other, and no writer writes one as a set: the OBJ, STL and
// AC3D writers pass over it, and the .osg writer gives it a mode name
// that its reader takes for the mode of the set before.
bool drawn_mode(GLenum mode) { return mode <= osg::PrimitiveSet::PATCHES; }

// The vertices of the set that draw: its count less an incomplete
// primitive at the end; 0 when it draws nothing.
int64_t drawn_vertices(const osg::PrimitiveSet& set) {
    const Shape s = shape_of(set.getMode());
    int64_t count = set.getNumIndices();
    if (const auto* d = dynamic_cast<const osg::DrawArrays*>(&set)) count = d->getCount();
    return count < s.least ? 0 : count - count % s.step;
}

bool negative_count(const osg::PrimitiveSet& set) {
    const auto* d = dynamic_cast<const osg::DrawArrays*>(&set);
    return d && d->getCount() < 0;
}

// The primitives of `drawn` vertices that an array bound per primitive has
// an element each for, as the library counts them when it expands the
// array: a point, line, triangle or quad each; a whole strip, loop, fan or
// polygon (or a set of any other mode) one.
int64_t primitives(GLenum mode, int64_t drawn) {
    switch (mode) {
    case osg::PrimitiveSet::POINTS:
    case osg::PrimitiveSet::LINES:
    case osg::PrimitiveSet::TRIANGLES:
    case osg::PrimitiveSet::QUADS: return drawn / shape_of(mode).step;
    default: return drawn > 0 ? 1 : 0;
    }
}

// What the set reads outside elements 0 to size - 1; empty when nothing.
// A first or count below 0 is outside (as OpenGL refuses it). Asked only
// of sets that draw: one that draws nothing reads nothing.
std::string read_outside(const osg::PrimitiveSet& set, uint64_t size) {
    if (const auto* d = dynamic_cast<const osg::DrawArrays*>(&set)) {
        // In 64 bits, first + count of two 32-bit values cannot overflow.
        const int64_t first = d->getFirst(), count = d->getCount();
        if (first >= 0 && count >= 0 && static_cast<uint64_t>(first + count) <= size) return {};
        return "first " + std::to_string(first) + ", count " + std::to_string(count);
    }
    // Indexed sets (and any other kind): every index they read.
    for (unsigned i = 0, n = set.getNumIndices(); i < n; ++i)
        if (set.index(i) >= size) return "index " + std::to_string(set.index(i));
    return {};
}

// An array of the geometry besides its vertices, how it is bound, its name
// and how another takes its place.
struct Attribute {
    osg::ref_ptr<osg::Array> array;
    osg::Array::Binding binding;
    std::string name;
    std::function<void(osg::Geometry&, osg::Array*)> replace;
};

std::vector<Attribute> attributes_of(osg::Geometry& g) {
    std::vector<Attribute> list;
    auto add = [&](osg::Array* a, std::string name, std::function<void(osg::Geometry&, osg::Array*)> replace,
                   bool unbound_is_per_vertex = false) {
        if (!a) return;
        osg::Array::Binding b = a->getBinding();
        // Texture coordinates left without a binding are read per vertex.
        if (unbound_is_per_vertex && b == osg::Array::BIND_UNDEFINED) b = osg::Array::BIND_PER_VERTEX;
        list.push_back({a, b, std::move(name), std::move(replace)});
    };
    add(g.getNormalArray(), "normal array", [](osg::Geometry& to, osg::Array* a) { to.setNormalArray(a); });
    add(g.getColorArray(), "colour array", [](osg::Geometry& to, osg::Array* a) { to.setColorArray(a); });
    add(g.getSecondaryColorArray(), "secondary colour array",
        [](osg::Geometry& to, osg::Array* a) { to.setSecondaryColorArray(a); });
    add(g.getFogCoordArray(), "fog coordinate array",
        [](osg::Geometry& to, osg::Array* a) { to.setFogCoordArray(a); });
    for (unsigned i = 0; i < g.getNumTexCoordArrays(); ++i)
        add(g.getTexCoordArray(i), "texture coordinate array " + std::to_string(i),
            [i](osg::Geometry& to, osg::Array* a) { to.setTexCoordArray(i, a); }, true);
    for (unsigned i = 0; i < g.getNumVertexAttribArrays(); ++i)
        add(g.getVertexAttribArray(i), "vertex attribute array " + std::to_string(i),
            [i](osg::Geometry& to, osg::Array* a) { to.setVertexAttribArray(i, a); });
    return list;
}

// A new array of the kind of `from`, of its elements at `indices` in turn.
osg::ref_ptr<osg::Array> picked(const osg::Array& from, const std::vector<unsigned>& indices,
                                osg::Array::Binding binding) {
    osg::ref_ptr<osg::Array> to = dynamic_cast<osg::Array*>(from.cloneType());
    to->resizeArray(static_cast<unsigned>(indices.size()));
    for (unsigned j = 0; j < indices.size(); ++j)
        std::memcpy(const_cast<GLvoid*>(to->getDataPointer(j)), from.getDataPointer(indices[j]),
                    from.getElementSize());
    to->setBinding(binding);
    to->setNormalize(from.getNormalize());
    return to;
}

// Checks every element the geometry's primitive sets read, in the vertex
// array and in every array bound per vertex, and the element counts of
// the arrays bound otherwise: one overall, one per primitive set that
// draws (by its place among all the sets), one per primitive. When all
// exist, puts the geometry in the form every writer and the library take:
// a set ends at its last whole primitive, sets that draw nothing go, and
// arrays bound per primitive are expanded per vertex; with `per_vertex`,
// arrays bound overall or per primitive set are too, and arrays bound off
// go. Only the geometry's own lists change: an array or set it holds is
// replaced, never changed, so a shallow copy leaves the original as it
// was. Returns what is read that does not exist (the geometry then stays
// as it was), or nothing.
std::string prepare_geometry(osg::Geometry& g, bool per_vertex) {
    const std::vector<Attribute> attributes = attributes_of(g);
    std::vector<std::pair<const osg::Array*, std::string>> read_per_vertex{{g.getVertexArray(), "vertex array"}};
    for (const Attribute& a : attributes)
        if (a.binding == osg::Array::BIND_PER_VERTEX) read_per_vertex.emplace_back(a.array.get(), a.name);

    // The sets that draw, by their places, and their primitives.
    const osg::Geometry::PrimitiveSetList& sets = g.getPrimitiveSetList();
    osg::Geometry::PrimitiveSetList kept;
    std::vector<unsigned> places;
    std::vector<int64_t> kept_primitives;
    int64_t all_primitives = 0;
    for (unsigned i = 0; i < sets.size(); ++i) {
        const osg::PrimitiveSet* set = sets[i].get();
        if (!set) continue;
        // A set that draws nothing reads nothing, wherever it starts: it
        // goes before its range is looked at, as does a set of a mode
        // OpenGL does not draw. A count below 0 is refused with the range
        // in a set of any mode, as OpenGL refuses it.
        const bool negative = negative_count(*set);
        if (!drawn_mode(set->getMode()) && !negative) continue;
        const int64_t drawn = drawn_vertices(*set);
        if (drawn == 0 && !negative) continue;
        for (const auto& [array, name] : read_per_vertex) {
            const uint64_t size = array ? array->getNumElements() : 0;
            const std::string range = read_outside(*set, size);
            if (!range.empty())
                return "primitive set " + std::to_string(i + 1) + ": " + range + " outside the " + name + " of " +
                       std::to_string(size);
        }
        // New sets, since the expansion renumbers the sets it expands (and
        // a set may be shared).
        if (const auto* d = dynamic_cast<const osg::DrawArrays*>(set))
            kept.push_back(new osg::DrawArrays(d->getMode(), d->getFirst(), static_cast<GLsizei>(drawn),
                                               d->getNumInstances()));
        else  // zq makes only DrawArrays: a set of another kind stays whole
            kept.push_back(static_cast<osg::PrimitiveSet*>(set->clone(osg::CopyOp::DEEP_COPY_ALL)));
        places.push_back(i);
        kept_primitives.push_back(primitives(set->getMode(), drawn));
        all_primitives += kept_primitives.back();
    }
    for (const Attribute& a : attributes) {
        const unsigned size = a.array->getNumElements();
        const std::string of = a.name + " of " + std::to_string(size);
        if (a.binding == osg::Array::BIND_OVERALL && size == 0) return "empty " + a.name + " bound overall";
        if (a.binding == osg::Array::BIND_PER_PRIMITIVE_SET)
            for (unsigned place : places)
                if (place >= size)
                    return "primitive set " + std::to_string(place + 1) + ": no element in the " + of +
                           " bound per primitive set";
        if (a.binding == kBindPerPrimitive && static_cast<uint64_t>(all_primitives) > size)
            return of + " bound per primitive, for " + std::to_string(all_primitives) + " primitives";
    }

    // Everything read exists: the geometry takes its new form.
    const bool dropped = kept.size() != sets.size();
    bool expand = false;
    for (const Attribute& a : attributes) {
        const bool overall = a.binding == osg::Array::BIND_OVERALL;
        const bool per_set = a.binding == osg::Array::BIND_PER_PRIMITIVE_SET;
        if (a.binding == kBindPerPrimitive) {
            expand = true;
        } else if (per_vertex && a.binding == osg::Array::BIND_OFF) {
            a.replace(g, nullptr);  // not read; the OBJ and POV writers would take it as bound overall
        } else if (per_vertex && (overall || per_set)) {
            // Bound per primitive, element by element, for the library to expand.
            std::vector<unsigned> elements;
            for (size_t k = 0; k < places.size(); ++k)
                elements.insert(elements.end(), kept_primitives[k], overall ? 0 : places[k]);
            a.replace(g, picked(*a.array, elements, kBindPerPrimitive).get());
            expand = true;
        } else if (per_set && dropped) {
            a.replace(g, picked(*a.array, places, osg::Array::BIND_PER_PRIMITIVE_SET).get());
        }
    }
    g.setPrimitiveSetList(kept);
    if (expand) {
        g.checkForDeprecatedData();
        g.fixDeprecatedData();
    }
    return {};
}

// Leaves the sets of the mode out of a geometry prepared per vertex (every
// array is per vertex by then, so the sets left keep their elements, and
// the sets left out have counted for the arrays as they draw); the number
// left out.
unsigned leave_out(osg::Geometry& g, GLenum mode) {
    osg::Geometry::PrimitiveSetList without;
    for (const osg::ref_ptr<osg::PrimitiveSet>& set : g.getPrimitiveSetList())
        if (set->getMode() != mode) without.push_back(set);
    const unsigned left_out = static_cast<unsigned>(g.getNumPrimitiveSets() - without.size());
    if (left_out) g.setPrimitiveSetList(without);
    return left_out;
}

// Puts a geometry prepared per vertex in the form of only the vertices its
// sets draw, in their order, each array of their own elements: the .osgjs
// writer refuses arrays of lengths other than the vertex array's, and the
// .3dc one a normal array shorter than it, though every vertex drawn has
// its elements. The sets name the same vertices anew (a range stays a
// range: every vertex of it is drawn, and the order is kept).
void only_drawn_vertices(osg::Geometry& g) {
    const osg::Array* vertices = g.getVertexArray();
    if (!vertices) return;
    const unsigned n = vertices->getNumElements();
    std::vector<char> drawn(n, 0);
    for (const osg::ref_ptr<osg::PrimitiveSet>& set : g.getPrimitiveSetList()) {
        if (const auto* d = dynamic_cast<const osg::DrawArrays*>(set.get()))
            for (GLsizei k = 0; k < d->getCount(); ++k) drawn[static_cast<unsigned>(d->getFirst() + k)] = 1;
        else
            for (unsigned i = 0; i < set->getNumIndices(); ++i) drawn[set->index(i)] = 1;
    }
    std::vector<unsigned> kept, to(n, 0);
    for (unsigned k = 0; k < n; ++k)
        if (drawn[k]) {
            to[k] = static_cast<unsigned>(kept.size());
            kept.push_back(k);
        }
    const std::vector<Attribute> attributes = attributes_of(g);
    bool same = kept.size() == n;
    for (const Attribute& a : attributes) same = same && a.array->getNumElements() == n;
    if (same) return;
    g.setVertexArray(picked(*vertices, kept, vertices->getBinding()).get());
    for (const Attribute& a : attributes)
        if (a.binding == osg::Array::BIND_PER_VERTEX) a.replace(g, picked(*a.array, kept, a.array->getBinding()).get());
    osg::Geometry::PrimitiveSetList sets;
    for (const osg::ref_ptr<osg::PrimitiveSet>& set : g.getPrimitiveSetList()) {
        if (const auto* d = dynamic_cast<const osg::DrawArrays*>(set.get())) {
            const auto first = static_cast<GLint>(to[static_cast<unsigned>(d->getFirst())]);
            sets.push_back(new osg::DrawArrays(d->getMode(), first, d->getCount(), d->getNumInstances()));
        } else {
            osg::ref_ptr<osg::DrawElementsUInt> e = new osg::DrawElementsUInt(set->getMode());
            for (unsigned i = 0; i < set->getNumIndices(); ++i) e->push_back(to[set->index(i)]);
            sets.push_back(e.get());
        }
    }
    g.setPrimitiveSetList(sets);
}

// The triangles OpenGL draws of a set of quads, a quad strip, a polygon,
// a triangle strip, triangles with adjacency or a triangle strip with
// adjacency, as a set of indexed triangles of the same vertices: a
// polygon, and each quad, as a fan from its first vertex; a quad strip as
// the triangle strip of its vertices, and a triangle strip with adjacency
// as that of its even ones (the odd ones are only its neighbours), each
// second triangle of a strip turned as OpenGL turns it, so that every
// triangle faces the way OpenGL draws it; of triangles with adjacency,
// vertices 0, 2 and 4 of each six. Null for a set of any other mode. The
// set holds whole primitives only, as prepare_geometry leaves it.
osg::ref_ptr<osg::DrawElementsUInt> drawn_triangles(const osg::PrimitiveSet& set) {
    const GLenum mode = set.getMode();
    const unsigned n = set.getNumIndices();
    osg::ref_ptr<osg::DrawElementsUInt> t = new osg::DrawElementsUInt(osg::PrimitiveSet::TRIANGLES);
    auto triangle = [&](unsigned a, unsigned b, unsigned c) {
        t->push_back(set.index(a));
        t->push_back(set.index(b));
        t->push_back(set.index(c));
    };
    // The strip of every `step`-th vertex: triangle k of corners k, k + 1
    // and k + 2 of them, the first two swapped for odd k.
    auto strip = [&](unsigned step) {
        for (unsigned k = 0; (k + 2) * step < n; ++k) {
            if (k % 2 == 0)
                triangle(k * step, (k + 1) * step, (k + 2) * step);
            else
                triangle((k + 1) * step, k * step, (k + 2) * step);
        }
    };
    switch (mode) {
    case osg::PrimitiveSet::QUADS:
        for (unsigned k = 0; k + 4 <= n; k += 4) {
            triangle(k, k + 1, k + 2);
            triangle(k, k + 2, k + 3);
        }
        break;
    case osg::PrimitiveSet::QUAD_STRIP:
    case osg::PrimitiveSet::TRIANGLE_STRIP: strip(1); break;
    case osg::PrimitiveSet::POLYGON:
        for (unsigned k = 1; k + 2 <= n; ++k) triangle(0, k, k + 1);
        break;
    case osg::PrimitiveSet::TRIANGLES_ADJACENCY:
        for (unsigned k = 0; k + 6 <= n; k += 6) triangle(k, k + 2, k + 4);
        break;
    case osg::PrimitiveSet::TRIANGLE_STRIP_ADJACENCY: strip(2); break;
    default: return nullptr;
    }
    return t;
}

// The lines OpenGL draws of a set of lines or a line strip with adjacency:
// vertices 1 and 2 of each four, and the strip of vertices 1 to n - 2 (the
// others are only neighbours). As sets of arrays, not indexed lines, which
// the AC3D writer counts but never writes. Empty for a set of any other
// mode or kind (zq makes only DrawArrays); whole primitives only.
osg::Geometry::PrimitiveSetList drawn_lines(const osg::PrimitiveSet& set) {
    osg::Geometry::PrimitiveSetList lines;
    const auto* d = dynamic_cast<const osg::DrawArrays*>(&set);
    if (!d) return lines;
    const GLint first = d->getFirst();
    const GLsizei n = d->getCount();
    if (d->getMode() == osg::PrimitiveSet::LINES_ADJACENCY)
        for (GLsizei k = 0; k + 4 <= n; k += 4)
            lines.push_back(new osg::DrawArrays(osg::PrimitiveSet::LINES, first + k + 1, 2));
    else if (d->getMode() == osg::PrimitiveSet::LINE_STRIP_ADJACENCY && n >= 4)
        lines.push_back(new osg::DrawArrays(osg::PrimitiveSet::LINE_STRIP, first + 1, n - 2));
    return lines;
}

// Hands a writer of lines and triangles only what it takes. None of them
// but OpenSceneGraph's own writes the adjacency modes (the POV and STL
// writers leave them out without a word, the others with a notice, and
// the export would still succeed): they go as the lines and triangles
// OpenGL draws of them. With `faces`, quads, quad strips and polygons go
// as their triangles too: the POV writer leaves them out, and the AC3D
// writer writes them as polygons, which OpenSceneGraph's reader drops
// where their corners are not in one plane. With `strips`, triangle
// strips go as their triangles too: the POV writer writes each second
// triangle of a strip in the strip's order, facing away from the way
// OpenGL draws it. Sets are replaced, as in prepare_geometry; the arrays,
// all bound per vertex by then, stay.
void as_drawn_primitives(osg::Geometry& g, bool faces, bool strips) {
    const osg::Geometry::PrimitiveSetList& sets = g.getPrimitiveSetList();
    osg::Geometry::PrimitiveSetList to;
    bool replaced = false;
    for (const osg::ref_ptr<osg::PrimitiveSet>& set : sets) {
        const GLenum mode = set->getMode();
        const bool adjacency = mode == osg::PrimitiveSet::LINES_ADJACENCY ||
                               mode == osg::PrimitiveSet::LINE_STRIP_ADJACENCY ||
                               mode == osg::PrimitiveSet::TRIANGLES_ADJACENCY ||
                               mode == osg::PrimitiveSet::TRIANGLE_STRIP_ADJACENCY;
        const bool polygons = mode == osg::PrimitiveSet::QUADS || mode == osg::PrimitiveSet::QUAD_STRIP ||
                              mode == osg::PrimitiveSet::POLYGON;
        const bool strip = mode == osg::PrimitiveSet::TRIANGLE_STRIP;
        if (!adjacency && !(faces && polygons) && !(strips && strip)) {
            to.push_back(set);
            continue;
        }
        replaced = true;
        if (osg::ref_ptr<osg::DrawElementsUInt> t = drawn_triangles(*set)) {
            to.push_back(t.get());
        } else {
            const osg::Geometry::PrimitiveSetList lines = drawn_lines(*set);
            to.insert(to.end(), lines.begin(), lines.end());
        }
    }
    if (replaced) g.setPrimitiveSetList(to);
}

// POV-Ray reads numbers only, and the POV writer writes every element of
// a geometry's arrays as it is (inf as nan, where it moves the axes): the
// first element of an array that is not all finite numbers, or nothing.
std::string not_finite(osg::Geometry& g) {
    std::vector<std::pair<const osg::Array*, std::string>> arrays{{g.getVertexArray(), "vertex array"}};
    for (const Attribute& a : attributes_of(g))
        if (a.binding != osg::Array::BIND_OFF) arrays.emplace_back(a.array.get(), a.name);
    for (const auto& [a, name] : arrays) {
        if (!a || a->getDataType() != GL_FLOAT) continue;
        const auto* f = static_cast<const float*>(a->getDataPointer());
        const unsigned per = a->getDataSize();
        for (unsigned i = 0; f && i < a->getNumElements(); ++i)
            for (unsigned k = 0; k < per; ++k)
                if (!std::isfinite(f[static_cast<size_t>(i) * per + k]))
                    return "element " + std::to_string(i) + " of the " + name + " is not a finite number";
    }
    return {};
}

// A shallow copy of a group without its children: a group that took them
// would expand a geometry's arrays bound per primitive before it is checked.
struct WithoutChildren : osg::CopyOp {
    osg::Node* operator()(const osg::Node*) const override { return nullptr; }
};

// The DXF writer reads a set of points, lines, line strip or loop from
// the start of the vertex array, whatever the set's first (it follows the
// first of triangles), but follows the indices of an indexed set of points
// or lines. So such a set that starts further on is handed to it indexed,
// a strip or loop as the lines it draws. The geometry's arrays are all per
// vertex by then, so one index reads each.
void index_line_sets(osg::Geometry& g) {
    for (unsigned i = 0; i < g.getNumPrimitiveSets(); ++i) {
        const auto* d = dynamic_cast<const osg::DrawArrays*>(g.getPrimitiveSet(i));
        if (!d || d->getFirst() == 0) continue;
        const GLenum mode = d->getMode();
        const unsigned first = static_cast<unsigned>(d->getFirst()), count = static_cast<unsigned>(d->getCount());
        osg::ref_ptr<osg::DrawElementsUInt> e;
        if (mode == osg::PrimitiveSet::POINTS || mode == osg::PrimitiveSet::LINES) {
            e = new osg::DrawElementsUInt(mode);
            for (unsigned k = 0; k < count; ++k) e->push_back(first + k);
        } else if (mode == osg::PrimitiveSet::LINE_STRIP || mode == osg::PrimitiveSet::LINE_LOOP) {
            e = new osg::DrawElementsUInt(osg::PrimitiveSet::LINES);
            for (unsigned k = 0; k + 1 < count; ++k) {
                e->push_back(first + k);
                e->push_back(first + k + 1);
            }
            if (mode == osg::PrimitiveSet::LINE_LOOP) {
                e->push_back(first + count - 1);
                e->push_back(first);
            }
        } else {
            continue;
        }
        g.setPrimitiveSet(i, e.get());
    }
}

// The scene as the writer of `path` gets it: a copy of the graph in which
// every geometry is prepared (geometries counted from 1 in the order of the
// graph); null, with `fault` naming the first geometry at fault, when one
// reads what does not exist.
class ScenePreparation {
public:
    // OpenSceneGraph's own formats keep every binding as it is, and every
    // geometry; every other format (OBJ, POV, STL, 3DS, DXF, AC3D, ...) has
    // its arrays per vertex, as those writers read them whatever their
    // binding, and only the geometries that draw (the DXF writer writes
    // every vertex of one without sets as a point), each of only the
    // vertices it draws. None of those formats holds patches: the .osgjs
    // writer never returns on a set of them, the others leave it out, some
    // with a notice that names no file, so such sets are left out of the
    // copy, with a notice of zq's naming the file. So are the lines and
    // points of an STL or 3DS file, which holds only triangles (the STL
    // writer passes over them without a word, the 3DS one with a notice
    // of its own).
    explicit ScenePreparation(const char* path) {
        const std::string ext = osgDB::getLowerCaseFileExtension(path);
        per_vertex_ = !(ext == "osg" || ext == "osgt" || ext == "osgb" || ext == "osgx" || ext == "ive");
        points_ = ext != "ac";
        only_triangles_ = ext == "stl" || ext == "3ds";
        triangles_ = ext == "pov";
        faces_ = ext == "pov" || ext == "ac";
        // The AC3D writer writes a surface's material only when its
        // geometry has one, and OpenSceneGraph's reader takes no surface
        // without: a geometry without gets OpenGL's default material.
        ac_ = ext == "ac";
        if (ac_) default_material_ = new osg::Material;
        index_lines_ = ext == "dxf";
    }

    // False, with `fault` set, when a geometry reads what does not exist;
    // else `to` is the copy, or null for a geometry left out.
    bool copy(osg::Node& n, osg::ref_ptr<osg::Node>& to) {
        to = nullptr;
        if (osg::Geometry* g = n.asGeometry()) {
            ++geometries_;
            osg::ref_ptr<osg::Geometry> c = new osg::Geometry(*g, osg::CopyOp::SHALLOW_COPY);
            std::string why = triangles_ ? not_finite(*c) : std::string();
            if (why.empty()) why = prepare_geometry(*c, per_vertex_);
            if (!why.empty()) {
                fault = "geometry " + std::to_string(geometries_) + ", " + why;
                return false;
            }
            // The AC3D writer counts a surface for a set of points that it
            // never writes.
            if (!points_) leave_out(*c, osg::PrimitiveSet::POINTS);
            if (per_vertex_) left_out.patches += leave_out(*c, osg::PrimitiveSet::PATCHES);
            // Before the sets with adjacency become their lines: each is
            // one set of the scene's.
            if (only_triangles_) {
                left_out.points += leave_out(*c, osg::PrimitiveSet::POINTS);
                for (GLenum mode : {osg::PrimitiveSet::LINES, osg::PrimitiveSet::LINE_STRIP,
                                    osg::PrimitiveSet::LINE_LOOP, osg::PrimitiveSet::LINES_ADJACENCY,
                                    osg::PrimitiveSet::LINE_STRIP_ADJACENCY})
                    left_out.lines += leave_out(*c, mode);
            }
            if (per_vertex_ && c->getNumPrimitiveSets() == 0) return true;
            if (per_vertex_) {
                as_drawn_primitives(*c, faces_, triangles_);
                only_drawn_vertices(*c);
            }
            if (index_lines_) index_line_sets(*c);
            if (ac_) give_material(*c);
            to = c;
            return true;
        }
        osg::Group* group = n.asGroup();
        if (!group) {
            // A copy too: a writer may change the node it is given (the
            // .ive writer gives it a user-data container), and the user's
            // node stays as it was.
            to = static_cast<osg::Node*>(n.clone(osg::CopyOp::SHALLOW_COPY));
            return true;
        }
        osg::ref_ptr<osg::Group> c = dynamic_cast<osg::Group*>(group->clone(WithoutChildren()));
        for (unsigned i = 0; i < group->getNumChildren(); ++i) {
            osg::ref_ptr<osg::Node> child;
            if (!copy(*group->getChild(i), child)) return false;
            if (child) c->addChild(child.get());
        }
        to = c;
        return true;
    }

    std::string fault;
    OsgSceneCalls::LeftOut left_out;  // sets the format does not hold

private:
    // The default material, in a state set of the copy's own (one the
    // geometry shares is copied, not changed).
    void give_material(osg::Geometry& g) {
        const osg::StateSet* had = g.getStateSet();
        if (had && had->getAttribute(osg::StateAttribute::MATERIAL)) return;
        osg::ref_ptr<osg::StateSet> set = had ? new osg::StateSet(*had, osg::CopyOp::SHALLOW_COPY) : new osg::StateSet;
        set->setAttribute(default_material_.get());
        g.setStateSet(set.get());
    }

    bool per_vertex_ = true;
    bool points_ = true;
    bool only_triangles_ = false;
    bool triangles_ = false;
    bool faces_ = false;
    bool index_lines_ = false;
    bool ac_ = false;
    osg::ref_ptr<osg::Material> default_material_;
    unsigned geometries_ = 0;
};

// What the prepared scene draws, as the writers take it: points, lines
// (the adjacency modes are lines and triangles by then, and every set
// left draws whole primitives) and triangles (of strips, fans, quads and
// polygons too).
class DrawnKinds : public osg::NodeVisitor {
public:
    enum { points = 1, lines = 2, triangles = 4 };
    DrawnKinds() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
        for (unsigned i = 0; i < g.getNumPrimitiveSets(); ++i) switch (g.getPrimitiveSet(i)->getMode()) {
            case osg::PrimitiveSet::POINTS: found |= points; break;
            case osg::PrimitiveSet::LINES:
            case osg::PrimitiveSet::LINE_STRIP:
            case osg::PrimitiveSet::LINE_LOOP: found |= lines; break;
            case osg::PrimitiveSet::TRIANGLES:
            case osg::PrimitiveSet::TRIANGLE_STRIP:
            case osg::PrimitiveSet::TRIANGLE_FAN:
            case osg::PrimitiveSet::QUADS:
            case osg::PrimitiveSet::QUAD_STRIP:
            case osg::PrimitiveSet::POLYGON: found |= triangles; break;
            default: break;
            }
    }
    int found = 0;
};

// Formats whose readers refuse a file that holds none of some kinds of
// primitive: a scene that draws none is refused, and no such file is made.
// The 3DS and STL writers write only triangles (and leave the rest out),
// and OpenSceneGraph's readers, and Assimp's of .3ds, refuse a file of
// none. The AC3D writer leaves points out, and Assimp's reader refuses a
// file of no surface; Assimp's DXF reader a file of only points, or of
// nothing; OpenSceneGraph's OBJ reader a file of nothing.
struct NeededKinds {
    const char* ext;
    int kinds;  // the file must draw one of these (DrawnKinds)
    const char* reason;
};
constexpr NeededKinds kNeededKinds[] = {
    {"3ds", DrawnKinds::triangles, "a .3ds file holds only triangles, and the scene draws none"},
    {"stl", DrawnKinds::triangles, "an .stl file holds only triangles, and the scene draws none"},
    {"ac", DrawnKinds::lines | DrawnKinds::triangles,
     "an .ac file holds only lines and triangles, and the scene draws none"},
    {"dxf", DrawnKinds::lines | DrawnKinds::triangles,
     "a .dxf file without lines or triangles is refused by its readers, and the scene draws none"},
    {"obj", DrawnKinds::points | DrawnKinds::lines | DrawnKinds::triangles,
     "an .obj file of nothing is refused by its readers, and the scene draws nothing"},
};

// The caller holds plugin_use: the copy shares the scene's arrays, sets
// and state sets with every other thread's copy of it, and with their
// writers.
void* prepare_scene_locked(osg::Node& n, const char* path, OsgSceneCalls::LeftOut* left_out, std::string* why,
                           bool* thrown) {
    std::string refusal;
    *thrown = !plugin_call(osgDB::getLowerCaseFileExtension(path), refusal,
                           [&] { refusal = plugin_of_file(path).refusal; });
    if (!refusal.empty()) {
        *why = refusal;
        return nullptr;
    }
    ScenePreparation p(path);
    osg::ref_ptr<osg::Node> c;
    if (!p.copy(n, c)) {
        *why = p.fault;
        return nullptr;
    }
    *left_out = p.left_out;
    // A scene that is one geometry drawing nothing is an empty group.
    if (!c) c = new osg::Group;
    const std::string ext = osgDB::getLowerCaseFileExtension(path);
    // The .osgjs writer writes a root it knows (a group, a geode, ...) and
    // fails on a plain node: an empty group is the same empty scene.
    if (ext == "osgjs" && !c->asGroup() && !c->asDrawable()) c = new osg::Group;
    for (const NeededKinds& needed : kNeededKinds) {
        if (ext != needed.ext) continue;
        DrawnKinds drawn;
        c->accept(drawn);
        if (!(drawn.found & needed.kinds)) {
            *why = needed.reason;
            return nullptr;
        }
    }
    return with_reference(c.get());
}

void* prepare_scene(void* object, const char* path, OsgSceneCalls::LeftOut* left_out, std::string* why,
                    bool* thrown) {
    why->clear();
    *thrown = false;
    *left_out = {};
    osg::Node* n = object_of<osg::Node>(object);
    if (!n) return nullptr;
    const std::lock_guard<std::mutex> one_at_a_time(plugin_use);
    return prepare_scene_locked(*n, path, left_out, why, thrown);
}

// Its copies drop their places in the lists of the state sets they share.
void release_prepared(void* prepared) {
    const std::lock_guard<std::mutex> one_at_a_time(plugin_use);
    unref(prepared);
}

// ---- files the writers leave wanting ---------------------------------------------------

// The AC3D writer writes a line strip or loop as a polygon (SURF 0x0). So
// the file's surfaces of strips and loops get the type of an open line
// (0x2) or a closed one (0x1), the last hex digit of the surface's flags.
// (Quads, quad strips and polygons reach it as triangles,
// as_drawn_primitives.) Which surfaces are which follows from the scene
// the writer was handed: it writes an object for each geometry, in the
// order of the graph, and for each set of the geometry, in turn, the
// surfaces below.
struct AcRun {
    int64_t surfaces;
    char type;  // the last digit of SURF's flags: '0' polygon, '1' closed line, '2' open line
};

AcRun ac_surfaces(const osg::PrimitiveSet& set) {
    const int64_t n = set.getNumIndices();
    switch (set.getMode()) {
    case osg::PrimitiveSet::LINES: return {n / 2, '2'};
    case osg::PrimitiveSet::LINE_STRIP: return {1, '2'};
    case osg::PrimitiveSet::LINE_LOOP: return {1, '1'};
    case osg::PrimitiveSet::TRIANGLES: return {n / 3, '0'};
    case osg::PrimitiveSet::TRIANGLE_STRIP:
    case osg::PrimitiveSet::TRIANGLE_FAN: return {n - 2, '0'};
    default: return {0, '0'};  // the writer writes no surface of any other
    }
}

// The surfaces of each geometry of the scene, in the order of the graph;
// `changed` tells whether the file needs any change.
class AcSurfaces : public osg::NodeVisitor {
public:
    AcSurfaces() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
        std::vector<AcRun> runs;
        for (unsigned i = 0; i < g.getNumPrimitiveSets(); ++i)
            if (const osg::PrimitiveSet* set = g.getPrimitiveSet(i)) {
                runs.push_back(ac_surfaces(*set));
                const GLenum mode = set->getMode();
                changed = changed || mode == osg::PrimitiveSet::LINE_STRIP || mode == osg::PrimitiveSet::LINE_LOOP;
            }
        geometries.push_back(std::move(runs));
    }
    std::vector<std::vector<AcRun>> geometries;
    bool changed = false;
};

bool starts(const std::string& line, const char* word) { return line.compare(0, std::strlen(word), word) == 0; }

// Reads the file's lines one at a time (a newline ends each, kept).
class Lines {
public:
    explicit Lines(std::FILE* f) : f_(f) {}
    ~Lines() { std::free(buffer_); }
    bool next(std::string& line) {
        const ssize_t n = getline(&buffer_, &capacity_, f_);
        if (n <= 0) return false;
        line.assign(buffer_, static_cast<size_t>(n));
        return true;
    }

private:
    std::FILE* f_;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
};

// Writes the file anew as `to`, a line at a time: false when a line or
// surface is not what the writer writes of the scene.
bool rewrite_ac(std::FILE* from, std::FILE* to, const AcSurfaces& scene) {
    Lines lines(from);
    std::string line;
    size_t object = 0;            // objects seen
    const std::vector<AcRun>* runs = nullptr;
    size_t run = 0;
    int64_t in_run = 0;
    auto put = [&](const std::string& text) { return std::fwrite(text.data(), 1, text.size(), to) == text.size(); };
    // Passes the runs whose surfaces are all written; true when no run of
    // the object is left.
    auto runs_done = [&] {
        while (run < runs->size() && in_run == (*runs)[run].surfaces) {
            ++run;
            in_run = 0;
        }
        return run == runs->size();
    };
    // Every surface of the object's runs written, and no other.
    auto object_done = [&] { return !runs || runs_done(); };
    while (lines.next(line)) {
        if (starts(line, "OBJECT poly")) {
            if (!object_done() || object == scene.geometries.size()) return false;
            runs = &scene.geometries[object++];
            run = 0;
            in_run = 0;
        } else if (runs && starts(line, "numsurf ")) {
            int64_t in = 0;
            for (const AcRun& r : *runs) in += r.surfaces;
            if (std::strtoll(line.c_str() + 8, nullptr, 10) != in) return false;
        } else if (runs && starts(line, "SURF 0x")) {
            if (runs_done()) return false;
            ++in_run;
            size_t end = 7;
            while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
            if (end == 7) return false;
            line[end - 1] = (*runs)[run].type;
        }
        if (!put(line)) return false;
    }
    return object_done() && object == scene.geometries.size();
}

// Mends the AC3D file's surfaces (above): written anew beside it, a line
// at a time, and renamed over it. False when it cannot be read or written,
// or when its objects and surfaces are not those of the scene (nothing is
// then guessed: the export fails, and `why` says so).
bool mend_ac_surfaces(osg::Node& prepared, const char* path, std::string& why) {
    AcSurfaces scene;
    prepared.accept(scene);
    if (!scene.changed) return true;
    // The new file takes the mode the writer's file was made with.
    struct stat st;
    if (stat(path, &st) != 0) return false;
    std::string temporary = directory_of(path) + "/.acXXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    std::FILE* to = fchmod(fd, st.st_mode & 07777) == 0 ? fdopen(fd, "wb") : nullptr;
    std::FILE* from = std::fopen(path, "rb");
    bool ok = to && from;
    bool understood = true;
    if (ok) {
        understood = rewrite_ac(from, to, scene);
        ok = understood && !std::ferror(from) && !std::ferror(to);
    }
    if (from) std::fclose(from);
    if (to ? std::fclose(to) != 0 : close(fd) != 0) ok = false;
    if (ok && rename(temporary.c_str(), path) == 0) return true;
    unlink(temporary.c_str());
    if (!understood) why = "the AC3D writer's surfaces are not those of the scene";
    return false;
}

// The DXF writer writes nothing at all for a scene that draws nothing: the
// file gets the sections a DXF reader needs, with no entity.
bool whole_empty_dxf(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    if (st.st_size > 0) return true;
    static const char kEmpty[] =
        "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1006\n9\n$EXTMIN\n10\n0\n20\n0\n30\n0\n9\n$EXTMAX\n10\n0\n20\n0\n"
        "30\n0\n0\nENDSEC\n0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n0\nLAYER\n2\n0\n70\n0\n62\n255\n6\nContinuous\n"
        "0\nENDTAB\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n";
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write_all(fd, kEmpty, sizeof kEmpty - 1);
    return close(fd) == 0 && ok;
}

bool finish_file(void* prepared, const char* path, char* why, size_t size) {
    if (size > 0) why[0] = 0;
    osg::Node* n = object_of<osg::Node>(prepared);
    if (!n) return false;
    const std::string ext = osgDB::getLowerCaseFileExtension(path);
    const std::lock_guard<std::mutex> one_at_a_time(plugin_use);
    if (ext == "ac") {
        std::string reason;
        const bool mended = mend_ac_surfaces(*n, path, reason);
        std::snprintf(why, size, "%s", reason.c_str());
        return mended;
    }
    if (ext == "dxf") return whole_empty_dxf(path);
    return true;
}

bool add_drawable(void* geode, void* drawable, char* why, size_t size) {
    osg::Geode* g = object_of<osg::Geode>(geode);
    osg::Drawable* d = object_of<osg::Drawable>(drawable);
    if (!g || !d) return true;
    // A geode expands a geometry's arrays bound per primitive as it takes
    // it, reading its primitive sets: the geometry is prepared for that
    // first. Any other is read only when written, and may yet be given its
    // arrays and sets.
    osg::Geometry* geometry = d->asGeometry();
    if (geometry && geometry->containsDeprecatedData()) {
        const std::string fault = prepare_geometry(*geometry, false);
        if (!fault.empty()) {
            std::snprintf(why, size, "geometry %u, %s", g->getNumDrawables() + 1, fault.c_str());
            return false;
        }
    }
    g->addDrawable(d);
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const OsgSceneCalls* zq_osg_scene_calls() {
    static const OsgSceneCalls* calls = [] {
        osg::setNotifyHandler(new PluginNotifyHandler);
        filter_plugin_streams();
        static const OsgSceneCalls table{make,         make_drawarrays, ref,        unref,        set_array,
                                         add_primitiveset, add_drawable, write_node, prepare_scene, release_prepared,
                                         finish_file};
        return &table;
    }();
    return calls;
}
