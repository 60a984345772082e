// The temporary picture file: packets of the line encoders to the byte, the
// header, the height rewritten per line, and reading it back (also through
// ImageMagick, an independent reader of the format).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pictures/targa.h"
#include "picture_test_support.h"

using namespace pictures;

namespace {

using Bytes = std::vector<unsigned char>;

// Pixel number k of a test line: distinct colours for distinct k.
Rgba colour_of(int k) { return Rgba{static_cast<unsigned char>(k), static_cast<unsigned char>(k >> 8), 77, 200}; }

// Each test releases the encoder's writer state in TearDown before the base fixture tears down, so
// no packing state carries from one test into the next.
class Targa : public PictureTest {
protected:
    void TearDown() override {
        tga_free_writer();
        PictureTest::TearDown();
    }
    // Encodes one line whose pixel i has colour colour_of(keys[i]) into a
    // file of width `width` (default the line's length) and returns the
    // bytes after the header.
    Bytes encode(const std::vector<int>& keys, int channels, int32_t width = -1, int32_t count = -1) {
        // A negative width or count stands for the line's length; giving them apart lets a test
        // encode a count that differs from the header's width.
        if (width < 0) width = static_cast<int32_t>(keys.size());
        if (count < 0) count = static_cast<int32_t>(keys.size());
        // The four rows are planes of red, green, blue and alpha, one byte per pixel, each with
        // two zero bytes past the line's pixels.
        std::vector<Bytes> rows(4, Bytes(keys.size() + 2, 0));
        for (size_t i = 0; i < keys.size(); ++i) {
            Rgba c = colour_of(keys[i]);
            rows[0][i] = c.r, rows[1][i] = c.g, rows[2][i] = c.b, rows[3][i] = c.a;
        }
        unsigned char* r[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
        FILE* f = std::fopen("line.tga", "w+b");
        tga_write_header(f, width, 1, channels, ip);
        // A first pass with a count of zero and a null interpreter; the reopen below truncates the
        // file, so it leaves no bytes in what is returned.
        tga_encode_line3(f, 0, r, nullptr);  // nothing: the packing buffer is empty of meaning yet
        std::fclose(f);
        f = std::fopen("line.tga", "w+b");
        tga_write_header(f, width, 1, channels, ip);
        if (channels == 3)
            tga_encode_line3(f, count, r, ip);
        else
            tga_encode_line4(f, count, r, ip);
        std::fclose(f);
        // The encoder's error is taken into the fixture and cleared, so each call reports only its
        // own error and the next call starts at zero.
        error = ip->driver.error;
        ip->driver.error = 0;
        std::ifstream in("line.tga", std::ios::binary);
        Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The first 18 bytes are the header; only the packet bytes are compared.
        return Bytes(all.begin() + 18, all.end());
    }
};

// Expected packets: each item a header byte and the keys of its pixels.
Bytes packets(const std::vector<std::pair<int, std::vector<int>>>& list, int channels) {
    // Pixels go out as blue, green, red and, with four channels, alpha, after their packet's
    // header byte, as in the file.
    Bytes b;
    for (auto& [header, keys] : list) {
        b.push_back(static_cast<unsigned char>(header));
        for (int k : keys) {
            Rgba c = colour_of(k);
            b.push_back(c.b), b.push_back(c.g), b.push_back(c.r);
            if (channels == 4) b.push_back(c.a);
        }
    }
    return b;
}

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int k = from; k < to; ++k) v.push_back(k);
    return v;
}

// The header byte's high bit marks a run packet and its low seven bits hold the pixel count less
// one: 0x82 is a run of three, 0x01 a raw packet of two. So two equal pixels stay raw, three start
// a run, and 129 equal pixels give a full run of 128 (0xFF) and a run of one (0x80).
TEST_F(Targa, LinesPackIntoRunAndRawPackets) {
    struct Case {
        const char* what;
        std::vector<int> line;
        std::vector<std::pair<int, std::vector<int>>> want;
    } cases[] = {
        {"A A B B B", {1, 1, 2, 2, 2}, {{0x01, {1, 1}}, {0x82, {2}}}},
        {"4 equal", {5, 5, 5, 5}, {{0x83, {5}}}},
        {"200 distinct", range(0, 200), {{0x7F, range(0, 128)}, {0x47, range(128, 200)}}},
        {"129 equal", std::vector<int>(129, 3), {{0xFF, {3}}, {0x80, {3}}}},
        {"130 equal", std::vector<int>(130, 3), {{0xFF, {3}}, {0x81, {3}}}},
        {"X A A A Y", {9, 1, 1, 1, 8}, {{0x00, {9}}, {0x82, {1}}, {0x00, {8}}}},
        {"two equal stay raw", {4, 4, 6}, {{0x02, {4, 4, 6}}}},
        {"one pixel", {7}, {{0x00, {7}}}},
        {"runs back to back", {1, 1, 1, 2, 2, 2, 2}, {{0x82, {1}}, {0x83, {2}}}},
    };
    for (const Case& c : cases)
        for (int channels : {3, 4}) {
            EXPECT_EQ(encode(c.line, channels), packets(c.want, channels)) << c.what << ", " << channels;
            EXPECT_EQ(error, 0) << c.what;
        }
}

