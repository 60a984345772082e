// The coordinate maps, the sample rates and the current sample (setmapdom),
// and the Map utilities (Map, maprint, condmap, trfmap, realm and the
// built-ins that look into or edit a node), called the way the evaluator
// calls built-ins and then evaluated through the Map engine.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "maps/coordinate_maps.h"
#include "maps/map_utilities.h"
#include "builtin_call_support.h"
#include "test_support.h"

namespace {

std::map<const MapNode*, int> runs;  // evaluator runs of the test's own nodes

double real_at(const unsigned char* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

// Test evaluators (each counts its runs).
// A constant that pretends to depend on the time, so no pass computes it ahead.
void counted_constant(int, ArgSlot* a, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    ++runs[n];
    std::memcpy(r, a[0].value, 8);
}
void counted_sum(int argc, ArgSlot* a, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    ++runs[n];
    double s = 0;
    for (int i = 0; i < argc; ++i) s += real_at(a[i].value);
    write_real(r, s);
}
void pixel_value(int, ArgSlot*, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    ++runs[n];
    write_real(r, MapDomain.pixel.x + 10.0 * MapDomain.pixel.y);
}
void position2_value(int, ArgSlot*, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    ++runs[n];
    write_real(r, MapDomain.position2.x + 10.0 * MapDomain.position2.y);
}
void time_point(int, ArgSlot*, unsigned char* r, MapNode*, MapVisitor*, Interpreter*) {
    Real3 p{};
    p.x = MapDomain.time;
    p.y = 2 * MapDomain.time;
    std::memcpy(r, &p, sizeof p);
}


class CoordMaps : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        reset();
        MapDomain = MapDomainRecord{};
        runs.clear();
        // Registered at start-up; a build whose start-up lacks them gets them here.
        static bool ready = [] {
            if (!function_chain("m1")) init_map_functions();
            return true;
        }();
        (void)ready;
    }
    void TearDown() override {
        reset();
        MapDomain = MapDomainRecord{};
        frame_rate = 30.0;
        control_rate = 100.0;
        sound_rate = 44100.0;
        default_1d_bound = 0;
        default_raster_size = Int2{0, 0};
        default_voxel_size = Int3{0, 0, 0};
        interpolation_mode = 0;
        coordinate_letters = 0;
    }
    void reset() {
        release_operands(ip->stacks);
        reset_test_stacks(ip);
    }
    static Overload* function_chain(const char* plain) { return builtin_chain(plain); }

    // Calls a built-in (or the operator @) on the values; the result, if
    // any, is the test's (for a Map: one reference). The error code and the
    // printed text are kept.
    Val call(const std::string& name, std::vector<Val> args) {
        Overload* chain = name == "@" ? find_operator(ip, false, '@', ' ')->first : function_chain(name.c_str());
        EXPECT_NE(chain, nullptr) << name;
        CallOutcome c = call_chain(ip, chain, args);
        output = c.output;
        error = c.error;
        return c.result;
    }
    MapNode* call_map(const std::string& name, std::vector<Val> args = {}) {
        Val r = call(name, std::move(args));
        EXPECT_EQ(r.type, Maptyp) << name;
        return node_of(r);
    }
    // A node of the test's own over plain Real arguments and child Maps.
    MapNode* node(BuiltinFn f, int type, std::vector<Val> args, int32_t flags, const char* name = nullptr) {
        std::vector<ArgSlot> slots;
        for (Val& a : args) slots.push_back(ArgSlot{static_cast<int16_t>(a.type), a.bytes.data()});
        MapNode* n = make_map(type, static_cast<int>(slots.size()), slots.data(), 0, f, ip, nullptr, name, 0);
        EXPECT_NE(n, nullptr);
        if (n) n->dependency_flags |= flags;
        return n;
    }
    double eval_real(MapNode* n) {
        double d = 0;
        output = capture_stdout([&] { eval_map(n, reinterpret_cast<unsigned char*>(&d), ip); });
        return d;
    }
    std::string printed_real(double d) {
        unsigned char v[8];
        write_real(v, d);
        return capture_stdout([&] { type_record(Realtyp).print(v); });
    }

    Interpreter* ip = nullptr;
    std::string output;
    int error = 0;
};

// ---- coordinate maps --------------------------------------------------------------

TEST_F(CoordMaps, EachCoordinateMapReadsItsField) {
    MapDomain.time = 1.25;
    MapDomain.local_time = 0.5;
    MapDomain.position2 = as<Real2>(real2(0.25, 0.75, 1));
    MapDomain.position3 = as<Real3>(real3(1, 2, 3));
    MapDomain.frame_index = 7;
    MapDomain.control_index = 23;
    MapDomain.sample_index = 1000;
    MapDomain.index1 = -4;
    MapDomain.pixel = Int2{5, 6};
    MapDomain.voxel = Int3{1, 2, 3};
    struct Case {
        const char* name;
        int* type;
        int32_t flags;
        const char* display;
        DerivativeFn rule;
        const void* field;
    } cases[] = {
        {"m1d", &Inttyp, 0x100, "m1d", nullptr, &MapDomain.index1},
        {"m1da", &Inttyp, 0x100, "m1da", nullptr, &MapDomain.frame_index},
        {"m1dc", &Inttyp, 0x200, "m1dc", nullptr, &MapDomain.control_index},
        {"m1ds", &Inttyp, 0x400, "m1ds", nullptr, &MapDomain.sample_index},
        {"m2d", &Int2typ, 0x800, "", nullptr, &MapDomain.pixel},
        {"m3d", &Int3typ, 0x1000, "", nullptr, &MapDomain.voxel},
        {"m1", &Realtyp, 0x1, "m1", coordinate_time_rule, &MapDomain.time},
        {"m2", &Real2typ, 0x2, "m2", coordinate_position2_rule, &MapDomain.position2},
        {"m3", &Real3typ, 0x4, "m3", coordinate_position3_rule, &MapDomain.position3},
        {"lt", &Realtyp, 0x1, "lt", nullptr, &MapDomain.local_time},
    };
    for (const Case& c : cases) {
        MapNode* n = call_map(c.name);
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_EQ(n->result_type, *c.type) << c.name;
        EXPECT_EQ(n->dependency_flags, c.flags) << c.name;
        EXPECT_STREQ(n->display_name, c.display) << c.name;
        EXPECT_EQ(n->operator_form, 0) << c.name;
        EXPECT_EQ(n->derivative_rule, c.rule) << c.name;
        EXPECT_EQ(n->argc, 0) << c.name;
        EXPECT_EQ(n->private_block, nullptr) << c.name;
        std::vector<unsigned char> value(type_size(*c.type), 0xEE);
        eval_map(n, value.data(), ip);
        EXPECT_EQ(std::memcmp(value.data(), c.field, value.size()), 0) << c.name;
        release_map_node(n);
    }
}

