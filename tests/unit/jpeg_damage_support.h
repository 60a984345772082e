// JPEG streams written with libjpeg, and damaged in the ways its decoder
// decodes through with a warning: for the unit tests and for the fixtures
// of the script test img_jpeg_damage (tests/jpeg_damage_fixtures.cpp).
//   early_end       an end-of-image marker a third of the way into the
//                   first scan's entropy-coded data
//   bad_code        24 set bits there (0xFF stuffed with 0x00): no
//                   Huffman code is all ones
//   lost_rst        the first restart marker after that point taken out
//   stray           three stray bytes before the start-of-scan marker,
//                   which the decoder passes over (it warns and loses
//                   nothing)
//   stray_then_end  both: the decoder's first warning loses nothing, the
//                   next says the data ended early
//   no_end          the end-of-image marker's last byte left out
//   stray_at_end    three stray bytes before the end-of-image marker,
//                   after coded data, which the decoder passes over too
//   no_quant        its quantization tables' markers made another
//                   (an application's): it uses tables it does not define
//   no_dc, no_ac    likewise its DC (AC) Huffman tables' markers; a TIFF's
//                   blocks are then coded with Huffman tables of their own
//                   (optimized), which neither another block's nor
//                   libjpeg's standard ones decode
//   arith           arithmetic-coded (the same coefficients: the clean
//                   stream's values); arith_DAMAGE: arithmetic-coded, then
//                   DAMAGE
//   scans_cut       cut before its third scan, an end-of-image marker
//                   after the cut (progressive: the decoder says nothing)
//   scans_cut_2     likewise before its second scan
//   scan_cut        cut halfway into its second scan's coded data, an
//                   end-of-image marker after the cut
//   few_rows        (a TIFF's block) a whole stream whose frame holds
//   few_columns     half the block's rows (columns): the decoder fills
//                   the rows it has and says the block is whole
// A stream may carry an Exif thumbnail (with_thumbnail).
#pragma once
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// jpeglib.h takes FILE and size_t from the headers before it.
#include <jpeglib.h>

namespace jpeg_damage {

using Bytes = std::vector<unsigned char>;

struct Stream {
    int width, height, components;
    J_COLOR_SPACE space;  // of the samples given and (RGB, CMYK) as coded
    bool keep_colours;    // code the samples as they are, sampled 1 x 1
    bool progressive;
    unsigned restart;  // MCUs between restart markers
    bool arithmetic = false;
    const jpeg_scan_info* scans = nullptr;  // progressive: the scan script (else libjpeg's simple one)
    int scan_count = 0;
    bool flat_lower_half = false;  // one value in every sample of its lower half
    bool optimize = false;         // Huffman tables of its own, made for its data
    int quality = 90;              // of its quantization tables
};

// A sequential scan script that codes one component a scan, in order (of
// up to 4 components).
inline const jpeg_scan_info* component_scans() {
    static const jpeg_scan_info scans[] = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}, {1, {3}, 0, 63, 0, 0}};
    return scans;
}

// A value of its own at every sample, smooth enough to code well.
inline unsigned char sample(int x, int y, int c) {
    return static_cast<unsigned char>((x * (5 + 3 * c) + y * (7 - 2 * c) + 40 * c) & 255);
}

