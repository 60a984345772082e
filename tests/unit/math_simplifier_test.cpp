// Simplifiers and derivative rules of Real Map expressions, over a stand-in
// time coordinate (a leaf node whose derivative by time is 1) and constant
// Maps made the way the built-in `Map` makes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "core/base_types.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "numeric/math_functions.h"
#include "numeric/number_operators.h"
#include "numeric/real_derivatives.h"
#include "numeric/real_simplifiers.h"
#include "test_support.h"

namespace {

// Reads the shared MapDomain.time, so every evaluation of a Map built on x depends on what eval_at
// last stored there.
void time_evaluator(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    write_real(result, MapDomain.time);
}
// The leaf's derivative is always a plain Real, 1 for the time bit and 0 for any other. Rules
// built on x can therefore fold their products with it down to constants.
void time_rule(MapNode*, int bit, int, int, ArgSlot* slots, Interpreter*) {
    slots[0].type = static_cast<int16_t>(Realtyp);
    write_real(slots[0].value, bit == DEP_TIME ? 1.0 : 0.0);
}
// Copies the single argument of a constant Map: 4 bytes for an Int constant, 8 for any other type.
void copy_evaluator(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    std::memcpy(result, args[0].value, node->result_type == Inttyp ? 4 : 8);
}

// One operand slot with a buffer of its own.
struct Operand {
    // Aligned to 8 so a Real or a Map reference can be written and read in place.
    alignas(8) unsigned char bytes[8] = {};
    ArgSlot slot{};
    // The slot points into this object's own buffer. Copying is deleted because a copy's slot
    // would still point at the original's bytes.
    Operand() { slot = {static_cast<int16_t>(Realtyp), bytes}; }
    Operand(const Operand&) = delete;
    void real(double v) {
        slot.type = static_cast<int16_t>(Realtyp);
        write_real(bytes, v);
    }
    void integer(int32_t v) {
        slot.type = static_cast<int16_t>(Inttyp);
        write_int(bytes, v);
    }
    void map(MapNode* n) {  // takes over one reference
        slot.type = static_cast<int16_t>(Maptyp);
        store_map_value(bytes, n);
    }
    bool is_map() const { return slot.type == Maptyp; }
    // node() and value() read the bytes without checking slot.type, so callers must know which
    // kind was stored.
    MapNode* node() const { return map_node_of(bytes); }
    double value() const { return read_real(bytes); }
};

// Each test starts with x, a Real time leaf holding one reference. Tests take more references
// through X() and must give every one back, because TearDown requires x to be at refcount 1 again.
class RealMaps : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        ip->driver.error = 0;
        x = make_map(Realtyp, 0, nullptr, 0, time_evaluator, ip, time_rule, "m1", 0);
        ASSERT_NE(x, nullptr);
        x->dependency_flags = DEP_TIME;
        for (int i = 0; i < 8; ++i) slot_storage[i].slot.value = slot_storage[i].bytes;
        // Derivative rules write into slots, a plain ArgSlot array whose value pointers lead into
        // slot_storage's buffers. Results therefore land in storage that outlives the call.
        for (int i = 0; i < 8; ++i) slots[i] = slot_storage[i].slot;
    }
    void TearDown() override {
        // A count above 1 means a reference was kept and never released. Below 1 means a release
        // was made without a matching retain.
        EXPECT_EQ(x->refcount, 1) << "references to x leaked or lost";
        release_map_node(x);
        ip->driver.error = 0;
    }

    // A new reference to x.
    MapNode* X() {
        retain_map_node(x);
        return x;
    }
    MapNode* constant(double v) {
        alignas(8) unsigned char b[8];
        write_real(b, v);
        ArgSlot a = {static_cast<int16_t>(Realtyp), b};
        // A constant Map has no derivative rule. OnlyConstantMapsFold shows that a node evaluating
        // to the same value but built differently is not folded, so the shape given here matters
        // to the simplifiers.
        return make_map(Realtyp, 1, &a, 0, copy_evaluator, ip, nullptr, "Map", 0);
    }
    MapNode* int_constant(int32_t v) {
        // Zeroed so the upper four bytes of the 8-byte place are defined for an Int.
        alignas(8) unsigned char b[8] = {};
        write_int(b, v);
        ArgSlot a = {static_cast<int16_t>(Inttyp), b};
        return make_map(Inttyp, 1, &a, 0, copy_evaluator, ip, nullptr, "Map", 0);
    }
    // A two-operand node made without simplification.
    MapNode* node2(RealNode kind, Operand& a, Operand& b) {
        // Calls make_real_node directly, bypassing the simplifiers, so shapes such as 3 * x or x ^
        // 1 stay as nodes for the rule tests to differentiate.
        ArgSlot s[2] = {a.slot, b.slot};
        Operand out;
        make_real_node(kind, s, &out.slot, ip);
        // The node's one reference travels from out's bytes to the caller, who must release it.
        return out.node();
    }
    MapNode* function(BuiltinFn f, DerivativeFn rule, const char* name, MapNode* u) {
        Operand out;
        make_function_node(f, rule, name, u, &out.slot, ip);
        release_map_node(u);  // make_function_node took its own reference
        return out.node();
    }
    // The derivative by time of a node (which keeps its reference).
    void derive(MapNode* n) { n->derivative_rule(n, DEP_TIME, 0, 0, slots, ip); }
    // Checks the type first because a rule may have produced a Map, whose bytes are not a Real.
    bool result_is_real(double v) { return slots[0].type == Realtyp && read_real(slots[0].value) == v; }
    // A Map result holds a reference of its own that the test must release.
    MapNode* result_map() { return slots[0].type == Maptyp ? map_node_of(slots[0].value) : nullptr; }
    static double eval_at(MapNode* n, double t) {
        MapDomain.time = t;
        alignas(8) unsigned char out[8];
        // Static, so it takes test_interpreter() directly. This relies on that being the same
        // interpreter as ip.
        eval_map(n, out, test_interpreter());
        return read_real(out);
    }
    // Only meaningful where argument place i holds a plain operand rather than a child.
    static double plain(const MapNode* n, int i) { return read_real(n->args[i].value); }

    Interpreter* ip = nullptr;
    MapNode* x = nullptr;
    Operand slot_storage[8];
    ArgSlot slots[8];
};

