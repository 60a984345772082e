// FreeImage, opened at its first use rather than at every start of zq.
//
// Linked the ordinary way, FreeImage and the codec libraries it pulls in
// (OpenEXR, LibRaw, JPEG XR, OpenJPEG, WebP, LittleCMS, OpenMP...) are
// loaded, relocated and bound before main, on every run, for the few
// scripts that read an image file. Here the FreeImage calls zq makes are
// defined by zq itself: the first of them opens the library and each
// forwards to the library's own function. Callers are unchanged.
//
// The definitions are hidden: they bind zq's own calls only, never the
// library's calls among its own functions (in a program that links
// FreeImage itself, as the tests do, both meet and each keeps its own).
//
// Should the library fail to open, zq says so once on stderr and the calls
// answer as FreeImage does for a file it cannot read (unknown format, no
// bitmap), so the callers report their numbered errors as for such a file.
#define FREEIMAGE_LIB  // plain declarations: the visibility is ours to set
#include <FreeImage.h>
#include <dlfcn.h>

#include <cstdio>

#ifndef ZQ_FREEIMAGE_LIBRARY
#define ZQ_FREEIMAGE_LIBRARY "libfreeimage.so.3"
#endif

namespace {

struct FreeImageCalls {
    bool loaded = false;
    decltype(&FreeImage_Initialise) initialise = nullptr;
    decltype(&FreeImage_Unload) unload = nullptr;
    decltype(&FreeImage_Load) load = nullptr;
    decltype(&FreeImage_GetFIFFromFilename) fif_from_filename = nullptr;
    decltype(&FreeImage_FIFSupportsReading) fif_supports_reading = nullptr;
    decltype(&FreeImage_GetFileType) file_type = nullptr;
    decltype(&FreeImage_GetImageType) image_type = nullptr;
    decltype(&FreeImage_GetBits) bits = nullptr;
    decltype(&FreeImage_GetBPP) bpp = nullptr;
    decltype(&FreeImage_GetWidth) width = nullptr;
    decltype(&FreeImage_GetHeight) height = nullptr;
    decltype(&FreeImage_GetPitch) pitch = nullptr;
    decltype(&FreeImage_ConvertTo32Bits) convert_to_32_bits = nullptr;
};

template <typename Fn>
bool find(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

FreeImageCalls open_freeimage() {
    FreeImageCalls c;
    void* library = dlopen(ZQ_FREEIMAGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    bool all = library && find(library, "FreeImage_Initialise", c.initialise) &&
               find(library, "FreeImage_Unload", c.unload) && find(library, "FreeImage_Load", c.load) &&
               find(library, "FreeImage_GetFIFFromFilename", c.fif_from_filename) &&
               find(library, "FreeImage_FIFSupportsReading", c.fif_supports_reading) &&
               find(library, "FreeImage_GetFileType", c.file_type) &&
               find(library, "FreeImage_GetImageType", c.image_type) && find(library, "FreeImage_GetBits", c.bits) &&
               find(library, "FreeImage_GetBPP", c.bpp) && find(library, "FreeImage_GetWidth", c.width) &&
               find(library, "FreeImage_GetHeight", c.height) && find(library, "FreeImage_GetPitch", c.pitch) &&
               find(library, "FreeImage_ConvertTo32Bits", c.convert_to_32_bits);
    if (!all) {
        const char* why = dlerror();
        std::fprintf(stderr, "cannot open the image library %s: %s\n", ZQ_FREEIMAGE_LIBRARY,
                     why ? why : "a function is missing");
        return FreeImageCalls{};
    }
    c.loaded = true;
    return c;
}

// Opened once, by whichever thread reads the first image.
const FreeImageCalls& calls() {
    static const FreeImageCalls c = open_freeimage();
    return c;
}

}  // namespace

#define ZQ_HIDDEN __attribute__((visibility("hidden")))

ZQ_HIDDEN void FreeImage_Initialise(BOOL load_local_plugins_only) {
    if (calls().loaded) calls().initialise(load_local_plugins_only);
}

ZQ_HIDDEN void FreeImage_Unload(FIBITMAP* dib) {
    if (calls().loaded) calls().unload(dib);
}

ZQ_HIDDEN FIBITMAP* FreeImage_Load(FREE_IMAGE_FORMAT fif, const char* filename, int flags) {
    return calls().loaded ? calls().load(fif, filename, flags) : nullptr;
}

ZQ_HIDDEN FREE_IMAGE_FORMAT FreeImage_GetFIFFromFilename(const char* filename) {
    return calls().loaded ? calls().fif_from_filename(filename) : FIF_UNKNOWN;
}

ZQ_HIDDEN BOOL FreeImage_FIFSupportsReading(FREE_IMAGE_FORMAT fif) {
    return calls().loaded ? calls().fif_supports_reading(fif) : FALSE;
}

ZQ_HIDDEN FREE_IMAGE_FORMAT FreeImage_GetFileType(const char* filename, int size) {
    return calls().loaded ? calls().file_type(filename, size) : FIF_UNKNOWN;
}

// The calls below take a bitmap, which only an opened library can have made.
ZQ_HIDDEN FREE_IMAGE_TYPE FreeImage_GetImageType(FIBITMAP* dib) {
    return calls().loaded ? calls().image_type(dib) : FIT_UNKNOWN;
}

ZQ_HIDDEN BYTE* FreeImage_GetBits(FIBITMAP* dib) { return calls().loaded ? calls().bits(dib) : nullptr; }

ZQ_HIDDEN unsigned FreeImage_GetBPP(FIBITMAP* dib) { return calls().loaded ? calls().bpp(dib) : 0; }

ZQ_HIDDEN unsigned FreeImage_GetWidth(FIBITMAP* dib) { return calls().loaded ? calls().width(dib) : 0; }

ZQ_HIDDEN unsigned FreeImage_GetHeight(FIBITMAP* dib) { return calls().loaded ? calls().height(dib) : 0; }

ZQ_HIDDEN unsigned FreeImage_GetPitch(FIBITMAP* dib) { return calls().loaded ? calls().pitch(dib) : 0; }

ZQ_HIDDEN FIBITMAP* FreeImage_ConvertTo32Bits(FIBITMAP* dib) {
    return calls().loaded ? calls().convert_to_32_bits(dib) : nullptr;
}
