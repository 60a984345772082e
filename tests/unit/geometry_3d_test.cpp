// The 3D geometry handlers: conversions, errors inside and outside Maps, the
// properties of inverses, plane images, powers, exponential, logarithm and
// interpolation, and the Transform product evaluated as a Map over the 3D
// position.
#include <gtest/gtest.h>

#include <cmath>

#include "core/tuple_values.h"
#include "geometry/matrix3d.h"
#include "geometry/transform3d_builtins.h"
#include "geometry/transform3d_operators.h"
#include "geometry/transform3d_types.h"
#include "numeric/complex_kernels.h"
#include "numeric/math_functions.h"
#include "geometry_test_support.h"

using namespace geometry_test;

namespace {

// Pi to double precision, used for the quarter turns and for the angles of polar complex entries
// below.
const double kPi = 3.141592653589793;

// Built over a zeroed value, so any bytes outside x, y and z are zero and byte comparisons of
// results stay repeatable.
Real3 real3(double x, double y, double z) {
    Real3 v = blank<Real3>();
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

// The direction is stored as given, not normalised, so a zero direction gives the degenerate lines
// the failure cases need.
Reall3 line(Real3 p, Real3 d) {
    Reall3 l = blank<Reall3>();
    l.base[0] = p.x;
    l.base[1] = p.y;
    l.base[2] = p.z;
    l.dir[0] = d.x;
    l.dir[1] = d.y;
    l.dir[2] = d.z;
    return l;
}

// Entries go in row by row, entry (r, c) at m[4r + c], so a translation sits at m[3], m[7] and
// m[11]. Entries not given stay zero; affine 0 marks a general projective matrix even when the
// entries look affine.
Transform matrix(std::initializer_list<double> rows, int affine) {
    Transform t = blank<Transform>();
    int i = 0;
    for (double e : rows) t.m[i++] = e;
    t.affine = affine;
    return t;
}

// A scale along the three axes with a bottom-right entry of 1, always marked affine.
Transform diag(double a, double b, double c) {
    return matrix({a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, 1}, 1);
}

Transform translation(double x, double y, double z) {
    return matrix({1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1}, 1);
}

// Rotation by a radians about the axis line, through the built-in.
Transform rotation(double a, Reall3 axis) {
    // Goes through the built-in so that rotations here match those the interpreter makes. A
    // failure is reported by the EXPECT and gives back a zeroed Transform.
    Pushed r = call_direct(transform_rotate, {slot(Realtyp, a), slot(Reall3typ, axis)});
    EXPECT_EQ(r.error, 0);
    return r.as<Transform>();
}

// The axis passes through the origin, so the rotation has no translation part.
Transform rz(double a) { return rotation(a, line(real3(0, 0, 0), real3(0, 0, 1))); }

Transform product(Transform a, Transform b) {
    // The product a·b, which applies b to a point first: product(translation, diag) scales and
    // then moves.
    Pushed r = call_direct(compose_transform, {slot(Transformtyp, a), slot(Transformtyp, b)});
    EXPECT_EQ(r.error, 0);
    return r.as<Transform>();
}

// Returns the whole outcome, because a power can come back as a Transform, a Dtransform or a
// Ctransform, and the tests check the type.
Pushed power(Transform t, double x) { return call_direct(transform_power, {slot(Transformtyp, t), slot(Realtyp, x)}); }

// No error check: a failed call leaves as() with no bytes, which it flags itself.
Real3 apply(Transform t, Real3 p) {
    return call_direct(transform_apply_point, {slot(Transformtyp, t), slot(Real3typ, p)}).as<Real3>();
}

// Compares all 16 entries but not the affine word; a tolerance of 0 demands exact equality.
void expect_matrix_near(const Transform& got, const Transform& want, double tol, const char* what) {
    for (int i = 0; i < 16; i++) EXPECT_NEAR(got.m[i], want.m[i], tol) << what << ", entry " << i;
}

class Geometry3d : public testing::Test {
protected:
    // Radians, complex powers allowed and no enclosing transform, so every test starts from the
    // same handler settings.
    void SetUp() override {
        test_interpreter();
        degree_mode = 0;
        complex_power_flag = 1;
        enclosing_transform = nullptr;
    }
    void TearDown() override {
        // Restores the flags a test may change and clears MapDomain, so a position or time set by
        // a Map test does not carry into the next one.
        complex_power_flag = 1;
        degree_mode = 0;
        MapDomain = MapDomainRecord{};
    }
};

}  // namespace

// ---- conversions ------------------------------------------------------------------------------

TEST_F(Geometry3d, ConversionsBetweenTheTransformTypes) {
    // A rigid motion sent to a Dtransform and back must come out byte-identical, affine word
    // included.
    Transform p = product(translation(1, 2, 3), rz(0.3));
    Dtransform d = call_direct(transform_to_dtransform, {slot(Transformtyp, p)}).as<Dtransform>();
    Transform back = call_direct(dtransform_to_transform, {slot(Dtransformtyp, d)}).as<Transform>();
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);

