// The JPEG decoder's warnings judged as it gives them
// (pictures/shared/jpeg_warnings.h): every warning counts, not the first
// alone that libjpeg's routine passes on, and what is judged to lose
// nothing decodes to the clean stream's values. The paths that decode
// JPEG (TIFF blocks, the tile pool, JPEG files) are the script test
// img_jpeg_damage's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "pictures/shared/jpeg_warnings.h"
#include "jpeg_damage_support.h"

#include <jerror.h>

namespace {

using jpeg_damage::Bytes;

struct Decoded {
    std::vector<unsigned char> pixels;
    int passed_on = 0;  // messages libjpeg's routine handed to the output routine
    int warnings = 0;
};

int passed_on = 0;
void count_message(j_common_ptr) { ++passed_on; }

// Decodes the stream as a reader does, under libjpeg's standard error
// routines (jpeg_std_error: zq's, which the test program exports).
Decoded decode(const Bytes& d) {
    Decoded out;
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    err.output_message = count_message;
    passed_on = 0;
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, d.data(), static_cast<unsigned long>(d.size()));
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    const size_t row = size_t{c.output_width} * c.output_components;
    out.pixels.assign(row * c.output_height, 0);
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = out.pixels.data() + row * c.output_scanline;
        jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    out.warnings = static_cast<int>(err.num_warnings);
    jpeg_destroy_decompress(&c);
    out.passed_on = passed_on;
    return out;
}

TEST(JpegWarnings, EveryWarningIsJudgedAndWhatLosesNothingKeepsTheCleanValues) {
    enum Verdict { kept, lost, refused };
    const struct Case {
        const char* damage;
        Verdict verdict;    // refused: lost, though its values are the clean ones
        const char* words;  // the start of the warning that says so
    } cases[] = {
        {"clean", kept, ""},
        {"stray", kept, ""},  // before the first scan: nothing coded is passed over
        {"early_end", lost, "Corrupt JPEG data: premature end of data segment"},
        {"bad_code", lost, "Corrupt JPEG data: bad Huffman code"},
        // the first warning: the rest of the interval passed over as stray bytes
        {"lost_rst", lost, "Corrupt JPEG data: "},
        // the first warning loses nothing, the one after it does
        {"stray_then_end", lost, "Corrupt JPEG data: premature end of data segment"},
        // the end marker's last byte: nothing coded is missing, but the
        // decoder says just what it says of a picture cut between scans
        {"no_end", refused, "Premature end of JPEG file"},
        {"last_scan_cut", lost, "Premature end of JPEG file"},
    };
    for (const bool progressive : {false, true}) {
        const Bytes clean = jpeg_damage::encode({64, 48, 3, JCS_RGB, false, progressive, 2});
        forget_jpeg_losses();
        const Decoded twin = decode(clean);
        ASSERT_EQ(first_jpeg_loss(), "");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.damage) + (progressive ? ", progressive" : ", baseline"));
            forget_jpeg_losses();
            Bytes data = clean;
            if (std::string(c.damage) == "last_scan_cut") {
                if (!progressive) continue;  // one scan
                // cut before its last scan: the file ends where a scan could
                size_t last = 0;
                for (size_t i = 0; i + 1 < data.size(); ++i)
                    if (data[i] == 0xFF && data[i + 1] == 0xDA) last = i;
                data.resize(last);
            } else {
                data = jpeg_damage::damaged(clean, c.damage);
            }
            const Decoded got = decode(data);
            const std::string loss = first_jpeg_loss();
            if (c.verdict == kept) {
                EXPECT_EQ(loss, "");
                EXPECT_TRUE(got.pixels == twin.pixels) << "kept, with other values than the clean stream's";
            } else {
                EXPECT_EQ(loss.rfind(c.words, 0), 0u) << loss;
                EXPECT_EQ(got.pixels == twin.pixels, c.verdict == refused);
            }
            // libjpeg's routine still passes on a picture's first warning alone
            EXPECT_EQ(got.passed_on, got.warnings > 0 ? 1 : 0);
        }
    }
}

