// The strip copy of a tiled picture, read through the stream the picture
// helper's child hands the image library: over a memory file of its own it
// gives pages back as it is read, and a read of a strip, however often and
// in whatever order, gives the strip's bytes or a refusal, never zeros for
// bytes already given back.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/shared/tiff_messages.h"
#include "pictures/zqpicture/strip_copy_stream.h"
#include "pictures/zqpicture/tiff_pixels.h"
#include "picture_test_support.h"

using picture_child::FileBlock;
using picture_child::StripCopyStream;
using pictures::TestTiff;

namespace {

class StripCopyStreamTest : public testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zq_strip_copy_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }

    // The strip copy of a deflated tiled 8-bit CMYK picture of w x h in
    // tiles of 16, its samples of a value of their own at every place, as
    // bytes; false when it cannot be made.
    bool make_copy(uint32_t w, uint32_t h, uint16_t planar, BytesInMemory& copy) {
        TestTiff t;
        t.width = w;
        t.height = h;
        t.samples = 4;
        t.photometric = PHOTOMETRIC_SEPARATED;
        t.compression = COMPRESSION_ADOBE_DEFLATE;
        t.tile = 16;
        t.planar = planar;
        const std::string path = dir + "/tiles.tif";
        if (!pictures::write_coded_tiff(path, t, [](uint32_t block, size_t i) {
                return static_cast<unsigned char>((i * 7 + block * 31 + i / 251) % 253 + 1);
            }))
            return false;
        TIFF* tif = TIFFOpen(path.c_str(), "rm");
        if (!tif) return false;
        std::string why;
        const bool ok = tiles_as_strips(tif, copy, why);
        TIFFClose(tif);
        EXPECT_TRUE(ok) << why;
        return ok;
    }

    // `copy` moved into a memory file of its own, as the child's allocator
    // holds a large block, and a stream over it.
    static FileBlock in_memory_file(BytesInMemory& copy) {
        const int fd = memfd_create("strip copy test", MFD_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(copy.size)), 0);
        void* p = mmap(nullptr, copy.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        EXPECT_NE(p, MAP_FAILED);
        std::memcpy(p, copy.data, copy.size);
        std::free(copy.data);
        copy.data = static_cast<unsigned char*>(p);
        copy.capacity = copy.size;
        return FileBlock{p, copy.size, fd};
    }

    std::string dir;
};

// libtiff's file calls over the stream.
tmsize_t stream_read(thandle_t h, void* to, tmsize_t n) {
    return static_cast<tmsize_t>(static_cast<StripCopyStream*>(h)->read(to, static_cast<size_t>(n)));
}
tmsize_t no_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t stream_seek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<StripCopyStream*>(h);
    return s->seek(static_cast<int64_t>(offset), whence) ? s->tell() : static_cast<toff_t>(-1);
}
int no_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t h) {
    auto* s = static_cast<StripCopyStream*>(h);
    const uint64_t at = s->tell();
    s->seek(0, SEEK_END);
    const uint64_t end = s->tell();
    s->seek(static_cast<int64_t>(at), SEEK_SET);
    return end;
}
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// What each strip of the copy decodes to, read from its bytes.
std::vector<std::vector<unsigned char>> strips_of(const BytesInMemory& copy) {
    std::vector<std::vector<unsigned char>> strips;
    std::FILE* f = std::tmpfile();
    if (!f || std::fwrite(copy.data, 1, copy.size, f) != copy.size || std::fflush(f) != 0) return strips;
    std::rewind(f);  // libtiff reads the header where the descriptor stands
    TIFF* tif = TIFFFdOpen(fileno(f), "copy", "rm");
    for (uint32_t s = 0; tif && s < TIFFNumberOfStrips(tif); ++s) {
        std::vector<unsigned char> data(static_cast<size_t>(TIFFStripSize(tif)));
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, data.data(), static_cast<tmsize_t>(data.size()));
        data.resize(static_cast<size_t>(std::max<tmsize_t>(n, 0)));
        strips.push_back(data);
    }
    if (tif) TIFFClose(tif);
    std::fclose(f);
    return strips;
}

