// Feeds the bytes as a TIFF to the readers the picture helper's child
// uses: a picture of a layout read here is read whole, strip by strip or
// tile by tile, into a buffer of its layout; one the image library reads
// has each strip decoded and checked as the library's decode asks for it,
// and each tile decoded, checked and written into a copy in strips, as
// the child does; then a later page is found through the chain.
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pictures/zqpicture/byte_pictures.h"
#include "pictures/zqpicture/library_block_check.h"
#include "pictures/zqpicture/picture_pixels.h"
#include "pictures/zqpicture/tiff_pixels.h"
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
    const PictureReader reader = tiff_reader(tif, samples, why);
    // zq refuses a picture its file could not hold before the child reads
    // it, and the child reads under a bound of memory; the harness keeps to
    // pictures of some million pixels and strips or tiles of some megabytes
    // instead.
    const bool small = uint64_t{samples.width} * samples.height <= (uint64_t{4} << 20) &&
                       (TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif)) <= (uint64_t{64} << 20);
    if (small && reader == PictureReader::own && four_byte_layout(samples.width, samples.height, layout)) {
        std::vector<unsigned char> to(static_cast<size_t>(layout.pitch) * layout.height);
        read_tiff_samples(tif, samples, layout, to.data(), why);
    }
    if (small && reader == PictureReader::library && !TIFFIsTiled(tif)) {
        // Each strip as the library's decode asks for it, checked.
        LibraryBlockCheck check;
        std::vector<unsigned char> strip(static_cast<size_t>(TIFFStripSize64(tif)));
        for (uint32_t k = 0; k < TIFFNumberOfStrips(tif) && check.whole(why); ++k)
            TIFFReadEncodedStrip(tif, k, strip.data(), static_cast<tmsize_t>(strip.size()));
    }
    if (small && reader == PictureReader::library && TIFFIsTiled(tif)) {
        BytesInMemory copy;
        tiles_as_strips(tif, copy, why);
    }
    // A later page, its chain followed as the image library reads one.
    {
        LibraryBlockCheck check;
        TIFFSetDirectory(tif, static_cast<tdir_t>(1 + data[size - 1] % 8));
    }
    TIFFClose(tif);
    return 0;
}