    // A Dtransform (P, Q) stands for P·Q: scale, then move.
    Transform s = diag(2, 2, 2), m = translation(1, 0, 0);
    // The pair (move, scale) gives move·scale: the point is scaled first, so the translation stays
    // 1 rather than becoming 2, while m[0] holds the scale 2.
    Dtransform pair =
        call_direct(dtransform_from_pair, {slot(Transformtyp, m), slot(Transformtyp, s)}).as<Dtransform>();
    Transform pq = call_direct(dtransform_to_transform, {slot(Dtransformtyp, pair)}).as<Transform>();
    EXPECT_EQ(pq.m[3], 1.0);
    EXPECT_EQ(pq.m[0], 2.0);

    // The half turn about x is the quaternion (0, 1, 0, 0), flag 0.
    Transform half_turn = diag(1, -1, -1);
    Quat q = call_direct(transform_to_quat, {slot(Transformtyp, half_turn)}).as<Quat>();
    EXPECT_EQ(q.w, 0.0);
    EXPECT_EQ(q.x, 1.0);
    EXPECT_EQ(q.y, 0.0);
    EXPECT_EQ(q.z, 0.0);
    EXPECT_EQ(q.normalised, 0);

    // A Real3 read as a rigid motion translates by twice the vector.
    Real3 v = real3(1, 2, 3);
    // With tolerance 0 the doubling must be exact: (1, 2, 3) gives a translation by (2, 4, 6).
    DualQuat dq = call_direct(real3_to_dualquat, {slot(Real3typ, v)}).as<DualQuat>();
    Transform t = call_direct(dualquat_to_transform, {slot(DualQuattyp, dq)}).as<Transform>();
    EXPECT_EQ(t.affine, 1);
    expect_matrix_near(t, translation(2, 4, 6), 0, "Real3 as DualQuat");

    // Only real parts and the affine word survive Ctransform -> Transform.
    Ctransform c = blank<Ctransform>();
    // Entry i is i − i·i, so the real part of m[15] is 15. m[5] is polar with modulus 2 and angle
    // π/3, whose real part 2·cos(π/3) is 1 only up to rounding, hence EXPECT_NEAR.
    for (int i = 0; i < 16; i++) c.m[i] = complex_cartesian(i, -i);
    c.m[5] = complex_polar(2.0, kPi / 3);
    c.affine = 0;
    Transform r = call_direct(ctransform_to_transform, {slot(Ctransformtyp, c)}).as<Transform>();
    EXPECT_EQ(r.affine, 0);
    EXPECT_EQ(r.m[15], 15.0);
    EXPECT_NEAR(r.m[5], 1.0, 1e-15);
}

