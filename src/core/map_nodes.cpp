// Map nodes: creation with the raster-size rule, release, cloning and the
// two-phase copy of `&` / `&&`, argument replacement, resample wrapping.
#include <atomic>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <unordered_set>

#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "core/typetable.h"

// When the raster children of a new node disagree in size, the node takes this size, and each
// child whose size differs from it is wrapped in a resampling node.
Int2 default_raster_size = {0, 0};
// Only the value 1 is tested here: it makes make_resample_node store the linpol evaluator for the
// child's type in the wrapper's private block.
int32_t interpolation_mode = 0;

// Fault injection for tests: when >= 0, the number of node allocations that
// still succeed; the next one fails (as if memory ran out).
int map_allocations_left = -1;

namespace {

// fetch_add returns the previous count, so the first serial handed out is 1 and no node gets
// serial 0.
std::atomic<uint64_t> node_serials{0};

// Tells a node from any other made before or after it at the same address.
uint64_t next_serial() { return node_serials.fetch_add(1, std::memory_order_relaxed) + 1; }

// calloc returns zeroed memory, so every field that creation does not set starts as zero or null.
// A zero-byte request asks for one byte, so success is never mistaken for failure. With
// map_allocations_left at 2, two calls succeed and the third returns null; at -1 the counter is
// never touched.
void* node_alloc(size_t n) {
    if (map_allocations_left == 0) return nullptr;
    if (map_allocations_left > 0) --map_allocations_left;
    return std::calloc(1, n ? n : 1);
}

void raise_195(Interpreter* ip) {
    // One report per failure: a nested make_map may have raised it already.
    if (ip && !error_pending(ip)) report_error(ip, 195);
}

// Gives the type of the value a slot supplies. For a Map slot that is the child's result type, or
// 0 for a null Map. make_map stores this type in the node's own slot, so a node's arguments hold
// plain values, not Maps.
int value_type_of_argument(const ArgSlot& slot) {
    if (slot.type == Maptyp) {
        MapNode* c = map_node_of(slot.value);
        return c ? c->result_type : 0;
    }
    return slot.type;
}

// Both sides must exceed 1, so a 1×N map that depends on pixels does not count as a raster and
// never takes part in the size agreement.
bool is_raster_child(const MapNode* c) {
    return (c->dependency_flags & DEP_PIXEL) && c->raster_size.x > 1 && c->raster_size.y > 1;
}

bool same_size(Int2 a, Int2 b) { return a.x == b.x && a.y == b.y; }

// The result comes first in the buffer, then each argument's value in order. clone_map_node reuses
// this size, which matches the total make_map computed because the slots already hold value types.
size_t node_buffer_size(const MapNode* n) {
    size_t size = type_size(n->result_type);
    for (int i = 0; i < n->argc; ++i) size += type_size(n->args[i].type);
    return size;
}

// free on null does nothing, so this also frees a node whose construction stopped partway. A
// shared private block is left alone because other clones still use it.
void free_node_storage(MapNode* n) {
    std::free(n->result_buffer);
    std::free(n->args);
    std::free(n->children);
    if (!n->private_shared) std::free(n->private_block);
    std::free(n);
}

// The resampling node over C (which it takes over only on success).
MapNode* make_resample_node(MapNode* c, Interpreter* ip) {
    unsigned char value[8];
    store_map_value(value, c);
    ArgSlot slot{static_cast<int16_t>(Maptyp), value};
    // make_map keeps c as a child without retaining it, so the wrapper takes over the caller's
    // reference to c. The 8 private bytes hold the linpol evaluator pointer.
    MapNode* w = make_map(c->result_type, 1, &slot, 8, resample_raster, ip, nullptr, nullptr, 0);
    if (!w) return nullptr;
    w->raster_size = c->raster_size;
    if (interpolation_mode == 1) {
        BuiltinFn linpol = find_linpol(c->result_type);
        std::memcpy(w->private_block, &linpol, sizeof linpol);
    }
    // The plan builder adds no steps for children marked skip, so a pass through the wrapper does
    // not evaluate c as an ordinary child.
    w->children[0].skip = 1;
    // The wrapper no longer counts as a pixel-dependent raster, so it is not resampled again; it
    // depends on position instead.
    w->dependency_flags = (c->dependency_flags & ~DEP_PIXEL) | DEP_POSITION2;
    return w;
}

// Gives back the reference to its child that a resampling node took over and
// frees the node: undoes make_resample_node.
void unmake_resample_node(MapNode* w) {
    // Releasing the wrapper drops its only reference and releases c. The retain first leaves c
    // with the count it had before it was wrapped.
    retain_map_node(w->children[0].child);
    release_map_node(w);
}

// True when target is node or lies below it.
bool reaches(MapNode* node, MapNode* target, std::unordered_set<MapNode*>& seen) {
    if (!node) return false;
    if (node == target) return true;
    // The seen set stops a shared subgraph from being walked more than once and ends the walk if a
    // cycle is present.
    if (!seen.insert(node).second) return false;
    for (int i = 0; i < node->argc; ++i)
        if (reaches(node->children[i].child, target, seen)) return true;
    return false;
}

}  // namespace

