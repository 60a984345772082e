/*
 * Keeps a map from numeric ids to GL texture names and targets, and loads images or raw data into
 * those textures. replace deletes the texture an id already names, makes a fresh one and binds it.
 * Each loader calls replace and then uploads into the texture it has just bound. bindTexture and
 * deleteTexture look ids up in the same map, and instance hands out one shared manager.
 */
#include "gl/texture_manager.h"

#include <GL/glew.h>

#include <mutex>
#include <string>

#include "meshes/texture_loading.h"

// Atomic, so any thread may read or advance it; its first value is 1.
std::atomic<int32_t> next_texture_id{1};

TextureManager* TextureManager::instance() {
    static TextureManager* manager = nullptr;
    static std::once_flag made;
    // call_once builds exactly one manager even if first calls race; it is never deleted.
    std::call_once(made, [] { manager = new TextureManager; });
    return manager;
}

void TextureManager::replace(uint32_t id, uint32_t target) {
    auto it = textures.find(id);
    // The old GL name is deleted before the id is reused, so reloading an id does not keep the old
    // texture.
    if (it != textures.end()) glDeleteTextures(1, &it->second.name);
    GLuint name = 0;
    glGenTextures(1, &name);
    textures[id] = TextureInfo{name, target};
    // Leaves the new texture bound so that the caller's glTexImage call fills it.
    glBindTexture(target, name);
}

namespace {

// Uploads a loaded image (rows padded to 4 bytes, B, G, R[, A]) to the
// bound texture's `target` image.
void upload_image(GLenum target, const LoadedImage& im) {
    const bool alpha = im.bytes_per_pixel == 4;
    // An alignment of 4 matches the loader's rows, which are padded to 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(target, 0, alpha ? GL_RGBA : GL_RGB, im.width, im.height, 0, alpha ? GL_BGRA : GL_BGR,
                 GL_UNSIGNED_BYTE, im.pixels);
}

}  // namespace

bool TextureManager::loadImageTexture(const char* path, uint32_t id) {
    LoadedImage im = load_texture_image(path);
    // On a failed load replace has not run yet, so the id keeps its old texture.
    if (!im.mapping) return false;
    replace(id, GL_TEXTURE_2D);
    upload_image(GL_TEXTURE_2D, im);
    // The size of the last image loaded, kept for other threads to read.
    lastWidth.store(im.width);
    lastHeight.store(im.height);
    release_loaded_image(im);
    return true;
}

bool TextureManager::loadCubeMap(const char* base, const char* extension, uint32_t id) {
    static const char* const faces[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};
    static const GLenum targets[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
                                      GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
                                      GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z};
    // A face that fails returns false after the earlier faces were uploaded, and the id keeps the
    // partly filled cube map.
    replace(id, GL_TEXTURE_CUBE_MAP);
    for (int f = 0; f < 6; ++f) {
        // For example, base "sky/" and extension "png" give "sky/posx.png".
        std::string path = std::string(base) + faces[f] + "." + extension;
        LoadedImage im = load_texture_image(path);
        if (!im.mapping) return false;
        upload_image(targets[f], im);
        release_loaded_image(im);
    }
    return true;
}

bool TextureManager::loadColorTexture(int32_t width, int32_t height, uint32_t id, const unsigned char* pixels) {
    replace(id, GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // RGBA bytes make every row a multiple of 4 bytes, so alignment 4 adds no padding.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return true;
}

void TextureManager::loadDataTexture(int32_t dims, int32_t width, int32_t height, int32_t depth, int32_t kind,
                                     uint32_t id, const void* data, int32_t channels) {
    // Any dims other than 1 or 3 uses the 2D target.
    GLenum target = dims == 1 ? GL_TEXTURE_1D : dims == 3 ? GL_TEXTURE_3D : GL_TEXTURE_2D;
    replace(id, target);
    // With a bad kind or channel count, the id still gets a fresh texture but no image is
    // uploaded.
    if ((kind != 0 && kind != 1) || channels < 1 || channels > 4) return;
    static const GLint float_internal[4] = {GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F};
    static const GLenum float_format[4] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    static const GLint int_internal[4] = {GL_R32I, GL_RG32I, GL_RGB32I, GL_RGBA32I};
    static const GLenum int_format[4] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};
    // Indexed by channels-1; for example kind 1 with 3 channels gives GL_RGB32F, GL_RGB and
    // GL_FLOAT, while kind 0 gives the integer formats.
    const GLint internal = kind == 1 ? float_internal[channels - 1] : int_internal[channels - 1];
    const GLenum format = kind == 1 ? float_format[channels - 1] : int_format[channels - 1];
    const GLenum type = kind == 1 ? GL_FLOAT : GL_INT;
    // Texels are 4-byte values, so every row is aligned at 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // For dims outside 1 to 3 the texture is bound as 2D but nothing is uploaded.
    if (dims == 1)
        glTexImage1D(GL_TEXTURE_1D, 0, internal, width, 0, format, type, data);
    else if (dims == 2)
        glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, type, data);
    else if (dims == 3)
        glTexImage3D(GL_TEXTURE_3D, 0, internal, width, height, depth, 0, format, type, data);
}

bool TextureManager::deleteTexture(uint32_t id) {
    auto it = textures.find(id);
    // An unknown id returns false and makes no GL call.
    if (it == textures.end()) return false;
    glDeleteTextures(1, &it->second.name);
    textures.erase(it);
    return true;
}

bool TextureManager::bindTexture(uint32_t id) {
    auto it = textures.find(id);
    // An unknown id leaves the current binding as it was.
    if (it == textures.end()) return false;
    glBindTexture(it->second.target, it->second.name);
    return true;
}
