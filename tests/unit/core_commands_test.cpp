// The core constants, operators and commands, called the way the evaluator
// calls them (through call_builtin on their depth-1 chains).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/print_real.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

// Each test starts from the shared test interpreter in a top-level state. call and call_operator
// leave their result on the operand stack and keep anything printed in output. The top_* readers
// check the top operand's type with EXPECT, which does not end the test, so a type mismatch is
// reported and the bytes are still read.
class CoreCommands : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        reset();
    }
    void TearDown() override { reset(); }
    // Operands are released before the stacks are reset so their references are dropped first. The
    // driver and module fields are restored because several tests set module, module_switch or
    // call_depth directly, and the next case must again run at the top level outside any module.
    void reset() {
        release_operands(ip->stacks);
        reset_test_stacks(ip);
        ip->driver.error = 0;
        ip->driver.run = 1;
        ip->driver.call_depth = 1;
        ip->symbols.module = 0;
        ip->symbols.module_switch = 0;
    }
    void push_int(int32_t v) { push_value(ip, Inttyp, &v); }
    void push_real(double v) { push_value(ip, Realtyp, &v); }
    StringHeader* push_str(const char* text) {
        StringHeader* s = make_string(text, ip);
        push_value(ip, Stringtyp, &s);
        return s;
    }
    // Looks the name up at call depth 1 in main_interpreter and returns a pointer to the symbol's
    // value, or nullptr if the name is unbound; type is written only when the name is found. The
    // buffer allows two characters beyond kMaxNameLength plus the terminator.
    unsigned char* depth1(const char* plain, int* type) {
        char name[2 + kMaxNameLength + 1];
        make_prefixed_name(name, 1, plain);
        SymbolReference r = find_local(main_interpreter, name, false, false);
        if (!found(r)) return nullptr;
        *type = symbol_entry(main_interpreter, r).type;
        return symbol_value(main_interpreter, r);
    }
    // Calls the function `name` on the n topmost operands; its output is kept.
    void call(const char* name, int n) {
        // An ASSERT failure here returns only from this helper, not from the test, so output keeps
        // its previous text and the stack is left untouched.
        int type = 0;
        unsigned char* v = depth1(name, &type);
        ASSERT_NE(v, nullptr) << name;
        ASSERT_EQ(type, Implfuntyp) << name;
        output = capture_stdout([&] { call_builtin(ip, n, implfun_chain(v), 0); });
    }
    // Operators are looked up by two characters, so a one-character operator is passed padded with
    // a space, as in "& " or "% "; unary chooses between the prefix and infix tables.
    void call_operator(bool unary, const char* chars, int n) {
        OperatorHead* h = find_operator(ip, unary, chars[0], chars[1]);
        ASSERT_NE(h, nullptr) << chars;
        output = capture_stdout([&] { call_builtin(ip, n, h->first, 0); });
    }
    ValueDescriptor top() { return top_descriptor(ip->stacks); }
    unsigned char* top_bytes() { return stack_address(ip->stacks, OPAND, static_cast<uint32_t>(top().offset)); }
    int32_t top_int() {
        EXPECT_EQ(top().type, Inttyp);
        return read_int(top_bytes());
    }
    double top_real() {
        EXPECT_EQ(top().type, Realtyp);
        return read_real(top_bytes());
    }
    bool top_bool() {
        EXPECT_EQ(top().type, Booltyp);
        return read_bool(top_bytes()) != 0;
    }
    std::string top_text() {
        EXPECT_EQ(top().type, Stringtyp);
        // flatten_string returns a heap buffer, which is freed here after being copied into the
        // std::string.
        char* flat = flatten_string(string_value(top_bytes()));
        std::string s = flat;
        std::free(flat);
        return s;
    }
    Interpreter* ip = nullptr;
    std::string output;
};

