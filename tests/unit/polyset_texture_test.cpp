#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "core/interpreter.h"
#include "core/map.h"
#include "core/tuple_values.h"
#include "meshes/polymesh.h"
#include "test_support.h"

namespace {

// Two parts' Maps over one bitmap, and the set's own count of it: the
// bitmap stays until the last of the three lets go (a too-early unmapping
// makes the read below fault).
TEST(PolysetTextures, MapsSharingABitmapOutliveEachOther) {
    Interpreter* ip = test_interpreter();
    const size_t bytes = 16;  // two rows of 2 pixels of 3 bytes, padded to 4
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    unsigned char* row = static_cast<unsigned char*>(mapping) + 8;  // the top row of the picture
    row[0] = 10, row[1] = 20, row[2] = 30;                          // B, G, R of pixel (0, top)
    LoadedImage image{mapping, static_cast<unsigned char*>(mapping), 2, 2, 3, 8, bytes};

    retain_shared_bitmap(image);  // the set's table
    MapNode* first = make_shared_texture_map(image, ip);
    MapNode* second = make_shared_texture_map(image, ip);
    ASSERT_TRUE(first && second);
    release_shared_bitmap(image);  // the set goes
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
