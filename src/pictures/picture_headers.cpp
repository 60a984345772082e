#include "pictures/picture_headers.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "pictures/shared/tiff_block_places.h"
#include "pictures/shared/tiff_blocks.h"

size_t MemoryPictureBytes::read(uint64_t offset, unsigned char* to, size_t n) const {
    if (offset >= n_) return 0;
    size_t k = std::min<uint64_t>(n, n_ - offset);
    if (k) std::memcpy(to, data_ + offset, k);
    return k;
}

uint64_t decoded_bytes(uint64_t width, uint64_t height, uint64_t bits, bool colour_bytes) {
    uint64_t row = saturating_product(width, bits);
    row = row == UINT64_MAX ? row : (row + 31) / 32 * 4;
    uint64_t bytes = saturating_product(row, height);
    if (!colour_bytes || (bits != 24 && bits != 32))
        bytes = saturating_sum(bytes, saturating_product(saturating_product(width, height), 4));
    return bytes;
}

bool declaration_fits(const PictureDeclaration& d, uint64_t file_length, uint64_t memory_limit) {
    return d.least_length <= file_length && d.decoded <= memory_limit;
}

namespace {

// ---- the most each coding can pack ----
//
// Each bound below is the most decoded bytes (or pixels, or blocks) one
// byte of the coded data can stand for, worked out from the coding itself;
// packed_floor divides by it with a sixteenth more for slack, so a file is
// refused only when even the tightest encoder could not have made it that
// short.

// Deflate (PNG, zip in TIFF and PSD): the longest match is 258 bytes, and
// its length and distance codes take at least one bit each (a Huffman code
// of one symbol still takes one bit, and the literal/length code always
// holds the end-of-block symbol beside it): 258 bytes per 2 bits.
constexpr uint64_t kDeflateBytesPerByte = 1032;
// LZW (GIF, TIFF): while codes are w bits wide the table holds fewer than
// 2^w strings, each at most as long as the table; with the widest codes, 12
// bits, a code stands for at most 4096 symbols: 4096 per 1.5 bytes.
constexpr uint64_t kLzwSymbolsPerByte = 2731;
// PackBits (TIFF, PSD): a run packet of two bytes repeats a byte at most
// 128 times.
constexpr uint64_t kPackBitsBytesPerByte = 64;
// Zstandard (TIFF): a block decodes to at most 128 KiB (the format's block
// maximum, which libzstd holds every block to, a run-length block too), and
// the shortest block is a run-length one of 4 bytes, a 3-byte header and the
// byte repeated: 131072 bytes per 4. (zstd -19 makes about 32500 to 1 of a
// gigabyte of zeros.)
constexpr uint64_t kZstdBytesPerByte = 32768;
// LZMA2 in the xz container (TIFF): the cheapest way to repeat bytes is a
// match of the longest length, 273, at the last distance, coded as 14
// binary decisions (4 that say "a match at the last distance", 10 for the
// length). Each is range coded with a probability that adapts no nearer to
// certainty than 2017/2048, so it costs at least log2(2048 / 2017) = 0.022
// bits: 273 bytes per 0.308 bits, the chunk headers and coder restarts left
// out. (xz -9e makes about 6870 to 1 of a gigabyte of zeros.)
constexpr uint64_t kLzmaBytesPerByte = 7090;
// ThunderScan (TIFF): every row is coded to its last pixel, and a run code
// of one byte repeats the last 4-bit pixel at most 63 times.
constexpr uint64_t kThunderPixelsPerByte = 63;
// SGILog (TIFF, both codes): LogL pixels are two byte planes (LogLuv
// pixels four, or three plain bytes), each plane coded in runs for every
// pixel of the row; a run packet of two bytes repeats a byte at most 129
// times: 64.5 plane bytes per byte.
constexpr uint64_t kLogPlaneBytesPerByte = 65;
// JPEG, Huffman coded: every 8 x 8 block of a component codes its DC
// difference, and a Huffman code takes at least one bit, in a sequential
// scan as in a progressive one (its first DC scan, or a refinement, still
// spends a bit on each block); end-of-band runs make the AC scans nearly
// free, so only the DC bit is counted, and only for the component of the
// most blocks (full resolution, whatever the others' subsampling).
constexpr uint64_t kBlocksPerByte = 8;
// The fallback for codings with no bound zq knows (fallback_least_length):
// 4096 times the file's length past 64 MB.
constexpr uint64_t kDecodedFloor = uint64_t{64} << 20;
constexpr uint64_t kBytesPerFileByte = 4096;

uint64_t packed_floor(uint64_t raw, uint64_t most_per_byte) {
    return raw / (most_per_byte + most_per_byte / 16);
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

bool get(const PictureBytes& b, uint64_t at, unsigned char* to, size_t n) {
    return b.read(at, to, n) == n;
}

// Bytes read one at a time through a buffer.
class Stream {
public:
    Stream(const PictureBytes& b, uint64_t at) : b_(b), pos_(at) {}
    int next() {
        if (pos_ < at_ || pos_ - at_ >= n_) {
            at_ = pos_;
            n_ = b_.read(pos_, buf_, sizeof buf_);
            if (n_ == 0) return -1;
        }
        return buf_[pos_++ - at_];
    }
    void skip(uint64_t k) { pos_ = saturating_sum(pos_, k); }
    uint64_t pos() const { return pos_; }

private:
    const PictureBytes& b_;
    uint64_t pos_;
    unsigned char buf_[4096];
    uint64_t at_ = 0;
    size_t n_ = 0;
};

PictureDeclaration declared(uint64_t w, uint64_t h, uint64_t decoded, uint64_t least) {
    PictureDeclaration d;
    d.read = true;
    d.width = w;
    d.height = h;
    d.decoded = decoded;
    d.least_length = least;
    return d;
}

// PNG: the image data holds, for every row of every interlace pass, a
// filter byte and the row's bytes, all deflated.
PictureDeclaration png(const PictureBytes& b) {
    unsigned char h[29];
    if (!get(b, 0, h, sizeof h) || std::memcmp(h + 12, "IHDR", 4) != 0) return {};
    uint64_t w = be32(h + 16), ht = be32(h + 20);
    unsigned depth = h[24], colour = h[25];
    unsigned channels = 0;
    bool depth_ok = false;
    switch (colour) {
    case 0: channels = 1; depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 2: channels = 3; depth_ok = depth == 8 || depth == 16; break;
    case 3: channels = 1; depth_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 4: channels = 2; depth_ok = depth == 8 || depth == 16; break;
    case 6: channels = 4; depth_ok = depth == 8 || depth == 16; break;
    default: break;
    }
    if (!depth_ok || w == 0 || ht == 0 || h[28] > 1) return {};
    uint64_t bits = channels * depth;
    auto rows_bytes = [bits](uint64_t pw, uint64_t ph) {
        if (pw == 0 || ph == 0) return uint64_t{0};
        return saturating_product(ph, 1 + ceil_div(pw * bits, 8));
    };
    uint64_t raw = 0;
    if (h[28] == 0) {
        raw = rows_bytes(w, ht);
    } else {  // Adam7: each pass's rows are filtered (and cost a filter byte) alone
        static const unsigned pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& p : pass) {
            uint64_t pw = w > p[0] ? (w - p[0] + p[2] - 1) / p[2] : 0;
            uint64_t ph = ht > p[1] ? (ht - p[1] + p[3] - 1) / p[3] : 0;
            raw = saturating_sum(raw, rows_bytes(pw, ph));
        }
    }
    bool colour_bytes = depth == 8 && (colour == 2 || colour == 6);
    return declared(w, ht, decoded_bytes(w, ht, bits == 2 ? 4 : bits, colour_bytes),
                    saturating_sum(sizeof h, packed_floor(raw, kDeflateBytesPerByte)));
}

// A JPEG's frame header (SOF0..SOF15 but DHT, JPG and DAC), found by
// skipping segments by their lengths as libjpeg does, before the first
// scan: its marker, with `s` just past its length field (`length`); 0 when
// the stream has none.
int jpeg_frame(Stream& s, uint32_t& length) {
    if (s.next() != 0xFF || s.next() != 0xD8) return 0;
    for (;;) {
        int c = s.next();
        if (c < 0) return 0;
        if (c != 0xFF) continue;  // stray bytes between segments, skipped as libjpeg skips them
        do c = s.next();
        while (c == 0xFF);  // fill bytes
        if (c < 0) return 0;
        if (c == 0 || c == 0x01 || c == 0xD8 || (c >= 0xD0 && c <= 0xD7)) continue;  // no length
        if (c == 0xD9 || c == 0xDA) return 0;  // the end, or a scan before any frame
        int hi = s.next(), lo = s.next();
        if (hi < 0 || lo < 0) return 0;
        length = (static_cast<uint32_t>(hi) << 8) | static_cast<uint32_t>(lo);
        if (length < 2) return 0;
        if (c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC) return c;
        s.skip(length - 2);
    }
}

// Arithmetic coding (SOF9 and up) may spend far less than a bit on a
// block.
bool arithmetic_frame(int marker) { return marker >= 0xC9; }

// JPEG: the frame's size and components.
PictureDeclaration jpeg(const PictureBytes& b) {
    Stream s(b, 0);
    uint32_t length = 0;
    int c = jpeg_frame(s, length);
    if (c == 0) return {};
    unsigned char f[6];  // precision, height, width, component count
    for (unsigned char& x : f) {
        int v = s.next();
        if (v < 0) return {};
        x = static_cast<unsigned char>(v);
    }
    unsigned count = f[5];
    if (count == 0 || length < 8 + 3 * count) return {};
    unsigned hs[255], vs[255], hmax = 1, vmax = 1;
    for (unsigned k = 0; k < count; ++k) {
        int id = s.next(), hv = s.next(), table = s.next();
        if (id < 0 || hv < 0 || table < 0) return {};
        hs[k] = static_cast<unsigned>(hv) >> 4;
        vs[k] = static_cast<unsigned>(hv) & 15;
        if (hs[k] < 1 || hs[k] > 4 || vs[k] < 1 || vs[k] > 4) return {};
        hmax = std::max(hmax, hs[k]);
        vmax = std::max(vmax, vs[k]);
    }
    uint64_t w = be16(f + 3), h = be16(f + 1);
    uint64_t largest = 0, total = 0;
    for (unsigned k = 0; k < count; ++k) {
        uint64_t blocks = ceil_div(ceil_div(w * hs[k], hmax), 8) * ceil_div(ceil_div(h * vs[k], vmax), 8);
        largest = std::max(largest, blocks);
        total += blocks;
    }
    bool progressive = c == 0xC2 || c == 0xC6 || c == 0xCA || c == 0xCE;
    // Arithmetic coded: only the frame itself is counted.
    uint64_t least = saturating_sum(s.pos(), arithmetic_frame(c) ? 0 : packed_floor(largest, kBlocksPerByte));
    // A progressive picture is held as coefficients (2 bytes each, 64 a
    // block) until its last scan.
    uint64_t decoded = decoded_bytes(w, h, count == 1 ? 8 : count == 3 ? 24 : 32, count == 3);
    if (progressive) decoded = saturating_sum(decoded, saturating_product(total, 128));
    return declared(w, h, decoded, least);
}

// GIF: the first image's pixels, one LZW symbol each. The library may make
// a bitmap of the logical screen, so the memory is the larger of the two.
PictureDeclaration gif(const PictureBytes& b) {
    unsigned char h[13];
    if (!get(b, 0, h, sizeof h) || std::memcmp(h, "GIF", 3) != 0) return {};
    Stream s(b, 13);
    if (h[10] & 0x80) s.skip(3u << ((h[10] & 7) + 1));
    for (;;) {
        int c = s.next();
        if (c == 0x2C) {
            unsigned char d[9];
            for (unsigned char& x : d) {
                int v = s.next();
                if (v < 0) return {};
                x = static_cast<unsigned char>(v);
            }
            if (d[8] & 0x80) s.skip(3u << ((d[8] & 7) + 1));
            uint64_t w = le16(d + 4), ht = le16(d + 6);
            uint64_t decoded = std::max(decoded_bytes(le16(h + 6), le16(h + 8), 8, true), decoded_bytes(w, ht, 8, true));
            return declared(w, ht, decoded, saturating_sum(s.pos(), packed_floor(w * ht, kLzwSymbolsPerByte)));
        }
        if (c != 0x21 || s.next() < 0) return {};
        for (int len; (len = s.next()) > 0;) s.skip(static_cast<uint64_t>(len));  // the extension's sub-blocks
    }
}

// BMP: rows of 4-byte multiples from the pixel offset. The run-length
// codings (RLE8, RLE4) bound nothing: an end-of-picture code of two bytes
// leaves every pixel after it unset.
PictureDeclaration bmp(const PictureBytes& b) {
    unsigned char h[34];
    if (!get(b, 0, h, 26) || h[0] != 'B' || h[1] != 'M') return {};
    uint64_t offset = le32(h + 10), info = le32(h + 14);
    uint64_t w, ht, bits, compression = 0;
    if (info == 12) {
        w = le16(h + 18);
        ht = le16(h + 20);
        bits = le16(h + 24);
    } else {
        if (info < 40 || !get(b, 0, h, sizeof h)) return {};
        int32_t sw = static_cast<int32_t>(le32(h + 18)), sh = static_cast<int32_t>(le32(h + 22));
        if (sw <= 0 || sh == 0 || sh == INT32_MIN) return {};
        w = static_cast<uint64_t>(sw);
        ht = static_cast<uint64_t>(sh < 0 ? -sh : sh);  // negative: top row first
        bits = le16(h + 28);
        compression = le32(h + 30);
    }
    if (w == 0 || ht == 0 || !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) return {};
    // The library reads from the offset, or after the header when it points into it.
    offset = std::max(offset, 14 + info);
    uint64_t least = offset;
    if (compression == 0 || compression == 3 || compression == 6) {  // plain, with or without masks
        uint64_t row = ceil_div(w * bits, 32) * 4;
        least = saturating_sum(offset, saturating_sum(saturating_product(row, ht - 1), ceil_div(w * bits, 8)));
    } else if (compression == 1 || compression == 2) {
        least = offset + 2;
    }
    return declared(w, ht, decoded_bytes(w, ht, bits, bits >= 24), least);
}

// Targa: pixels after the header, the identification and the colour map;
// plain, or in packets of a count byte and one pixel repeated at most 128
// times.
PictureDeclaration targa(const PictureBytes& b) {
    unsigned char h[18];
    if (!get(b, 0, h, sizeof h)) return {};
    unsigned type = h[2], depth = h[16];
    if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11) || h[1] > 1) return {};
    if (!(depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32)) return {};
    uint64_t w = le16(h + 12), ht = le16(h + 14);
    if (w == 0 || ht == 0) return {};
    uint64_t start = 18 + uint64_t{h[0]} + (h[1] == 1 ? uint64_t{le16(h + 5)} * ceil_div(h[7], 8) : 0);
    uint64_t pixel = ceil_div(depth, 8), pixels = w * ht;
    uint64_t data = type < 9 ? pixels * pixel : packed_floor(pixels * (1 + pixel), 128);
    return declared(w, ht, decoded_bytes(w, ht, depth == 15 ? 16 : depth, depth >= 24), start + data);
}

