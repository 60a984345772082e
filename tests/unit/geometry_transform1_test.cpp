// Transform1 handlers as direct calls and as Map evaluators, and the time
// frames of compositions evaluated inside Maps.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/transform1.h"
#include "geometry_test_support.h"

using namespace geometry_test;

namespace {

// Builds the map x -> s·x + o, starting from blank<Transform1>() so that every field apart from
// scale and offset keeps its blank value.
Transform1 t1(double s, double o) {
    Transform1 t = blank<Transform1>();
    t.scale = s;
    t.offset = o;
    return t;
}

// A time-dependent operand: the map (2, local time) read at evaluation.
int leaf_runs = 0;
// Ignores its arguments and writes the map (2, current local time) into the raw result bytes, so
// whatever local time holds when it runs becomes the operand's offset.
void local_time_leaf(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    // Counts the runs so a test can tell whether the engine or the composition evaluated the
    // operand, and how often.
    ++leaf_runs;
    Transform1 t = t1(2.0, MapDomain.local_time);
    std::memcpy(result, &t, sizeof t);
}

// Each test starts with local time at the marker -100, so a leaf that runs outside any frame gives
// offset -100. Each test also starts with no enclosing time transform, as at top level.
class Transform1Maps : public testing::Test {
protected:
    void SetUp() override {
        test_interpreter();
        MapDomain.local_time = -100.0;
        enclosing_time_transform = nullptr;
        leaf_runs = 0;
    }
    // Resets the whole domain record so a local time left behind by an evaluation cannot leak into
    // later tests.
    void TearDown() override { MapDomain = MapDomainRecord{}; }
};

}  // namespace

TEST(Transform1, ArithmeticOfTheMaps) {
    // Each row: handler, operands, expected (scale, offset); values worked
    // out from x -> s·x + o by hand.
    struct Case {
        const char* what;
        BuiltinFn fn;
        Transform1 a, b;
        double p;
        Transform1 want;
    };
    // Worked numbers: (2,1)∘(3,4) is 2(3x+4)+1 = 6x+9. (2,1)³ has scale 8 and offset 1+2+4 = 7.
    // (1,3)^2.5 adds 3 two and a half times, giving 7.5. (4,3)^0.5 = (2,1) because 2(2x+1)+1 =
    // 4x+3.
    const Case cases[] = {
        {"compose: (2,1) after (3,4)", compose_transform1, t1(2, 1), t1(3, 4), 0, t1(6, 9)},
        {"quotient: a∘b⁻¹ of equal maps", transform1_quotient, t1(2, 4), t1(2, 4), 0, t1(1, 0)},
        // b⁻¹ = (0.5, -1.5), a∘b⁻¹ = (2, 4·(-1.5) + 1)
        {"quotient: (4,1)/(2,3)", transform1_quotient, t1(4, 1), t1(2, 3), 0, t1(2, -5)},
        {"power 3 is three compositions", transform1_power, t1(2, 1), {}, 3, t1(8, 7)},
        {"power 0 is the identity", transform1_power, t1(2, 1), {}, 0, t1(1, 0)},
        {"power of a translation", transform1_power, t1(1, 3), {}, 2.5, t1(1, 7.5)},
        {"power -1 is the inverse", transform1_power, t1(2, 4), {}, -1, t1(0.5, -2)},
        {"half power squared back", transform1_power, t1(4, 3), {}, 0.5, t1(2, 1)},
    };
    for (const Case& c : cases) {
        Transform1 a = c.a, b = c.b;
        double p = c.p;
        // Only the power handler takes a Real exponent in its second slot; the other handlers take
        // a second Transform1, and b stays the empty value for the power rows.
        Pushed r = c.fn == transform1_power
                       ? call_direct(c.fn, {slot(Transform1typ, a), slot(Realtyp, p)})
                       : call_direct(c.fn, {slot(Transform1typ, a), slot(Transform1typ, b)});
        ASSERT_EQ(r.error, 0) << c.what;
        ASSERT_EQ(r.type, Transform1typ) << c.what;
        Transform1 got = r.as<Transform1>();
        EXPECT_DOUBLE_EQ(got.scale, c.want.scale) << c.what;
        EXPECT_DOUBLE_EQ(got.offset, c.want.offset) << c.what;
    }
}

TEST(Transform1, InverseUndoesAndZeroScaleGivesNoError) {
    Transform1 a = t1(2, 4);
    Pushed inv = call_direct(transform1_invert, {slot(Transform1typ, a)});
    ASSERT_EQ(inv.error, 0);
    Transform1 i = inv.as<Transform1>();
    EXPECT_EQ(i.scale, 0.5);
    EXPECT_EQ(i.offset, -2.0);
    // a∘a⁻¹ gives 2(0.5x − 2) + 4 = x, so the identity (1, 0) comes back exactly.
    Pushed back = call_direct(compose_transform1, {slot(Transform1typ, a), slot(Transform1typ, i)});
    EXPECT_EQ(back.as<Transform1>().scale, 1.0);
    EXPECT_EQ(back.as<Transform1>().offset, 0.0);

    // With scale 0 the inverse divides by zero: the call still reports error 0, and the resulting
    // scale is infinite.
    Transform1 z = t1(0, 1);
    Pushed r = call_direct(transform1_invert, {slot(Transform1typ, z)});
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(std::isinf(r.as<Transform1>().scale));
}