// ---- simplifiers ----------------------------------------------------------------

enum Kind { REAL, INT, CONST, INT_CONST, X_MAP };
// For X_MAP the value is unused. For INT and INT_CONST it is truncated to int32.
struct ArgShape {
    Kind kind;
    double v;
};
// FOLDED: a plain Real. IS_X: x itself with one more reference. NEW_NODE: a fresh operator node.
enum Expect { FOLDED, IS_X, NEW_NODE };

// Zero absorbs only under multiplication: m * 0 folds to 0, but 0 / m and m / 0 stay divide nodes.
// 0 - m becomes a one-argument unary minus and 1 / m a reciprocal. For power, m ^ 0, 1 ^ m and 0 ^
// 0 give 1, while 0 ^ m gives 0.
TEST_F(RealMaps, SimplifierTable) {
    struct {
        const char* what;
        SimplifierFn f;
        ArgShape a, b;
        Expect expect;
        double value;            // FOLDED: the Real
        BuiltinFn evaluator;     // NEW_NODE: its evaluator
        int argc;
    } cases[] = {
        {"m + 0", simplify_add, {X_MAP, 0}, {REAL, 0}, IS_X, 0, nullptr, 0},
        {"0 + m", simplify_add, {INT, 0}, {X_MAP, 0}, IS_X, 0, nullptr, 0},
        {"Map(2.0) + Map(3.0)", simplify_add, {CONST, 2}, {CONST, 3}, FOLDED, 5, nullptr, 0},
        {"Map(2) + 1.5", simplify_add, {INT_CONST, 2}, {REAL, 1.5}, FOLDED, 3.5, nullptr, 0},
        {"m + Map(0)", simplify_add, {X_MAP, 0}, {CONST, 0}, IS_X, 0, nullptr, 0},
        {"m + 1", simplify_add, {X_MAP, 0}, {REAL, 1}, NEW_NODE, 0, real_plus, 2},
        {"0 - m", simplify_subtract, {REAL, 0}, {X_MAP, 0}, NEW_NODE, 0, real_unary_minus, 1},
        {"m - 0", simplify_subtract, {X_MAP, 0}, {REAL, 0}, IS_X, 0, nullptr, 0},
        {"5 - Map(3.0)", simplify_subtract, {REAL, 5}, {CONST, 3}, FOLDED, 2, nullptr, 0},
        {"m - 1", simplify_subtract, {X_MAP, 0}, {REAL, 1}, NEW_NODE, 0, real_minus, 2},
        {"m * 1", simplify_multiply, {X_MAP, 0}, {REAL, 1}, IS_X, 0, nullptr, 0},
        {"1 * m", simplify_multiply, {REAL, 1}, {X_MAP, 0}, IS_X, 0, nullptr, 0},
        {"m * 0", simplify_multiply, {X_MAP, 0}, {REAL, 0}, FOLDED, 0, nullptr, 0},
        {"Map(0.0) * m", simplify_multiply, {CONST, 0}, {X_MAP, 0}, FOLDED, 0, nullptr, 0},
        {"Map(2.0) * Map(3.0)", simplify_multiply, {CONST, 2}, {CONST, 3}, FOLDED, 6, nullptr, 0},
        {"2 * m", simplify_multiply, {REAL, 2}, {X_MAP, 0}, NEW_NODE, 0, real_times, 2},
        {"1 / m", simplify_divide, {REAL, 1}, {X_MAP, 0}, NEW_NODE, 0, real_reciprocal, 1},
        {"0 / m", simplify_divide, {REAL, 0}, {X_MAP, 0}, NEW_NODE, 0, real_divide, 2},
        {"m / 0", simplify_divide, {X_MAP, 0}, {REAL, 0}, NEW_NODE, 0, real_divide, 2},
        {"m / 1", simplify_divide, {X_MAP, 0}, {REAL, 1}, IS_X, 0, nullptr, 0},
        {"6 / Map(4.0)", simplify_divide, {REAL, 6}, {CONST, 4}, FOLDED, 1.5, nullptr, 0},
        {"m ^ 1", simplify_power, {X_MAP, 0}, {REAL, 1}, IS_X, 0, nullptr, 0},
        {"m ^ 0", simplify_power, {X_MAP, 0}, {REAL, 0}, FOLDED, 1, nullptr, 0},
        {"1 ^ m", simplify_power, {REAL, 1}, {X_MAP, 0}, FOLDED, 1, nullptr, 0},
        {"0 ^ m", simplify_power, {REAL, 0}, {X_MAP, 0}, FOLDED, 0, nullptr, 0},
        {"0 ^ 0", simplify_power, {REAL, 0}, {REAL, 0}, FOLDED, 1, nullptr, 0},
        {"2 ^ Map(10.0)", simplify_power, {REAL, 2}, {CONST, 10}, FOLDED, 1024, nullptr, 0},
        {"m ^ 2", simplify_power, {X_MAP, 0}, {REAL, 2}, NEW_NODE, 0, real_power, 2},
    };
    for (auto& c : cases) {
        Operand op[2];
        MapNode* constants[2] = {};
        const ArgShape shapes[2] = {c.a, c.b};
        for (int i = 0; i < 2; ++i) {
            switch (shapes[i].kind) {
                case REAL: op[i].real(shapes[i].v); break;
                case INT: op[i].integer(static_cast<int32_t>(shapes[i].v)); break;
                case CONST: constants[i] = constant(shapes[i].v); break;
                case INT_CONST: constants[i] = int_constant(static_cast<int32_t>(shapes[i].v)); break;
                case X_MAP: op[i].map(X()); break;
            }
            if (constants[i]) {
                retain_map_node(constants[i]);  // kept to watch the simplifier's release
                op[i].map(constants[i]);
            }
        }
        ArgSlot pair[2] = {op[0].slot, op[1].slot};
        // The simplifier writes its result over pair[0]. Its value pointer still leads into
        // op[0]'s buffer, so the result lands there.
        c.f(pair, ip);
        EXPECT_EQ(ip->driver.error, 0) << c.what;
        if (c.expect == FOLDED) {
            EXPECT_EQ(pair[0].type, Realtyp) << c.what;
            EXPECT_EQ(read_real(pair[0].value), c.value) << c.what;
        } else if (c.expect == IS_X) {
            EXPECT_EQ(pair[0].type, Maptyp) << c.what;
            EXPECT_EQ(map_node_of(pair[0].value), x) << c.what;
            // Drops the extra reference the result carries so that TearDown's count check holds.
            release_map_node(x);
        } else {
            ASSERT_EQ(pair[0].type, Maptyp) << c.what;
            MapNode* n = map_node_of(pair[0].value);
            EXPECT_EQ(n->evaluator, c.evaluator) << c.what;
            EXPECT_EQ(n->argc, c.argc) << c.what;
            EXPECT_EQ(n->result_type, Realtyp) << c.what;
            // Operator nodes carry operator_form 1. The sqr node checked in QuotientRuleShapes
            // carries 0.
            EXPECT_EQ(n->operator_form, 1) << c.what;
            release_map_node(n);
        }
        for (MapNode* k : constants) {
            if (!k) continue;
            EXPECT_EQ(k->refcount, 1) << c.what << ": a folded constant Map is released";
            release_map_node(k);
        }
    }
}

