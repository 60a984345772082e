// Maps: lazily evaluated, cached expression graphs over the implicit
// coordinates (time, 2D and 3D position, frame, control and sound-sample
// index, pixel, voxel).
//
// A Map value (8 bytes) is a pointer to a reference-counted MapNode. A node
// computes one value from its arguments; an argument is a plain value held
// inside the node or another node (a child). Nodes form a DAG: one node may
// stand under several parents.
//
// Evaluation runs under a MapVisitor whose mask names the coordinates that
// are about to change. Three passes (enter, refresh, leave) mark shared
// nodes and compute once everything that does not depend on the mask; each
// single evaluation afterwards recomputes only the nodes that do, and takes a
// shared node from its cache while the coordinates it depends on (its own
// dependency bits, compared against a snapshot of MapDomain) have not moved.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/builtins.h"
#include "core/tuple_values.h"
#include "core/zqtypes.h"

struct Interpreter;
struct MapNode;
struct MapVisitor;

// ---- the current implicit coordinates --------------------------------------

// A record of the current coordinates (all zero at start). A node's
// domain_snapshot is a byte copy of the whole record.
struct MapDomainRecord {
    double time;           // dep1c 0x1
    double local_time;     // time inside the innermost time transform; never compared
    Real2 position2;       // dep2c 0x2, normalised 2D position (u, v)
    Real3 position3;       // dep3c 0x4
    int32_t frame_index;   // dep1da 0x100
    int32_t control_index; // dep1dc 0x200
    int32_t sample_index;  // dep1ds 0x400
    int32_t index1;        // the 1D index; never compared
    Int2 pixel;            // dep2d 0x800
    Int3 voxel;            // dep3d 0x1000
};
static_assert(sizeof(MapDomainRecord) == 112);

// MapDomain names the calling thread's current record. Interpreter threads
// share one process-wide record, so what `setmapdom` sets on one thread is
// read on the others. Work that drives the coordinates itself (a picture, a
// render, an audio render: see MapDomainScope) and the GL thread's display
// passes use records of their own, so their clocks never reach another
// thread's evaluation. The pointer is constant-initialised: reading it is
// one thread-pointer-relative load, without a call.
extern MapDomainRecord shared_map_domain;
extern constinit thread_local MapDomainRecord* current_map_domain;
#define MapDomain (*current_map_domain)

// While it lives, the calling thread evaluates against a record of its own,
// which starts as a copy of the record it used before (so what the thread
// saw, `setmapdom` included, is seen at the start); the destructor puts the
// thread back on its former record, which the work has not touched.
class MapDomainScope {
public:
    MapDomainScope() : own_(*current_map_domain), former_(current_map_domain) { current_map_domain = &own_; }
    ~MapDomainScope() { current_map_domain = former_; }
    MapDomainScope(const MapDomainScope&) = delete;
    MapDomainScope& operator=(const MapDomainScope&) = delete;

private:
    MapDomainRecord own_;
    MapDomainRecord* former_;
};

// Dependency bits of a node (the language's dep... constants).
enum MapDependency : int32_t {
    DEP_TIME = 0x1,
    DEP_POSITION2 = 0x2,
    DEP_POSITION3 = 0x4,
    DEP_FRAME = 0x100,
    DEP_CONTROL = 0x200,
    DEP_SAMPLE = 0x400,
    DEP_PIXEL = 0x800,  // also marks the node as a raster of raster_size
    DEP_VOXEL = 0x1000,
    DEP_ALWAYS = -1,    // evaluated anew every time, never taken from a cache
};

// Settings the engine reads (set by the map built-ins dbnd2, polmode, xyzuvt).
extern Int2 default_raster_size;       // (0, 0) at start
extern int32_t interpolation_mode;     // 1: resampling interpolates through linpol
extern unsigned char coordinate_letters;  // Bool: expression text writes t u v x y z

// Fault injection for tests: when >= 0, the number of node allocations that
// still succeed; the next one fails as if memory ran out. -1: off.
extern int map_allocations_left;

// Number of node evaluator runs made by the engine on the calling thread
// (refresh pass, on-demand and full evaluation). Tests and the bench read
// differences of it; each thread counts its own, so threads never share it.
extern thread_local uint64_t map_evaluations;
// Counts the passes and full evaluations on the calling thread, which set
// visit marks: what was worked out from the marks can tell they still hold.
extern thread_local uint64_t map_mark_writes;
// Counts the changes of any node's arguments (set_map_argument) or flags
// (idep), so that what was worked out from a graph's shape can tell it is
// still current.
extern std::atomic<uint64_t> map_graph_changes;

// ---- nodes ------------------------------------------------------------------