MapNode* make_map(int result_type, int argc, ArgSlot* args, int private_size, BuiltinFn evaluator,
                  Interpreter* ip, DerivativeFn derivative, const char* display_name,
                  unsigned char operator_form) {
    // Type indices are valid from 1 through type_table.count; 0 stands for "no type" elsewhere in
    // this file.
    if (argc < 0 || private_size < 0 || result_type <= 0 || result_type > type_table.count) {
        raise_195(ip);
        return nullptr;
    }
    for (int i = 0; i < argc; ++i) {
        // A null Map argument has no value to stand for: refuse the node.
        if (args[i].type == Maptyp && !map_node_of(args[i].value)) {
            raise_195(ip);
            return nullptr;
        }
    }

    MapNode* n = static_cast<MapNode*>(node_alloc(sizeof(MapNode)));
    if (!n) {
        raise_195(ip);
        return nullptr;
    }
    n->refcount = 1;
    n->serial = next_serial();
    n->result_type = static_cast<int16_t>(result_type);
    n->evaluator = evaluator;
    n->derivative_rule = derivative;
    n->argc = argc;
    n->private_size = private_size;

    // For example, an Int result with one Int argument and one Map child of Int result needs three
    // Int sizes: the Map slot holds the child's value, not the handle.
    size_t size = type_size(result_type);
    for (int i = 0; i < argc; ++i) size += type_size(value_type_of_argument(args[i]));
    n->result_buffer = static_cast<unsigned char*>(node_alloc(size));
    bool ok = n->result_buffer != nullptr;
    if (ok && argc > 0) {
        n->args = static_cast<ArgSlot*>(node_alloc(sizeof(ArgSlot) * argc));
        n->children = static_cast<ChildEntry*>(node_alloc(sizeof(ChildEntry) * argc));
        ok = n->args && n->children;
    }
    if (ok && private_size > 0) {
        n->private_block = static_cast<unsigned char*>(node_alloc(private_size));
        ok = n->private_block != nullptr;
    }
    if (!ok) {
        free_node_storage(n);
        raise_195(ip);
        return nullptr;
    }

    // Raster size: the common size of the raster children; when they
    // disagree, the default raster, and the others get resampled to it.
    Int2 raster = {1, 1};
    bool have_raster = false, mismatched = false;
    // Only the first raster child fixes the size. Any later one that differs marks a mismatch:
    // with children of 100×100 and 50×50, the node takes default_raster_size.
    for (int i = 0; i < argc; ++i) {
        if (args[i].type != Maptyp) continue;
        MapNode* c = map_node_of(args[i].value);
        if (!is_raster_child(c)) continue;
        if (!have_raster) {
            raster = c->raster_size;
            have_raster = true;
        } else if (!same_size(c->raster_size, raster)) {
            mismatched = true;
        }
    }
    if (mismatched) raster = default_raster_size;

    // Undoes the wraps made for the first i arguments and frees the node:
    // the arguments go back to the caller intact.
    auto refuse = [&](int i) -> MapNode* {
        // A child pointer that differs from the argument's own node can only be a wrapper made
        // here. Undoing it gives the caller back the reference the wrapper had taken.
        for (int j = 0; j < i; ++j)
            if (n->children[j].child && n->children[j].child != map_node_of(args[j].value))
                unmake_resample_node(n->children[j].child);
        free_node_storage(n);
        raise_195(ip);
        return nullptr;
    };
    int32_t flags = 0, depth = 0;
    unsigned char* place = n->result_buffer + type_size(result_type);
    for (int i = 0; i < argc; ++i) {
        int t = value_type_of_argument(args[i]);
        n->args[i].type = static_cast<int16_t>(t);
        // For a Map argument this slot receives the child's value during a pass, because the plan
        // builder sends each child's result to node->args[i].value.
        n->args[i].value = place;
        if (args[i].type == Maptyp) {
            MapNode* c = map_node_of(args[i].value);
            if (mismatched && is_raster_child(c) && !same_size(c->raster_size, default_raster_size)) {
                MapNode* w = make_resample_node(c, ip);
                if (!w) return refuse(i);
                c = w;
            }
            // Evaluation, release, copy and text walk a graph recursively:
            // one deeper than the limit could overflow the stack.
            if (c->depth >= kMaxMapDepth) {
                // A wrapper is one level deeper than c, so it can reach the limit when c alone
                // would not.
                if (c != map_node_of(args[i].value)) unmake_resample_node(c);
                return refuse(i);
            }
            n->children[i].child = c;
            // The node depends on everything any of its children depends on. The plan builder
            // tests these flags against its mask to choose between keeping a value and running the
            // node.
            flags |= c->dependency_flags;
            if (c->depth > depth) depth = c->depth;
        } else {
            std::memcpy(place, args[i].value, type_size(t));
        }
        place += type_size(t);
    }

    n->dependency_flags = flags;
    // Leaves get depth 1; a node with children gets the deepest child's depth plus one.
    n->depth = depth + 1;
    n->raster_size = raster;
    std::memset(&n->domain_snapshot, 0x01, sizeof n->domain_snapshot);
    if (display_name) {
        // Longer names are cut to 31 characters, and the last byte is always a terminator.
        std::strncpy(n->display_name, display_name, 31);
        n->display_name[31] = 0;
    }
    n->operator_form = operator_form;
    return n;
}

