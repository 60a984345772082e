// Map evaluation: the three visitor passes (enter, refresh, leave), the
// on-demand evaluation with per-node snapshots of MapDomain, full
// evaluation, and the raster-resampling evaluator.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"

MapDomainRecord shared_map_domain = {};
constinit thread_local MapDomainRecord* current_map_domain = &shared_map_domain;
thread_local uint64_t map_evaluations = 0;

namespace {

constexpr int32_t kEveryBit = 0x7FFFFFFF;

// Copies a value of `size` bytes between two separate buffers. Most values
// that move between nodes are 8 bytes (a Real, an Int pair, a handle): those
// move as one word instead of through a library call.
inline void copy_value(unsigned char* to, const unsigned char* from, int size) {
    if (size == 8) {
        uint64_t word;
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
    } else {
        std::memcpy(to, from, static_cast<size_t>(size));
    }
}

void copy_result(const MapNode* node, unsigned char* dest) {
    if (dest) copy_value(dest, node->result_buffer, type_size(node->result_type));
}

// The enter and leave passes of a full evaluation, which has no node hook:
// map_visit_enter and map_visit_leave applied through walk_map_children,
// with the step called directly.
void enter_graph(MapNode* node) {
    if (node->visit_mark < 0) {
        node->visit_mark = -2;  // met again: shared
        return;
    }
    node->visit_mark = -1;
    for (int i = 0; i < node->argc; ++i)
        if (MapNode* child = node->children[i].child) enter_graph(child);
}

void leave_graph(MapNode* node) {
    if (node->visit_mark >= 0) return;
    node->visit_mark = ~node->visit_mark;
    for (int i = 0; i < node->argc; ++i)
        if (MapNode* child = node->children[i].child) leave_graph(child);
}

// eval_map_node inside a run, for a node and a visitor that are not null:
// eval_map_if_needed with the children evaluated by this same function.
void eval_in_run(MapNode* node, unsigned char* dest, MapVisitor* visitor, Interpreter* ip) {
    const int32_t flags = node->dependency_flags;
    // The mask is read at every node: a resampler widens it for its child.
    if (!(flags & visitor->mask)) {
        copy_result(node, dest);  // computed by the refresh pass
        return;
    }
    if (node->visit_mark != 0) {  // shared: cached while its coordinates stay
        if (!context_changed(node->domain_snapshot, flags)) {
            copy_result(node, dest);
            return;
        }
        std::memcpy(&node->domain_snapshot, &MapDomain, sizeof MapDomain);
    }
    for (int i = 0; i < node->argc; ++i) {
        const ChildEntry& e = node->children[i];
        if (e.child && !e.skip) eval_in_run(e.child, node->args[i].value, visitor, ip);
    }
    run_map_evaluator(node, visitor, ip);
    copy_result(node, dest);
}

void walk_children(MapNode* node, MapVisitor* visitor, Interpreter* ip) {
    for (int i = 0; i < node->argc; ++i)
        if (node->children[i].child) walk_map_children(node->children[i].child, visitor, ip);
}

// Working values of the resampling evaluator: each active call takes a block
// of its own, so a resampler nested in the graph of another does not
// overwrite the outer one's samples.
struct ResampleScratch {
    static constexpr int kValues = 5;
    static thread_local std::vector<std::vector<unsigned char>> blocks;
    static thread_local size_t depth;
    size_t stride;
    unsigned char* base;

    ResampleScratch() {
        size_t largest = static_cast<size_t>(type_table.largest_size);
        stride = (largest + 15) / 16 * 16;
        if (stride < 16) stride = 16;
        if (depth == blocks.size()) blocks.emplace_back();
        std::vector<unsigned char>& block = blocks[depth++];
        if (block.size() < stride * kValues) block.assign(stride * kValues, 0);
        base = block.data();
    }
    ~ResampleScratch() { --depth; }
    unsigned char* value(int k) { return base + stride * k; }
};
thread_local std::vector<std::vector<unsigned char>> ResampleScratch::blocks;
thread_local size_t ResampleScratch::depth = 0;

// floor(f) as an index into [0, n-1] (NaN gives 0; an empty range gives 0).
int32_t clamp_index(double f, int32_t n) {
    double hi = n > 1 ? static_cast<double>(n - 1) : 0.0;
    if (!(f >= 0.0)) return 0;  // negative or NaN
    if (f > hi) return static_cast<int32_t>(hi);
    return static_cast<int32_t>(f);
}

}  // namespace

