#include "pictures/loaded_image.h"

#include <tiffio.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/regular_file.h"
#include "pictures/picture_headers.h"
#include "pictures/picture_helper.h"
#include "pictures/tiff_library.h"
#include "pictures/shared/tiff_messages.h"

namespace {

bool starts_with(const unsigned char* head, size_t n, const char* magic, size_t m) {
    return n >= m && std::memcmp(head, magic, m) == 0;
}

// A TIFF whose fields FreeImage's reader would take at their word although
// they contradict each other (an RGB picture of two samples, a palette of
// three): FreeImage sizes its buffers by one field and reads by another, so
// such a file is refused here, `why` saying what contradicts. A tiled file
// passes as its strip form does: the helper's child reads it tile by tile,
// or hands FreeImage a copy in strips.
// -1 when libtiff cannot read the file at all (FreeImage reads TIFF through
// libtiff as well), 0 when it is refused, 1 when FreeImage may read it;
// kNotTried when it could not be tried (no descriptor left, or libtiff not
// open), the reason said on stderr: never a damaged file.
constexpr int kNotTried = -2;

int tiff_suitable(FILE* f, const char* path, std::string& why) {
    if (!open_tiff_library()) return kNotTried;
    // A descriptor of its own for the TIFF handle, which closes it.
    int fd = dup(fileno(f));
    if (fd < 0) {
        say_if_out_of_descriptors(path);
        return out_of_descriptors() ? kNotTried : -1;
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    TIFF* tif = TIFFFdOpen(fd, path, "r");
    if (!tif) {
        close(fd);
        return -1;
    }
    char text[160] = "";
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
              TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && w > 0 && h > 0;
    if (!ok) std::snprintf(text, sizeof text, "no width, height or photometric, or a picture of no pixels");
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (ok && !(spp >= 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16 || bps == 32 || bps == 64) &&
                (planar == PLANARCONFIG_CONTIG || planar == PLANARCONFIG_SEPARATE))) {
        ok = false;
        std::snprintf(text, sizeof text, "%u samples of %u bits in plane arrangement %u", spp, bps, planar);
    }
    // The fax codings and JBIG are of one sample of one bit: libtiff would
    // decode any other as that, row by row, into buffers sized by the
    // fields (JBIG hands over an eighth of an 8-bit picture's bytes).
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (ok && (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
               compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW ||
               compression == COMPRESSION_JBIG) &&
        (spp != 1 || bps != 1)) {
        ok = false;
        std::snprintf(text, sizeof text, "a bilevel coding (%u) of %u-bit samples, %u a pixel", compression, bps, spp);
    }
    if (ok) {
        switch (photometric) {
        // Extra samples past the colours: the first is the alpha, the
        // others are left out (the helper reads these layouts itself).
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: break;
        case PHOTOMETRIC_RGB: ok = spp >= 3; break;
        case PHOTOMETRIC_PALETTE: ok = bps <= 16; break;
        case PHOTOMETRIC_SEPARATED: ok = spp == 4 || spp == 5; break;
        case PHOTOMETRIC_YCBCR: ok = spp == 3 && bps == 8; break;
        default: break;  // left to FreeImage's own checks
        }
        if (!ok)
            std::snprintf(text, sizeof text, "photometric %u with %u samples of %u bits", photometric, spp, bps);
    }
    TIFFClose(tif);
    why = text;
    return ok ? 1 : 0;
}

// The bytes a zlib stream inflates to, counted up to `limit` (limit + 1
// when it holds more; 0 for a stream that is not zlib).
size_t inflated_size(const unsigned char* data, size_t n, size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 0;
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(n);
    unsigned char out[16384];
    size_t total = 0;
    for (;;) {
        z.next_out = out;
        z.avail_out = sizeof out;
        int r = inflate(&z, Z_NO_FLUSH);
        total += sizeof out - z.avail_out;
        if (total > limit) {
            total = limit + 1;
            break;
        }
        if (r != Z_OK) break;  // the end, or a broken stream libpng refuses in turn
    }
    inflateEnd(&z);
    return total;
}

// A walk over the chunks of a PNG file: the ancillary chunks (text,
// profiles, anything but the picture's own) together may hold at most
// kMaxAncillaryBytes, their compressed parts counted inflated. libpng
// inflates a text or profile chunk whole into memory, so a file of a few
// hundred bytes could otherwise cost gigabytes and a minute.
constexpr size_t kMaxAncillaryBytes = size_t{8} << 20;

// A chunk's type: four ASCII letters.
bool png_chunk_type(const unsigned char* type) {
    for (int i = 0; i < 4; ++i)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z'))) return false;
    return true;
}

// 1 within the limits, 0 over them; -1 when the file's header is damaged
// (the first chunk is not an IHDR chunk of 13 bytes): not a PNG file zq
// can read. The walk stops, leaving the file to libpng, at a chunk that is
// no chunk (its type not four letters, or a length past 2^31 - 1) and at
// an ancillary chunk that runs past the end of the file: what follows such
// a damage cannot be told apart from chunk data.
int png_ancillary_within_limits(FILE* f) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || std::fseek(f, 8, SEEK_SET) != 0) return -1;
    size_t total = 0;
    std::vector<unsigned char> data;
    for (bool first = true;; first = false) {
        unsigned char head[8];
        if (std::fread(head, 1, 8, f) != 8) return first ? -1 : 1;  // a short file: libpng's to refuse
        uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (first && (length != 13 || std::memcmp(type, "IHDR", 4) != 0)) return -1;
        if (!png_chunk_type(head + 4) || length > 0x7fffffffu) return 1;
        if (std::memcmp(type, "IEND", 4) == 0) return 1;
        bool ancillary = (head[4] & 0x20) != 0;
        if (!ancillary) {
            if (std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) return 1;
            continue;
        }
        // A chunk that runs past the end of the file is a damaged one.
        long at = std::ftell(f);
        if (at < 0 || static_cast<uint64_t>(at) + length + 4 > static_cast<uint64_t>(st.st_size)) return 1;
        if (length > kMaxAncillaryBytes - total) return 0;
        bool compressed = std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0 ||
                          std::memcmp(type, "iTXt", 4) == 0;
        if (!compressed) {
            total += length;
            if (std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) return 1;
            continue;
        }
        data.resize(length);
        if (std::fread(data.data(), 1, length, f) != length) return 1;
        if (std::fseek(f, 4, SEEK_CUR) != 0) return 1;
        // keyword NUL, then (iTXt) a compression flag, then the method byte.
        const unsigned char* end = data.data() + length;
        // An empty chunk has no keyword (and its buffer may have no storage).
        const unsigned char* p = length == 0 ? nullptr
            : static_cast<const unsigned char*>(std::memchr(data.data(), 0, length));
        if (!p) {
            total += length;
            continue;
        }
        ++p;
        if (std::memcmp(type, "iTXt", 4) == 0) {
            if (end - p < 2 || p[0] == 0) {
                total += length;
                continue;
            }
            p += 2;
            for (int field = 0; field < 2 && p; ++field) {  // language tag, translated keyword
                p = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
                if (p) ++p;
            }
            if (!p) {
                total += length;
                continue;
            }
        } else {
            if (p >= end) {
                total += length;
                continue;
            }
            ++p;  // the method byte
        }
        size_t left = kMaxAncillaryBytes - total;
        size_t inflated = inflated_size(p, static_cast<size_t>(end - p), left);
        if (inflated > left) return 0;
        total += inflated > length ? inflated : length;
        if (total > kMaxAncillaryBytes) return 0;
    }
}

