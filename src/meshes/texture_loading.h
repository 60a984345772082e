// Loading a model's texture file into memory for the Polyset import.
#pragma once
#include <string>

#include "pictures/loaded_image.h"

// The image of the file at path (no search), or an image with a null
// mapping when it cannot be loaded.
LoadedImage load_texture_image(const std::string& path);
