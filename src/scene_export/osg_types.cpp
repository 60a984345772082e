// The scene-export module: OpenSceneGraph objects as language values, the
// constructors, the geometry array setters, the two "+" operators that
// connect objects, the binding constants and `writenode`.
//
// A value holds the object as its osg::Referenced base pointer and one
// reference, counted by OpenSceneGraph itself through the ref hooks. The
// objects themselves live in the scene-export module (scene_export/zqosg/osg_scene.h),
// which is opened at the first object a script makes, so that zq does not
// load OpenSceneGraph at every start.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/companion_path.h"
#include "core/handler_io.h"
#include "core/lists.h"
#include "core/osgref.h"
#include "core/output_files.h"
#include "core/registrations.h"
#include "core/searchpath.h"
#include "core/strings.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "scene_export/export_pipes.h"
#include "scene_export/zqosg/osg_scene.h"
#include "scene_export/pov_file.h"

int OSG_Nodetyp, OSG_Geodetyp, OSG_Grouptyp, OSG_Geometrytyp, OSG_Drawabletyp, OSG_DrawArraystyp,
    OSG_PrimitiveSettyp;

namespace {

constexpr int kWrongElement = 421;
// A scene refused (a primitive set reads what does not exist), or a file
// not written; the detail names the geometry at fault, or the file.
constexpr int kSceneRefused = 422;
constexpr int kNoDirectory = 164;
constexpr int kNoModule = 445;

// Where the module is: beside the running program (core/companion_path.h).
std::string module_path() { return companion_path("zqosg.so"); }

const OsgSceneCalls* open_module() {
    std::string path = module_path();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = module ? reinterpret_cast<decltype(&zq_osg_scene_calls)>(dlsym(module, kOsgSceneEntry)) : nullptr;
    if (!entry) {
        const char* why = dlerror();
        std::fprintf(stderr, "%s\n", why ? why : path.c_str());
        return nullptr;
    }
    const OsgSceneCalls* calls = entry();
    // No object exists before this point, so no value has needed the hooks.
    osg_ref_hook = calls->ref;
    osg_unref_hook = calls->unref;
    return calls;
}

// The module's calls, opened by the first caller (of any thread); null, with
// the error reported, when it cannot be opened.
const OsgSceneCalls* scene(Interpreter* ip) {
    static const OsgSceneCalls* calls = open_module();
    if (!calls) report_error(ip, kNoModule, "zqosg.so");
    return calls;
}

void push_object(Interpreter* ip, int type, void* object) { push_value(ip, type, &object); }

void release_args(int argc, ArgSlot* args, int from = 0) {
    for (int j = from; j < argc; ++j) release_value(args[j].type, args[j].value);
}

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
    if (result) {
        std::memcpy(result, args[0].value, sizeof(void*));
        osg_ref(value_pointer(args[0].value));
    } else {
        push_value(ip, args[0].type, args[0].value);
    }
}
ZQ_HANDLER(osg_node_convert) { osg_pass_on(argc, args, result, node, visitor, ip); }
ZQ_HANDLER(osg_drawable_convert) { osg_pass_on(argc, args, result, node, visitor, ip); }
ZQ_HANDLER(osg_primitiveset_convert) { osg_pass_on(argc, args, result, node, visitor, ip); }

// ---- constructors -------------------------------------------------------------------

template <int Kind, int* Type>
ZQ_HANDLER(construct_builtin) {
    if (const OsgSceneCalls* s = scene(ip)) push_object(ip, *Type, s->make(Kind));
}

ZQ_HANDLER(drawarrays_builtin) {
    const OsgSceneCalls* s = scene(ip);
    if (!s) return;
    push_object(ip, OSG_DrawArraystyp,
                s->make_drawarrays(static_cast<unsigned>(read_int(args[0].value)), read_int(args[1].value),
                                   read_int(args[2].value)));
}

// ---- array setters ------------------------------------------------------------------

enum class ArrayKind { vertices, normals, colours };

