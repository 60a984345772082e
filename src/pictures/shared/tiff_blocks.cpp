#include "pictures/shared/tiff_blocks.h"

#include <libdeflate.h>

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "pictures/shared/jpeg_warnings.h"
#include "pictures/shared/pixel_values.h"
#include "pictures/shared/tiff_block_places.h"
#include "pictures/shared/tiff_messages.h"

using pixel::said;

namespace {

// PackBits: a count byte, then that many bytes plus one as they stand (0
// to 127), or the next byte repeated one minus that many times (-1 to
// -127); -128 is nothing. The runs must fill the block within its bytes.
bool packbits_fill(const unsigned char* p, size_t n, uint64_t bytes) {
    uint64_t out = 0;
    size_t i = 0;
    while (out < bytes) {
        if (i >= n) return false;
        const int count = static_cast<signed char>(p[i++]);
        if (count >= 0) {
            if (n - i < static_cast<size_t>(count) + 1) return false;
            i += static_cast<size_t>(count) + 1;
            out += static_cast<uint64_t>(count) + 1;
        } else if (count != -128) {
            if (i >= n) return false;
            ++i;
            out += static_cast<uint64_t>(1 - count);
        }
    }
    return true;
}

// JPEG's markers: the byte after a marker's 0xFF.
namespace jpeg_marker {
enum : unsigned char {
    TEM = 0x01,  // of no segment, as are the restarts, SOI and EOI
    SOF0 = 0xC0,  // frames: SOF0 to SOF15, but for DHT, JPG and DAC
    SOF1 = 0xC1,
    SOF2 = 0xC2,
    SOF3 = 0xC3,
    DHT = 0xC4,
    SOF5 = 0xC5,
    SOF6 = 0xC6,
    SOF7 = 0xC7,
    JPG = 0xC8,
    SOF9 = 0xC9,
    SOF10 = 0xCA,
    SOF11 = 0xCB,
    DAC = 0xCC,
    SOF13 = 0xCD,
    SOF14 = 0xCE,
    SOF15 = 0xCF,
    RST0 = 0xD0,
    RST7 = 0xD7,
    SOI = 0xD8,
    EOI = 0xD9,
    SOS = 0xDA,
    DQT = 0xDB,
    DNL = 0xDC,
    DRI = 0xDD,
    APP0 = 0xE0,
    APP15 = 0xEF,
    COM = 0xFE,
};

bool is_frame(unsigned m) { return m >= SOF0 && m <= SOF15 && m != DHT && m != JPG && m != DAC; }
bool is_progressive(unsigned m) { return m == SOF2 || m == SOF6 || m == SOF10 || m == SOF14; }
bool is_lossless(unsigned m) { return m == SOF3 || m == SOF7 || m == SOF11 || m == SOF15; }
bool is_arithmetic(unsigned m) { return m >= SOF9; }
// A marker that stands alone, without a length and a segment after it.
bool stands_alone(unsigned m) { return m == TEM || (m >= RST0 && m <= RST7) || m == SOI; }
}  // namespace jpeg_marker

// A marker's segment: the bytes after its length that the data holds (a
// segment cut short holds fewer than its length declares). Its marker and
// length stand in the 4 bytes before them.
struct JpegSegment {
    unsigned marker;
    const unsigned char* p;
    size_t n;
    size_t length;  // as declared: its bytes and the length's own 2
    bool whole() const { return n + 2 == length; }
};

// Walks JPEG data's markers where their segments lead, handing each
// segment to `on`, up to its end-of-image marker: whether it reaches it.
// Coded data is passed over a byte at a time (a coded 0xFF is followed by
// 0x00; restart markers stand alone in it), as are stray bytes between
// segments and the fill bytes before a marker.
template <typename On>
bool walk_jpeg_markers(const unsigned char* p, size_t n, On&& on) {
    size_t i = 0;
    while (i + 1 < n) {
        if (p[i] != 0xFF) {
            ++i;
            continue;
        }
        size_t at = i;  // the marker's own 0xFF, after fill bytes
        while (at + 1 < n && p[at + 1] == 0xFF) ++at;
        if (at + 1 >= n) return false;
        const unsigned char marker = p[at + 1];
        if (marker == 0x00) {  // a coded 0xFF (stray outside a scan)
            i = at + 2;
            continue;
        }
        if (marker == jpeg_marker::EOI) return true;
        if (jpeg_marker::stands_alone(marker)) {
            i = at + 2;
            continue;
        }
        if (at + 4 > n) return false;
        const size_t length = size_t{p[at + 2]} << 8 | p[at + 3];
        if (length < 2) return false;
        const size_t end = std::min(n, at + 2 + length);
        on(JpegSegment{marker, p + at + 4, end - (at + 4), length});
        i = at + 2 + length;
    }
    return false;
}

// The tables defined so far in JPEG data: bit k of each, table k.
struct JpegTablesDefined {
    unsigned quant = 0, dc = 0, ac = 0;
};

// What one look at JPEG data's markers finds.
struct JpegLook {
    bool reaches_end = false;  // its end-of-image marker, where its segments lead
    bool arithmetic = false;   // its frame is arithmetic-coded
    std::string undefined;     // the first table a scan uses undefined ("quantization table 0")
    bool framed = false;       // a frame came before its end (the first one read)
    unsigned rows = 0, columns = 0;  // the frame's, as it declares them
};

// The handlers of the markers the look reads: the tables a block defines
// (DQT, DHT), its frame's components and the tables each uses (SOFn), and
// the tables each scan decodes with (SOS).
class JpegMarkerLook {
public:
    JpegMarkerLook(JpegTablesDefined& defined, JpegLook& look) : defined_(defined), look_(look) {}

