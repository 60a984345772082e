// Poly and Polyset: the records, their release and print functions, the
// shared texture bitmaps, and the built-ins that build and read meshes.
//
// Every handler owns one reference to each handle argument: it passes on
// the one it returns and releases the others, on the error paths too.
#include "meshes/polymesh.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/map.h"
#include "core/registrations.h"
#include "core/searchpath.h"
#include "core/strings.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "pictures/image_maps.h"

namespace {

// Error numbers passed to report_error: for a failed allocation, an out-of-range vertex or
// triangle index, an out-of-range part index, and a model file not found on the media search path.
constexpr int kPolyMemory = 281;
constexpr int kPolyIndex = 134;
constexpr int kPartIndex = 425;
constexpr int kFileNotFound = 164;

// A Poly value slot holds the pointer's bytes. memcpy reads them without assuming the slot is
// aligned for a pointer.
Poly* poly_of(const unsigned char* value) {
    Poly* p;
    std::memcpy(&p, value, sizeof p);
    return p;
}

// A Polyset value slot holds the bytes of a PolysetBox pointer. The box, not the set, carries the
// reference count.
PolysetBox* box_of(const unsigned char* value) {
    PolysetBox* b;
    std::memcpy(&b, value, sizeof b);
    return b;
}

// Releases each argument slot by its own type. Handlers call it once, after reading what they need
// from the handles and before pushing their result, because a release may free the last reference.
void release_args(int argc, ArgSlot* args) {
    for (int j = 0; j < argc; ++j) release_value(args[j].type, args[j].value);
}

// ---- shared bitmaps ------------------------------------------------------------------

std::mutex bitmap_mutex;
// The table is created once on the heap and never deleted, so releases that run late in process
// exit still find it. It maps each bitmap's mapping pointer to its number of users.
std::unordered_map<void*, int64_t>& bitmap_users() {
    static auto* users = new std::unordered_map<void*, int64_t>;
    return *users;
}

// The Map's private release: the Map's count of its bitmap goes.
void release_shared_texture_map(MapNode* node) {
    // A node with no private block holds no count of a bitmap, so it has nothing to give back.
    if (!node || !node->private_block) return;
    LoadedImage image;
    std::memcpy(&image, node->private_block, sizeof image);  // the block starts with the image
    release_shared_bitmap(image);
    std::memset(node->private_block, 0, node->private_size);
}

// ---- Poly built-ins ------------------------------------------------------------------

ZQ_HANDLER(polymesh_builtin) {
    // There are no handle arguments, so nothing is released. On failure new_poly has already
    // raised the error, and nothing is pushed.
    int32_t nv = read_int(args[0].value), nt = read_int(args[1].value);
    bool normals = argc > 2 && read_bool(args[2].value);
    bool uv = argc > 3 && read_bool(args[3].value);
    Poly* p = new_poly(nv, nt, normals, uv, ip);
    if (p) push_value(ip, Polytyp, &p);
}

ZQ_HANDLER(polvertexcnt_builtin) {
    // The count is read before release_args, since releasing the argument may drop the last
    // reference and free the record.
    int32_t n = poly_of(args[0].value)->vertex_count;
    release_args(argc, args);
    push_value(ip, Inttyp, &n);
}

ZQ_HANDLER(poltrianglecnt_builtin) {
    int32_t n = poly_of(args[0].value)->triangle_count;
    release_args(argc, args);
    push_value(ip, Inttyp, &n);
}

// Reads or writes element i of one of the float arrays (3 or 2 per vertex).
template <int N>
void float_element(int argc, ArgSlot* args, Interpreter* ip, float* Poly::*array, int type) {
    // This works as a getter or a setter. With a third argument, the N components are stored as
    // floats and the given value is pushed back. With two arguments, the stored floats are pushed
    // as a new Real3 or Real2.
    Poly* p = poly_of(args[0].value);
    int32_t i = read_int(args[1].value);
    float* base = p->*array;
    // A null array is an absent normals or uv array, because new_poly only allocates those when
    // asked. It is refused like an index outside 0..vertex_count-1; for example, with 10 vertices,
    // i = 10 raises the error.
    if (!base || i < 0 || i >= p->vertex_count) {
        release_args(argc, args);
        report_error(ip, kPolyIndex);
        return;
    }
    // Element i begins N*i floats in: for N = 3 and i = 4, that is float 12.
    float* f = base + static_cast<size_t>(i) * N;
    if (argc > 2) {
        double v[3];
        // Only the first N doubles of the argument are copied and read; the rest of v stays unset
        // when N is 2.
        std::memcpy(v, args[2].value, sizeof(double) * N);
        for (int k = 0; k < N; ++k) f[k] = static_cast<float>(v[k]);
        // The value given is the result, not its single-precision copy.
        unsigned char out[32];
        // The value is copied into a local buffer before the arguments are released, then pushed
        // as the result.
        std::memcpy(out, args[2].value, type_size(type));
        release_args(argc, args);
        push_value(ip, type, out);
        return;
    }
    release_args(argc, args);
    if (N == 3) {
        Real3 r = blank<Real3>();
        r.x = f[0];
        r.y = f[1];
        r.z = f[2];
        push_value(ip, Real3typ, &r);
    } else {
        Real2 r = blank<Real2>();
        r.x = f[0];
        r.y = f[1];
        push_value(ip, Real2typ, &r);
    }
}

ZQ_HANDLER(polvertex_builtin) { float_element<3>(argc, args, ip, &Poly::vertices, Real3typ); }
ZQ_HANDLER(polnormal_builtin) { float_element<3>(argc, args, ip, &Poly::normals, Real3typ); }
ZQ_HANDLER(poluv_builtin) { float_element<2>(argc, args, ip, &Poly::uv, Real2typ); }

ZQ_HANDLER(poltriangle_builtin) {
    Poly* p = poly_of(args[0].value);
    int32_t i = read_int(args[1].value);
    // The triangle index is checked first. A new triangle's three vertex indices are checked only
    // when that index is in range, each against 0..vertex_count-1. A triangle naming vertex 5 of a
    // 5-vertex mesh is refused, and nothing is written.
    bool bad = i < 0 || i >= p->triangle_count;
    Int3 t{};
    if (!bad && argc > 2) {
        t = load_arg<Int3>(args[2]);
        for (int32_t v : {t.x, t.y, t.z})
            if (v < 0 || v >= p->vertex_count) bad = true;
    }
    if (bad) {
        release_args(argc, args);
        report_error(ip, kPolyIndex);
        return;
    }
    // Triangle i occupies ints 3i to 3i+2.
    int32_t* tri = p->triangles + static_cast<size_t>(i) * 3;
    if (argc > 2) {
        tri[0] = t.x;
        tri[1] = t.y;
        tri[2] = t.z;
    } else {
        // In the read case, the stored indices become the result; a write pushes back the triangle
        // it just stored.
        t = Int3{tri[0], tri[1], tri[2]};
    }
    release_args(argc, args);
    push_value(ip, Int3typ, &t);
}

ZQ_HANDLER(polsolid_builtin) {
    Poly* p = poly_of(args[0].value);
    // With a second argument the flag becomes 0 or 1. In both cases the current flag is returned.
    if (argc > 1) p->solid = read_bool(args[1].value) ? 1 : 0;
    unsigned char b = p->solid ? 1 : 0;
    release_args(argc, args);
    push_value(ip, Booltyp, &b);
}

// ---- Polyset built-ins ---------------------------------------------------------------

ZQ_HANDLER(polyset_builtin) {
    // The name is copied out before release_args frees the string argument. find_in_search_path
    // rewrites path in place to the file it finds, while the error reports the name as given.
    const std::string name = string_file_name(string_value(args[0].value));
    bool recenter = argc > 1 && read_bool(args[1].value);
    release_args(argc, args);
    std::string path = name;
    if (!find_in_search_path("media", path)) {
        report_error(ip, kFileNotFound, name.c_str());
        return;
    }
    // The box starts with one reference, which the push hands to the caller.
    auto* box = new PolysetBox{1, new PolysetObject};
    box->set->recenter = recenter;
    bool failed = false;
    box->set->loaded = import_polyset(*box->set, path, ip, &failed);
    // import_polyset has already raised the error. The box is released through the value release,
    // which frees any parts and textures filled so far. An empty model file does not set failed,
    // so its set is pushed with loaded false.
    if (failed) {
        unsigned char value[sizeof box];
        std::memcpy(value, &box, sizeof box);
        release_polyset(value);
        return;
    }
    push_value(ip, Polysettyp, &box);
}

ZQ_HANDLER(sizeof_polyset_builtin) {
    PolysetBox* b = box_of(args[0].value);
    Real3 r = blank<Real3>();
    // A box without a set leaves r as blank<Real3>() made it.
    if (b->set) {
        r.x = b->set->size[0];
        r.y = b->set->size[1];
        r.z = b->set->size[2];
    }
    release_args(argc, args);
    push_value(ip, Real3typ, &r);
}

ZQ_HANDLER(isloaded_builtin) {
    PolysetBox* b = box_of(args[0].value);
    unsigned char loaded = b->set && b->set->loaded ? 1 : 0;
    release_args(argc, args);
    push_value(ip, Booltyp, &loaded);
}

ZQ_HANDLER(numpolys_builtin) {
    PolysetBox* b = box_of(args[0].value);
    int32_t n = b->set ? static_cast<int32_t>(b->set->parts.size()) : 0;
    release_args(argc, args);
    push_value(ip, Inttyp, &n);
}

// Part i of the set, or null after raising 425 and releasing the arguments.
const PolysetPart* part_arg(int argc, ArgSlot* args, Interpreter* ip) {
    // A negative i is rejected before the cast to size_t, which would otherwise turn it into a
    // huge index. The valid range is 0..parts.size()-1.
    PolysetBox* b = box_of(args[0].value);
    int32_t i = read_int(args[1].value);
    if (!b->set || i < 0 || static_cast<size_t>(i) >= b->set->parts.size()) {
        release_args(argc, args);
        report_error(ip, kPartIndex);
        return nullptr;
    }
    // This points into the set's parts vector. Callers read it before release_args, since that may
    // free the set.
    return &b->set->parts[i];
}

ZQ_HANDLER(getpoly_builtin) {
    const PolysetPart* part = part_arg(argc, args, ip);
    if (!part) return;
    Poly* p = part->poly;
    // The part keeps its own reference, and the result takes a new one. The mesh therefore
    // outlives a later release of the set.
    ++p->refcount;
    release_args(argc, args);
    push_value(ip, Polytyp, &p);
}

ZQ_HANDLER(hasmap_builtin) {
    const PolysetPart* part = part_arg(argc, args, ip);
    if (!part) return;
    unsigned char has = part->texture ? 1 : 0;
    release_args(argc, args);
    push_value(ip, Booltyp, &has);
}

ZQ_HANDLER(getmap_builtin) {
    const PolysetPart* part = part_arg(argc, args, ip);
    if (!part) return;
    MapNode* m = part->texture;
    // A null texture becomes a null Map value. Only a real node gains a reference for the result.
    if (m) retain_map_node(m);
    release_args(argc, args);
    unsigned char value[8];
    store_map_value(value, m);
    push_value(ip, Maptyp, value);
}

// Each instantiation reads one colour array of the part, picked by a member pointer when the
// function is registered.
template <float (PolysetPart::*Colour)[3]>
ZQ_HANDLER(get_colour_builtin) {
    const PolysetPart* part = part_arg(argc, args, ip);
    if (!part) return;
    Real3 r = blank<Real3>();
    r.x = (part->*Colour)[0];
    r.y = (part->*Colour)[1];
    r.z = (part->*Colour)[2];
    release_args(argc, args);
    push_value(ip, Real3typ, &r);
}

ZQ_HANDLER(getspecidx_builtin) {
    const PolysetPart* part = part_arg(argc, args, ip);
    if (!part) return;
    // The float specular index is widened to the double that Realtyp carries.
    double x = part->specular_index;
    release_args(argc, args);
    push_value(ip, Realtyp, &x);
}

// Every built-in here is registered with no extra data and with TAG_NO_LIFT.
void def(const char* name, int result, int min_args, int max_args, const ParamTypes& params, BuiltinFn handler) {
    define_function(name, result, min_args, max_args, params, handler, nullptr, TAG_NO_LIFT);
}

// This is Poly's visitor. It does nothing, since a Poly record holds only numbers and plain
// arrays.
void visit_nothing(unsigned char*, MapVisitor*, Interpreter*) {}

}  // namespace