TEST_F(Geometry3d, CtransformPrintsPolarEntriesCartesian) {
    Ctransform c = blank<Ctransform>();
    for (int i = 0; i < 16; i++) c.m[i] = complex_cartesian(0, 0);
    c.m[0] = complex_cartesian(1, -0.5);
    c.m[1] = complex_polar(2.0, kPi / 2);  // 0 + 2i
    // The polar entry's real part 2·cos(π/2) is not exactly zero, yet the text must show it as
    // 0.0. Only the start of the output is compared.
    std::string text = capture_stdout([&] { print_ctransform(reinterpret_cast<unsigned char*>(&c)); });
    // Real part padded to 8, sign, |imaginary| padded to 8, "i ".
    const std::string want = " 1.0    - 0.5    i  0.0    + 2.0    i ";
    EXPECT_EQ(text.substr(0, want.size()), want);
}

// ---- failures --------------------------------------------------------------------------------

TEST_F(Geometry3d, FailuresRaiseOnDirectCallsAndWriteNothingInMaps) {
    // Each value is degenerate in exactly one way: a zero direction, a zero plane normal, parallel
    // lines, parallel planes (z0 is z = 0 and z1 is z − 1 = 0).
    Reall3 zero_line = line(real3(1, 2, 3), real3(0, 0, 0));
    Reall3 x_axis = line(real3(0, 0, 0), real3(1, 0, 0));
    Reall3 y_line = line(real3(0, 5, 0), real3(2, 0, 0));  // parallel to x
    Plane3 zero_plane = blank<Plane3>();
    zero_plane.d = 1;
    Plane3 z0 = blank<Plane3>();
    z0.c = 1;
    Plane3 z1 = z0;
    z1.d = -1;
    Real3 origin = real3(0, 0, 0), on_axis = real3(4, 0, 0), zero = real3(0, 0, 0);
    // The projective matrix has identity entries but affine 0, so the power and linpol failures
    // below come from the flag alone, not from the entries.
    Transform singular = diag(1, 0, 1), projective = matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0);
    double half = 0.5, r0 = 0, r1 = 1, r2 = 2, r3 = 3;
    int32_t column = 4;
    struct Case {
        const char* what;
        BuiltinFn fn;
        std::vector<ArgSlot> args;
        int error;
    };
    // Cases that fail the same way share a code. Degenerate lines and directions give 157, the
    // rotation about a zero axis included. Plane construction gives 158, singular matrices 159,
    // parallel intersections 160 and common perpendiculars 161.
    const Case cases[] = {
        {"angle with a zero line", line_line_angle, {slot(Reall3typ, zero_line), slot(Reall3typ, x_axis)}, 157},
        {"distance to a zero plane", point_plane_distance, {slot(Real3typ, origin), slot(Plane3typ, zero_plane)}, 157},
        {"line through equal points", line_through_points, {slot(Real3typ, origin), slot(Real3typ, origin)}, 157},
        {"plane through a point on the line", plane_through_point_and_line,
         {slot(Real3typ, on_axis), slot(Reall3typ, x_axis)}, 158},
        {"plane of a zero normal", plane_from_coefficients,
         {slot(Realtyp, r0), slot(Realtyp, r0), slot(Realtyp, r0), slot(Realtyp, r1)}, 158},
        {"inverse of a singular matrix", transform_invert, {slot(Transformtyp, singular)}, 159},
        {"division by a singular matrix", transform_divide,
         {slot(Transformtyp, projective), slot(Transformtyp, singular)}, 159},
        {"plane image under a singular matrix", transform_apply_plane,
         {slot(Transformtyp, singular), slot(Plane3typ, z0)}, 159},
        {"linpol from a singular matrix", transform_linpol,
         {slot(Transformtyp, singular), slot(Transformtyp, singular), slot(Realtyp, half)}, 159},
        {"line parallel to the plane", line_plane_intersection, {slot(Reall3typ, x_axis), slot(Plane3typ, z0)}, 160},
        {"parallel planes", plane_plane_intersection, {slot(Plane3typ, z0), slot(Plane3typ, z1)}, 160},
        {"perpendicular of parallel lines", common_perpendicular,
         {slot(Reall3typ, x_axis), slot(Reall3typ, y_line)}, 161},
        {"perpendicular of a zero line", common_perpendicular,
         {slot(Reall3typ, zero_line), slot(Reall3typ, y_line)}, 161},
        {"power of a projective matrix", transform_power, {slot(Transformtyp, projective), slot(Realtyp, half)}, 165},
        {"linpol of projective matrices", transform_linpol,
         {slot(Transformtyp, projective), slot(Transformtyp, projective), slot(Realtyp, r2)}, 165},
        {"column 4", transform_column, {slot(Transformtyp, projective), slot(Inttyp, column)}, 203},
        {"norm of the zero vector", real3_norm, {slot(Real3typ, zero)}, 291},
        {"rotation about a zero axis", transform_rotate, {slot(Realtyp, r3), slot(Reall3typ, zero_line)}, 157},
    };
    for (const Case& c : cases) {
        // Called directly, a failing handler must raise its code and push nothing.
        Pushed r = call_direct(c.fn, c.args);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_TRUE(r.bytes.empty()) << c.what;
        // The buffer is filled with 0x5A. After the call as an evaluator, any changed byte means a
        // full or partial result was written.
        unsigned char buffer[sizeof(Dtransform)];
        std::memset(buffer, 0x5A, sizeof buffer);
        // As an evaluator the same failure leaves no error behind: call_evaluator must see 0.
        EXPECT_EQ(call_evaluator(c.fn, c.args, buffer), 0) << c.what;
        for (unsigned char b : buffer) ASSERT_EQ(b, 0x5A) << c.what << ": nothing written";
    }
    // A negative column index fails with the same code as index 4.
    int32_t minus_one = -1;
    EXPECT_EQ(call_direct(transform_column, {slot(Transformtyp, projective), slot(Inttyp, minus_one)}).error, 203);
}

