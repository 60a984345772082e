// The expression text of Map graphs and the printers of the Map types.
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <string>
#include <vector>

#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "test_support.h"

namespace {

// Evaluator for nodes that are only printed here; no test evaluates them, so it writes nothing.
void no_eval(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter*) {}

// An argument for the node builder: a child node or a plain value.
struct Arg {
    // Type index copied into the ArgSlot; bytes holds the value in that type's layout: 8 bytes for
    // Map and Real, 4 for Int, 1 for Bool.
    int type;
    std::vector<unsigned char> bytes;
    // Wraps a child node as an 8-byte Map value, so the parent prints the child's text in that
    // argument's place.
    static Arg map(MapNode* n) {
        Arg a{Maptyp, std::vector<unsigned char>(8)};
        store_map_value(a.bytes.data(), n);
        return a;
    }
    static Arg real(double x) {
        Arg a{Realtyp, std::vector<unsigned char>(8)};
        std::memcpy(a.bytes.data(), &x, 8);
        return a;
    }
    static Arg integer(int32_t i) {
        Arg a{Inttyp, std::vector<unsigned char>(4)};
        std::memcpy(a.bytes.data(), &i, 4);
        return a;
    }
    static Arg boolean(bool b) { return Arg{Booltyp, {static_cast<unsigned char>(b)}}; }
    // The third member is left 0 and the last is value-initialised; the printer shows only x and
    // y, as in real2( 1, 2.500000 ).
    static Arg real2(double x, double y) {
        Real2 v{x, y, 0, {}};
        Arg a{Real2typ, std::vector<unsigned char>(sizeof v)};
        std::memcpy(a.bytes.data(), &v, sizeof v);
        return a;
    }
};

// coordinate_letters is a global; it is saved at construction and restored in TearDown so a test
// that switches it does not affect later tests.
struct MapTextTest : testing::Test {
    Interpreter* ip = test_interpreter();
    unsigned char saved_letters = coordinate_letters;
    // Nodes whose text was taken, each released once in TearDown; children passed through Arg::map
    // are not listed here.
    std::vector<MapNode*> roots;