TEST_F(CoreCommands, TypeConstantsAndTypeNames) {
    int type = 0;
    unsigned char* v = depth1("Inttyp", &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(type, Inttyp);
    EXPECT_EQ(read_int(v), 5);
    v = depth1("Symboltyp", &type);
    EXPECT_EQ(read_int(v), 1);
    // Type numbers run from 1 to type_table.count, so the constant named after the last type, with
    // "typ" appended, must hold count itself.
    std::string last = std::string(type_record(type_table.count).name) + "typ";
    v = depth1(last.c_str(), &type);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(read_int(v), type_table.count);
    v = depth1("T", &type);
    EXPECT_EQ(type, Booltyp);
    EXPECT_EQ(*v, 1);
    v = depth1("F", &type);
    EXPECT_EQ(*v, 0);
    v = depth1("return", &type);
    EXPECT_EQ(type, Implfuntyp);
    Overload* ret = implfun_chain(v);
    EXPECT_EQ(ret->min_args, 0);
    EXPECT_EQ(ret->max_args, 1);
    EXPECT_EQ(ret->lift_mode, 1);
    EXPECT_EQ(ret->next, nullptr);

    const struct {
        int32_t n;
        const char* name;
    } names[] = {{5, "Int"}, {1, "Symbol"}, {7, "String"}, {0, "no type"}, {-3, "no type"},
                 {type_table.count + 1, "no type"}};
    for (const auto& c : names) {
        reset();
        push_int(c.n);
        call("typename", 1);
        EXPECT_EQ(top_text(), c.name) << c.n;
    }
}

TEST_F(CoreCommands, TypeNamedFunctionsConvertWithAnyClass) {
    push_int(2);
    call("Real", 1);
    EXPECT_EQ(top_real(), 2.0);
    reset();
    push_real(-2.5);
    call("Int", 1);
    // Floor and truncation differ only for negative non-integers: floor(-2.5) is -3, while
    // truncation would give -2.
    EXPECT_EQ(top_int(), -3);  // floor, through the class-1 conversion
    reset();
    push_real(1.5);
    call("String", 1);  // String's own overload (Real, "%g") stands first
    EXPECT_EQ(top_text(), "1.5");
    reset();
    push_str("x");
    call("Real", 1);  // no conversion from String into Real
    // Error 149 is set and no result is checked, because the call fails.
    EXPECT_EQ(ip->driver.error, 149);
}

// Each case is run once with == and once with !=, and != must give the opposite answer. Int 1 and
// Real 1.0 count as equal, but Int 1 and String "1" do not. Real 0.0 and -0.0 are unequal because
// their bytes differ.
TEST_F(CoreCommands, EqualityComparesTypeAndValueBytes) {
    struct Case {
        int kind;  // 0 Int,Int  1 Int,Real  2 Int,String  3 Real,Real
        double a, b;
        bool equal;
    };
    const Case cases[] = {
        {0, 3, 3, true}, {0, 3, 4, false}, {1, 1, 1.0, true}, {1, 1, 1.5, false},
        {2, 1, 0, false}, {3, 0.0, -0.0, false},  // the bytes differ
    };
    for (const Case& c : cases) {
        for (bool negate : {false, true}) {
            SCOPED_TRACE(std::to_string(c.kind) + (negate ? " !=" : " =="));
            reset();
            // Kind 2 pushes Int a, then the String "1"; b is not used for that kind.
            if (c.kind == 3)
                push_real(c.a);
            else
                push_int(static_cast<int32_t>(c.a));
            if (c.kind == 0) push_int(static_cast<int32_t>(c.b));
            if (c.kind == 1 || c.kind == 3) push_real(c.b);
            if (c.kind == 2) push_str("1");
            call_operator(false, negate ? "!=" : "==", 2);
            EXPECT_EQ(top_bool(), c.equal != negate);
        }
    }
    // Two Lists with the same content are different objects.
    reset();
    push_int(1);
    // With one operand, the constructor builds a one-element List from it.
    call_builtin(ip, 1, list_constructor(), 0);
    unsigned char l1[8];
    std::memcpy(l1, top_bytes(), 8);
    push_int(1);
    call_builtin(ip, 1, list_constructor(), 0);
    call_operator(false, "==", 2);
    EXPECT_FALSE(top_bool());
    // The same List twice is equal.
    reset();
    push_int(1);
    call_builtin(ip, 1, list_constructor(), 0);
    // The same cell is about to sit on the stack twice, so it is retained once more; otherwise
    // releasing both operands would drop a single reference twice.
    retain_cell(list_value(top_bytes()));
    std::memcpy(l1, top_bytes(), 8);
    push_value(ip, Listtyp, l1);
    call_operator(false, "==", 2);
    EXPECT_TRUE(top_bool());
}

TEST_F(CoreCommands, CopyOperatorsMakeIndependentValues) {
    StringHeader* s = push_str("abc");
    // The extra reference belongs to the test and keeps s alive after & releases its operand; a
    // refcount of 1 afterwards shows that the operand's reference was dropped.
    retain_string(s);
    call_operator(true, "& ", 1);
    ASSERT_EQ(top().type, Stringtyp);
    EXPECT_NE(string_value(top_bytes()), s);
    EXPECT_EQ(top_text(), "abc");
    EXPECT_EQ(s->refcount, 1);  // the operand was released
    reset();
    // && of a List of a String copies the String too; & shares it.
    for (bool deep : {false, true}) {
        reset();
        push_value(ip, Stringtyp, &s);
        // The List takes over the pushed operand's reference, so the retain is the test's own
        // reference, which must outlive each pass of the loop.
        retain_string(s);
        call_builtin(ip, 1, list_constructor(), 0);
        ListCell* original = list_value(top_bytes());
        // This keeps the original List alive after the copy operator releases its operand, so its
        // memo can still be inspected; it is released again at the end of the pass.
        retain_cell(original);
        call_operator(true, deep ? "&&" : "& ", 1);
        ListCell* copy = list_value(top_bytes());
        EXPECT_NE(copy, original);
        EXPECT_EQ(string_value(cell_element(copy)) == s, !deep);
        EXPECT_EQ(memo_get(original), nullptr);  // the memo is emptied
        release_cell(original);
    }
    reset();
    // Back to 1 once both Lists are gone, which shows that neither the shared nor the deep copy
    // left an extra reference on s.
    EXPECT_EQ(s->refcount, 1);
    release_string_header(s);
}

// prpr stores a precision and sets print_digits from it, for example 0.001 gives 3 digits. A value
// of 2 comes back as 1.0 with 0 digits. With no argument it returns the current value.
// print_digits is global, so the test finishes by setting 1e-05 (5 digits).
TEST_F(CoreCommands, SettingsReturnWhatTheyStore) {
    push_real(0.001);
    call("prpr", 1);
    EXPECT_EQ(top_real(), 0.001);
    EXPECT_EQ(print_digits, 3);
    reset();
    push_int(2);  // an Int meets the Real parameter
    call("prpr", 1);
    EXPECT_EQ(top_real(), 1.0);
    EXPECT_EQ(print_digits, 0);
    reset();
    call("prpr", 0);
    EXPECT_EQ(top_real(), 1.0);
    set_print_precision(1e-05);
    EXPECT_EQ(print_digits, 5);

    reset();
    unsigned char on = 1;
    push_value(ip, Booltyp, &on);
    call("echo", 1);
    EXPECT_TRUE(top_bool());
    EXPECT_EQ(ip->driver.echo, 1);
    // reset does not clear echo, so it is turned off here so it does not carry into later tests.
    ip->driver.echo = 0;
    reset();
    call("eolmode", 0);
    EXPECT_TRUE(top_bool());
    reset();
    call("uimode", 0);
    EXPECT_TRUE(top_bool());
    reset();
    call("version", 0);
    EXPECT_EQ(top_real(), 0.01);
}

// refcnt counts the String's two references, held by the two stack operands. A Real has no
// reference count and gives 0.
TEST_F(CoreCommands, IntrospectionOfValues) {
    StringHeader* s = push_str("abc");
    retain_string(s);
    push_value(ip, Stringtyp, &s);  // the String twice on the stack
    call("refcnt", 1);
    EXPECT_EQ(top_int(), 2);  // the other operand's and its own
    reset();
    push_real(1.0);
    call("refcnt", 1);
    EXPECT_EQ(top_int(), 0);
    reset();
    push_real(1.0);
    call("typeof", 1);
    EXPECT_EQ(top_int(), Realtyp);
    reset();
    push_int(-7);
    call("print", 1);
    // print right-aligns an Int in a field of 12 characters ("-7" after ten spaces), adds a
    // newline and leaves the value on the stack.
    EXPECT_EQ(output, "          -7\n");
    EXPECT_EQ(top_int(), -7);
    reset();
    call("self", 0);
    EXPECT_EQ(top_text(), "");
    reset();
    call("pars", 0);
    EXPECT_EQ(top_int(), 0);
    reset();
    call("types", 0);
    EXPECT_NE(output.find("  6         Real    8  C"), std::string::npos);
    EXPECT_NE(output.find("  7       String*   8 "), std::string::npos);
    reset();
    call("stacks", 0);
    // stacks prints exactly 11 lines in this top-level state.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 11);
    reset();
    push_str("nokey");
    call("path", 1);
    EXPECT_EQ(top_text(), "");
}

// startmodule with no argument opens a new module numbered 1 or higher. It fails with 245 when a
// module is already open, and endmodule fails with 246 when none is open. A given number is
// accepted up to 32640, and 32641 gives 244. While module_switch is set, both commands fail with
// 248.
TEST_F(CoreCommands, ModulesOpenCloseAndRefuse) {
    call("startmodule", 0);
    int32_t first = top_int();
    EXPECT_GE(first, 1);
    EXPECT_EQ(ip->symbols.module, first);
    reset();
    ip->symbols.module = first;
    call("startmodule", 0);
    EXPECT_EQ(ip->driver.error, 245);
    ip->driver.error = 0;
    call("endmodule", 0);
    EXPECT_EQ(top_int(), first);
    EXPECT_EQ(ip->symbols.module, 0);
    reset();
    call("endmodule", 0);
    EXPECT_EQ(ip->driver.error, 246);

    const struct {
        int32_t n;
        int expect;  // module number, or minus an error code
    } cases[] = {{32640, 32640}, {32641, -244}, {7, 7}};
    for (const auto& c : cases) {
        reset();
        push_int(c.n);
        call("startmodule", 1);
        if (c.expect < 0) {
            EXPECT_EQ(ip->driver.error, -c.expect);
        } else {
            EXPECT_EQ(top_int(), c.expect);
            EXPECT_EQ(ip->symbols.module, c.expect);
        }
    }
    // Inside a call of a module's function.
    reset();
    ip->symbols.module = 3;
    ip->symbols.module_switch = 1;
    call("endmodule", 0);
    EXPECT_EQ(ip->driver.error, 248);
    reset();
    ip->symbols.module_switch = 1;
    call("startmodule", 0);
    EXPECT_EQ(ip->driver.error, 248);
}

// With a module open at call depth 1, exit only closes the module and returns its number. With no
// module open it returns 0 and stops the run. At call depth 2 with module_switch set, it stops the
// run and leaves the module number as it was.
TEST_F(CoreCommands, ExitClosesAModuleFirst) {
    ip->symbols.module = 4;
    call("exit", 0);
    EXPECT_EQ(top_int(), 4);
    EXPECT_EQ(ip->symbols.module, 0);
    EXPECT_EQ(ip->driver.run, 1);
    reset();
    call("exit", 0);
    EXPECT_EQ(top_int(), 0);
    EXPECT_EQ(ip->driver.run, 0);
    // In a module's function called from elsewhere: the program ends.
    reset();
    ip->driver.call_depth = 2;
    ip->symbols.module = 4;
    ip->symbols.module_switch = 1;
    call("exit", 0);
    EXPECT_EQ(ip->driver.run, 0);
    EXPECT_EQ(ip->symbols.module, 4);
}

// Bindings survive reset, which clears only the stacks and the driver fields, so ccvar stays
// assigned from one step to the next.
TEST_F(CoreCommands, VariablesByName) {
    push_str("ccvar");
    push_int(12);
    call("assign", 2);
    EXPECT_EQ(top_int(), 12);
    reset();
    // Only "ccvar" is looked up; the text after the newline is never used as part of the name.
    push_str("ccvar\nignored");  // the name ends at the newline
    call("getid", 1);
    EXPECT_EQ(top_int(), 12);
    reset();
    push_str("ccvar");
    call("exists", 1);
    EXPECT_TRUE(top_bool());
    reset();
    push_str("Inttyp");
    call("exists", 1);
    EXPECT_TRUE(top_bool());
    reset();
    push_str("ccnothing");
    call("exists", 1);
    EXPECT_FALSE(top_bool());
    reset();
    push_str("ccnothing");
    call("getid", 1);
    EXPECT_EQ(ip->driver.error, 127);
    // The failing lookup prints the missing name, which is captured in output.
    EXPECT_NE(output.find("ccnothing"), std::string::npos);

    // protect: assignment refused until unprotect.
    reset();
    push_str("ccvar");
    call("protect", 1);
    EXPECT_EQ(top_int(), 1);
    reset();
    push_str("ccvar");
    push_int(13);
    call("assign", 2);
    EXPECT_EQ(ip->driver.error, 275);
    reset();
    push_str("ccvar");
    call("unprotect", 1);
    reset();
    push_str("ccvar");
    push_int(13);
    call("assign", 2);
    EXPECT_EQ(ip->driver.error, 0);
    // define on a name with a value: 294.
    reset();
    push_str("ccvar");
    push_int(14);
    call("define", 2);
    EXPECT_EQ(ip->driver.error, 294);
    // protect of an unbound name, and of a non-String (the rest released).
    reset();
    push_str("ccnothing");
    call("protect", 1);
    EXPECT_EQ(ip->driver.error, 127);
    reset();
    StringHeader* later = make_string("ccvar", ip);
    retain_string(later);
    push_int(1);
    push_value(ip, Stringtyp, &later);
    // The first operand is an Int where a String is expected. The call fails with 149, yet the
    // String operand is still released, so later's refcount is back to the test's single
    // reference.
    call("protect", 2);
    EXPECT_EQ(ip->driver.error, 149);
    EXPECT_EQ(later->refcount, 1);
    release_string_header(later);
}

// ccshared is assigned at the top level, and import fails with 246 while no module is open. Inside
// module 9 the name stays hidden until imported, and after import getid reads 5. Importing it a
// second time, or importing a built-in name, gives 247. export makes a module variable visible at
// the top level, and exporting the already-imported ccshared gives 247.
TEST_F(CoreCommands, ImportAndExportAliasGlobals) {
    push_str("ccshared");
    push_int(5);
    call("assign", 2);
    reset();
    push_str("ccshared");
    call("import", 1);
    EXPECT_EQ(ip->driver.error, 246);  // no module open

    reset();
    ip->symbols.module = 9;
    // Invisible until imported.
    push_str("ccshared");
    call("exists", 1);
    EXPECT_FALSE(top_bool());
    reset();
    ip->symbols.module = 9;
    push_str("ccshared");
    call("import", 1);
    EXPECT_EQ(top_int(), 1);
    reset();
    ip->symbols.module = 9;
    push_str("ccshared");
    call("getid", 1);
    EXPECT_EQ(top_int(), 5);
    // A second import, or one of a built-in name: 247.
    for (const char* name : {"ccshared", "Inttyp"}) {
        reset();
        ip->symbols.module = 9;
        push_str(name);
        call("import", 1);
        EXPECT_EQ(ip->driver.error, 247) << name;
    }
    // export: the module's variable becomes visible at the top level.
    reset();
    ip->symbols.module = 9;
    push_str("ccmine");
    push_int(8);
    call("assign", 2);
    reset();
    ip->symbols.module = 9;
    push_str("ccmine");
    call("export", 1);
    EXPECT_EQ(top_int(), 1);
    reset();
    push_str("ccmine");
    call("getid", 1);
    EXPECT_EQ(top_int(), 8);
    reset();
    ip->symbols.module = 9;
    push_str("ccshared");
    call("export", 1);
    EXPECT_EQ(ip->driver.error, 247);
}

// % fails with 149 on a Real operand. $ accepts the Int but fails with 134, because no call is
// running at depth 1.
TEST_F(CoreCommands, ArgumentOperatorWantsAnInt) {
    push_real(1.0);
    call_operator(true, "% ", 1);
    EXPECT_EQ(ip->driver.error, 149);
    reset();
    push_int(1);
    call_operator(true, "$ ", 1);
    EXPECT_EQ(ip->driver.error, 134);  // no call is running
}

}  // namespace