// The stream of the picture's pixels from (x0, y0) on.
inline Bytes encode(const Stream& s, int x0 = 0, int y0 = 0) {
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
    jpeg_set_quality(&c, s.quality, TRUE);
    if (s.keep_colours) jpeg_set_colorspace(&c, s.space);
    // libtiff reads JPEG in TIFFs without JFIF or Adobe markers as it is.
    c.write_JFIF_header = s.keep_colours ? FALSE : TRUE;
    c.write_Adobe_marker = FALSE;
    c.restart_interval = s.restart;
    if (s.progressive) jpeg_simple_progression(&c);
    if (s.scans) {
        c.scan_info = s.scans;
        c.num_scans = s.scan_count;
    }
    c.arith_code = s.arithmetic ? TRUE : FALSE;
    c.optimize_coding = s.optimize ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    Bytes row(static_cast<size_t>(s.width) * s.components);
    while (c.next_scanline < c.image_height) {
        const int y = y0 + static_cast<int>(c.next_scanline);
        for (int x = 0; x < s.width; ++x)
            for (int k = 0; k < s.components; ++k)
                row[static_cast<size_t>(x) * s.components + k] =
                    s.flat_lower_half && y >= s.height / 2 ? 100 : sample(x0 + x, y, k);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(out, out + size);
    std::free(out);
    return b;
}

// Where the first start-of-scan marker stands.
inline size_t first_scan(const Bytes& d) {
    size_t i = 2;
    while (!(d[i] == 0xFF && d[i + 1] == 0xDA)) i += 2 + (size_t{d[i + 2]} << 8 | d[i + 3]);
    return i;
}

inline const char* const kDamages[] = {"clean", "early_end", "bad_code", "lost_rst", "stray", "stray_then_end",
                                      "stray_at_end"};

// Where the start-of-scan markers stand.
inline std::vector<size_t> scans(const Bytes& d) {
    std::vector<size_t> at;
    for (size_t i = first_scan(d); i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xDA) at.push_back(i);
    return at;
}

inline Bytes damaged(Bytes d, const std::string& damage) {
    if (damage == "clean" || damage == "arith") return d;
    if (damage.rfind("arith_", 0) == 0) return damaged(d, damage.substr(6));
    if (damage == "scans_cut" || damage == "scans_cut_2" || damage == "scan_cut") {
        const std::vector<size_t> at = scans(d);
        if (at.size() < 3) throw std::runtime_error("fewer than three scans to cut");
        size_t cut = at[damage == "scans_cut_2" ? 1 : 2];
        if (damage == "scan_cut") {
            // its coded data: up to the next marker that is not a restart (tables may come before the next scan)
            const size_t start = at[1] + 2 + (size_t{d[at[1] + 2]} << 8 | d[at[1] + 3]);
            size_t end = start;
            while (!(d[end] == 0xFF && d[end + 1] != 0x00 && (d[end + 1] < 0xD0 || d[end + 1] > 0xD7))) ++end;
            cut = start + (end - start) / 2;
            while (d[cut - 1] == 0xFF) ++cut;
        }
        d.resize(cut);
        d.insert(d.end(), {0xFF, 0xD9});
        return d;
    }
    if (damage == "no_quant" || damage == "no_dc" || damage == "no_ac") {
        // each table in a segment of its own, as libjpeg writes them
        for (size_t i = 2; i + 4 < d.size() && d[i + 1] != 0xDA; i += 2 + (size_t{d[i + 2]} << 8 | d[i + 3]))
            if (damage == "no_quant" ? d[i + 1] == 0xDB
                                     : d[i + 1] == 0xC4 && (d[i + 4] >> 4) == (damage == "no_ac" ? 1 : 0))
                d[i + 1] = 0xEB;
        return d;
    }
    if (damage == "stray_then_end") return damaged(damaged(d, "early_end"), "stray");
    const size_t scan = first_scan(d);
    // the first scan's entropy-coded data: up to the next marker that is not a restart
    const size_t start = scan + 2 + (size_t{d[scan + 2]} << 8 | d[scan + 3]);
    size_t end = start;
    while (!(d[end] == 0xFF && d[end + 1] != 0x00 && (d[end + 1] < 0xD0 || d[end + 1] > 0xD7))) ++end;
    // a third of the way in, between two bytes of coded data
    size_t at = start + (end - start) / 3;
    while (d[at] == 0xFF || d[at - 1] == 0xFF) ++at;
    const auto place = [&d](size_t i) { return d.begin() + static_cast<std::ptrdiff_t>(i); };
    if (damage == "early_end") {
        d.insert(place(at), {0xFF, 0xD9});
    } else if (damage == "bad_code") {
        const unsigned char ones[] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
        std::copy(ones, ones + sizeof ones, place(at));
    } else if (damage == "lost_rst") {
        size_t k = at;
        while (!(d[k] == 0xFF && d[k + 1] >= 0xD0 && d[k + 1] <= 0xD7))
            if (++k >= end) throw std::runtime_error("no restart marker to take out");
        d.erase(place(k), place(k + 2));
    } else if (damage == "stray") {
        d.insert(place(scan), {0x12, 0x34, 0x56});
    } else if (damage == "no_end") {
        d.pop_back();
    } else if (damage == "stray_at_end") {
        d.insert(place(d.size() - 2), {0x12, 0x34, 0x56});
    } else {
        throw std::runtime_error("no damage " + damage);
    }
    return d;
}

// The stream with an Exif segment after its start whose thumbnail
// (JPEGInterchangeFormat in the second directory) is `thumbnail`.
inline Bytes with_thumbnail(const Bytes& d, const Bytes& thumbnail) {
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&t](unsigned v) { t.insert(t.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)}); };
    auto u32 = [&](size_t v) {
        u16(static_cast<unsigned>(v & 0xFFFF));
        u16(static_cast<unsigned>(v >> 16));
    };
    auto entry = [&](unsigned tag, unsigned type, size_t value) {
        u16(tag);
        u16(type);
        u32(1);
        u32(value);
    };
    u16(1);  // the first directory: its orientation, then the second's place
    entry(0x0112, 3, 1);
    u32(26);
    u16(3);  // the second: a JPEG thumbnail, its place and length
    entry(0x0103, 3, 6);
    entry(0x0201, 4, 26 + 2 + 3 * 12 + 4);
    entry(0x0202, 4, thumbnail.size());
    u32(0);
    t.insert(t.end(), thumbnail.begin(), thumbnail.end());
    const size_t length = 2 + 6 + t.size();
    const unsigned char head[] = {0xFF, 0xE1, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length),
                                  'E',  'x',  'i',  'f', 0, 0};
    // (copied into place: g++ 12 warns wrongly of inserts into a small vector)
    Bytes out(d.size() + sizeof head + t.size());
    auto to = std::copy(d.begin(), d.begin() + 2, out.begin());
    to = std::copy(head, head + sizeof head, to);
    to = std::copy(t.begin(), t.end(), to);
    std::copy(d.begin() + 2, d.end(), to);
    return out;
}

