#include "pictures/zqpicture/byte_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "pictures/shared/pixel_values.h"

using pixel::put;
using pixel::said;

// ---- pictures read from their bytes ----

namespace {

uint32_t le16(const unsigned char* p) { return p[0] | p[1] << 8; }
uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t be16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t be32(const unsigned char* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The nearest 8-bit step of a sample of 0 to `top`, v x 255 / top rounded;
// a sample past `top` is white.
unsigned char nearest_step(uint32_t v, uint32_t top) {
    if (v >= top) return 255;
    return static_cast<unsigned char>((uint64_t{v} * 510 + top) / (uint64_t{2} * top));
}

// A BMP's palette of `bits`-bit indices, at `at`: the entries it declares,
// or all 2^bits when it declares none or more.
PictureReader bmp_palette(FILE* f, long at, uint32_t bits, uint32_t declared, BytePicture& p, std::string& why) {
    p.entries = declared == 0 || declared > (1u << bits) ? 1u << bits : declared;
    if (std::fseek(f, at, SEEK_SET) != 0) return PictureReader::library;
    for (uint32_t i = 0; i < p.entries; ++i) {
        unsigned char e[4];
        if (std::fread(e, 1, 4, f) != 4) {
            why = said("the palette ends at entry %u of %u", i, p.entries);
            return PictureReader::refused;
        }
        p.palette[i][0] = e[2];
        p.palette[i][1] = e[1];
        p.palette[i][2] = e[0];
    }
    return PictureReader::own;
}

// One run of set bits within the pixel's `bits` (or none, for the alpha).
bool one_run(uint32_t mask, uint32_t bits, bool may_be_none) {
    if (mask == 0) return may_be_none;
    if (bits < 32 && mask >> bits != 0) return false;
    const uint32_t low = mask >> __builtin_ctz(mask);
    return (low & (low + 1)) == 0;
}

// The channels of a BMP's 16- or 32-bit pixels: BI_BITFIELDS's masks (after
// a 40-byte header, else in it; an alpha mask from 56 bytes on), or the
// fixed ones of BI_RGB: 5 bits each at 16, a byte each at 32. The fourth
// byte of a 32-bit BI_RGB pixel is the alpha, by custom, under a 40-byte
// header (unless it is 0 in every pixel: a byte left unused), as the
// library and ImageMagick read it; a longer header declares an alpha by its
// mask, and leaves that byte unused.
PictureReader bmp_masks(const unsigned char* h, uint32_t header, uint32_t bits, bool bitfields, BytePicture& p,
                        std::string& why) {
    if (!bitfields) {
        const uint32_t rgb16[4] = {0x7C00, 0x03E0, 0x001F, 0}, rgb32[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        std::memcpy(p.masks, bits == 16 ? rgb16 : rgb32, sizeof p.masks);
        p.alpha_unless_zero = bits == 32 && header == 40;
        if (!p.alpha_unless_zero) p.masks[3] = 0;
        return PictureReader::own;
    }
    for (int k = 0; k < 3; ++k) p.masks[k] = le32(h + 54 + 4 * k);
    p.masks[3] = header >= 56 ? le32(h + 66) : 0;
    for (int k = 0; k < 4; ++k)
        if (!one_run(p.masks[k], bits, k == 3)) {
            why = said("a mask of 0x%x, not one run of bits within a pixel's %u", p.masks[k], bits);
            return PictureReader::refused;
        }
    return PictureReader::own;
}

// The pixels of a BMP that is not run-length coded, from the header `h`
// (`got` bytes of it read): a palette, masks, or 24-bit colour.
PictureReader bmp_plain_reader(FILE* f, const unsigned char* h, size_t got, BytePicture& p, std::string& why) {
    const uint32_t header = le32(h + 14), compression = le32(h + 30), bits = p.bits;
    const uint32_t masks_after = header == 40 && compression == 3 ? 12 : 0;
    if (got < 54 + masks_after + (header >= 56 ? 16 : header >= 52 ? 12 : 0)) {
        why = "the header ends before its colour masks";
        return PictureReader::refused;
    }
    if (p.data_at < static_cast<long>(14 + header + masks_after)) {
        why = said("the pixels' offset %u lies within the headers", static_cast<unsigned>(p.data_at));
        return PictureReader::refused;
    }
    if (compression == 0 && (bits == 1 || bits == 4 || bits == 8))
        return bmp_palette(f, static_cast<long>(14 + header), bits, le32(h + 46), p, why);
    if (bits == 16 || bits == 32) return bmp_masks(h, header, bits, compression == 3, p, why);
    if (bits == 24 && compression == 0) return PictureReader::own;
    why = said(compression == 3 ? "colour masks at %u bits a pixel (16 and 32 take them)"
                                : "%u bits a pixel (1, 4, 8, 16, 24 and 32 are read)",
               bits);
    return PictureReader::refused;
}

// The forms of a BMP read here: run-length codes (RLE8, RLE4) with a
// Windows header (40 bytes or more), rows bottom row first, which the
// library refuses when the last row ends with an end-of-line code; and
// plain pixels (BI_RGB, BI_BITFIELDS) under a Windows header of 40, 52, 56,
// 108 or 124 bytes, rows either way up. The library refuses every header
// longer than 40 bytes, truncates 5- and 6-bit channels a step low, reads
// neither masks nor the alpha of a 32-bit picture as they are, and shows
// grey levels of its own for indices past a palette; it keeps the 40-byte
// BI_RGB pictures of 24 bits, and of 1, 4 and 8 bits with a full palette.
// Anything else is the library's.
PictureReader bmp_reader(FILE* f, BytePicture& p, std::string& why) {
    unsigned char h[70] = {};  // the file's header, the picture's up to its alpha mask
    std::rewind(f);
    const size_t got = std::fread(h, 1, sizeof h, f);
    if (got < 54 || h[0] != 'B' || h[1] != 'M') return PictureReader::library;
    const uint32_t header = le32(h + 14), compression = le32(h + 30), bits = le16(h + 28), declared = le32(h + 46);
    const auto width = static_cast<int32_t>(le32(h + 18)), height = static_cast<int32_t>(le32(h + 22));
    const bool rle = header >= 40 && header <= 1024 && width > 0 && height > 0 &&
                     ((compression == 1 && bits == 8) || (compression == 2 && bits == 4));
    const bool full_palette = (bits == 1 || bits == 4 || bits == 8) && (declared == 0 || declared >= 1u << bits);
    const bool library_reads = header == 40 && compression == 0 && (bits == 24 || full_palette);
    const bool windows = header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
    if (!rle && !(windows && (compression == 0 || compression == 3) && !library_reads)) return PictureReader::library;
    p = BytePicture{};
    p.kind = rle ? (bits == 8 ? BytePicture::bmp_rle8 : BytePicture::bmp_rle4) : BytePicture::bmp;
    p.bits = bits;
    p.data_at = static_cast<long>(le32(h + 10));
    if (width <= 0 || height == 0 || height == INT32_MIN) {
        why = "a width of " + std::to_string(width) + " and a height of " + std::to_string(height);
        return PictureReader::refused;
    }
    p.width = static_cast<uint32_t>(width);
    p.height = height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
    p.top_down = height < 0;
    return rle ? bmp_palette(f, static_cast<long>(14 + header), bits, declared, p, why)
               : bmp_plain_reader(f, h, got, p, why);
}

// The next character of a PNM header or plain sample, past comments.
int pnm_char(FILE* f) {
    int c = std::getc(f);
    if (c == '#')
        while (c != '\n' && c != '\r' && c != EOF) c = std::getc(f);
    return c;
}

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next decimal number of a PNM; false when there is none. `after`
// receives the character that ended it.
bool pnm_number(FILE* f, uint32_t& v, int& after) {
    int c;
    do c = pnm_char(f);
    while (blank(c));
    if (c < '0' || c > '9') return false;
    uint64_t n = 0;
    for (; c >= '0' && c <= '9'; c = std::getc(f)) {
        n = n * 10 + static_cast<uint64_t>(c - '0');
        if (n > UINT32_MAX) return false;
    }
    v = static_cast<uint32_t>(n);
    after = c;
    return true;
}

// A plain PNM: the library reads a PBM's bits only when blanks part them,
// and refuses a file whose last sample has no blank after it. A raw PGM or
// PPM of a maxval other than 255 and 65535, which two the library reads
// exactly.
PictureReader pnm_reader(FILE* f, BytePicture& p, std::string& why) {
    std::rewind(f);
    if (std::getc(f) != 'P') return PictureReader::library;
    const int kind = std::getc(f);
    if (kind != '1' && kind != '2' && kind != '3' && kind != '5' && kind != '6') return PictureReader::library;
    uint32_t w = 0, h = 0, maxval = 1;
    int after = 0;
    if (!pnm_number(f, w, after) || !pnm_number(f, h, after) || (kind != '1' && !pnm_number(f, maxval, after)))
        return PictureReader::library;  // the library's to refuse
    const bool plain = kind == '1' || kind == '2' || kind == '3';
    if ((!plain && (maxval == 255 || maxval == 65535)) || w == 0 || h == 0) return PictureReader::library;
    if (maxval == 0 || maxval > 65535) {
        why = said("a maxval of %u (1 to 65535 are read)", maxval);
        return PictureReader::refused;
    }
    if (after == '#')  // a comment right after the header's last number
        while (after != '\n' && after != '\r' && after != EOF) after = std::getc(f);
    p = BytePicture{};
    p.kind = kind == '1' ? BytePicture::pbm : BytePicture::pnm;
    p.width = w;
    p.height = h;
    p.maxval = maxval;
    p.channels = kind == '3' || kind == '6' ? 3 : 1;
    p.plain = plain;
    p.data_at = std::ftell(f);
    return PictureReader::own;
}

// One 16- or 32-bit BMP pixel's channel of `mask`, as its nearest 8-bit step.
unsigned char masked(uint32_t v, uint32_t mask) {
    const auto shift = static_cast<unsigned>(__builtin_ctz(mask));
    return nearest_step((v & mask) >> shift, mask >> shift);
}

// One pixel of a plain BMP's row: false for a palette index past the
// palette.
bool bmp_pixel(const BytePicture& p, const unsigned char* row, size_t x, unsigned char* out) {
    const uint32_t bits = p.bits;
    if (bits <= 8) {
        const unsigned index = row[x * bits / 8] >> (8 - bits - x * bits % 8) & ((1u << bits) - 1);
        if (index >= p.entries) return false;
        const unsigned char* c = p.palette[index];
        put(out, c[0], c[1], c[2], 255);
    } else if (bits == 24) {
        const unsigned char* b = row + x * 3;
        put(out, b[2], b[1], b[0], 255);
    } else {
        const uint32_t v = bits == 16 ? le16(row + x * 2) : le32(row + x * 4);
        put(out, masked(v, p.masks[0]), masked(v, p.masks[1]), masked(v, p.masks[2]),
            p.masks[3] ? masked(v, p.masks[3]) : 255);
    }
    return true;
}

// A plain BMP's rows, each padded to a whole 4-byte word but the last,
// which may end with its pixels.
bool read_bmp_plain(FILE* f, const BytePicture& p, const PixelLayout& layout, unsigned char* to, std::string& why) {
    const uint32_t w = p.width, h = p.height;
    const uint64_t used = (uint64_t{w} * p.bits + 7) / 8, stride = (uint64_t{w} * p.bits + 31) / 32 * 4;
    std::vector<unsigned char> row(static_cast<size_t>(stride));
    if (std::fseek(f, p.data_at, SEEK_SET) != 0) {
        why = "no pixel data";
        return false;
    }
    bool any_alpha = false;
    for (uint32_t y = 0; y < h; ++y) {
        const size_t n = static_cast<size_t>(y + 1 < h ? stride : used);
        if (std::fread(row.data(), 1, n, f) != n) {
            why = said("the pixels end at row %u of %u", y, h);
            return false;
        }
        unsigned char* out = to + size_t{p.top_down ? h - 1 - y : y} * layout.pitch;  // zq keeps the bottom row first
        for (uint32_t x = 0; x < w; ++x, out += 4) {
            if (!bmp_pixel(p, row.data(), x, out)) {
                why = said("a palette index past the palette's %u entries, in row %u", p.entries, y);
                return false;
            }
            any_alpha = any_alpha || out[3] != 0;
        }
    }
    if (p.alpha_unless_zero && !any_alpha)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) to[size_t{y} * layout.pitch + size_t{x} * 4 + 3] = 255;
    return true;
}

bool read_bmp_rle(FILE* f, const BytePicture& p, const PixelLayout& layout, unsigned char* to, std::string& why) {
    const uint32_t w = p.width, h = p.height;
    for (uint32_t y = 0; y < h; ++y) {
        unsigned char* out = to + size_t{y} * layout.pitch;
        for (uint32_t x = 0; x < w; ++x, out += 4) put(out, p.palette[0][0], p.palette[0][1], p.palette[0][2], 255);
    }
    if (std::fseek(f, p.data_at, SEEK_SET) != 0) {
        why = "no run-length data";
        return false;
    }
    const bool four = p.kind == BytePicture::bmp_rle4;
    uint64_t x = 0, y = 0;  // the file's first row is the bottom one, as zq keeps them
    auto pixel = [&](unsigned index) {
        if (x < w && y < h) {
            const unsigned char* c = p.palette[index];
            put(to + y * layout.pitch + x * 4, c[0], c[1], c[2], 255);
        }
        ++x;
    };
    for (;;) {
        const int count = std::getc(f), code = std::getc(f);
        if (code == EOF) break;
        if (count > 0) {  // a run of one index, or of two in turn (RLE4)
            if (x >= w || y >= h) {
                x += static_cast<unsigned>(count);
                continue;
            }
            for (int i = 0; i < count; ++i) pixel(four ? (i % 2 ? code & 15 : code >> 4) : code);
        } else if (code == 0) {  // end of line
            x = 0;
            ++y;
        } else if (code == 1) {  // end of bitmap
            return true;
        } else if (code == 2) {  // delta
            const int dx = std::getc(f), dy = std::getc(f);
            if (dy == EOF) break;
            x += static_cast<unsigned>(dx);
            y += static_cast<unsigned>(dy);
        } else {  // so many indices as they are, padded to a whole 16-bit word
            const int bytes = four ? (code + 1) / 2 : code;
            int c = 0;
            for (int i = 0; i < code; ++i) {
                if (!four || i % 2 == 0) {
                    c = std::getc(f);
                    if (c == EOF) break;
                }
                pixel(four ? (i % 2 ? c & 15 : c >> 4) : c);
            }
            if (c == EOF || (bytes % 2 && std::getc(f) == EOF)) break;
        }
    }
    // Codes that end without the end-of-bitmap code once every row is
    // done lose nothing.
    if (y >= h || (y == h - 1 && x >= w)) return true;
    why = said("the run-length codes end at row %u of %u", static_cast<unsigned>(y), h);
    return false;
}

// The next sample of a PNM: 1 when there is one, 0 at the end of the
// samples, -1 for a plain PBM's character other than 0 and 1. A PBM's bits
// are samples of maxval 1 whose 1 is black, so 0 here.
int pnm_sample(FILE* f, const BytePicture& p, uint32_t& v) {
    if (p.kind == BytePicture::pbm) {
        int c;
        do c = pnm_char(f);
        while (blank(c));
        if (c == EOF) return 0;
        if (c != '0' && c != '1') return -1;
        v = c == '0' ? 1 : 0;
        return 1;
    }
    if (p.plain) {
        int after;
        return pnm_number(f, v, after) ? 1 : 0;
    }
    const int hi = std::getc(f), lo = p.maxval > 255 ? std::getc(f) : 0;
    v = p.maxval > 255 ? static_cast<uint32_t>(hi << 8 | lo) : static_cast<uint32_t>(hi);
    return hi != EOF && lo != EOF ? 1 : 0;
}

bool read_pnm(FILE* f, const BytePicture& p, const PixelLayout& layout, unsigned char* to, std::string& why) {
    if (std::fseek(f, p.data_at, SEEK_SET) != 0) {
        why = "no pixel data";
        return false;
    }
    for (uint32_t y = 0; y < p.height; ++y) {
        unsigned char* out = to + size_t{p.height - 1 - y} * layout.pitch;  // the file's first row is the top one
        for (uint32_t x = 0; x < p.width; ++x, out += 4) {
            unsigned char c[3] = {0, 0, 0};
            for (uint32_t k = 0; k < p.channels; ++k) {
                uint32_t v = 0;
                const int got = pnm_sample(f, p, v);
                if (got <= 0) {
                    why = said(got == 0 ? "the samples end at row %u of %u"
                                        : "a character other than 0 and 1 among the bits of row %u of %u",
                               y, p.height);
                    return false;
                }
                c[k] = nearest_step(v, p.maxval);
            }
            if (p.channels == 1) c[1] = c[2] = c[0];
            put(out, c[0], c[1], c[2], 255);
        }
    }
    return true;
}

// The bytes of the file from `at` on, or fewer where it ends first.
uint64_t bytes_from(FILE* f, uint64_t at) {
    if (std::fseek(f, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(f);
    return end < 0 || static_cast<uint64_t>(end) < at ? 0 : static_cast<uint64_t>(end) - at;
}

// A PCX of a layout the library reads (1 plane of 1 or 8 bits, 4 planes
// of 1, 3 of 8): the library reads its rows from byte 128 on, through a
// buffer of its own that it shows again where the file ends, so that the
// rows past the end take old bytes of the file. Each row's bytes are walked
// here as the library reads them: run-length coded, a row of
// bytes_per_line x planes bytes, a run cut at the row's end (a count byte
// 0xC0 repeats its value 256 times, as the library's byte counter wraps);
// or plain, every row whole. The data must be in the file, and a palette
// it marks (a 0x0C after the data of an 8-bit one-plane picture) whole:
// the library reads 768 bytes of colours at 769 bytes before the end.
PictureReader pcx_check(FILE* f, std::string& why) {
    unsigned char h[128];
    std::rewind(f);
    if (std::fread(h, 1, sizeof h, f) != sizeof h || h[0] != 0x0A) return PictureReader::library;
    const uint32_t bits = h[3], planes = h[65], per_line = le16(h + 66);
    const uint32_t x0 = le16(h + 4), y0 = le16(h + 6), x1 = le16(h + 8), y1 = le16(h + 10);
    const bool read = (planes == 1 && (bits == 1 || bits == 8)) || (planes == 4 && bits == 1) ||
                      (planes == 3 && bits == 8);
    if (!read || x1 < x0 || y1 < y0) return PictureReader::library;  // the library's to refuse
    const uint32_t height = y1 - y0 + 1;
    const uint64_t row = uint64_t{per_line} * planes, data = bytes_from(f, sizeof h);
    uint64_t used = 0;  // the data's bytes the rows take
    if (h[2] != 1) {
        used = row * height;
        if (used > data) {
            why = said("PCX: the pixels end at row %u of %u", static_cast<unsigned>(data / std::max<uint64_t>(row, 1)),
                       height);
            return PictureReader::refused;
        }
    } else {
        if (std::fseek(f, sizeof h, SEEK_SET) != 0) return PictureReader::library;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint64_t left = row; left > 0;) {
                int c = std::getc(f);
                uint64_t count = 1;
                if (c != EOF && (c & 0xC0) == 0xC0) {
                    count = (c & 0x3F) == 0 ? 256 : static_cast<uint64_t>(c & 0x3F);
                    ++used;
                    c = std::getc(f);
                }
                if (c == EOF) {
                    why = said("PCX: the run-length data ends at row %u of %u", y, height);
                    return PictureReader::refused;
                }
                ++used;
                left -= std::min(left, count);
            }
        }
    }
    if (planes == 1 && bits == 8 && std::fseek(f, static_cast<long>(sizeof h + used), SEEK_SET) == 0 &&
        std::getc(f) == 0x0C && data - used < 769) {
        why = said("PCX: the palette ends after %u of its 768 bytes", static_cast<unsigned>(data - used - 1));
        return PictureReader::refused;
    }
    return PictureReader::library;
}

// A run-length Targa (types 9, 10 and 11): the library reads its packets
// through a buffer of its own that it shows again where the file ends, so
// that the pixels past the end take old bytes of the file. Its packets are
// walked here as the library reads them, across rows, from past the
// header, the identification and the colour map: a count byte, then one
// pixel for a run or so many pixels as it counts. Every pixel's packet
// must be in the file, and none may run past the last pixel (the library
// leaves such a packet out, and the pixels it holds).
PictureReader targa_check(FILE* f, std::string& why) {
    unsigned char h[18];
    std::rewind(f);
    if (std::fread(h, 1, sizeof h, f) != sizeof h) return PictureReader::library;
    const uint32_t type = h[2], depth = h[16], width = le16(h + 12), height = le16(h + 14);
    if ((type != 9 && type != 10 && type != 11) || width == 0 || height == 0) return PictureReader::library;
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return PictureReader::library;
    const uint64_t map = h[1] != 0 ? uint64_t{le16(h + 5)} * ((h[7] + 7u) / 8) : 0;
    const uint64_t at = sizeof h + h[0] + map, pixel = depth / 8, all = uint64_t{width} * height;
    if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0) return PictureReader::library;
    for (uint64_t done = 0; done < all;) {
        const int c = std::getc(f);
        const uint64_t count = static_cast<uint64_t>(c & 0x7F) + 1;
        if (c != EOF && done + count > all) {
            why = said("Targa: a run-length packet at row %u runs %u pixels past the last", static_cast<unsigned>(done / width),
                       static_cast<unsigned>(done + count - all));
            return PictureReader::refused;
        }
        const uint64_t bytes = c == EOF ? 1 : (c & 0x80) ? pixel : count * pixel;
        if (c == EOF || std::fseek(f, static_cast<long>(bytes - 1), SEEK_CUR) != 0 || std::getc(f) == EOF) {
            why = said("Targa: the run-length data ends at row %u of %u", static_cast<unsigned>(done / width), height);
            return PictureReader::refused;
        }
        done += count;
    }
    return PictureReader::library;
}

// A Sun raster of 32 bits a pixel and an odd width: the library takes its
// rows for odd lengths (it pads by the width, not the row's bytes) and
// reads a byte more after each, each row a byte further along the file.
PictureReader ras_check(FILE* f, std::string& why) {
    unsigned char h[32];
    std::rewind(f);
    if (std::fread(h, 1, sizeof h, f) != sizeof h || be32(h) != 0x59A66A95) return PictureReader::library;
    if (be32(h + 12) != 32 || be32(h + 4) % 2 == 0) return PictureReader::library;
    why = said("RAS: 32-bit rows of an odd width (%u), which the image library reads a byte off each row", be32(h + 4));
    return PictureReader::refused;
}

// A PSD: the library reads its merged picture after three sections it
// finds by their lengths (colour mode data, image resources, layers and
// masks; the last's length 8 bytes in a PSB), each channel's rows in turn,
// and shows rows past the end of the file as whole. It reads a channel's
// rows plain, or run-length coded after a table of every row's length (2
// bytes, 4 in a PSB) of every channel; of the channels only those it shows
// (grey, indexed, duotone and bitmap pictures their first; RGB, CMYK, Lab
// and multichannel ones at most four). What it reads of those must be in
// the file. The rest (a thumbnail the image resources hold, channels it
// does not show, bytes after the picture) is not judged. (The library's
// reads cannot tell a cut PSD: its decoder of a JPEG thumbnail reads on
// past the thumbnail in blocks, and a short read is normal for it.)
PictureReader psd_check(FILE* f, std::string& why) {
    unsigned char h[26];
    std::rewind(f);
    if (std::fread(h, 1, sizeof h, f) != sizeof h || std::memcmp(h, "8BPS", 4) != 0) return PictureReader::library;
    const uint32_t version = be16(h + 4), channels = be16(h + 12), height = be32(h + 14), width = be32(h + 18);
    const uint32_t depth = be16(h + 22), mode = be16(h + 24);
    if ((version != 1 && version != 2) || channels == 0 || channels > 0x7FFF || height == 0 || width == 0 ||
        height > 0x7FFFFFFF || width > 0x7FFFFFFF || (depth != 1 && depth != 8 && depth != 16 && depth != 32))
        return PictureReader::library;  // the library's to refuse
    if (version == 1 && (width > 30000 || height > 30000)) return PictureReader::library;
    uint32_t shown = 0;  // the channels the library reads
    switch (mode) {
    case 0:
    case 1:
    case 2:
    case 8: shown = 1; break;
    case 3:
    case 4:
    case 9: shown = std::min<uint32_t>(channels, 4); break;
    case 7: shown = channels < 3 ? 1 : std::min<uint32_t>(channels, 4); break;
    default: return PictureReader::library;
    }
    if (shown < 3 && (mode == 3 || mode == 4 || mode == 9)) return PictureReader::library;
    const uint64_t size = bytes_from(f, 0);
    const auto ends_early = [&why] {
        why = "PSD: the file ends before its merged picture begins";
        return PictureReader::refused;
    };
    uint64_t at = sizeof h;
    for (int section = 0; section < 3; ++section) {
        unsigned char n[8];
        const size_t bytes = section == 2 && version == 2 ? 8 : 4;
        if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(n, 1, bytes, f) != bytes) return ends_early();
        const uint64_t length = bytes == 8 ? uint64_t{be32(n)} << 32 | be32(n + 4) : be32(n);
        if (length > size) return ends_early();
        at += bytes + length;
    }
    unsigned char c[2];
    if (at + 2 > size || std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(c, 1, 2, f) != 2)
        return ends_early();
    at += 2;
    const uint32_t coding = be16(c);
    if (coding > 1 || (coding == 1 && depth > 16)) return PictureReader::library;
    const uint64_t line = depth == 1 ? (uint64_t{width} + 7) / 8 : uint64_t{width} * (depth / 8);
    const auto where = [&](const char* what, uint64_t row) {
        why = said("PSD: the %s ends at row %u of %u of channel %u of %u", what, static_cast<unsigned>(row % height),
                   height, static_cast<unsigned>(row / height), channels);
        return PictureReader::refused;
    };
    if (coding == 0) {
        const uint64_t whole = (size - at) / line;  // the rows in the file
        return whole < uint64_t{shown} * height ? where("plain data", whole) : PictureReader::library;
    }
    // Run-length rows: the table of every channel's, then the rows.
    const uint64_t entry = version == 2 ? 4 : 2, entries = uint64_t{channels} * height;
    if (size - at < entries * entry) {
        why = said("PSD: the table of the run-length rows' lengths ends at entry %u of %u",
                   static_cast<unsigned>((size - at) / entry), static_cast<unsigned>(entries));
        return PictureReader::refused;
    }
    uint64_t data = at + entries * entry;
    unsigned char block[4096];
    const uint64_t rows = uint64_t{shown} * height;
    for (uint64_t row = 0; row < rows;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof block / entry, rows - row) * entry);
        if (std::fread(block, 1, want, f) != want) return ends_early();
        for (size_t k = 0; k < want; k += entry, ++row) {
            data += entry == 4 ? be32(block + k) : be16(block + k);
            if (data > size) return where("run-length data", row);
        }
    }
    return PictureReader::library;
}

}  // namespace

