// Conversion of Solid trees into renderer objects: ids, CSG roots, the kinds
// groups take under CSG operations, matrices composed into eye space, and
// the slabs that bound primitives and CSG nodes.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/transform3d_types.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/solid.h"
#include "solid_builders.h"

namespace {



// Starts from the identity and puts the offset in m[3], m[7] and m[11], the entries later read
// back from an Obj matrix as its translation.
Transform translation(double x, double y, double z) {
    Transform t = identity_transform();
    t.m[3] = x;
    t.m[7] = y;
    t.m[11] = z;
    return t;
}

class Scene : public ::testing::Test {
  protected:
    // Each test starts with pool tracking on and render_error cleared, so the counts and error
    // codes it checks are not left over from another test.
    void SetUp() override {
        pool_tracking = true;
        render_error = 0;
    }
    // The scene is freed before the tree; tests that release their own tree set it to nullptr so
    // the release here does not repeat.
    void TearDown() override {
        free_scene();
        release_solid_node(tree);
    }
    SolidNode* tree = nullptr;
};

TEST_F(Scene, OneLeafUnderTheCameraGovernsItself) {
    tree = solid_leaf(SOLID_BALL);
    // A lone leaf still gets a root group above it: the root takes id 0, the leaf id 1, and with
    // no CSG node above it the leaf is its own csg_root.
    Obj* root = prepare_scene(identity_transform(), tree);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->id, 0);
    EXPECT_EQ(root->kind, SOLID_GROUP);
    Obj* b = root->children;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, 1);
    EXPECT_EQ(b->csg_root, b);
    EXPECT_EQ(b->parent, root);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(obj_pool.count, 10);
    EXPECT_EQ(tmat_pool.count, 10);
}

TEST_F(Scene, CsgRootsAndGroupsTurnedUnions) {
    // ((bal ++ cub) - (cyl + con)): everything shares the subtraction; the
    // subtracted group becomes a union.
    tree = solid_op(SOLID_SUBTRACT, solid_op(SOLID_UNION, solid_leaf(0), solid_leaf(6)), solid_op(SOLID_GROUP, solid_leaf(1), solid_leaf(4)));
    Obj* root = prepare_scene(identity_transform(), tree);
    ASSERT_NE(root, nullptr);
    Obj* sub = root->children;
    Obj* uni = sub->children;
    Obj* grp = uni->next;
    EXPECT_EQ(sub->csg_root, sub);
    EXPECT_EQ(uni->csg_root, sub);
    EXPECT_EQ(grp->csg_root, sub);
    EXPECT_EQ(grp->kind, SOLID_UNION);
    for (Obj* c : {uni->children, uni->children->next, grp->children, grp->children->next})
        EXPECT_EQ(c->csg_root, sub);
    // Ids in pre-order.
    EXPECT_EQ(sub->id, 1);
    // Ids follow pre-order from the root's 0: subtraction 1, union 2, the union's leaves 3 and 4,
    // so the group after them gets 5.
    EXPECT_EQ(uni->id, 2);
    EXPECT_EQ(uni->children->id, 3);
    EXPECT_EQ(grp->id, 5);
}

TEST_F(Scene, AFirstOperandGroupBecomesAUnionAnOverlayOnlyLater) {
    struct Case {
        int32_t op, first, second, want_first, want_second;
    } cases[] = {
        {SOLID_SUBTRACT, SOLID_GROUP, SOLID_OVERLAY, SOLID_UNION, SOLID_UNION},
        {SOLID_SUBTRACT, SOLID_OVERLAY, SOLID_GROUP, SOLID_OVERLAY, SOLID_UNION},
        {SOLID_INTERSECT, SOLID_OVERLAY, SOLID_OVERLAY, SOLID_OVERLAY, SOLID_UNION},
        // An opaque overlay or union needs no CSG bookkeeping: balancing
        // makes it and the operands under it one group of the two leaves.
        {SOLID_OVERLAY, SOLID_GROUP, SOLID_OVERLAY, SOLID_BALL, SOLID_BALL},
        {SOLID_UNION, SOLID_OVERLAY, SOLID_GROUP, SOLID_BALL, SOLID_BALL},
    };
    // Each case puts one ball under each single-child operand and reads the two nodes directly
    // under the converted op; where balancing removes the operands, these are the balls
    // themselves.
    for (const Case& c : cases) {
        tree = solid_op(c.op, solid_op(c.first, solid_leaf(0), nullptr), solid_op(c.second, solid_leaf(0), nullptr));
        Obj* root = prepare_scene(identity_transform(), tree);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->children->children->kind, c.want_first) << c.op;
        EXPECT_EQ(root->children->children->next->kind, c.want_second) << c.op;
        free_scene();
        release_solid_node(tree);
        tree = nullptr;
    }
}

