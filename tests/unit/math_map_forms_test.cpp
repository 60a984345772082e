// The Real math functions and operators lifted over Map arguments by the
// built-in caller: radians and NaN inside Maps, constant folding through the
// simplifier table, the fold partners of the operator registrations, and the
// lazy second operand of the Bool `|`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/type_indices.h"
#include "numeric/math_functions.h"
#include "numeric/number_operators.h"
#include "numeric/real_derivatives.h"
#include "numeric/real_simplifiers.h"
#include "test_support.h"

namespace {

int time_leaf_runs = 0;
void time_evaluator(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    ++time_leaf_runs;
    write_real(result, MapDomain.time);
}
void time_rule(MapNode*, int bit, int, int, ArgSlot* slots, Interpreter*) {
    slots[0].type = static_cast<int16_t>(Realtyp);
    write_real(slots[0].value, bit == DEP_TIME ? 1.0 : 0.0);
}
void copy_evaluator(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    std::memcpy(result, args[0].value, node->result_type == Booltyp ? 1 : 8);
}

class LiftedMath : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        ip->driver.error = 0;
        reset_test_stacks(ip);
        fill_simplifier_table();
        degree_mode = 0;
        time_leaf_runs = 0;
    }
    void TearDown() override {
        degree_mode = 0;
        ip->driver.error = 0;
        reset_test_stacks(ip);
    }

    MapNode* time_map() {
        MapNode* n = make_map(Realtyp, 0, nullptr, 0, time_evaluator, ip, time_rule, "m1", 0);
        n->dependency_flags = DEP_TIME;
        return n;
    }
    MapNode* constant(int type, const void* value) {
        alignas(8) unsigned char b[8] = {};
        std::memcpy(b, value, type == Booltyp ? 1 : 8);
        ArgSlot a = {static_cast<int16_t>(type), b};
        return make_map(type, 1, &a, 0, copy_evaluator, ip, nullptr, "Map", 0);
    }
    MapNode* constant(double v) { return constant(Realtyp, &v); }

    static Overload* function(BuiltinFn f, DerivativeFn rule, const char* name, int argc = 1) {
        Overload* o = argc == 1 ? new_overload(Realtyp, 1, 1, {Realtyp}, f, rule, TAG_DISPLAY_NAME, name)
                                : new_overload(Realtyp, 2, 2, {Realtyp, Realtyp}, f, rule, TAG_DISPLAY_NAME, name);
        return o;
    }
    // A binary Real operator record with the fold options of its registration.
    static Overload* real_operator(BuiltinFn f, DerivativeFn rule, const char* name, BuiltinFn left,
                                   BuiltinFn right, bool swaps, DerivativeFn fold_rule) {
        Overload* o = function(f, rule, name, 2);
        o->is_operator = 1;
        o->left_fold = left;
        o->right_fold = right;
        o->fold_swaps = swaps ? 1 : 0;
        o->fold_derivative = fold_rule;
        return o;
    }

    void push_map(MapNode* n) { push_value(ip, Maptyp, &n); }
    void push_real(double v) { push_value(ip, Realtyp, &v); }
    // Calls the chain on the pushed operands; returns the result's type and
    // leaves its bytes in `out`, the stacks emptied.
    int call(Overload* chain, int argc, unsigned char* out) {
        EXPECT_EQ(call_builtin(ip, argc, chain, 0), 0);
        EXPECT_EQ(operand_count(ip->stacks), 1u);
        ValueDescriptor d = top_descriptor(ip->stacks);
        std::memcpy(out, stack_address(ip->stacks, OPAND, d.offset), d.type == Booltyp ? 1 : 8);
        for (int i = 0; i < 2; ++i) ip->stacks[i].top = ip->stacks[i].base;
        return d.type;
    }
    MapNode* call_map(Overload* chain, int argc) {
        alignas(8) unsigned char out[8];
        EXPECT_EQ(call(chain, argc, out), Maptyp);
        return map_node_of(out);
    }
    double eval_at(MapNode* n, double t) {
        MapDomain.time = t;
        alignas(8) unsigned char out[8];
        eval_map(n, out, ip);
        return read_real(out);
    }

    Interpreter* ip = nullptr;
};

// Inside a Map: radians whatever degree mode says, and NaN where a direct
// call would switch to a Complex result.
TEST_F(LiftedMath, FunctionsInsideMapsUseRadiansAndNaN) {
    degree_mode = 1;
    struct {
        BuiltinFn f;
        DerivativeFn rule;
        const char* name;
        double x;
        double want;  // NaN: a NaN
    } cases[] = {
        {math_sin, sine_rule, "sin", 90, 0.8939966636005579},
        {math_asin, nullptr, "", 1, 1.5707963267948966},
        {math_sqrt, nullptr, "", -4, NAN},
        {math_asin, nullptr, "", 2, NAN},
        {math_acosh, nullptr, "", 0.5, NAN},
        {math_log, logarithm_rule, "log", -1, NAN},
    };
    for (auto& c : cases) {
        Overload* o = function(c.f, c.rule, c.name);
        push_map(constant(c.x));
        MapNode* n = call_map(o, 1);
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_EQ(n->evaluator, c.f);
        EXPECT_EQ(n->derivative_rule, c.rule);
        EXPECT_STREQ(n->display_name, c.name);
        double v = eval_at(n, 0);
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(v)) << c.x;
        else
            EXPECT_EQ(v, c.want) << c.x;
        release_map_node(n);
    }
}

