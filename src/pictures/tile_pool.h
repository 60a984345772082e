// The process-wide pool of decoded TIFF tiles and the table of open tiled
// TIFF files that the image-file maps share. A file is opened once per path
// and kept open while maps are bound to it; its tiles are decoded one at a
// time into at most `zqtiffpool` slots, reused in least-recently-used order.
//
// Interpreter threads open, sample and release image maps at the same time,
// so the slots, their list and the file table are guarded by one mutex
// (tile_pool_mutex). It is held only for the bookkeeping and for copying the
// few bytes of one pixel out of its slot: a slot may be handed to another
// tile as soon as the mutex is let go, so no address into a slot is given
// out. A tile is decoded outside the pool's mutex, under its file's own
// decoding mutex (a libtiff handle reads one tile at a time); the slot is
// marked loading meanwhile, so it is neither evicted nor read before its
// pixels are in, and other threads reading that tile wait for it.
//
// A tile the file does not hold whole (its data cut short, running past the
// end of the file, or failing to decode) is refused: the thread that
// decoded it is told why, once, and the tile is marked failed in its entry,
// so that no pixel of it is decoded or reported again while the file is
// open, and no pixel of it is ever read.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

typedef struct tiff TIFF;
class TiffBlockReader;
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
    bool loading;          // a thread is decoding the tile into the slot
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
    unsigned char* failed; // tile_count entries, 1 for a tile refused
    int64_t file_size;     // bytes of the file opened
    uint16_t compression;
    ImageFileBlock* maps;  // the bound maps, linked through their next
    int32_t samples;       // 3 or 4
    bool signed_samples;   // two's complement samples, turned into the bytes they mean as a tile is decoded
    std::mutex decoding;   // held while a tile of the file is decoded
    std::unique_ptr<TiffBlockReader> reader;  // its tiles' one read and decode, made at the first
};

// Allocates zqtiffpool slots and zqtiffiles file entries (a pool allocated
// before is freed first; its files must all be closed). Returns the slot count.
// Runs while no other thread uses the pool (start-up, tests).
int allocate_tile_pool();

// Guards the slots, their list and the file table. Held by the callers of
// find_open_file, enter_open_file, close_tiff_file and open_file_count, and
// around every change of an entry's reference count and map list. An entry
// stays where it is while a map is bound to it, so a thread that holds a
// bound map reads the entry's layout (width, height, samples ...) without it.
std::mutex& tile_pool_mutex();

// The table: entries 0 .. open_file_count() - 1 are in use or free.
int open_file_count();
OpenTiffFile& open_file(int i);
int open_file_capacity();

// Layout of a tiled TIFF the pool can read: contiguous 8-bit RGB or RGBA
// samples, unsigned or signed integers (a signed one's negative values
// black, as every reader of pictures shows them). False (nothing filled)
// for any other file, with *why (when given) saying what the pool reads
// and everything this file has that it does not ("... ; this one is in
// strips and grey").
struct TiffLayout {
    int32_t width, height, tile_width, tile_length, samples, tile_bytes;
    bool signed_samples = false;
};
bool read_tiff_layout(TIFF* tif, TiffLayout& layout, std::string* why = nullptr);

// Binds the handle (already checked by read_tiff_layout) of the file of
// `size` bytes to a new entry; the entry takes over the handle. -1 when
// every entry is in use.
int enter_open_file(TIFF* tif, const TiffLayout& layout, const std::string& path, dev_t device, ino_t inode,
                    int64_t size);
// The entry in use under path for the file (device, inode), or -1.
int find_open_file(const std::string& path, dev_t device, ino_t inode);
// Closes the file of an entry, releases its tiles and frees the entry.
void close_tiff_file(int index);

enum TileRead {
    TILE_PIXEL,      // out holds the pixel
    TILE_NO_MEMORY,  // no memory for the tile
    TILE_REFUSED,    // the tile is refused here, for the reason given
    TILE_FAILED,     // the tile was refused before (and reported then)
};
// Copies the samples of pixel (x, file row) in the entry's file (`samples`
// bytes) into out, loading its tile when it is not in the pool; with grey,
// its one grey byte. The coordinates must lie inside the image, and the
// calling thread must hold a map bound to the file. Out is untouched unless
// TILE_PIXEL; with TILE_REFUSED, `why` names the tile and says what is wrong
// with it (not the file: the caller names it). Takes tile_pool_mutex itself.
TileRead read_tile_pixel(OpenTiffFile& file, int32_t x, int32_t row, bool grey, unsigned char* out,
                         std::string& why);

// Slot number of the slot at the head (most recently used), walking next.
// The head, the slots and the entries' tile tables are read without the
// mutex only while no other thread uses the pool (tests).
int tile_slot_number(const TileSlot* slot);
const TileSlot* tile_pool_head();
// Tile decodes made since start-up (tests read differences), counted under
// the mutex.
extern uint64_t tile_loads;

// The report of zqtiffstatus on stdout.
void print_tile_pool_status();
