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
thread_local uint64_t map_mark_writes = 0;
std::atomic<uint64_t> map_graph_changes{0};

void set_map_dependency_flags(MapNode* node, int32_t flags) {
    node->former_flags |= node->dependency_flags;
    node->dependency_flags = flags;
    map_graph_changes.fetch_add(1, std::memory_order_relaxed);  // plans made from the old flags go
}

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
    ++map_mark_writes;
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
    ++map_mark_writes;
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
    ++map_mark_writes;
    if (node->visit_mark >= 0) return 0;
    node->visit_mark = ~node->visit_mark;
    return 1;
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

// A full evaluation of a graph met again: the enter and refresh passes as a
// straight list of steps, then the evaluation pass as a plan (see
// build_map_plan). The same evaluators run in the same order, with the same
// copies, visit marks and cache snapshots at every point where an evaluator
// can look, only without the walking. A plan stands for the graph under one
// root node (told apart by its serial, so a freed root whose place is taken
// by a new node gets a new plan) while no node's arguments or flags change
// (map_graph_changes).
//
// A graph whose nodes each compute a function of their arguments and of the
// coordinates their flags name (a node with a derivative rule, without a
// private block, children it reads itself or flags -1: arithmetic, the
// elementary functions, the coordinates) gives the same value again when
// nothing it reads has moved. Evaluated again with the coordinates its nodes
// read unmoved, no change to any graph and no evaluator run on this thread in
// between (which may have left other values in shared nodes), it
// gives its kept value without running anything; map_evaluations advances by
// the runs the evaluation would have made, so the counts stay as they were.
// What a node reads is what its flags name now and what they named before a
// script set them (idep): flags set to 0 on m1() leave it reading the time,
// and the walk runs it again in each refresh pass, so a kept value checked
// against the flags alone would miss a moved time.
// A graph with any other node (a counter, random values, an integrator, an
// ODE, a value read from outside) is evaluated every time.
enum class RefreshOp : uint8_t {
    Share,  // the refresh pass meets a shared node first: its mark goes -2 -> -3
    Copy,   // the child's value into the node's argument place
    Run,    // the node's evaluator
};

struct RefreshStep {
    RefreshOp op;
    int32_t size;
    MapNode* node;
    MapNode* child;      // Copy
    unsigned char* to;   // Copy: the node's argument place
};

struct Plan {
    uint64_t serial = 0;   // the root's
    uint64_t changes = 0;  // map_graph_changes when built
    std::vector<MapNode*> nodes;  // every node, in the order the enter pass meets them
    std::vector<char> shared;     // for each node: met along two or more edges
    std::vector<int32_t> flags;   // for each node: its dependency flags when built
    std::vector<RefreshStep> refresh;
    bool refresh_runs = false;    // an evaluator runs in the refresh pass
    std::vector<MapPlanStep> evaluate;
    bool usable = false;
    bool pure = false;            // every node computes a function of its inputs alone
    int32_t reads = 0;            // the coordinates its nodes read (their flags, now and former, together)
    uint64_t quiet_runs = 0;      // the evaluator runs of an evaluation where nothing moved
    bool kept = false;            // kept_value is the value at kept_domain
    std::vector<unsigned char> kept_value;  // a copy: another thread's display pass may write the root's buffer
    uint64_t kept_evaluations = 0;  // map_evaluations after that evaluation
    MapDomainRecord kept_domain{};
};

// The most steps a plan may take for its evaluation pass, against the
// count of nodes: a node shared along many paths is repeated once per
// path, and a graph that multiplies beyond this keeps the recursive walk.
constexpr size_t kStepsPerNode = 8;
constexpr size_t kMaxPlans = 256;

thread_local std::unordered_map<MapNode*, Plan> plans;
thread_local MapNode* last_root = nullptr;  // the root of last_plan
thread_local Plan* last_plan = nullptr;
thread_local int plan_depth = 0;

struct SharedIndex {
    const std::unordered_map<MapNode*, uint32_t>* index;
    const std::vector<char>* shared;
};

