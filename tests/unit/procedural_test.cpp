// Procedural values: differential operators, lattice noise, fractal
// surfaces, the random, time and colour built-ins, ODE values and random
// point sets, called the way the evaluator calls built-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/rand48.h"
#include "core/stacks.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "maps/coordinate_maps.h"
#include "maps/differential_operators.h"
#include "maps/fractals.h"
#include "maps/noise.h"
#include "maps/ode_values.h"
#include "maps/time_random_colour.h"
#include "numeric/numeric_values.h"
#include "numeric/real_simplifiers.h"
#include "builtin_call_support.h"
#include "test_support.h"

namespace {


Diffop diffop(std::vector<DiffopPair> terms) {
    Diffop d;
    std::memset(&d, 0, sizeof d);
    d.count = static_cast<int32_t>(terms.size());
    for (size_t k = 0; k < terms.size(); ++k) d.terms[k] = terms[k];
    return d;
}

// A Real Map of the test's own that depends on the time and yields a fixed value.
void fixed_value(int, ArgSlot* a, unsigned char* r, MapNode*, MapVisitor*, Interpreter*) { std::memcpy(r, a[0].value, 8); }

class Procedural : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        fill_simplifier_table();
        reset();
        MapDomain = MapDomainRecord{};
        saved_seed = startrand_seed;
    }
    void TearDown() override {
        reset();
        MapDomain = MapDomainRecord{};
        frame_rate = 30.0;
        fractal_size = Int2{256, 256};
        hue_correction = 1.5;
        startrand_seed = saved_seed;
    }
    void reset() {
        release_operands(ip->stacks);
        reset_test_stacks(ip);
        ip->driver.error = 0;
    }
    static Overload* function_chain(const char* plain) { return builtin_chain(plain); }
    // Calls a built-in or a binary operator ("*", "**", "'", "+"); the
    // result, if any, is the test's (a Map with one reference).
    Val call(const std::string& name, std::vector<Val> args) {
        Overload* chain = nullptr;
        if (name == "*" || name == "**" || name == "'" || name == "+" || name == "-" || name == "/")
            chain = find_operator(ip, false, name[0], name.size() > 1 ? name[1] : ' ')->first;
        else
            chain = function_chain(name.c_str());
        EXPECT_NE(chain, nullptr) << name;
        CallOutcome c = call_chain(ip, chain, args);
        output = c.output;
        error = c.error;
        return c.result;
    }
    MapNode* call_map(const std::string& name, std::vector<Val> args = {}) {
        Val r = call(name, std::move(args));
        EXPECT_EQ(r.type, Maptyp) << name << " error " << error;
        return r.type == Maptyp ? as<MapNode*>(r) : nullptr;
    }
    template <typename T>
    T eval(MapNode* n) {
        T v{};
        eval_map(n, reinterpret_cast<unsigned char*>(&v), ip);
        return v;
    }
    std::string text(MapNode* n) {
        std::string s;
        map_text(s, 0, n);
        return s;
    }
    MapNode* time_constant(double v) {
        alignas(8) unsigned char b[8];
        std::memcpy(b, &v, 8);
        ArgSlot a{static_cast<int16_t>(Realtyp), b};
        MapNode* n = make_map(Realtyp, 1, &a, 0, fixed_value, ip, nullptr, nullptr, 0);
        n->dependency_flags = DEP_TIME;
        return n;
    }

    Interpreter* ip = nullptr;
    std::string output;
    int error = 0;
    Rand48Seed saved_seed{};
};

// ---- differential operators ---------------------------------------------------------

TEST_F(Procedural, CompositionPutsTheRightOperandFirstAndKeepsEightTerms) {
    const DiffopPair t{DEP_TIME, 0}, x{DEP_POSITION3, 0}, y{DEP_POSITION3, 1}, z{DEP_POSITION3, 2};
    struct Case {
        Diffop a, b;
        std::vector<DiffopPair> expected;
    } cases[] = {
        {diffop({t}), diffop({x}), {x, t}},
        {diffop({x, y}), diffop({z}), {z, x, y}},
        // 5 + 5: the right operand's five, then the first three of the left's.
        {diffop({t, t, t, t, x}), diffop({y, y, y, y, z}), {y, y, y, y, z, t, t, t}},
        {diffop({}), diffop({x}), {x}},
        {diffop({x, x, x, x, x, x, x, x}), diffop({y}), {y, x, x, x, x, x, x, x}},
    };
    for (const Case& c : cases) {
        Diffop r = compose_diffops(c.a, c.b);
        ASSERT_EQ(r.count, static_cast<int32_t>(c.expected.size()));
        for (size_t k = 0; k < c.expected.size(); ++k) {
            EXPECT_EQ(r.terms[k].bit, c.expected[k].bit) << k;
            EXPECT_EQ(r.terms[k].component, c.expected[k].component) << k;
        }
    }
}

