// The operators of Bool, Int and Real. Every handler reads its operands from
// the argument slots (never changing them) and either pushes its result
// (called directly) or writes it into the result buffer (as the evaluator of
// a Map node).
#include "numeric/number_operators.h"

#include <cmath>
#include <cstring>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/interpreter.h"
#include "core/map.h"
#include "core/registrations.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "numeric/complex_kernels.h"
#include "numeric/numeric_values.h"
#include "numeric/real_derivatives.h"
#include "numeric/real_simplifiers.h"

namespace {

// Node hook of the lazy Bool operators | and &: marks the second operand of
// a new Map node as skipped, so it is evaluated only when it decides the
// result.
constexpr NodeHookFn second_operand_lazy_hook = mark_second_operand_lazy;

// The value of the second operand of a lazy | or &. Called directly, and
// while Map nodes evaluate every operand before their evaluator, it is the
// argument slot's value; a node with a skipped second operand evaluates it
// here on demand.
const unsigned char* lazy_second_operand(ArgSlot* args, MapNode* node, MapVisitor* visitor,
                                         Interpreter* ip) {
    // The operand is evaluated only for a Map node that has a second child marked skipped. Under a
    // visitor it goes through eval_map_node, otherwise through eval_map, and either way the value
    // is written into args[1].value. Called directly, node is null and the slot is used as it is.
    if (node && node->argc >= 2 && node->children && node->children[1].child && node->children[1].skip) {
        if (visitor)
            eval_map_node(node->children[1].child, args[1].value, visitor, ip);
        else
            eval_map(node->children[1].child, args[1].value, ip);
    }
    // The slot is returned whether it was filled just now or before the call.
    return args[1].value;
}

// ---- result delivery ---------------------------------------------------------------

void give_bool(Interpreter* ip, unsigned char* result, bool value) {
    // Any true value is stored as the byte 1, so comparisons always give 0 or 1.
    unsigned char b = value ? 1 : 0;
    if (result)
        *result = b;
    else
        push_value(ip, Booltyp, &b);
}

// The byte is passed on unchanged, without being reduced to 0 or 1, so | and & return the deciding
// operand's own byte.
void give_bool_byte(Interpreter* ip, unsigned char* result, unsigned char b) {
    if (result)
        *result = b;
    else
        push_value(ip, Booltyp, &b);
}

void give_int(Interpreter* ip, unsigned char* result, int32_t value) {
    if (result)
        write_int(result, value);
    else
        push_value(ip, Inttyp, &value);
}

void give_real(Interpreter* ip, unsigned char* result, double value) {
    if (result)
        write_real(result, value);
    else
        push_value(ip, Realtyp, &value);
}

// Both read the slot's bytes in the layout that read_int or read_real expects; the slot itself is
// never written.
int32_t int_arg(ArgSlot* args, int k) { return read_int(args[k].value); }
double real_arg(ArgSlot* args, int k) { return read_real(args[k].value); }

}  // namespace

// ---- Bool -------------------------------------------------------------------------------

void bool_not(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // True only when the operand byte is 0.
    give_bool(ip, result, read_bool(args[0].value) == 0);
}

void bool_or(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip) {
    unsigned char a = read_bool(args[0].value);
    // A nonzero first operand decides |. Its byte is the result, and a skipped second operand is
    // never evaluated.
    if (a != 0) {
        give_bool_byte(ip, result, a);
        return;
    }
    // With a false first operand, the result is the second operand's byte.
    give_bool_byte(ip, result, read_bool(lazy_second_operand(args, node, visitor, ip)));
}

void bool_xor(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // Bitwise xor of the two bytes. Both operands are always read, and |^ has no lazy hook,
    // because xor needs both operands.
    give_bool_byte(ip, result, static_cast<unsigned char>(read_bool(args[0].value) ^ read_bool(args[1].value)));
}

void bool_and(int, ArgSlot* args, unsigned char* result, MapNode* node, MapVisitor* visitor, Interpreter* ip) {
    unsigned char a = read_bool(args[0].value);
    // A zero first operand decides &, and the second operand is then never evaluated.
    if (a == 0) {
        give_bool_byte(ip, result, a);
        return;
    }
    give_bool_byte(ip, result, read_bool(lazy_second_operand(args, node, visitor, ip)));
}

// ---- Int ---------------------------------------------------------------------------------

void int_not(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // Bitwise complement: !5 is -6 and !0 is -1.
    give_int(ip, result, ~int_arg(args, 0));
}

