// The 2D geometry handlers: the two forms of Line2 and their conversions,
// incidence kept by projective maps, failures inside and outside Maps, and
// the Transform2 product evaluated as a Map over the 2D position.
#include <gtest/gtest.h>

#include <cmath>

#include "core/tuple_values.h"
#include "geometry/projective2d.h"
#include "geometry/transform2d.h"
#include "numeric/complex_kernels.h"
#include "geometry_test_support.h"

using namespace geometry_test;

namespace {

Real2 real2(double x, double y) {
    Real2 v = blank<Real2>();
    v.x = x;
    v.y = y;
    return v;
}

Transform2 matrix(std::initializer_list<double> entries, int affine) {
    Transform2 t = blank<Transform2>();
    int i = 0;
    for (double e : entries) t.m[i++] = e;
    t.affine = affine;
    return t;
}

Line2 through(Real2 p, Real2 q) {
    Pushed r = call_direct(line2_through_points, {slot(Real2typ, p), slot(Real2typ, q)});
    EXPECT_EQ(r.error, 0);
    return r.as<Line2>();
}

// The same line in the implicit form (form 1, coefficients not normalised).
Line2 implicit(double a, double b, double c) {
    Line2 l = blank<Line2>();
    l.form = 1;
    l.coeffs[0] = a;
    l.coeffs[1] = b;
    l.coeffs[2] = c;
    return l;
}

double distance(Real2 p, Line2 l) {
    Pushed r = call_direct(point_line2_distance, {slot(Real2typ, p), slot(Line2typ, l)});
    EXPECT_EQ(r.error, 0);
    return r.as<double>();
}

}  // namespace

TEST(Line2, ConversionThatGivesNoLineRaises157EvenWithABuffer) {
    test_interpreter();
    Reall2 zero_direction = blank<Reall2>();
    zero_direction.base[0] = 1.0;
    Real3 zero_normal = blank<Real3>();
    zero_normal.z = 4.0;
    struct Case {
        BuiltinFn fn;
        int type;
        void* value;
    };
    const Case cases[] = {{reall2_to_line2, Reall2typ, &zero_direction}, {real3_to_line2, Real3typ, &zero_normal}};
    for (const Case& c : cases) {
        ArgSlot a{static_cast<int16_t>(c.type), static_cast<unsigned char*>(c.value)};
        // As call_builtin converts an argument: with a result buffer.
        unsigned char buffer[sizeof(Line2)];
        std::memset(buffer, 0xAB, sizeof buffer);
        Interpreter* ip = test_interpreter();
        capture_stdout([&] { c.fn(1, &a, buffer, nullptr, nullptr, ip); });
        EXPECT_EQ(ip->driver.error, 157);
        ip->driver.error = 0;
        for (unsigned char b : buffer) ASSERT_EQ(b, 0xAB) << "nothing written";
        // Without a buffer, nothing is pushed.
        EXPECT_EQ(call_direct(c.fn, {a}).error, 157);
        EXPECT_EQ(call_direct(c.fn, {a}).bytes.size(), 0u);
    }
}

