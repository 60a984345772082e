// Writes JPEG data damaged in the ways its decoder decodes through with a
// warning, for the picture tests, each beside its clean twin:
//   early_end   an end-of-image marker a third of the way into the
//               entropy-coded data
//   bad_code    24 set bits there: no Huffman code
//   lost_rst    the first restart marker after that point taken out
//   stray       three stray bytes before the start-of-scan marker, which
//               the decoder passes over (it warns and loses nothing)
// in JPEG files (baseline, 4:2:0, and progressive) of 64 x 48 pixels and
// in TIFFs of 32 x 24 pixels, where the second block alone is damaged: RGB
// (8-bit, JPEG in RGB, sampled 1 x 1) in tiles of 16 x 16 and in strips of
// 16 rows, CMYK in strips and tiles. Each block is a whole JPEG stream
// with its tables, written with a restart marker every MCU or two.
//   jpeg_damage_fixtures DIR
// writes NAME.jpg / NAME.tif for NAME = KIND_DAMAGE (KIND_clean the twin)
// and prints each KIND on a line of its own.
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h takes FILE and size_t from the headers before it.
#include <jpeglib.h>

namespace {

using Bytes = std::vector<unsigned char>;

struct Stream {
    int width, height, components;
    J_COLOR_SPACE space;  // of the samples given and (RGB, CMYK) as coded
    bool keep_colours;    // code the samples as they are, sampled 1 x 1
    bool progressive;
    unsigned restart;     // MCUs between restart markers
};

// A value of its own at every sample, smooth enough to code well.
unsigned char sample(int x, int y, int c) { return static_cast<unsigned char>((x * (5 + 3 * c) + y * (7 - 2 * c) + 40 * c) & 255); }

Bytes encode(const Stream& s, int x0, int y0) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(s.width);
    c.image_height = static_cast<JDIMENSION>(s.height);
    c.input_components = s.components;
    c.in_color_space = s.space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (s.keep_colours) jpeg_set_colorspace(&c, s.space);
    // libtiff reads JPEG in TIFFs without JFIF or Adobe markers as it is.
    c.write_JFIF_header = s.keep_colours ? FALSE : TRUE;
    c.write_Adobe_marker = FALSE;
    c.restart_interval = s.restart;
    if (s.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    Bytes row(static_cast<size_t>(s.width) * s.components);
    while (c.next_scanline < c.image_height) {
        const int y = y0 + static_cast<int>(c.next_scanline);
        for (int x = 0; x < s.width; ++x)
            for (int k = 0; k < s.components; ++k) row[static_cast<size_t>(x) * s.components + k] = sample(x0 + x, y, k);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(out, out + size);
    std::free(out);
    return b;
}

// The first byte of the first scan's entropy-coded data, and its end (the
// next marker that is not a restart).
void entropy_data(const Bytes& d, size_t& start, size_t& end) {
    size_t i = 2;
    while (!(d[i] == 0xFF && d[i + 1] == 0xDA)) i += 2 + (size_t{d[i + 2]} << 8 | d[i + 3]);
    start = i + 2 + (size_t{d[i + 2]} << 8 | d[i + 3]);
    end = start;
    while (!(d[end] == 0xFF && d[end + 1] != 0x00 && (d[end + 1] < 0xD0 || d[end + 1] > 0xD7))) ++end;
}

// A place a third of the way in, between two bytes of coded data.
size_t third(const Bytes& d, size_t start, size_t end) {
    size_t at = start + (end - start) / 3;
    while (d[at] == 0xFF || d[at - 1] == 0xFF) ++at;
    return at;
}

const char* const kDamages[] = {"clean", "early_end", "bad_code", "lost_rst", "stray"};

Bytes damaged(Bytes d, const std::string& damage) {
    size_t start = 0, end = 0;
    entropy_data(d, start, end);
    const size_t at = third(d, start, end);
    if (damage == "early_end") {
        d.insert(d.begin() + static_cast<long>(at), {0xFF, 0xD9});
    } else if (damage == "bad_code") {
        // 24 set bits (0xFF stuffed with 0x00): no code is all ones
        const unsigned char ones[] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
        std::copy(ones, ones + sizeof ones, d.begin() + static_cast<long>(at));
    } else if (damage == "lost_rst") {
        size_t k = at;
        while (!(d[k] == 0xFF && d[k + 1] >= 0xD0 && d[k + 1] <= 0xD7)) {
            if (k >= end) {
                std::fprintf(stderr, "no restart marker to take out\n");
                std::exit(1);
            }
            ++k;
        }
        d.erase(d.begin() + static_cast<long>(k), d.begin() + static_cast<long>(k) + 2);
    } else if (damage == "stray") {
        size_t i = 2;
        while (!(d[i] == 0xFF && d[i + 1] == 0xDA)) i += 2 + (size_t{d[i + 2]} << 8 | d[i + 3]);
        d.insert(d.begin() + static_cast<long>(i), {0x12, 0x34, 0x56});
    }
    return d;
}

void write_file(const std::string& path, const Bytes& d) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(d.data(), 1, d.size(), f) != d.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "%s not written\n", path.c_str());
        std::exit(1);
    }
}

void jpeg_files(const std::string& dir, const char* kind, bool progressive) {
    const Bytes clean = encode({64, 48, 3, JCS_RGB, false, progressive, 2}, 0, 0);
    for (const char* damage : kDamages)
        write_file(dir + "/" + kind + "_" + damage + ".jpg", damaged(clean, damage));
    std::printf("%s\n", kind);
}

// A TIFF of 32 x 24 pixels in JPEG blocks of `block` pixels (tiles of
// block x block, or strips of `block` rows), its second block damaged.
void jpeg_tiff(const std::string& dir, const char* kind, int components, bool tiled, int block) {
    const int width = 32, height = 24;
    for (const char* damage : kDamages) {
        const std::string path = dir + "/" + kind + "_" + damage + ".tif";
        TIFF* t = TIFFOpen(path.c_str(), "w");
        if (!t) std::exit(1);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, components);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, components == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        if (tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, block);
            TIFFSetField(t, TIFFTAG_TILELENGTH, block);
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, block);
        }
        const int across = tiled ? (width + block - 1) / block : 1, down = (height + block - 1) / block;
        const J_COLOR_SPACE space = components == 4 ? JCS_CMYK : JCS_RGB;
        for (int k = 0; k < across * down; ++k) {
            const int x0 = k % across * block, y0 = k / across * block;
            // a tile is coded whole, past the picture's edge; the last strip holds its rows alone
            const int w = tiled ? block : width, h = tiled ? block : std::min(block, height - y0);
            Bytes d = encode({w, h, components, space, true, false, 1}, x0, y0);
            if (k == 1) d = damaged(d, damage);
            const tmsize_t n = static_cast<tmsize_t>(d.size());
            if ((tiled ? TIFFWriteRawTile(t, k, d.data(), n) : TIFFWriteRawStrip(t, k, d.data(), n)) != n) std::exit(1);
        }
        TIFFClose(t);
    }
    std::printf("%s\n", kind);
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
    return 0;
}