TEST_F(Scene, MatricesComposeIntoEyeSpace) {
    tree = solid_op(SOLID_GROUP, solid_leaf(0), nullptr);
    tree->transform = translation(0, 0, -5);
    tree->transform_type = 1;
    tree->left->transform = translation(1, 0, 0);
    tree->left->transform_type = 1;
    // The camera sits at z = 1: eye space is world space moved by -1.
    Obj* root = prepare_scene(translation(0, 0, 1), tree);
    ASSERT_NE(root, nullptr);
    Obj* ball = root->children->children;
    EXPECT_DOUBLE_EQ(ball->matrix->m[3], 1.0);
    EXPECT_DOUBLE_EQ(ball->matrix->m[11], -6.0);
    // The inverse takes the eye-space point (1, 0, -6) to the ball's origin.
    const double* im = ball->inverse_matrix->m;
    // Each inverse row dotted with (1, 0, −6) plus its translation must give 0; the y column is
    // left out because the point's y is 0.
    for (int r = 0; r < 3; ++r) EXPECT_DOUBLE_EQ(im[4 * r] * 1 + im[4 * r + 2] * -6 + im[4 * r + 3], 0.0);
    // Slabs: the z pair of the ball is [-7, -5]; the x pair [0, 2].
    EXPECT_FLOAT_EQ(ball->slabs[2][0], -5.0f);
    EXPECT_FLOAT_EQ(ball->slabs[2][1], -7.0f);
    EXPECT_FLOAT_EQ(ball->slabs[0][0], 2.0f);
    EXPECT_FLOAT_EQ(ball->slabs[0][1], 0.0f);
    // A body diagonal: d . (1, 0, -6) -+ 1.
    float f = 0.57735026f * (1.0f - 6.0f);
    EXPECT_NEAR(ball->slabs[9][0], f + 1.0f, 1e-5);
    EXPECT_NEAR(ball->slabs[9][1], f - 1.0f, 1e-5);
}

TEST_F(Scene, SlabsOfThePrimitivesAndOfCsgNodes) {
    struct Case {
        int32_t kind;
        float zmax, zmin, xmax, xmin;
    } cases[] = {
        {SOLID_BALL, 1, -1, 1, -1},  {SOLID_CYLINDER, 1, 0, 1, -1}, {3, 1, 0, 1, -1},
        {SOLID_CONE, 1, 0, 1, -1},   {5, 1, 0, 1, -1},              {SOLID_CUBE, 1, 0, 1, 0},
        {11, 1, 0, 1, 0},            {27, 1, -1, 1, -1},
    };
    // Each kind is converted alone under the identity, so the slabs are those of the bare
    // primitive; the cylinder, for instance, spans z 0 to 1 and x −1 to 1.
    for (const Case& c : cases) {
        tree = solid_leaf(c.kind);
        Obj* root = prepare_scene(identity_transform(), tree);
        ASSERT_NE(root, nullptr);
        Obj* o = root->children;
        EXPECT_FLOAT_EQ(o->slabs[2][0], c.zmax) << c.kind;
        EXPECT_FLOAT_EQ(o->slabs[2][1], c.zmin) << c.kind;
        EXPECT_FLOAT_EQ(o->slabs[0][0], c.xmax) << c.kind;
        EXPECT_FLOAT_EQ(o->slabs[0][1], c.xmin) << c.kind;
        EXPECT_EQ(o->flags & OBJ_BEHIND_EYE, 0);
        free_scene();
        release_solid_node(tree);
        tree = nullptr;
    }
    // Kinds without a shape, and a leaf carrying a CSG kind, are empty.
    for (int32_t kind : {-1, 17, 19, 30, 33, 50}) {
        tree = solid_leaf(kind);
        Obj* root = prepare_scene(identity_transform(), tree);
        ASSERT_NE(root, nullptr);
        // An empty object shows as an x slab whose minimum is above its maximum.
        EXPECT_GT(root->children->slabs[0][1], root->children->slabs[0][0]) << kind;
        free_scene();
        release_solid_node(tree);
        tree = nullptr;
    }
}

TEST_F(Scene, IntersectionsOfDisjointOrTouchingBallsCannotBeHit) {
    // The right ball moves along x by gap; with radii 1 the balls are apart at 3, touch at 2 and
    // overlap at 1.5, and only the overlapping pair stays hittable.
    for (double gap : {3.0, 2.0, 1.5}) {
        tree = solid_op(SOLID_INTERSECT, solid_leaf(0), solid_leaf(0));
        tree->right->transform = translation(gap, 0, 0);
        tree->right->transform_type = 1;
        Obj* root = prepare_scene(translation(0, 0, 5), tree);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ((root->children->flags & OBJ_UNHITTABLE) != 0, gap >= 2.0) << gap;
        free_scene();
        release_solid_node(tree);
        tree = nullptr;
    }
    // A ball behind the eye is marked so.
    tree = solid_leaf(0);
    tree->transform = translation(0, 0, 3);
    tree->transform_type = 1;
    Obj* root = prepare_scene(identity_transform(), tree);
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->children->flags & OBJ_BEHIND_EYE, 0);
}

