#include "meshes/texture_loading.h"

// Texture files are read by the texture manager's image loader, which the
// GL drawing work brings; until then no texture loads and parts have no Map.
LoadedImage load_texture_image(const std::string&) { return LoadedImage{}; }