TEST_F(CoordMaps, RasterAndVoxelSizes) {
    struct Case {
        const char* name;
        std::vector<Val> args;
        Int2 raster;
        Int3 voxel;
    } cases[] = {
        {"m2d", {}, {0, 0}, {0, 0, 0}},  // default_raster_size before any dbnd2
        {"m2d", {int2(64, 32)}, {64, 32}, {0, 0, 0}},
        {"m3d", {}, {1, 1}, {0, 0, 0}},
        {"m3d", {int3(2, 3, 4)}, {1, 1}, {2, 3, 4}},
        {"m1", {}, {1, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        MapNode* n = call_map(c.name, c.args);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->raster_size.x, c.raster.x) << c.name;
        EXPECT_EQ(n->raster_size.y, c.raster.y) << c.name;
        EXPECT_EQ(n->voxel_size.x, c.voxel.x) << c.name;
        EXPECT_EQ(n->voxel_size.y, c.voxel.y) << c.name;
        EXPECT_EQ(n->voxel_size.z, c.voxel.z) << c.name;
        release_map_node(n);
    }
    // Without a size of their own they take the defaults as they stand.
    default_raster_size = Int2{16, 9};
    default_voxel_size = Int3{5, 6, 7};
    MapNode* p = call_map("m2d");
    MapNode* v = call_map("m3d");
    EXPECT_EQ(p->raster_size.x, 16);
    EXPECT_EQ(p->raster_size.y, 9);
    EXPECT_EQ(v->voxel_size.z, 7);
    release_map_node(p);
    release_map_node(v);
}

TEST_F(CoordMaps, DerivativeRules) {
    struct Case {
        DerivativeFn rule;
        int bit, component, value_component;
        double expected;
    } cases[] = {
        {coordinate_time_rule, DEP_TIME, 0, 0, 1.0},
        {coordinate_time_rule, DEP_TIME, 0, 2, 1.0},
        {coordinate_time_rule, DEP_TIME | DEP_POSITION2, 0, 0, 1.0},
        {coordinate_time_rule, DEP_POSITION2, 0, 0, 0.0},
        {coordinate_time_rule, DEP_TIME, 1, 0, 0.0},
        // The position rules give 1 only for the value component of their axis.
        {coordinate_position2_rule, DEP_POSITION2, 0, 0, 1.0},
        {coordinate_position2_rule, DEP_POSITION2, 1, 0, 0.0},
        {coordinate_position2_rule, DEP_POSITION2, 1, 1, 1.0},
        {coordinate_position2_rule, DEP_POSITION2, 1, 2, 0.0},
        {coordinate_position2_rule, DEP_POSITION2, 2, 0, 0.0},
        {coordinate_position2_rule, DEP_TIME, 0, 0, 0.0},
        {coordinate_position2_rule, DEP_POSITION3, 0, 0, 0.0},
        {coordinate_position3_rule, DEP_POSITION3, 0, 0, 1.0},
        {coordinate_position3_rule, DEP_POSITION3, 2, 1, 0.0},
        {coordinate_position3_rule, DEP_POSITION3, 2, 2, 1.0},
        {coordinate_position3_rule, DEP_POSITION3, 1, 0, 0.0},
        {coordinate_position3_rule, DEP_POSITION3, 3, 0, 0.0},
        {coordinate_position3_rule, DEP_POSITION2, 0, 0, 0.0},
        {constant_map_rule, DEP_TIME, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        unsigned char buffers[3][8];
        std::memset(buffers, 0xEE, sizeof buffers);
        ArgSlot slots[3] = {{static_cast<int16_t>(Maptyp), buffers[0]},
                            {static_cast<int16_t>(Maptyp), buffers[1]},
                            {static_cast<int16_t>(Maptyp), buffers[2]}};
        c.rule(nullptr, c.bit, c.component, c.value_component, slots, ip);
        EXPECT_EQ(slots[0].type, Realtyp);
        EXPECT_EQ(real_at(slots[0].value), c.expected)
            << c.bit << " " << c.component << " " << c.value_component;
        // A zero derivative is eight zero bytes (no negative zero).
        if (c.expected == 0.0) {
            EXPECT_FALSE(std::signbit(real_at(slots[0].value)));
        }
    }
}

// ---- the current sample -----------------------------------------------------------------

TEST_F(CoordMaps, SetmapdomFromAnIndex) {
    struct Case {
        std::vector<Val> args;
        double time, local_time;
        int32_t control, sample;
    } cases[] = {
        {{integer(30)}, 1.0, 9.0, 100, 44100},
        // trunc(-1 * 100/30) = -3, then -3 * 441.
        {{integer(-1)}, -1.0 / 30.0, 9.0, -3, -1323},
        {{integer(15), real(2.0)}, 0.5, 0.25, 50, 22050},
        {{integer(15), integer(2)}, 0.5, 0.25, 50, 22050},
        {{integer(0)}, 0.0, 9.0, 0, 0},
    };
    for (const Case& c : cases) {
        MapDomain.local_time = 9.0;  // left alone without a period
        int32_t i = as<int32_t>(c.args[0]);
        Val r = call("setmapdom", c.args);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(r.type, Inttyp);
        EXPECT_EQ(as<int32_t>(r), i);
        EXPECT_EQ(MapDomain.frame_index, i);
        EXPECT_EQ(MapDomain.time, c.time) << i;
        EXPECT_EQ(MapDomain.local_time, c.local_time) << i;
        EXPECT_EQ(MapDomain.control_index, c.control) << i;
        EXPECT_EQ(MapDomain.sample_index, c.sample) << i;
    }
}

TEST_F(CoordMaps, SetmapdomFromATime) {
    struct Case {
        double t;
        int32_t frame, control, sample;
    } cases[] = {
        {0.05, 1, 5, 2205},       // floors of 1.5, 5 and 2205
        {2.5, 75, 250, 110250},
        {-0.01, -1, -1, -441},    // floor, not truncation: -0.3 gives -1
        {0.0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        MapDomain.local_time = 9.0;
        Val r = call("setmapdom", {real(c.t)});
        EXPECT_EQ(r.type, Realtyp);
        EXPECT_EQ(as<double>(r), c.t);
        EXPECT_EQ(MapDomain.time, c.t);
        EXPECT_EQ(MapDomain.frame_index, c.frame) << c.t;
        EXPECT_EQ(MapDomain.control_index, c.control) << c.t;
        EXPECT_EQ(MapDomain.sample_index, c.sample) << c.t;
        EXPECT_EQ(MapDomain.local_time, 9.0);
    }
}

TEST_F(CoordMaps, RatesTieIndicesToTime) {
    EXPECT_EQ(as<double>(call("frqa", {integer(25)})), 25.0);
    call("setmapdom", {integer(50)});
    EXPECT_EQ(MapDomain.time, 2.0);
    EXPECT_EQ(MapDomain.control_index, 200);  // trunc(50 * 100/25)
    EXPECT_EQ(as<double>(call("frqa", {})), 25.0);
    call("frqc", {real(50.0)});
    call("setmapdom", {integer(50)});
    EXPECT_EQ(MapDomain.control_index, 100);
    EXPECT_EQ(MapDomain.sample_index, 88200);  // 100 * 44100/50
    call("frqs", {real(8000.0)});
    call("setmapdom", {real(0.5)});
    EXPECT_EQ(MapDomain.frame_index, 12);  // floor(12.5)
    EXPECT_EQ(MapDomain.control_index, 25);
    EXPECT_EQ(MapDomain.sample_index, 4000);
}

TEST_F(CoordMaps, IndicesOutOfRangeSaturate) {
    call("frqs", {real(1e300)});
    call("setmapdom", {real(1.0)});
    EXPECT_EQ(MapDomain.sample_index, INT32_MAX);
    call("setmapdom", {real(-1.0)});
    EXPECT_EQ(MapDomain.sample_index, INT32_MIN);
    call("setmapdom", {real(std::numeric_limits<double>::quiet_NaN())});
    EXPECT_EQ(MapDomain.frame_index, 0);
    EXPECT_EQ(MapDomain.control_index, 0);
    EXPECT_EQ(MapDomain.sample_index, 0);
    // A zero frame rate: the ratios become infinite (or NaN for index 0).
    call("frqs", {real(44100.0)});
    call("frqa", {real(0.0)});
    call("setmapdom", {integer(3)});
    EXPECT_TRUE(std::isinf(MapDomain.time));
    EXPECT_EQ(MapDomain.control_index, INT32_MAX);
    EXPECT_EQ(MapDomain.sample_index, INT32_MAX);
    call("setmapdom", {integer(0)});
    EXPECT_EQ(MapDomain.control_index, 0);
    EXPECT_EQ(MapDomain.sample_index, 0);
}

TEST_F(CoordMaps, SetmapdomPointsAndCells) {
    Val r = call("setmapdom", {int2(3, -4)});
    EXPECT_EQ(r.type, Int2typ);
    EXPECT_EQ(MapDomain.pixel.x, 3);
    EXPECT_EQ(MapDomain.pixel.y, -4);
    r = call("setmapdom", {int3(1, 2, 3)});
    EXPECT_EQ(r.type, Int3typ);
    EXPECT_EQ(MapDomain.voxel.z, 3);
    r = call("setmapdom", {real2(0.5, 0.25, 1)});
    EXPECT_EQ(r.type, Real2typ);
    EXPECT_EQ(MapDomain.position2.y, 0.25);
    EXPECT_EQ(MapDomain.position2.unit, 1);  // the unit byte is kept
    r = call("setmapdom", {real3(1, 2, 3)});
    EXPECT_EQ(r.type, Real3typ);
    EXPECT_EQ(MapDomain.position3.z, 3.0);
    EXPECT_EQ(MapDomain.time, 0.0);  // nothing else moved
}

TEST_F(CoordMaps, PhaseIntegrators) {
    MapNode* f = call_map("fftime", {real(1.5)});
    MapNode* g = call_map("ftime", {real(1.5)});
    ASSERT_NE(f, nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(f->dependency_flags, DEP_CONTROL);
    EXPECT_EQ(f->result_type, Realtyp);
    struct Step {
        double t, fftime, ftime;
    } steps[] = {{0.5, 0.75, 0.75}, {1.0, 0.5, 1.5}, {1.0, 0.5, 1.5}, {3.0, 0.5, 4.5}};
    for (const Step& s : steps) {
        call("setmapdom", {real(s.t)});
        EXPECT_EQ(eval_real(f), s.fftime) << s.t;
        EXPECT_EQ(eval_real(g), s.ftime) << s.t;
    }
    release_map_node(f);
    release_map_node(g);

    // A frequency Map is read at each evaluation: (1 - 0) * 1, then (3 - 1) * 3.
    MapNode* h = call_map("ftime", {map(call_map("m1"))});
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->dependency_flags, DEP_TIME | DEP_CONTROL);
    MapDomain.time = 1.0;
    EXPECT_EQ(eval_real(h), 1.0);
    MapDomain.time = 3.0;
    EXPECT_EQ(eval_real(h), 7.0);
    release_map_node(h);
}

TEST_F(CoordMaps, SettingsAreGetterSetters) {
    struct Case {
        const char* name;
        Val set;
        const void* global;
    } cases[] = {
        {"frqa", real(24.0), &frame_rate},
        {"frqc", real(-5.0), &control_rate},  // any rate is accepted
        {"frqs", real(48000.0), &sound_rate},
        {"polmode", integer(2), &interpolation_mode},
        {"dbnd1", integer(7), &default_1d_bound},
        {"dbnd2", int2(8, 4), &default_raster_size},
        {"dbnd3", int3(1, 2, 3), &default_voxel_size},
        {"xyzuvt", boolean(true), &coordinate_letters},
    };
    for (const Case& c : cases) {
        Val r = call(c.name, {c.set});
        EXPECT_EQ(error, 0) << c.name;
        EXPECT_EQ(r.type, c.set.type) << c.name;
        EXPECT_EQ(r.bytes, c.set.bytes) << c.name;
        EXPECT_EQ(std::memcmp(c.global, c.set.bytes.data(), c.set.bytes.size()), 0) << c.name;
        if (std::string(c.name) != "xyzuvt") {
            r = call(c.name, {});
            EXPECT_EQ(r.bytes, c.set.bytes) << c.name;
        }
    }
}

TEST_F(CoordMaps, NodeBoundsThroughDbnd) {
    MapNode* p = call_map("m2d");
    retain_map_node(p);
    Val r = call("dbnd2", {map(p), int2(8, 8)});
    EXPECT_EQ(node_of(r), p);  // the same Map comes back
    EXPECT_EQ(p->refcount, 2);
    EXPECT_EQ(p->raster_size.x, 8);
    EXPECT_EQ(p->raster_size.y, 8);
    EXPECT_EQ(p->dependency_flags, DEP_PIXEL);
    release_map_node(p);
    r = call("dbnd2", {map(p)});  // the query releases its argument
    EXPECT_EQ(as<Int2>(r).y, 8);

    // A node that is no raster keeps its flags.
    MapNode* t = call_map("m1");
    retain_map_node(t);
    retain_map_node(t);
    call("dbnd2", {map(t), int2(4, 4)});
    release_map_node(t);
    EXPECT_EQ(t->dependency_flags, DEP_TIME);
    EXPECT_EQ(t->raster_size.x, 4);

    EXPECT_EQ(as<int32_t>(call("dbnd1", {map(t)})), 0);
    retain_map_node(t);
    retain_map_node(t);
    EXPECT_EQ(node_of(call("dbnd1", {map(t), integer(12)})), t);
    release_map_node(t);
    EXPECT_EQ(as<int32_t>(call("dbnd1", {map(t)})), 12);
    EXPECT_EQ(t->refcount, 1);
    release_map_node(t);

    Int3 v = as<Int3>(call("dbnd3", {map(call_map("m3d", {int3(5, 6, 7)}))}));
    EXPECT_EQ(v.x, 5);
    EXPECT_EQ(v.z, 7);
    v = as<Int3>(call("dbnd3", {map(call_map("m1"))}));
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.z, 0);
}

// ---- Map utilities ----------------------------------------------------------------------

TEST_F(CoordMaps, MapMakesConstantMaps) {
    struct Case {
        Val v;
    } cases[] = {{real(3.5)}, {integer(3)}, {real3(1, 2, 3)}, {boolean(true)}};
    for (const Case& c : cases) {
        MapNode* n = call_map("Map", {c.v});
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->result_type, c.v.type);
        EXPECT_STREQ(n->display_name, "Map");
        EXPECT_EQ(n->operator_form, 0);
        EXPECT_EQ(n->argc, 1);
        EXPECT_EQ(n->children[0].child, nullptr);
        EXPECT_EQ(n->dependency_flags, 0);
        EXPECT_EQ(n->derivative_rule, constant_map_rule);
        std::vector<unsigned char> value(c.v.bytes.size());
        eval_map(n, value.data(), ip);
        EXPECT_EQ(value, c.v.bytes);
        release_map_node(n);
    }

    // A Map stays itself.
    MapNode* m = call_map("m1");
    retain_map_node(m);
    EXPECT_EQ(call_map("Map", {map(m)}), m);
    EXPECT_EQ(m->refcount, 2);
    release_map_node(m);
    release_map_node(m);

    // Another handle value is refused and released.
    StringHeader* s = make_string("abc", ip);
    for (const char* name : {"Map", "maprint"}) {
        retain_value(Stringtyp, reinterpret_cast<unsigned char*>(&s));
        Val r = call(name, {val(Stringtyp, s)});
        EXPECT_EQ(error, 149) << name;
        EXPECT_EQ(r.type, 0) << name;
        EXPECT_EQ(s->refcount, 1) << name;
    }
    release_value(Stringtyp, reinterpret_cast<unsigned char*>(&s));
    call("Map", {val(Listtyp, static_cast<ListCell*>(nullptr))});  // nil is a List
    EXPECT_EQ(error, 149);
}

TEST_F(CoordMaps, MaprintPrintsOncePerChangeOfASharedNode) {
    MapNode* a = call_map("maprint", {map(call_map("m1"))});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->result_type, Realtyp);
    EXPECT_EQ(a->dependency_flags, DEP_TIME);
    EXPECT_STREQ(a->display_name, "");
    retain_map_node(a);
    MapNode* b = node(counted_sum, Realtyp, {map(a), map(a)}, 0);  // a stands under b twice

    MapDomain.time = 2.0;
    uint64_t before = map_evaluations;
    EXPECT_EQ(eval_real(b), 4.0);
    EXPECT_EQ(output, printed_real(2.0));
    EXPECT_EQ(map_evaluations - before, 3u);  // m1, a, b
    // The coordinates have not moved: a is taken from its cache.
    before = map_evaluations;
    EXPECT_EQ(eval_real(b), 4.0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(map_evaluations - before, 1u);
    MapDomain.time = 3.0;
    EXPECT_EQ(eval_real(b), 6.0);
    EXPECT_EQ(output, printed_real(3.0));
    release_map_node(b);

    // A plain value prints at every evaluation of a node of its own.
    MapNode* c = call_map("maprint", {real(1.5)});
    EXPECT_EQ(eval_real(c), 1.5);
    EXPECT_EQ(output, printed_real(1.5));
    release_map_node(c);
}

TEST_F(CoordMaps, ConditionalEvaluatesOnlyTheChosenBranch) {
    MapNode* then_branch = node(counted_constant, Realtyp, {real(10.0)}, DEP_TIME);
    MapNode* else_branch = node(counted_constant, Realtyp, {real(20.0)}, DEP_TIME);
    retain_map_node(then_branch);
    retain_map_node(else_branch);
    MapNode* c = call_map("condmap", {map(call_map("m1")), map(then_branch), map(else_branch)});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->result_type, Realtyp);
    EXPECT_STREQ(c->display_name, "?:");
    EXPECT_EQ(c->operator_form, 1);
    EXPECT_EQ(c->children[0].skip, 0);
    EXPECT_EQ(c->children[1].skip, 1);
    EXPECT_EQ(c->children[2].skip, 1);
    struct Case {
        double time, expected;
        int then_runs, else_runs;
    } cases[] = {
        {0.0, 20.0, 0, 1},
        {0.5, 10.0, 1, 0},
        {-1.0, 10.0, 1, 0},
        {std::numeric_limits<double>::quiet_NaN(), 10.0, 1, 0},  // NaN is not 0.0
        {-0.0, 20.0, 0, 1},
    };
    for (const Case& k : cases) {
        runs.clear();
        MapDomain.time = k.time;
        EXPECT_EQ(eval_real(c), k.expected) << k.time;
        EXPECT_EQ(runs[then_branch], k.then_runs) << k.time;
        EXPECT_EQ(runs[else_branch], k.else_runs) << k.time;
    }
    release_map_node(c);
    EXPECT_EQ(then_branch->refcount, 1);
    release_map_node(then_branch);
    release_map_node(else_branch);

    // Bool and Int conditions; plain branches are used as they are.
    struct Plain {
        Val condition;
        int32_t expected;
    } plain[] = {{boolean(true), 1}, {boolean(false), 2}, {integer(-3), 1}, {integer(0), 2}};
    for (const Plain& p : plain) {
        MapNode* cond = call_map("Map", {p.condition});
        MapNode* k = call_map("condmap", {map(cond), integer(1), integer(2)});
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->result_type, Inttyp);
        int32_t v = 0;
        eval_map(k, reinterpret_cast<unsigned char*>(&v), ip);
        EXPECT_EQ(v, p.expected);
        release_map_node(k);
    }
}