// kRefusedTiff or kRefusedPng when the file is refused before FreeImage
// reads it, -1 when it is a TIFF libtiff cannot read or a PNG whose header
// is damaged, kNotTried when it could not be read for a reason said
// already, else 0.
int32_t refusal_of(FILE* f, const char* path) {
    std::rewind(f);
    unsigned char head[8] = {};
    size_t n = std::fread(head, 1, sizeof head, f);
    int32_t refusal = 0;
    if (starts_with(head, n, "\x89PNG\r\n\x1a\n", 8)) {
        int within = png_ancillary_within_limits(f);
        if (within <= 0) refusal = within < 0 ? -1 : kRefusedPng;
    }
    if (starts_with(head, n, "II*\0", 4) || starts_with(head, n, "MM\0*", 4) || starts_with(head, n, "II+\0", 4) ||
        starts_with(head, n, "MM\0+", 4)) {
        std::string why;
        int suitable = tiff_suitable(f, path, why);
        if (suitable <= 0) refusal = suitable < 0 ? suitable : kRefusedTiff;
        if (suitable == 0) std::fprintf(stderr, "%s: %s\n", path, why.c_str());
    }
    return refusal;
}

// ---- the declared size of a picture ----

// The offset of the first `what` (m bytes) in the n bytes at p, or n.
size_t find_bytes(const unsigned char* p, size_t n, const char* what, size_t m) {
    for (size_t i = 0; i + m <= n; ++i)
        if (std::memcmp(p + i, what, m) == 0) return i;
    return n;
}

