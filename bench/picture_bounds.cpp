// picture_bounds FILE: the bounds zq's picture helper decodes the TIFF
// FILE under, from what zq reads of its header as it does before the
// decode (pictures/picture_headers.h, decode_bounds), without decoding it.
// Prints the memory bound in bytes and the processor-time bound in
// seconds, and the blocks the file is counted to hold.
#include <cstdio>
#include <vector>

#include "pictures/loaded_image.h"
#include "pictures/picture_headers.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    const PictureDeclaration d = read_picture_declaration(FIF_TIFF, MemoryPictureBytes(bytes.data(), bytes.size()));
    if (!d.read) return 1;
    const DecodeBounds b = decode_bounds(d.decoded, d.blocks);
    std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(b.memory),
                static_cast<unsigned long long>(b.seconds), static_cast<unsigned long long>(d.blocks));
    return 0;
}