    void segment(const JpegSegment& s) {
        if (s.marker == jpeg_marker::DQT)
            quantization_tables(s);
        else if (s.marker == jpeg_marker::DHT)
            huffman_tables(s);
        else if (jpeg_marker::is_frame(s.marker))
            frame(s);
        else if (s.marker == jpeg_marker::SOS)
            scan(s);
    }

private:
    // Each table: its precision and number, then 64 values of 8 or 16 bits.
    void quantization_tables(const JpegSegment& s) {
        for (size_t q = 0; q < s.n; q += 1 + (s.p[q] >> 4 ? 128 : 64))
            if ((s.p[q] & 15) < 4) defined_.quant |= 1u << (s.p[q] & 15);
    }

    // Each table: its class (DC, AC) and number, 16 counts of codes, then
    // the values.
    void huffman_tables(const JpegSegment& s) {
        for (size_t q = 0; q + 17 <= s.n;) {
            size_t values = 0;
            for (size_t k = 1; k <= 16; ++k) values += s.p[q + k];
            if ((s.p[q] & 15) < 4) (s.p[q] >> 4 ? defined_.ac : defined_.dc) |= 1u << (s.p[q] & 15);
            q += 17 + values;
        }
    }

    // Its precision, height, width, and component count, then each
    // component's id, sampling and quantization table.
    void frame(const JpegSegment& s) {
        if (s.n < 6) return;
        if (!look_.framed) {  // the decoder reads the first frame's size
            look_.framed = true;
            look_.rows = unsigned{s.p[1]} << 8 | s.p[2];
            look_.columns = unsigned{s.p[3]} << 8 | s.p[4];
        }
        look_.arithmetic = jpeg_marker::is_arithmetic(s.marker);
        progressive_ = jpeg_marker::is_progressive(s.marker);
        lossless_ = jpeg_marker::is_lossless(s.marker);
        count_ = 0;
        for (size_t q = 6; count_ < s.p[5] && q + 3 <= s.n; q += 3)
            components_[count_++] = Component{s.p[q], s.p[q + 2]};
    }

    // Its component count, each component's id and Huffman tables (DC
    // above, AC below), then its spectral selection and approximation.
    void scan(const JpegSegment& s) {
        if (s.n < 1) return;
        const size_t scan_components = s.p[0];
        const size_t spectral = 1 + 2 * scan_components;
        if (spectral + 3 > s.n) return;
        const unsigned first = s.p[spectral], high = s.p[spectral + 2] >> 4;
        // What a Huffman-coded scan decodes with: a DC table but for a DC
        // refinement, an AC table but for a DC scan.
        const bool dc = lossless_ || !progressive_ || (first == 0 && high == 0);
        const bool ac = !lossless_ && (!progressive_ || first > 0);
        for (size_t k = 0; k < scan_components; ++k) {
            const unsigned id = s.p[1 + 2 * k], coding = s.p[2 + 2 * k];
            for (unsigned c = 0; c < count_; ++c)
                if (components_[c].id == id) lacks(defined_.quant, components_[c].quant, "quantization");
            if (look_.arithmetic) continue;  // its conditioning tables have defaults
            if (dc) lacks(defined_.dc, coding >> 4, "DC Huffman");
            if (ac) lacks(defined_.ac, coding & 15, "AC Huffman");
        }
    }

    // Notes table `table` of a kind undefined, unless `mask` holds it (or
    // one is noted already).
    void lacks(unsigned mask, unsigned table, const char* kind) {
        if (table > 3 || (mask & 1u << table) || !look_.undefined.empty()) return;
        look_.undefined = std::string(kind) + " table " + std::to_string(table);
    }

