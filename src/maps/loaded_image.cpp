#include "maps/loaded_image.h"

#include <FreeImage.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "maps/tiff_messages.h"
#include "maps/tile_pool.h"

void start_freeimage() {
    static std::once_flag started;
    std::call_once(started, [] {
        FreeImage_Initialise(FALSE);
        install_tiff_message_handlers();
    });
}

namespace {

bool starts_with(const unsigned char* head, size_t n, const char* magic, size_t m) {
    return n >= m && std::memcmp(head, magic, m) == 0;
}

// A TIFF whose fields FreeImage's reader would take at their word although
// they contradict each other (an RGB picture of two samples, a palette of
// three): FreeImage sizes its buffers by one field and reads by another, so
// such a file is refused here. A tiled file must pass the tile pool's own
// check of the layouts zq reads tile by tile.
// -1 when libtiff cannot read the file at all (FreeImage reads TIFF through
// libtiff as well), 0 when it is refused, 1 when FreeImage may read it.
int tiff_suitable(const char* path) {
    TIFF* tif = TIFFOpen(path, "r");
    if (!tif) return -1;
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
              TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) && w > 0 && h > 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    ok = ok && spp >= 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16 || bps == 32 || bps == 64) &&
         (planar == PLANARCONFIG_CONTIG || planar == PLANARCONFIG_SEPARATE);
    if (ok) {
        switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: ok = spp <= 2; break;
        case PHOTOMETRIC_RGB: ok = spp == 3 || spp == 4; break;
        case PHOTOMETRIC_PALETTE: ok = spp == 1 && bps <= 16; break;
        case PHOTOMETRIC_SEPARATED: ok = spp == 4 || spp == 5; break;
        case PHOTOMETRIC_YCBCR: ok = spp == 3 && bps == 8; break;
        default: break;  // left to FreeImage's own checks
        }
    }
    if (ok && TIFFIsTiled(tif)) {
        TiffLayout layout;
        ok = read_tiff_layout(tif, layout);
    }
    TIFFClose(tif);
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

bool png_ancillary_within_limits(FILE* f) {
    if (std::fseek(f, 8, SEEK_SET) != 0) return false;
    size_t total = 0;
    std::vector<unsigned char> data;
    for (;;) {
        unsigned char head[8];
        if (std::fread(head, 1, 8, f) != 8) return true;  // a short file: libpng's to refuse
        uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (std::memcmp(type, "IEND", 4) == 0) return true;
        bool ancillary = (head[4] & 0x20) != 0;
        if (!ancillary) {
            if (std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) return true;
            continue;
        }
        if (length > kMaxAncillaryBytes - total) return false;
        bool compressed = std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0 ||
                          std::memcmp(type, "iTXt", 4) == 0;
        if (!compressed) {
            total += length;
            if (std::fseek(f, static_cast<long>(length) + 4, SEEK_CUR) != 0) return true;
            continue;
        }
        data.resize(length);
        if (std::fread(data.data(), 1, length, f) != length) return true;
        if (std::fseek(f, 4, SEEK_CUR) != 0) return true;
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
        if (inflated > left) return false;
        total += inflated > length ? inflated : length;
        if (total > kMaxAncillaryBytes) return false;
    }
}

// kRefusedTiff or kRefusedPng when the file is refused before FreeImage
// reads it, -1 when it is a TIFF libtiff cannot read, else 0.
int32_t refusal_of(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    unsigned char head[8] = {};
    size_t n = std::fread(head, 1, sizeof head, f);
    int32_t refusal = 0;
    if (starts_with(head, n, "\x89PNG\r\n\x1a\n", 8)) {
        if (!png_ancillary_within_limits(f)) refusal = kRefusedPng;
    }
    std::fclose(f);
    if (starts_with(head, n, "II*\0", 4) || starts_with(head, n, "MM\0*", 4) || starts_with(head, n, "II+\0", 4) ||
        starts_with(head, n, "MM\0+", 4)) {
        int suitable = tiff_suitable(path);
        if (suitable <= 0) refusal = suitable < 0 ? -1 : kRefusedTiff;
    }
    return refusal;
}

}  // namespace

LoadedImage load_image_file(const char* path, int32_t* refused) {
    LoadedImage image{};
    if (refused) *refused = 0;
    start_freeimage();
    TiffMessageCapture messages;
    if (int32_t r = refusal_of(path)) {
        if (refused && r > 0) *refused = r;
        messages.report();
        return image;
    }
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path, 0);
    if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(path);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) return image;
    FIBITMAP* dib = FreeImage_Load(fif, path, 0);
    if (!dib) {
        messages.report();
        return image;
    }
    unsigned bpp = FreeImage_GetBPP(dib);
    if (FreeImage_GetImageType(dib) != FIT_BITMAP || (bpp != 24 && bpp != 32)) {
        FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
        FreeImage_Unload(dib);
        dib = converted;
        if (!dib) return image;
    }
    unsigned char* pixels = FreeImage_GetBits(dib);
    int32_t width = static_cast<int32_t>(FreeImage_GetWidth(dib));
    int32_t height = static_cast<int32_t>(FreeImage_GetHeight(dib));
    if (!pixels || width <= 0 || height <= 0) {
        FreeImage_Unload(dib);
        return image;
    }
    image.bitmap = dib;
    image.pixels = pixels;
    image.width = width;
    image.height = height;
    image.bytes_per_pixel = static_cast<int32_t>(FreeImage_GetBPP(dib) / 8);
    image.pitch = static_cast<int32_t>(FreeImage_GetPitch(dib));
    return image;
}