// PNM: a text header of numbers, then the samples: bytes for P4..P6 (every
// one of them), text for P1..P3 (a character at least for each).
PictureDeclaration pnm(const PictureBytes& b) {
    Stream s(b, 0);
    if (s.next() != 'P') return {};
    int kind = s.next() - '0';
    if (kind < 1 || kind > 6) return {};
    int fields = kind == 1 || kind == 4 ? 2 : 3;
    uint64_t v[3] = {0, 0, fields == 2 ? 1u : 0u};  // bitmaps have no largest value
    int c = s.next();
    for (int k = 0; k < fields; ++k) {
        for (;;) {  // white space and comments
            if (c == '#') {
                while (c >= 0 && c != '\n' && c != '\r') c = s.next();
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                c = s.next();
            } else {
                break;
            }
        }
        if (c < '0' || c > '9') return {};
        for (int digits = 0; c >= '0' && c <= '9'; c = s.next()) {
            if (++digits > 10) return {};
            v[k] = v[k] * 10 + static_cast<uint64_t>(c - '0');
        }
    }
    uint64_t start = s.pos();  // after the one white-space character that ends the header
    uint64_t w = v[0], h = v[1], maxval = v[2];
    if (w == 0 || h == 0 || maxval == 0 || maxval > 65535) return {};
    uint64_t samples = kind == 3 || kind == 6 ? 3 : 1, sample_bytes = maxval > 255 ? 2 : 1;
    uint64_t data;
    if (kind == 4)
        data = saturating_product(ceil_div(w, 8), h);
    else if (kind >= 5)
        data = saturating_product(saturating_product(w, h), samples * sample_bytes);
    else
        data = saturating_product(saturating_product(w, h), samples);
    uint64_t bits = kind == 1 || kind == 4 ? 1 : samples * 8 * sample_bytes;
    return declared(w, h, decoded_bytes(w, h, bits, bits == 24), saturating_sum(start, data));
}

