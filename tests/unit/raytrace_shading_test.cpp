// Shading conversion: lists shared by several objects become one record
// chain; a parent's lights go after a copy of a child's chain, so objects
// sharing that chain do not gain them; constants and their codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/lists.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "geometry/transform3d_types.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/shading.h"
#include "raytrace/solid.h"
#include "solid_builders.h"
#include "test_support.h"

namespace {

// Each helper builds a typed cell from the raw bytes of its value; list_cell passes the address of
// inner, so the new cell holds the inner list pointer.
ListCell* int_cell(int32_t v, ListCell* next) {
    return new_list_cell(Inttyp, reinterpret_cast<const unsigned char*>(&v), next, test_interpreter());
}
ListCell* real_cell(double v, ListCell* next) {
    return new_list_cell(Realtyp, reinterpret_cast<const unsigned char*>(&v), next, test_interpreter());
}
ListCell* list_cell(ListCell* inner, ListCell* next) {
    return new_list_cell(Listtyp, reinterpret_cast<const unsigned char*>(&inner), next, test_interpreter());
}
// [[code, x]]
ListCell* entry_list(int32_t code, double x) { return list_cell(int_cell(code, real_cell(x, nullptr)), nullptr); }

// A list stored in a slot gets its own reference, so one list set on two objects is retained twice
// and the caller can then release its own reference, as the tests do.
void set_attr(ListCell*& slot, ListCell* list) {
    if (list) retain_cell(list);
    slot = list;
}

class Shading : public ::testing::Test {
  protected:
    // The interpreter is created before any cell is built, and pool tracking and render_error are
    // reset as in the Scene tests.
    void SetUp() override {
        test_interpreter();
        pool_tracking = true;
        render_error = 0;
    }
    void TearDown() override {
        free_scene();
        release_solid_node(tree);
    }
    SolidNode* tree = nullptr;
};

// Counts records by following next links from r; a null r counts 0.
int chain_length(const void* r) {
    int n = 0;
    for (auto* h = static_cast<const RecordHead*>(r); h; h = static_cast<const RecordHead*>(h->next)) ++n;
    return n;
}

TEST_F(Shading, AListOnSeveralObjectsIsConvertedOnce) {
    ListCell* material = entry_list(540, 0.8);  // diffrefl 0.8
    SolidNode* a = solid_leaf(0);
    SolidNode* b = solid_leaf(6);
    // The same list sits on both leaves, and the conversion must yield one record that part slot 0
    // of both objects points at.
    set_attr(a->leaf_attrs[0], material);
    set_attr(b->leaf_attrs[0], material);
    tree = solid_group(a, b);
    release_cell(material);
    Obj* root = prepare_scene(identity_transform(), tree);
    ASSERT_NE(root, nullptr);
    Obj* oa = root->children->children;
    Obj* ob = oa->next;
    ASSERT_NE(oa->part_slots[0], nullptr);
    EXPECT_EQ(oa->part_slots[0], ob->part_slots[0]);
    auto* s = static_cast<Slat*>(oa->part_slots[0]);
    EXPECT_EQ(s->code, 0x8414);
    EXPECT_EQ(static_cast<Snd*>(s->first_arg)->value, 0.8);
    EXPECT_NE(oa->flags & 0x200000, 0);
    // With no nshad anywhere the other part slots stay empty; the shading
    // of rays entering and leaving is the camera's grey.
    EXPECT_EQ(oa->part_slots[1], nullptr);
    EXPECT_EQ(oa->base_shading, root->base_shading);
    EXPECT_EQ(oa->oshad, root->base_shading);
    EXPECT_EQ(static_cast<Tnd*>(static_cast<Slat*>(root->base_shading)->third_arg)->x, 0.1);
}

TEST_F(Shading, ParentLightsGoAfterACopyOfAChildsChain) {
    ListCell* lamp = list_cell(int_cell(3592, nullptr), nullptr);    // [[lspoint]]
    ListCell* sun = list_cell(int_cell(8980, nullptr), nullptr);     // [[lsambient]]
    SolidNode* a = solid_leaf(0);
    SolidNode* c = solid_leaf(0);
    set_attr(a->node_attrs[0], lamp);
    set_attr(c->node_attrs[0], lamp);
    SolidNode* inner = solid_group(a, nullptr);
    set_attr(inner->node_attrs[0], sun);
    tree = solid_group(inner, c);
    release_cell(lamp);
    release_cell(sun);
    Obj* root = prepare_scene(identity_transform(), tree);
    ASSERT_NE(root, nullptr);
    Obj* oinner = root->children->children;
    Obj* oa = oinner->children;
    Obj* oc = oinner->next;
    // c keeps only the lamp record; a gets a copy of that record with the inner group's sun
    // chained after it, so the two objects no longer share a chain head.
    EXPECT_EQ(chain_length(oc->light), 1) << "the shared chain gained the parent's light";
    ASSERT_EQ(chain_length(oa->light), 2);
    EXPECT_NE(oa->light, oc->light);
    EXPECT_EQ(static_cast<Slat*>(oa->light)->code, 0x9c00);
    EXPECT_EQ(static_cast<Slat*>(oa->light)->next, oinner->light);
    // A light without arguments: intensity 1, white, at the scene origin,
    // its shadows traced against the whole scene.
    auto* l = static_cast<Slat*>(oc->light);
    // The lamp given no arguments is filled in with value 1.0, a second argument whose y is 1.0,
    // the root as fourth argument and no radius.
    EXPECT_EQ(static_cast<Snd*>(l->first_arg)->value, 1.0);
    EXPECT_EQ(static_cast<Tnd*>(l->second_arg)->y, 1.0);
    EXPECT_EQ(l->fourth_arg, root);
    EXPECT_EQ(l->radius, nullptr);
}

TEST_F(Shading, ConstantsOfRefractiveIndexAndTransmission) {
    SolidNode* a = solid_leaf(0);
    ListCell* index = entry_list(5, 1.5);
    // Code 5 in the second node slot becomes the refractive index record; code 8 with π/4 in the
    // first slot becomes a 0xd800 light whose first argument is checked against 0.25 + 1e-8.
    set_attr(a->node_attrs[1], index);
    release_cell(index);
    ListCell* spot = entry_list(8, 3.1415926536 / 4);
    set_attr(a->node_attrs[0], spot);
    release_cell(spot);
    tree = a;
    Obj* root = prepare_scene(identity_transform(), tree);
    ASSERT_NE(root, nullptr);
    Obj* o = root->children;
    auto* snd = static_cast<Snd*>(o->refrind);
    EXPECT_EQ(snd->code, 0x40000000);
    EXPECT_EQ(snd->value, 1.5);
    auto* s = static_cast<Slat*>(o->light);
    EXPECT_EQ(s->code, 0xd800);
    EXPECT_NEAR(static_cast<Snd*>(s->first_arg)->value, 0.25 + 1e-8, 1e-12);
}

TEST_F(Shading, EverySampleIsAPrimaryRay) {
    tree = solid_leaf(0);
    tree->transform.m[11] = 5;  // behind the eye: the root cannot be reached
    tree->transform_type = 1;
    Obj* root = prepare_scene(identity_transform(), tree);
    ASSERT_NE(root, nullptr);
    // primary_ray is cleared first so the check shows that trace_depth_sample sets it, even for an
    // object behind the eye that no ray reaches.
    primary_ray = false;
    trace_depth_sample(4, 4, root->children, test_interpreter());
    EXPECT_TRUE(primary_ray);
}

}  // namespace

