// Oct, Multvec2 and Multvec3 as language types: operators and built-ins
// called directly and as Map evaluators, conversions and printers.
#include <cmath>

#include "core/tuple_values.h"
#include "numbers_test_support.h"
#include "numeric/complex_kernels.h"
#include "numeric/multivector_kernels.h"
#include "numeric/numeric_values.h"
#include "numeric/oct_kernels.h"

using namespace numbers_test;
using NumbersOct = NumbersTest;
using NumbersMultvec = NumbersTest;

namespace {

// π from acos(−1); log of a negative Oct carries it in e1, and a polar Complex takes it as an
// angle.
const double kPi = std::acos(-1.0);

// Fills e0 to e7 from the list in order and leaves the rest zero, so oct_of({0, 0, 0, 1}) is e3;
// the flag goes into normalised as given.
Oct oct_of(std::initializer_list<double> e, int32_t flag = 0) {
    Oct o{};
    double c[8] = {};
    int i = 0;
    for (double x : e) c[i++] = x;
    o.e0 = c[0];
    o.e1 = c[1];
    o.e2 = c[2];
    o.e3 = c[3];
    o.e4 = c[4];
    o.e5 = c[5];
    o.e6 = c[6];
    o.e7 = c[7];
    o.normalised = flag;
    return o;
}
Arg oct(std::initializer_list<double> e, int32_t flag = 0) { return arg(Octtyp, oct_of(e, flag)); }
// The basis element e_i for i from 0 to 7, built through oct() with flag 0; unit(0) is the real
// unit.
Arg unit(int i) {
    double c[8] = {};
    c[i] = 1;
    return oct({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]});
}

// Leaves out the normalised flag, so EXPECT_EQ on two of these compares the eight components only.
std::vector<double> parts(const Oct& o) { return {o.e0, o.e1, o.e2, o.e3, o.e4, o.e5, o.e6, o.e7}; }

// The type check does not stop the test, so the bytes are still read as an Oct on a mismatch.
Oct oct_result(const Result& r) {
    EXPECT_EQ(r.type, Octtyp);
    return r.as<Oct>();
}

Arg mv2(double a, double b, double c, double d) { return arg(Multvec2typ, Multvec2{{a, b, c, d}}); }
Arg mv3(std::initializer_list<double> s) {
    Multvec3 m{};
    int i = 0;
    for (double x : s) m.slot[i++] = x;
    return arg(Multvec3typ, m);
}
std::vector<double> slots2(const Result& r) {
    EXPECT_EQ(r.type, Multvec2typ);
    Multvec2 m = r.as<Multvec2>();
    return {m.slot, m.slot + 4};
}
std::vector<double> slots3(const Result& r) {
    EXPECT_EQ(r.type, Multvec3typ);
    Multvec3 m = r.as<Multvec3>();
    return {m.slot, m.slot + 8};
}

}  // namespace

TEST_F(NumbersOct, ProductIsNotAssociative) {
    // e1 * e2 = e3; then (e1 e2) e4 gives −e7 while e1 (e2 e4) gives +e7, so regrouping flips the
    // sign.
    Oct e3 = oct_result(call_operator("*", {unit(1), unit(2)}));
    EXPECT_EQ(parts(e3), parts(oct_of({0, 0, 0, 1})));
    Oct left = oct_result(call_operator("*", {arg(Octtyp, e3), unit(4)}));
    Oct e6 = oct_result(call_operator("*", {unit(2), unit(4)}));
    Oct right = oct_result(call_operator("*", {unit(1), arg(Octtyp, e6)}));
    EXPECT_EQ(parts(left), parts(oct_of({0, 0, 0, 0, 0, 0, 0, -1})));
    EXPECT_EQ(parts(right), parts(oct_of({0, 0, 0, 0, 0, 0, 0, 1})));

    // e1 / e2 = e1 · e2⁻¹ = e1 · (-e2) = -e3.
    EXPECT_EQ(parts(oct_result(call_operator("/", {unit(1), unit(2)}))), parts(oct_of({0, 0, 0, -1})));
}