// PSD: the merged picture after three sections of their own lengths, every
// channel's rows plain, PackBits (after a table of the rows' lengths) or
// deflated.
PictureDeclaration psd(const PictureBytes& b) {
    unsigned char h[26];
    if (!get(b, 0, h, sizeof h) || std::memcmp(h, "8BPS", 4) != 0) return {};
    unsigned version = be16(h + 4);
    uint64_t channels = be16(h + 12), ht = be32(h + 14), w = be32(h + 18), depth = be16(h + 22);
    if ((version != 1 && version != 2) || channels == 0 || w == 0 || ht == 0 ||
        !(depth == 1 || depth == 8 || depth == 16 || depth == 32))
        return {};
    uint64_t decoded = decoded_bytes(w, ht, std::min<uint64_t>(channels, 4) * depth, false);
    uint64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        unsigned char n[8];
        size_t width = section == 2 && version == 2 ? 8 : 4;
        // A section whose length lies past the end: the picture is not in the file.
        if (!get(b, at, n, width)) return declared(w, ht, decoded, saturating_sum(at, width));
        uint64_t length = width == 8 ? (uint64_t{be32(n)} << 32) | be32(n + 4) : be32(n);
        at = saturating_sum(at, saturating_sum(width, length));
    }
    unsigned char m[2];
    if (!get(b, at, m, 2)) return declared(w, ht, decoded, saturating_sum(at, 2));
    at += 2;
    uint64_t rows = channels * ht, row = ceil_div(saturating_product(w, depth), 8);
    uint64_t raw = saturating_product(rows, row), data = 0;
    switch (be16(m)) {
    case 0: data = raw; break;
    case 1:
        data = saturating_sum(saturating_product(rows, version == 2 ? 4 : 2), packed_floor(raw, kPackBitsBytesPerByte));
        break;
    case 2:
    case 3: data = packed_floor(raw, kDeflateBytesPerByte); break;
    default: break;
    }
    return declared(w, ht, decoded, saturating_sum(at, data));
}