// The operands stand in the argument slots where the rules write their
// results: they are read before the first rule runs.
TEST_F(Procedural, GradientReadsItsOperandsBeforeTheRulesWriteTheSlots) {
    MapNode* x = call_map("'", {map(call_map("m3")), integer(0)});
    MapNode* y = call_map("'", {map(call_map("m3")), integer(1)});
    MapNode* xy = call_map("*", {map(x), map(y)});
    Val d3 = call("D3", {});
    MapNode* grad = call_map("*", {d3, map(xy)});
    ASSERT_NE(grad, nullptr);
    EXPECT_EQ(text(grad), "real3( ( m3() ' 1 ), ( m3() ' 0 ), 0 )");
    MapDomain.position3 = r3(2, 5, 7);
    Real3 g = eval<Real3>(grad);
    EXPECT_EQ(g.x, 5.0);
    EXPECT_EQ(g.y, 2.0);
    EXPECT_EQ(g.z, 0.0);
    release_map_node(grad);
}

TEST_F(Procedural, CurlOfARotationAndOfAVerticalNoiseField) {
    // (-y, x, 0): curl (0, 0, 2).
    MapNode* y = call_map("'", {map(call_map("m3")), integer(1)});
    MapNode* minus_y = call_map("-", {real(0.0), map(y)});
    MapNode* x = call_map("'", {map(call_map("m3")), integer(0)});
    MapNode* field = call_map("real3", {map(minus_y), map(x), real(0.0)});
    MapNode* curl = call_map("**", {call("D3", {}), map(field)});
    ASSERT_NE(curl, nullptr);
    Real3 c = eval<Real3>(curl);
    EXPECT_EQ(c.x, 0.0);
    EXPECT_EQ(c.y, 0.0);
    EXPECT_EQ(c.z, 2.0);
    release_map_node(curl);

    // (0, 0, N): curl (dN/dy, -dN/dx, 0), each read along its own axis.
    MapNode* n = call_map("noise", {map(call_map("m3"))});
    MapNode* vertical = call_map("real3", {real(0.0), real(0.0), map(n)});
    curl = call_map("**", {call("D3", {}), map(vertical)});
    ASSERT_NE(curl, nullptr);
    EXPECT_EQ(text(curl), "real3( noise11( m3() ), -noise10( m3() ), 0 )");
    release_map_node(curl);
}

TEST_F(Procedural, DerivativeOfANonDifferentiableOrConstantMapIsZero) {
    struct Case {
        const char* op;
        const char* maker;
    } cases[] = {{"D1", "m2"}, {"D2", "m2d"}, {"D3", "m2"}, {"D1", "m1d"}};
    for (const Case& c : cases) {
        Val r = call("*", {call(c.op, {}), map(call_map(c.maker))});
        ASSERT_EQ(r.type, Realtyp) << c.op << " " << c.maker;
        EXPECT_EQ(as<double>(r), 0.0);
    }
}

// ---- noise -----------------------------------------------------------------------------

TEST_F(Procedural, NoisePermutationIsAFixedPermutation) {
    std::vector<uint32_t> p(noise_permutation, noise_permutation + 1024);
    std::vector<uint32_t> sorted = p;
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(sorted[i], i);
    // Built again from its seed, it comes out the same.
    init_noise_permutation();
    EXPECT_TRUE(std::equal(p.begin(), p.end(), noise_permutation));
}

