// The Map forms of the List built-ins (' with a Map index, mlength, mapl),
// called the way the evaluator calls them and then evaluated as Maps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base_types.h"
#include "core/builtins.h"
#include "core/call_builtin.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/strings.h"
#include "core/symbols.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "builtin_call_support.h"
#include "test_support.h"

namespace {

void copy_eval(int, ArgSlot* a, unsigned char* r, MapNode* n, MapVisitor*, Interpreter*) {
    std::memcpy(r, a[0].value, type_size(n->result_type));
}
void time_eval(int, ArgSlot*, unsigned char* r, MapNode*, MapVisitor*, Interpreter*) {
    write_real(r, MapDomain.time);
}

class MapListForms : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        reset();
        MapDomain = MapDomainRecord{};
        // Registered at start-up; a build whose start-up lacks them gets them here.
        static bool ready = [] {
            if (!function_chain("mapl")) register_list_map_functions();
            return true;
        }();
        (void)ready;
    }
    void TearDown() override {
        reset();
        MapDomain = MapDomainRecord{};
    }
    void reset() {
        release_operands(ip->stacks);
        reset_test_stacks(ip);
        ip->driver.error = 0;
    }
    static Overload* function_chain(const char* plain) { return builtin_chain(plain); }

    // A list of values of one type, in order; the caller owns the reference.
    ListCell* reals(std::vector<double> xs) {
        ListCell* l = nullptr;
        for (auto it = xs.rbegin(); it != xs.rend(); ++it) {
            unsigned char v[8];
            write_real(v, *it);
            l = new_list_cell(Realtyp, v, l, ip);
        }
        return l;
    }
    ListCell* cell(int type, const void* value, ListCell* next = nullptr) {
        return new_list_cell(type, static_cast<const unsigned char*>(value), next, ip);
    }
    MapNode* int_map(int32_t k) {
        unsigned char v[4];
        write_int(v, k);
        ArgSlot s{static_cast<int16_t>(Inttyp), v};
        return make_map(Inttyp, 1, &s, 0, copy_eval, ip, nullptr, "Map", 0);
    }
    MapNode* real_map(double x) {
        unsigned char v[8];
        write_real(v, x);
        ArgSlot s{static_cast<int16_t>(Realtyp), v};
        return make_map(Realtyp, 1, &s, 0, copy_eval, ip, nullptr, "Map", 0);
    }
    void push_list(ListCell* l) { push_value(ip, Listtyp, &l); }
    void push_map(MapNode* m) {
        unsigned char v[8];
        store_map_value(v, m);
        push_value(ip, Maptyp, v);
    }
    // Calls a function or the binary operator ' on the n topmost operands.
    void call(const char* name, int n) {
        Overload* chain = std::string(name) == "'" ? find_operator(ip, false, '\'', ' ')->first
                                                   : function_chain(name);
        ASSERT_NE(chain, nullptr) << name;
        output = capture_stdout([&] { call_builtin(ip, n, chain, 0); });
    }
    // The Map the call left on the stack (null when it left none).
    MapNode* result_map() {
        if (operand_count(ip->stacks) == 0) return nullptr;
        ValueDescriptor d = top_descriptor(ip->stacks);
        if (d.type != Maptyp) return nullptr;
        return map_node_of(stack_address(ip->stacks, OPAND, static_cast<uint32_t>(d.offset)));
    }
    double real_value(MapNode* m) {
        double d;
        eval_map(m, reinterpret_cast<unsigned char*>(&d), ip);
        return d;
    }
    int32_t int_value(MapNode* m) {
        int32_t i;
        eval_map(m, reinterpret_cast<unsigned char*>(&i), ip);
        return i;
    }

    // mapl of the list must fail with the error, releasing the list.
    void call_with_list_expect(ListCell* l, int error) {
        reset();
        retain_cell(l);
        push_list(l);
        call("mapl", 1);
        EXPECT_EQ(ip->driver.error, error);
        EXPECT_EQ(result_map(), nullptr);
        if (l) {
            EXPECT_EQ(l->refcount, 1);
        }
        release_cell(l);
    }

    Interpreter* ip = nullptr;
    std::string output;
};

TEST_F(MapListForms, IndexByAnIntMap) {
    struct Case {
        int32_t index;
        double expected;
    } cases[] = {{0, 1.5}, {1, 2.5}, {7, 2.5}, {-3, 1.5}};
    for (const Case& c : cases) {
        reset();
        ListCell* l = reals({1.5, 2.5});
        push_list(l);
        push_map(int_map(c.index));
        call("'", 2);
        MapNode* m = result_map();
        ASSERT_NE(m, nullptr) << c.index;
        EXPECT_EQ(m->result_type, Realtyp);
        EXPECT_EQ(real_value(m), c.expected) << c.index;
        if (c.index == 0) {
            // An element of another type (as lput leaves it) reads as zero bytes.
            l->element_type = Inttyp;
            write_int(l->element, 4);
            EXPECT_EQ(real_value(m), 0.0);
        }
    }
}