void retain_map_node(MapNode* node) {
    if (node) std::atomic_ref<int32_t>(node->refcount).fetch_add(1);
}

void release_map_node(MapNode* node) {
    if (!node) return;
    // fetch_sub returns the count from before the decrement, so only the call that brings the
    // count to zero goes on to free the node.
    if (std::atomic_ref<int32_t>(node->refcount).fetch_sub(1) - 1 > 0) return;
    // A Map argument owns its child node, while a plain argument may own a value of its own, such
    // as a list. Each is released through its own path.
    for (int i = 0; i < node->argc; ++i) {
        if (node->children[i].child)
            release_map_node(node->children[i].child);
        else
            release_value(node->args[i].type, node->args[i].value);
    }
    bool last_sharer = true;
    if (node->private_shared) {
        // Clones that share the private block share this counter. Only the clone that brings it to
        // zero frees the counter and runs private_release. Clearing the pointer lets
        // free_node_storage free the block.
        last_sharer = --*node->private_shared == 0;
        if (last_sharer) {
            std::free(node->private_shared);
            node->private_shared = nullptr;  // so the block is freed below
        }
    }
    if (last_sharer && node->private_release) node->private_release(node);
    free_node_storage(node);
}

void release_map(unsigned char* value) { release_map_node(map_node_of(value)); }