// A constant Map is recognised by kind, not by value: a node that always
// gives the same value but is not a constant Map does not fold.
TEST_F(RealMaps, OnlyConstantMapsFold) {
    Operand a, b;
    alignas(8) unsigned char two[8];
    write_real(two, 2.0);
    ArgSlot s = {static_cast<int16_t>(Realtyp), two};
    // This node evaluates to 2 every time, but it is not a constant Map. simplify_multiply
    // therefore builds a real_times node, which still evaluates to 2 · 3 = 6.
    a.map(make_map(Realtyp, 1, &s, 0, copy_evaluator, ip, nullptr, "id", 0));
    b.real(3.0);
    ArgSlot pair[2] = {a.slot, b.slot};
    simplify_multiply(pair, ip);
    ASSERT_EQ(pair[0].type, Maptyp);
    MapNode* n = map_node_of(pair[0].value);
    EXPECT_EQ(n->evaluator, real_times);
    EXPECT_EQ(eval_at(n, 0.0), 6.0);
    release_map_node(n);
}

// Real nodes read 8-byte Reals from their argument places: an Int operand
// enters as a Real, a Map of Int through a conversion node.
TEST_F(RealMaps, IntOperandsEnterRealNodesAsReals) {
    Operand a, b;
    a.integer(2);
    b.map(X());
    ArgSlot pair[2] = {a.slot, b.slot};
    simplify_add(pair, ip);
    MapNode* n = map_node_of(pair[0].value);
    // The Int 2 is stored as a Real argument place. At t = 0.5 the sum is 2 + 0.5 = 2.5.
    EXPECT_EQ(n->args[0].type, Realtyp);
    EXPECT_EQ(eval_at(n, 0.5), 2.5);
    release_map_node(n);

    Operand c, d;
    c.map(int_constant(3));
    d.map(X());
    ArgSlot pair2[2] = {c.slot, d.slot};
    simplify_multiply(pair2, ip);
    n = map_node_of(pair2[0].value);
    ASSERT_NE(n->children[0].child, nullptr);
    // A Map of Int becomes a child wrapped in a conversion node, so 3 · 0.5 = 1.5.
    EXPECT_EQ(n->children[0].child->evaluator, convert_int_to_real);
    EXPECT_EQ(eval_at(n, 0.5), 1.5);
    release_map_node(n);
}