TEST_F(Scene, PreparationErrors) {
    tree = solid_leaf(0);
    // A singular camera or object transform fails with 159; a null tree or an operation without a
    // left operand fails with 302. bad is never stored in tree, so it is released here and not by
    // TearDown.
    Transform singular = identity_transform();
    singular.m[0] = 0;
    EXPECT_EQ(prepare_scene(singular, tree), nullptr);
    EXPECT_EQ(render_error, 159);
    render_error = 0;
    tree->transform = singular;
    tree->transform_type = 1;
    EXPECT_EQ(prepare_scene(identity_transform(), tree), nullptr);
    EXPECT_EQ(render_error, 159);
    render_error = 0;
    EXPECT_EQ(prepare_scene(identity_transform(), nullptr), nullptr);
    EXPECT_EQ(render_error, 302);
    render_error = 0;
    SolidNode* bad = solid_op(SOLID_UNION, nullptr, solid_leaf(0));
    EXPECT_EQ(prepare_scene(identity_transform(), bad), nullptr);
    EXPECT_EQ(render_error, 302);
    release_solid_node(bad);
}

TEST_F(Scene, GuardedReciprocals) {
    struct {
        float x, want;
    } cases[] = {{2.0f, 0.5f}, {-4.0f, -0.25f}, {0.0f, 1e15f}, {-0.0f, 1e15f}, {1e-31f, 1e15f}, {-1e-31f, -1e15f}};
    // Zero of either sign and ±1e-31 map to ±1e15 rather than a true reciprocal; −0 gives +1e15,
    // so the sign of zero is dropped while that of −1e-31 is kept.
    for (auto c : cases) EXPECT_EQ(guarded_reciprocal(c.x), c.want) << c.x;
}

TEST_F(Scene, JitterTableIsFixedAndWithinHalfAPixel) {
    const auto& t = jitter_table();
    EXPECT_EQ(t[0][0], -0.4606);
    EXPECT_EQ(t[0][1], 0.3837);
    EXPECT_EQ(t[4][1], -0.3405);
    double sx = 0, sy = 0;
    for (const auto& p : t) {
        EXPECT_LE(std::fabs(p[0]), 0.497);
        EXPECT_LE(std::fabs(p[1]), 0.497);
        EXPECT_EQ(std::round(p[0] * 10000) / 10000, p[0]);
        sx += p[0];
        sy += p[1];
    }
    // Dividing by 169, the table size this test assumes, requires the mean offset on each axis to
    // stay within 0.05 of zero.
    EXPECT_LT(std::fabs(sx / 169), 0.05);
    EXPECT_LT(std::fabs(sy / 169), 0.05);
}

}  // namespace

namespace {

// Two cubes whose front faces coincide, in a group: the plain search keeps
// whichever it meets first, the tolerant one (Dangle) the object converted
// first, for every ray alike.
TEST_F(Scene, CoincidentFacesInAGroupGoToTheFirstObjectUnderDangle) {
    tree = solid_op(SOLID_GROUP, solid_leaf(SOLID_CUBE), solid_leaf(SOLID_CUBE));
    tree->left->transform = translation(-0.5, -0.5, -3);
    tree->left->transform_type = 1;
    // The right cube sits 1e-7 further along +z, so with the cube's z span of 0 to 1 its face
    // toward the eye at the origin is 1e-7 nearer than the left cube's face.
    tree->right->transform = translation(-0.5, -0.5, -3 + 1e-7);
    tree->right->transform_type = 1;
    Obj* root = prepare_scene(identity_transform(), tree);
    ASSERT_NE(root, nullptr);
    Obj* first = root->children->children;
    Obj* second = first->next;
    for (double slope : {0.0, 0.05, -0.1, 0.12}) {
        // Each direction is (slope, 0, −1) scaled to unit length, so slope 0.12 gives n ≈ 1.0072;
        // the ray slabs are prepared only after eye_dir is set for that direction.
        double n = std::sqrt(slope * slope + 1);
        eye_dir[0] = slope / n;
        eye_dir[1] = 0;
        eye_dir[2] = -1 / n;
        primary_ray = true;
        prepare_ray_slabs();
        trace_flags = TRACE_DANGLE;
        Xing* x = csg_intersect(root);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->hit_obj, first) << slope;
        release_xings(x);
        // Clearing trace_flags switches to the plain search, which picks the nearer second cube.
        trace_flags = 0;
        x = csg_intersect(root);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->hit_obj, second) << slope;  // nearer by 1e-7
        release_xings(x);
    }
}

}  // namespace