TEST(Line2, ConversionsBetweenTheForms) {
    // y = x + 1 as -x + y - 1 = 0, implicit primary, not normalised.
    Real3 coeffs = blank<Real3>();
    coeffs.x = -2;
    coeffs.y = 2;
    coeffs.z = -2;
    Line2 l = call_direct(real3_to_line2, {slot(Real3typ, coeffs)}).as<Line2>();
    EXPECT_EQ(l.form, 1);
    EXPECT_NEAR(l.coeffs[0], -std::sqrt(0.5), 1e-15);
    Reall2 pd = call_direct(line2_to_reall2, {slot(Line2typ, l)}).as<Reall2>();
    // Foot of the perpendicular from the origin: (-0.5, 0.5); direction (b, -a).
    EXPECT_NEAR(pd.base[0], -0.5, 1e-15);
    EXPECT_NEAR(pd.base[1], 0.5, 1e-15);
    EXPECT_NEAR(pd.dir[0], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(pd.dir[1], std::sqrt(0.5), 1e-15);
    EXPECT_EQ(pd.unit, 1);
    // Back to a point-direction line and to coefficients again.
    Line2 m = call_direct(reall2_to_line2, {slot(Reall2typ, pd)}).as<Line2>();
    EXPECT_EQ(m.form, 0);
    Real3 back = call_direct(line2_to_real3, {slot(Line2typ, m)}).as<Real3>();
    EXPECT_NEAR(back.x, l.coeffs[0], 1e-15);
    EXPECT_NEAR(back.y, l.coeffs[1], 1e-15);
    EXPECT_NEAR(back.z, l.coeffs[2], 1e-15);
}

TEST(Transform2Types, DtransformStandsForTheProductFirstSecond) {
    Transform2 p = matrix({1, 0, 2, 0, 1, 0, 0, 0, 1}, 1);  // move by 2 in x
    Transform2 q = matrix({3, 0, 0, 0, 3, 0, 0, 0, 1}, 1);  // scale by 3
    Dtransform2 d =
        call_direct(dtransform2_from_pair, {slot(Transform2typ, p), slot(Transform2typ, q)}).as<Dtransform2>();
    EXPECT_EQ(d.affine, 1);
    Transform2 t = call_direct(dtransform2_to_transform2, {slot(Dtransform2typ, d)}).as<Transform2>();
    EXPECT_EQ(t.m[0], 3.0);
    EXPECT_EQ(t.m[2], 2.0);  // P·Q scales first: translation stays 2, not 6
    // A Transform2 converted to a Dtransform2 and back is unchanged, bytes and all.
    Dtransform2 dp = call_direct(transform2_to_dtransform2, {slot(Transform2typ, p)}).as<Dtransform2>();
    Transform2 p2 = call_direct(dtransform2_to_transform2, {slot(Dtransform2typ, dp)}).as<Transform2>();
    EXPECT_EQ(std::memcmp(&p, &p2, sizeof p), 0);
}

TEST(Line2, ProjectiveMapsKeepIncidence) {
    const Transform2 maps[] = {
        matrix({2, 1, 1, -0.5, 3, -1, 0, 0, 1}, 1),
        matrix({2, 1, 1, 0, 1, -1, 0.1, 0.2, 1}, 0),
    };
    Real2 p = real2(1, 2), q = real2(-3, 0.5);
    Line2 pointdir = through(p, q);
    // The same line held implicitly: normal (-dy, dx) through p.
    double dx = q.x - p.x, dy = q.y - p.y;
    Line2 coeffs = implicit(-dy * 3, dx * 3, (dy * p.x - dx * p.y) * 3);
    for (Transform2 t : maps) {
        for (Line2 l : {pointdir, coeffs}) {
            Pushed ml = call_direct(transform2_apply_line2, {slot(Transform2typ, t), slot(Line2typ, l)});
            ASSERT_EQ(ml.error, 0);
            ASSERT_EQ(ml.as<Line2>().form, l.form) << "mapping keeps the form";
            for (double s : {0.0, 0.3, 2.5, -4.0}) {
                Real2 x = real2(p.x + s * dx, p.y + s * dy);
                ASSERT_NEAR(distance(x, l), 0.0, 1e-12);
                Real2 mx = call_direct(transform2_apply_real2, {slot(Transform2typ, t), slot(Real2typ, x)}).as<Real2>();
                EXPECT_NEAR(distance(mx, ml.as<Line2>()), 0.0, 1e-12)
                    << "form " << l.form << " affine " << t.affine << " s " << s;
            }
        }
    }
}

TEST(Line2, SingularTransformFailsOnImplicitLinesOnly) {
    Transform2 singular = matrix({1, 2, 0, 2, 4, 0, 0, 0, 1}, 1);
    Line2 l = implicit(0, 1, -1);
    EXPECT_EQ(call_direct(transform2_apply_line2, {slot(Transform2typ, singular), slot(Line2typ, l)}).error, 159);
    // Inside a Map the line is written unchanged.
    Line2 out = blank<Line2>();
    EXPECT_EQ(call_evaluator(transform2_apply_line2, {slot(Transform2typ, singular), slot(Line2typ, l)}, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &l, sizeof l), 0);
    // A point-direction line maps without an inverse.
    Line2 x_axis = through(real2(0, 0), real2(1, 0));
    EXPECT_EQ(call_direct(transform2_apply_line2, {slot(Transform2typ, singular), slot(Line2typ, x_axis)}).error, 0);
}

TEST(Line2, FailingNormInsideAMapWritesTheLineAsItStands) {
    Line2 zero = implicit(0, 0, 3);
    EXPECT_EQ(call_direct(line2_norm, {slot(Line2typ, zero)}).error, 157);
    Line2 out = blank<Line2>();
    call_evaluator(line2_norm, {slot(Line2typ, zero)}, &out);
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof zero), 0);
    // Other failing handlers leave the buffer alone.
    Line2 m = implicit(0, 1, 0);
    double angle = 42.0;
    call_evaluator(line2_angle, {slot(Line2typ, zero), slot(Line2typ, m)}, &angle);
    EXPECT_EQ(angle, 42.0);
}

