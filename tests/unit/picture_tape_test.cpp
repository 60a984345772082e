// The tape: the three line forms, the picture sink, the final TIFF written
// beside a kept or deleted temporary Targa file, and the picture map.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "pictures/image_maps.h"
#include "pictures/picture_sink.h"
#include "pictures/picture_tape.h"
#include "pictures/tile_pool.h"
#include "picture_test_support.h"

using namespace pictures;

namespace {

// Tests the picture tape: lines given as pixel cells, as reals or as bytes become four channel
// rows, are passed to an installed picture sink, and at endtape are written as a TIFF beside a
// temporary Targa file in a "tga" folder. Each test runs in a fresh directory from PictureTest.
// SetUp installs a sink whose callbacks only count their calls into the global sink_log, and
// TearDown removes it and releases every map made by picture(). The tests keep one order: set
// tape.picture_name, call inittape, give lines, call endtape, and only then open the written file
// as a picture map. files_in skips every name that starts with a dot, so hidden files are not
// counted.
std::vector<std::string> files_in(const std::string& d) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(d.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

// Pixel (x, file row) of a TIFF file read with libtiff, R G B A.
std::vector<unsigned char> tiff_pixels(const std::string& path, uint32_t& w, uint32_t& h) {
    std::vector<unsigned char> out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    // When the file cannot be opened the result is empty and w and h keep whatever the caller put
    // there, which is why callers start them at 0.
    if (!t) return out;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The product is taken in size_t so that a large width times height is not first multiplied in
    // 32 bits.
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    // ORIENTATION_TOPLEFT puts the top-left pixel first, so byte 0 is its red and byte 3 its
    // alpha. If the read fails, out stays empty.
    if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        for (uint32_t p : raster)
            out.insert(out.end(), {static_cast<unsigned char>(TIFFGetR(p)), static_cast<unsigned char>(TIFFGetG(p)),
                                   static_cast<unsigned char>(TIFFGetB(p)), static_cast<unsigned char>(TIFFGetA(p))});
    }
    TIFFClose(t);
    return out;
}

// The sink's lambdas capture nothing, so they record into this global, which each SetUp clears.
struct SinkLog {
    int begins = 0, rows = 0, ends = 0;
    int32_t width = 0, height = 0;
    std::vector<unsigned char> last_red;
} sink_log;

class Tape : public PictureTest {
protected:
    void SetUp() override {
        PictureTest::SetUp();
        sink_log = SinkLog{};
        // The sink is static so the address given to install_picture_sink stays valid after SetUp
        // returns.
        static const PictureSink sink{
            [](int32_t w, int32_t h) -> unsigned char* {
                ++sink_log.begins;
                sink_log.width = w;
                sink_log.height = h;
                return nullptr;
            },
            [](unsigned char* const rows[4]) {
                ++sink_log.rows;
                // Only width bytes of row 0 (red) are copied, so a padding byte is left out. For
                // width 5, five bytes are copied although row_length is 6.
                sink_log.last_red.assign(rows[0], rows[0] + sink_log.width);
            },
            [] { ++sink_log.ends; }};
        install_picture_sink(&sink);
        tape.picture_channels = 4;
    }
    void TearDown() override {
        install_picture_sink(nullptr);
        // picture_channels is set back to 4 so that a test which changes it does not affect the
        // next one.
        tape.picture_channels = 4;
        for (MapNode* m : maps) release_map_node(m);
        maps.clear();
        PictureTest::TearDown();
    }
    // Writes a picture of solid colour c (4 bytes a pixel) through tapeline_bytes.
    void solid(const std::string& name, int32_t w, int32_t h, Rgba c, int lines = -1) {
        tape.picture_name = name;
        inittape(w, h, ip);
        std::vector<unsigned char> line;
        for (int32_t x = 0; x < w; ++x) line.insert(line.end(), {c.r, c.g, c.b, c.a});
        // A negative lines value gives all h lines. A smaller count leaves the picture short of
        // its height.
        for (int32_t y = 0; y < (lines < 0 ? h : lines); ++y) tapeline_bytes(line.data(), w, ip);
    }
    MapNode* picture() {
        MapNode* m = make_picture_map(ip);
        // Only maps that were made are kept for release in TearDown.
        if (m) maps.push_back(m);
        return m;
    }
    std::vector<MapNode*> maps;
};

TEST_F(Tape, PixelCellsGiveTheirLowBytesAndMatteBecomesAlpha) {
    // tapeline is given only the cells, so the interpreter and width it uses are set here and
    // cleared at the end of the test.
    renderer_interpreter = ip;
    renderer_picture_width = 3;
    tape.picture_name = "cells";
    inittape(3, 1, ip);
    // Each channel keeps its low byte: 0x1234 gives 0x34. The fourth value is a matte that is
    // inverted into alpha: 255 gives 0, 0 gives 255, and 0x0180 keeps 0x80 and gives 255 - 0x80 =
    // 127.
    PixelCell cells[3] = {{{{0x1234, 0x0056, 0xFF78, 255}}, 0}, {{{1, 2, 3, 0}}, 0}, {{{9, 9, 9, 0x0180}}, 0}};
    tapeline(cells);
    EXPECT_EQ(tape.rows[0][0], 0x34);
    EXPECT_EQ(tape.rows[1][0], 0x56);
    EXPECT_EQ(tape.rows[2][0], 0x78);
    EXPECT_EQ(tape.rows[3][0], 0) << "background (matte 255) is transparent";
    EXPECT_EQ(tape.rows[3][1], 255) << "matte 0 is opaque";
    EXPECT_EQ(tape.rows[3][2], 255 - 0x80);
    endtape(ip);
    EXPECT_EQ(ip->driver.error, 0);
    uint32_t w = 0, h = 0;
    std::vector<unsigned char> px = tiff_pixels("cells.tif", w, h);
    ASSERT_EQ(px.size(), 12u);
    EXPECT_EQ(px[0], 0x34);
    // In the TIFF, byte 3 is the alpha of pixel 0 and byte 7 the alpha of pixel 1.
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[7], 255);
    renderer_interpreter = nullptr;
}

