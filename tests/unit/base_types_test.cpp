// The scalar types: printers, the Real -> Int floor conversion at its edges,
// and the order of the conversion lists.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "core/base_types.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "test_support.h"

namespace {

TEST(BaseTypes, Printers) {
    test_interpreter();
    unsigned char b[8] = {};
    b[0] = 1;
    EXPECT_EQ(capture_stdout([&] { print_bool(b); }), "       T\n");
    b[0] = 0;
    EXPECT_EQ(capture_stdout([&] { print_bool(b); }), "       F\n");
    write_int(b, -7);
    EXPECT_EQ(capture_stdout([&] { print_int(b); }), "          -7\n");
    write_int(b, INT32_MIN);
    EXPECT_EQ(capture_stdout([&] { print_int(b); }), " -2147483648\n");
    write_int(b, 42);
    EXPECT_EQ(capture_stdout([&] { print_int(b); }), "          42\n");
    write_real(b, 123.456);
    EXPECT_EQ(capture_stdout([&] { print_real_value(b); }), " 123.46\n");
}

TEST(BaseTypes, RealToIntIsFloorAndNeverUndefined) {
    struct Case {
        double x;
        int32_t want;
    } cases[] = {
        {-0.5, -1}, {2.999, 2}, {-2.0, -2}, {0.0, 0}, {2147483647.9, INT32_MAX},
        {1e10, INT32_MAX}, {-1e10, INT32_MIN}, {-2147483648.5, INT32_MIN},
        {std::numeric_limits<double>::infinity(), INT32_MAX}, {std::nan(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(real_to_int32(c.x), c.want) << c.x;
}

TEST(BaseTypes, ConversionLists) {
    test_interpreter();
    // Int's list, newest first, ends with the base conversions: Real -> Int
    // (class 1), then Bool -> Int (class 1); later modules add theirs in front.
    ConversionNode* n = type_record(Inttyp).conversions;
    while (n && n->source != Realtyp) n = n->next;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->source, Realtyp);
    EXPECT_EQ(n->conversion_class, 1);
    ASSERT_NE(n->next, nullptr);
    EXPECT_EQ(n->next->source, Booltyp);
    EXPECT_EQ(n->next->conversion_class, 1);
    EXPECT_EQ(n->next->next, nullptr);
    ConversionNode* r = type_record(Realtyp).conversions;
    ASSERT_NE(r, nullptr);
    while (r && r->source != Inttyp) r = r->next;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->conversion_class, 0);
}

}  // namespace
