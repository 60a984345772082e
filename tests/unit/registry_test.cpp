// The built-in registry (depth-1 names, overload chains, tagged options,
// operator lookup) and the symbol tables (hashing, probing, depth fallback,
// globals, modules, aliases).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/builtins.h"
#include "core/config.h"
#include "core/interpreter.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

void handler_a(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter*) {}
void handler_b(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter*) {}
void handler_c(int, ArgSlot*, unsigned char*, MapNode*, MapVisitor*, Interpreter*) {}
void hook(MapNode*) {}
int result_fn(int, int16_t*) { return 5; }

// The value a depth-1 name holds, or null.
unsigned char* depth1_value(const char* plain) {
    char name[2 + kMaxNameLength + 1];
    make_prefixed_name(name, 1, plain);
    SymbolReference r = find_local(main_interpreter, name, false, false);
    return found(r) ? symbol_value(main_interpreter, r) : nullptr;
}

Overload* chain_of(const char* plain) {
    unsigned char* v = depth1_value(plain);
    return v ? implfun_chain(v) : nullptr;
}

class Registry : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        ip->driver.error = 0;
    }
    void TearDown() override { ip->driver.error = 0; }
    Interpreter* ip = nullptr;
};

TEST_F(Registry, OverloadsChainInRegistrationOrderWithTheirParameterLists) {
    define_function("rgchain", Inttyp, 1, 2, {Inttyp, Realtyp, Booltyp}, handler_a, nullptr, 0);
    define_function("rgchain", Realtyp, 0, -1, {Realtyp, Inttyp, Booltyp}, handler_b, nullptr, 0);
    define_function("rgchain", Realtyp, 1, 1, {}, handler_c, nullptr, 0);
    Overload* o = chain_of("rgchain");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(symbol_entry(main_interpreter, find_local(main_interpreter, "\x80\x01rgchain", false, false)).type,
              Implfuntyp);
    // First: the list is cut to max args (2) entries.
    EXPECT_EQ(o->handler, handler_a);
    ASSERT_NE(o->parameter_types, nullptr);
    EXPECT_EQ(o->parameter_types[0], Inttyp);
    EXPECT_EQ(o->parameter_types[1], Realtyp);
    EXPECT_EQ(o->parameter_types[2], 0);
    // Second: unlimited, the whole list.
    ASSERT_NE(o->next, nullptr);
    EXPECT_EQ(o->next->handler, handler_b);
    EXPECT_EQ(o->next->parameter_types[2], Booltyp);
    EXPECT_EQ(o->next->parameter_types[3], 0);
    // Third: an empty list gives none.
    ASSERT_NE(o->next->next, nullptr);
    EXPECT_EQ(o->next->next->parameter_types, nullptr);
    EXPECT_EQ(o->next->next->next, nullptr);
    EXPECT_EQ(o->is_operator, 0);
}

