// The owner of every GL texture: textures named by caller-chosen ids, made
// from image files, six-face cube maps, RGBA bytes or integer/float data,
// and bound by id. All operations but `instance` run on the GL thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>

struct TextureInfo {
    uint32_t name;
    uint32_t target;
};

class TextureManager {
public:
    // The one manager, made on the first call from any thread.
    static TextureManager* instance();
    virtual ~TextureManager() = default;

    bool loadImageTexture(const char* path, uint32_t id);
    bool loadCubeMap(const char* base, const char* extension, uint32_t id);
    bool loadColorTexture(int32_t width, int32_t height, uint32_t id, const unsigned char* pixels);
    void loadDataTexture(int32_t dims, int32_t width, int32_t height, int32_t depth, int32_t kind, uint32_t id,
                         const void* data, int32_t channels);
    bool deleteTexture(uint32_t id);
    bool bindTexture(uint32_t id);

    std::map<uint32_t, TextureInfo> textures;
    // Size of the image last loaded by loadImageTexture (read by any thread).
    std::atomic<int32_t> lastWidth{0};
    std::atomic<int32_t> lastHeight{0};

private:
    TextureManager() = default;
    // Deletes the id's old texture, makes and binds a new one of `target`.
    void replace(uint32_t id, uint32_t target);
};

// The process-wide texture id counter (1 at start), shared by the texture
// built-ins and model import.
extern std::atomic<int32_t> next_texture_id;
// Takes the counter's value and advances it, as one step.
inline int32_t take_texture_id() { return next_texture_id.fetch_add(1); }
