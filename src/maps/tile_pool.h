// The process-wide pool of decoded TIFF tiles and the table of open tiled
// TIFF files that the image-file maps share. A file is opened once per path
// and kept open while maps are bound to it; its tiles are decoded one at a
// time into at most `zqtiffpool` slots, reused in least-recently-used order.
// Plain globals without a lock: images are read from one thread at a time.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

typedef struct tiff TIFF;
struct OpenTiffFile;
struct ImageFileBlock;

struct TileSlot {
    TileSlot* prev;        // towards the most recently used end
    TileSlot* next;        // towards the least recently used end
    OpenTiffFile* owner;   // file whose tile the slot holds (null: empty)
    int32_t tile_index;
    int32_t buffer_size;   // bytes of pixels
    unsigned char* pixels; // one decoded tile, samples interleaved
    unsigned char* grey;   // one grey byte per pixel, made on first demand
};

struct OpenTiffFile {
    int32_t refcount;      // image-file maps bound to the entry
    bool in_use;           // false: a free entry
    std::string path;      // the path the file was opened under
    dev_t device;          // identity of the file opened, so that a new
    ino_t inode;           // file written under the same path is not shared
    TIFF* handle;
    int32_t width, height;
    int32_t tile_width, tile_length;
    int32_t tiles_across;
    int32_t tile_bytes;
    int32_t tile_count;
    TileSlot** tiles;      // tile_count entries, null for a tile not in the pool
    ImageFileBlock* maps;  // the bound maps, linked through their next
    int32_t samples;       // 3 or 4
};

// Allocates zqtiffpool slots and zqtiffiles file entries (a pool allocated
// before is freed first; its files must all be closed). Returns the slot count.
int allocate_tile_pool();

// The table: entries 0 .. open_file_count() - 1 are in use or free.
int open_file_count();
OpenTiffFile& open_file(int i);
int open_file_capacity();

// Layout of a tiled TIFF the pool can read: contiguous 8-bit RGB or RGBA
// samples. False (nothing filled) for any other file.
struct TiffLayout {
    int32_t width, height, tile_width, tile_length, samples, tile_bytes;
};
bool read_tiff_layout(TIFF* tif, TiffLayout& layout);

// Binds the handle (already checked by read_tiff_layout) to a new entry;
// the entry takes over the handle. -1 when every entry is in use.
int enter_open_file(TIFF* tif, const TiffLayout& layout, const std::string& path, dev_t device, ino_t inode);
// The entry in use under path for the file (device, inode), or -1.
int find_open_file(const std::string& path, dev_t device, ino_t inode);
// Closes the file of an entry, releases its tiles and frees the entry.
void close_tiff_file(int index);

// Address of the samples of pixel (x, file row) in the entry's file,
// loading its tile when it is not in the pool; with grey, of its grey byte.
// The coordinates must lie inside the image.
const unsigned char* tile_pixel_address(OpenTiffFile& file, int32_t x, int32_t row, bool grey);

// Slot number of the slot at the head (most recently used), walking next.
int tile_slot_number(const TileSlot* slot);
const TileSlot* tile_pool_head();
// Tile decodes made since start-up (tests read differences).
extern uint64_t tile_loads;

// The report of zqtiffstatus on stdout.
void print_tile_pool_status();