TEST_F(RealMaps, LazyHookMarksOnlyTheSecondOperand) {
    Operand a, b;
    a.map(X());
    b.map(X());
    MapNode* n = node2(RealNode::sum, a, b);
    // Only children[1] gets skip set. The first operand is still evaluated every time.
    mark_second_operand_lazy(n);
    EXPECT_EQ(n->children[0].skip, 0);
    EXPECT_EQ(n->children[1].skip, 1);
    release_map_node(n);
}

TEST_F(RealMaps, SimplifierTableHoldsTheFiveRealOperators) {
    // The table is keyed by evaluator. real_fuzzy_plus has no entry, so the table gives it no
    // simplifier.
    fill_simplifier_table();
    EXPECT_EQ(simplifier_table[real_plus], simplify_add);
    EXPECT_EQ(simplifier_table[real_minus], simplify_subtract);
    EXPECT_EQ(simplifier_table[real_times], simplify_multiply);
    EXPECT_EQ(simplifier_table[real_divide], simplify_divide);
    EXPECT_EQ(simplifier_table[real_power], simplify_power);
    EXPECT_EQ(simplifier_table.count(real_fuzzy_plus), 0u);
}

// ---- derivative rules: shapes --------------------------------------------------------

TEST_F(RealMaps, ProductRuleShapes) {
    Operand a, b;
    a.real(3);
    b.map(X());
    MapNode* n = node2(RealNode::product, a, b);  // 3 * x
    derive(n);
    // 3 times x's plain derivative 1 folds to a plain 3; no node is built.
    EXPECT_TRUE(result_is_real(3.0));
    release_map_node(n);

    // 1 * sin(x): the derivative is the cos node that sin's rule made.
    Operand c, d;
    c.real(1);
    d.map(function(math_sin, sine_rule, "sin", X()));
    n = node2(RealNode::product, c, d);
    derive(n);
    MapNode* r = result_map();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->display_name, "cos");
    EXPECT_EQ(r->children[0].child, x);
    // The cos node reuses x as its child rather than a copy. Its one reference is held by
    // slots[0].
    EXPECT_EQ(r->refcount, 1);
    release_map_node(r);
    release_map_node(n);
}