// Releases what a node's private block refers to (closes a file, unloads an
// image); called by release_map before the block is freed.
using MapReleaseFn = void (*)(MapNode* node);
// Called on a fresh clone (which holds a byte copy of the original's private
// block) so that a kind whose block refers to a resource can take a
// reference of its own to it or duplicate it. Without one, clones of a node
// that has a private_release share the one block, released with the last.
using MapShareFn = void (*)(MapNode* clone, MapNode* original);

struct ChildEntry {
    MapNode* child;  // null for a plain argument
    int32_t skip;    // set: the engine never evaluates this child before the
                     // node's evaluator runs; the evaluator reads it itself
};

struct MapNode {
    int32_t refcount;             // first int32: the handle count
    int16_t result_type;
    unsigned char* result_buffer; // current value, then every argument's value
    BuiltinFn evaluator;
    DerivativeFn derivative_rule;
    int32_t argc;
    ArgSlot* args;                // argument types and places in result_buffer
    ChildEntry* children;
    int32_t private_size;
    unsigned char* private_block; // zeroed, null when private_size is 0
    int32_t dependency_flags;
    int32_t former_flags;         // every bit the flags held before a script set them
                                  // (idep), together: its evaluator still reads what
                                  // its maker named, whatever the flags say now
    int32_t bound_1d;
    Int2 raster_size;             // (1, 1) unless a raster
    Int3 voxel_size;
    MapDomainRecord domain_snapshot;  // all bytes 0x01 at creation
    int32_t visit_mark;
    MapReleaseFn private_release;
    unsigned char operator_form;  // 1: prints as an operator, 0: as a call
    char display_name[32];
    MapShareFn private_share;     // see MapShareFn
    int32_t* private_shared;      // count of clones sharing one private block
    int32_t depth;                // 1 + the deepest child's depth (1 without children)
    uint64_t serial;              // unique to this node among all nodes ever made
};

// The deepest graph make_map builds: evaluation, release, copy and text walk
// a graph recursively, so a graph built in a loop must not outgrow the stack.
constexpr int32_t kMaxMapDepth = 10000;

// A Map value's node (the 8 bytes may be unaligned).
inline MapNode* map_node_of(const unsigned char* value) {
    MapNode* n;
    std::memcpy(&n, value, sizeof n);
    return n;
}
inline void store_map_value(unsigned char* value, MapNode* node) { std::memcpy(value, &node, sizeof node); }

// Makes a node of `result_type` over argc arguments. In each slot a Map
// argument stands as type Map with a pointer to the Map value; any other
// argument as its type and a pointer to its bytes. On success the node has
// taken over the references of all arguments (it adds none of its own).
// Raster rule: when the raster children (flag 0x800, width and height > 1)
// disagree in size, the node's raster is default_raster_size and every raster
// child of another size is wrapped in a resampling node.
// On failure (no memory, a null Map argument, a child that cannot be
// wrapped, a node that would stand deeper than kMaxMapDepth) error 195 is
// raised, null is returned, nothing is leaked and the arguments stay with the
// caller, who releases them. The caller's slots are
// never written.
MapNode* make_map(int result_type, int argc, ArgSlot* args, int private_size, BuiltinFn evaluator,
                  Interpreter* ip, DerivativeFn derivative, const char* display_name,
                  unsigned char operator_form);

// The ReleaseFn of the type Map (a null node: nothing).
void release_map(unsigned char* value);
// Drops one reference of a node (null: nothing).
void release_map_node(MapNode* node);
// Adds one reference to a node (null: nothing).
void retain_map_node(MapNode* node);

// A byte copy of one node with refcount 1 and buffers of its own (argument
// pointers moved into the new buffer). Adds no reference to children or
// plain arguments; a private block is duplicated and handed to the node's
// private_share, or shared when the node has a private_release but no
// private_share. Null (error 195 on ip, when given) without memory.
MapNode* clone_map_node(MapNode* node, Interpreter* ip = nullptr);

// The two phases of copying a Map through the copy memo: copy_map for `&`
// (depth 0: children shared) and `&&` (depth 1: children copied, shared
// children stay shared); relink_map_copy afterwards for `&&`. A null node
// gives null.
MapNode* copy_map(MapNode* node, int depth, Interpreter* ip = nullptr);
void relink_map_copy(MapNode* copy, Interpreter* ip = nullptr);
// The CopyFn of the type Map. Phase 0 writes copy_map of the value's node
// into the result slot; phase 1 relinks the copy held in the result slot.
void copy_map_value(unsigned char* result, unsigned char* value, int depth, int phase, Interpreter* ip);