// ---- properties ----------------------------------------------------------------------------------

TEST_F(Geometry3d, InverseUndoesTheTransform) {
    // A rigid motion, a scale followed by a translation, and a projective matrix (affine 0), so
    // the inverse is checked on both kinds of matrix.
    const Transform cases[] = {
        product(translation(1, -2, 3), rotation(0.7, line(real3(1, 1, 0), real3(1, 2, 3)))),
        product(diag(2, 0.5, 3), translation(4, 5, 6)),
        matrix({1, 0.5, 0, 2, 0, 1, 0.3, 0, 0, 0, 2, 1, 0.1, 0, 0.2, 1}, 0),
    };
    for (Transform t : cases) {
        Pushed inv = call_direct(transform_invert, {slot(Transformtyp, t)});
        ASSERT_EQ(inv.error, 0);
        Transform i = inv.as<Transform>();
        // The inverse keeps the affine word of the matrix it came from.
        EXPECT_EQ(i.affine, t.affine);
        for (Real3 p : {real3(0, 0, 0), real3(1, 2, 3), real3(-4, 0.5, 9)}) {
            Real3 back = apply(i, apply(t, p));
            EXPECT_NEAR(back.x, p.x, 1e-12);
            EXPECT_NEAR(back.y, p.y, 1e-12);
            EXPECT_NEAR(back.z, p.z, 1e-12);
        }
        // T divided by itself must be the identity, with T's own affine word.
        Pushed q = call_direct(transform_divide, {slot(Transformtyp, t), slot(Transformtyp, t)});
        Transform id = diag(1, 1, 1);
        id.affine = t.affine;
        expect_matrix_near(q.as<Transform>(), id, 1e-12, "T / T");
    }
}