// A PSD of w x h RGB pixels (8-bit, each channel's rows uncompressed, or
// marked as of coding `coding`) whose image resource `resource` holds a
// JPEG thumbnail of tw x th pixels, `thumbnail` (none when empty): 1036,
// or 1033 (Photoshop 4's, its colours meant as BGR).
inline Bytes psd_with_thumbnail(int w, int h, const Bytes& thumbnail, int tw, int th, unsigned resource = 1036,
                                unsigned coding = 0) {
    Bytes b;
    auto u16 = [&b](unsigned v) { b.insert(b.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}); };
    auto u32 = [&](size_t v) {
        u16(static_cast<unsigned>(v >> 16));
        u16(static_cast<unsigned>(v & 0xFFFF));
    };
    b = {'8', 'B', 'P', 'S'};
    u16(1);  // version
    u32(0);  // reserved
    u16(0);
    u16(3);  // channels
    u32(static_cast<size_t>(h));
    u32(static_cast<size_t>(w));
    u16(8);  // bits a sample
    u16(3);  // RGB
    u32(0);  // no colour mode data
    const size_t row_bytes = (static_cast<size_t>(tw) * 24 + 31) / 32 * 4;
    const size_t resource_bytes = 28 + thumbnail.size();
    // the resource's block: its signature, number, an empty name (padded to
    // even), its length and data (padded to even)
    u32(thumbnail.empty() ? 0 : 4 + 2 + 2 + 4 + resource_bytes + resource_bytes % 2);
    if (!thumbnail.empty()) {
        b.insert(b.end(), {'8', 'B', 'I', 'M'});
        u16(resource);
        u16(0);
        u32(resource_bytes);
        u32(1);  // JFIF
        u32(static_cast<size_t>(tw));
        u32(static_cast<size_t>(th));
        u32(row_bytes);
        u32(row_bytes * static_cast<size_t>(th));
        u32(thumbnail.size());
        u16(24);  // bits a pixel
        u16(1);   // planes
        b.insert(b.end(), thumbnail.begin(), thumbnail.end());
        if (resource_bytes % 2) b.push_back(0);
    }
    u32(0);  // no layers or masks
    u16(coding);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b.push_back(sample(x, y, c));
    return b;
}

