#include "pictures/image_maps.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/interpreter.h"
#include "core/map.h"
#include "core/searchpath.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "pictures/tile_pool.h"

int32_t outbound_mode = 0;

namespace {

struct MemoryImage {
    LoadedImage image;
    int32_t bottom_up;  // 1: y = 0 is stored row 0 (the bottom row)
};

int kind_type(int kind) { return kind == IMAGE_GREY ? Realtyp : kind == IMAGE_GRADIENT ? Real2typ : Real4typ; }

void write_zeros(unsigned char* result, int kind) {
    if (result) std::memset(result, 0, type_size(kind_type(kind)));
}

void write_colour(unsigned char* result, double r, double g, double b, double a) {
    Real4 c{};
    c.x = r;
    c.y = g;
    c.z = b;
    c.w = a;
    std::memcpy(result, &c, sizeof c);
}

void write_real(unsigned char* result, double v) { std::memcpy(result, &v, sizeof v); }

void write_gradient(unsigned char* result, double dx, double dy) {
    Real2 g{};
    g.x = dx;
    g.y = dy;
    std::memcpy(result, &g, sizeof g);
}

// Applies the outbound mode to one coordinate; false: the pixel yields zeros.
bool outbound_coordinate(int32_t& c, int32_t size) {
    if (c >= 0 && c < size) return true;
    if (outbound_mode == 1) {
        c %= size;
        if (c < 0) c += size;
        return true;
    }
    if (outbound_mode == 2) {
        double k = std::floor(static_cast<double>(c) / size);
        c %= size;
        if (c < 0) c += size;
        if (std::fmod(k, 2.0) != 0.0) c = size - 1 - c;
        return true;
    }
    return false;
}

// The two pixels of each difference of the gradient kinds, in picture
// coordinates: column x + 1 and row y - 1 (the row below), stepping back
// one pixel at the last column and the bottom row. Along a side of one
// pixel both ends are the same pixel, so that difference is 0.
void gradient_points(int32_t& x, int32_t& x1, int32_t& y, int32_t& y1, int32_t w) {
    x1 = x + 1;
    if (x1 >= w) {
        x1 = x;
        if (x > 0) --x;
    }
    y1 = y - 1;
    if (y1 < 0) {
        y1 = y;
        ++y;
    }
}

ImageFileBlock* block_of(const MapNode* node) {
    if (!node || !node->private_block || node->private_size < static_cast<int>(sizeof(ImageFileBlock*)))
        return nullptr;
    ImageFileBlock* b;
    std::memcpy(&b, node->private_block, sizeof b);
    return b;
}

// Binds the block to an entry of the open-file table, opening the file
// when no entry holds it yet.
void open_image_file(ImageFileBlock* b, Interpreter* ip) {
    std::string path;
    TIFF* tif;
    if (b->exact_path) {
        path = b->path;
        tif = open_tiff_file(path);
    } else {
        path = b->name + ".tif";
        tif = open_tiff_in_search_path(path);
    }
    if (!tif) {
        report_error(ip, 194, path.c_str());
        b->file_index = -2;
        return;
    }
    b->path = path;
    TiffLayout layout;
    struct stat st{};
    if (!read_tiff_layout(tif, layout) || fstat(TIFFFileno(tif), &st) != 0) {
        TIFFClose(tif);
        report_error(ip, 276, path.c_str());
        b->file_index = -2;
        return;
    }
    // Looking the file up, entering it and binding the block are one step
    // under the pool's mutex: two threads opening the same file at once
    // share one entry, the second closing its own handle.
    int index;
    bool shared;
    {
        std::lock_guard<std::mutex> lock(tile_pool_mutex());
        index = find_open_file(path, st.st_dev, st.st_ino);
        shared = index >= 0;
        if (!shared) index = enter_open_file(tif, layout, path, st.st_dev, st.st_ino, st.st_size);
        if (index >= 0) {
            OpenTiffFile& f = open_file(index);
            ++f.refcount;
            b->next = f.maps;
            f.maps = b;
            b->file_index = index;
        }
    }
    if (shared || index < 0) TIFFClose(tif);
    if (index < 0) report_error(ip, 278);  // still -1: the next evaluation tries again
}

// The entry of an image-file map's file with (x, file row) of the pixel
// to read, or null when the map yields zeros there.
OpenTiffFile* file_pixel(MapNode* node, Interpreter* ip, int32_t& x, int32_t& y) {
    ImageFileBlock* b = block_of(node);
    if (!b || b->file_index == -2) return nullptr;
    if (b->file_index == -1) open_image_file(b, ip);
    if (b->file_index < 0) return nullptr;
    OpenTiffFile& f = open_file(b->file_index);
    x = MapDomain.pixel.x;
    y = MapDomain.pixel.y;
    if (x < 0 || x >= f.width || y < 0 || y >= f.height) {
        if (outbound_mode != 1 && outbound_mode != 2) return nullptr;
        outbound_coordinate(x, f.width);
        outbound_coordinate(y, f.height);
    }
    return &f;
}

// Reads pixel (x, picture row y) of the file as read_tile_pixel does; false
// when the map yields zeros there. A tile refused by this read is reported
// (164 naming the file, the reason on stderr); one refused before yields
// zeros silently, as the map does after its other errors.
bool file_bytes(OpenTiffFile& f, int32_t x, int32_t y, bool grey, unsigned char* out, Interpreter* ip) {
    std::string why;
    TileRead r = read_tile_pixel(f, x, f.height - 1 - y, grey, out, why);
    if (r == TILE_REFUSED) {
        std::fprintf(stderr, "%s: %s\n", f.path.c_str(), why.c_str());
        report_error(ip, 164, f.path.c_str());
    }
    return r == TILE_PIXEL;
}

void file_colour_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    if (!result) return;
    int32_t x, y;
    OpenTiffFile* f = file_pixel(node, ip, x, y);
    unsigned char p[4];
    if (!f || !file_bytes(*f, x, y, false, p, ip)) return write_zeros(result, IMAGE_COLOUR);
    write_colour(result, p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, f->samples == 4 ? p[3] / 255.0 : 1.0);
}

