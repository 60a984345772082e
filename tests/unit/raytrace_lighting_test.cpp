// Shading of crossings: the diffuse and specular terms, the evaluators'
// temporaries and messages, the slot choice, lights with their spots,
// falloff and shadows (filtered through glass, sampled for area lights),
// mirrors and glass with their Fresnel weights and depth budget, haze, and
// the picture sample's channels. Scenes are converted from Solid trees; the
// shading records are built by hand and hung on the converted objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/map.h"
#include "core/type_indices.h"
#include "geometry/transform3d_types.h"
#include "numeric/numeric_values.h"
#include "raytrace/lights.h"
#include "raytrace/picture_sample.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/secondary.h"
#include "raytrace/shade_eval.h"
#include "raytrace/solid.h"
#include "solid_builders.h"
#include "raytrace/surface.h"
#include "test_support.h"

extern Interpreter* renderer_interpreter;

namespace {

const double kWeight[3] = {0.299, 0.587, 0.114};

Snd* scalar(double v) {
    Snd* s = new_snd(v);
    s->flags = 0;
    return s;
}
Tnd* colour(double r, double g, double b) {
    Tnd* t = new_tnd(r, g, b);
    t->flags = 0;
    return t;
}
Slat* slat(int32_t code, void* a1 = nullptr, void* a2 = nullptr, void* a3 = nullptr, void* a4 = nullptr) {
    Slat* s = new_slat();
    s->code = code;
    s->flags = 0;
    s->next = nullptr;
    s->map = nullptr;
    s->first_arg = a1;
    s->second_arg = a2;
    s->third_arg = a3;
    s->fourth_arg = a4;
    s->radius = nullptr;
    return s;
}
// A slot chain's flags as the conversion folds them.
void* fold(void* chain) {
    mark_record(chain);
    return chain;
}

Lsp* sample(double cosine, double intensity, const double c[3], const double d[3], Lsp* next = nullptr) {
    Lsp* s = static_cast<Lsp*>(take_record(lsp_pool));
    s->code = 5;
    s->flags = RECORD_TEMPORARY;
    s->next_sample = next;
    s->cosine = cosine;
    s->intensity = intensity;
    s->radius = 0;
    for (int i = 0; i < 3; ++i) {
        s->colour[i] = c[i];
        s->direction[i] = d[i];
    }
    return s;
}

Xing blank_crossing() {
    Xing x;
    std::memset(&x, 0, sizeof x);
    return x;
}

SolidNode* leaf(int32_t kind, double x, double y, double z, double scale = 1.0) {
    SolidNode* n = solid_leaf(kind);
    n->transform_type = Transformtyp;
    n->transform = identity_transform();
    n->transform.m[0] = n->transform.m[5] = n->transform.m[10] = scale;
    n->transform.m[3] = x;
    n->transform.m[7] = y;
    n->transform.m[11] = z;
    return n;
}

// Expected 14-bit channel of a colour value.
int channel(double v) { return static_cast<int>(std::fmin(16383.0, std::fmax(0.0, v * 16384.0))); }

class Lighting : public ::testing::Test {
  protected:
    void SetUp() override {
        renderer_interpreter = test_interpreter();
        pool_tracking = true;
        render_error = 0;
        trace_flags = 0;
        primary_ray = true;
        rs = RenderState{};
        rs.haze_distance = 1e7;
        rs.curdepth = 8;
        rs.reflstep = rs.refrstep = 1;
        depth_budget = 8;
        secondary_nesting = 0;
        area_call_counter = 0;
        collect_crossings = false;
    }
    void TearDown() override {
        render_root = nullptr;
        free_scene();
        release_solid_node(tree);
    }
    // Converts the tree (the eye at the origin looking along -z) and sets up
    // the 768 x 576 frame; the objects are the root's children in order.
    Obj* scene(SolidNode* t) {
        tree = t;
        Obj* root = prepare_scene(identity_transform(), tree);
        EXPECT_NE(root, nullptr);
        render_root = root;
        set_up_sample_grid();
        set_up_camera_and_background();
        first_hit_pending = true;
        depth_budget = rs.curdepth;
        return root;
    }
    // The i-th primitive (a group's children stand under its own object).
    Obj* child(int i) {
        Obj* o = render_root->children;
        if (o && o->kind >= 30) o = o->children;
        while (o && i--) o = o->next;
        return o;
    }
    // The sample at the frame's centre (the ray along -z within 1e-4).
    PixelCell centre() {
        PixelCell cell{};
        EXPECT_EQ(trace_sample(3072, 2304, &cell), 0);
        return cell;
    }
    // Within `tolerance` steps: the centre ray is 1e-4 off the axis, which
    // moves a light off the axis by about 1e-3 of its value.
    void expect_cell(const PixelCell& c, double r, double g, double b, const char* what, int tolerance = 1) {
        EXPECT_NEAR(c.channel[0], channel(r), tolerance) << what;
        EXPECT_NEAR(c.channel[1], channel(g), tolerance) << what;
        EXPECT_NEAR(c.channel[2], channel(b), tolerance) << what;
    }
    // The primitive whose centre lies at height y (eye space).
    Obj* primitive_at(double y, Obj* o = nullptr) {
        if (!o) o = render_root;
        if (o->kind < 30 && std::fabs(o->matrix->m[7] - y) < 1e-9) return o;
        for (Obj* c = o->children; c; c = c->next)
            if (Obj* f = primitive_at(y, c)) return f;
        return nullptr;
    }
    void all_faces(Obj* o, void* slot) {
        for (void*& p : o->part_slots) p = slot;
    }
    SolidNode* tree = nullptr;
};

}  // namespace

