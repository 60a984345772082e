/*
 * Writes and reads run-length-coded true-colour Targa pictures. A write runs tga_write_header,
 * which allocates the one-line packing buffer in the global targa_writer, then one
 * tga_encode_line3 or tga_encode_line4 call per line, tga_update_height to patch the line count,
 * and tga_free_writer last. Errors go to the interpreter when one is given, and a pending error
 * stops further output. Reading expands every pixel to four bytes.
 */
#include "pictures/targa.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/interpreter.h"
#include "pictures/picture_tape.h"

TargaWriter targa_writer;

namespace {

void put16(unsigned char* p, int32_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

bool failed(Interpreter* ip) { return ip && error_pending(ip); }

void raise(Interpreter* ip, int code) {
    if (ip) report_error(ip, code);
}

// A write to the file failed: the picture's own error (its name and the
// cause), once.
void write_failed(Interpreter* ip) {
    if (ip) report_picture_write_error(ip);
}

// Packets for `count` pixels starting at `pixels` (raw) or all equal to
// the one pixel at `pixels` (run); `size` bytes a pixel.
void write_packets(FILE* f, const unsigned char* pixels, int32_t count, int size, bool run, Interpreter* ip) {
    targa_writer.packet_pixels += count;
    while (count > 0 && !failed(ip)) {
        int32_t k = count < 128 ? count : 128;
        // Count minus one goes in the low seven bits, with the high bit set for a run; e.g. 300
        // equal pixels go out as runs of 128, 128 and 44.
        unsigned char header = static_cast<unsigned char>(run ? ((k - 1) | 0x80) : (k - 1));
        size_t bytes = run ? size : static_cast<size_t>(k) * size;
        if (std::fputc(header, f) == EOF || std::fwrite(pixels, 1, bytes, f) != bytes) {
            write_failed(ip);
            return;
        }
        if (!run) pixels += bytes;
        count -= k;
    }
}

void encode_line(FILE* f, int32_t count, unsigned char* const rows[4], int size, Interpreter* ip) {
    TargaWriter& w = targa_writer;
    w.packet_pixels = 0;
    if (!w.packing) return;
    // The packing buffer holds one full line: never pack beyond it.
    int32_t packed = count < w.width ? count : w.width;
    for (int32_t i = 0; i < packed; ++i) {
        unsigned char* p = w.packing + static_cast<size_t>(i) * size;
        // Pixels go out as rows[2], rows[1], rows[0] (then rows[3]), the blue-green-red-alpha byte
        // order of a Targa pixel.
        p[0] = rows[2][i];
        p[1] = rows[1][i];
        p[2] = rows[0][i];
        if (size == 4) p[3] = rows[3][i];
    }
    int32_t scan = size == 3 ? w.width : packed;
    if (scan > 0) {
        const unsigned char* px = w.packing;
        auto at = [&](int32_t i) { return px + static_cast<size_t>(i) * size; };
        // v starts the current stretch of equal pixels, n is its length, and s starts the raw
        // pixels not yet written. Trace A B C C C D: at i=4 the third C writes raw A B, at i=5 D
        // ends the run and writes three C, and the tail writes raw D.
        int32_t v = 0, n = 1, s = 0;
        for (int32_t i = 1; i < scan && !failed(ip); ++i) {
            if (std::memcmp(at(i), at(v), size) == 0) {
                ++n;
                // Only the third equal pixel makes a run: the raw pixels before the run's start
                // are written then.
                if (n == 3 && s < i - 2) write_packets(f, at(s), i - 2 - s, size, false, ip);
            } else {
                if (n >= 3) {
                    write_packets(f, at(v), n, size, true, ip);
                    s = i;
                }
                v = i;
                n = 1;
            }
        }
        if (!failed(ip)) {
            if (n >= 3)
                write_packets(f, at(v), n, size, true, ip);
            else
                write_packets(f, at(s), scan - s, size, false, ip);
        }
    }
    // write_packets counts every pixel asked of it, even on a failed write; code 410 is raised
    // when that total differs from the line's count.
    if (!failed(ip) && w.packet_pixels != count) raise(ip, 410);
}

}  // namespace

void tga_write_header(FILE* f, int32_t width, int32_t height, int channels, Interpreter* ip) {
    unsigned char h[18] = {};
    // Image type 10 is run-length true colour; width and height are little-endian at offsets 12
    // and 14.
    h[2] = 10;
    put16(h + 12, width < 0 ? -width : width);
    put16(h + 14, height < 0 ? -height : height);
    h[16] = static_cast<unsigned char>(channels * 8);
    // Descriptor: 8 alpha bits for four channels, and a negative width or height sets the
    // right-to-left or top-to-bottom origin bit.
    h[17] = static_cast<unsigned char>((channels == 4 ? 0x08 : 0) | (width < 0 ? 0x10 : 0) | (height < 0 ? 0x20 : 0));
    if (std::fwrite(h, 1, sizeof h, f) != sizeof h) {
        write_failed(ip);
        return;
    }
    std::fflush(f);
    TargaWriter& w = targa_writer;
    std::free(w.packing);
    w.width = width < 0 ? -width : width;
    w.line_bytes = w.width * channels;
    // At least one byte, so a zero width still gets a buffer; a failed allocation raises 408 and
    // leaves packing null, which makes encode_line write nothing.
    w.packing = static_cast<unsigned char*>(std::calloc(w.line_bytes > 0 ? w.line_bytes : 1, 1));
    if (!w.packing) raise(ip, 408);
}

void tga_encode_line3(FILE* f, int32_t count, unsigned char* const rows[4], Interpreter* ip) {
    encode_line(f, count, rows, 3, ip);
}

void tga_encode_line4(FILE* f, int32_t count, unsigned char* const rows[4], Interpreter* ip) {
    encode_line(f, count, rows, 4, ip);
}

void tga_update_height(FILE* f, int32_t lines, Interpreter* ip) {
    long here = std::ftell(f);
    unsigned char b[2];
    put16(b, lines);
    bool ok = here >= 0 && std::fseek(f, 14, SEEK_SET) == 0 && std::fwrite(b, 1, 2, f) == 2;
    // The position is restored even when the patch fails, as long as it was known.
    if (here >= 0) std::fseek(f, here, SEEK_SET);
    if (!ok) write_failed(ip);
}

void tga_free_writer() {
    std::free(targa_writer.packing);
    targa_writer = TargaWriter{};
}

bool tga_read_line(FILE* f, unsigned char* dest, int32_t count, int bpp) {
    // Holds the largest packet: 128 pixels of 4 bytes.
    unsigned char scratch[128 * 4];
    while (count > 0) {
        int header = std::fgetc(f);
        if (header == EOF) break;
        int32_t k = (header & 0x7F) + 1;
        bool run = header & 0x80;
        size_t bytes = run ? bpp : static_cast<size_t>(k) * bpp;
        if (std::fread(scratch, 1, bytes, f) != bytes) break;
        // A packet that would cross the end of the line is cut there.
        int32_t store = k < count ? k : count;
        for (int32_t i = 0; i < store; ++i) {
            const unsigned char* p = scratch + (run ? 0 : static_cast<size_t>(i) * bpp);
            // Missing channels read as 255, so a 3-byte pixel gets alpha 255; bytes 0 and 2 are
            // swapped only for 3- and 4-byte pixels.
            unsigned char v[4] = {255, 255, 255, 255};
            std::memcpy(v, p, bpp);
            if (bpp >= 3) std::swap(v[0], v[2]);
            std::memcpy(dest, v, 4);
            dest += 4;
        }
        count -= store;
    }
    // At end of file or on a short packet, the rest of the line is zero-filled.
    if (count > 0) {
        std::memset(dest, 0, static_cast<size_t>(count) * 4);
        return false;
    }
    return true;
}

bool tga_read_picture(FILE* f, std::vector<unsigned char>& pixels, int32_t& width, int32_t& lines, int& code) {
    pixels.clear();
    unsigned char h[18];
    code = 0;
    if (std::fread(h, 1, sizeof h, f) != sizeof h) {
        code = 230;
        return false;
    }
    // The fields are unsigned: a side of up to 65535 pixels reads back whole.
    width = h[12] | (h[13] << 8);
    lines = h[14] | (h[15] << 8);
    int bpp = h[16] / 8;
    if (bpp < 1 || bpp > 4) {
        code = 230;
        return false;
    }
    size_t total = static_cast<size_t>(width) * lines * 4;
    try {
        pixels.resize(total);
    } catch (const std::bad_alloc&) {
        code = 408;
        return false;
    }
    // Each line's result is ignored: a damaged line is zero-filled and the picture still succeeds.
    for (int32_t r = 0; r < lines; ++r)
        tga_read_line(f, pixels.data() + static_cast<size_t>(r) * width * 4, width, bpp);
    return true;
}
