// Writes JPEG data damaged in the ways its decoder decodes through with a
// warning (kDamages of unit/jpeg_damage_support.h), for the picture tests,
// each beside its clean twin, in JPEG files (baseline, 4:2:0, and
// progressive) of 64 x 48 pixels and in TIFFs of 32 x 24 pixels, where the second block alone is damaged: RGB
// (8-bit, JPEG in RGB, sampled 1 x 1) in tiles of 16 x 16 and in strips of
// 16 rows, CMYK in strips and tiles. Each block is a whole JPEG stream
// with its tables, written with a restart marker every MCU or two.
//   jpeg_damage_fixtures DIR
// writes NAME.jpg / NAME.tif for NAME = KIND_DAMAGE (KIND_clean the twin)
// and prints each KIND, then its damages, on a line of its own. Beside
// them: arithmetic-coded JPEG (the same coefficients), blocks that use quantization tables they do not define,
// progressive data (files, and TIFFs of RGB tiles and CMYK strips) cut with an end marker after the cut
// (kCuts), sequential data coded a component a scan (files, and TIFFs of RGB and CMYK strips), whole and cut likewise
// (kComponentScans), blocks whose frame holds half their rows or columns (few_rows, few_columns), and
// JPEG files of grey, RGB and CMYK whose Exif thumbnail is cut
// (cut_thumb: the picture whole) or whole (early_end: the picture not).
// Thumbnails of other formats the image library decodes beside the
// picture: a PSD of 64 x 48 RGB pixels whose JPEG thumbnail (image
// resource 1036, or 1033) is whole, absent (no_thumb), cut with an end
// marker after the cut (cut_thumb, cut_thumb_1033) or of a progressive
// script that leaves coefficients out (partial_thumb), beside one of a
// coding the library does not know (unknown_coding); a CMYK TIFF of JPEG
// strips with a thumbnail in a SubIFD, one JPEG tile whole, cut
// (cut_thumb), or leaving coefficients out (partial_thumb), or one JPEG
// strip cut (cut_strip_thumb), beside the picture's second strip ending
// early with its thumbnail whole (early_end).
// And TIFFs of 48 x 32 pixels (RGB and CMYK, tiles and strips) whose
// blocks the file's JPEG tables define the tables of, one of them with
// Huffman tables (KIND_tables_own_huffman_first, _middle, _last) or a
// quantization table (KIND_quant_own_quant_first) of its own over them,
// beside the twin whose every block is whole without them (the same
// values).
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "unit/jpeg_damage_support.h"

namespace {

using namespace jpeg_damage;

void write_file(const std::string& path, const Bytes& d) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(d.data(), 1, d.size(), f) != d.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "%s not written\n", path.c_str());
        std::exit(1);
    }
}

const std::vector<std::string> kAll = [] {
    std::vector<std::string> all(std::begin(kDamages), std::end(kDamages));
    all.push_back("arith");
    return all;
}();

// Progressive data cut, an end-of-image marker after the cut
const std::vector<std::string> kCuts = {"scans_cut", "arith_scans_cut", "arith_scan_cut"};
// Sequential data of a component a scan: whole, and cut likewise
const std::vector<std::string> kComponentScans = {"clean", "scans_cut_2", "scans_cut", "arith_scans_cut"};

void jpeg_files(const std::string& dir, const char* kind, bool progressive) {
    const Stream s{64, 48, 3, JCS_RGB, false, progressive, 2};
    const Bytes clean = encode(s);
    Stream arithmetic = s;
    arithmetic.arithmetic = true;
    const Bytes coded = encode(arithmetic);
    std::vector<std::string> damages = kAll;
    if (progressive) damages.insert(damages.end(), kCuts.begin(), kCuts.end());
    std::printf("%s", kind);
    for (const std::string& damage : damages) {
        Stream way = s;
        way.arithmetic = damage.rfind("arith", 0) == 0;
        // cut, without restart markers: a cut within a scan shows no lost one
        if (std::find(kCuts.begin(), kCuts.end(), damage) != kCuts.end()) way.restart = 0;
        const Bytes data = way.restart != s.restart ? encode(way) : way.arithmetic ? coded : clean;
        write_file(dir + "/" + kind + "_" + damage + ".jpg", damaged(data, damage));
        std::printf(" %s", damage.c_str());
    }
    std::printf("\n");
}