// ---- pure functions ------------------------------------------------------------------------

TEST(Fresnel, ReflectanceAtNormalIncidenceAndReciprocalIndices) {
    EXPECT_NEAR(fresnel_reflectance(1.0, 1.5), 0.04, 1e-9);
    for (double c : {0.0, 0.1, 0.5, 0.9, 1.0})
        EXPECT_DOUBLE_EQ(fresnel_reflectance(c, 1.0 / 1.5), fresnel_reflectance(c, 1.5)) << c;
    // Equal indices reflect (almost) nothing; grazing light reflects wholly.
    EXPECT_NEAR(fresnel_reflectance(1.0, 1.0), 0.0, 1e-9);
    EXPECT_NEAR(fresnel_reflectance(0.0, 1.5), 1.0, 1e-9);
}

TEST_F(Lighting, SpotFactorOnTheAxisAtHalfTheConeAndAtItsEdge) {
    // Cone angle pi/4 (width 0.25), exponent 1, pointing along -z.
    Slat* spot = slat(CODE_SPOT, scalar(0.25 + 1e-8), scalar(1.0 + 1e-6), colour(0, 0, 0), colour(0, 0, -1));
    struct Case {
        double angle;  // from the axis, seen from the spot
        double factor;
    } cases[] = {{0, 1.0}, {M_PI / 8, 0.70710678}, {M_PI / 4, 0.0}, {M_PI / 3, 0.0}, {M_PI, 0.0}};
    for (const Case& c : cases) {
        // The direction from the lit point back to the spot.
        double L[3] = {-std::sin(c.angle), 0, std::cos(c.angle)};
        EXPECT_NEAR(spot_factor(L, spot, kWeight), c.factor, 1e-6) << c.angle;
    }
    // Without width and exponent: half the sphere, exponent near 0.
    Slat* bare = slat(CODE_SPOT, nullptr, nullptr, colour(0, 0, 0), colour(0, 0, -1));
    double side[3] = {1, 0, 0};
    EXPECT_NEAR(spot_factor(side, bare, kWeight), 0.0, 1e-12);
    double off[3] = {-std::sin(0.3), 0, std::cos(0.3)};
    EXPECT_NEAR(spot_factor(off, bare, kWeight), 1.0, 1e-5);
}

TEST(AreaLight, BasisAlongXAndInGeneral) {
    float e1[3], e2[3];
    const float x[3] = {1, 0, 0};
    area_light_basis(x, e1, e2);
    EXPECT_EQ(e1[0], 0.0f);
    EXPECT_EQ(e1[1], 1.0f);
    EXPECT_EQ(e1[2], 0.0f);
    EXPECT_EQ(e2[0], 0.0f);
    EXPECT_EQ(e2[1], 0.0f);
    EXPECT_EQ(e2[2], 1.0f);
    const float dirs[][3] = {{0, 0, -1}, {0.6f, 0, 0.8f}, {0.48f, 0.6f, 0.64f}, {-1, 0, 0}};
    for (const auto& d : dirs) {
        area_light_basis(d, e1, e2);
        auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        EXPECT_NEAR(dot(e1, e1), 1, 1e-6);
        EXPECT_NEAR(dot(e2, e2), 1, 1e-6);
        EXPECT_NEAR(dot(e1, e2), 0, 1e-6);
        EXPECT_NEAR(dot(e1, d), 0, 1e-6);
        EXPECT_NEAR(dot(e2, d), 0, 1e-6);
    }
}

TEST(AreaLight, FixedTables) {
    const float *a = area_table_a(), *b = area_table_b(), *j = area_table_j();
    EXPECT_FLOAT_EQ(a[0], -0.51387f);
    EXPECT_FLOAT_EQ(b[0], -0.85787f);
    EXPECT_FLOAT_EQ(a[3], -0.12470f);
    EXPECT_FLOAT_EQ(b[3], -0.99219f);
    EXPECT_FLOAT_EQ(j[1], 0.32427f);
    EXPECT_FLOAT_EQ(j[3], -0.03453f);
    double mean = 0;
    for (int i = 0; i < 256; ++i) {
        EXPECT_NEAR(a[i] * a[i] + b[i] * b[i], 1.0, 2e-5) << i;
        EXPECT_GT(j[i], -0.5f) << i;
        EXPECT_LT(j[i], 0.5f) << i;
        // Five decimals.
        EXPECT_NEAR(j[i] * 1e5, std::round(j[i] * 1e5), 1e-2) << i;
        mean += j[i];
    }
    EXPECT_LT(std::fabs(mean / 256), 0.05);
    // The same tables every time.
    EXPECT_EQ(area_table_j(), j);
    EXPECT_FLOAT_EQ(area_table_a()[100], a[100]);
}

// ---- terms and evaluators --------------------------------------------------------------------