TEST_F(CoordMaps, ConditionalRefusals) {
    struct Case {
        const char* what;
        MapNode* condition;
        Val then_value, else_value;
        int error;
    } cases[] = {
        {"Real2 condition", call_map("m2"), integer(1), integer(2), 147},
        {"branch types differ", call_map("m1"), integer(1), real(2.0), 176},
        {"Map branch of another type", call_map("m1"), map(call_map("m1da")), real(2.0), 176},
    };
    for (Case& c : cases) {
        retain_map_node(c.condition);
        MapNode* branch = node_of(c.then_value);
        if (branch) retain_map_node(branch);
        Val r = call("condmap", {map(c.condition), c.then_value, c.else_value});
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(r.type, 0) << c.what;
        EXPECT_EQ(c.condition->refcount, 1) << c.what;  // every argument was released
        if (branch) {
            EXPECT_EQ(branch->refcount, 1) << c.what;
            release_map_node(branch);
        }
        release_map_node(c.condition);
    }
}

TEST_F(CoordMaps, TransformedMaps) {
    MapDomain.position3 = as<Real3>(real3(-1, -1, -1));
    MapDomain.pixel = Int2{-1, -1};
    MapDomain.position2 = as<Real2>(real2(-1, -1));
    const MapDomainRecord saved = MapDomain;

    // The Real3 form over a constant point: m's result type, whatever its size.
    MapNode* t = call_map("trfmap", {map(call_map("m3")), map(call_map("Map", {real3(7, 8, 9)}))});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->result_type, Real3typ);
    EXPECT_EQ(t->children[0].skip, 1);
    EXPECT_EQ(t->dependency_flags, 0);
    Real3 p{};
    eval_map(t, reinterpret_cast<unsigned char*>(&p), ip);
    EXPECT_EQ(p.x, 7.0);
    EXPECT_EQ(p.z, 9.0);
    EXPECT_EQ(std::memcmp(&MapDomain, &saved, sizeof saved), 0);  // restored
    release_map_node(t);

    // The point's own dependencies pass to the node, and its value is read at
    // each evaluation.
    MapNode* moving = node(time_point, Real3typ, {}, DEP_TIME);
    t = call_map("trfmap", {map(call_map("m3")), map(moving)});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->dependency_flags, DEP_TIME);
    for (double time : {1.5, 2.0}) {
        MapDomain.time = time;
        eval_map(t, reinterpret_cast<unsigned char*>(&p), ip);
        EXPECT_EQ(p.x, time);
        EXPECT_EQ(p.y, 2 * time);
    }
    release_map_node(t);

    // The Int2 form replaces the pixel.
    t = call_map("trfmap", {map(call_map("m2d")), map(call_map("Map", {int2(4, 9)}))});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->result_type, Int2typ);
    EXPECT_EQ(t->dependency_flags, 0);  // 0x800 replaced
    Int2 q{};
    eval_map(t, reinterpret_cast<unsigned char*>(&q), ip);
    EXPECT_EQ(q.x, 4);
    EXPECT_EQ(q.y, 9);
    release_map_node(t);

    // The Real2 form over a raster resamples it: (0.55, 0.25) in 10 x 10 is pixel (5, 2).
    MapNode* raster = node(pixel_value, Realtyp, {}, DEP_PIXEL);
    raster->raster_size = Int2{10, 10};
    t = call_map("trfmap", {map(raster), map(call_map("Map", {real2(0.55, 0.25)}))});
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->children[0].child, raster);
    EXPECT_EQ(t->children[0].child->evaluator, resample_raster);
    EXPECT_EQ(t->children[0].child->children[0].child, raster);
    EXPECT_EQ(t->dependency_flags, 0);
    EXPECT_EQ(eval_real(t), 25.0);
    EXPECT_EQ(std::memcmp(&MapDomain.pixel, &saved.pixel, sizeof saved.pixel), 0);
    release_map_node(t);

    // Called directly with a plain point: m's value there, m released.
    MapNode* m = call_map("m3");
    retain_map_node(m);
    Val r = call("trfmap", {map(m), real3(4, 5, 6)});
    EXPECT_EQ(r.type, Real3typ);
    EXPECT_EQ(as<Real3>(r).y, 5.0);
    EXPECT_EQ(m->refcount, 1);
    EXPECT_EQ(std::memcmp(&MapDomain.position3, &saved.position3, sizeof saved.position3), 0);
    release_map_node(m);
}

