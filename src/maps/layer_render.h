// 2D layer rendering: rimage paints layers (a 2D transform placing the unit
// square of map coordinates in the picture, and colour Maps painted into
// it) into a picture streamed through the tape; ranimage renders a numbered
// series of such pictures, one per frame. A scanline mapper: each row of
// the picture is pulled back through every layer's transform into a line
// of map coordinates, clipped to the square, and walked with a constant
// step; colours composite as p + c - p c.
#pragma once
#include <cstdint>
#include <vector>

#include "core/handler_io.h"
#include "core/map.h"
#include "core/tuple_values.h"
#include "geometry/transform_values.h"

struct ListCell;

// One colour Map of a layer with the rows it covers.
struct LayerItem {
    int32_t first_row;    // trunc(height x min Y) over the square's corners
    int32_t end_row;      // trunc(height x max Y): rows first <= row < end
    Transform2 transform; // the layer's placement
    MapNode* map;         // the Map as Real4, sampled by position2 (one reference)
};

// The renderer's state for one call of rimage or ranimage.
struct LayerState {
    int32_t width = 0, height = 0;
    std::vector<Real4> line;        // the line being composed
    std::vector<LayerItem> items;   // one per layer Map
    int32_t first_active = 0;       // items[first_active, active_end) are active,
    int32_t active_end = 0;         // kept sorted by end row
    int32_t last_row = 0;           // rows at and after it are blank
    MapVisitor visitor{};           // of the refresh before the rows
};

// Checks the layer list; counts the Maps into *maps. Errors 402, 261, 403, 404.
bool validate_layers(ListCell* layers, int32_t* maps, Interpreter* ip);
// Renders one picture of the layers into the tape (inittape .. endtape).
void render_layer_picture(LayerState& state, ListCell* layers, Interpreter* ip);
// Releases the items' Maps.
void free_layer_items(LayerState& state);

ZQ_HANDLER(rimage_builtin);    // rimage(String name, List layers)
ZQ_HANDLER(ranimage_builtin);  // ranimage(String name, List layers, Int first, Int last [, Int step])

// Registers rimage and ranimage (start-up, after the image built-ins).
void register_layer_functions();