// DDS: the first picture's blocks (8 or 16 bytes for 4 x 4 pixels) or rows
// after the 128-byte header, a fixed size for its layout.
PictureDeclaration dds(const PictureBytes& b) {
    unsigned char h[128];
    if (!get(b, 0, h, sizeof h) || std::memcmp(h, "DDS ", 4) != 0) return {};
    uint64_t ht = le32(h + 12), w = le32(h + 16);
    uint32_t flags = le32(h + 80);
    uint64_t data = 0;
    if (flags & 0x4) {  // a four-character code
        if (std::memcmp(h + 84, "DXT1", 4) == 0)
            data = saturating_product(ceil_div(w, 4) * ceil_div(ht, 4), 8);
        else if (std::memcmp(h + 84, "DXT", 3) == 0 && h[87] >= '2' && h[87] <= '5')
            data = saturating_product(ceil_div(w, 4) * ceil_div(ht, 4), 16);
    } else if (flags & 0x40) {  // plain pixels of so many bits
        data = saturating_product(ceil_div(saturating_product(w, le32(h + 88)), 8), ht);
    }
    return declared(w, ht, decoded_bytes(w, ht, 32, true), saturating_sum(sizeof h, data));
}

// SGI: plain channel rows after the 512-byte header, or run-length rows
// each found through a table of starts and lengths (rows may share their
// bytes); a run packet of a count and one value repeats it at most 127
// times.
PictureDeclaration sgi(const PictureBytes& b) {
    unsigned char h[12];
    if (!get(b, 0, h, sizeof h) || be16(h) != 474) return {};
    unsigned storage = h[2], bpc = h[3], dims = be16(h + 4);
    uint64_t w = be16(h + 6), ht = dims >= 2 ? be16(h + 8) : 1, z = dims >= 3 ? be16(h + 10) : 1;
    if (storage > 1 || (bpc != 1 && bpc != 2) || dims < 1 || dims > 3 || w == 0 || ht == 0 || z == 0) return {};
    uint64_t decoded = decoded_bytes(w, ht, 8 * std::min<uint64_t>(z, 4) * bpc, false);
    uint64_t rows = ht * z;
    if (storage == 0) return declared(w, ht, decoded, 512 + rows * w * bpc);
    uint64_t tables = 512 + 8 * rows;
    if (tables > b.size()) return declared(w, ht, decoded, tables);
    uint64_t least = tables;
    unsigned char starts[4096], lengths[4096];
    for (uint64_t i = 0; i < rows; i += 1024) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(1024, rows - i));
        if (!get(b, 512 + 4 * i, starts, 4 * n) || !get(b, 512 + 4 * rows + 4 * i, lengths, 4 * n)) return {};
        for (size_t k = 0; k < n; ++k) {
            uint64_t start = be32(starts + 4 * k), length = be32(lengths + 4 * k);
            least = std::max(least, start + length);
            const uint64_t packed = packed_floor(w * 2 * bpc, 127);
            if (packed > length) {
                PictureDeclaration d = declared(w, ht, decoded, UINT64_MAX);
                d.refused_part = "row " + std::to_string(i + k) + " holds " + std::to_string(length) +
                                 " bytes, fewer than the " + std::to_string(packed) +
                                 " its run-length coding packs a row into at the least";
                return d;
            }
        }
    }
    return declared(w, ht, decoded, least);
}