TEST_F(RealMaps, QuotientRuleShapes) {
    Operand a, b;
    a.real(6);
    b.map(X());
    // d(6/x) = -6/x²: a divide node with plain -6 as numerator and a sqr function node over x as
    // denominator.
    MapNode* n = node2(RealNode::quotient, a, b);  // 6 / x
    derive(n);
    MapNode* r = result_map();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->evaluator, real_divide);
    EXPECT_EQ(r->children[0].child, nullptr);
    EXPECT_EQ(plain(r, 0), -6.0);
    MapNode* d = r->children[1].child;
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->display_name, "sqr");
    EXPECT_EQ(d->operator_form, 0);
    EXPECT_EQ(d->children[0].child, x);
    release_map_node(r);
    release_map_node(n);

    Operand c, e;
    c.map(X());
    e.real(4);
    // (x'·4 − x·0)/4² keeps its plain parts as 4 and 16, so the node evaluates to 0.25 at every
    // time.
    n = node2(RealNode::quotient, c, e);  // x / 4
    derive(n);
    r = result_map();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->evaluator, real_divide);
    EXPECT_EQ(plain(r, 0), 4.0);
    EXPECT_EQ(plain(r, 1), 16.0);
    EXPECT_EQ(eval_at(r, 0.0), 0.25);
    release_map_node(r);
    release_map_node(n);
}

TEST_F(RealMaps, PowerRuleShapes) {
    Operand a, b;
    a.map(X());
    b.real(3);
    // d(x³) = 3·x²: a times node with plain 3 and a power child over x with exponent 2.
    MapNode* n = node2(RealNode::power, a, b);  // x ^ 3
    derive(n);
    MapNode* r = result_map();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->evaluator, real_times);
    EXPECT_EQ(plain(r, 0), 3.0);
    MapNode* p = r->children[1].child;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->evaluator, real_power);
    EXPECT_EQ(p->children[0].child, x);
    EXPECT_EQ(plain(p, 1), 2.0);
    release_map_node(r);
    release_map_node(n);

    Operand c, d;
    c.map(X());
    d.real(1);
    n = node2(RealNode::power, c, d);  // x ^ 1
    derive(n);
    // 1·x⁰ folds all the way to a plain 1.
    EXPECT_TRUE(result_is_real(1.0));
    release_map_node(n);

    Operand e, f;
    e.map(X());
    f.map(X());
    n = node2(RealNode::power, e, f);  // x ^ x: only the base is differentiated
    derive(n);
    EXPECT_TRUE(result_is_real(0.0));
    release_map_node(n);
}