TEST_F(NumbersOct, Functions) {
    // log(−1) has e0 = ln 1 = 0, and the angle π sits in e1.
    Oct l = oct_result(call_function("log", {oct({-1})}));
    EXPECT_NEAR(l.e0, 0, 1e-15);
    EXPECT_NEAR(l.e1, kPi, 1e-15);
    Oct e = oct_result(call_function("exp", {oct({0})}));
    EXPECT_EQ(parts(e), parts(oct_of({1})));
    EXPECT_EQ(e.normalised, 1);
    // The input is flagged, so abs gives 1 though 3 and 4 have magnitude 5; the unflagged call
    // below computes √(3² + 4²) = 5, here from e0 and e7.
    Result a = call_function("abs", {oct({3, 4}, 1)});
    ASSERT_EQ(a.type, Realtyp);
    EXPECT_EQ(a.as<double>(), 1);  // the cache answers
    EXPECT_EQ(call_function("abs", {oct({3, 0, 0, 0, 0, 0, 0, 4})}).as<double>(), 5);
    EXPECT_EQ(call_function("re", {oct({7, 1})}).as<double>(), 7);
    // Dividing by the magnitude 5 gives 3/5 = 0.6 and 4/5 = 0.8, and the result is flagged.
    Oct n = oct_result(call_function("norm", {oct({0, 0, 0, 0, 3, 0, 0, 4})}));
    EXPECT_EQ(parts(n), parts(oct_of({0, 0, 0, 0, 0.6, 0, 0, 0.8})));
    EXPECT_EQ(n.normalised, 1);
    EXPECT_EQ(parts(oct_result(call_function("conj", {oct({1, 2, 3, 4, 5, 6, 7, 8})}))),
              parts(oct_of({1, -2, -3, -4, -5, -6, -7, -8})));
    // Squaring subtracts the squared imaginary parts from e0², 1 − 4 − 9 = −12, and doubles each
    // imaginary part by e0: 2·2 = 4, 2·3 = 6.
    EXPECT_EQ(parts(oct_result(call_function("sqr", {oct({1, 2, 0, 0, 0, 0, 0, 3})}))),
              parts(oct_of({1 - 4 - 9, 4, 0, 0, 0, 0, 0, 6})));
    std::vector<Arg> eight;
    for (int i = 1; i <= 8; ++i) eight.push_back(real(i));
    EXPECT_EQ(parts(oct_result(call_function("oct", eight))), parts(oct_of({1, 2, 3, 4, 5, 6, 7, 8})));
}

TEST_F(NumbersOct, ConversionsDropTheFlag) {
    Quat q{};
    q.w = 1;
    q.normalised = 1;
    // A flagged Quat converts to an unflagged Oct; going back to Quat keeps e0 to e3, so z takes
    // e3 = 4 and e4 = 5 is dropped.
    Oct o = oct_result(convert(Octtyp, arg(Quattyp, q)));
    EXPECT_EQ(o.normalised, 0);
    Result back = convert(Quattyp, oct({1, 2, 3, 4, 5}, 1));
    ASSERT_EQ(back.type, Quattyp);
    EXPECT_EQ(back.as<Quat>().z, 4);
    EXPECT_EQ(back.as<Quat>().normalised, 0);
    // Modulus 2 at angle π lands on e0 ≈ −2; to Complex only e0 and e1 are kept, and to Int −3.9
    // is cut toward zero to −3.
    Oct from_polar = oct_result(convert(Octtyp, arg(Complextyp, complex_polar(2, kPi))));
    EXPECT_NEAR(from_polar.e0, -2, 1e-15);
    Complex c = convert(Complextyp, oct({5, 6, 7})).as<Complex>();
    EXPECT_EQ(c.re, 5);
    EXPECT_EQ(c.im, 6);
    EXPECT_EQ(convert(Inttyp, oct({-3.9})).as<int32_t>(), -3);
    EXPECT_EQ(conversion_class(Octtyp, Quattyp), 0);
    EXPECT_EQ(conversion_class(Quattyp, Octtyp), 1);
}

TEST_F(NumbersOct, Printer) {
    // One component per line in e0 to e7 order, with a leading space where a non-negative value
    // has no minus sign.
    EXPECT_EQ(printed(oct({1, -1, 0, 0, 0.25, 0, 0, 2})),
              " 1.0\n-1.0\n 0.0\n 0.0\n 0.25\n 0.0\n 0.0\n 2.0\n");
}