TEST_F(CoordMaps, RasterisedMaps) {
    Real2 r = as<Real2>(call("realm", {int2(3, 4)}));
    EXPECT_EQ(r.x, 3.0);
    EXPECT_EQ(r.y, 4.0);
    EXPECT_EQ(r.unit, 0);

    // Lifted, it divides by the raster of its node.
    MapNode* lifted = call_map("realm", {map(call_map("m2d", {int2(8, 8)}))});
    ASSERT_NE(lifted, nullptr);
    EXPECT_EQ(lifted->raster_size.x, 8);
    MapDomain.pixel = Int2{3, 4};
    eval_map(lifted, reinterpret_cast<unsigned char*>(&r), ip);
    EXPECT_EQ(r.x, 0.375);
    EXPECT_EQ(r.y, 0.5);
    release_map_node(lifted);

    // The Map form samples a Real Map of the 2D position at the pixels.
    MapNode* m = node(position2_value, Realtyp, {}, DEP_POSITION2 | DEP_TIME);
    MapNode* g = call_map("realm", {map(m), int2(4, 2)});
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->dependency_flags, DEP_PIXEL | DEP_TIME);
    EXPECT_EQ(g->raster_size.x, 4);
    EXPECT_EQ(g->raster_size.y, 2);
    MapDomain.pixel = Int2{1, 1};
    runs.clear();
    EXPECT_EQ(eval_real(g), 0.25 + 5.0);
    EXPECT_EQ(runs[m], 1);
    EXPECT_EQ(MapDomain.position2.x, 0.25);  // left at the last pixel's position
    release_map_node(g);

    MapNode* wrong = call_map("m2d");
    retain_map_node(wrong);
    Val v = call("realm", {map(wrong), int2(4, 4)});
    EXPECT_EQ(error, 228);
    EXPECT_EQ(v.type, 0);
    EXPECT_EQ(wrong->refcount, 1);
    release_map_node(wrong);
}