// WBMP: type 0, a header byte, width and height as multi-byte integers,
// then plain rows of whole bytes.
PictureDeclaration wbmp(const PictureBytes& b) {
    unsigned char h[12];
    size_t n = b.read(0, h, sizeof h);
    if (n < 4 || h[0] != 0 || (h[1] & 0x80)) return {};
    size_t at = 2;
    uint64_t v[2] = {0, 0};
    for (uint64_t& x : v) {
        for (int k = 0;; ++k) {
            if (at >= n || k == 5) return {};
            x = (x << 7) | (h[at] & 0x7f);
            if (!(h[at++] & 0x80)) break;
        }
    }
    if (v[0] == 0 || v[1] == 0) return {};
    return declared(v[0], v[1], decoded_bytes(v[0], v[1], 1, false), at + saturating_product(ceil_div(v[0], 8), v[1]));
}

// XBM: "#define NAME_width W" and "#define NAME_height H", then the rows'
// bytes as C numbers, a character at least for each.
PictureDeclaration xbm(const PictureBytes& b) {
    unsigned char h[4096];
    size_t n = b.read(0, h, sizeof h);
    std::string text(reinterpret_cast<const char*>(h), n);
    uint64_t v[2] = {0, 0};
    const char* words[2] = {"_width", "_height"};
    for (int k = 0; k < 2; ++k) {
        size_t at = text.find(words[k]);
        if (at == std::string::npos) return {};
        at += std::strlen(words[k]);
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        for (int digits = 0; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            if (++digits > 10) return {};
            v[k] = v[k] * 10 + static_cast<uint64_t>(text[at] - '0');
        }
    }
    if (v[0] == 0 || v[1] == 0) return {};
    return declared(v[0], v[1], decoded_bytes(v[0], v[1], 1, false), saturating_product(ceil_div(v[0], 8), v[1]));
}

