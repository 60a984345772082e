// A whole render through the renderer entry with a made-up sample: the raw
// planes, the matte lines, and the tiled TIFF the tape makes of the lines,
// read back with libtiff and tiffinfo.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "geometry/transform3d_types.h"
#include "pictures/picture_tape.h"
#include "picture_test_support.h"
#include "raytrace/picture_loop.h"
#include "raytrace/render.h"
#include "raytrace/scene.h"
#include "raytrace/solid.h"

using namespace pictures;

namespace {

// Linear in the position, so that coarse samples interpolate exactly: red
// 16 a sub-sample across, green and the matte 32 and 64 a sub-sample down.
int32_t linear_sample(uint32_t x, uint32_t y, PixelCell* cell) {
    cell->channel[0] = static_cast<uint16_t>(16 * x);
    cell->channel[1] = static_cast<uint16_t>(32 * y);
    cell->channel[2] = 0x2000;
    cell->channel[3] = static_cast<uint16_t>(64 * y);
    cell->flags |= CELL_TRACED;
    return 0;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class PictureRender : public PictureTest {
  protected:
    void SetUp() override {
        PictureTest::SetUp();
        pool_tracking = true;
        saved_flags = trace_flags;
        saved_state = rs;
    }
    void TearDown() override {
        picture_sample_fn = nullptr;
        trace_flags = saved_flags;
        rs = saved_state;
        release_solid_node(scene);
        PictureTest::TearDown();
    }
    SolidNode* scene = nullptr;
    int32_t saved_flags = 0;
    RenderState saved_state;
};

// 20 x 13 pixels at coarse = fine level 6: sampled over 24 x 16, every
// pixel interpolated from samples 8 pixels apart.
void small_frame() {
    rs.frame_last_column = 19;
    rs.frame_last_line = 12;
    rs.first_column = rs.first_line = 0;
    rs.last_column = 19;
    rs.last_line = 12;
    rs.shift_x = rs.shift_y = 0;
    rs.coarse_level_index = rs.fine_level_index = 3;
    rs.zoom = 1.0;
    rs.pixel_ratio = 1.0;
    rs.use_background_map = false;
    rs.camera = identity_transform();
    picture_sample_fn = linear_sample;
}

SolidNode* a_ball() {
    SolidNode* n = new_solid_node();
    n->is_leaf = 1;
    n->kind = SOLID_BALL;
    return n;
}

TEST_F(PictureRender, PlanesAndTiffHoldTheLinesInTraceOrder) {
    small_frame();
    trace_flags = 1 | 2 | 0x80;
    tape.picture_name = "traced";
    scene = a_ball();
    int32_t status = -1;
    std::string out = capture_stdout([&] { status = render_scene(scene, ip); });
    ASSERT_EQ(status, 0);
    ASSERT_EQ(ip->driver.error, 0);

    // Pixel (p, q) is the mean of its corners: red 128p + 64, green
    // 256q + 128, matte 512q + 256, shifted right by 6.
    const int w = 20, h = 13;
    std::vector<unsigned char> red, green, blue, matte;
    std::string lines;
    for (int q = 0; q < h; ++q)
        for (int p = 0; p < w; ++p) {
            red.push_back(static_cast<unsigned char>(2 * p + 1));
            green.push_back(static_cast<unsigned char>(4 * q + 2));
            blue.push_back(128);
            matte.push_back(static_cast<unsigned char>(8 * q + 4));
            lines += "m = " + std::to_string(8 * q + 4) + "\n";
        }
    EXPECT_EQ(file_bytes("qjpict.red"), red);
    EXPECT_EQ(file_bytes("qjpict.grn"), green);
    EXPECT_EQ(file_bytes("qjpict.blu"), blue);
    EXPECT_EQ(file_bytes("qjpict.mat"), matte);
    EXPECT_EQ(out, lines);

    // The TIFF: 64 x 64 tiles of 4 samples, uncompressed; its top row is the
    // last line traced, its alpha 255 minus the matte.
    FILE* info = popen("tiffinfo traced.tif 2>&1", "r");
    ASSERT_NE(info, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, info)) text += buf;
    EXPECT_EQ(pclose(info), 0) << text;
    EXPECT_NE(text.find("Image Width: 20 Image Length: 13"), std::string::npos) << text;
    EXPECT_NE(text.find("Tile Width: 64 Tile Length: 64"), std::string::npos) << text;
    EXPECT_NE(text.find("Samples/Pixel: 4"), std::string::npos) << text;
    EXPECT_NE(text.find("Compression Scheme: None"), std::string::npos) << text;

    TIFF* t = TIFFOpen("traced.tif", "r");
    ASSERT_NE(t, nullptr);
    std::vector<unsigned char> tile(TIFFTileSize(t));
    ASSERT_EQ(TIFFReadTile(t, tile.data(), 0, 0, 0, 0), static_cast<tmsize_t>(tile.size()));
    TIFFClose(t);
    for (int row = 0; row < h; ++row)
        for (int p = 0; p < w; ++p) {
            const unsigned char* px = &tile[(static_cast<size_t>(row) * 64 + p) * 4];
            const int q = h - 1 - row;
            ASSERT_EQ(px[0], red[q * w + p]) << p << "," << row;
            ASSERT_EQ(px[1], green[q * w + p]) << p << "," << row;
            ASSERT_EQ(px[2], 128);
            ASSERT_EQ(px[3], 255 - matte[q * w + p]) << p << "," << row;
        }
}

TEST_F(PictureRender, OnlyThePictureLinesReachTheTape) {
    // The window's extension to 16 lines is traced, but 13 lines are taped.
    small_frame();
    trace_flags = 2;
    tape.picture_name = "taped";
    scene = a_ball();
    int32_t saved_letter = debug_letter;
    debug_letter = 'h';
    int32_t status = -1;
    std::string out = capture_stdout([&] { status = render_scene(scene, ip); });
    debug_letter = saved_letter;
    ASSERT_EQ(status, 0);
    std::string expect = "start inittape\nend   inittape\n";
    for (int i = 0; i < 13; ++i) expect += "start tapeline\nend   tapeline\n";
    expect += "start endtape\nend   endtape\n";
    EXPECT_EQ(out, expect);
    EXPECT_EQ(file_bytes("qjpict.red").size(), 0u) << "no raw planes without their flag";
}

}  // namespace