void int_negate(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_int(ip, result, int_neg(int_arg(args, 0)));
}

void int_or(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_int(ip, result, int_arg(args, 0) | int_arg(args, 1));
}

void int_xor(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_int(ip, result, int_arg(args, 0) ^ int_arg(args, 1));
}

void int_and(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_int(ip, result, int_arg(args, 0) & int_arg(args, 1));
}

void int_greater(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // Int comparisons deliver a Bool, matching the B result type they are registered with.
    give_bool(ip, result, int_arg(args, 0) > int_arg(args, 1));
}

void int_less(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_bool(ip, result, int_arg(args, 0) < int_arg(args, 1));
}

void int_greater_equal(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_bool(ip, result, int_arg(args, 0) >= int_arg(args, 1));
}

void int_less_equal(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_bool(ip, result, int_arg(args, 0) <= int_arg(args, 1));
}

void int_min(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    int32_t a = int_arg(args, 0), b = int_arg(args, 1);
    // On a tie b is returned, which equals a anyway.
    give_int(ip, result, a < b ? a : b);
}

void int_max(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    int32_t a = int_arg(args, 0), b = int_arg(args, 1);
    // Written as b < a so that, like int_min, a tie yields b.
    give_int(ip, result, b < a ? a : b);
}

void int_plus(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_int(ip, result, int_add(int_arg(args, 0), int_arg(args, 1)));
}

void int_minus(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_int(ip, result, int_sub(int_arg(args, 0), int_arg(args, 1)));
}

void int_times(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_int(ip, result, int_mul(int_arg(args, 0), int_arg(args, 1)));
}

void int_divide(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_int(ip, result, int_div(int_arg(args, 0), int_arg(args, 1)));
}

void int_remainder(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_int(ip, result, int_rem(int_arg(args, 0), int_arg(args, 1)));
}

// ---- Real --------------------------------------------------------------------------------

void real_unary_minus(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_real(ip, result, real_negate(real_arg(args, 0)));
}

void real_reciprocal(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // No zero check: by IEEE arithmetic, /0 is +inf and /-0 is -inf.
    give_real(ip, result, 1.0 / real_arg(args, 0));
}

void real_not(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // Fuzzy complement: 0.25 gives 0.75. Inputs outside [0, 1] are not clamped.
    give_real(ip, result, 1.0 - real_arg(args, 0));
}

void real_or(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_real(ip, result, fuzzy_or(real_arg(args, 0), real_arg(args, 1)));
}

void real_xor(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_real(ip, result, fuzzy_xor(real_arg(args, 0), real_arg(args, 1)));
}

void real_and(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // Fuzzy and is the plain product: 0.5 & 0.5 gives 0.25.
    give_real(ip, result, real_arg(args, 0) * real_arg(args, 1));
}

void real_greater(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // Every comparison with NaN is false, so NaN > 1 and NaN <= 1 both give false.
    give_bool(ip, result, real_arg(args, 0) > real_arg(args, 1));
}

void real_less(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_bool(ip, result, real_arg(args, 0) < real_arg(args, 1));
}

void real_greater_equal(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_bool(ip, result, real_arg(args, 0) >= real_arg(args, 1));
}

void real_less_equal(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_bool(ip, result, real_arg(args, 0) <= real_arg(args, 1));
}

void real_min(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double a = real_arg(args, 0), b = real_arg(args, 1);
    // If a is NaN, a < b is false and b is returned. If b is NaN, b (NaN) is returned as well, so
    // the result depends on the operand order.
    give_real(ip, result, a < b ? a : b);
}

void real_max(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double a = real_arg(args, 0), b = real_arg(args, 1);
    // Same NaN behaviour as real_min: a NaN in a gives b, and a NaN in b gives NaN.
    give_real(ip, result, a > b ? a : b);
}

void real_plus(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_real(ip, result, real_arg(args, 0) + real_arg(args, 1));
}

void real_fuzzy_plus(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // +~ computes the same fuzzy_or as |, under another precedence and with folds.
    give_real(ip, result, fuzzy_or(real_arg(args, 0), real_arg(args, 1)));
}

void real_minus(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_real(ip, result, real_arg(args, 0) - real_arg(args, 1));
}

void real_fuzzy_minus(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_real(ip, result, fuzzy_sub(real_arg(args, 0), real_arg(args, 1)));
}

void real_times(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_real(ip, result, real_arg(args, 0) * real_arg(args, 1));
}