int walk_map_children(MapNode* node, MapVisitor* visitor, Interpreter* ip) {
    if (node && visitor->step(node, visitor, ip) == 1) walk_children(node, visitor, ip);
    return 0;
}

int map_visit_enter(MapNode* node, MapVisitor* visitor, Interpreter*) {
    if (node->visit_mark < 0) {
        node->visit_mark = -2;  // met again: shared
        return 0;
    }
    if (visitor->node_hook) visitor->node_hook(node, visitor);
    node->visit_mark = -1;
    return 1;
}

int refresh_map(MapNode* node, MapVisitor* visitor, Interpreter* ip) {
    if (!node) return 0;
    if (node->visit_mark == -2) {
        node->visit_mark = -3;
    } else if (node->visit_mark == -3) {
        return 1;  // a shared node already handled in this pass
    }
    for (int i = 0; i < node->argc; ++i) {
        MapNode* child = node->children[i].child;
        if (child && refresh_map(child, visitor, ip) == 1)
            copy_value(node->args[i].value, child->result_buffer, type_size(child->result_type));
    }
    if (node->dependency_flags & visitor->mask) return 0;  // left to the coming evaluations
    run_map_evaluator(node, visitor, ip);
    return 1;
}

int map_visit_leave(MapNode* node, MapVisitor*, Interpreter*) {
    if (node->visit_mark >= 0) return 0;
    node->visit_mark = ~node->visit_mark;
    return 1;
}

namespace {

// Bytewise, padding and signed zeros included.
template <typename T>
bool differs(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) != 0;
}

}  // namespace

int context_changed(const MapDomainRecord& snapshot, int flags) {
    if (flags == -1) return 1;
    const MapDomainRecord& now = MapDomain;
    if ((flags & DEP_TIME) && differs(snapshot.time, now.time)) return 1;
    if ((flags & DEP_POSITION2) && differs(snapshot.position2, now.position2)) return 1;
    if ((flags & DEP_POSITION3) && differs(snapshot.position3, now.position3)) return 1;
    if ((flags & DEP_FRAME) && differs(snapshot.frame_index, now.frame_index)) return 1;
    if ((flags & DEP_CONTROL) && differs(snapshot.control_index, now.control_index)) return 1;
    if ((flags & DEP_SAMPLE) && differs(snapshot.sample_index, now.sample_index)) return 1;
    if ((flags & DEP_PIXEL) && differs(snapshot.pixel, now.pixel)) return 1;
    if ((flags & DEP_VOXEL) && differs(snapshot.voxel, now.voxel)) return 1;
    return 0;
}

int eval_map_if_needed(MapNode* node, unsigned char* dest, MapVisitor* visitor, Interpreter* ip) {
    if (!node) return 1;
    if (!visitor) {
        // Outside any run: evaluate the whole graph now.
        eval_map(node, dest, ip);
        return 1;
    }
    if (!(node->dependency_flags & visitor->mask)) {
        copy_result(node, dest);  // computed by the refresh pass
        return 1;
    }
    if (node->visit_mark != 0) {  // shared: cached while its coordinates stay
        if (!context_changed(node->domain_snapshot, node->dependency_flags)) {
            copy_result(node, dest);
            return 1;
        }
        std::memcpy(&node->domain_snapshot, &MapDomain, sizeof MapDomain);
    }
    for (int i = 0; i < node->argc; ++i) {
        const ChildEntry& e = node->children[i];
        if (e.child && !e.skip) eval_in_run(e.child, node->args[i].value, visitor, ip);
    }
    return 0;
}

void eval_map_node(MapNode* node, unsigned char* dest, MapVisitor* visitor, Interpreter* ip) {
    if (!node) return;
    if (!visitor) {
        eval_map(node, dest, ip);  // outside any run: the whole graph
        return;
    }
    eval_in_run(node, dest, visitor, ip);
}

void eval_map(MapNode* node, unsigned char* dest, Interpreter* ip) {
    if (!node) return;
    // The visitor's fields are what evaluators would see with the passes run
    // through walk_map_children: step map_visit_enter until the leave pass.
    MapVisitor v{kEveryBit, nullptr, map_visit_enter, walk_map_children};
    enter_graph(node);
    refresh_map(node, &v, ip);
    v.step = map_visit_leave;
    leave_graph(node);
    eval_in_run(node, dest, &v, ip);
}