// A TIFF of 32 x 24 pixels (RGB, or CMYK with 4 components) in JPEG
// blocks of `block` pixels (tiles of block x block, or strips of `block`
// rows), each a whole JPEG stream with its tables, the samples as they
// are (sampled 1 x 1), baseline with a restart marker after every MCU or
// progressive without, or (`component_scans`) sequential, one component a
// scan, without; its second block damaged. With a thumbnail in a SubIFD
// when given. false when it is not written.
struct Thumbnail {
    Bytes data;  // a JPEG stream of 16 x 16 pixels, of the picture's components
    bool tiled;  // one tile, or one strip
};
inline bool write_tiff(const std::string& path, int components, bool tiled, int block, const std::string& damage,
                       bool progressive = false, bool component_scans = false,
                       const Thumbnail* thumbnail = nullptr) {
    const int width = 32, height = 24;
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    auto fields = [&](int w, int h) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, components);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, components == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    };
    fields(width, height);
    uint64_t sub = 0;
    if (thumbnail) TIFFSetField(t, TIFFTAG_SUBIFD, 1, &sub);
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, block);
        TIFFSetField(t, TIFFTAG_TILELENGTH, block);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, block);
    }
    const int across = tiled ? (width + block - 1) / block : 1, down = (height + block - 1) / block;
    const J_COLOR_SPACE space = components == 4 ? JCS_CMYK : JCS_RGB;
    bool ok = true;
    for (int k = 0; ok && k < across * down; ++k) {
        const int x0 = k % across * block, y0 = k / across * block;
        // a tile is coded whole, past the picture's edge; the last strip holds its rows alone
        int w = tiled ? block : width, h = tiled ? block : std::min(block, height - y0);
        const bool small_frame = k == 1 && (damage == "few_rows" || damage == "few_columns");
        if (small_frame) (damage == "few_rows" ? h : w) /= 2;
        Stream stream{w, h, components, space, true, progressive, progressive || component_scans ? 0u : 1u,
                      damage.rfind("arith", 0) == 0};
        stream.optimize = damage == "no_dc" || damage == "no_ac";
        if (component_scans) {
            stream.scans = jpeg_damage::component_scans();
            stream.scan_count = components;
        }
        Bytes d = encode(stream, x0, y0);
        if (k == 1 && !small_frame) d = damaged(d, damage);
        const auto n = static_cast<tmsize_t>(d.size());
        const auto number = static_cast<uint32_t>(k);
        ok = (tiled ? TIFFWriteRawTile(t, number, d.data(), n) : TIFFWriteRawStrip(t, number, d.data(), n)) == n;
    }
    if (thumbnail && ok) {
        ok = TIFFWriteDirectory(t);
        fields(16, 16);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        if (thumbnail->tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        }
        Bytes d = thumbnail->data;
        const auto n = static_cast<tmsize_t>(d.size());
        ok = ok && (thumbnail->tiled ? TIFFWriteRawTile(t, 0, d.data(), n) : TIFFWriteRawStrip(t, 0, d.data(), n)) == n;
    }
    TIFFClose(t);
    return ok;
}

