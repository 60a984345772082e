#include "meshes/texture_loading.h"

#include "gl/texture_manager.h"

// FreeImage is started by the texture manager, the one owner of its start.
LoadedImage load_texture_image(const std::string& path) {
    TextureManager::instance();
    return load_image_file(path.c_str());
}