TEST_F(Lighting, SpecularCutoffAndExponent) {
    Xing x = blank_crossing();
    x.normal[2] = 1;
    const double white[3] = {1, 1, 1};
    const double up[3] = {0, 0, 1};
    // A light straight above mirrors to (0, 0, -1); the ray direction sets
    // the cosine c with it.
    auto specular = [&](double c, void* exponent) {
        x.hit_dir[0] = std::sqrt(1 - c * c);
        x.hit_dir[1] = 0;
        x.hit_dir[2] = -c;
        Lsp* s = sample(1.0, 1.0, white, up);
        Slat* term = slat(CODE_SPECULAR, nullptr, nullptr, exponent);
        Tnd* r = shade_node(term, &x, s, kWeight);
        double v = r->x;
        release_result(r);
        release_samples(s);
        return v;
    };
    EXPECT_EQ(specular(0.2, nullptr), 0.0);  // at the cutoff: nothing
    EXPECT_NEAR(specular(0.5, nullptr), std::pow(0.5, 30), 1e-15);
    EXPECT_NEAR(specular(0.5, scalar(2)), 0.25, 1e-12);
    EXPECT_NEAR(specular(0.5, scalar(0.3)), 0.5, 1e-12);  // below 1: 1
    EXPECT_NEAR(specular(0.21, scalar(1)), 0.21, 1e-12);
    // No samples: black whatever the colour and coefficient.
    Slat* term = slat(CODE_SPECULAR, scalar(5), colour(1, 1, 1));
    Tnd* r = shade_node(term, &x, nullptr, kWeight);
    EXPECT_EQ(r->x + r->y + r->z, 0.0);
    release_result(r);
    // An ambient sample (cosine -1) adds nothing.
    const double none[3] = {0, 0, 0};
    Lsp* amb = sample(-1.0, -0.5, white, none);
    r = shade_node(term, &x, amb, kWeight);
    EXPECT_EQ(r->x, 0.0);
    release_result(r);
    release_samples(amb);
}

TEST_F(Lighting, DiffuseSumsSamplesThenColourAndCoefficient) {
    Xing x = blank_crossing();
    const double c1[3] = {1, 0.5, 0.25}, c2[3] = {0.2, 0.2, 0.2}, d[3] = {0, 0, 1}, none[3] = {0, 0, 0};
    Lsp* list = sample(0.5, 2.0, c1, d, sample(-1.0, -0.5, c2, none));
    // Nested additive term: an ambient-free diffuse of a constant.
    Slat* inner = slat(CODE_DIFFUSE, nullptr, nullptr, colour(0.1, 0.1, 0.1));
    Slat* term = slat(CODE_DIFFUSE, scalar(0.5), colour(1, 2, 4), inner);
    Tnd* r = shade_node(term, &x, list, kWeight);
    // inner = 0.1 + samples (1, .5, .25) + (0.1, 0.1, 0.1); outer adds the samples again.
    double sum[3] = {1.0 + 0.1, 0.5 + 0.1, 0.25 + 0.1};
    double inner_v[3] = {0.1 + sum[0], 0.1 + sum[1], 0.1 + sum[2]};
    EXPECT_NEAR(r->x, 0.5 * 1 * (inner_v[0] + sum[0]), 1e-12);
    EXPECT_NEAR(r->y, 0.5 * 2 * (inner_v[1] + sum[1]), 1e-12);
    EXPECT_NEAR(r->z, 0.5 * 4 * (inner_v[2] + sum[2]), 1e-12);
    release_result(r);
    release_samples(list);
}

TEST_F(Lighting, TemporariesGoBackAndConstantsStay) {
    Xing x = blank_crossing();
    Tnd* constant = colour(0.3, 0.2, 0.1);
    Slat* chain = slat(CODE_DIFFUSE, nullptr, nullptr, colour(0.1, 0.1, 0.1));
    chain->next = constant;
    // A chain whose first node is a constant yields a new record.
    Slat* diffuse = slat(CODE_DIFFUSE, nullptr, nullptr, colour(0.5, 0.5, 0.5));
    Tnd* first = colour(0.25, 0.25, 0.25);
    first->next = diffuse;
    Tnd* r = shade_crossing(first, &x, nullptr, kWeight);
    EXPECT_NE(r, first);
    EXPECT_TRUE(r->flags & RECORD_TEMPORARY);
    EXPECT_DOUBLE_EQ(r->x, 0.75);
    EXPECT_DOUBLE_EQ(first->x, 0.25);
    release_result(r);
    Snd* one = scalar(1.0);
    Slat* amb = slat(0xdc00, nullptr, colour(1, 1, 1));
    auto round = [&] {
        Tnd* s = shade_crossing(chain, &x, nullptr, kWeight);
        EXPECT_NEAR(s->x, 0.4, 1e-12);
        release_result(s);
        Snd* v = scalar_node_value(one, &x);
        EXPECT_EQ(v, one);
        release_result(v);
        Lsp* l = nullptr;
        light_samples(l, amb, &x, kWeight);
        release_samples(l);
    };
    round();
    int32_t tnd_count = tnd_pool.count, snd_count = snd_pool.count, lsp_count = lsp_pool.count;
    for (int i = 0; i < 1000; ++i) round();
    EXPECT_EQ(tnd_pool.count, tnd_count);
    EXPECT_EQ(snd_pool.count, snd_count);
    EXPECT_EQ(lsp_pool.count, lsp_count);
    EXPECT_DOUBLE_EQ(constant->x, 0.3);
    EXPECT_EQ(constant->flags & RECORD_TEMPORARY, 0);
}

