// Plans: a graph's evaluation pass as a flat list of steps (see map.h),
// built the same way for full evaluation and for on-demand evaluation
// inside a run (run_map_plan, the inner loop, is inline in map.h).
#include <new>

#include "core/map.h"
#include "core/typetable.h"

namespace {

struct Builder {
    std::vector<MapPlanStep>& steps;
    int32_t mask;
    MapSharedFn shared;
    const void* context;
    size_t limit;

    // The steps of eval_in_run(node, dest): a node outside the mask gives
    // its kept value; a shared node is checked against its snapshot first;
    // the children not marked skip come before the node's own run.
    bool add(MapNode* node, unsigned char* dest) {
        if (steps.size() >= limit) return false;
        const int32_t size = type_size(node->result_type);
        if (!(node->dependency_flags & mask)) {
            steps.push_back(MapPlanStep{MapPlanOp::Keep, size, 0, node, dest});
            return true;
        }
        const bool is_shared = shared(node, context);
        const size_t check = steps.size();
        if (is_shared) steps.push_back(MapPlanStep{MapPlanOp::Check, size, 0, node, dest});
        for (int i = 0; i < node->argc; ++i) {
            const ChildEntry& e = node->children[i];
            if (e.child && !e.skip && !add(e.child, node->args[i].value)) return false;
        }
        steps.push_back(MapPlanStep{MapPlanOp::Run, size, 0, node, dest});
        if (is_shared) steps[check].skip_to = static_cast<uint32_t>(steps.size());
        return true;
    }
};

}  // namespace

bool build_map_plan(std::vector<MapPlanStep>& steps, MapNode* root, int32_t mask, MapSharedFn shared,
                    const void* context, size_t limit) {
    if (!root) return false;
    try {
        Builder b{steps, mask, shared, context, limit};
        return b.add(root, nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