    void TearDown() override {
        coordinate_letters = saved_letters;
        for (MapNode* n : roots) release_map_node(n);
    }
    // Each slot points into an element of args, which lives until make_map returns. Every node
    // gets Realtyp as its result type; the tests pass op 1 for operator forms such as + and ?:,
    // and 0 for call forms.
    MapNode* make(const char* name, unsigned char op, std::vector<Arg> args) {
        std::vector<ArgSlot> slots;
        for (Arg& a : args) slots.push_back({static_cast<int16_t>(a.type), a.bytes.data()});
        return make_map(Realtyp, static_cast<int>(slots.size()), slots.data(), 0, no_eval, ip, nullptr,
                        name, op);
    }
    // Leaf with no arguments, printed as its name followed by ().
    MapNode* m(const char* name) { return make(name, 0, {}); }
    // map_text inserts at offset 0 of an empty string, so the result is the node's text alone.
    std::string text(MapNode* n) {
        roots.push_back(n);
        std::string out;
        map_text(out, 0, n);
        return out;
    }
};

TEST_F(MapTextTest, CoordinateLettersOnAndOff) {
    // The cases array is rebuilt in each pass, because text() hands every node to roots for
    // release.
    for (bool letters : {false, true}) {
        coordinate_letters = letters;
        struct Case {
            MapNode* node;
            const char* off;
            const char* on;
        } cases[] = {
            {make("+", 1, {Arg::map(m("m1")), Arg::real(1)}), "( m1() + 1 )", "( t + 1 )"},
            {make("-", 1, {Arg::map(m("m1"))}), "-m1()", "-t"},
            {make("'", 1, {Arg::map(m("m3")), Arg::integer(2)}), "( m3() ' 2 )", "z"},
            {make("'", 1, {Arg::map(m("m3")), Arg::integer(0)}), "( m3() ' 0 )", "x"},
            {make("'", 1, {Arg::map(m("m2")), Arg::integer(1)}), "( m2() ' 1 )", "v"},
            {make("'", 1, {Arg::map(m("m2")), Arg::integer(2)}), "( m2() ' 2 )", "( m2() ' 2 )"},
            {make("'", 1, {Arg::map(m("m1")), Arg::integer(0)}), "( m1() ' 0 )", "( t ' 0 )"},
            {m("lt"), "lt()", "lt()"},
        };
        // With letters on, m1() prints as t, (m3 ' 0) and (m3 ' 2) as x and z, and (m2 ' 1) as v;
        // (m2 ' 2) has no letter and keeps its operator form, and (m1 ' 0) keeps the ' with t
        // inside.
        for (const Case& c : cases) EXPECT_EQ(text(c.node), letters ? c.on : c.off);
    }
}

TEST_F(MapTextTest, NodeForms) {
    coordinate_letters = 0;
    // ?: with three arguments prints as condition ? a : b, while op 0 gives the call form name(
    // args ).
    EXPECT_EQ(text(make("?:", 1, {Arg::map(m("m1")), Arg::integer(1), Arg::integer(2)})), "( m1() ? 1 : 2 )");
    EXPECT_EQ(text(make("sin", 0, {Arg::map(m("m1"))})), "sin( m1() )");
    EXPECT_EQ(text(make("f", 0, {Arg::map(m("m1")), Arg::integer(3), Arg::boolean(true)})), "f( m1(), 3, T  )");
    EXPECT_EQ(text(make("g", 0, {Arg::boolean(false), Arg::real2(1, 2.5)})), "g( F, real2( 1, 2.500000 ) )");
    // A node named Map prints only its plain value: 0.25 with six decimals, and 3 as an integer.
    EXPECT_EQ(text(make("Map", 0, {Arg::real(0.25)})), "0.250000");
    EXPECT_EQ(text(make("Map", 0, {Arg::integer(3)})), "3");
    // Unnamed nodes are invisible, with their whole graph.
    EXPECT_EQ(text(make("", 0, {Arg::map(m("m1"))})), "");
    // The unnamed child prints nothing, which leaves an empty left operand before the +.
    EXPECT_EQ(text(make("+", 1, {Arg::map(make("", 0, {Arg::map(m("m1"))})), Arg::real(1)})), "(  + 1 )");
    // The text is inserted where the caller asks.
    MapNode* n = m("m1");
    roots.push_back(n);
    std::string out = "ab";
    // Offset 1 places the text between a and b.
    map_text(out, 1, n);
    EXPECT_EQ(out, "am1()b");
}

TEST_F(MapTextTest, NumberText) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {2.5, "2.500000"},      {-0.5, "-0.500000"},     {3.000001, "3"}, {7.000001, "7"},
        {2.9999999, "3.000000"}, {-2.0, "-2"},           {0.0, "0"},      {-2.000001, "-2.000001"},
        {1e20, "100000000000000000000"},
        // Not numbers print as the Real printer writes them, whatever the sign bit.
        {std::nan(""), "nan"},   {-std::nan(""), "nan"},  {HUGE_VAL, "inf"}, {-HUGE_VAL, "-inf"},
    };
    // In these cases a value a little above a whole number prints as that whole number (3.000001
    // gives 3), while one a little below keeps six decimals (2.9999999 gives 3.000000, -2.000001
    // gives -2.000001); 1e20 prints all its digits.
    for (const Case& c : cases) EXPECT_EQ(number_text(c.x), c.text) << c.x;
}

TEST_F(MapTextTest, Printers) {
    unsigned char mv[8] = {};
    // Eight zero bytes are enough here: the output is the type name alone.
    EXPECT_EQ(capture_stdout([&] { print_map(mv); }), "map\n");

    Diffop d{};
    d.count = 1;
    // Terms print from the last to the first; this single term gives d/dt.
    d.terms[0] = {1, 0};
    EXPECT_EQ(capture_stdout([&] { print_diffop(reinterpret_cast<unsigned char*>(&d)); }), "diffop d/dt\n");
    d.count = 3;
    d.terms[1] = {4, 2};
    d.terms[2] = {7, 0};  // sum 7: nothing
    // With three terms the output is terms[1] then terms[0]; terms[2] adds nothing.
    EXPECT_EQ(capture_stdout([&] { print_diffop(reinterpret_cast<unsigned char*>(&d)); }), "diffop d/dz d/dt\n");

    Diffop3 d3{};
    // Each of the three operators gets one term. Later lines are indented by eight spaces, the
    // width of "diffop3 ".
    for (int k = 0; k < 3; ++k) {
        d3.d[k].count = 1;
        d3.d[k].terms[0] = {4, k};
    }
    EXPECT_EQ(capture_stdout([&] { print_diffop3(reinterpret_cast<unsigned char*>(&d3)); }),
              "diffop3 d/dx\n        d/dy\n        d/dz\n");
    Diffop2 d2{};
    d2.d[0].count = 1;
    d2.d[0].terms[0] = {2, 0};
    // The second operator's two terms also print in reverse order, as d/du d/dv.
    d2.d[1].count = 2;
    d2.d[1].terms[0] = {2, 1};
    d2.d[1].terms[1] = {2, 0};
    EXPECT_EQ(capture_stdout([&] { print_diffop2(reinterpret_cast<unsigned char*>(&d2)); }),
              "diffop2 d/du\n        d/du d/dv\n");
}

}  // namespace
