// List cells and the copy memo: element storage, reference counts of shared
// elements, `&` (cells copied, elements shared), `&&` (elements copied,
// references redirected into the copy), shared tails, long chains.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base_types.h"
#include "core/lists.h"
#include "core/strings.h"
#include "core/tuple_values.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

class ListCells : public ::testing::Test {
protected:
    void SetUp() override { ip = test_interpreter(); }
    void TearDown() override { memo_clear(); }

    ListCell* int_cell(int32_t v, ListCell* next) {
        unsigned char b[4];
        write_int(b, v);
        return new_list_cell(Inttyp, b, next, ip);
    }
    ListCell* string_cell(StringHeader* s, ListCell* next) {
        unsigned char b[8];
        std::memcpy(b, &s, 8);
        return new_list_cell(Stringtyp, b, next, ip);
    }
    ListCell* list_cell(ListCell* element, ListCell* next) {
        unsigned char b[8];
        std::memcpy(b, &element, 8);
        return new_list_cell(Listtyp, b, next, ip);
    }
    static ListCell* element_list(ListCell* c) { return list_value(cell_element(c)); }
    static StringHeader* element_string(ListCell* c) { return string_value(cell_element(c)); }

    // The `&` / `&&` sequence of the core operators on one List value.
    ListCell* copy(ListCell* l, int depth) {
        unsigned char in[8], out[8] = {};
        std::memcpy(in, &l, 8);
        copy_list_value(out, in, depth, 0, ip);
        if (depth == 1) copy_list_value(out, in, depth, 1, ip);
        memo_clear();
        return list_value(out);
    }

    Interpreter* ip = nullptr;
};

TEST_F(ListCells, ElementsAboveEightBytesLiveApart) {
    Real3 v{};
    v.x = 1.5;
    v.y = -2.0;
    v.z = 3.25;
    ASSERT_GT(type_size(Real3typ), 8);
    unsigned char bytes[64] = {};
    std::memcpy(bytes, &v, sizeof v);
    ListCell* c = new_list_cell(Real3typ, bytes, int_cell(7, nullptr), ip);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(cell_element(c), c->element);  // a separate block
    EXPECT_EQ(std::memcmp(cell_element(c), bytes, static_cast<size_t>(type_size(Real3typ))), 0);
    EXPECT_EQ(read_int(cell_element(c->next)), 7);
    EXPECT_EQ(list_length(c), 2);
    release_cell(c);  // the sanitizer build checks that the block is freed
}

TEST_F(ListCells, ShallowCopySharesElementsDeepCopyCopiesThem) {
    StringHeader* s = make_string("text", ip);
    ListCell* l = int_cell(1, string_cell(s, nullptr));
    EXPECT_EQ(s->refcount, 1);

    ListCell* shallow = copy(l, 0);
    ASSERT_NE(shallow, l);
    ASSERT_NE(shallow->next, l->next);
    EXPECT_EQ(element_string(shallow->next), s);
    EXPECT_EQ(s->refcount, 2);

    ListCell* deep = copy(l, 1);
    StringHeader* d = element_string(deep->next);
    EXPECT_NE(d, s);
    EXPECT_EQ(compare_strings(d, s), 0);
    EXPECT_EQ(s->refcount, 2);

    release_cell(shallow);
    EXPECT_EQ(s->refcount, 1);
    release_cell(deep);
    release_cell(l);
}

TEST_F(ListCells, SharedTailsStaySharedInTheCopy) {
    // outer = [a, t] where a = [1, 2, 3] and t is a's tail from 2 on.
    ListCell* a = int_cell(1, int_cell(2, int_cell(3, nullptr)));
    ListCell* t = a->next;
    retain_cell(t);
    ListCell* outer = list_cell(a, list_cell(t, nullptr));
    ListCell* c = copy(outer, 1);
    ListCell* ca = element_list(c);
    ListCell* ct = element_list(c->next);
    EXPECT_NE(ca, a);
    EXPECT_NE(ct, t);
    EXPECT_EQ(ca->next, ct);  // the copy of t is the tail of the copy of a
    EXPECT_EQ(ct->refcount, 2);
    release_cell(c);
    release_cell(outer);
}