namespace {

// A position-dependent operand: the translation by the current 2D position.
void position_leaf(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    Transform2 t = matrix({1, 0, MapDomain.position2.x, 0, 1, MapDomain.position2.y, 0, 0, 1}, 1);
    std::memcpy(result, &t, sizeof t);
}

}  // namespace

TEST(Transform2Maps, ProductEvaluatesPositionOperandAtTheImageOfTheOrigin) {
    test_interpreter();
    enclosing_transform2 = nullptr;
    Transform2 a = matrix({2, 0, 1, 0, 2, 2, 0, 0, 1}, 1);
    Transform2 b = matrix({1, 0, 10, 0, 1, 0, 0, 0, 1}, 1);
    MapNode* inner = binary_map(Transform2typ, compose_transform2, Transform2typ, b,
                                leaf_map(Transform2typ, position_leaf, DEP_POSITION2));
    mark_position_operand(inner);
    MapNode* outer = binary_map(Transform2typ, compose_transform2, Transform2typ, a, inner);
    mark_position_operand(outer);
    ASSERT_EQ(outer->children[1].skip, 1);
    // Inner operand at a·b·origin = a·(10, 0) = (21, 2): inner = b·T(21, 2)
    // moves by (31, 2); outer = a·that moves by (63, 6).
    for (int run = 0; run < 2; run++) {
        MapDomain.position2 = real2(-7, -7);
        Transform2 r = evaluate<Transform2>(outer);
        EXPECT_EQ(r.m[0], 2.0);
        EXPECT_EQ(r.m[2], 63.0);
        EXPECT_EQ(r.m[5], 6.0);
        EXPECT_EQ(r.affine, 1);
        EXPECT_EQ(MapDomain.position2.x, 21.0);  // left as the innermost set it
        EXPECT_EQ(MapDomain.position2.y, 2.0);
        EXPECT_EQ(enclosing_transform2, nullptr);
    }
    release_map_node(outer);
    MapDomain = MapDomainRecord{};
}

TEST(Transform2Types, CtransformPrintsRowsOfCartesianEntries) {
    Ctransform2 c = blank<Ctransform2>();
    for (int i = 0; i < 9; i++) c.m[i] = complex_cartesian(0, 0);
    c.m[0] = complex_cartesian(1, -0.5);
    c.m[1] = complex_polar(2.0, 1.5707963267948966);  // 0 + 2i
    c.m[2] = complex_cartesian(3, 0);
    std::string text = capture_stdout([&] { print_ctransform2(reinterpret_cast<unsigned char*>(&c)); });
    // Two padded entries "re sign |im| i" and a third one unpadded.
    const std::string first_row = " 1.0    - 0.5    i    0.0    + 2.0    i    3.0 + 0.0 i\n";
    EXPECT_EQ(text.substr(0, first_row.size()), first_row);
}