Poly* new_poly(int32_t vertex_count, int32_t triangle_count, bool normals, bool uv, Interpreter* ip) {
    Poly* p = nullptr;
    // Negative counts skip allocation and end in the error below.
    if (vertex_count >= 0 && triangle_count >= 0) {
        size_t nv = static_cast<size_t>(vertex_count), nt = static_cast<size_t>(triangle_count);
        p = static_cast<Poly*>(std::calloc(1, sizeof(Poly)));
        if (p) {
            p->refcount = 1;
            p->vertex_count = vertex_count;
            p->triangle_count = triangle_count;
            p->has_normals = normals ? 1 : 0;
            p->has_uv = uv ? 1 : 0;
            // calloc of 0 elements may give null: ask for at least one.
            p->vertices = static_cast<float*>(std::calloc(nv * 3 + 1, sizeof(float)));
            p->triangles = static_cast<int32_t*>(std::calloc(nt * 3 + 1, sizeof(int32_t)));
            if (normals) p->normals = static_cast<float*>(std::calloc(nv * 3 + 1, sizeof(float)));
            if (uv) p->uv = static_cast<float*>(std::calloc(nv * 2 + 1, sizeof(float)));
            // calloc zeroed the record, so arrays that were never allocated are null. drop_poly
            // frees everything, with refcount 1 dropping to 0.
            if (!p->vertices || !p->triangles || (normals && !p->normals) || (uv && !p->uv)) {
                p->refcount = 1;
                drop_poly(p);
                p = nullptr;
            }
        }
    }
    // A null ip lets callers build a mesh without raising anything.
    if (!p && ip) report_error(ip, kPolyMemory);
    return p;
}