TEST_F(Lighting, NodesWithoutAColourSayWhatTheyAre) {
    Xing x = blank_crossing();
    rs.neutral.x = 0.25;
    rs.neutral.y = 0.5;
    rs.neutral.z = 0.75;
    struct Case {
        void* node;
        const char* text;
    } cases[] = {
        // A spot where a colour is expected has none.
        {slat(CODE_SPOT, nullptr, nullptr, colour(0, 0, 0), colour(0, 0, 1)), "not existing triple type    55296\n"},
        {slat(0x1234), "not existing triple type     4660\n"},
        {scalar(3.0), "not existing triple type 1073741824\n"},
    };
    for (const Case& c : cases) {
        Tnd* r = nullptr;
        std::string out = capture_stdout([&] { r = shade_node(c.node, &x, nullptr, kWeight); });
        EXPECT_EQ(out, c.text);
        EXPECT_DOUBLE_EQ(r->x, 0.25);
        EXPECT_DOUBLE_EQ(r->z, 0.75);
        release_result(r);
    }
    Snd* s = nullptr;
    std::string out = capture_stdout([&] { s = scalar_node_value(colour(1, 1, 1), &x); });
    EXPECT_EQ(out, "not existing single type 536870912\n");
    EXPECT_EQ(s->value, 0.0);
    release_result(s);
    // A spot as a slot's first node: the same.
    Slat* spot = slat(CODE_SPOT, nullptr, nullptr, colour(0, 0, 0), colour(0, 0, 1));
    Tnd* r = nullptr;
    out = capture_stdout([&] { r = shade_crossing(spot, &x, nullptr, kWeight); });
    EXPECT_EQ(out, "not existing triple type    55296\n");
    EXPECT_DOUBLE_EQ(r->y, 0.5);
    release_result(r);
    // No slot at all: grey 0.1.
    out = capture_stdout([&] { r = shade_crossing(nullptr, &x, nullptr, kWeight); });
    EXPECT_EQ(out, "NO SHADE ON SURFACE !\n");
    EXPECT_DOUBLE_EQ(r->x, 0.1);
    EXPECT_DOUBLE_EQ(r->z, 0.1);
    release_result(r);
}

TEST_F(Lighting, SlotChoiceOrder) {
    Obj hit{}, entered{}, left{};
    int a = 0, b = 0, c = 0, d = 0;
    hit.part_slots[2] = &d;
    entered.base_shading = &b;
    left.oshad = &c;
    Xing x = blank_crossing();
    x.hit_obj = &hit;
    x.part = 2;
    x.slot = &a;
    x.entered_obj = &entered;
    x.left_obj = &left;
    EXPECT_EQ(find_shading_slot(&x), &a);
    x.slot = nullptr;
    EXPECT_EQ(find_shading_slot(&x), &b);
    x.entered_obj = nullptr;
    EXPECT_EQ(find_shading_slot(&x), &c);
    left.oshad = nullptr;
    EXPECT_EQ(find_shading_slot(&x), nullptr);  // found empty, returned all the same
    x.left_obj = nullptr;
    EXPECT_EQ(find_shading_slot(&x), &d);
}

TEST(LightingDeath, NoHitObjectEndsTheProcessWithStatus1) {
    Xing x;
    std::memset(&x, 0, sizeof x);
    EXPECT_EXIT(find_shading_slot(&x), ::testing::ExitedWithCode(1), "");
}

TEST_F(Lighting, BackgroundForCameraRaysNeutralOtherwise) {
    rs.background.x = 0.5;
    rs.neutral.x = 0.25;
    primary_ray = true;
    Tnd* r = background_colour();
    EXPECT_DOUBLE_EQ(r->x, 0.5);
    release_result(r);
    primary_ray = false;
    r = background_colour();
    EXPECT_DOUBLE_EQ(r->x, 0.25);
    release_result(r);
}

// ---- Maps at the surface point ------------------------------------------------------------------

namespace {

// A Map whose value is its 3D position (as a colour) or its 2D position
// followed by 0.
void position3_value(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    double v[3] = {MapDomain.position3.x, MapDomain.position3.y, MapDomain.position3.z};
    std::memcpy(result, v, sizeof v);
}
void position2_value(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    double v[3] = {MapDomain.position2.x, MapDomain.position2.y, 0};
    std::memcpy(result, v, sizeof v);
}

double bump_value[3];
void bump_real3(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    std::memcpy(result, bump_value, sizeof bump_value);
}
Complex bump_pair;
void bump_complex(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    std::memcpy(result, &bump_pair, sizeof bump_pair);
}

MapNode* test_map(int type, BuiltinFn f, int32_t deps) {
    MapNode* m = make_map(type, 0, nullptr, 0, f, test_interpreter(), nullptr, nullptr, 0);
    m->dependency_flags = deps | DEP_ALWAYS;
    return m;
}

}  // namespace