    struct Component {
        unsigned id, quant;
    };
    JpegTablesDefined& defined_;
    JpegLook& look_;
    Component components_[256];
    unsigned count_ = 0;
    bool progressive_ = false, lossless_ = false;
};

// One look at JPEG data's markers, where their segments lead, up to its
// end-of-image marker. A block cut short ends before it; its decoder
// makes up the missing rest and calls the block whole. `defined` holds
// the tables defined before the data (the file's JPEG tables) and gains
// the data's own.
void look_at_jpeg(const unsigned char* p, size_t n, JpegTablesDefined& defined, JpegLook& look) {
    JpegMarkerLook marker_look(defined, look);
    look.reaches_end = walk_jpeg_markers(p, n, [&](const JpegSegment& s) { marker_look.segment(s); });
}

uint32_t little32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// ZSTD: a frame's header, its blocks up to the one marked last, and its
// checksum when its header says it has one; skippable frames before it
// are passed over. Nothing is decoded: the block headers give the sizes.
bool zstd_frame_ends(const unsigned char* p, size_t n) {
    size_t i = 0;
    for (;;) {
        if (n - i < 4) return false;
        const uint32_t magic = little32(p + i);
        if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {  // a skippable frame
            if (n - i < 8 || n - i - 8 < little32(p + i + 4)) return false;
            i += 8 + size_t{little32(p + i + 4)};
            continue;
        }
        if (magic != 0xFD2FB528u) return false;
        i += 4;
        break;
    }
    if (i >= n) return false;
    const unsigned descriptor = p[i++];
    const unsigned size_flag = descriptor >> 6, dictionary_flag = descriptor & 3;
    const bool single_segment = (descriptor & 0x20) != 0, checksum = (descriptor & 0x04) != 0;
    const size_t header = (single_segment ? 0 : 1) + (dictionary_flag == 3 ? 4 : dictionary_flag) +
                          (size_flag == 0 ? (single_segment ? 1 : 0) : size_t{1} << size_flag);
    if (n - i < header) return false;
    i += header;
    for (;;) {
        if (n - i < 3) return false;
        const uint32_t head = uint32_t{p[i]} | uint32_t{p[i + 1]} << 8 | uint32_t{p[i + 2]} << 16;
        i += 3;
        const unsigned type = (head >> 1) & 3;
        const size_t size = type == 1 ? 1 : head >> 3;  // an RLE block holds its one byte
        if (type == 3 || n - i < size) return false;
        i += size;
        if (head & 1) break;
    }
    return !checksum || n - i >= 4;
}

// A variable-length integer of xz's: 7 bits a byte, the low ones first.
bool xz_number(const unsigned char* p, size_t n, size_t& i, uint64_t& v) {
    v = 0;
    for (unsigned shift = 0; shift < 63; shift += 7) {
        if (i >= n) return false;
        const unsigned char b = p[i++];
        v |= uint64_t{b & 0x7Fu} << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// LZMA (xz): the stream header, its blocks (a header, LZMA2 chunks up to
// their end mark, padding and the check), the index and the footer, which
// ends "YZ". The chunks' headers give their sizes: nothing is decoded.
bool xz_stream_ends(const unsigned char* p, size_t n) {
    static const unsigned char kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    if (n < 12 || !std::equal(kMagic, kMagic + 6, p)) return false;
    const unsigned check_id = p[7] & 0x0F;
    static const size_t kCheckBytes[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};
    size_t i = 12;
    for (;;) {
        if (i >= n) return false;
        if (p[i] == 0x00) break;  // the index
        const size_t start = i;
        const size_t header = (size_t{p[i]} + 1) * 4;
        if (n - i < header) return false;
        i += header;
        // LZMA2 chunks: 0 ends them; 1 and 2 hold bytes as they stand, a
        // size of 16 bits (less one) after them; 0x80 and above LZMA data,
        // its packed size of 16 bits (less one) after the unpacked one's,
        // and a byte of properties from 0xC0 on.
        for (;;) {
            if (i >= n) return false;
            const unsigned control = p[i];
            if (control == 0x00) {
                ++i;
                break;
            }
            size_t chunk = 0;
            if (control == 0x01 || control == 0x02) {
                if (n - i < 3) return false;
                chunk = 3 + (size_t{p[i + 1]} << 8 | p[i + 2]) + 1;
            } else if (control >= 0x80) {
                const size_t head = control >= 0xC0 ? 6 : 5;
                if (n - i < head) return false;
                chunk = head + (size_t{p[i + 3]} << 8 | p[i + 4]) + 1;
            } else {
                return false;
            }
            if (n - i < chunk) return false;
            i += chunk;
        }
        const size_t padding = (4 - (i - start) % 4) % 4;
        if (n - i < padding + kCheckBytes[check_id]) return false;
        i += padding + kCheckBytes[check_id];
    }
    const size_t index = i++;
    uint64_t records = 0;
    if (!xz_number(p, n, i, records)) return false;
    for (uint64_t r = 0; r < 2 * records; ++r) {
        uint64_t size = 0;
        if (!xz_number(p, n, i, size)) return false;
    }
    const size_t padding = (4 - (i - index) % 4) % 4;
    // the index's padding and CRC-32, then the footer
    if (n - i < padding + 4 + 12) return false;
    i += padding + 4 + 12;
    return p[i - 2] == 'Y' && p[i - 1] == 'Z';
}

// WebP: a RIFF file, "RIFF", its length past these 8 bytes, "WEBP".
bool webp_ends(const unsigned char* p, size_t n) {
    return n >= 12 && std::equal(p, p + 4, "RIFF") && std::equal(p + 8, p + 12, "WEBP") &&
           n - 8 >= little32(p + 4);
}

// NeXT: each row a literal row (0x00, then the row's bytes), a literal
// span (0x40, its offset and length of 16 bits, the bytes) over a white
// row, or runs of 2-bit pixels (a grey and a count of 6 bits a byte) up
// to the row's width. The decoder whitens the block first and stops where
// the data does, calling it whole: every row must be there.
bool next_rows_whole(const unsigned char* p, size_t n, const BlockShape& shape) {
    if (shape.rows == 0) return true;
    const uint64_t scanline = shape.bytes / shape.rows;
    size_t i = 0;
    for (uint32_t r = 0; r < shape.rows; ++r) {
        if (i >= n) return false;
        unsigned code = p[i++];
        if (code == 0x00) {
            if (n - i < scanline) return false;
            i += static_cast<size_t>(scanline);
        } else if (code == 0x40) {
            if (n - i < 4) return false;
            const size_t length = size_t{p[i + 2]} << 8 | p[i + 3];
            if (n - i - 4 < length) return false;
            i += 4 + length;
        } else {
            for (uint64_t pixels = code & 0x3Fu; pixels < shape.width; pixels += code & 0x3Fu) {
                if (i >= n) return false;
                code = p[i++];
            }
        }
    }
    return true;
}

// A JBIG strip or tile carries a header of its own with the size of the
// picture it codes, which the decoder allocates and clears in full before
// it reads a byte of the data: one that declares more than the picture
// holds (up to 2^32 x 2^32 pixels; libtiff's coder writes the picture's
// size there, not the strip's) is refused before it is decoded, as the
// decode of it would spend the child's whole bounds on nothing.
bool jbig_fits(const unsigned char* data, size_t n, const BlockShape& shape, bool reversed, std::string& why) {
    unsigned char head[20];
    if (n < sizeof head) return true;  // too short to decode: the decode says so
    std::copy(data, data + sizeof head, head);
    // The codec hands the decoder the bytes reversed bit by bit when the
    // file's fill order is the one libtiff runs in, as libtiff writes them.
    if (reversed) TIFFReverseBits(head, sizeof head);
    auto big_endian = [&](int at) {
        return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    // One bit plane, as the picture is of one sample of one bit.
    const unsigned planes = head[2];
    const uint32_t across = big_endian(4), down = big_endian(8);
    if (planes == 1 && across <= shape.across && down <= shape.down) return true;
    why = said("its JBIG header declares %u x %u pixels of %u planes, more than %u x %u of 1", across, down, planes,
               shape.across, shape.down);
    return false;
}

// The most a zlib stream of a block may inflate to: PixarLog's stream
// holds 16 bits a sample, and its decoder hands over 8, 16 or 32: four
// times the block's bytes is past either.
uint64_t most_inflated(uint64_t bytes) { return 4 * bytes + 65536; }

const char* const kLzwDamaged = "decodes short: its LZW data uses a code not yet in its table";

// The name of a coding, in the reasons.
const char* coding_name(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_PACKBITS: return "PackBits";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "deflate";
    case COMPRESSION_PIXARLOG: return "PixarLog";
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_LZMA: return "LZMA";
    case COMPRESSION_ZSTD: return "ZSTD";
    case COMPRESSION_WEBP: return "WebP";
    case COMPRESSION_NEXT: return "NeXT";
    default: return "coded";
    }
}

}  // namespace

ShortData tiff_short_data(uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PIXARLOG:
    case COMPRESSION_JPEG:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
    case COMPRESSION_WEBP:
    case COMPRESSION_NEXT: return ShortData::told;
    case COMPRESSION_LERC: return ShortData::error;
    case COMPRESSION_OJPEG: return ShortData::warning;
    default: return ShortData::silent;
    }
}

namespace {

// Whether a coded block decoded here reached its end: false, with `why`
// in coded_data_whole's words, when not.
bool data_ends(uint16_t compression, CodedEnd end, std::string& why) {
    if (end == CodedEnd::whole) return true;
    const bool lzw = compression == COMPRESSION_LZW;
    if (end == CodedEnd::cut)
        why = std::string("decodes short: its ") + coding_name(compression) + " data ends before " +
              (lzw ? "its end-of-information code" : "its zlib stream does");
    else
        why = lzw ? kLzwDamaged
                  : std::string("is damaged: its ") + coding_name(compression) + " data is not a whole zlib stream";
    return false;
}

// Whether JPEG data, read after the file's JPEG tables, reaches its
// end-of-image marker, uses no table that neither defines and codes a
// frame of at least the block's rows and columns: libtiff's decoder
// decodes the frame's rows alone, leaves the rest of the block as it
// found it and calls it whole (it only warns that the size is not the
// block's). A frame of more rows or columns is libtiff's to refuse or
// cut, and one of no rows (defined later, by a DNL marker) libjpeg's.
bool jpeg_block_whole(const unsigned char* tables, size_t tables_n, const unsigned char* data, size_t n,
                      const BlockShape& shape, std::string& why) {
    JpegTablesDefined defined;
    if (tables && tables_n > 0) {
        JpegLook of_tables;
        look_at_jpeg(tables, tables_n, defined, of_tables);
    }
    JpegLook look;
    look_at_jpeg(data, n, defined, look);
    if (!look.reaches_end) {
        why = "decodes short: its JPEG data ends before its end-of-image marker";
        return false;
    }
    // Else its decoder decodes with the tables it kept from the block before.
    if (!look.undefined.empty()) {
        why = "uses " + look.undefined + ", which neither it nor the file's JPEG tables define";
        return false;
    }
    if (look.framed && look.rows > 0 && look.rows < shape.rows) {
        why = said("decodes short: it holds %u rows, its JPEG frame %u", shape.rows, look.rows);
        return false;
    }
    if (look.framed && look.rows > 0 && look.columns < shape.width) {
        why = said("decodes short: its rows hold %u pixels, its JPEG frame's %u", shape.width, look.columns);
        return false;
    }
    return true;
}

// What each JPEG block of a file with JPEG tables is decoded after: a
// start-of-image marker and the tables' DQT and DHT segments, whole, as
// they stand in them. Empty where they define none.
std::vector<unsigned char> jpeg_tables_lead(const unsigned char* tables, size_t n) {
    std::vector<unsigned char> lead;
    walk_jpeg_markers(tables, n, [&](const JpegSegment& s) {
        if ((s.marker == jpeg_marker::DQT || s.marker == jpeg_marker::DHT) && s.whole())
            lead.insert(lead.end(), s.p - 4, s.p + s.n);
    });
    if (!lead.empty()) lead.insert(lead.begin(), {0xFF, jpeg_marker::SOI});
    return lead;
}

}  // namespace

bool coded_data_whole(uint16_t compression, const unsigned char* data, size_t n, const BlockShape& shape,
                      bool reversed, std::string& why, const unsigned char* jpeg_tables, size_t jpeg_tables_n) {
    const std::string coding = coding_name(compression);
    // Whether the data reaches its end; where not, what it ends before.
    auto reaches = [&](bool whole, const char* end) {
        if (!whole) why = "decodes short: its " + coding + " data ends before " + end;
        return whole;
    };
    switch (compression) {
    case COMPRESSION_NONE:
        if (n >= shape.bytes) return true;
        why = said("holds %llu bytes, fewer than the %llu of its rows", static_cast<unsigned long long>(n),
                   static_cast<unsigned long long>(shape.bytes));
        return false;
    case COMPRESSION_LZW: {
        // Read to its end by the decoder the blocks go through, its bytes dropped.
        size_t written = 0;
        return data_ends(compression, LzwDecoder().decode(data, n, nullptr, 0, written), why);
    }
    case COMPRESSION_PACKBITS:
        if (packbits_fill(data, n, shape.bytes)) return true;
        why = "decodes short: its PackBits runs end before its rows do";
        return false;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PIXARLOG: {
        return data_ends(compression, zlib_stream_end(data, n, most_inflated(shape.bytes)), why);
    }
    case COMPRESSION_JPEG: return jpeg_block_whole(jpeg_tables, jpeg_tables_n, data, n, shape, why);
    case COMPRESSION_LZMA: return reaches(xz_stream_ends(data, n), "its xz stream does");
    case COMPRESSION_ZSTD: return reaches(zstd_frame_ends(data, n), "its frame does");
    case COMPRESSION_WEBP: return reaches(webp_ends(data, n), "the length its header declares");
    case COMPRESSION_NEXT: return reaches(next_rows_whole(data, n, shape), "its last row");
    case COMPRESSION_JBIG: return jbig_fits(data, n, shape, reversed, why);
    default: return true;  // no end of its own: the decoder is judged
    }
}

bool tiff_decoded_whole(uint16_t compression, const TiffMessageCapture& messages, tmsize_t got, tmsize_t bytes,
                        const std::string& name, std::string& why) {
    const ShortData short_data = tiff_short_data(compression);
    const bool warnings = short_data == ShortData::warning || short_data == ShortData::silent;
    const std::string& error = messages.first_error();
    // JPEG data that reaches its end marker may still have been made up in
    // part: libjpeg's warnings, judged as it gives them, tell
    // (pictures/shared/jpeg_warnings.h). libtiff's JPEG codec passes on
    // libjpeg's words under this name.
    const std::string jpeg_loss = first_jpeg_loss().empty() ? std::string() : "JPEGLib: " + first_jpeg_loss();
    const std::string& message = !error.empty()       ? error
                                 : !jpeg_loss.empty() ? jpeg_loss
                                                      : messages.first_warning();
    if (got >= bytes && error.empty() && jpeg_loss.empty() && !(warnings && !message.empty())) return true;
    why = name + " decodes short: " +
          (message.empty() ? said("%llu of its %llu bytes", static_cast<unsigned long long>(got < 0 ? 0 : got),
                                  static_cast<unsigned long long>(bytes))
                           : naming_block(message, name));
    return false;
}

namespace {

// The codings whose decoders take the block's bytes as they stand in the
// file, in either fill order (JBIG reverses them itself the other way
// round); libtiff reverses the bits of the others first where the file's
// fill order is not the one it runs in.
bool bits_as_they_stand(uint16_t compression) {
    return compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG || compression == COMPRESSION_JBIG;
}

// Whether a silent decoder wrote every sample shown: decoded over zeros
// and over ones, the block came out the same.
bool all_written(const unsigned char* a, const unsigned char* b, const Shown& shown) {
    const uint64_t whole = shown.bits / 8;
    const unsigned rest = shown.bits % 8;  // the high bits of the byte after
    const auto part = static_cast<unsigned char>(0xFF00u >> rest);
    for (uint32_t r = 0; r < shown.rows; ++r, a += shown.row_bytes, b += shown.row_bytes) {
        if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
        if (rest != 0 && ((a[whole] ^ b[whole]) & part) != 0) return false;
    }
    return true;
}

// Room for `n` bytes at `p`, grown where it holds fewer.
bool hold(unsigned char*& p, size_t& room, size_t n) {
    if (room >= n) return true;
    auto* grown = static_cast<unsigned char*>(std::realloc(p, n));
    if (!grown) return false;
    p = grown;
    room = n;
    return true;
}

}  // namespace

TiffBlockReader::TiffBlockReader(TIFF* tif, uint64_t file_size) : tif_(tif), file_size_(file_size) {
    tiled_ = TIFFIsTiled(tif) != 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression_);
    uint16_t fill = FILLORDER_MSB2LSB, planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    reversed_ = (fill & (TIFFIsMSB2LSB(tif) ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB)) == 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &form_.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &form_.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (compression_ == COMPRESSION_LZW || compression_ == COMPRESSION_ADOBE_DEFLATE ||
        compression_ == COMPRESSION_DEFLATE) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &form_.predictor);
        form_.stride = planar == PLANARCONFIG_CONTIG ? samples : 1u;
        form_.row_bytes = tiled_ ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
    }
    form_.swapped = TIFFIsByteSwapped(tif) != 0;
    uint32_t tables_n = 0;
    const void* tables = nullptr;
    if (compression_ == COMPRESSION_JPEG && TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tables_n, &tables) && tables) {
        jpeg_lead_ = jpeg_tables_lead(static_cast<const unsigned char*>(tables), tables_n);
    }
}

