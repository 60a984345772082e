#include "meshes/texture_loading.h"

LoadedImage load_texture_image(const std::string& path) {
    return load_image_file(path.c_str());
}