TEST_F(ListCells, DeepCopyRedirectsReferencesToCopiedTargets) {
    // outer = [L, R]; R's first cell is a reference to L.
    ListCell* L = int_cell(10, nullptr);
    retain_cell(L);
    ListCell* R = list_cell(L, nullptr);
    R->is_reference = 1;
    ListCell* outer = list_cell(L, list_cell(R, nullptr));

    ListCell* c = copy(outer, 1);
    ListCell* cL = element_list(c);
    ListCell* cR = element_list(c->next);
    EXPECT_NE(cL, L);
    EXPECT_NE(cR, R);
    EXPECT_TRUE(cR->is_reference);
    EXPECT_EQ(element_list(cR), cL);  // points into the copy
    EXPECT_EQ(element_list(R), L);    // the original is unchanged
    EXPECT_EQ(L->refcount, 2);        // held by outer and R only

    // `&` keeps references as they are.
    ListCell* s = copy(outer, 0);
    EXPECT_EQ(element_list(s), L);
    release_cell(s);
    release_cell(c);
    release_cell(outer);
}

TEST_F(ListCells, ReferenceToAnUncopiedTargetStaysAndLeavesTheTargetAlone) {
    // outer = [M, R]; R = [ref -> L]; L = [ref -> M]. The copy of outer
    // copies M, but L is reached only through a reference and is not copied:
    // it must keep pointing at the original M.
    ListCell* M = int_cell(5, nullptr);
    retain_cell(M);
    ListCell* L = list_cell(M, nullptr);
    L->is_reference = 1;
    ListCell* R = list_cell(L, nullptr);
    R->is_reference = 1;
    ListCell* outer = list_cell(M, list_cell(R, nullptr));
    ListCell* c = copy(outer, 1);
    ListCell* cR = element_list(c->next);
    EXPECT_NE(element_list(c), M);
    EXPECT_EQ(element_list(cR), L);
    EXPECT_EQ(element_list(L), M);
    EXPECT_EQ(L->refcount, 2);
    EXPECT_EQ(M->refcount, 2);
    release_cell(c);
    release_cell(outer);
}

TEST_F(ListCells, LongChainsReleaseAndCopyWithoutDeepRecursion) {
    ListCell* l = nullptr;
    for (int i = 0; i < 1000000; ++i) l = int_cell(i, l);
    EXPECT_EQ(list_length(l), 1000000);
    ListCell* c = copy(l, 1);
    EXPECT_EQ(list_length(c), 1000000);
    release_cell(c);
    release_cell(l);
}

TEST_F(ListCells, MemoEntries) {
    int a = 0, b = 0, copy_of_a = 0;
    memo_put(&a, &copy_of_a, false);
    EXPECT_EQ(memo_get(&a), &copy_of_a);
    EXPECT_EQ(memo_get(&b), nullptr);
    EXPECT_FALSE(memo_is_relinked(&a));
    memo_mark_relinked(&a);
    memo_mark_relinked(&b);  // creates an entry without a copy
    EXPECT_TRUE(memo_is_relinked(&a));
    EXPECT_TRUE(memo_is_relinked(&b));
    EXPECT_EQ(memo_get(&b), nullptr);
    memo_put(&a, nullptr, false);  // replaces the entry
    EXPECT_EQ(memo_get(&a), nullptr);
    EXPECT_FALSE(memo_is_relinked(&a));
    memo_clear();
    EXPECT_FALSE(memo_is_relinked(&b));
}

}  // namespace

namespace {

TEST(ListVisit, AListHoldingItselfIsVisitedWithoutEndlessRecursion) {
    Interpreter* ip = test_interpreter();
    ListCell* empty = nullptr;
    unsigned char element[8];
    std::memcpy(element, &empty, 8);
    ListCell* c = new_list_cell(Listtyp, element, nullptr, ip);
    ASSERT_NE(c, nullptr);
    // What lput(l, l) leaves: the cell's element is the list itself.
    std::memcpy(cell_element(c), &c, 8);
    unsigned char value[8];
    std::memcpy(value, &c, 8);
    visit_list_value(value, nullptr, ip);  // returns
    std::memcpy(cell_element(c), &empty, 8);
    release_value(Listtyp, value);
}

}  // namespace