void jpeg_tiff(const std::string& dir, const char* kind, int components, bool tiled, int block,
               bool progressive = false, bool component_scans = false) {
    std::vector<std::string> damages = progressive ? std::vector<std::string>{"clean", "arith"} : kAll;
    if (progressive)
        damages.insert(damages.end(), kCuts.begin(), kCuts.end());
    else if (component_scans)
        damages = kComponentScans;
    else
        damages.insert(damages.end(), {"no_quant", "few_rows", "few_columns"});
    std::printf("%s", kind);
    for (const std::string& damage : damages) {
        if (!write_tiff(dir + "/" + kind + "_" + damage + ".tif", components, tiled, block, damage, progressive,
                        component_scans))
            std::exit(1);
        std::printf(" %s", damage.c_str());
    }
    std::printf("\n");
}

// A baseline file (4:2:0) coded a component a scan.
void component_scan_files(const std::string& dir) {
    std::printf("component_scans");
    for (const std::string& damage : kComponentScans) {
        Stream s{64, 48, 3, JCS_RGB, false, false, 0, damage.rfind("arith", 0) == 0};
        s.scans = component_scans();
        s.scan_count = 3;
        write_file(dir + "/component_scans_" + damage + ".jpg", damaged(encode(s), damage));
        std::printf(" %s", damage.c_str());
    }
    std::printf("\n");
}

void thumbnail_files(const std::string& dir, const char* kind, int components, J_COLOR_SPACE space, bool progressive) {
    const Bytes picture = encode({64, 48, components, space, space == JCS_CMYK, progressive, 2});
    const Bytes thumbnail = encode({16, 12, components, space, space == JCS_CMYK, progressive, 0});
    const Bytes cut(thumbnail.begin(), thumbnail.begin() + static_cast<std::ptrdiff_t>(thumbnail.size() * 2 / 3));
    write_file(dir + "/" + kind + "_clean.jpg", with_thumbnail(picture, thumbnail));
    write_file(dir + "/" + kind + "_cut_thumb.jpg", with_thumbnail(picture, cut));
    write_file(dir + "/" + kind + "_early_end.jpg", with_thumbnail(damaged(picture, "early_end"), thumbnail));
    std::printf("%s clean cut_thumb early_end\n", kind);
}

// All DC coefficients, then five AC coefficients of the first component
// alone: the others' AC coefficients are never coded.
const jpeg_scan_info kPartialScans[] = {{3, {0, 1, 2, 0}, 0, 0, 0, 1}, {1, {0, 0, 0, 0}, 1, 5, 0, 2}};
const jpeg_scan_info kPartialScansCmyk[] = {{4, {0, 1, 2, 3}, 0, 0, 0, 1}, {1, {0, 0, 0, 0}, 1, 5, 0, 2}};

// A thumbnail's stream of w x h pixels, leaving coefficients out.
Bytes partial(int w, int h, int components, J_COLOR_SPACE space) {
    Stream s{w, h, components, space, space == JCS_CMYK, true, 0};
    s.scans = components == 4 ? kPartialScansCmyk : kPartialScans;
    s.scan_count = 2;
    return encode(s);
}

void psd_thumbnails(const std::string& dir) {
    const Bytes whole = encode({16, 12, 3, JCS_RGB, false, false, 1});
    const Bytes cut = damaged(whole, "early_end");
    write_file(dir + "/thumb_psd_clean.psd", psd_with_thumbnail(64, 48, whole, 16, 12));
    write_file(dir + "/thumb_psd_no_thumb.psd", psd_with_thumbnail(64, 48, {}, 0, 0));
    write_file(dir + "/thumb_psd_cut_thumb.psd", psd_with_thumbnail(64, 48, cut, 16, 12));
    write_file(dir + "/thumb_psd_cut_thumb_1033.psd", psd_with_thumbnail(64, 48, cut, 16, 12, 1033));
    write_file(dir + "/thumb_psd_partial_thumb.psd", psd_with_thumbnail(64, 48, partial(16, 12, 3, JCS_RGB), 16, 12));
    write_file(dir + "/thumb_psd_unknown_coding.psd", psd_with_thumbnail(64, 48, whole, 16, 12, 1036, 5));
    std::printf("thumb_psd clean no_thumb cut_thumb cut_thumb_1033 partial_thumb unknown_coding\n");
}