TEST_F(Geometry3d, MappedPointStaysOnTheMappedPlane) {
    Plane3 plane = blank<Plane3>();
    plane.a = 1;
    plane.b = 2;
    plane.c = -2;
    // With d = 3 the plane is x + 2y − 2z + 3 = 0. Every listed point satisfies it, e.g. (5, −1,
    // 3): 5 − 2 − 6 + 3 = 0.
    plane.d = 3;  // not normalised
    const Transform maps[] = {
        product(translation(1, -2, 3), rotation(0.7, line(real3(1, 1, 0), real3(1, 2, 3)))),
        product(diag(2, 0.5, 3), translation(4, 5, 6)),
        matrix({1, 0.5, 0, 2, 0, 1, 0.3, 0, 0, 0, 2, 1, 0.1, 0, 0.2, 1}, 0),
    };
    // Points of the plane x + 2y - 2z + 3 = 0.
    const Real3 points[] = {real3(-3, 0, 0), real3(1, 0, 2), real3(0, 1, 2.5), real3(5, -1, 3)};
    for (Transform t : maps) {
        Pushed image = call_direct(transform_apply_plane, {slot(Transformtyp, t), slot(Plane3typ, plane)});
        ASSERT_EQ(image.error, 0);
        Plane3 ip = image.as<Plane3>();
        // The image plane comes back normalised, flag set and unit normal, although the input
        // plane is not.
        EXPECT_EQ(ip.normalised, 1);
        EXPECT_NEAR(ip.a * ip.a + ip.b * ip.b + ip.c * ip.c, 1.0, 1e-14);
        for (Real3 p : points) {
            Real3 q = apply(t, p);
            // Each mapped point must lie on the image plane to within 1e-12.
            double d = call_direct(point_plane_distance, {slot(Real3typ, q), slot(Plane3typ, ip)}).as<double>();
            EXPECT_NEAR(d, 0.0, 1e-12);
        }
    }
}

TEST_F(Geometry3d, RealPowers) {
    // Rz(90°)^0.5 is Rz(45°).
    Pushed half = power(rz(kPi / 2), 0.5);
    // A rotation has no negative real eigenvalue, so its root stays a real Transform.
    ASSERT_EQ(half.type, Transformtyp);
    expect_matrix_near(half.as<Transform>(), rz(kPi / 4), 1e-12, "Rz(90)^0.5");
    // translate(1, 2, 3)^0.25 moves the origin to (0.25, 0.5, 0.75).
    Real3 o = apply(power(translation(1, 2, 3), 0.25).as<Transform>(), real3(0, 0, 0));
    EXPECT_NEAR(o.x, 0.25, 1e-14);
    EXPECT_NEAR(o.y, 0.5, 1e-14);
    EXPECT_NEAR(o.z, 0.75, 1e-14);
    // diag(4, 9, 16)^0.5 = diag(2, 3, 4).
    expect_matrix_near(power(diag(4, 9, 16), 0.5).as<Transform>(), diag(2, 3, 4), 1e-14, "diag^0.5");
    // A rigid motion to the power 1/3, cubed, is the motion again.
    Transform m = product(translation(3, -1, 2), rotation(1.1, line(real3(0, 1, 0), real3(1, 1, 1))));
    // Composed three times with product, the cube root must give back the motion itself.
    Transform third = power(m, 1.0 / 3.0).as<Transform>();
    expect_matrix_near(product(third, product(third, third)), m, 1e-12, "cube of the cube root");
}