TEST_F(MapListForms, IndexRefusals) {
    StringHeader* text = make_string("a", ip);
    retain_value(Stringtyp, reinterpret_cast<unsigned char*>(&text));
    int32_t one = 1;
    double half = 0.5;
    struct Case {
        const char* what;
        ListCell* list;
        MapNode* index;
    } cases[] = {
        {"mixed types", cell(Inttyp, &one, cell(Realtyp, &half)), int_map(0)},
        {"handle elements", cell(Stringtyp, &text), int_map(0)},
        {"nil", nullptr, int_map(0)},
        {"index not Int", reals({1.0}), real_map(0.0)},
    };
    for (const Case& c : cases) {
        reset();
        retain_cell(c.list);
        retain_map_node(c.index);
        push_list(c.list);
        push_map(c.index);
        call("'", 2);
        EXPECT_EQ(ip->driver.error, 228) << c.what;
        EXPECT_EQ(result_map(), nullptr) << c.what;
        // Both operands were released: only the test's own references are left.
        if (c.list) {
            EXPECT_EQ(c.list->refcount, 1) << c.what;
        }
        EXPECT_EQ(c.index->refcount, 1) << c.what;
        release_cell(c.list);
        release_map_node(c.index);
    }
    release_value(Stringtyp, reinterpret_cast<unsigned char*>(&text));
}

TEST_F(MapListForms, MlengthCountsAtEveryEvaluation) {
    ListCell* l = reals({1, 2, 3});
    push_list(l);
    call("mlength", 1);
    MapNode* m = result_map();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->result_type, Inttyp);
    EXPECT_EQ(int_value(m), 3);
    l->next->next->next = reals({4});  // the chain grows in place, as # does
    EXPECT_EQ(int_value(m), 4);
    reset();
    push_list(nullptr);
    call("mlength", 1);
    ASSERT_NE(result_map(), nullptr);
    EXPECT_EQ(int_value(result_map()), 0);
}

TEST_F(MapListForms, MaplReadsTheFirstElementAtEveryEvaluation) {
    ListCell* l = reals({1.5, 9.0});
    push_list(l);
    call("mapl", 1);
    MapNode* m = result_map();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->result_type, Realtyp);
    EXPECT_EQ(m->dependency_flags, -1);
    EXPECT_EQ(real_value(m), 1.5);
    write_real(l->element, 2.5);
    EXPECT_EQ(real_value(m), 2.5);
}

TEST_F(MapListForms, MaplEvaluatesAMapElementFully) {
    // The element reads the time; the mapl node sits under a node evaluated
    // per pixel, with a mask that leaves the time out.
    MapNode* clock = make_map(Realtyp, 0, nullptr, 0, time_eval, ip, nullptr, nullptr, 0);
    clock->dependency_flags = DEP_TIME;
    unsigned char cv[8];
    store_map_value(cv, clock);
    push_list(cell(Maptyp, cv));
    call("mapl", 1);
    MapNode* m = result_map();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->result_type, Realtyp);
    retain_map_node(m);
    unsigned char mv[8];
    store_map_value(mv, m);
    ArgSlot s{static_cast<int16_t>(Maptyp), mv};
    MapNode* parent = make_map(Realtyp, 1, &s, 0, copy_eval, ip, nullptr, nullptr, 0);
    unsigned char pv[8];
    store_map_value(pv, parent);
    MapVisitor visitor;
    visit_value(Maptyp, pv, DEP_PIXEL, &visitor, ip);
    for (double t : {1.0, 2.0, 3.5}) {
        MapDomain.time = t;
        double out;
        eval_map_node(parent, reinterpret_cast<unsigned char*>(&out), &visitor, ip);
        EXPECT_EQ(out, t);
    }
    release_map_node(parent);
}

TEST_F(MapListForms, MaplRefusals) {
    call_with_list_expect(nullptr, 242);
    StringHeader* text = make_string("a", ip);
    call_with_list_expect(cell(Stringtyp, &text), 228);
}

TEST_F(MapListForms, MaplOfItselfEnds) {
    ListCell* l = reals({1.5});
    retain_cell(l);
    push_list(l);
    call("mapl", 1);
    MapNode* m = result_map();
    ASSERT_NE(m, nullptr);
    // Put the mapl node into its own list: evaluating it must not recurse forever.
    l->element_type = Maptyp;
    store_map_value(l->element, m);
    EXPECT_EQ(real_value(m), 0.0);
    // Break the cycle again before the operands are released.
    l->element_type = Realtyp;
    write_real(l->element, 1.5);
    release_cell(l);
}

}  // namespace