void drop_poly(Poly* p) {
    // Only the drop that brings the count to 0 frees anything; a null p is ignored.
    if (!p || --p->refcount > 0) return;
    std::free(p->vertices);
    std::free(p->normals);
    std::free(p->uv);
    std::free(p->triangles);
    std::free(p);
}

void release_poly(unsigned char* value) { drop_poly(poly_of(value)); }
void print_poly(unsigned char*) { std::fputs("poly mesh\n", stdout); }

void release_polyset(unsigned char* value) {
    PolysetBox* b = box_of(value);
    // The box's count is separate from the meshes' counts. When the last box reference goes, each
    // part's Poly and Map lose one reference, and each table image loses its one count.
    if (!b || --b->refcount > 0) return;
    if (PolysetObject* set = b->set) {
        for (PolysetPart& part : set->parts) {
            drop_poly(part.poly);
            if (part.texture) release_map_node(part.texture);
        }
        // This gives back the table's own count for each bitmap. Maps from getmap hold their own
        // counts, so their bitmaps stay loaded.
        for (auto& [path, image] : set->textures) release_shared_bitmap(image);
        delete set;
    }
    delete b;
}

void print_polyset(unsigned char*) { std::fputs("poly mesh set\n", stdout); }

void retain_shared_bitmap(const LoadedImage& image) {
    // An image without a mapping has nothing to share and is never counted.
    if (!image.mapping) return;
    std::lock_guard lock(bitmap_mutex);
    ++bitmap_users()[image.mapping];
}