TEST_F(Procedural, NoisoundMirrorAndSwapTables) {
    // [w][px][py] = {mirror x, mirror y, swap}
    const int expected[4][2][2][3] = {
        {{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
        {{{0, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 1, 0}}},
        {{{0, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}}},
        {{{0, 0, 0}, {1, 0, 1}}, {{0, 1, 1}, {1, 1, 0}}},
    };
    for (int w = 0; w < 4; ++w)
        for (int px = 0; px < 2; ++px)
            for (int py = 0; py < 2; ++py) {
                EXPECT_EQ(noisound_mirror_table[8 * w + 4 * px + 2 * py], expected[w][px][py][0]) << w << px << py;
                EXPECT_EQ(noisound_mirror_table[8 * w + 4 * px + 2 * py + 1], expected[w][px][py][1]) << w << px << py;
                EXPECT_EQ(noisound_swap_table[4 * w + 2 * px + py], expected[w][px][py][2]) << w << px << py;
            }
}

TEST_F(Procedural, LatticeRecordKindsScaleTheSameDraws) {
    const int32_t c[3] = {3, -7, 12};
    double plain[4], signed_[4], gradient[4];
    lattice_record(c, 3, 5, NoiseKind::plain, plain);
    lattice_record(c, 3, 5, NoiseKind::signed_, signed_);
    lattice_record(c, 3, 5, NoiseKind::gradient, gradient);
    EXPECT_GE(plain[3], 0.0);
    EXPECT_LT(plain[3], 1.0);
    EXPECT_EQ(signed_[3], 2 * plain[3] - 1);
    EXPECT_EQ(gradient[3], plain[3]);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(plain[k], 4 * gradient[k]);
        EXPECT_EQ(signed_[k], 8 * gradient[k]);
        EXPECT_LE(std::fabs(gradient[k]), 0.5);
    }
    // The seed takes its low 10 bits; another seed gives another record.
    double same[4], other[4];
    lattice_record(c, 3, 5 + 1024, NoiseKind::plain, same);
    lattice_record(c, 3, 6, NoiseKind::plain, other);
    EXPECT_EQ(std::memcmp(plain, same, sizeof same), 0);
    EXPECT_NE(std::memcmp(plain, other, sizeof other), 0);
    // The process-wide noise seed is not touched.
    Rand48Seed before = rand48_noise_seed;
    lattice_record(c, 3, 0, NoiseKind::plain, other);
    EXPECT_EQ(std::memcmp(&before, &rand48_noise_seed, sizeof before), 0);
}

TEST_F(Procedural, HermiteStepModes) {
    // Records (slope x, slope y, value): interpolation along y (k = 1).
    const double a0[3] = {0.5, 2.0, 1.0}, b[3] = {1.5, -1.0, 3.0};
    // A = s0 + s1 + 2 (y0 - y1) = 2 - 1 - 4 = -3; B = y1 - y0 - s0 - A = 2 - 2 + 3 = 3
    struct Case {
        int mode;
        double t;
        double expected[3];
    } cases[] = {
        {0, 0.0, {0.5, 2.0, 1.0}},
        {0, 1.0, {1.5, 2.0, 3.0}},
        {0, 0.5, {1.0, 2.0, ((-3 * 0.5 + 3) * 0.5 + 2) * 0.5 + 1}},
        {1, 0.0, {0.5, 2.0, 1.0}},
        {1, 1.0, {1.5, -1.0, 3.0}},
        {1, 0.5, {1.0, (3 * -3 * 0.5 + 2 * 3) * 0.5 + 2, ((-3 * 0.5 + 3) * 0.5 + 2) * 0.5 + 1}},
        {2, 0.5, {1.0, 6 * -3 * 0.5 + 2 * 3, ((-3 * 0.5 + 3) * 0.5 + 2) * 0.5 + 1}},
        {3, 0.5, {0.0, 0.0, ((-3 * 0.5 + 3) * 0.5 + 2) * 0.5 + 1}},
    };
    for (const Case& c : cases) {
        double a[3] = {a0[0], a0[1], a0[2]};
        hermite_step(a, b, 1, c.t, 2, c.mode, 1);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(a[i], c.expected[i]) << "mode " << c.mode << " t " << c.t << " i " << i;
    }
    // Mode 2 gives the second derivative only along the derivative coordinate.
    double a[3] = {a0[0], a0[1], a0[2]};
    hermite_step(a, b, 1, 0.5, 2, 2, 0);
    EXPECT_DOUBLE_EQ(a[1], 2.0 + (-1.0 - 2.0) * 0.5);
}

TEST_F(Procedural, NoiseAtLatticePointsAndItsSlopes) {
    const int32_t c[3] = {1, 2, 3};
    double rec[4], grad[4];
    lattice_record(c, 3, 0, NoiseKind::plain, rec);
    lattice_record(c, 3, 0, NoiseKind::gradient, grad);
    EXPECT_EQ(as<double>(call("noise", {real3(1, 2, 3)})), rec[3]);
    EXPECT_EQ(as<double>(call("bnoise", {real3(1, 2, 3)})), 2 * rec[3] - 1);
    Real3 g = as<Real3>(call("dnoise", {real3(1, 2, 3)}));
    EXPECT_EQ(g.x, grad[0]);
    EXPECT_EQ(g.y, grad[1]);
    EXPECT_EQ(g.z, grad[2]);
    // Scale and seed: scale 1 and seed 1024 are the defaults.
    double p = as<double>(call("noise", {real3(0.5, 0.25, 0.75)}));
    EXPECT_EQ(as<double>(call("noise", {real3(0.5, 0.25, 0.75), real(1.0), integer(1024)})), p);
    EXPECT_EQ(as<double>(call("noise", {real3(1.0, 0.5, 1.5), real(2.0)})), p);
    // No cell for a zero scale or a non-finite point: NaN.
    EXPECT_TRUE(std::isnan(as<double>(call("noise", {real3(0.5, 0.5, 0.5), real(0.0)}))));
    EXPECT_TRUE(std::isnan(as<double>(call("noise", {real(std::numeric_limits<double>::infinity())}))));
    Real2 g2 = as<Real2>(call("dnoise", {real2(std::nan(""), 1)}));
    EXPECT_TRUE(std::isnan(g2.x) && std::isnan(g2.y));
    // A huge point saturates its cell instead of overflowing.
    double big = as<double>(call("noise", {real3(1e300, -1e300, 0.5)}));
    EXPECT_GE(big, 0.0);
    EXPECT_LE(big, 1.0);
}

TEST_F(Procedural, NoiseMapsComputeTheirRecordsAtTheFirstEvaluationEvenInTheStartCell) {
    struct Case {
        Val point;
        int type;
    } cases[] = {
        {real3(26951.5, 0.25, 0.75), Real3typ},
        {real2(26951.5, 0.25), Real2typ},
        {real(26951.5), Realtyp},
    };
    for (const Case& c : cases) {
        double direct = as<double>(call("noise", {c.point}));
        MapNode* m = call_map(c.type == Real3typ ? "m3" : c.type == Real2typ ? "m2" : "m1");
        MapNode* n = call_map("noise", {map(m)});
        ASSERT_NE(n, nullptr);
        if (c.type == Real3typ)
            MapDomain.position3 = as<Real3>(c.point);
        else if (c.type == Real2typ)
            MapDomain.position2 = as<Real2>(c.point);
        else
            MapDomain.time = as<double>(c.point);
        EXPECT_EQ(eval<double>(n), direct) << c.type;
        EXPECT_NE(direct, 0.0);
        release_map_node(n);
    }
}

TEST_F(Procedural, NoisoundComputesItsStartCellAndGuardsPeriodAndMode) {
    auto samples = [&](std::vector<Val> args, int count) {
        MapNode* n = call_map("noisound", std::move(args));
        std::vector<double> out;
        if (!n) return out;
        for (int i = 0; i < count; ++i) {
            MapDomain.sample_index = i;
            out.push_back(eval<double>(n));
        }
        release_map_node(n);
        return out;
    };
    // Standing still: the value at lattice point (0, 0), not a zero record.
    const int32_t origin[2] = {0, 0};
    double rec[3];
    lattice_record(origin, 2, 0, NoiseKind::signed_, rec);
    std::vector<double> still = samples({real2(0, 0), real2(4, 4), real2(0, 0)}, 3);
    ASSERT_EQ(still.size(), 3u);
    for (double v : still) EXPECT_EQ(v, rec[2]);
    const int32_t origin3[3] = {0, 0, 0};
    double rec3[4];
    lattice_record(origin3, 3, 0, NoiseKind::signed_, rec3);
    std::vector<double> still3 = samples({real3(0, 0, 0), real3(4, 4, 4), real3(0, 0, 0)}, 2);
    ASSERT_EQ(still3.size(), 2u);
    EXPECT_EQ(still3[1], rec3[3]);

    // A period below 1 counts as 1, a wrap mode outside 0..3 as 0.
    const double fast = sound_rate * 0.37;
    std::vector<double> ref = samples({real2(fast, fast * 0.5), real2(1, 1), real2(0, 0), integer(3), integer(0)}, 20);
    std::vector<double> small = samples({real2(fast, fast * 0.5), real2(0.2, -5), real2(0, 0), integer(3), integer(0)}, 20);
    std::vector<double> mode = samples({real2(fast, fast * 0.5), real2(1, 1), real2(0, 0), integer(3), integer(77)}, 20);
    EXPECT_EQ(ref, small);
    EXPECT_EQ(ref, mode);
    for (double v : ref) EXPECT_TRUE(std::isfinite(v));
    // A point that leaves the finite range gives NaN.
    std::vector<double> inf = samples({real2(std::numeric_limits<double>::infinity(), 0), real2(4, 4), real2(0, 0)}, 1);
    ASSERT_EQ(inf.size(), 1u);
    EXPECT_TRUE(std::isnan(inf[0]));
}

// ---- random, time, colour ----------------------------------------------------------------

TEST_F(Procedural, NormalFromRandomEndsAndMiddle) {
    // The extremes land on the first table entry (up to the rounding of
    // the logarithm's divisor).
    EXPECT_NEAR(normal_from_random(0), -4.25, 1e-12);
    EXPECT_NEAR(normal_from_random(32767), 4.25, 1e-12);
    double below = normal_from_random(16383), above = normal_from_random(16384);
    EXPECT_LT(below, 0.0);
    EXPECT_GT(above, 0.0);
    EXPECT_LT(std::fabs(below), 0.001);
    EXPECT_LT(std::fabs(above), 0.001);
    // Non-decreasing over the whole range.
    double last = -5.0;
    for (int32_t n = 0; n <= 32767; ++n) {
        double z = normal_from_random(n);
        ASSERT_GE(z, last - 1e-12) << n;
        last = z;
    }
}

TEST_F(Procedural, StartrandSetsTheWordsAndRandomStaysInItsRange) {
    struct Seeds {
        std::vector<Val> args;
        Int3 words;
    } seeds[] = {
        {{integer(1)}, {13070, 1, 0}},
        {{integer(-1)}, {13070, 0xFFFF, 0xFFFF}},
        {{val(Int3typ, Int3{70000, 1, 2})}, {4464, 1, 2}},
        {{integer(70000), integer(-1), integer(3)}, {4464, 0xFFFF, 3}},
    };
    for (const Seeds& s : seeds) {
        Int3 r = as<Int3>(call("startrand", s.args));
        EXPECT_EQ(r.x, s.words.x);
        EXPECT_EQ(r.y, s.words.y);
        EXPECT_EQ(r.z, s.words.z);
        Int3 again = as<Int3>(call("startrand", {}));
        EXPECT_EQ(std::memcmp(&r, &again, sizeof r), 0);
    }
    struct Range {
        std::vector<Val> args;
        int32_t lo, hi;
    } ranges[] = {
        {{integer(5)}, 0, 4},
        {{integer(-3)}, -2, 0},
        {{integer(2), integer(2)}, 2, 2},
        {{integer(-10), integer(-20)}, -19, -10},
        // hi - lo beyond the Int range.
        {{integer(-2147483647 - 1), integer(2147483647)}, -2147483647 - 1, 2147483646},
    };
    for (const Range& r : ranges)
        for (int i = 0; i < 200; ++i) {
            int32_t x = as<int32_t>(call("random", r.args));
            ASSERT_GE(x, r.lo);
            ASSERT_LE(x, r.hi);
        }
}

TEST_F(Procedural, ColourConversions) {
    struct Case {
        const char* fn;
        Real3 in;
        Real3 expected;
    } cases[] = {
        {"rgbtohsv", r3(0, 0, 0), r3(0, 0, 0)},
        {"rgbtohsv", r3(0.5, 0.5, 0.5), r3(0, 0, 0.5)},
        {"rgbtohsv", r3(1, 0, 0), r3(0, 1, 1)},
        {"rgbtohsv", r3(0, 1, 0), r3(2.0 / 6, 1, 1)},
        {"hsvtorgb", r3(0, 2, 2), r3(1, 0, 0)},
        {"hsvtorgb", r3(2.0 / 6, 1, 1), r3(0, 1, 0)},
        // A hue just below 1 whose sixfold rounds to 6: the start of sector 0.
        {"hsvtorgb", r3(std::nextafter(1.0, 0.0), 1, 1), r3(1, 0, 0)},
        {"nyuvtorgb", r3(0.3, 0, 0.9), r3(0.3, 0.3, 0.3)},
        {"nyuvtorgb", r3(0.5, 1, 1), r3(1, 0.14821, 1)},
        {"nyuvtorgb", r3(0.5, -1, -1), r3(0, 0.85179, 0)},
    };
    for (const Case& c : cases) {
        Real3 r = as<Real3>(call(c.fn, {val(Real3typ, c.in)}));
        EXPECT_NEAR(r.x, c.expected.x, 1e-4) << c.fn;
        EXPECT_NEAR(r.y, c.expected.y, 1e-4) << c.fn;
        EXPECT_NEAR(r.z, c.expected.z, 1e-4) << c.fn;
    }
    // A red with more blue than green has a small negative hue.
    EXPECT_LT(rgb_to_hsv(r3(1, 0, 0.5)).x, 0.0);
    // hsvtorgb undoes rgbtohsv for any correction.
    for (double c : {1.0, 1.5, 3.0}) {
        hue_correction = c;
        for (Real3 rgb : {r3(0.2, 0.7, 0.4), r3(0.9, 0.1, 0.3), r3(0.3, 0.2, 0.8), r3(1, 0, 0.5)}) {
            Real3 back = hsv_to_rgb(rgb_to_hsv(rgb));
            EXPECT_NEAR(back.x, rgb.x, 1e-12) << c;
            EXPECT_NEAR(back.y, rgb.y, 1e-12) << c;
            EXPECT_NEAR(back.z, rgb.z, 1e-12) << c;
        }
    }
    // No sector for a NaN or infinite hue: NaN channels.
    for (double h : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Real3 r = hsv_to_rgb(r3(h, 0.5, 0.5));
        EXPECT_TRUE(std::isnan(r.x) && std::isnan(r.y) && std::isnan(r.z));
    }
    // The unit byte follows the argument.
    Real3 unit = r3(1, 0, 0);
    unit.unit = 1;
    EXPECT_EQ(rgb_to_hsv(unit).unit, 1);
    EXPECT_EQ(hsv_to_rgb(unit).unit, 1);
    EXPECT_EQ(nyuv_to_rgb(unit).unit, 1);
}

// The chrominance factors of each luminance band keep the extremes inside
// the RGB cube (up to the rounding of the table's constants), and u = 0 is grey.
TEST_F(Procedural, NyuvExtremesStayInTheCube) {
    for (int i = 0; i <= 1000; ++i) {
        const double y = i / 1000.0;
        for (double u : {-1.0, -0.0, 1.0})
            for (double v : {-1.0, 1.0}) {
                Real3 c = nyuv_to_rgb(r3(y, u, v));
                for (double ch : {c.x, c.y, c.z}) {
                    ASSERT_GE(ch, -1e-6) << y << " " << u << " " << v;
                    ASSERT_LE(ch, 1 + 1e-6) << y << " " << u << " " << v;
                }
                if (u == 0.0) {
                    EXPECT_EQ(c.x, y);
                    EXPECT_EQ(c.y, y);
                    EXPECT_EQ(c.z, y);
                }
            }
    }
}

TEST_F(Procedural, DitherLevels) {
    struct Case {
        double x, n;
        bool has_n;
        double r, expected;
    } cases[] = {
        // An integer k gives k - 1, k or k + 1, never k + 2 (T3 reaches 1).
        {2.0, 0, false, 0.0, 1.0},
        {2.0, 0, false, 0.124, 1.0},
        {2.0, 0, false, 0.126, 2.0},
        {2.0, 0, false, 0.874, 2.0},
        {2.0, 0, false, 0.876, 3.0},
        {2.0, 0, false, 0.9999999, 3.0},
        // Levels: b = n + 1.
        {0.5, 3, true, 0.0, 1.0 / 4},
    };
    for (const Case& c : cases) EXPECT_EQ(dither_level(c.x, c.n, c.has_n, c.r), c.expected) << c.x << " " << c.r;
    // Beyond the Int range the level saturates instead of overflowing.
    for (double x : {1e300, -1e300}) EXPECT_TRUE(std::isfinite(dither_level(x, 0, false, 0.5))) << x;
    // The mean over many draws is x.
    double sum = 0;
    for (int i = 0; i < 4000; ++i) sum += as<double>(call("dither", {real(0.3)}));
    EXPECT_NEAR(sum / 4000, 0.3, 0.02);
}

TEST_F(Procedural, SettimeMovesWhatTimeReads) {
    // time() runs on from 10 with the wall clock, so what it may have gained
    // is bounded by realtime() readings around the calls, however long a
    // loaded machine keeps the test waiting between them.
    double before = as<double>(call("realtime", {}));
    double t = as<double>(call("settime", {real(10.0)}));
    EXPECT_EQ(t, 10.0);
    double now = as<double>(call("time", {}));
    double wall = as<double>(call("realtime", {}));
    EXPECT_GE(now, 10.0);
    EXPECT_LE(now - 10.0, wall - before);
    EXPECT_GT(wall, 1.6e9);
    // Millisecond resolution: a whole number of milliseconds.
    EXPECT_NEAR(std::round(std::fmod(wall, 1.0) * 1000) / 1000, std::fmod(wall, 1.0), 1e-6);
}

// Each draw is one whole step of the shared sequence, whichever thread makes it.
TEST(RandomThreads, FourThreadsDrawingRandomTakeEveryStepOnce) {
    test_interpreter();
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, 1, "random");
    SymbolReference r = find_local(main_interpreter, name, false, false);
    ASSERT_TRUE(found(r));
    BuiltinFn random_handler = implfun_chain(symbol_value(main_interpreter, r))->handler;
    const Rand48Seed start{{1, 2, 3}};
    constexpr int kDraws = 5000, kThreads = 4;
    Rand48Seed expected = start;
    std::multiset<int32_t> sequence;
    for (int i = 0; i < kDraws * kThreads; ++i)
        sequence.insert(static_cast<int32_t>(static_cast<uint32_t>(rand48_step(expected) >> 16)));

    Rand48Seed saved = rand48_load_shared(startrand_seed);
    rand48_store_shared(startrand_seed, start);
    std::vector<std::vector<int32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDraws; ++i) {
                int32_t x = 0;
                random_handler(0, nullptr, reinterpret_cast<unsigned char*>(&x), nullptr, nullptr, nullptr);
                drawn[t].push_back(x);
            }
        });
    for (std::thread& t : threads) t.join();
    Rand48Seed after = rand48_load_shared(startrand_seed);
    rand48_store_shared(startrand_seed, saved);
    std::multiset<int32_t> got;
    for (const auto& d : drawn) got.insert(d.begin(), d.end());
    EXPECT_EQ(got, sequence);
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
}

