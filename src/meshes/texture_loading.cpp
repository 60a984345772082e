#include "meshes/texture_loading.h"

#include <cstdio>
#include <cstring>

#include "core/errors.h"

LoadedImage load_texture_image(const std::string& path) {
    int32_t refused = 0;
    LoadedImage image = load_image_file(path.c_str(), &refused);
    if (!image.mapping) {
        // The built-in that named this picture has long returned its
        // texture id, so no numbered error can reach the script: the
        // texture stays without a picture, and stderr says which and why.
        char message[80];
        const int code = refused ? refused : 164;
        read_error_message(code, message, sizeof message);
        size_t n = std::strlen(message);
        while (n > 0 && (message[n - 1] == ' ' || message[n - 1] == ':')) message[--n] = 0;
        std::fprintf(stderr, "warning: texture picture not read (error %d: %s): %s\n", code, message, path.c_str());
    }
    return image;
}