TEST_F(Geometry3d, NegativeEigenvaluesGiveDtransformInRealModeAndCtransformInComplexMode) {
    Transform t = diag(-1, -4, 1);
    // complex_power_flag is 1 from SetUp, so negative eigenvalues give a complex result: the roots
    // of −1 and −4 appear as imaginary diagonal entries.
    Pushed complex_result = power(t, 0.5);
    ASSERT_EQ(complex_result.type, Ctransformtyp);
    Ctransform c = complex_result.as<Ctransform>();
    EXPECT_EQ(c.affine, 1);
    EXPECT_NEAR(c.m[0].im, 1.0, 1e-12);  // sqrt(-1) = i
    EXPECT_NEAR(c.m[5].im, 2.0, 1e-12);  // sqrt(-4) = 2i
    EXPECT_NEAR(c.m[10].re, 1.0, 1e-12);

    // Real mode: the same power must now come back as a Dtransform pair of real factors.
    complex_power_flag = 0;
    Pushed pair = power(t, 0.5);
    ASSERT_EQ(pair.type, Dtransformtyp);
    Dtransform d = pair.as<Dtransform>();
    EXPECT_EQ(d.affine, 1);
    // The moduli to the power, diag(1, 2, 1), times a quarter turn in the
    // plane of the two negative axes. Its sense follows the eigenvalue order:
    // Cardano's roots come as (-4, 1, -1), so -4 (the y axis) takes the first
    // of the two positions and the turn runs from y to x.
    Transform first = blank<Transform>(), second = blank<Transform>();
    // The pair holds bare arrays of 16 entries, so the affine word of each factor is set by hand
    // before comparing.
    std::memcpy(first.m, d.first, sizeof first.m);
    std::memcpy(second.m, d.second, sizeof second.m);
    first.affine = second.affine = 1;
    expect_matrix_near(first, diag(1, 2, 1), 1e-12, "first factor");
    expect_matrix_near(second, matrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1), 1e-12,
                       "second factor");
    // The product of the two factors as product() forms it. The evaluator call below must write
    // exactly this, with tolerance 0.
    Transform root = product(first, second);
    // Inside a Map the product is written as a Transform.
    Transform out = blank<Transform>();
    double x = 0.5;
    call_evaluator(transform_power, {slot(Transformtyp, t), slot(Realtyp, x)}, &out);
    expect_matrix_near(out, root, 0, "Map result");

    // A single negative eigenvalue has no real root: complex in either mode.
    EXPECT_EQ(power(diag(-4, 1, 1), 0.5).type, Ctransformtyp);
}

TEST_F(Geometry3d, ExpOfLogGivesTheTransformBack) {
    // A rotation about z, one about an axis off the origin, a scale, a translation and a
    // similarity, each of which must survive log then exp.
    const Transform cases[] = {
        rz(0.8),
        rotation(2.0, line(real3(1, 2, 3), real3(1, -1, 2))),  // with a translation
        diag(2, 3, 0.5),
        translation(1, -2, 5),
        product(translation(4, 0, -1), product(diag(2, 2, 2), rz(1.3))),
    };
    for (Transform t : cases) {
        Pushed l = call_direct(transform_log, {slot(Transformtyp, t)});
        ASSERT_EQ(l.type, Transformtyp);
        Transform g = l.as<Transform>();
        Pushed e = call_direct(transform_exp, {slot(Transformtyp, g)});
        ASSERT_EQ(e.type, Transformtyp);
        expect_matrix_near(e.as<Transform>(), t, 1e-12, "exp(log(T))");
        // exp(log(T)) keeps the affine word as well as the entries.
        EXPECT_EQ(e.as<Transform>().affine, t.affine);
    }
    // The logarithm of a translation is the translation as a generator.
    Transform want = translation(1, -2, 5);
    Transform g = call_direct(transform_log, {slot(Transformtyp, want)}).as<Transform>();
    // The logarithm of translation(1, −2, 5) has zeros on the diagonal and keeps 1, −2, 5 in the
    // last column: a generator with no linear part.
    for (int i : {0, 5, 10, 15}) want.m[i] = 0.0;
    expect_matrix_near(g, want, 1e-14, "log of a translation");
}

TEST_F(Geometry3d, LinpolHalfwaySquaredIsTheFullStep) {
    Transform a = product(translation(1, 2, 3), rz(0.4));
    Transform rx = rotation(1.2, line(real3(0, 0, 0), real3(1, 0, 0)));
    Transform b = product(translation(-2, 0, 5), product(rx, diag(2, 2, 2)));
    // Fails the test if linpol raises, and returns the interpolated transform for a given t.
    auto linpol = [&](double t) {
        Pushed r = call_direct(transform_linpol, {slot(Transformtyp, a), slot(Transformtyp, b), slot(Realtyp, t)});
        EXPECT_EQ(r.error, 0);
        return r.as<Transform>();
    };
    expect_matrix_near(linpol(0), a, 1e-12, "t = 0");
    expect_matrix_near(linpol(1), b, 1e-12, "t = 1");
    // The step A -> halfway, taken twice, lands on B: (H·A⁻¹)² = B·A⁻¹.
    Transform h = linpol(0.5);
    // h / a is h·a⁻¹, by the rule in the comment above.
    Transform step = call_direct(transform_divide, {slot(Transformtyp, h), slot(Transformtyp, a)}).as<Transform>();
    Transform full = call_direct(transform_divide, {slot(Transformtyp, b), slot(Transformtyp, a)}).as<Transform>();
    expect_matrix_near(product(step, step), full, 1e-12, "halfway squared");
}