// The clone's children are copied without being retained. Its caller (copy_map) must retain them
// or replace them with copies.
MapNode* clone_map_node(MapNode* node, Interpreter* ip) {
    if (!node) return nullptr;
    MapNode* c = static_cast<MapNode*>(node_alloc(sizeof(MapNode)));
    if (!c) {
        raise_195(ip);
        return nullptr;
    }
    // Everything but the reference count, which other threads may be
    // changing (atomically) while this one copies.
    static_assert(offsetof(MapNode, refcount) == 0);
    constexpr size_t kAfterCount = sizeof(int32_t);
    std::memcpy(reinterpret_cast<unsigned char*>(c) + kAfterCount, reinterpret_cast<const unsigned char*>(node) + kAfterCount,
                sizeof *c - kAfterCount);
    c->refcount = 1;
    c->serial = next_serial();
    c->result_buffer = nullptr;
    c->args = nullptr;
    c->children = nullptr;
    c->private_block = nullptr;
    c->private_shared = nullptr;

    size_t size = node_buffer_size(node);
    c->result_buffer = static_cast<unsigned char*>(node_alloc(size));
    bool ok = c->result_buffer != nullptr;
    if (ok && node->argc > 0) {
        c->args = static_cast<ArgSlot*>(node_alloc(sizeof(ArgSlot) * node->argc));
        c->children = static_cast<ChildEntry*>(node_alloc(sizeof(ChildEntry) * node->argc));
        ok = c->args && c->children;
    }
    // A block that refers to a resource is shared with the original when the
    // kind has no share step of its own; the last of them releases it.
    bool share_block = node->private_block && node->private_release && !node->private_share;
    if (ok && node->private_block && !share_block) {
        c->private_block = static_cast<unsigned char*>(node_alloc(node->private_size));
        ok = c->private_block != nullptr;
    }
    int32_t* counter = nullptr;
    if (ok && share_block && !node->private_shared) {
        counter = static_cast<int32_t*>(node_alloc(sizeof(int32_t)));
        ok = counter != nullptr;
    }
    if (!ok) {
        free_node_storage(c);
        raise_195(ip);
        return nullptr;
    }

    std::memcpy(c->result_buffer, node->result_buffer, size);
    for (int i = 0; i < node->argc; ++i) {
        c->args[i].type = node->args[i].type;
        // Each slot keeps its offset inside the buffer. For example, a slot 4 bytes past the
        // original's buffer start points 4 bytes past the clone's.
        c->args[i].value = c->result_buffer + (node->args[i].value - node->result_buffer);
        c->children[i] = node->children[i];
    }
    if (share_block) {
        if (counter) {
            *counter = 1;
            node->private_shared = counter;
        }
        // On the first share the counter starts at 1 for the original, so after this the original
        // and one clone count 2.
        ++*node->private_shared;
        c->private_shared = node->private_shared;
        c->private_block = node->private_block;
    } else if (node->private_block) {
        std::memcpy(c->private_block, node->private_block, node->private_size);
        if (node->private_share) node->private_share(c, node);
    }
    return c;
}

// The memo maps each original node to its copy, so a subgraph reached twice is copied once and
// shared again in the copy. At depth 1 the children are copied recursively; at depth 0 only this
// node is copied.
MapNode* copy_map(MapNode* node, int depth, Interpreter* ip) {
    if (!node) return nullptr;
    if (MapNode* done = static_cast<MapNode*>(memo_get(node))) {
        retain_map_node(done);
        return done;
    }
    MapNode* c = clone_map_node(node, ip);
    if (!c) return nullptr;
    // Without memory for the memo entry the clone only shares its children,
    // so that it can be released whole below.
    bool remembered = memo_put(node, c, false);
    for (int i = 0; i < c->argc; ++i) {
        MapNode* child = c->children[i].child;
        if (child) {
            MapNode* copy = depth == 1 && remembered ? copy_map(child, 1, ip) : nullptr;
            if (copy) {
                c->children[i].child = copy;
            } else {
                // Depth 0, or no memory for the copy: share the child.
                retain_map_node(child);
            }
        } else {
            retain_value(c->args[i].type, c->args[i].value);
        }
    }
    // Releasing the clone gives back the child references and value retains it took above, so the
    // failed copy leaves the originals as they were.
    if (!remembered) {
        release_map_node(c);
        if (ip && !ip->driver.error) report_error(ip, 154);
        return nullptr;
    }
    return c;
}