// ---- TIFF, read through libtiff over the same bytes ----

struct TiffSource {
    const PictureBytes* bytes;
    uint64_t pos;
};

tmsize_t tiff_read(thandle_t h, void* to, tmsize_t n) {
    auto* s = static_cast<TiffSource*>(h);
    if (n < 0) return -1;
    size_t got = s->bytes->read(s->pos, static_cast<unsigned char*>(to), static_cast<size_t>(n));
    s->pos += got;
    return static_cast<tmsize_t>(got);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes->size() : 0;
    s->pos = whence == SEEK_SET ? offset : base + offset;  // toff_t wraps a negative step
    return s->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSource*>(h)->bytes->size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// What a strip or tile of a TIFF (or the whole picture) holds decoded.
struct TiffPart {
    uint64_t bytes = 0;    // as libtiff sizes it
    uint64_t pixels = 0;
    uint64_t samples = 0;
    bool arithmetic = false;  // JPEG data arithmetic coded (its first strip's frame says so)
};

// How a TIFF coding bounds its data.
enum class TiffBound {
    kPart,      // each strip or tile packs its part at most so tightly
    kPicture,   // the data, wherever it lies in the file, packs the picture at most so tightly
    kNone,      // no bound: only where the data lies and the memory are checked
    kFallback,  // no bound worth the name: the rule of codings zq knows no bound of
};
struct TiffPacking {
    TiffBound bound;
    uint64_t least;  // for kPart and kPicture, the fewest coded bytes of the part given
};

// Every coding this libtiff decodes, and what bounds it. A part is a strip
// or tile, or for kPicture the whole picture.
TiffPacking tiff_packing(uint16_t compression, const TiffPart& p) {
    auto part = [](uint64_t least) { return TiffPacking{TiffBound::kPart, least}; };
    switch (compression) {
    case COMPRESSION_NONE: return part(p.bytes);  // every byte
    case COMPRESSION_LZW: return part(packed_floor(p.bytes, kLzwSymbolsPerByte));
    case COMPRESSION_PACKBITS: return part(packed_floor(p.bytes, kPackBitsBytesPerByte));
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return part(packed_floor(p.bytes, kDeflateBytesPerByte));
    // PixarLog deflates every sample as 16 bits, whatever the file declares
    // (8-bit, 16-bit or float), and the decoder wants all of them.
    case COMPRESSION_PIXARLOG: return part(packed_floor(saturating_product(p.samples, 2), kDeflateBytesPerByte));
    case COMPRESSION_ZSTD: return part(packed_floor(p.bytes, kZstdBytesPerByte));
    case COMPRESSION_LZMA: return part(packed_floor(p.bytes, kLzmaBytesPerByte));
    case COMPRESSION_THUNDERSCAN: return part(packed_floor(p.pixels, kThunderPixelsPerByte));
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24: return part(packed_floor(saturating_product(p.pixels, 2), kLogPlaneBytesPerByte));
    // JPEG: Huffman coded, a bit at least for each 8 x 8 block of the part
    // (of its full-resolution component); arithmetic coded, no bound, as for
    // a JPEG file.
    case COMPRESSION_JPEG:
        return p.arithmetic ? TiffPacking{TiffBound::kNone, 0} : part(packed_floor(p.pixels / 64, kBlocksPerByte));
    // Old-style JPEG, Huffman coded only: a bit a block likewise, but its
    // data may lie in one stream the header points to, across the strips.
    case COMPRESSION_OJPEG: return {TiffBound::kPicture, packed_floor(p.pixels / 64, kBlocksPerByte)};
    // The fax codes, JBIG among them, code a blank row in a few bits at most
    // (G4 in one, JBIG a row like the one above in a fraction of one): a
    // blank page of thousands of rows fits in a few hundred bytes.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_JBIG: return {TiffBound::kNone, 0};
    // NeXT: a strip may end after any row, the rows after it left white.
    case COMPRESSION_NEXT:
    // LERC: a raster of one value is its header alone.
    case COMPRESSION_LERC:
    // WebP: lossless WebP codes a picture of one colour in no bit a pixel
    // (each of its codes of one symbol is 0 bits long).
    case COMPRESSION_WEBP:
    // And every coding zq does not know (this libtiff decodes none of them:
    // Pixar's film coding, JPEG 2000, ...).
    default: return {TiffBound::kFallback, 0};
    }
}

// TIFF: every strip or tile lies in the file, and its bytes pack its part
// of the picture as tightly at most as its coding can. A strip of no bytes
// is left out (a sparse file leaves blank blocks unwritten).
PictureDeclaration tiff_picture(const PictureBytes& b) {
    TiffSource source{&b, 0};
    TIFF* tif = TIFFClientOpen("picture", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                               tiff_map, tiff_unmap);
    if (!tif) return {};
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0) {
        TIFFClose(tif);
        return {};
    }
    uint16_t spp = 1, bps = 1, compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    uint64_t bits = uint64_t{spp} * bps;
    uint64_t decoded = decoded_bytes(w, h, bits, (spp == 3 || spp == 4) && bps == 8);
    uint64_t samples_per_pixel = planar == PLANARCONFIG_CONTIG ? spp : 1;  // in one strip or tile
    bool tiled = TIFFIsTiled(tif);
    uint32_t tw = 0, th = 0, rps = h;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        if (rps == 0 || rps > h) rps = h;
    }
    uint64_t strips_per_plane = ceil_div(h, rps);
    uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    TiffPart whole;
    whole.pixels = uint64_t{w} * h;
    whole.samples = saturating_product(whole.pixels, spp);
    for (uint32_t i = 0; compression == COMPRESSION_JPEG && i < n; ++i) {
        if (TIFFGetStrileByteCount(tif, i) == 0) continue;
        Stream s(b, TIFFGetStrileOffset(tif, i));
        uint32_t length = 0;
        whole.arithmetic = arithmetic_frame(jpeg_frame(s, length));
        break;
    }
    TiffPacking packing = tiff_packing(compression, whole);
    uint64_t least = 0;
    if (packing.bound == TiffBound::kPicture) least = packing.least;
    if (packing.bound == TiffBound::kFallback) least = fallback_least_length(decoded);
    std::string refused_part;
    uint64_t blocks = 0;
    for (uint32_t i = 0; i < n && least != UINT64_MAX; ++i) {
        uint64_t count = TIFFGetStrileByteCount(tif, i);
        if (count == 0) continue;
        ++blocks;
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        const std::string name = (tiled ? "tile " : "strip ") + std::to_string(i);
        TiffPart part;
        part.arithmetic = whole.arithmetic;
        if (tiled) {
            part.bytes = TIFFTileSize64(tif);
            part.pixels = uint64_t{tw} * th;
        } else {
            uint64_t rows = std::min<uint64_t>(rps, h - (i % strips_per_plane) * rps);
            part.bytes = TIFFVStripSize64(tif, static_cast<uint32_t>(rows));
            part.pixels = w * rows;
        }
        part.samples = saturating_product(part.pixels, samples_per_pixel);
        // An uncompressed block is read for its rows' bytes, as every path
        // reads it (tiff_block_count): where libtiff's count is not the
        // file's, those are what lie in the file or not.
        TiffBlockCount chosen;
        if (compression == COMPRESSION_NONE) {
            chosen = tiff_block_count(tif, i, part.bytes);
            count = chosen.count;
        }
        least = std::max(least, saturating_sum(offset, count));
        if (refused_part.empty()) tiff_block_in_file(offset, count, b.size(), name, refused_part);
        if (packing.bound != TiffBound::kPart) continue;
        if (!chosen.held()) {
            least = UINT64_MAX;
            if (refused_part.empty()) refused_part = chosen.why;
            continue;
        }
        const uint64_t packed = tiff_packing(compression, part).least;
        if (packed <= count) continue;
        least = UINT64_MAX;
        if (refused_part.empty())
            refused_part = name + " holds " + std::to_string(count) + " bytes" +
                           (tiff_block_count(tif, i, 0).worked_out() ? " by the count libtiff works out for it" : "") +
                           ", fewer than the " + std::to_string(packed) +
                           " its coding packs its part into at the least";
    }
    TIFFClose(tif);
    PictureDeclaration d = declared(w, h, decoded, least);
    d.refused_part = refused_part;
    d.unbounded = packing.bound == TiffBound::kFallback;
    // libtiff makes up the places of blocks its arrays leave out, and
    // works out counts a file does not give: only as many as the file has
    // room for places of are its own.
    d.blocks = std::min(blocks, b.size() / 4);
    return d;
}

}  // namespace