TEST_F(CoordMaps, LookingIntoNodes) {
    MapNode* t = call_map("m1");
    retain_map_node(t);
    MapNode* p = node(counted_sum, Realtyp, {map(t), real(2.0)}, 0, "+");
    auto with_p = [&] {
        retain_map_node(p);
        return map(p);
    };

    Val r = call("@", {with_p(), integer(0)});
    EXPECT_EQ(node_of(r), t);
    EXPECT_EQ(t->refcount, 3);  // the test, p and the result
    release_map_node(t);
    r = call("@", {with_p(), integer(1)});
    EXPECT_EQ(r.type, Realtyp);
    EXPECT_EQ(as<double>(r), 2.0);
    for (int32_t bad : {2, -1}) {
        r = call("@", {with_p(), integer(bad)});
        EXPECT_EQ(error, 267);
        EXPECT_EQ(r.type, 0);
    }
    EXPECT_EQ(as<int32_t>(call("pars", {with_p()})), 2);
    EXPECT_EQ(as<int32_t>(call("pars", {map(call_map("m1"))})), 0);
    EXPECT_EQ(as<int32_t>(call("typeofmap", {with_p()})), Realtyp);
    EXPECT_EQ(as<int32_t>(call("typeofmap", {map(call_map("m2d"))})), Int2typ);

    MapDomain.time = 1.25;
    r = call("evalmap", {with_p()});
    EXPECT_EQ(r.type, Realtyp);
    EXPECT_EQ(as<double>(r), 3.25);

    EXPECT_EQ(as<int32_t>(call("idep", {with_p()})), DEP_TIME);
    EXPECT_EQ(as<int32_t>(call("idep", {with_p(), integer(0x400)})), 0x400);  // replaced, not ORed
    EXPECT_EQ(p->dependency_flags, 0x400);

    retain_map_node(t);
    EXPECT_EQ(as<unsigned char>(call("isequalmap", {with_p(), with_p()})), 1);
    EXPECT_EQ(as<unsigned char>(call("isequalmap", {with_p(), map(t)})), 0);
    EXPECT_EQ(as<unsigned char>(call("islikemap", {map(call_map("m1")), map(call_map("m1"))})), 1);
    EXPECT_EQ(as<unsigned char>(call("islikemap", {map(call_map("m1")), map(call_map("lt"))})), 0);
    EXPECT_EQ(p->refcount, 1);
    EXPECT_EQ(t->refcount, 2);
    release_map_node(p);
    release_map_node(t);
}