TEST_F(NumbersMultvec, PlaneProducts) {
    // The two vector slots anticommute: slot 1 times slot 2 gives slot 3, the reverse order its
    // negative.
    EXPECT_EQ(slots2(call_operator("*", {mv2(0, 1, 0, 0), mv2(0, 0, 1, 0)})), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(slots2(call_operator("*", {mv2(0, 0, 1, 0), mv2(0, 1, 0, 0)})), (std::vector<double>{0, 0, 0, -1}));
    // With slot 3 squaring to −1, the scalar part is 1·5 + 2·6 + 3·7 − 4·8 = 6.
    EXPECT_EQ(slots2(call_operator("*", {mv2(1, 2, 3, 4), mv2(5, 6, 7, 8)})), (std::vector<double>{6, 20, 14, 24}));
    // The Complex i converts to a Multvec2 whose square is −1; "~" below negates only slot 3.
    Result i = convert(Multvec2typ, arg(Complextyp, complex_cartesian(0, 1)));
    Arg ia = arg(Multvec2typ, i.as<Multvec2>());
    EXPECT_EQ(slots2(call_operator("*", {ia, ia})), (std::vector<double>{-1, 0, 0, 0}));
    EXPECT_EQ(slots2(call_operator("~", {mv2(1, 2, 3, 4)})), (std::vector<double>{1, 2, 3, -4}));
    EXPECT_EQ(slots2(call_operator("-", {mv2(1, 2, 3, 4), mv2(1, 1, 1, 1)})), (std::vector<double>{0, 1, 2, 3}));
    Real2 v{};
    v.x = 2;
    v.y = 3;
    // A Real and a Real2 fill slots 0 to 2 and leave slot 3 zero; with no arguments every slot is
    // zero.
    EXPECT_EQ(slots2(call_function("multvec2", {real(1), arg(Real2typ, v)})), (std::vector<double>{1, 2, 3, 0}));
    EXPECT_EQ(slots2(call_function("multvec2", {})), (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(NumbersMultvec, SpaceProducts) {
    // Slot 5 times slot 6 gives −slot 4, and slot 7 squares to −1; "~" negates slots 4 to 7.
    EXPECT_EQ(slots3(call_operator("*", {mv3({0, 0, 0, 0, 0, 1}), mv3({0, 0, 0, 0, 0, 0, 1})})),
              (std::vector<double>{0, 0, 0, 0, -1, 0, 0, 0}));
    EXPECT_EQ(slots3(call_operator("*", {mv3({0, 0, 0, 0, 0, 0, 0, 1}), mv3({0, 0, 0, 0, 0, 0, 0, 1})})),
              (std::vector<double>{-1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slots3(call_operator("*", {mv3({1, 2, 3, 4, 5, 6, 7, 8}), mv3({8, 7, 6, 5, 4, 3, 2, 1})})),
              (std::vector<double>{0, -16, -2, 18, 88, 82, 136, 202}));
    EXPECT_EQ(slots3(call_operator("~", {mv3({1, 2, 3, 4, 5, 6, 7, 8})})),
              (std::vector<double>{1, 2, 3, 4, -5, -6, -7, -8}));

    Quat q{};
    q.w = 1;
    q.x = 2;
    q.y = 3;
    q.z = 4;
    // A Quat's w goes to slot 0 and its x, y, z to slots 5, 6, 4; a Real3 fills slots 1 to 3.
    EXPECT_EQ(slots3(convert(Multvec3typ, arg(Quattyp, q))), (std::vector<double>{1, 0, 0, 0, 4, 2, 3, 0}));
    Real3 v{};
    v.x = 1;
    v.y = 2;
    v.z = 3;
    EXPECT_EQ(slots3(convert(Multvec3typ, arg(Real3typ, v))), (std::vector<double>{0, 1, 2, 3, 0, 0, 0, 0}));
    // Real, Real3, Real3, Real fill slots 0, 1 to 3, 4 to 6 and 7.
    EXPECT_EQ(slots3(call_function("multvec3", {real(1), arg(Real3typ, v), arg(Real3typ, v), real(9)})),
              (std::vector<double>{1, 1, 2, 3, 1, 2, 3, 9}));
    EXPECT_EQ(conversion_class(Realtyp, Multvec3typ), -1);  // nothing converts out
}

TEST_F(NumbersMultvec, Printers) {
    // A Multvec2 prints slot 0, slots 1 and 2 on one line, then slot 3; a Multvec3's bivector line
    // shows slots 5, 6, 4, so 1, 2, 3 stored in slots 4 to 6 print as 2, 3, 1.
    EXPECT_EQ(printed(mv2(1, 2, -3, 4)), " 1.0\n 2.0      -3.0\n 4.0\n");
    // The bivector line reads e23, e31, e12.
    EXPECT_EQ(printed(mv3({1, 0, 0, 0, 1, 2, 3, 0})),
              " 1.0\n 0.0       0.0       0.0\n 2.0       3.0       1.0\n 0.0\n");
}
