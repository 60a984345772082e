// Raster Maps over images: image-file maps read tiled TIFF files through the
// tile pool, opening their file on first evaluation; memory-image maps read
// an image decoded into memory. Each comes in three kinds: 0 colour (Real4:
// red, green, blue, alpha in 0 .. 1), 1 grey (Real), 2 gradient (Real2).
// Both read the pixel named by MapDomain.pixel, y counting from the bottom
// of the picture.
#pragma once
#include <cstdint>
#include <string>

#include "pictures/loaded_image.h"

struct Interpreter;
struct MapNode;

enum ImageKind { IMAGE_COLOUR = 0, IMAGE_GREY = 1, IMAGE_GRADIENT = 2 };

// What image-file maps yield outside the image: 1 wraps, 2 mirrors, any
// other value gives zeros. Process-wide, 0 at start.
extern int32_t outbound_mode;

// The block behind an image-file map (its node's private block holds a
// pointer to it).
struct ImageFileBlock {
    std::string name;      // the file name without ".tif"
    std::string path;      // the path the file was found under
    bool exact_path;       // open `path` itself, no search (a picture just written)
    int32_t file_index;    // -1 not open yet, -2 unusable for good, else the entry
    ImageFileBlock* next;  // next map bound to the same file
};

// An image-file map over the tiled TIFF `name`.tif, searched in the current
// directory, then along the image list, on first evaluation. Null (error
// raised) when the node cannot be made.
MapNode* make_image_file_map(const std::string& name, int32_t width, int32_t height, int kind, Interpreter* ip);
// The same over exactly the file at `path` (no search).
MapNode* make_image_file_map_at(const std::string& path, int32_t width, int32_t height, int kind,
                                Interpreter* ip);

// A memory-image map over the image (the map takes it over and unloads it
// when released). Row y is stored row h - 1 - y: the addressing that
// textures of imported meshes expect.
MapNode* make_memory_map(const LoadedImage& image, int kind, Interpreter* ip);
// The same with y = 0 the bottom row of the picture as a viewer shows it
// (stored row y): what the open built-ins make.
MapNode* make_memory_map_bottom_up(const LoadedImage& image, int kind, Interpreter* ip);

// The private-block releases.
void release_image_file_map(MapNode* node);
void release_memory_map(MapNode* node);

// The block of an image-file map (null for other nodes).
ImageFileBlock* image_file_block(const MapNode* node);