TEST_F(CoordMaps, SetmapReplacesAnArgument) {
    MapNode* k = call_map("Map", {integer(2)});
    retain_map_node(k);
    Val r = call("setmap", {map(k), integer(3)});
    EXPECT_EQ(error, 0);
    EXPECT_EQ(node_of(r), k);
    release_map_node(node_of(r));
    int32_t v = 0;
    eval_map(k, reinterpret_cast<unsigned char*>(&v), ip);
    EXPECT_EQ(v, 3);
    struct Refusal {
        std::vector<Val> extra;
        int error;
    } refusals[] = {{{real(3.0)}, 228}, {{integer(3), integer(1)}, 267}, {{integer(3), integer(-1)}, 267}};
    for (const Refusal& f : refusals) {
        std::vector<Val> args = {map(k)};
        retain_map_node(k);
        args.insert(args.end(), f.extra.begin(), f.extra.end());
        r = call("setmap", args);
        EXPECT_EQ(error, f.error);
        EXPECT_EQ(r.type, 0);
        EXPECT_EQ(k->refcount, 1);  // both arguments released
    }
    release_map_node(k);

    // A Map becomes a child and the node takes over its flags.
    MapNode* n = node(counted_sum, Realtyp, {real(1.0), real(2.0)}, 0);
    retain_map_node(n);
    r = call("setmap", {map(n), map(call_map("m1")), integer(1)});
    EXPECT_EQ(error, 0);
    release_map_node(node_of(r));
    EXPECT_EQ(n->dependency_flags, DEP_TIME);
    MapDomain.time = 5.0;
    EXPECT_EQ(eval_real(n), 6.0);
    // n may not become its own descendant, directly or through a parent.
    retain_map_node(n);
    MapNode* parent = node(counted_sum, Realtyp, {map(n)}, 0);
    for (MapNode* other : {n, parent}) {
        retain_map_node(n);
        retain_map_node(other);
        r = call("setmap", {map(n), map(other)});
        EXPECT_EQ(error, 228);
        EXPECT_EQ(r.type, 0);
    }
    EXPECT_EQ(n->refcount, 2);  // the test and parent
    EXPECT_EQ(parent->refcount, 1);
    EXPECT_EQ(n->children[0].child, nullptr);
    release_map_node(parent);
    release_map_node(n);
}

}  // namespace

