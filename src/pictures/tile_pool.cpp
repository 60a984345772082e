#include "pictures/tile_pool.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "pictures/shared/pixel_values.h"
#include "pictures/shared/tiff_blocks.h"
#include "pictures/shared/tiff_messages.h"

uint64_t tile_loads = 0;

namespace {

std::mutex pool_mutex;
// Notified when a slot's tile has been decoded (its loading mark cleared).
std::condition_variable slot_loaded;

TileSlot* slots = nullptr;
int slot_count = 0;
TileSlot* head = nullptr;  // most recently used
TileSlot* tail = nullptr;  // least recently used

OpenTiffFile* files = nullptr;
int file_capacity = 0;
int used_files = 0;  // n: entries 0 .. n - 1 are in use or free

// Files whose tile table or tiles would not fit in memory are refused as
// unreadable rather than risking an allocation of gigabytes per tile.
constexpr int64_t kMaxTileBytes = 64 << 20;
constexpr int64_t kMaxTileCount = 1 << 24;

void unlink_slot(TileSlot* s) {
    if (s->prev) s->prev->next = s->next; else head = s->next;
    if (s->next) s->next->prev = s->prev; else tail = s->prev;
    s->prev = s->next = nullptr;
}

void push_head(TileSlot* s) {
    s->prev = nullptr;
    s->next = head;
    if (head) head->prev = s; else tail = s;
    head = s;
}

void push_tail(TileSlot* s) {
    s->next = nullptr;
    s->prev = tail;
    if (tail) tail->next = s; else head = s;
    tail = s;
}

void empty_slot(TileSlot* s) {
    std::free(s->pixels);
    std::free(s->grey);
    s->pixels = s->grey = nullptr;
    s->buffer_size = 0;
    s->owner = nullptr;
    s->tile_index = 0;
}

// Hands the least recently used slot that is not being loaded to tile
// `index` of the file: its former tile leaves its owner's table, its buffer
// fits the file's tiles, and it is marked loading, entered in the file's
// table and moved to the head. Null when every slot is loading (wait and
// look again) or, with *no_memory set, when there is no buffer.
TileSlot* claim_slot(OpenTiffFile& f, int32_t index, bool* no_memory) {
    TileSlot* s = tail;
    while (s && s->loading) s = s->prev;
    if (!s) return nullptr;
    if (s->owner) {
        s->owner->tiles[s->tile_index] = nullptr;
        s->owner = nullptr;
    }
    std::free(s->grey);
    s->grey = nullptr;
    if (s->pixels && s->buffer_size != f.tile_bytes) {
        std::free(s->pixels);
        s->pixels = nullptr;
    }
    if (!s->pixels) {
        s->pixels = static_cast<unsigned char*>(std::malloc(f.tile_bytes));
        s->buffer_size = s->pixels ? f.tile_bytes : 0;
        if (!s->pixels) {
            *no_memory = true;
            return nullptr;
        }
    }
    s->owner = &f;
    s->tile_index = index;
    s->loading = true;
    f.tiles[index] = s;
    ++tile_loads;
    unlink_slot(s);
    push_head(s);
    return s;
}

// Signed 8-bit samples in place as the bytes they mean, the picture
// helper's scaling: negative values black, 127 full.
void signed_to_bytes(unsigned char* p, size_t n) {
    static const auto table = [] {
        std::array<unsigned char, 256> t{};
        for (int v = 0; v < 256; ++v) t[v] = pixel::from_integer<int8_t>(static_cast<int8_t>(v));
        return t;
    }();
    for (size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

// Decodes tile `index` of the file into the slot claimed for it, its
// bytes read once and decoded once (TiffBlockReader); false, with the
// reason, when the file does not hold the tile whole: its bytes are not
// there, its coded data ends before its coding says, or its decoder says
// it came out short. Runs without the pool's mutex: the slot is loading,
// so nobody else touches it.
bool decode_tile(OpenTiffFile& f, int32_t index, TileSlot* s, std::string& why) {
    std::lock_guard<std::mutex> lock(f.decoding);
    TiffMessageCapture messages(TIFFFileName(f.handle));
    if (!f.reader) f.reader = std::make_unique<TiffBlockReader>(f.handle, static_cast<uint64_t>(f.file_size));
    const auto bytes = static_cast<uint64_t>(f.tile_bytes);
    const auto across = static_cast<uint32_t>(f.tile_width), down = static_cast<uint32_t>(f.tile_length);
    if (!f.reader->read(static_cast<uint32_t>(index), BlockShape{bytes, across, down, across, down},
                        Shown{bytes, 1, bytes * 8}, s->pixels, static_cast<size_t>(f.tile_bytes), messages, why))
        return false;
    if (f.signed_samples) signed_to_bytes(s->pixels, static_cast<size_t>(f.tile_bytes));
    return true;
}

// Marks tile `index` failed and hands its slot back, to be reused first.
void refuse_tile(OpenTiffFile& f, int32_t index, TileSlot* s) {
    f.failed[index] = 1;
    f.tiles[index] = nullptr;
    s->owner = nullptr;
    s->tile_index = 0;
    unlink_slot(s);
    push_tail(s);
}

bool make_grey_tile(const OpenTiffFile& f, TileSlot* s) {
    int32_t pixels = f.tile_width * f.tile_length;
    s->grey = static_cast<unsigned char*>(std::malloc(pixels));
    if (!s->grey) return false;
    for (int32_t i = 0; i < pixels; ++i) {
        const unsigned char* p = s->pixels + static_cast<size_t>(i) * f.samples;
        s->grey[i] = static_cast<unsigned char>((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
    }
    return true;
}

}  // namespace

std::mutex& tile_pool_mutex() { return pool_mutex; }

int allocate_tile_pool() {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (files) {
        for (int i = 0; i < used_files; ++i)
            if (files[i].in_use) close_tiff_file(i);
        delete[] files;
    }
    if (slots) {
        for (int i = 0; i < slot_count; ++i) empty_slot(&slots[i]);
        std::free(slots);
    }
    slot_count = zqtiffpool;
    slots = static_cast<TileSlot*>(std::calloc(slot_count, sizeof(TileSlot)));
    head = tail = nullptr;
    for (int i = 0; i < slot_count; ++i) push_tail(&slots[i]);
    file_capacity = zqtiffiles;
    files = new OpenTiffFile[file_capacity]();
    used_files = 0;
    return slot_count;
}

int open_file_count() { return used_files; }
OpenTiffFile& open_file(int i) { return files[i]; }
int open_file_capacity() { return file_capacity; }

namespace {

// What a photometric interpretation other than RGB makes of a picture.
std::string photometric_kind(uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: return "grey";
    case PHOTOMETRIC_PALETTE: return "a palette picture";
    case PHOTOMETRIC_MASK: return "a transparency mask";
    case PHOTOMETRIC_SEPARATED: return "separated (CMYK)";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return "L*a*b*";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "of photometric " + std::to_string(photometric);
    }
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += i + 1 == parts.size() ? " and " : ", ";
        out += parts[i];
    }
    return out;
}

}  // namespace

bool read_tiff_layout(TIFF* tif, TiffLayout& layout, std::string* why) {
    // Every way the file differs from what the pool reads, said together.
    std::vector<std::string> differs;
    const bool tiled = TIFFIsTiled(tif);
    if (!tiled) differs.push_back("is in strips");
    auto field = [&](ttag_t tag, auto* value) {
        if (TIFFGetField(tif, tag, value)) return true;
        const TIFFField* f = TIFFFieldWithTag(tif, tag);
        differs.push_back(std::string("has no ") + (f ? TIFFFieldName(f) : "tag " + std::to_string(tag)) +
                          " field");
        return false;
    };
    uint32_t tw = 0, tl = 0, w = 0, h = 0;
    uint16_t planar = 0, photometric = 0, spp = 0, bps = 0;
    bool tile_fields = true;
    if (tiled) {  // each missing field is said
        const bool width = field(TIFFTAG_TILEWIDTH, &tw), length = field(TIFFTAG_TILELENGTH, &tl);
        tile_fields = width && length;
    }
    if (field(TIFFTAG_PHOTOMETRIC, &photometric) && photometric != PHOTOMETRIC_RGB)
        differs.push_back("is " + photometric_kind(photometric));
    if (field(TIFFTAG_BITSPERSAMPLE, &bps) && bps != 8) differs.push_back("has " + std::to_string(bps) + "-bit samples");
    if (field(TIFFTAG_SAMPLESPERPIXEL, &spp) && photometric == PHOTOMETRIC_RGB && spp != 3 && spp != 4)
        differs.push_back("has " + std::to_string(spp) + " samples a pixel");
    if (field(TIFFTAG_PLANARCONFIG, &planar) && planar != PLANARCONFIG_CONTIG)
        differs.push_back("has its samples in planes of their own");
    // What a sample means: an unsigned or a signed integer (no format: unsigned).
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (format == SAMPLEFORMAT_IEEEFP)
        differs.push_back("has floating-point samples");
    else if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT && format != SAMPLEFORMAT_VOID)
        differs.push_back("has samples of format " + std::to_string(format) + " (complex numbers or unknown)");
    const bool width = field(TIFFTAG_IMAGEWIDTH, &w), length = field(TIFFTAG_IMAGELENGTH, &h);
    if (width && length && (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF))
        differs.push_back("is " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
    if (differs.empty() && tile_fields) {
        int64_t whole = static_cast<int64_t>(tw) * tl * spp;
        int64_t bytes = TIFFTileSize64(tif);
        int64_t across = (static_cast<int64_t>(w) + tw - 1) / std::max<int64_t>(tw, 1);
        int64_t down = (static_cast<int64_t>(h) + tl - 1) / std::max<int64_t>(tl, 1);
        if (tw == 0 || tl == 0)
            differs.push_back("has tiles of " + std::to_string(tw) + " x " + std::to_string(tl) + " pixels");
        else if (whole > kMaxTileBytes || bytes > kMaxTileBytes)
            differs.push_back("has tiles of " + std::to_string(std::max(whole, bytes)) + " bytes, more than the " +
                              std::to_string(kMaxTileBytes) + " a tile may hold");
        else if (bytes < whole)
            differs.push_back("has tiles of " + std::to_string(bytes) + " bytes, fewer than the " +
                              std::to_string(whole) + " of their samples");
        else if (across * down > kMaxTileCount)
            differs.push_back("has " + std::to_string(across * down) + " tiles, more than the " +
                              std::to_string(kMaxTileCount) + " a picture may have");
        if (differs.empty()) {
            layout = {static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(tw),
                      static_cast<int32_t>(tl), spp,  static_cast<int32_t>(bytes), format == SAMPLEFORMAT_INT};
            return true;
        }
    }
    if (why)
        *why = "opened lazily only as a tiled picture of 8-bit RGB or RGBA samples side by side; this one " +
               listed(differs);
    return false;
}

int find_open_file(const std::string& path, dev_t device, ino_t inode) {
    for (int i = 0; i < used_files; ++i)
        if (files[i].in_use && files[i].path == path && files[i].device == device && files[i].inode == inode)
            return i;
    return -1;
}

int enter_open_file(TIFF* tif, const TiffLayout& l, const std::string& path, dev_t device, ino_t inode,
                    int64_t size) {
    int index = -1;
    for (int i = 0; i < used_files; ++i)
        if (!files[i].in_use) {
            index = i;
            break;
        }
    if (index < 0) {
        if (used_files >= file_capacity) return -1;
        index = used_files++;
    }
    int32_t across = (l.width + l.tile_width - 1) / l.tile_width;
    int32_t down = (l.height + l.tile_length - 1) / l.tile_length;
    TileSlot** table = static_cast<TileSlot**>(std::calloc(static_cast<size_t>(across) * down, sizeof(TileSlot*)));
    unsigned char* failed = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(across) * down, 1));
    if (!table || !failed) {
        std::free(table);
        std::free(failed);
        while (used_files > 0 && !files[used_files - 1].in_use) --used_files;
        return -1;
    }
    OpenTiffFile& f = files[index];
    f.refcount = 0;
    f.in_use = true;
    f.path = path;
    f.device = device;
    f.inode = inode;
    f.handle = tif;
    f.width = l.width;
    f.height = l.height;
    f.tile_width = l.tile_width;
    f.tile_length = l.tile_length;
    f.tiles_across = across;
    f.tile_bytes = l.tile_bytes;
    f.tile_count = across * down;
    f.tiles = table;
    f.failed = failed;
    f.file_size = size;
    f.compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &f.compression);
    f.maps = nullptr;
    f.samples = l.samples;
    f.signed_samples = l.signed_samples;
    return index;
}