// A GIF's size: its logical screen and its first image, whichever is
// larger (FreeImage allocates the first image at 8 bits a pixel).
uint64_t gif_bytes(FILE* f) {
    unsigned char h[13];
    std::rewind(f);
    if (std::fread(h, 1, sizeof h, f) != sizeof h) return 0;
    uint64_t bytes = decoded_bytes(le16(h + 6), le16(h + 8), 8, true);
    if ((h[10] & 0x80) && std::fseek(f, 3L << ((h[10] & 7) + 1), SEEK_CUR) != 0) return bytes;
    for (;;) {
        int c = std::fgetc(f);
        if (c == 0x2C) {
            unsigned char d[8];
            if (std::fread(d, 1, sizeof d, f) != sizeof d) return bytes;
            return std::max(bytes, decoded_bytes(le16(d + 4), le16(d + 6), 8, true));
        }
        if (c != 0x21 || std::fgetc(f) == EOF) return bytes;
        for (int len; (len = std::fgetc(f)) > 0;)  // the extension's sub-blocks
            if (std::fseek(f, len, SEEK_CUR) != 0) return bytes;
    }
}

// The size of a picture in a format FreeImage cannot read the header of
// alone, read where its reader takes it from; 0 when unknown.
uint64_t declared_bytes_of_header(FREE_IMAGE_FORMAT fif, FILE* f) {
    if (fif == FIF_GIF) return gif_bytes(f);
    unsigned char b[4096];
    std::rewind(f);
    size_t n = std::fread(b, 1, sizeof b, f);
    switch (fif) {
    case FIF_SGI:  // channels of 1 or 2 bytes
        if (n < 12) return 0;
        return decoded_bytes(be16(b + 6), be16(b + 8), 8 * std::clamp<uint64_t>(be16(b + 10), 1, 4) * b[2], false);
    case FIF_DDS:
        if (n < 20) return 0;
        return decoded_bytes(le32(b + 16), le32(b + 12), 32, true);
    case FIF_IFF: {  // the BMHD chunk: width, height, ..., planes
        size_t at = find_bytes(b, n, "BMHD", 4);
        if (at + 17 > n) return 0;
        return decoded_bytes(be16(b + at + 8), be16(b + at + 10), std::max<uint64_t>(b[at + 16], 8), false);
    }
    case FIF_J2K:
    case FIF_JP2: {  // OpenJPEG holds every component as 32-bit integers
        size_t at = find_bytes(b, n, "ihdr", 4);
        if (at + 14 <= n) return decoded_bytes(be32(b + at + 8), be32(b + at + 4), 32 * (1 + be16(b + at + 12)), false);
        at = find_bytes(b, n, "\xff\x51", 2);  // the codestream's SIZ marker
        if (at + 42 > n) return 0;
        uint64_t w = be32(b + at + 6) - uint64_t{std::min(be32(b + at + 14), be32(b + at + 6))};
        uint64_t h = be32(b + at + 10) - uint64_t{std::min(be32(b + at + 18), be32(b + at + 10))};
        return decoded_bytes(w, h, 32 * (1 + uint64_t{be16(b + at + 38)}), false);
    }
    case FIF_MNG: {  // the frame, and the first embedded picture
        uint64_t bytes = 0;
        for (const char* chunk : {"MHDR", "IHDR", "JHDR"}) {
            size_t at = find_bytes(b, n, chunk, 4);
            if (at + 12 <= n) bytes = std::max(bytes, decoded_bytes(be32(b + at + 4), be32(b + at + 8), 32, false));
        }
        return bytes;
    }
    case FIF_WBMP: {  // type 0, a header byte, then width and height as multi-byte integers
        size_t at = 2;
        uint64_t v[2] = {0, 0};
        for (uint64_t& x : v) {
            for (int k = 0; at < n && k < 5; ++k) {
                x = (x << 7) | (b[at] & 0x7f);
                if (!(b[at++] & 0x80)) break;
            }
        }
        return decoded_bytes(v[0], v[1], 1, false);
    }
    case FIF_PICT: {  // after a 512-byte header, a size word and the frame
        if (n < 522) return 0;
        auto side = [](uint32_t lo, uint32_t hi) {
            int32_t d = static_cast<int16_t>(hi) - static_cast<int16_t>(lo);
            return static_cast<uint64_t>(d < 0 ? 0 : d);
        };
        return decoded_bytes(side(be16(b + 516), be16(b + 520)), side(be16(b + 514), be16(b + 518)), 32, true);
    }
    case FIF_XBM: {  // "#define NAME_width W" and "#define NAME_height H"
        std::string text(reinterpret_cast<const char*>(b), n);
        uint64_t v[2] = {0, 0};
        const char* words[2] = {"_width", "_height"};
        for (int k = 0; k < 2; ++k) {
            size_t at = text.find(words[k]);
            if (at != std::string::npos) v[k] = std::strtoull(text.c_str() + at + std::strlen(words[k]), nullptr, 10);
        }
        return decoded_bytes(v[0], v[1], 1, false);
    }
    default: return 0;
    }
}

