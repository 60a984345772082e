// Operators, constructors and derivative rules of the tuple types. Every
// handler pushes its result when called directly and writes it into the
// node's buffer when it evaluates a Map. Arithmetic does not recompute the
// unit byte: a binary result carries its first operand's, a scalar product
// or quotient its vector operand's, a negation its operand's.
#include "core/tuple_builtins.h"

#include <cstring>
#include <functional>
#include <string>

#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "numeric/number_operators.h"
#include "numeric/real_derivatives.h"
#include "numeric/real_simplifiers.h"

namespace {

// ---- component access -------------------------------------------------------------
// The doubles of Real2, Real3, Real4 and the int32s of Int2, Int3 lie at the
// start of the value, one after the other.

template <typename V, int N>
void get_reals(const V& v, double (&c)[N]) {
    static_assert(sizeof(V) >= N * sizeof(double));
    std::memcpy(c, &v, sizeof c);
}

template <typename V, int N>
V make_real_vector(const double (&c)[N], uint8_t unit) {
    V v{};
    std::memcpy(&v, c, sizeof c);
    v.unit = unit;
    return v;
}

template <typename V, int N>
void get_ints(const V& v, int32_t (&c)[N]) {
    static_assert(sizeof(V) == N * sizeof(int32_t));
    std::memcpy(c, &v, sizeof c);
}

template <typename V, int N>
V make_int_vector(const int32_t (&c)[N]) {
    V v{};
    std::memcpy(&v, c, sizeof c);
    return v;
}

// ---- real vectors -------------------------------------------------------------------

template <typename V, int N, int* Type>
ZQ_HANDLER(real_vector_negate) {
    V v = load_arg<V>(args[0]);
    double c[N];
    get_reals(v, c);
    for (double& x : c) x = -x;
    deliver(ip, *Type, result, make_real_vector<V, N>(c, v.unit));
}

// a Op b component by component, Op being std::plus, std::minus,
// std::multiplies or std::divides.
template <typename V, int N, int* Type, auto Op>
ZQ_HANDLER(real_vector_componentwise) {
    V a = load_arg<V>(args[0]), b = load_arg<V>(args[1]);
    double p[N], q[N];
    get_reals(a, p);
    get_reals(b, q);
    for (int i = 0; i < N; ++i) p[i] = Op(p[i], q[i]);
    deliver(ip, *Type, result, make_real_vector<V, N>(p, a.unit));
}

template <typename V, int N, int* Type>
constexpr BuiltinFn real_vector_plus = real_vector_componentwise<V, N, Type, std::plus<double>{}>;
template <typename V, int N, int* Type>
constexpr BuiltinFn real_vector_minus = real_vector_componentwise<V, N, Type, std::minus<double>{}>;
template <typename V, int N, int* Type>
constexpr BuiltinFn real_vector_component_times = real_vector_componentwise<V, N, Type, std::multiplies<double>{}>;
template <typename V, int N, int* Type>
constexpr BuiltinFn real_vector_component_divide = real_vector_componentwise<V, N, Type, std::divides<double>{}>;

// Real * vector.
template <typename V, int N, int* Type>
ZQ_HANDLER(real_vector_scale) {
    double s = load_arg<double>(args[0]);
    V v = load_arg<V>(args[1]);
    double c[N];
    get_reals(v, c);
    for (double& x : c) x = s * x;
    deliver(ip, *Type, result, make_real_vector<V, N>(c, v.unit));
}

// vector / Real.
template <typename V, int N, int* Type>
ZQ_HANDLER(real_vector_divide) {
    V v = load_arg<V>(args[0]);
    double s = load_arg<double>(args[1]);
    double c[N];
    get_reals(v, c);
    for (double& x : c) x = x / s;
    deliver(ip, *Type, result, make_real_vector<V, N>(c, v.unit));
}

// ---- integer vectors (Int arithmetic: wrapping, saturating division) --------------

template <typename V, int N, int* Type>
ZQ_HANDLER(int_vector_negate) {
    int32_t c[N];
    get_ints(load_arg<V>(args[0]), c);
    for (int32_t& x : c) x = int_neg(x);
    deliver(ip, *Type, result, make_int_vector<V, N>(c));
}

// a Op b component by component, Op being int_add or int_sub.
template <typename V, int N, int* Type, auto Op>
ZQ_HANDLER(int_vector_componentwise) {
    int32_t p[N], q[N];
    get_ints(load_arg<V>(args[0]), p);
    get_ints(load_arg<V>(args[1]), q);
    for (int i = 0; i < N; ++i) p[i] = Op(p[i], q[i]);
    deliver(ip, *Type, result, make_int_vector<V, N>(p));
}

template <typename V, int N, int* Type>
constexpr BuiltinFn int_vector_plus = int_vector_componentwise<V, N, Type, int_add>;
template <typename V, int N, int* Type>
constexpr BuiltinFn int_vector_minus = int_vector_componentwise<V, N, Type, int_sub>;

template <typename V, int N, int* Type>
ZQ_HANDLER(int_vector_scale) {
    int32_t s = load_arg<int32_t>(args[0]);
    int32_t c[N];
    get_ints(load_arg<V>(args[1]), c);
    for (int32_t& x : c) x = int_mul(s, x);
    deliver(ip, *Type, result, make_int_vector<V, N>(c));
}

template <typename V, int N, int* Type>
ZQ_HANDLER(int_vector_divide) {
    int32_t c[N];
    get_ints(load_arg<V>(args[0]), c);
    int32_t s = load_arg<int32_t>(args[1]);
    for (int32_t& x : c) x = int_div(x, s);
    deliver(ip, *Type, result, make_int_vector<V, N>(c));
}

// ---- component selection ------------------------------------------------------------

// An index out of range is an error only when called directly; inside a Map
// the node keeps the value it had.
template <typename T>
void deliver_component(Interpreter* ip, int type, unsigned char* result, bool in_range, const T& v) {
    if (in_range)
        deliver(ip, type, result, v);
    else
        report_if_direct(ip, result, 203);
}

// Component i of the first N doubles of the value (read one by one, so
// shorter values that begin the same way, such as Transform1, share it).
template <int N>
ZQ_HANDLER(real_component) {
    int32_t i = load_arg<int32_t>(args[1]);
    bool ok = i >= 0 && i < N;
    double x = 0.0;
    if (ok) std::memcpy(&x, args[0].value + i * sizeof(double), sizeof x);
    deliver_component(ip, Realtyp, result, ok, x);
}

template <int N>
ZQ_HANDLER(int_component) {
    int32_t i = load_arg<int32_t>(args[1]);
    bool ok = i >= 0 && i < N;
    int32_t x = 0;
    if (ok) std::memcpy(&x, args[0].value + i * sizeof(int32_t), sizeof x);
    deliver_component(ip, Inttyp, result, ok, x);
}

// Vector 0 (first) or 1 (second) of an Intl2 / Intl3.
template <typename L, typename V, int* Type>
ZQ_HANDLER(int_pair_component) {
    L l = load_arg<L>(args[0]);
    int32_t i = load_arg<int32_t>(args[1]);
    deliver_component(ip, *Type, result, i == 0 || i == 1, i == 0 ? l.first : l.second);
}

// 0: the base point (unit 0); 1: the direction with its unit byte.
template <typename L, typename V, int N, int* Type>
ZQ_HANDLER(real_pair_component) {
    L l = load_arg<L>(args[0]);
    int32_t i = load_arg<int32_t>(args[1]);
    V v{};
    if (i == 0) {
        std::memcpy(&v, l.base, sizeof l.base);
    } else if (i == 1) {
        std::memcpy(&v, l.dir, sizeof l.dir);
        v.unit = l.unit;
    }
    deliver_component(ip, *Type, result, i == 0 || i == 1, v);
}

// The same segment seen from its other end.
template <typename L, int N, int* Type>
ZQ_HANDLER(real_pair_negate) {
    L l = load_arg<L>(args[0]);
    for (int i = 0; i < N; ++i) {
        l.base[i] = l.base[i] + l.dir[i];
        l.dir[i] = -l.dir[i];
    }
    deliver(ip, *Type, result, l);
}

// ---- constructors -----------------------------------------------------------------

// Missing components are 0.
template <typename V, int N, int* Type>
ZQ_HANDLER(int_vector_constructor) {
    int32_t c[N] = {};
    for (int i = 0; i < argc && i < N; ++i) c[i] = load_arg<int32_t>(args[i]);
    deliver(ip, *Type, result, make_int_vector<V, N>(c));
}

template <typename V, int N, int* Type>
ZQ_HANDLER(real_vector_constructor) {
    double c[N] = {};
    for (int i = 0; i < argc && i < N; ++i) c[i] = load_arg<double>(args[i]);
    deliver(ip, *Type, result, make_real_vector<V, N>(c, 0));
}

template <typename L, typename V, int* Type>
ZQ_HANDLER(int_pair_constructor) {
    L l{};
    l.first = load_arg<V>(args[0]);
    l.second = load_arg<V>(args[1]);
    deliver(ip, *Type, result, l);
}

template <typename L, typename V, int N, int* Type>
ZQ_HANDLER(real_pair_constructor) {
    V p = load_arg<V>(args[0]), d = load_arg<V>(args[1]);
    L l{};
    std::memcpy(l.base, &p, sizeof l.base);
    std::memcpy(l.dir, &d, sizeof l.dir);
    deliver(ip, *Type, result, l);
}

ZQ_HANDLER(clamp_real3) {
    Real3 v = load_arg<Real3>(args[0]);
    double c[3];
    get_reals(v, c);
    for (double& x : c) x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
    deliver(ip, Real3typ, result, make_real_vector<Real3, 3>(c, v.unit));
}

ZQ_HANDLER(real4_from_real3) {
    Real3 v = load_arg<Real3>(args[0]);
    Real4 r{};
    r.x = v.x;
    r.y = v.y;
    r.z = v.z;
    r.w = load_arg<double>(args[1]);
    deliver(ip, Real4typ, result, r);
}

// The vector as expression text: real2( 1, 0.500000 ).
template <int* Type>
ZQ_HANDLER(vector_string) {
    std::string text;
    argument_text(text, ArgSlot{static_cast<int16_t>(*Type), args[0].value}, nullptr);
    StringHeader* s = make_string(text.c_str(), ip);
    if (!s) return;
    if (result)
        std::memcpy(result, &s, sizeof s);
    else
        push_string(ip, s);
}

// ---- derivative-rule helpers ----------------------------------------------------------

void set_real(ArgSlot& slot, double x) {
    slot.type = static_cast<int16_t>(Realtyp);
    std::memcpy(slot.value, &x, sizeof x);
}

void set_map(ArgSlot& slot, MapNode* node) {
    slot.type = static_cast<int16_t>(Maptyp);
    store_map_value(slot.value, node);
}

// The derivative of the node's argument at `position` into slots[0]: the
// child's rule when there is a child with a rule that depends on `bit`, else
// Real 0 (a plain argument is a constant).
void child_rule(MapNode* node, int position, int bit, int component, int value_component, ArgSlot* slots,
                Interpreter* ip) {
    MapNode* child = position >= 0 && position < node->argc ? node->children[position].child : nullptr;
    if (child && child->derivative_rule && (child->dependency_flags & bit))
        child->derivative_rule(child, bit, component, value_component, slots, ip);
    else
        set_real(slots[0], 0.0);
}

// Whether the slot after `slots` exists. The rules get the interpreter's
// parameter slots, and each second child works one slot further on: a graph
// too deep for them is refused (error 228, derivative 0) rather than written
// past the end.
bool next_slot_available(ArgSlot* slots, Interpreter* ip) {
    const FunctionCaller& c = ip->caller;
    if (!c.args || slots < c.args || slots >= c.args + c.slot_count) return true;
    if (slots + 1 < c.args + c.slot_count) return true;
    report_error(ip, 228);
    set_real(slots[0], 0.0);
    return false;
}

// A factor or term of the scaled-vector rule: a Real, or a Map node. A term
// owns one reference to its node; a factor only borrows it.
struct Operand {
    MapNode* node = nullptr;
    double real = 0.0;
    bool is_real(double x) const { return !node && real == x; }
};

Operand operand_of(const ArgSlot& slot) {
    Operand o;
    if (slot.type == Maptyp)
        o.node = map_node_of(slot.value);
    else
        std::memcpy(&o.real, slot.value, sizeof o.real);
    return o;
}

// A two-operand Real node over (a, b); each Map operand gains a reference
// that the node takes over.
Operand real_node(RealNode kind, Operand a, Operand b, Interpreter* ip) {
    unsigned char buffers[3][8] = {};
    ArgSlot operands[2];
    Operand parts[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        operands[i].value = buffers[i];
        if (parts[i].node) {
            retain_map_node(parts[i].node);
            set_map(operands[i], parts[i].node);
        } else {
            set_real(operands[i], parts[i].real);
        }
    }
    ArgSlot out{0, buffers[2]};
    make_real_node(kind, operands, &out, ip);
    return operand_of(out);
}

// The product a·b with the shortcuts of the Real product rule: two Reals
// fold, a Real 0 gives 0, a Real 1 gives the other factor.
Operand product_term(Operand a, Operand b, Interpreter* ip) {
    Operand r;
    if (!a.node && !b.node) {
        r.real = a.real * b.real;
    } else if (a.is_real(0.0) || b.is_real(0.0)) {
        r.real = 0.0;
    } else if (a.is_real(1.0)) {
        r.node = b.node;
        retain_map_node(r.node);
    } else if (b.is_real(1.0)) {
        r.node = a.node;
        retain_map_node(r.node);
    } else {
        r = real_node(RealNode::product, a, b, ip);
    }
    return r;
}

// Component c of the vector argument at `position` of the node: the plain
// value's component, or a new selection node (v ' c) over the child.
Operand vector_component(MapNode* node, int position, int c, Interpreter* ip) {
    Operand r;
    MapNode* child = node->children[position].child;
    if (!child) {
        std::memcpy(&r.real, node->args[position].value + c * sizeof(double), sizeof r.real);
        return r;
    }
    unsigned char map_value[8];
    store_map_value(map_value, child);
    int32_t index = c;
    ArgSlot slots[2] = {{static_cast<int16_t>(Maptyp), map_value}, {static_cast<int16_t>(Inttyp),
                                                                     reinterpret_cast<unsigned char*>(&index)}};
    retain_map_node(child);
    r.node = make_map(Realtyp, 2, slots, 0, real3_component, ip, component_rule, "'", 1);
    if (!r.node) release_map_node(child);  // error 195 is raised; the term counts as 0
    return r;
}

void release_operand(Operand& o) {
    if (o.node) release_map_node(o.node);
    o.node = nullptr;
}

}  // namespace