void tiff_thumbnails(const std::string& dir) {
    const Bytes whole = encode({16, 16, 4, JCS_CMYK, true, false, 0});
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
    const struct {
        const char* name;
        const char* damage;  // of the picture's second strip
        Thumbnail thumbnail;
    } files[] = {
        {"clean", "clean", {whole, true}},
        {"cut_thumb", "clean", {cut, true}},
        {"partial_thumb", "clean", {partial(16, 16, 4, JCS_CMYK), true}},
        {"cut_strip_thumb", "clean", {cut, false}},
        {"early_end", "early_end", {whole, true}},
    };
    std::printf("thumb_tiff");
    for (const auto& f : files) {
        if (!write_tiff(dir + "/thumb_tiff_" + f.name + ".tif", 4, false, 16, f.damage, false, false, &f.thumbnail))
            std::exit(1);
        std::printf(" %s", f.name);
    }
    std::printf("\n");
}

// KIND_tables: Huffman tables of its own in the first block, the middle
// one or the last; KIND_quant: a quantization table of its own in the
// first. Each beside the twin whose every block is whole (the first's).
void shared_tables_tiff(const std::string& dir, const std::string& kind, int components, bool tiled) {
    const int count = tiled ? 6 : 4;
    const struct Way {
        const char* kind;
        const char* own;
        int at;
        const char* name;
    } ways[] = {{"_tables", "huffman", 0, "own_huffman_first"},
                {"_tables", "huffman", count / 2, "own_huffman_middle"},
                {"_tables", "huffman", count - 1, "own_huffman_last"},
                {"_quant", "quant", 0, "own_quant_first"}};
    std::string printed;
    for (const Way& way : ways) {
        const SharedTables t = shared_tables(components, tiled, way.own, way.at);
        const std::string name = kind + way.kind;
        if (printed != name) {
            if (!printed.empty()) std::printf("\n");
            std::printf("%s clean", name.c_str());
            if (!write_tiff(dir + "/" + name + "_clean.tif", components, tiled, t, true)) std::exit(1);
            printed = name;
        }
        if (!write_tiff(dir + "/" + name + "_" + way.name + ".tif", components, tiled, t, false)) std::exit(1);
        std::printf(" %s", way.name);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: jpeg_damage_fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    jpeg_files(dir, "baseline", false);
    jpeg_files(dir, "progressive", true);
    jpeg_tiff(dir, "rgb_tiles", 3, true, 16);
    jpeg_tiff(dir, "rgb_strips", 3, false, 16);
    jpeg_tiff(dir, "cmyk_tiles", 4, true, 16);
    jpeg_tiff(dir, "cmyk_strips", 4, false, 16);
    jpeg_tiff(dir, "rgb_tiles_progressive", 3, true, 16, true);
    jpeg_tiff(dir, "cmyk_strips_progressive", 4, false, 16, true);
    component_scan_files(dir);
    jpeg_tiff(dir, "rgb_strips_component_scans", 3, false, 16, false, true);
    jpeg_tiff(dir, "cmyk_strips_component_scans", 4, false, 16, false, true);
    shared_tables_tiff(dir, "rgb_tiles", 3, true);
    shared_tables_tiff(dir, "rgb_strips", 3, false);
    shared_tables_tiff(dir, "cmyk_tiles", 4, true);
    shared_tables_tiff(dir, "cmyk_strips", 4, false);
    for (const bool progressive : {false, true}) {
        const std::string way = progressive ? "_progressive" : "_baseline";
        thumbnail_files(dir, ("thumb_grey" + way).c_str(), 1, JCS_GRAYSCALE, progressive);
        thumbnail_files(dir, ("thumb_rgb" + way).c_str(), 3, JCS_RGB, progressive);
        thumbnail_files(dir, ("thumb_cmyk" + way).c_str(), 4, JCS_CMYK, progressive);
    }
    psd_thumbnails(dir);
    tiff_thumbnails(dir);
    return 0;
}