void visit_value(int type, unsigned char* value, int mask, MapVisitor* visitor, Interpreter* ip) {
    *visitor = MapVisitor{mask, nullptr, map_visit_enter, walk_map_children};
    if (type <= 0 || type > type_table.count) return;
    VisitFn visit = type_record(type).visit;
    if (!visit) return;
    visit(value, visitor, ip);
    visitor->walker = refresh_map;
    visit(value, visitor, ip);
    visitor->walker = walk_map_children;
    visitor->step = map_visit_leave;
    visit(value, visitor, ip);
}

void visit_map_roots(MapNode* const* roots, int count, int mask, MapVisitor* visitor, Interpreter* ip) {
    *visitor = MapVisitor{mask, nullptr, map_visit_enter, walk_map_children};
    for (int k = 0; k < count; ++k) walk_map_children(roots[k], visitor, ip);
    visitor->walker = refresh_map;
    for (int k = 0; k < count; ++k) refresh_map(roots[k], visitor, ip);
    visitor->walker = walk_map_children;
    visitor->step = map_visit_leave;
    for (int k = 0; k < count; ++k) walk_map_children(roots[k], visitor, ip);
}

void visit_map_value(unsigned char* value, MapVisitor* visitor, Interpreter* ip) {
    MapNode* node = map_node_of(value);
    if (!node) return;
    // Maps held inside plain arguments (a List, say) are visited as well.
    for (int i = 0; i < node->argc; ++i) {
        if (node->children[i].child) continue;
        int t = node->args[i].type;
        if (t <= 0 || t > type_table.count) continue;
        if (VisitFn visit = type_record(t).visit) visit(node->args[i].value, visitor, ip);
    }
    visitor->walker(node, visitor, ip);
}

void resample_raster(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor* visitor,
                     Interpreter* ip) {
    MapNode* child = node && node->argc > 0 ? node->children[0].child : nullptr;
    if (!child || !result) return;
    int size = type_size(child->result_type);
    int32_t w = child->raster_size.x, h = child->raster_size.y;
    double fx = w * MapDomain.position2.x;
    double fy = h * MapDomain.position2.y;
    double floor_x = std::floor(fx), floor_y = std::floor(fy);
    int32_t px = clamp_index(floor_x, w), py = clamp_index(floor_y, h);

    BuiltinFn linpol = nullptr;
    if (node->private_block && node->private_size >= static_cast<int>(sizeof linpol))
        std::memcpy(&linpol, node->private_block, sizeof linpol);

    ResampleScratch scratch;
    Int2 saved_pixel = MapDomain.pixel;
    int32_t saved_mask = visitor ? visitor->mask : 0;
    if (visitor) visitor->mask |= DEP_PIXEL;
    auto sample = [&](int32_t x, int32_t y, unsigned char* into) {
        MapDomain.pixel = Int2{x, y};
        if (visitor)
            eval_map_node(child, into, visitor, ip);
        else
            eval_map(child, into, ip);
    };

    unsigned char* s00 = scratch.value(0);
    sample(px, py, s00);
    if (linpol) {
        int32_t px1 = clamp_index(floor_x + 1.0, w), py1 = clamp_index(floor_y + 1.0, h);
        double tx = fx - floor_x, ty = fy - floor_y;
        if (!std::isfinite(tx)) tx = 0.0;
        if (!std::isfinite(ty)) ty = 0.0;
        unsigned char* s10 = scratch.value(1);
        unsigned char* s01 = scratch.value(2);
        unsigned char* s11 = scratch.value(3);
        unsigned char* weight = scratch.value(4);
        int16_t t = child->result_type;
        int16_t real = static_cast<int16_t>(Realtyp);
        sample(px1, py, s10);
        std::memcpy(weight, &tx, sizeof tx);
        ArgSlot a[3] = {{t, s00}, {t, s10}, {real, weight}};
        linpol(3, a, s00, nullptr, visitor, ip);
        sample(px, py1, s01);
        sample(px1, py1, s11);
        ArgSlot b[3] = {{t, s01}, {t, s11}, {real, weight}};
        linpol(3, b, s01, nullptr, visitor, ip);
        std::memcpy(weight, &ty, sizeof ty);
        ArgSlot ab[3] = {{t, s00}, {t, s01}, {real, weight}};
        linpol(3, ab, s00, nullptr, visitor, ip);
    }

    if (visitor) visitor->mask = saved_mask;
    MapDomain.pixel = saved_pixel;
    std::memcpy(result, s00, size);
}
