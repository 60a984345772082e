// Every handler owns one reference to each handle argument: meshdrawable
// keeps its Meshobject's in the new drawable, the others release theirs.
#include "gl/mesh_builtins.h"

#include <string>

#include "core/base_types.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/registrations.h"
#include "core/searchpath.h"
#include "core/strings.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "geometry/transform_values.h"
#include "gl/drawable.h"
#include "gl/gl_matrices.h"
#include "gl/glthread.h"
#include "meshes/mesh_drawables.h"
#include "meshes/model_holder.h"
#include "meshes/teapot.h"

namespace {

constexpr int kShapeOutOfRange = 428;
constexpr int kFileNotFound = 164;
constexpr int kNoWindow = 427;

// Handlers call this only after reading everything they need from the arguments, because releasing
// may free what those values hold.
void release_args(int argc, ArgSlot* args) {
    for (int j = 0; j < argc; ++j) release_value(args[j].type, args[j].value);
}

// The boxed holder may be null. The Meshobject accessors then answer as for an empty holder.
ModelHolder* holder_arg(const ArgSlot& a) { return static_cast<ModelHolder*>(boxed_object(a.value)); }

// A null v pushes a blank Real3, so accessors without a record still push a value.
void push_real3(Interpreter* ip, const float v[3]) {
    Real3 r = blank<Real3>();
    if (v) r.x = v[0], r.y = v[1], r.z = v[2];
    push_value(ip, Real3typ, &r);
}

// ---- builders ------------------------------------------------------------------------------

ZQ_HANDLER(vboteapot_builtin) {
    const int32_t grid = read_int(args[0].value);
    // A grid outside 1..kTeapotMaxGrid raises 428 and pushes nothing.
    if (grid < 1 || grid > kTeapotMaxGrid) {
        report_error(ip, kShapeOutOfRange);
        return;
    }
    float lid[16];
    // The Transform is converted into a plain 16-float array so that it can go into the request to
    // the GL thread.
    transform_to_gl(lid, load_arg<Transform>(args[1]));
    push_drawable(ip, glut_object().VBOteapot(ip, grid, lid));
}

ZQ_HANDLER(vboteapotpatch_builtin) { push_drawable(ip, glut_object().VBOteapotpatch(ip)); }

// The file along the media directories (the current directory first);
// false (error 164 with the name raised) when it is nowhere.
bool find_media(Interpreter* ip, int argc, ArgSlot* args, std::string& path, bool& recenter) {
    // The name and the flag are copied out before release_args, since the argument values must not
    // be touched after it.
    const std::string name = string_file_name(string_value(args[0].value));
    recenter = argc > 1 && read_int(args[1].value) != 0;
    release_args(argc, args);
    path = name;
    // An empty name fails without searching; otherwise find_in_search_path rewrites path in place
    // to the file it found.
    if (name.empty() || !find_in_search_path("media", path)) {
        report_error(ip, kFileNotFound, name.c_str());
        return false;
    }
    return true;
}

ZQ_HANDLER(vbomesh_builtin) {
    std::string path;
    bool recenter = false;
    if (!find_media(ip, argc, args, path, recenter)) return;
    ModelHolder* h = glut_object().VBOassMesh(ip, path.c_str(), recenter);
    // VBOassMesh has already raised the file's own error when the import failed. A null holder
    // with no error pending is taken as a missing window.
    if (!h) {
        if (!error_pending(ip)) report_error(ip, kNoWindow);  // else the file's error stands
        return;
    }
    ObjectBox* box = new_object_box(h);
    if (!box) {
        // The holder is deleted here because no box owns it yet.
        delete h;
        report_error(ip, kNoWindow);
        return;
    }
    push_value(ip, Meshobjecttyp, &box);
}

ZQ_HANDLER(vbomeshadj_builtin) {
    std::string path;
    bool recenter = false;
    if (!find_media(ip, argc, args, path, recenter)) return;
    Drawable* d = glut_object().VBOmeshadj(ip, path.c_str(), recenter);
    // With no error pending, a null result is still handed to push_drawable.
    if (!d && error_pending(ip)) return;  // the file's error
    push_drawable(ip, d);
}

// ---- the holder -----------------------------------------------------------------------------

ZQ_HANDLER(sizeof_meshobject_builtin) {
    ModelHolder* h = holder_arg(args[0]);
    Real3 r = blank<Real3>();
    // The extent is copied before the argument is released, since releasing may free the holder.
    if (h) r.x = h->extent[0], r.y = h->extent[1], r.z = h->extent[2];
    release_args(argc, args);
    push_value(ip, Real3typ, &r);
}

ZQ_HANDLER(isloaded_meshobject_builtin) {
    ModelHolder* h = holder_arg(args[0]);
    unsigned char loaded = h && h->loaded ? 1 : 0;
    release_args(argc, args);
    push_value(ip, Booltyp, &loaded);
}

ZQ_HANDLER(nummeshes_builtin) {
    ModelHolder* h = holder_arg(args[0]);
    int32_t n = h ? static_cast<int32_t>(h->meshes.size()) : 0;
    release_args(argc, args);
    push_value(ip, Inttyp, &n);
}

// The drawable takes over the argument's reference to the Meshobject.
ZQ_HANDLER(meshdrawable_builtin) {
    // The model's box is not released on success: the argument's reference moves into the new
    // assDrawable. Only the failure path releases it.
    ObjectBox* model = box_of(args[0].value);
    const int32_t n = read_int(args[1].value);
    ObjectBox* box = new_object_box(nullptr);
    if (!box) {
        release_args(argc, args);
        report_error(ip, kNoWindow);
        return;
    }
    box->object = static_cast<Drawable*>(new assDrawable(model, n));
    push_value(ip, Drawabletyp, &box);
}

// ---- one mesh of a model ----------------------------------------------------------------------

// Like the record accessors, zero for a mesh number the holder lacks.
ZQ_HANDLER(sizeof_drawable_builtin) {
    Drawable* d = drawable_of(args[0].value);
    // Only a drawable with a mesh record has a holder, and the extent given is the holder's.
    ModelHolder* h = mesh_record_of(d) ? model_holder_of(d) : nullptr;
    push_real3(ip, h ? h->extent : nullptr);
    release_args(argc, args);
}

template <int Colour>
ZQ_HANDLER(colour_builtin) {
    const MeshRecord* r = mesh_record_of(drawable_of(args[0].value));
    const float* c = !r                ? nullptr
                     : Colour == 0 ? r->diffuseColour
                     : Colour == 1 ? r->specularColour
                                   : r->ambientColour;
    // The colour is copied into the pushed Real3 before the drawable is released, because c points
    // into its record.
    push_real3(ip, c);
    release_args(argc, args);
}

ZQ_HANDLER(shininess_builtin) {
    const MeshRecord* r = mesh_record_of(drawable_of(args[0].value));
    double s = r ? r->shininess : 0.0;
    release_args(argc, args);
    push_value(ip, Realtyp, &s);
}

ZQ_HANDLER(texture_drawable_builtin) {
    const MeshRecord* r = mesh_record_of(drawable_of(args[0].value));
    int32_t id = r ? r->textureId : 0;
    release_args(argc, args);
    push_value(ip, Inttyp, &id);
}

void def(const char* name, int result, int min_args, int max_args, const ParamTypes& params, BuiltinFn handler) {
    define_function(name, result, min_args, max_args, params, handler, nullptr, TAG_NO_LIFT);
}

}  // namespace