void release_shared_bitmap(const LoadedImage& image) {
    if (!image.mapping) return;
    {
        std::lock_guard lock(bitmap_mutex);
        auto it = bitmap_users().find(image.mapping);
        // A bitmap still in use is kept. Otherwise its entry is erased, and an image that was
        // never retained is unloaded at once. For example, after two retains, the first release
        // goes 2→1 and returns, and the second goes 1→0 and unloads.
        if (it != bitmap_users().end() && --it->second > 0) return;
        if (it != bitmap_users().end()) bitmap_users().erase(it);
    }
    // Unloading happens outside the lock.
    release_loaded_image(image);
}

MapNode* make_shared_texture_map(const LoadedImage& image, Interpreter* ip) {
    // The count is taken only once the node exists. release_shared_texture_map gives it back when
    // the node's private block is released.
    MapNode* node = make_memory_map(image, IMAGE_COLOUR, ip);
    if (!node) return nullptr;
    retain_shared_bitmap(image);
    node->private_release = release_shared_texture_map;
    return node;
}

void register_polymesh_types() {
    // Both types are 8-byte slots holding a pointer: to the Poly, or to the PolysetBox.
    Polytyp = register_type("Poly", 8, release_poly, print_poly, visit_nothing, nullptr, false);
    Polysettyp = register_type("Polyset", 8, release_polyset, print_polyset, nullptr, nullptr, false);
}

