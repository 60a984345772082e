// The language face of images: opening image files as raster Maps
// (openimage, openvalimage, openbmpimage), writing a Map as a picture
// (writeimage), grey Maps over raw bytes (raw), colours and their
// operators, and the settings of the image module (outbound, kompres,
// vstout, zqtiffstatus).
#pragma once
#include <string>

#include "core/handler_io.h"

struct MapNode;

// The vstout flag (nothing else reads it).
extern unsigned char vstout_flag;

// The file name a String argument gives: its text up to the first newline
// (not cut at any length: a cut name would name another file).
std::string name_argument(const ArgSlot& slot);

// Opens `name` as an image Map of the kind (colour, grey, gradient): the
// tiled TIFF name.tif (current directory, then the image list) through the
// tile pool, else the file `name` itself into memory, decoded by the
// picture helper (pictures/picture_helper.h).
// Pushes the Map; error 164 when neither works.
void open_image(const std::string& name, int kind, Interpreter* ip);

// The Real4 Map that writeimage and the layer renderer draw: the Map
// itself, or a node converting its values through the first conversion
// into Real4. Null when there is none (the Map is then left to the caller).
MapNode* colour_map_of(MapNode* m, Interpreter* ip);

ZQ_HANDLER(colour_over);         // a <- b
ZQ_HANDLER(colour_fuzzy_plus);   // a +~ b
ZQ_HANDLER(colour_fuzzy_minus);  // a -~ b
ZQ_HANDLER(colour_scale_below);  // a /~ x
ZQ_HANDLER(colour_fade);         // a %~ x
ZQ_HANDLER(colour_scale_rgb);    // c <~ x
ZQ_HANDLER(colour_scale_alpha);  // c >~ x
ZQ_HANDLER(real3_to_real4);
ZQ_HANDLER(real4_to_real3);
ZQ_HANDLER(real_to_real4);
ZQ_HANDLER(pixel_builtin);
ZQ_HANDLER(colour_linpol);
ZQ_HANDLER(openimage_builtin);
ZQ_HANDLER(openvalimage_builtin);
ZQ_HANDLER(openbmpimage_builtin);
ZQ_HANDLER(writeimage_builtin);
ZQ_HANDLER(zqtiffstatus_builtin);
ZQ_HANDLER(raw_builtin);
ZQ_HANDLER(vstout_builtin);
ZQ_HANDLER(outbound_builtin);
ZQ_HANDLER(kompres_builtin);

// Start-up, in this order after the map module: the tile pool, the colour
// operators and conversions, the image functions, the layer renderer's.
void init_image_module();
void register_image_operators();
void register_image_functions();