TEST_F(Lighting, ColourMapsReadSurfaceCoordinatesOrTheOwnersFrame) {
    Obj* root = scene(solid_group(leaf(SOLID_BALL, 1, 2, -5), leaf(SOLID_BALL, 0, 0, -8)));
    Obj* owner = child(0);
    MapNode* flat = test_map(Real3typ, position2_value, DEP_POSITION2);
    MapNode* solid = test_map(Real3typ, position3_value, DEP_POSITION3);
    Slat* n2 = slat(CODE_COLOUR_MAP, nullptr, nullptr, owner);
    n2->map = flat;
    Slat* n3 = slat(CODE_COLOUR_MAP, nullptr, nullptr, owner);
    n3->map = solid;
    Xing x = blank_crossing();
    x.param_u = 0.25;
    x.param_v = 0.75;
    x.hit_point[0] = 1.5;
    x.hit_point[1] = 2;
    x.hit_point[2] = -5;
    Tnd* r = shade_node(n2, &x, nullptr, kWeight);
    EXPECT_DOUBLE_EQ(r->x, 0.25);
    EXPECT_DOUBLE_EQ(r->y, 0.75);
    release_result(r);
    r = shade_node(n3, &x, nullptr, kWeight);
    EXPECT_NEAR(r->x, 0.5, 1e-12);
    EXPECT_NEAR(r->y, 0, 1e-12);
    EXPECT_NEAR(r->z, 0, 1e-12);
    release_result(r);
    // A scalar Map node where a colour is expected.
    Slat* s = slat(CODE_SCALAR_MAP, nullptr, nullptr, owner);
    s->map = flat;
    std::string out = capture_stdout([&] { release_result(shade_node(s, &x, nullptr, kWeight)); });
    EXPECT_EQ(out, "not existing triple type    43023\n");
    (void)root;
    release_map_node(flat);
    release_map_node(solid);
}

TEST_F(Lighting, BumpMapsMoveTheNormal) {
    // A unit cube whose face z = 1 looks at the eye; its tangents are x and y.
    scene(leaf(SOLID_CUBE, -0.5, -0.5, -3));
    Obj* cube = child(0);
    MapNode* real3 = test_map(Real3typ, bump_real3, 0);
    MapNode* pair = test_map(Complextyp, bump_complex, 0);
    Slat* bump = slat(CODE_BUMP_MAP, nullptr, nullptr, cube);
    Slat* chain = slat(CODE_DIFFUSE, nullptr, nullptr, colour(0, 0, 0));
    chain->next = bump;
    auto normal_with = [&](MapNode* m) {
        bump->map = m;
        Xing x = blank_crossing();
        x.t = 1;
        x.is_entry = 1;
        x.part = 5;  // face z = 1
        x.ray_org[0] = x.ray_org[1] = 0.5;
        x.ray_org[2] = 2;
        x.ray_dir[2] = -1;
        x.local_x = x.local_y = 0.5;
        surface_at(&x, cube, chain, NEED_NORMAL | NEED_BUMP);
        return std::array<double, 3>{x.normal[0], x.normal[1], x.normal[2]};
    };
    struct Case {
        const char* what;
        MapNode* map;
        double v[3];
        Complex z;
        double n[3];
    } cases[] = {
        {"zero vector", real3, {0, 0, 0}, {}, {0, 0, 1}},
        {"absolute vector", real3, {1, 0, 0}, {}, {M_SQRT1_2, 0, M_SQRT1_2}},
        {"zero pair", pair, {}, {0, {}, 0, 0}, {0, 0, 1}},
        {"pair along the second tangent", pair, {}, {0, {}, 0, 1}, {0, M_SQRT1_2, M_SQRT1_2}},
        {"polar pair", pair, {}, {1, {}, 1, M_PI}, {-M_SQRT1_2, 0, M_SQRT1_2}},
    };
    for (const Case& c : cases) {
        std::memcpy(bump_value, c.v, sizeof bump_value);
        bump_pair = c.z;
        auto n = normal_with(c.map);
        EXPECT_NEAR(n[0], c.n[0], 1e-9) << c.what;
        EXPECT_NEAR(n[1], c.n[1], 1e-9) << c.what;
        EXPECT_NEAR(n[2], c.n[2], 1e-9) << c.what;
    }
    // Without a bump node the offset is nothing.
    double a = 7, b = 7, c = 7;
    EXPECT_EQ(bump_offset(a, b, c, slat(CODE_DIFFUSE), nullptr, cube), 0);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
    // As a colour a bump node is black.
    Xing x = blank_crossing();
    Tnd* r = shade_node(bump, &x, nullptr, kWeight);
    EXPECT_EQ(r->x + r->y + r->z, 0.0);
    release_result(r);
    release_map_node(real3);
    release_map_node(pair);
}

// ---- whole samples -----------------------------------------------------------------------------

