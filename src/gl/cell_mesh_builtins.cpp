// Built-ins of the growing cell mesh. Each takes the mesh as a Drawable
// whose object is a ZQDL::ZQDLMesh; a Drawable without object, or with an
// object of another kind, is treated as one without mesh: the operations
// return it unchanged and the queries give their "no mesh" values.
//
// The mesh's work runs on the caller's thread; only uploads go to the GL
// thread, for the caller's current window. An upload without that window
// raises 427 and the built-in gives no value (its mesh argument released).
#include "gl/cell_mesh_builtins.h"

#include <cstring>

#include "core/base_types.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "gl/drawable.h"
#include "gl/glthread.h"
#include "meshes/cell_mesh.h"
#include "meshes/mesh_value_maps.h"

namespace {

using ZQDL::ZQDLMesh;

constexpr int kNoGlWindow = 427;
constexpr int kBadChannel = 423;
constexpr int kNoMesh = 424;

ZQDLMesh* mesh_in(void* object) {
    return object ? dynamic_cast<ZQDLMesh*>(static_cast<Drawable*>(object)) : nullptr;
}
ZQDLMesh* mesh_arg(const ArgSlot& a) { return mesh_in(boxed_object(a.value)); }

void release_args(int argc, ArgSlot* args, int from = 0) {
    for (int j = from; j < argc; ++j) release_value(args[j].type, args[j].value);
}

// Returns the mesh argument (its reference goes with the result) and
// releases the others.
void return_mesh(int argc, ArgSlot* args, Interpreter* ip) {
    release_args(argc, args, 1);
    push_value(ip, args[0].type, args[0].value);
}

// The Map argument when its result type is one of the two given.
MapNode* map_of_type(const ArgSlot& a, int type, int other = -1) {
    MapNode* m = map_node_of(a.value);
    if (!m || (m->result_type != type && m->result_type != other)) return nullptr;
    return m;
}

bool channel_ok(int32_t c) { return c >= 0 && c <= 9; }

// Checks channel arguments; on a bad one raises 423 and releases all.
bool channels_ok(int argc, ArgSlot* args, std::initializer_list<int> slots, Interpreter* ip) {
    for (int s : slots)
        if (!channel_ok(read_int(args[s].value))) {
            release_args(argc, args);
            report_error(ip, kBadChannel);
            return false;
        }
    return true;
}

// Ends a built-in whose upload found no window.
void fail_upload(int argc, ArgSlot* args, Interpreter* ip) {
    release_args(argc, args);
    report_error(ip, kNoGlWindow);
}

// Mesh value Maps hold their Drawable through this.
ZQDLMesh* mesh_of_box(void* holder) { return mesh_in(static_cast<ObjectBox*>(holder)->object); }
void release_box(void* holder) {
    ObjectBox* box = static_cast<ObjectBox*>(holder);
    release_value(Drawabletyp, reinterpret_cast<unsigned char*>(&box));
}

ZQ_HANDLER(zqdlmesh_builtin) {
    (void)argc, (void)args, (void)result, (void)node, (void)visitor;
    auto* mesh = new ZQDLMesh;
    mesh->buildStartMesh();
    if (!request_mesh_upload(ip, mesh)) {
        delete mesh;
        report_error(ip, kNoGlWindow);
        return;
    }
    push_drawable(ip, mesh);
}

ZQ_HANDLER(makedrawable_builtin) {
    (void)result, (void)node, (void)visitor;
    if (ZQDLMesh* m = mesh_arg(args[0]))
        if (!request_mesh_upload(ip, m)) return fail_upload(argc, args, ip);
    return_mesh(argc, args, ip);
}

template <int Which>  // 0 vertexcount, 1 facecount, 2 size
void count_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ZQDLMesh* m = mesh_arg(args[0]);
    int32_t n = Which == 2 ? 0 : -1;
    if (m) n = Which == 1 ? m->face_count() : m->vertex_count();
    release_args(argc, args);
    push_value(ip, Inttyp, &n);
}

template <bool Gauss>
void minmax_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    Real2 r{};
    if (ZQDLMesh* m = mesh_arg(args[0])) {
        r.x = Gauss ? m->minGauss : m->minMean;
        r.y = Gauss ? m->maxGauss : m->maxMean;
    }
    release_args(argc, args);
    push_value(ip, Real2typ, &r);
}

ZQ_HANDLER(optogrow_builtin) {
    (void)result, (void)node, (void)visitor;
    if (ZQDLMesh* m = mesh_arg(args[0])) m->optoGrowLargest();
    return_mesh(argc, args, ip);
}

ZQ_HANDLER(levelgrow_builtin) {
    (void)result, (void)node, (void)visitor;
    if (ZQDLMesh* m = mesh_arg(args[0])) m->levelGrow();
    return_mesh(argc, args, ip);
}

// growlevel, applymap, setmeshcolor: one Map of the given type.
template <int Op>  // 0 growlevel, 1 applymap, 2 setmeshcolor
void map_op_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    ZQDLMesh* m = mesh_arg(args[0]);
    MapNode* map = map_of_type(args[1], Op == 0 ? Realtyp : Real3typ);
    if (m && map) {
        if (Op == 0) m->growLevel(map, ip);
        if (Op == 1) m->applyMap(map, ip);
        if (Op == 2) m->setMeshColor(map, ip);
    }
    return_mesh(argc, args, ip);
}