TEST_F(Tape, RealsBecomeBytesByTruncationAndSaturation) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        int byte;
    } cases[] = {{1.0, 255}, {-0.5, 0}, {0.999, 255}, {0.5, 128}, {1.0 / 256 - 1e-9, 0}, {1.0 / 256, 1},
                 {nan, 0},   {inf, 255}, {-inf, 0},   {1e300, 255}, {2.0, 255}};
    tape.picture_name = "reals";
    int n = sizeof cases / sizeof cases[0];
    inittape(n, 1, ip);
    std::vector<Real4> line(n);
    for (int i = 0; i < n; ++i) line[i].x = line[i].y = line[i].z = line[i].w = cases[i].v;
    tapeline_reals(line.data(), n, ip);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(tape.rows[0][i], cases[i].byte) << cases[i].v;
        EXPECT_EQ(tape.rows[3][i], cases[i].byte) << "alpha is not inverted: " << cases[i].v;
    }
    endtape(ip);
}

TEST_F(Tape, OddWidthsCarryAZeroPadByteThatNobodySees) {
    solid("odd", 5, 2, Rgba{7, 8, 9, 10});
    for (int j = 0; j < 4; ++j) EXPECT_EQ(tape.rows[j][5], 0) << j;
    // The row length is rounded up to an even number: width 5 gives 6, and column 5 holds zeros.
    EXPECT_EQ(tape.row_length, 6);
    endtape(ip);
    EXPECT_EQ(sink_log.begins, 1);
    EXPECT_EQ(sink_log.rows, 2);
    EXPECT_EQ(sink_log.ends, 1);
    EXPECT_EQ(sink_log.width, 5);
    EXPECT_EQ(sink_log.last_red, std::vector<unsigned char>(5, 7));
    uint32_t w = 0, h = 0;
    tiff_pixels("odd.tif", w, h);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 2u);
    // The check passes whether the folder was removed or left empty.
    EXPECT_TRUE(files_in("tga").empty()) << "the temporary file is deleted";
}

TEST_F(Tape, AnErrorAfterSomeLinesKeepsThemAndRemovesTheTemporaryFile) {
    tape.picture_name = "part";
    inittape(4, 480, ip);
    std::vector<unsigned char> line(16, 50);
    for (int y = 0; y < 3; ++y) tapeline_bytes(line.data(), 4, ip);
    // Error 228 is raised after three lines. The fourth line is dropped, yet endtape still writes
    // those three lines.
    capture_stdout([&] { report_error(ip, 228); });
    tapeline_bytes(line.data(), 4, ip);  // ignored: the error is set
    EXPECT_EQ(tape.lines_written, 3);
    capture_stdout([&] { endtape(ip); });
    uint32_t w = 0, h = 0;
    tiff_pixels("part.tif", w, h);
    EXPECT_EQ(h, 3u) << "the TIFF holds the lines written";
    EXPECT_TRUE(files_in("tga").empty()) << "no temporary file is left behind";
}