TEST_F(Lighting, AmbientFaceBackgroundAndChannelLimits) {
    rs.background.x = 0.75;
    rs.background.y = 2.0;  // above 1: the largest channel
    rs.background.z = -1;   // below 0: 0
    scene(leaf(SOLID_BALL, 0, 0, -3));
    Obj* ball = child(0);
    ball->part_slots[0] = fold(slat(CODE_DIFFUSE, nullptr, colour(0.5, 0.25, 0.125)));
    ball->light = slat(0xdc00, scalar(1.0), colour(1, 1, 1));
    PixelCell c = centre();
    expect_cell(c, 0.5, 0.25, 0.125, "ambient");
    EXPECT_EQ(c.channel[3], 0);
    EXPECT_TRUE(c.flags & CELL_TRACED);
    PixelCell bg{};
    EXPECT_EQ(trace_sample(0, 0, &bg), 0);
    EXPECT_EQ(bg.channel[0], channel(0.75));
    EXPECT_EQ(bg.channel[1], 16383);
    EXPECT_EQ(bg.channel[2], 0);
    EXPECT_EQ(bg.channel[3], 0x3FFF);
    // A NaN channel is black.
    ball->part_slots[0] = fold(slat(CODE_DIFFUSE, nullptr, colour(std::numeric_limits<double>::quiet_NaN(), 1, 1)));
    c = centre();
    EXPECT_EQ(c.channel[0], 0);
    expect_cell(c, 0, 1, 1, "NaN red");
}

TEST_F(Lighting, PointLightFalloffs) {
    scene(leaf(SOLID_BALL, 0, 0, -3));
    Obj* ball = child(0);
    ball->part_slots[0] = fold(slat(CODE_DIFFUSE));
    // A light at the eye, two units from the lit point, straight above it.
    struct Case {
        int32_t code;
        double value;
    } cases[] = {{0x9c00, 0.25}, {0xc400, 1.0}, {0xc800, 0.5}, {0xa000, 0.25}, {0xcc00, 1.0}, {0xd000, 0.5}};
    for (const Case& k : cases) {
        ball->light = slat(k.code, nullptr, colour(1, 1, 1), colour(0, 0, 0), render_root);
        expect_cell(centre(), k.value, k.value, k.value, "falloff");
    }
    // A light behind the surface gives nothing.
    ball->light = slat(0xc400, nullptr, colour(1, 1, 1), colour(0, 0, -10), render_root);
    expect_cell(centre(), 0, 0, 0, "behind");
}

TEST_F(Lighting, ShadowsThroughGlassAndOpaqueBlockers) {
    // The lit point (0, 0, -2) faces the eye; the light at (0, 4, 0) shines
    // at it past a small ball on the way, which the eye does not see.
    scene(solid_group(leaf(SOLID_BALL, 0, 0, -3), leaf(SOLID_BALL, 0, 2, -1, 0.3)));
    Obj* ball = child(0);
    Obj* blocker = child(1);
    ball->part_slots[0] = fold(slat(CODE_DIFFUSE));
    double lit = 2 / std::sqrt(20.0);  // the cosine; no falloff
    auto light = [&](int32_t code, void* radius = nullptr) {
        Slat* l = slat(code, nullptr, colour(1, 1, 1), colour(0, 4, 0), render_root);
        l->radius = radius;
        ball->light = l;
    };
    light(0xc400);
    expect_cell(centre(), lit, lit, lit, "unshadowed", 8);
    light(0xcc00);
    expect_cell(centre(), 0, 0, 0, "opaque blocker");
    // A red refraction surface lets red through, twice.
    blocker->part_slots[0] = fold(slat(CODE_REFRACT, nullptr, colour(1, 0, 0), render_root));
    blocker->flags |= OBJ_TRANSMITTING;
    expect_cell(centre(), lit, 0, 0, "red glass", 8);
    // With a medium of density 1 inside (0.6 units of it on the way) and a
    // coefficient 0.5 on each face.
    blocker->part_slots[0] = fold(slat(CODE_REFRACT, scalar(0.5), nullptr, render_root));
    blocker->transcol = colour(1, 1, 1);
    double f = std::pow(10.0, -0.6) * 0.25;
    expect_cell(centre(), lit * f, lit * f, lit * f, "medium", 8);
    blocker->transcol = nullptr;
    // Glass at normal incidence: 1 - F on each face.
    blocker->part_slots[0] = fold(slat(CODE_GLASS, nullptr, nullptr, render_root));
    blocker->refrind = scalar(1.5);
    double t = (1 - fresnel_reflectance(1, 1.5));
    expect_cell(centre(), lit * t * t, lit * t * t, lit * t * t, "glass", 8);
}

TEST_F(Lighting, AreaLights) {
    scene(solid_group(leaf(SOLID_BALL, 0, 0, -3), leaf(SOLID_BALL, 0, 2, -1, 0.3)));
    Obj* ball = child(0);
    Obj* blocker = child(1);
    ball->part_slots[0] = fold(slat(CODE_DIFFUSE));
    double lit = 2 / std::sqrt(20.0);
    auto value_with = [&](double radius) {
        Slat* l = slat(0xcc00, nullptr, colour(1, 1, 1), colour(0, 4, 0), render_root);
        l->radius = scalar(radius);
        ball->light = l;
        return centre().channel[0];
    };
    // The blocker hides the light's centre but not its rim: a half shadow.
    uint16_t half = value_with(1.0);
    EXPECT_GT(half, 0);
    EXPECT_LT(half, channel(lit) - 10);
    // A huge blocker hides it all; none shows it all.
    blocker->flags |= OBJ_UNHITTABLE;
    EXPECT_NEAR(value_with(1.0), channel(lit), 8);
    blocker->flags &= ~OBJ_UNHITTABLE;
    // A point on or inside the light's sphere sees it whole; a radius not
    // above 0 is a point light.
    EXPECT_NEAR(value_with(10.0), channel(lit), 8);
    EXPECT_EQ(value_with(0.0), 0);
    EXPECT_EQ(value_with(-1.0), 0);
    // The pattern turns from one test to the next, and starts over with the
    // counter.
    area_call_counter = 0;
    uint16_t first = value_with(1.0);
    EXPECT_EQ(area_call_counter, 1u);
    area_call_counter = 0;
    EXPECT_EQ(value_with(1.0), first);
}