// ---- Maps -----------------------------------------------------------------------------------------

namespace {

// A position-dependent operand: the translation by the current 3D position.
void position3_leaf(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    // Ignores its arguments and reads only MapDomain.position3, so its value depends on where the
    // enclosing product sets the position.
    Transform t = translation(MapDomain.position3.x, MapDomain.position3.y, MapDomain.position3.z);
    std::memcpy(result, &t, sizeof t);
}

// A time-dependent rotation about z by the current time.
void turning_leaf(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    // Rotates by MapDomain.time radians. It calls the built-in through call_direct, so it assumes
    // degree_mode is off.
    Transform t = rz(MapDomain.time);
    std::memcpy(result, &t, sizeof t);
}

}  // namespace

TEST_F(Geometry3d, ProductEvaluatesPositionOperandAtItsWorldOrigin) {
    Transform a = product(translation(1, 2, 3), diag(2, 2, 2));
    Transform b = translation(10, 0, 0);
    MapNode* inner = binary_map(Transformtyp, compose_transform, Transformtyp, b,
                                leaf_map(Transformtyp, position3_leaf, DEP_POSITION3));
    // Marking must set skip on the outer node's Map child, and this is asserted before any
    // evaluation.
    mark_position3_operand(inner);
    MapNode* outer = binary_map(Transformtyp, compose_transform, Transformtyp, a, inner);
    mark_position3_operand(outer);
    ASSERT_EQ(outer->children[1].skip, 1);
    // The inner operand runs at a·b·origin = (21, 2, 3): inner = b·T(21, 2, 3)
    // moves by (31, 2, 3); outer = a·that moves by (63, 6, 9).
    for (int run = 0; run < 2; run++) {
        // The position starts at (−7, −7, −7) on each run. The result must not depend on it, and
        // the second run shows that a repeat evaluation agrees with the first.
        MapDomain.position3 = real3(-7, -7, -7);
        Transform r = evaluate<Transform>(outer);
        // a·translation(31, 2, 3) is translation(1 + 2·31, 2 + 2·2, 3 + 2·3)·diag(2, 2, 2), which
        // is translation(63, 6, 9)·diag(2, 2, 2).
        Transform want = product(translation(63, 6, 9), diag(2, 2, 2));
        expect_matrix_near(r, want, 0, "nested product");
        // Only x is checked, 21 from a·b·origin, and enclosing_transform must be back to null
        // after each run.
        EXPECT_EQ(MapDomain.position3.x, 21.0);
        EXPECT_EQ(enclosing_transform, nullptr);
    }
    release_map_node(outer);
}

TEST_F(Geometry3d, MapDividedByAFixedTransformGivesTheSameValueTwice) {
    Transform fixed = product(translation(1, 2, 3), rz(0.5));
    Transform fixed_copy = fixed;
    // child_first puts the Map first, so the node computes child / fixed, not fixed / child.
    MapNode* node = binary_map(Transformtyp, transform_divide, Transformtyp, fixed,
                               leaf_map(Transformtyp, turning_leaf, DEP_TIME), true);
    MapDomain.time = 0.25;
    Transform first = evaluate<Transform>(node);
    Transform second = evaluate<Transform>(node);
    // Both evaluations must give identical bytes, so the first evaluation changes nothing the
    // second reads.
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
    // The fixed operand inside the node is as it was given.
    EXPECT_EQ(std::memcmp(node->args[1].value, &fixed_copy, sizeof fixed_copy), 0);
    // And the value is Rz(0.25) / fixed.
    Transform turned = rz(0.25);
    // The value that direct division gives for the same operands, compared exactly.
    Transform want =
        call_direct(transform_divide, {slot(Transformtyp, turned), slot(Transformtyp, fixed_copy)}).as<Transform>();
    expect_matrix_near(second, want, 0, "Rz(t) / fixed");
    release_map_node(node);
}

