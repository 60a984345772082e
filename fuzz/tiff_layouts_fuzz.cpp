// Feeds the bytes as a TIFF to the reader the picture helper's child uses
// for the layouts the image library reads wrong: the reader is chosen by
// the picture's fields, and a picture read here is read whole, strip by
// strip or tile by tile, into a buffer of its layout.
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "maps/byte_pictures.h"
#include "maps/picture_pixels.h"
#include "maps/tiff_pixels.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch_directory();
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!write_input("in.tif", data, size)) return 0;
    TIFF* tif = TIFFOpen("in.tif", "r");
    if (!tif) return 0;
    TiffSamples samples;
    std::string why;
    PixelLayout layout;
    // zq refuses a picture its file could not hold before the child reads
    // it, and the child reads under a bound of memory; the harness keeps to
    // pictures and strips or tiles of some megabytes instead.
    if (tiff_reader(tif, samples, why) == PictureReader::own && tiff_layout(samples, layout) &&
        uint64_t{layout.pitch} * layout.height <= (uint64_t{16} << 20) &&
        (TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif)) <= (uint64_t{64} << 20)) {
        std::vector<unsigned char> to(static_cast<size_t>(layout.pitch) * layout.height);
        read_tiff_samples(tif, samples, layout, to.data());
    }
    TIFFClose(tif);
    return 0;
}