TEST_F(Lighting, MirrorsAndTheirDepthBudget) {
    rs.neutral.x = rs.neutral.y = rs.neutral.z = 1.0;
    // Two flat mirrors, the faces z = -2 and z = 2 of two big cubes, one in
    // front of the eye and one behind it: the ray bounces between them.
    scene(solid_group(leaf(SOLID_CUBE, -2, -2, -6, 4), leaf(SOLID_CUBE, -2, -2, 2, 4)));
    for (int i = 0; i < 2; ++i) all_faces(child(i), fold(slat(CODE_REFLECT, scalar(0.5), nullptr, render_root)));
    // Budget b: b nodes trace, the next one shows neutcol; each halves.
    for (int32_t budget : {0, 1, 3, 8}) {
        rs.curdepth = depth_budget = budget;
        double v = std::pow(0.5, budget + 1);
        expect_cell(centre(), v, v, v, "budget");
        EXPECT_EQ(depth_budget, budget);
    }
    // A step of 0 never spends the budget: the nesting stops at the cap.
    rs.reflstep = 0;
    for (int i = 0; i < 2; ++i) all_faces(child(i), fold(slat(CODE_REFLECT, nullptr, nullptr, render_root)));
    rs.neutral.y = 0.5;
    depth_budget = 8;
    expect_cell(centre(), 1, 0.5, 1, "nesting cap");
    EXPECT_EQ(secondary_nesting, 0);
    // The front mirror alone: the ray goes back past the eye and shows
    // neutcol even over a background Map.
    rs.reflstep = 1;
    child(1)->flags |= OBJ_UNHITTABLE;
    expect_cell(centre(), 1, 0.5, 1, "miss");
}

TEST_F(Lighting, GlassBallWithAMedium) {
    rs.neutral.x = rs.neutral.y = rs.neutral.z = 1.0;
    scene(leaf(SOLID_BALL, 0, 0, -3));
    Obj* ball = child(0);
    ball->part_slots[0] = fold(slat(CODE_GLASS, nullptr, nullptr, render_root));
    ball->base_shading = ball->oshad = ball->part_slots[0];
    ball->refrind = scalar(1.5);
    ball->transcol = colour(0.1, 0.2, 0.3);
    // Budget 2: the front face reflects F of neutcol and passes 1 - F; the
    // back face (budget 1) passes 1 - F out to neutcol and reflects F back
    // to the front face, whose node (budget 0) shows neutcol. Each crossing
    // of the inside (2 units) takes 10^(-2 m).
    rs.curdepth = 2;
    depth_budget = 2;
    double F = fresnel_reflectance(1, 1.5);
    double v[3];
    const double m[3] = {0.1, 0.2, 0.3};
    for (int i = 0; i < 3; ++i) {
        double f = std::pow(10.0, -2 * m[i]);
        double back = (1 - F) * 1.0 + F * f * 1.0;
        v[i] = F * 1.0 + (1 - F) * f * back;
    }
    expect_cell(centre(), v[0], v[1], v[2], "glass");
    // Minimum reflectance 1: the mirror image only (here neutcol).
    rs.neutral.x = 0.5;
    ball->part_slots[0] = fold(slat(CODE_GLASS, scalar(1.0), nullptr, render_root));
    expect_cell(centre(), 0.5, 1, 1, "minimum reflectance 1");
    // Refraction of index 1 on both sides passes the ray straight on.
    ball->refrind = scalar(1.0);
    ball->transcol = nullptr;
    ball->part_slots[0] = fold(slat(CODE_REFRACT, nullptr, colour(1, 0.5, 0.25), render_root));
    expect_cell(centre(), 0.5 * 1 * 1, 0.25, 0.0625, "straight through");
}

TEST_F(Lighting, HazeAndHighlight) {
    rs.haze_distance = 10;
    rs.haze_colour.z = 1;
    scene(leaf(SOLID_BALL, 0, 0, -3));
    Obj* ball = child(0);
    ball->part_slots[0] = fold(slat(CODE_DIFFUSE));
    ball->light = slat(0xdc00, nullptr, colour(1, 1, 1));
    double f = std::pow(10.0, -0.2);  // t = 2
    expect_cell(centre(), f, f, 1, "haze");
    EXPECT_FALSE(first_hit_pending);
    rs.haze_distance = 1000000;
    expect_cell(centre(), 1, 1, 1, "no haze");
    // A light at the eye mirrors straight back into the ray: c = 1.
    Slat* highlight = slat(CODE_SPECULAR, nullptr, colour(0.5, 0.5, 0.5), scalar(30));
    ball->part_slots[0] = fold(highlight);
    ball->light = slat(0xc400, nullptr, colour(1, 1, 1), colour(0, 0, 0), render_root);
    expect_cell(centre(), 0.5, 0.5, 0.5, "highlight");
}