// ---- exported handlers and rules ----------------------------------------------------------

ZQ_HANDLER(real2_component) { real_component<2>(argc, args, result, node, visitor, ip); }

ZQ_HANDLER(real3_component) { real_component<3>(argc, args, result, node, visitor, ip); }

ZQ_HANDLER(real2_constructor) { real_vector_constructor<Real2, 2, &Real2typ>(argc, args, result, node, visitor, ip); }

ZQ_HANDLER(real3_constructor) { real_vector_constructor<Real3, 3, &Real3typ>(argc, args, result, node, visitor, ip); }

// The stored index becomes the value component asked of the vector child.
void component_rule(MapNode* node, int bit, int component, int, ArgSlot* slots, Interpreter* ip) {
    int32_t i = 0;
    std::memcpy(&i, node->args[1].value, sizeof i);
    int n = node->args[0].type == Real2typ ? 2 : 3;
    if (i >= 0 && i < n)
        child_rule(node, 0, bit, component, i, slots, ip);
    else
        set_real(slots[0], 0.0);
}

void constructor_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                      Interpreter* ip) {
    child_rule(node, value_component, bit, component, value_component, slots, ip);
}

// Node u * v (u Real, v Real3), component c: u'·v_c + u·v_c', with the
// shortcuts of the Real product rule. The vector factor enters by its
// component c, never as a whole.
void scaled_vector_rule(MapNode* node, int bit, int component, int value_component, ArgSlot* slots,
                        Interpreter* ip) {
    const int c = value_component >= 0 && value_component < 3 ? value_component : 0;
    if (!next_slot_available(slots, ip)) return;
    child_rule(node, 0, bit, component, value_component, slots, ip);
    Operand du = operand_of(slots[0]);
    child_rule(node, 1, bit, component, value_component, slots + 1, ip);
    Operand dv = operand_of(slots[1]);

    Operand u;
    if (node->children[0].child)
        u.node = node->children[0].child;
    else
        std::memcpy(&u.real, node->args[0].value, sizeof u.real);

    Operand t1 = product_term(u, dv, ip);
    Operand t2;
    if (!du.is_real(0.0)) {
        Operand vc = vector_component(node, 1, c, ip);
        if (vc.node || !error_pending(ip)) t2 = product_term(du, vc, ip);
        release_operand(vc);
    }
    release_operand(du);
    release_operand(dv);

    Operand sum;
    if (!t1.node && !t2.node) {
        sum.real = t1.real + t2.real;
    } else if (t1.is_real(0.0)) {
        sum = t2;
        t2 = Operand{};
    } else if (t2.is_real(0.0)) {
        sum = t1;
        t1 = Operand{};
    } else {
        sum = real_node(RealNode::sum, t1, t2, ip);
    }
    release_operand(t1);
    release_operand(t2);
    if (sum.node)
        set_map(slots[0], sum.node);
    else
        set_real(slots[0], sum.real);
}