// Stray bytes after coded data, before the end-of-image marker, are
// passed over once every sample is decoded: the picture keeps the clean
// twin's values, whatever the decoder says of them.
TEST(JpegWarnings, StrayBytesBeforeTheEndLoseNothing) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const Bytes clean = jpeg_damage::encode({64, 48, 3, JCS_RGB, false, progressive, 2});
        const Decoded twin = decode(clean);
        forget_jpeg_losses();
        const Decoded got = decode(jpeg_damage::damaged(clean, "stray_at_end"));
        EXPECT_EQ(first_jpeg_loss(), "");
        EXPECT_TRUE(got.pixels == twin.pixels);
    }
    EXPECT_FALSE(jpeg_warning_loses_samples(JWRN_EXTRANEOUS_DATA));
}

// A picture of several scans, progressive or sequential (a component a
// scan), cut between its scans, or within one, an end marker after the
// cut, gets no warning (an arithmetic-coded one not even within a scan):
// it is told lost where its scans left a coefficient of a component
// uncoded. Whole pictures of several scan scripts, Huffman- and
// arithmetic-coded, smooth or with a flat lower half (coefficients coded
// as zero), open; so does one whose refinement stops short. A cut after
// every coefficient is coded cannot be told.
TEST(JpegWarnings, APictureCutBeforeEveryCoefficientIsCodedIsLost) {
    const std::string words = "its scans end before every coefficient is coded";
    const jpeg_scan_info spectral[] = {
        {3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}, {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0}};
    const jpeg_scan_info unrefined[] = {
        {3, {0, 1, 2}, 0, 0, 0, 1}, {1, {0}, 1, 63, 0, 1}, {1, {1}, 1, 63, 0, 1}, {1, {2}, 1, 63, 0, 1}};
    const jpeg_scan_info bands[] = {{1, {0}, 0, 0, 0, 0},  {1, {1}, 0, 0, 0, 0},   {1, {2}, 0, 0, 0, 0},
                                    {1, {0}, 1, 9, 0, 0},  {1, {0}, 10, 63, 0, 0}, {1, {2}, 1, 63, 0, 0},
                                    {1, {1}, 1, 63, 0, 0}};
    const struct Script {
        const char* name;
        const jpeg_scan_info* scans;  // null: libjpeg's simple progression
        int count;
        bool progressive = true;
    } scripts[] = {{"simple", nullptr, 0},
                   {"spectral selection", spectral, 4},
                   {"refinement stops short", unrefined, 4},
                   {"DC apart, AC in bands", bands, 7},
                   {"sequential, a component a scan", jpeg_damage::component_scans(), 3, false}};
    for (const bool arithmetic : {false, true})
        for (const Script& script : scripts)
            for (const bool flat : {false, true}) {
                SCOPED_TRACE(std::string(script.name) + (arithmetic ? ", arithmetic" : ", Huffman") +
                             (flat ? ", flat lower half" : ""));
                jpeg_damage::Stream s{64, 48, 3, JCS_RGB, false, script.progressive, 0, arithmetic};
                s.scans = script.scans;
                s.scan_count = script.count;
                s.flat_lower_half = flat;
                const Bytes whole = jpeg_damage::encode(s);
                forget_jpeg_losses();
                decode(whole);
                EXPECT_EQ(first_jpeg_loss(), "");
                // the coefficients coded by the scans before each, from their headers
                const std::vector<size_t> at = jpeg_damage::scans(whole);
                bool coded[3][64] = {};
                for (size_t k = 0; k < at.size(); ++k) {
                    if (k > 0) {
                        const bool all = std::all_of(&coded[0][0], &coded[0][0] + 3 * 64, [](bool b) { return b; });
                        SCOPED_TRACE("cut before scan " + std::to_string(k));
                        Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at[k]));
                        cut.insert(cut.end(), {0xFF, 0xD9});
                        forget_jpeg_losses();
                        decode(cut);
                        EXPECT_EQ(first_jpeg_loss(), all ? "" : words);
                    }
                    const unsigned char* h = &whole[at[k] + 4];
                    const unsigned first = h[1 + 2 * h[0]], last = h[2 + 2 * h[0]];
                    for (unsigned c = 0; c < h[0]; ++c)
                        for (unsigned i = first; i <= last; ++i) coded[h[1 + 2 * c] - 1][i] = true;
                }
                // cut halfway into the second scan, which leaves coefficients
                // uncoded (the decoder may warn first: a Huffman-coded one does)
                forget_jpeg_losses();
                decode(jpeg_damage::damaged(whole, "scan_cut"));
                EXPECT_NE(first_jpeg_loss(), "");
            }
}

}  // namespace
