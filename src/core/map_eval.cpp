// Map evaluation: the three visitor passes (enter, refresh, leave), the
// on-demand evaluation with per-node snapshots of MapDomain, full
// evaluation, and the raster-resampling evaluator.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"

MapDomainRecord shared_map_domain = {};
constinit thread_local MapDomainRecord* current_map_domain = &shared_map_domain;
thread_local uint64_t map_evaluations = 0;
std::atomic<uint64_t> map_graph_changes{0};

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

namespace {

// A full evaluation of a graph met again, as straight lists of steps
// instead of the recursive passes: the same evaluator runs in the same
// order, the same copies, the same visit marks and cache snapshots at
// every point where an evaluator can look, only without the walking. The
// plan is built from the graph's shape (each node's evaluator, result
// type, flags, children and skip marks) and checked against it before
// every use, so a changed or freed and rebuilt graph gets a new plan.
struct PlanNode {
    MapNode* node;
    BuiltinFn evaluator;
    int32_t argc;
    int32_t flags;
    int16_t result_type;
    bool shared;
    uint32_t first_child;  // into Plan::children
};

struct PlanChild {
    MapNode* child;
    int32_t skip;
};

enum class Op : uint8_t {
    Share,        // refresh meets a shared node first: its mark goes -2 -> -3
    Copy,         // child's result into the node's argument `arg`
    Run,          // the node's evaluator
    Check,        // a shared node in the evaluation pass: kept while its coordinates stay
    CopyOut,      // the node's result into the parent's argument (or the caller's dest)
};

struct Step {
    Op op;
    int32_t arg;       // Copy: argument index; CopyOut: parent's argument index, -1 the caller's dest
    int32_t size;      // bytes copied
    MapNode* node;
    MapNode* other;    // Copy: the child; CopyOut: the parent
    uint32_t skip_to;  // Check: the step after the node's own CopyOut
};

struct Plan {
    std::vector<PlanNode> nodes;
    std::vector<PlanChild> children;
    std::vector<Step> refresh;
    std::vector<Step> evaluate;
    bool usable = false;
};

// The most steps a plan may take for its evaluation pass, against the
// count of nodes: a node shared along many paths is repeated once per
// path, and a graph that multiplies beyond this keeps the recursive walk.
constexpr size_t kStepsPerNode = 8;
constexpr size_t kMaxPlans = 256;

thread_local std::unordered_map<MapNode*, Plan> plans;
thread_local int plan_depth = 0;

bool same_shape(const Plan& plan) {
    for (const PlanNode& p : plan.nodes) {
        const MapNode* n = p.node;
        if (n->evaluator != p.evaluator || n->argc != p.argc || n->dependency_flags != p.flags ||
            n->result_type != p.result_type)
            return false;
        const PlanChild* c = plan.children.data() + p.first_child;
        for (int i = 0; i < p.argc; ++i)
            if (n->children[i].child != c[i].child || n->children[i].skip != c[i].skip) return false;
    }
    return true;
}

void build_plan(MapNode* root, Plan& plan) {
    plan = Plan{};
    // Distinct nodes in the order the enter pass meets them, and how many
    // edges reach each (two or more: shared).
    std::unordered_map<MapNode*, uint32_t> index;
    std::vector<MapNode*> stack{root};
    std::vector<int> in_edges;
    std::vector<MapNode*> order;
    auto meet = [&](MapNode* n) {
        auto [it, fresh] = index.emplace(n, static_cast<uint32_t>(order.size()));
        if (fresh) {
            order.push_back(n);
            in_edges.push_back(0);
        }
        ++in_edges[it->second];
        return fresh;
    };
    // Depth first, children in order, as the enter pass goes.
    struct Frame {
        MapNode* node;
        int next;
    };
    std::vector<Frame> frames;
    meet(root);
    frames.push_back({root, 0});
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next >= f.node->argc) {
            frames.pop_back();
            continue;
        }
        MapNode* child = f.node->children[f.next++].child;
        if (child && meet(child)) frames.push_back({child, 0});
    }
    --in_edges[0];  // the root is reached by the call, not an edge
    for (size_t k = 0; k < order.size(); ++k) {
        MapNode* n = order[k];
        plan.nodes.push_back(PlanNode{n, n->evaluator, n->argc, n->dependency_flags, n->result_type, in_edges[k] >= 2,
                                      static_cast<uint32_t>(plan.children.size())});
        for (int i = 0; i < n->argc; ++i) plan.children.push_back(PlanChild{n->children[i].child, n->children[i].skip});
    }
    auto is_shared = [&](MapNode* n) { return plan.nodes[index[n]].shared; };

    // The refresh pass: each node once, the first time it is met; a shared
    // node met again only gives its result.
    std::vector<char> done(order.size(), 0);
    auto refresh = [&](auto& self, MapNode* n) -> bool {
        const uint32_t k = index[n];
        if (done[k]) return true;  // a shared node already handled in this pass
        done[k] = 1;
        if (plan.nodes[k].shared) plan.refresh.push_back(Step{Op::Share, 0, 0, n, nullptr, 0});
        for (int i = 0; i < n->argc; ++i) {
            MapNode* child = n->children[i].child;
            if (child && self(self, child))
                plan.refresh.push_back(Step{Op::Copy, i, type_size(child->result_type), n, child, 0});
        }
        if (n->dependency_flags & kEveryBit) return false;  // left to the evaluation
        plan.refresh.push_back(Step{Op::Run, 0, 0, n, nullptr, 0});
        return true;
    };
    refresh(refresh, root);

    // The evaluation pass, each path to a node spelled out.
    const size_t limit = kStepsPerNode * order.size() + 64;
    bool too_long = false;
    auto evaluate = [&](auto& self, MapNode* n, MapNode* parent, int32_t arg) -> void {
        if (too_long) return;
        if (plan.evaluate.size() > limit) {
            too_long = true;
            return;
        }
        const int32_t size = type_size(n->result_type);
        if (!(n->dependency_flags & kEveryBit)) {
            plan.evaluate.push_back(Step{Op::CopyOut, arg, size, n, parent, 0});
            return;
        }
        size_t check = plan.evaluate.size();
        if (is_shared(n)) plan.evaluate.push_back(Step{Op::Check, arg, size, n, parent, 0});
        for (int i = 0; i < n->argc; ++i) {
            const ChildEntry& e = n->children[i];
            if (e.child && !e.skip) self(self, e.child, n, i);
        }
        plan.evaluate.push_back(Step{Op::Run, 0, 0, n, nullptr, 0});
        plan.evaluate.push_back(Step{Op::CopyOut, arg, size, n, parent, 0});
        if (is_shared(n)) plan.evaluate[check].skip_to = static_cast<uint32_t>(plan.evaluate.size());
    };
    evaluate(evaluate, root, nullptr, -1);
    plan.usable = !too_long;
}