namespace {

// A whole depth render of a CSG scene with shading lists, then a failed one:
// both end with every pool empty (the sanitizer build also checks that
// nothing else is left).
TEST_F(Shading, RendersEndWithEveryRecordFreed) {
    // The render writes qjpict.dep into the working directory, so the test moves into a fresh
    // temporary directory and returns to the old one at the end.
    char dir_template[] = "/tmp/zq_render_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir_template), 0);
    Interpreter* ip = test_interpreter();
    ASSERT_TRUE(apply_settings(nullptr, ip));
    trace_flags = 0x400;
    rs.frame_last_column = rs.last_column = 7;
    rs.frame_last_line = rs.last_line = 5;
    rs.camera = identity_transform();
    SolidNode* cube = solid_leaf(SOLID_CUBE);
    cube->transform.m[3] = -0.5;
    cube->transform.m[7] = -0.5;
    cube->transform.m[11] = -3;
    cube->transform_type = 1;
    ListCell* lamp = list_cell(int_cell(3592, nullptr), nullptr);
    set_attr(cube->node_attrs[0], lamp);
    release_cell(lamp);
    SolidNode* ball = solid_leaf(SOLID_BALL);
    ball->transform.m[11] = -3;
    ball->transform_type = 1;
    // The subtraction node is built by hand with new_solid_node: the lamp-lit cube minus the ball,
    // both moved to z −3.
    SolidNode* diff = new_solid_node();
    diff->kind = SOLID_SUBTRACT;
    diff->left = cube;
    diff->right = ball;
    tree = diff;
    EXPECT_EQ(render_scene(tree, ip), 0);
    // After a finished render every pool count, crossings and shading records included, must be
    // back to 0.
    EXPECT_EQ(obj_pool.count + tmat_pool.count + xing_pool.count + slat_pool.count, 0);
    FILE* f = std::fopen("qjpict.dep", "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 4 * 8 * 6);
    std::fclose(f);
    // A singular transform: the preparation fails, nothing is opened.
    std::remove("qjpict.dep");
    // Zeroing m[0] makes the ball's transform singular: render_scene returns the preparation's
    // 159, leaves the pools empty and opens no output file, which std::remove cleared beforehand.
    ball->transform.m[0] = 0;
    EXPECT_EQ(render_scene(tree, ip), 159);
    EXPECT_EQ(obj_pool.count + tmat_pool.count + slat_pool.count, 0);
    EXPECT_EQ(std::fopen("qjpict.dep", "rb"), nullptr);
    ASSERT_EQ(chdir(old), 0);
    rmdir(dir_template);
}

}  // namespace