void register_gl_mesh_functions() {
    def("vboteapot", Drawabletyp, 2, 2, {Inttyp, Transformtyp}, vboteapot_builtin);
    def("vboteapotpatch", Drawabletyp, 0, 0, {}, vboteapotpatch_builtin);
    def("vbomesh", Meshobjecttyp, 1, 2, {Stringtyp, Booltyp}, vbomesh_builtin);
    def("vbomeshadj", Drawabletyp, 1, 2, {Stringtyp, Booltyp}, vbomeshadj_builtin);
}

void register_gl_mesh_accessor_functions() {
    // sizeof is registered twice, once for Meshobject and once for Drawable, and the two are told
    // apart by their parameter type.
    const int M = Meshobjecttyp, D = Drawabletyp;
    def("sizeof", Real3typ, 1, 1, {M}, sizeof_meshobject_builtin);
    def("isloaded", Booltyp, 1, 1, {M}, isloaded_meshobject_builtin);
    def("nummeshes", Inttyp, 1, 1, {M}, nummeshes_builtin);
    def("meshdrawable", D, 2, 2, {M, Inttyp}, meshdrawable_builtin);
    def("sizeof", Real3typ, 1, 1, {D}, sizeof_drawable_builtin);
    def("diffuse", Real3typ, 1, 1, {D}, colour_builtin<0>);
    def("specular", Real3typ, 1, 1, {D}, colour_builtin<1>);
    def("ambient", Real3typ, 1, 1, {D}, colour_builtin<2>);
    def("shininess", Realtyp, 1, 1, {D}, shininess_builtin);
    def("texture", Inttyp, 1, 1, {D}, texture_drawable_builtin);
}
