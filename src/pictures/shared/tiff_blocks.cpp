#include "pictures/shared/tiff_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "pictures/shared/jpeg_warnings.h"
#include "pictures/shared/pixel_values.h"
#include "pictures/shared/tiff_block_places.h"
#include "pictures/shared/tiff_messages.h"

using pixel::said;

namespace {

// LZW: codes of 9 to 12 bits, up to the end-of-information code. The
// table grows by a code for each code read but the first after a clear,
// and the codes widen a code early (at 511, 1023, 2047); old-style data
// (it begins 0x00 0x01: a clear code written from the low bit) packs its
// codes from the low bit and widens them at 512, 1024, 2048.
bool lzw_reaches_end(const unsigned char* p, size_t n) {
    constexpr unsigned kClear = 256, kEnd = 257, kFirst = 258;
    const bool old_style = n >= 2 && p[0] == 0 && (p[1] & 1) != 0;
    const uint64_t bits = uint64_t{n} * 8;
    uint64_t at = 0;
    unsigned width = 9, next = kFirst;
    bool fresh = false;  // the code read is the first after a clear
    while (at + width <= bits) {
        unsigned code = 0;
        for (unsigned k = 0; k < width; ++k, ++at) {
            const unsigned bit = old_style ? (p[at / 8] >> (at % 8)) & 1u : (p[at / 8] >> (7 - at % 8)) & 1u;
            code |= old_style ? bit << k : bit << (width - 1 - k);
        }
        if (code == kEnd) return true;
        if (code == kClear) {
            width = 9;
            next = kFirst;
            fresh = true;
            continue;
        }
        if (fresh) {
            fresh = false;
            continue;
        }
        ++next;
        const unsigned widen_at = old_style ? 1u << width : (1u << width) - 1;
        if (next >= widen_at && width < 12) ++width;
    }
    return false;
}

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

// A zlib stream (deflate, PixarLog), inflated to its end and its Adler-32
// checked. 1 when it ends within the bytes, 0 when they end first, -1 for
// data that is not a whole zlib stream (damaged, or inflating to more than
// `most` bytes: more than its block holds, in any of its decoders' forms).
int zlib_stream_ends(const unsigned char* p, size_t n, uint64_t most) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return -1;
    unsigned char sink[16384];
    uint64_t total = 0;
    size_t left = n;
    int r = Z_OK;
    z.next_in = const_cast<unsigned char*>(p);
    while (r == Z_OK && total <= most) {
        if (z.avail_in == 0) {
            if (left == 0) break;
            const auto chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
            z.avail_in = chunk;
            left -= chunk;
        }
        z.next_out = sink;
        z.avail_out = sizeof sink;
        r = inflate(&z, Z_NO_FLUSH);
        total += sizeof sink - z.avail_out;
        if (r == Z_BUF_ERROR && z.avail_in == 0 && left > 0) r = Z_OK;
    }
    inflateEnd(&z);
    if (r == Z_STREAM_END) return 1;
    if (total > most || r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) return -1;
    return 0;  // the input ran out (Z_OK or Z_BUF_ERROR with none left)
}

// JPEG data reaches its end-of-image marker, where the markers' segments
// lead. A block cut short ends before it; its decoder makes up the
// missing rest and calls the block whole.
bool jpeg_reaches_end(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i + 1 < n) {
        if (p[i] != 0xFF) {  // coded data, or stray bytes between segments
            ++i;
            continue;
        }
        const unsigned char marker = p[i + 1];
        if (marker == 0xD9) return true;
        // A fill byte, a coded 0xFF, or a marker of no segment (the start
        // of the image, restarts)
        if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (i + 4 > n) return false;
        const size_t length = size_t{p[i + 2]} << 8 | p[i + 3];
        if (length < 2) return false;
        i += 2 + length;
    }
    return false;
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

bool coded_data_whole(uint16_t compression, const unsigned char* data, size_t n, const BlockShape& shape,
                      bool reversed, std::string& why) {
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
    case COMPRESSION_LZW: return reaches(lzw_reaches_end(data, n), "its end-of-information code");
    case COMPRESSION_PACKBITS:
        if (packbits_fill(data, n, shape.bytes)) return true;
        why = "decodes short: its PackBits runs end before its rows do";
        return false;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PIXARLOG: {
        // PixarLog's stream holds 16 bits a sample, and its decoder hands
        // over 8, 16 or 32: four times the block's bytes is past either.
        const int ends = zlib_stream_ends(data, n, 4 * shape.bytes + 65536);
        if (ends >= 0) return reaches(ends == 1, "its zlib stream does");
        why = "its " + coding + " data is not a whole zlib stream";
        return false;
    }
    case COMPRESSION_JPEG: return reaches(jpeg_reaches_end(data, n), "its end-of-image marker");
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

bool tiff_block_whole(TIFF* tif, uint32_t number, uint64_t file_size, const BlockShape& shape, std::string& why) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::string name = (tiled ? "tile " : "strip ") + std::to_string(number);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const uint64_t offset = TIFFGetStrileOffset(tif, number), count = TIFFGetStrileByteCount(tif, number);
    if (!tiff_block_in_file(offset, count, file_size, name, why)) return false;
    // A count libtiff worked out for itself reads only the block's own bytes.
    if (!tiff_block_placed(tif, number, why)) return false;
    if (compression == COMPRESSION_NONE) {  // its count says it all
        if (coded_data_whole(compression, nullptr, static_cast<size_t>(std::min<uint64_t>(count, SIZE_MAX)), shape,
                             false, why))
            return true;
        why = name + " " + why;
        return false;
    }
    if (tiff_short_data(compression) != ShortData::told && compression != COMPRESSION_JBIG) return true;
    if (count == 0) return true;  // the decode says what is wrong
    std::vector<unsigned char> raw;
    try {
        raw.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        why = name + " cannot be checked: no memory for its bytes";
        return false;
    }
    TiffMessageCapture messages;
    const tmsize_t got = tiled ? TIFFReadRawTile(tif, number, raw.data(), static_cast<tmsize_t>(count))
                               : TIFFReadRawStrip(tif, number, raw.data(), static_cast<tmsize_t>(count));
    if (got < 0) {
        why = name + " cannot be read: " + naming_block(messages.first_error(), name);
        return false;
    }
    // In the other fill order than libtiff runs in, libtiff reverses a
    // block's bits before its decoder sees them; JPEG's and JBIG's codecs
    // take the bytes as they stand (JBIG reverses them itself the other
    // way round).
    uint16_t fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    const bool native = (fill & (TIFFIsMSB2LSB(tif) ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB)) != 0;
    if (!native && compression != COMPRESSION_JPEG && compression != COMPRESSION_JBIG)
        TIFFReverseBits(raw.data(), got);
    if (coded_data_whole(compression, raw.data(), static_cast<size_t>(got), shape, native, why)) return true;
    why = name + (compression == COMPRESSION_JBIG ? ": " : " ") + why;
    return false;
}