PictureDeclaration read_picture_declaration(FREE_IMAGE_FORMAT fif, const PictureBytes& bytes) {
    switch (fif) {
    case FIF_PNG: return png(bytes);
    case FIF_JPEG: return jpeg(bytes);
    case FIF_GIF: return gif(bytes);
    case FIF_BMP: return bmp(bytes);
    case FIF_TARGA: return targa(bytes);
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW: return pnm(bytes);
    case FIF_PSD: return psd(bytes);
    case FIF_TIFF: return tiff_picture(bytes);
    case FIF_DDS: return dds(bytes);
    case FIF_SGI: return sgi(bytes);
    case FIF_WBMP: return wbmp(bytes);
    case FIF_XBM: return xbm(bytes);
    default: return {};
    }
}

uint64_t fallback_least_length(uint64_t decoded) {
    return decoded <= kDecodedFloor ? 0 : ceil_div(decoded, kBytesPerFileByte);
}

uint64_t fallback_most_decoded(uint64_t file_length) {
    return std::max(kDecodedFloor, saturating_product(file_length, kBytesPerFileByte));
}

namespace {

// "its header declares 16 x 30000 pixels", or a picture of no known size.
std::string what_header_declares(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return "its header declares a picture";
    return "its header declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::string beyond_memory(uint64_t width, uint64_t height, uint64_t decoded) {
    return what_header_declares(width, height) + ", " + std::to_string(decoded) +
           " bytes decoded, more than half of the machine's memory";
}

}  // namespace

std::string fallback_refusal(uint64_t width, uint64_t height, uint64_t decoded, uint64_t file_length,
                             uint64_t memory_limit) {
    if (fallback_least_length(decoded) <= file_length && decoded > memory_limit)
        return beyond_memory(width, height, decoded);
    return what_header_declares(width, height) + ", " + std::to_string(decoded) + " bytes decoded, more than a file of " +
           std::to_string(file_length) + " bytes may declare in a coding zq knows no bound of (" +
           std::to_string(kBytesPerFileByte) + " times its length past " + std::to_string(kDecodedFloor >> 20) +
           " MB)";
}

std::string declaration_refusal(const PictureDeclaration& d, uint64_t file_length, uint64_t memory_limit) {
    if (!d.refused_part.empty()) return d.refused_part;
    if (d.unbounded) return fallback_refusal(d.width, d.height, d.decoded, file_length, memory_limit);
    if (d.least_length <= file_length) return beyond_memory(d.width, d.height, d.decoded);
    std::string why = what_header_declares(d.width, d.height) + ", more than its " + std::to_string(file_length) +
                      " bytes can code";
    if (d.least_length != UINT64_MAX) why += " (a file of " + std::to_string(d.least_length) + " bytes at the least)";
    return why;
}
