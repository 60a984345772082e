// Operators and the constructors of Multvec2 and Multvec3. Handlers copy
// their arguments, run a kernel and push the result, or write it into the
// node's buffer when they evaluate a Map.
#include "numeric/multivector_builtins.h"

#include "core/builtins.h"
#include "core/handler_io.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "numeric/multivector_kernels.h"

namespace {

// Missing trailing arguments stay 0.
ZQ_HANDLER(multvec2_constructor) {
    // Every slot starts at zero and only the arguments given overwrite theirs, so multvec2(1, (3,
    // 4)) gives slots {1, 3, 4, 0}.
    Multvec2 m{};
    if (argc > 0) m.slot[0] = load_arg<double>(args[0]);
    // The second argument is a Real2 spread over the vector slots: its x goes to e1 (slot 1) and
    // its y to e2 (slot 2).
    if (argc > 1) {
        Real2 v = load_arg<Real2>(args[1]);
        m.slot[1] = v.x;
        m.slot[2] = v.y;
    }
    if (argc > 2) m.slot[3] = load_arg<double>(args[2]);
    deliver(ip, Multvec2typ, result, m);
}

// The bivector argument b fills e12, e23, e31 with b.x, b.y, b.z.
ZQ_HANDLER(multvec3_constructor) {
    // Eight slots start at zero. For example, multvec3(0, (1, 2, 3)) gives {0, 1, 2, 3, 0, 0, 0,
    // 0}.
    Multvec3 m{};
    if (argc > 0) m.slot[0] = load_arg<double>(args[0]);
    if (argc > 1) {
        Real3 v = load_arg<Real3>(args[1]);
        m.slot[1] = v.x;
        m.slot[2] = v.y;
        m.slot[3] = v.z;
    }
    if (argc > 2) {
        Real3 b = load_arg<Real3>(args[2]);
        m.slot[4] = b.x;
        m.slot[5] = b.y;
        m.slot[6] = b.z;
    }
    // The fourth argument is the e123 coefficient, the last slot.
    if (argc > 3) m.slot[7] = load_arg<double>(args[3]);
    deliver(ip, Multvec3typ, result, m);
}

// One registration path serves both algebras. Type is the address of the type-index variable, not
// its value: the index is read when this runs, so the type must already be registered, or M is
// still the zero the global starts with.
template <typename T, T (*Neg)(T), T (*Rev)(T), T (*Add)(T, T), T (*Sub)(T, T), T (*Mul)(T, T), int* Type>
void register_multvec_operators() {
    const int M = *Type;
    BuiltinFn plus = kernel_handler<Add, Type>;
    BuiltinFn times = kernel_handler<Mul, Type>;
    define_operator(true, "-", 999, M, {M}, kernel_handler<Neg, Type>, nullptr);
    define_operator(true, "~", 999, M, {M}, kernel_handler<Rev, Type>, nullptr);
    // Precedence 70 for * puts it above + and - at 60, and the unary operators at 999 bind
    // tightest, as with Int and Real. plus is reused as its own left and right fold handler.
    define_operator(false, "+", 60, M, {M, M}, plus, nullptr, TAG_LEFT_FOLD, plus, TAG_RIGHT_FOLD, plus);
    // Subtraction folds through plus, as Int and Real subtraction do. Its fold-swap entry is null,
    // as it is for Int.
    define_operator(false, "-", 60, M, {M, M}, kernel_handler<Sub, Type>, nullptr, TAG_LEFT_FOLD, plus,
                    TAG_RIGHT_FOLD, plus, TAG_FOLD_SWAPS, nullptr);
    define_operator(false, "*", 70, M, {M, M}, times, nullptr, TAG_LEFT_FOLD, times, TAG_RIGHT_FOLD, times);
}

}  // namespace

// Instantiates the shared registration with the Multvec2 kernels and the address of Multvec2typ.
void register_multvec2_operators() {
    register_multvec_operators<Multvec2, multvec2_negate, multvec2_reverse, multvec2_add, multvec2_sub,
                               multvec2_multiply, &Multvec2typ>();
}

void register_multvec2_functions() {
    // Takes 0 to 3 arguments, typed Real, Real2, Real in that order.
    define_function("multvec2", Multvec2typ, 0, 3, {Realtyp, Real2typ, Realtyp}, multvec2_constructor, nullptr);
}

void register_multvec3_operators() {
    register_multvec_operators<Multvec3, multvec3_negate, multvec3_reverse, multvec3_add, multvec3_sub,
                               multvec3_multiply, &Multvec3typ>();
}

void register_multvec3_functions() {
    // Takes 0 to 4 arguments: scalar, vector, bivector, trivector.
    define_function("multvec3", Multvec3typ, 0, 4, {Realtyp, Real3typ, Real3typ, Realtyp}, multvec3_constructor,
                    nullptr);
}