TiffBlockReader::~TiffBlockReader() {
    std::free(raw_buffer_);
    std::free(spare_);
    delete lzw_;
    if (inflater_) libdeflate_free_decompressor(inflater_);
}

bool TiffBlockReader::read(uint32_t number, const BlockShape& shape, const Shown& shown, unsigned char* out,
                           size_t room, TiffMessageCapture& messages, std::string& why) {
    const std::string name = (tiled_ ? "tile " : "strip ") + std::to_string(number);
    const uint64_t offset = TIFFGetStrileOffset(tif_, number), count = TIFFGetStrileByteCount(tif_, number);
    // An uncompressed block's count says it all: its rows' bytes are read,
    // by libtiff's count or, where libtiff's own working out falls short,
    // by the file's; where libtiff's is not the file's, the bytes read are
    // judged.
    TiffBlockCount chosen;
    chosen.count = count;
    if (compression_ == COMPRESSION_NONE) chosen = tiff_block_count(tif_, number, shape.bytes);
    if (!tiff_block_in_file(offset, chosen.count, file_size_, name, why)) return false;
    // A count libtiff worked out for itself reads only the block's own bytes.
    if (!tiff_block_placed(tif_, number, chosen.count, why)) return false;
    // The messages of the read around this one stand apart from the decode's.
    TiffMessagesApart apart;
    const auto bytes = static_cast<size_t>(shape.bytes);
    if (compression_ == COMPRESSION_NONE) {
        if (!chosen.held()) {
            why = chosen.why;
            return false;
        }
        // Its bytes are read straight into the block.
        messages.clear();
        const tmsize_t got = chosen.reason == TiffBlockCount::Reason::by_the_file
                                 ? (tiff_read_file_bytes(tif_, offset, out, bytes) ? static_cast<tmsize_t>(bytes) : -1)
                             : tiled_ ? TIFFReadRawTile(tif_, number, out, static_cast<tmsize_t>(bytes))
                                      : TIFFReadRawStrip(tif_, number, out, static_cast<tmsize_t>(bytes));
        ++raw_reads_;
        ++decodes_;
        if (got != static_cast<tmsize_t>(bytes)) {
            const std::string& error = messages.first_error();
            why = name + " cannot be read: " +
                  (error.empty() ? std::string("its bytes cannot be read from the file") : naming_block(error, name));
            return false;
        }
        if (reversed_) TIFFReverseBits(out, got);
        finish_samples(form_, out, bytes, scratch_);
        return true;
    }
    if (compression_ == COMPRESSION_OJPEG || count == 0) {
        // Old-style JPEG's decoder reads the file itself (it makes up the
        // markers); a block of no bytes is libtiff's to refuse in its words.
        std::memset(out, 0, bytes);
        messages.clear();
        const tmsize_t got = tiled_ ? TIFFReadEncodedTile(tif_, number, out, static_cast<tmsize_t>(bytes))
                                    : TIFFReadEncodedStrip(tif_, number, out, static_cast<tmsize_t>(bytes));
        ++raw_reads_;
        ++decodes_;
        return tiff_decoded_whole(compression_, messages, got, static_cast<tmsize_t>(bytes), name, why);
    }
    if (!read_raw(number, count, name, messages, why)) return false;
    const bool own = (compression_ == COMPRESSION_LZW || compression_ == COMPRESSION_ADOBE_DEFLATE ||
                      compression_ == COMPRESSION_DEFLATE) &&
                     finished_here(form_, shape.bytes);
    return own ? decode_own(shape, out, room, name, why)
               : decode_by_libtiff(number, shape, shown, out, messages, name, why);
}