PictureReader byte_picture_reader(FREE_IMAGE_FORMAT fif, FILE* f, BytePicture& p, std::string& why) {
    switch (fif) {
    case FIF_BMP: return bmp_reader(f, p, why);
    case FIF_PBM:  // the library tells every PNM as the first of its kinds
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW: return pnm_reader(f, p, why);
    case FIF_PCX: return pcx_check(f, why);
    case FIF_TARGA: return targa_check(f, why);
    case FIF_RAS: return ras_check(f, why);
    case FIF_PSD: return psd_check(f, why);
    default: return PictureReader::library;
    }
}

bool read_byte_picture(FILE* f, const BytePicture& p, const PixelLayout& layout, unsigned char* to,
                       std::string& why) {
    switch (p.kind) {
    case BytePicture::bmp: return read_bmp_plain(f, p, layout, to, why);
    case BytePicture::bmp_rle8:
    case BytePicture::bmp_rle4: return read_bmp_rle(f, p, layout, to, why);
    case BytePicture::pnm:
    case BytePicture::pbm: break;
    }
    return read_pnm(f, p, layout, to, why);
}

int png_grey_key(FILE* f) {
    unsigned char head[8 + 8 + 13];
    std::rewind(f);
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0) return -1;
    const unsigned depth = head[24], colour_type = head[25];
    if (colour_type != 0 || (depth != 1 && depth != 2 && depth != 4)) return -1;
    if (std::fseek(f, 8 + 8 + 13 + 4, SEEK_SET) != 0) return -1;
    for (;;) {  // the chunks before the first IDAT
        unsigned char c[8];
        if (std::fread(c, 1, 8, f) != 8 || std::memcmp(c + 4, "IDAT", 4) == 0) return -1;
        const uint32_t length = static_cast<uint32_t>(c[0]) << 24 | c[1] << 16 | c[2] << 8 | c[3];
        if (std::memcmp(c + 4, "tRNS", 4) == 0) {
            unsigned char k[2];
            if (length < 2 || std::fread(k, 1, 2, f) != 2) return -1;
            const unsigned key = k[0] << 8 | k[1], top = (1u << depth) - 1;
            return key > top ? -1 : static_cast<int>(key * (255 / top));
        }
        if (length > 0x7FFFFFFF || std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) return -1;
    }
}

void apply_grey_key(const PixelLayout& layout, unsigned char* to, unsigned char grey) {
    if (layout.bytes_per_pixel != 4) return;
    for (uint32_t y = 0; y < layout.height; ++y) {
        unsigned char* out = to + size_t{y} * layout.pitch;
        for (uint32_t x = 0; x < layout.width; ++x, out += 4)
            out[3] = out[0] == grey && out[1] == grey && out[2] == grey ? 0 : 255;
    }
}