// OpenSceneGraph's BIND_PER_VERTEX, the binding when none is given.
constexpr int32_t kBindPerVertex = 4;

void set_array(int argc, ArgSlot* args, Interpreter* ip, ArrayKind kind) {
    ListCell* list = list_value(args[1].value);
    const int element = kind == ArrayKind::colours ? Real4typ : Real3typ;
    int32_t binding = argc > 2 ? read_int(args[2].value) : kBindPerVertex;
    // A binding OpenSceneGraph does not know would be written as a bare
    // number that its readers reject.
    bool bad = binding < 0 || binding > 4;
    for (ListCell* c = list; c && !bad; c = c->next)
        if (c->element_type != element) bad = true;
    const OsgSceneCalls* s = scene(ip);
    if (!s) {
        release_args(argc, args);
        return;
    }
    std::vector<float> values;
    size_t count = 0;
    if (!bad) {
        for (ListCell* c = list; c; c = c->next, ++count) {
            if (kind == ArrayKind::colours) {
                Real4 v = load_value<Real4>(cell_element(c));
                for (double x : {v.x, v.y, v.z, v.w}) values.push_back(static_cast<float>(x));
            } else {
                Real3 v = load_value<Real3>(cell_element(c));
                for (double x : {v.x, v.y, v.z}) values.push_back(static_cast<float>(x));
            }
        }
    }
    const int array = kind == ArrayKind::colours ? OsgSceneCalls::colours
                      : kind == ArrayKind::normals ? OsgSceneCalls::normals
                                                   : OsgSceneCalls::vertices;
    if (bad || !s->set_array(value_pointer(args[0].value), array, values.data(), count, binding)) {
        release_args(argc, args);
        report_error(ip, kWrongElement);
        return;
    }
    release_args(argc, args, 1);
    push_value(ip, OSG_Geometrytyp, args[0].value);
}

ZQ_HANDLER(setvertexarray_builtin) { set_array(argc, args, ip, ArrayKind::vertices); }
ZQ_HANDLER(setnormalarray_builtin) { set_array(argc, args, ip, ArrayKind::normals); }
ZQ_HANDLER(setcolorarray_builtin) { set_array(argc, args, ip, ArrayKind::colours); }

// ---- operators ----------------------------------------------------------------------

// Values of the OSG types exist only once the module is open: scene() finds
// it open wherever an object is an argument.
ZQ_HANDLER(add_primitiveset_operator) {
    if (const OsgSceneCalls* s = scene(ip)) s->add_primitiveset(value_pointer(args[0].value), value_pointer(args[1].value));
    release_args(argc, args, 1);
    push_value(ip, OSG_Geometrytyp, args[0].value);
}

ZQ_HANDLER(add_drawable_operator) {
    const OsgSceneCalls* s = scene(ip);
    char why[200];
    if (s && !s->add_drawable(value_pointer(args[0].value), value_pointer(args[1].value), why, sizeof why)) {
        release_args(argc, args);
        report_error(ip, kSceneRefused, why);
        return;
    }
    release_args(argc, args, 1);
    push_value(ip, OSG_Geodetyp, args[0].value);
}

// ---- writing ------------------------------------------------------------------------

// Where the FIFOs go when the name's file system has none: $TMPDIR, else /tmp.
std::string temporary_directory() {
    const char* t = std::getenv("TMPDIR");
    return t && t[0] == '/' ? t : "/tmp";
}

// The plug-in's write of the node to `file`, what it says naming the file
// as `name`; false, with `why` set, when it failed.
bool plugin_write(const OsgSceneCalls* s, void* node, const std::string& file, const std::string& name,
                  std::string& why) {
    return s->write_node(node, file.c_str(), name.c_str(), &why);
}

