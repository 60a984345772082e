/*
 * Live values are Map nodes with no arguments whose private block holds a lock word at offset 0
 * and the storage words from offset 8. A constructor builds the node with make_map, giving it the
 * kind's evaluator from kKinds, seeds the storage and pushes the Map. Later, live_kind finds the
 * kind again by looking up that evaluator in the same table. Evaluating the node turns the stored
 * words into a language value, and setlive turns a language value back into words through
 * store_value.
 */
#include "gl/glui_live.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "core/base_types.h"
#include "core/handler_io.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "geometry/transform_values.h"

namespace {

// Private block: a lock word, padding, then the storage words.
constexpr int kStorageOffset = 8;
// The float loops in get_floats and set_floats touch at most 16 words, whatever n is.
constexpr int kMaxWords = 16;

// The lock word sits at the block's start. The storage area after it is read as int32s by Bool and
// Int and as floats by every other kind.
int32_t* lock_word(unsigned char* block) { return reinterpret_cast<int32_t*>(block); }
float* float_words(unsigned char* block) { return reinterpret_cast<float*>(block + kStorageOffset); }
int32_t* int_words(unsigned char* block) { return reinterpret_cast<int32_t*>(block + kStorageOffset); }

// A spin lock on the block's lock word, held for a scope: 0 means free and 1 means taken. Only
// reads and writes of more than one word take it, so a reader of a Transform or an XY pair sees
// the words of a single set_floats call.
class SnapshotLock {
public:
    explicit SnapshotLock(unsigned char* block) : word_(*lock_word(block)) {
        int32_t expected = 0;
        // When compare_exchange_weak fails, which may also happen spuriously, it overwrites
        // expected with the current value, so expected is set back to 0 before the next try.
        while (!word_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            expected = 0;
            std::this_thread::yield();
        }
    }
    // The release store pairs with the acquire in the constructor, so the next holder sees every
    // word written under the lock.
    ~SnapshotLock() { word_.store(0, std::memory_order_release); }

private:
    std::atomic_ref<int32_t> word_;
};

unsigned char* block_of(MapNode* node) { return node->private_block; }

// Any nonzero word reads as true, although store_value only ever writes 0 or 1.
ZQ_HANDLER(live_bool_eval) {
    unsigned char b = LiveRef{LiveKind::Bool, block_of(node)}.get_int() != 0;
    deliver(ip, Booltyp, result, b);
}

ZQ_HANDLER(live_int_eval) { deliver(ip, Inttyp, result, LiveRef{LiveKind::Int, block_of(node)}.get_int()); }

ZQ_HANDLER(live_real_eval) {
    float f;
    LiveRef{LiveKind::Real, block_of(node)}.get_floats(&f, 1);
    deliver_real(ip, result, static_cast<double>(f));
}

// Turns the column-major storage back into the row-major t.m: s[4c+r] goes to t.m[4r+c], so s[1]
// (column 0, row 1) lands in t.m[4]. Only the upper-left 3 x 3 block is copied; s[12..14] and the
// storage's last row are never read.
ZQ_HANDLER(live_transform_eval) {
    float s[16];
    LiveRef{LiveKind::Transform, block_of(node)}.get_floats(s, 16);
    Transform t = blank<Transform>();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t.m[4 * r + c] = s[4 * c + r];
    t.m[15] = 1.0;
    t.affine = 1;
    deliver(ip, Transformtyp, result, t);
}

Real3 real3(double x, double y, double z) {
    Real3 v = blank<Real3>();
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

ZQ_HANDLER(live_transx_eval) {
    float f;
    LiveRef{LiveKind::TransX, block_of(node)}.get_floats(&f, 1);
    deliver(ip, Real3typ, result, real3(f, 0, 0));
}

ZQ_HANDLER(live_transy_eval) {
    float f;
    LiveRef{LiveKind::TransY, block_of(node)}.get_floats(&f, 1);
    deliver(ip, Real3typ, result, real3(0, f, 0));
}

ZQ_HANDLER(live_transz_eval) {
    float f;
    LiveRef{LiveKind::TransZ, block_of(node)}.get_floats(&f, 1);
    deliver(ip, Real3typ, result, real3(0, 0, f));
}

// Both components are read under the lock, so they always come from the same write.
ZQ_HANDLER(live_transxy_eval) {
    float f[2];
    LiveRef{LiveKind::TransXY, block_of(node)}.get_floats(f, 2);
    deliver(ip, Real3typ, result, real3(f[0], f[1], 0));
}

// Each row pairs a kind with its evaluator, which also serves as the kind's tag on the node.
// result_type is a function, so the type indices are read when make_live runs rather than when
// this table is built.
struct KindInfo {
    LiveKind kind;
    BuiltinFn evaluator;
    int (*result_type)();
};

int bool_t() { return Booltyp; }
int int_t() { return Inttyp; }
int real_t() { return Realtyp; }
int transform_t() { return Transformtyp; }
int real3_t() { return Real3typ; }

const KindInfo kKinds[] = {
    {LiveKind::Bool, live_bool_eval, bool_t},           {LiveKind::Int, live_int_eval, int_t},
    {LiveKind::Real, live_real_eval, real_t},           {LiveKind::Transform, live_transform_eval, transform_t},
    {LiveKind::TransX, live_transx_eval, real3_t},      {LiveKind::TransY, live_transy_eval, real3_t},
    {LiveKind::TransXY, live_transxy_eval, real3_t},    {LiveKind::TransZ, live_transz_eval, real3_t},
};

// A kind missing from the table, None included, falls back to the Bool row.
const KindInfo& info(LiveKind k) {
    for (const KindInfo& i : kKinds)
        if (i.kind == k) return i;
    return kKinds[0];
}

// The storage of a Transform: its upper-left 3 x 3 block in column-major
// order, the rest of an identity.
void transform_to_storage(const Transform& t, float s[16]) {
    // Zeroing first, then setting s[15], gives identity values outside the 3 x 3 block. For
    // example, t.m[1] (row 0, column 1) goes to s[4].
    std::memset(s, 0, 16 * sizeof(float));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) s[4 * c + r] = static_cast<float>(t.m[4 * r + c]);
    s[15] = 1.0f;
}

// Writes a value of the argument type `type` into a live value's storage;
// false when the pair does not match.
bool store_value(LiveRef ref, int type, const unsigned char* value) {
    switch (ref.kind) {
    case LiveKind::Bool:
        if (type != Booltyp) return false;
        ref.set_int(read_bool(value) ? 1 : 0);
        return true;
    case LiveKind::Int:
        if (type != Inttyp) return false;
        ref.set_int(read_int(value));
        return true;
    case LiveKind::Real: {
        if (type != Realtyp) return false;
        float f = static_cast<float>(read_real(value));
        ref.set_floats(&f, 1);
        return true;
    }
    case LiveKind::Transform: {
        if (type != Transformtyp) return false;
        float s[16];
        transform_to_storage(load_value<Transform>(value), s);
        ref.set_floats(s, 16);
        return true;
    }
    // Each translation kind takes a Real3 but stores only its own components. A Real3 of (1, 2, 3)
    // stores 2 in a livetransy, 3 in a livetransz, and 1 and 2 in a livetransxy.
    case LiveKind::TransX:
    case LiveKind::TransY:
    case LiveKind::TransZ:
    case LiveKind::TransXY: {
        if (type != Real3typ) return false;
        Real3 v = load_value<Real3>(value);
        float f[2] = {static_cast<float>(v.x), static_cast<float>(v.y)};
        if (ref.kind == LiveKind::TransY) f[0] = static_cast<float>(v.y);
        if (ref.kind == LiveKind::TransZ) f[0] = static_cast<float>(v.z);
        ref.set_floats(f, ref.kind == LiveKind::TransXY ? 2 : 1);
        return true;
    }
    case LiveKind::None:
        break;
    }
    return false;
}

void make_live(LiveKind kind, int argc, ArgSlot* args, Interpreter* ip) {
    const KindInfo& k = info(kind);
    // The block is 8 bytes plus 4 per word: 72 bytes for a Transform, 16 for an XY pair and 12 for
    // the rest. When make_map gives no node, the arguments are released and nothing is pushed.
    MapNode* node = make_map(k.result_type(), 0, nullptr, kStorageOffset + 4 * live_words(kind), k.evaluator, ip,
                             nullptr, nullptr, 0);
    if (!node) {
        for (int j = 0; j < argc; ++j) release_value(args[j].type, args[j].value);
        return;
    }
    node->dependency_flags = DEP_ALWAYS;
    LiveRef ref = live_ref(node);
    // A Transform starts as the identity, so a livetransform with no argument evaluates to it; an
    // argument then overwrites that.
    if (kind == LiveKind::Transform) {
        float s[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        ref.set_floats(s, 16);
    }
    if (argc > 0) store_value(ref, args[0].type, args[0].value);
    push_value(ip, Maptyp, &node);
}

template <LiveKind K>
ZQ_HANDLER(live_constructor) {
    make_live(K, argc, args, ip);
}

ZQ_HANDLER(setlive_builtin) {
    LiveRef ref = live_ref(map_node_of(args[0].value));
    // This one handler serves all five overloads. If the Map is not a live value (empty handle) or
    // the value's type does not suit the kind, the Map is released and error 228 is raised.
    // Otherwise the same Map is pushed back.
    if (!ref || !store_value(ref, args[1].type, args[1].value)) {
        release_value(args[0].type, args[0].value);
        report_error(ip, 228);
        return;
    }
    push_value(ip, Maptyp, args[0].value);
}

void def(const char* name, int min_args, int max_args, const ParamTypes& params, BuiltinFn handler) {
    define_function(name, Maptyp, min_args, max_args, params, handler, nullptr, TAG_NO_LIFT);
}

}  // namespace

LiveKind live_kind(const MapNode* node) {
    // A node counts as live only when it has no arguments, has a private block and has an
    // evaluator listed in kKinds.
    if (!node || map_argument_count(node) != 0 || !node->private_block) return LiveKind::None;
    BuiltinFn e = map_evaluator(node);
    for (const KindInfo& k : kKinds)
        if (k.evaluator == e) return k.kind;
    return LiveKind::None;
}

int live_words(LiveKind kind) {
    switch (kind) {
    case LiveKind::Transform:
        return 16;
    case LiveKind::TransXY:
        return 2;
    case LiveKind::None:
        return 0;
    default:
        return 1;
    }
}

LiveRef live_ref(MapNode* node) {
    LiveKind k = live_kind(node);
    if (k == LiveKind::None) return {};
    return LiveRef{k, node->private_block};
}

int32_t LiveRef::get_int() const { return std::atomic_ref<int32_t>(*int_words(block)).load(); }

void LiveRef::set_int(int32_t v) const { std::atomic_ref<int32_t>(*int_words(block)).store(v); }

void LiveRef::get_floats(float* out, int n) const {
    // A single float needs no lock, because one atomic load is already consistent. Longer reads
    // lock the block first.
    if (n == 1) {
        out[0] = std::atomic_ref<float>(*float_words(block)).load();
        return;
    }
    SnapshotLock lock(block);
    for (int i = 0; i < n && i < kMaxWords; ++i) out[i] = std::atomic_ref<float>(float_words(block)[i]).load();
}

void LiveRef::set_floats(const float* in, int n) const {
    if (n == 1) {
        std::atomic_ref<float>(*float_words(block)).store(in[0]);
        return;
    }
    SnapshotLock lock(block);
    for (int i = 0; i < n && i < kMaxWords; ++i) std::atomic_ref<float>(float_words(block)[i]).store(in[i]);
}

void register_live_functions() {
    def("livebool", 0, 1, {Booltyp}, live_constructor<LiveKind::Bool>);
    def("liveint", 0, 1, {Inttyp}, live_constructor<LiveKind::Int>);
    def("livereal", 0, 1, {Realtyp}, live_constructor<LiveKind::Real>);
    def("livetransform", 0, 1, {Transformtyp}, live_constructor<LiveKind::Transform>);
    def("livetransx", 0, 1, {Real3typ}, live_constructor<LiveKind::TransX>);
    def("livetransy", 0, 1, {Real3typ}, live_constructor<LiveKind::TransY>);
    def("livetransxy", 0, 1, {Real3typ}, live_constructor<LiveKind::TransXY>);
    def("livetransz", 0, 1, {Real3typ}, live_constructor<LiveKind::TransZ>);
    // The setlive overloads differ only in their second parameter type; setlive_builtin checks
    // that type against the kind at run time.
    def("setlive", 2, 2, {Maptyp, Booltyp}, setlive_builtin);
    def("setlive", 2, 2, {Maptyp, Inttyp}, setlive_builtin);
    def("setlive", 2, 2, {Maptyp, Realtyp}, setlive_builtin);
    def("setlive", 2, 2, {Maptyp, Real3typ}, setlive_builtin);
    def("setlive", 2, 2, {Maptyp, Transformtyp}, setlive_builtin);
}
