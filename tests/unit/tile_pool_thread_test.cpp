// Image maps over tiled TIFF files opened, sampled and released on several
// threads at once: every thread must read what it reads alone, the shared
// files and slots must come back whole. The files have different tile sizes
// and the pool is small, so slots change owner and buffer size all the time.
// Run under ThreadSanitizer by ./test.sh (the name holds "Thread") and under
// ASan, where a slot reused under a reader shows as a use after free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/startup.h"
#include "pictures/image_maps.h"
#include "pictures/tile_pool.h"
#include "picture_test_support.h"

using namespace pictures;

namespace {

struct TestFile {
    const char* name;
    int32_t width, height, tile, samples;
};
// Tile sizes differ, so a slot taken over by another file gets a buffer of
// another size.
const TestFile kFiles[] = {
    {"ta", 96, 80, 16, 3}, {"tb", 70, 90, 32, 4}, {"tc", 100, 100, 48, 3}, {"td", 100, 40, 16, 4}};
constexpr int kFileCount = static_cast<int>(sizeof kFiles / sizeof kFiles[0]);

Rgba pixel_of(int file, int32_t x, int32_t row) {
    return Rgba{static_cast<unsigned char>(x), static_cast<unsigned char>(row),
                static_cast<unsigned char>(40 * file + (x ^ row) % 40), static_cast<unsigned char>(255 - x)};
}

// One worker's whole run: rounds over the files in an order of its own,
// each opening a map of some kind, reading scattered pixels (outside the
// image too) and releasing it; one map per worker stays bound throughout,
// so files are shared while others are opened and closed. Returns every
// value read, in order.
std::vector<double> work(int worker, Interpreter* ip) {
    MapDomainScope own_coordinates;
    std::vector<double> seen;
    int wrong = 0;  // colour and grey values that are not the pixel drawn
    MapNode* kept = make_image_file_map(kFiles[worker % kFileCount].name, 1, 1, IMAGE_GREY, ip);
    uint32_t seed = 12345u + 977u * static_cast<uint32_t>(worker);
    auto next = [&seed](int32_t n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(n));
    };
    for (int round = 0; round < 12; ++round) {
        for (int k = 0; k < kFileCount; ++k) {
            const TestFile& f = kFiles[(k + worker + round) % kFileCount];
            int kind = (worker + round + k) % 3;
            MapNode* m = make_image_file_map(f.name, 1, 1, kind, ip);
            int file = static_cast<int>(&f - kFiles);
            for (int p = 0; p < 24; ++p) {
                int32_t x = next(f.width + 2) - 1, y = next(f.height + 2) - 1;
                MapDomain.pixel = Int2{x, y};
                double v[4] = {};
                if (kind == IMAGE_COLOUR) {
                    Real4 r{};
                    eval_map(m, reinterpret_cast<unsigned char*>(&r), ip);
                    v[0] = r.x, v[1] = r.y, v[2] = r.z, v[3] = r.w;
                } else if (kind == IMAGE_GRADIENT) {
                    Real2 g{};
                    eval_map(m, reinterpret_cast<unsigned char*>(&g), ip);
                    v[0] = g.x, v[1] = g.y;
                } else {
                    eval_map(m, reinterpret_cast<unsigned char*>(v), ip);
                }
                seen.insert(seen.end(), v, v + (kind == IMAGE_COLOUR ? 4 : kind == IMAGE_GRADIENT ? 2 : 1));
                // The pixel drawn there (outbound mode 1 wraps), by colour
                // or by grey.
                x = (x + f.width) % f.width;
                y = (y + f.height) % f.height;
                Rgba c = pixel_of(file, x, f.height - 1 - y);
                if (kind == IMAGE_COLOUR && (v[0] != c.r / 255.0 || v[1] != c.g / 255.0 || v[2] != c.b / 255.0 ||
                                             v[3] != (f.samples == 4 ? c.a / 255.0 : 1.0)))
                    ++wrong;
                if (kind == IMAGE_GREY && v[0] != ((77 * c.r + 150 * c.g + 29 * c.b) >> 8) / 255.0) ++wrong;
                MapDomain.pixel = Int2{next(f.width), next(f.height)};
                eval_map(kept, reinterpret_cast<unsigned char*>(v), ip);
                seen.push_back(v[0]);
            }
            release_map_node(m);
        }
    }
    release_map_node(kept);
    seen.push_back(wrong);
    seen.push_back(ip->driver.error);
    return seen;
}

class TilePoolThreads : public PictureTest {
protected:
    void SetUp() override {
        PictureTest::SetUp();
        saved_pool = zqtiffpool;
        zqtiffpool = 8;
        allocate_tile_pool();
        outbound_mode = 1;
        for (int k = 0; k < kFileCount; ++k) {
            const TestFile& f = kFiles[k];
            ASSERT_TRUE(write_test_tiff(std::string(f.name) + ".tif", f.width, f.height, f.tile, f.samples,
                                        [k](int32_t x, int32_t row) { return pixel_of(k, x, row); }));
        }
    }
    void TearDown() override {
        zqtiffpool = saved_pool;
        allocate_tile_pool();
        outbound_mode = 0;
        PictureTest::TearDown();
    }
    int saved_pool = 0;
};