// Writes the node as out's inner file, by the way its format is written
// (scene_export/export_pipes.h): through FIFOs in a second temporary folder,
// zq checking the copies, or by the plug-in itself. False when anything
// failed, with `why` set where the plug-in gave a reason or wrote no file
// at all: out is then the caller's to discard.
bool write_scene_as_written(const OsgSceneCalls* s, void* node, const std::string& path, const std::string& name,
                            TempFolder& out, std::string& why) {
    const std::string inner = out.inner_path();
    const std::string base = inner.substr(inner.find_last_of('/') + 1);
    const SceneWriter writer = scene_writer(base);
    if (writer.route == SceneRoute::refused) {
        // Through a link the inner file has the stem of the file the link
        // names, which may put another extension before .gz. Said on stderr
        // once, with the write's other reasons, by the caller.
        why = writer.refusal;
        return false;
    }
    // A write is judged by the file it left, not by what the plug-in
    // reports: a plug-in may report success and write no file, or fail
    // without a reason.
    auto judged = [&](bool written) {
        struct stat st;
        const bool made = stat(inner.c_str(), &st) == 0;
        if (written && made) return true;
        if (written || why.empty())
            why = "the ." + writer_extension(base) + (made ? " plug-in could not write it" : " plug-in writes no file");
        return false;
    };
    if (writer.route == SceneRoute::direct) return judged(plugin_write(s, node, inner, name, why));
    // The FIFOs beside the name; where its file system makes none (FAT), in
    // the temporary directory (the plug-in names the material file by its
    // base name alone, so the folder it writes in does not show).
    for (const std::string& where : {path, temporary_directory() + "/" + base}) {
        TempFolder pipes;
        if (pipes.create_output(where) != OutputStatus::ok) continue;
        const std::string pipe_dir = directory_of(pipes.inner_path());
        const std::string fifo = pipe_dir + "/" + base;
        bool plugin_ran = false, plugin_wrote = false;
        std::string copy_failure;
        PipedWrite w = write_through_pipes(
            pipe_dir, directory_of(inner), writer.files,
            [&] {
                plugin_ran = true;
                return plugin_wrote = plugin_write(s, node, fifo, name, why);
            },
            &copy_failure);
        if (w == PipedWrite::no_pipes) continue;
        if (w == PipedWrite::written) return judged(true);
        if (plugin_ran && !plugin_wrote) return judged(false);
        // The plug-in never ran (no thread to copy what it writes), or it
        // wrote and the copy failed (a full disk, whose cause the caller
        // gives, or a stream left open): why.
        why = copy_failure;
        return false;
    }
    // No FIFO anywhere: the plug-in writes the file itself, and a file it
    // leaves at the file-size limit, or a file system it leaves full, is
    // taken for a failed write.
    return judged(plugin_write(s, node, inner, name, why)) && out.failure_cause() == 0;
}

// As the plug-in writes it, mended where it leaves the file wanting
// (scene_export/zqosg/osg_scene.h), then, for POV, made into what POV-Ray parses
// (scene_export/pov_file.h).
bool write_scene(const OsgSceneCalls* s, void* node, const std::string& path, const std::string& name,
                 TempFolder& out, std::string& why) {
    if (!write_scene_as_written(s, node, path, name, out, why)) return false;
    const std::string& inner = out.inner_path();
    char reason[200];
    if (!s->finish_file(node, inner.c_str(), reason, sizeof reason)) {
        why = reason;
        return false;
    }
    if (writer_extension(inner.substr(inner.find_last_of('/') + 1)) != "pov") return true;
    return mend_pov_file(inner);
}