void real_divide(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    give_real(ip, result, real_arg(args, 0) / real_arg(args, 1));
}

void real_remainder(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    // std::fmod keeps the dividend's sign: -7 % 3 gives -1, and a zero divisor gives NaN.
    give_real(ip, result, std::fmod(real_arg(args, 0), real_arg(args, 1)));
}

// a ^ b. Called directly, a negative base with a fractional exponent gives
// the Complex exp(b log a); everywhere else (and always inside a Map) the
// library pow, which gives NaN there.
void real_power(int, ArgSlot* args, unsigned char* result, MapNode*, MapVisitor*, Interpreter* ip) {
    double a = real_arg(args, 0), b = real_arg(args, 1);
    // Only the direct call (result null) may change the result type. (-8) ^ (1/3) here gives a
    // Complex. (-8) ^ 2 has an integer exponent and stays Real at 64, as does any Map evaluation,
    // where the buffer has room for a Real only.
    if (!result && a < 0.0 && !real_is_integer(b)) {
        Complex z = complex_cartesian(a, 0.0);
        Complex w = complex_cartesian(b, 0.0);
        // Only polar, re and im are copied into a value-initialised Complex, so any other member
        // that is pushed is zero.
        Complex c{};
        Complex computed = complex_pow_kernel(z, w);
        c.polar = computed.polar;
        c.re = computed.re;
        c.im = computed.im;
        push_value(ip, Complextyp, &c);
        return;
    }
    give_real(ip, result, std::pow(a, b));
}

// ---- registration ----------------------------------------------------------------------------