TEST_F(Registry, TaggedOptionsAreReadUpToTheFirstUnknownTag) {
    struct Case {
        std::vector<TagSlot> options;
        int lift, cls;
        unsigned char common;
        NodeHookFn hook;
        ResultTypeFn result_fn;
        const char* display;
    };
    const Case cases[] = {
        {{TAG_END}, 0, 0, 0, nullptr, nullptr, ""},
        {{TAG_NO_LIFT, TAG_CLASS, -1, TAG_END}, 1, -1, 0, nullptr, nullptr, ""},
        {{TAG_LIFT_UNTYPED, TAG_COMMON_TYPE, TAG_CLASS, 1, TAG_END}, -1, 1, 1, nullptr, nullptr, ""},
        {{TAG_IGNORED, "x", TAG_NODE_HOOK, hook, TAG_RESULT_TYPE_FN, result_fn, TAG_DISPLAY_NAME, "sinus", TAG_END},
         0, 0, 0, hook, result_fn, "sinus"},
        // A tag outside the table ends the list: the common-type tag after it is not read.
        {{TAG_NO_LIFT, 99, TAG_COMMON_TYPE, TAG_END}, 1, 0, 0, nullptr, nullptr, ""},
        // The fold tags are for operators: a function stops reading at them.
        {{TAG_CLASS, 1, TAG_LEFT_FOLD, handler_a, TAG_NO_LIFT, TAG_END}, 0, 1, 0, nullptr, nullptr, ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        Overload* o = new_overload_tagged(Realtyp, 1, 1, nullptr, handler_a, nullptr, c.options.data());
        SCOPED_TRACE(i++);
        EXPECT_EQ(o->lift_mode, c.lift);
        EXPECT_EQ(o->conversion_class, c.cls);
        EXPECT_EQ(o->common_type, c.common);
        EXPECT_EQ(o->node_hook, c.hook);
        EXPECT_EQ(o->result_type_fn, c.result_fn);
        EXPECT_STREQ(o->display_name, c.display);
        EXPECT_EQ(o->left_fold, nullptr);
    }
    // Display names keep at most 31 characters.
    Overload* o = new_overload(Realtyp, 1, 1, nullptr, handler_a, nullptr, TAG_DISPLAY_NAME,
                               "abcdefghijklmnopqrstuvwxyz0123456789", 0);
    EXPECT_STREQ(o->display_name, "abcdefghijklmnopqrstuvwxyz01234");
}

TEST_F(Registry, OperatorsKeepTheirFirstPriorityAndFoldOptions) {
    testing::internal::CaptureStderr();
    Overload* a = define_operator(false, "$~", 60, Inttyp, {Inttyp, Inttyp}, handler_a, nullptr, 0);
    // "$~" written with a blank second character would be another symbol;
    // unary and binary forms are separate symbols.
    Overload* b = define_operator(false, "$~", 70, Realtyp, {Realtyp, Realtyp, Realtyp}, handler_b, nullptr,
                                  TAG_LEFT_FOLD, handler_c, TAG_RIGHT_FOLD, handler_a, TAG_FOLD_SWAPS, nullptr, 0);
    Overload* u = define_operator(true, "$~", 5, Realtyp, {Realtyp}, handler_c, nullptr, 0);
    define_operator(false, "$~", 0, Realtyp, {Realtyp, Realtyp}, handler_c, nullptr, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "warning: new priority 70 of operator $~ will not overwrite 60\n");

    OperatorHead* binary = find_operator(ip, false, '$', '~');
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(binary->priority, 60);
    EXPECT_EQ(binary->first, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(a->min_args, 2);
    EXPECT_EQ(a->max_args, 2);
    EXPECT_EQ(a->is_operator, 1);
    EXPECT_EQ(b->parameter_types[2], 0);  // cut to two entries
    EXPECT_EQ(b->left_fold, handler_c);
    EXPECT_EQ(b->right_fold, handler_a);
    EXPECT_EQ(b->fold_swaps, 1);
    EXPECT_EQ(b->fold_derivative, nullptr);

    OperatorHead* unary = find_operator(ip, true, '$', '~');
    ASSERT_NE(unary, nullptr);
    EXPECT_EQ(unary->priority, 999);
    EXPECT_EQ(unary->first, u);
    EXPECT_EQ(u->max_args, 1);

    // One-character operators are named with a blank.
    define_operator(false, "`", 40, Inttyp, {Inttyp, Inttyp}, handler_a, nullptr, 0);
    OperatorHead* one = find_operator(ip, false, '`', ' ');
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(find_operator(ip, false, '`', 0), one);
    EXPECT_EQ(find_operator(ip, true, '`', ' '), nullptr);
    EXPECT_EQ(ip->driver.error, 0);
}

TEST_F(Registry, NamesBoundToOtherKindsAreRefused) {
    int32_t v = 7;
    register_constant("rgconst", Inttyp, &v);
    int32_t w = 8;
    testing::internal::CaptureStderr();
    register_constant("rgconst", Inttyp, &w);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: implicit constant rgconst not overwritten\n");
    int32_t stored;
    std::memcpy(&stored, depth1_value("rgconst"), 4);
    EXPECT_EQ(stored, 7);

    std::string out = capture_stdout([&] {
        EXPECT_EQ(define_function("rgconst", Inttyp, 0, 0, nullptr, handler_a, nullptr, 0), nullptr);
    });
    EXPECT_EQ(main_interpreter->driver.error, 140);
    main_interpreter->driver.error = 0;

    // An operator symbol bound to a constant: the tokenizer's lookup says 129.
    register_constant("\x02#!", Inttyp, &v);
    out = capture_stdout([&] { EXPECT_EQ(find_operator(ip, false, '#', '!'), nullptr); });
    EXPECT_EQ(ip->driver.error, 129);
    ip->driver.error = 0;
    out = capture_stdout([&] {
        EXPECT_EQ(define_operator(false, "#!", 50, Inttyp, nullptr, handler_a, nullptr, 0), nullptr);
    });
    EXPECT_EQ(main_interpreter->driver.error, 140);
    main_interpreter->driver.error = 0;
    // A function name bound as a function refuses to become a constant's.
    define_function("rgfun", Inttyp, 0, 0, nullptr, handler_a, nullptr, 0);
    testing::internal::CaptureStderr();
    register_constant("rgfun", Inttyp, &v);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rgfun"), std::string::npos);
    EXPECT_EQ(chain_of("rgfun")->handler, handler_a);
}

TEST_F(Registry, LongNamesAreCutTo80Characters) {
    std::string name(90, 'q');
    define_function(name.c_str(), Inttyp, 0, 0, nullptr, handler_b, nullptr, 0);
    EXPECT_NE(chain_of(std::string(80, 'q').c_str()), nullptr);
}

TEST_F(Registry, LinpolIsFoundByItsFirstParameterType) {
    std::string out = capture_stdout([&] { EXPECT_EQ(find_linpol(Booltyp), nullptr); });
    EXPECT_NE(out.find("290"), std::string::npos);
    EXPECT_EQ(main_interpreter->driver.error, 0);  // cleared at once
    // Overloads append to the chain the start-up tables began; the first
    // whose first parameter fits wins.
    define_function("linpol", Booltyp, 3, 3, {Booltyp, Booltyp, Realtyp}, handler_a, nullptr, 0);
    define_function("linpol", Booltyp, 3, 3, {Booltyp, Booltyp, Realtyp}, handler_b, nullptr, 0);
    EXPECT_EQ(find_linpol(Booltyp), handler_a);
}

TEST_F(Registry, CopyArgumentCopiesTheBytesAndRetains) {
    StringHeader* s = make_string("abc", ip);
    unsigned char bytes[8];
    std::memcpy(bytes, &s, 8);
    FunctionCaller& c = ip->caller;
    c.raw[3] = ArgSlot{static_cast<int16_t>(Stringtyp), bytes};
    copy_argument(c, 3);
    EXPECT_EQ(c.args[3].type, Stringtyp);
    EXPECT_EQ(string_value(c.args[3].value), s);
    EXPECT_EQ(s->refcount, 2);
    release_value(Stringtyp, c.args[3].value);
    release_value(Stringtyp, bytes);
}

// ---- symbol tables ---------------------------------------------------------

TEST(ScopePrefix, EveryDepthUpTo32640RoundTripsWithoutANulByte) {
    for (int s = 1; s <= kMaxScope; ++s) {
        char p[2];
        encode_scope(s, p);
        ASSERT_NE(p[1], 0) << s;
        ASSERT_TRUE(static_cast<unsigned char>(p[0]) & 0x80) << s;
        ASSERT_EQ(decode_scope(p), s) << s;
    }
    char p[2];
    encode_scope(kMaxScope + 1, p);
    EXPECT_NE(decode_scope(p), kMaxScope + 1);
    // Hand-checked: 1 -> 80 01; 256 -> e = 257 -> 81 01; 511 -> 0x200 + 1 -> 82 01.
    encode_scope(1, p);
    EXPECT_EQ(static_cast<unsigned char>(p[0]), 0x80);
    EXPECT_EQ(p[1], 1);
    encode_scope(256, p);
    EXPECT_EQ(static_cast<unsigned char>(p[0]), 0x81);
    EXPECT_EQ(p[1], 1);
    encode_scope(511, p);
    EXPECT_EQ(static_cast<unsigned char>(p[0]), 0x82);
    EXPECT_EQ(p[1], 1);
}

TEST(SymbolHash, SumsUnsignedBytePairsAndTheOddLastByte) {
    SymbolTable t;
    t.size = 8192;
    t.mask = 8191;
    EXPECT_EQ(symbol_hash("ab", t), (97u * 98u) & 8191u);  // 9506 masks to 1314
    EXPECT_EQ(symbol_hash("abc", t), (97u * 98u + 99u) & 8191u);
    // The prefix bytes count as unsigned: 0x80 * 0x05 + 'x'.
    EXPECT_EQ(symbol_hash("\x80\x05x", t), 128u * 5u + 120u);
    // 0xFF * 0xFF = 65025 masks to 65025 & 8191.
    EXPECT_EQ(symbol_hash("\xff\xff", t), 65025u & 8191u);
}

// A work-thread-like interpreter with an 8-entry local table and a global
// table of 8 entries of its own, so that full tables and collisions show.
class SmallTables : public testing::Test {
protected:
    void SetUp() override {
        test_interpreter();
        int saved = locsymnb;
        locsymnb = 3;
        ip = create_interpreter(new Interpreter, false, 4);
        allocate_stacks(ip->stacks);
        allocate_symbol_tables(ip->symbols);
        allocate_parameter_slots(ip->caller);
        locsymnb = saved;
        small_global.size = 8;
        small_global.mask = 7;
        small_global.probe_mask = 31;
        small_global.entries = entries;
        ip->symbols.global = &small_global;
        ip->driver.call_depth = 2;
    }
    void TearDown() override {
        destroy_interpreter(ip);
        delete ip;
    }
    SymbolReference local(int depth, const char* plain, bool insert, bool a = false) {
        char name[2 + kMaxNameLength + 1];
        make_prefixed_name(name, depth, plain);
        return find_local(ip, name, insert, a);
    }
    void set_int(SymbolReference r, int32_t v) {
        uint32_t at = push_bytes(ip->stacks, r.is_local ? IDVAL : GLBVAL, &v, 4);
        symbol_entry(ip, r).value_offset = static_cast<int32_t>(at);
        symbol_entry(ip, r).type = static_cast<uint16_t>(Inttyp);
    }
    int32_t get_int(SymbolReference r) {
        int32_t v;
        std::memcpy(&v, symbol_value(ip, r), 4);
        return v;
    }
    Interpreter* ip = nullptr;
    SymbolTable small_global;
    SymbolEntry entries[8] = {};
};

TEST_F(SmallTables, CollidingNamesStayReachableUntilTheTableIsFull) {
    EXPECT_EQ(ip->symbols.local.size, 8u);
    // Pairs of anagrams have equal byte-pair sums: each pair collides.
    const char* names[8] = {"ab", "ba", "cd", "dc", "ef", "fe", "gh", "hg"};
    for (int i = 0; i < 8; ++i) {
        SymbolReference r = local(2, names[i], true, true);
        ASSERT_TRUE(found(r)) << names[i];
        EXPECT_EQ(r.is_local, 1);
        EXPECT_EQ(r.in_main_table, 0);
        set_int(r, 100 + i);
    }
    EXPECT_EQ(ip->stacks[HASHADR].top, 32u);  // eight recorded slots
    for (int i = 0; i < 8; ++i) {
        SymbolReference r = local(2, names[i], false);
        ASSERT_TRUE(found(r)) << names[i];
        EXPECT_EQ(get_int(r), 100 + i);
        EXPECT_TRUE(local_exists(ip, symbol_name(ip, r)));
    }
    std::string out = capture_stdout([&] { EXPECT_FALSE(found(local(2, "ij", true))); });
    EXPECT_EQ(ip->driver.error, 126);
    ip->driver.error = 0;
    out = capture_stdout([&] { EXPECT_FALSE(found(local(2, "ij", false))); });
    EXPECT_EQ(ip->driver.error, 127);
    EXPECT_NE(out.find("ij"), std::string::npos);
    ip->driver.error = 0;
}

TEST_F(SmallTables, FullGlobalTableRefusesInsertionWith124) {
    const char* names[8] = {"ga", "gb", "gc", "gd", "ge", "gf", "gg", "gh"};
    for (const char* n : names) ASSERT_TRUE(found(find_global(ip, n, true, false))) << n;
    for (const char* n : names) ASSERT_TRUE(found(find_global(ip, n, false, false))) << n;
    std::string out = capture_stdout([&] { EXPECT_FALSE(found(find_global(ip, "gi", true, false))); });
    EXPECT_EQ(ip->driver.error, 124);
    ip->driver.error = 0;
    // Quiet: not found, no error, and "not found" is no real slot.
    SymbolReference r = find_global(ip, "gi", false, true);
    EXPECT_FALSE(found(r));
    EXPECT_LT(r.slot, 0);
    EXPECT_EQ(ip->driver.error, 0);
}

TEST_F(SmallTables, LookupsFallBackDepthByDepthThenToTheGlobals) {
    ip->driver.call_depth = 4;
    SymbolReference at2 = local(2, "x", true, true);
    set_int(at2, 22);
    // From depth 4 the depth-2 local is found.
    SymbolReference r = local(4, "x", false, true);
    ASSERT_TRUE(found(r));
    EXPECT_EQ(r.slot, at2.slot);
    EXPECT_EQ(get_int(r), 22);
    // From depth 1 it is not (depth 1 is the main table; then the globals).
    std::string out = capture_stdout([&] { EXPECT_FALSE(found(local(1, "x", false, true))); });
    EXPECT_EQ(ip->driver.error, 127);
    EXPECT_NE(out.find(" x"), std::string::npos);
    ip->driver.error = 0;
    // Depth-1 names are the main interpreter's (the built-ins).
    r = local(3, "Inttyp", false, true);
    ASSERT_TRUE(found(r));
    EXPECT_EQ(r.in_main_table, 1);
    EXPECT_EQ(get_int(r), Inttyp);
    // A global comes last.
    SymbolReference g = find_global(ip, "gx", true, false);
    set_int(g, 9);
    r = local(3, "gx", false, true);
    ASSERT_TRUE(found(r));
    EXPECT_EQ(r.is_local, 0);
    EXPECT_EQ(get_int(r), 9);
    // Without the fallback flag a missing name is simply not found.
    EXPECT_FALSE(found(local(3, "nothere", false, false)));
    EXPECT_EQ(ip->driver.error, 0);
}

TEST_F(SmallTables, ModulesPrefixGlobalsAndAliasesShareStorage) {
    SymbolReference top = find_global(ip, "mv", true, false);
    set_int(top, 1);
    ip->symbols.module = 3;
    // The module's mv is another name.
    EXPECT_FALSE(found(find_global_in_module(ip, "mv", false, true)));
    EXPECT_TRUE(name_exists(ip, "mv", "mv"));
    char prefixed[2 + kMaxNameLength + 1];
    make_prefixed_name(prefixed, 3, "mv");
    EXPECT_FALSE(name_exists(ip, prefixed, "mv"));
    EXPECT_TRUE(name_exists(ip, prefixed, "Inttyp"));  // a built-in name
    alias_global(ip, prefixed, "mv");
    SymbolReference inside = find_global_in_module(ip, "mv", false, true);
    ASSERT_TRUE(found(inside));
    EXPECT_EQ(get_int(inside), 1);
    // Storing through either name shows through the other.
    unsigned char old[4];
    int32_t v = 5;
    exchange_global_value(ip, inside, reinterpret_cast<unsigned char*>(&v), 4, old);
    EXPECT_EQ(get_int(top), 5);
    int32_t o;
    std::memcpy(&o, old, 4);
    EXPECT_EQ(o, 1);
    // The alias of an unbound name fails with 127 and its name.
    std::string out = capture_stdout([&] { alias_global(ip, "mw", "nothing"); });
    EXPECT_EQ(ip->driver.error, 127);
    EXPECT_NE(out.find("nothing"), std::string::npos);
    ip->driver.error = 0;
    ip->symbols.module = 0;
}

TEST_F(SmallTables, StringVariablesAndUserOperators) {
    StringHeader* s = make_string("%1+1", ip);
    SymbolReference f = local(2, "cb", true, true);
    symbol_entry(ip, f).value_offset = static_cast<int32_t>(push_bytes(ip->stacks, IDVAL, &s, 8));
    symbol_entry(ip, f).type = static_cast<uint16_t>(Stringtyp);
    ip->driver.call_depth = 3;
    // The lookup hands out a reference of its own.
    EXPECT_EQ(lookup_string_variable(ip, "cb"), s);
    EXPECT_EQ(s->refcount, 2);
    release_string_header(s);
    SymbolReference n = local(2, "notstr", true, true);
    set_int(n, 3);
    std::string out = capture_stdout([&] { EXPECT_EQ(lookup_string_variable(ip, "notstr"), nullptr); });
    EXPECT_EQ(ip->driver.error, 405);
    ip->driver.error = 0;

    int32_t priority = 0;
    StringHeader* function = nullptr;
    EXPECT_FALSE(find_user_operator(ip, "+", &priority, &function));
    EXPECT_EQ(ip->driver.error, 0);
    SymbolReference g = find_global(ip, "+", true, false);
    set_int(g, 3);
    out = capture_stdout([&] { EXPECT_FALSE(find_user_operator(ip, "+", &priority, &function)); });
    EXPECT_EQ(function, nullptr);
    EXPECT_EQ(ip->driver.error, 405);
    ip->driver.error = 0;
    release_string_header(s);
}

TEST_F(SmallTables, BindingANewGlobalSetsOffsetTypeAndProtection) {
    SymbolReference g = find_global(ip, "nb", true, false);
    int32_t v = 12;
    ASSERT_TRUE(bind_global_value(ip, g, Inttyp, reinterpret_cast<unsigned char*>(&v), true));
    EXPECT_EQ(get_int(g), 12);
    EXPECT_EQ(symbol_entry(ip, g).protected_, 1);
    EXPECT_EQ(find_global(ip, "nb", false, false).protected_, 1);
}

TEST(ModuleSwitch, TheTopLevelModuleComesBackOnce) {
    Interpreter* ip = test_interpreter();
    SymbolTables& s = ip->symbols;
    s.module = 2;
    s.module_switch = 0;
    switch_module(ip, 2);  // same module: no switch
    EXPECT_EQ(s.module_switch, 0);
    switch_module(ip, 7);
    switch_module(ip, 0);
    EXPECT_EQ(s.module, 0);
    EXPECT_EQ(s.module_switch, 1);
    EXPECT_EQ(s.top_module, 2);
    restore_top_module(ip);
    EXPECT_EQ(s.module, 2);
    EXPECT_EQ(s.module_switch, 0);
    s.module = 5;
    restore_top_module(ip);  // nothing pending: unchanged
    EXPECT_EQ(s.module, 5);
    s.module = 0;
}

}  // namespace
