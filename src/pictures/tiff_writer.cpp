/*
 * Writes a picture held bottom row first, 4 bytes a pixel, into an open TIFF handle as 64 x 64
 * tiles, flipping rows so the file starts with the picture's top row. Each tile is built in one
 * reused buffer, with its part past the right or bottom edge filled by repeating the last valid
 * column or row, then encoded and written. compression_flag is read on every call.
 */
#include "pictures/tiff_writer.h"

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

unsigned char compression_flag = 0;

namespace {
constexpr int32_t kTile = 64;
}

int write_tiled_tiff(TIFF* tif, const unsigned char* picture, int32_t width, int32_t height, bool alpha) {
    const int samples = alpha ? 4 : 3;
    // A tile row holds samples bytes a pixel, while the source keeps 4; without alpha only R, G
    // and B of each pixel are copied.
    const size_t row_bytes = static_cast<size_t>(kTile) * samples;
    const size_t tile_bytes = row_bytes * kTile;
    unsigned char* tile = static_cast<unsigned char*>(std::calloc(tile_bytes, 1));
    if (!tile) {
        std::fprintf(stderr, "error mallocing\n");
        std::fflush(stdout);
        std::exit(1);
    }
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    if (compression_flag) {
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    if (alpha) {
        uint16_t extra = EXTRASAMPLE_UNSPECIFIED;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);

    int failures = 0;
    const int32_t across = (width + kTile - 1) / kTile, down = (height + kTile - 1) / kTile;
    for (int32_t r = 0; r < down; ++r) {
        // With height 100, down is 2 and the last tile row keeps 100 - 64 = 36 valid rows.
        const int32_t valid_rows = r == down - 1 ? height - kTile * r : kTile;
        for (int32_t c = 0; c < across; ++c) {
            const int32_t valid_cols = c == across - 1 ? width - kTile * c : kTile;
            for (int32_t y = 0; y < valid_rows; ++y) {
                // TIFF row 64 r + y is picture row height - 1 - (64 r + y).
                const unsigned char* src =
                    picture + (static_cast<size_t>(height - 1 - (kTile * r + y)) * width + kTile * c) * 4;
                unsigned char* dst = tile + y * row_bytes;
                for (int32_t x = 0; x < kTile; ++x) {
                    // Columns past the picture's edge copy the last valid pixel: with width 100, x
                    // 36 to 63 of the last tile repeat column 35.
                    const unsigned char* p = src + static_cast<size_t>(x < valid_cols ? x : valid_cols - 1) * 4;
                    std::memcpy(dst + x * samples, p, samples);
                }
            }
            // Rows below the picture's bottom repeat the last filled row, so every tile is written
            // whole at tile_bytes.
            for (int32_t y = valid_rows; y < kTile; ++y)
                std::memcpy(tile + y * row_bytes, tile + (valid_rows - 1) * row_bytes, row_bytes);
            const uint32_t x0 = static_cast<uint32_t>(kTile * c), y0 = static_cast<uint32_t>(kTile * r);
            // A tile whose origin TIFFCheckTile rejects counts as a failure, the same as a
            // negative write result.
            if (TIFFCheckTile(tif, x0, y0, 0, 0)) {
                if (TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, 0), tile,
                                         static_cast<tmsize_t>(tile_bytes)) < 0)
                    ++failures;
            } else {
                ++failures;
            }
        }
    }
    std::free(tile);
    return failures;
}