// How often each node of a graph runs over successive full evaluations:
// constant nodes at every evaluation (the refresh pass), nodes of the time
// at every evaluation, a node met twice (m1 too) once per change of the
// time (its cache). Stateful evaluators (phases, noise, ODE steps) rely on these
// counts, so a faster evaluation must keep them.
TEST_F(CoordMaps, EvaluationCountsOverRepeatedEvaluations) {
    MapNode* k = node(counted_sum, Realtyp, {real(1.0)}, 0);
    MapNode* t = call_map("m1");
    retain_map_node(t);
    MapNode* s = node(counted_sum, Realtyp, {map(t), map(k)}, 0);
    MapNode* shared = node(counted_sum, Realtyp, {map(t)}, 0);
    retain_map_node(shared);
    MapNode* root = node(counted_sum, Realtyp, {map(s), map(shared), map(shared)}, 0);
    struct Step {
        double time;
        double value;
        int k, s, shared, root;
        uint64_t evaluations;  // every run, m1's included
    };
    const Step steps[] = {
        {2.0, 7.0, 1, 1, 1, 1, 5},
        {2.0, 7.0, 1, 1, 0, 1, 3},  // nothing moved: m1 and the shared node are kept
        {2.0, 7.0, 1, 1, 0, 1, 3},
        {3.0, 10.0, 1, 1, 1, 1, 5},
        {-0.0, 1.0, 1, 1, 1, 1, 5},  // a signed zero is a change
        {0.0, 1.0, 1, 1, 1, 1, 5},
    };
    MapDomain.time = 1.0;
    eval_real(root);
    for (const Step& step : steps) {
        runs.clear();
        MapDomain.time = step.time;
        const uint64_t before = map_evaluations;
        EXPECT_EQ(eval_real(root), step.value) << step.time;
        EXPECT_EQ(runs[k], step.k) << step.time;
        EXPECT_EQ(runs[s], step.s) << step.time;
        EXPECT_EQ(runs[shared], step.shared) << step.time;
        EXPECT_EQ(runs[root], step.root) << step.time;
        EXPECT_EQ(map_evaluations - before, step.evaluations) << step.time;
    }
    release_map_node(root);
}

namespace {

// A sum that has a derivative rule: for the engine a function of its
// arguments alone, so a graph of these may give its kept value. It still
// counts its runs, to show which evaluations ran it.
void pure_sum(int argc, ArgSlot* a, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    ++runs[n];
    double s = 0;
    for (int i = 0; i < argc; ++i) s += real_at(a[i].value);
    write_real(r, s);
}
void no_rule(MapNode*, int, int, int, ArgSlot*, Interpreter*) {}

// A value read from outside the graph, which no coordinate names.
double outside = 0.0;
void outside_value(int, ArgSlot*, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    ++runs[n];
    write_real(r, outside);
}

}  // namespace