void register_polymesh_functions() {
    // Each def gives the name, the result type, the minimum and maximum argument counts, and the
    // parameter types. The optional trailing parameters are what the handlers test with argc.
    const int I = Inttyp, B = Booltyp, P = Polytyp, S = Polysettyp;
    def("polymesh", P, 2, 4, {I, I, B, B}, polymesh_builtin);
    def("polvertexcnt", I, 1, 1, {P}, polvertexcnt_builtin);
    def("poltrianglecnt", I, 1, 1, {P}, poltrianglecnt_builtin);
    def("polvertex", Real3typ, 2, 3, {P, I, Real3typ}, polvertex_builtin);
    def("poltriangle", Int3typ, 2, 3, {P, I, Int3typ}, poltriangle_builtin);
    def("polnormal", Real3typ, 2, 3, {P, I, Real3typ}, polnormal_builtin);
    def("poluv", Real2typ, 2, 3, {P, I, Real2typ}, poluv_builtin);
    def("polsolid", B, 1, 2, {P, B}, polsolid_builtin);
    def("polyset", S, 1, 2, {Stringtyp, B}, polyset_builtin);
    def("sizeof", Real3typ, 1, 1, {S}, sizeof_polyset_builtin);
    def("isloaded", B, 1, 1, {S}, isloaded_builtin);
    def("numpolys", I, 1, 1, {S}, numpolys_builtin);
    def("getpoly", P, 2, 2, {S, I}, getpoly_builtin);
    def("hasmap", B, 2, 2, {S, I}, hasmap_builtin);
    def("getmap", Maptyp, 2, 2, {S, I}, getmap_builtin);
    def("getdiffuse", Real3typ, 2, 2, {S, I}, get_colour_builtin<&PolysetPart::diffuse>);
    def("getspecular", Real3typ, 2, 2, {S, I}, get_colour_builtin<&PolysetPart::specular>);
    def("getambient", Real3typ, 2, 2, {S, I}, get_colour_builtin<&PolysetPart::ambient>);
    def("getspecidx", Realtyp, 2, 2, {S, I}, getspecidx_builtin);
}