bool TiffBlockReader::read_raw(uint32_t number, uint64_t count, const std::string& name, TiffMessageCapture& messages,
                               std::string& why) {
    // Room for the lead of a JPEG block before its bytes (decode_by_libtiff).
    const size_t lead = jpeg_lead_.empty() ? 0 : jpeg_lead_.size() - 2;
    if (count > static_cast<uint64_t>(std::numeric_limits<tmsize_t>::max()) - lead ||
        !hold(raw_buffer_, raw_room_, static_cast<size_t>(count) + lead)) {
        why = name + " cannot be checked: no memory for its bytes";
        return false;
    }
    raw_ = raw_buffer_ + lead;
    messages.clear();
    const tmsize_t got = tiled_ ? TIFFReadRawTile(tif_, number, raw_, static_cast<tmsize_t>(count))
                                : TIFFReadRawStrip(tif_, number, raw_, static_cast<tmsize_t>(count));
    ++raw_reads_;
    if (got < 0) {
        why = name + " cannot be read: " + naming_block(messages.first_error(), name);
        return false;
    }
    raw_bytes_ = static_cast<size_t>(got);
    return true;
}

bool TiffBlockReader::decode_own(const BlockShape& shape, unsigned char* out, size_t room, const std::string& name,
                                 std::string& why) {
    const auto bytes = static_cast<size_t>(shape.bytes);
    if (reversed_) TIFFReverseBits(raw_, static_cast<tmsize_t>(raw_bytes_));  // as libtiff would first
    size_t written = 0;
    CodedEnd end = CodedEnd::damaged;
    if (compression_ == COMPRESSION_LZW) {
        if (!lzw_) lzw_ = new LzwDecoder;
        end = lzw_->decode(raw_, raw_bytes_, out, bytes, written);
    } else {
        end = inflate_block(inflater_, raw_, raw_bytes_, out, bytes, room, most_inflated(shape.bytes), written);
    }
    ++decodes_;
    if (!data_ends(compression_, end, why)) {
        why = name + " " + why;
        return false;
    }
    if (written < bytes) {
        why = name + said(" decodes short: %llu of its %llu bytes", static_cast<unsigned long long>(written),
                          static_cast<unsigned long long>(bytes));
        return false;
    }
    finish_samples(form_, out, bytes, scratch_);
    return true;
}