// This second pass redirects each plain List argument to the copy that the memo records for that
// list, if one exists. The relinked mark makes a node that several parents share get relinked
// once.
void relink_map_copy(MapNode* copy, Interpreter* ip) {
    if (!copy || memo_is_relinked(copy)) return;
    if (!memo_mark_relinked(copy)) {
        if (ip && !ip->driver.error) report_error(ip, 154);
        return;
    }
    for (int i = 0; i < copy->argc; ++i) {
        if (copy->children[i].child) {
            relink_map_copy(copy->children[i].child, ip);
        } else if (copy->args[i].type == Listtyp) {
            ListCell* old = list_value(copy->args[i].value);
            ListCell* redirected = old ? static_cast<ListCell*>(memo_get(old)) : nullptr;
            if (redirected) {
                retain_cell(redirected);
                std::memcpy(copy->args[i].value, &redirected, sizeof redirected);
                release_cell(old);
            }
        }
    }
}

// Phase 0 copies the graph and fills the memo. Any other phase relinks the copy stored in result,
// which relies on the memo entries made while copying.
void copy_map_value(unsigned char* result, unsigned char* value, int depth, int phase, Interpreter* ip) {
    if (phase == 0) {
        store_map_value(result, copy_map(map_node_of(value), depth, ip));
    } else {
        relink_map_copy(map_node_of(result), ip);
    }
}

void set_map_argument(MapNode* node, int i, ArgSlot value, Interpreter* ip) {
    if (!node || i < 0 || i >= node->argc) {
        report_error(ip, 267);
        return;
    }
    MapNode* child = nullptr;
    if (value.type == Maptyp) {
        child = map_node_of(value.value);
        if (!child || child->result_type != node->args[i].type) {
            report_error(ip, 228);
            return;
        }
        std::unordered_set<MapNode*> seen;
        // If node can already be reached from child, putting child below node would close a cycle.
        // Recursive walks of the graph would then never end.
        if (child->depth >= kMaxMapDepth || reaches(child, node, seen)) {
            report_error(ip, 228);
            return;
        }
    } else if (value.type != node->args[i].type) {
        report_error(ip, 228);
        return;
    }

    map_graph_changes.fetch_add(1, std::memory_order_relaxed);
    if (node->children[i].child) {
        release_map_node(node->children[i].child);
        node->children[i].child = nullptr;
    } else {
        release_value(node->args[i].type, node->args[i].value);
    }
    if (child) {
        node->children[i].child = child;
        node->dependency_flags |= child->dependency_flags;
        // Depth is only raised here, never lowered, even when a deeper child is replaced by a
        // shallower one.
        if (child->depth >= node->depth) node->depth = child->depth + 1;
    } else {
        std::memcpy(node->args[i].value, value.value, type_size(value.type));
    }
    // The node is evaluated again with its new argument, and no result is written back to the
    // caller.
    eval_map(node, nullptr, ip);
}

void wrap_raster_resample(unsigned char* value, Interpreter* ip) {
    MapNode* c = map_node_of(value);
    if (!c) {
        raise_195(ip);
        return;
    }
    MapNode* w = make_resample_node(c, ip);
    // On failure the value ends up holding a null Map, and the reference it held to c is released.
    if (!w) release_map_node(c);  // the value's reference ends with it
    store_map_value(value, w);
}

// These accessors accept a null node or an index out of range and return 0 or null instead of
// reading past the argument arrays.
int map_result_type(const MapNode* node) { return node ? node->result_type : 0; }
BuiltinFn map_evaluator(const MapNode* node) { return node ? node->evaluator : nullptr; }
int map_argument_count(const MapNode* node) { return node ? node->argc : 0; }
MapNode* map_child(const MapNode* node, int i) {
    return node && i >= 0 && i < node->argc ? node->children[i].child : nullptr;
}
ArgSlot map_argument(const MapNode* node, int i) {
    if (!node || i < 0 || i >= node->argc) return ArgSlot{0, nullptr};
    return node->args[i];
}
