// Crossing lists and their CSG merges. A merge takes the list A of the child
// being added and the list B accumulated from a node's earlier children and
// leaves the combined list in B; crossings it drops go back to the pool.
// The tolerant variants shift the comparisons by 1e-6 so that where surfaces
// of A and B coincide, A's crossings give way to B's.
#pragma once
#include "raytrace/rayalloc.h"

enum class MergeOp { Union, Overlay, Difference, Intersection };

void merge_lists(MergeOp op, bool tolerant, Xing* a, Xing*& b);

inline void merge_union(Xing* a, Xing*& b) { merge_lists(MergeOp::Union, false, a, b); }
inline void merge_overlay(Xing* a, Xing*& b) { merge_lists(MergeOp::Overlay, false, a, b); }
inline void merge_difference(Xing* a, Xing*& b) { merge_lists(MergeOp::Difference, false, a, b); }
inline void merge_intersection(Xing* a, Xing*& b) { merge_lists(MergeOp::Intersection, false, a, b); }
inline void merge_union_tolerant(Xing* a, Xing*& b) { merge_lists(MergeOp::Union, true, a, b); }
inline void merge_overlay_tolerant(Xing* a, Xing*& b) { merge_lists(MergeOp::Overlay, true, a, b); }
inline void merge_difference_tolerant(Xing* a, Xing*& b) { merge_lists(MergeOp::Difference, true, a, b); }
inline void merge_intersection_tolerant(Xing* a, Xing*& b) { merge_lists(MergeOp::Intersection, true, a, b); }

// Drops the leading crossings with t below 1e-5 and keeps only the first of
// the rest.
void clip_front(Xing*& list);
// One list sorted by t; on equal t the crossings of l1 come first.
Xing* sorted_merge(Xing* l1, Xing* l2);