TEST_F(Geometry3d, DegreeModeConvertsDirectCallsOnly) {
    degree_mode = 1;
    // The axis runs along z through (1, 0, 0), with a direction of length 2. The point (2, 0, 0),
    // one unit from it, turns a quarter to (1, 1, 0).
    Reall3 axis = line(real3(1, 0, 0), real3(0, 0, 2));
    double ninety = 90.0;
    Transform r = call_direct(transform_rotate, {slot(Realtyp, ninety), slot(Reall3typ, axis)}).as<Transform>();
    Real3 p = apply(r, real3(2, 0, 0));
    EXPECT_NEAR(p.x, 1.0, 1e-15);
    EXPECT_NEAR(p.y, 1.0, 1e-15);
    // As a Map evaluator 90 is read in radians.
    Transform m = blank<Transform>();
    // The same 90 read as radians. It is compared exactly with a direct rotation by 90 radians
    // made with degree_mode off.
    call_evaluator(transform_rotate, {slot(Realtyp, ninety), slot(Reall3typ, axis)}, &m);
    degree_mode = 0;
    expect_matrix_near(m, rotation(90.0, axis), 0, "radians inside Maps");
    // Angles come back in degrees on direct calls.
    degree_mode = 1;
    Plane3 z0 = blank<Plane3>();
    z0.c = 1;
    Reall3 up = line(real3(0, 0, 0), real3(0, 0, 1));
    // The angle between the plane z = 0 and a vertical line comes back as −90 in degree mode, and
    // as −π/2 exactly from the evaluator.
    EXPECT_EQ(call_direct(plane_line_angle, {slot(Plane3typ, z0), slot(Reall3typ, up)}).as<double>(), -90.0);
    double radians = 0;
    call_evaluator(plane_line_angle, {slot(Plane3typ, z0), slot(Reall3typ, up)}, &radians);
    EXPECT_EQ(radians, -kPi / 2);
    degree_mode = 0;
}

TEST_F(Geometry3d, ComplexConstructorsReadColumnsAndCompleteTheAffineRow) {
    std::vector<Complex> values(16);
    std::vector<ArgSlot> args;
    // Value k is (k + 1) − (k + 1)i, so each entry shows which argument it came from.
    for (int i = 0; i < 16; i++) values[i] = complex_cartesian(i + 1, -(i + 1));
    for (int i = 0; i < 12; i++) args.push_back(slot(Complextyp, values[i]));
    Ctransform c = call_direct(ctransform_from_12, args).as<Ctransform>();
    // Twelve arguments fill the top three rows. The bottom row is completed as 0, 0, 0, 1 and the
    // result is marked affine.
    EXPECT_EQ(c.affine, 1);
    // Argument 3c + r is entry (r, c): entry (1, 2) is argument 7, the 8th.
    EXPECT_EQ(c.m[4 * 1 + 2].re, 8.0);
    EXPECT_EQ(c.m[4 * 1 + 2].im, -8.0);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(c.m[12 + k].re, k == 3 ? 1.0 : 0.0);
        EXPECT_EQ(c.m[12 + k].im, 0.0);
    }
    // Adds the last four values to the same twelve; with sixteen the bottom row is read too,
    // argument 4c + r to entry (r, c), and the result is not marked affine.
    for (int i = 12; i < 16; i++) args.push_back(slot(Complextyp, values[i]));
    Ctransform full = call_direct(ctransform_from_16, args).as<Ctransform>();
    EXPECT_EQ(full.affine, 0);
    EXPECT_EQ(full.m[4 * 3 + 1].re, 8.0);  // argument 4c + r = 7 is entry (3, 1)
}