TEST_F(Targa, PixelsDifferingOnlyInAlphaAreDistinctInFourChannels) {
    // Three pixels equal in B, G, R; the middle one has another alpha.
    std::vector<Bytes> rows = {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {9, 8, 9, 0}};
    unsigned char* r[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
    FILE* f = std::fopen("a.tga", "w+b");
    tga_write_header(f, 3, 1, 4, ip);
    tga_encode_line4(f, 3, r, ip);
    std::fclose(f);
    std::ifstream in("a.tga", std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One raw packet of three (0x02); the alpha 8 of the middle pixel is what keeps these three
    // pixels from forming a run.
    EXPECT_EQ(Bytes(all.begin() + 18, all.end()), (Bytes{0x02, 3, 2, 1, 9, 3, 2, 1, 8, 3, 2, 1, 9}));
}

// Error 410 is read from the interpreter's driver error by encode; each call clears it, so the
// three checks are independent.
TEST_F(Targa, CountsOtherThanTheWidthRaise410) {
    // The 4-byte encoder encodes the count (never beyond its buffer); the
    // 3-byte encoder always scans the whole width.
    encode(range(0, 6), 4, 4, 6);
    EXPECT_EQ(error, 410);
    encode(range(0, 6), 3, 6, 4);
    EXPECT_EQ(error, 410);
    encode(range(0, 6), 4, 6, 4);
    EXPECT_EQ(error, 0) << "a shorter line of 4 bytes encodes what it is given";
}

// Byte 2 is the image type, 10; bytes 12 to 17 hold width and height little-endian, bits per
// pixel, and the descriptor. A negative width is written as its magnitude with 0x10 set (-300
// gives 0x2C 0x01 and 0x18 with the alpha bits 0x08), and a negative height as its magnitude with
// 0x20 set (-480 gives 0xE0 0x01).
TEST_F(Targa, HeaderFields) {
    struct Case {
        int32_t w, h;
        int channels;
        Bytes want;  // bytes 12 .. 17
    } cases[] = {
        {100, 70, 3, {100, 0, 70, 0, 24, 0x00}},
        {100, 70, 4, {100, 0, 70, 0, 32, 0x08}},
        {-300, 2, 4, {0x2C, 0x01, 2, 0, 32, 0x18}},
        {5, -480, 3, {5, 0, 0xE0, 0x01, 24, 0x20}},
        {65535, 1, 3, {0xFF, 0xFF, 1, 0, 24, 0x00}},
    };
    for (const Case& c : cases) {
        FILE* f = std::fopen("h.tga", "w+b");
        tga_write_header(f, c.w, c.h, c.channels, ip);
        std::fclose(f);
        std::ifstream in("h.tga", std::ios::binary);
        Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(all.size(), 18u);
        EXPECT_EQ(all[2], 10);
        EXPECT_EQ(Bytes(all.begin() + 12, all.end()), c.want) << c.w << "x" << c.h;
    }
}

// Writes a picture of `lines` lines through the encoder; pixel (x, line) is
// colour_of(x / 3 + 10 line) (runs of three), alpha x.
std::vector<Bytes> write_picture(Interpreter* ip, const char* path, int32_t w, int32_t lines, int channels) {
    // The header is written once with the full line count; after each line the height field is
    // rewritten to the lines written so far.
    std::vector<Bytes> expect;
    FILE* f = std::fopen(path, "w+b");
    tga_write_header(f, w, lines, channels, ip);
    for (int32_t y = 0; y < lines; ++y) {
        std::vector<Bytes> rows(4, Bytes(w));
        Bytes want;
        for (int32_t x = 0; x < w; ++x) {
            // x / 3 makes runs of three equal colours along a line, so the line encodes to run
            // packets; 10 * y gives each line colours of its own.
            Rgba c = colour_of(x / 3 + 10 * y);
            rows[0][x] = c.r, rows[1][x] = c.g, rows[2][x] = c.b, rows[3][x] = static_cast<unsigned char>(x);
            // The expected pixels are red, green, blue, alpha, with alpha 255 where the file has
            // only three channels.
            want.insert(want.end(), {c.r, c.g, c.b, static_cast<unsigned char>(channels == 4 ? x : 255)});
        }
        unsigned char* r[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
        if (channels == 3)
            tga_encode_line3(f, w, r, ip);
        else
            tga_encode_line4(f, w, r, ip);
        tga_update_height(f, y + 1, ip);
        expect.push_back(want);
    }
    std::fclose(f);
    // The writer's state is freed here as well as in TearDown, since this helper writes a whole
    // file on its own.
    tga_free_writer();
    return expect;
}

TEST_F(Targa, PicturesReadBackAsWritten) {
    for (int channels : {3, 4}) {
        std::vector<Bytes> expect = write_picture(ip, "p.tga", 37, 5, channels);
        ASSERT_EQ(ip->driver.error, 0);
        FILE* f = std::fopen("p.tga", "rb");
        std::vector<unsigned char> pixels;
        int32_t w = 0, lines = 0;
        int code = -1;
        // The reader returns four bytes per pixel with lines in the order they were written, so
        // line y starts at y * 37 * 4.
        ASSERT_TRUE(tga_read_picture(f, pixels, w, lines, code));
        std::fclose(f);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(w, 37);
        EXPECT_EQ(lines, 5);
        for (int32_t y = 0; y < 5; ++y)
            EXPECT_EQ(Bytes(pixels.begin() + y * 37 * 4, pixels.begin() + (y + 1) * 37 * 4), expect[y])
                << channels << " channels, line " << y;
    }
}

TEST_F(Targa, HeightFieldCountsTheLinesWritten) {
    FILE* f = std::fopen("h.tga", "w+b");
    tga_write_header(f, 4, 480, 3, ip);
    std::vector<Bytes> rows(4, Bytes(4, 1));
    unsigned char* r[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
    for (int y = 1; y <= 3; ++y) {
        tga_encode_line3(f, 4, r, ip);
        tga_update_height(f, y, ip);
    }
    std::fflush(f);
    unsigned char h[18];
    std::rewind(f);
    ASSERT_EQ(std::fread(h, 1, 18, f), 18u);
    // Bytes 14 and 15 are the height, little-endian: three lines written, not the 480 the header
    // was opened with.
    EXPECT_EQ(h[14] | (h[15] << 8), 3);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 18 + 3 * 4) << "each line one run packet of 4 pixels; the rewrite keeps the end";
    std::fclose(f);
}

TEST_F(Targa, TruncatedFilesReadAsZerosWhereBytesAreMissing) {
    write_picture(ip, "t.tga", 8, 2, 3);
    std::ifstream in("t.tga", std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 18-byte header and the first packet: a run header and three colour bytes for pixels 0 to
    // 2 of colour_of(0).
    std::ofstream("cut.tga", std::ios::binary).write(reinterpret_cast<const char*>(all.data()), 18 + 4);
    FILE* f = std::fopen("cut.tga", "rb");
    std::vector<unsigned char> pixels;
    int32_t w = 0, lines = 0;
    int code = 0;
    ASSERT_TRUE(tga_read_picture(f, pixels, w, lines, code));
    std::fclose(f);
    ASSERT_EQ(pixels.size(), 8u * 2 * 4);
    EXPECT_EQ(pixels[0], colour_of(0).r) << "the first packet is whole";
    // From pixel 3 on every byte is zero, alpha included, although whole three-channel pixels read
    // back with alpha 255.
    for (size_t i = 3 * 4; i < pixels.size(); ++i) EXPECT_EQ(pixels[i], 0) << i;
}

TEST_F(Targa, ImageMagickReadsTheSamePixels) {
    for (int channels : {3, 4}) {
        std::vector<Bytes> expect = write_picture(ip, "im.tga", 23, 4, channels);
        // The test needs ImageMagick's convert on the path; it writes raw 8-bit RGBA, four bytes
        // per pixel with no header, and its messages are discarded.
        ASSERT_EQ(std::system("convert im.tga -auto-orient -depth 8 rgba:im.rgba 2>/dev/null"), 0);
        std::ifstream in("im.rgba", std::ios::binary);
        Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(got.size(), 23u * 4 * 4);
        // The first line written is the bottom row: turned as a viewer shows it, ImageMagick lists the top first.
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(Bytes(got.begin() + (3 - y) * 23 * 4, got.begin() + (4 - y) * 23 * 4), expect[y])
                << channels << " channels, line " << y;
    }
}

}  // namespace
