#include "maps/loaded_image.h"

#include <FreeImage.h>

#include <mutex>

void start_freeimage() {
    static std::once_flag started;
    std::call_once(started, [] { FreeImage_Initialise(FALSE); });
}

LoadedImage load_image_file(const char* path) {
    LoadedImage image{};
    start_freeimage();
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path, 0);
    if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(path);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) return image;
    FIBITMAP* dib = FreeImage_Load(fif, path, 0);
    if (!dib) return image;
    unsigned bpp = FreeImage_GetBPP(dib);
    if (FreeImage_GetImageType(dib) != FIT_BITMAP || (bpp != 24 && bpp != 32)) {
        FIBITMAP* converted = FreeImage_ConvertTo32Bits(dib);
        FreeImage_Unload(dib);
        dib = converted;
        if (!dib) return image;
    }
    unsigned char* pixels = FreeImage_GetBits(dib);
    int32_t width = static_cast<int32_t>(FreeImage_GetWidth(dib));
    int32_t height = static_cast<int32_t>(FreeImage_GetHeight(dib));
    if (!pixels || width <= 0 || height <= 0) {
        FreeImage_Unload(dib);
        return image;
    }
    image.bitmap = dib;
    image.pixels = pixels;
    image.width = width;
    image.height = height;
    image.bytes_per_pixel = static_cast<int32_t>(FreeImage_GetBPP(dib) / 8);
    image.pitch = static_cast<int32_t>(FreeImage_GetPitch(dib));
    return image;
}