// No picture may take more.
uint64_t memory_limit() { return half_the_machine_memory(); }

// The fallback for formats whose coding zq does not read itself
// (fallback_least_length, shared with the TIFF codings zq knows no bound of).
bool declared_size_fits(uint64_t decoded, uint64_t file_size) {
    return fallback_least_length(decoded) <= file_size && decoded <= memory_limit();
}

// The picture file, read at any offset without moving the stream.
class FilePictureBytes : public PictureBytes {
public:
    FilePictureBytes(FILE* f, uint64_t size) : fd_(fileno(f)), size_(size) {}
    size_t read(uint64_t offset, unsigned char* to, size_t n) const override {
        size_t done = 0;
        while (done < n && offset + done < size_) {
            ssize_t r = pread(fd_, to + done, n - done, static_cast<off_t>(offset + done));
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        return done;
    }
    uint64_t size() const override { return size_; }

private:
    int fd_;
    uint64_t size_;
};

// What a picture declares, as far as zq can tell before it is decoded.
struct Declared {
    int verdict = -1;       // 1 it may be decoded, 0 refused, -1 the library cannot read its header
    uint64_t decoded = 0;   // the bytes of memory its decoding costs
    uint64_t width = 0;     // its size, when known for certain (else 0)
    uint64_t height = 0;
    uint64_t blocks = 0;    // the blocks its file holds (PictureDeclaration::blocks)
    std::string why;        // why it is refused (said on stderr after the file's name)
};

// The most a picture of a coding zq cannot bound may take: the former rule.
uint64_t fallback_allowance(uint64_t file_size) {
    return std::min(fallback_most_decoded(file_size), memory_limit());
}

// A picture is refused only when no encoder could have made it: its pixels
// need more bytes than its file has even as tightly as the format's coding
// packs them, or the data its header points to lies past the end of the
// file, or it would take more than half of the machine's memory. zq reads
// the headers of the common formats itself (a JPEG's above all: the
// library's header-only read of a progressive JPEG decodes every scan);
// the library reads the others' in the helper.
Declared declared_of(const picture_protocol::Format& format, FILE* f, PictureRequest& request) {
    Declared out;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) return out;
    const auto fif = static_cast<FREE_IMAGE_FORMAT>(format.format);
    uint64_t length = static_cast<uint64_t>(st.st_size);
    PictureDeclaration d = read_picture_declaration(fif, FilePictureBytes(f, length));
    if (d.read) {
        const uint64_t limit = memory_limit();
        out.verdict = declaration_fits(d, length, limit) ? 1 : 0;
        out.decoded = d.decoded;
        out.blocks = d.blocks;
        if (out.verdict == 0) out.why = declaration_refusal(d, length, limit);
        // The library may make a GIF's bitmap of its logical screen.
        if (fif != FIF_GIF) {
            out.width = d.width;
            out.height = d.height;
        }
        return out;
    }
    // A JPEG without a frame header before its first scan: libjpeg stops there.
    if (fif == FIF_JPEG) {
        out.verdict = 1;
        out.decoded = fallback_allowance(length);
        return out;
    }
    if (format.header_alone) {
        picture_protocol::HeaderFacts h{};
        if (!request.header(h) || !h.read) return out;
        out.decoded = saturating_product(h.pitch, h.height);
        if (!h.colour_bitmap) out.decoded = saturating_sum(out.decoded, decoded_bytes(h.width, h.height, 32, true));
        out.width = h.width;
        out.height = h.height;
    } else {
        out.decoded = declared_bytes_of_header(fif, f);
        if (out.decoded == 0) out.decoded = fallback_allowance(length);
    }
    out.verdict = declared_size_fits(out.decoded, length) ? 1 : 0;
    if (out.verdict == 0) out.why = fallback_refusal(out.width, out.height, out.decoded, length, memory_limit());
    return out;
}

