/*
 * Combines two crossing lists, each sorted by t, for one CSG operation by walking them together
 * while tracking whether the ray is inside A and inside B. Each crossing is kept or released
 * according to the operation and the other operand's state just before it. A kept crossing may
 * have its entered and left objects rewritten to the other operand's current object. clip_front
 * and sorted_merge are plain helpers on the same pooled crossings.
 */
#include "raytrace/crossings.h"

namespace {

constexpr double kTolerance = 1e-6;

// Direction is read from entered_obj, not is_entry, so a crossing flipped by a difference counts
// as leaving in any later merge.
bool entering(const Xing* x) { return x->entered_obj != nullptr; }

struct Walk {
    MergeOp op;
    bool tolerant;
    bool in_a = false, in_b = false;
    Obj* obj_a = nullptr;  // A's current object: entered_obj of its last entering crossing
    Obj* obj_b = nullptr;
    Xing* head = nullptr;
    Xing* tail = nullptr;

    void keep(Xing* x) {
        x->next = nullptr;
        if (tail)
            tail->next = x;
        else
            head = x;
        tail = x;
    }

    // Whether A's crossings survive in the current state of B.
    bool a_survives() const {
        switch (op) {
            case MergeOp::Union:
            case MergeOp::Overlay: return !in_b;
            // Difference keeps A only inside B and B only outside A, so the result is B minus A.
            default: return in_b;
        }
    }
    bool b_survives() const {
        switch (op) {
            case MergeOp::Union: return !in_a;
            case MergeOp::Intersection: return in_a;
            case MergeOp::Difference: return !in_a;
            case MergeOp::Overlay: return true;
        }
        return true;
    }

    // B's crossing b comes before A's crossing a.
    bool b_before(const Xing* b, const Xing* a, bool as_entering) const {
        if (!tolerant) return b->t < a->t;
        bool widen = op == MergeOp::Union || op == MergeOp::Overlay;
        double eps = as_entering == widen ? kTolerance : -kTolerance;
        return b->t < a->t + eps;
    }
    bool a_before(const Xing* a, const Xing* b) const {
        if (!tolerant) return a->t < b->t;
        return a->t < b->t + (a_survives() ? -kTolerance : kTolerance);
    }

    void take_a(Xing* x) {
        bool enter = entering(x);
        Obj* own = x->entered_obj;
        if (a_survives()) {
            if (op == MergeOp::Intersection) {
                if (enter)
                    x->entered_obj = obj_b;
                else
                    x->left_obj = obj_b;
            } else if (op == MergeOp::Difference) {
                if (enter) {
                    x->entered_obj = nullptr;
                    x->left_obj = obj_b;
                } else {
                    x->left_obj = nullptr;
                    x->entered_obj = obj_b;
                }
            }
            keep(x);
        } else {
            release_xing(x);
        }
        // State changes only after the keep decision, so a crossing's survival depends on the
        // other operand alone.
        in_a = enter;
        if (enter) obj_a = own;
    }

    void take_b(Xing* x) {
        bool enter = entering(x);
        Obj* own = x->entered_obj;
        if (b_survives()) {
            if (op == MergeOp::Overlay && in_a) {
                if (!x->left_obj)
                    x->left_obj = obj_a;
                else if (!x->entered_obj)
                    x->entered_obj = obj_a;
            }
            keep(x);
        } else {
            release_xing(x);
        }
        in_b = enter;
        if (enter) obj_b = own;
    }
};

}  // namespace

// For example, a union without tolerance of A = {enter 1, leave 3} and B = {enter 2, leave 4}: A1
// is kept, B2 is dropped (inside A), A3 is dropped (inside B) and B4 is kept, giving {1, 4}.
void merge_lists(MergeOp op, bool tolerant, Xing* a, Xing*& b) {
    Walk w{op, tolerant};
    Xing* bl = b;
    bool on_b = a && bl ? w.b_before(bl, a, true) : bl != nullptr;
    while (a && bl) {
        if (on_b) {
            Xing* x = bl;
            bl = bl->next;
            w.take_b(x);
            if (bl && !w.b_before(bl, a, entering(bl))) on_b = false;
        } else {
            Xing* x = a;
            a = a->next;
            w.take_a(x);
            if (a && !w.a_before(a, bl)) on_b = true;
        }
    }
    while (a) {
        Xing* x = a;
        a = a->next;
        w.take_a(x);
    }
    while (bl) {
        Xing* x = bl;
        bl = bl->next;
        w.take_b(x);
    }
    b = w.head;
}

void clip_front(Xing*& list) {
    // Of the crossings past the starting surface, only the nearest survives.
    while (list && list->t < 1e-5) {
        Xing* x = list;
        list = list->next;
        release_xing(x);
    }
    if (!list) return;
    release_xings(list->next);
    list->next = nullptr;
}

Xing* sorted_merge(Xing* l1, Xing* l2) {
    Xing* head = l1;
    Xing** link = &head;
    while (l2) {
        Xing* x = l2;
        l2 = l2->next;
        while (*link && (*link)->t <= x->t) link = &(*link)->next;
        x->next = *link;
        *link = x;
        link = &x->next;
    }
    return head;
}