// Replaces argument i of node N by v and re-evaluates N. v is a Map (its
// node becomes the child, taking over v's reference; its flags are ORed into
// N's) or a plain value of the argument's type (copied in, its reference
// taken over). The replaced child or handle value is released.
// Refused, with v left to the caller: i out of range (267); v of another type
// than the argument, or a null Map (228); v's node is N or has N below it,
// which would make N its own descendant (228); v's graph is too deep to
// stand under N (kMaxMapDepth, 228).
void set_map_argument(MapNode* node, int i, ArgSlot value, Interpreter* ip);

// Sets a node's dependency flags to `flags` as they are (idep). They decide
// which nodes each pass and each evaluation runs, as always; what the node's
// evaluator reads does not change with them, so the bits it had are kept in
// former_flags, and plans made from the old flags go (map_graph_changes).
void set_map_dependency_flags(MapNode* node, int32_t flags);

// Replaces the node in the Map value by a resampling node W over it (W takes
// over the value's reference). W's raster is the child's, its flags the
// child's without 0x800 plus 0x2, its child is marked skip, and with
// interpolation_mode 1 its private block holds the linpol handler of the
// child's result type. When W cannot be made the value holds null (error 195).
void wrap_raster_resample(unsigned char* value, Interpreter* ip);

// Queries used by the built-in caller when it lifts and folds calls.
int map_result_type(const MapNode* node);
BuiltinFn map_evaluator(const MapNode* node);
int map_argument_count(const MapNode* node);
MapNode* map_child(const MapNode* node, int i);
ArgSlot map_argument(const MapNode* node, int i);

// ---- evaluation ---------------------------------------------------------------

using MapStepFn = int (*)(MapNode* node, MapVisitor* visitor, Interpreter* ip);
using MapNodeHookFn = void (*)(MapNode* node, MapVisitor* visitor);

struct MapVisitor {
    int32_t mask;            // coordinates that change during the coming evaluations
    MapNodeHookFn node_hook; // called on each node the enter pass meets first; may be null
    MapStepFn step;          // applied to each node by walk_map_children
    MapStepFn walker;        // what a VisitFn calls on each Map node of a value
};

// Runs a node's evaluator into its own result buffer (and counts the run).
inline void run_map_evaluator(MapNode* node, MapVisitor* visitor, Interpreter* ip) {
    ++map_evaluations;
    node->evaluator(node->argc, node->args, node->result_buffer, node, visitor, ip);
}

// Full evaluation of one graph: the three passes with mask 0x7FFFFFFF, then
// the root; the value lands in the node's buffer and in dest when given.
void eval_map(MapNode* node, unsigned char* dest, Interpreter* ip);
// Evaluation of one node on demand inside a run (what an evaluator calls for
// a child marked skip): cached value when still valid, else its evaluator.
// Without a visitor (outside any run) the node's graph is evaluated fully.
void eval_map_node(MapNode* node, unsigned char* dest, MapVisitor* visitor, Interpreter* ip);
// 1: dest holds a valid value. 0: the node's children are up to date and the
// caller must run the node's evaluator (then read the node's buffer).
// Without a visitor: full evaluation, and 1.
int eval_map_if_needed(MapNode* node, unsigned char* dest, MapVisitor* visitor, Interpreter* ip);

// The three passes over every Map inside a value of type `type`, through the
// type's VisitFn (types without one: nothing). `visitor` is the record to
// fill (the caller's storage, used afterwards for single evaluations).
void visit_value(int type, unsigned char* value, int mask, MapVisitor* visitor, Interpreter* ip);
// The three passes over a set of root nodes (null roots are skipped): what
// the sound-event list (mask 0x701) and the layer list (mask 0x802) run.
void visit_map_roots(MapNode* const* roots, int count, int mask, MapVisitor* visitor, Interpreter* ip);

// Steps and walkers of the passes.
int map_visit_enter(MapNode* node, MapVisitor* visitor, Interpreter* ip);
int refresh_map(MapNode* node, MapVisitor* visitor, Interpreter* ip);
int map_visit_leave(MapNode* node, MapVisitor* visitor, Interpreter* ip);
int walk_map_children(MapNode* node, MapVisitor* visitor, Interpreter* ip);

// The VisitFn of the type Map.
void visit_map_value(unsigned char* value, MapVisitor* visitor, Interpreter* ip);

// 1 when a coordinate named by flags differs between the snapshot and
// MapDomain (flags -1: always 1). Bytewise, so signed zeros differ.
inline int context_changed(const MapDomainRecord& snapshot, int flags) {
    if (flags == -1) return 1;
    const MapDomainRecord& now = MapDomain;
    auto differs = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) != 0; };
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