// For each function the rule's top node is checked, and where given, the name of its last child:
// cos' = -(sin), tan' is a sum with a sqr child, log' is a reciprocal, sqr' is a product.
TEST_F(RealMaps, FunctionRuleShapes) {
    struct {
        BuiltinFn f;
        DerivativeFn rule;
        const char* name;
        BuiltinFn top;        // evaluator of the result's top node
        const char* inner;    // name of its interesting child, or null
    } cases[] = {
        {math_sin, sine_rule, "sin", math_cos, nullptr},
        {math_cos, cosine_rule, "cos", real_unary_minus, "sin"},
        {math_tan, tangent_rule, "tan", real_plus, "sqr"},
        {math_log, logarithm_rule, "log", real_reciprocal, nullptr},
        {math_sqr, square_rule, "sqr", real_times, nullptr},
    };
    for (auto& c : cases) {
        MapNode* n = function(c.f, c.rule, c.name, X());
        derive(n);
        MapNode* r = result_map();
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->evaluator, c.top) << c.name;
        if (c.inner) {
            // The interesting child sits in the last argument place, whichever operand count the
            // top node has.
            MapNode* inner = r->children[r->argc - 1].child;
            ASSERT_NE(inner, nullptr) << c.name;
            EXPECT_STREQ(inner->display_name, c.inner) << c.name;
        }
        release_map_node(r);
        release_map_node(n);
    }
    // exp: with du = 1 the derivative is the node itself.
    MapNode* e = function(math_exp, exponential_rule, "exp", X());
    // d exp(u) = exp(u)·u'. With u' = 1 the product folds to the node itself, which gains a second
    // reference, so both are released.
    derive(e);
    EXPECT_EQ(result_map(), e);
    EXPECT_EQ(e->refcount, 2);
    release_map_node(e);
    release_map_node(e);
    // A function node over a plain value, or over a Map without a rule.
    MapNode* k = constant(2.0);
    // The constant Map under sin has no rule, so the derivative is a plain 0.
    MapNode* s = function(math_sin, sine_rule, "sin", k);
    derive(s);
    EXPECT_TRUE(result_is_real(0.0));
    release_map_node(s);
}

TEST_F(RealMaps, SumAndNegationRules) {
    Operand a, b;
    a.map(X());
    b.map(X());
    MapNode* n = node2(RealNode::difference, a, b);  // x - x
    derive(n);
    // 1 − 1 folds to a plain 0.
    EXPECT_TRUE(result_is_real(0.0));
    release_map_node(n);

    Operand c, d;
    c.real(2);
    d.map(function(math_sin, sine_rule, "sin", X()));
    n = node2(RealNode::difference, c, d);  // 2 - sin x: -(cos x)
    derive(n);
    MapNode* r = result_map();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->evaluator, real_unary_minus);
    EXPECT_STREQ(r->children[0].child->display_name, "cos");
    release_map_node(r);
    release_map_node(n);

    Operand e;
    e.map(X());
    ArgSlot one[1] = {e.slot};
    Operand out;
    make_real_node(RealNode::negation, one, &out.slot, ip);
    derive(out.node());  // -x
    // The negation of x's plain derivative 1 folds to -1.
    EXPECT_TRUE(result_is_real(-1.0));
    release_map_node(out.node());
}

// ---- derivative rules: values ----------------------------------------------------------