// ---- registration ---------------------------------------------------------------------------

namespace {

// The arithmetic of Int2 and Int3.
template <typename V, int N, int* Type>
void define_int_vector_operators() {
    const int I = Inttyp, T = *Type;
    BuiltinFn plus = int_vector_plus<V, N, Type>;
    define_operator(true, "-", 999, T, {T}, int_vector_negate<V, N, Type>, nullptr);
    define_operator(false, "+", 60, T, {T, T}, plus, nullptr, TAG_LEFT_FOLD, plus, TAG_RIGHT_FOLD, plus);
    define_operator(false, "-", 60, T, {T, T}, int_vector_minus<V, N, Type>, nullptr, TAG_LEFT_FOLD, plus,
                    TAG_RIGHT_FOLD, plus, TAG_FOLD_SWAPS, nullptr);
    define_operator(false, "*", 70, T, {I, T}, int_vector_scale<V, N, Type>, nullptr, TAG_LEFT_FOLD, int_times);
    define_operator(false, "/", 70, T, {T, I}, int_vector_divide<V, N, Type>, nullptr);
}

}  // namespace

void register_tuple_operators() {
    const int I = Inttyp, R = Realtyp;
    const int I2 = Int2typ, I3 = Int3typ, R2 = Real2typ, R3 = Real3typ, R4 = Real4typ;
    const int L2 = Intl2typ, L3 = Intl3typ, RL2 = Reall2typ, RL3 = Reall3typ;

    define_operator(false, "'", 160, I, {I2, I}, int_component<2>, nullptr);
    define_operator(false, "'", 160, I, {I3, I}, int_component<3>, nullptr);
    define_operator(false, "'", 160, R, {R2, I}, real2_component, component_rule, TAG_DISPLAY_NAME, "'");
    define_operator(false, "'", 160, R, {R3, I}, real3_component, component_rule, TAG_DISPLAY_NAME, "'");
    define_operator(false, "'", 160, R, {R4, I}, real_component<4>, nullptr);
    define_operator(false, "'", 160, I2, {L2, I}, int_pair_component<Intl2, Int2, &Int2typ>, nullptr);
    define_operator(false, "'", 160, I3, {L3, I}, int_pair_component<Intl3, Int3, &Int3typ>, nullptr);
    define_operator(false, "'", 160, R2, {RL2, I}, real_pair_component<Reall2, Real2, 2, &Real2typ>, nullptr);
    define_operator(false, "'", 160, R3, {RL3, I}, real_pair_component<Reall3, Real3, 3, &Real3typ>, nullptr);

    define_int_vector_operators<Int2, 2, &Int2typ>();

    BuiltinFn r2plus = real_vector_plus<Real2, 2, &Real2typ>;
    define_operator(true, "-", 999, R2, {R2}, real_vector_negate<Real2, 2, &Real2typ>, nullptr);
    define_operator(false, "+", 60, R2, {R2, R2}, r2plus, nullptr, TAG_LEFT_FOLD, r2plus, TAG_RIGHT_FOLD, r2plus);
    define_operator(false, "-", 60, R2, {R2, R2}, real_vector_minus<Real2, 2, &Real2typ>, nullptr, TAG_LEFT_FOLD,
                    r2plus, TAG_RIGHT_FOLD, r2plus, TAG_FOLD_SWAPS, nullptr);
    define_operator(false, "*", 70, R2, {R, R2}, real_vector_scale<Real2, 2, &Real2typ>, nullptr, TAG_LEFT_FOLD,
                    real_times);
    define_operator(false, "/", 70, R2, {R2, R}, real_vector_divide<Real2, 2, &Real2typ>, nullptr, TAG_RIGHT_FOLD,
                    real_times);

    define_int_vector_operators<Int3, 3, &Int3typ>();

    BuiltinFn r3plus = real_vector_plus<Real3, 3, &Real3typ>;
    define_operator(true, "-", 999, R3, {R3}, real_vector_negate<Real3, 3, &Real3typ>, nullptr);
    define_operator(false, "+", 60, R3, {R3, R3}, r3plus, sum_rule, TAG_DISPLAY_NAME, "+", TAG_LEFT_FOLD, r3plus,
                    TAG_RIGHT_FOLD, r3plus);
    define_operator(false, "-", 60, R3, {R3, R3}, real_vector_minus<Real3, 3, &Real3typ>, difference_rule,
                    TAG_DISPLAY_NAME, "-", TAG_LEFT_FOLD, r3plus, TAG_RIGHT_FOLD, r3plus, TAG_FOLD_SWAPS, sum_rule);
    define_operator(false, "*", 70, R3, {R, R3}, real_vector_scale<Real3, 3, &Real3typ>, scaled_vector_rule,
                    TAG_DISPLAY_NAME, "*", TAG_LEFT_FOLD, real_times);
    define_operator(false, "/", 70, R3, {R3, R}, real_vector_divide<Real3, 3, &Real3typ>, nullptr,
                    TAG_DISPLAY_NAME, "/", TAG_RIGHT_FOLD, real_times);

    define_operator(true, "-", 999, R4, {R4}, real_vector_negate<Real4, 4, &Real4typ>, nullptr);
    define_operator(true, "-", 999, RL2, {RL2}, real_pair_negate<Reall2, 2, &Reall2typ>, nullptr);
    define_operator(true, "-", 999, RL3, {RL3}, real_pair_negate<Reall3, 3, &Reall3typ>, nullptr);
    define_operator(false, "*", 70, R4, {R, R4}, real_vector_scale<Real4, 4, &Real4typ>, nullptr, TAG_LEFT_FOLD,
                    real_times);
    define_operator(false, "/", 70, R4, {R4, R}, real_vector_divide<Real4, 4, &Real4typ>, nullptr, TAG_RIGHT_FOLD,
                    real_times);

    BuiltinFn r2times = real_vector_component_times<Real2, 2, &Real2typ>;
    BuiltinFn r3times = real_vector_component_times<Real3, 3, &Real3typ>;
    define_operator(false, "@*", 70, R2, {R2, R2}, r2times, nullptr, TAG_LEFT_FOLD, r2times);
    define_operator(false, "@/", 70, R2, {R2, R2}, real_vector_component_divide<Real2, 2, &Real2typ>, nullptr,
                    TAG_RIGHT_FOLD, r2times);
    define_operator(false, "@*", 70, R3, {R3, R3}, r3times, nullptr, TAG_LEFT_FOLD, r3times);
    define_operator(false, "@/", 70, R3, {R3, R3}, real_vector_component_divide<Real3, 3, &Real3typ>, nullptr,
                    TAG_RIGHT_FOLD, r3times);
}