TEST_F(LiftedMath, ConstantMapsFoldAndNeutralOperandsDropOut) {
    Overload* times = real_operator(real_times, product_rule, "*", real_times, real_times, false, nullptr);
    Overload* plus = real_operator(real_plus, sum_rule, "+", real_plus, real_plus, false, nullptr);
    MapNode* two = constant(2.0);
    MapNode* three = constant(3.0);
    retain_map_node(two);
    retain_map_node(three);
    push_map(two);
    push_map(three);
    alignas(8) unsigned char out[8];
    ASSERT_EQ(call(times, 2, out), Realtyp);  // Map(2.0) * Map(3.0) is a plain 6.0
    EXPECT_EQ(read_real(out), 6.0);
    EXPECT_EQ(two->refcount, 1);
    EXPECT_EQ(three->refcount, 1);
    release_map_node(two);
    release_map_node(three);

    MapNode* m = time_map();
    push_map(m);
    push_real(0);
    EXPECT_EQ(call_map(plus, 2), m);  // m + 0 is m
    EXPECT_EQ(m->refcount, 1);
    release_map_node(m);
}

// The fold partners given with the operator registrations: plain operands
// next to a node of the same operator combine, and the inverse operators
// swap into their partner with the partner's derivative rule.
TEST_F(LiftedMath, FoldPartnersOfTheRealOperators) {
    Overload* plus = real_operator(real_plus, sum_rule, "+", real_plus, real_plus, false, nullptr);
    Overload* minus = real_operator(real_minus, difference_rule, "-", real_plus, real_plus, true, sum_rule);
    Overload* times = real_operator(real_times, product_rule, "*", real_times, real_times, false, nullptr);
    Overload* divide = real_operator(real_divide, quotient_rule, "/", real_times, real_times, true, product_rule);
    Overload* power = real_operator(real_power, power_rule, "^", nullptr, real_times, false, nullptr);
    struct {
        const char* what;
        Overload* inner;
        bool inner_map_left;  // inner node is (m op c) rather than (c op m)
        double inner_c;
        Overload* outer;
        bool outer_plain_left;
        double outer_c;
        BuiltinFn evaluator;
        DerivativeFn rule;
        double folded;  // the plain argument of the one node left
        double value_at_2;
    } cases[] = {
        {"2 + (3 + m)", plus, false, 3, plus, true, 2, real_plus, sum_rule, 5, 7},
        {"(m - 2) - 3", minus, true, 2, minus, false, 3, real_minus, difference_rule, 5, -3},
        {"6 - (2 - m)", minus, false, 2, minus, true, 6, real_plus, sum_rule, 4, 6},
        {"8 / (2 / m)", divide, false, 2, divide, true, 8, real_times, product_rule, 4, 8},
        {"(m * 3) * 5", times, true, 3, times, false, 5, real_times, product_rule, 15, 30},
        {"(m ^ 2) ^ 3", power, true, 2, power, false, 3, real_power, power_rule, 6, 64},
    };
    for (auto& c : cases) {
        MapNode* m = time_map();
        if (c.inner_map_left) {
            push_map(m);
            push_real(c.inner_c);
        } else {
            push_real(c.inner_c);
            push_map(m);
        }
        MapNode* inner = call_map(c.inner, 2);
        if (c.outer_plain_left) {
            push_real(c.outer_c);
            push_map(inner);
        } else {
            push_map(inner);
            push_real(c.outer_c);
        }
        MapNode* n = call_map(c.outer, 2);
        ASSERT_NE(n, nullptr) << c.what;
        EXPECT_EQ(n->evaluator, c.evaluator) << c.what;
        EXPECT_EQ(n->derivative_rule, c.rule) << c.what;
        int plain = n->children[0].child ? 1 : 0;
        EXPECT_EQ(n->children[1 - plain].child, m) << c.what;
        EXPECT_EQ(read_real(n->args[plain].value), c.folded) << c.what;
        EXPECT_EQ(eval_at(n, 2.0), c.value_at_2) << c.what;
        EXPECT_EQ(m->refcount, 1) << c.what;
        release_map_node(n);
    }
}

// With the lazy hook, the second operand of `|` stands skipped in the node
// and is evaluated only when the first operand is false.
TEST_F(LiftedMath, LazyOrEvaluatesItsSecondOperandOnlyWhenNeeded) {
    Overload* or_op = new_overload(Booltyp, 2, 2, {Booltyp, Booltyp}, bool_or, nullptr, TAG_NODE_HOOK,
                                   mark_second_operand_lazy);
    for (unsigned char first : {1, 0}) {
        // The second operand: a Bool Map that counts its evaluations through
        // the time leaf below it (t > 0.5).
        Overload* greater = new_overload(Booltyp, 2, 2, {Realtyp, Realtyp}, real_greater, nullptr);
        push_map(time_map());
        push_real(0.5);
        MapNode* second = call_map(greater, 2);
        push_map(constant(Booltyp, &first));
        push_map(second);
        MapNode* n = call_map(or_op, 2);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->children[1].skip, 1);
        time_leaf_runs = 0;
        MapDomain.time = 1.0;
        unsigned char out = 9;
        eval_map(n, &out, ip);
        EXPECT_EQ(out, 1);
        EXPECT_EQ(time_leaf_runs, first ? 0 : 1) << "first operand " << int(first);
        release_map_node(n);
    }
}

}  // namespace
