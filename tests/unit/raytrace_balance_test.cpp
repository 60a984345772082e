// Reshaping of the object tree before tracing: unions and overlays that need
// no CSG bookkeeping become groups, nested operations of one kind become
// one node, and wide groups, unions and subtractions are split into octants.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>

#include "core/lists.h"
#include "core/type_indices.h"
#include "geometry/transform3d_types.h"
#include "raytrace/render.h"
#include "raytrace/solid.h"
#include "solid_builders.h"
#include "raytrace/scene.h"
#include "test_support.h"

namespace {

class Balance : public ::testing::Test {
  protected:
    void SetUp() override {
        test_interpreter();
        pool_tracking = true;
        render_error = 0;
    }
    void TearDown() override { free_scene(); }

    Obj* ball(double x, double y, double z, double r) {
        Obj* o = new_obj();
        o->kind = 0;
        o->id = ++next_id;
        Transform t = identity_transform();
        for (int i = 0; i < 3; ++i) t.m[5 * i] = r;
        t.m[3] = x;
        t.m[7] = y;
        t.m[11] = z;
        o->matrix = new_tmat();
        o->inverse_matrix = new_tmat();
        std::memcpy(o->matrix->m, t.m, sizeof o->matrix->m);
        EXPECT_TRUE(invert_to_tmat(t, o->inverse_matrix->m));
        compute_slabs(o);
        return o;
    }
    Obj* op(int32_t kind, std::initializer_list<Obj*> children, int32_t flags = 0) {
        Obj* o = new_obj();
        o->kind = kind;
        o->flags = flags;
        o->id = ++next_id;
        Obj** link = &o->children;
        for (Obj* c : children) {
            *link = c;
            link = &c->next;
        }
        combine_slabs(o);
        return o;
    }
    // A childless object made with a CSG kind.
    Obj* csg_leaf(int32_t kind) {
        Obj* o = new_obj();
        o->kind = kind;
        o->id = ++next_id;
        return o;
    }
    int32_t next_id = 0;
};

// The shape of a tree: kinds, children in parentheses, leaves by id.
std::string shape(const Obj* o) {
    std::string s(o->children || (o->kind >= 30 && o->kind <= 49) ? "" : "b");
    s.append(std::to_string(s.empty() ? o->kind : o->id));
    if (!o->children) return s;
    s += "(";
    for (const Obj* c = o->children; c; c = c->next) {
        if (c != o->children) s += ' ';
        s += shape(c);
    }
    return s + ")";
}

void leaves(const Obj* o, std::multiset<int32_t>& out) {
    if (!o->children && !(o->kind >= 30 && o->kind <= 49)) out.insert(o->id);
    for (const Obj* c = o->children; c; c = c->next) leaves(c, out);
}

TEST_F(Balance, UnionsAndOverlaysWithoutBookkeepingBecomeGroups) {
    constexpr int32_t T = OBJ_TRANSMITTING;
    struct Case {
        int32_t kind;
        bool glass, apart;
        const char* want;
        bool kept_overlay;
    } cases[] = {
        // An opaque union renders as a group, and so does what is under it.
        {31, false, false, "30(b1 b2 30(b3 b4))", false},
        // Overlapping glass keeps its union; the union under it is not visited.
        {31, true, false, "31(b1 b2 31(b3 b4))", false},
        // Glass parts that do not touch need no bookkeeping either.
        {31, true, true, "30(b1 b2 30(b3 b4))", false},
        {34, true, false, "34(b1 b2 30(b3 b4))", true},
        {34, false, false, "30(b1 b2 30(b3 b4))", false},
        // Subtractions and intersections are left alone with their children.
        {32, true, false, "32(b1 b2 31(b3 b4))", false},
        {33, false, false, "33(b1 b2 31(b3 b4))", false},
    };
    for (const Case& c : cases) {
        next_id = 0;
        Obj* a = ball(0, 0, -5, 1);
        Obj* b = ball(c.apart ? 3 : 0.5, 0, -5, 1);
        if (c.glass) a->flags |= T;
        Obj* inner = op(31, {ball(c.apart ? -3 : 0, 1, -5, 0.3), ball(c.apart ? -3 : 0, 1.2, -5, 0.3)});
        Obj* o = op(c.kind, {a, b, inner}, c.glass ? T : 0);
        simplify_unions(o);
        EXPECT_EQ(shape(o), c.want) << c.kind << c.glass << c.apart;
        EXPECT_EQ((o->flags & OBJ_KEEP_OVERLAY) != 0, c.kept_overlay) << c.kind;
    }
}

TEST_F(Balance, OverlapNeedsATransmittingChildMeetingAnother) {
    Obj* glass = ball(0, 0, -5, 1);
    glass->flags |= OBJ_TRANSMITTING;
    EXPECT_EQ(has_overlap(op(31, {glass, ball(1.5, 0, -5, 1)})), 1);
    Obj* g2 = ball(0, 0, -5, 1);
    g2->flags |= OBJ_TRANSMITTING;
    EXPECT_EQ(has_overlap(op(31, {g2, ball(2.5, 0, -5, 1)})), 0);
    // Two opaque balls overlapping: nothing lets light through.
    EXPECT_EQ(has_overlap(op(31, {ball(0, 0, -5, 1), ball(0.5, 0, -5, 1)})), 0);
}

TEST_F(Balance, FlattenJoinsNestedOperationsOfOneKind) {
    constexpr int32_t LIGHT = 0x400000;
    struct Case {
        std::function<Obj*()> build;
        const char* want;
    } cases[] = {
        // (a + b) + c
        {[&] { return op(30, {op(30, {ball(0, 0, -5, 1), ball(1, 0, -5, 1)}), ball(2, 0, -5, 1)}); }, "30(b1 b2 b4)"},
        // ... unless a + b carries attributes.
        {[&] { return op(30, {op(30, {ball(0, 0, -5, 1), ball(1, 0, -5, 1)}, LIGHT), ball(2, 0, -5, 1)}); },
         "30(30(b1 b2) b4)"},
        // (a - b) - c: one subtraction, the minuend first.
        {[&] { return op(32, {op(32, {ball(0, 0, -5, 1), ball(1, 0, -5, 1)}), ball(2, 0, -5, 1)}); }, "32(b1 b2 b4)"},
        // a - (b - c) stays.
        {[&] { return op(32, {ball(0, 0, -5, 1), op(32, {ball(1, 0, -5, 1), ball(2, 0, -5, 1)})}); },
         "32(b1 32(b2 b3))"},
        // a + (b + c): the later sibling's children go to the end.
        {[&] { return op(30, {ball(0, 0, -5, 1), op(30, {ball(1, 0, -5, 1), ball(2, 0, -5, 1)}), ball(3, 0, -5, 1)}); },
         "30(b1 b5 b2 b3)"},
        {[&] { return op(33, {op(33, {ball(0, 0, -5, 1), ball(1, 0, -5, 1)}), ball(2, 0, -5, 1)}); }, "33(b1 b2 b4)"},
        // Overlays are not flattened; groups below them are.
        {[&] {
             return op(34, {op(34, {ball(0, 0, -5, 1), ball(1, 0, -5, 1)}),
                            op(30, {op(30, {ball(2, 0, -5, 1), ball(3, 0, -5, 1)}), ball(4, 0, -5, 1)})});
         },
         "34(34(b1 b2) 30(b4 b5 b7))"},
        // A leaf made with a CSG kind has no children: nothing is read from
        // it and it keeps its place, first or later.
        {[&] { return op(30, {csg_leaf(30), ball(1, 0, -5, 1)}); }, "30(30 b2)"},
        {[&] { return op(32, {csg_leaf(32), ball(1, 0, -5, 1), ball(2, 0, -5, 1)}); }, "32(32 b2 b3)"},
        {[&] { return op(33, {ball(1, 0, -5, 1), csg_leaf(33)}); }, "33(b1 33)"},
        {[&] { return op(30, {ball(1, 0, -5, 1), csg_leaf(32)}); }, "30(b1 32)"},
    };
    for (const Case& c : cases) {
        next_id = 0;
        Obj* o = c.build();
        flatten(o);
        EXPECT_EQ(shape(o), c.want);
    }
}

// Every octant made holds two members or more, and every leaf stays once.
void check_octants(const Obj* o, bool top) {
    int n = 0;
    for (const Obj* c = o->children; c; c = c->next) ++n;
    if (!top && o->children) {
        EXPECT_GE(n, 2);
    }
    for (const Obj* c = o->children; c; c = c->next) check_octants(c, false);
}

int depth_of(const Obj* o) {
    int d = 0;
    for (const Obj* c = o->children; c; c = c->next) d = std::max(d, depth_of(c));
    return d + 1;
}

TEST_F(Balance, AHundredBallsSplitIntoOctantsOfTwoOrMore) {
    Obj* g = op(30, {});
    Obj** link = &g->children;
    for (int i = 0; i < 100; ++i) {
        *link = ball(-2 + (i % 5), -2 + (i / 5 % 5), -8 + (i / 25) * 1.3, 0.2);
        link = &(*link)->next;
    }
    combine_slabs(g);
    std::multiset<int32_t> before, after;
    leaves(g, before);
    Obj* root = op(30, {g});
    split_groups(root);
    leaves(g, after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(after.size(), 100u);
    int direct = 0;
    for (Obj* c = g->children; c; c = c->next) {
        ++direct;
        if (c->children) {
            EXPECT_EQ(c->kind, 30);
        }
    }
    EXPECT_LE(direct, 8);
    check_octants(g, true);
    EXPECT_GT(depth_of(g), 2);
}

TEST_F(Balance, SmallOrSpanningGroupsStayWhole) {
    Obj* two = op(30, {ball(-3, 0, -5, 0.1), ball(3, 0, -5, 0.1)});
    // Objects as wide as the cell stay at its level.
    Obj* spanning = op(30, {ball(0, 0, -5, 1), ball(0, 0, -5, 1), ball(0, 0, -5, 1), ball(0, 0, -5, 1)});
    // An intersection and an overlay are never split.
    Obj* inter = op(33, {ball(-3, 0, -5, 0.1), ball(3, 0, -5, 0.1), ball(0, 3, -5, 0.1), ball(0, -3, -5, 0.1)});
    Obj* over = op(34, {ball(-3, 0, -5, 0.1), ball(3, 0, -5, 0.1), ball(0, 3, -5, 0.1), ball(0, -3, -5, 0.1)});
    for (Obj* o : {two, spanning, inter, over}) {
        std::string before = shape(o);
        split_groups(op(30, {o}));
        EXPECT_EQ(shape(o), before);
    }
}

TEST_F(Balance, ASubtractionKeepsItsMinuendAndSplitsTheRestIntoUnions) {
    Obj* s = op(32, {ball(0, 0, -6, 2)});
    Obj* last = s->children;
    for (int i = 0; i < 20; ++i) {
        last->next = ball(-1.5 + (i % 4), -1.5 + (i / 4 % 5) * 0.75, -4.2, 0.2);
        last = last->next;
    }
    combine_slabs(s);
    std::multiset<int32_t> before, after;
    leaves(s, before);
    split_groups(op(30, {s}));
    leaves(s, after);
    EXPECT_EQ(before, after);
    EXPECT_EQ(s->children->id, 1);  // the minuend
    int octants = 0;
    for (Obj* c = s->children->next; c; c = c->next)
        if (c->children) {
            ++octants;
            EXPECT_EQ(c->kind, 31);
        }
    EXPECT_GT(octants, 0);
    check_octants(s, true);
}

// Members that never part go down to the depth limit and come back up as
// one octant.
TEST_F(Balance, SplittingStopsAtTheDepthLimit) {
    Obj* g = op(30, {ball(0, 0, -5, 1), ball(0.5, 0.5, -4.5, 1e-20), ball(0.5, 0.5, -4.5, 1e-20),
                     ball(0.5, 0.5, -4.5, 1e-20)});
    split_group_cell(0, g, 2, 0, 0, -5);
    EXPECT_EQ(shape(g), "30(30(b4 b3 b2) b1)");
}

// Through the whole preparation: (a + b) + c is one group of three balls,
// unless a + b carries a light; a union of opaque balls is traced as a group.
// (The balls coincide, so that no octant split follows.)
SolidNode* solid_ball(double x) {
    SolidNode* n = solid_leaf(SOLID_BALL);
    n->transform.m[3] = x;
    n->transform.m[11] = -5;
    return n;
}


TEST_F(Balance, PreparedScenesAreReshaped) {
    for (bool light : {false, true}) {
        SolidNode* ab = solid_op(SOLID_GROUP, solid_ball(0), solid_ball(0));
        if (light) {
            int32_t lspoint = 3592;
            ListCell* inner =
                new_list_cell(Inttyp, reinterpret_cast<const unsigned char*>(&lspoint), nullptr, test_interpreter());
            ab->node_attrs[0] =
                new_list_cell(Listtyp, reinterpret_cast<const unsigned char*>(&inner), nullptr, test_interpreter());
        }
        SolidNode* tree = solid_op(SOLID_GROUP, ab, solid_ball(0));
        Obj* root = prepare_scene(identity_transform(), tree);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(shape(root->children), light ? "30(30(b3 b4) b5)" : "30(b3 b4 b5)");
        free_scene();
        release_solid_node(tree);
    }
    SolidNode* u = solid_op(SOLID_UNION, solid_op(SOLID_UNION, solid_ball(0), solid_ball(0)), solid_ball(0));
    Obj* root = prepare_scene(identity_transform(), u);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(shape(root->children), "30(b3 b4 b5)");
    free_scene();
    release_solid_node(u);
}

}  // namespace
