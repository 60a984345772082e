// Crossing records from the pool, the CSG merges of crossing lists, and the
// crossings of rays with the ball, cylinder, cone and cube.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "raytrace/calcprim.h"
#include "raytrace/crossings.h"
#include "raytrace/rayalloc.h"

namespace {

// Two distinct non-null pointer values, compared by the tests against hit_obj, entered_obj and
// left_obj to tell which list a crossing came from.
Obj* const A = reinterpret_cast<Obj*>(0x1000);
Obj* const B = reinterpret_cast<Obj*>(0x2000);

class Crossings : public ::testing::Test {
  protected:
    // Turned on before every test, and TearDown frees the pools, so each test starts from empty
    // pools; the block counts checked in the pool test rely on this.
    void SetUp() override { pool_tracking = true; }
    void TearDown() override { free_pools(); }
};

// A closed list from intervals: [t0, t1] pairs of object obj.
Xing* intervals(Obj* obj, std::vector<std::pair<double, double>> spans) {
    // The link pointer always addresses the slot for the next record, so appending needs no
    // special case for the head; an empty span list returns nullptr.
    Xing* head = nullptr;
    Xing** link = &head;
    for (auto [in, out] : spans) {
        for (int k = 0; k < 2; ++k) {
            Xing* x = new_xing();
            x->next = nullptr;
            // Each span gives two records: the first enters obj (entered_obj set), the second
            // leaves it (left_obj set); hit_obj is obj on both.
            x->is_entry = k == 0;
            x->t = k == 0 ? in : out;
            x->entered_obj = k == 0 ? obj : nullptr;
            x->left_obj = k == 0 ? nullptr : obj;
            x->hit_obj = obj;
            *link = x;
            link = &x->next;
        }
    }
    return head;
}

// "t+" for a crossing read as entering, "t-" for leaving.
std::string text(const Xing* l) {
    std::string s;
    char buf[64];
    for (; l; l = l->next) {
        // The sign comes from entered_obj, not from is_entry, so a merged crossing prints '+' when
        // it leads into some object; for example spans {{1, 4}} print as "1+ 4-".
        std::snprintf(buf, sizeof buf, "%s%g%c", s.empty() ? "" : " ", l->t, l->entered_obj ? '+' : '-');
        s += buf;
    }
    return s;
}

int free_records() {
    int n = 0;
    // Walks the free list through the pointer kept in the first word of each free record.
    for (void* p = xing_pool.free_head; p; p = *static_cast<void**>(p)) ++n;
    return n;
}

TEST_F(Crossings, PoolGivesBackTheLastRecordFirstAndGrowsByBlocks) {
    Xing* x = new_xing();
    // One record taken from an empty pool makes it grow by a whole block of 10.
    EXPECT_EQ(xing_pool.count, 10);
    release_xing(x);
    // A released record is handed out again first.
    EXPECT_EQ(new_xing(), x);
    std::vector<Xing*> taken;
    for (int i = 0; i < 10; ++i) taken.push_back(new_xing());
    // With x taken back, 9 free records remain, so ten more takes force a second block.
    EXPECT_EQ(xing_pool.count, 20);
    free_pools();
    EXPECT_EQ(xing_pool.count, 0);
    EXPECT_EQ(xing_pool.free_head, nullptr);
}

TEST_F(Crossings, MergesOfTwoIntervals) {
    struct Case {
        MergeOp op;
        std::vector<std::pair<double, double>> a, b;
        const char* want;
    } cases[] = {
        {MergeOp::Union, {{2, 4}}, {{1, 3}}, "1+ 4-"},
        {MergeOp::Union, {{2, 3}}, {{1, 2}}, "1+ 3-"},
        {MergeOp::Union, {{5, 6}}, {{1, 2}}, "1+ 2- 5+ 6-"},
        {MergeOp::Difference, {{2, 3}}, {{1, 4}}, "1+ 2- 3+ 4-"},
        {MergeOp::Difference, {{0, 5}}, {{1, 4}}, ""},
        {MergeOp::Difference, {{3, 5}}, {{1, 4}}, "1+ 3-"},
        {MergeOp::Intersection, {{2, 4}}, {{1, 3}}, "2+ 3-"},
        {MergeOp::Intersection, {{5, 6}}, {{1, 3}}, ""},
        {MergeOp::Intersection, {{1, 3}}, {{5, 6}}, ""},
        {MergeOp::Overlay, {{2, 4}}, {{1, 3}}, "1+ 3+ 4-"},
        {MergeOp::Union, {}, {{1, 3}}, "1+ 3-"},
        {MergeOp::Intersection, {}, {{1, 3}}, ""},
    };
    // The A list is merged into b, which holds the result afterwards; for Difference it is A that
    // is cut out of B, so {0, 5} removes all of [1, 4] and leaves "".
    for (const Case& c : cases) {
        Xing* b = intervals(B, c.b);
        merge_lists(c.op, false, intervals(A, c.a), b);
        EXPECT_EQ(text(b), c.want) << static_cast<int>(c.op);
        release_xings(b);
        // Equality with the pool's count means every record the merge dropped went back on the
        // free list.
        EXPECT_EQ(free_records(), xing_pool.count) << "a dropped crossing not given back";
    }
}

TEST_F(Crossings, MergedCrossingsTakeTheOtherListsObject) {
    Xing* b = intervals(B, {{1, 3}});
    merge_intersection(intervals(A, {{2, 4}}), b);
    ASSERT_EQ(text(b), "2+ 3-");
    // At t = 2 the result keeps A's record, but it now enters B, the object the intersection stays
    // inside.
    EXPECT_EQ(b->entered_obj, B);  // A's entering crossing inside B
    EXPECT_EQ(b->hit_obj, A);
    EXPECT_EQ(b->next->hit_obj, B);
    release_xings(b);

    b = intervals(B, {{1, 4}});
    merge_difference(intervals(A, {{2, 3}}), b);
    ASSERT_EQ(text(b), "1+ 2- 3+ 4-");
    const Xing* hole_in = b->next;
    // The crossing at 2 leads out of B into A's hole, and the one at 3 leads back into B from
    // nothing.
    EXPECT_EQ(hole_in->left_obj, B);
    EXPECT_EQ(hole_in->hit_obj, A);
    EXPECT_EQ(hole_in->next->entered_obj, B);
    EXPECT_EQ(hole_in->next->left_obj, nullptr);
    release_xings(b);

    // Overlay: a crossing of the earlier children inside the new one gets
    // the new one as its outer medium.
    b = intervals(B, {{1, 3}});
    merge_overlay(intervals(A, {{2, 4}}), b);
    // B's leaving crossing at 3 now leads from B into A.
    ASSERT_EQ(text(b), "1+ 3+ 4-");
    // The leaving crossing of B at 3 is turned into an entry into A, since A covers [3, 4].
    EXPECT_EQ(b->next->entered_obj, A);
    EXPECT_EQ(b->next->left_obj, B);
    release_xings(b);
}

TEST_F(Crossings, TolerantUnionDropsASharedFaceThatThePlainOneKeeps) {
    // Two boxes [1, 2] and [2 + 5e-7, 3]: the faces meet within 1e-6.
    for (bool new_first : {true, false}) {
        // Covers both sides: A's face just before B's end (overlap) and just after it (gap of
        // 5e-7).
        double lo = new_first ? 2.0 - 5e-7 : 2.0 + 5e-7;
        Xing* b = intervals(B, {{1, 2}});
        merge_union_tolerant(intervals(A, {{lo, 3}}), b);
        EXPECT_EQ(text(b), "1+ 3-") << new_first;
        release_xings(b);
    }
    Xing* b = intervals(B, {{1, 2}});
    merge_union(intervals(A, {{2.0 - 5e-7, 3}}), b);
    EXPECT_EQ(text(b), "1+ 3-");
    release_xings(b);
    b = intervals(B, {{1, 2}});
    merge_union(intervals(A, {{2.0 + 5e-7, 3}}), b);
    // With a gap the plain union keeps both faces; %g prints 2 ± 5e-7 as "2".
    EXPECT_EQ(text(b), "1+ 2- 2+ 3-");
    release_xings(b);
    // Difference with ends within 1e-6: the tolerant walk leaves no sliver.
    b = intervals(B, {{1, 3}});
    merge_difference_tolerant(intervals(A, {{2, 3.0 - 5e-7}}), b);
    EXPECT_EQ(text(b), "1+ 2-");
    release_xings(b);
    b = intervals(B, {{1, 3}});
    merge_difference(intervals(A, {{2, 3.0 - 5e-7}}), b);
    // The plain difference keeps a sliver [3 − 5e-7, 3], which prints as "3+ 3-".
    EXPECT_EQ(text(b), "1+ 2- 3+ 3-");
    release_xings(b);
}

TEST_F(Crossings, ClipFrontAndSortedMerge) {
    Xing* l = intervals(A, {{-2, 1e-6}, {5, 7}});
    // Only the crossing at 5 survives; the interval ending at 1e-6 is dropped whole.
    clip_front(l);
    EXPECT_EQ(text(l), "5+");
    release_xings(l);
    l = intervals(A, {{-2, 1e-6}});
    clip_front(l);
    // clip_front sets the list pointer itself, here to nullptr when nothing is left.
    EXPECT_EQ(l, nullptr);
    Xing* m = sorted_merge(intervals(A, {{1, 3}}), intervals(B, {{1, 2}}));
    ASSERT_EQ(text(m), "1+ 1+ 2- 3-");
    // On equal t the record from the first argument goes first.
    EXPECT_EQ(m->hit_obj, A);  // equal t: the first list first
    release_xings(m);
    EXPECT_EQ(text(sorted_merge(nullptr, nullptr)), "");
}

struct RayCase {
    const char* name;
    IntersectFn fn;
    double o[3], d[3];
    const char* want;  // "t+part" / "t-part"
};

std::string hits(const Xing* l) {
    std::string s;
    char buf[64];
    for (; l; l = l->next) {
        // Unlike text, the sign here is is_entry, followed by the part number; t uses six
        // significant digits, as in "1.33333-0".
        std::snprintf(buf, sizeof buf, "%s%.6g%c%d", s.empty() ? "" : " ", l->t, l->is_entry ? '+' : '-', l->part);
        s += buf;
    }
    return s;
}

TEST_F(Crossings, RaysAgainstThePrimitives) {
    const RayCase cases[] = {
        {"ball through the centre", intersect_ball, {-3, 0, 0}, {1, 0, 0}, "2+0 4-0"},
        {"ball grazed", intersect_ball, {-3, 1, 0}, {1, 0, 0}, ""},
        {"ball, long direction", intersect_ball, {-3, 0, 0}, {2, 0, 0}, "1+0 2-0"},
        {"ball behind the origin", intersect_ball, {3, 0, 0}, {1, 0, 0}, "-4+0 -2-0"},
        {"cylinder along its axis", intersect_cylinder, {0, 0, -1}, {0, 0, 1}, ""},
        {"cylinder, tilted through both caps", intersect_cylinder, {0, 0, -1}, {0.01, 0, 1}, "1+1 2-2"},
        {"cylinder, tilted downwards", intersect_cylinder, {0, 0, 2}, {0.01, 0, -1}, "1+2 2-1"},
        {"cylinder, side then top", intersect_cylinder, {-2, 0, 0}, {1, 0, 0.5}, "1+0 2-2"},
        {"cylinder, side then bottom", intersect_cylinder, {-2, 0, 1}, {1, 0, -0.5}, "1+0 2-1"},
        {"cylinder, across the side", intersect_cylinder, {-2, 0, 0.5}, {1, 0, 0}, "1+0 3-0"},
        {"cylinder, below", intersect_cylinder, {-2, 0, -0.5}, {1, 0, 0}, ""},
        {"cone, steep from above", intersect_cone, {0, 0, 2}, {0.5, 0, -1}, "1+1 1.33333-0"},
        {"cone, across", intersect_cone, {-2, 0, 0.5}, {1, 0, 0}, "1.5+0 2.5-0"},
        {"cone, above the cap", intersect_cone, {-2, 0, 1.5}, {1, 0, 0}, ""},
        {"cube along z", intersect_cube, {0.5, 0.5, -1}, {0, 0, 1}, "1+4 2-5"},
        {"cube along -x", intersect_cube, {2, 0.5, 0.5}, {-1, 0, 0}, "1+1 2-0"},
        {"cube edge x=1, y=0", intersect_cube, {0, -1, 0.5}, {1, 1, 0}, "1+1 1-1"},
        {"cube missed", intersect_cube, {2, 2, -1}, {0, 0, 1}, ""},
        {"cube, diagonal", intersect_cube, {-1, -1, -1}, {1, 1, 1}, "1+4 2-5"},
    };
    for (const RayCase& c : cases) {
        Xing* l = c.fn(A, c.o, c.d);
        EXPECT_EQ(hits(l), c.want) << c.name;
        for (Xing* x = l; x; x = x->next) {
            EXPECT_EQ(x->hit_obj, A);
            // Only entering records of a fresh primitive list carry entered_obj.
            EXPECT_EQ(x->entered_obj, x->is_entry ? A : nullptr) << c.name;
        }
        release_xings(l);
    }
}

TEST_F(Crossings, SideCrossingsRecordTheirHeight) {
    double o[3] = {0, 0, 2}, d[3] = {0.5, 0, -1};
    Xing* l = intersect_cone(A, o, d);
    ASSERT_NE(l, nullptr);
    // The second crossing is at t = 4/3, where z = 2 − 4/3 = 2/3.
    EXPECT_NEAR(l->next->local_z, 2.0 / 3.0, 1e-12);
    EXPECT_EQ(l->ray_dir[0], 0.5);
    release_xings(l);
    double o2[3] = {0.5, -1, 0.25}, d2[3] = {0, 1, 0};
    l = intersect_cube(A, o2, d2);
    ASSERT_EQ(hits(l), "1+2 2-3");
    // Enters the y = 0 face at t = 1, so the hit point's other coordinates are x = 0.5, z = 0.25.
    EXPECT_EQ(l->local_x, 0.5);
    EXPECT_EQ(l->local_z, 0.25);
    release_xings(l);
}

TEST_F(Crossings, DispatchByKind) {
    struct {
        int32_t kind;
        IntersectFn want;
    } cases[] = {{0, intersect_ball},     {1, intersect_cylinder}, {3, intersect_cylinder},
                 {4, intersect_cone},     {5, intersect_cone},     {6, intersect_cube},
                 {11, intersect_cube},    {12, intersect_torus},   {17, intersect_nothing},
                 {13, intersect_extrusion}, {15, intersect_extrusion}, {18, intersect_revolution},
                 {19, intersect_nothing}, {21, intersect_nothing}, {22, intersect_patch_shell},
                 {23, intersect_patch_shell}, {24, intersect_patch_solid}, {25, intersect_patch_solid},
                 {26, intersect_ball},    {49, intersect_ball},    {50, intersect_nothing},
                 {-1, intersect_nothing}, {-2147483647 - 1, intersect_nothing}};
    // Kinds outside the handled codes, negative ones and INT32_MIN included, map to
    // intersect_nothing.
    for (auto c : cases) EXPECT_EQ(intersection_routine(c.kind), c.want) << c.kind;
}

}  // namespace