void close_tiff_file(int index) {
    OpenTiffFile& f = files[index];
    if (!f.in_use) return;
    f.reader.reset();
    if (f.handle) TIFFClose(f.handle);
    f.handle = nullptr;
    for (int32_t i = 0; i < f.tile_count; ++i) {
        TileSlot* s = f.tiles[i];
        if (!s) continue;
        // A released slot goes to the tail, so it is reused first.
        empty_slot(s);
        unlink_slot(s);
        push_tail(s);
    }
    std::free(f.tiles);
    std::free(f.failed);
    f.tiles = nullptr;
    f.failed = nullptr;
    f.tile_count = 0;
    f.path.clear();
    f.maps = nullptr;
    f.refcount = 0;
    f.in_use = false;
    while (used_files > 0 && !files[used_files - 1].in_use) --used_files;
}

TileRead read_tile_pixel(OpenTiffFile& f, int32_t x, int32_t row, bool grey, unsigned char* out, std::string& why) {
    int32_t index = (row / f.tile_length) * f.tiles_across + x / f.tile_width;
    std::unique_lock<std::mutex> lock(pool_mutex);
    TileSlot* s;
    for (;;) {
        if (f.failed[index]) return TILE_FAILED;
        s = f.tiles[index];
        if (s && !s->loading) {
            if (s != head) {
                unlink_slot(s);
                push_head(s);
            }
            break;
        }
        if (!s) {
            if (!tail) return TILE_NO_MEMORY;  // a pool without slots reads zeros
            bool no_memory = false;
            s = claim_slot(f, index, &no_memory);
            if (no_memory) return TILE_NO_MEMORY;
            if (s) {
                lock.unlock();
                bool whole = decode_tile(f, index, s, why);
                lock.lock();
                s->loading = false;
                if (!whole) refuse_tile(f, index, s);
                slot_loaded.notify_all();
                if (!whole) return TILE_REFUSED;
                break;
            }
        }
        // Another thread is decoding this tile, or every slot is being
        // loaded: wait for a decode to finish and look again.
        slot_loaded.wait(lock);
    }
    int32_t tx = x % f.tile_width, ty = row % f.tile_length;
    size_t pixel = static_cast<size_t>(tx) + static_cast<size_t>(f.tile_width) * ty;
    if (!grey) {
        const unsigned char* p = s->pixels + pixel * f.samples;
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        if (f.samples == 4) out[3] = p[3];
        return TILE_PIXEL;
    }
    if (!s->grey && !make_grey_tile(f, s)) return TILE_NO_MEMORY;
    *out = s->grey[pixel];
    return TILE_PIXEL;
}

int tile_slot_number(const TileSlot* slot) { return static_cast<int>(slot - slots); }
const TileSlot* tile_pool_head() { return head; }

void print_tile_pool_status() {
    std::lock_guard<std::mutex> lock(pool_mutex);
    std::printf("pool:\n");
    for (TileSlot* s = head; s; s = s->next) std::printf("   i: %3d\n", tile_slot_number(s));
    std::printf("files:\n");
    for (int i = 0; i < used_files; ++i) {
        OpenTiffFile& f = files[i];
        std::printf("   i: %3d", i);
        if (!f.in_use) {
            std::printf(" empty\n");
            continue;
        }
        std::printf(" ref: %2d %s\n", f.refcount, f.path.c_str());
        for (int32_t j = 0; j < f.tile_count; ++j)
            if (f.tiles[j]) std::printf("    tile %3d in pool %3d\n", j, tile_slot_number(f.tiles[j]));
    }
    std::fflush(stdout);
}