TEST_F(Lighting, EyeInsideAMediumAbsorbsOrGlows) {
    // A big ball around the eye, seen from inside ten units away.
    scene(leaf(SOLID_BALL, 0, 0, 0, 10));
    Obj* ball = child(0);
    ball->part_slots[0] = fold(slat(CODE_DIFFUSE, nullptr, colour(0.5, 0.5, 0.5)));
    ball->light = slat(0xdc00, nullptr, colour(1, 1, 1));
    ball->transcol = colour(0.01, 0.02, 0.0);
    expect_cell(centre(), 0.5 * std::pow(10.0, -0.1), 0.5 * std::pow(10.0, -0.2), 0.5, "absorbing");
    EXPECT_TRUE(first_hit_pending);
    // Only the first channel's sign tells a glowing medium.
    ball->transcol = colour(-0.01, 0.02, 0.0);
    expect_cell(centre(), 0.6, 0.3, 0.5, "glowing");
}

TEST_F(Lighting, SpotLightCone) {
    scene(leaf(SOLID_BALL, 0, 0, -3));
    Obj* ball = child(0);
    ball->part_slots[0] = fold(slat(CODE_DIFFUSE));
    // A spot at the eye, cone angle pi/4, exponent 1, its axis turned by a.
    struct Case {
        double a, factor;
    } cases[] = {{0, 1}, {M_PI / 8, M_SQRT1_2}, {M_PI / 3, 0}};
    for (const Case& c : cases) {
        Slat* spot = slat(CODE_SPOT, scalar(0.25 + 1e-8), scalar(1 + 1e-6), colour(0, 0, 0),
                          colour(std::sin(c.a), 0, -std::cos(c.a)));
        ball->light = slat(0xc400, nullptr, colour(1, 1, 1), spot, render_root);
        expect_cell(centre(), c.factor, c.factor, c.factor, "spot", 8);
    }
}

TEST_F(Lighting, SlabsOfShadingRaysStartAtTheirOrigin) {
    scene(leaf(SOLID_BALL, 0, 0, -3));
    Obj* ball = child(0);
    primary_ray = false;
    struct Case {
        double o[3], d[3];
        bool passes;
    } cases[] = {
        {{0, 0, 0}, {0, 0, -1}, true},
        {{0, 0, -6}, {0, 0, -1}, false},  // the ball lies behind the origin
        {{0, 0, -6}, {0, 0, 1}, true},
        {{5, 0, -3}, {0, 1, 0}, false},
        {{0, 0, -3}, {1, 0, 0}, true},  // from inside
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) {
            ray_origin[i] = c.o[i];
            ray_direction[i] = c.d[i];
        }
        prepare_ray_slabs();
        EXPECT_EQ(slab_test(ball), c.passes) << c.o[0] << " " << c.o[2] << " " << c.d[2];
        Xing* l = secondary_intersect(render_root);
        EXPECT_EQ(l != nullptr, c.passes);
        release_xings(l);
    }
}

TEST_F(Lighting, AreaLightThroughGlassAndOpaqueFirst) {
    scene(solid_group(leaf(SOLID_BALL, 0, 0, -3), solid_group(leaf(SOLID_BALL, 0, 2, -1, 0.3), leaf(SOLID_BALL, 0, 1.9, -1.1, 0.1))));
    // The objects by their place (the conversion may flatten the groups).
    Obj* ball = primitive_at(0);
    Obj* glass = primitive_at(2);
    Obj* opaque = primitive_at(1.9);
    ASSERT_TRUE(ball && glass && opaque);
    ball->part_slots[0] = fold(slat(CODE_DIFFUSE));
    double lit = 2 / std::sqrt(20.0);
    glass->part_slots[0] = fold(slat(CODE_REFRACT, nullptr, colour(1, 0, 0), render_root));
    mark_transmitting(render_root);
    // The small opaque ball inside the red one blocks the point light: the
    // opaque child decides before the red glass is looked at.
    ball->light = slat(0xcc00, nullptr, colour(1, 1, 1), colour(0, 4, 0), render_root);
    expect_cell(centre(), 0, 0, 0, "opaque inside glass");
    // Without it, an area light seen partly through the red ball: red passes
    // whole, green and blue only where the samples miss the ball.
    opaque->flags |= OBJ_UNHITTABLE;
    Slat* l = slat(0xcc00, nullptr, colour(1, 1, 1), colour(0, 4, 0), render_root);
    l->radius = scalar(1.0);
    ball->light = l;
    PixelCell c = centre();
    EXPECT_NEAR(c.channel[0], channel(lit), 8);
    EXPECT_LT(c.channel[1], channel(lit) - 10);
    EXPECT_GT(c.channel[1], 0);
    EXPECT_EQ(c.channel[1], c.channel[2]);
    EXPECT_FALSE(collect_crossings);
}