inline unsigned char* destination(const Step& s, unsigned char* dest) {
    return s.arg < 0 ? dest : s.other->args[s.arg].value;
}

void run_plan(const Plan& plan, unsigned char* dest, Interpreter* ip) {
    MapVisitor v{kEveryBit, nullptr, map_visit_enter, walk_map_children};
    for (const PlanNode& p : plan.nodes) p.node->visit_mark = p.shared ? -2 : -1;
    for (const Step& s : plan.refresh) {
        switch (s.op) {
            case Op::Share: s.node->visit_mark = -3; break;
            case Op::Copy: copy_value(s.node->args[s.arg].value, s.other->result_buffer, s.size); break;
            case Op::Run: run_map_evaluator(s.node, &v, ip); break;
            default: break;
        }
    }
    v.step = map_visit_leave;
    for (const PlanNode& p : plan.nodes) p.node->visit_mark = p.shared ? 2 : 0;
    const Step* steps = plan.evaluate.data();
    const size_t count = plan.evaluate.size();
    for (size_t k = 0; k < count; ++k) {
        const Step& s = steps[k];
        switch (s.op) {
            case Op::Check:
                if (!context_changed(s.node->domain_snapshot, s.node->dependency_flags)) {
                    if (unsigned char* to = destination(s, dest)) copy_value(to, s.node->result_buffer, s.size);
                    k = s.skip_to - 1;
                } else {
                    std::memcpy(&s.node->domain_snapshot, &MapDomain, sizeof MapDomain);
                }
                break;
            case Op::Run: run_map_evaluator(s.node, &v, ip); break;
            case Op::CopyOut:
                if (unsigned char* to = destination(s, dest)) copy_value(to, s.node->result_buffer, s.size);
                break;
            default: break;
        }
    }
}

// The plan of a root, built or rebuilt when the graph's shape is not the
// one it was made from; null when the graph keeps the recursive walk.
const Plan* plan_for(MapNode* root) {
    try {
        auto it = plans.find(root);
        if (it == plans.end()) {
            if (plans.size() >= kMaxPlans && plan_depth == 0) plans.clear();
            it = plans.emplace(root, Plan{}).first;
            build_plan(root, it->second);
        } else if (!same_shape(it->second)) {
            if (plan_depth > 0) return nullptr;  // an outer evaluation may be reading it
            build_plan(root, it->second);
        }
        return it->second.usable ? &it->second : nullptr;
    } catch (const std::bad_alloc&) {
        // No room for a plan: the recursive walk needs none.
        auto it = plans.find(root);
        if (it != plans.end() && plan_depth == 0) plans.erase(it);
        return nullptr;
    }
}

// Counts the evaluations under way that may be reading a plan.
struct PlanUse {
    PlanUse() { ++plan_depth; }
    ~PlanUse() { --plan_depth; }
};

}  // namespace


void eval_map(MapNode* node, unsigned char* dest, Interpreter* ip) {
    if (!node) return;
    if (const Plan* plan = plan_for(node)) {
        PlanUse use;
        run_plan(*plan, dest, ip);
        return;
    }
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