bool shared_in_graph(const MapNode* node, const void* context) {
    const SharedIndex* s = static_cast<const SharedIndex*>(context);
    return (*s->shared)[s->index->at(const_cast<MapNode*>(node))] != 0;
}

bool computes_from_inputs_alone(const MapNode* n) {
    // A node made to run every time (one reading a value from outside) stays
    // so whatever flags a script gave it since.
    if (!n->derivative_rule || (n->dependency_flags | n->former_flags) == DEP_ALWAYS || n->private_size > 0)
        return false;
    for (int i = 0; i < n->argc; ++i)
        if (n->children[i].child && n->children[i].skip) return false;
    return true;
}

void build_plan(MapNode* root, Plan& plan) {
    plan = Plan{};
    const uint64_t changes = map_graph_changes.load(std::memory_order_relaxed);
    // Distinct nodes in the order the enter pass meets them (depth first,
    // children in order, skipped ones too), and how many edges reach each.
    std::unordered_map<MapNode*, uint32_t> index;
    std::vector<int> in_edges;
    auto meet = [&](MapNode* n) {
        auto [it, fresh] = index.emplace(n, static_cast<uint32_t>(plan.nodes.size()));
        if (fresh) {
            plan.nodes.push_back(n);
            in_edges.push_back(0);
        }
        ++in_edges[it->second];
        return fresh;
    };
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
    plan.pure = true;
    for (size_t k = 0; k < plan.nodes.size(); ++k) {
        plan.shared.push_back(in_edges[k] >= 2 ? 1 : 0);
        plan.flags.push_back(plan.nodes[k]->dependency_flags);
        if (!computes_from_inputs_alone(plan.nodes[k])) plan.pure = false;
        plan.reads |= plan.nodes[k]->dependency_flags | plan.nodes[k]->former_flags;
    }
    // Values holding references are not kept apart from their node.
    if (holds_reference(type_record(root->result_type))) plan.pure = false;
    if (plan.pure) plan.kept_value.assign(static_cast<size_t>(type_size(root->result_type)), 0);

    // The refresh pass: each node once, the first time it is met; a shared
    // node met again only gives its value.
    std::vector<char> done(plan.nodes.size(), 0);
    auto refresh = [&](auto& self, MapNode* n) -> bool {
        const uint32_t k = index[n];
        if (done[k]) return true;  // a shared node already handled in this pass
        done[k] = 1;
        if (plan.shared[k]) plan.refresh.push_back(RefreshStep{RefreshOp::Share, 0, n, nullptr, nullptr});
        for (int i = 0; i < n->argc; ++i) {
            MapNode* child = n->children[i].child;
            if (child && self(self, child))
                plan.refresh.push_back(
                    RefreshStep{RefreshOp::Copy, type_size(child->result_type), n, child, n->args[i].value});
        }
        if (n->dependency_flags & kEveryBit) return false;  // left to the evaluation
        plan.refresh.push_back(RefreshStep{RefreshOp::Run, 0, n, nullptr, nullptr});
        plan.refresh_runs = true;
        ++plan.quiet_runs;
        return true;
    };
    refresh(refresh, root);

    // The evaluation pass.
    SharedIndex context{&index, &plan.shared};
    const size_t limit = kStepsPerNode * plan.nodes.size() + 64;
    plan.usable = build_map_plan(plan.evaluate, root, kEveryBit, shared_in_graph, &context, limit);
    // With nothing moved every shared node is kept at its check.
    for (size_t k = 0; k < plan.evaluate.size(); ++k) {
        const MapPlanStep& s = plan.evaluate[k];
        if (s.op == MapPlanOp::Check)
            k = s.skip_to - 1;
        else if (s.op == MapPlanOp::Run)
            ++plan.quiet_runs;
    }
    // Current only once complete: a plan left half built is built again.
    plan.serial = root->serial;
    plan.changes = changes;
}

// Sets the visit marks the enter pass leaves (-1, and -2 on a shared node),
// or the ones the leave pass leaves (0 and 2). False when a node's flags are
// no longer those the plan was built from (a maker may still set them).
bool set_marks(const Plan& plan, bool entered) {
    const size_t n = plan.nodes.size();
    bool same = true;
    for (size_t k = 0; k < n; ++k) {
        MapNode* node = plan.nodes[k];
        const int32_t shared = plan.shared[k];
        node->visit_mark = entered ? -1 - shared : 2 * shared;
        same &= node->dependency_flags == plan.flags[k];
    }
    return same;
}