// ---- fractals ---------------------------------------------------------------------------------

TEST_F(Procedural, FracsizeRoundsToPowersOfTwo) {
    struct Case {
        int32_t in, out;
    } cases[] = {{100, 128}, {90, 64}, {0, 1}, {1, 1}, {-5, 1}, {2, 2}, {3, 4}, {256, 256}, {2147483647, -2147483647 - 1}};
    for (const Case& c : cases) EXPECT_EQ(fractal_dimension(c.in), c.out) << c.in;
}

TEST_F(Procedural, FractalBuildTakesOneDrawAndRefusesImpossibleSizes) {
    struct Case {
        Int2 size;
        int error;
    } cases[] = {
        {{16, 16}, 0},
        {{8, 32}, 0},
        {{32, 8}, 0},
        {{1, 1}, 0},
        {{-2147483647 - 1, 16}, 205},
        {{0, 16}, 205},
        {{65536, 65536}, 205},  // 2^32 bytes: more than a block can hold
    };
    for (const Case& c : cases) {
        fractal_size = c.size;
        Rand48Seed before = rand48_load_shared(startrand_seed);
        Val r = call("rfract", {});
        Rand48Seed after = rand48_load_shared(startrand_seed);
        EXPECT_EQ(error, c.error) << c.size.x << "x" << c.size.y;
        if (c.error) {
            EXPECT_EQ(r.type, 0);
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
            continue;
        }
        Rand48Seed stepped = before;
        rand48_step(stepped);
        EXPECT_EQ(std::memcmp(&stepped, &after, sizeof after), 0);
        MapNode* f = as<MapNode*>(r);
        EXPECT_EQ(f->dependency_flags, DEP_PIXEL);
        EXPECT_EQ(f->raster_size.x, c.size.x);
        EXPECT_EQ(f->raster_size.y, c.size.y);
        // The heights span 0 to 1 (one point: a flat field, 0).
        double lo = 2, hi = -1;
        for (int y = 0; y < c.size.y; ++y)
            for (int x = 0; x < c.size.x; ++x) {
                MapDomain.pixel = Int2{x, y};
                double v = eval<double>(f);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        EXPECT_EQ(lo, 0.0);
        EXPECT_EQ(hi, c.size.x * c.size.y > 1 ? 1.0 : 0.0);
        release_map_node(f);
    }
}

TEST_F(Procedural, FractalLookupWrapsByTheBuiltSize) {
    fractal_size = Int2{16, 8};
    MapNode* f = call_map("rfract", {real(0.5)});
    ASSERT_NE(f, nullptr);
    auto at = [&](int x, int y) {
        MapDomain.pixel = Int2{x, y};
        return eval<double>(f);
    };
    double corner = at(0, 0), last = at(15, 7);
    EXPECT_EQ(at(16, 0), corner);
    EXPECT_EQ(at(-1, -1), last);
    // A raster size enlarged afterwards does not reach past the grid.
    f->raster_size = Int2{64, 64};
    EXPECT_EQ(at(16, 8), corner);
    EXPECT_EQ(at(47, 15), last);
    release_map_node(f);
}

TEST_F(Procedural, FlatFractalFieldsGiveByteZero) {
    fractal_size = Int2{8, 8};
    // A roughness Map that depends on the time is the amplitude itself: 0.
    MapNode* h = call_map("rfract", {map(time_constant(0.0))});
    MapNode* s = call_map("bfract", {map(time_constant(0.0))});
    ASSERT_NE(h, nullptr);
    ASSERT_NE(s, nullptr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            MapDomain.pixel = Int2{x, y};
            EXPECT_EQ(eval<double>(h), 0.0);
            Complex c = eval<Complex>(s);
            EXPECT_EQ(c.polar, 0);
            EXPECT_EQ(c.re, -1.0);
            EXPECT_EQ(c.im, -1.0);
        }
    release_map_node(h);
    release_map_node(s);
    // A roughness Map of another type is refused.
    Val r = call("rfract", {map(call_map("m2"))});
    EXPECT_EQ(error, 149);
    EXPECT_EQ(r.type, 0);
}

// ---- ODE values -----------------------------------------------------------------------------

// A shared v3 read twice in one acceleration: every Runge-Kutta stage sees
// the velocity just set, though the position never moves.
TEST_F(Procedural, OdeStagesSeeTheVelocityJustSetThroughASharedV3) {
    MapNode* v = call_map("v3");
    retain_map_node(v);
    MapNode* half1 = call_map("*", {real(-0.5), map(v)});
    MapNode* half2 = call_map("*", {real(-0.5), map(v)});
    MapNode* a = call_map("+", {map(half1), map(half2)});
    MapNode* still = call_map("Map", {real3(0, 0, 0)});
    MapNode* o = call_map("ode", {map(a), map(still), real3(0, 0, 0), real3(1, 0, 0), integer(2)});
    ASSERT_NE(o, nullptr);
    retain_map_node(o);
    MapNode* vel = call_map("velocity", {map(o)});
    ASSERT_NE(vel, nullptr);
    set_sample_index(30);
    Real3 u = eval<Real3>(vel);
    EXPECT_NEAR(u.x, std::exp(-1.0), 1e-8);
    Real3 p = eval<Real3>(o);
    EXPECT_EQ(p.x, 0.0);
    release_map_node(vel);
    release_map_node(o);
}

TEST_F(Procedural, OdeMethodsAndDirections) {
    struct Case {
        int method;
        int32_t frame;
        double x, y;
        double tolerance;
    } cases[] = {
        {1, 30, 1.0, -4.9, 1e-12},
        {2, 30, 1.0, -4.9, 1e-12},
        {1, 15, 0.5, -1.225, 1e-12},
        {2, 15, 0.5, -1.225, 1e-12},
    };
    for (const Case& c : cases) {
        MapNode* g = call_map("Map", {real3(0, -9.8, 0)});
        MapNode* o = call_map("ode", {map(g), real3(0, 0, 0), real3(1, 0, 0), integer(c.method)});
        ASSERT_NE(o, nullptr);
        // Forward to 30, then (for 15) back from there.
        set_sample_index(30);
        eval<Real3>(o);
        set_sample_index(c.frame);
        Real3 p = eval<Real3>(o);
        EXPECT_NEAR(p.x, c.x, c.tolerance) << c.method << " " << c.frame;
        EXPECT_NEAR(p.y, c.y, c.tolerance) << c.method << " " << c.frame;
        // Euler misses it.
        if (c.frame == 30) {
            retain_map_node(o);
            Val m = call("order", {map(o), integer(0)});
            EXPECT_EQ(as<int32_t>(m), 0);
            reset_ode(o);
            set_sample_index(30);
            EXPECT_GT(std::fabs(eval<Real3>(o).y + 4.9), 0.1);
        }
        release_map_node(o);
    }
    // Map arguments of the wrong kind.
    call("ode", {map(call_map("m1")), real3(0, 0, 0)});
    EXPECT_EQ(error, 228);
    call("velocity", {map(call_map("m3"))});
    EXPECT_EQ(error, 228);
    EXPECT_EQ(as<int32_t>(call("order", {map(call_map("m1"))})), -1);
}

// ---- random point sets ---------------------------------------------------------------------------

TEST_F(Procedural, DensityStopsAtItsDepthLimitAndRefusesInfiniteEstimates) {
    // 1/|t - 0.3| is finite at every sample but its estimates never agree
    // near 0.3: the halving stops at the depth limit.
    MapNode* t = call_map("m1");
    MapNode* d = call_map("-", {map(t), real(0.3)});
    MapNode* ad = call_map("abs", {map(d)});
    ASSERT_NE(ad, nullptr);
    MapNode* rho = call_map("/", {real(1.0), map(ad)});
    ASSERT_NE(rho, nullptr);
    startrand_seed = Rand48Seed{{1, 2, 3}};
    Val l = call("density", {map(rho), real2(0, 1)});
    EXPECT_EQ(error, 0);
    ASSERT_EQ(l.type, Listtyp);
    ListCell* cells = as<ListCell*>(l);
    int32_t n = list_length(cells);
    EXPECT_GT(n, 10);
    EXPECT_LT(n, 1000);
    release_cell(cells);

    // An infinite sample: error 429 and no list.
    t = call_map("m1");
    rho = call_map("/", {real(1.0), map(t)});
    Val bad = call("density", {map(rho), real2(0, 1)});
    EXPECT_EQ(error, 429);
    EXPECT_EQ(bad.type, 0);
}

}  // namespace