void file_grey_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    if (!result) return;
    int32_t x, y;
    OpenTiffFile* f = file_pixel(node, ip, x, y);
    unsigned char g;
    write_real(result, f && file_bytes(*f, x, y, true, &g, ip) ? g / 255.0 : 0.0);
}

// The gradient of the three grey bytes it is taken over; zeros unless all
// three are read.
void file_gradient_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter* ip) {
    if (!result) return;
    int32_t x, y;
    OpenTiffFile* f = file_pixel(node, ip, x, y);
    if (!f) return write_zeros(result, IMAGE_GRADIENT);
    int32_t x1, y1;
    gradient_points(x, x1, y, y1, f->width);
    if (y >= f->height) y = y1;  // a single row
    unsigned char g0, gx, gy;
    if (!file_bytes(*f, x, y, true, &g0, ip) || !file_bytes(*f, x1, y, true, &gx, ip) ||
        !file_bytes(*f, x, y1, true, &gy, ip))
        return write_zeros(result, IMAGE_GRADIENT);
    write_gradient(result, (gx - g0) / 255.0, (gy - g0) / 255.0);
}

// ---- memory images ----------------------------------------------------------------------

const MemoryImage* memory_of(const MapNode* node) {
    if (!node || !node->private_block || node->private_size < static_cast<int>(sizeof(MemoryImage))) return nullptr;
    return reinterpret_cast<const MemoryImage*>(node->private_block);
}

// The bytes of pixel (x, y), or null outside the image.
const unsigned char* memory_pixel(const MemoryImage* m, int32_t x, int32_t y) {
    const LoadedImage& im = m->image;
    if (!im.pixels || im.bytes_per_pixel < 1 || x < 0 || y < 0 || x >= im.width || y >= im.height) return nullptr;
    int32_t row = m->bottom_up ? y : im.height - 1 - y;
    return im.pixels + static_cast<size_t>(row) * im.pitch + static_cast<size_t>(x) * im.bytes_per_pixel;
}

void memory_colour_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    if (!result) return;
    const MemoryImage* m = memory_of(node);
    const unsigned char* p = m ? memory_pixel(m, MapDomain.pixel.x, MapDomain.pixel.y) : nullptr;
    if (!p) return write_zeros(result, IMAGE_COLOUR);
    int b = m->image.bytes_per_pixel;
    if (b < 3) return write_colour(result, p[0] / 255.0, p[0] / 255.0, p[0] / 255.0, 1.0);
    write_colour(result, p[2] / 255.0, p[1] / 255.0, p[0] / 255.0, b == 4 ? p[3] / 255.0 : 1.0);
}

void memory_grey_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    if (!result) return;
    const MemoryImage* m = memory_of(node);
    const unsigned char* p = m ? memory_pixel(m, MapDomain.pixel.x, MapDomain.pixel.y) : nullptr;
    write_real(result, p ? p[0] / 255.0 : 0.0);
}