void register_tuple_functions() {
    const int I = Inttyp, R = Realtyp;
    const int I2 = Int2typ, I3 = Int3typ, R2 = Real2typ, R3 = Real3typ, R4 = Real4typ;

    define_function("int2", I2, 0, 2, {I, I}, int_vector_constructor<Int2, 2, &Int2typ>, nullptr);
    define_function("int3", I3, 0, 3, {I, I, I}, int_vector_constructor<Int3, 3, &Int3typ>, nullptr);
    define_function("real2", R2, 0, 2, {R, R}, real2_constructor, constructor_rule, TAG_DISPLAY_NAME, "real2");
    define_function("real3", R3, 0, 3, {R, R, R}, real3_constructor, constructor_rule, TAG_DISPLAY_NAME, "real3");
    define_function("real4", R4, 0, 4, {R, R, R, R}, real_vector_constructor<Real4, 4, &Real4typ>, nullptr);
    define_function("intl2", Intl2typ, 2, 2, {I2, I2}, int_pair_constructor<Intl2, Int2, &Intl2typ>, nullptr);
    define_function("intl3", Intl3typ, 2, 2, {I3, I3}, int_pair_constructor<Intl3, Int3, &Intl3typ>, nullptr);
    define_function("reall2", Reall2typ, 2, 2, {R2, R2}, real_pair_constructor<Reall2, Real2, 2, &Reall2typ>,
                    nullptr);
    define_function("reall3", Reall3typ, 2, 2, {R3, R3}, real_pair_constructor<Reall3, Real3, 3, &Reall3typ>,
                    nullptr);
    define_function("clamp", R3, 1, 1, {R3}, clamp_real3, nullptr);
    define_function("real4", R4, 2, 2, {R3, R}, real4_from_real3, nullptr);
    define_function("String", Stringtyp, 1, 1, {R2}, vector_string<&Real2typ>, nullptr, TAG_NO_LIFT);
    define_function("String", Stringtyp, 1, 1, {R3}, vector_string<&Real3typ>, nullptr, TAG_NO_LIFT);
    define_function("String", Stringtyp, 1, 1, {R4}, vector_string<&Real4typ>, nullptr, TAG_NO_LIFT);
}
