/*
 * Tests an interpreter's operand stack, which holds value bytes, and its descriptor stack. The
 * tests cover pushes, the refusal of pushes past capacity or while an error is pending, the
 * release of a value that did not fit, marks that move a stack's base, the held top value, and
 * retain and copy for a handle type. Some tests swap String's release function or register a type
 * of their own, so SetUp and TearDown restore the shared interpreter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/interpreter.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

// A handle type whose release counts, standing in for String and the like.
struct Counted {
    int32_t refcount;
};
int releases = 0;
// Reads the handle's pointer from the value slot. When it is not null, it drops the count and
// records the call in releases.
void release_counted(unsigned char* v) {
    auto* p = static_cast<Counted*>(value_pointer(v));
    if (p) {
        --p->refcount;
        ++releases;
    }
}

class Stacks : public testing::Test {
protected:
    void SetUp() override {
        ip = test_interpreter();
        ip->driver.error = 0;
        reset_test_stacks(ip);
        releases = 0;
        // Tests may swap the release function of String for a counting one.
        saved_release = type_record(Stringtyp).release;
    }
    // Tests shrink the operand stack's capacity, so it is set back to 40000 along with the error
    // and both stacks.
    void TearDown() override {
        type_record(Stringtyp).release = saved_release;
        ip->stacks[OPAND].capacity = 40000;
        ip->driver.error = 0;
        reset_test_stacks(ip);
    }
    Interpreter* ip = nullptr;
    ReleaseFn saved_release = nullptr;
};

TEST_F(Stacks, PushValueWritesBytesAndDescriptor) {
    int32_t v = 42;
    double r = 2.5;
    push_value(ip, Inttyp, &v);
    push_value(ip, Realtyp, &r);
    // The operand stack holds 4 bytes of Int plus 8 of Real. The descriptor stack holds 8 bytes
    // per value.
    EXPECT_EQ(ip->stacks[OPAND].top, 12u);
    EXPECT_EQ(ip->stacks[OPADR].top, 16u);
    ValueDescriptor d = top_descriptor(ip->stacks);
    EXPECT_EQ(d.offset, 5);  // 1-based: the Int took offsets 1..4
    EXPECT_EQ(d.type, Realtyp);
    double back;
    std::memcpy(&back, stack_address(ip->stacks, OPAND, d.offset), 8);
    EXPECT_EQ(back, 2.5);
    EXPECT_EQ(operand_count(ip->stacks), 2u);
}

TEST_F(Stacks, NothingPushedWhileAnErrorIsPending) {
    ip->driver.error = 20;
    int32_t v = 1;
    push_value(ip, Inttyp, &v);
    EXPECT_EQ(ip->stacks[OPAND].top, 0u);
    EXPECT_EQ(ip->stacks[OPADR].top, 0u);
    // push_bytes also returns 0 while the error is pending.
    EXPECT_EQ(push_bytes(ip->stacks, IDVAL, &v, 4), 0u);
}

// With capacity 20, the two Reals fill offsets 1 to 16. The Int is refused with error 20 because
// top plus its size may not reach the capacity.
TEST_F(Stacks, LastUsableByteIsCapacityMinusOne) {
    ip->stacks[OPAND].capacity = 20;
    double r = 1;
    push_value(ip, Realtyp, &r);  // 1..8
    push_value(ip, Realtyp, &r);  // 9..16
    EXPECT_EQ(ip->driver.error, 0);
    int32_t i = 3;
    std::string out = capture_stdout([&] { push_value(ip, Inttyp, &i); });  // 16 + 4 >= 20
    EXPECT_EQ(ip->driver.error, 20);
    EXPECT_NE(out.find("error  20"), std::string::npos);
    EXPECT_EQ(ip->stacks[OPAND].top, 16u);
}

TEST_F(Stacks, ValueThatDoesNotFitIsReleasedOnce) {
    type_record(Stringtyp).release = release_counted;
    // The String slot is 8 bytes, and 0 + 8 reaches the capacity of 8. The push fails and the
    // value's reference is released, which takes the count from 2 to 1.
    ip->stacks[OPAND].capacity = 8;
    Counted obj{2};
    Counted* p = &obj;
    capture_stdout([&] { push_value(ip, Stringtyp, &p); });
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(obj.refcount, 1);
    // With the error pending, a further push neither pushes nor releases.
    capture_stdout([&] { push_value(ip, Stringtyp, &p); });
    EXPECT_EQ(releases, 1);
}

TEST_F(Stacks, MarksAndHeldValue) {
    int32_t v = 7;
    push_value(ip, Inttyp, &v);
    // Opening a mark returns the old base and moves the base to the current top, which is 8 after
    // one descriptor.
    uint32_t old = open_stack_mark(ip->stacks, OPADR);
    EXPECT_EQ(old, 0u);
    EXPECT_EQ(ip->stacks[OPADR].base, 8u);
    hold_top_value(ip->stacks);  // nothing above the base
    EXPECT_EQ(ip->stacks.held_type, -1);
    close_stack_mark(ip->stacks, OPADR, old);  // top back to the mark, base restored
    EXPECT_EQ(ip->stacks[OPADR].top, 8u);
    EXPECT_EQ(ip->stacks[OPADR].base, 0u);
    ip->stacks[OPAND].top = ip->stacks[OPADR].top = 0;
    push_value(ip, Inttyp, &v);
    hold_top_value(ip->stacks);
    ASSERT_EQ(ip->stacks.held_type, Inttyp);
    int32_t held;
    std::memcpy(&held, ip->stacks.held_value, 4);
    EXPECT_EQ(held, 7);
    // Clears the held value so the shared interpreter carries none into later tests.
    ip->stacks.held_type = -1;
}

TEST_F(Stacks, PrintStacksShowsElevenLines) {
    int32_t v = 1;
    push_value(ip, Inttyp, &v);
    std::string out = capture_stdout([&] { print_stacks(ip->stacks); });
    // There is one line per stack, numbered 0 to 10. After one Int, stack 0's pointer is 4.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 11);
    EXPECT_EQ(out.substr(0, 48), " stack :  0  base :     0  pointer :     4\n stac");
    EXPECT_NE(out.find(" stack : 10  base :     0  pointer : "), std::string::npos);
}

// A handle type of the tests' own: a release function and no copy function.
int counted_type() {
    // The static local registers the type only once for the whole binary, however many tests call
    // this function.
    static int t = register_type("TestHandle", 8, release_counted, nullptr, nullptr, nullptr, false);
    return t;
}

TEST_F(Stacks, RetainOfNullHandleIsNoOp) {
    const int handle = counted_type();
    void* null = nullptr;
    unsigned char slot[8];
    std::memcpy(slot, &null, 8);
    retain_value(handle, slot);  // must not crash
    Counted obj{1};
    Counted* p = &obj;
    std::memcpy(slot, &p, 8);
    retain_value(handle, slot);
    EXPECT_EQ(obj.refcount, 2);
    unsigned char result[8] = {};
    copy_typed_value(handle, result, slot, 0, 1, ip);  // phase 1 without copy: untouched
    EXPECT_EQ(value_pointer(result), nullptr);
    // Phase 0 copies the pointer and retains it, so the count goes from 2 to 3.
    copy_typed_value(handle, result, slot, 0, 0, ip);
    EXPECT_EQ(value_pointer(result), &obj);
    EXPECT_EQ(obj.refcount, 3);
}

}  // namespace