ZQ_HANDLER(growdiffu_builtin) {
    (void)result, (void)node, (void)visitor;
    ZQDLMesh* m = mesh_arg(args[0]);
    MapNode* map = map_of_type(args[1], Realtyp, Real3typ);
    if (m && map) {
        bool no_window = false;
        m->upload_hook = [&](ZQDLMesh& x) {
            if (!no_window && !request_mesh_upload(ip, &x)) no_window = true;
        };
        m->growDiffu(map, ip);
        m->upload_hook = nullptr;
        if (no_window) return fail_upload(argc, args, ip);
    }
    return_mesh(argc, args, ip);
}

ZQ_HANDLER(diffusource_builtin) {
    (void)result, (void)node, (void)visitor;
    if (!channels_ok(argc, args, {1}, ip)) return;
    ZQDLMesh* m = mesh_arg(args[0]);
    MapNode* map = map_of_type(args[2], Realtyp);
    if (m && map) m->diffuSource(read_int(args[1].value), map, ip);
    return_mesh(argc, args, ip);
}

ZQ_HANDLER(unsource_builtin) {
    (void)result, (void)node, (void)visitor;
    if (!channels_ok(argc, args, {1}, ip)) return;
    if (ZQDLMesh* m = mesh_arg(args[0])) m->unSource(read_int(args[1].value));
    return_mesh(argc, args, ip);
}

ZQ_HANDLER(diffuse_builtin) {
    (void)result, (void)node, (void)visitor;
    if (!channels_ok(argc, args, {1}, ip)) return;
    double r = 1;
    if (ZQDLMesh* m = mesh_arg(args[0]))
        r = m->runDiffusion(read_int(args[1].value), static_cast<float>(read_real(args[2].value)));
    release_args(argc, args);
    push_value(ip, Realtyp, &r);
}

ZQ_HANDLER(setcolordiffuse_builtin) {
    (void)result, (void)node, (void)visitor;
    if (!channels_ok(argc, args, {2, 3, 4}, ip)) return;
    ZQDLMesh* m = mesh_arg(args[0]);
    MapNode* map = map_of_type(args[1], Real3typ);
    if (m && map)
        m->setColorDiffuse(map, read_int(args[2].value), read_int(args[3].value), read_int(args[4].value), ip);
    return_mesh(argc, args, ip);
}

template <bool Gradient>
void value_map_builtin(int argc, ArgSlot* args, unsigned char*, MapNode*, MapVisitor*, Interpreter* ip) {
    if (!channels_ok(argc, args, {1}, ip)) return;
    if (!mesh_arg(args[0])) {
        release_args(argc, args);
        report_error(ip, kNoMesh);
        return;
    }
    ObjectBox* box = box_of(args[0].value);
    // The Map takes over the Drawable argument's reference.
    MapNode* n = ZQDL::make_mesh_value_map(box, read_int(args[1].value), Gradient, ip);
    if (!n) {
        release_args(argc, args);
        return;
    }
    push_value(ip, Maptyp, &n);
}

void def(const char* name, int result, int min_args, int max_args, const ParamTypes& params, BuiltinFn handler) {
    define_function(name, result, min_args, max_args, params, handler, nullptr, TAG_NO_LIFT);
}

}  // namespace

void register_gl_cell_mesh_functions() {
    ZQDL::set_mesh_holder_ops({mesh_of_box, release_box});
    const int D = Drawabletyp, M = Maptyp, I = Inttyp;
    def("ZQDLMesh", D, 0, 0, {}, zqdlmesh_builtin);
    def("applymap", D, 2, 2, {D, M}, map_op_builtin<1>);
    def("optogrow", D, 1, 1, {D}, optogrow_builtin);
    def("levelgrow", D, 1, 1, {D}, levelgrow_builtin);
    def("growlevel", D, 2, 2, {D, M}, map_op_builtin<0>);
    def("setmeshcolor", D, 2, 2, {D, M}, map_op_builtin<2>);
    def("makedrawable", D, 1, 1, {D}, makedrawable_builtin);
    def("size", I, 1, 1, {D}, count_builtin<2>);
    def("diffusource", D, 3, 3, {D, I, M}, diffusource_builtin);
    def("unsource", D, 2, 2, {D, I}, unsource_builtin);
    def("diffuse", Realtyp, 3, 3, {D, I, Realtyp}, diffuse_builtin);
    def("setcolordiffuse", D, 5, 5, {D, M, I, I, I}, setcolordiffuse_builtin);
    def("diffusegrad", M, 2, 2, {D, I}, value_map_builtin<true>);
    def("diffuseval", M, 2, 2, {D, I}, value_map_builtin<false>);
    def("growdiffu", D, 2, 2, {D, M}, growdiffu_builtin);
    def("minmaxGcurv", Real2typ, 1, 1, {D}, minmax_builtin<true>);
    def("minmaxMcurv", Real2typ, 1, 1, {D}, minmax_builtin<false>);
    def("vertexcount", I, 1, 1, {D}, count_builtin<0>);
    def("facecount", I, 1, 1, {D}, count_builtin<1>);
}