// The bounds the library decodes a picture under: twice its declared
// bytes (the library's bitmap and conversion, and the copy handed to zq)
// and a margin for the library's own working memory; processor time of
// two seconds and a second for every 4 MB, many times what a real picture
// takes, so that only a file the library spins on meets it. Each block of
// a TIFF is read, decoded and checked apart, at a cost of its own beside
// its pixels' (the places and counts libtiff and zq's check hold, a read
// and a decoder's start): 128 bytes a block (about 35 are spent) and a
// second for every 80,000 blocks, three times what they cost (about
// 250,000 a second: a picture of 1,000,000 strips of one row costs 4
// seconds, bench/run.sh, "opening pictures").
constexpr uint64_t kMemoryMargin = uint64_t{256} << 20;
constexpr uint64_t kBaseSeconds = 2;
constexpr uint64_t kBytesPerSecond = uint64_t{4} << 20;
constexpr uint64_t kMemoryPerBlock = 128;
constexpr uint64_t kBlocksPerSecond = 80000;
constexpr uint64_t kMostSeconds = 86400;

}  // namespace

DecodeBounds decode_bounds(uint64_t decoded, uint64_t blocks) {
    DecodeBounds b;
    b.memory = saturating_sum(saturating_sum(saturating_product(decoded, 2), kMemoryMargin),
                              saturating_product(blocks, kMemoryPerBlock));
    b.seconds = std::min(kBaseSeconds + decoded / kBytesPerSecond + blocks / kBlocksPerSecond, kMostSeconds);
    return b;
}

