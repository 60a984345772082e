// Traversal of the object tree by a primary ray: primitives give their
// crossings, CSG nodes merge their children's lists, groups look for the
// nearest crossing among children taken in the order the ray enters their
// slabs.
#include "raytrace/calcprim.h"
#include "raytrace/crossings.h"
#include "raytrace/scene.h"

double eye_dir[3] = {0, 0, -1};
bool primary_ray = false;
// Read by kind 34: while it is set, a keep-overlay group is merged as an overlay instead of
// yielding only its nearest child.
bool first_hit_pending = false;

namespace {

// Flagged children and those failing the slab test give no crossings.
bool skipped(const Obj* c) { return (c->flags & (OBJ_UNHITTABLE | OBJ_BEHIND_EYE)) || !slab_test(c); }

bool dangle() { return (trace_flags & TRACE_DANGLE) != 0; }

// The first crossing at t >= 1e-5 of the list; the others go back.
Xing* first_in_front(Xing* l) {
    clip_front(l);
    return l;
}

Xing* nearest_in_group(Obj* group) {
    bool tolerant = dangle();
    Xing* entries = nullptr;
    for (Obj* c = group->children; c; c = c->next) {
        if (c->flags & (OBJ_UNHITTABLE | OBJ_BEHIND_EYE)) continue;
        Xing* e = slab_entry(c);
        if (!e) continue;
        // A new entry goes before existing ones of the same t.
        Xing** link = &entries;
        while (*link && (*link)->t < e->t) link = &(*link)->next;
        e->next = *link;
        *link = e;
    }
    Xing* best = nullptr;
    double best_t = 1e30;
    int32_t best_id = 0;
    for (Xing* e = entries; e; e = e->next) {
        // Entries come in ascending t, so once one starts past the best hit no later child can be
        // nearer. Tolerant mode allows 0.001 of slack: with best_t 5.0, an entry at 5.0005 is
        // still tried.
        if (tolerant ? e->t - 0.001 > best_t : best_t < e->t) break;
        Obj* child = e->entered_obj;
        Xing* n = first_in_front(csg_intersect(child));
        if (!n) continue;
        bool better;
        if (!tolerant) {
            better = n->t < best_t;
        } else {
            int32_t id = child->id;
            // Near-ties go to the lower id. Example: best id 3 at t 2.0; id 1 at 2.0000005 wins,
            // while id 5 at 1.9999995 does not.
            better = (id > best_id && n->t + 1e-6 < best_t) || (id < best_id && n->t - 1e-6 < best_t);
            if (better) best_id = id;
        }
        if (better) {
            // Every losing list is released, so only one list survives the loop.
            if (best) release_xing(best);
            best = n;
            best_t = n->t;
        } else {
            release_xing(n);
        }
    }
    release_xings(entries);
    return best;
}

Xing* merge_children(Obj* obj, MergeOp op) {
    Xing* result = nullptr;
    bool any = false;
    for (Obj* c = obj->children; c; c = c->next) {
        if (skipped(c)) continue;
        Xing* l = csg_intersect(c);
        if (!l) continue;
        if (!any) {
            result = l;
            any = true;
        } else {
            merge_lists(op, dangle(), l, result);
        }
    }
    return result;
}

Xing* difference(Obj* obj) {
    Obj* first = obj->children;
    // Only the flags are checked for the base child, not the slab test. The loop stops once
    // nothing is left to subtract from.
    if (!first || (first->flags & (OBJ_UNHITTABLE | OBJ_BEHIND_EYE))) return nullptr;
    Xing* result = csg_intersect(first);
    for (Obj* c = first->next; c && result; c = c->next) {
        if (skipped(c)) continue;
        if (Xing* l = csg_intersect(c)) merge_lists(MergeOp::Difference, dangle(), l, result);
    }
    return result;
}

Xing* intersection(Obj* obj) {
    Xing* result = nullptr;
    bool first = true;
    for (Obj* c = obj->children; c; c = c->next) {
        // Any child with no crossings, or a flagged one, empties the whole intersection; the
        // partial result is released first.
        Xing* l = (c->flags & (OBJ_UNHITTABLE | OBJ_BEHIND_EYE)) ? nullptr : csg_intersect(c);
        if (!l) {
            release_xings(result);
            return nullptr;
        }
        if (first) {
            result = l;
            first = false;
        } else {
            merge_lists(MergeOp::Intersection, dangle(), l, result);
            if (!result) return nullptr;
        }
    }
    return result;
}

}  // namespace

Xing* csg_intersect(Obj* obj) {
    int32_t k = obj->kind;
    // Kinds 0 to 29 are primitives: the ray is taken into object space through the inverse matrix,
    // origin in ray[0..2] and direction in ray[3..5].
    if (k >= 0 && k < 30) {
        IntersectFn f = intersection_routine(k);
        if (!f) return nullptr;
        double ray[6];
        ray_to_object(obj->inverse_matrix->m, ray);
        return f(obj, ray, ray + 3);
    }
    switch (k) {
        case 30: return nearest_in_group(obj);
        case 31: return merge_children(obj, MergeOp::Union);
        case 34:
            if ((obj->flags & OBJ_KEEP_OVERLAY) && !first_hit_pending) return nearest_in_group(obj);
            return merge_children(obj, MergeOp::Overlay);
        case 32: return difference(obj);
        case 33: return intersection(obj);
        default: return nullptr;
    }
}