// Each rule chained through the others: the derivative Map evaluated at
// several times against the derivative worked out by hand.
TEST_F(RealMaps, DerivativesEvaluateToTheCalculusValues) {
    auto real = [](double v, Operand& o) { o.real(v); };
    // Builders of f(x), each returning a Map with one reference.
    struct Case {
        const char* what;
        std::function<MapNode*()> build;
        double (*df)(double);
    };
    // Each builder takes over the references it is given and returns a node holding one. The
    // derivative Map is released as well as f.
    auto bin = [this](RealNode k, MapNode* a, MapNode* b) {
        Operand p, q;
        p.map(a);
        q.map(b);
        return node2(k, p, q);
    };
    auto binr = [this, real](RealNode k, MapNode* a, double b) {
        Operand p, q;
        p.map(a);
        real(b, q);
        return node2(k, p, q);
    };
    auto rbin = [this, real](RealNode k, double a, MapNode* b) {
        Operand p, q;
        real(a, p);
        q.map(b);
        return node2(k, p, q);
    };
    auto un = [this](RealNode k, MapNode* a) {
        Operand p, out;
        p.map(a);
        make_real_node(k, &p.slot, &out.slot, ip);
        return out.node();
    };
    Case cases[] = {
        {"sin(x) * x^3", [&] { return bin(RealNode::product, function(math_sin, sine_rule, "sin", X()), binr(RealNode::power, X(), 3)); },
         [](double t) { return std::cos(t) * t * t * t + std::sin(t) * 3 * t * t; }},
        {"(x + 2) / (x * x)", [&] { return bin(RealNode::quotient, binr(RealNode::sum, X(), 2), bin(RealNode::product, X(), X())); },
         [](double t) { return (t * t - (t + 2) * 2 * t) / (t * t * t * t); }},
        {"1 / cos(x)", [&] { return un(RealNode::reciprocal, function(math_cos, cosine_rule, "cos", X())); },
         [](double t) { return std::sin(t) / (std::cos(t) * std::cos(t)); }},
        {"-(log(x*x))", [&] { return un(RealNode::negation, function(math_log, logarithm_rule, "log", bin(RealNode::product, X(), X()))); },
         [](double t) { return -2 / t; }},
        {"exp(sqr(x)) - tan(3 - x)",
         [&] { return bin(RealNode::difference, function(math_exp, exponential_rule, "exp", function(math_sqr, square_rule, "sqr", X())),
                          function(math_tan, tangent_rule, "tan", rbin(RealNode::difference, 3, X()))); },
         [](double t) { double c = std::cos(3 - t); return 2 * t * std::exp(t * t) + 1 / (c * c); }},
        {"sqr(x / 2)", [&] { return function(math_sqr, square_rule, "sqr", binr(RealNode::quotient, X(), 2)); },
         [](double t) { return t / 2; }},
        {"sqr(sin x)", [&] { return function(math_sqr, square_rule, "sqr", function(math_sin, sine_rule, "sin", X())); },
         [](double t) { return 2 * std::sin(t) * std::cos(t); }},
        {"(2 * x) ^ 2.5", [&] { return binr(RealNode::power, rbin(RealNode::product, 2, X()), 2.5); },
         [](double t) { return 2.5 * std::pow(2 * t, 1.5) * 2; }},
        {"1 / (x + 1)", [&] { return un(RealNode::reciprocal, binr(RealNode::sum, X(), 1)); },
         [](double t) { return -1 / ((t + 1) * (t + 1)); }},
        {"sin(x) * cos(x) / 3", [&] { return binr(RealNode::quotient, bin(RealNode::product, function(math_sin, sine_rule, "sin", X()), function(math_cos, cosine_rule, "cos", X())), 3); },
         [](double t) { return std::cos(2 * t) / 3; }},
    };
    for (auto& c : cases) {
        MapNode* f = c.build();
        ASSERT_NE(f, nullptr) << c.what;
        derive(f);
        ASSERT_EQ(slots[0].type, Maptyp) << c.what;
        MapNode* d = result_map();
        for (double t : {0.3, 0.7, 1.9}) {
            double want = c.df(t);
            // The tolerance is relative, scaled by 1 + |want|, so it stays meaningful for both
            // small and large derivatives.
            EXPECT_NEAR(eval_at(d, t), want, 1e-12 * (1 + std::fabs(want))) << c.what << " at " << t;
        }
        release_map_node(d);
        release_map_node(f);
        EXPECT_EQ(ip->driver.error, 0) << c.what;
    }
}

// A chain of second operands deeper than the interpreter's argument slots is
// refused (error 228) without writing past the last slot.
TEST_F(RealMaps, SecondOperandChainBeyondTheSlots) {
    FunctionCaller& fc = ip->caller;
    // At least two slots are needed so that the retry one slot earlier has room.
    ASSERT_GE(fc.slot_count, 2);
    Operand a, b;
    a.map(X());
    b.map(X());
    MapNode* n = node2(RealNode::sum, a, b);
    ArgSlot* last = fc.args + fc.slot_count - 1;
    // The sum rule needs the slot after its own for the second operand's derivative. Starting at
    // the last slot there is none, so it sets error 228 and leaves a plain 0 in its own slot.
    n->derivative_rule(n, DEP_TIME, 0, 0, last, ip);
    EXPECT_EQ(ip->driver.error, 228);
    EXPECT_EQ(last->type, Realtyp);
    EXPECT_EQ(read_real(last->value), 0.0);
    ip->driver.error = 0;
    // One slot earlier there is room.
    n->derivative_rule(n, DEP_TIME, 0, 0, last - 1, ip);
    EXPECT_EQ(ip->driver.error, 0);
    // With room for the second operand, x + x differentiates to 1 + 1 = 2.
    EXPECT_EQ(read_real((last - 1)->value), 2.0);
    release_map_node(n);
}

}  // namespace