LoadedImage load_image_file(const char* path, int32_t* refused) {
    LoadedImage image{};
    if (refused) *refused = 0;
    auto refuse = [&](int32_t code) {
        if (refused) *refused = code;
    };
    // Read through one descriptor of a regular file: a FIFO or a device
    // under the name is not a picture, and reading it could wait for ever.
    FILE* f = fopen_regular_file(path);
    if (!f) return image;
    TiffMessageCapture messages;
    if (int32_t r = refusal_of(f, path)) {
        std::fclose(f);
        if (r > 0) refuse(r);
        // A header that cannot be read at all (a TIFF libtiff cannot open,
        // a PNG without its header chunk) is said as such, in libtiff's
        // words where it gives any.
        if (r == -1 && messages.first_error().empty()) std::fprintf(stderr, "%s: its header is damaged\n", path);
        messages.report(path);
        return image;
    }
    // The library tells some formats by the extension alone: the last
    // part of the name is all it needs.
    const char* base = std::strrchr(path, '/');
    PictureRequest request(fileno(f), base ? base + 1 : path);
    // How a request that failed before the pixels is reported: a picture
    // that costs too much, zq's memory, a helper that cannot be started,
    // stopped answering or broke its protocol are said as such; anything
    // else is a file the library cannot read. A file that is not read says
    // why on stderr, never nothing: one line, after the name (a library's
    // message of several lines is joined).
    auto unreadable = [&](std::string message) {
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
        std::replace(message.begin(), message.end(), '\n', ' ');
        std::replace(message.begin(), message.end(), '\r', ' ');
        if (message.empty())
            std::fprintf(stderr, "%s: the image library's reader ended without reading it\n", path);
        else
            std::fprintf(stderr, "%s: %s\n", path, message.c_str());
    };
    // The bounds the library decodes the picture under, once they are set
    // from its declaration (0 before: it is told its format and size
    // under the helper's own).
    uint64_t memory = 0, seconds = 0;
    auto too_costly = [&] {
        const bool time = request.ran_out_of_time();
        if (memory == 0)
            std::fprintf(stderr, "%s: telling its format and size took more %s than the image library is given for it\n",
                         path, time ? "processor time" : "memory");
        else if (time)
            std::fprintf(stderr, "%s: decoding it took more than the %llu seconds of processor time its header allows\n",
                         path, static_cast<unsigned long long>(seconds));
        else
            std::fprintf(stderr, "%s: decoding it took more than the %llu MB of memory its header allows\n", path,
                         static_cast<unsigned long long>(memory >> 20));
        refuse(kRefusedSize);
    };
    auto refuse_for = [&](PictureOutcome outcome) {
        switch (outcome) {
        case PictureOutcome::too_costly: too_costly(); break;
        case PictureOutcome::no_memory: refuse(kRefusedMemory); break;
        case PictureOutcome::not_started: refuse(kPictureHelperNotStarted); break;
        case PictureOutcome::stopped: refuse(kPictureHelperStopped); break;
        case PictureOutcome::broken: refuse(kPictureHelperBroken); break;
        default: unreadable(std::string()); break;
        }
    };
    picture_protocol::Format format{};
    if (!request.format(format)) {
        std::fclose(f);
        refuse_for(request.failure());
        return image;
    }
    if (format.format < 0 || !format.readable) {
        std::fclose(f);
        std::fprintf(stderr, "%s: not a picture of a format zq reads\n", path);
        return image;
    }
    Declared declared = declared_of(format, f, request);
    std::fclose(f);
    if (declared.verdict <= 0) {  // the reason is the refusal's own, not the library's
        if (declared.verdict == 0) {
            // The part to blame where one is (a TIFF's strip past the end
            // of the file is said, as on every path that reads it), else
            // what the header declares against what the file holds.
            std::fprintf(stderr, "%s: %s\n", path, declared.why.c_str());
            refuse(kRefusedSize);
        } else {
            refuse_for(request.failure());
        }
        return image;
    }
    const DecodeBounds bounds = decode_bounds(declared.decoded, declared.blocks);
    memory = bounds.memory;
    seconds = bounds.seconds;
    // The least zq is to hold for the pixels, when their size is known:
    // rows of 3 bytes a pixel, padded to 4 bytes.
    uint64_t pixel_bytes = declared.width == 0 ? 0
        : saturating_product(saturating_sum(saturating_product(declared.width, 3), 3) / 4 * 4, declared.height);
    std::string message;
    PictureOutcome outcome = request.decode(memory, static_cast<uint32_t>(seconds), pixel_bytes, image, message);
    switch (outcome) {
    case PictureOutcome::pixels: break;
    case PictureOutcome::unreadable: unreadable(message); return image;
    default: refuse_for(outcome); return image;
    }
    // A picture larger than its header declares costs more than it
    // declares. (A smaller one is the library's own reading: it keeps only
    // the whole 4 x 4 blocks of a compressed DDS, say.)
    if (declared.width != 0 && (static_cast<uint64_t>(image.width) > declared.width ||
                                static_cast<uint64_t>(image.height) > declared.height)) {
        std::fprintf(stderr, "%s: it decodes to %d x %d pixels, more than the %llu x %llu its header declares\n", path,
                     image.width, image.height, static_cast<unsigned long long>(declared.width),
                     static_cast<unsigned long long>(declared.height));
        refuse(kRefusedSize);
        release_loaded_image(image);
        return LoadedImage{};
    }
    return image;
}