// A graph evaluated again with nothing it reads moved: made only of nodes
// that compute from their inputs, it gives its kept value without running
// them, and map_evaluations advances as the full walk would have; any
// change of a coordinate it names, of an argument, of its flags, or other
// evaluations of a node it shares in between, evaluates it again; a node with state of
// its own, or one that reads a value from outside, is run every time; a
// coordinate a node reads counts as named whatever flags a script gave it.
TEST_F(CoordMaps, UnmovedGraphGivesItsKeptValueWithTheWalksCounts) {
    auto pure = [&](std::vector<Val> args, int32_t flags = 0) {
        MapNode* n = node(pure_sum, Realtyp, std::move(args), flags);
        n->derivative_rule = no_rule;
        return n;
    };
    // The test keeps one reference of t, k and shared of its own.
    MapNode* t = call_map("m1");
    retain_map_node(t);
    retain_map_node(t);
    MapNode* k = pure({real(1.0)});  // a constant: computed by the refresh pass
    retain_map_node(k);
    MapNode* s = pure({map(t), map(k)});
    MapNode* shared = pure({map(t)});
    retain_map_node(shared);
    retain_map_node(shared);
    MapNode* root = pure({map(s), map(shared), map(shared)});

    struct Step {
        const char* what;
        std::function<void()> act;
        double value;
        int root_runs, shared_runs;
        uint64_t evaluations;  // the walk's: k, s, root, and m1 and shared when the time moved
    } steps[] = {
        {"time moved", [] { MapDomain.time = 2.0; }, 7.0, 1, 1, 5},
        {"nothing moved", [] {}, 7.0, 0, 0, 3},
        {"again", [] {}, 7.0, 0, 0, 3},
        {"a coordinate it does not name", [] { MapDomain.pixel = Int2{3, 4}; }, 7.0, 0, 0, 3},
        {"time moved", [] { MapDomain.time = 3.0; }, 10.0, 1, 1, 5},
        {"a signed zero", [] { MapDomain.time = -0.0; }, 1.0, 1, 1, 5},
        {"zero", [] { MapDomain.time = 0.0; }, 1.0, 1, 1, 5},
        {"an argument replaced", [&] {
             unsigned char v[8];
             write_real(v, 4.0);
             set_map_argument(k, 0, ArgSlot{static_cast<int16_t>(Realtyp), v}, ip);
         }, 4.0, 1, 0, 3},
        {"nothing moved", [] {}, 4.0, 0, 0, 3},
        {"flags set by idep", [&] {
             retain_map_node(k);
             call("idep", {map(k), integer(DEP_TIME)});
         }, 4.0, 1, 0, 3},
        {"nothing moved", [] {}, 4.0, 0, 0, 3},
        {"a node it shares evaluated apart", [&] { eval_real(shared); }, 4.0, 1, 0, 3},
        {"nothing moved", [] {}, 4.0, 0, 0, 3},
    };
    MapDomain.time = 1.0;
    eval_real(root);
    for (const Step& step : steps) {
        step.act();
        runs.clear();
        const uint64_t before = map_evaluations;
        EXPECT_EQ(eval_real(root), step.value) << step.what;
        EXPECT_EQ(runs[root], step.root_runs) << step.what;
        EXPECT_EQ(runs[shared], step.shared_runs) << step.what;
        EXPECT_EQ(map_evaluations - before, step.evaluations) << step.what;
    }
    release_map_node(root);

    // One node with state of its own (a counter without a rule) or one that
    // reads a value from outside (flags -1) puts the whole graph back on the
    // walk: every evaluation runs every node, and sees the outside value.
    for (bool from_outside : {false, true}) {
        MapNode* leaf = from_outside ? node(outside_value, Realtyp, {}, 0)
                                     : node(counted_sum, Realtyp, {real(2.0)}, 0);
        if (from_outside) {
            leaf->dependency_flags = DEP_ALWAYS;
            leaf->derivative_rule = no_rule;
        }
        retain_map_node(t);
        MapNode* top = pure({map(t), map(leaf)});
        MapDomain.time = 1.0;
        outside = 2.0;
        EXPECT_EQ(eval_real(top), 3.0);
        for (double seen : {2.0, 5.0, 6.0}) {
            outside = seen;
            runs.clear();
            const uint64_t before = map_evaluations;
            EXPECT_EQ(eval_real(top), 1.0 + (from_outside ? seen : 2.0)) << from_outside;
            EXPECT_EQ(runs[top], 1) << from_outside;
            EXPECT_EQ(runs[leaf], 1) << from_outside;
            EXPECT_EQ(map_evaluations - before, 3u) << from_outside;  // leaf, m1, top
        }
        release_map_node(top);
    }
    {
        // Made to read a value from outside (flags -1), then given flags 0
        // by a script: the refresh pass runs it at every evaluation.
        MapNode* leaf = node(outside_value, Realtyp, {}, 0);
        leaf->dependency_flags = DEP_ALWAYS;
        leaf->derivative_rule = no_rule;
        retain_map_node(leaf);
        call("idep", {map(leaf), integer(0)});
        for (double seen : {2.0, 5.0, 5.0, 6.0}) {
            outside = seen;
            EXPECT_EQ(eval_real(leaf), seen) << "flags 0 after -1";
        }
        release_map_node(leaf);
    }

    // Flags a script set (idep) decide which pass runs a node, not what its
    // evaluator reads: m1() with flags 0 is run by every refresh pass, with
    // flags dep1dc by every evaluation, and each run reads the time it is
    // evaluated at (from 1.0 to 1.004 the control index stays 100). A sum
    // made over it afterwards takes its flags, so names no time either.
    struct Script {
        int32_t flags;
        bool under_sum;
        std::vector<std::pair<double, double>> time_and_value;
    } scripts[] = {
        {0, false, {{1.0, 1.0}, {2.0, 2.0}, {2.0, 2.0}}},
        {DEP_CONTROL, false, {{1.0, 1.0}, {1.004, 1.004}, {1.5, 1.5}, {1.5, 1.5}}},
        {DEP_CONTROL | DEP_TIME, false, {{1.0, 1.0}, {1.004, 1.004}}},
        {DEP_POSITION2, false, {{1.0, 1.0}, {3.0, 3.0}}},
        {0, true, {{1.0, 1.0}, {2.0, 2.0}, {2.0, 2.0}}},
        {DEP_CONTROL, true, {{1.0, 1.0}, {1.004, 1.004}, {1.5, 1.5}}},
    };
    for (const Script& script : scripts) {
        MapNode* a = call_map("m1");
        retain_map_node(a);
        call("idep", {map(a), integer(script.flags)});
        MapNode* top = script.under_sum ? pure({map(a)}) : a;
        for (auto [time, value] : script.time_and_value) {
            call("setmapdom", {real(time)});
            const uint64_t before = map_evaluations;
            const std::string what = "flags " + std::to_string(script.flags) + (script.under_sum ? " under a sum" : "") +
                                     ", time " + std::to_string(time);
            EXPECT_EQ(eval_real(top), value) << what;
            // The walk runs each node once, in the refresh pass or in the evaluation.
            EXPECT_EQ(map_evaluations - before, script.under_sum ? 2u : 1u) << what;
        }
        release_map_node(top);
    }
    release_map_node(shared);
    release_map_node(k);
    release_map_node(t);
}