bool all_zero(const std::vector<unsigned char>& v) {
    for (unsigned char c : v)
        if (c != 0) return false;
    return !v.empty();
}

struct Order {
    const char* name;
    uint16_t planar;
    // strips by their number; each read whole, as libtiff reads one
    std::vector<uint32_t> (*strips)(uint32_t count, uint32_t planes);
    bool in_order;  // as the library reads: every read must give its bytes
};

// Strip numbers as libtiff has them: plane after plane.
std::vector<uint32_t> each_twice(uint32_t count, uint32_t planes) {
    std::vector<uint32_t> v;
    const uint32_t bands = count / planes;
    for (uint32_t r = 0; r < bands; ++r)
        for (int twice = 0; twice < 2; ++twice)
            for (uint32_t p = 0; p < planes; ++p) v.push_back(p * bands + r);
    return v;
}
std::vector<uint32_t> backwards(uint32_t count, uint32_t) {
    std::vector<uint32_t> v;
    for (uint32_t s = count; s-- > 0;) v.push_back(s);
    return v;
}
std::vector<uint32_t> back_to_the_first(uint32_t count, uint32_t planes) {
    std::vector<uint32_t> v = each_twice(count, planes);
    v.push_back(0);
    v.push_back(count - 1);
    return v;
}

const Order kOrders[] = {
    {"each row of tiles twice", PLANARCONFIG_CONTIG, each_twice, true},
    {"each row of tiles twice, planes", PLANARCONFIG_SEPARATE, each_twice, true},
    {"backwards", PLANARCONFIG_CONTIG, backwards, false},
    {"backwards, planes", PLANARCONFIG_SEPARATE, backwards, false},
    {"back to the first", PLANARCONFIG_CONTIG, back_to_the_first, false},
    {"back to the first, planes", PLANARCONFIG_SEPARATE, back_to_the_first, false},
};

// Through libtiff, as the library reads the copy: strips in each order, at
// a width whose strips take many pages each and one whose strips share
// pages. In the library's order (each row of tiles read twice over) every
// read gives the strip; out of order a read gives the strip or fails, the
// failure said, and every read after it fails too. The copy is given back
// as it is read: reading it in order leaves nothing of it in its file.
TEST_F(StripCopyStreamTest, AStripReadAgainOrOutOfOrderGivesItsBytesOrARefusal) {
    for (const Order& order : kOrders)
        for (const uint32_t width : {700u, 20u}) {
            SCOPED_TRACE(std::string(order.name) + ", width " + std::to_string(width));
            BytesInMemory copy;
            ASSERT_TRUE(make_copy(width, 16 * 40 + 5, order.planar, copy));
            ASSERT_FALSE(copy.band_starts.empty());
            const auto expected = strips_of(copy);
            ASSERT_FALSE(expected.empty());
            const size_t last_band = copy.size - copy.band_starts.back();
            const FileBlock block = in_memory_file(copy);
            const int fd = dup(block.fd);
            StripCopyStream stream(copy, block);
            EXPECT_EQ(copy.data, nullptr);
            TiffMessageCapture messages;
            TIFF* tif = TIFFClientOpen("copy", "rm", &stream, stream_read, no_write, stream_seek, no_close,
                                       stream_size, no_map, no_unmap);
            ASSERT_NE(tif, nullptr) << messages.first_error();
            const auto count = static_cast<uint32_t>(expected.size());
            ASSERT_EQ(TIFFNumberOfStrips(tif), count);
            const uint32_t planes = order.planar == PLANARCONFIG_SEPARATE ? 4 : 1;
            bool failed = false;
            int reads = 0, refused = 0;
            for (uint32_t s : order.strips(count, planes)) {
                std::vector<unsigned char> data(expected[s].size(), 0);
                const tmsize_t n = TIFFReadEncodedStrip(tif, s, data.data(), static_cast<tmsize_t>(data.size()));
                ++reads;
                if (n == static_cast<tmsize_t>(data.size()) && data == expected[s]) {
                    EXPECT_FALSE(failed) << "strip " << s << " read after a failed read";
                    continue;
                }
                ++refused;
                EXPECT_FALSE(all_zero(data) && n > 0) << "strip " << s << " read as zeros";
                EXPECT_LT(n, 0) << "strip " << s << " read with bytes not its own";
                EXPECT_FALSE(stream.failure().empty()) << "strip " << s << " failed, the stream says nothing";
                EXPECT_FALSE(order.in_order) << "strip " << s << " refused, read in the library's order";
                failed = true;
            }
            if (!order.in_order) {
                EXPECT_GT(refused, 0) << "nothing was given back";
            }
            TIFFClose(tif);
            if (order.in_order) {
                // Given back as read: only the pages of the last row of
                // tiles and the directory after it are left.
                struct stat st {};
                ASSERT_EQ(fstat(fd, &st), 0);
                EXPECT_LE(static_cast<uint64_t>(st.st_blocks) * 512, last_band + 2 * 4096) << "reads " << reads;
                EXPECT_TRUE(stream.failure().empty()) << stream.failure();
            }
            stream.close();
            close(fd);
        }
}