// Runs the plan; false, before any evaluator ran, when it no longer stands
// for the graph.
bool run_plan(Plan& plan, unsigned char* dest, Interpreter* ip) {
    MapVisitor v{kEveryBit, nullptr, map_visit_enter, walk_map_children};
    MapNode* root = plan.nodes[0];
    if (plan.kept && plan.kept_evaluations == map_evaluations && !context_changed(plan.kept_domain, plan.reads)) {
        if (!set_marks(plan, false)) return false;
        map_evaluations += plan.quiet_runs;
        plan.kept_evaluations = map_evaluations;
        std::memcpy(root->result_buffer, plan.kept_value.data(), plan.kept_value.size());
        copy_result(root, dest);
        return true;
    }
    plan.kept = false;
    if (!set_marks(plan, plan.refresh_runs)) return false;
    MapDomainRecord domain;
    if (plan.pure) std::memcpy(&domain, &MapDomain, sizeof domain);
    // Without an evaluator in the refresh pass nothing can look at the marks
    // between the enter and the leave pass.
    if (plan.refresh_runs) {
        for (const RefreshStep& s : plan.refresh) {
            switch (s.op) {
                case RefreshOp::Share: s.node->visit_mark = -3; break;
                case RefreshOp::Copy: copy_value(s.to, s.child->result_buffer, s.size); break;
                case RefreshOp::Run: run_map_evaluator(s.node, &v, ip); break;
            }
        }
    } else {
        for (const RefreshStep& s : plan.refresh)
            if (s.op == RefreshOp::Copy) copy_value(s.to, s.child->result_buffer, s.size);
    }
    set_marks(plan, false);
    v.step = map_visit_leave;
    run_map_plan(plan.evaluate.data(), plan.evaluate.size(), dest, &v, ip);
    if (plan.pure && !error_pending(ip) && std::memcmp(&domain, &MapDomain, sizeof domain) == 0) {
        // (An evaluator that moved a coordinate would leave no kept value.)
        plan.kept = true;
        plan.kept_evaluations = map_evaluations;
        plan.kept_domain = domain;
        std::memcpy(plan.kept_value.data(), root->result_buffer, plan.kept_value.size());
    }
    return true;
}

bool current(const Plan& plan, const MapNode* root) {
    return plan.serial == root->serial && plan.changes == map_graph_changes.load(std::memory_order_relaxed);
}

// The plan of a root, built or rebuilt when the graph may have changed
// since it was made; null when the graph keeps the recursive walk.
Plan* plan_for(MapNode* root) {
    if (root == last_root && current(*last_plan, root)) return last_plan->usable ? last_plan : nullptr;
    try {
        auto it = plans.find(root);
        if (it == plans.end()) {
            if (plans.size() >= kMaxPlans) {
                if (plan_depth > 0) return nullptr;  // an outer evaluation may be reading one
                plans.clear();
                last_root = nullptr;
                last_plan = nullptr;
            }
            it = plans.emplace(root, Plan{}).first;
            build_plan(root, it->second);
        } else if (!current(it->second, root)) {
            if (plan_depth > 0) return nullptr;  // an outer evaluation may be reading it
            build_plan(root, it->second);
        }
        last_root = root;
        last_plan = &it->second;
        return it->second.usable ? &it->second : nullptr;
    } catch (const std::bad_alloc&) {
        // No room for a plan: the recursive walk needs none.
        last_root = nullptr;
        last_plan = nullptr;
        if (plan_depth == 0) plans.erase(root);  // (the last plan, if it was this one, is forgotten above)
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
    ++map_mark_writes;
    if (Plan* plan = plan_for(node)) {
        PlanUse use;
        if (run_plan(*plan, dest, ip)) return;
        // A node's flags were set anew: the next evaluation builds again.
        plan->changes = ~plan->changes;
        last_root = nullptr;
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
