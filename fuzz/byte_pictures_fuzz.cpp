// Feeds the bytes as a BMP and as a PNM to the readers the picture
// helper's child uses for the forms the image library refuses or reads
// wrong (pictures/zqpicture/byte_pictures.h): the reader is chosen by the header, and a
// picture read here is read whole into a buffer of the 4-byte layout. As
// a PCX, a Targa, a Sun raster and a PSD, to the walks of their data
// before the library reads them. The
// helper's child runs without the sanitizers; here the readers run under
// them.
#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pictures/zqpicture/byte_pictures.h"
#include "pictures/zqpicture/picture_pixels.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_scratch_directory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!write_input("in.img", data, size)) return 0;
    FILE* f = std::fopen("in.img", "rb");
    if (!f) return 0;
    for (FREE_IMAGE_FORMAT fif : {FIF_BMP, FIF_PBM, FIF_PCX, FIF_TARGA, FIF_RAS, FIF_PSD}) {
        BytePicture p;
        std::string why;
        PixelLayout layout;
        // zq refuses a picture its file could not hold before the child
        // reads it, and the child reads under a bound of memory; the
        // harness keeps to pictures of some megabytes instead.
        if (byte_picture_reader(fif, f, p, why) == PictureReader::own && four_byte_layout(p.width, p.height, layout) &&
            uint64_t{layout.pitch} * layout.height <= (uint64_t{16} << 20)) {
            std::vector<unsigned char> to(size_t{layout.pitch} * layout.height);
            read_byte_picture(f, p, layout, to.data(), why);
        }
    }
    std::fclose(f);
    return 0;
}