void memory_gradient_eval(int, ArgSlot*, unsigned char* result, MapNode* node, MapVisitor*, Interpreter*) {
    if (!result) return;
    const MemoryImage* m = memory_of(node);
    int32_t x = MapDomain.pixel.x, y = MapDomain.pixel.y;
    if (!m || !memory_pixel(m, x, y)) return write_zeros(result, IMAGE_GRADIENT);
    int32_t x1, y1;
    gradient_points(x, x1, y, y1, m->image.width);
    if (y >= m->image.height) y = y1;  // a single row
    auto grey = [&](int32_t px, int32_t py) {
        const unsigned char* p = memory_pixel(m, px, py);
        return p ? static_cast<int>(p[0]) : 0;
    };
    int g0 = grey(x, y);
    write_gradient(result, (grey(x1, y) - g0) / 255.0, (grey(x, y1) - g0) / 255.0);
}

BuiltinFn file_evaluator(int kind) {
    return kind == IMAGE_GREY ? file_grey_eval : kind == IMAGE_GRADIENT ? file_gradient_eval : file_colour_eval;
}
BuiltinFn memory_evaluator(int kind) {
    return kind == IMAGE_GREY ? memory_grey_eval : kind == IMAGE_GRADIENT ? memory_gradient_eval : memory_colour_eval;
}

MapNode* make_file_map(ImageFileBlock* b, int32_t width, int32_t height, int kind, Interpreter* ip) {
    MapNode* node = make_map(kind_type(kind), 0, nullptr, sizeof(ImageFileBlock*), file_evaluator(kind), ip, nullptr,
                             nullptr, 0);
    if (!node) {
        delete b;
        return nullptr;
    }
    std::memcpy(node->private_block, &b, sizeof b);
    node->private_release = release_image_file_map;
    node->dependency_flags |= DEP_PIXEL;
    node->raster_size = Int2{width, height};
    return node;
}

MapNode* make_memory(const LoadedImage& image, int kind, bool bottom_up, Interpreter* ip) {
    MapNode* node = make_map(kind_type(kind), 0, nullptr, sizeof(MemoryImage), memory_evaluator(kind), ip, nullptr,
                             nullptr, 0);
    if (!node) return nullptr;
    MemoryImage m{image, bottom_up ? 1 : 0};
    if (m.image.pitch <= 0) m.image.pitch = m.image.width * m.image.bytes_per_pixel;
    std::memcpy(node->private_block, &m, sizeof m);
    node->private_release = release_memory_map;
    node->dependency_flags |= DEP_PIXEL;
    node->raster_size = Int2{image.width, image.height};
    return node;
}

}  // namespace

ImageFileBlock* image_file_block(const MapNode* node) {
    if (!node || node->private_release != release_image_file_map) return nullptr;
    return block_of(node);
}

MapNode* make_image_file_map(const std::string& name, int32_t width, int32_t height, int kind, Interpreter* ip) {
    return make_file_map(new ImageFileBlock{name, std::string(), false, -1, nullptr}, width, height, kind, ip);
}

MapNode* make_image_file_map_at(const std::string& path, int32_t width, int32_t height, int kind,
                                Interpreter* ip) {
    std::string name = path;
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tif") == 0) name.resize(name.size() - 4);
    return make_file_map(new ImageFileBlock{name, path, true, -1, nullptr}, width, height, kind, ip);
}

MapNode* make_memory_map(const LoadedImage& image, int kind, Interpreter* ip) {
    return make_memory(image, kind, false, ip);
}

MapNode* make_memory_map_bottom_up(const LoadedImage& image, int kind, Interpreter* ip) {
    return make_memory(image, kind, true, ip);
}

void release_image_file_map(MapNode* node) {
    ImageFileBlock* b = block_of(node);
    if (!b) return;
    int index = b->file_index;
    b->file_index = -1;
    std::unique_lock<std::mutex> lock(tile_pool_mutex());
    if (index >= 0 && index < open_file_count()) {
        OpenTiffFile& f = open_file(index);
        ImageFileBlock** link = &f.maps;
        while (*link && *link != b) link = &(*link)->next;
        if (*link)
            *link = b->next;
        else
            std::fprintf(stderr, "warning: map to be closed cannot be found in open zqtiff list\n");
        if (--f.refcount <= 0) {
            if (f.maps)
                std::fprintf(stderr, "warning: tif open refcnt is 0, but open list is not empty\n");
            else
                close_tiff_file(index);
        }
    }
    lock.unlock();
    delete b;
    std::memset(node->private_block, 0, sizeof b);
}

void release_memory_map(MapNode* node) {
    const MemoryImage* m = memory_of(node);
    if (m && m->image.mapping) release_loaded_image(m->image);
    if (node && node->private_block) std::memset(node->private_block, 0, node->private_size);
}
