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

#include "maps/late_library.h"

#ifndef ZQ_FREEIMAGE_LIBRARY
#define ZQ_FREEIMAGE_LIBRARY "libfreeimage.so.3"
#endif

namespace {

// The FreeImage calls zq makes.
#define ZQ_FREEIMAGE_CALLS(X)                                                                              \
    X(FreeImage_Initialise) X(FreeImage_Unload) X(FreeImage_LoadFromHandle) X(FreeImage_GetFIFFromFilename)  \
        X(FreeImage_FIFSupportsReading) X(FreeImage_FIFSupportsNoPixels) X(FreeImage_GetFileTypeFromHandle)    \
            X(FreeImage_GetImageType) X(FreeImage_GetBits) X(FreeImage_GetBPP) X(FreeImage_GetWidth)           \
                X(FreeImage_GetHeight) X(FreeImage_GetPitch) X(FreeImage_ConvertTo32Bits)

struct FreeImageCalls {
    bool loaded = false;
#define ZQ_FIELD(name) decltype(&::name) name = nullptr;
    ZQ_FREEIMAGE_CALLS(ZQ_FIELD)
#undef ZQ_FIELD
};

FreeImageCalls open_freeimage() {
    FreeImageCalls c;
    c.loaded = open_late_library("image library", ZQ_FREEIMAGE_LIBRARY, [&c](auto find) {
#define ZQ_FIND(name) find(#name, c.name);
        ZQ_FREEIMAGE_CALLS(ZQ_FIND)
#undef ZQ_FIND
    });
    return c.loaded ? c : FreeImageCalls{};
}

// Opened once, by whichever thread reads the first image.
const FreeImageCalls& calls() {
    static const FreeImageCalls c = open_freeimage();
    return c;
}

}  // namespace

ZQ_HIDDEN void FreeImage_Initialise(BOOL load_local_plugins_only) {
    if (calls().loaded) calls().FreeImage_Initialise(load_local_plugins_only);
}

ZQ_HIDDEN void FreeImage_Unload(FIBITMAP* dib) {
    if (calls().loaded) calls().FreeImage_Unload(dib);
}

ZQ_HIDDEN FIBITMAP* FreeImage_LoadFromHandle(FREE_IMAGE_FORMAT fif, FreeImageIO* io, fi_handle handle, int flags) {
    return calls().loaded ? calls().FreeImage_LoadFromHandle(fif, io, handle, flags) : nullptr;
}

ZQ_HIDDEN FREE_IMAGE_FORMAT FreeImage_GetFIFFromFilename(const char* filename) {
    return calls().loaded ? calls().FreeImage_GetFIFFromFilename(filename) : FIF_UNKNOWN;
}

ZQ_HIDDEN BOOL FreeImage_FIFSupportsReading(FREE_IMAGE_FORMAT fif) {
    return calls().loaded ? calls().FreeImage_FIFSupportsReading(fif) : FALSE;
}

ZQ_HIDDEN BOOL FreeImage_FIFSupportsNoPixels(FREE_IMAGE_FORMAT fif) {
    return calls().loaded ? calls().FreeImage_FIFSupportsNoPixels(fif) : FALSE;
}

ZQ_HIDDEN FREE_IMAGE_FORMAT FreeImage_GetFileTypeFromHandle(FreeImageIO* io, fi_handle handle, int size) {
    return calls().loaded ? calls().FreeImage_GetFileTypeFromHandle(io, handle, size) : FIF_UNKNOWN;
}

// The calls below take a bitmap, which only an opened library can have made.
ZQ_HIDDEN FREE_IMAGE_TYPE FreeImage_GetImageType(FIBITMAP* dib) {
    return calls().loaded ? calls().FreeImage_GetImageType(dib) : FIT_UNKNOWN;
}

ZQ_HIDDEN BYTE* FreeImage_GetBits(FIBITMAP* dib) { return calls().loaded ? calls().FreeImage_GetBits(dib) : nullptr; }

ZQ_HIDDEN unsigned FreeImage_GetBPP(FIBITMAP* dib) { return calls().loaded ? calls().FreeImage_GetBPP(dib) : 0; }

ZQ_HIDDEN unsigned FreeImage_GetWidth(FIBITMAP* dib) { return calls().loaded ? calls().FreeImage_GetWidth(dib) : 0; }

ZQ_HIDDEN unsigned FreeImage_GetHeight(FIBITMAP* dib) { return calls().loaded ? calls().FreeImage_GetHeight(dib) : 0; }

ZQ_HIDDEN unsigned FreeImage_GetPitch(FIBITMAP* dib) { return calls().loaded ? calls().FreeImage_GetPitch(dib) : 0; }

ZQ_HIDDEN FIBITMAP* FreeImage_ConvertTo32Bits(FIBITMAP* dib) {
    return calls().loaded ? calls().FreeImage_ConvertTo32Bits(dib) : nullptr;
}
