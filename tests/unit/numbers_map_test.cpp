// The numeric operators lifted over Maps through call_builtin: a chained
// Map expression (with the folding call_builtin does) must give what the
// direct calls give, and the derivative rules of the real vectors must give
// the derivative of the selected component.
#include <cmath>
#include <cstring>
#include <string>

#include "core/call_builtin.h"
#include "core/map.h"
#include "core/tuple_values.h"
#include "numbers_test_support.h"
#include "numeric/complex_kernels.h"
#include "numeric/multivector_kernels.h"
#include "numeric/numeric_values.h"
#include "numeric/oct_kernels.h"

using namespace numbers_test;
using NumbersMap = NumbersTest;

namespace {

// Evaluator of a constant test Map: the stored value.
void constant_value(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    std::memcpy(result, args[0].value, type_size(args[0].type));
}

// The time coordinate, with its derivative rule.
void time_value(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    std::memcpy(result, &MapDomain.time, sizeof(double));
}
void time_rule(MapNode*, int, int component, int, ArgSlot* slots, Interpreter*) {
    double one = component == 0 ? 1.0 : 0.0;
    slots[0].type = static_cast<int16_t>(Realtyp);
    std::memcpy(slots[0].value, &one, sizeof one);
}

MapNode* constant_map(const Arg& value) {
    std::vector<unsigned char> bytes = value.bytes;
    ArgSlot slot{static_cast<int16_t>(value.type), bytes.data()};
    return make_map(value.type, 1, &slot, 0, constant_value, interp(), nullptr, "Map", 0);
}

// 2t, with its own rule (the test does not lean on the Real operators' rules).
void twice_time_value(int, ArgSlot*, unsigned char* result, MapNode*, MapVisitor*, Interpreter*) {
    double x = 2 * MapDomain.time;
    std::memcpy(result, &x, sizeof x);
}
void twice_time_rule(MapNode*, int, int component, int, ArgSlot* slots, Interpreter*) {
    double two = component == 0 ? 2.0 : 0.0;
    slots[0].type = static_cast<int16_t>(Realtyp);
    std::memcpy(slots[0].value, &two, sizeof two);
}

MapNode* twice_time_map() {
    MapNode* n = make_map(Realtyp, 0, nullptr, 0, twice_time_value, interp(), twice_time_rule, "tt", 0);
    n->dependency_flags = DEP_TIME;
    return n;
}

MapNode* time_map() {
    MapNode* n = make_map(Realtyp, 0, nullptr, 0, time_value, interp(), time_rule, "m1", 0);
    n->dependency_flags = DEP_TIME;
    return n;
}

Arg map_arg(MapNode* n) { return arg(Maptyp, n); }
// A pushed result handed on as an argument (its reference moves with it).
Arg as_arg(const Result& r) { return Arg{r.type, r.bytes}; }

// Pushes the arguments (a Map argument's reference moves to the stack) and
// runs call_builtin as the evaluator does; returns what it pushed.
Result lifted_call(Overload* chain, std::vector<Arg> args) {
    Interpreter* ip = interp();
    StackSet& s = ip->stacks;
    const uint32_t opand = s[OPAND].top, opadr = s[OPADR].top;
    for (Arg& a : args) push_value(ip, a.type, a.bytes.data());
    call_builtin(ip, static_cast<int>(args.size()), chain, 0);
    Result r;
    r.error = ip->driver.error;
    ip->driver.error = 0;
    if (s[OPADR].top > opadr) {
        ValueDescriptor d = top_descriptor(s);
        r.type = d.type;
        const unsigned char* p = stack_address(s, OPAND, static_cast<uint32_t>(d.offset));
        r.bytes.assign(p, p + type_size(d.type));
    }
    s[OPAND].top = opand;
    s[OPADR].top = opadr;
    return r;
}

Result lifted_operator(const char* op, std::vector<Arg> args) {
    return lifted_call(operator_chain(args.size() == 1, op), args);
}

MapNode* node_of(const Result& r) {
    EXPECT_EQ(r.type, Maptyp);
    return r.type == Maptyp ? map_node_of(r.bytes.data()) : nullptr;
}

// Evaluates the Map (and drops the reference the caller holds).
std::vector<unsigned char> evaluate(MapNode* n) {
    std::vector<unsigned char> out(type_size(n->result_type));
    eval_map(n, out.data(), interp());
    release_map_node(n);
    return out;
}

std::vector<unsigned char> direct(const char* op, const Arg& a, const Arg& b) {
    Overload* o = exact_overload(operator_chain(false, op), {a, b});
    EXPECT_NE(o, nullptr);
    return o ? call_direct(o->handler, {a, b}).bytes : std::vector<unsigned char>{};
}

Quat q_of(double w, double x, double y, double z) {
    Quat q{};
    q.w = w;
    q.x = x;
    q.y = y;
    q.z = z;
    return q;
}

Oct o_of(double e0, double e1, double e2, double e4) {
    Oct o{};
    o.e0 = e0;
    o.e1 = e1;
    o.e2 = e2;
    o.e4 = e4;
    return o;
}

DualQuat dq_of(Quat q0, Quat qe) {
    DualQuat d{};
    d.q0 = q0;
    d.qe = qe;
    return d;
}

double real_of(const std::vector<unsigned char>& bytes) {
    double x = 0;
    std::memcpy(&x, bytes.data(), sizeof x);
    return x;
}

}  // namespace