void register_number_operators() {
    // Each operand type list ends with a 0 entry, and the type indices are narrowed to int16_t.
    const int16_t b1[] = {static_cast<int16_t>(Booltyp), 0};
    const int16_t b2[] = {static_cast<int16_t>(Booltyp), static_cast<int16_t>(Booltyp), 0};
    const int16_t i1[] = {static_cast<int16_t>(Inttyp), 0};
    const int16_t i2[] = {static_cast<int16_t>(Inttyp), static_cast<int16_t>(Inttyp), 0};
    const int16_t r1[] = {static_cast<int16_t>(Realtyp), 0};
    const int16_t r2[] = {static_cast<int16_t>(Realtyp), static_cast<int16_t>(Realtyp), 0};
    const int B = Booltyp, I = Inttyp, R = Realtyp;

    // Bool
    define_operator(true, "!", 999, B, b1, bool_not, nullptr, TAG_END);
    // Only | and & install the lazy hook, so only their second operands in Map nodes may be
    // skipped. |^ and the Int and Real versions evaluate both operands.
    define_operator(false, "|", 30, B, b2, bool_or, nullptr, TAG_NODE_HOOK, second_operand_lazy_hook, TAG_END);
    define_operator(false, "|^", 35, B, b2, bool_xor, nullptr, TAG_END);
    define_operator(false, "&", 40, B, b2, bool_and, nullptr, TAG_NODE_HOOK, second_operand_lazy_hook, TAG_END);

    // Int
    define_operator(true, "!", 999, I, i1, int_not, nullptr, TAG_END);
    define_operator(true, "-", 999, I, i1, int_negate, nullptr, TAG_END);
    define_operator(false, "|", 30, I, i2, int_or, nullptr, TAG_END);
    define_operator(false, "|^", 35, I, i2, int_xor, nullptr, TAG_END);
    define_operator(false, "&", 40, I, i2, int_and, nullptr, TAG_END);
    // Comparisons take Int operands but produce Bool, at precedence 50, between & (40) and <? >?
    // (55).
    define_operator(false, ">", 50, B, i2, int_greater, nullptr, TAG_END);
    define_operator(false, "<", 50, B, i2, int_less, nullptr, TAG_END);
    define_operator(false, ">=", 50, B, i2, int_greater_equal, nullptr, TAG_END);
    define_operator(false, "<=", 50, B, i2, int_less_equal, nullptr, TAG_END);
    define_operator(false, "<?", 55, I, i2, int_min, nullptr, TAG_END);
    define_operator(false, ">?", 55, I, i2, int_max, nullptr, TAG_END);
    define_operator(false, "+", 60, I, i2, int_plus, nullptr, TAG_LEFT_FOLD, int_plus, TAG_RIGHT_FOLD, int_plus,
                    TAG_END);
    // Int minus folds through int_plus. Its fold-swap entry is an explicitly typed null
    // DerivativeFn, since Int has no derivative rule.
    define_operator(false, "-", 60, I, i2, int_minus, nullptr, TAG_LEFT_FOLD, int_plus, TAG_RIGHT_FOLD, int_plus,
                    TAG_FOLD_SWAPS, static_cast<DerivativeFn>(nullptr), TAG_END);
    define_operator(false, "*", 70, I, i2, int_times, nullptr, TAG_LEFT_FOLD, int_times, TAG_RIGHT_FOLD, int_times,
                    TAG_END);
    define_operator(false, "/", 70, I, i2, int_divide, nullptr, TAG_END);
    define_operator(false, "%", 70, I, i2, int_remainder, nullptr, TAG_END);

    // Real
    define_operator(true, "-", 999, R, r1, real_unary_minus, negation_rule, TAG_DISPLAY_NAME, "-", TAG_END);
    define_operator(true, "/", 999, R, r1, real_reciprocal, reciprocal_rule, TAG_DISPLAY_NAME, "/", TAG_END);
    define_operator(true, "!", 999, R, r1, real_not, nullptr, TAG_END);
    define_operator(false, "|", 30, R, r2, real_or, nullptr, TAG_END);
    define_operator(false, "|^", 35, R, r2, real_xor, nullptr, TAG_END);
    define_operator(false, "&", 40, R, r2, real_and, nullptr, TAG_END);
    define_operator(false, ">", 50, B, r2, real_greater, nullptr, TAG_END);
    define_operator(false, "<", 50, B, r2, real_less, nullptr, TAG_END);
    define_operator(false, ">=", 50, B, r2, real_greater_equal, nullptr, TAG_END);
    define_operator(false, "<=", 50, B, r2, real_less_equal, nullptr, TAG_END);
    define_operator(false, "<?", 55, R, r2, real_min, nullptr, TAG_END);
    define_operator(false, ">?", 55, R, r2, real_max, nullptr, TAG_END);
    define_operator(false, "+", 60, R, r2, real_plus, sum_rule, TAG_DISPLAY_NAME, "+", TAG_LEFT_FOLD, real_plus,
                    TAG_RIGHT_FOLD, real_plus, TAG_END);
    // The simplifier of Real + (and of - * / ^ below) is entered in the
    // simplifier table here once Map expressions are simplified.
    define_operator(false, "+~", 60, R, r2, real_fuzzy_plus, nullptr, TAG_LEFT_FOLD, real_fuzzy_plus,
                    TAG_RIGHT_FOLD, real_fuzzy_plus, TAG_END);
    // Minus folds through real_plus, and its fold-swap entry is sum_rule, the rule of the operator
    // it folds into.
    define_operator(false, "-", 60, R, r2, real_minus, difference_rule, TAG_DISPLAY_NAME, "-", TAG_LEFT_FOLD,
                    real_plus, TAG_RIGHT_FOLD, real_plus, TAG_FOLD_SWAPS, sum_rule, TAG_END);
    // -~ folds through the fuzzy plus and, like Int minus, has a null fold-swap rule.
    define_operator(false, "-~", 60, R, r2, real_fuzzy_minus, nullptr, TAG_LEFT_FOLD, real_fuzzy_plus,
                    TAG_RIGHT_FOLD, real_fuzzy_plus, TAG_FOLD_SWAPS, static_cast<DerivativeFn>(nullptr), TAG_END);
    define_operator(false, "*", 70, R, r2, real_times, product_rule, TAG_DISPLAY_NAME, "*", TAG_LEFT_FOLD,
                    real_times, TAG_RIGHT_FOLD, real_times, TAG_END);
    // Division folds through real_times, with product_rule as its fold-swap entry, mirroring how
    // minus is paired with plus.
    define_operator(false, "/", 70, R, r2, real_divide, quotient_rule, TAG_DISPLAY_NAME, "/", TAG_LEFT_FOLD,
                    real_times, TAG_RIGHT_FOLD, real_times, TAG_FOLD_SWAPS, product_rule, TAG_END);
    define_operator(false, "%", 70, R, r2, real_remainder, nullptr, TAG_END);
    // ^ binds tightest among the binary operators (80) and has only a right fold, through
    // real_times.
    define_operator(false, "^", 80, R, r2, real_power, power_rule, TAG_DISPLAY_NAME, "^", TAG_RIGHT_FOLD, real_times,
                    TAG_END);
    // Runs after every operator above is defined, so the simplifier table can refer to them.
    fill_simplifier_table();
}