TEST_F(TilePoolThreads, ManyThreadsReadWhatOneReadsAlone) {
    constexpr int kWorkers = 12;
    std::vector<Interpreter*> ips;
    for (int w = 0; w < kWorkers; ++w) {
        ips.push_back(create_interpreter(new Interpreter, false, w + 1));
        init_interpreter(ips.back(), false);
    }

    std::vector<std::vector<double>> alone, together(kWorkers);
    for (int w = 0; w < kWorkers; ++w) alone.push_back(work(w, ips[w]));
    EXPECT_EQ(open_file_count(), 0);
    {
        std::vector<std::thread> threads;
        for (int w = 0; w < kWorkers; ++w) threads.emplace_back([&, w] { together[w] = work(w, ips[w]); });
        for (std::thread& t : threads) t.join();
    }

    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_GE(alone[w].size(), 2u);
        EXPECT_EQ(alone[w].back(), 0.0) << "worker " << w << " raised an error alone";
        EXPECT_EQ(alone[w][alone[w].size() - 2], 0.0) << "worker " << w << " read wrong pixels alone";
        EXPECT_EQ(together[w].size(), alone[w].size()) << "worker " << w;
        size_t differ = 0;
        for (size_t i = 0; i < alone[w].size() && i < together[w].size(); ++i)
            if (std::memcmp(&alone[w][i], &together[w][i], sizeof(double)) != 0) ++differ;
        EXPECT_EQ(differ, 0u) << "worker " << w << " read other values beside other threads";
    }

    // Every file is closed again and every slot is back in the one list.
    EXPECT_EQ(open_file_count(), 0);
    int in_list = 0;
    for (const TileSlot* s = tile_pool_head(); s && in_list <= zqtiffpool; s = s->next) {
        ++in_list;
        EXPECT_EQ(s->owner, nullptr);
        EXPECT_FALSE(s->loading);
    }
    EXPECT_EQ(in_list, zqtiffpool);

    for (Interpreter* ip : ips) {
        destroy_interpreter(ip);
        delete ip;
    }
}

// Threads reading the pixels of two cut tiles at once, each through a
// map of its own, while a map bound here keeps the file open: each cut
// tile is refused once in all (one 164, one line on stderr), every read of
// it gives zeros, the whole tiles their pixels, and no reader waits for
// ever on a tile refused under it.
TEST_F(TilePoolThreads, ACutTileIsRefusedOnceAmongAllReaders) {
    constexpr int kWorkers = 8;
    const int cut[] = {5, 10};
    ASSERT_TRUE(write_test_tiff("cut.tif", 64, 64, 16, 3, [](int32_t x, int32_t row) { return pixel_of(0, x, row); },
                                COMPRESSION_LZW));
    for (int tile : cut) change_block_count("cut.tif", tile, [](uint32_t n) { return n / 2; });
    std::vector<Interpreter*> ips;
    for (int w = 0; w < kWorkers; ++w) {
        ips.push_back(create_interpreter(new Interpreter, false, w + 1));
        init_interpreter(ips.back(), false);
    }
    MapNode* kept = make_image_file_map("cut", 1, 1, IMAGE_COLOUR, ip);
    // A whole tile's pixel read before the threads start: its own values,
    // none of which a refused read (zeros) gives.
    const Rgba drawn = pixel_of(0, 5, 60);  // in tile 12
    const Real4 first = eval_at<Real4>(kept, 5, 63 - 60);
    EXPECT_EQ(first.x, drawn.r / 255.0);
    EXPECT_EQ(first.y, drawn.g / 255.0);
    EXPECT_EQ(first.z, drawn.b / 255.0);
    EXPECT_EQ(first.w, 1.0);
    EXPECT_EQ(error, 0);
    std::vector<int> refusals(kWorkers), wrong(kWorkers);
    testing::internal::CaptureStderr();
    std::string printed = capture_stdout([&] {
        std::vector<std::thread> threads;
        for (int w = 0; w < kWorkers; ++w)
            threads.emplace_back([&, w] {
                MapDomainScope own_coordinates;
                Interpreter* ip = ips[w];
                MapNode* m = make_image_file_map("cut", 1, 1, IMAGE_COLOUR, ip);
                for (int round = 0; round < 3; ++round)
                    for (int k = 0; k < 16; ++k) {
                        const int tile = (k * 5 + w + round) % 16;  // each worker in an order of its own
                        const int32_t x = 16 * (tile % 4) + (w + round) % 16, row = 16 * (tile / 4) + w;
                        MapDomain.pixel = Int2{x, 63 - row};
                        Real4 v{};
                        eval_map(m, reinterpret_cast<unsigned char*>(&v), ip);
                        if (ip->driver.error == 164) ++refusals[w];
                        ip->driver.error = 0;
                        Rgba c = pixel_of(0, x, row);
                        const bool refused = tile == cut[0] || tile == cut[1];
                        // a whole tile's alpha is 1: never the zeros of a refused read
                        if (refused ? v.x + v.y + v.z + v.w != 0.0
                                    : v.x != c.r / 255.0 || v.y != c.g / 255.0 || v.z != c.b / 255.0 ||
                                          v.w != 1.0)
                            ++wrong[w];
                    }
                release_map_node(m);
            });
        for (std::thread& t : threads) t.join();
    });
    std::string said = testing::internal::GetCapturedStderr();
    int total = 0;
    for (int w = 0; w < kWorkers; ++w) {
        total += refusals[w];
        EXPECT_EQ(wrong[w], 0) << "worker " << w;
    }
    EXPECT_EQ(total, 2) << printed;
    for (int tile : cut) {
        const std::string line = "cut.tif: tile " + std::to_string(tile) + " decodes short: ";
        const size_t at = said.find(line);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_EQ(said.find(line, at + 1), std::string::npos) << said;
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    release_map_node(kept);
    EXPECT_EQ(open_file_count(), 0);
    for (Interpreter* ip : ips) {
        destroy_interpreter(ip);
        delete ip;
    }
}

}  // namespace
