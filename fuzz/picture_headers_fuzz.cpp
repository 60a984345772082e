// Feeds the bytes as a picture file to each of zq's own header readers (the
// sizes, codings and data positions read before any library decodes a
// picture), in memory: every reader must stay inside the bytes, whatever
// they declare, and a declaration must hold together.
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>

#include "pictures/picture_headers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libtiff's messages about broken files would drown the fuzzer's own.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FREE_IMAGE_FORMAT formats[] = {FIF_PNG, FIF_JPEG, FIF_GIF,  FIF_BMP, FIF_TARGA, FIF_PGMRAW,
                                                FIF_PSD, FIF_TIFF, FIF_DDS, FIF_SGI, FIF_WBMP, FIF_XBM};
    MemoryPictureBytes bytes(data, size);
    for (FREE_IMAGE_FORMAT fif : formats) {
        PictureDeclaration d = read_picture_declaration(fif, bytes);
        if (!d.read && (d.width || d.height || d.decoded || d.least_length || d.blocks)) std::abort();
        // No more blocks are counted as the file's than it has room for the
        // places of: each adds to the bounds the picture is decoded under.
        if (d.blocks > size / 4) std::abort();
        // A picture of pixels costs memory.
        if (d.read && d.width && d.height && d.decoded == 0) std::abort();
        // A refused picture always says why.
        if (d.read && !declaration_fits(d, size, uint64_t{1} << 32) &&
            declaration_refusal(d, size, uint64_t{1} << 32).empty())
            std::abort();
    }
    return 0;
}