bool TiffBlockReader::decode_by_libtiff(uint32_t number, const BlockShape& shape, const Shown& shown,
                                        unsigned char* out, TiffMessageCapture& messages, const std::string& name,
                                        std::string& why) {
    if (tiff_short_data(compression_) == ShortData::told || compression_ == COMPRESSION_JBIG) {
        // The structure is looked at in the order the decoder reads the
        // bits, and the bytes left as they stand in the file: libtiff
        // reverses them itself as it hands them over.
        const bool reverse = reversed_ && !bits_as_they_stand(compression_);
        if (reverse) TIFFReverseBits(raw_, static_cast<tmsize_t>(raw_bytes_));
        const bool whole = coded_data_whole(compression_, raw_, raw_bytes_, shape, !reversed_, why,
                                            jpeg_lead_.data(), jpeg_lead_.size());
        if (reverse) TIFFReverseBits(raw_, static_cast<tmsize_t>(raw_bytes_));
        if (!whole) {
            why = name + (compression_ == COMPRESSION_JBIG ? ": " : " ") + why;
            return false;
        }
    }
    const auto bytes = static_cast<tmsize_t>(shape.bytes);
    // libtiff's JPEG codec keeps one decoder for the picture, which it
    // gives the file's tables once; the tables a block defines replace
    // them there, and stay for every block decoded after it. So each
    // block is handed over after the file's tables (a start-of-image
    // marker, their DQT and DHT segments, then the block past its own
    // start-of-image marker, in the room left before its bytes): it is
    // decoded with the tables it defines over the file's, whatever was
    // decoded before it. A table neither defines was refused above.
    const bool lead = compression_ == COMPRESSION_JPEG && !jpeg_lead_.empty() && raw_bytes_ >= 2 && raw_[0] == 0xFF &&
                      raw_[1] == jpeg_marker::SOI;
    unsigned char* const data = lead ? raw_ - (jpeg_lead_.size() - 2) : raw_;
    const size_t n = lead ? raw_bytes_ + (jpeg_lead_.size() - 2) : raw_bytes_;
    auto decode = [&](unsigned char* to, int fill) {
        // No byte a decoder leaves may show another block's.
        std::memset(to, fill, static_cast<size_t>(bytes));
        messages.clear();
        ++decodes_;
        if (lead) std::memcpy(data, jpeg_lead_.data(), jpeg_lead_.size());  // over the block's own start
        const bool done = TIFFReadFromUserBuffer(tif_, number, data, static_cast<tmsize_t>(n), to, bytes);
        if (lead) std::memcpy(raw_, jpeg_lead_.data(), 2);  // the block's own start again
        // JBIG's decoder reverses the bytes where they lie, in the fill
        // order libtiff runs in, and leaves them so: they are put back.
        if (compression_ == COMPRESSION_JBIG && !reversed_) TIFFReverseBits(raw_, static_cast<tmsize_t>(raw_bytes_));
        return done ? bytes : -1;
    };
    if (!tiff_decoded_whole(compression_, messages, decode(out, 0), bytes, name, why)) return false;
    if (tiff_short_data(compression_) != ShortData::silent) return true;
    // Decoded again over other bytes, a block whose decoder wrote every
    // sample shown comes out the same.
    if (hold(spare_, spare_room_, static_cast<size_t>(bytes)) && decode(spare_, 0xFF) == bytes &&
        all_written(out, spare_, shown))
        return true;
    why = name + " decodes short: its decoder leaves samples unwritten";
    return false;
}