// A stream's table segments (DQT, DHT) before its first scan, and the
// stream without them.
struct Split {
    Bytes tables, rest;
};
inline Split split_tables(const Bytes& d) {
    Split s;
    s.rest.assign(d.begin(), d.begin() + 2);
    size_t i = 2;
    while (d[i + 1] != 0xDA) {
        const size_t end = i + 2 + (size_t{d[i + 2]} << 8 | d[i + 3]);
        Bytes& to = d[i + 1] == 0xDB || d[i + 1] == 0xC4 ? s.tables : s.rest;
        to.insert(to.end(), d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    s.rest.insert(s.rest.end(), d.begin() + static_cast<std::ptrdiff_t>(i), d.end());
    return s;
}

// The blocks of a picture of 48 x 32 pixels (RGB, or CMYK with 4
// components) in tiles of 16 x 16 or strips of 8 rows, baseline, the
// samples as they are, whose tables the file's JPEG tables define: block
// `own_at` alone carries tables of its own over them, `own` "huffman"
// (Huffman tables made for its data: the same coefficients coded
// otherwise) or "quant" (a quantization table of another quality).
struct SharedTables {
    static constexpr int kWidth = 48, kHeight = 32;
    Bytes tables;                   // the file's: SOI, DQT and DHT segments, EOI
    std::vector<Bytes> blocks;      // each without the file's tables
    std::vector<Bytes> standalone;  // each whole: the file's tables, then its own, then the rest
    int across = 0, block_width = 0, block_height = 0;
};

inline SharedTables shared_tables(int components, bool tiled, const std::string& own, int own_at) {
    SharedTables t;
    t.block_width = tiled ? 16 : SharedTables::kWidth;
    t.block_height = tiled ? 16 : 8;
    t.across = SharedTables::kWidth / t.block_width;
    const int count = t.across * (SharedTables::kHeight / t.block_height);
    const J_COLOR_SPACE space = components == 4 ? JCS_CMYK : JCS_RGB;
    const Stream plain{t.block_width, t.block_height, components, space, true, false, 0};
    // the file's tables: those every block but the one coded apart has
    const Split file = split_tables(encode(plain));
    t.tables = {0xFF, 0xD8};
    t.tables.insert(t.tables.end(), file.tables.begin(), file.tables.end());
    t.tables.insert(t.tables.end(), {0xFF, 0xD9});
    for (int k = 0; k < count; ++k) {
        Stream s = plain;
        if (k == own_at) {
            s.optimize = own == "huffman";
            s.quality = own == "quant" ? 50 : s.quality;
        }
        const Split split = split_tables(encode(s, k % t.across * t.block_width, k / t.across * t.block_height));
        Bytes block(split.rest.begin(), split.rest.begin() + 2);
        // the block's own tables: its Huffman tables made for it, or its quantization tables
        for (size_t i = 0, end = 0; k == own_at && i < split.tables.size(); i = end) {
            end = i + 2 + (size_t{split.tables[i + 2]} << 8 | split.tables[i + 3]);
            if ((split.tables[i + 1] == 0xC4) == (own == "huffman"))
                block.insert(block.end(), split.tables.begin() + static_cast<std::ptrdiff_t>(i),
                             split.tables.begin() + static_cast<std::ptrdiff_t>(end));
        }
        block.insert(block.end(), split.rest.begin() + 2, split.rest.end());
        t.blocks.push_back(block);
    }
    for (const Bytes& block : t.blocks) {
        Bytes whole(t.tables.begin(), t.tables.end() - 2);
        whole.insert(whole.end(), block.begin() + 2, block.end());
        t.standalone.push_back(whole);
    }
    return t;
}

// Writes the blocks as a TIFF: with the file's JPEG tables, or
// (`standalone`) each block whole, without them. false when it is not
// written.
inline bool write_tiff(const std::string& path, int components, bool tiled, const SharedTables& t, bool standalone) {
    TIFF* f = TIFFOpen(path.c_str(), "w");
    if (!f) return false;
    TIFFSetField(f, TIFFTAG_IMAGEWIDTH, SharedTables::kWidth);
    TIFFSetField(f, TIFFTAG_IMAGELENGTH, SharedTables::kHeight);
    TIFFSetField(f, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(f, TIFFTAG_SAMPLESPERPIXEL, components);
    TIFFSetField(f, TIFFTAG_PHOTOMETRIC, components == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
    TIFFSetField(f, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(f, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    if (tiled) {
        TIFFSetField(f, TIFFTAG_TILEWIDTH, t.block_width);
        TIFFSetField(f, TIFFTAG_TILELENGTH, t.block_height);
    } else {
        TIFFSetField(f, TIFFTAG_ROWSPERSTRIP, t.block_height);
    }
    if (!standalone) TIFFSetField(f, TIFFTAG_JPEGTABLES, static_cast<uint32_t>(t.tables.size()), t.tables.data());
    bool ok = true;
    const std::vector<Bytes>& blocks = standalone ? t.standalone : t.blocks;
    for (size_t k = 0; ok && k < blocks.size(); ++k) {
        const auto n = static_cast<tmsize_t>(blocks[k].size());
        auto* d = const_cast<unsigned char*>(blocks[k].data());
        const auto number = static_cast<uint32_t>(k);
        ok = (tiled ? TIFFWriteRawTile(f, number, d, n) : TIFFWriteRawStrip(f, number, d, n)) == n;
    }
    TIFFClose(f);
    return ok;
}

// A whole stream's samples as libjpeg decodes them, row after row.
inline Bytes decode_samples(const Bytes& d) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, d.data(), static_cast<unsigned long>(d.size()));
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    const size_t row = size_t{c.output_width} * c.output_components;
    Bytes out(row * c.output_height);
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = out.data() + row * c.output_scanline;
        jpeg_read_scanlines(&c, &r, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return out;
}

}  // namespace jpeg_damage