ZQ_HANDLER(writenode_builtin) {
    const std::string name = string_file_name(string_value(args[1].value));
    release_args(argc, args, 1);
    std::string path = name;
    if (!writable_osg_directory(path)) {
        release_args(1, args);
        report_error(ip, kNoDirectory, name.c_str());
        return;
    }
    // A format that cannot be written so that a failed write is seen is
    // refused before anything is made.
    const SceneWriter writer = scene_writer(path.substr(path.find_last_of('/') + 1));
    if (writer.route == SceneRoute::refused) {
        release_args(1, args);
        std::fprintf(stderr, "%s: %s\n", name.c_str(), writer.refusal.c_str());
        report_error(ip, kSceneRefused, (name + ": " + writer.refusal).c_str());
        return;
    }
    const OsgSceneCalls* s = scene(ip);
    if (!s) {
        release_args(1, args);
        return;
    }
    // The writers take the scene as it draws, in a form each can write
    // (scene_export/zqosg/osg_scene.h); a scene that reads what does not exist is
    // refused before any file is made.
    std::string why;
    bool thrown = false;
    OsgSceneCalls::LeftOut left_out;
    void* prepared = s->prepare_scene(value_pointer(args[0].value), path.c_str(), &left_out, &why, &thrown);
    if (!prepared) {
        release_args(1, args);
        const std::string detail = why.empty() ? name : name + ": " + why;
        // The reason of a plug-in that threw as it was asked what it
        // writes is a failed write's, on stderr too.
        if (thrown) std::fprintf(stderr, "%s\n", detail.c_str());
        report_error(ip, kSceneRefused, detail.c_str());
        return;
    }
    // The writer works in a temporary folder beside the name, on a file of
    // the name's own base name (the plug-in is chosen by its extension, and
    // the OBJ writer names its material file and the reference to it after
    // it); the files go into place only when all are written, and a write
    // that failed anywhere (a full disk) leaves every old file as it was.
    TempFolder out;
    OutputStatus status = out.create_output(path);
    const bool name_refused = status == OutputStatus::refused;
    // Why a write failed: the folder could not be made beside the name (a
    // link into a folder that does not exist), the files could not be
    // moved into place, a file-size limit, a full disk.
    int cause = status == OutputStatus::failed ? errno : 0;
    std::string reason;  // else, the plug-in's
    if (status == OutputStatus::ok) {
        if (!write_scene(s, prepared, path, name, out, reason)) {
            status = OutputStatus::failed;
            cause = out.failure_cause();
        } else {
            errno = 0;
            status = out.commit();  // refused: a file the writer added (the material file)
            if (status == OutputStatus::failed) cause = errno;
        }
    }
    s->release_prepared(prepared);
    if (status != OutputStatus::ok) {
        release_args(1, args);
        // A directory at the name (or where a link leads) is a file the
        // writers cannot write, a failed write like any other; anything
        // else that is not a regular file is refused by name. A file not
        // written is named as the script gave it (a name the system
        // refuses as too long among them).
        struct stat st;
        if (status == OutputStatus::refused) {
            if (!(stat(out.refused_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
                report_error(ip, kOutputRefused, name_refused ? name.c_str() : out.refused_path().c_str());
                return;
            }
            if (name_refused) {
                cause = EISDIR;
            } else {  // the material file the OBJ writer adds, named by itself
                const std::string& beside = out.refused_path();
                reason = failed_write_detail(beside.substr(beside.find_last_of('/') + 1), EISDIR);
            }
        }
        // One reason, the same on stderr (once: stdout is the script's) and
        // in the error: the cause of a failed write (a full disk), else the
        // plug-in's reason or zq's of the file it left.
        const bool plugin_reason = cause == 0 && !reason.empty();
        const std::string detail = plugin_reason ? name + ": " + reason : failed_write_detail(name, cause);
        if (plugin_reason || cause != 0) std::fprintf(stderr, "%s\n", detail.c_str());
        report_error(ip, kSceneRefused, detail.c_str());
        return;
    }
    // Said of a file written only: one refused never held them.
    const unsigned patches = left_out.patches;
    if (patches)
        std::fprintf(stderr,
                     "%s: %u set%s of patches (mode 14) left out: only .osg, .osgt, .osgb, .osgx and .ive files "
                     "hold patches\n",
                     name.c_str(), patches, patches == 1 ? "" : "s");
    const unsigned lines = left_out.lines, points = left_out.points, sets = lines + points;
    if (sets) {
        const std::string ext = writer_extension(path.substr(path.find_last_of('/') + 1));
        std::fprintf(stderr, "%s: %u set%s of %s left out: %s .%s file holds only triangles\n", name.c_str(), sets,
                     sets == 1 ? "" : "s",
                     !points ? "lines" : !lines ? "points" : "lines and points",
                     ext == "stl" ? "an" : "a", ext.c_str());
    }
    push_value(ip, OSG_Nodetyp, args[0].value);
}

void def(const char* name, int result, int min_args, int max_args, const ParamTypes& params, BuiltinFn handler) {
    define_function(name, result, min_args, max_args, params, handler, nullptr, TAG_NO_LIFT);
}

}  // namespace

void register_osg_types() {
    OSG_Nodetyp = register_type("OSG_Node", 8, nullptr, print_node, nullptr, nullptr, true);
    OSG_Geodetyp = register_type("OSG_Geode", 8, nullptr, print_geode, nullptr, nullptr, true);
    OSG_Grouptyp = register_type("OSG_Group", 8, nullptr, print_group, nullptr, nullptr, true);
    OSG_Geometrytyp = register_type("OSG_Geometry", 8, nullptr, print_geometry, nullptr, nullptr, true);
    OSG_Drawabletyp = register_type("OSG_Drawable", 8, nullptr, print_drawable, nullptr, nullptr, true);
    OSG_DrawArraystyp = register_type("OSG_DrawArrays", 8, nullptr, print_drawarrays, nullptr, nullptr, true);
    OSG_PrimitiveSettyp =
        register_type("OSG_PrimitiveSet", 8, nullptr, print_primitiveset, nullptr, nullptr, true);
    add_conversion(OSG_Nodetyp, OSG_Grouptyp, osg_node_convert, 0);
    add_conversion(OSG_Nodetyp, OSG_Geodetyp, osg_node_convert, 0);
    add_conversion(OSG_Drawabletyp, OSG_Geometrytyp, osg_drawable_convert, 0);
    add_conversion(OSG_PrimitiveSettyp, OSG_DrawArraystyp, osg_primitiveset_convert, 0);
}

void register_osg_functions() {
    const int I = Inttyp, G = OSG_Geometrytyp, L = Listtyp;
    def("node", OSG_Nodetyp, 0, 0, nullptr, construct_builtin<OsgSceneCalls::node, &OSG_Nodetyp>);
    def("geode", OSG_Geodetyp, 0, 0, nullptr, construct_builtin<OsgSceneCalls::geode, &OSG_Geodetyp>);
    def("group", OSG_Grouptyp, 0, 0, nullptr, construct_builtin<OsgSceneCalls::group, &OSG_Grouptyp>);
    def("geometry", G, 0, 0, nullptr, construct_builtin<OsgSceneCalls::geometry, &OSG_Geometrytyp>);
    def("drawarrays", OSG_DrawArraystyp, 3, 3, {I, I, I}, drawarrays_builtin);
    def("setVertexArray", G, 2, 2, {G, L}, setvertexarray_builtin);
    def("setColorArray", G, 2, 3, {G, L, I}, setcolorarray_builtin);
    def("setNormalArray", G, 2, 3, {G, L, I}, setnormalarray_builtin);
    const int32_t bindings[] = {0, 1, 2, 3, 4};
    register_constant("BINDOFF", I, &bindings[0]);
    register_constant("BINDOVERALL", I, &bindings[1]);
    register_constant("BINDPERPRIMITIVESET", I, &bindings[2]);
    register_constant("BINDPERPRIMITIVE", I, &bindings[3]);
    register_constant("BINDPERVERTEX", I, &bindings[4]);
    define_operator(false, "+", 60, G, {G, OSG_PrimitiveSettyp}, add_primitiveset_operator, nullptr, TAG_NO_LIFT);
    define_operator(false, "+", 60, OSG_Geodetyp, {OSG_Geodetyp, OSG_Drawabletyp}, add_drawable_operator, nullptr,
                    TAG_NO_LIFT);
    def("writenode", OSG_Nodetyp, 2, 2, {OSG_Nodetyp, Stringtyp}, writenode_builtin);
}