TEST_F(Tape, TheTemporaryFileIsNewAndNeverAPlantedLink) {
    // A link is planted at the name the Targa would take. The tape must make a new file with mode
    // 0600 elsewhere and must not write through the link into victim.
    ASSERT_EQ(mkdir("tga", 0777), 0);
    std::ofstream("victim") << "keep me";
    ASSERT_EQ(symlink("../victim", "tga/linked.tga"), 0);
    solid("linked", 3, 2, Rgba{1, 2, 3, 4});
    struct stat st;
    ASSERT_EQ(stat(tape.temp_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(tape.temp_path, "./tga/linked.tga");
    endtape(ip);
    EXPECT_EQ(ip->driver.error, 0);
    std::string text;
    std::getline(std::ifstream("victim"), text);
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(lstat("tga/linked.tga", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays as it was";
}

TEST_F(Tape, ANewPictureReplacesTheNameButNotAHardLinkToTheOld) {
    solid("pic", 2, 2, Rgba{10, 0, 0, 255});
    endtape(ip);
    MapNode* first = picture();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(eval_at<Real4>(first, 0, 0).x, 10 / 255.0);
    // The hard link shares the old file's data. Writing the second picture must replace the name,
    // not rewrite that data in place.
    ASSERT_EQ(link("pic.tif", "old.tif"), 0);
    solid("pic", 2, 2, Rgba{20, 0, 0, 255});
    endtape(ip);
    MapNode* second = picture();
    EXPECT_EQ(eval_at<Real4>(second, 0, 0).x, 20 / 255.0);
    EXPECT_EQ(eval_at<Real4>(first, 1, 1).x, 10 / 255.0) << "a bound map keeps its picture";
    uint32_t w, h;
    EXPECT_EQ(tiff_pixels("old.tif", w, h)[0], 10) << "the hard link still holds the old picture";
    EXPECT_EQ(tiff_pixels("pic.tif", w, h)[0], 20);
    struct stat st;
    ASSERT_EQ(stat("pic.tif", &st), 0);
    // umask can only be read by setting it, so the mask is restored at once. The expected mode is
    // 0666 without the mask bits; a mask of 022 gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// Every name in the folder, hidden ones too.
std::vector<std::string> all_files_in(const std::string& d) {
    // Unlike files_in, this keeps hidden names, so a temporary file with a leading dot would still
    // be noticed.
    std::vector<std::string> names;
    if (DIR* dir = opendir(d.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

TEST_F(Tape, ANameThatIsNotARegularFileRaises446AndRemovesTheTarga) {
    // A directory at the name when the picture starts: refused at once,
    // before any file is made.
    ASSERT_EQ(mkdir("blocked.tif", 0777), 0);
    // A directory already stands at "blocked.tif", so error 446 is raised by inittape and the
    // message names the path.
    std::string out = capture_stdout([&] { solid("blocked", 2, 2, Rgba{1, 1, 1, 1}); });
    EXPECT_EQ(ip->driver.error, 446);
    EXPECT_NE(out.find("./blocked.tif"), std::string::npos) << out;
    EXPECT_EQ(all_files_in("."), std::vector<std::string>{"blocked.tif"}) << "no Targa, no folder made";
    capture_stdout([&] { endtape(ip); });
    ip->driver.error = 0;
    // One that appears while the picture is written: refused at the end,
    // the Targa removed, no temporary TIFF left beside it, and the "tga"
    // folder this picture made goes with it.
    solid("late", 2, 2, Rgba{1, 1, 1, 1});
    ASSERT_EQ(ip->driver.error, 0);
    // The directory appears after the lines are written, so only endtape can find it.
    ASSERT_EQ(mkdir("late.tif", 0777), 0);
    out = capture_stdout([&] { endtape(ip); });
    EXPECT_EQ(ip->driver.error, 446);
    EXPECT_NE(out.find("./late.tif"), std::string::npos) << out;
    EXPECT_TRUE(all_files_in("tga").empty()) << "the temporary Targa is removed";
    std::vector<std::string> here = all_files_in(".");
    std::sort(here.begin(), here.end());
    EXPECT_EQ(here, (std::vector<std::string>{"blocked.tif", "late.tif"})) << "no temporary TIFF nor folder is left";
    ip->driver.error = 0;
}

TEST_F(Tape, ThePictureMapOpensExactlyTheFileWritten) {
    solid("exact", 2, 2, Rgba{30, 0, 0, 255});
    endtape(ip);
    // The path begins with "./" because the image list holds ".", and the map must open exactly
    // this path.
    EXPECT_EQ(tape.tiff_path, "./exact.tif");
    MapNode* m = picture();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->raster_size.x, 2);
    EXPECT_EQ(m->raster_size.y, 2);
    ImageFileBlock* b = image_file_block(m);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->exact_path);
    EXPECT_EQ(b->path, "./exact.tif");
}

TEST_F(Tape, NothingIsAppendedOnceAnErrorIsSet) {
    // The error is set before inittape, so no line is taken and nothing is made on disk.
    capture_stdout([&] { report_error(ip, 228); });
    tape.picture_name = "never";
    inittape(4, 4, ip);
    std::vector<unsigned char> line(16, 1);
    tapeline_bytes(line.data(), 4, ip);
    EXPECT_EQ(tape.lines_written, 0);
    capture_stdout([&] { endtape(ip); });
    EXPECT_TRUE(files_in(".").empty()) << "no directory or file made";
    EXPECT_EQ(sink_log.begins, 0);
    // The sink's begin callback is never reached, but its end callback is still called once.
    EXPECT_EQ(sink_log.ends, 1) << "end is always called";
}

}  // namespace