// ---- plans ------------------------------------------------------------------------
//
// The evaluation pass of one graph (what eval_map_node does for its root
// under a visitor whose mask and visit marks stay as they are) as a flat list
// of steps, children before their parent in argument order: the same
// evaluators run in the same order with the same copies and cache checks,
// only without walking the graph. Full evaluation (eval_map) runs one after
// its own refresh steps; the sound renderer runs one for each event at every
// frame.

enum class MapPlanOp : uint8_t {
    Keep,   // a node outside the mask: its kept value into dest
    Check,  // a shared node: kept (value into dest, go on at skip_to) while its coordinates stay
    Run,    // the node's evaluator, then its value into dest
};

struct MapPlanStep {
    MapPlanOp op;
    int32_t size;          // bytes of the node's result
    uint32_t skip_to;      // Check: the step after the node's Run
    MapNode* node;
    unsigned char* dest;   // the parent's argument place; null: the caller's destination
};

// Whether a node counts as shared (visit mark not 0) while the plan runs.
using MapSharedFn = bool (*)(const MapNode* node, const void* context);

// Appends the steps of the root's evaluation pass under `mask` to steps.
// False when they would pass `limit` steps (a node shared along many paths
// is spelled out once per path), or without memory; steps then holds part
// of the plan, which the caller drops.
bool build_map_plan(std::vector<MapPlanStep>& steps, MapNode* root, int32_t mask, MapSharedFn shared,
                    const void* context, size_t limit);
// Runs the steps; the root's value lands in its buffer and in dest when given.
// (Inline: it is the inner loop of every evaluation a plan stands for.)
inline void run_map_plan(const MapPlanStep* steps, size_t count, unsigned char* dest, MapVisitor* visitor,
                         Interpreter* ip) {
    for (size_t k = 0; k < count; ++k) {
        const MapPlanStep& s = steps[k];
        MapNode* n = s.node;
        if (s.op == MapPlanOp::Run) {
            run_map_evaluator(n, visitor, ip);
        } else if (s.op == MapPlanOp::Check) {
            if (context_changed(n->domain_snapshot, n->dependency_flags)) {
                std::memcpy(&n->domain_snapshot, &MapDomain, sizeof MapDomain);
                continue;
            }
            k = s.skip_to - 1;  // kept: its value below, then past its own run
        }
        unsigned char* to = s.dest ? s.dest : dest;
        if (!to) continue;
        if (s.size == 8) {  // most values (a Real, an Int pair, a handle): one word
            uint64_t word;
            std::memcpy(&word, n->result_buffer, sizeof word);
            std::memcpy(to, &word, sizeof word);
        } else {
            std::memcpy(to, n->result_buffer, static_cast<size_t>(s.size));
        }
    }
}

// Evaluator of the resampling nodes: samples the raster child at the pixel
// that position2 falls in (indices clamped into the raster), interpolating
// through the linpol handler in the private block when there is one.
void resample_raster(int argc, ArgSlot* args, unsigned char* result, MapNode* node,
                     MapVisitor* visitor, Interpreter* ip);

// ---- types --------------------------------------------------------------------

struct DiffopPair {
    int32_t bit;        // dep1c, dep2c or dep3c
    int32_t component;  // axis inside that coordinate
};
struct Diffop {
    int32_t count;      // terms in use, applied first to last
    DiffopPair terms[8];
};
struct Diffop2 { Diffop d[2]; };
struct Diffop3 { Diffop d[3]; };
static_assert(sizeof(Diffop) == 68 && sizeof(Diffop2) == 136 && sizeof(Diffop3) == 204);

// Registers Map, Diffop, Diffop2, Diffop3 (start-up, after String and Operator).
void register_map_types();
void print_map(unsigned char* value);      // "map\n"
void print_diffop(unsigned char* value);   // Diffop
void print_diffop2(unsigned char* value);  // Diffop2
void print_diffop3(unsigned char* value);  // Diffop3

// ---- expression text ------------------------------------------------------------

// Inserts the text of the node's graph into out at position (callers pass
// the end, so it appends). A node without a display name gives no text.
void map_text(std::string& out, size_t position, const MapNode* node);
// Appends the text of one argument; child may be null (a plain argument).
void argument_text(std::string& out, const ArgSlot& slot, const ChildEntry* child);
// A number as the expression text writes it: an integral value (fraction
// below 1e-05) in decimal, else fixed with six digits.
std::string number_text(double x);

// ---- List forms ------------------------------------------------------------------

// Registers the Map forms of the List built-ins: the operator ' (List, Map),
// mlength and mapl. Start-up calls it right after the List operators.
void register_list_map_functions();