// For each operator, a op (b op M) and (M op b) op a are built over a Map M
// holding m and evaluated: folding may regroup only where the operator
// associates, so both must equal the direct calls.
TEST_F(NumbersMap, ChainedMapExpressionsEqualDirectCalls) {
    struct Case { const char* op; Arg a, b, m; };
    const Case cases[] = {
        {"*", arg(Quattyp, q_of(1, 2, 3, 4)), arg(Quattyp, q_of(0.5, -1, 2, 0)), arg(Quattyp, q_of(2, 0, 1, -3))},
        {"/", arg(Quattyp, q_of(1, 2, 3, 4)), arg(Quattyp, q_of(0.5, -1, 2, 0)), arg(Quattyp, q_of(2, 0, 1, -3))},
        {"^", arg(Quattyp, q_of(1, 0.2, 0.3, 0)), arg(Quattyp, q_of(0.5, 0, 0.1, 0.2)), arg(Quattyp, q_of(0.9, 0.1, 0, 0.3))},
        {"-", arg(Quattyp, q_of(1, 2, 3, 4)), arg(Quattyp, q_of(0.5, -1, 2, 0)), arg(Quattyp, q_of(2, 0, 1, -3))},
        {"*", arg(Octtyp, o_of(1, 2, 3, 4)), arg(Octtyp, o_of(0, 1, -1, 2)), arg(Octtyp, o_of(2, 0, 1, -3))},
        {"/", arg(Octtyp, o_of(1, 2, 3, 4)), arg(Octtyp, o_of(0, 1, -1, 2)), arg(Octtyp, o_of(2, 0, 1, -3))},
        {"^", arg(Octtyp, o_of(1, 0.2, 0.3, 0)), arg(Octtyp, o_of(0.5, 0, 0.1, 0.2)), arg(Octtyp, o_of(0.9, 0.1, 0, 0.3))},
        {"*", arg(DualQuattyp, dq_of(q_of(1, 2, 0, 1), q_of(0, 1, 0, 0))),
         arg(DualQuattyp, dq_of(q_of(0, 1, 1, 0), q_of(1, 0, 2, 0))),
         arg(DualQuattyp, dq_of(q_of(2, 0, 0, 1), q_of(0, 0, 0, 3)))},
        {"/", arg(DualQuattyp, dq_of(q_of(1, 2, 0, 1), q_of(0, 1, 0, 0))),
         arg(DualQuattyp, dq_of(q_of(0, 1, 1, 0), q_of(1, 0, 2, 0))),
         arg(DualQuattyp, dq_of(q_of(2, 0, 0, 1), q_of(0, 0, 0, 3)))},
        // Values whose quotients are exact: Complex / keeps its fold partners.
        {"-", arg(Complextyp, complex_polar(2, 0)), arg(Complextyp, complex_cartesian(1, -1)),
         arg(Complextyp, complex_cartesian(0.5, 2))},
        {"/", arg(Complextyp, complex_cartesian(4, 0)), arg(Complextyp, complex_cartesian(2, 0)),
         arg(Complextyp, complex_cartesian(1, 1))},
        {"*", arg(Multvec3typ, Multvec3{{1, 2, 3, 4, 5, 6, 7, 8}}), arg(Multvec3typ, Multvec3{{0, 1, 0, 2, 0, 1, 1, 0}}),
         arg(Multvec3typ, Multvec3{{2, 0, 1, 0, 3, 0, 0, 1}})},
        {"-", arg(Int2typ, Int2{5, -3}), arg(Int2typ, Int2{1, 2}), arg(Int2typ, Int2{7, 7})},
        {"@/", arg(Real2typ, Real2{8, 4, 0, {}}), arg(Real2typ, Real2{2, 2, 0, {}}), arg(Real2typ, Real2{0.5, 4, 0, {}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " on type " + std::to_string(c.a.type));
        Overload* chain = operator_chain(false, c.op);
        // a op (b op m)
        std::vector<unsigned char> inner = direct(c.op, c.b, c.m);
        std::vector<unsigned char> expected = direct(c.op, c.a, Arg{c.m.type, inner});
        Result n1 = lifted_call(chain, {c.b, map_arg(constant_map(c.m))});
        Result n2 = lifted_call(chain, {c.a, as_arg(n1)});
        EXPECT_EQ(evaluate(node_of(n2)), expected);
        // (m op b) op a
        inner = direct(c.op, c.m, c.b);
        expected = direct(c.op, Arg{c.m.type, inner}, c.a);
        n1 = lifted_call(chain, {map_arg(constant_map(c.m)), c.b});
        n2 = lifted_call(chain, {as_arg(n1), c.a});
        EXPECT_EQ(evaluate(node_of(n2)), expected);
    }
}

// Scalar factors fold into a vector node and still give the direct value.
TEST_F(NumbersMap, ScalarFoldsOfVectors) {
    Real3 v{};
    v.x = 1;
    v.y = -2;
    v.z = 4;
    v.unit = 1;
    Result n1 = lifted_operator("*", {real(3), map_arg(constant_map(arg(Real3typ, v)))});
    Result n2 = lifted_operator("*", {real(0.5), as_arg(n1)});
    Real3 r;
    std::vector<unsigned char> bytes = evaluate(node_of(n2));
    std::memcpy(&r, bytes.data(), sizeof r);
    EXPECT_EQ(r.y, -3);
    EXPECT_EQ(r.unit, 1);
    Result d1 = lifted_operator("/", {map_arg(constant_map(arg(Real3typ, v))), real(2)});
    Result d2 = lifted_operator("/", {as_arg(d1), real(4)});
    bytes = evaluate(node_of(d2));
    std::memcpy(&r, bytes.data(), sizeof r);
    EXPECT_EQ(r.z, 0.5);
}

TEST_F(NumbersMap, ComponentSelectionInAMapKeepsTheOldValue) {
    Real2 v{};
    v.x = 1;
    v.y = 2;
    Result n = lifted_operator("'", {map_arg(constant_map(arg(Real2typ, v))), integer(1)});
    MapNode* node = node_of(n);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(real_of(std::vector<unsigned char>(node->result_buffer, node->result_buffer + 8)), 0);
    std::vector<unsigned char> out(8);
    eval_map(node, out.data(), interp());
    EXPECT_EQ(real_of(out), 2);
    int32_t bad = 5;
    std::memcpy(node->args[1].value, &bad, sizeof bad);
    eval_map(node, out.data(), interp());
    EXPECT_EQ(real_of(out), 2);
    EXPECT_FALSE(error_pending(interp()));
    release_map_node(node);
}

// Derivatives of component value_component by time, evaluated at t = 3.
TEST_F(NumbersMap, DerivativeRulesOfRealVectors) {
    Interpreter* ip = interp();
    auto derivative = [&](MapNode* n, int value_component) {
        ArgSlot* slots = ip->caller.args;
        n->derivative_rule(n, DEP_TIME, 0, value_component, slots, ip);
        double x = 0;
        if (slots[0].type == Maptyp) {
            MapNode* d = map_node_of(slots[0].value);
            MapDomain.time = 3;
            x = real_of(evaluate(d));
        } else {
            EXPECT_EQ(slots[0].type, Realtyp);
            std::memcpy(&x, slots[0].value, sizeof x);
        }
        return x;
    };
    auto lift_function = [](const char* name, std::vector<Arg> args) { return lifted_call(function_chain(name), args); };

    // real3(t, 2t, 0): component c is the derivative of argument c.
    MapNode* ctor = node_of(lift_function("real3", {map_arg(time_map()), map_arg(twice_time_map()), real(0)}));
    ASSERT_NE(ctor, nullptr);
    EXPECT_EQ(derivative(ctor, 0), 1);
    EXPECT_EQ(derivative(ctor, 1), 2);
    EXPECT_EQ(derivative(ctor, 2), 0);

    // (real3(...) ' 1): the selected component's derivative.
    retain_map_node(ctor);
    MapNode* sel = node_of(lifted_operator("'", {map_arg(ctor), integer(1)}));
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(derivative(sel, 0), 2);

    // t * real3(1, 2, 3): the vector factor enters by its component.
    Real3 k{};
    k.x = 1;
    k.y = 2;
    k.z = 3;
    MapNode* scaled = node_of(lifted_operator("*", {map_arg(time_map()), arg(Real3typ, k)}));
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(derivative(scaled, 1), 2);
    EXPECT_EQ(derivative(scaled, 2), 3);
    // t * real3(t, 2t, 0), component 1: 2t + t·2 = 12 at t = 3.
    retain_map_node(ctor);
    MapNode* both = node_of(lifted_operator("*", {map_arg(time_map()), map_arg(ctor)}));
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(derivative(both, 1), 12);

    // Sum and difference of vectors, component by component.
    Real3 c{};
    c.y = 5;
    retain_map_node(ctor);
    MapNode* diff = node_of(lifted_operator("-", {arg(Real3typ, c), map_arg(ctor)}));
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(derivative(diff, 1), -2);
    retain_map_node(ctor);
    retain_map_node(ctor);
    MapNode* sum = node_of(lifted_operator("+", {map_arg(ctor), map_arg(ctor)}));
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(derivative(sum, 1), 4);
    for (MapNode* n : {ctor, sel, scaled, both, diff, sum}) release_map_node(n);
    EXPECT_FALSE(error_pending(ip));
}

TEST_F(NumbersMap, ExpressionTextOfVectorNodes) {
    MapNode* ctor = node_of(lifted_call(function_chain("real2"), {map_arg(time_map()), real(0.5)}));
    ASSERT_NE(ctor, nullptr);
    MapNode* sel = node_of(lifted_operator("'", {map_arg(ctor), integer(0)}));
    ASSERT_NE(sel, nullptr);
    std::string text;
    map_text(text, 0, sel);
    EXPECT_EQ(text, "( real2( m1(), 0.500000 ) ' 0 )");
    release_map_node(sel);
}