// A strip read in several calls, then again from its start, then once
// more in pieces: its bytes every time.
TEST_F(StripCopyStreamTest, AStripReadInPiecesAndAgainGivesItsBytes) {
    BytesInMemory copy;
    ASSERT_TRUE(make_copy(700, 16 * 12, PLANARCONFIG_CONTIG, copy));
    const std::vector<unsigned char> bytes(copy.data, copy.data + copy.size);
    const std::vector<size_t> starts = copy.band_starts;
    const size_t end = copy.blocks_end;
    ASSERT_GE(starts.size(), 3u);
    StripCopyStream stream(copy, in_memory_file(copy));
    for (size_t band = 0; band < starts.size(); ++band) {
        const size_t from = starts[band], to = band + 1 < starts.size() ? starts[band + 1] : end;
        for (const size_t piece : {to - from, size_t{4096}, size_t{1000}, to - from}) {
            std::vector<unsigned char> got(to - from, 0);
            ASSERT_TRUE(stream.seek(static_cast<int64_t>(from), SEEK_SET));
            for (size_t at = 0; at < got.size();) {
                const size_t n = stream.read(got.data() + at, std::min(piece, got.size() - at));
                ASSERT_NE(n, 0u) << "band " << band << " at " << at << ": " << stream.failure();
                at += n;
            }
            EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from)))
                << "band " << band << " in pieces of " << piece;
        }
    }
    // An earlier row now: refused, and so is every read after it.
    unsigned char b = 0;
    ASSERT_TRUE(stream.seek(static_cast<int64_t>(starts[0]), SEEK_SET));
    EXPECT_EQ(stream.read(&b, 1), 0u);
    EXPECT_FALSE(stream.failure().empty());
    ASSERT_TRUE(stream.seek(static_cast<int64_t>(end), SEEK_SET));
    EXPECT_EQ(stream.read(&b, 1), 0u);
}

// A copy in the heap (too small for a memory file of its own) is not given
// back in pieces: read in any order, it gives its bytes.
TEST_F(StripCopyStreamTest, ACopyInTheHeapReadsInAnyOrder) {
    BytesInMemory copy;
    ASSERT_TRUE(make_copy(20, 16 * 6, PLANARCONFIG_CONTIG, copy));
    const std::vector<unsigned char> bytes(copy.data, copy.data + copy.size);
    StripCopyStream stream(copy, FileBlock{nullptr, 0, -1});
    for (size_t from : {bytes.size() / 2, size_t{0}, bytes.size() - 10, size_t{8}}) {
        std::vector<unsigned char> got(std::min<size_t>(100, bytes.size() - from));
        ASSERT_TRUE(stream.seek(static_cast<int64_t>(from), SEEK_SET));
        ASSERT_EQ(stream.read(got.data(), got.size()), got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from)));
    }
    EXPECT_TRUE(stream.failure().empty());
}

}  // namespace