TEST(Transform1, ApplyingToIntTruncatesTowardZero) {
    struct Case {
        Transform1 t;
        int32_t x;
        int32_t want;
    };
    // 0.5·(−3) = −1.5 gives −1, not the −2 a floor would give. 1e12·5 lies past the int32 range
    // and is clamped to INT32_MAX.
    const Case cases[] = {
        {t1(2, 1), 3, 7}, {t1(-1, 0), 3, -3}, {t1(0.5, 0), -3, -1}, {t1(0.5, 0), 3, 1},
        {t1(1e12, 0), 5, INT32_MAX},  // beyond the range: its end
    };
    for (const Case& c : cases) {
        Transform1 t = c.t;
        int32_t x = c.x;
        Pushed r = call_direct(transform1_apply_int, {slot(Transform1typ, t), slot(Inttyp, x)});
        ASSERT_EQ(r.type, Inttyp);
        EXPECT_EQ(r.as<int32_t>(), c.want) << c.t.scale << " * " << c.x;
    }
    Transform1 t = t1(2, 1);
    double x = 3.5;
    // 2·3.5 + 1 = 8: the Real variant keeps the fraction instead of truncating.
    EXPECT_EQ(call_direct(transform1_apply_real, {slot(Transform1typ, t), slot(Realtyp, x)}).as<double>(), 8.0);
}

TEST(Transform1, Constructors) {
    double s = 2, c = 10;
    // Scaling by s about the point c is x -> s(x − c) + c, so the offset is c(1 − s) = 10·(−1) =
    // −10.
    Transform1 sc = call_direct(transform1_scale, {slot(Realtyp, s), slot(Realtyp, c)}).as<Transform1>();
    EXPECT_EQ(sc.scale, 2.0);
    EXPECT_EQ(sc.offset, -10.0);  // the point 10 stays fixed
    Transform1 tr = call_direct(transform1_translate, {slot(Realtyp, c)}).as<Transform1>();
    EXPECT_EQ(tr.scale, 1.0);
    EXPECT_EQ(tr.offset, 10.0);
}

TEST_F(Transform1Maps, CompositionEvaluatesTimeOperandInItsFrame) {
    Transform1 a = t1(3, 5);
    MapNode* node = binary_map(Transform1typ, compose_transform1, Transform1typ, a,
                               leaf_map(Transform1typ, local_time_leaf, DEP_TIME));
    // The leaf depends on time, so marking sets skip on operand 1; the composition then evaluates
    // that operand itself, inside its frame, instead of the engine evaluating it beforehand.
    mark_time_operand(node);
    ASSERT_EQ(node->children[1].skip, 1);
    // At top level the enclosing frame is the identity: local time = a(0) = 5,
    // the operand is (2, 5) and the result a∘(2,5) = (6, 20).
    Transform1 r = evaluate<Transform1>(node);
    EXPECT_EQ(r.scale, 6.0);
    EXPECT_EQ(r.offset, 20.0);
    // The frame sets local time to 5, and evaluation leaves it at 5 afterwards.
    EXPECT_EQ(MapDomain.local_time, 5.0);  // not restored
    // The enclosing frame pointer is back to null, so a later top-level evaluation again starts
    // from the identity frame.
    EXPECT_EQ(enclosing_time_transform, nullptr);
    EXPECT_EQ(leaf_runs, 1) << "the skipped operand runs once, inside the frame";
    // A second evaluation gives the same value: the operand a is unchanged.
    MapDomain.local_time = -100.0;
    r = evaluate<Transform1>(node);
    EXPECT_EQ(r.scale, 6.0);
    EXPECT_EQ(r.offset, 20.0);
    release_map_node(node);
}

TEST_F(Transform1Maps, NestedCompositionsAccumulateTheFrames) {
    Transform1 a = t1(3, 5), c = t1(2, 1);
    MapNode* inner = binary_map(Transform1typ, compose_transform1, Transform1typ, c,
                                leaf_map(Transform1typ, local_time_leaf, DEP_TIME));
    mark_time_operand(inner);
    // The outer operand is the inner composition. Its own time operand is skipped as well, so the
    // inner leaf runs inside the frame a∘c that both compositions build together.
    MapNode* outer = binary_map(Transform1typ, compose_transform1, Transform1typ, a, inner);
    mark_time_operand(outer);
    ASSERT_EQ(outer->children[1].skip, 1);
    // The inner operand runs at local time (a∘c)(0) = 3·1 + 5 = 8: it is
    // (2, 8); inner = c∘(2,8) = (4, 17); outer = a∘(4,17) = (12, 56).
    Transform1 r = evaluate<Transform1>(outer);
    EXPECT_EQ(r.scale, 12.0);
    EXPECT_EQ(r.offset, 56.0);
    EXPECT_EQ(MapDomain.local_time, 8.0);
    EXPECT_EQ(enclosing_time_transform, nullptr);
    release_map_node(outer);
}

TEST_F(Transform1Maps, OperandWithoutTimeIsLeftToTheEngine) {
    Transform1 a = t1(3, 5);
    MapNode* node = binary_map(Transform1typ, compose_transform1, Transform1typ, a,
                               leaf_map(Transform1typ, local_time_leaf, DEP_POSITION2));
    mark_time_operand(node);
    EXPECT_EQ(node->children[1].skip, 0);
    MapDomain.local_time = 7.0;
    Transform1 r = evaluate<Transform1>(node);  // the leaf sees the local time as it was
    EXPECT_EQ(r.scale, 6.0);
    EXPECT_EQ(r.offset, 3.0 * 7.0 + 5.0);
    release_map_node(node);
}
