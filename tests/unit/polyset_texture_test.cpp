#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cstring>

#include "core/interpreter.h"
#include "core/map.h"
#include "core/tuple_values.h"
#include "meshes/polymesh.h"
#include "test_support.h"

namespace {

// Two parts' Maps over one bitmap, and the set's own count of it: the
// bitmap stays until the last of the three lets go (under ASan a too-early
// unload is a use after free, a missing one a leak).
TEST(PolysetTextures, MapsSharingABitmapOutliveEachOther) {
    Interpreter* ip = test_interpreter();
    start_freeimage();
    FIBITMAP* bitmap = FreeImage_Allocate(2, 2, 24);
    ASSERT_TRUE(bitmap);
    BYTE* row = FreeImage_GetScanLine(bitmap, 1);  // the top row of the picture
    row[0] = 10, row[1] = 20, row[2] = 30;         // B, G, R of pixel (0, top)
    LoadedImage image{bitmap, FreeImage_GetBits(bitmap), 2, 2, 3, static_cast<int32_t>(FreeImage_GetPitch(bitmap))};

    retain_shared_bitmap(bitmap);  // the set's table
    MapNode* first = make_shared_texture_map(image, ip);
    MapNode* second = make_shared_texture_map(image, ip);
    ASSERT_TRUE(first && second);
    release_shared_bitmap(bitmap);  // the set goes
    release_map_node(first);        // the first part's Map goes

    MapDomainRecord saved = MapDomain;
    MapDomain.pixel = Int2{0, 0};
    Real4 colour{};
    unsigned char buffer[sizeof(Real4)];
    second->evaluator(0, nullptr, buffer, second, nullptr, ip);
    std::memcpy(&colour, buffer, sizeof colour);
    MapDomain = saved;
    EXPECT_DOUBLE_EQ(colour.x, 30 / 255.0);
    EXPECT_DOUBLE_EQ(colour.y, 20 / 255.0);
    EXPECT_DOUBLE_EQ(colour.z, 10 / 255.0);
    release_map_node(second);
}

}  // namespace
