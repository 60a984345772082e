#include "maps/byte_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "maps/pixel_values.h"

using pixel::put;
using pixel::said;

// ---- pictures read from their bytes ----

namespace {

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// A BMP coded RLE8 or RLE4 with a Windows header (40 bytes or more) and
// rows bottom row first; anything else is the library's.
PictureReader bmp_reader(FILE* f, BytePicture& p, std::string& why) {
    unsigned char h[54];
    std::rewind(f);
    if (std::fread(h, 1, sizeof h, f) != sizeof h || h[0] != 'B' || h[1] != 'M') return PictureReader::library;
    const uint32_t header = le32(h + 14), compression = le32(h + 30), bits = h[28] | h[29] << 8;
    const auto width = static_cast<int32_t>(le32(h + 18)), height = static_cast<int32_t>(le32(h + 22));
    if (header < 40 || header > 1024 || !((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) ||
        width <= 0 || height <= 0)
        return PictureReader::library;
    p = BytePicture{};
    p.kind = compression == 1 ? BytePicture::bmp_rle8 : BytePicture::bmp_rle4;
    p.width = static_cast<uint32_t>(width);
    p.height = static_cast<uint32_t>(height);
    p.data_at = static_cast<long>(le32(h + 10));
    uint32_t entries = le32(h + 46);
    if (entries == 0 || entries > (1u << bits)) entries = 1u << bits;
    if (std::fseek(f, static_cast<long>(14 + header), SEEK_SET) != 0) return PictureReader::library;
    for (uint32_t i = 0; i < entries; ++i) {
        unsigned char e[4];
        if (std::fread(e, 1, 4, f) != 4) {
            why = said("the palette ends at entry %u of %u", i, entries);
            return PictureReader::refused;
        }
        p.palette[i][0] = e[2];
        p.palette[i][1] = e[1];
        p.palette[i][2] = e[0];
    }
    return PictureReader::own;
}

// The next character of a PNM header or plain sample, past comments.
int pnm_char(FILE* f) {
    int c = std::getc(f);
    if (c == '#')
        while (c != '\n' && c != '\r' && c != EOF) c = std::getc(f);
    return c;
}

// The next decimal number of a PNM; false when there is none. `after`
// receives the character that ended it.
bool pnm_number(FILE* f, uint32_t& v, int& after) {
    int c;
    do c = pnm_char(f);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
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

// A PGM or PPM (plain or raw) of a maxval other than 255 and 65535; those
// two the library reads exactly.
PictureReader pnm_reader(FILE* f, BytePicture& p, std::string& why) {
    std::rewind(f);
    if (std::getc(f) != 'P') return PictureReader::library;
    const int kind = std::getc(f);
    if (kind != '2' && kind != '3' && kind != '5' && kind != '6') return PictureReader::library;
    uint32_t w = 0, h = 0, maxval = 0;
    int after = 0;
    if (!pnm_number(f, w, after) || !pnm_number(f, h, after) || !pnm_number(f, maxval, after))
        return PictureReader::library;  // the library's to refuse
    if (maxval == 255 || maxval == 65535 || w == 0 || h == 0) return PictureReader::library;
    if (maxval == 0 || maxval > 65535) {
        why = said("a maxval of %u (1 to 65535 are read)", maxval);
        return PictureReader::refused;
    }
    if (after == '#')  // a comment right after the maxval
        while (after != '\n' && after != '\r' && after != EOF) after = std::getc(f);
    p = BytePicture{};
    p.kind = BytePicture::pnm;
    p.width = w;
    p.height = h;
    p.maxval = maxval;
    p.channels = kind == '3' || kind == '6' ? 3 : 1;
    p.plain = kind == '2' || kind == '3';
    p.data_at = std::ftell(f);
    return PictureReader::own;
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

bool read_pnm(FILE* f, const BytePicture& p, const PixelLayout& layout, unsigned char* to, std::string& why) {
    if (std::fseek(f, p.data_at, SEEK_SET) != 0) {
        why = "no pixel data";
        return false;
    }
    const uint32_t maxval = p.maxval, wide = maxval > 255 ? 2 : 1;
    // The nearest step, v x 255 / maxval rounded; a sample past maxval is white.
    auto step = [maxval](uint32_t v) {
        return static_cast<unsigned char>(v >= maxval ? 255 : (v * 510 + maxval) / (2 * maxval));
    };
    for (uint32_t y = 0; y < p.height; ++y) {
        unsigned char* out = to + size_t{p.height - 1 - y} * layout.pitch;  // the file's first row is the top one
        for (uint32_t x = 0; x < p.width; ++x, out += 4) {
            unsigned char c[3] = {0, 0, 0};
            for (uint32_t k = 0; k < p.channels; ++k) {
                uint32_t v = 0;
                bool got;
                if (p.plain) {
                    int after;
                    got = pnm_number(f, v, after);
                } else {
                    const int hi = std::getc(f), lo = wide == 2 ? std::getc(f) : 0;
                    got = hi != EOF && lo != EOF;
                    v = wide == 2 ? static_cast<uint32_t>(hi << 8 | lo) : static_cast<uint32_t>(hi);
                }
                if (!got) {
                    why = said("the samples end at row %u of %u", y, p.height);
                    return false;
                }
                c[k] = step(v);
            }
            if (p.channels == 1) c[1] = c[2] = c[0];
            put(out, c[0], c[1], c[2], 255);
        }
    }
    return true;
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
    default: return PictureReader::library;
    }
}

bool read_byte_picture(FILE* f, const BytePicture& p, const PixelLayout& layout, unsigned char* to,
                       std::string& why) {
    return p.kind == BytePicture::pnm ? read_pnm(f, p, layout, to, why) : read_bmp_rle(f, p, layout, to, why);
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
